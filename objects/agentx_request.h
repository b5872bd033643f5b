// The AgentX master's requests answered by the object methods: Get, GetNext and GetBulk at once,
// a TestSet as the phase 1 requests of its varbinds are decided in the background, and the ends of
// a set transaction. What a manager sees is what it sees through SMUX.
#pragma once

#include "smux/agentx.h"

#include <cstdint>

// The Response to one request: its error, index and varbinds.
struct agentx_answer {
    uint16_t error = 0;
    uint16_t index = 0;
    varbind_list_owner bindings;
};

// Get, GetNext (search ranges, include flag, range ends) and GetBulk.
void agentx_answer_read(const agentx_pdu &request, agentx_answer *answer);

// A TestSet: its varbinds' phase 1 requests go out one after the other, all or nothing. Returns
// true with the answer when it is decided, false while a phase 1 waits for its agent; the session
// then calls agentx_test_set_poll until it returns true.
bool agentx_test_set_begin(agentx_pdu request, agentx_answer *answer);
bool agentx_test_set_poll(agentx_answer *answer);
// Whether a TestSet is being decided, and the header it came with.
bool agentx_test_set_active();
const agentx_header &agentx_test_set_header();

// CommitSet: the accepted sets go out as phase 2 in the background; the answer is noError.
void agentx_commit_set(agentx_answer *answer);
// UndoSet: the pending sets are dropped as a rollback does; undoFailed when a phase 2 had gone out.
void agentx_undo_set(agentx_answer *answer);
// CleanupSet (no answer), or the session's end: the pending sets are dropped.
void agentx_cleanup_set();
