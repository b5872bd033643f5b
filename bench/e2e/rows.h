// The benchmark table's rows as both of its servers hold them: the daemon's row files that
// bench_make_rows writes and the floor peer's rows in memory must answer alike.
#pragma once

#include <cstdint>

// A table of up to a million rows; row files beyond that would only measure the file system.
constexpr long BENCH_MAX_ROWS = 1000000;

// The Gauge value of row `row` (1 to BENCH_MAX_ROWS): distinct per row, so a walk that returns
// a neighbour's value is seen.
inline uint32_t bench_row_value(long row)
{
    return static_cast<uint32_t>(row * 7);
}
