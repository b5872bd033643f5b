// Process-wide state of the object side: the manager's readiness, the pairs table and the sets
// that wait for the master's commit or rollback.
#pragma once

#include "config/pairs.h"
#include "objects/setfwd.h"
#include "smux/agentx.h"

#include <cstdint>
#include <memory>

// 0 once the manager start and the pairs table both succeeded; GROUP_INIT_NOT_READY before and
// after a failed attempt. The methods answer noSuchName while it is not 0.
extern uint8_t group_init_state;

// The pairs table: every registry.mib entry in file order; an entry's `index` is its position.
extern std::unique_ptr<pairs_entry[]> pairs_table;
extern int32_t pairs_count;

// Phase 1 requests that their agent accepted, oldest first.
extern pending_set_list pending_sets;

// Set forwarding in the background (the AgentX session): whether it is on, the one request that
// waits for its agent's reply, the committed sets whose phase 2 has not gone out yet, and whether
// a phase 2 of the latest commit went out.
extern bool sets_in_background;
extern set_request_waiting set_waiting;
extern pending_set_list commit_queue;
extern bool commit_sent_any;

// The AgentX TestSet being decided: the request, the varbind whose phase 1 is forwarded now and
// its position from 1.
struct agentx_test_set_state {
    bool active = false;
    agentx_pdu request;
    varbind_list *next = nullptr;
    uint16_t position = 0;
};
extern agentx_test_set_state agentx_set;
