// The request processor: answers one get or get-next PDU from the master by calling the methods
// of the MIB objects its bindings name, and sends the PDU back as the response; a set binding goes
// to its object's set method, whose outcome the set engine (objects/setfwd.h) decides.
#pragma once

#include "objects/setfwd.h"
#include "snmp/value.h"

// Answers one binding by the get method of the object its name lies in (get-next: walking on to
// the first object after it that has an instance): 0 with the value stored (and, on get-next, the
// binding renamed), or the error status; noSuchName when nothing answers.
int answer_binding(variable_binding *binding, int tag);

// Starts the set of one binding by the set method of the object its name lies in: pending while
// its phase 1 is forwarded, or what failed at once (no_object when the name lies in no object or
// the object has no set method).
set_outcome set_binding(variable_binding *binding);

// The SNMPv1 error status of a set's outcome, as an SMUX peer answers (RFC 1157): a value its owner
// refused, that found no answer or that cannot be forwarded is badValue; no object, or one that
// may not be written, noSuchName.
int smux_set_status(set_outcome outcome);

// Walks the bindings of a get or get-next `pdu` (tag 160 or 161), sets the error status and index,
// and sends exactly one response. 0, or -1 when the response could not be sent: with SMUX_LOST the
// session is gone (the caller ends it), any other failure asks for the shutdown.
int process_request(request_pdu *pdu, int tag);

// Sends the response to a set `pdu` that the set engine decided: the status of `outcome` at
// `index`. As process_request's result.
int answer_set_request(request_pdu *pdu, set_outcome outcome, int index);
