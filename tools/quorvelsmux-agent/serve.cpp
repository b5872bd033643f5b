// The serving loop on the agent library: one receive on the agent's own mailbox with a time limit
// of a second, so a stop signal or the trap's time is never missed by more than that; a switch
// hands each message to its handler.
#include "tools/quorvelsmux-agent/serve.h"

#include "lib/log.h"
#include "lib/shutdown.h"

#include <chrono>

namespace {

using steady = std::chrono::steady_clock;

constexpr int RECEIVE_WAIT_MS = 1000;

struct agent {
    const agent_options &options;
    record_store &store;
    qsmux_agent *handle;
    bool trap_pending = false;
    steady::time_point trap_due{};
};

void log_failure(const agent &a, const char *what)
{
    log_printf(stderr, "%s: cannot send %s: %s\n", AGENT_PROGRAM, what, qsmux_agent_error(a.handle));
}

// The trap names the first record with all its enabled items, in item order.
void send_trap(const agent &a)
{
    qsmux_record *record = a.store.records().front();
    std::vector<int32_t> positions = a.store.enabled_items(0);
    std::string name = qsmux_record_name(record);
    std::string text = a.options.name + ": trap " + std::to_string(a.options.trap_number) + " from " + name;
    if (qsmux_agent_trap(a.handle, name.c_str(), a.options.trap_number, positions.data(), positions.size(),
                         text.c_str()) != QSMUX_OK) {
        log_failure(a, "trap request");
        return;
    }
    log_printf(stderr, "%s: sent trap request %d for %s\n", AGENT_PROGRAM, a.options.trap_number, name.c_str());
}

// Phase 1 only judges; phase 2 judges again (it carries the whole value) and writes the record.
std::string act_on_set(agent &a, const qsmux_message &m)
{
    if (m.owned == nullptr)
        return "no record " + std::string(m.record);
    if (m.kind == QSMUX_SET_CHECK)
        return a.store.check(m.owned, m.position, m.value, m.length);
    return a.store.apply(m.owned, m.position, m.value, m.length);
}

void on_set(agent &a, const qsmux_message &m)
{
    int phase = m.kind == QSMUX_SET_CHECK ? 1 : 2;
    const char *item_name = m.item != nullptr ? m.item : "?";
    std::string fault = act_on_set(a, m);
    if (!fault.empty())
        log_printf(stderr, "%s: refused set phase %d of %s item %d (%s): %s\n", AGENT_PROGRAM, phase, m.record,
                   m.position, item_name, fault.c_str());
    else
        log_printf(stderr, "%s: %s %s item %d (%s)\n", AGENT_PROGRAM, phase == 1 ? "accepted set of" : "set", m.record,
                   m.position, item_name);
    if (qsmux_agent_answer(a.handle, fault.empty()) != QSMUX_OK)
        log_failure(a, fault.empty() ? "ACK" : "NAK");
}

// -1 to go on serving, else the exit status.
int serve(agent &a)
{
    for (;;) {
        if (shutdown_requested) {
            log_printf(stderr, "%s: stop signal received\n", AGENT_PROGRAM);
            return 0;
        }
        if (a.trap_pending && steady::now() >= a.trap_due) {
            a.trap_pending = false;
            send_trap(a);
        }
        qsmux_message m;
        int status = qsmux_agent_receive(a.handle, RECEIVE_WAIT_MS, &m);
        if (status == QSMUX_ERR_TIMEOUT)
            continue;
        if (status == QSMUX_ERR_MALFORMED) {
            log_printf(stderr, "%s: %s\n", AGENT_PROGRAM, qsmux_agent_error(a.handle));
            continue;
        }
        if (status != QSMUX_OK) {
            log_printf(stderr, "%s: receive failed: %s\n", AGENT_PROGRAM, qsmux_agent_error(a.handle));
            return 1;
        }
        switch (m.kind) {
        case QSMUX_SET_CHECK:
        case QSMUX_SET_COMMIT:
            on_set(a, m);
            break;
        case QSMUX_STOP:
        case QSMUX_STOP_ALL:
            log_printf(stderr, "%s: stop (mail command %d) received\n", AGENT_PROGRAM, m.command);
            return 0;
        case QSMUX_QUEUE_REMOVED:
            // The manager removes the queue at its shutdown, after telling its agents to stop.
            log_printf(stderr, "%s: the mail queue was removed\n", AGENT_PROGRAM);
            return 0;
        default:
            log_printf(stderr, "%s: ignoring mail command %d\n", AGENT_PROGRAM, m.command);
            break;
        }
    }
}

}  // namespace

int serve_agent(const agent_options &options, record_store *store)
{
    qsmux_agent *handle = qsmux_agent_new(options.name.c_str(), options.mailbox);
    if (handle == nullptr) {
        log_printf(stderr, "%s: no memory\n", AGENT_PROGRAM);
        return 1;
    }
    for (qsmux_record *record : store->records())
        qsmux_agent_add_record(handle, record);
    agent a{options, *store, handle};
    int status = 1;
    if (qsmux_agent_connect(handle, CONNECT_WAIT_SECONDS * 1000) != QSMUX_OK) {
        log_printf(stderr, "%s: %s\n", AGENT_PROGRAM, qsmux_agent_error(handle));
    } else {
        log_printf(stderr, "%s: connected as %s, mailbox %d\n", AGENT_PROGRAM, options.name.c_str(), options.mailbox);
        if (options.send_trap && !store->records().empty()) {
            a.trap_pending = true;
            a.trap_due = steady::now() + std::chrono::seconds(options.trap_delay);
        }
        status = serve(a);
        // Also after a stop: the manager may have entered us and only its ACK got lost. A full
        // queue must not hold the agent at its exit, so the disconnect does not wait for room.
        qsmux_agent_disconnect(handle);
        if (status == 0)
            log_printf(stderr, "%s: disconnected, exiting\n", AGENT_PROGRAM);
    }
    qsmux_agent_free(handle);
    return status;
}
