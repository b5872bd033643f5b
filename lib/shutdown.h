// Asking for the orderly shutdown. Stop signals and fatal paths only raise this flag and return;
// the main loop sees it after the step in progress and runs the shutdown, once.
#pragma once

#include <csignal>

extern volatile sig_atomic_t shutdown_requested;

inline void request_shutdown()
{
    shutdown_requested = 1;
}
