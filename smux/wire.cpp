// Platform layer: the SMUX session. Connects without blocking, frames PDUs out of the byte
// stream, and sends each PDU whole.
#include "smux/wire.h"

#include "lib/host.h"
#include "lib/log.h"
#include "snmp/error.h"
#include "smux/state.h"
#include "snmp/state.h"
#include "lib/stream.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// snmpd forwards one varbind of a request that reached it in one UDP datagram (65507 bytes at
// most); a PDU announcing more is no SMUX traffic.
static constexpr size_t SMUX_MAX_INBOUND_PDU = 65536;
// snmpd reads each PDU as soon as it comes; a master that takes longer to take ours is wedged.
static constexpr int SEND_TIMEOUT_MS = 5000;
// RFC 1227 describes the peer with a DisplayString, which RFC 1213 bounds to 255 octets.
static constexpr size_t DESCRIPTION_MAX = 255;

static const uint8_t TRAP_AGENT_ADDRESS[4] = {127, 0, 0, 1};

static void release_event()
{
    free_request_pdu(smux_current_event.request);
    smux_current_event = smux_event{};
}

static void drop_session()
{
    smux_session.socket.reset();
    smux_session.connecting = false;
    smux_session.opened = false;
    smux_session.end_of_stream = false;
    smux_session.broken = false;
    smux_session.inbound.clear();
}


// Whether the SMUX descriptor has something for smux_wait without reading the socket.
static bool buffered_event()
{
    if (!smux_session.socket)
        return false;
    if (smux_session.end_of_stream)
        return true;
    size_t total;
    return ber_reader::frame(smux_session.inbound.data(), smux_session.inbound.size(), &total) != 0;
}

int smux_init(int debug)
{
    stream_add_buffered_reader({smux_descriptor, buffered_event});
    release_event();
    drop_session();
    smux_session.debug = debug;
    std::string host;
    unsigned short port;
    if (smux_master_address(&host, &port) != 0)
        return smux_fail(SMUX_BAD_ARGUMENT, "QUORVELSMUXD_SMUX is not host:port");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    std::string service = std::to_string(port);
    int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0)
        return smux_fail(SMUX_SYSTEM_ERROR, "%s: %s", host.c_str(), gai_strerror(status));
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> addresses(found, freeaddrinfo);
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return smux_fail(SMUX_SYSTEM_ERROR, "socket: %s", strerror(errno));
    smux_session.socket.reset(fd);
    int on = 1;
    // snmpd sets no TCP_NODELAY; without it on our side an answer waits for a delayed ACK.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
        smux_session.connecting = false;
    } else if (errno == EINPROGRESS) {
        smux_session.connecting = true;
    } else {
        int error = errno;
        drop_session();
        return smux_fail(SMUX_SYSTEM_ERROR, "connect to %s:%u: %s", host.c_str(), port, strerror(error));
    }
    return fd;
}

// 1 when the connection is made, 0 while it is still being made, -1 when it failed.
static int connect_finished()
{
    int error = 0;
    int made = stream_connect_done(smux_session.socket.get(), &error);
    if (made < 0) {
        drop_session();
        return smux_fail(SMUX_SYSTEM_ERROR, "connect: %s", strerror(error));
    }
    if (made > 0)
        smux_session.connecting = false;
    return made;
}

// A PDU that did not go out whole leaves the stream without a frame: the session is over, and
// the layer drops it so that nothing else is written into the broken stream.
static int lost_while_sending(const char *why)
{
    drop_session();
    return smux_fail(SMUX_LOST, "send: %s", why);
}


static int send_bytes(const uint8_t *data, size_t size)
{
    std::string why;
    if (stream_send(smux_session.socket.get(), data, size, SEND_TIMEOUT_MS, &why) != 0)
        return lost_while_sending(why.c_str());
    return 0;
}

static int send_pdu(const ber_writer &out, const char *what)
{
    if (out.failed()) {
        if (out.bytes().size() > SMUX_MAX_PDU)
            return smux_fail(SMUX_TOO_BIG, "%s of %zu bytes exceeds the master's limit of %zu", what,
                             out.bytes().size(), SMUX_MAX_PDU);
        return smux_fail(SMUX_BAD_ARGUMENT, "%s holds an OID that cannot be encoded", what);
    }
    if (smux_session.debug)
        stream_dump("smux", "sent", out.bytes().data(), out.bytes().size());
    return send_bytes(out.bytes().data(), out.bytes().size());
}

static int need_open_session()
{
    if (!smux_session.socket || !smux_session.opened)
        return smux_fail(SMUX_NO_CONNECTION, "no open SMUX session");
    return 0;
}

