// The rate-limited log of cells a walk passed over.
#include "objects/walk_log.h"

#include "objects/state.h"

#include "lib/log.h"

#include <cstdio>

namespace {

using clock_type = std::chrono::steady_clock;

// Room for one more cell: the entries whose minute is over make room first. False when the table
// is full all the same; that is said once a minute.
bool make_room(clock_type::time_point now)
{
    if (passed_over_log.due.size() < PASSED_OVER_LOG_MAX)
        return true;
    std::erase_if(passed_over_log.due, [now](const auto &entry) { return entry.second <= now; });
    if (passed_over_log.due.size() < PASSED_OVER_LOG_MAX)
        return true;
    if (now >= passed_over_log.full_due) {
        passed_over_log.full_due = now + PASSED_OVER_LOG_INTERVAL;
        log_printf(stderr, "%s: more than %zu cells passed over within a minute: the others are not named  (SMUX3041)\n",
                   PROGRAM_NAME, PASSED_OVER_LOG_MAX);
    }
    return false;
}

}  // namespace

void log_passed_over(const std::string &instance, const std::string &cause)
{
    clock_type::time_point now = clock_type::now();
    auto known = passed_over_log.due.find(instance);
    if (known != passed_over_log.due.end() && now < known->second)
        return;
    if (known == passed_over_log.due.end() && !make_room(now))
        return;
    passed_over_log.due[instance] = now + PASSED_OVER_LOG_INTERVAL;
    log_printf(stderr, "%s: %s passed over by a walk: %s; a get of it answers the error  (SMUX3041)\n", PROGRAM_NAME,
               instance.c_str(), cause.c_str());
}
