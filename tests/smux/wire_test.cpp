// SMUX session framing against a master socket that the test drives byte by byte: the cases
// that snmpd cannot be made to produce (partial PDUs, several PDUs in one read, garbage) and
// the calls that must fail without effect when there is no session.
#include "snmp/error.h"
#include "snmp/methods.h"
#include "snmp/mib.h"
#include "snmp/oid.h"
#include "snmp/pdu.h"
#include "snmp/peer.h"
#include "snmp/value.h"
#include "smux/wire.h"
#include "agentx/pdu.h"
#include "agentx/wire.h"
#include "tests/snmp/hex.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using oid_ptr = std::unique_ptr<oid, void (*)(oid *)>;

// Each test gets its own listening socket on a kernel-chosen loopback port, published through
// QUORVELSMUXD_SMUX before the test body runs, so smux_init connects to it.
class Session : public testing::Test {
protected:
    void SetUp() override
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // A backlog of one is enough, because each test accepts a single connection.
        ASSERT_EQ(listen(listener_, 1), 0);
        socklen_t size = sizeof address;
        // Port zero was bound, so the chosen port is read back here to build the address.
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size);
        std::string master = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        setenv("QUORVELSMUXD_SMUX", master.c_str(), 1);
    }

    void TearDown() override
    {
        // The library's session is closed first. When a test has already ended it, this call just
        // fails.
        smux_close(0);
        if (master_ >= 0)
            close(master_);
        if (listener_ >= 0)
            close(listener_);
        unsetenv("QUORVELSMUXD_SMUX");
    }

    // Connects, accepts and sends the open PDU; returns the open PDU's bytes as the master saw them.
    std::vector<uint8_t> open_session()
    {
        // fd_ is kept for the tests that wait on the descriptor with xselect.
        int fd = fd_ = smux_init(0);
        EXPECT_GE(fd, 0) << smux_info;
        // This accept has no time bound and relies on smux_init having started the connection.
        master_ = accept(listener_, nullptr, nullptr);
        EXPECT_GE(master_, 0);
        int result;
        // Same retry as in fake_master: while the open reports SMUX_NOT_YET, it waits up to a
        // second for writability before trying again.
        while ((result = smux_simple_open(identity_.get(), "test peer", "secret", 6)) == -1 && smux_errno == SMUX_NOT_YET) {
            pollfd writable{fd, POLLOUT, 0};
            poll(&writable, 1, 1000);
        }
        EXPECT_EQ(result, 0) << smux_info;
        return master_reads();
    }

    // One whole PDU as the master receives it (empty after a second without one).
    std::vector<uint8_t> master_reads()
    {
        std::vector<uint8_t> bytes;
        size_t total = 0;
        // Reads up to 4096 octets at a time until frame sees a whole element. The result holds
        // everything read, which is exactly one PDU when the peer has sent only one.
        while (ber_reader::frame(bytes.data(), bytes.size(), &total) != 1) {
            pollfd readable{master_, POLLIN, 0};
            uint8_t chunk[4096];
            // A poll timeout counts as n = 0, so a second of silence, end of stream and a read
            // error all give an empty result.
            ssize_t n = poll(&readable, 1, 1000) > 0 ? read(master_, chunk, sizeof chunk) : 0;
            if (n <= 0)
                return {};
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return bytes;
    }

    void master_sends(const std::string &text)
    {
        std::vector<uint8_t> bytes = hex(text);
        // A failed ASSERT inside this void helper returns only from the helper, not from the
        // calling test.
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    int listener_ = -1;
    int master_ = -1;
    int fd_ = -1;
    // Both oids are owned with free_oid as deleter. identity_ is what the peer opens with, and
    // subtree_ is what it registers.
    oid_ptr identity_{make_obj_id_from_dot("1.3.6.1.4.1.619.9999.1"), free_oid};
    oid_ptr subtree_{make_obj_id_from_dot("1.3.6.1.4.1.619.9999.2"), free_oid};
};

// A complete get request with request id 1, kept as text so that tests can send it whole or in
// pieces.
const char *const GET_SYS_DESCR =
    "a0 82 00 20 02 04 00 00 00 01 02 01 00 02 01 00 30 82 00 10 30 82 00 0c 06 08 2b 06 01 02 01 01 01 00 05 00";

TEST_F(Session, WithoutSessionEveryCallFailsWithoutEffect)
{
    // Makes sure no session is open, whatever state the library was left in.
    smux_close(0);
    smux_event *event = nullptr;
    request_pdu pdu{1, 0, 0, nullptr};
    struct call {
        const char *name;
        int result;
    };
    // The braced list evaluates every call, left to right, before the loop checks any result.
    for (call c : {call{"register", smux_register(subtree_.get(), -1, 2)}, call{"register null", smux_register(nullptr, -1, 0)},
                   call{"wait", smux_wait(&event, 0)}, call{"response", smux_response(&pdu)},
                   call{"trap", smux_trap(0, 0, nullptr)}, call{"close", smux_close(0)},
                   call{"open", smux_simple_open(identity_.get(), "x", "", 0)}}) {
        EXPECT_EQ(c.result, -1) << c.name;
        EXPECT_EQ(smux_errno, SMUX_NO_CONNECTION) << c.name;
    }
    // smux_wait without a session leaves the event pointer untouched.
    EXPECT_EQ(event, nullptr);
}

TEST_F(Session, OpenAndRegistrationGoOutAsPdus)
{
    EXPECT_EQ(to_hex(open_session()), "60 22 02 01 00 06 0a 2b 06 01 04 01 84 6b ce 0f 01 04 09 74 65 73 74 20 70 65 "
                                      "65 72 04 06 73 65 63 72 65 74");
    // The null subtree sends nothing, so the next PDU the master reads is the valid registration.
    EXPECT_EQ(smux_register(nullptr, -1, 2), -1) << "a null subtree fails without effect";
    EXPECT_EQ(smux_errno, SMUX_BAD_ARGUMENT);
    ASSERT_EQ(smux_register(subtree_.get(), -1, 2), 0) << smux_info;
    EXPECT_EQ(to_hex(master_reads()), "62 12 06 0a 2b 06 01 04 01 84 6b ce 0f 02 02 01 ff 02 01 02");
    // The reason given to smux_close becomes the single content octet of the close PDU: 41 01 03
    // for 3.
    ASSERT_EQ(smux_close(3), 0);
    EXPECT_EQ(to_hex(master_reads()), "41 01 03");
}

TEST_F(Session, PartialPduIsKeptUntilTheRestArrives)
{
    open_session();
    std::string whole = GET_SYS_DESCR;
    // Each octet takes three characters of text, so 3 * 7 sends the first seven octets. The wait
    // without seconds then finds only part of a PDU and reports SMUX_NOT_YET.
    master_sends(whole.substr(0, 3 * 7));
    smux_event *event = nullptr;
    EXPECT_EQ(smux_wait(&event, 0), -1);
    EXPECT_EQ(smux_errno, SMUX_NOT_YET);
    // The rest, from character 21 on, completes the PDU; the kept prefix and these bytes then
    // decode as one request.
    master_sends(whole.substr(3 * 7));
    ASSERT_EQ(smux_wait(&event, 1), 0) << smux_info;
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->tag, SNMP_GET);
    EXPECT_EQ(event->request->request_id, 1);
}

