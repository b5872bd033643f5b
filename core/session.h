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

#include <cstdint>
#include <string>

// One registered MIB subtree. `subtree` is the group object's own name OID (the MIB tree keeps
// it); null until the start found the group.
struct smux_group {
    const char *name;
    const oid *subtree;
    int mode;          // 2: read-write registration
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
    // Sends a trap to the master; *packet is what the master's answer to it will name (0: none
    // comes, the trap is delivered once sent). 0, or -1 with smux_errno set.
    int (*notify)(int generic, int specific, const varbind_list *bindings, uint32_t *packet);
    // Where the master is, as its setting names it ("" when the setting is malformed).
    std::string (*master_address)();
};

extern const session_transport SMUX_TRANSPORT;
extern const session_transport AGENTX_TRANSPORT;

// AgentX when $QUORVELSMUXD_AGENTX names a master, else SMUX; the notify layer's traps then go
// to session_notify.
const session_transport *choose_transport();

// Traps wait for the session. One asked for while no session serves (none, or not yet announced)
// is kept and sent, in order and with its own items, right after the next cold start; so is one
// whose send found the connection gone, and one the master did not answer before the session
// ended. At most this many are kept, the oldest dropped first (logged with their count once the
// session is back, SMUX4047).
constexpr size_t TRAP_BACKLOG_COUNT = 100;
constexpr size_t TRAP_BACKLOG_BYTES = 256 * 1024;
// The notify layer's trap sender: 0 when the trap went out or was kept for the next session; -1
// (smux_errno set) when the master's wire refused it.
int session_notify(int generic, int specific, const varbind_list *bindings);
// The master answered `packet` with `error`: a trap waiting for that answer is delivered, or, when
// the master answered an error, sent again, at most NOTIFY_TRIES times in all (then dropped with
// a line, SMUX4022).
constexpr int NOTIFY_TRIES = 3;
void session_notify_answered(uint32_t packet, uint16_t error = 0);
// At the stop: says how many kept traps never went out (or were never answered), SMUX4047.
void session_report_unsent();

// What the adapters report. The open is done (SMUX: sent; AgentX: accepted): the registrations
// begin with the first group.
void session_open_done();
// The master answered current_group's registration (a refusal the adapter has logged).
void session_registration_answered(bool accepted);
// The session is over: the adapter dropped its connection and its own state; what the set engine
// holds for it can never be committed, and the service manager hears of it. The next connect goes
// out after the back-off (1 s after a session that registered).
void session_ended(const char *why);
// The adapter could not reach the master (the connect or the open failed; it dropped what it had).
// An outage is waited out, never a reason to stop: the next connect goes out after the back-off,
// from 1 s doubling to the reconnect wait. True for the outage's first failure, which the adapter
// then logs; the later ones go unlogged, and the return is logged once the groups are registered.
bool session_unreachable();
// Seconds until the next connect is due (0: now); meaningful while master_fd is -1.
int session_seconds_to_retry();
