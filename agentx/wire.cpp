// Platform layer: the AgentX connection. Connects without blocking, frames PDUs out of the byte
// stream, sends each PDU whole, and turns every way the stream ends into a close PDU.
#include "agentx/wire.h"

#include "lib/host.h"
#include "lib/log.h"
#include "snmp/error.h"
#include "agentx/state.h"
#include "lib/stream.h"

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// snmpd gives up on an answer after agentXTimeout (1 s by default) and sends the request again;
// a master that has not taken a PDU by then is not reading, and the session is lost anyway.
static constexpr int SEND_TIMEOUT_MS = 1000;


void agentx_disconnect()
{
    agentx_connection.socket.reset();
    agentx_connection.connecting = false;
    agentx_connection.end_of_stream = false;
    agentx_connection.read_failed = false;
    agentx_connection.inbound.clear();
    agentx_connection.session_id = 0;
    agentx_connection.untried.clear();
}

int agentx_descriptor()
{
    return agentx_connection.socket.get();
}

// The master's addresses as connect() takes them, in the order to try them; -1 (smux_info set)
// when there are none.
static int unix_address(const std::string &path, std::vector<master_address> *addresses)
{
    master_address one;
    sockaddr_un *un = reinterpret_cast<sockaddr_un *>(&one.address);
    un->sun_family = AF_UNIX;
    memcpy(un->sun_path, path.c_str(), path.size() + 1);  // agentx_master_address checked the size
    one.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    addresses->push_back(one);
    return 0;
}

static int tcp_addresses(const agentx_master &master, std::vector<master_address> *addresses)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    std::string service = std::to_string(master.port);
    int status = getaddrinfo(master.host.c_str(), service.c_str(), &hints, &found);
    if (status != 0)
        return smux_fail(SMUX_SYSTEM_ERROR, "%s: %s", master.host.c_str(), gai_strerror(status));
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> owner(found, freeaddrinfo);
    for (const addrinfo *each = found; each != nullptr; each = each->ai_next) {
        master_address one;
        if (each->ai_addrlen > sizeof one.address)
            continue;
        memcpy(&one.address, each->ai_addr, each->ai_addrlen);
        one.size = each->ai_addrlen;
        addresses->push_back(one);
    }
    if (addresses->empty())
        return smux_fail(SMUX_SYSTEM_ERROR, "%s: no stream address", master.host.c_str());
    return 0;
}

static std::string master_name(const agentx_master &master)
{
    if (master.transport == agentx_master::kind::tcp)
        return "tcp:" + master.host + ":" + std::to_string(master.port);
    return master.path;
}

// Starts connecting to the next untried address, passing over those that fail at once. The
// descriptor, or -1 with the last failure when none is left.
static int connect_next()
{
    std::string failure = "no address";
    while (!agentx_connection.untried.empty()) {
        master_address next = agentx_connection.untried.front();
        agentx_connection.untried.erase(agentx_connection.untried.begin());
        int fd = socket(next.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            failure = std::string("socket: ") + strerror(errno);
            continue;
        }
        agentx_connection.socket.reset(fd);
        if (next.address.ss_family != AF_UNIX) {
            int on = 1;
            // Each PDU goes out in one send; waiting to join it with the next only delays the answer.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // A master that vanished without a word (a host gone, a cable out) is noticed.
            setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        }
        if (connect(fd, reinterpret_cast<sockaddr *>(&next.address), next.size) == 0) {
            agentx_connection.connecting = false;
            return fd;
        }
        if (errno == EINPROGRESS) {
            agentx_connection.connecting = true;  // TCP only: a Unix socket connects or fails at once
            return fd;
        }
        failure = "connect to " + agentx_connection.master + ": " + strerror(errno);
        agentx_connection.socket.reset();
    }
    agentx_disconnect();
    return smux_fail(SMUX_SYSTEM_ERROR, "%s", failure.c_str());
}

int agentx_connect(int debug)
{
    stream_add_buffered_reader({agentx_descriptor, agentx_buffered});
    agentx_disconnect();
    agentx_connection.debug = debug;
    agentx_master master;
    if (agentx_master_address(&master) != 0)
        return smux_fail(SMUX_BAD_ARGUMENT, "QUORVELSMUXD_AGENTX is neither a socket path nor tcp:host:port");
    if (master.transport == agentx_master::kind::none)
        return smux_fail(SMUX_NO_CONNECTION, "no AgentX master configured");
    std::vector<master_address> addresses;
    bool tcp = master.transport == agentx_master::kind::tcp;
    if ((tcp ? tcp_addresses(master, &addresses) : unix_address(master.path, &addresses)) != 0)
        return -1;
    agentx_connection.untried = std::move(addresses);
    agentx_connection.master = master_name(master);
    return connect_next();
}

// The connect to the current address failed with `error`: the next address of the master's name,
// if it has one more (0: the loop sees the new descriptor once this one is gone), or -1.
static int connect_failed(int error)
{
    std::string failure = "connect to " + agentx_connection.master + ": " + strerror(error);
    agentx_connection.socket.reset();
    if (!agentx_connection.untried.empty() && connect_next() >= 0)
        return 0;
    agentx_disconnect();
    return smux_fail(SMUX_SYSTEM_ERROR, "%s", failure.c_str());
}

int agentx_connected()
{
    if (!agentx_connection.socket)
        return smux_fail(SMUX_NO_CONNECTION, "no AgentX connection");
    if (!agentx_connection.connecting)
        return 1;
    int error = 0;
    int made = stream_connect_done(agentx_connection.socket.get(), &error);
    if (made < 0)
        return connect_failed(error);
    if (made > 0)
        agentx_connection.connecting = false;
    return made;
}

