// The one session with the master, over the transport chosen at start: SMUX (RFC 1227) by
// default, AgentX (RFC 2741) when $QUORVELSMUXD_AGENTX names a master. The sequence is the same
// over both and lives here: connect, open, register the groups one at a time (each after the
// answer to the one before), then the cold start, or the end for good when the master refused
// every group; serve; at the end of a session connect again; at shutdown deregister and close.
// A transport is a wire adapter: verbs that do one step on its wire, and reports of what the
// master answered. The state they share (master_fd, session_opened, current_group, ...) is in
// core/state.h.
#pragma once

#include "snmp/oid.h"
#include "snmp/value.h"

#include <string>

// One registered MIB subtree. `subtree` is the group object's own name OID (the MIB tree keeps
// it); null until the start found the group.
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

// The daemon's peer entry, kept from the start for every later open.
struct kept_peer {
    oid *identity = nullptr;
    std::string password;
};

struct session_transport {
    const char *name;
    // Starts a connection: its descriptor, or -1 after the failure was logged.
    int (*connect)();
    // The connection became writable while session_opened is 0: sends the open.
    void (*start_open)();
    // Sends the registration of `group`; false when it could not go out (the adapter ended the
    // session or asked for the shutdown).
    bool (*send_register)(const smux_group &group);
    // The connection is readable while session_opened is 1: takes one PDU and acts on it.
    void (*receive)();
    // A connection the wire dropped (a failed send anywhere) ends the session.
    void (*check_connection)();
    // Each pass of the main loop: answers what the set engine decided, watches the session.
    void (*tick)();
    // Whether the session takes the master's next PDU now (SMUX: not while a set waits for its
    // answer, so that answers keep the order of the requests, nor while its commit is with the
    // agents).
    bool (*can_receive)();
    // Every group was answered and some were registered: the cold start.
    void (*announce)();
    // Every group was answered and none registered: closes the session, which then ends.
    void (*give_up)();
    // Deregisters every group and closes the session; failures change nothing.
    void (*shutdown)();
    // Sends a trap to the master (the notify layer's trap_transport while this transport serves).
    int (*notify)(int generic, int specific, const varbind_list *bindings);
    // Where the master is, as its setting names it ("" when the setting is malformed).
    std::string (*master_address)();
};

extern const session_transport SMUX_TRANSPORT;
extern const session_transport AGENTX_TRANSPORT;

// AgentX when $QUORVELSMUXD_AGENTX names a master, else SMUX; it also points the traps there.
const session_transport *choose_transport();

// What the adapters report. The open is done (SMUX: sent; AgentX: accepted): the registrations
// begin with the first group.
void session_open_done();
// The master answered current_group's registration (a refusal the adapter has logged).
void session_registration_answered(bool accepted);
// The session is over: the adapter dropped its connection and its own state; what the set engine
// holds for it can never be committed, and the service manager hears of it.
void session_ended(const char *why);
