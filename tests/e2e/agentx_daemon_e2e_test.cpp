// The daemon as an AgentX subagent while a set waits for its agent: a small scripted master shows
// that gets are answered at once meanwhile and that a resent TestSet is not acted on twice (snmpd
// itself holds every other request during a set, so it cannot show that); real snmpd shows what
// its timeouts make of a slow agent.
#include "tests/e2e/daemon.h"

#include "tests/agentx/pdu_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string STORAGE = ".1.3.6.1.4.1.619.11";
const std::string THRESHOLD = STORAGE + ".6.5.0";  // zlmSsTempThreshold.0, writable, 20 to 70
const std::vector<uint32_t> THRESHOLD_IDS = {1, 3, 6, 1, 4, 1, 619, 11, 6, 5, 0};
const std::vector<uint32_t> NAME_IDS = {1, 3, 6, 1, 4, 1, 619, 11, 6, 1, 0};
const std::vector<uint32_t> STORAGE_SYS_IDS = {1, 3, 6, 1, 4, 1, 619, 11, 6};
constexpr uint32_t SESSION = 42;
constexpr int READ_WAIT_MS = 15000;

// A PDU as a master sends it: network byte order, the given ids (and flags, session).
std::vector<uint8_t> master_pdu(uint8_t type, uint32_t transaction, uint32_t packet, const wire &payload,
                                uint8_t flags = 0, uint32_t session = SESSION)
{
    wire out;
    out.u8(1).u8(type).u8(static_cast<uint8_t>(AGENTX_NETWORK_BYTE_ORDER | flags)).u8(0);
    out.u32(session).u32(transaction).u32(packet).u32(static_cast<uint32_t>(payload.bytes.size()));
    out.bytes.insert(out.bytes.end(), payload.bytes.begin(), payload.bytes.end());
    return out.bytes;
}

// A TestSet of zlmSsTempThreshold.0 to `value`.
std::vector<uint8_t> threshold_set(uint32_t transaction, uint32_t packet, uint32_t value)
{
    wire set;
    set.vb(BER_INTEGER).oid(THRESHOLD_IDS).u32(value);
    return master_pdu(AGENTX_TEST_SET, transaction, packet, set);
}

// The master's side of one Unix socket connection at a time, reading whole PDUs.
class scripted_master {
public:
    explicit scripted_master(const std::string &path)
    {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener_, 2) != 0)
            listener_ = -1;
    }
    ~scripted_master()
    {
        if (peer_ >= 0)
            close(peer_);
        if (listener_ >= 0)
            close(listener_);
    }
    bool accept_peer()
    {
        pollfd p{listener_, POLLIN, 0};
        if (listener_ < 0 || poll(&p, 1, READ_WAIT_MS) <= 0)
            return false;
        if (peer_ >= 0)
            close(peer_);
        inbound_.clear();
        peer_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return peer_ >= 0;
    }
    void send(const std::vector<uint8_t> &bytes) { ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    // The next PDU from the daemon within `wait_ms`; false when none came.
    bool read(agentx_pdu *pdu, int wait_ms = READ_WAIT_MS)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            size_t used = 0;
            if (!inbound_.empty() && agentx_decode(inbound_.data(), inbound_.size(), pdu, &used) == 1) {
                last_bytes_.assign(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(used));
                inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(used));
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{peer_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            uint8_t chunk[4096];
            ssize_t n = recv(peer_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            inbound_.insert(inbound_.end(), chunk, chunk + n);
        }
    }
    // Closes the daemon's connection without a Close PDU, as a master that stops does.
    void hang_up()
    {
        if (peer_ >= 0)
            close(peer_);
        peer_ = -1;
    }
    // Answers the daemon's request, with noError unless `error` is given.
    void answer(const agentx_pdu &request, uint16_t error = 0)
    {
        wire payload;
        payload.u32(0).u16(error).u16(0);
        send(master_pdu(AGENTX_RESPONSE, request.header.transaction_id, request.header.packet_id, payload));
    }
    // The next PDU that is not a Notify, answering each Notify on the way (the example agent's own
    // trap may come at any time).
    bool read_past_notifies(agentx_pdu *pdu, int wait_ms = READ_WAIT_MS)
    {
        while (read(pdu, wait_ms)) {
            if (pdu->header.type != AGENTX_NOTIFY)
                return true;
            answer(*pdu);
        }
        return false;
    }

    // The bytes of the PDU that read() returned last (the decoder keeps no bindings of a PDU that a
    // master never gets, such as a Notify).
    const std::vector<uint8_t> &last_bytes() const { return last_bytes_; }

private:
    int listener_ = -1;
    int peer_ = -1;
    std::vector<uint8_t> inbound_;
    std::vector<uint8_t> last_bytes_;
};

