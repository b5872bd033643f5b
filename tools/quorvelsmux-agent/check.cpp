// The example agent's own value rules. The library has checked the bytes against the item (an
// integer of 4 bytes, a text ending in its only NUL, a dotted OID, the capacity): what is left is
// what this agent knows of its objects.
#include "tools/quorvelsmux-agent/check.h"

#include "tools/quorvelsmux-agent/records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

std::string example_rules(const registry_item_def &item, const unsigned char *value, size_t length)
{
    if (item.type == ITEM_UNSIGNED || item.type == ITEM_SIGNED) {
        const value_range *range = item_range(item.name);
        uint32_t word = 0;
        if (range == nullptr || length != sizeof word)
            return "";
        memcpy(&word, value, sizeof word);
        int64_t number = item.type == ITEM_SIGNED ? static_cast<int64_t>(static_cast<int32_t>(word)) : int64_t{word};
        if (number < range->low || number > range->high)
            return "value " + std::to_string(number) + " is outside " + std::to_string(range->low) + " to " +
                   std::to_string(range->high);
        return "";
    }
    if (item.type == ITEM_STRING && length > 0) {
        // Display strings are printable text (RFC 1213 DisplayString, NVT ASCII without controls).
        if (std::any_of(value, value + length - 1, [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
            return "text holds control characters";
        if (strcmp(reinterpret_cast<const char *>(value), REFUSED_TEXT) == 0)
            return "text is the refused test value";
    }
    return "";
}
