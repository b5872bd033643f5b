// What the service manager hears of the session with the master: a status line at each change of
// the session, and readiness once the groups are registered (lib/service.h; nothing is sent when
// the daemon was not started by a service manager that listens).
#pragma once

#include <string>

// "the AgentX master at /var/agentx/master", "the SMUX master at 127.0.0.1:199".
std::string master_description();

// A connection to the master is being made (at start and after each wait for it).
void report_connecting();
// The master answered one registration; `accepted` counts it among the registered groups.
void report_registration(bool accepted);
// Every registration is answered and at least one was accepted: the daemon is ready.
void report_registered();
// The session ended or the master could not be reached: waiting for it (since when, and the next
// attempt), or given up for good.
void report_session_ended();
// The orderly shutdown has begun.
void report_stopping();
