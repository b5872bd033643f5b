// The line that says a walk passed over a cell whose value cannot be answered (SMUX3041): a walk
// sees such a cell every time it passes, an operator needs to hear of it once in a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// A cell is logged again only after this long.
constexpr std::chrono::minutes PASSED_OVER_LOG_INTERVAL{1};
// Cells remembered within that minute: a broken column of more rows logs this many, then one
// line for the rest, and holds no more memory than this for it.
constexpr size_t PASSED_OVER_LOG_MAX = 1024;

// Logs that the cell `instance` ("zlmDaCtlrModel.1") was passed over for `cause`, unless it was
// logged within the interval.
void log_passed_over(const std::string &instance, const std::string &cause);
