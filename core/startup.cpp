// The operating system check: releases 2.1.1 and 2.1.2 of the original host need patches, which
// the package tool is asked about; every other release passes without a command.
#include "core/startup.h"

#include "lib/command.h"
#include "lib/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int (*os_uname_seam)(struct utsname *name) = uname;
int (*patch_query_seam)(const char *command, char *output, size_t size) = run_command;

namespace {

constexpr size_t PATCH_OUTPUT_SIZE = 1024;

struct patch_check {
    bool release_211_only;  // false: 2.1.1 and 2.1.2
    const char *command;
    const char *patch;
    const char *missing;
};

const patch_check PATCH_CHECKS[] = {
    {true, "/usr/bin/pkginfo ptf3107", "ptf3107", "Did not find patch ptf3107! Exiting ...\n"},
    {true, "/usr/bin/pkginfo ptf3123", "ptf3123", "Did not find patch ptf3123! Exiting ...\n"},
    {false, "/usr/bin/pkginfo ptf3238", "ptf3238", "Did not find patch ptf3238 for SNMP! Exiting ...\n"},
};

// Logs the message, then perror adds the program name and the text for the current errno; exit
// status 1 ends the process, so a caller never goes past it.
[[noreturn]] void refuse(const char *message)
{
    log_printf(stderr, "%s", message);
    perror(PROGRAM_NAME);
    exit(1);
}

}  // namespace

int check_os_release()
{
    struct utsname name;
    if (os_uname_seam(&name) < 0)
        refuse("uname call failed!\n");
    // Exact string matches on the version field: a host that reports "2.1.1" sets only r211, and
    // any other text leaves both false.
    bool r211 = strcmp(name.version, "2.1.1") == 0;
    bool r212 = strcmp(name.version, "2.1.2") == 0;
    for (const patch_check &check : PATCH_CHECKS) {
        // On 2.1.1 every row is queried; on 2.1.2 only the rows whose release_211_only is false,
        // here the ptf3238 one; on any other release all three are skipped and 1 comes back
        // without a command.
        if (!(r211 || (r212 && !check.release_211_only)))
            continue;
        char output[PATCH_OUTPUT_SIZE];
        if (patch_query_seam(check.command, output, sizeof output) < 0)
            refuse("pkginfo call failed!\n");
        if (strstr(output, check.patch) == nullptr || strstr(output, "patch") == nullptr)
            refuse(check.missing);
    }
    return 1;
}
