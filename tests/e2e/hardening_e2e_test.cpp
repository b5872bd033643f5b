// One bad value, one dead agent, one lost session: the daemon against real snmpd, its agent and the
// real queue keeps serving through each, and answers only what the name asks for.
#include "tests/e2e/daemon.h"

#include "mail/layout.h"
#include "mail/queue.h"
#include "registry/writer.h"
#include "tests/smux/fake_master.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string STORAGE = ".1.3.6.1.4.1.619.11";
const std::string NAME = STORAGE + ".6.1.0";       // zlmSsName.0
const std::string THRESHOLD = STORAGE + ".6.5.0";  // zlmSsTempThreshold.0, writable, 20 to 70
const std::string POLICY = STORAGE + ".6.8.0";     // zlmSsPolicyId.0, an OID item
const std::string PORT_ALIAS = STORAGE + ".7.3.1.5";  // zlmFaPortAlias: rows 1 and 2
const std::string BUS_ADAPTER = STORAGE + ".5.2.1.1"; // zlmSbBusAdapter: rows 1 and 2
const std::string LOGDRV_LABEL = STORAGE + ".3.4.1.4";  // zlmDaLogDrvLabel: rows 1.1, 1.2, 2.1
const std::string SCSI_TYPE = STORAGE + ".4.2.1.1";     // zlmScsiDevType: rows 1.0, 1.1, 1.4, 2.3
constexpr int32_t AGENT_MAILBOX = 5;

// The storage system record as the example agent writes it, with its policy OID replaced.
registry_record_def storage_system(const std::string &policy)
{
    return {"storsys/system", AGENT_MAILBOX, {}, 0,
            {item_string("zlmSsName", "storage01-enclosure", 32), item_string("zlmSsContact", "storage admin, ext. 4711", 64),
             item_unsigned("zlmSsUptime", 8640000, ACCESS_RD), item_signed("zlmSsTemperature", 31, ACCESS_RD),
             item_signed("zlmSsTempThreshold", 45), item_signed("zlmSsFanStatus", 2, ACCESS_RD),
             item_raw("zlmSsAssetTag", {'Z', 'A', 0x00, 0x42}, 16), item_oid("zlmSsPolicyId", policy, 64)}};
}

registry_record_def fibre_port(int32_t row, const std::string &alias, bool alias_enabled = true)
{
    registry_item_def alias_item = item_string("zlmFaPortAlias", alias, 32);
    alias_item.status = alias_enabled ? STATUS_ENABLED : STATUS_DISABLED;
    return {"fibre/port", AGENT_MAILBOX, {row}, 0,
            {item_raw("zlmFaPortWwn", {0x21, 0, 0, 0xE0, 0x8B, 1, 2, static_cast<unsigned char>(row)}, 0, ACCESS_RD),
             item_signed("zlmFaPortState", 1, ACCESS_RD), item_unsigned("zlmFaPortSpeed", 1062, ACCESS_RD),
             item_oid("zlmFaPortTopology", "1.3.6.1.4.1.619.11.7.9.1", 0, ACCESS_RD), alias_item}};
}

class Hardening : public testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(env_.prepare(), "");
    }
    void write_record(const registry_record_def &record)
    {
        ASSERT_EQ(registry_write(env_.registry(), record), 0) << registry_file_name(record);
    }
    int queue() { return env_.queue(); }
    void post(long mailbox, int32_t sender, int32_t command, size_t size = MAIL_HEADER_SIZE)
    {
        ASSERT_EQ(env_.post(mailbox, sender, command, size), "");
    }
    int waiting_for(long mailbox) { return env_.waiting_for(mailbox); }
    process_result getnext(const std::string &oid)
    {
        return env_.snmp().client("snmpgetnext", {"-v2c", "-c", "public", "127.0.0.1", oid});
    }
    std::future<process_result> set_in_background(const std::string &oid, const std::string &value)
    {
        return std::async(std::launch::async, [this, oid, value] {
            return env_.snmp().client("snmpset", {"-v2c", "-c", "private", "-t", "40", "127.0.0.1", oid, "i", value});
        });
    }
    daemon_env env_;
};