// Whether the PDU's bytes hold the OID enterprises.619.0.`specific` that a Notify's snmpTrapOID.0
// carries (in network byte order: ..., 619, 0, specific).
bool carries_trap(const std::vector<uint8_t> &bytes, uint32_t specific)
{
    const uint8_t tail[] = {0, 0, 2, 0x6b, 0, 0, 0, 0, static_cast<uint8_t>(specific >> 24), static_cast<uint8_t>(specific >> 16),
                            static_cast<uint8_t>(specific >> 8), static_cast<uint8_t>(specific)};
    return std::search(bytes.begin(), bytes.end(), std::begin(tail), std::end(tail)) != bytes.end();
}

class AgentxWhileASetWaits : public testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(env_.prepare(), "");
    }
    // A new connection's Open, answered with session id SESSION.
    void accept_and_open(scripted_master &master)
    {
        ASSERT_TRUE(master.accept_peer()) << env_.err();
        agentx_pdu pdu;
        ASSERT_TRUE(master.read(&pdu)) << env_.err();
        ASSERT_EQ(pdu.header.type, AGENTX_OPEN);
        wire open_answer;
        open_answer.u32(0).u16(0).u16(0);
        master.send(master_pdu(AGENTX_RESPONSE, 0, pdu.header.packet_id, open_answer));
    }
    // Open, the five registrations and the cold start, each answered as snmpd does.
    void open_session(scripted_master &master)
    {
        ASSERT_NO_FATAL_FAILURE(accept_and_open(master));
        agentx_pdu pdu;
        for (int group = 0; group < 5; group++) {
            ASSERT_TRUE(master.read(&pdu)) << env_.err();
            ASSERT_EQ(pdu.header.type, AGENTX_REGISTER);
            EXPECT_EQ(pdu.header.session_id, SESSION);
            master.answer(pdu);
        }
        ASSERT_TRUE(master.read(&pdu)) << env_.err();
        ASSERT_EQ(pdu.header.type, AGENTX_NOTIFY);
        master.answer(pdu);
        ASSERT_TRUE(env_.wait_for_err("[quorvelsmux] Connect agent:")) << env_.err();
    }
    // The daemon started against a scripted master, its session open.
    scripted_master &start_scripted()
    {
        std::string socket = env_.snmp().path("scripted-master");
        master_ = std::make_unique<scripted_master>(socket);
        EXPECT_EQ(env_.start(false, {"QUORVELSMUXD_AGENTX=" + socket}), "");
        open_session(*master_);
        return *master_;
    }
    // The example agent stopped (SIGSTOP): a phase 1 request waits in its mailbox.
    pid_t stopped_agent()
    {
        pid_t agent = env_.agent_pid();
        EXPECT_GT(agent, 0);
        if (agent > 0) {
            EXPECT_EQ(kill(agent, SIGSTOP), 0);
        }
        return agent;
    }
    daemon_env env_;
    std::unique_ptr<scripted_master> master_;
};

