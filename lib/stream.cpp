// Stream socket steps shared by the SMUX and the AgentX session.
#include "lib/stream.h"

#include "lib/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace {

// One recv takes at most this many bytes, so a longer PDU reaches `inbound` over several calls.
constexpr size_t READ_CHUNK = 4096;
// Debug dumps show this much of a PDU; everything snmpd sends is shorter.
constexpr size_t DUMP_MAX = 2048;

}  // namespace

int stream_connect_done(int fd, int *error)
{
    pollfd ready{fd, POLLOUT, 0};
    // A zero timeout only asks whether the connect has finished; writability means it has, for
    // good or ill.
    int found = poll(&ready, 1, 0);
    if (found == 0)
        return 0;
    *error = 0;
    socklen_t size = sizeof *error;
    // When poll or getsockopt fails, its own errno is reported as the connect's error; otherwise
    // SO_ERROR fills *error, 0 meaning connected.
    if (found < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, error, &size) != 0)
        *error = errno;
    return *error == 0 ? 1 : -1;
}

int stream_send(int fd, const uint8_t *data, size_t size, int timeout_ms, std::string *why)
{
    // One deadline bounds the whole PDU, not each send: with 500 ms, a master that takes a few
    // bytes per wakeup still fails after 500 ms in all.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        // A would-block or an interrupted send falls through to the deadline check and the wait,
        // so a signal only retries within the bound.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            *why = strerror(errno);
            return -1;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            *why = "the master took " + std::to_string(sent) + " of " + std::to_string(size) + " bytes in " +
                   std::to_string(timeout_ms) + " ms";
            return -1;
        }
        pollfd writable{fd, POLLOUT, 0};
        // Whatever poll returns, the loop goes back to send, and the deadline check above ends it.
        poll(&writable, 1, static_cast<int>(left.count()));
    }
    return 0;
}

stream_read stream_read_more(int fd, std::vector<uint8_t> *inbound, std::string *why)
{
    uint8_t chunk[READ_CHUNK];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
        inbound->insert(inbound->end(), chunk, chunk + n);
        return stream_read::bytes;
    }
    if (n == 0)
        return stream_read::end;
    // These mean nothing arrived yet; the caller waits again rather than dropping the session.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return stream_read::nothing;
    *why = strerror(errno);
    return stream_read::failed;
}

bool stream_wait_readable(int fd, std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // With the deadline already past, the descriptor is not polled at all.
    if (left.count() <= 0)
        return false;
    pollfd readable{fd, POLLIN, 0};
    // A signal makes poll return -1, which reads as false, the same as a timeout.
    return poll(&readable, 1, static_cast<int>(left.count())) > 0;
}

void stream_dump(const char *tag, const char *what, const uint8_t *data, size_t size)
{
    std::string hex;
    for (size_t i = 0; i < size && i < DUMP_MAX; i++) {
        // Each octet becomes " xx", three characters plus the terminator; for 3000 bytes only the
        // first 2048 appear, followed by " ...".
        char octet[4];
        snprintf(octet, sizeof octet, " %02x", data[i]);
        hex += octet;
    }
    log_printf(stderr, "%s: %s %zu bytes:%s%s\n", tag, what, size, hex.c_str(), size > DUMP_MAX ? " ..." : "");
}

namespace {

constexpr size_t BUFFERED_READERS_MAX = 4;
buffered_reader readers[BUFFERED_READERS_MAX];
size_t reader_count = 0;

// Whether `fd` is a wanted, valid member of `reads`.
bool wanted(int fd, int count, const fd_set *reads)
{
    return fd >= 0 && fd < count && reads != nullptr && FD_ISSET(fd, reads);
}

}  // namespace

void stream_add_buffered_reader(buffered_reader reader)
{
    // A reader already added, matched by its descriptor function, is kept once; beyond four,
    // further readers are not kept.
    for (size_t i = 0; i < reader_count; i++)
        if (readers[i].descriptor == reader.descriptor)
            return;
    if (reader_count < BUFFERED_READERS_MAX)
        readers[reader_count++] = reader;
}

int xselect(int count, fd_set *reads, fd_set *writes, fd_set *excepts, int seconds, int milliseconds)
{
    // The descriptors whose reader has something buffered, in the order the readers came.
    int ready_fds[BUFFERED_READERS_MAX];
    int ready = 0;
    for (size_t i = 0; i < reader_count; i++) {
        // The descriptor is asked for on every call, and one that is -1 or not in `reads` is
        // passed over.
        int fd = readers[i].descriptor();
        if (wanted(fd, count, reads) && readers[i].buffered())
            ready_fds[ready++] = fd;
    }
    // With something buffered, select only polls with a zero timeout; otherwise seconds 2 and
    // milliseconds 500 give {2, 500000}, and seconds -1 passes no limit at all.
    timeval limit{ready != 0 ? 0 : seconds, ready != 0 || seconds < 0 ? 0 : milliseconds * 1000};
    int found = select(count, reads, writes, excepts, ready != 0 || seconds >= 0 ? &limit : nullptr);
    if (ready == 0)
        return found;
    if (found < 0) {
        // The buffered PDUs are ready whatever interrupted the poll of the rest; the sets are
        // undefined after a failed select, so report them alone.
        if (writes != nullptr)
            FD_ZERO(writes);
        if (excepts != nullptr)
            FD_ZERO(excepts);
        FD_ZERO(reads);
        found = 0;
    }
    for (int i = 0; i < ready; i++) {
        // A buffered descriptor that select already reported readable is not counted twice: socket
        // data on fd 5 plus a buffered fd 7 returns 2.
        if (!FD_ISSET(ready_fds[i], reads)) {
            FD_SET(ready_fds[i], reads);
            found++;
        }
    }
    return found;
}
