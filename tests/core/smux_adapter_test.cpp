// The daemon's SMUX session against a fake master that speaks real SMUX bytes: the set-up with
// the manager start, the registration sequence with refused groups, the dispatch of the master's
// PDUs, and the deregistration. The binary runs in a private IPC namespace (the manager start
// opens the queue).
#include "core/smux_adapter.h"
#include "core/start.h"
#include "core/state.h"

#include "config/cfg.h"
#include "config/state.h"
#include "lib/shutdown.h"
#include "lib/timer.h"
#include "mail/dispatch.h"
#include "mail/queue.h"
#include "mail/state.h"
#include "objects/objects.h"
#include "objects/setfwd.h"
#include "objects/state.h"
#include "registry/writer.h"
#include "snmp/error.h"
#include "snmp/methods.h"
#include "snmp/mib.h"
#include "snmp/oid.h"
#include "snmp/pdu.h"
#include "snmp/peer.h"
#include "snmp/value.h"
#include "smux/wire.h"
#include "agentx/pdu.h"
#include "agentx/wire.h"
#include "tests/mail/agent_thread.h"
#include "tests/smux/fake_master.h"
#include "tests/support.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The order must match group_table: the set-up check pairs group_table[k] with GROUP_NAMES[k], and
// answer_registrations expects the k-th registration PDU to name the k-th group here.
const char *const GROUP_NAMES[] = {"zlmDriveArray", "zlmScsi", "zlmSbScsiBus", "zlmSsStorageSys", "zlmFibreArray"};

// Written as quorvelsmuxd.defs in the start directory. Every group hangs under zlmStorage, and the
// one scalar, zlmScsiDevCount, is the object that registry.mib binds and that the get and set
// tests read and write.
const char *const DEFINITIONS =
    "zlmStorage      enterprises.619.11\n"
    "zlmDriveArray   zlmStorage.3\n"
    "zlmScsi         zlmStorage.4\n"
    "zlmSbScsiBus    zlmStorage.5\n"
    "zlmSsStorageSys zlmStorage.6\n"
    "zlmFibreArray   zlmStorage.7\n"
    "zlmScsiDevCount zlmScsi.1 INTEGER read-write mandatory\n";

// The owner of the registry entry, the mailbox of the record connect_agent enters, and the mailbox
// agent_thread listens on. All three must agree, or forwarded sets find no connected owner.
constexpr int32_t AGENT = 6;

