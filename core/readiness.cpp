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
#include <ctime>
#include <string>

namespace {

// "2 of 5 groups registered"
std::string groups_text()
{
    return std::to_string(session_registered_count) + " of " + std::to_string(GROUP_COUNT) + " groups registered";
}

// "2026-12-13 08:01:02 UTC"
std::string local_time(time_t when)
{
    tm parts{};
    char text[64] = "";
    if (localtime_r(&when, &parts) != nullptr)
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &parts);
    return text;
}

void tell(const std::string &state)
{
    if (service_notify(state.c_str()) == -1 && !service_notify_failed) {
        service_notify_failed = 1;
        log_printf(stderr, "%s: Can't notify the service manager: %s  (SMUX4045)\n", PROGRAM_NAME, strerror(errno));
    }
}

}  // namespace

std::string master_description()
{
    std::string text = std::string("the ") + transport->name + " master";
    std::string where = transport->master_address();
    return where.empty() ? text : text + " at " + where;
}

void report_connecting()
{
    session_registered_count = 0;
    tell("STATUS=Connecting to " + master_description());
}

void report_registration(bool accepted)
{
    if (accepted)
        session_registered_count++;
    tell("STATUS=Registering with " + master_description() + ": " + groups_text());
}

void report_registered()
{
    tell("READY=1\nSTATUS=Serving: " + groups_text() + " with " + master_description());
}

void report_session_ended()
{
    if (session_given_up)
        tell("STATUS=Given up: " + master_description() + " registered none of the groups; serving the agents only");
    else
        tell("STATUS=Waiting for the master since " + local_time(session_outage.since) + ": " + master_description() +
             ", next attempt in " + std::to_string(session_seconds_to_retry()) + " s");
}

void report_stopping()
{
    tell("STOPPING=1\nSTATUS=Stopping: deregistering, stopping the agents, removing the queue");
}
