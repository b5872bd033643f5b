// libFuzzer target for the mail dispatcher: any bytes, up to the receive limit, as the text of a
// message received for the manager. Trap requests stop at their decoded record (fuzz_trap drives
// what notify/ does with one); every other command goes through dispatch_mail. No queue (every
// send fails harmlessly), quiet output, and the agent table emptied after every input.
#include "config/state.h"
#include "mail/agents.h"
#include "mail/dispatch.h"
#include "mail/state.h"
#include "mail/trap_request.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// A decoded request holds only what arrived: its positions and text lie inside the message.
void check_trap_request(const mail_message &message, size_t length)
{
    trap_request request;
    if (read_trap_request(mail_reader(message, length), &request) != nullptr)
        return;
    check(request.item_positions.size() * 4 + TRAP_ITEMS_AT + request.text.size() < length + MAIL_TYPE_WORD);
    check(!request.name_terminated || strnlen(request.record_name, sizeof request.record_name) < sizeof request.record_name);
}

void check_table()
{
    list_head cursor = agent_table;
    while (auto *agent = static_cast<agent_record *>(list_next(&agent_table, &cursor, LIST_FORWARD)))
        check(agent->mailbox >= 0 && strnlen(agent->name, AGENT_NAME_SIZE) < AGENT_NAME_SIZE);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    queue_id = -1;
    // Dumps and the dispatcher's lines go to /dev/null. libFuzzer took its own copy of the old
    // stream pointer at start, and sanitizer reports go to descriptor 2, so both stay.
    if (FILE *quiet = fopen("/dev/null", "w")) {
        stdout = quiet;
        stderr = quiet;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The receive area holds at most MAIL_TEXT_MAX text bytes; the rest of it stays as a fresh
    // receive area would be.
    mail_message message = {};
    message.mtype = MANAGER_MAILBOX;
    size_t length = size < MAIL_TEXT_MAX ? size : MAIL_TEXT_MAX;
    memcpy(message.text, data, length);

    int32_t command = 0;
    mail_reader(message, length).i32(MAIL_COMMAND_AT, &command);
    if (command == MAIL_TRAP) {
        check_trap_request(message, length);
        return 0;
    }
    // Only a stop ends the caller's service; anything else, known or not, is handled or dropped.
    bool stops = command == MAIL_STOP || command == MAIL_STOP_ALL;
    check(dispatch_mail(&message, length) == (stops ? mail_read::stop : mail_read::handled));
    check_table();
    mail_broadcast(MAIL_STOP);
    config_reset();
    return 0;
}