TEST_F(AgentxWhileASetWaits, GetsAreAnsweredAndAResendIsNotActedOnTwice)
{
    scripted_master &master = start_scripted();
    pid_t agent = stopped_agent();
    ASSERT_GT(agent, 0);

    master.send(threshold_set(7, 100, 55));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    wire get;
    get.oid(NAME_IDS).oid({});
    master.send(master_pdu(AGENTX_GET, 8, 101, get));
    wire get_next;
    get_next.oid(STORAGE_SYS_IDS).oid({});
    master.send(master_pdu(AGENTX_GET_NEXT, 9, 102, get_next));
    master.send(threshold_set(7, 100, 55));  // the master's resend of the same TestSet

    agentx_pdu answer;
    ASSERT_TRUE(master.read(&answer, 3000)) << env_.err();
    EXPECT_EQ(describe(answer).rfind("response s=42 t=8 p=101", 0), 0u) << describe(answer);
    EXPECT_NE(describe(answer).find("STRING:\"storage01-enclosure\""), std::string::npos) << describe(answer);
    ASSERT_TRUE(master.read(&answer, 3000)) << env_.err();
    EXPECT_EQ(describe(answer).rfind("response s=42 t=9 p=102", 0), 0u) << describe(answer);
    EXPECT_NE(describe(answer).find("1.3.6.1.4.1.619.11.6.1.0="), std::string::npos) << describe(answer);
    EXPECT_FALSE(master.read(&answer, 500)) << "the TestSet is still being decided: " << describe(answer);

    ASSERT_EQ(kill(agent, SIGCONT), 0);
    ASSERT_TRUE(master.read(&answer)) << env_.err();
    EXPECT_EQ(describe(answer), "response s=42 t=7 p=100 up=" + std::to_string(answer.sys_up_time) + " error=0 index=0");
    EXPECT_FALSE(master.read(&answer, 1000)) << "one answer for the TestSet and its resend: " << describe(answer);
    wire none;
    master.send(master_pdu(AGENTX_COMMIT_SET, 7, 103, none));
    ASSERT_TRUE(master.read(&answer)) << env_.err();
    EXPECT_EQ(answer.header.packet_id, 103u);
    EXPECT_EQ(answer.error, 0);
    master.send(master_pdu(AGENTX_CLEANUP_SET, 7, 104, none));
    ASSERT_TRUE(env_.wait_for_err("quorvelsmux-agent: set storsys/system item 4")) << env_.err();
    EXPECT_EQ(count_of(env_.err(), "accepted set of storsys/system item 4"), 1u) << env_.err();
}

// What snmpd never sends, answered as RFC 2741 asks: gets of what is not there, a request of another
// session or context, a GetBulk whose answer would not fit one PDU.
TEST_F(AgentxWhileASetWaits, RequestsBeyondSnmpdsHabitsGetTheRfcsAnswers)
{
    scripted_master &master = start_scripted();

    wire get;
    get.oid({1, 3, 6, 1, 4, 1, 619, 11, 6, 99, 0}).oid({});  // no object there
    get.oid({1, 3, 6, 1, 4, 1, 619, 11, 6, 5, 7}).oid({});   // an object without that instance
    get.oid(NAME_IDS).oid({});
    master.send(master_pdu(AGENTX_GET, 1, 200, get));
    agentx_pdu answer;
    ASSERT_TRUE(master.read(&answer)) << env_.err();
    EXPECT_NE(describe(answer).find("error=0 index=0 1.3.6.1.4.1.619.11.6.99.0=noSuchObject "
                                    "1.3.6.1.4.1.619.11.6.5.7=noSuchInstance 1.3.6.1.4.1.619.11.6.1.0=STRING"),
              std::string::npos) << describe(answer);

    wire name;
    name.oid(NAME_IDS).oid({});
    master.send(master_pdu(AGENTX_GET, 2, 201, name, 0, SESSION + 1));
    ASSERT_TRUE(master.read(&answer)) << env_.err();
    EXPECT_EQ(answer.header.packet_id, 201u);
    EXPECT_EQ(answer.error, AGENTX_NOT_OPEN);
    wire in_context;
    in_context.str("other").oid(NAME_IDS).oid({});
    master.send(master_pdu(AGENTX_GET, 3, 202, in_context, AGENTX_NON_DEFAULT_CONTEXT));
    ASSERT_TRUE(master.read(&answer)) << env_.err();
    EXPECT_EQ(answer.header.packet_id, 202u);
    EXPECT_EQ(answer.error, AGENTX_UNSUPPORTED_CONTEXT);

    // 70 repeaters of 200 repetitions: more than one PDU carries, so fewer repetitions come back.
    wire bulk;
    bulk.u16(0).u16(200);
    for (int k = 0; k < 70; k++)
        bulk.oid(STORAGE_SYS_IDS).oid({});
    master.send(master_pdu(AGENTX_GET_BULK, 4, 203, bulk));
    ASSERT_TRUE(master.read(&answer)) << env_.err();
    EXPECT_EQ(answer.header.packet_id, 203u);
    EXPECT_EQ(answer.error, 0) << describe(answer).substr(0, 200);
    size_t cells = 0;
    for (const varbind_list *cell = answer.bindings.get(); cell != nullptr; cell = cell->next)
        cells++;
    EXPECT_GT(cells, 70u);
    EXPECT_LT(cells, 70u * 200u);
    EXPECT_TRUE(env_.running());
}

