// The AgentX master's requests answered by the object methods: Get, GetNext and GetBulk at once,
// and the statuses a set's outcome answers with. What a manager sees is what it sees through SMUX.
#pragma once

#include "objects/setfwd.h"
#include "agentx/pdu.h"

#include <cstdint>

// The Response to one request: its error, index and varbinds.
struct agentx_answer {
    uint16_t error = 0;
    uint16_t index = 0;
    varbind_list_owner bindings;
};

// Get, GetNext (search ranges, include flag, range ends) and GetBulk.
void agentx_answer_read(const agentx_pdu &request, agentx_answer *answer);

// The status of a TestSet's outcome (RFC 2741 7.2.4.1): notWritable for an object that may not be
// written or is not there, wrongType, wrongLength, wrongValue for a value its owner refused,
// resourceUnavailable when the owner did not answer, genErr.
uint16_t agentx_set_status(set_outcome outcome);
