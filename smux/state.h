// Process-wide state of the platform layer: the last failure, the MIB tree, the peer entry found,
// the SMUX session and the AgentX connection with the master, and the records that lookups hand
// out until the next call.
#pragma once

#include "lib/fd.h"
#include "smux/agentx.h"
#include "smux/error.h"
#include "smux/mib.h"
#include "smux/pdu.h"
#include "smux/peer.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <vector>

// The last failure, smux_errno and smux_info, is part of the layer's interface: smux/error.h
// declares it.

// The MIB tree: every object type, found by name and by OID. Built, with the standard part,
// on first use; kept for the life of the process.
using id_key = std::vector<uint32_t>;
struct mib_type_deleter {
    void operator()(object_type *type) const
    {
        free_oid(type->id);
        delete type;
    }
};
struct mib_tree {
    std::vector<std::unique_ptr<object_type, mib_type_deleter>> types;
    std::map<std::string, object_type *> by_name;
    std::map<id_key, object_type *> by_id;
};
extern std::unique_ptr<mib_tree> mib_tree_state;

// What name2inst and next2inst hand out; next2inst's name is owned here.
extern object_instance mib_current_instance;
extern std::unique_ptr<oid, void (*)(oid *)> mib_owned_name;

// The peer entry that the last lookup found.
struct peer_entry_deleter {
    void operator()(peer_entry *entry) const
    {
        free_oid(entry->identity);
        delete entry;
    }
};
extern std::unique_ptr<peer_entry, peer_entry_deleter> peer_found_entry;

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
// The one AgentX connection with the master: bytes read but not yet handed out as PDUs.
struct master_address {
    sockaddr_storage address{};
    socklen_t size = 0;
};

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
// Trap time stamps count from here.
extern const std::chrono::steady_clock::time_point smux_process_start;