TEST_F(Hardening, AnOidItemBerCannotCarryIsAnErrorForItsRequestOnly)
{
    ASSERT_EQ(env_.start(), "");
    write_record(storage_system("1.40.5"));
    std::string got = env_.get({POLICY});
    EXPECT_EQ(got.find("OID:"), std::string::npos) << got;
    process_result walk = env_.snmp().snmpwalk(STORAGE + ".6");
    EXPECT_EQ(walk.out.find(POLICY + " = OID"), std::string::npos) << walk.out;
    EXPECT_NE(walk.out.find(STORAGE + ".6.7.0"), std::string::npos) << walk.out;  // up to the bad item
    // The daemon serves on with the same session.
    got = env_.get({NAME});
    EXPECT_NE(got.find("storage01-enclosure"), std::string::npos) << got;
    EXPECT_TRUE(env_.running());
    EXPECT_EQ(env_.err().find("SMUX4004"), std::string::npos) << env_.err();
    EXPECT_EQ(env_.out().find("Terminating"), std::string::npos) << env_.out();
}

TEST_F(Hardening, WalkPassesOverDisabledUnreadableAndStrayFiles)
{
    ASSERT_EQ(env_.start(), "");
    write_record(fibre_port(2, "switch-b", false));
    write_record(fibre_port(5, "switch-e"));
    env_.snmp().write_file("registry/fibre/port.4", "no record");  // row 4 cannot be read
    env_.snmp().write_file("registry/fibre/port.1.bak", "");
    env_.snmp().write_file("registry/fibre/port.x", "");
    std::vector<std::string> column = oids_of(env_.walk(PORT_ALIAS));
    EXPECT_EQ(column, (std::vector<std::string>{PORT_ALIAS + ".1", PORT_ALIAS + ".5"}));
}

// A walk while the owner adds and removes rows between its steps: no row after its file went, no
// row twice or backwards, and every row that was there throughout.
TEST_F(Hardening, WalkWhileRowsComeAndGo)
{
    ASSERT_EQ(env_.start(), "");
    auto put = [&](int32_t row) { write_record({"fibre/port", AGENT_MAILBOX, {row}, 0, {item_string("zlmFaPortAlias", "p", 8)}}); };
    auto path = [&](int32_t row) { return env_.registry() + "/fibre/port." + std::to_string(row); };
    std::set<int32_t> present;
    for (int32_t row = 1; row <= 100; row++) {
        put(row);
        present.insert(row);
    }
    std::vector<int32_t> walked;
    std::string name = PORT_ALIAS;
    for (int step = 0; step < 200; step++) {
        process_result r = getnext(name);
        std::string answered = r.out.substr(0, r.out.find(' '));
        if (answered.rfind(PORT_ALIAS + ".", 0) != 0)
            break;  // the column ended
        int32_t row = std::stoi(answered.substr(PORT_ALIAS.size() + 1));
        EXPECT_TRUE(present.count(row)) << "row " << row << " was answered after its file went";
        EXPECT_TRUE(walked.empty() || row > walked.back()) << "row " << row << " after " << walked.back();
        walked.push_back(row);
        name = answered;
        // Between steps: the next even row ahead goes, a row far ahead comes, a row behind goes.
        for (int32_t gone : {row + 1, row + 2})
            if (gone % 2 == 0 && gone <= 100 && present.erase(gone))
                fs::remove(path(gone));
        put(1000 + step);
        present.insert(1000 + step);
        if (row > 10 && row % 2 == 1 && row - 10 != 1) {
            fs::remove(path(row - 10));
            present.erase(row - 10);
        }
    }
    for (int32_t odd = 1; odd < 100; odd += 2)
        EXPECT_NE(std::find(walked.begin(), walked.end(), odd), walked.end()) << "row " << odd << " was there throughout";
}

// Names of the wrong length name nothing: not another row, not the scalar.
struct wrong_length_case {
    const char *name;
    std::string oid;
};

class WrongLength : public Hardening, public testing::WithParamInterface<wrong_length_case> {};

TEST_P(WrongLength, NamesNothingForGetAndSet)
{
    ASSERT_EQ(env_.start(), "");
    std::string got = env_.get({GetParam().oid});
    EXPECT_NE(got.find("No Such"), std::string::npos) << got;
    process_result set = env_.snmp().snmpset({GetParam().oid, "i", "50"});
    EXPECT_NE(set.status, 0) << set.out;
    EXPECT_EQ(env_.err().find("quorvelsmux-agent: set"), std::string::npos) << "a set reached the agent\n" << env_.err();
}

INSTANTIATE_TEST_SUITE_P(Names, WrongLength,
                         testing::Values(wrong_length_case{"scalar_7", STORAGE + ".6.5.7"},
                                         wrong_length_case{"scalar_0_1", STORAGE + ".6.5.0.1"},
                                         wrong_length_case{"one_more_before_a_row", BUS_ADAPTER + ".9.2"},
                                         // with the column's last sub-identifier, 1, this would read row 1.4
                                         wrong_length_case{"two_index_table_one_subid", SCSI_TYPE + ".4"},
                                         wrong_length_case{"two_index_table_three_subids", LOGDRV_LABEL + ".9.2.1"}),
                         case_name);

