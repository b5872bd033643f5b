// What the SMUX and the AgentX wire do alike with their stream socket: finish a non-blocking
// connect, send a PDU whole within a bound, read what came, wait for bytes (also for bytes already
// read and buffered), and dump PDUs for debugging.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/select.h>
#include <vector>

// 1 once a non-blocking connect on `fd` is made, 0 while it is being made, -1 when it failed
// (*error holds its errno).
int stream_connect_done(int fd, int *error);

// Sends all `size` bytes, waiting for room at most `timeout_ms` in all: a master that takes no
// more within that is wedged. 0, or -1 with the reason in *why (the bytes may have gone in part).
int stream_send(int fd, const uint8_t *data, size_t size, int timeout_ms, std::string *why);

// What a read of the socket brought.
enum class stream_read { bytes, nothing, end, failed };
// Appends what one read brings to `inbound`; `failed` leaves the system's reason in *why.
stream_read stream_read_more(int fd, std::vector<uint8_t> *inbound, std::string *why);

// Whether `fd` has bytes (or its end) before `deadline`; a signal ends the wait early.
bool stream_wait_readable(int fd, std::chrono::steady_clock::time_point deadline);

// "TAG: WHAT N bytes: xx xx ..." on standard error, at most the first 2048 bytes.
void stream_dump(const char *tag, const char *what, const uint8_t *data, size_t size);

// A reader that may hold whole PDUs (or the end of stream) already taken off its descriptor: its
// descriptor (-1 for none) and whether it has something buffered. Each wire adds itself once.
struct buffered_reader {
    int (*descriptor)();
    bool (*buffered)();
};
void stream_add_buffered_reader(buffered_reader reader);

// select() that also knows the readers' buffered bytes: when a reader's descriptor is in `reads`
// and it has something buffered, that descriptor is reported readable at once.
// `seconds` -1 waits without limit. Returns the number of ready descriptors, 0 on timeout, -1
// with errno (EINTR when a signal ended the wait).
// `milliseconds` adds to a limited wait, for a caller that must look at something else soon.
int xselect(int count, fd_set *reads, fd_set *writes, fd_set *excepts, int seconds, int milliseconds = 0);