// Sets out of step: a second TestSet while one is undecided is answered at once, and a CleanupSet
// ends the undecided one without a late Response; the next TestSet is decided as usual.
TEST_F(AgentxWhileASetWaits, SecondTestSetIsRefusedAtOnceAndCleanupEndsAnUndecidedOne)
{
    scripted_master &master = start_scripted();
    pid_t agent = stopped_agent();
    ASSERT_GT(agent, 0);

    master.send(threshold_set(7, 100, 55));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    master.send(threshold_set(8, 101, 56));
    agentx_pdu answer;
    ASSERT_TRUE(master.read(&answer, 2000)) << "the second TestSet went unanswered\n" << env_.err();
    EXPECT_EQ(describe(answer).rfind("response s=42 t=8 p=101", 0), 0u) << describe(answer);
    EXPECT_EQ(answer.error, SNMP_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(answer.index, 1);

    wire none;
    master.send(master_pdu(AGENTX_CLEANUP_SET, 7, 102, none));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(agent, SIGCONT), 0);
    EXPECT_FALSE(master.read(&answer, 2000)) << "a late Response after CleanupSet: " << describe(answer);
    // A stopped agent blocked in its receive may still be handed the phase 1 by the kernel; then
    // its answer is discarded instead of taken back.
    if (env_.err().find("accepted set of storsys/system item 4") != std::string::npos) {
        EXPECT_TRUE(env_.wait_for_err("Reply 15 from mailbox 5 dropped: its request was given up  (SMUX3034)"))
            << env_.err();
    }

    master.send(threshold_set(9, 103, 57));
    ASSERT_TRUE(master.read(&answer)) << env_.err();
    EXPECT_EQ(describe(answer), "response s=42 t=9 p=103 up=" + std::to_string(answer.sys_up_time) + " error=0 index=0");
    master.send(master_pdu(AGENTX_CLEANUP_SET, 9, 104, none));
}

// The zlmSsTempThreshold.0 a Get of the scripted master reads now.
std::string threshold_read(scripted_master &master, uint32_t packet)
{
    wire get;
    get.oid(THRESHOLD_IDS).oid({});
    master.send(master_pdu(AGENTX_GET, 50, packet, get));
    agentx_pdu answer;
    if (!master.read_past_notifies(&answer))
        return "no answer";
    std::string text = describe(answer);
    size_t at = text.find("1.3.6.1.4.1.619.11.6.5.0=");
    return at == std::string::npos ? text : text.substr(at + 25);
}

// Each set PDU belongs to its transaction (RFC 2741 7.2.4): a TestSet of another transaction while
// one is open is refused without touching the open one, a CleanupSet of another transaction changes
// nothing, and the open one's CommitSet commits its own value.
TEST_F(AgentxWhileASetWaits, SetPdusActOnTheirOwnTransactionOnly)
{
    scripted_master &master = start_scripted();
    wire none;
    agentx_pdu answer;
    master.send(threshold_set(1, 100, 61));
    ASSERT_TRUE(master.read_past_notifies(&answer)) << env_.err();
    EXPECT_EQ(describe(answer), "response s=42 t=1 p=100 up=" + std::to_string(answer.sys_up_time) + " error=0 index=0");
    master.send(threshold_set(2, 101, 62));
    ASSERT_TRUE(master.read_past_notifies(&answer)) << env_.err();
    EXPECT_EQ(answer.header.packet_id, 101u);
    EXPECT_EQ(answer.error, SNMP_RESOURCE_UNAVAILABLE) << describe(answer);
    master.send(master_pdu(AGENTX_CLEANUP_SET, 9, 102, none));
    EXPECT_TRUE(env_.wait_for_err("AgentX cleanupset of transaction 9 ignored: it is not the open one  (SMUX4044)", 5))
        << env_.err();

    master.send(master_pdu(AGENTX_COMMIT_SET, 1, 103, none));
    ASSERT_TRUE(master.read_past_notifies(&answer)) << env_.err();
    EXPECT_EQ(answer.header.packet_id, 103u);
    EXPECT_EQ(answer.error, SNMP_NO_ERROR) << describe(answer);
    master.send(master_pdu(AGENTX_CLEANUP_SET, 1, 104, none));
    EXPECT_EQ(threshold_read(master, 105), "INTEGER:61");
    EXPECT_EQ(count_of(env_.err(), "accepted set of storsys/system item 4"), 1u) << env_.err();
}

