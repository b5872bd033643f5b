// What the manager sends an agent, decoded within what arrived.
#include "agent/message.h"

#include <cstring>

namespace {

// Only the two stop commands get kinds of their own; every other command becomes QSMUX_OTHER, and
// the caller still finds it as it came in message->command.
int kind_of(int32_t command)
{
    switch (command) {
    case MAIL_STOP:
        return QSMUX_STOP;
    case MAIL_STOP_ALL:
        return QSMUX_STOP_ALL;
    default:
        return QSMUX_OTHER;
    }
}

// Every refusal carries this prefix, and its QSMUX_ERR_MALFORMED code is what makes
// qsmux_agent_receive answer the set with a NAK so the manager's wait ends.
int malformed(qsmux_agent *agent, std::string why)
{
    return fail_with(&agent->error, QSMUX_ERR_MALFORMED, "set request refused: " + why);
}

int decode_set(qsmux_agent *agent, const mail_reader &r, qsmux_message *message)
{
    // The three integer fields are read before anything else; if any of them lies past the bytes
    // received, the whole set is refused as cut short.
    int32_t phase = 0, size = 0;
    if (!r.i32(SET_PHASE_AT, &phase) || !r.i32(SET_ITEM_AT, &message->position) || !r.i32(SET_SIZE_AT, &size))
        return malformed(agent, "cut short at " + std::to_string(r.length()) + " bytes");
    if (phase != SET_PHASE_CHECK && phase != SET_PHASE_COMMIT)
        return malformed(agent, "unknown phase " + std::to_string(phase));
    if (r.text(SET_NAME_AT, MAIL_RECORD_NAME_SIZE, message->record, sizeof message->record) < 0)
        return malformed(agent, "record name is not terminated");
    // The size counts the request's own fixed part too, so the value is what is left: a size of
    // SET_OVERHEAD + 4 gives a 4-byte value. The check comes first so the subtraction below cannot
    // wrap into a huge length.
    if (size < static_cast<int32_t>(SET_OVERHEAD))
        return malformed(agent, "size " + std::to_string(size) + " is below the request's own " +
                                    std::to_string(SET_OVERHEAD));
    message->length = static_cast<size_t>(size) - SET_OVERHEAD;
    message->value = r.bytes(SET_VALUE_AT, message->length);
    if (message->value == nullptr)
        return malformed(agent, "value of " + std::to_string(message->length) + " bytes runs past the " +
                                    std::to_string(r.length()) + " bytes received");
    message->kind = phase == SET_PHASE_CHECK ? QSMUX_SET_CHECK : QSMUX_SET_COMMIT;
    // The record is matched by the name the manager uses. An unknown record leaves owned and item
    // NULL but still returns 0, so the agent must still answer the set; a position outside that
    // record's items leaves item NULL.
    for (qsmux_record *record : agent->records) {
        if (manager_record_name(*record) == message->record) {
            message->owned = record;
            message->item = qsmux_record_item_name(record, message->position);
            break;
        }
    }
    return QSMUX_OK;
}

}  // namespace

// The reset leaves every field a message kind does not fill at zero or NULL, with position -1
// meaning no item; a command the reader cannot supply stays 0.
int decode_message(qsmux_agent *agent, size_t length, qsmux_message *message)
{
    *message = qsmux_message{};
    message->position = -1;
    mail_reader reader(agent->inbound, length);
    reader.i32(MAIL_COMMAND_AT, &message->command);
    if (message->command == MAIL_SET)
        return decode_set(agent, reader, message);
    message->kind = kind_of(message->command);
    return QSMUX_OK;
}
