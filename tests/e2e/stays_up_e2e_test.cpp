// The daemon outlasts what is around it, against real snmpd over both transports: snmpd gone for a
// while (at a restart or before the daemon's start) is waited for and registered with again, a trap
// asked for meanwhile arrives after the return, a killed agent is logged and started again, odd mail
// costs only itself, and a stop signal ends the daemon in good time when both the queue and the
// master are stuck.
#include "tests/e2e/daemon.h"

#include "mail/layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <sys/msg.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string STORAGE = ".1.3.6.1.4.1.619.11";
const std::string THRESHOLD = STORAGE + ".6.5.0";  // zlmSsTempThreshold.0, writable
const std::string NAME = STORAGE + ".6.1.0";       // zlmSsName.0
constexpr long AGENT_MAILBOX = 5;

class StaysUp : public testing::TestWithParam<transport_kind> {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(env_.prepare(), "");
    }
    // The line the transport logs when it finds no master.
    std::string unreachable_code() const { return GetParam() == transport_kind::smux ? "(SMUX4005)" : "(SMUX4040)"; }
    // Whether a get of the enclosure's name is answered within `seconds`.
    bool answering_within(int seconds)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (env_.get({NAME}).find("storage01-enclosure") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    daemon_env env_{GetParam()};
};

// snmpd stops for 6 s and a trap is asked for meanwhile: the daemon neither ends nor touches its
// agent, logs the outage once and the return, answers within 15 s of snmpd's return, and the trap
// arrives after the new session's cold start.
TEST_P(StaysUp, SnmpdGoneForSixSecondsIsWaitedOutAndTheTrapArrivesAfter)
{
    ASSERT_EQ(env_.start(), "");
    pid_t agent = env_.agent_pid();
    ASSERT_GT(agent, 0);
    ASSERT_EQ(env_.snmp().stop_snmpd(), 0);
    auto stopped = std::chrono::steady_clock::now();
    // Asked for once the daemon knows snmpd is gone: over SMUX a trap written into the closing
    // connection before that is lost inside the kernel, which no peer can tell.
    ASSERT_TRUE(env_.wait_for_err(unreachable_code(), 5)) << env_.err();
    ASSERT_EQ(env_.post_trap("storsys/system", 41, {1}, "raised while snmpd is away"), "");
    std::this_thread::sleep_until(stopped + std::chrono::seconds(6));
    EXPECT_EQ(env_.snmp().trap_log().find(".1.3.6.1.4.1.619.0.41"), std::string::npos) << "no master, no trap yet";
    ASSERT_EQ(env_.snmp().start_snmpd(), "");
    EXPECT_TRUE(answering_within(15)) << env_.err() << env_.snmp().snmpd_log();
    EXPECT_TRUE(env_.snmp().wait_for_trap(".1.3.6.1.4.1.619.0.41", 15)) << env_.snmp().trap_log() << env_.err();

    EXPECT_TRUE(env_.running());
    EXPECT_EQ(env_.agent_pid(), agent) << "the agent ran on untouched";
    std::string err = env_.err();
    EXPECT_EQ(env_.out().find("Terminating"), std::string::npos) << env_.out();
    EXPECT_LE(count_of(err, unreachable_code()), 1u) << "one line per outage\n" << err;
    EXPECT_NE(err.find("is back: registered again after"), std::string::npos) << err;
}

// A trap still kept for a session when the daemon stops is not dropped silently: the stop counts it.
TEST_P(StaysUp, TrapsStillKeptAtTheStopAreCounted)
{
    ASSERT_EQ(env_.start(), "");
    ASSERT_EQ(env_.snmp().stop_snmpd(), 0);
    ASSERT_TRUE(env_.wait_for_err(unreachable_code(), 10)) << "the outage was noticed\n" << env_.err();
    ASSERT_EQ(env_.post_trap("storsys/system", 44, {1}), "");
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the next poll of the mail takes it
    EXPECT_EQ(env_.stop(SIGTERM, 30000), 1);
    EXPECT_NE(env_.err().find("quorvelsmuxd: 1 traps asked for were not delivered: there was no session before the stop  "
                              "(SMUX4047)"),
              std::string::npos)
        << env_.err();
}

// snmpd comes 5 s after the daemon: the agents run from the start, and the daemon registers when
// snmpd is there.
TEST_P(StaysUp, DaemonStartedBeforeSnmpdRegistersWhenItComes)
{
    ASSERT_EQ(env_.snmp().stop_snmpd(), 0);
    ASSERT_EQ(env_.start(false), "");
    EXPECT_TRUE(env_.wait_for_err("[quorvelsmux] Connect agent:", 10)) << env_.err();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_TRUE(env_.running()) << env_.err();
    ASSERT_EQ(env_.snmp().start_snmpd(), "");
    EXPECT_TRUE(env_.snmp().wait_for_trap(".1.3.6.1.4.1.619 Cold Start Trap", 15)) << env_.err();
    EXPECT_TRUE(answering_within(15)) << env_.err() << env_.snmp().snmpd_log();
    EXPECT_EQ(count_of(env_.err(), unreachable_code()), 1u) << env_.err();
}