// Creates the parent directories first because std::ofstream does not create them.
void write_file(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string register_bytes(const char *group, int mode)
{
    // The deleter hands the oid from text2oid to free_oid when the function returns.
    std::unique_ptr<oid, void (*)(oid *)> subtree(text2oid(group), free_oid);
    // Builds the exact bytes the session should send for `group`. The tests pass mode 2 for the
    // registrations at open and 0 for the deregistrations at shutdown.
    ber_writer out(SMUX_MAX_PDU);
    encode_register(out, subtree.get(), -1, mode);
    return std::string(out.bytes().begin(), out.bytes().end());
}

// As a std::string, PDUs compare with EXPECT_EQ, print on failure, and can be searched with find.
std::string as_text(const std::vector<uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A Trap-PDU with generic trap 0 (coldStart), specific 0 and no bindings.
bool is_cold_start(const std::vector<uint8_t> &pdu)
{
    // The fixed run is searched for anywhere in the PDU, so the length bytes that come before it
    // do not matter. The last two bytes are then compared on their own.
    const std::string traps("\x40\x04\x7f\x00\x00\x01\x02\x01\x00\x02\x01\x00\x43", 13);
    std::string text = as_text(pdu);
    return !pdu.empty() && pdu[0] == SNMP_TRAP && text.find(traps) != std::string::npos &&
           text.substr(text.size() - 2) == std::string("\x30\x00", 2);
}

// Builds a throw-away root under /tmp, named to the daemon through QUORVELSMUXD_ROOT. It holds the
// peer entry, mailcfg, the definitions, a one-entry registry and the start directory. It also
// resets the daemon's session globals, because they live for the whole test process.
class Groups : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X's of templ in place, so templ becomes the created path.
        char templ[] = "/tmp/qsmux-groups-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        setenv("QUORVELSMUXD_ROOT", root_.c_str(), 1);
        // The peer entry the set-up looks up. The SetupFailure case that removes this file expects
        // SMUX4016.
        write_file(root_ / "etc/netmgt/snmpd.peers", "quorvelsmuxd 1.3.6.1.4.1.619.9999.1 secret\n");
        fs::create_directories(root_ / "opt/zelmar/storage");
        write_file(root_ / "mailcfg", "debug 0 ;\n");
        // The working directory of the daemon. The definitions and registry.mib are written here
        // and found by their bare names after the chdir below.
        fs::path start = root_ / "run/here";
        write_file(start / "quorvelsmuxd.defs", DEFINITIONS);
        // The registry root is given as an absolute path, so it still resolves after the chdir.
        // The single SCALAR line binds scsi/global to zlmScsiDevCount.
        write_file(start / "registry.mib",
                   "registry \"" + (root_ / "reg").string() + "\"\n\"scsi/global\" \"zlmScsiDevCount\" SCALAR\n");
        // The entry's sub_path scsi/global lies under reg/scsi, which is created before
        // registry_write runs.
        fs::create_directories(root_ / "reg/scsi");
        // Stores 12 for zlmScsiDevCount, owned by AGENT. This is the value
        // RequestsAreServedWhileRegistrationsAreOutstanding expects from its GET.
        ASSERT_EQ(registry_write((root_ / "reg").string(), {"scsi/global", AGENT, {}, 0, {item_signed("zlmScsiDevCount", 12)}}), 0);
        // Done last, so every path above was built from root_ before the working directory
        // changed.
        ASSERT_EQ(chdir(start.c_str()), 0);

        // A test that ran earlier in the process may have left a connection, an open session or a
        // set shutdown flag. Each test starts from these values instead.
        master_fd = -1;
        session_opened = 0;
        current_group = nullptr;
        session_registered_any = 0;
        session_given_up = 0;
        // The walk stops at the sentinel row whose name is null. Nulling the subtrees lets the
        // set-up test see the binding done afresh, and lets the shutdown-without-set-up test see
        // no subtrees at all.
        for (smux_group *row = group_table; row->name != nullptr; row++)
            row->subtree = nullptr;
        group_init_state = GROUP_INIT_NOT_READY;
        shutdown_requested = 0;
        poll_flag = 0;
        reset_session_keeping();
    }

    // What the session keeps across its ends: the outage and the traps that wait.
    static void reset_session_keeping()
    {
        // Called from both SetUp and TearDown. Session ends leave these values in place, so only
        // this keeps outages and waiting traps from passing between tests.
        session_outage = session_outage_state();
        session_serving = false;
        traps_waiting.clear();
        traps_unanswered.clear();
        traps_held_bytes = 0;
        traps_dropped = 0;
    }

    void TearDown() override
    {
        // Cancels any pending alarm so it cannot go off during a later test.
        alarm(0);
        smux_close(0);
        // A fresh set_forwarder drops any set still accepted or owed. Clearing smux_set forgets a
        // SetRequest that was still waiting for its answer.
        set_engine = set_forwarder();
        smux_set = nullptr;
        mail_events = {};
        // The manager start opens a queue. Removing it here, and marking it -1, keeps the next
        // test's start from finding the old one.
        if (queue_id >= 0)
            queue_remove(queue_id);
        queue_id = -1;
        config_reset();
        reset_session_keeping();
        // Only the reconnect test sets this variable; unsetting it stops its 5 s cap from carrying
        // over.
        unsetenv("QUORVELSMUXD_RECONNECT_WAIT");
        // Leaves the scratch tree before removing it, so the process does not keep a deleted
        // working directory.
        if (chdir("/") != 0)
            ADD_FAILURE() << "chdir /";
        fs::remove_all(root_);
        unsetenv("QUORVELSMUXD_ROOT");
    }

    // The set-up, with what it wrote to standard error.
    std::string setup()
    {
        // Standard output is saved in started_ for the manager-start checks; standard error is
        // what the caller gets back.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        start_daemon();
        started_ = testing::internal::GetCapturedStdout();
        return testing::internal::GetCapturedStderr();
    }

    // The record's owner in the agent table, as its connect enters it: sets go to connected agents.
    static void connect_agent()
    {
        // Enters a record the way an agent's connect does. Without a connected owner with mailbox
        // AGENT, sets would not be forwarded.
        agent_record *agent = agent_record_alloc();
        ASSERT_NE(agent, nullptr);
        agent->mailbox = AGENT;
        snprintf(agent->name, sizeof agent->name, "agent");
        ASSERT_NE(list_insert(&agent_table, agent, LIST_TAIL), nullptr);
    }

    // Set-up, connection, open: the first registration request has gone out.
    void open_session()
    {
        std::string err = setup();
        ASSERT_EQ(shutdown_requested, 0) << err;
        connect_agent();
        // Accepts the connection the set-up made to the fake master.
        ASSERT_TRUE(master_.accept_peer());
        // Up to 100 rounds, each waiting at most 100 ms for the socket to become writable, so
        // about 10 s in all. The loop ends as soon as the open succeeds or the daemon asks for a
        // shutdown.
        for (int tries = 0; tries < 100 && session_opened == 0 && shutdown_requested == 0; tries++) {
            pollfd writable{master_fd, POLLOUT, 0};
            poll(&writable, 1, 100);
            smux_start_open();
        }
        ASSERT_EQ(session_opened, 1);
        // The open PDU comes first; the first registration request follows it and is left unread
        // for the caller.
        std::vector<uint8_t> open = master_.read_pdu();
        ASSERT_FALSE(open.empty());
        EXPECT_EQ(open[0], SMUX_OPEN);
    }

    // One smux_receive once the master's bytes are there; what it logged.
    std::string receive()
    {
        // Waits up to 1 s for the master's bytes and retries a poll cut short by a signal. A
        // timeout still runs smux_receive. Standard error is captured only around smux_receive, so
        // only its messages are returned.
        pollfd readable{master_fd, POLLIN, 0};
        while (poll(&readable, 1, 1000) < 0 && errno == EINTR) {
        }
        testing::internal::CaptureStderr();
        smux_receive();
        return testing::internal::GetCapturedStderr();
    }

    // The main loop's part while a set is decided: the mail, the engine's tick and the answer of a
    // SetRequest that waits, until `done`; what it logged.
    std::string drive(const std::function<bool()> &done)
    {
        // At most 5000 rounds with a 1 ms sleep each, roughly 5 s. Each round drains every waiting
        // mail before the engine's tick and the SetRequest poll. The sleep is skipped once `done`
        // holds, so a finished round returns at once.
        testing::internal::CaptureStderr();
        for (int tries = 0; tries < 5000 && !done(); tries++) {
            while (read_mail() != mail_read::none) {
            }
            set_engine.tick();
            smux_set_poll();
            if (!done())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return testing::internal::GetCapturedStderr();
    }
    // One phase 1 started as a set method starts it, driven until its owner decided it.
    set_outcome forward(int32_t number)
    {
        // Only a pending start is driven. A set decided at once returns its phase1 result straight
        // away.
        set_value value;
        value.type = set_value::kind::number;
        value.number = number;
        set_outcome started = registry_value_set(0, nullptr, value);
        if (started == set_outcome::pending)
            drive([] { return set_engine.phase1() != set_outcome::pending; });
        return set_engine.phase1();
    }

    // Answers the five registrations in turn; returns everything logged meanwhile.
    std::string answer_registrations(const std::vector<int32_t> &answers)
    {
        // Each answer checks that the next PDU is the registration of the next group in
        // GROUP_NAMES, then sends the reply and lets the daemon receive it. In these tests 0
        // accepts and -1 refuses.
        std::string log;
        for (size_t k = 0; k < answers.size(); k++) {
            EXPECT_EQ(as_text(master_.read_pdu()), register_bytes(GROUP_NAMES[k], 2)) << GROUP_NAMES[k];
            master_.send_register_response(answers[k]);
            log += receive();
        }
        return log;
    }

    fs::path root_;
    std::string started_;
    fake_master master_;
};

TEST_F(Groups, SetupBindsTheGroupsStartsTheManagerAndConnects)
{
    std::string err = setup();
    EXPECT_EQ(shutdown_requested, 0) << err;
    // Each group's subtree must equal the identifier its name was given in DEFINITIONS.
    for (int k = 0; k < GROUP_COUNT; k++) {
        ASSERT_NE(group_table[k].subtree, nullptr);
        EXPECT_EQ(oid_cmp(group_table[k].subtree, text2obj(GROUP_NAMES[k])->id), 0);
    }
    EXPECT_EQ(group_table[GROUP_COUNT].name, nullptr);
    EXPECT_EQ(group_init_state, 0);
    EXPECT_EQ(text2obj("zlmScsiDevCount")->get_method, scalar_get) << "the pairs table is bound";
    EXPECT_NE(started_.find("Started Zelmar Storage SMUX Manager\n"), std::string::npos);
    // Searches again from just past the first "Started", so a second manager start line would be
    // found.
    EXPECT_EQ(started_.find("Started", started_.find("Started") + 1), std::string::npos) << "one manager start";
    EXPECT_GE(master_fd, 0);
    EXPECT_EQ(session_opened, 0);
    // The set-up has connected to the master but has not opened a session yet; that waits for
    // open_session.
    EXPECT_EQ(poll_flag, 1) << "the timer was started";
    EXPECT_TRUE(master_.accept_peer());
}

// `name` names the case and drives the skip below. `prepare` damages the root before the set-up.
// `message` is the expected end of the logged line.
struct setup_failure {
    const char *name;
    std::function<void(const fs::path &root)> prepare;
    std::string message;
};

class SetupFailure : public Groups, public testing::WithParamInterface<setup_failure> {};

TEST_P(SetupFailure, LogsAndAsksForTheShutdown)
{
    // The MIB tree keeps every definition for the life of the process.
    if (strstr(GetParam().name, "lack") != nullptr && text2obj("zlmScsi") != nullptr)
        GTEST_SKIP() << "an earlier test in this process defined the group";
    // `prepare` runs after SetUp has built the whole root, so each case removes or rewrites
    // exactly one thing.
    GetParam().prepare(root_);
    std::string err = setup();
    // The leading space anchors the message just after the line's time stamp.
    EXPECT_NE(err.find(" " + GetParam().message), std::string::npos) << err;
    EXPECT_EQ(shutdown_requested, 1);
    EXPECT_EQ(poll_flag, 0) << "the timer is not started";
    // alarm(0) returns the seconds left on any earlier alarm, so 0 shows that no alarm was armed.
    EXPECT_EQ(alarm(0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SetupFailure,
    testing::Values(
        setup_failure{"no peer entry", [](const fs::path &root) { fs::remove(root / "etc/netmgt/snmpd.peers"); },
                      "quorvelsmuxd: Can't find \"quorvelsmuxd\" in /etc/netmgt/snmpd.peers  (SMUX4016)\n"},
        setup_failure{"no MIB definitions", [](const fs::path &root) { fs::remove(root / "run/here/quorvelsmuxd.defs"); },
                      "quorvelsmuxd: Can't find or interpret MIB file: quorvelsmuxd.defs  (SMUX4017)\n"},
        setup_failure{"a group the definitions lack",
                      [](const fs::path &root) {
                          // Only the first group is defined, so binding stops at the second one,
                          // zlmScsi, which the expected message names.
                          write_file(root / "run/here/quorvelsmuxd.defs", "zlmDriveArray enterprises.619.11.3\n");
                      },
                      "quorvelsmuxd: Can't convert text to object: zlmScsi  (SMUX4010)\n"},
        setup_failure{"no master address", [](const fs::path &) { setenv("QUORVELSMUXD_SMUX", "nowhere", 1); },
                      "quorvelsmuxd: smux_init: "}),
    case_name);

TEST_F(Groups, AllRegisteredEndsWithTheColdStartTrap)
{
    open_session();
    // An empty log means no group was refused.
    EXPECT_EQ(answer_registrations({0, 0, 0, 0, 0}), "");
    EXPECT_TRUE(is_cold_start(master_.read_pdu()));
    EXPECT_EQ(session_registered_any, 1);
    EXPECT_EQ(session_given_up, 0);
    EXPECT_GE(master_fd, 0);
    // After the last answer, current_group points at the sentinel row just past the five groups.
    EXPECT_EQ(current_group, &group_table[GROUP_COUNT]);
}

TEST_F(Groups, AllRefusedGivesUpWithoutTrap)
{
    open_session();
    std::string log = answer_registrations({-1, -1, -1, -1, -1});
    for (const char *group : GROUP_NAMES)
        EXPECT_NE(log.find(std::string(" quorvelsmuxd: SMUX registration of ") + group + " failed  (SMUX4011)\n"),
                  std::string::npos)
            << log;
    // With every group refused the session closes. The daemon stays up to serve its agents, and no
    // trap is sent.
    EXPECT_EQ(as_text(master_.read_pdu()), std::string("\x41\x01\x00", 3)) << "close, going down";
    EXPECT_TRUE(master_.peer_closed());
    EXPECT_EQ(session_given_up, 1);
    EXPECT_EQ(master_fd, -1);
    EXPECT_EQ(shutdown_requested, 0) << "the daemon goes on serving its agents";
}

TEST_F(Groups, OneRefusedStillEndsWithTheTrap)
{
    open_session();
    std::string log = answer_registrations({0, 0, -1, 0, 0});
    // find and rfind agree only when SMUX4011 occurs once or not at all; the next check rules out
    // none.
    EXPECT_EQ(log.find("SMUX4011"), log.rfind("SMUX4011")) << log;
    EXPECT_NE(log.find("registration of zlmSbScsiBus failed"), std::string::npos) << log;
    EXPECT_TRUE(is_cold_start(master_.read_pdu()));
    EXPECT_EQ(session_given_up, 0);
}

TEST_F(Groups, AfterReconnectionAnEarlierRegistrationStillBringsTheTrap)
{
    open_session();
    // Only zlmScsi is registered in the first session, which is enough for the trap read next.
    answer_registrations({-1, 0, -1, -1, -1});
    smux_event trap;
    ASSERT_TRUE(master_.read_event(&trap));
    master_.hang_up();  // snmpd stops: an end of stream, no close PDU
    EXPECT_EQ(receive(), "");
    EXPECT_EQ(master_fd, -1);
    EXPECT_EQ(shutdown_requested, 0);

    // Reconnects by hand as the main loop would, and clears session_opened so that a new open
    // starts.
    master_fd = smux_init(0);  // what the main loop does after its wait
    session_opened = 0;
    ASSERT_TRUE(master_.accept_peer());
    while (session_opened == 0 && shutdown_requested == 0)
        smux_start_open();
    ASSERT_FALSE(master_.read_pdu().empty());
    // Every group is refused this time, yet the cold start still follows because the earlier
    // session had registered one group.
    answer_registrations({-1, -1, -1, -1, -1});  // starts again at the first group
    EXPECT_TRUE(is_cold_start(master_.read_pdu()));
    EXPECT_EQ(session_given_up, 0);
}

// A master that cannot be reached is tried again after 1 s, then twice the wait before, up to the
// reconnect wait; only the outage's first failure is to be logged, and the return is. After a
// session that registered, the first attempt comes after 1 s again.
TEST_F(Groups, MasterAwayIsTriedAgainWithADoublingWaitAndLoggedOncePerOutage)
{
    // Traced through the loop below: the waits go 1, 2, 4, then 8 capped to 5, then 5 again. Only
    // the first failure reports that it should be logged.
    setenv("QUORVELSMUXD_RECONNECT_WAIT", "5", 1);
    std::vector<int> waits;
    std::vector<bool> logged;
    for (int k = 0; k < 5; k++) {
        logged.push_back(session_unreachable());
        waits.push_back(session_seconds_to_retry());
    }
    EXPECT_EQ(waits, (std::vector<int>{1, 2, 4, 5, 5}));
    EXPECT_EQ(logged, (std::vector<bool>{true, false, false, false, false}));
    EXPECT_EQ(shutdown_requested, 0);

    open_session();
    std::string log = answer_registrations({0, 0, 0, 0, 0});
    EXPECT_NE(log.find(" quorvelsmuxd: the SMUX master at 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find(" is back: registered again after 0 s without a session  (SMUX4046)\n"), std::string::npos) << log;
    EXPECT_TRUE(is_cold_start(master_.read_pdu()));
    master_.hang_up();
    EXPECT_EQ(receive(), "");
    EXPECT_EQ(master_fd, -1);
    // After a registered session the wait is back to 1. The next failure starts a new outage, is
    // logged again, and moves the wait to 2.
    EXPECT_EQ(session_seconds_to_retry(), 1);
    EXPECT_TRUE(session_unreachable()) << "a new outage is logged again";
    EXPECT_EQ(session_seconds_to_retry(), 2);
}

// Traps asked for while there is no session wait for it: after the cold start they go out in the
// order they were asked for, with their own items; beyond the bound the oldest were dropped and
// counted in one line.
TEST_F(Groups, TrapsAskedForWithoutASessionGoOutInOrderAfterTheColdStart)
{
    // Fixed-width names keep one name from being a substring of another, such as trap-1 inside
    // trap-10, as long as fewer than 1000 are asked for.
    auto text = [](size_t k) {
        char name[16];
        snprintf(name, sizeof name, "trap-%03zu", k);
        return std::string(name);
    };
    const uint32_t item_name[] = {1, 3, 6, 1, 4, 1, 619, 11, 4, 1, 0};
    auto item = [&](const std::string &value) {
        return make_varbind(oid_from(item_name, 11), BER_OCTET_STRING, 0, 0, make_octet_from_text(value.c_str()), nullptr);
    };
    // Two more than the backlog holds, so the two oldest, trap-000 and trap-001, are dropped.
    size_t asked = TRAP_BACKLOG_COUNT + 2;
    for (size_t k = 0; k < asked; k++) {
        varbind_list *items = item(text(k));
        ASSERT_NE(items, nullptr);
        EXPECT_EQ(session_notify(6, static_cast<int>(k), items), 0) << k;
        // Each list is freed right after its call, yet its text turns up in the PDUs sent later,
        // so the waiting traps do not depend on these lists.
        free_varbind_list(items);
    }
    EXPECT_EQ(traps_waiting.size(), TRAP_BACKLOG_COUNT);

    open_session();
    std::string log = answer_registrations({0, 0, 0, 0, 0});
    EXPECT_NE(log.find(" quorvelsmuxd: 2 traps asked for while there was no session were dropped, the oldest first"),
              std::string::npos) << log;
    EXPECT_TRUE(is_cold_start(master_.read_pdu()));
    // Starts at 2 because traps 0 and 1 were dropped; the rest must arrive in the order they were
    // asked for.
    for (size_t k = 2; k < asked; k++) {
        std::string pdu = as_text(master_.read_pdu());
        ASSERT_FALSE(pdu.empty()) << k;
        EXPECT_EQ(static_cast<uint8_t>(pdu[0]), SNMP_TRAP);
        EXPECT_NE(pdu.find(text(k)), std::string::npos) << "trap " << k << " in its place";
    }
    EXPECT_TRUE(traps_waiting.empty());
    EXPECT_EQ(traps_held_bytes, 0u);

    // Serving: the next trap goes out at once.
    varbind_list *items = item("now");
    EXPECT_EQ(session_notify(6, 1, items), 0);
    free_varbind_list(items);
    EXPECT_NE(as_text(master_.read_pdu()).find("now"), std::string::npos);
}

struct protocol_fault {
    const char *name;
    std::string bytes;
    std::string message;
};

class ProtocolFault : public Groups, public testing::WithParamInterface<protocol_fault> {};

// The session is fully registered and its trap has been read, so the next PDU the daemon sends
// answers the faulty bytes.
TEST_P(ProtocolFault, DropsTheConnectionWithReasonThree)
{
    open_session();
    answer_registrations({0, 0, 0, 0, 0});
    smux_event trap;
    ASSERT_TRUE(master_.read_event(&trap));
    master_.send(std::vector<uint8_t>(GetParam().bytes.begin(), GetParam().bytes.end()));
    std::string log = receive();
    EXPECT_NE(log.find(" quorvelsmuxd: " + GetParam().message), std::string::npos) << log;
    // The close carries a reason that differs from the refusal case's close, and the daemon does
    // not shut down.
    EXPECT_EQ(as_text(master_.read_pdu()), std::string("\x41\x01\x03", 3));
    EXPECT_EQ(master_fd, -1);
    EXPECT_EQ(shutdown_requested, 0);
}

// Each logged operation number is the leading byte in decimal; for example 0x43 gives 67 and 0x45
// gives 69. A fifth answer was already consumed, so a sixth counts as unexpected.
INSTANTIATE_TEST_SUITE_P(
    Pdus, ProtocolFault,
    testing::Values(protocol_fault{"sixth registration answer", std::string("\x43\x04\x00\x00\x00\x00", 6),
                                   "unexpected operation: 67  (SMUX4012)\n"},
                    protocol_fault{"get-response", std::string("\xa2\x0b\x02\x01\x01\x02\x01\x00\x02\x01\x00\x30\x00", 13),
                                   "unexpected operation: 162  (SMUX4012)\n"},
                    protocol_fault{"open", std::string("\x60\x00", 2), "unexpected operation: 96  (SMUX4012)\n"},
                    protocol_fault{"unknown tag", std::string("\x45\x01\x00", 3), "bad operation: 69  (SMUX4013)\n"},
                    protocol_fault{"no PDU header", std::string("\x30\x80\x00\x00", 4), "bad operation: 48  (SMUX4013)\n"},
                    protocol_fault{"get that cannot be decoded", std::string("\xa0\x03\x02\x01\x01", 5),
                                   "bad operation: 160  (SMUX4013)\n"},
                    protocol_fault{"commitOrRollback of 2", std::string("\x44\x01\x02", 3),
                                   "sync_zlm: Unknown command: 2  (SMUX4014)\n"}),
    case_name);

TEST_F(Groups, CloseFromTheMasterOnlyForgetsTheConnection)
{
    open_session();
    master_.send_close(0);
    // A close from the master logs nothing and does not count as a protocol fault.
    EXPECT_EQ(receive(), "");
    EXPECT_EQ(master_fd, -1);
    EXPECT_EQ(session_opened, 0);
    EXPECT_EQ(shutdown_requested, 0);
}

TEST_F(Groups, RequestsAreServedWhileRegistrationsAreOutstanding)
{
    open_session();
    // The GET is sent while this registration is still unanswered.
    ASSERT_FALSE(master_.read_pdu().empty());  // the first registration, not answered yet
    master_.send_request(SNMP_GET, 5, make_varbind(text2oid("zlmScsiDevCount.0"), BER_NULL, 0, 0, nullptr, nullptr));
    EXPECT_EQ(receive(), "");
    smux_event answer;
    ASSERT_TRUE(master_.read_event(&answer));
    // request_owner holds answer.request for the rest of the test.
    request_owner owner{answer.request};
    ASSERT_EQ(answer.tag, SNMP_GET_RESPONSE);
    EXPECT_EQ(answer.request->request_id, 5);
    EXPECT_EQ(answer.request->error_status, 0);
    EXPECT_EQ(answer.request->bindings->binding->value.signed_value, 12);
}

TEST_F(Groups, CommitSendsThePendingSetsOnceAndRollbackDropsThem)
{
    open_session();
    // Collects every mail sent to AGENT until stop, so the test can count the phases each set
    // caused.
    agent_thread agent(queue_id, AGENT);
    ASSERT_EQ(forward(7), set_outcome::accepted);
    master_.send_commit_or_rollback(0);
    EXPECT_EQ(receive(), "");
    // The commit empties the accepted sets as soon as it is received; the phase 2 mail is
    // delivered later by drive.
    EXPECT_EQ(set_engine.accepted(), 0u);
    EXPECT_EQ(drive([] { return set_engine.owed(AGENT) == 0; }), "");
    ASSERT_EQ(forward(8), set_outcome::accepted);
    master_.send_commit_or_rollback(1);
    EXPECT_EQ(receive(), "");
    EXPECT_EQ(set_engine.accepted(), 0u);
    std::vector<agent_mail> got = agent.stop();
    // The rollback of the second set sends nothing to the agent, which leaves three mails.
    ASSERT_EQ(got.size(), 3u) << "phase 1, its phase 2, and the second phase 1 only";
    EXPECT_EQ(got[1].i32(SET_PHASE_AT), SET_PHASE_COMMIT);
    EXPECT_EQ(got[2].i32(SET_PHASE_AT), SET_PHASE_CHECK);
}

// Accepted sets wait for the commit of their own request in their own session: a set of another
// request, or the end of the session, rolls them back, so a later commit never applies a set
// whose client saw it fail.
TEST_F(Groups, PendingSetsBelongToOneRequestOfOneSession)
{
    open_session();
    answer_registrations({0, 0, 0, 0, 0});
    smux_event trap;
    ASSERT_TRUE(master_.read_event(&trap));
    agent_thread agent(queue_id, AGENT);
    // Sends one SetRequest, drives until no SetRequest waits, then reads the answer. "no answer"
    // is returned when none came, so the equality checks below fail with the log.
    auto set = [&](int32_t request_id, int32_t value) {
        master_.send_request(SNMP_SET, request_id,
                             make_varbind(text2oid("zlmScsiDevCount.0"), BER_INTEGER, 0, value, nullptr, nullptr));
        std::string log = receive();
        log += drive([] { return smux_set == nullptr; });
        smux_event answer;
        if (!master_.read_event(&answer) || answer.request == nullptr)
            return "no answer\n" + log;
        request_owner owner{answer.request};
        EXPECT_EQ(answer.request->error_status, 0) << log;
        return log;
    };
    EXPECT_EQ(set(7, 9), "");
    // Set 8 arrives while set 7 is still pending, so set 7 is rolled back. The commit that follows
    // applies value 10 only.
    EXPECT_EQ(untimed(set(8, 10)),
              "quorvelsmuxd: 1 pending set(s) of request 7 rolled back: request 8 came before their commit  (SMUX4028)\n");
    master_.send_commit_or_rollback(0);
    EXPECT_EQ(receive(), "");
    EXPECT_EQ(drive([] { return set_engine.owed(AGENT) == 0; }), "");
    EXPECT_EQ(set(9, 11), "");
    master_.hang_up();
    // The end of stream rolls back set 9, so its value 11 only ever reaches its check phase.
    EXPECT_EQ(untimed(receive()),
              "quorvelsmuxd: 1 pending set(s) of request 9 rolled back: the master closed the SMUX session  (SMUX4028)\n");
    EXPECT_EQ(set_engine.accepted(), 0u);
    std::vector<agent_mail> got = agent.stop();
    ASSERT_EQ(got.size(), 4u);
    const std::pair<int32_t, int32_t> expected[] = {{SET_PHASE_CHECK, 9}, {SET_PHASE_CHECK, 10}, {SET_PHASE_COMMIT, 10},
                                                    {SET_PHASE_CHECK, 11}};
    for (size_t k = 0; k < got.size(); k++) {
        EXPECT_EQ(got[k].i32(SET_PHASE_AT), expected[k].first) << k;
        EXPECT_EQ(got[k].i32(SET_VALUE_AT), expected[k].second) << k;
    }
}

// A reset ends the session as an end of stream does, with one line that says why.
TEST_F(Groups, ResetByTheMasterLosesOnlyTheSession)
{
    open_session();
    master_.reset();
    // The system's text for the reset is logged after the recv prefix.
    std::string log = receive();
    EXPECT_NE(log.find(" quorvelsmuxd: SMUX session lost: recv: Connection reset by peer  (SMUX4030)\n"),
              std::string::npos) << log;
    EXPECT_EQ(master_fd, -1);
    EXPECT_EQ(shutdown_requested, 0);
}

TEST_F(Groups, ShutdownDeregistersEveryGroupAndCloses)
{
    open_session();
    // zlmScsi is refused here, yet shutdown still deregisters it along with the other groups.
    answer_registrations({0, -1, 0, 0, 0});
    smux_event trap;
    ASSERT_TRUE(master_.read_event(&trap));
    smux_shutdown();
    // Deregistrations go out in GROUP_NAMES order, each in mode 0, followed by the close.
    for (const char *group : GROUP_NAMES)
        EXPECT_EQ(as_text(master_.read_pdu()), register_bytes(group, 0)) << group;
    EXPECT_EQ(as_text(master_.read_pdu()), std::string("\x41\x01\x00", 3));
    EXPECT_TRUE(master_.peer_closed());
    EXPECT_EQ(master_fd, -1);
}

TEST_F(Groups, ShutdownWithoutSessionOrSubtreesDoesNothing)
{
    // With no set-up, SetUp left every subtree null and master_fd at -1.
    smux_shutdown();  // nothing set up: null subtrees, no connection
    EXPECT_EQ(master_fd, -1);
    EXPECT_EQ(shutdown_requested, 0);
}

}  // namespace
