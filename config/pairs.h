// The pairs entry: one served MIB object bound to its registry record and item. The registry map
// reader fills name, sub_path, index_count and is_table; the object binding fills the rest.
#pragma once

#include <cstddef>
#include <cstdint>

// The method slots hold the object methods that the object binding attaches; the configuration
// only carries them, so the platform's records stay opaque here.
struct object_instance;
struct variable_binding;
using pairs_method = int (*)(object_instance *instance, variable_binding *binding, int operation);

constexpr size_t PAIRS_NAME_SIZE = 60;      // 59 characters and the terminator
constexpr size_t PAIRS_SUB_PATH_SIZE = 60;  // 59 characters and the terminator

struct pairs_entry {
    char name[PAIRS_NAME_SIZE];  // MIB object name, also the registry item's name
    pairs_method get_method;
    pairs_method set_method;
    int32_t index;      // own position in the pairs table
    int32_t item_pos;   // cached item position in the record; -1 until found
    int8_t index_count; // instance sub-identifiers: 0 for a scalar
    char sub_path[PAIRS_SUB_PATH_SIZE];  // record file below the registry root
    uint8_t is_table;   // 1 TABLE, 0 SCALAR
};
