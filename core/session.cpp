// The session's sequence, the same over both transports, and the choice of the transport.
#include "core/session.h"

#include "core/agentx_adapter.h"
#include "core/readiness.h"
#include "core/smux_adapter.h"
#include "smux/wire.h"
#include "core/state.h"
#include "lib/host.h"
#include "notify/state.h"
#include "objects/state.h"

const session_transport SMUX_TRANSPORT = {
    "SMUX",          smux_connect,     smux_start_open, smux_send_register, smux_receive, smux_check_connection,
    smux_set_poll,   smux_can_receive, smux_announce,   smux_give_up,       smux_shutdown,
    smux_trap,       smux_address,
};

const session_transport AGENTX_TRANSPORT = {
    "AgentX",
    agentx_session_connect,
    agentx_session_start_open,
    agentx_session_send_register,
    agentx_session_receive,
    agentx_session_check_connection,
    agentx_session_tick,
    agentx_session_can_receive,
    agentx_session_announce,
    agentx_session_give_up,
    agentx_session_shutdown,
    agentx_trap,
    agentx_session_address,
};

const session_transport *choose_transport()
{
    // A malformed setting still means AgentX: its connect then says what is wrong, rather than the
    // daemon quietly trying SMUX.
    agentx_master master;
    bool smux = agentx_master_address(&master) == 0 && master.transport == agentx_master::kind::none;
    const session_transport *chosen = smux ? &SMUX_TRANSPORT : &AGENTX_TRANSPORT;
    trap_transport = chosen->notify;
    trap_fits = smux ? smux_trap_fits : agentx_trap_fits;
    return chosen;
}

smux_group *next_with_subtree(smux_group *row)
{
    while (row->name != nullptr && row->subtree == nullptr)
        row++;
    return row;
}

void session_open_done()
{
    current_group = next_with_subtree(group_table);
    if (current_group->name != nullptr)
        transport->send_register(*current_group);
}

// Every group answered: announce the daemon, or give the session up when nothing was ever
// registered (session_given_up keeps it from connecting again).
void session_registration_answered(bool accepted)
{
    if (accepted)
        session_registered_any = 1;
    report_registration(accepted);
    current_group = next_with_subtree(current_group + 1);
    if (current_group->name != nullptr) {
        transport->send_register(*current_group);
    } else if (session_registered_any) {
        report_registered();
        transport->announce();
    } else {
        session_given_up = 1;
        transport->give_up();
    }
}

void session_ended(const char *why)
{
    master_fd = -1;
    set_engine.session_ended(why);
    report_session_ended();
}
