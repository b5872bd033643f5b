// The AgentX wire adapter of the session (core/session.h): the open with the peer entry's
// identity, one registration, the master's requests answered without ever waiting for an agent,
// the Notify-PDUs of the traps, the Ping of an idle session.
#pragma once

#include "core/session.h"
#include "snmp/value.h"

int agentx_session_connect();
void agentx_session_start_open();
bool agentx_session_send_register(const smux_group &group);
void agentx_session_announce();
void agentx_session_give_up();
// The socket path or host:port of the master.
std::string agentx_session_address();
void agentx_session_receive();
void agentx_session_check_connection();
void agentx_session_tick();
bool agentx_session_can_receive();
void agentx_session_shutdown();

// A trap as a Notify-PDU: sysUpTime.0, snmpTrapOID.0 (coldStart for generic 0, else
// enterprise.0.specific, as RFC 3584 maps an SNMPv1 trap), the bindings, snmpTrapEnterprise.0.
// 0 with *packet the Notify's packet id, which the master's Response names; or -1 with smux_errno
// as smux_trap sets it.
int agentx_trap(int generic, int specific, const varbind_list *bindings, uint32_t *packet);
// Whether the trap's Notify-PDU stays within what one PDU may carry: encoded and measured, with or
// without a session.
bool agentx_trap_fits(int generic, int specific, const varbind_list *bindings);
