// The shutdown request flag, raised from signal actions and fatal paths.
#include "lib/shutdown.h"

volatile sig_atomic_t shutdown_requested = 0;
bool shutdown_running = false;
