// Fixed-width text fields of records and pairs entries as terminated text, also when a field is
// full and has no terminator of its own.
#pragma once

#include <cstddef>
#include <cstring>

template <size_t N>
struct field_text {
    explicit field_text(const char (&field)[N])
    {
        size_t length = strnlen(field, N);
        memcpy(text, field, length);
        text[length] = '\0';
    }
    char text[N + 1];
};