TEST_F(Hardening, GetNextFromLongAndShortNamesNeverSkipsARow)
{
    ASSERT_EQ(env_.start(), "");
    // Row -1 is the sub-identifier 4294967295 that a get of it names: after every other row.
    registry_record_def last = {"bus/sb", AGENT_MAILBOX, {-1}, 0,
                                {item_string("zlmSbBusAdapter", "bus of the largest index", 0, ACCESS_RD)}};
    write_record(last);
    struct step {
        std::string from, to;
    };
    const step steps[] = {
        {BUS_ADAPTER + ".1.5.5", BUS_ADAPTER + ".2"},          // below row 1: row 2 is next
        {BUS_ADAPTER + ".0.9.9.9", BUS_ADAPTER + ".1"},        // before row 1, however long
        {LOGDRV_LABEL + ".1", LOGDRV_LABEL + ".1.1"},          // a prefix of rows 1.1 and 1.2
        {LOGDRV_LABEL + ".1.1.7", LOGDRV_LABEL + ".1.2"},      // below row 1.1
        {LOGDRV_LABEL + ".1.2.0.0.0.0.0.0.0.0.0.0", LOGDRV_LABEL + ".2.1"},
        {BUS_ADAPTER + ".2", BUS_ADAPTER + ".4294967295"},
        {BUS_ADAPTER + ".4294967294.1", BUS_ADAPTER + ".4294967295"},
    };
    for (const step &s : steps) {
        process_result r = getnext(s.from);
        EXPECT_EQ(r.out.substr(0, r.out.find(' ')), s.to) << "from " << s.from << "\n" << r.out << r.err;
    }
}

