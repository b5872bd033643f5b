// The fake master over loopback TCP; every wait is bounded so that a silent peer fails a test
// instead of hanging it.
#include "tests/smux/fake_master.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Accepting gets five seconds; every later wait on the peer gets one second each time, so read_pdu
// waits up to this long for each byte and peer_closed for each readable check.
constexpr int ACCEPT_WAIT_MS = 5000;
constexpr int READ_WAIT_MS = 1000;

// The daemon's interval timer may be running: its signal must not cut a wait short.
bool readable(int fd, int wait_ms)
{
    // The deadline is fixed once, so a wait retried after EINTR gets only the time left, not a
    // fresh wait_ms.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // The remaining time is clamped at zero. Past the deadline, poll checks without blocking,
        // whereas a negative timeout would make it block indefinitely.
        int ready = poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        // Only EINTR retries. A timeout (0) or any other error returns false, and true needs poll
        // to report the descriptor ready.
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

}  // namespace

fake_master::fake_master()
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays zero from the value initialisation, so bind picks a free loopback port and
    // getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        // On any failure the listener is closed and left at -1, so listening() is false,
        // accept_peer fails at once and the address variable is not set.
        if (listener_ >= 0)
            close(listener_);
        listener_ = -1;
        return;
    }
    std::string master = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // Overwrite is 1, so any earlier value of the variable is replaced by this listener's address.
    setenv("QUORVELSMUXD_SMUX", master.c_str(), 1);
}

fake_master::~fake_master()
{
    hang_up();
    if (listener_ >= 0)
        close(listener_);
    // Removing the variable keeps a later test from connecting to this closed port.
    unsetenv("QUORVELSMUXD_SMUX");
}

bool fake_master::accept_peer()
{
    // Any earlier connection is closed first, so the master holds one peer at a time.
    hang_up();
    if (listener_ < 0 || !readable(listener_, ACCEPT_WAIT_MS))
        return false;
    peer_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
}

std::string fake_master::open_peer()
{
    static const uint32_t identity_ids[] = {1, 3, 6, 1, 4, 1, 619, 9999, 1};
    const oid identity{9, const_cast<uint32_t *>(identity_ids)};
    // smux_init comes before accept_peer because the accept needs the connection it starts.
    int fd = smux_init(0);
    if (fd < 0)
        return std::string("smux_init: ") + smux_info;
    if (!accept_peer())
        return "no connection from the peer";
    int result;
    // While the open reports SMUX_NOT_YET, each retry first waits up to a second for the socket to
    // become writable. The loop ends on success or on any other error.
    while ((result = smux_simple_open(&identity, "test peer", "secret", 6)) == -1 && smux_errno == SMUX_NOT_YET) {
        pollfd writable{fd, POLLOUT, 0};
        poll(&writable, 1, READ_WAIT_MS);
    }
    if (result != 0)
        return std::string("smux_simple_open: ") + smux_info;
    // The open PDU is read and dropped here, so the next read_pdu returns what the peer sends
    // after it.
    return read_pdu().empty() ? "no open PDU" : "";
}

std::vector<uint8_t> fake_master::read_pdu()
{
    std::vector<uint8_t> bytes;
    size_t total = 0;
    // frame returns 1 once bytes holds a whole element, and total then gives its size; until then
    // one more byte is read.
    while (ber_reader::frame(bytes.data(), bytes.size(), &total) != 1) {
        uint8_t byte;
        // One byte at a time: what follows this PDU stays in the socket for the next read.
        if (peer_ < 0 || !readable(peer_, READ_WAIT_MS) || read(peer_, &byte, 1) != 1)
            return {};
        bytes.push_back(byte);
    }
    return bytes;
}

bool fake_master::read_event(smux_event *event)
{
    std::vector<uint8_t> bytes = read_pdu();
    // A PDU that arrives but does not decode also gives false.
    return !bytes.empty() && smux_decode_pdu(bytes.data(), bytes.size(), event) == 0;
}

bool fake_master::peer_closed()
{
    uint8_t byte;
    // Pending bytes are drained. A read of 0 (end of stream) or an error counts as closed, while a
    // second of silence, or having no peer, gives false.
    while (peer_ >= 0 && readable(peer_, READ_WAIT_MS)) {
        if (read(peer_, &byte, 1) <= 0)
            return true;
    }
    return false;
}

void fake_master::send(const std::vector<uint8_t> &bytes)
{
    // A short or failed write closes the connection, so later sends do nothing and reads come back
    // empty.
    if (peer_ >= 0 && write(peer_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        hang_up();
}

void fake_master::send_register_response(int32_t answer)
{
    // snmpd always sends the four octets.
    auto u = static_cast<uint32_t>(answer);
    // The answer goes big-endian in two's complement, so -1 becomes ff ff ff ff.
    send({SMUX_RRSP, 4, static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
          static_cast<uint8_t>(u)});
}

void fake_master::send_commit_or_rollback(int command)
{
    // Only the low octet of command is sent, as the PDU's single content octet.
    send({SMUX_SOUT, 1, static_cast<uint8_t>(command)});
}

void fake_master::send_close(int reason)
{
    // Like the SOut above, only the reason's low octet goes out.
    send({SMUX_CLOSE, 1, static_cast<uint8_t>(reason)});
}

void fake_master::send_request(int tag, int32_t request_id, varbind_list *bindings)
{
    // Error status and error index are zero in every request the master sends.
    request_pdu pdu{request_id, 0, 0, bindings};
    // The writer's limit is four times SMUX_MAX_PDU, so requests larger than the peer's own limit
    // can still be built.
    ber_writer out(SMUX_MAX_PDU * 4);
    encode_request(out, tag, &pdu);
    // The bindings are freed here in every case, so the caller must not use them afterwards.
    free_varbind_list(bindings);
    send(out.bytes());
}

void fake_master::hang_up()
{
    if (peer_ >= 0)
        close(peer_);
    // peer_ is reset in both paths, so hang_up may be called again or with no peer.
    peer_ = -1;
}

void fake_master::reset()
{
    if (peer_ >= 0) {
        linger abort_at_once{1, 0};  // the close sends RST instead of FIN
        // l_onoff 1 with l_linger 0 makes close discard unsent data and abort the connection.
        setsockopt(peer_, SOL_SOCKET, SO_LINGER, &abort_at_once, sizeof abort_at_once);
        close(peer_);
    }
    // As in hang_up, peer_ ends at -1 whether or not there was a connection.
    peer_ = -1;
}
