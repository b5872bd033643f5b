// More of the daemon against real snmpd: walks that agree across v1, v2c and bulk requests,
// get-next from before the subtree, sets of several varbinds and sets that snmpd rolls back, rows
// at the edges of the index range and an empty table, the largest values snmpd passes on, and
// an agent that stalls or dies while a set waits for it.
#include "tests/e2e/daemon.h"

#include "registry/writer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string STORAGE = ".1.3.6.1.4.1.619.11";
const std::string THRESHOLD = STORAGE + ".6.5.0";  // zlmSsTempThreshold.0, 20 to 70
const std::string NAME = STORAGE + ".6.1.0";       // zlmSsName.0, writable text
const std::string BUS_COLUMN = STORAGE + ".5.2.1";  // zlmSbBusEntry: columns 1 to 6, rows 1 and 2
const std::string PORT_TABLE = STORAGE + ".7.3";    // zlmFaPortTable: rows 1 and 2
const std::string ARRAY_WWN = STORAGE + ".7.1.0";   // zlmFaArrayWwn.0, raw bytes
const std::string PORT_COUNT = STORAGE + ".7.2.0";  // zlmFaPortCount.0
constexpr int32_t AGENT_MAILBOX = 5;

// The bytes of a "Hex-STRING:" value in a client's output.
std::vector<unsigned char> hex_value(const std::string &output)
{
    std::vector<unsigned char> bytes;
    size_t at = output.find("Hex-STRING: ");
    if (at == std::string::npos)
        return bytes;
    std::istringstream in(output.substr(at + 12));
    for (std::string token; in >> token && token.size() == 2 && isxdigit(token[0]) && isxdigit(token[1]);)
        bytes.push_back(static_cast<unsigned char>(std::stoul(token, nullptr, 16)));
    return bytes;
}

// Every case runs over both transports: SMUX, and AgentX with snmpd as a stock Debian host runs it.
class Suite : public testing::TestWithParam<transport_kind> {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(env_.prepare(), "");
        ASSERT_EQ(env_.start(), "");
    }
    std::vector<std::string> walk(const std::string &tool, const std::string &version)
    {
        process_result r = env_.snmp().client(tool, {version, "-c", "public", "127.0.0.1", STORAGE});
        EXPECT_EQ(r.status, 0) << tool << " " << version << "\n" << r.err;
        return oids_of(r.out);
    }
    // Writes a record into the daemon's registry as its owning agent would.
    void write_record(const registry_record_def &record)
    {
        ASSERT_EQ(registry_write(env_.registry(), record), 0) << registry_file_name(record);
    }
    process_result getnext(const std::string &oid)
    {
        return env_.snmp().client("snmpgetnext", {"-v2c", "-c", "public", "127.0.0.1", oid});
    }
    daemon_env env_{GetParam()};
};

TEST_P(Suite, WalksAgreeAcrossVersionsWithoutDuplicates)
{
    std::vector<std::string> v2 = walk("snmpwalk", "-v2c");
    ASSERT_GT(v2.size(), 50u);
    EXPECT_EQ(std::set<std::string>(v2.begin(), v2.end()).size(), v2.size()) << "a duplicate means a loop";
    EXPECT_EQ(walk("snmpwalk", "-v1"), v2);
    EXPECT_EQ(walk("snmpbulkwalk", "-v2c"), v2);
}

TEST_P(Suite, GetNextFromBeforeTheSubtree)
{
    // Between snmpd's own status object and the first group: the daemon answers its first object.
    process_result r = env_.snmp().client("snmpgetnext", {"-v2c", "-c", "public", "127.0.0.1", STORAGE + ".2.12"});
    EXPECT_EQ(r.out.rfind(STORAGE + ".3.1.0 = Gauge32: 2", 0), 0u) << r.out << r.err;
    // After the last group nothing of ours follows.
    r = env_.snmp().client("snmpgetnext", {"-v2c", "-c", "public", "127.0.0.1", STORAGE + ".7.9"});
    EXPECT_EQ(r.out.find(STORAGE + ".7."), std::string::npos) << r.out;
}

