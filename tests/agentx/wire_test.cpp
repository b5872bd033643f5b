// AgentX connection against a scripted master on a Unix socket in a temporary directory: PDUs
// cut across reads, several in one read, the ways a connection ends, and the calls that must fail
// without effect when there is no connection.
#include "agentx/wire.h"
#include "snmp/error.h"
#include "smux/wire.h"
#include "tests/agentx/pdu_builder.h"
#include "tests/snmp/hex.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Plays the AgentX master against the library's subagent side. SetUp makes a private directory
// with a listening Unix socket and points QUORVELSMUXD_AGENTX at it, so agentx_connect reaches
// that listener; TearDown disconnects and removes it all. After connect_both, master_sends and
// master_reads move raw bytes on the master's end while the tests call agentx_send and
// agentx_receive on the other. Builders make get-next, commit-set, version-2 and close PDUs, the
// ways a connection ends run from one parameter table, and a TCP test forks a child into its own
// mount namespace to control name lookup. WAIT_MS bounds each wait the master makes for a byte.
constexpr int WAIT_MS = 2000;

// The connection is held by the agentx_ functions themselves, not by the fixture, so each test
// must leave it closed for the next one.
class AgentxSession : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the created
        // directory's name.
        char pattern[] = "/tmp/qsmux-agentx.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::string path = dir_ + "/master";
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf cuts a path longer than sun_path instead of overflowing it; this path is far
        // below its 108 bytes.
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // A backlog of one suffices: each test makes at most one connection.
        ASSERT_EQ(listen(listener_, 1), 0);
        // The overwrite flag of 1 replaces any value left by the environment or an earlier test.
        setenv("QUORVELSMUXD_AGENTX", path.c_str(), 1);
    }

    void TearDown() override
    {
        // Called unconditionally, since tests that never connected or were already dropped also
        // come through here.
        agentx_disconnect();
        if (master_ >= 0)
            close(master_);
        if (listener_ >= 0)
            close(listener_);
        unsetenv("QUORVELSMUXD_AGENTX");
        // remove_all takes the socket file with its directory.
        std::filesystem::remove_all(dir_);
    }

    // Connects the subagent's side and accepts it.
    void connect_both()
    {
        fd_ = agentx_connect(0);
        ASSERT_GE(fd_, 0) << smux_info;
        // A Unix socket's connect completes at once; the TCP test instead has to poll for
        // writability before agentx_connected reports 1.
        ASSERT_EQ(agentx_connected(), 1) << "a Unix socket connects at once";
        master_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(master_, 0);
    }

    void master_sends(const std::vector<uint8_t> &bytes)
    {
        // A short write fails the test rather than being retried.
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // One whole PDU as the master receives it; empty when none came in time.
    std::vector<uint8_t> master_reads()
    {
        std::vector<uint8_t> bytes;
        agentx_header header;
        size_t total = 0;
        // The loop reads while agentx_frame returns 0, a single byte at a time, so it stops
        // exactly at the end of one PDU and leaves any following PDU in the socket; a ping stops
        // after 20 bytes because its header gives a payload length of 0.
        while (agentx_frame(bytes.data(), bytes.size(), &header, &total) == 0) {
            pollfd readable{master_, POLLIN, 0};
            uint8_t byte;
            // Timeout or end of stream gives an empty vector, which then fails the callers'
            // comparisons of content or size.
            if (poll(&readable, 1, WAIT_MS) <= 0 || read(master_, &byte, 1) != 1)
                return {};
            bytes.push_back(byte);
        }
        return bytes;
    }

    // The next PDU, waiting for it; fails the test when none comes.
    agentx_pdu receive()
    {
        agentx_pdu pdu;
        // The 2 is in the unit that makes 3600 an hour in SignalEndsTheWait. EXPECT rather than
        // ASSERT: on failure the default pdu is returned and the checks that follow fail on it.
        EXPECT_EQ(agentx_receive(&pdu, 2), 0) << smux_info;
        return pdu;
    }

    std::string dir_;
    int listener_ = -1;
    int master_ = -1;
    // The descriptor agentx_connect returned, compared against agentx_descriptor.
    int fd_ = -1;
};

// Bytes 12 to 15 of the header hold the packet id in network order, so byte 15 is its low byte:
// get_next(3) shows up as p=3, for ids below 256.
std::vector<uint8_t> get_next(uint32_t packet)
{
    wire w{true, {}};
    // Prefix 2 expands to 1.3.6.1.2, so the range runs from 1.3.6.1.2.1.1.1.0, included by the
    // flag 1, to 1.3.6.1.2.1.1.2.
    w.oid({1, 1, 1, 0}, 2, 1).oid({1, 1, 2}, 2);
    std::vector<uint8_t> bytes = pdu(AGENTX_GET_NEXT, 0, w);
    bytes[15] = static_cast<uint8_t>(packet);
    return bytes;
}

