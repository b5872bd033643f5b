// The request processor: answers one get, get-next or set PDU from the master by calling the
// methods of the MIB objects its bindings name, and sends the PDU back as the response.
#pragma once

#include "smux/value.h"

// Answers one binding by the method of the object its name lies in (get-next: walking on to the
// first object after it that has an instance): 0 with the value stored (and, on get-next, the
// binding renamed), or the error status; noSuchName when nothing answers.
int answer_binding(variable_binding *binding, int tag);

// Walks the bindings of `pdu` (tag 160, 161 or 163), sets the error status and index, and sends
// exactly one response. 0, or -1 when the response could not be sent: with SMUX_LOST the session
// is gone (the caller ends it), any other failure asks for the shutdown.
int process_request(request_pdu *pdu, int tag);
