// Process-wide state of the SNMP layer: the last failure, the MIB tree, the peer entry found,
// and the process start that time stamps count from.
#pragma once

#include "snmp/error.h"
#include "snmp/mib.h"
#include "snmp/peer.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The last failure, smux_errno and smux_info, is part of the layer's interface: snmp/error.h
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

// Trap time stamps (sysUpTime) count from here.
extern const std::chrono::steady_clock::time_point smux_process_start;
