// Instance resolution: a pairs entry and an instance give the record file and its item; a scan
// of the record directory gives the next table row for get-next.
#pragma once

#include "config/pairs.h"
#include "registry/record.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Starting value of the scan's best row; a first sub-identifier still equal to it means no row.
constexpr int32_t NO_SUBID = 0x0fffffff;

// registry_instance modes.
constexpr int INDEX_EXACT = 0;  // get and set: the last index_count sub-identifiers of the name
constexpr int INDEX_NEXT = 1;   // get-next below a column: the next row after the given bound
constexpr int INDEX_FIRST = 2;  // get-next on the bare column: the first row

constexpr int INSTANCE_MAX = 10;          // sub-identifiers kept from a request's instance
constexpr int SCAN_SUBIDS = 5;            // sub-identifiers that take part in the row scan
constexpr size_t SUFFIX_SIZE = 32;        // instance suffix: 31 characters and the terminator
constexpr size_t RECORD_PATH_SIZE = 100;  // sub-path plus suffix: 99 characters and the terminator
constexpr size_t DIR_NAME_MAX = 59;       // directory part of a sub-path, and each entry name read

// The record that holds `entry`'s item for the first `count` sub-identifiers of `instance`
// (count 0 or less: the sub-path itself), with entry->item_pos valid for it; or nullptr.
// Changes into the registry root first. A record that cannot be read resets item_pos to -1.
const registry_record *registry_lookup(pairs_entry *entry, const int32_t *instance, int count);

// The instance that a request names: `name` has `name_length` sub-identifiers; `count` is
// what INDEX_NEXT takes from the end of the name and, on success, index_count. The result lives
// until the next call; nullptr when there is none.
const int32_t *registry_instance(pairs_entry *entry, const int32_t *name, int name_length, int *count, int mode);

// The smallest row of the table at `sub_path` that is strictly greater than the lower bound
// (`count` sub-identifiers, missing ones taken as -1), as SCAN_SUBIDS sub-identifiers living
// until the next call; nullptr when there is none.
const int32_t *registry_next_row(std::string_view sub_path, const int32_t *lower, int count);

// ".%d" for each sub-identifier into `text`. Returns 0, or -1 (text empty) when it does not fit.
int instance_suffix(const int32_t *instance, int count, char *text, size_t size);

// The text after the first "." that is followed by a digit or "-"; empty when there is none.
std::string_view instance_part(std::string_view file_name);
// Everything before that "."; the whole name when there is none.
std::string_view base_part(std::string_view file_name);
// The instance part's sub-identifiers ("." runs separate, each piece read like atoi, saturated).
// Returns 0 with *count set, or -1 when there is no instance part or more than `max` pieces.
int instance_parse(std::string_view file_name, int32_t *subids, int max, int *count);

// Signed order of the first `count` positions (at least the first one): <0, 0, >0.
int compare_subids(const int32_t *a, const int32_t *b, int count);

// The next entry name of `dir`, without "." and ".." and names longer than DIR_NAME_MAX. The
// first call opens `dir`; later calls go on with it until it is exhausted, then it is closed and
// nullptr returned. The name lives until the next call.
const char *dir_next(const char *dir);

// path_split parts.
constexpr int PATH_DIR = 0;       // before the last "/" (cut in place), or "" without "/"
constexpr int PATH_LAST = 1;      // after the last "/", or the whole path
constexpr int PATH_LAST_TWO = 2;  // after the last but one "/", or the whole path
char *path_split(char *path, int part);
