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
// Sends `command` to every agent with a mailbox and empties the table; always 0.
int mail_broadcast(int32_t command);
// Starts every configured agent that can be found; -1 when a fork failed.
int spawn_agents();
// Forks and execs one agent; the child's process id, or -1.
pid_t spawn_agent(const agent_record *agent);
