// The platform layer against real snmpd and snmptrapd, through the test peer and getone: each
// test has its own namespaces, root directory, snmpd and snmptrapd.
#include "tests/e2e/harness.h"
#include "tests/e2e/test_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <unistd.h>

namespace {

const char *const IDENTITY = "1.3.6.1.4.1.619.9999.1";
const char *const PASSWORD = "secret";
const std::string COUNTER_0 = std::string(".") + TEST_SUBTREE + ".1.0";
const std::string NAME_0 = std::string(".") + TEST_SUBTREE + ".2.0";
const std::string LEVEL_0 = std::string(".") + TEST_SUBTREE + ".3.0";
const std::string LINK_0 = std::string(".") + TEST_SUBTREE + ".4.0";

class SmuxE2E : public testing::Test {
protected:
    void SetUp() override
    {
        // A broken pipe to a stopped snmpd must be an error return, not the end of the test.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(env_.start(), "");
        ASSERT_EQ(load_test_mib(env_.path("test.defs")), 0) << smux_info;
    }

    // Opens and registers the test subtree read-write, then answers in the background.
    void serve_registered()
    {
        ASSERT_EQ(peer_.open(IDENTITY, PASSWORD), 0) << smux_info;
        ASSERT_GE(peer_.register_subtree(TEST_SUBTREE, 2), 0) << env_.snmpd_log();
        peer_.serve();
    }

    std::string events_text()
    {
        std::string text;
        for (const std::string &line : peer_.events())
            text += line + "\n";
        return text;
    }