int agentx_connect_expired()
{
    if (!agentx_connection.socket || !agentx_connection.connecting)
        return agentx_connected();
    return connect_failed(ETIMEDOUT);
}

static int send_bytes(const uint8_t *data, size_t size)
{
    std::string why;
    if (stream_send(agentx_connection.socket.get(), data, size, SEND_TIMEOUT_MS, &why) != 0)
        return smux_fail(SMUX_LOST, "send to the AgentX master: %s", why.c_str());
    return 0;
}

int agentx_send(const agentx_writer &out)
{
    int made = agentx_connected();
    if (made <= 0)
        return made == 0 ? smux_fail(SMUX_NOT_YET, "AgentX connection in progress") : -1;
    if (out.failed())
        return smux_fail(SMUX_BAD_ARGUMENT, "AgentX PDU not sent: %s", out.reason().c_str());
    if (agentx_connection.debug)
        stream_dump("agentx", "sent", out.bytes().data(), out.bytes().size());
    if (send_bytes(out.bytes().data(), out.bytes().size()) != 0) {
        agentx_disconnect();  // a PDU cut short would garble every one after it
        return -1;
    }
    return 0;
}

// A close PDU that stands for the end of the connection.
static void lost(agentx_pdu *pdu, uint8_t reason)
{
    agentx_disconnect();
    *pdu = agentx_pdu{};
    pdu->header.version = AGENTX_VERSION;
    pdu->header.type = AGENTX_CLOSE;
    pdu->outcome = agentx_outcome::decoded;
    pdu->close_reason = reason;
}

// 1 with a PDU taken from the buffer, 0 when no whole PDU is buffered.
static int take_pdu(agentx_pdu *pdu, std::vector<uint8_t> *bytes)
{
    size_t used;
    int found = agentx_decode(agentx_connection.inbound.data(), agentx_connection.inbound.size(), pdu, &used);
    if (found < 0) {
        std::string reason = smux_info;
        // Nothing after such bytes can be framed: say so before going (RFC 2741 7.1.8), so that
        // the master ends the session now rather than when its requests time out.
        agentx_writer close;
        agentx_encode_close(close, agentx_ids{agentx_connection.session_id, 0, 0}, AGENTX_CLOSE_PARSE_ERROR);
        agentx_send(close);
        lost(pdu, AGENTX_CLOSE_PARSE_ERROR);
        smux_fail(SMUX_PROTOCOL_ERROR, "%s; connection dropped", reason.c_str());
        return 1;
    }
    if (found == 0)
        return 0;
    agentx_connection.session_id = pdu->header.session_id;
    if (agentx_connection.debug)
        stream_dump("agentx", "received", agentx_connection.inbound.data(), used);
    if (bytes != nullptr)
        bytes->assign(agentx_connection.inbound.begin(), agentx_connection.inbound.begin() + static_cast<std::ptrdiff_t>(used));
    agentx_connection.inbound.erase(agentx_connection.inbound.begin(),
                                    agentx_connection.inbound.begin() + static_cast<std::ptrdiff_t>(used));
    if (pdu->header.type == AGENTX_CLOSE && pdu->outcome == agentx_outcome::decoded)
        agentx_disconnect();  // RFC 2741 7.1.8: the master closes its side after its Close
    return 1;
}

// 1 when bytes (or the end of stream, or a failure) came, 0 when none are there.
static int read_more()
{
    std::string why;
    switch (stream_read_more(agentx_connection.socket.get(), &agentx_connection.inbound, &why)) {
    case stream_read::bytes:
        return 1;
    case stream_read::nothing:
        return 0;
    case stream_read::end:
        agentx_connection.end_of_stream = true;
        return 1;
    case stream_read::failed:
        smux_fail(SMUX_SYSTEM_ERROR, "recv from the AgentX master: %s", why.c_str());
        agentx_connection.read_failed = true;
        return 1;
    }
    return 0;
}


int agentx_receive(agentx_pdu *pdu, int seconds, std::vector<uint8_t> *bytes)
{
    if (bytes != nullptr)
        bytes->clear();
    int made = agentx_connected();
    if (made <= 0)
        return made == 0 ? smux_fail(SMUX_NOT_YET, "AgentX connection in progress") : -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
    for (;;) {
        if (take_pdu(pdu, bytes) != 0)
            return 0;
        if (agentx_connection.read_failed) {
            std::string reason = smux_info;
            lost(pdu, AGENTX_CLOSE_OTHER);
            smux_fail(SMUX_SYSTEM_ERROR, "%s", reason.c_str());
            return 0;
        }
        if (agentx_connection.end_of_stream) {
            size_t left = agentx_connection.inbound.size();
            lost(pdu, AGENTX_CLOSE_SHUTDOWN);
            smux_fail(SMUX_NO_CONNECTION, "end of stream from the AgentX master (%zu bytes of a PDU left)", left);
            return 0;
        }
        if (read_more() == 0 && !stream_wait_readable(agentx_connection.socket.get(), deadline))
            return smux_fail(SMUX_NOT_YET, "no whole AgentX PDU yet (%zu bytes buffered)",
                             agentx_connection.inbound.size());
    }
}

bool agentx_buffered()
{
    if (!agentx_connection.socket || agentx_connection.connecting)
        return false;
    if (agentx_connection.end_of_stream || agentx_connection.read_failed)
        return true;
    agentx_header header;
    size_t total;
    return agentx_frame(agentx_connection.inbound.data(), agentx_connection.inbound.size(), &header, &total) != 0;
}