std::vector<uint8_t> commit_set(bool network_order)
{
    // With network_order false the header is little-endian; the builder's packet id shows as p=9.
    return pdu(AGENTX_COMMIT_SET, 0, wire{network_order, {}});
}

TEST_F(AgentxSession, WithoutConnectionEveryCallFailsWithoutEffect)
{
    agentx_writer ping;
    agentx_encode_ping(ping, agentx_ids{});
    agentx_pdu pdu;
    EXPECT_EQ(agentx_send(ping), -1);
    EXPECT_EQ(smux_errno, SMUX_NO_CONNECTION);
    EXPECT_EQ(agentx_receive(&pdu, 0), -1);
    EXPECT_EQ(smux_errno, SMUX_NO_CONNECTION);
    EXPECT_EQ(agentx_connected(), -1);
    EXPECT_EQ(agentx_descriptor(), -1);
    EXPECT_FALSE(agentx_buffered());

    struct setting {
        const char *value;
        int code;
    };
    std::string missing = dir_ + "/nobody";
    // An empty value, a tcp: value without the :port that later tests append, and the path of a
    // socket that does not exist each fail with their own code.
    for (setting s : {setting{"", SMUX_NO_CONNECTION}, setting{"tcp:127.0.0.1", SMUX_BAD_ARGUMENT},
                      setting{missing.c_str(), SMUX_SYSTEM_ERROR}}) {
        setenv("QUORVELSMUXD_AGENTX", s.value, 1);
        EXPECT_EQ(agentx_connect(0), -1) << s.value;
        EXPECT_EQ(smux_errno, s.code) << s.value << ": " << smux_info;
        // No failed attempt leaves a descriptor behind.
        EXPECT_EQ(agentx_descriptor(), -1);
    }
}

TEST_F(AgentxSession, PduGoesOutWholeOnACloseOnExecDescriptor)
{
    connect_both();
    EXPECT_EQ(agentx_descriptor(), fd_);
    EXPECT_TRUE(fcntl(fd_, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(fd_, F_GETFL) & O_NONBLOCK);
    agentx_writer ping;
    agentx_encode_ping(ping, agentx_ids{3, 0, 7});
    ASSERT_EQ(agentx_send(ping), 0) << smux_info;
    // Version 1, type 0x0d for ping, flags 0x10 for network byte order, session 3 in bytes 4 to 7,
    // packet 7 in bytes 12 to 15, payload length 0.
    EXPECT_EQ(to_hex(master_reads()), "01 0d 10 00 00 00 00 03 00 00 00 00 00 00 00 07 00 00 00 00");

    agentx_writer failed;
    // A register with a null subtree fails while being encoded, and agentx_send refuses the failed
    // writer.
    agentx_encode_register(failed, agentx_ids{}, 0, 127, nullptr);
    EXPECT_EQ(agentx_send(failed), -1);
    EXPECT_EQ(smux_errno, SMUX_BAD_ARGUMENT);
    EXPECT_NE(std::string(smux_info).find("without a subtree"), std::string::npos) << smux_info;
    EXPECT_EQ(agentx_descriptor(), fd_) << "a refused PDU sends nothing and keeps the connection";
}

TEST_F(AgentxSession, PartialPduIsKeptUntilTheRestArrives)
{
    connect_both();
    std::vector<uint8_t> whole = get_next(1);
    agentx_pdu pdu;
    // Cut inside the header, then inside the payload.
    for (auto [from, to] : {std::pair<size_t, size_t>{0, 7}, {7, 30}}) {
        master_sends({whole.begin() + static_cast<std::ptrdiff_t>(from), whole.begin() + static_cast<std::ptrdiff_t>(to)});
        EXPECT_EQ(agentx_receive(&pdu, 0), -1);
        EXPECT_EQ(smux_errno, SMUX_NOT_YET);
        // Bytes held short of a whole PDU do not count as buffered, so a caller still has to wait
        // on the socket.
        EXPECT_FALSE(agentx_buffered());
    }
    master_sends({whole.begin() + 30, whole.end()});
    std::vector<uint8_t> bytes;
    // The third argument receives the PDU's raw bytes.
    ASSERT_EQ(agentx_receive(&pdu, 2, &bytes), 0) << smux_info;
    EXPECT_EQ(describe(pdu), "get-next s=7 t=8 p=1 [1.3.6.1.2.1.1.1.0 .. 1.3.6.1.2.1.1.2)");
    EXPECT_EQ(bytes, whole) << "the PDU's bytes as they came";
}

TEST_F(AgentxSession, SeveralPdusInOneReadAreHandedOutOneByOne)
{
    connect_both();
    std::vector<uint8_t> bytes = get_next(1);
    // A little-endian PDU between two big-endian ones: byte order is taken from each PDU's own
    // header.
    std::vector<uint8_t> little = commit_set(false);
    bytes.insert(bytes.end(), little.begin(), little.end());
    std::vector<uint8_t> third = get_next(3);
    bytes.insert(bytes.end(), third.begin(), third.end());
    master_sends(bytes);
    // All three PDUs arrived together, so the two left behind sit in the library's buffer and not
    // in the socket.
    EXPECT_EQ(receive().header.packet_id, 1u);
    // Nothing more comes from the socket, yet xselect reports the buffered PDUs at once.
    for (const char *expected : {"commit-set s=7 t=8 p=9", "get-next s=7 t=8 p=3 [1.3.6.1.2.1.1.1.0 .. 1.3.6.1.2.1.1.2)"}) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(fd_, &reads);
        // xselect counts the buffered PDU as readiness on fd_, although the socket itself has
        // nothing to read.
        ASSERT_EQ(xselect(fd_ + 1, &reads, nullptr, nullptr, 5), 1);
        EXPECT_TRUE(FD_ISSET(fd_, &reads));
        agentx_pdu pdu;
        ASSERT_EQ(agentx_receive(&pdu, 0), 0) << smux_info;
        EXPECT_EQ(describe(pdu), expected);
    }
    fd_set reads;
    FD_ZERO(&reads);
    FD_SET(fd_, &reads);
    // Once the buffer is empty, a zero timeout returns 0.
    EXPECT_EQ(xselect(fd_ + 1, &reads, nullptr, nullptr, 0), 0) << "nothing left: a plain timeout";
}

