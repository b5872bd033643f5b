// The index of table rows: for each table directory the rows of each of its tables, sorted in OID
// order, kept true through the kernel's change notification (inotify) so that a get-next is a
// binary search instead of a read of the whole directory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The rows of one table: one base name with one index count in one directory.
struct row_table {
    std::string base;
    int index_count = 0;
    std::vector<uint32_t> rows;  // index_count sub-identifiers a row, rows in OID order
};

// One watched directory with the tables read from it so far.
struct row_directory {
    int watch = -1;
    std::vector<row_table> tables;
};

// The index as a whole: the notification descriptor and the watched directories, by their path
// below the registry root and by their watch.
struct row_index {
    int notify_fd = -1;       // -1: not started yet; NO_NOTIFY: not available, the plain scan answers
    std::map<std::string, row_directory> directories;
    std::map<int, std::string> by_watch;
};
constexpr int NO_NOTIFY = -2;

// row_index_next's answer when the index cannot serve (no change notification on this host, no
// watch left): the caller reads the directory instead.
constexpr int ROWS_UNINDEXED = -2;

// The first row of table `base` with `index_count` sub-identifiers in directory `dir` (beneath the
// registry root, opened as registry/root.h opens it) that comes after `after` in OID order.
// 0 with `row`, -1 when there is none, ROWS_UNINDEXED. Every change made to the directory before
// the call is in the answer.
int row_index_next(const std::string &dir, std::string_view base, int index_count, const uint32_t *after,
                   int after_count, uint32_t *row);

// Reads what changed since the last call into the index. Returns how many changes it read.
int row_index_sync();

// Forgets every table and watch (a new registry root, tests).
void row_index_reset();