int smux_simple_open(const oid *identity, const char *description, const char *password, int length)
{
    if (!smux_session.socket)
        return smux_fail(SMUX_NO_CONNECTION, "no SMUX connection");
    if (smux_session.opened)
        return smux_fail(SMUX_BAD_ARGUMENT, "the session is open already");
    if (identity == nullptr || description == nullptr || length < 0 || length > MAX_OCTET_STRING ||
        (password == nullptr && length != 0) || strlen(description) > DESCRIPTION_MAX)
        return smux_fail(SMUX_BAD_ARGUMENT, "invalid identity, description or password");
    if (smux_session.connecting) {
        int made = connect_finished();
        if (made < 0)
            return -1;
        if (made == 0)
            return smux_fail(SMUX_NOT_YET, "connection in progress");
    }
    ber_writer out(SMUX_MAX_PDU);
    encode_open(out, identity, description, password, static_cast<size_t>(length));
    if (send_pdu(out, "open") != 0)
        return -1;
    smux_session.opened = true;
    return 0;
}

int smux_register(const oid *subtree, int priority, int mode)
{
    if (need_open_session() != 0)
        return -1;
    if (subtree == nullptr || mode < 0 || mode > 2)
        return smux_fail(SMUX_BAD_ARGUMENT, "no subtree or unknown registration mode %d", mode);
    ber_writer out(SMUX_MAX_PDU);
    encode_register(out, subtree, priority, mode);
    return send_pdu(out, "registration");
}

// Bytes that are no SMUX PDU end the session, not the daemon: they become a malformed event
// with the first octet as its tag, and nothing after them is read (the stream has lost its frame).
static void malformed_pdu()
{
    smux_current_event = smux_event{};
    smux_current_event.tag = smux_session.inbound.empty() ? 0 : smux_session.inbound[0];
    smux_current_event.malformed = true;
    smux_session.inbound.clear();
}

// 1 with an event taken from the buffer, 0 when no whole PDU is buffered.
static int take_pdu()
{
    size_t total;
    int framed = ber_reader::frame(smux_session.inbound.data(), smux_session.inbound.size(), &total);
    if (framed < 0 || total > SMUX_MAX_INBOUND_PDU) {
        snprintf(smux_info, sizeof smux_info, "no SMUX PDU header from the master");
        malformed_pdu();
        return 1;
    }
    if (framed == 0)
        return 0;
    if (smux_session.debug)
        stream_dump("smux", "received", smux_session.inbound.data(), total);
    if (smux_decode_pdu(smux_session.inbound.data(), total, &smux_current_event) != 0) {
        malformed_pdu();
        return 1;
    }
    smux_session.inbound.erase(smux_session.inbound.begin(), smux_session.inbound.begin() + static_cast<std::ptrdiff_t>(total));
    if (smux_current_event.tag == SMUX_CLOSE)
        drop_session();  // the master closes its side after a ClosePDU
    return 1;
}

// 1 when bytes (or the end of stream) came, 0 when none are there, -1 on a read error.