// The handler writes only this volatile sig_atomic_t, the type a handler may write.
volatile sig_atomic_t timer_fired = 0;

void on_timer(int)
{
    timer_fired = 1;
}

// The daemon's interval timer ends its waits; a wait that outlived it would hold the main loop.
TEST_F(AgentxSession, SignalEndsTheWait)
{
    connect_both();
    struct sigaction action{};
    // Without SA_RESTART the signal interrupts the blocked call rather than restarting it.
    action.sa_handler = on_timer;  // no SA_RESTART, like the daemon's timer
    struct sigaction saved;
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    timer_fired = 0;
    // A zero interval with a value of 100000 microseconds fires once, after 0.1 s.
    itimerval once{{0, 0}, {0, 100000}};
    setitimer(ITIMER_REAL, &once, nullptr);
    agentx_pdu pdu;
    int result = agentx_receive(&pdu, 3600);  // without the signal, an hour: the test's time limit fails it
    // The old handler is restored before any check can end the test.
    sigaction(SIGALRM, &saved, nullptr);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(smux_errno, SMUX_NOT_YET);
    EXPECT_EQ(timer_fired, 1);
    // An interrupted wait keeps the connection.
    EXPECT_EQ(agentx_descriptor(), fd_);
}

TEST_F(AgentxSession, MalformedPduIsHandedOutAndTheStreamGoesOn)
{
    connect_both();
    wire bad{true, {}};
    // Four bytes of payload on a commit-set, which makes it malformed.
    bad.u32(0);  // a commit-set carries no payload
    std::vector<uint8_t> bytes = pdu(AGENTX_COMMIT_SET, 0, bad);
    std::vector<uint8_t> next = get_next(2);
    bytes.insert(bytes.end(), next.begin(), next.end());
    master_sends(bytes);
    agentx_pdu pdu = receive();
    EXPECT_EQ(pdu.outcome, agentx_outcome::malformed);
    // The header still decoded, so the builder's packet id 9 is reported.
    EXPECT_EQ(pdu.header.packet_id, 9u);
    EXPECT_NE(std::string(smux_info).find("payload where none belongs"), std::string::npos) << smux_info;
    // The header's length let the reader step over the bad payload, so the next PDU frames
    // normally.
    EXPECT_EQ(receive().header.packet_id, 2u);
    EXPECT_EQ(agentx_descriptor(), fd_);
}

struct ending_case {
    const char *name;
    // info is a substring expected in smux_info; the empty string of the last case matches any
    // text.
    std::vector<uint8_t> bytes;  // what the master sends before the end
    bool reset;                  // the master leaves a PDU of ours unread, which resets the connection
    uint8_t reason;
    const char *info;
};