// A CommitSet while its TestSet is still being decided commits nothing: commitFailed at once, and
// the agent never gets a phase 2 of it.
TEST_F(AgentxWhileASetWaits, CommitSetOfAnUndecidedTestSetFails)
{
    scripted_master &master = start_scripted();
    pid_t agent = stopped_agent();
    ASSERT_GT(agent, 0);
    wire none;
    agentx_pdu answer;
    master.send(threshold_set(1, 100, 61));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    master.send(master_pdu(AGENTX_COMMIT_SET, 1, 101, none));
    ASSERT_TRUE(master.read_past_notifies(&answer, 2000)) << env_.err();
    EXPECT_EQ(answer.header.packet_id, 101u) << describe(answer);
    EXPECT_EQ(answer.error, SNMP_COMMIT_FAILED) << describe(answer);

    ASSERT_EQ(kill(agent, SIGCONT), 0);
    ASSERT_TRUE(master.read_past_notifies(&answer)) << env_.err();
    EXPECT_EQ(answer.header.packet_id, 100u) << describe(answer);
    master.send(master_pdu(AGENTX_CLEANUP_SET, 1, 102, none));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(env_.err().find("quorvelsmux-agent: set storsys/system"), std::string::npos) << env_.err();
    EXPECT_EQ(threshold_read(master, 103), "INTEGER:45");
}

// What a master answered in one session is not an answer in the next: a TestSet there with the same
// ids is a new request, and its agent is asked.
TEST_F(AgentxWhileASetWaits, NewSessionAsksTheAgentForATestSetWithTheOldIds)
{
    scripted_master &master = start_scripted();
    wire none;
    agentx_pdu answer;
    master.send(threshold_set(1, 100, 61));
    ASSERT_TRUE(master.read_past_notifies(&answer)) << env_.err();
    EXPECT_EQ(answer.error, SNMP_NO_ERROR) << describe(answer);
    master.send(master_pdu(AGENTX_CLEANUP_SET, 1, 101, none));
    master.hang_up();

    open_session(master);
    master.send(threshold_set(1, 100, 61));
    ASSERT_TRUE(master.read_past_notifies(&answer)) << env_.err();
    EXPECT_EQ(answer.error, SNMP_NO_ERROR) << describe(answer);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the agent logs before it answers
    EXPECT_EQ(count_of(env_.err(), "accepted set of storsys/system item 4"), 2u) << env_.err();
    master.send(master_pdu(AGENTX_CLEANUP_SET, 1, 102, none));
}

// A set of an instance that does not exist is noCreation (the daemon creates no rows), and nothing
// reaches an agent.
TEST_F(AgentxWhileASetWaits, SetOfAMissingInstanceIsNoCreation)
{
    scripted_master &master = start_scripted();
    wire set;
    set.vb(BER_INTEGER).oid({1, 3, 6, 1, 4, 1, 619, 11, 6, 5, 7}).u32(50);
    master.send(master_pdu(AGENTX_TEST_SET, 1, 100, set));
    agentx_pdu answer;
    ASSERT_TRUE(master.read_past_notifies(&answer)) << env_.err();
    EXPECT_EQ(answer.error, SNMP_NO_CREATION) << describe(answer);
    EXPECT_EQ(answer.index, 1);
    wire none;
    master.send(master_pdu(AGENTX_CLEANUP_SET, 1, 101, none));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(env_.err().find("accepted set of"), std::string::npos) << env_.err();
}

