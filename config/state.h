// What the two configuration files leave behind for the rest of the daemon: one place for all of it.
#pragma once

#include "lib/list.h"

#include <cstddef>
#include <cstdint>

constexpr size_t REGISTRY_ROOT_SIZE = 60;  // 59 characters and the terminator

// registry.mib: the registry root (emptied at each read), the table index count copied into later
// TABLE entries, the entries (pairs_entry records, file order) and how many were read.
// Entries are allocated with config_alloc_seam; whoever takes one off the list releases it with free().
extern char registry_root[REGISTRY_ROOT_SIZE];
extern int8_t table_index_count;
extern list_head registry_entries;
extern int32_t registry_entry_count;

// mailcfg: the debug switch (any non-zero value is on), the mail notification entries
// (alarm_entry, released with free()), and the configured agents (agent_record, released with
// agent_record_free), which the mail dispatcher's agent table starts from.
extern int32_t debug_flag;
extern list_head alarm_Q;
extern list_head agent_table;

// Releases every record still on the three lists and puts all results back to their start values,
// as a fresh daemon has them. For the configuration checker, tests and the fuzz target.
void config_reset();
// Empties what registry.mib gave (entries, root, table index count): each parse starts from it.
void registry_map_reset();
