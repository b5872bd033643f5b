// Process-wide state of the object side: the manager's readiness, the pairs table and the set
// engine.
#pragma once

#include "config/pairs.h"
#include "objects/setfwd.h"

#include <cstdint>
#include <memory>

// 0 once the manager start and the pairs table both succeeded; GROUP_INIT_NOT_READY before and
// after a failed attempt. The methods answer noSuchName while it is not 0.
extern uint8_t group_init_state;

// The pairs table: every registry.mib entry in file order; an entry's `index` is its position.
extern std::unique_ptr<pairs_entry[]> pairs_table;
extern int32_t pairs_count;

// The set engine of both transports: the sets being forwarded, accepted and owed.
extern set_forwarder set_engine;
