// The session's sequence, the same over both transports, and the choice of the transport.
#include "core/session.h"

#include "core/agentx_adapter.h"
#include "core/readiness.h"
#include "core/smux_adapter.h"
#include "smux/wire.h"
#include "core/state.h"
#include "lib/host.h"
#include "lib/log.h"
#include "notify/state.h"
#include "objects/state.h"
#include "snmp/error.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

const session_transport SMUX_TRANSPORT = {
    "SMUX",          smux_connect,     smux_start_open, smux_send_register, smux_receive, smux_check_connection,
    smux_set_poll,   smux_can_receive, smux_announce,   smux_give_up,       smux_shutdown,
    smux_notify,     smux_address,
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
    trap_transport = session_notify;
    trap_fits = smux ? smux_trap_fits : agentx_trap_fits;
    return chosen;
}

namespace {

// The next connect is due after the back-off's current step, which doubles up to the reconnect
// wait: a master that is gone for long is asked seldom, one that restarts is found within a second.
void wait_for_master()
{
    auto now = std::chrono::steady_clock::now();
    if (!session_outage.waiting) {
        session_outage.waiting = true;
        session_outage.since = time(nullptr);
        session_outage.began = now;
    }
    int delay = session_outage.next_delay_seconds;
    session_outage.retry_at = now + std::chrono::seconds(delay);
    session_outage.next_delay_seconds = std::min(delay * 2, reconnect_wait_seconds());
}

// The groups are registered again: the outage, if there was one, is over.
void outage_over()
{
    if (session_outage.waiting) {
        auto lasted = std::chrono::steady_clock::now() - session_outage.began;
        log_printf(stderr, "%s: %s is back: registered again after %lld s without a session  (SMUX4046)\n",
                   PROGRAM_NAME, master_description().c_str(),
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(lasted).count()));
    }
    session_outage = session_outage_state();
}

// What a kept trap holds, roughly: its values and names, and a little for each binding.
size_t trap_bytes(const varbind_list *bindings)
{
    constexpr size_t PER_BINDING = 32;
    size_t bytes = 0;
    for (; bindings != nullptr; bindings = bindings->next) {
        const variable_binding *b = bindings->binding;
        bytes += PER_BINDING + sizeof(uint32_t) * static_cast<size_t>(b->name->count);
        if (b->value.string != nullptr)
            bytes += static_cast<size_t>(b->value.string->length);
        if (b->value.id != nullptr)
            bytes += sizeof(uint32_t) * static_cast<size_t>(b->value.id->count);
    }
    return bytes;
}

void release(const held_trap &trap)
{
    traps_held_bytes -= trap.bytes;
}

// Keeps a trap for the next session, making room by dropping the oldest kept ones.
void keep(held_trap trap)
{
    traps_held_bytes += trap.bytes;
    traps_waiting.push_back(std::move(trap));
    while (traps_waiting.size() + traps_unanswered.size() > TRAP_BACKLOG_COUNT || traps_held_bytes > TRAP_BACKLOG_BYTES) {
        std::deque<held_trap> &oldest = traps_unanswered.empty() ? traps_waiting : traps_unanswered;
        if (oldest.size() <= 1 && &oldest == &traps_waiting)
            break;  // the newest alone stays, whatever its size
        release(oldest.front());
        oldest.pop_front();
        traps_dropped++;
    }
}

// Sends one trap. false when the session is gone (the trap is to be kept); a trap the wire refuses
// for itself is logged and dropped, as it would be refused again.
bool send(held_trap &trap)
{
    if (transport->notify(trap.generic, trap.specific, trap.bindings.get(), &trap.packet) == 0) {
        trap.tries++;
        return true;
    }
    if (smux_errno == SMUX_LOST || smux_errno == SMUX_NO_CONNECTION || master_fd == -1)
        return false;
    log_printf(stderr, "%s: Can't send snmp trap: %s [%s]  (SMUX4022)\n", PROGRAM_NAME, smux_error(smux_errno), smux_info);
    trap.packet = 0;
    return true;
}

