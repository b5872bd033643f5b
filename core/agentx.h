// The daemon's AgentX session: open with the peer entry's identity, registration of the five
// groups, the master's requests answered without ever waiting for an agent, and the Notify-PDUs
// of the traps. Its operations make AGENTX_TRANSPORT (core/session.h).
#pragma once

#include "snmp/value.h"

int agentx_session_connect();
void agentx_session_start_open();
void agentx_session_receive();
void agentx_session_check_connection();
void agentx_session_tick();
bool agentx_session_can_receive();
void agentx_session_shutdown();

// A trap as a Notify-PDU: sysUpTime.0, snmpTrapOID.0 (coldStart for generic 0, else
// enterprise.0.specific, as RFC 3584 maps an SNMPv1 trap), the bindings, snmpTrapEnterprise.0.
// 0, or -1 with smux_errno as smux_trap sets it.
int agentx_trap(int generic, int specific, const varbind_list *bindings);
