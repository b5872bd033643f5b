// Process-wide state of the AgentX wire: the one connection with the master.
#pragma once

#include "lib/fd.h"

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

// One address of the master, as connect() takes it.
struct master_address {
    sockaddr_storage address{};
    socklen_t size = 0;
};

// The one AgentX connection with the master: bytes read but not yet handed out as PDUs.
struct agentx_connection_state {
    unique_fd socket;
    bool connecting = false;     // the non-blocking connect has not been confirmed yet
    bool end_of_stream = false;  // the master closed its side; buffered PDUs go out first
    bool read_failed = false;    // a reset or read error; smux_info was set when it happened
    std::vector<uint8_t> inbound;
    uint32_t session_id = 0;  // of the master's latest PDU: a Close for bytes that cannot be framed names it
    // A TCP master's addresses not tried yet, in getaddrinfo's order, and its name for messages.
    std::vector<master_address> untried;
    std::string master;
    int debug = 0;
};
extern agentx_connection_state agentx_connection;