// A master that accepts the connection and then never answers the Open, or a Register, is closed
// (reason timeouts) after 10 s and tried again.
TEST_F(AgentxWhileASetWaits, OpenOrRegisterNeverAnsweredIsClosedAndTriedAgain)
{
    std::string socket = env_.snmp().path("scripted-master");
    master_ = std::make_unique<scripted_master>(socket);
    ASSERT_EQ(env_.start(false, {"QUORVELSMUXD_AGENTX=" + socket}), "");
    scripted_master &master = *master_;
    ASSERT_TRUE(master.accept_peer()) << env_.err();
    agentx_pdu pdu;
    ASSERT_TRUE(master.read(&pdu)) << env_.err();
    ASSERT_EQ(pdu.header.type, AGENTX_OPEN);
    ASSERT_TRUE(master.read(&pdu, 13000)) << "the unanswered Open was never given up\n" << env_.err();
    EXPECT_EQ(pdu.header.type, AGENTX_CLOSE) << describe(pdu);
    EXPECT_EQ(pdu.close_reason, AGENTX_CLOSE_TIMEOUTS);
    EXPECT_NE(env_.err().find("AgentX open not answered within 10 s; closing the session  (SMUX4048)"),
              std::string::npos) << env_.err();

    ASSERT_NO_FATAL_FAILURE(accept_and_open(master));
    ASSERT_TRUE(master.read(&pdu)) << env_.err();
    ASSERT_EQ(pdu.header.type, AGENTX_REGISTER);
    ASSERT_TRUE(master.read(&pdu, 13000)) << "the unanswered Register was never given up\n" << env_.err();
    EXPECT_EQ(pdu.header.type, AGENTX_CLOSE) << describe(pdu);
    EXPECT_TRUE(env_.wait_for_err("not answered within 10 s; closing the session  (SMUX4048)", 1)) << env_.err();
    EXPECT_EQ(count_of(env_.err(), "(SMUX4048)"), 2u) << env_.err();

    open_session(master);
    EXPECT_TRUE(env_.running());
}

// After a session that served, a reconnect whose registrations are all refused (the master still
// holds the old ones) serves nothing: it is closed and tried again, with no cold start and no
// "registered again" for it.
TEST_F(AgentxWhileASetWaits, ReconnectWithEveryRegistrationRefusedIsClosedAndTriedAgain)
{
    scripted_master &master = start_scripted();
    master.hang_up();
    ASSERT_NO_FATAL_FAILURE(accept_and_open(master));
    agentx_pdu pdu;
    for (int group = 0; group < 5; group++) {
        ASSERT_TRUE(master.read(&pdu)) << env_.err();
        ASSERT_EQ(pdu.header.type, AGENTX_REGISTER) << describe(pdu);
        master.answer(pdu, AGENTX_DUPLICATE_REGISTRATION);
    }
    ASSERT_TRUE(master.read(&pdu)) << env_.err();
    EXPECT_EQ(pdu.header.type, AGENTX_CLOSE) << "the session that registered nothing went on: " << describe(pdu);
    EXPECT_TRUE(env_.wait_for_err("No group registered again with", 2)) << env_.err();
    EXPECT_NE(env_.err().find("(SMUX4049)"), std::string::npos) << env_.err();
    EXPECT_EQ(env_.err().find("(SMUX4046)"), std::string::npos) << env_.err();

    open_session(master);
    EXPECT_TRUE(env_.wait_for_err("registered again after", 2)) << env_.err();
}

// A Notify the master answers with an error was not delivered: it is sent again, three tries in
// all, and then dropped with a line that says so.
TEST_F(AgentxWhileASetWaits, NotifyAnsweredWithAnErrorIsSentAgain)
{
    scripted_master &master = start_scripted();
    ASSERT_EQ(env_.post_trap("storsys/system", 42, {1}), "");
    int tries = 0;
    agentx_pdu pdu;
    while (master.read(&pdu, 3000)) {
        ASSERT_EQ(pdu.header.type, AGENTX_NOTIFY) << describe(pdu);
        bool ours = carries_trap(master.last_bytes(), 42);
        tries += ours;
        master.answer(pdu, ours ? AGENTX_PROCESSING_ERROR : 0);
    }
    EXPECT_EQ(tries, 3) << env_.err();
    EXPECT_NE(env_.err().find("Can't send snmp trap: the master answered error 268 to it 3 times [dropped]  (SMUX4022)"),
              std::string::npos) << env_.err();
}

