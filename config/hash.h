// A chained hash table over circular lists: an array of list heads, one per bucket.
// The configuration parser keeps its keyword table in one.
#pragma once

#include "lib/list.h"

#include <cstdint>

// ELF symbol hash over the text's bytes taken as signed, modulo `count`. The empty text is 0.
uint32_t hash_string(const char *text, uint32_t count);

// The item of the key's bucket for which match(key, item) is 0, or null. Remembers the bucket
// for the next hash_insert.
void *hash_find(list_head *buckets, const char *key, list_match match, uint32_t count);

// Appends the item to the key's bucket and returns it; null when the key is present already
// (nothing is inserted) or when no list node could be had.
void *hash_insert(list_head *buckets, void *item, const char *key, list_match match, uint32_t count);

// Empties every bucket without freeing anything: for a table whose old contents are not ours.
void hash_clear(list_head *buckets, uint32_t count);

// Takes every item out, head first, hands it to `release`, and leaves every bucket empty.
void hash_destroy(list_head *buckets, void (*release)(void *item), uint32_t count);
