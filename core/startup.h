// Start-up checks and the main loop of the daemon.
#pragma once

#include <cstddef>
#include <sys/utsname.h>

// Where the operating system identification and the patch queries come from; tests stand in for
// a host that reports an old release.
extern int (*os_uname_seam)(struct utsname *name);
extern int (*patch_query_seam)(const char *command, char *output, size_t size);

// Returns 1 when the host has what the daemon needs; otherwise logs why and exits with status 1.
int check_os_release();

// Serves SMUX and the mail queue for the life of the process.
[[noreturn]] void main_loop();
