// The session with the master over the transport chosen at start: SMUX (RFC 1227) by default,
// AgentX (RFC 2741) when $QUORVELSMUXD_AGENTX names a master. The set-up, the main loop and the
// shutdown drive either through these operations; the session state they share (smux_fd,
// smux_opened, current_group, ...) is in core/state.h.
#pragma once

struct session_transport {
    const char *name;
    // Starts a connection: its descriptor, or -1 after the failure was logged.
    int (*connect)();
    // The connection became writable while smux_opened is 0.
    void (*start_open)();
    // The connection is readable while smux_opened is 1.
    void (*receive)();
    // A connection the platform layer dropped (a failed send anywhere) ends the session.
    void (*check_connection)();
    // Answers a set request once the set engine decided it.
    void (*tick)();
    // Whether the session takes the master's next PDU now (SMUX: not while a set waits for its
    // answer, so that answers keep the order of the requests, nor while its commit is with the
    // agents).
    bool (*can_receive)();
    // Deregisters every group and closes the session; failures change nothing.
    void (*shutdown)();
};

extern const session_transport SMUX_TRANSPORT;
extern const session_transport AGENTX_TRANSPORT;

// AgentX when $QUORVELSMUXD_AGENTX names a master, else SMUX; it also points the traps there.
const session_transport *choose_transport();
