// Platform layer: the peers file that holds the daemon's SMUX identity and password.
#pragma once

#include "snmp/oid.h"

#include <string>

// One line of the peers file: name, identity (dotted numeric OID), password, optional priority.
struct peer_entry {
    std::string name;
    oid *identity;
    std::string password;
    int priority;  // -1 when the line gives none
};

// The first well-formed entry named `name` in /etc/netmgt/snmpd.peers (under $QUORVELSMUXD_ROOT),
// or null. The entry stays valid until the next call.
peer_entry *getsmuxEntrybyname(const char *name);

// The same lookup in a given file, for tests and tools.
peer_entry *peer_lookup(const char *file, const char *name);
