// Running host commands with their output captured, and the search for agent programs.
#pragma once

#include <cstddef>

// The command line "(command) 2>&1" is built in a 512-byte buffer; commands longer than this
// are refused rather than cut, so a cut command can never run.
constexpr size_t COMMAND_LINE_SIZE = 512;
constexpr size_t COMMAND_MAX_LENGTH = 503;
// The caller never waits longer than this for a command's output and end.
constexpr int COMMAND_WAIT_SECONDS = 5;
// A command still running after the wait goes on by itself, but is killed (with its process
// group) once it has run this long: mail delivery may be slow, a hung command must not live on.
constexpr int COMMAND_LIMIT_SECONDS = 120;
// At most this many overrunning commands are left running; the next one is killed at the wait's
// end, so a command that hangs every time cannot pile up processes.
constexpr int COMMAND_MAX_DETACHED = 4;
// The limits in force; tests shorten them. max_detached is capped at COMMAND_MAX_DETACHED.
struct command_limits {
    int wait_seconds;
    int limit_seconds;
    int max_detached;
};
extern command_limits command_limits_seam;

// find_executable's result and search path buffers.
constexpr size_t SEARCH_BUFFER_SIZE = 1024;

// Standard input given to a program: a community or the like, never more than a pipe holds at once.
constexpr size_t COMMAND_INPUT_MAX = 4096;

// Runs `command` through /bin/sh with standard error joined to standard output, and puts the
// first size - 1 bytes of the output and a NUL into `output`. Returns 0 when the command was
// started, whatever its exit status; -1 when it was not (too long, no pipe or process, size 0),
// leaving `output` untouched. The command starts as every child does (lib/child.h), with
// standard input from /dev/null.
int run_command(const char *command, char *output, size_t size);

// The same for a program without a shell: argv[0] is found along the daemon's PATH (as agents
// are), the arguments go to it as they are, and `input` (nullptr: none) is its standard input,
// so that a secret can reach it without showing in its arguments. -1 also when argv[0] is not
// found or `input` is longer than COMMAND_INPUT_MAX.
int run_program(const char *const *argv, const char *input, char *output, size_t size);

// Test seam: kills and collects every command left running, so that one test's leftovers do not
// take the next one's slots.
void command_end_detached_seam();

// The path of an existing file for `name` (absolute, or found along $PATH), in a static buffer
// that the next call overwrites; nullptr when there is none. Existence only, no permission test.
const char *find_executable(const char *name);