// The agent owning the record is stopped; a reply from another mailbox during the wait, and a late
// reply of the owner sent before the set, must not decide it.
TEST_F(Hardening, OnlyTheOwnersReplyDecidesASet)
{
    ASSERT_EQ(env_.start(), "");
    pid_t agent = env_.agent_pid();
    ASSERT_GT(agent, 0);
    ASSERT_EQ(kill(agent, SIGSTOP), 0);
    post(MANAGER_MAILBOX, AGENT_MAILBOX, MAIL_ACK);  // late: no set is waiting for it
    std::future<process_result> set = set_in_background(THRESHOLD, "55");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    post(MANAGER_MAILBOX, 9, MAIL_ACK);  // from a mailbox that owns nothing
    process_result r = set.get();
    kill(agent, SIGCONT);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("badValue"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(env_.wait_for_err("Reply 15 from mailbox 5 dropped: it came after its request's wait  (SMUX3034)"))
        << env_.err();
    EXPECT_NE(env_.err().find("Reply 15 from mailbox 9 dropped: it does not own the record being set  (SMUX3034)"),
              std::string::npos) << env_.err();
    EXPECT_NE(env_.get({THRESHOLD}).find("INTEGER: 45"), std::string::npos) << env_.get({THRESHOLD});
    // The agent never saw the request: it was taken back when the wait ran out.
    EXPECT_EQ(env_.err().find("quorvelsmux-agent: set storsys/system"), std::string::npos) << env_.err();
}

// A dead agent that owns records (and cannot be started again) costs each set its wait and
// nothing more: its requests do not pile up on the queue, and gets go on.
TEST_F(Hardening, DeadAgentsSetsFailAndLeaveNothingOnTheQueue)
{
    ASSERT_EQ(env_.start(), "");
    ASSERT_EQ(env_.end_agent(), "");
    for (const char *value : {"50", "51", "52"}) {
        process_result r = env_.snmp().client("snmpset",
                                              {"-v2c", "-c", "private", "-t", "40", "127.0.0.1", THRESHOLD, "i", value});
        EXPECT_NE((r.out + r.err).find("badValue"), std::string::npos) << r.out << r.err;
        EXPECT_NE(env_.get({NAME}).find("storage01-enclosure"), std::string::npos);
    }
    EXPECT_EQ(waiting_for(AGENT_MAILBOX), 0);
}

// An agent that never reads its mailbox, and a queue filled to its limit: sets fail within the
// send's bound, gets answer, and the shutdown still ends in good time.
TEST_F(Hardening, FullQueueFailsSetsInBoundedTimeAndTheShutdownEnds)
{
    ASSERT_EQ(env_.start(), "");
    pid_t agent = env_.agent_pid();
    ASSERT_GT(agent, 0);
    ASSERT_EQ(kill(agent, SIGSTOP), 0);
    int filled = 0;
    std::vector<unsigned char> area(sizeof(long) + 1024);
    long mailbox = AGENT_MAILBOX;
    memcpy(area.data(), &mailbox, sizeof mailbox);
    while (msgsnd(queue(), area.data(), 1024, IPC_NOWAIT) == 0)
        filled++;
    ASSERT_GT(filled, 0);

    process_result r = env_.snmp().client("snmpset",
                                          {"-v2c", "-c", "private", "-t", "40", "127.0.0.1", THRESHOLD, "i", "50"});
    EXPECT_NE((r.out + r.err).find("badValue"), std::string::npos) << r.out << r.err;
    EXPECT_NE(env_.err().find("Can't send mail 23 to mailbox 5: the queue stayed full  (SMUX3035)"), std::string::npos)
        << env_.err();
    EXPECT_NE(env_.get({NAME}).find("storage01-enclosure"), std::string::npos);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(env_.stop(SIGTERM, 30000), 1);  // 1: it ended by itself; a kill after 30 s would say 137
    EXPECT_NE(env_.out().find("[quorvelsmux] Done."), std::string::npos) << env_.out();
    std::cerr << "shutdown took "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s\n";
    kill(agent, SIGKILL);
}

TEST_F(Hardening, OverlongMailIsDroppedAndTheDaemonServesOn)
{
    ASSERT_EQ(env_.start(), "");
    post(MANAGER_MAILBOX, AGENT_MAILBOX, MAIL_DEBUG, 6000);
    EXPECT_TRUE(env_.wait_for_err("Mail message of 6000 bytes dropped: longer than 4096  (SMUX3036)")) << env_.err();
    process_result r = env_.snmp().snmpset({THRESHOLD, "i", "50"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(env_.get({THRESHOLD}).find("INTEGER: 50"), std::string::npos);
    EXPECT_TRUE(env_.running());
}

// A master that resets its connection (SO_LINGER 0): the session is lost, the daemon connects
// again after the reconnect wait.
TEST_F(Hardening, ResetOfTheMasterConnectionLeadsToAReconnect)
{
    fake_master master;
    ASSERT_TRUE(master.listening());
    ASSERT_EQ(env_.start(false, {"QUORVELSMUXD_RECONNECT_WAIT=1"}), "");
    ASSERT_TRUE(master.accept_peer()) << env_.err();
    smux_event open;
    ASSERT_TRUE(master.read_event(&open)) << env_.err();
    EXPECT_EQ(open.tag, SMUX_OPEN);
    for (int group = 0; group < 5; group++) {
        ASSERT_FALSE(master.read_pdu().empty());
        master.send_register_response(0);
    }
    smux_event trap;
    ASSERT_TRUE(master.read_event(&trap)) << env_.err();
    EXPECT_EQ(trap.tag, SNMP_TRAP);
    master.reset();
    EXPECT_TRUE(env_.wait_for_err("SMUX session lost: recv: Connection reset by peer  (SMUX4030)")) << env_.err();
    ASSERT_TRUE(master.accept_peer()) << "no new connection\n" << env_.err();
    ASSERT_TRUE(master.read_event(&open)) << env_.err();
    EXPECT_EQ(open.tag, SMUX_OPEN);
    EXPECT_TRUE(env_.running());
}

// A mail command still running when the daemon dies must not hold the daemon's SMUX connection:
// snmpd refuses a second session of the same identity while the first one is open.
TEST_F(Hardening, KilledWhileAMailCommandSleepsOpensAgainAtOnce)
{
    std::string mailcfg = env_.snmp().read_file("opt/zelmar/storage/mailcfg");
    env_.snmp().write_file("opt/zelmar/storage/mailcfg", mailcfg + "\nmail \"sleep 60\" ;\n");
    ASSERT_EQ(env_.start(), "");
    process_result ctl = run_process({QUORVELSMUXCTL_PATH, "trap", "41", "storsys/system", "0"}, 10);
    ASSERT_EQ(ctl.status, 0) << ctl.err;
    ASSERT_TRUE(env_.snmp().wait_for_trap(".1.3.6.1.4.1.619.0.41", 20)) << env_.err();
    ASSERT_EQ(env_.stop(SIGKILL), 128 + SIGKILL);
    ASSERT_EQ(env_.start(false), "");
    // The second daemon's cold start reaches snmptrapd once its session was accepted.
    auto cold_starts = [&] {
        std::string log = env_.snmp().trap_log();
        size_t count = 0;
        for (size_t at = log.find(".1.3.6.1.4.1.619 Cold Start Trap"); at != std::string::npos;
             at = log.find(".1.3.6.1.4.1.619 Cold Start Trap", at + 1))
            count++;
        return count;
    };
    for (int i = 0; i < 100 && cold_starts() < 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(cold_starts(), 2u) << env_.err() << env_.snmp().snmpd_log();
    EXPECT_EQ(env_.err().find("SMUX4005"), std::string::npos) << env_.err();
}

// Manager starts that fail or half succeed: the groups' five init methods try again, and the
// daemon serves on either way.
TEST_F(Hardening, RegistryMapWithErrorsLeavesARegisteredDaemonThatAnswersNoSuchName)
{
    std::string map = env_.snmp().read_file("opt/zelmar/storage/etc/smux/registry.mib");
    env_.snmp().write_file("opt/zelmar/storage/etc/smux/registry.mib", map + "\noops\n");
    ASSERT_EQ(env_.start(false), "");
    ASSERT_TRUE(env_.snmp().wait_for_trap(".1.3.6.1.4.1.619 Cold Start Trap", 20)) << env_.err();
    std::string got = env_.get({NAME});
    EXPECT_NE(got.find("No Such"), std::string::npos) << got;
    std::this_thread::sleep_for(std::chrono::seconds(2));  // polls of the main loop
    EXPECT_TRUE(env_.running()) << env_.err();
    EXPECT_EQ(env_.err().find("SMUX3004"), std::string::npos) << env_.err();
    EXPECT_EQ(env_.stop(SIGTERM, 25000), 1);
    EXPECT_NE(env_.out().find("Terminating Zelmar Storage SMUX Manager...\n"), std::string::npos) << env_.out();
    EXPECT_NE(env_.out().find("[quorvelsmux] Done."), std::string::npos) << env_.out();
}

// A registry map without entries fails every start attempt after the agents were forked and the
// daemon changed into the registry root: no retry forks them again, reads mailcfg again, or loses
// its way back to the start directory.
TEST_F(Hardening, EmptyRegistryMapStartsEachAgentOnceAndMailsEachTrapOnce)
{
    env_.snmp().write_file("opt/zelmar/storage/etc/smux/registry.mib", "registry \"" + env_.registry() + "\"\n");
    std::string mailcfg = env_.snmp().read_file("opt/zelmar/storage/mailcfg");
    env_.snmp().write_file("opt/zelmar/storage/mailcfg", mailcfg + "\nmail \"cat >> " + env_.snmp().path("mailed") + "\" ;\n");
    ASSERT_EQ(env_.start(), "");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(count_of(env_.err(), "[quorvelsmux] Connect agent:"), 1u) << env_.err();
    EXPECT_EQ(env_.err().find("SM1106"), std::string::npos) << env_.err();
    process_result ctl = run_process({QUORVELSMUXCTL_PATH, "trap", "-t", "one mail only", "42", "storsys/system"}, 10);
    ASSERT_EQ(ctl.status, 0) << ctl.err;
    ASSERT_TRUE(env_.snmp().wait_for_trap(".1.3.6.1.4.1.619.0.42", 20)) << env_.err();
    EXPECT_EQ(count_of(env_.snmp().read_file("mailed"), "one mail only\n"), 1u) << env_.snmp().read_file("mailed");
    EXPECT_EQ(env_.stop(SIGTERM, 25000), 1);
    EXPECT_NE(env_.out().find("[quorvelsmux] Done."), std::string::npos) << env_.out();
}

// The example agent's trap carries zlmSsUptime.0, which the MIB declares TimeTicks: the trap says
// TimeTicks too, as a get does.
TEST_F(Hardening, ExampleTrapVarbindsHaveTheTypesOfAGet)
{
    ASSERT_EQ(env_.start(), "");
    ASSERT_TRUE(env_.snmp().wait_for_trap(".1.3.6.1.4.1.619 Enterprise Specific Trap (1)", 20)) << env_.snmp().trap_log();
    std::string log = env_.snmp().trap_log();
    EXPECT_NE(log.find(STORAGE + ".6.3.0 = Timeticks: (8640000)"), std::string::npos) << log;
    std::string got = env_.get({STORAGE + ".6.3.0"});
    EXPECT_NE(got.find("Timeticks: (8640000)"), std::string::npos) << got;
}

}  // namespace
