// The example agent's life on the queue: connect, serve its own mailbox, disconnect.
#pragma once

#include "tools/quorvelsmux-agent/options.h"
#include "tools/quorvelsmux-agent/store.h"

// The manager polls its mail once a second and may spend two 10-second reply waits elsewhere;
// an agent that has heard nothing after this long is talking to no manager.
constexpr int CONNECT_WAIT_SECONDS = 30;

// Connects, then serves set requests and stops until a stop command or a stop signal (exit
// status 0) or a failure (1). Expects the stop signals to be installed.
int serve_agent(const agent_options &options, record_store *store);
