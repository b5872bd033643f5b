// Instance resolution: a pairs entry and an instance give the record file and its item; a scan
// of the record directory gives the next table row for get-next.
#pragma once

#include "config/pairs.h"
#include "registry/record.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// registry_instance modes.
constexpr int INDEX_EXACT = 0;  // get and set: the row that the name's last index_count sub-identifiers name
constexpr int INDEX_NEXT = 1;   // get-next below a column: the first row after the given sub-identifiers
constexpr int INDEX_FIRST = 2;  // get-next on the bare column: the first row

constexpr int INSTANCE_MAX = 10;          // index sub-identifiers of a row, and of a request's instance
constexpr size_t SUFFIX_SIZE = 32;        // instance suffix: 31 characters and the terminator
constexpr size_t RECORD_PATH_SIZE = 100;  // sub-path plus suffix: 99 characters and the terminator
constexpr size_t DIR_NAME_MAX = 59;       // directory part of a sub-path, and each entry name read

// The record that holds `entry`'s item for the first `count` sub-identifiers of `instance`
// (count 0 or less: the sub-path itself), with entry->item_pos valid for it; or nullptr.
// The record is read beneath the registry root (root.h). The cached item position is checked against the item's
// name in the record read; a record that cannot be read resets it to -1.
const registry_record *registry_lookup(pairs_entry *entry, const int32_t *instance, int count);

// The instance that a request names: `name` has `name_length` sub-identifiers. INDEX_EXACT takes
// the last index_count of them; INDEX_NEXT takes the last `*count` of them (the sub-identifiers
// after the column's name) and finds the first row after them in OID order; INDEX_FIRST finds
// the first row. On success `*count` is index_count; the result lives until the next call;
// nullptr when there is none.
const int32_t *registry_instance(pairs_entry *entry, const int32_t *name, int name_length, int *count, int mode);

// Rows. A row of a table at `sub_path` (directory D, base name E) with index count k is a file
// D/E.i1...ik whose name is exactly what instance_suffix writes for k values: other names in D
// (E.1.bak, E.x, E.01, E.1.) are no rows. Rows are ordered as their names are in OID order, each
// index value an unsigned sub-identifier (a negative value written in a file name is the
// sub-identifier of its 32-bit pattern).

// The first row of `index_count` sub-identifiers that comes after `after` (`after_count`
// sub-identifiers following the column's name; 0 for the column itself) in OID order, into `row`.
// 0, or -1 when there is none (or index_count lies outside 1 to INSTANCE_MAX).
int registry_next_row(std::string_view sub_path, int index_count, const uint32_t *after, int after_count,
                      uint32_t *row);
// The same by reading the whole directory: what registry_next_row answers must always equal it.
int registry_scan_next_row(std::string_view sub_path, int index_count, const uint32_t *after, int after_count,
                           uint32_t *row);

// Whether the name of a row `row` (`count` sub-identifiers) follows the name whose sub-identifiers
// after the same column are `after` (`after_count` of them), in OID order.
bool row_follows(const uint32_t *row, int count, const uint32_t *after, int after_count);
// OID order of two rows of the same index count: <0, 0, >0.
int compare_rows(const uint32_t *a, const uint32_t *b, int count);
// Whether `file_name` is a row of the table whose rows have base name `base` and `index_count`
// sub-identifiers; its index values into `row` when it is.
bool registry_row_of(std::string_view file_name, std::string_view base, int index_count, uint32_t *row);

// ".%d" for each sub-identifier into `text`. Returns 0, or -1 (text empty) when it does not fit.
int instance_suffix(const int32_t *instance, int count, char *text, size_t size);

// The text after the first "." that is followed by a digit or "-"; empty when there is none.
std::string_view instance_part(std::string_view file_name);
// Everything before that "."; the whole name when there is none.
std::string_view base_part(std::string_view file_name);
// The instance part's sub-identifiers. Returns 0 with *count set, or -1 when there is no instance
// part, more than `max` pieces, or a piece that is not a decimal 32-bit value written as ".%d"
// writes it (no empty piece, no leading zero or plus, no trailing text): only such a name is the
// file that a get of its row opens.
int instance_parse(std::string_view file_name, int32_t *subids, int max, int *count);

// Signed order of the first `count` positions (at least the first one): <0, 0, >0.
int compare_subids(const int32_t *a, const int32_t *b, int count);

// The next entry name of `dir`, without "." and ".." and names longer than DIR_NAME_MAX. The
// first call opens `dir` beneath the registry root; later calls go on with it until it is exhausted, then it is closed and
// nullptr returned. The name lives until the next call.
const char *dir_next(const char *dir);

// path_split parts.
constexpr int PATH_DIR = 0;       // before the last "/" (cut in place), or "" without "/"
constexpr int PATH_LAST = 1;      // after the last "/", or the whole path
constexpr int PATH_LAST_TWO = 2;  // after the last but one "/", or the whole path
char *path_split(char *path, int part);
