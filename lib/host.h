// Where the daemon's host files and its SMUX or AgentX master are: one place reads the overrides.
#pragma once

#include <string>

// The absolute host path `path` under $QUORVELSMUXD_ROOT when that is set and not empty,
// else `path` as written. Only for the fixed host paths the daemon opens itself.
std::string host_path(const char *path);

// The SMUX master's TCP address: 127.0.0.1:199, or $QUORVELSMUXD_SMUX as "host:port".
// Returns 0, or -1 when the override is not a host and a port from 1 to 65535.
int smux_master_address(std::string *host, unsigned short *port);

// Where the AgentX master listens, from $QUORVELSMUXD_AGENTX: unset or empty means no AgentX
// (the daemon stays an SMUX peer); "tcp:HOST:PORT" a TCP master; anything else the path of the
// master's Unix stream socket (Net-SNMP's default is /var/agentx/master).
struct agentx_master {
    enum class kind { none, unix_socket, tcp };
    kind transport = kind::none;
    std::string path;  // unix_socket
    std::string host;  // tcp
    unsigned short port = 0;
};
// Returns 0, or -1 when the value is malformed: a TCP address without a host or a port from 1 to
// 65535, or a path too long for a Unix socket address.
int agentx_master_address(agentx_master *master);

// Seconds the daemon waits before it connects to the master again after losing it: 300, or
// $QUORVELSMUXD_RECONNECT_WAIT (1 to 300) so that tests need not wait five minutes.
int reconnect_wait_seconds();

// Seconds an AgentX TestSet waits for its agents' phase 1 answers, and a CommitSet for their
// phase 2 answers, before the daemon answers the master: AGENTX_SET_WAIT_SECONDS, or
// $QUORVELSMUXD_AGENTX_SET_WAIT (1 to AGENTX_SET_WAIT_MAX_SECONDS) where snmpd's agentXTimeout
// was raised. A value outside that range keeps the default.
// Stock snmpd gives up on a subagent after about 6 s (agentXTimeout 1 s, agentXRetries 5) and
// then drops its session: answering before that costs one set, never the session.
constexpr int AGENTX_SET_WAIT_SECONDS = 4;
constexpr int AGENTX_SET_WAIT_MAX_SECONDS = 60;
int agentx_set_wait_seconds();