TEST_P(Suite, SetOfSeveralVarbindsIsAllOrNothing)
{
    process_result r = env_.snmp().snmpset({THRESHOLD, "i", "50", NAME, "s", "rack-7"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string got = env_.get({THRESHOLD, NAME});
    EXPECT_NE(got.find("INTEGER: 50"), std::string::npos) << got;
    EXPECT_NE(got.find("STRING: \"rack-7\""), std::string::npos) << got;

    // One value refused by the agent: snmpd rolls back, and the accepted one is not applied.
    r = env_.snmp().snmpset({NAME, "s", "rack-8", THRESHOLD, "i", "90"});
    EXPECT_NE(r.status, 0);
    got = env_.get({THRESHOLD, NAME});
    EXPECT_NE(got.find("INTEGER: 50"), std::string::npos) << got;
    EXPECT_NE(got.find("STRING: \"rack-7\""), std::string::npos) << got;
}

TEST_P(Suite, SetMixedWithAReadOnlySnmpdObjectIsRolledBack)
{
    process_result r = env_.snmp().snmpset({THRESHOLD, "i", "40", ".1.3.6.1.2.1.1.1.0", "s", "new description"});
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(env_.get({THRESHOLD}).find("INTEGER: 45"), std::string::npos) << env_.get({THRESHOLD});
    EXPECT_EQ(env_.err().find("quorvelsmux-agent: set storsys/system item 4"), std::string::npos) << env_.err();
}

TEST_P(Suite, RowsAtTheEdgesOfTheIndexRange)
{
    registry_record_def row;
    row.name = "bus/sb";
    row.owner_mailbox = AGENT_MAILBOX;
    row.index = {INT32_MAX};
    row.items = {item_string("zlmSbBusAdapter", "last bus", 0, ACCESS_RD),
                 item_unsigned("zlmSbBusWidth", UINT32_MAX, ACCESS_RD), item_unsigned("zlmSbBusSpeed", 0, ACCESS_RD),
                 item_unsigned("zlmSbBusResets", UINT32_MAX, ACCESS_RD), item_signed("zlmSbBusHostId", INT32_MIN, ACCESS_RD),
                 item_signed("zlmSbBusTermination", INT32_MAX)};
    write_record(row);

    std::string got = env_.get({BUS_COLUMN + ".2.2147483647", BUS_COLUMN + ".4.2147483647", BUS_COLUMN + ".5.2147483647",
                                BUS_COLUMN + ".6.2147483647"});
    EXPECT_NE(got.find(BUS_COLUMN + ".2.2147483647 = Gauge32: 4294967295"), std::string::npos) << got;
    EXPECT_NE(got.find(BUS_COLUMN + ".4.2147483647 = Counter32: 4294967295"), std::string::npos) << got;
    EXPECT_NE(got.find(BUS_COLUMN + ".5.2147483647 = INTEGER: -2147483648"), std::string::npos) << got;
    EXPECT_NE(got.find(BUS_COLUMN + ".6.2147483647 = INTEGER: 2147483647"), std::string::npos) << got;
    // Sub-identifiers beyond the index range name no row: not one read as a negative index.
    got = env_.get({BUS_COLUMN + ".2.2147483648", BUS_COLUMN + ".2.4294967295", BUS_COLUMN + ".2.0"});
    EXPECT_EQ(got.find("Gauge32"), std::string::npos) << got;

    struct step {
        std::string from, to;
    };
    const step steps[] = {
        {BUS_COLUMN + ".1", BUS_COLUMN + ".1.1"},             // the column itself: its first row
        {BUS_COLUMN + ".1.0", BUS_COLUMN + ".1.1"},           // before the first row
        {BUS_COLUMN + ".1.2", BUS_COLUMN + ".1.2147483647"},  // over the gap to the last row
        {BUS_COLUMN + ".1.2147483647", BUS_COLUMN + ".2.1"},  // the last row: on to the next column
        {BUS_COLUMN + ".1.2147483648", BUS_COLUMN + ".2.1"},  // past the index range
        {BUS_COLUMN + ".1.4294967295.7", BUS_COLUMN + ".2.1"},
        {BUS_COLUMN + ".6.2147483647", NAME},  // the table's last cell: on to the next group
    };
    for (const step &s : steps) {
        process_result r = getnext(s.from);
        EXPECT_EQ(r.out.substr(0, r.out.find(' ')), s.to) << "from " << s.from << "\n" << r.out << r.err;
    }
}

TEST_P(Suite, AnEmptyTableIsPassedOver)
{
    for (const auto &entry : fs::directory_iterator(env_.registry() + "/bus"))
        if (entry.path().filename().string().rfind("sb.", 0) == 0)
            fs::remove(entry.path());
    process_result r = getnext(STORAGE + ".5.2");
    EXPECT_EQ(r.out.substr(0, r.out.find(' ')), NAME) << r.out << r.err;
    std::string got = env_.get({BUS_COLUMN + ".1.1"});
    EXPECT_NE(got.find("No Such Instance"), std::string::npos) << got;
    std::vector<std::string> group = oids_of(env_.walk(STORAGE + ".5"));
    EXPECT_EQ(group, std::vector<std::string>{STORAGE + ".5.1.0"});
}

TEST_P(Suite, LargestValuesComeBackExact)
{
    // 1024 octets are the most snmpd takes in one string from a peer.
    std::vector<unsigned char> wwn(1024);
    for (size_t i = 0; i < wwn.size(); i++)
        wwn[i] = static_cast<unsigned char>(i * 7 + 3);
    registry_record_def array;
    array.name = "fibre/array";
    array.owner_mailbox = AGENT_MAILBOX;
    array.items = {item_raw("zlmFaArrayWwn", wwn, 0, ACCESS_RD), item_unsigned("zlmFaPortCount", 2, ACCESS_RD)};
    write_record(array);
    EXPECT_EQ(hex_value(env_.get({ARRAY_WWN})), wwn) << env_.get({ARRAY_WWN});

    // 128 sub-identifiers, the most snmpd's OIDs hold, with the largest sub-identifier among them.
    std::string topology = "1.3.6.1.4.1.619.11.9";
    for (int i = 9; i < 128; i++)
        topology += i % 2 ? ".4294967295" : "." + std::to_string(i * 1000);
    registry_record_def port;
    port.name = "fibre/port";
    port.owner_mailbox = AGENT_MAILBOX;
    port.index = {1};
    port.items = {item_oid("zlmFaPortTopology", topology, 0, ACCESS_RD)};
    write_record(port);
    std::string got = env_.get({PORT_TABLE + ".1.4.1"});
    EXPECT_NE(got.find(PORT_TABLE + ".1.4.1 = OID: ." + topology + "\n"), std::string::npos) << got;

    // One octet more is never sent cut: the value is missing and the session serves on.
    wwn.push_back(0xEE);
    array.items[0] = item_raw("zlmFaArrayWwn", wwn, 0, ACCESS_RD);
    write_record(array);
    got = env_.get({ARRAY_WWN});
    EXPECT_EQ(got.find("Hex-STRING"), std::string::npos) << got;
    got = env_.get({PORT_COUNT});
    EXPECT_NE(got.find("Gauge32: 2"), std::string::npos) << got;

    // A name as long as snmpd takes, below one of ours, names nothing.
    std::string longest = NAME;
    for (int i = 11; i < 128; i++)
        longest += ".4294967295";
    got = env_.get({longest});
    EXPECT_NE(got.find("No Such"), std::string::npos) << got;
    EXPECT_TRUE(env_.running());
}

// The example agent stopped (SIGSTOP) while a set for it is on its way: the daemon then waits for
// a reply that does not come.
class StalledAgent : public Suite {
protected:
    // Stops the agent, starts a set of zlmSsTempThreshold.0 in the background (the client waits
    // longer than the daemon's reply wait) and gives it a second to reach the daemon.
    std::future<process_result> set_while_stalled(const std::string &value)
    {
        agent_ = env_.agent_pid();
        if (agent_ <= 0)  // kill() of -1 would reach every process
            return {};
        EXPECT_EQ(kill(agent_, SIGSTOP), 0);
        std::future<process_result> set = std::async(std::launch::async, [this, value] {
            return env_.snmp().client("snmpset",
                                      {"-v2c", "-c", "private", "-t", "25", "127.0.0.1", THRESHOLD, "i", value});
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return set;
    }
    pid_t agent_ = -1;
};

TEST_P(StalledAgent, TrapRequestedWhileASetWaitsForTheAgent)
{
    std::future<process_result> set = set_while_stalled("52");
    ASSERT_GT(agent_, 0);
    process_result ctl = run_process({QUORVELSMUXCTL_PATH, "trap", "41", "storsys/system", "0"}, 10);
    EXPECT_EQ(ctl.status, 0) << ctl.err;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(kill(agent_, SIGCONT), 0);

    process_result r = set.get();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(env_.snmp().wait_for_trap(".1.3.6.1.4.1.619.0.41")) << env_.snmp().trap_log() << env_.err();
    EXPECT_NE(env_.snmp().trap_log().find("storage01-enclosure"), std::string::npos) << env_.snmp().trap_log();
    EXPECT_NE(env_.get({THRESHOLD}).find("INTEGER: 52"), std::string::npos) << env_.get({THRESHOLD});
}

// Unanswered, the set fails: badValue over SMUX, resourceUnavailable over AgentX.
TEST_P(StalledAgent, AgentKilledDuringASetFailsAndTheDaemonServesOn)
{
    std::future<process_result> set = set_while_stalled("52");
    ASSERT_GT(agent_, 0);
    ASSERT_EQ(env_.end_agent(), "");  // for good: a restarted agent would answer the request

    // The reply wait ends the set well within the client's 25 seconds.
    process_result r = set.get();
    EXPECT_NE(r.status, 0);
    const char *failed = GetParam() == transport_kind::smux ? "badValue" : "resourceUnavailable";
    EXPECT_NE((r.out + r.err).find(failed), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(env_.running());
    EXPECT_NE(env_.get({THRESHOLD}).find("INTEGER: 45"), std::string::npos) << env_.get({THRESHOLD});
    std::string got = env_.get({NAME});
    EXPECT_NE(got.find("storage01-enclosure"), std::string::npos) << got;
}

INSTANTIATE_TEST_SUITE_P(Transports, Suite, testing::Values(transport_kind::smux, transport_kind::agentx),
                         transport_name);
INSTANTIATE_TEST_SUITE_P(Transports, StalledAgent, testing::Values(transport_kind::smux, transport_kind::agentx),
                         transport_name);

}  // namespace
