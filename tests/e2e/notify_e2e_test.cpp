// Trap requests against real snmpd and snmptrapd: the trap snmptrapd logs carries the host name,
// the status value that getone reads through snmpd, and the record's items; the mail command of
// the alarm_Q gets the trap text; a link planted at the mail file's name leaves its target alone;
// communities that hold a ! or a space read the status all the same.
#include "tests/e2e/harness.h"
#include "tests/e2e/test_peer.h"
#include "tests/table.h"

#include "config/cfg.h"
#include "config/state.h"
#include "notify/ppp.h"
#include "notify/state.h"
#include "notify/trap.h"
#include "registry/writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char *const IDENTITY = "1.3.6.1.4.1.619.9999.1";
const char *const PASSWORD = "secret";

// Communities that snmpd accepts beside public and private; snmpd.conf takes one with a space in
// double quotes, as the community file does.
const char *const BANG_COMMUNITY = "st0r!ge";
const char *const SPACED_COMMUNITY = "storage status";

snmp_options with_status_object()
{
    snmp_options options;
    // snmpd itself serves the host status object, as the host agent of a real installation does.
    options.extra_snmpd_lines = {"override .1.3.6.1.4.1.619.11.2.11.1.0 integer 5",
                                 std::string("rocommunity ") + BANG_COMMUNITY + " 127.0.0.1",
                                 std::string("rocommunity \"") + SPACED_COMMUNITY + "\" 127.0.0.1"};
    return options;
}

class NotifyE2E : public testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(env_.start(), "");
        env_.write_community_file();
        std::string tools = fs::path(GETONE_PATH).parent_path().string();
        setenv("PATH", (tools + ":" + getenv("PATH")).c_str(), 1);
        env_.write_file("test.defs", "zlmSsStorageSys enterprises.619.11.3\n"
                                     "zlmSsTemp zlmSsStorageSys.1 INTEGER read-only mandatory\n"
                                     "zlmSsLabel zlmSsStorageSys.2 DisplayString read-write mandatory\n"
                                     "zlmSsUp zlmSsStorageSys.3 TimeTicks read-only mandatory\n"
                                     "zlmSsSpeed zlmSsStorageSys.4 Gauge read-only mandatory\n");
        ASSERT_EQ(readobjects(env_.path("test.defs").c_str()), 0) << smux_info;
        fs::create_directories(env_.path("registry/sys"));
        fs::create_directories(env_.path("tmp"));
        ASSERT_EQ(chdir(env_.path("registry").c_str()), 0);
        snprintf(registry_root, sizeof registry_root, "%s", env_.path("registry").c_str());
        ASSERT_EQ(registry_write(env_.path("registry"),
                                 registry_record_def{"sys/unit", 5, {2}, 0,
                                                     {item_signed("zlmSsTemp", 41), item_string("zlmSsLabel", "rack 4")}}),
                  0);
        ASSERT_EQ(peer_.open(IDENTITY, PASSWORD), 0) << smux_info;
    }
    void TearDown() override
    {
        while (void *entry = list_remove(&alarm_Q, LIST_HEAD))
            free(entry);
        registry_root[0] = '\0';
        if (chdir("/") != 0)
            ADD_FAILURE() << "chdir";
    }
    void add_mail(const std::string &command)
    {
        auto *entry = static_cast<alarm_entry *>(calloc(1, sizeof(alarm_entry)));
        entry->kind = KEYWORD_MAIL;
        snprintf(entry->command, sizeof entry->command, "%s", command.c_str());
        list_insert(&alarm_Q, entry, LIST_TAIL);
    }
    // Sends a trap request for sys/unit.2 with the given item positions and text.
    int request(int32_t number, std::vector<int32_t> positions, const char *text)
    {
        trap_request r;
        snprintf(r.record_name, sizeof r.record_name, "sys/unit.2");
        r.name_terminated = true;
        r.trap_number = number;
        r.item_positions = std::move(positions);
        r.text = text;
        return handle_trap_request(r);
    }

    snmp_env env_{with_status_object()};
    test_peer peer_;
};

TEST_F(NotifyE2E, TrapCarriesHostNameStatusAndItems)
{
    ASSERT_EQ(request(33, {1, 0}, "unit 2 too warm"), 0);
    // snmpd forwards the trap twice, as v1 and as v2c; the v2c form names the trap's OID.
    ASSERT_TRUE(env_.wait_for_trap(".1.3.6.1.4.1.619.0.33")) << env_.trap_log() << env_.snmpd_log();
    std::string log = env_.trap_log();
    utsname host;
    ASSERT_EQ(uname(&host), 0);
    EXPECT_NE(log.find(".1.3.6.1.2.1.1.5.0 = STRING: \"" + std::string(host.nodename) + "\""), std::string::npos) << log;
    EXPECT_NE(log.find(".1.3.6.1.4.1.619.11.2.11.1.0 = INTEGER: 5"), std::string::npos) << log;
    EXPECT_NE(log.find(".1.3.6.1.4.1.619.11.3.2.2 = STRING: \"rack 4\""), std::string::npos) << log;
    EXPECT_NE(log.find(".1.3.6.1.4.1.619.11.3.1.2 = INTEGER: 41"), std::string::npos) << log;
    EXPECT_LT(log.find("rack 4"), log.find("INTEGER: 41")) << "items in the request's order\n" << log;
    EXPECT_EQ(enterprise_status, 5);
}