// 1 when bytes (or the end of stream, or a failed read, which ends it as surely) came, 0 when none.
static int read_more()
{
    std::string why;
    switch (stream_read_more(smux_session.socket.get(), &smux_session.inbound, &why)) {
    case stream_read::bytes: {
        int on = 1;
        // Quick ACKs are not sticky; without them snmpd's next request waits for a delayed ACK.
        setsockopt(smux_session.socket.get(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        return 1;
    }
    case stream_read::nothing:
        return 0;
    case stream_read::failed:
        snprintf(smux_info, sizeof smux_info, "recv: %s", why.c_str());
        smux_session.broken = true;
        [[fallthrough]];
    case stream_read::end:
        smux_session.end_of_stream = true;
        return 1;
    }
    return 0;
}


int smux_wait(smux_event **event, int seconds)
{
    if (event == nullptr)
        return smux_fail(SMUX_BAD_ARGUMENT, "no event slot");
    *event = nullptr;
    release_event();
    if (need_open_session() != 0)
        return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
    for (;;) {
        if (take_pdu() > 0) {
            *event = &smux_current_event;
            return 0;
        }
        if (smux_session.end_of_stream) {
            // snmpd closes without a ClosePDU when it stops; the peer must see a close.
            bool broken = smux_session.broken;
            drop_session();
            smux_current_event = smux_event{SMUX_CLOSE, SMUX_CLOSE_GOING_DOWN, nullptr};
            smux_current_event.lost = broken;
            if (!broken)
                snprintf(smux_info, sizeof smux_info, "end of stream from the master");
            *event = &smux_current_event;
            return 0;
        }
        if (read_more() == 0 && !stream_wait_readable(smux_session.socket.get(), deadline))
            return smux_fail(SMUX_NOT_YET, "no whole PDU yet (%zu bytes buffered)", smux_session.inbound.size());
    }
}

// An answer that carries the request's names with NULL values and an error: it fits wherever the
// request did, so an answer whose values cannot go out still reaches the master.
static void encode_error_answer(ber_writer &out, const request_pdu *pdu, int status, int index, bool with_names)
{
    std::vector<variable_binding> nulls;
    std::vector<varbind_list> cells;
    for (const varbind_list *cell = pdu->bindings; with_names && cell != nullptr; cell = cell->next)
        nulls.push_back(variable_binding{cell->binding ? cell->binding->name : nullptr, value_record{}});
    cells.resize(nulls.size());
    for (size_t i = 0; i < nulls.size(); i++) {
        nulls[i].value.type = BER_NULL;
        cells[i] = varbind_list{i + 1 < nulls.size() ? &cells[i + 1] : nullptr, &nulls[i]};
    }
    request_pdu answer{pdu->request_id, status, index, cells.empty() ? nullptr : &cells[0]};
    encode_request(out, SNMP_GET_RESPONSE, &answer);
}

// The position (from 1) of the first binding that cannot be encoded on its own; 0 when each can.
static int unencodable_binding(const request_pdu *pdu)
{
    int position = 0;
    for (const varbind_list *cell = pdu->bindings; cell != nullptr; cell = cell->next) {
        position++;
        varbind_list alone{nullptr, cell->binding};
        request_pdu single{pdu->request_id, 0, 0, &alone};
        ber_writer probe(SIZE_MAX);
        encode_request(probe, SNMP_GET_RESPONSE, &single);
        if (probe.failed())
            return position;
    }
    return 0;
}

// A value that cannot be encoded (an OID BER cannot carry) is this answer's fault, not the
// session's: the master gets genErr for the request and the session goes on.
static void encode_gen_err(ber_writer &out, const request_pdu *pdu)
{
    int index = unencodable_binding(pdu);
    log_printf(stderr, "%s: response to request %d cannot be encoded (binding %d), sent genErr  (SMUX4027)\n",
               PROGRAM_NAME, pdu->request_id, index);
    out = ber_writer(SMUX_MAX_PDU);
    encode_error_answer(out, pdu, SNMP_GEN_ERR, index, true);
    if (out.failed()) {  // even a name fails: the request-id alone still answers
        out = ber_writer(SMUX_MAX_PDU);
        encode_error_answer(out, pdu, SNMP_GEN_ERR, index, false);
    }
}

int smux_response(request_pdu *pdu)
{
    if (need_open_session() != 0)
        return -1;
    if (pdu == nullptr)
        return smux_fail(SMUX_BAD_ARGUMENT, "no PDU");
    ber_writer out(SMUX_MAX_PDU);
    encode_request(out, SNMP_GET_RESPONSE, pdu);
    if (out.failed() && out.bytes().size() > SMUX_MAX_PDU) {
        log_printf(stderr, "smux_response: answer of %zu bytes exceeds the master's limit of %zu, sent tooBig\n",
                   out.bytes().size(), SMUX_MAX_PDU);
        out = ber_writer(SMUX_MAX_PDU);
        encode_error_answer(out, pdu, SNMP_TOO_BIG, 0, true);
    }
    if (out.failed())
        encode_gen_err(out, pdu);
    return send_pdu(out, "response");
}

// The first string of the list that is longer than the master takes (it would reach the sinks
// as stale bytes), or nullptr.
static const octet_string *overlong_string(const varbind_list *bindings)
{
    for (const varbind_list *cell = bindings; cell != nullptr; cell = cell->next) {
        const octet_string *text = cell->binding != nullptr ? cell->binding->value.string : nullptr;
        if (text != nullptr && text->length > MAX_OCTET_STRING)
            return text;
    }
    return nullptr;
}

static void encode_trap_pdu(ber_writer &out, int generic, int specific, const varbind_list *bindings)
{
    static const uint32_t enterprise_ids[] = {1, 3, 6, 1, 4, 1, 619};
    const oid enterprise{7, const_cast<uint32_t *>(enterprise_ids)};
    auto since = std::chrono::steady_clock::now() - smux_process_start;
    auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() / 10;
    encode_trap(out, &enterprise, TRAP_AGENT_ADDRESS, generic, specific, static_cast<uint32_t>(ticks), bindings);
}

int smux_trap(int generic, int specific, const varbind_list *bindings)
{
    if (need_open_session() != 0)
        return -1;
    if (const octet_string *text = overlong_string(bindings))
        return smux_fail(SMUX_TOO_BIG, "a string of %d octets exceeds the master's limit of %d", text->length,
                         MAX_OCTET_STRING);
    ber_writer out(SMUX_MAX_PDU);
    encode_trap_pdu(out, generic, specific, bindings);
    return send_pdu(out, "trap");
}

bool smux_trap_fits(int generic, int specific, const varbind_list *bindings)
{
    if (overlong_string(bindings) != nullptr)
        return false;
    ber_writer out(SMUX_MAX_PDU);
    encode_trap_pdu(out, generic, specific, bindings);
    return out.bytes().size() <= SMUX_MAX_PDU;
}

int smux_close(int reason)
{
    release_event();
    if (!smux_session.socket)
        return smux_fail(SMUX_NO_CONNECTION, "no SMUX connection");
    if (smux_session.opened) {
        ber_writer out(SMUX_MAX_PDU);
        encode_close(out, reason);
        send_pdu(out, "close");  // going away anyway: a failed send changes nothing
    }
    drop_session();
    return 0;
}

int smux_descriptor()
{
    return smux_session.socket.get();
}