class AgentxEnding : public AgentxSession, public testing::WithParamInterface<ending_case> {};

TEST_P(AgentxEnding, IsACloseAndDropsTheConnection)
{
    const ending_case &c = GetParam();
    connect_both();
    if (c.reset) {
        agentx_writer ping;
        agentx_encode_ping(ping, agentx_ids{});
        ASSERT_EQ(agentx_send(ping), 0);
    }
    if (!c.bytes.empty())
        master_sends(c.bytes);
    // For parse errors and the master's own close, the master's end stays open, the former so that
    // it can still read the subagent's Close; every other case needs it closed to cause end of
    // stream or a reset.
    if (c.reason != AGENTX_CLOSE_BY_MANAGER && c.reason != AGENTX_CLOSE_PARSE_ERROR) {
        close(master_);
        master_ = -1;
    }
    // Each ending is handed out as a decoded Close PDU with its reason.
    agentx_pdu pdu = receive();
    EXPECT_EQ(pdu.header.type, AGENTX_CLOSE);
    EXPECT_EQ(pdu.outcome, agentx_outcome::decoded);
    EXPECT_EQ(pdu.close_reason, c.reason);
    EXPECT_NE(std::string(smux_info).find(c.info), std::string::npos) << smux_info;
    if (c.reason == AGENTX_CLOSE_PARSE_ERROR) {
        // The master hears why before the connection goes: a Close(parseError) of its session.
        std::vector<uint8_t> close = master_reads();
        // A Close carries a 4-byte payload: the reason byte and three reserved bytes.
        ASSERT_EQ(close.size(), AGENTX_HEADER_SIZE + 4);
        EXPECT_EQ(close[1], AGENTX_CLOSE);
        EXPECT_EQ(close[AGENTX_HEADER_SIZE], AGENTX_CLOSE_PARSE_ERROR);
    }
    // After any ending the connection is gone, and later receives report no connection.
    EXPECT_EQ(agentx_descriptor(), -1);
    EXPECT_EQ(agentx_receive(&pdu, 0), -1);
    EXPECT_EQ(smux_errno, SMUX_NO_CONNECTION);
}

std::vector<uint8_t> version_2()
{
    std::vector<uint8_t> bytes = commit_set(true);
    // Version 2 in the first byte means the stream cannot be framed.
    bytes[0] = 2;
    return bytes;
}

std::vector<uint8_t> close_by_manager()
{
    wire w{true, {}};
    // Reason byte, a reserved byte and a reserved 16 bits.
    w.u8(AGENTX_CLOSE_BY_MANAGER).u8(0).u16(0);
    return pdu(AGENTX_CLOSE, 0, w);
}

INSTANTIATE_TEST_SUITE_P(Table, AgentxEnding, testing::Values(
    ending_case{"end of stream", {}, false, AGENTX_CLOSE_SHUTDOWN, "end of stream"},
    ending_case{"end of stream inside a PDU", {0x01, 0x06, 0x10}, false, AGENTX_CLOSE_SHUTDOWN, "3 bytes of a PDU left"},
    ending_case{"reset", {}, true, AGENTX_CLOSE_OTHER, "Connection reset"},
    ending_case{"bytes that cannot be framed", version_2(), false, AGENTX_CLOSE_PARSE_ERROR, "version 2"},
    ending_case{"close from the master", close_by_manager(), false, AGENTX_CLOSE_BY_MANAGER, ""}),
    case_name);

// The get-next after the Close is dropped with the connection, not handed out.
TEST_F(AgentxSession, PduAfterTheMastersCloseIsNotHandedOut)
{
    connect_both();
    std::vector<uint8_t> bytes = close_by_manager();
    std::vector<uint8_t> late = get_next(4);
    bytes.insert(bytes.end(), late.begin(), late.end());
    master_sends(bytes);
    EXPECT_EQ(receive().close_reason, AGENTX_CLOSE_BY_MANAGER);
    agentx_pdu pdu;
    EXPECT_EQ(agentx_receive(&pdu, 0), -1);
    EXPECT_EQ(smux_errno, SMUX_NO_CONNECTION);
}

