// Test helpers: bytes written as hex text ("30 82 00 1f ...") and back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<uint8_t> hex(const std::string &text)
{
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        // Only 0-9 and lowercase a-f count as digits; blanks, uppercase letters and any other
        // character are skipped, so "30 82" and "3082" both give {0x30, 0x82}.
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            continue;
        // Digits pair up in order, the first of each pair being the high nibble; an odd final
        // digit stays in high and is dropped, so "a1b" gives only {0xa1}.
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    return bytes;
}

inline std::string to_hex(const std::vector<uint8_t> &bytes)
{
    std::string text;
    static const char digits[] = "0123456789abcdef";
    for (uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}
