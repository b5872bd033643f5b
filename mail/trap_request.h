// Trap requests (MAIL_TRAP) read out of an agent's message into the record that notify/ handles.
#pragma once

#include "mail/message.h"
#include "notify/trap.h"

// Fills `request` from the message through the bounded reader. Returns nullptr, or why the message
// does not hold a whole request (a count, position or text that reaches past what arrived).
const char *read_trap_request(const mail_reader &message, trap_request *request);