TEST_F(Session, SeveralPdusInOneReadAreDeliveredOneByOne)
{
    open_session();
    // Three PDUs in one write: two SOut with 0 and 1, then a register response whose four octets
    // give -1.
    master_sends("44 01 00 44 01 01 43 04 ff ff ff ff");
    smux_event *event = nullptr;
    // This first wait returns the first SOut, and the loop below shows that the other two are
    // already held by the library.
    ASSERT_EQ(smux_wait(&event, 1), 0);
    EXPECT_EQ(event->tag, SMUX_SOUT);
    EXPECT_EQ(event->value, 0);
    // Nothing more comes from the socket, yet xselect reports the buffered PDUs at once.
    for (int expected : {1, -1}) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(fd_, &reads);
        auto start = std::chrono::steady_clock::now();
        // A five-second timeout that must return within four shows that the buffered PDU made the
        // descriptor ready at once.
        ASSERT_EQ(xselect(fd_ + 1, &reads, nullptr, nullptr, 5), 1);
        EXPECT_TRUE(FD_ISSET(fd_, &reads));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        ASSERT_EQ(smux_wait(&event, 0), 0);
        EXPECT_EQ(event->value, expected);
    }
    fd_set reads;
    FD_ZERO(&reads);
    FD_SET(fd_, &reads);
    EXPECT_EQ(xselect(fd_ + 1, &reads, nullptr, nullptr, 0), 0) << "nothing left: a plain timeout";
}

