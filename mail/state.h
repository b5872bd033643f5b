// Process-wide state of agent mail: the queue and who listens for replies and connects.
#pragma once

#include "mail/dispatch.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// The queue identifier, -1 until the manager start obtains it.
extern int queue_id;

// Who hears of replies to set requests and of connects (set forwarding, wired at the start).
extern mail_listener mail_events;

// An agent program of mailcfg that the daemon started and watches: when it ends it is started
// again after its back-off. pid is -1 while it waits for that.
struct watched_agent {
    std::string name;
    std::vector<std::string> args;
    pid_t pid = -1;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point restart_at;
    int next_delay_seconds = 1;
};
extern std::vector<watched_agent> watched_agents;
// The directory the agents first started in (the daemon's start directory): a restart starts there
// too, not in the registry root the daemon has changed into since. -1 until the agents start.
extern int agents_directory;
