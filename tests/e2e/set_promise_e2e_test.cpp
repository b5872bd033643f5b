// What a set's answer promises, against real snmpd over both transports: an acknowledged set
// reaches its agent however late that agent reads, a refused one is never reported done, and one
// agent gets one set at a time. The test plays the record's owner on the real queue (the example
// agent is stopped first), so that it decides exactly when each request is read and answered.
#include "tests/e2e/daemon.h"

#include "mail/layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

const std::string STORAGE = ".1.3.6.1.4.1.619.11";
const std::string THRESHOLD = STORAGE + ".6.5.0";    // zlmSsTempThreshold.0, writable
const std::string TEMPERATURE = STORAGE + ".6.4.0";  // zlmSsTemperature.0, read-only
const std::string NAME = STORAGE + ".6.1.0";         // zlmSsName.0
constexpr int32_t OWNER = 5;                         // the example records' owner_mailbox

// A received message's word at a protocol offset (the text starts at protocol offset 4).
int32_t word(const std::vector<unsigned char> &text, size_t at)
{
    int32_t value = -1;
    if (text.size() >= at)
        memcpy(&value, text.data() + at - 4, 4);
    return value;
}

class SetPromise : public testing::TestWithParam<transport_kind> {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(env_.prepare(), "");
        ASSERT_EQ(env_.start(), "");
        ASSERT_EQ(env_.end_agent(), "");
        while (!env_.take(OWNER, 0).empty()) {
        }
    }
    std::future<process_result> set(const std::string &oid, const std::string &value)
    {
        return std::async(std::launch::async, [this, oid, value] {
            return env_.snmp().client("snmpset", {"-v2c", "-c", "private", "-t", "40", "127.0.0.1", oid, "i", value});
        });
    }
    // The next set request for the owner, skipping anything else (the ACK of a connect).
    std::vector<unsigned char> next_set(int seconds)
    {
        for (;;) {
            std::vector<unsigned char> got = env_.take(OWNER, seconds);
            if (got.empty() || word(got, MAIL_COMMAND_AT) == MAIL_SET)
                return got;
        }
    }
    void answer(int32_t command) { ASSERT_EQ(env_.post(MANAGER_MAILBOX, OWNER, command), ""); }
    const char *refused() const { return GetParam() == transport_kind::smux ? "badValue" : "wrongValue"; }

    daemon_env env_{GetParam()};
};

// The owner stalls 15 s after its ACK: the commit waits for it on the queue, and comes again after
// the owner restarts and connects, until it is answered.
TEST_P(SetPromise, CommitWaitsForAStalledOwnerAndComesAgainAfterItsRestart)
{
    std::future<process_result> first = set(THRESHOLD, "55");
    std::vector<unsigned char> check = next_set(10);
    ASSERT_FALSE(check.empty());
    EXPECT_EQ(word(check, SET_PHASE_AT), SET_PHASE_CHECK);
    answer(MAIL_ACK);
    process_result r = first.get();
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    std::this_thread::sleep_for(std::chrono::seconds(15));
    EXPECT_NE(env_.err().find("no reply; owed until that mailbox answers or connects again  (SMUX3037)"),
              std::string::npos) << env_.err();
    // Read again: the commit is still there, with the value the client was told is set.
    std::vector<unsigned char> commit = next_set(0);
    ASSERT_FALSE(commit.empty()) << "the acknowledged set's phase 2 was taken back";
    EXPECT_EQ(word(commit, SET_PHASE_AT), SET_PHASE_COMMIT);
    EXPECT_EQ(word(commit, SET_VALUE_AT), 55);

    // The owner dies with it unanswered, starts again and connects: it gets the commit again, once.
    ASSERT_EQ(env_.post(MANAGER_MAILBOX, OWNER, MAIL_CONNECT, 12, "exampleagent"), "");
    commit = next_set(5);
    ASSERT_FALSE(commit.empty()) << env_.err();
    EXPECT_EQ(word(commit, SET_PHASE_AT), SET_PHASE_COMMIT);
    EXPECT_EQ(word(commit, SET_VALUE_AT), 55);
    answer(MAIL_ACK);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(env_.waiting_for(OWNER), 0);

    // Answered, it is settled: the next set goes out as a check, and a refusal fails it.
    std::future<process_result> next = set(THRESHOLD, "56");
    check = next_set(10);
    ASSERT_FALSE(check.empty());
    EXPECT_EQ(word(check, SET_PHASE_AT), SET_PHASE_CHECK);
    answer(MAIL_NAK);
    r = next.get();
    EXPECT_NE((r.out + r.err).find(refused()), std::string::npos) << r.out << r.err;
}