TEST_F(Session, EndOfStreamIsACloseEventAndDropsTheConnection)
{
    open_session();
    master_sends("44 01");  // a PDU cut off by the master's end
    // Closing the master's socket ends the stream while the PDU is still incomplete.
    close(master_);
    master_ = -1;
    smux_event *event = nullptr;
    // End of stream arrives as an event, not an error: a close with SMUX_CLOSE_GOING_DOWN, after
    // which the session is gone.
    ASSERT_EQ(smux_wait(&event, 1), 0) << smux_info;
    EXPECT_EQ(event->tag, SMUX_CLOSE);
    EXPECT_EQ(event->value, SMUX_CLOSE_GOING_DOWN);
    EXPECT_EQ(smux_register(subtree_.get(), -1, 0), -1);
    EXPECT_EQ(smux_errno, SMUX_NO_CONNECTION);
    // Closing again fails too, because no connection is left.
    EXPECT_EQ(smux_close(0), -1);
}

TEST_F(Session, ClosePduFromTheMasterIsDeliveredWithItsReason)
{
    open_session();
    // Reason 5 arrives in the event as SMUX_CLOSE_AUTHENTICATION_FAILURE.
    master_sends("41 01 05");
    smux_event *event = nullptr;
    ASSERT_EQ(smux_wait(&event, 1), 0);
    EXPECT_EQ(event->tag, SMUX_CLOSE);
    EXPECT_EQ(event->value, SMUX_CLOSE_AUTHENTICATION_FAILURE);
    // Delivering the close ends the session, so the next wait reports no connection.
    EXPECT_EQ(smux_wait(&event, 0), -1);
    EXPECT_EQ(smux_errno, SMUX_NO_CONNECTION);
}

// name labels the instance, bytes is the hex the master sends, and first_octet is the tag the
// malformed event must carry.
struct garbage_case {
    const char *name;
    const char *bytes;
    int first_octet;
};

// Reuses the Session fixture, with one garbage_case per instance.
class SessionGarbage : public Session, public testing::WithParamInterface<garbage_case> {};

// Bytes that are no SMUX PDU come as a malformed event with their first octet: the session, not
// the daemon, is what they end.
TEST_P(SessionGarbage, IsAMalformedEvent)
{
    open_session();
    master_sends(GetParam().bytes);
    smux_event *event = nullptr;
    ASSERT_EQ(smux_wait(&event, 1), 0) << smux_info;
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(event->malformed);
    EXPECT_EQ(event->tag, GetParam().first_octet);
    // A malformed event carries no decoded request.
    EXPECT_EQ(event->request, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Bytes, SessionGarbage, testing::Values(
    garbage_case{"indefinite_length", "30 80 00 00", 0x30},
    garbage_case{"announces_4_GiB", "a0 84 ff ff ff ff 02", 0xa0},
    garbage_case{"announces_over_64_KiB", "a0 83 01 00 01", 0xa0},
    garbage_case{"bad_request", "a0 03 02 01 01", 0xa0}),
    case_name);

// A value BER cannot carry fails only its own answer: the master gets genErr naming the binding.
TEST_F(Session, UnencodableResponseIsReplacedByGenErr)
{
    open_session();
    const uint32_t name_ids[] = {1, 3, 6, 1, 4, 1, 619, 1, 0};
    const uint32_t bad_ids[] = {1, 40, 5};
    // The second value {1, 40, 5} has no BER encoding, because under a first arc of 1 the second
    // arc must stay below 40.
    varbind_list *second = make_varbind(oid_from(name_ids, 9), BER_OBJECT_ID, 0, 0, nullptr, oid_from(bad_ids, 3));
    varbind_list *first = make_varbind(oid_from(name_ids, 9), BER_INTEGER, 0, 7, nullptr, nullptr);
    first->next = second;
    // The request keeps ownership of both bindings, and the test frees them itself after the
    // answer is checked.
    request_pdu pdu{78, 0, 0, first};
    // stderr is captured to check the logged line that names request 78 and binding 2.
    testing::internal::CaptureStderr();
    ASSERT_EQ(smux_response(&pdu), 0) << smux_info;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "quorvelsmuxd: response to request 78 cannot be encoded (binding 2), sent genErr  (SMUX4027)"),
              std::string::npos);
    std::vector<uint8_t> sent = master_reads();
    smux_event answer;
    ASSERT_EQ(smux_decode_pdu(sent.data(), sent.size(), &answer), 0);
    EXPECT_EQ(answer.request->request_id, 78);
    EXPECT_EQ(answer.request->error_status, SNMP_GEN_ERR);
    // error_index is one-based, so 2 names the second binding, the unencodable one.
    EXPECT_EQ(answer.request->error_index, 2);
    EXPECT_EQ(answer.request->bindings->binding->value.type, BER_NULL);
    free_request_pdu(answer.request);
    free_varbind_list(pdu.bindings);
    // The session goes on.
    request_pdu next{79, 0, 0, nullptr};
    EXPECT_EQ(smux_response(&next), 0) << smux_info;
}

