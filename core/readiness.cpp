// Status lines and readiness for the service manager, in the words an operator reads in
// "systemctl status". A failed send is logged once: the daemon serves on either way, but a unit
// that waits for readiness would otherwise end it without a word of why.
#include "core/readiness.h"

#include "core/session.h"
#include "core/state.h"
#include "lib/host.h"
#include "lib/log.h"
#include "lib/service.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// "the AgentX master at /var/agentx/master", "the SMUX master at 127.0.0.1:199".
std::string master_text()
{
    std::string text = std::string("the ") + transport->name + " master";
    std::string where = transport->master_address();
    return where.empty() ? text : text + " at " + where;
}

// "2 of 5 groups registered"
std::string groups_text()
{
    return std::to_string(session_registered_count) + " of " + std::to_string(GROUP_COUNT) + " groups registered";
}

void tell(const std::string &state)
{
    if (service_notify(state.c_str()) == -1 && !service_notify_failed) {
        service_notify_failed = 1;
        log_printf(stderr, "%s: Can't notify the service manager: %s  (SMUX4045)\n", PROGRAM_NAME, strerror(errno));
    }
}

}  // namespace

void report_connecting()
{
    session_registered_count = 0;
    tell("STATUS=Connecting to " + master_text());
}

void report_registration(bool accepted)
{
    if (accepted)
        session_registered_count++;
    tell("STATUS=Registering with " + master_text() + ": " + groups_text());
}

void report_registered()
{
    tell("READY=1\nSTATUS=Serving: " + groups_text() + " with " + master_text());
}

void report_session_ended()
{
    if (session_given_up)
        tell("STATUS=Given up: " + master_text() + " registered none of the groups; serving the agents only");
    else
        tell("STATUS=Session with " + master_text() + " lost; connecting again in " +
             std::to_string(reconnect_wait_seconds()) + " s");
}

void report_stopping()
{
    tell("STOPPING=1\nSTATUS=Stopping: deregistering, stopping the agents, removing the queue");
}