// A master that answers a Ping with notOpen no longer knows the session: it is lost, and opened
// again.
TEST_F(AgentxWhileASetWaits, PingAnsweredNotOpenEndsTheSession)
{
    scripted_master &master = start_scripted();
    agentx_pdu ping;
    ASSERT_TRUE(master.read_past_notifies(&ping, 40000)) << "no Ping of the idle session\n" << env_.err();
    ASSERT_EQ(ping.header.type, AGENTX_PING) << describe(ping);
    master.answer(ping, AGENTX_NOT_OPEN);
    EXPECT_TRUE(env_.wait_for_err("AgentX session lost", 5)) << env_.err();
    open_session(master);
}

// A tcp: master that neither accepts nor refuses a connect (its accept queue is full, so the
// kernel drops the daemon's SYN) is given up after 5 s, not after the kernel's two minutes: the
// outage is logged, and the master tried again after the back-off.
TEST_F(AgentxWhileASetWaits, TcpConnectThatHangsIsGivenUp)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(7705);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto *any = reinterpret_cast<sockaddr *>(&address);
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(listener, any, sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(filler, any, sizeof address), 0);  // takes the queue's one place, never accepted

    ASSERT_EQ(env_.start(false, {"QUORVELSMUXD_AGENTX=tcp:127.0.0.1:7705"}), "");
    EXPECT_TRUE(env_.wait_for_err("connect to tcp:127.0.0.1:7705: Connection timed out]  (SMUX4040)", 15)) << env_.err();
    EXPECT_TRUE(env_.running());
    close(filler);
    close(listener);
}

// A master that says nothing for 30 seconds is pinged; one that does not answer the Ping within 15
// seconds has lost the session.
TEST_F(AgentxWhileASetWaits, IdleSessionIsPingedAndLostWhenThePingGoesUnanswered)
{
    scripted_master &master = start_scripted();
    // The example agent's own trap may come meanwhile: left unanswered, it keeps the session idle.
    agentx_pdu ping;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    do {
        ASSERT_TRUE(master.read(&ping, 40000)) << "no Ping of the idle session\n" << env_.err();
    } while (ping.header.type == AGENTX_NOTIFY && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(ping.header.type, AGENTX_PING) << describe(ping);
    EXPECT_EQ(ping.header.session_id, SESSION);
    EXPECT_TRUE(env_.wait_for_err("AgentX session lost: no answer to a Ping  (SMUX4043)", 25)) << env_.err();
    EXPECT_TRUE(env_.running());
}

// Bytes that cannot be framed: the daemon says so with a Close (parseError) and opens a new session
// at once, not after the reconnect wait (300 seconds here).
TEST_F(AgentxWhileASetWaits, UnframeableBytesCloseWithParseErrorAndOpenAgainAtOnce)
{
    scripted_master &master = start_scripted();
    std::vector<uint8_t> bad = threshold_set(7, 100, 55);
    bad[0] = 2;  // version 2
    master.send(bad);
    agentx_pdu close;
    ASSERT_TRUE(master.read(&close, 5000)) << env_.err();
    EXPECT_EQ(close.header.type, AGENTX_CLOSE) << describe(close);
    EXPECT_EQ(close.close_reason, AGENTX_CLOSE_PARSE_ERROR);
    open_session(master);
    EXPECT_NE(env_.err().find("AgentX session lost"), std::string::npos) << env_.err();
}

// Through real snmpd: its timeouts decide what a slow agent costs.
// A Notify the master did not answer before the session ended is sent again, with its items,
// after the next session's cold start; one it answered is not.
TEST_F(AgentxWhileASetWaits, UnansweredNotifyIsSentAgainAfterTheReconnect)
{
    scripted_master &master = start_scripted();
    agentx_pdu pdu;
    ASSERT_EQ(env_.post_trap("storsys/system", 42, {1}), "");
    ASSERT_TRUE(master.read(&pdu)) << env_.err();
    ASSERT_EQ(pdu.header.type, AGENTX_NOTIFY);
    EXPECT_TRUE(carries_trap(master.last_bytes(), 42));
    master.answer(pdu);
    ASSERT_EQ(env_.post_trap("storsys/system", 43, {1}), "");
    ASSERT_TRUE(master.read(&pdu)) << env_.err();
    ASSERT_EQ(pdu.header.type, AGENTX_NOTIFY);
    EXPECT_TRUE(carries_trap(master.last_bytes(), 43));
    size_t unanswered_size = master.last_bytes().size();
    master.hang_up();  // before its Response

    open_session(master);
    // The example agent asks for its own trap 1 meanwhile; only 43 may come again, and once.
    int again = 0;
    while (master.read(&pdu, 3000)) {
        ASSERT_EQ(pdu.header.type, AGENTX_NOTIFY);
        EXPECT_FALSE(carries_trap(master.last_bytes(), 42)) << "trap 42 was delivered";
        if (carries_trap(master.last_bytes(), 43)) {
            again++;
            EXPECT_EQ(master.last_bytes().size(), unanswered_size) << "the same items";
        }
        master.answer(pdu);
    }
    EXPECT_EQ(again, 1) << env_.err();
}

class AgentxThroughSnmpd : public testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(env_.prepare(), "");
        ASSERT_EQ(env_.start(), "");
    }
    // A set of zlmSsTempThreshold.0 whose agent answers after `seconds`.
    process_result set_with_slow_agent(int seconds, const std::string &value)
    {
        pid_t agent = env_.agent_pid();
        EXPECT_GT(agent, 0);
        if (agent <= 0)
            return {};
        kill(agent, SIGSTOP);
        std::future<process_result> set = std::async(std::launch::async, [this, value] {
            return env_.snmp().client("snmpset", {"-v2c", "-c", "private", "-t", "30", "127.0.0.1", THRESHOLD, "i", value});
        });
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        kill(agent, SIGCONT);
        return set.get();
    }
    daemon_env env_{transport_kind::agentx};
};

