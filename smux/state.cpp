// The SMUX wire's state as the daemon starts with it.
#include "smux/state.h"

session_state smux_session;
smux_event smux_current_event;
