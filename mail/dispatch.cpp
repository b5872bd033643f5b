// The mail dispatcher. Mail that arrives while a reply is awaited is kept, in order, and handed
// on one message per poll; the timer is stopped while a command is handled.
#include "mail/dispatch.h"

#include "config/state.h"
#include "lib/log.h"
#include "lib/timer.h"
#include "mail/agents.h"
#include "mail/queue.h"
#include "mail/state.h"
#include "mail/trap_request.h"
#include "registry/record.h"
#include "registry/root.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

int32_t command_of(const mail_reader &reader)
{
    int32_t command = 0;  // a message too short for its header is no known command
    reader.i32(MAIL_COMMAND_AT, &command);
    return command;
}

void defer(const mail_message &message, size_t length)
{
    auto *entry = new (std::nothrow) deferred_mail;
    if (entry == nullptr)
        return;
    entry->length = length;
    memcpy(&entry->message, &message, sizeof entry->message.mtype + length);
    if (deferred.insert(entry) == nullptr)
        delete entry;
}

void take_deferred(mail_message *message, size_t *length)
{
    deferred_mail *entry = deferred.remove();
    *length = entry->length;
    memcpy(message, &entry->message, sizeof message->mtype + entry->length);
    delete entry;
}

int toggle_debug()
{
    debug_flag = ~debug_flag;
    log_printf(stderr, "read_mail: received DEBUG %s\n", debug_flag != 0 ? "on" : "off");
    return 0;
}

// A name that does not fit the record name field names no record: its first 59 characters would
// be another record's name.
int dump_request(const mail_reader &reader)
{
    char name[MAIL_RECORD_NAME_SIZE];
    if (reader.text(DUMP_NAME_AT, sizeof name, name, sizeof name) < 0) {
        size_t arrived = reader.length() + MAIL_TYPE_WORD > DUMP_NAME_AT ? reader.length() + MAIL_TYPE_WORD - DUMP_NAME_AT : 0;
        const unsigned char *bytes = reader.bytes(DUMP_NAME_AT, arrived);
        size_t length = bytes != nullptr ? strnlen(reinterpret_cast<const char *>(bytes), arrived) : 0;
        log_printf(stderr, "%s: Dump request refused: record name of %zu characters, at most %zu fit  (SMUX3038)\n",
                   PROGRAM_NAME, length, MAIL_RECORD_NAME_SIZE - 1);
        return 0;
    }
    dump_object(name);
    return 0;
}

int trap_request_mail(const mail_reader &reader)
{
    trap_request request;
    if (const char *fault = read_trap_request(reader, &request))
        log_printf(stderr, "handle_trap_request: %s\n", fault);
    else
        handle_trap_request(request);
    return 0;
}

}  // namespace

int dump_object(const char *record_name)
{
    bool refused = false;
    const registry_record *record = registry_read_named("Dump request", record_name, &refused);
    if (refused)
        return -1;
    if (record == nullptr) {
        printf("Can't find object: %s\n", record_name);
        fflush(stdout);
        return -1;
    }
    registry_print_record(stdout, record, 1);
    return 0;
}

int dispatch_mail(mail_message *message, size_t length)
{
    mail_reader reader(*message, length);
    int32_t command = command_of(reader);
    switch (command) {
    case MAIL_STOP:
        return 1;
    case MAIL_CONNECT:
        do_connect(message, length);
        return 0;
    case MAIL_DISCONNECT:
        return disconnect_agent(reader);
    case MAIL_DEBUG:
        return toggle_debug();
    case MAIL_ACK:
    case MAIL_NAK:
        return command;
    case MAIL_STOP_ALL:
        mail_broadcast(MAIL_STOP_ALL);
        return 1;
    case MAIL_TRAP:
        return trap_request_mail(reader);
    case MAIL_DUMP:
        return dump_request(reader);
    default:
        log_printf(stderr, "%s: Unknown mail command: %d  (SMUX3006)\n", PROGRAM_NAME, command);
        return -1;
    }
}

