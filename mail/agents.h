// The agent table: agents started from mailcfg, then the agents connected over the queue.
#pragma once

#include "config/cfg.h"
#include "mail/message.h"

#include <cstddef>
#include <sys/types.h>

// Enters or updates the agent named in a connect message and acknowledges it; 0 or -1.
int do_connect(mail_message *message, size_t length);
// Removes the agent named in a disconnect message; always 0.
int disconnect_agent(const mail_reader &message);
// Whether a connected agent has `mailbox`: only then does anyone read what is sent there.
bool agent_connected(int32_t mailbox);
// Sends `command` to every agent with a mailbox and empties the table; always 0.
int mail_broadcast(int32_t command);
// Starts every configured agent that can be found, and watches each (watched_agents); -1 when a
// fork failed.
int spawn_agents();
// Forks and execs one agent; the child's process id, or -1.
pid_t spawn_agent(const agent_record *agent);
// Each pass of the main loop: a watched agent that ended is logged with its pid and exit status or
// signal (SMUX3043), the connected agent it was is disconnected, and it is started again after its
// back-off (1 s, doubling to 5 minutes; back to 1 s after a run of 10 minutes).
void watch_agents();