    snmp_env env_;
    test_peer peer_;  // declared after env_: closed before snmpd stops
};

TEST_F(SmuxE2E, OpenAndRegistrationAreAccepted)
{
    ASSERT_EQ(peer_.open(IDENTITY, PASSWORD), 0) << smux_info;
    EXPECT_EQ(peer_.register_subtree(TEST_SUBTREE, 2), 0) << "priority -1 is granted as 0\n" << env_.snmpd_log();
    EXPECT_EQ(peer_.register_subtree("1.3.6.1.4.1.619.9999.3", 1), 0);
    // Deregistration is answered too, and the session stays up.
    EXPECT_GE(peer_.register_subtree("1.3.6.1.4.1.619.9999.3", 0), 0);
    EXPECT_EQ(smux_close(0), 0);
}

TEST_F(SmuxE2E, PeerEntryFromTheHarnessOpensTheSession)
{
    env_.write_peer_entry("quorvelsmuxd");
    peer_entry *entry = getsmuxEntrybyname("quorvelsmuxd");
    ASSERT_NE(entry, nullptr) << smux_info;
    ASSERT_GE(smux_init(0), 0) << smux_info;
    int result;
    while ((result = smux_simple_open(entry->identity, "quorvelsmuxd", entry->password.c_str(),
                                      static_cast<int>(entry->password.size()))) == -1 &&
           smux_errno == SMUX_NOT_YET)
        usleep(10000);
    ASSERT_EQ(result, 0) << smux_info;
    oid *subtree = make_obj_id_from_dot(TEST_SUBTREE);
    ASSERT_EQ(smux_register(subtree, -1, 2), 0) << smux_info;
    free_oid(subtree);
    smux_event *event = nullptr;
    ASSERT_EQ(smux_wait(&event, 5), 0) << smux_info;
    EXPECT_EQ(event->tag, SMUX_RRSP);
    EXPECT_EQ(event->value, 0);
}

TEST_F(SmuxE2E, WrongPasswordIsRefusedWithAClose)
{
    ASSERT_EQ(peer_.open(IDENTITY, "not-the-password"), 0) << smux_info;
    smux_event *event = peer_.next_event(5);
    ASSERT_NE(event, nullptr) << smux_error(smux_errno) << " [" << smux_info << "]";
    EXPECT_EQ(event->tag, SMUX_CLOSE);
    EXPECT_EQ(event->value, SMUX_CLOSE_AUTHENTICATION_FAILURE);
    oid *subtree = make_obj_id_from_dot(TEST_SUBTREE);
    EXPECT_EQ(smux_register(subtree, -1, 2), -1) << "the layer dropped the refused connection";
    EXPECT_EQ(smux_errno, SMUX_NO_CONNECTION);
    free_oid(subtree);
}

TEST_F(SmuxE2E, SnmpgetReachesThePeer)
{
    serve_registered();
    process_result got = env_.snmpget({COUNTER_0, NAME_0, LEVEL_0, LINK_0});
    ASSERT_EQ(got.status, 0) << got.err << events_text();
    EXPECT_EQ(got.out, COUNTER_0 + " = Counter32: 42\n" + NAME_0 + " = STRING: \"initial\"\n" + LEVEL_0 +
                           " = INTEGER: 7\n" + LINK_0 + " = OID: .1.3.6.1.4.1.619.1\n");
    process_result missing = env_.snmpget({std::string(".") + TEST_SUBTREE + ".9.0"});
    EXPECT_NE(missing.out.find("No Such"), std::string::npos) << missing.out << missing.err;
    EXPECT_TRUE(peer_.wait_for_event("get " + COUNTER_0.substr(1), 1)) << events_text();
}

TEST_F(SmuxE2E, SnmpwalkWalksThePeersObjectsInOrder)
{
    serve_registered();
    process_result walk = env_.snmpwalk(".1.3.6.1.4.1.619");
    ASSERT_EQ(walk.status, 0) << walk.err << events_text();
    EXPECT_EQ(walk.out, COUNTER_0 + " = Counter32: 42\n" + NAME_0 + " = STRING: \"initial\"\n" + LEVEL_0 +
                            " = INTEGER: 7\n" + LINK_0 + " = OID: .1.3.6.1.4.1.619.1\n");
    process_result v1 = env_.client("snmpwalk", {"-v1", "-c", "public", "127.0.0.1", TEST_SUBTREE});
    EXPECT_EQ(v1.status, 0) << v1.err;
    EXPECT_EQ(v1.out, walk.out);
}

TEST_F(SmuxE2E, SnmpsetCommitsAndRollsBack)
{
    serve_registered();
    process_result set = env_.snmpset({LEVEL_0, "i", "55"});
    ASSERT_EQ(set.status, 0) << set.err << events_text();
    EXPECT_EQ(set.out, LEVEL_0 + " = INTEGER: 55\n");
    EXPECT_TRUE(peer_.wait_for_event("commit", 5)) << events_text();
    EXPECT_EQ(peer_.level(), 55);
    EXPECT_EQ(env_.snmpget({LEVEL_0}).out, LEVEL_0 + " = INTEGER: 55\n");

    // The name is fine, the level is refused: the whole request is rolled back.
    process_result refused = env_.snmpset({NAME_0, "s", "changed", LEVEL_0, "i", "500"});
    EXPECT_NE(refused.status, 0);
    // snmpd hands the peer's error status to the client as it is.
    EXPECT_NE(refused.err.find("(badValue)"), std::string::npos) << refused.err << refused.out;
    EXPECT_NE(refused.err.find("Failed object: " + LEVEL_0), std::string::npos) << refused.err;
    EXPECT_TRUE(peer_.wait_for_event("rollback", 5)) << events_text();
    EXPECT_EQ(peer_.name(), "initial");
    EXPECT_EQ(peer_.level(), 55);

    process_result read_only = env_.snmpset({COUNTER_0, "c", "1"});
    EXPECT_NE(read_only.status, 0) << read_only.out;
}

TEST_F(SmuxE2E, TrapReachesSnmptrapd)
{
    serve_registered();
    varbind_list *list =
        make_varbind(text2oid("testName.0"), BER_OCTET_STRING, 0, 0, make_octet_from_text("disk 3 failed"), nullptr);
    list->next = make_varbind(text2oid("testLevel.0"), BER_INTEGER, 0, -4, nullptr, nullptr);
    peer_.stop();  // the layer is used by one thread at a time
    ASSERT_EQ(smux_trap(6, 17, list), 0) << smux_info;
    free_varbind_list(list);
    ASSERT_EQ(smux_trap(0, 0, nullptr), 0) << smux_info;
    // snmpd forwards it as v1 and then as v2c; the v2c form, logged second, names the trap's OID.
    ASSERT_TRUE(env_.wait_for_trap(".1.3.6.1.4.1.619.0.17")) << env_.trap_log() << env_.snmpd_log();
    std::string log = env_.trap_log();
    EXPECT_NE(log.find(NAME_0 + " = STRING: \"disk 3 failed\""), std::string::npos) << log;
    EXPECT_NE(log.find(LEVEL_0 + " = INTEGER: -4"), std::string::npos) << log;
    EXPECT_TRUE(env_.wait_for_trap(".1.3.6.1.6.3.1.1.5.1")) << "cold start\n" << env_.trap_log();
}

TEST_F(SmuxE2E, StoppingSnmpdIsACloseEvent)
{
    ASSERT_EQ(peer_.open(IDENTITY, PASSWORD), 0) << smux_info;
    ASSERT_GE(peer_.register_subtree(TEST_SUBTREE, 2), 0);
    EXPECT_EQ(env_.stop_snmpd(), 0) << env_.snmpd_log();
    smux_event *event = peer_.next_event(10);
    ASSERT_NE(event, nullptr) << smux_error(smux_errno) << " [" << smux_info << "]";
    EXPECT_EQ(event->tag, SMUX_CLOSE);
    EXPECT_EQ(event->value, SMUX_CLOSE_GOING_DOWN);

    // After a restart the same identity opens again and must register again.
    ASSERT_EQ(env_.start_snmpd(), "");
    ASSERT_EQ(peer_.open(IDENTITY, PASSWORD), 0) << smux_info;
    EXPECT_EQ(peer_.register_subtree(TEST_SUBTREE, 2), 0);
}

TEST_F(SmuxE2E, GetoneReadsSysDescr)
{
    process_result got = run_process({GETONE_PATH, "127.0.0.1", "public", "1.3.6.1.2.1.1.1.0"});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "Name: 1.3.6.1.2.1.1.1.0\nValue: quorvelsmuxd test host\n");
    EXPECT_EQ(got.err, "");
}

