// Request building. Every field goes through mail_writer, so a request can never be written past
// its buffer, and the sizes are computed from the same offsets the manager reads them at.
#include "agent/requests.h"

#include "lib/host.h"
#include "mail/queue.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>

namespace {

constexpr size_t ITEM_POSITION_SIZE = 4;

bool has_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

int client_queue_open()
{
    // The manager creates the queue; a client only looks it up, so a missing manager shows.
    key_t key = ftok(host_path(QUEUE_KEY_PATH).c_str(), QUEUE_PROJECT);
    if (key == -1)
        return -1;
    return msgget(key, 0);
}

size_t header_request(mail_message *message, int32_t sender, int32_t command)
{
    memset(message, 0, sizeof *message);
    mail_writer writer(*message);
    writer.i32(MAIL_SENDER_AT, sender);
    writer.i32(MAIL_COMMAND_AT, command);
    return MAIL_HEADER_SIZE;
}

size_t named_request(mail_message *message, int32_t sender, int32_t command, std::string_view name, size_t field)
{
    size_t size = AGENT_NAME_AT + name.size() + 1;
    if (name.size() + 1 > field || has_nul(name) || size > MAIL_TEXT_MAX)
        return 0;
    header_request(message, sender, command);
    std::string text(name);
    mail_writer(*message).text(AGENT_NAME_AT, name.size() + 1, text.c_str());
    return size;
}

size_t trap_request(mail_message *message, int32_t sender, std::string_view record, int32_t trap_number,
                    const std::vector<int32_t> &positions, std::string_view text)
{
    if (record.size() >= MAIL_RECORD_NAME_SIZE || has_nul(record) || has_nul(text))
        return 0;
    // Checked before any product is formed, so a huge count cannot wrap the size.
    if (positions.size() > (MAIL_TEXT_MAX - TRAP_ITEMS_AT) / ITEM_POSITION_SIZE)
        return 0;
    size_t text_at = TRAP_ITEMS_AT + ITEM_POSITION_SIZE * positions.size();
    if (text.size() + 1 > MAIL_TEXT_MAX - text_at)
        return 0;

    header_request(message, sender, MAIL_TRAP);
    mail_writer writer(*message);
    writer.text(TRAP_NAME_AT, MAIL_RECORD_NAME_SIZE, std::string(record).c_str());
    writer.i32(TRAP_NUMBER_AT, trap_number);
    writer.i32(TRAP_COUNT_AT, static_cast<int32_t>(positions.size()));
    for (size_t k = 0; k < positions.size(); k++)
        writer.i32(TRAP_ITEMS_AT + ITEM_POSITION_SIZE * k, positions[k]);
    writer.text(text_at, text.size() + 1, std::string(text).c_str());
    return text_at + text.size() + 1;
}

int client_send(int queue, int32_t to, mail_message *message, size_t size, bool nowait)
{
    // The size convention: W bytes of message travel as W text bytes, 4 past its end, which the
    // buffer always has.
    if (size > MAIL_TEXT_MAX) {
        errno = EMSGSIZE;
        return -1;
    }
    message->mtype = to;
    return msgsnd(queue, message, size, nowait ? IPC_NOWAIT : 0);
}
