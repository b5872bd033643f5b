// Asking for the orderly shutdown. Stop signals and fatal paths only raise this flag and return;
// the main loop sees it after the step in progress and runs the shutdown, once.
#pragma once

#include <csignal>

extern volatile sig_atomic_t shutdown_requested;
// Set while the orderly shutdown itself runs: its own sends still wait their bounded time, where any
// other wait gives up as soon as a shutdown was asked for.
extern bool shutdown_running;

inline void request_shutdown()
{
    shutdown_requested = 1;
}
