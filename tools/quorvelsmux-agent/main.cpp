// quorvelsmux-agent: the example storage agent. It owns a set of registry records, connects to
// the manager over the shared queue, answers its set requests and stops when told to.
#include "lib/log.h"
#include "lib/shutdown.h"
#include "tools/quorvelsmux-agent/options.h"
#include "tools/quorvelsmux-agent/records.h"
#include "tools/quorvelsmux-agent/serve.h"
#include "tools/quorvelsmux-agent/store.h"

#include <csignal>
#include <cstring>

namespace {

void on_stop_signal(int)
{
    request_shutdown();
}

// Without SA_RESTART: the signals must end a blocked receive so the loop looks at its flags.
void install_signals()
{
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_stop_signal;
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signo, &action, nullptr);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        fputs(AGENT_USAGE, stdout);
        return 0;
    }
    agent_options options;
    std::string fault = parse_options(argc, argv, &options);
    if (!fault.empty()) {
        log_printf(stderr, "%s: %s\n", AGENT_PROGRAM, fault.c_str());
        fputs(AGENT_USAGE, stderr);
        return 2;
    }
    record_store store(options.root, example_records(options.sets, options.mailbox));
    fault = store.fault();
    if (fault.empty())
        fault = store.write_all();
    if (!fault.empty()) {
        log_printf(stderr, "%s: %s\n", AGENT_PROGRAM, fault.c_str());
        return 1;
    }
    log_printf(stderr, "%s: wrote %zu records below %s\n", AGENT_PROGRAM, store.records().size(), options.root.c_str());
    install_signals();
    return serve_agent(options, &store);
}