// Two quick sets while the first's commit is slow: no check goes to the owner before that commit
// is answered, the second is decided by its own reply (a refusal), and only the first is committed.
TEST_P(SetPromise, SecondSetWaitsForTheFirstsCommitAndIsDecidedByItsOwnReply)
{
    std::future<process_result> first = set(THRESHOLD, "50");
    ASSERT_FALSE(next_set(10).empty());
    answer(MAIL_ACK);
    ASSERT_EQ(first.get().status, 0);
    std::vector<unsigned char> commit = next_set(10);
    ASSERT_FALSE(commit.empty());
    EXPECT_EQ(word(commit, SET_PHASE_AT), SET_PHASE_COMMIT);

    std::future<process_result> second = set(THRESHOLD, "99");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(env_.waiting_for(OWNER), 0) << "a check was sent while a commit to its owner was unanswered";
    answer(MAIL_ACK);  // the commit of 50
    std::vector<unsigned char> check = next_set(10);
    ASSERT_FALSE(check.empty());
    EXPECT_EQ(word(check, SET_PHASE_AT), SET_PHASE_CHECK);
    EXPECT_EQ(word(check, SET_VALUE_AT), 99);
    answer(MAIL_NAK);
    process_result r = second.get();
    EXPECT_NE(r.status, 0);
    EXPECT_NE((r.out + r.err).find(refused()), std::string::npos) << r.out << r.err;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(env_.waiting_for(OWNER), 0) << "a refused set was committed";
}

// A get right after a set: over SMUX the daemon reads snmpd's next request only once the commit
// reached its agent (the agent has written the value then, as a client expects); over AgentX it
// does not hold the session for it.
TEST_P(SetPromise, GetAfterASetWaitsForTheCommitOverSmuxOnly)
{
    std::future<process_result> first = set(THRESHOLD, "50");
    ASSERT_FALSE(next_set(10).empty());
    answer(MAIL_ACK);
    ASSERT_EQ(first.get().status, 0);
    ASSERT_FALSE(next_set(10).empty());  // the commit, not answered yet
    std::future<std::string> get = std::async(std::launch::async, [this] { return env_.get({NAME}); });
    bool held = get.wait_for(std::chrono::seconds(2)) == std::future_status::timeout;
    EXPECT_EQ(held, GetParam() == transport_kind::smux);
    answer(MAIL_ACK);
    EXPECT_NE(get.get().find("storage01-enclosure"), std::string::npos);
}

// A read-only object: the client sees notWritable over AgentX (SNMPv1's noSuchName over SMUX, which
// snmpd passes on as it is), and no agent hears of it.
TEST_P(SetPromise, ReadOnlyObjectIsNotWritable)
{
    process_result r = set(TEMPERATURE, "40").get();
    EXPECT_NE(r.status, 0);
    const char *status = GetParam() == transport_kind::smux ? "noSuchName" : "notWritable";
    EXPECT_NE((r.out + r.err).find(status), std::string::npos) << r.out << r.err;
    EXPECT_EQ(env_.waiting_for(OWNER), 0);
}

long resident_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Mail that comes while a set waits for its owner is handled as it comes, not copied aside: a
// flood of 4 KiB messages through the whole wait leaves the daemon's memory where it was.
TEST_P(SetPromise, MailFloodWhileASetWaitsLeavesMemoryFlat)
{
    ASSERT_EQ(env_.get({NAME}).find("storage01-enclosure") != std::string::npos, true);
    long before = resident_kib(env_.pid());
    ASSERT_GT(before, 0);
    std::future<process_result> pending = set(THRESHOLD, "57");
    ASSERT_FALSE(next_set(10).empty());  // read, never answered: the set waits its whole 10 s
    int sent = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(9);
    while (std::chrono::steady_clock::now() < end) {
        // The disconnect of an agent that never connected: nothing to do, and nothing logged.
        if (env_.post(MANAGER_MAILBOX, 9, MAIL_DISCONNECT, MAIL_TEXT_MAX, "flood").empty())
            sent++;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    process_result r = pending.get();
    EXPECT_NE(r.status, 0);
    long after = resident_kib(env_.pid());
    EXPECT_GT(sent, 1000);
    EXPECT_LT(after - before, 16 * 1024) << before << " KiB before, " << after << " KiB after " << sent << " messages";
    EXPECT_TRUE(env_.running());
}

INSTANTIATE_TEST_SUITE_P(Transports, SetPromise, testing::Values(transport_kind::smux, transport_kind::agentx),
                         transport_name);

}  // namespace