TEST_F(Session, OversizedResponseIsReplacedByTooBig)
{
    open_session();
    // Each sub-identifier of 4000000000 needs five octets, so OID_MAX_LENGTH of them plus the
    // longest octet string push the response past SMUX_MAX_PDU. The first two arcs are 1 and 3 so
    // that the OID stays encodable.
    std::vector<uint32_t> ids(OID_MAX_LENGTH, 4000000000u);
    ids[0] = 1;
    ids[1] = 3;
    std::string big(MAX_OCTET_STRING, 'x');
    request_pdu pdu{77, 0, 0,
                    make_varbind(oid_from(ids.data(), OID_MAX_LENGTH), 0x04, 0, 0,
                                 make_octetstring(big.data(), MAX_OCTET_STRING), nullptr)};
    testing::internal::CaptureStderr();
    ASSERT_EQ(smux_response(&pdu), 0) << smux_info;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("sent tooBig"), std::string::npos);
    std::vector<uint8_t> sent = master_reads();
    ASSERT_FALSE(sent.empty());
    // The replacement must itself fit within the master's limit.
    EXPECT_LE(sent.size(), SMUX_MAX_PDU);
    smux_event answer;
    ASSERT_EQ(smux_decode_pdu(sent.data(), sent.size(), &answer), 0);
    EXPECT_EQ(answer.tag, SNMP_GET_RESPONSE);
    EXPECT_EQ(answer.request->request_id, 77);
    EXPECT_EQ(answer.request->error_status, SNMP_TOO_BIG);
    // 0x05 is the NULL tag: the value is dropped, but the name comes back as it was given.
    EXPECT_EQ(answer.request->bindings->binding->value.type, 0x05);
    EXPECT_EQ(oid_cmp(answer.request->bindings->binding->name, pdu.bindings->binding->name), 0);
    free_request_pdu(answer.request);
    free_varbind_list(pdu.bindings);
}

TEST_F(Session, TrapBeyondTheMastersLimitIsRefusedUnsent)
{
    open_session();
    // Two 1000-octet strings together exceed the master's limit; either one alone fits.
    std::string text(1000, 't');
    varbind_list *list = make_varbind(text2oid("sysName.0"), 0x04, 0, 0, make_octet_from_text(text.c_str()), nullptr);
    list->next = make_varbind(text2oid("sysDescr.0"), 0x04, 0, 0, make_octet_from_text(text.c_str()), nullptr);
    EXPECT_EQ(smux_trap(6, 1, list), -1);
    EXPECT_EQ(smux_errno, SMUX_TOO_BIG);
    // An empty read after a second shows that nothing went out.
    EXPECT_TRUE(master_reads().empty());
    // The second binding is freed and unlinked, so the list holds one binding and the final free
    // does not release it twice.
    free_varbind_list(list->next);
    list->next = nullptr;
    ASSERT_EQ(smux_trap(6, 1, list), 0) << smux_info;
    std::vector<uint8_t> trap = master_reads();
    ASSERT_FALSE(trap.empty());
    EXPECT_EQ(trap[0], SNMP_TRAP);
    free_varbind_list(list);
}

