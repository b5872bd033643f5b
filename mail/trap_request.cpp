// The trap request comes from another process: every field is read through the bounded reader,
// so a count, position or text that reaches past what arrived refuses the request instead.
#include "mail/trap_request.h"

#include <memory>

namespace {

constexpr size_t POSITION_SIZE = 4;

}  // namespace

const char *read_trap_request(const mail_reader &message, trap_request *request)
{
    uint32_t count = 0;
    if (!message.i32(TRAP_NUMBER_AT, &request->trap_number) || !message.u32(TRAP_COUNT_AT, &count))
        return "request too short";
    // The count is checked against what arrived before anything is sized by it.
    size_t text_at = TRAP_ITEMS_AT + POSITION_SIZE * static_cast<size_t>(count);
    if (message.bytes(TRAP_ITEMS_AT, POSITION_SIZE * static_cast<size_t>(count)) == nullptr ||
        message.bytes(text_at, 1) == nullptr)
        return "item positions run past the request";
    auto text = std::make_unique<char[]>(MAIL_TEXT_MAX);
    if (message.text(text_at, MAIL_TEXT_MAX, text.get(), MAIL_TEXT_MAX) < 0)
        return "trap text is not terminated";
    request->text = text.get();
    request->item_positions.resize(count);
    for (uint32_t k = 0; k < count; k++)
        message.i32(TRAP_ITEMS_AT + POSITION_SIZE * k, &request->item_positions[k]);
    request->name_terminated = message.text(TRAP_NAME_AT, sizeof request->record_name, request->record_name,
                                            sizeof request->record_name) >= 0;
    return nullptr;
}