TEST_F(AgentxThroughSnmpd, RaisedTimeoutLetsAFiveSecondAgentSucceed)
{
    process_result r = set_with_slow_agent(5, "52");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(env_.get({THRESHOLD}).find("INTEGER: 52"), std::string::npos) << env_.get({THRESHOLD});
}

// snmpd's own timeouts: one second, five resends (snmpd gives up after about 6 s). The daemon's
// default set wait fits inside them: a 3-s agent succeeds and is asked once; an 8-s agent's set
// fails with resourceUnavailable, and the session and the next get are not lost with it.
TEST(AgentxStock, QuickAgentSucceedsAndASlowOneFailsWithTheSessionKept)
{
    signal(SIGPIPE, SIG_IGN);
    daemon_env env(transport_kind::agentx, true);
    ASSERT_EQ(env.prepare(), "");
    ASSERT_EQ(env.start(), "");
    process_result quick = env.snmp().snmpset({THRESHOLD, "i", "50"});
    EXPECT_EQ(quick.status, 0) << quick.out << quick.err;

    pid_t agent = env.agent_pid();
    ASSERT_GT(agent, 0);
    kill(agent, SIGSTOP);
    std::future<process_result> set = std::async(std::launch::async, [&env] {
        return env.snmp().client("snmpset", {"-v2c", "-c", "private", "-t", "30", "127.0.0.1", THRESHOLD, "i", "53"});
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    kill(agent, SIGCONT);
    process_result slow = set.get();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(count_of(env.err(), "accepted set of storsys/system item 4"), 2u) << "once for 50, once for 53\n"
                                                                               << env.err() << slow.out << slow.err;
    EXPECT_EQ(env.err().find("AgentX session lost"), std::string::npos) << env.err();
    EXPECT_NE(env.get({STORAGE + ".6.1.0"}).find("storage01-enclosure"), std::string::npos);

    kill(agent, SIGSTOP);
    set = std::async(std::launch::async, [&env] {
        return env.snmp().client("snmpset", {"-v2c", "-c", "private", "-t", "30", "127.0.0.1", THRESHOLD, "i", "54"});
    });
    std::this_thread::sleep_for(std::chrono::seconds(8));
    kill(agent, SIGCONT);
    slow = set.get();
    EXPECT_NE(slow.status, 0) << slow.out;
    EXPECT_NE((slow.out + slow.err).find("resourceUnavailable"), std::string::npos) << slow.out << slow.err;
    EXPECT_NE(env.get({STORAGE + ".6.1.0"}).find("storage01-enclosure"), std::string::npos) << env.err();
    EXPECT_EQ(env.err().find("AgentX session lost"), std::string::npos) << env.err();
    EXPECT_NE(env.get({THRESHOLD}).find("INTEGER: 53"), std::string::npos) << env.get({THRESHOLD});
}

}  // namespace
