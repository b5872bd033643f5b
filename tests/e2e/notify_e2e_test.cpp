// Trap requests against real snmpd and snmptrapd: the trap snmptrapd logs carries the host name,
// the status value that getone reads through snmpd, and the record's items; the mail command of
// the alarm_Q gets the trap text; a link planted at the mail file's name leaves its target alone.
#include "tests/e2e/harness.h"
#include "tests/e2e/test_peer.h"

#include "config/cfg.h"
#include "config/state.h"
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

namespace fs = std::filesystem;

namespace {

const char *const IDENTITY = "1.3.6.1.4.1.619.9999.1";
const char *const PASSWORD = "secret";

snmp_options with_status_object()
{
    snmp_options options;
    // snmpd itself serves the host status object, as the host agent of a real installation does.
    options.extra_snmpd_lines = {"override .1.3.6.1.4.1.619.11.2.11.1.0 integer 5"};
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
                                     "zlmSsLabel zlmSsStorageSys.2 DisplayString read-write mandatory\n");
        ASSERT_EQ(readobjects(env_.path("test.defs").c_str()), 0) << smux_info;
        fs::create_directories(env_.path("registry/sys"));
        fs::create_directories(env_.path("tmp"));
        ASSERT_EQ(chdir(env_.path("registry").c_str()), 0);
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

}  // namespace
