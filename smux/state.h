// Process-wide state of the SMUX wire: the one session with the master and the event handed out.
#pragma once

#include "lib/fd.h"
#include "smux/wire.h"

#include <cstdint>
#include <vector>

// The one session with the master.
struct session_state {
    unique_fd socket;
    bool connecting = false;  // the non-blocking connect has not been confirmed yet
    bool opened = false;      // the OpenPDU went out
    bool end_of_stream = false;
    bool broken = false;  // the stream ended by a reset or read error, not by the master
    std::vector<uint8_t> inbound;
    int debug = 0;
};
extern session_state smux_session;
// The event smux_wait handed out, valid until its next call.
extern smux_event smux_current_event;