// The fit check measures what the send would send: at the last length that fits the trap goes
// out within the master's limit, one octet more and both refuse it. It needs no session.
TEST_F(Session, TrapFitsAgreesWithTheSendAtTheLimit)
{
    std::string first(1000, 'f');
    // Builds a fresh owned list on each call, with the first string fixed at 1000 octets and the
    // second of the given length, so every probe is freed.
    auto list_with = [&](size_t length) {
        std::string second(length, 's');
        varbind_list *list = make_varbind(text2oid("sysName.0"), 0x04, 0, 0, make_octet_from_text(first.c_str()), nullptr);
        list->next = make_varbind(text2oid("sysDescr.0"), 0x04, 0, 0, make_octet_from_text(second.c_str()), nullptr);
        return varbind_list_owner(list);
    };
    size_t longest = 0;
    // Grows the second string one octet at a time until the fit check refuses. longest ends as the
    // last length that fits, bounded by MAX_OCTET_STRING.
    while (longest < MAX_OCTET_STRING && smux_trap_fits(6, 1, list_with(longest + 1).get()))
        longest++;
    ASSERT_GT(longest, 0u);
    ASSERT_LT(longest, 1000u) << "two such strings must exceed the master's limit";
    std::string overlong(MAX_OCTET_STRING + 1, 'o');
    // A single string one octet over MAX_OCTET_STRING must be refused by the fit check, however
    // small the rest of the PDU is.
    varbind_list_owner too_long(
        make_varbind(text2oid("sysName.0"), 0x04, 0, 0, octets_copy(overlong.data(), overlong.size()), nullptr));
    EXPECT_FALSE(smux_trap_fits(6, 1, too_long.get())) << "a string the master would return stale";

    // Only the sending half needs a session; the search above ran without one.
    open_session();
    for (size_t length : {longest, longest + 1}) {
        varbind_list_owner list = list_with(length);
        bool fits = smux_trap_fits(6, 1, list.get());
        EXPECT_EQ(fits, length == longest);
        EXPECT_EQ(smux_trap(6, 1, list.get()) == 0, fits) << length << ": " << smux_info;
        std::vector<uint8_t> trap = master_reads();
        if (fits) {
            EXPECT_LE(trap.size(), SMUX_MAX_PDU);
            // One more content octet can grow the PDU by two when a length field gets longer, so
            // the largest fit may stop one octet short of the limit.
            EXPECT_GE(trap.size(), SMUX_MAX_PDU - 1) << "the most that fits";
        } else {
            EXPECT_EQ(smux_errno, SMUX_TOO_BIG);
            EXPECT_TRUE(trap.empty());
        }
    }
    EXPECT_EQ(smux_trap(6, 1, too_long.get()), -1);
    EXPECT_EQ(smux_errno, SMUX_TOO_BIG);
}

TEST_F(Session, WaitWithSecondsWaitsForTheMaster)
{
    open_session();
    // The master sends after 200 ms from another thread, while smux_wait is blocking.
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        master_sends("43 04 00 00 00 00");
    });
    smux_event *event = nullptr;
    int result = smux_wait(&event, 5);
    // The thread is joined before any assertion can return, so it is never destroyed while still
    // joinable.
    later.join();
    ASSERT_EQ(result, 0) << smux_info;
    EXPECT_EQ(event->tag, SMUX_RRSP);
    EXPECT_EQ(event->value, 0);
}

TEST_F(Session, RefusedConnectionFailsAtInitOrOpen)
{
    // With the listener closed, nothing accepts on the port, so the connection is refused.
    close(listener_);
    listener_ = -1;
    int fd = smux_init(0);
    int result = fd;
    // The refusal may show at smux_init, or only at the open once the connect completes. Both
    // paths must end in SMUX_SYSTEM_ERROR.
    if (fd >= 0) {
        do {
            pollfd writable{fd, POLLOUT, 0};
            poll(&writable, 1, 1000);
            result = smux_simple_open(identity_.get(), "x", "", 0);
        } while (result == -1 && smux_errno == SMUX_NOT_YET);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(smux_errno, SMUX_SYSTEM_ERROR);
    EXPECT_NE(std::string(smux_info).find("refused"), std::string::npos) << smux_info;
}

TEST(SessionAddress, BadOverrideFailsInit)
{
    // A plain TEST without the fixture's listener, so it sets and removes the variable itself.
    setenv("QUORVELSMUXD_SMUX", "nohostport", 1);
    EXPECT_EQ(smux_init(0), -1);
    EXPECT_EQ(smux_errno, SMUX_BAD_ARGUMENT);
    unsetenv("QUORVELSMUXD_SMUX");
}

}  // namespace
