// The mail dispatcher: one message per call, acted on at once. Replies to set requests go to the
// listener (set forwarding matches them to what it sent); nothing is waited for here. Only a trap
// request that comes while the master is blocked on this daemon waits, in arrival order.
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
#include <deque>
#include <vector>

namespace {

int32_t command_of(const mail_reader &reader)
{
    int32_t command = 0;  // a message too short for its header is no known command
    reader.i32(MAIL_COMMAND_AT, &command);
    return command;
}

int32_t sender_of(const mail_reader &reader)
{
    int32_t sender = 0;
    reader.i32(MAIL_SENDER_AT, &sender);
    return sender;
}

void toggle_debug()
{
    debug_flag = ~debug_flag;
    log_printf(stderr, "read_mail: received DEBUG %s\n", debug_flag != 0 ? "on" : "off");
}

// A name that does not fit the record name field names no record: its first 59 characters would
// be another record's name.
void dump_request(const mail_reader &reader)
{
    char name[MAIL_RECORD_NAME_SIZE];
    if (reader.text(DUMP_NAME_AT, sizeof name, name, sizeof name) < 0) {
        size_t arrived = reader.length() + MAIL_TYPE_WORD > DUMP_NAME_AT ? reader.length() + MAIL_TYPE_WORD - DUMP_NAME_AT : 0;
        const unsigned char *bytes = reader.bytes(DUMP_NAME_AT, arrived);
        size_t length = bytes != nullptr ? strnlen(reinterpret_cast<const char *>(bytes), arrived) : 0;
        log_printf(stderr, "%s: Dump request refused: record name of %zu characters, at most %zu fit  (SMUX3038)\n",
                   PROGRAM_NAME, length, MAIL_RECORD_NAME_SIZE - 1);
        return;
    }
    dump_object(name);
}

void trap_request_mail(const mail_reader &reader)
{
    trap_request request;
    if (const char *fault = read_trap_request(reader, &request))
        log_printf(stderr, "handle_trap_request: %s\n", fault);
    else
        handle_trap_request(request);
}

void reply_received(const mail_reader &reader, int32_t command)
{
    if (mail_events.reply != nullptr)
        mail_events.reply(sender_of(reader), command);
}

void connect_received(mail_message *message, size_t length)
{
    // The ACK goes out in the same buffer, so the mailbox is read before it.
    int32_t mailbox = sender_of(mail_reader(*message, length));
    if (do_connect(message, length) == 0 && mail_events.connected != nullptr)
        mail_events.connected(mailbox);
}

bool master_waits()
{
    return mail_events.master_waits != nullptr && mail_events.master_waits();
}

// Trap requests that came while the master waited: the received text of each.
std::deque<std::vector<unsigned char>> held_traps;

// The oldest held request, back in a receive area: its length.
size_t take_held(mail_message *message)
{
    memset(message, 0, sizeof *message);
    std::vector<unsigned char> text = std::move(held_traps.front());
    held_traps.pop_front();
    memcpy(message->text, text.data(), text.size());
    return text.size();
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

mail_read dispatch_mail(mail_message *message, size_t length)
{
    mail_reader reader(*message, length);
    int32_t command = command_of(reader);
    switch (command) {
    case MAIL_STOP:
        return mail_read::stop;
    case MAIL_CONNECT:
        connect_received(message, length);
        break;
    case MAIL_DISCONNECT:
        disconnect_agent(reader);
        break;
    case MAIL_DEBUG:
        toggle_debug();
        break;
    case MAIL_ACK:
    case MAIL_NAK:
        reply_received(reader, command);
        break;
    case MAIL_STOP_ALL:
        mail_broadcast(MAIL_STOP_ALL);
        return mail_read::stop;
    case MAIL_TRAP:
        trap_request_mail(reader);
        break;
    case MAIL_DUMP:
        dump_request(reader);
        break;
    default:
        // One odd message costs itself only: the service goes on.
        log_printf(stderr, "%s: Unknown mail command: %d  (SMUX3006)\n", PROGRAM_NAME, command);
        break;
    }
    return mail_read::handled;
}

namespace {

// One message off the manager's mailbox, in a fresh receive area: its length; 0 for none (or a
// wait that ended); QUEUE_DROPPED; -1 after a failed receive, which is logged here.
int receive_one(mail_message *message)
{
    memset(message, 0, sizeof *message);
    int got = queue_receive(queue_id, message, MAIL_TEXT_MAX, true);
    if (got < 0 && got != QUEUE_DROPPED)
        log_printf(stderr, "%s: Receive failed: %s  (SMUX3004)\n", PROGRAM_NAME, strerror(errno));
    return got;
}

}  // namespace

mail_read read_mail()
{
    bool waits = master_waits();
    mail_message message;
    int got = 0;
    if (!held_traps.empty() && !waits) {
        got = static_cast<int>(take_held(&message));
    } else {
        if (held_traps.size() >= MAIL_HELD_MAX)
            return mail_read::none;
        got = receive_one(&message);
        if (got == QUEUE_DROPPED)
            return mail_read::handled;  // that was this read's one message
        if (got < 0)
            return mail_read::failed;
        if (got == 0)
            return mail_read::none;
        if (waits && command_of(mail_reader(message, static_cast<size_t>(got))) == MAIL_TRAP) {
            held_traps.emplace_back(message.text, message.text + got);
            return mail_read::handled;
        }
    }
    // No timer signal may cut short what a command runs (a trap request waits for its commands).
    unsigned left = timer_stop();
    mail_read result = dispatch_mail(&message, static_cast<size_t>(got));
    timer_start(left > 0 ? left : static_cast<unsigned>(alarm_period));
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
