// Value checks. The manager forwards the bytes of an SNMP set without comparing the SNMP type with
// the item's type and cuts them to the item's capacity, so the agent is the one place that can
// tell an INTEGER from a text, or an object identifier cut in the middle from a whole one.
#include "tools/quorvelsmux-agent/check.h"

#include "tools/quorvelsmux-agent/records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t WORD_SIZE = 4;  // UNSIGNED and SIGNED values

std::string check_integer(const registry_item_def &item, const unsigned char *value, size_t length)
{
    if (length != WORD_SIZE)
        return "value of " + std::to_string(length) + " bytes is no 32-bit integer";
    const value_range *range = item_range(item.name);
    if (range == nullptr)
        return "";
    uint32_t word;
    memcpy(&word, value, sizeof word);
    int64_t number = item.type == ITEM_SIGNED ? static_cast<int64_t>(static_cast<int32_t>(word)) : int64_t{word};
    if (number < range->low || number > range->high)
        return "value " + std::to_string(number) + " is outside " + std::to_string(range->low) + " to " +
               std::to_string(range->high);
    return "";
}

// The text must end at the value's last byte: an earlier NUL would hide the rest, and no NUL at
// all means the manager cut it to the item's capacity.
std::string check_terminated(const unsigned char *value, size_t length)
{
    const void *nul = length == 0 ? nullptr : memchr(value, '\0', length);
    if (nul == nullptr)
        return "text is not terminated (cut to the item's capacity?)";
    if (static_cast<const unsigned char *>(nul) != value + length - 1)
        return "text holds a NUL byte";
    return "";
}

std::string check_string(const unsigned char *value, size_t length)
{
    std::string fault = check_terminated(value, length);
    if (!fault.empty())
        return fault;
    // Display strings are printable text (RFC 1213 DisplayString, NVT ASCII without controls).
    if (std::any_of(value, value + length - 1, [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
        return "text holds control characters";
    if (strcmp(reinterpret_cast<const char *>(value), REFUSED_TEXT) == 0)
        return "text is the refused test value";
    return "";
}

// Dotted decimal only: the manager writes every OBJECT IDENTIFIER value that way.
std::string check_oid(const unsigned char *value, size_t length)
{
    std::string fault = check_terminated(value, length);
    if (!fault.empty())
        return fault;
    const char *text = reinterpret_cast<const char *>(value);
    bool digit_before = false;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p >= '0' && *p <= '9')
            digit_before = true;
        else if (*p == '.' && digit_before)
            digit_before = false;
        else
            return "not a dotted object identifier";
    }
    if (!digit_before)
        return "not a dotted object identifier";
    return "";
}

}  // namespace

size_t item_capacity(const registry_item_def &item)
{
    return item.max_length != 0 ? item.max_length : item.value.size();
}

std::string check_value(const registry_item_def &item, const unsigned char *value, size_t length)
{
    if (item.status == STATUS_DISABLED)
        return "item is disabled";
    if (item.access == ACCESS_RD)
        return "item is read-only";
    if (length > item_capacity(item))
        return "value of " + std::to_string(length) + " bytes exceeds the capacity of " +
               std::to_string(item_capacity(item));
    switch (item.type) {
    case ITEM_UNSIGNED:
    case ITEM_SIGNED:
        return check_integer(item, value, length);
    case ITEM_STRING:
        return check_string(value, length);
    case ITEM_OID:
        return check_oid(value, length);
    case ITEM_RAW:
        return "";
    default:
        return "items of type " + std::to_string(item.type) + " cannot be set";
    }
}

void store_value(registry_item_def *item, const unsigned char *value, size_t length)
{
    item->value.assign(value, value + length);
    bool text = item->type == ITEM_STRING || item->type == ITEM_OID;
    // Checked values fit the 16-bit lengths: they are no longer than the item's capacity.
    item->cur_length = static_cast<uint16_t>(text ? length - 1 : length);
}
