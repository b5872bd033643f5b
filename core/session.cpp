// The two transports and the choice between them.
#include "core/session.h"

#include "core/agentx.h"
#include "core/groups.h"
#include "lib/host.h"
#include "notify/state.h"
#include "smux/wire.h"

const session_transport SMUX_TRANSPORT = {
    "SMUX",        smux_connect, smux_start_open, smux_receive, smux_check_connection, smux_set_poll, smux_can_receive,
    smux_shutdown,
};

const session_transport AGENTX_TRANSPORT = {
    "AgentX",
    agentx_session_connect,
    agentx_session_start_open,
    agentx_session_receive,
    agentx_session_check_connection,
    agentx_session_tick,
    agentx_session_can_receive,
    agentx_session_shutdown,
};

const session_transport *choose_transport()
{
    // A malformed setting still means AgentX: its connect then says what is wrong, rather than the
    // daemon quietly trying SMUX.
    agentx_master master;
    if (agentx_master_address(&master) == 0 && master.transport == agentx_master::kind::none)
        return &SMUX_TRANSPORT;
    trap_transport = agentx_trap;
    return &AGENTX_TRANSPORT;
}
