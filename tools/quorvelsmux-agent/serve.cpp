// The serving loop: one blocking receive on the agent's own mailbox, woken at least once a second
// by the tick, so a stop signal or a deadline is never missed by more than a second even when it
// lands between the flag check and the receive. A switch hands each command to its handler.
#include "tools/quorvelsmux-agent/serve.h"

#include "lib/log.h"
#include "lib/shutdown.h"
#include "tools/quorvelsmux-agent/requests.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/msg.h>

namespace {

using steady = std::chrono::steady_clock;

struct agent {
    const agent_options &options;
    record_store &store;
    int queue;
    bool connected = false;
    steady::time_point connect_deadline{};
    bool trap_pending = false;
    bool queue_gone = false;  // the manager removed the queue: nothing can be sent any more
    steady::time_point trap_due{};
};

// One reply or request to the manager; a failure is logged here, where the command is known.
bool send_to_manager(const agent &a, mail_message *message, size_t size, bool nowait, const char *what)
{
    if (size != 0 && client_send(a.queue, MANAGER_MAILBOX, message, size, nowait) == 0)
        return true;
    log_printf(stderr, "%s: cannot send %s: %s\n", AGENT_PROGRAM, what, size == 0 ? "does not fit" : strerror(errno));
    return false;
}

bool send_named(const agent &a, int32_t command, const char *what, bool nowait)
{
    mail_message message;
    size_t size = named_request(&message, a.options.mailbox, command, a.options.name, CLIENT_NAME_FIELD);
    return send_to_manager(a, &message, size, nowait, what);
}

void reply(const agent &a, int32_t command)
{
    mail_message message;
    size_t size = header_request(&message, a.options.mailbox, command);
    send_to_manager(a, &message, size, false, command == MAIL_ACK ? "ACK" : "NAK");
}

// The trap names the first record with all its enabled items, in item order.
void send_trap(const agent &a)
{
    const owned_record &record = a.store.records().front();
    std::vector<int32_t> positions;
    for (size_t k = 0; k < record.def.items.size(); k++)
        if (record.def.items[k].status == STATUS_ENABLED)
            positions.push_back(static_cast<int32_t>(k));
    std::string text = a.options.name + ": trap " + std::to_string(a.options.trap_number) + " from " + record.name;
    mail_message message;
    size_t size = trap_request(&message, a.options.mailbox, record.name, a.options.trap_number, positions, text);
    if (send_to_manager(a, &message, size, false, "trap request"))
        log_printf(stderr, "%s: sent trap request %d for %s\n", AGENT_PROGRAM, a.options.trap_number,
                   record.name.c_str());
}

void on_ack(agent &a)
{
    if (a.connected) {
        log_printf(stderr, "%s: ignoring an ACK: already connected\n", AGENT_PROGRAM);
        return;
    }
    a.connected = true;
    log_printf(stderr, "%s: connected as %s, mailbox %d\n", AGENT_PROGRAM, a.options.name.c_str(), a.options.mailbox);
    if (a.options.send_trap && !a.store.records().empty()) {
        a.trap_pending = true;
        a.trap_due = steady::now() + std::chrono::seconds(a.options.trap_delay);
    }
}

struct set_request {
    int32_t phase = 0;
    int32_t pos = -1;
    char name[MAIL_RECORD_NAME_SIZE] = {};
    const unsigned char *value = nullptr;
    size_t length = 0;
};

// Reads the request within what arrived; returns "" or why it cannot be read.
std::string read_set(const mail_reader &r, set_request *s)
{
    int32_t size = 0;
    if (!r.i32(SET_PHASE_AT, &s->phase) || !r.i32(SET_ITEM_AT, &s->pos) || !r.i32(SET_SIZE_AT, &size))
        return "request cut short";
    if (r.text(SET_NAME_AT, MAIL_RECORD_NAME_SIZE, s->name, sizeof s->name) < 0)
        return "record name is not terminated";
    if (size < static_cast<int32_t>(SET_OVERHEAD))
        return "size " + std::to_string(size) + " is below the request's own " + std::to_string(SET_OVERHEAD);
    s->length = static_cast<size_t>(size) - SET_OVERHEAD;
    s->value = r.bytes(SET_VALUE_AT, s->length);
    if (s->value == nullptr)
        return "value of " + std::to_string(s->length) + " bytes runs past the " + std::to_string(r.length()) +
               " bytes received";
    return "";
}

// Phase 1 only judges; phase 2 judges again (it carries the whole value) and writes the record.
std::string act_on_set(agent &a, const set_request &s, const char **item_name)
{
    owned_record *record = a.store.find(s.name);
    if (record == nullptr)
        return "no record " + std::string(s.name);
    if (s.pos >= 0 && static_cast<size_t>(s.pos) < record->def.items.size())
        *item_name = record->def.items[static_cast<size_t>(s.pos)].name.c_str();
    switch (s.phase) {
    case SET_PHASE_CHECK:
        return a.store.check(*record, s.pos, s.value, s.length);
    case SET_PHASE_COMMIT:
        return a.store.apply(record, s.pos, s.value, s.length);
    default:
        return "unknown phase " + std::to_string(s.phase);
    }
}

void on_set(agent &a, const mail_reader &r)
{
    set_request s;
    const char *item_name = "?";
    std::string fault = read_set(r, &s);
    if (fault.empty())
        fault = act_on_set(a, s, &item_name);
    if (!fault.empty()) {
        log_printf(stderr, "%s: refused set phase %d of %s item %d (%s): %s\n", AGENT_PROGRAM, s.phase, s.name, s.pos,
                   item_name, fault.c_str());
        reply(a, MAIL_NAK);
        return;
    }
    log_printf(stderr, "%s: %s %s item %d (%s)\n", AGENT_PROGRAM, s.phase == SET_PHASE_CHECK ? "accepted set of" : "set",
               s.name, s.pos, item_name);
    reply(a, MAIL_ACK);
}

// Returns -1 to go on serving, else the exit status.
int dispatch(agent &a, const mail_message &message, size_t length)
{
    mail_reader reader(message, length);
    int32_t command = 0;
    reader.i32(MAIL_COMMAND_AT, &command);
    switch (command) {
    case MAIL_ACK:
        on_ack(a);
        return -1;
    case MAIL_SET:
        on_set(a, reader);
        return -1;
    case MAIL_STOP:
    case MAIL_STOP_ALL:
        log_printf(stderr, "%s: stop (mail command %d) received\n", AGENT_PROGRAM, command);
        return 0;
    default:
        log_printf(stderr, "%s: ignoring mail command %d\n", AGENT_PROGRAM, command);
        return -1;
    }
}

// Mail left in this mailbox by an earlier run (an old ACK, sets the manager gave up on) must not
// pass for answers to this run.
void drain_mailbox(const agent &a)
{
    mail_message message;
    int dropped = 0;
    while (msgrcv(a.queue, &message, sizeof message.text, a.options.mailbox, IPC_NOWAIT | MSG_NOERROR) >= 0)
        dropped++;
    if (dropped > 0)
        log_printf(stderr, "%s: dropped %d old messages from mailbox %d\n", AGENT_PROGRAM, dropped, a.options.mailbox);
}

// Deadlines and signals between two receives; -1 to go on, else the exit status.
int check_time(agent &a)
{
    if (shutdown_requested) {
        log_printf(stderr, "%s: stop signal received\n", AGENT_PROGRAM);
        return 0;
    }
    if (!a.connected && steady::now() >= a.connect_deadline) {
        log_printf(stderr, "%s: no answer to the connect within %d seconds\n", AGENT_PROGRAM, CONNECT_WAIT_SECONDS);
        return 1;
    }
    if (a.trap_pending && steady::now() >= a.trap_due) {
        a.trap_pending = false;
        send_trap(a);
    }
    return -1;
}

int serve(agent &a)
{
    for (;;) {
        int status = check_time(a);
        if (status >= 0)
            return status;
        // Longer messages are cut rather than left to block the mailbox for good; the reader
        // then refuses what is missing.
        mail_message message;
        ssize_t got = msgrcv(a.queue, &message, sizeof message.text, a.options.mailbox, MSG_NOERROR);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EIDRM || errno == EINVAL)) {
            // The manager removes the queue at its shutdown, after telling its agents to stop.
            log_printf(stderr, "%s: the mail queue was removed\n", AGENT_PROGRAM);
            a.queue_gone = true;
            return 0;
        }
        if (got < 0) {
            log_printf(stderr, "%s: receive failed: %s\n", AGENT_PROGRAM, strerror(errno));
            return 1;
        }
        status = dispatch(a, message, static_cast<size_t>(got));
        if (status >= 0)
            return status;
    }
}

}  // namespace

int serve_agent(const agent_options &options, record_store *store, int queue)
{
    agent a{options, *store, queue};
    drain_mailbox(a);
    if (!send_named(a, MAIL_CONNECT, "connect", false))
        return 1;
    a.connect_deadline = steady::now() + std::chrono::seconds(CONNECT_WAIT_SECONDS);
    int status = serve(a);
    // Also unacknowledged: the manager may have entered us and only its ACK got lost. At exit a
    // full queue must not hold the agent, so this one does not wait for room.
    if (!a.queue_gone)
        send_named(a, MAIL_DISCONNECT, "disconnect", true);
    if (status == 0)
        log_printf(stderr, "%s: disconnected, exiting\n", AGENT_PROGRAM);
    return status;
}
