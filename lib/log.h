// Timestamped log lines on standard output and standard error, and the parser's fatal exit.
#pragma once

#include <cstdio>

// The name every message of the daemon begins with, also in its tools that share the messages.
constexpr const char *PROGRAM_NAME = "quorvelsmuxd";

// Writes "Mon dd hh:mm:ss " and the caller's text to `stream`, then flushes it.
// Adds no newline. Returns the characters written, or -1 when a write or the flush fails.
int log_printf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Logs the message to standard error, adds one newline and ends the process with status 1,
// without any shutdown steps.
[[noreturn]] void fatal_exit(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Seam for tests and fuzzers: when set, called after the message instead of exit(1).
// It must not return (throw or longjmp); if it does, the process still exits with 1.
extern void (*fatal_exit_seam)();