// A killed agent is logged with its pid and signal, disconnected, and started again in the
// directory it first started in; it connects and serves a set.
TEST_P(StaysUp, KilledAgentIsLoggedAndStartedAgain)
{
    ASSERT_EQ(env_.start(), "");
    pid_t agent = env_.agent_pid();
    ASSERT_GT(agent, 0);
    std::string first_directory = fs::read_symlink("/proc/" + std::to_string(agent) + "/cwd").string();
    ASSERT_EQ(kill(agent, SIGKILL), 0);
    EXPECT_TRUE(env_.wait_for_err("quorvelsmuxd: Agent quorvelsmux-agent (pid " + std::to_string(agent) +
                                  ") ended with signal 9 (Killed); starting it again in 1 s  (SMUX3043)"))
        << env_.err();
    // The connected agent that process was is dropped, before its successor connects.
    EXPECT_TRUE(env_.wait_for_err("[quorvelsmux] Disconnect agent:     exampleagent\n", 5)) << env_.err();
    bool connected_again = false;
    for (int i = 0; i < 100 && !connected_again; i++) {
        connected_again = count_of(env_.err(), "[quorvelsmux] Connect agent:") >= 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(connected_again) << env_.err();
    pid_t again = env_.agent_pid();
    ASSERT_GT(again, 0);
    EXPECT_NE(again, agent);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(again) + "/cwd").string(), first_directory)
        << "started again where it first started";
    process_result r = env_.snmp().snmpset({THRESHOLD, "i", "47"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << env_.err();
    EXPECT_NE(env_.get({THRESHOLD}).find("INTEGER: 47"), std::string::npos) << env_.get({THRESHOLD});
}

// Mail on the manager's mailbox too short for its header, and of an unknown command: each is
// logged and dropped, and the daemon serves on.
TEST_P(StaysUp, ShortAndUnknownMailIsDroppedAndTheDaemonServesOn)
{
    ASSERT_EQ(env_.start(), "");
    ASSERT_EQ(env_.post(MANAGER_MAILBOX, AGENT_MAILBOX, MAIL_DEBUG, 6), "");  // the command word did not all arrive
    ASSERT_EQ(env_.post(MANAGER_MAILBOX, AGENT_MAILBOX, 99), "");
    EXPECT_TRUE(env_.wait_for_err("Unknown mail command: 99  (SMUX3006)")) << env_.err();
    EXPECT_NE(env_.err().find("Unknown mail command: 0  (SMUX3006)"), std::string::npos) << env_.err();
    process_result r = env_.snmp().snmpset({THRESHOLD, "i", "51"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(env_.get({THRESHOLD}).find("INTEGER: 51"), std::string::npos);
    EXPECT_TRUE(env_.running());
    EXPECT_EQ(env_.out().find("Terminating"), std::string::npos) << env_.out();
}

// The agent stopped, the queue full, a set stuck in its send and snmpd stopped (SIGSTOP): SIGTERM
// still ends the daemon within the service manager's 30 s.
TEST_P(StaysUp, StopEndsInTimeWithAFullQueueAndAStalledMaster)
{
    ASSERT_EQ(env_.start(), "");
    pid_t agent = env_.agent_pid();
    ASSERT_GT(agent, 0);
    ASSERT_EQ(kill(agent, SIGSTOP), 0);
    std::vector<unsigned char> area(sizeof(long) + 1024);
    memcpy(area.data(), &AGENT_MAILBOX, sizeof AGENT_MAILBOX);
    int filled = 0;
    while (msgsnd(env_.queue(), area.data(), 1024, IPC_NOWAIT) == 0)
        filled++;
    ASSERT_GT(filled, 0);
    std::future<process_result> set = std::async(std::launch::async, [this] {
        return env_.snmp().client("snmpset", {"-v2c", "-c", "private", "-t", "40", "127.0.0.1", THRESHOLD, "i", "51"});
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    pid_t snmpd = env_.snmp().snmpd_pid();
    ASSERT_GT(snmpd, 0);
    ASSERT_EQ(kill(snmpd, SIGSTOP), 0);
    auto start = std::chrono::steady_clock::now();
    int status = env_.stop(SIGTERM, 30000);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(snmpd, SIGCONT);
    kill(agent, SIGCONT);
    set.wait();
    EXPECT_EQ(status, 1) << "ended in " << took << " s\n" << env_.err() << env_.out();
    EXPECT_NE(env_.out().find("[quorvelsmux] Done."), std::string::npos) << env_.out();
}

INSTANTIATE_TEST_SUITE_P(Transports, StaysUp, testing::Values(transport_kind::smux, transport_kind::agentx),
                         transport_name);

}  // namespace
