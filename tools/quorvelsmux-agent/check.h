// The example agent's own rules for a value, beyond what the agent library judges of its bytes.
#pragma once

#include "registry/writer.h"

#include <cstddef>
#include <string>

// Why `length` bytes at `value`, which the library found fit for the item, are still not taken:
// an integer outside the item's range, a text with control characters or the refused test text.
// "" when they are taken.
std::string example_rules(const registry_item_def &item, const unsigned char *value, size_t length);
