// cfgcheck: checks a mailcfg and a registry.mib before the daemon is restarted on them. The files
// are read with the daemon's own parser, so its messages (and its fatal stops) are the daemon's.
#include "report.h"

#include "config/cfg.h"
#include "config/reg.h"
#include "config/state.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: cfgcheck MAILCFG REGISTRY_MIB\n");
        return 1;
    }
    // Read in the daemon's order: the agent configuration first, then the registry map.
    int mail_status = parse_mailcfg(argv[1]);
    report_mailcfg(stdout, argv[1], mail_status);
    int registry_status = parse_registry_map(argv[2]);
    report_registry_map(stdout, argv[2], registry_status);
    config_reset();
    return mail_status == 0 && registry_status == 0 ? 0 : 1;
}
