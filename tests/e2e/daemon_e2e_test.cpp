// quorvelsmuxd end to end: the example setup with real snmpd, snmptrapd, the example agent and
// the real queue, each test in its own namespaces and directory.
#include "tests/e2e/daemon.h"

#include "mail/queue.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <sys/msg.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string STORAGE = ".1.3.6.1.4.1.619.11";
const std::string THRESHOLD = STORAGE + ".6.5.0";  // zlmSsTempThreshold.0, writable, 20 to 70
const std::string UPTIME = STORAGE + ".6.3.0";     // zlmSsUptime.0, read-only
const char *const GROUPS[] = {".3", ".4", ".5", ".6", ".7"};

// Compares dotted OIDs numerically.
bool oid_less(const std::string &a, const std::string &b)
{
    std::istringstream x(a.substr(1)), y(b.substr(1));
    std::string p, q;
    for (;;) {
        bool more_a = static_cast<bool>(std::getline(x, p, '.')), more_b = static_cast<bool>(std::getline(y, q, '.'));
        if (!more_a || !more_b)
            return !more_a && more_b;
        if (std::stoul(p) != std::stoul(q))
            return std::stoul(p) < std::stoul(q);
    }
}

// Every case runs over both transports: SMUX, and AgentX with snmpd as a stock Debian host runs it.
class Daemon : public testing::TestWithParam<transport_kind> {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(env_.prepare(), "");
    }
    daemon_env env_{GetParam()};
};

TEST_P(Daemon, RegistersTheFiveGroupsAndAnnouncesItself)
{
    ASSERT_EQ(env_.start(), "");
    // Each group answers a get-next on its own name with an object inside it.
    for (const char *group : GROUPS) {
        process_result r = env_.snmp().client("snmpgetnext", {"-v2c", "-c", "public", "127.0.0.1", STORAGE + group});
        EXPECT_EQ(r.out.rfind(STORAGE + group + ".", 0), 0u) << group << "\n" << r.out << r.err;
    }
    EXPECT_NE(env_.out().find("Started Zelmar Storage SMUX Manager\n"), std::string::npos) << env_.out();
}

TEST_P(Daemon, GetsScalarsAndTableCellsInOneRequest)
{
    ASSERT_EQ(env_.start(), "");
    std::string got = env_.get({STORAGE + ".6.1.0", STORAGE + ".3.3.1.1.2", STORAGE + ".3.4.1.4.2.1", ".1.3.6.1.2.1.1.3.0"});
    EXPECT_NE(got.find(STORAGE + ".6.1.0 = STRING: \"storage01-enclosure\""), std::string::npos) << got;
    EXPECT_NE(got.find(STORAGE + ".3.3.1.1.2 = STRING: \"Zelmar SmartArray 3100\""), std::string::npos) << got;
    EXPECT_NE(got.find(STORAGE + ".3.4.1.4.2.1 = STRING: \"archive\""), std::string::npos) << got;  // two index sub-identifiers
    EXPECT_NE(got.find(".1.3.6.1.2.1.1.3.0 = Timeticks:"), std::string::npos) << got;
    // A missing row and a disabled item are no instances.
    got = env_.get({STORAGE + ".3.3.1.1.9", STORAGE + ".4.2.1.4.2.3"});
    EXPECT_NE(got.find(STORAGE + ".3.3.1.1.9 = No Such Instance"), std::string::npos) << got;
    EXPECT_NE(got.find(STORAGE + ".4.2.1.4.2.3 = No Such Instance"), std::string::npos) << got;
}

TEST_P(Daemon, WalkCoversEveryGroupInOrderAndPassesOverADisabledCell)
{
    ASSERT_EQ(env_.start(), "");
    std::string walk = env_.walk(STORAGE);
    std::vector<std::string> oids = oids_of(walk);
    ASSERT_GT(oids.size(), 50u) << walk;
    for (size_t i = 1; i < oids.size(); i++)
        EXPECT_TRUE(oid_less(oids[i - 1], oids[i])) << oids[i - 1] << " then " << oids[i];
    for (const char *group : GROUPS) {
        std::string prefix = STORAGE + group + ".";
        EXPECT_TRUE(std::any_of(oids.begin(), oids.end(), [&](const std::string &o) { return o.rfind(prefix, 0) == 0; }))
            << group;
    }
    // zlmScsiDevInquiry (column 4 of the device table) has no row 2.3; its neighbour columns do.
    auto has = [&](const std::string &o) { return std::find(oids.begin(), oids.end(), o) != oids.end(); };
    EXPECT_TRUE(has(STORAGE + ".4.2.1.3.2.3"));
    EXPECT_TRUE(has(STORAGE + ".4.2.1.4.1.4"));
    EXPECT_FALSE(has(STORAGE + ".4.2.1.4.2.3"));
    EXPECT_TRUE(has(STORAGE + ".4.2.1.5.2.3"));
    EXPECT_EQ(walk.find("No more variables"), std::string::npos) << walk;
}