namespace {

int32_t sender_of(const mail_reader &reader)
{
    int32_t sender = 0;
    reader.i32(MAIL_SENDER_AT, &sender);
    return sender;
}

bool is_reply(int32_t command)
{
    return command == MAIL_ACK || command == MAIL_NAK;
}

void drop_reply(int32_t command, int32_t sender, const char *why)
{
    log_printf(stderr, "%s: Reply %d from mailbox %d dropped: %s  (SMUX3034)\n", PROGRAM_NAME, command, sender, why);
}

// One message off the manager's mailbox, in a fresh receive area: its length; 0 for none (or a
// wait that ended); QUEUE_DROPPED; -1 after a failed receive, which is logged here.
int receive_one(mail_message *message, bool nonblocking)
{
    memset(message, 0, sizeof *message);
    int got = queue_receive(queue_id, message, MAIL_TEXT_MAX, nonblocking);
    if (got < 0 && got != QUEUE_DROPPED)
        log_printf(stderr, "%s: Receive failed: %s  (SMUX3004)\n", PROGRAM_NAME, strerror(errno));
    return got;
}

// Receives until there is a message to dispatch: the next one when polling, else the awaited reply.
// Returns 1 with a message, 0 with none, -1 on a failed receive.
int receive(mail_message *message, size_t *length, bool nonblocking, int awaited, int32_t from)
{
    for (;;) {
        int got = receive_one(message, nonblocking);
        if (got == QUEUE_DROPPED) {
            if (nonblocking)
                return 0;  // that was this poll's one message
            continue;
        }
        if (got <= 0)
            return got;
        *length = static_cast<size_t>(got);
        mail_reader reader(*message, *length);
        int32_t command = command_of(reader);
        if (nonblocking || awaited != MAIL_ACK)
            return 1;
        if (is_reply(command)) {
            int32_t sender = sender_of(reader);
            if (from == ANY_SENDER || sender == from)
                return 1;
            drop_reply(command, sender, "it does not own the record being set");
            continue;
        }
        defer(*message, *length);
    }
}

// Before a request goes to `owner`: replies of its that still wait here answer an earlier request
// (one whose wait ran out) and must not decide this one. Everything else keeps its turn.
void drop_replies_from(int32_t owner)
{
    mail_message message;
    for (;;) {
        int got = receive_one(&message, true);
        if (got == QUEUE_DROPPED)
            continue;
        if (got <= 0)
            return;
        mail_reader reader(message, static_cast<size_t>(got));
        int32_t command = command_of(reader);
        if (is_reply(command) && sender_of(reader) == owner)
            drop_reply(command, owner, "it came after its request's wait");
        else
            defer(message, static_cast<size_t>(got));
    }
}

}  // namespace

int read_mail(bool nonblocking, int awaited, int32_t from)
{
    int result = 0;
    sig_atomic_t period = alarm_period;
    if (!nonblocking) {
        timer_stop();
        alarm_period = REPLY_WAIT_SECONDS;
        timer_start(REPLY_WAIT_SECONDS);
    }

    mail_message message;
    size_t length = 0;
    int got = 1;
    if (!deferred.empty() && (nonblocking || awaited != MAIL_ACK))
        take_deferred(&message, &length);
    else
        got = receive(&message, &length, nonblocking, awaited, from);

    if (got < 0) {
        result = -1;
    } else if (got > 0) {
        timer_stop();
        result = dispatch_mail(&message, length);
    }

    if (!nonblocking) {
        alarm_period = period;
        // Mail kept during the wait is handed on by the next poll, not a tick later: sets that
        // come faster than ticks would otherwise keep every other mail waiting.
        poll_flag = 1;
    }
    timer_start(static_cast<unsigned>(alarm_period));
    return result;
}

int mail_post(int32_t mailbox, int32_t command, mail_message *message, size_t size, long long deadline_ms)
{
    message->mtype = mailbox;
    mail_writer writer(*message);
    writer.i32(MAIL_SENDER_AT, queue_id);
    writer.i32(MAIL_COMMAND_AT, command);
    return queue_send(queue_id, message, size, deadline_ms) < 0 ? -1 : 0;
}

int mail_request_post(int32_t mailbox, int32_t command, mail_message *message, size_t size)
{
    drop_replies_from(mailbox);
    return mail_post(mailbox, command, message, size);
}

int read_reply(int32_t from)
{
    mail_message message;
    size_t length = 0;
    for (;;) {
        int got = receive_one(&message, true);
        if (got == QUEUE_DROPPED)
            continue;
        if (got <= 0)
            return got;
        length = static_cast<size_t>(got);
        mail_reader reader(message, length);
        int32_t command = command_of(reader);
        if (!is_reply(command)) {
            defer(message, length);
            continue;
        }
        int32_t sender = sender_of(reader);
        if (sender == from)
            return command;
        drop_reply(command, sender, "it does not own the record being set");
    }
}

mail_outcome mail_request(int32_t mailbox, int32_t command, mail_message *message, size_t size)
{
    if (mail_request_post(mailbox, command, message, size) != 0)
        return mail_outcome::not_sent;
    switch (read_mail(false, MAIL_ACK, mailbox)) {
    case MAIL_ACK:
        return mail_outcome::accepted;
    case MAIL_NAK:
        return mail_outcome::refused;
    default:
        queue_take_back(queue_id, mailbox);
        return mail_outcome::no_reply;
    }
}

const char *mail_outcome_text(mail_outcome outcome)
{
    switch (outcome) {
    case mail_outcome::accepted:
        return "accepted";
    case mail_outcome::refused:
        return "refused";
    case mail_outcome::no_reply:
        return "no reply";
    case mail_outcome::not_sent:
        return "not sent";
    }
    return "?";
}

int mail_send(int32_t mailbox, int32_t command, mail_message *message, size_t size, bool wait)
{
    if (wait)
        return mail_request(mailbox, command, message, size) == mail_outcome::accepted ? 0 : -1;
    return mail_post(mailbox, command, message, size);
}

size_t deferred_mail_count()
{
    size_t count = 0;
    deferred.for_each([&](deferred_mail &) { count++; });
    return count;
}
