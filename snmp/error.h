// Platform layer: the error state of the last failing call (smux_errno, smux_info) and the
// texts of the error codes.
#pragma once

#include <cstddef>

// Error codes left in smux_errno by a failing call. SMUX_NOT_YET (-6) is not a failure:
// nothing could be done yet, and the same call may be repeated when the descriptor is ready.
constexpr int SMUX_NO_CONNECTION = -1;  // no session, or the open PDU was not sent yet
constexpr int SMUX_BAD_ARGUMENT = -2;   // null subtree, unknown mode, value out of range
constexpr int SMUX_SYSTEM_ERROR = -3;   // a system call failed; smux_info has its text
constexpr int SMUX_PROTOCOL_ERROR = -4; // the master sent bytes that are no SMUX PDU
constexpr int SMUX_NO_MEMORY = -5;
constexpr int SMUX_NOT_YET = -6;
constexpr int SMUX_TOO_BIG = -7;        // the PDU would exceed what the master accepts
constexpr int SMUX_BAD_FILE = -8;       // a peers or MIB definitions file could not be read
constexpr int SMUX_LOST = -9;           // the connection broke while sending; the layer has dropped it

constexpr size_t SMUX_INFO_SIZE = 1024;

extern int smux_errno;
extern char smux_info[SMUX_INFO_SIZE];

// The text of an error code; never null.
const char *smux_error(int code);

// Sets smux_errno and smux_info (printf-style) and returns -1, for `return smux_fail(...)`.
int smux_fail(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));