TEST_P(Daemon, SetsGoThroughTheAgentInTwoPhases)
{
    ASSERT_EQ(env_.start(), "");
    process_result r = env_.snmp().snmpset({THRESHOLD, "i", "60"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(env_.get({THRESHOLD}).find("INTEGER: 60"), std::string::npos);
    EXPECT_TRUE(env_.wait_for_err("accepted set of storsys/system item 4"));
    EXPECT_TRUE(env_.wait_for_err("quorvelsmux-agent: set storsys/system item 4"));  // phase 2 on commit

    // The agent refuses 90: badValue over SMUX (SNMPv1), wrongValue over AgentX; the value stays,
    // and no phase 2 follows for it.
    r = env_.snmp().snmpset({THRESHOLD, "i", "90"});
    EXPECT_NE(r.status, 0);
    const char *refused = GetParam() == transport_kind::smux ? "badValue" : "wrongValue";
    EXPECT_NE((r.out + r.err).find(refused), std::string::npos) << r.out << r.err;
    EXPECT_NE(env_.get({THRESHOLD}).find("INTEGER: 60"), std::string::npos);
    r = env_.snmp().snmpset({THRESHOLD, "i", "55"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Phase 2 follows snmpd's commit, which may reach the agent after snmpset has returned.
    auto phase2 = [&] {
        std::string log = env_.err();
        size_t count = 0;
        for (size_t at = 0; (at = log.find("quorvelsmux-agent: set storsys/system item 4", at)) != std::string::npos; at++)
            count++;
        return count;
    };
    for (int i = 0; i < 100 && phase2() < 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(phase2(), 2u) << env_.err();  // 60 and 55; nothing was pending from the refused 90
    EXPECT_NE(env_.get({THRESHOLD}).find("INTEGER: 55"), std::string::npos);
}

TEST_P(Daemon, ReadOnlyItemRefusesTheSet)
{
    ASSERT_EQ(env_.start(), "");
    std::string before = env_.get({UPTIME});
    process_result r = env_.snmp().snmpset({UPTIME, "c", "5"});
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(env_.get({UPTIME}), before);
    EXPECT_EQ(env_.err().find("accepted set"), std::string::npos);
}

TEST_P(Daemon, SigtermShutsDownInOrder)
{
    ASSERT_EQ(env_.start(), "");
    key_t key = ftok(env_.snmp().path("opt/zelmar/storage").c_str(), QUEUE_PROJECT);
    ASSERT_GE(msgget(key, 0), 0);
    auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] { EXPECT_EQ(env_.stop(SIGTERM, 30000), 1); });
    ASSERT_TRUE(env_.wait_for_out("Terminating Zelmar Storage SMUX Manager...\n", 5));
    // A second stop signal during the shutdown neither starts another nor cuts the pauses short.
    kill(env_.pid(), SIGTERM);
    // Deregistered at once: the master no longer knows the groups.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NE(env_.get({THRESHOLD}).find("No Such Object"), std::string::npos);
    stopper.join();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 9.5);
    EXPECT_TRUE(std::regex_search(env_.out(), std::regex("Terminating Zelmar Storage SMUX Manager\\.\\.\\.\n.*"
                                                         "\\[quorvelsmux\\] Done\\.\n\n$")))
        << env_.out();
    EXPECT_EQ(env_.out().find("Terminating"), env_.out().rfind("Terminating")) << env_.out();
    EXPECT_NE(env_.err().find("quorvelsmux-agent: stop (mail command 1) received"), std::string::npos) << env_.err();
    EXPECT_EQ(msgget(key, 0), -1);  // the queue is gone
}

TEST_P(Daemon, ReconnectsAndRegistersAgainAfterSnmpdRestarts)
{
    ASSERT_EQ(env_.start(true, {"QUORVELSMUXD_RECONNECT_WAIT=2"}), "");
    ASSERT_EQ(env_.snmp().stop_snmpd(), 0);
    ASSERT_EQ(env_.snmp().start_snmpd(), "");
    bool back = false;
    for (int i = 0; i < 100 && !back; i++) {
        back = env_.get({THRESHOLD}).find("INTEGER:") != std::string::npos;
        if (!back)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(back) << env_.err() << env_.snmp().snmpd_log();
    EXPECT_TRUE(env_.running());
}

// Start-up failures: the message, and exit status 1.
struct failure_case {
    const char *name;
    const char *remove;   // file removed below the root before the start
    const char *message;  // on standard error
    bool shutdown;        // the orderly shutdown runs (its "Done" line)
};

const failure_case FAILURES[] = {
    {"no peer entry", "etc/netmgt/snmpd.peers",
     "quorvelsmuxd: Can't find \"quorvelsmuxd\" in /etc/netmgt/snmpd.peers  (SMUX4016)\n", true},
    {"no MIB definitions", "opt/zelmar/storage/etc/smux/quorvelsmuxd.defs",
     "quorvelsmuxd: Can't find or interpret MIB file: quorvelsmuxd.defs  (SMUX4017)\n", true},
    {"no mailcfg", "opt/zelmar/storage/mailcfg", "parse: Can't open configuration file ../../mailcfg  (SM1106)\n", false},
    {"no registry map", "opt/zelmar/storage/etc/smux/registry.mib",
     "parse: Can't open configuration file registry.mib  (SM1106)\n", false},
};

class StartupFailure : public testing::TestWithParam<failure_case> {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(env_.prepare(), "");
    }
    daemon_env env_;
};

TEST_P(StartupFailure, ExitsWithItsMessage)
{
    const failure_case &c = GetParam();
    fs::remove(env_.snmp().path(c.remove));
    ASSERT_EQ(env_.start(false), "");
    EXPECT_EQ(env_.stop(0, 20000), 1);  // signal 0: only wait for the end
    EXPECT_NE(env_.err().find(c.message), std::string::npos) << env_.err();
    EXPECT_EQ(env_.out().find("[quorvelsmux] Done.") != std::string::npos, c.shutdown) << env_.out();
}

INSTANTIATE_TEST_SUITE_P(Table, StartupFailure, testing::ValuesIn(FAILURES), case_name);

INSTANTIATE_TEST_SUITE_P(Transports, Daemon, testing::Values(transport_kind::smux, transport_kind::agentx),
                         transport_name);

}  // namespace
