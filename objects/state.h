// Process-wide state of the object side: the manager's readiness, the pairs table, the set
// engine and the cells walks passed over.
#pragma once

#include "config/pairs.h"
#include "objects/setfwd.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

// 0 once the manager start and the pairs table both succeeded; GROUP_INIT_NOT_READY before and
// after a failed attempt. The methods answer noSuchName while it is not 0.
extern uint8_t group_init_state;

// The pairs table: every registry.mib entry in file order; an entry's `index` is its position.
extern std::unique_ptr<pairs_entry[]> pairs_table;
extern int32_t pairs_count;

// The set engine of both transports: the sets being forwarded, accepted and owed.
extern set_forwarder set_engine;

// The cells a walk passed over and logged (objects/walk_log.cpp): when each, by its instance, may
// be logged again, and when the line that the table is full may come again.
struct passed_over_cells {
    std::map<std::string, std::chrono::steady_clock::time_point> due;
    std::chrono::steady_clock::time_point full_due{};
};
extern passed_over_cells passed_over_log;