// Sent after the cold start, oldest first, for as long as the session lasts.
void send_held_traps()
{
    if (traps_dropped > 0) {
        log_printf(stderr, "%s: %lu traps asked for while there was no session were dropped, the oldest first: "
                           "at most %zu traps and %zu bytes are kept  (SMUX4047)\n",
                   PROGRAM_NAME, traps_dropped, TRAP_BACKLOG_COUNT, TRAP_BACKLOG_BYTES);
        traps_dropped = 0;
    }
    while (session_serving && !traps_waiting.empty()) {
        held_trap &trap = traps_waiting.front();
        if (!send(trap)) {
            transport->check_connection();
            return;
        }
        if (trap.packet != 0) {
            traps_unanswered.push_back(std::move(trap));
        } else {
            release(trap);
        }
        traps_waiting.pop_front();
    }
}

}  // namespace

int session_notify(int generic, int specific, const varbind_list *bindings)
{
    held_trap trap;
    trap.generic = generic;
    trap.specific = specific;
    varbind_list *copy = nullptr;
    if (!copy_varbind_list(bindings, &copy))
        return smux_fail(SMUX_NO_MEMORY, "no memory to keep a trap");
    trap.bindings.reset(copy);
    trap.bytes = trap_bytes(copy);
    // Behind traps that still wait, never before them.
    if (session_serving && traps_waiting.empty()) {
        if (transport->notify(generic, specific, trap.bindings.get(), &trap.packet) == 0) {
            trap.tries = 1;
            if (trap.packet != 0) {
                traps_held_bytes += trap.bytes;
                traps_unanswered.push_back(std::move(trap));
            }
            return 0;
        }
        if (smux_errno != SMUX_LOST && smux_errno != SMUX_NO_CONNECTION && master_fd != -1)
            return -1;
        trap.packet = 0;
    }
    keep(std::move(trap));
    return 0;
}

void session_notify_answered(uint32_t packet, uint16_t error)
{
    auto at = std::find_if(traps_unanswered.begin(), traps_unanswered.end(),
                           [packet](const held_trap &trap) { return trap.packet == packet; });
    if (at == traps_unanswered.end())
        return;
    if (error != 0 && at->tries < NOTIFY_TRIES) {
        // The master could not take it this time (processingError, say): it goes out again, next.
        at->packet = 0;
        traps_waiting.push_front(std::move(*at));
        traps_unanswered.erase(at);
        send_held_traps();
        return;
    }
    if (error != 0)
        log_printf(stderr, "%s: Can't send snmp trap: the master answered error %u to it %d times [dropped]  (SMUX4022)\n",
                   PROGRAM_NAME, error, at->tries);
    release(*at);
    traps_unanswered.erase(at);
}

void session_report_unsent()
{
    size_t unsent = traps_waiting.size() + traps_unanswered.size() + traps_dropped;
    if (unsent > 0)
        log_printf(stderr, "%s: %zu traps asked for were not delivered: there was no session before the stop  (SMUX4047)\n",
                   PROGRAM_NAME, unsent);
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
    } else if (session_registered_count > 0) {
        outage_over();
        report_registered();
        transport->announce();
        session_serving = master_fd != -1;
        send_held_traps();
    } else if (session_registered_any) {
        // An earlier session served: the master may still hold its registrations (it has not
        // noticed that session's end yet). Closed, and tried again after the back-off.
        log_printf(stderr, "%s: No group registered again with %s; closing the session and trying again  (SMUX4049)\n",
                   PROGRAM_NAME, master_description().c_str());
        transport->give_up();
    } else {
        session_given_up = 1;
        transport->give_up();
    }
}

void session_ended(const char *why)
{
    master_fd = -1;
    session_opened = 0;
    session_serving = false;
    // Not answered before the session ended: sent again, first, after the next cold start.
    while (!traps_unanswered.empty()) {
        traps_unanswered.back().packet = 0;
        traps_waiting.push_front(std::move(traps_unanswered.back()));
        traps_unanswered.pop_back();
    }
    set_engine.session_ended(why);
    if (!session_given_up)
        wait_for_master();
    report_session_ended();
}

bool session_unreachable()
{
    master_fd = -1;
    session_opened = 0;
    session_serving = false;
    wait_for_master();
    report_session_ended();
    bool first = !session_outage.failure_logged;
    session_outage.failure_logged = true;
    return first;
}

int session_seconds_to_retry()
{
    auto left = session_outage.retry_at - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    // Rounded up: a wait of whole seconds that ends early would connect before the deadline.
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count());
}
