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

int dump_request(const mail_reader &reader)
{
    char name[MAIL_RECORD_NAME_SIZE];
    reader.text(DUMP_NAME_AT, sizeof name, name, sizeof name);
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
    const registry_record *record = registry_read(record_name);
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

// Receives until there is a message to dispatch: the next one when polling, else the awaited reply.
// Returns 1 with a message, 0 with none, -1 on a failed receive.
int receive(mail_message *message, size_t *length, bool nonblocking, int awaited)
{
    for (;;) {
        memset(message, 0, sizeof *message);
        int got = queue_receive(queue_id, message, MAIL_TEXT_MAX, nonblocking);
        if (got < 0) {
            log_printf(stderr, "%s: Receive failed: %s  (SMUX3004)\n", PROGRAM_NAME, strerror(errno));
            return -1;
        }
        if (got == 0)
            return 0;
        *length = static_cast<size_t>(got);
        int32_t command = command_of(mail_reader(*message, *length));
        if (nonblocking || awaited != MAIL_ACK || command == MAIL_ACK || command == MAIL_NAK)
            return 1;
        defer(*message, *length);
    }
}

}  // namespace

int read_mail(bool nonblocking, int awaited)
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
        got = receive(&message, &length, nonblocking, awaited);

    if (got < 0) {
        result = -1;
    } else if (got > 0) {
        timer_stop();
        result = dispatch_mail(&message, length);
    }

    if (!nonblocking)
        alarm_period = period;
    timer_start(static_cast<unsigned>(alarm_period));
    return result;
}

int mail_send(int32_t mailbox, int32_t command, mail_message *message, size_t size, bool wait)
{
    message->mtype = mailbox;
    mail_writer writer(*message);
    writer.i32(MAIL_SENDER_AT, queue_id);
    writer.i32(MAIL_COMMAND_AT, command);
    if (queue_send(queue_id, message, size) < 0)
        return -1;
    if (!wait)
        return 0;
    return read_mail(false, MAIL_ACK) == MAIL_ACK ? 0 : -1;
}

size_t deferred_mail_count()
{
    size_t count = 0;
    deferred.for_each([&](deferred_mail &) { count++; });
    return count;
}
