// The decoder of what the manager sends an agent. The message comes from the queue, which any
// process of the manager's user may write: every field is read through the bounded reader.
#pragma once

#include "agent/handles.h"

#include <cstddef>

// Decodes the `length` text bytes the agent's inbound buffer received into `message` (a set's
// value points into that buffer). A set names its record and item; when the record is one of the
// agent's, the record and the item's name come along. Returns 0, or QSMUX_ERR_MALFORMED with the
// reason in agent->error for a set that cannot be read (too short, a record name without its
// terminator, a size below the request's own, a value past what arrived).
int decode_message(qsmux_agent *agent, size_t length, qsmux_message *message);