TEST_F(AgentxSession, StalledSendDropsTheConnection)
{
    connect_both();
    int small = 4096;
    // With both buffers shrunk to 4096 bytes and a master that never reads, the 240000 octets of
    // payload cannot all leave, so the send stalls.
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(master_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string big(60000, 'x');
    agentx_writer out;
    // A response header followed by two 32-bit fields before the octet strings.
    out.header(AGENTX_RESPONSE, 0, agentx_ids{});
    out.u32(0);
    out.u32(0);
    for (int i = 0; i < 4; i++)
        out.octets(big.data(), big.size());
    out.finish();
    ASSERT_FALSE(out.failed()) << out.reason();
    EXPECT_EQ(agentx_send(out), -1);
    // The stalled send reports SMUX_LOST instead of blocking.
    EXPECT_EQ(smux_errno, SMUX_LOST);
    EXPECT_NE(std::string(smux_info).find("master took"), std::string::npos) << smux_info;
    EXPECT_EQ(agentx_descriptor(), -1) << "part of a PDU went out: nothing after it could be framed";
}

TEST_F(AgentxSession, TcpMasterIsConnectedWithoutBlocking)
{
    int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(tcp, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // sin_port left at zero makes the kernel choose a free port, which getsockname then reads
    // back.
    ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(tcp, 1), 0);
    getsockname(tcp, reinterpret_cast<sockaddr *>(&address), &size);
    std::string master = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    setenv("QUORVELSMUXD_AGENTX", master.c_str(), 1);
    fd_ = agentx_connect(0);
    ASSERT_GE(fd_, 0) << smux_info;
    agentx_pdu none;
    EXPECT_EQ(agentx_receive(&none, 0), -1);
    // Whether or not the connection is complete yet, no PDU can have arrived.
    EXPECT_EQ(smux_errno, SMUX_NOT_YET) << "being made or made, there is nothing yet: " << smux_info;
    pollfd writable{fd_, POLLOUT, 0};
    // Writability marks the end of the non-blocking connect.
    ASSERT_EQ(poll(&writable, 1, WAIT_MS), 1);
    ASSERT_EQ(agentx_connected(), 1) << smux_info;
    master_ = accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
    close(tcp);
    ASSERT_GE(master_, 0);
    agentx_writer ping;
    agentx_encode_ping(ping, agentx_ids{1, 2, 3});
    ASSERT_EQ(agentx_send(ping), 0) << smux_info;
    // A ping has no payload, so the master reads exactly one header.
    EXPECT_EQ(master_reads().size(), AGENTX_HEADER_SIZE);
    master_sends(get_next(5));
    EXPECT_EQ(receive().header.packet_id, 5u);
}

// A name with two addresses, the master listening on only one: whichever getaddrinfo gives first,
// the connection is made. The name is put into /etc/hosts of a mount namespace of a child.
TEST(AgentxTcpMaster, EveryAddressOfTheNameIsTried)
{
    std::string hosts = testing::TempDir() + "agentx-hosts";
    {
        FILE *file = fopen(hosts.c_str(), "w");
        ASSERT_NE(file, nullptr);
        // Both loopback addresses under one name, IPv6 listed first.
        fputs("::1 twohomes\n127.0.0.1 twohomes\n", file);
        fclose(file);
    }
    // Each round listens on only one family, so one of the name's two addresses refuses and the
    // other accepts.
    for (int family : {AF_INET, AF_INET6}) {
        int tcp = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(tcp, 0);
        sockaddr_storage address{};
        socklen_t size = 0;
        if (family == AF_INET) {
            auto *in = reinterpret_cast<sockaddr_in *>(&address);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof *in;
        } else {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            size = sizeof *in6;
        }
        ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr *>(&address), size), 0) << strerror(errno);
        ASSERT_EQ(listen(tcp, 1), 0);
        getsockname(tcp, reinterpret_cast<sockaddr *>(&address), &size);
        uint16_t port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&address)->sin_port
                                                : reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
        pid_t child = fork();
        if (child == 0) {
            // The child gets its own mount namespace, makes its mounts private so the bind does
            // not reach the parent, and lays the file over /etc/hosts; without the privilege for
            // this it exits with 3.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
                _exit(3);
            setenv("QUORVELSMUXD_AGENTX", ("tcp:twohomes:" + std::to_string(port)).c_str(), 1);
            if (agentx_connect(0) < 0)
                _exit(1);
            // 200 tries of up to 10 ms each give it about two seconds.
            for (int tries = 0; tries < 200; tries++) {
                pollfd writable{agentx_descriptor(), POLLOUT, 0};
                poll(&writable, 1, 10);
                int made = agentx_connected();
                // agentx_connected returns 0 while still connecting, a positive value once
                // connected and a negative one on failure.
                if (made != 0)
                    _exit(made > 0 ? 0 : 1);
            }
            _exit(2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(tcp);
        // A child killed by a signal fails here, before the exit code is examined.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "family " << family
                                          << ": 1: not connected; 2: still connecting; 3: no mount";
    }
}

}  // namespace
