// The request processor: answers one get, get-next or set PDU from the master by calling the
// methods of the MIB objects its bindings name, and sends the PDU back as the response.
#pragma once

#include "smux/value.h"

// Walks the bindings of `pdu` (tag 160, 161 or 163), sets the error status and index, and sends
// exactly one response. A failed send asks for the shutdown.
void process_request(request_pdu *pdu, int tag);
