// How the example agent judges a value that the manager forwards for one of its items.
#pragma once

#include "registry/writer.h"

#include <cstddef>
#include <string>

// Bytes the item can hold: its capacity, or the size of its value when it has none.
size_t item_capacity(const registry_item_def &item);

// Why `length` bytes at `value` cannot become the item's value, or "" when they can.
std::string check_value(const registry_item_def &item, const unsigned char *value, size_t length);

// Puts an accepted value into the item, with its current length.
void store_value(registry_item_def *item, const unsigned char *value, size_t length);