TEST_F(NotifyE2E, MailCommandGetsTheTextAndAPlantedLinkIsLeftAlone)
{
    env_.write_file("precious", "do not touch");
    fs::create_symlink(env_.path("precious"), env_.path("tmp/mail." + std::to_string(getpid())));
    add_mail("cat > " + env_.path("mailed"));
    ASSERT_EQ(request(34, {}, "array rebuilt"), 0);
    EXPECT_EQ(env_.read_file("mailed"), "array rebuilt\n");
    EXPECT_EQ(env_.read_file("precious"), "do not touch");
    EXPECT_FALSE(fs::exists(fs::symlink_status(env_.path("tmp/mail." + std::to_string(getpid())))));
    EXPECT_TRUE(env_.wait_for_trap(".1.3.6.1.4.1.619.0.34")) << env_.trap_log();
}

// A trap varbind has the type a get of its object answers with: the MIB's syntax decides where the
// definitions know the name, the item's type only where they do not.
TEST_F(NotifyE2E, TrapVarbindsTakeTheObjectsSyntax)
{
    ASSERT_EQ(registry_write(env_.path("registry"),
                             registry_record_def{"sys/unit", 5, {2}, 0,
                                                 {item_unsigned("zlmSsUp", 8640000), item_unsigned("zlmSsSpeed", 7),
                                                  item_unsigned("zlmSsUnknownToTheMib", 9)}}),
              0);
    env_.write_file("more.defs", "zlmSsUnknownToTheMib zlmSsStorageSys.5\n");  // a node: no syntax
    ASSERT_EQ(readobjects(env_.path("more.defs").c_str()), 0) << smux_info;
    ASSERT_EQ(request(36, {0, 1, 2}, ""), 0);
    ASSERT_TRUE(env_.wait_for_trap(".1.3.6.1.4.1.619.0.36")) << env_.trap_log();
    std::string log = env_.trap_log();
    EXPECT_NE(log.find(".1.3.6.1.4.1.619.11.3.3.2 = Timeticks: (8640000)"), std::string::npos) << log;
    EXPECT_NE(log.find(".1.3.6.1.4.1.619.11.3.4.2 = Gauge32: 7"), std::string::npos) << log;
    EXPECT_NE(log.find(".1.3.6.1.4.1.619.11.3.5.2 = Counter32: 9"), std::string::npos) << log;
}

// One item longer than the master takes costs the SNMP trap its tail, not the trap: it arrives cut
// to 1024 octets, while the board gets the whole value.
TEST_F(NotifyE2E, LongItemIsCutInTheSnmpTrapAndWholeOnTheBoard)
{
    static std::vector<unsigned char> packet;
    board_seam = board_access{[] { return 99; },
                              [](int, vtb_send_request *request) {
                                  auto *bytes = static_cast<unsigned char *>(request->packet);
                                  packet.assign(bytes, bytes + request->packet_length);
                                  return 0;
                              },
                              [](int) {}};
    ASSERT_EQ(registry_write(env_.path("registry"),
                             registry_record_def{"sys/unit", 5, {2}, 0,
                                                 {item_signed("zlmSsTemp", 41),
                                                  item_string("zlmSsLabel", std::string(1100, 'x'), 1200)}}),
              0);
    testing::internal::CaptureStderr();
    int result = request(37, {1}, "");
    std::string err = testing::internal::GetCapturedStderr();
    board_seam = BOARD_DEVICE_ACCESS;
    ASSERT_EQ(result, 0) << err;
    EXPECT_NE(err.find("quorvelsmuxd: trap item zlmSsLabel of sys/unit.2 has 1100 octets: the SNMP trap carries the "
                       "first 1024  (SMUX4031)"),
              std::string::npos) << err;
    ASSERT_TRUE(env_.wait_for_trap(".1.3.6.1.4.1.619.0.37")) << env_.trap_log() << err;
    std::string log = env_.trap_log();
    EXPECT_NE(log.find("= STRING: \"" + std::string(1024, 'x') + "\""), std::string::npos) << log;
    std::string board(packet.begin(), packet.end());
    EXPECT_NE(board.find(std::string(1100, 'x')), std::string::npos) << "the board gets the whole value";
}

// A community file that names only one community, which the shell would split or act on unquoted.
struct community_case {
    const char *name;
    const char *community;
    std::string line;
};

std::ostream &operator<<(std::ostream &os, const community_case &c) { return os << c.name; }

class CommunityE2E : public NotifyE2E, public testing::WithParamInterface<community_case> {};

TEST_P(CommunityE2E, StatusReadWithItArrivesInTheTrap)
{
    const community_case &c = GetParam();
    process_result direct = env_.snmpget({".1.3.6.1.4.1.619.11.2.11.1.0"}, c.community);
    ASSERT_NE(direct.out.find("INTEGER: 5"), std::string::npos) << "snmpd refuses the community\n" << direct.err;
    env_.write_file("etc/netmgt/snmpd.comm", c.line);
    status_fetched = false;
    status_search_due = {};
    enterprise_status = 0;
    ASSERT_EQ(request(35, {}, "status check"), 0);
    ASSERT_TRUE(env_.wait_for_trap(".1.3.6.1.4.1.619.0.35")) << env_.trap_log() << env_.snmpd_log();
    EXPECT_NE(env_.trap_log().find(".1.3.6.1.4.1.619.11.2.11.1.0 = INTEGER: 5"), std::string::npos) << env_.trap_log();
    EXPECT_EQ(enterprise_status, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommunityE2E,
    testing::Values(community_case{"exclamation mark", BANG_COMMUNITY, std::string("ip ") + BANG_COMMUNITY + " 127.0.0.1 read\n"},
                    community_case{"space", SPACED_COMMUNITY, std::string("ip \"") + SPACED_COMMUNITY + "\" 127.0.0.1 read\n"}),
    case_name);

}  // namespace
