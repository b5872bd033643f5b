// The daemon's SMUX session with the master: the five MIB groups it registers, the open and the
// registration sequence, the dispatch of the master's PDUs, and the deregistration at shutdown.
#pragma once

#include "snmp/oid.h"

#include <string>

// One registered MIB subtree. `subtree` is the group object's own name OID (the MIB tree keeps
// it); null until the set-up found the group.
struct smux_group {
    const char *name;
    const oid *subtree;
    int mode;          // 2: read-write registration
    int (*init)();     // the manager start
    int (*sync)(int);  // the commitOrRollback method
};

constexpr int GROUP_COUNT = 5;
constexpr int MODE_READ_WRITE = 2;
// How the daemon describes itself to the master, over either transport.
constexpr const char *SESSION_DESCRIPTION = "Zelmar Storage SMUX daemon";

// The rows from `row` on that have a subtree; the closing row when none is left.
smux_group *next_with_subtree(smux_group *row);

// The daemon's peer entry, kept from the set-up for every later open.
struct kept_peer {
    oid *identity = nullptr;
    std::string password;
};

// Finds the peer entry, loads the MIB definitions, binds the groups (which starts the manager),
// starts the connection over the chosen transport and the timer. A failure logs and asks for
// the shutdown.
void smux_setup();
// Starts the SMUX connection: the descriptor, or -1 after SMUX4000.
int smux_connect();
// The connection is writable: sends the open and the first registration.
void smux_start_open();
// The connection is readable: takes one PDU from the master and acts on it.
void smux_receive();
// Answers the SetRequest that waits (smux_set) once the set engine decided it.
void smux_set_poll();
// Whether the next PDU may be taken from the master: not while a set waits for its answer.
bool smux_can_receive();
// A send anywhere (a trap among them) that found the connection broken has dropped it in the
// platform layer: the session is then over, and the loop connects again later.
void smux_check_connection();
// Deregisters every group and closes the session; failures change nothing.
void smux_shutdown();
// The groups' commitOrRollback method: 0 commits the accepted sets, 1 rolls them back; anything
// else asks for the shutdown. Returns 0, or -1 for an unknown command.
int sync_zlm(int command);
