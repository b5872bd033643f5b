// Number conversions of the scanner in 32-bit arithmetic.
#include "config/convert.h"

namespace {

int digit_value(char c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// The magnitude of the digits at `text`, saturated at `limit`; `*any` tells whether a digit was seen.
uint64_t magnitude(const char *text, int base, uint64_t limit, bool *any)
{
    uint64_t value = 0;
    *any = false;
    for (int d; (d = digit_value(*text, base)) >= 0; ++text) {
        *any = true;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (value > limit)
            value = limit + 1;  // stays above the limit, and small enough never to overflow
    }
    return value;
}

}  // namespace

uint32_t convert_unsigned(const char *text, int base)
{
    bool negative = *text == '-';
    if (negative)
        ++text;
    bool any = false;
    uint64_t value = magnitude(text, base, UINT32_MAX, &any);
    if (!any)
        return 0;
    if (value > UINT32_MAX)
        return UINT32_MAX;
    uint32_t result = static_cast<uint32_t>(value);
    return negative ? 0u - result : result;
}

int32_t convert_signed(const char *text)
{
    bool negative = *text == '-';
    if (negative)
        ++text;
    bool any = false;
    uint64_t limit = negative ? uint64_t{1} << 31 : INT32_MAX;
    uint64_t value = magnitude(text, 10, limit, &any);
    if (!any)
        return 0;
    if (value > limit)
        value = limit;
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
}