// "-" takes the community from the first line of standard input, as the daemon passes it: what
// every user can read in the process's arguments is "-". A wrong one read so is as wrong.
TEST_F(SmuxE2E, GetoneTakesTheCommunityFromStandardInput)
{
    struct input_case {
        const char *input;
        int status;
        const char *out;
    };
    const input_case cases[] = {
        {"printf 'public\\n'", 0, "Name: 1.3.6.1.2.1.1.1.0\nValue: quorvelsmuxd test host\n"},
        {"printf public", 0, "Name: 1.3.6.1.2.1.1.1.0\nValue: quorvelsmuxd test host\n"},
        {"printf 'public\\r\\nmore\\n'", 0, "Name: 1.3.6.1.2.1.1.1.0\nValue: quorvelsmuxd test host\n"},
        {"printf 'publicx\\n'", 1, ""},
        {"true", 2, ""},
        {"head -c 1100 /dev/zero | tr '\\0' p", 2, ""},
    };
    for (const input_case &c : cases) {
        process_result got = run_process({"sh", "-c", std::string(c.input) + " | " GETONE_PATH " 127.0.0.1 - 1.3.6.1.2.1.1.1.0"});
        EXPECT_EQ(got.status, c.status) << c.input << ": " << got.err;
        EXPECT_EQ(got.out, c.out) << c.input;
    }
}

TEST_F(SmuxE2E, GetoneReadsAPeersIntegerForTheStatusValue)
{
    serve_registered();
    process_result got = run_process({GETONE_PATH, "127.0.0.1:161", "public", LEVEL_0});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "Name: " + LEVEL_0.substr(1) + "\nValue: 7\n");
    process_result missing = run_process({GETONE_PATH, "127.0.0.1", "public", std::string(TEST_SUBTREE) + ".9.0"});
    EXPECT_NE(missing.status, 0);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("noSuchName"), std::string::npos) << missing.err;
}

TEST_F(SmuxE2E, GetoneFailsCleanlyWithAWrongCommunity)
{
    auto start = std::chrono::steady_clock::now();
    process_result got = run_process({GETONE_PATH, "127.0.0.1", "wrong", "1.3.6.1.2.1.1.1.0"});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(got.status, 0);
    EXPECT_FALSE(got.timed_out);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "getone: no response from 127.0.0.1\n");
    // The daemon waits 5 seconds for the whole command.
    EXPECT_LT(took, std::chrono::seconds(4));
}

}  // namespace
