// Number conversions of the scanner, with the results that the C library's "%lx", "%lu" and "%ld"
// give where long has 32 bits, so values do not depend on the host's word size.
#pragma once

#include <cstdint>

// An optional '-' and digits of `base` (10 or 16), up to the first other character. Too large a
// number gives 0xffffffff; a '-' negates the result modulo 2^32; no digit at all gives 0.
uint32_t convert_unsigned(const char *text, int base);

// An optional '-' and decimal digits, clamped to the 32-bit signed range; no digit gives 0.
int32_t convert_signed(const char *text);
