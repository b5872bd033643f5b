// What a set's answer promises, against real snmpd over both transports: an acknowledged set
// reaches its agent however late that agent reads, a refused one is never reported done, and one
// agent gets one set at a time. The test plays the record's owner on the real queue (the example
// agent is stopped first), so that it decides exactly when each request is read and answered.
#include "tests/e2e/daemon.h"

#include "mail/layout.h"
#include "registry/record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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
        // The test connects as the records' owner: sets go only to a mailbox whose agent is there.
        ASSERT_EQ(env_.post(MANAGER_MAILBOX, OWNER, MAIL_CONNECT, 12, "exampleagent"), "");
        ASSERT_FALSE(env_.take(OWNER, 5).empty()) << env_.err();
    }
    std::future<process_result> set(const std::string &oid, const std::string &value, const std::string &type = "i")
    {
        return std::async(std::launch::async, [this, oid, value, type] {
            return env_.snmp().client("snmpset", {"-v2c", "-c", "private", "-t", "40", "127.0.0.1", oid, type, value});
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
    // The owner applies a phase 2 as an agent does: zlmSsTempThreshold's value in its record file.
    void store_threshold(int32_t value)
    {
        std::string path = env_.registry() + "/storsys/system";
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        const registry_record *record = registry_read_file(fd);
        ASSERT_NE(record, nullptr);
        int position = registry_find_item(record, "zlmSsTempThreshold");
        ASSERT_GE(position, 0);
        auto at = registry_value(record, position) - reinterpret_cast<const unsigned char *>(record->header);
        EXPECT_EQ(pwrite(fd, &value, sizeof value, at), static_cast<ssize_t>(sizeof value));
        close(fd);
    }

    daemon_env env_{GetParam()};
};

// The owner stalls 15 s after its ACK: the commit waits for it on the queue, and comes again after
// the owner restarts and connects, until it is answered. Over SMUX the client was told of success
// at the ACK; over AgentX the CommitSet waits for the commit's answer, and when the set's wait ends
// first it is answered commitFailed (and the UndoSet that follows undoFailed: what was sent cannot
// be taken back), which snmpd passes on as genErr: the client is not told of a success.
TEST_P(SetPromise, CommitWaitsForAStalledOwnerAndComesAgainAfterItsRestart)
{
    std::future<process_result> first = set(THRESHOLD, "55");
    std::vector<unsigned char> check = next_set(10);
    ASSERT_FALSE(check.empty());
    EXPECT_EQ(word(check, SET_PHASE_AT), SET_PHASE_CHECK);
    answer(MAIL_ACK);
    process_result r = first.get();
    if (GetParam() == transport_kind::smux) {
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    } else {
        EXPECT_NE(r.status, 0) << "a commit its agent never answered was reported done: " << r.out;
    }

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
    std::vector<unsigned char> commit = next_set(10);
    ASSERT_FALSE(commit.empty());
    EXPECT_EQ(word(commit, SET_PHASE_AT), SET_PHASE_COMMIT);

    std::future<process_result> second = set(THRESHOLD, "99");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(env_.waiting_for(OWNER), 0) << "a check was sent while a commit to its owner was unanswered";
    answer(MAIL_ACK);  // the commit of 50
    process_result r = first.get();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<unsigned char> check = next_set(10);
    ASSERT_FALSE(check.empty());
    EXPECT_EQ(word(check, SET_PHASE_AT), SET_PHASE_CHECK);
    EXPECT_EQ(word(check, SET_VALUE_AT), 99);
    answer(MAIL_NAK);
    r = second.get();
    EXPECT_NE(r.status, 0);
    EXPECT_NE((r.out + r.err).find(refused()), std::string::npos) << r.out << r.err;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(env_.waiting_for(OWNER), 0) << "a refused set was committed";
}

// A client that sets and then gets, twenty times, with an owner that takes 1.5 s over each
// phase 2: every get reads the value just set. Over SMUX the daemon reads snmpd's next request
// only once the commit was answered; over AgentX it answers the CommitSet only then.
TEST_P(SetPromise, GetRightAfterASetReadsTheNewValue)
{
    constexpr int ROUNDS = 20;
    std::future<std::vector<std::string>> client = std::async(std::launch::async, [this] {
        std::vector<std::string> read;
        for (int round = 0; round < ROUNDS; round++) {
            process_result r = env_.snmp().client(
                "snmpset", {"-v2c", "-c", "private", "-t", "20", "127.0.0.1", THRESHOLD, "i", std::to_string(21 + round)});
            read.push_back(r.status == 0 ? env_.get({THRESHOLD}) : "set failed: " + r.out + r.err);
        }
        return read;
    });
    for (int round = 0; round < ROUNDS; round++) {
        std::vector<unsigned char> check = next_set(15);
        ASSERT_FALSE(check.empty()) << env_.err();
        ASSERT_EQ(word(check, SET_PHASE_AT), SET_PHASE_CHECK);
        answer(MAIL_ACK);
        std::vector<unsigned char> commit = next_set(15);
        ASSERT_FALSE(commit.empty()) << env_.err();
        ASSERT_EQ(word(commit, SET_PHASE_AT), SET_PHASE_COMMIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        store_threshold(word(commit, SET_VALUE_AT));
        answer(MAIL_ACK);
    }
    std::vector<std::string> read = client.get();
    int fresh = 0;
    for (int round = 0; round < ROUNDS; round++)
        fresh += read[round].find("INTEGER: " + std::to_string(21 + round)) != std::string::npos;
    EXPECT_EQ(fresh, ROUNDS) << "first read: " << read[0];
}

struct unfit_value {
    const char *what;
    std::string oid;
    const char *type;
    std::string value;
    const char *agentx_status;  // what an AgentX client hears; SMUX has badValue for them all
    const char *before;         // the object's value, unchanged after
};

// Values that do not fit their object are refused by the daemon: never cut, never retyped, never
// sent to the owner.
TEST_P(SetPromise, ValueThatDoesNotFitItsObjectIsRefusedUnsent)
{
    const std::string CONTACT = STORAGE + ".6.2.0", ASSET_TAG = STORAGE + ".6.7.0";
    const unfit_value cases[] = {
        {"a 40-character string for a 32-byte item", NAME, "s", std::string(40, 'n'), "wrongLength", "storage01-enclosure"},
        {"a string for an INTEGER", THRESHOLD, "s", "60", "wrongType", "INTEGER: 45"},
        {"OCTET STRING 3C000000 for an INTEGER", THRESHOLD, "x", "3C000000", "wrongType", "INTEGER: 45"},
        {"a Gauge32 for an INTEGER", THRESHOLD, "u", "60", "wrongType", "INTEGER: 45"},
        {"an INTEGER for a DisplayString", CONTACT, "i", "5", "wrongType", "ext. 4711"},
        {"17 bytes for a 16-byte OCTET STRING item", ASSET_TAG, "x", "00112233445566778899AABBCCDDEEFF00", "wrongLength",
         "5A 41 00 42"},
    };
    for (const unfit_value &c : cases) {
        std::future<process_result> pending = set(c.oid, c.value, c.type);
        // Read as the owner reads: a request the daemon took back unanswered would leave no trace.
        EXPECT_TRUE(next_set(3).empty()) << c.what << " reached the owner";
        process_result r = pending.get();
        EXPECT_NE(r.status, 0) << c.what << ": " << r.out;
        const char *status = GetParam() == transport_kind::smux ? "badValue" : c.agentx_status;
        EXPECT_NE((r.out + r.err).find(status), std::string::npos) << c.what << ": " << r.out << r.err;
        EXPECT_NE(env_.get({c.oid}).find(c.before), std::string::npos) << c.what << ": " << env_.get({c.oid});
    }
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

// A single-threaded agent that works 25 s on the check of 55 (reading nothing meanwhile) and then
// accepts it; it refuses 90 (outside 20 to 70). The client of 55 hears of a failure at the end of
// the set's wait, and until the agent answers that check no later set goes to it: its late yes
// must not be taken as the answer to the set of 90, 21.5 s after the first. The late yes commits
// nothing, and the agent's next set is asked of it again.
class SlowAgent : public testing::TestWithParam<transport_kind> {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(env_.prepare(), "");
        env_.snmp().write_file("bin/slow-agent.py", SLOW_AGENT);
        std::filesystem::permissions(env_.snmp().path("bin/slow-agent.py"), std::filesystem::perms::owner_all);
        env_.snmp().write_file("opt/zelmar/storage/mailcfg",
                               "debug 0 ;\nagent slow-agent.py -m 5 -r \"" + env_.registry() + "\" ;\n");
        ASSERT_EQ(env_.start(true, {"PYTHONPATH=" PYTHON_MODULE_DIR}), "");
    }
    process_result set(const std::string &value)
    {
        return env_.snmp().client("snmpset", {"-v2c", "-c", "private", "-t", "40", "127.0.0.1", THRESHOLD, "i", value});
    }
    // The template agent, slowed down on the check of 55.
    static constexpr const char *SLOW_AGENT = R"(#!/usr/bin/env python3
import importlib.util, sys, time
spec = importlib.util.spec_from_file_location("template_agent", ")" TEMPLATE_AGENT_PATH R"(")
template = importlib.util.module_from_spec(spec)
spec.loader.exec_module(template)
plain_on_set = template.on_set
def slow_on_set(agent, message, root):
    if message.kind == template.qs.SET_CHECK and int.from_bytes(message.value, sys.byteorder, signed=True) == 55:
        time.sleep(25)
    plain_on_set(agent, message, root)
template.on_set = slow_on_set
sys.exit(template.main())
)";
    daemon_env env_{GetParam()};
};

TEST_P(SlowAgent, LateAnswerOfAGivenUpCheckAnswersNoLaterSet)
{
    auto started = std::chrono::steady_clock::now();
    process_result r = set("55");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_TRUE(env_.wait_for_err("Set of storsys/system item 4 to mailbox 5: no answer in 10 s; no set goes to that "
                                  "mailbox until it answers or connects again  (SMUX3049)", 2)) << env_.err();

    std::this_thread::sleep_until(started + std::chrono::milliseconds(21500));
    r = set("90");
    EXPECT_NE(r.status, 0) << "the set of 90 was reported done: " << r.out;
    const char *not_now = GetParam() == transport_kind::smux ? "badValue" : "resourceUnavailable";
    EXPECT_NE((r.out + r.err).find(not_now), std::string::npos) << r.out << r.err;

    ASSERT_TRUE(env_.wait_for_err("dropped: its request was given up  (SMUX3034)", 15)) << env_.err();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(env_.err().find(": set storsys/system item 4"), std::string::npos) << "a phase 2 reached the agent\n" << env_.err();
    EXPECT_EQ(env_.err().find("refused set phase"), std::string::npos) << env_.err();
    EXPECT_NE(env_.get({THRESHOLD}).find("INTEGER: 45"), std::string::npos) << env_.get({THRESHOLD});

    r = set("60");
    EXPECT_EQ(r.status, 0) << r.out << r.err << env_.err();
    EXPECT_NE(env_.get({THRESHOLD}).find("INTEGER: 60"), std::string::npos) << env_.get({THRESHOLD});
}

INSTANTIATE_TEST_SUITE_P(Transports, SlowAgent, testing::Values(transport_kind::smux, transport_kind::agentx),
                         transport_name);

INSTANTIATE_TEST_SUITE_P(Transports, SetPromise, testing::Values(transport_kind::smux, transport_kind::agentx),
                         transport_name);

}  // namespace
