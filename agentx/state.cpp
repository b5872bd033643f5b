// The AgentX wire's state as the daemon starts with it.
#include "agentx/state.h"

agentx_connection_state agentx_connection;
