// The control tool against the manager's dispatcher: dump, trap, debug, stop and stop-all reach
// it as the commands they name; wrong command lines and a missing queue fail with one line.
#include "tests/tools/manager.h"

#include "config/cfg.h"
#include "config/state.h"
#include "lib/list.h"
#include "mail/dispatch.h"
#include "mail/queue.h"
#include "mail/state.h"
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
#include "tests/table.h"

#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace {

// Runs the control tool as a separate process, then lets this process act as the manager for one
// poll.
class Ctl : public manager_test {
protected:
    // Runs the tool, which must succeed silently, then the manager's next poll; its result.
    mail_read send_and_poll(const std::vector<std::string> &args)
    {
        // On success the tool must print nothing at all. read_mail then runs one manager poll and
        // returns what it did with the mail.
        process_result r = ctl(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        return read_mail();
    }
    // A mail command that writes each trap text into a file, as mailcfg's `mail` statement makes it.
    fs::path add_mail_command()
    {
        fs::path out = root_ / "mail.out";
        // calloc zeroes every field the test does not set. command_ref points at the entry's own
        // command buffer, and the entry goes at the tail of alarm_Q.
        auto *entry = static_cast<alarm_entry *>(calloc(1, sizeof(alarm_entry)));
        entry->kind = KEYWORD_MAIL;
        entry->command_ref = entry->command;
        // The shell redirection stores whatever the command receives on its input in mail.out,
        // which the trap test then reads.
        snprintf(entry->command, sizeof entry->command, "cat > %s", out.c_str());
        list_insert(&alarm_Q, entry, LIST_TAIL);
        return out;
    }
};

TEST_F(Ctl, DumpPrintsTheRecordTheAgentWrote)
{
    start_agent();
    connect_agent();
    // The dump is printed by the manager code running in this process, so its standard output is
    // captured here.
    testing::internal::CaptureStdout();
    EXPECT_EQ(send_and_poll({"dump", "storsys/system"}), mail_read::handled);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("*** storsys/system - " + registry().string() + "/storsys/system"), std::string::npos) << out;
    // Item names are right-aligned in quotes to 20 characters: 11 spaces plus the 9 of zlmSsName.
    // Types are right-aligned to 10 characters: 4 spaces plus STRING, or 7 spaces plus RAW.
    EXPECT_NE(out.find("\"           zlmSsName\"    STRING ENABLED RD/WR: "), std::string::npos) << out;
    EXPECT_NE(out.find(" storage01-enclosure\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\"  zlmSsTempThreshold\"    SIGNED ENABLED RD/WR: "), std::string::npos) << out;
    EXPECT_NE(out.find("\"       zlmSsAssetTag\"       RAW ENABLED RD/WR: "), std::string::npos) << out;
    EXPECT_NE(out.find("\"       zlmSsPolicyId\"       OID ENABLED RD/WR: "), std::string::npos) << out;
    EXPECT_NE(out.find(" 1.3.6.1.4.1.619.11.9.1\n"), std::string::npos) << out;
}

TEST_F(Ctl, DumpOfAMissingRecordSaysSo)
{
    testing::internal::CaptureStdout();
    // No agent has run here, so the record does not exist and the dump reports that.
    EXPECT_EQ(send_and_poll({"dump", "storsys/nothing"}), mail_read::handled);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't find object: storsys/nothing\n");
}

TEST_F(Ctl, TrapRequestReachesTheTrapAndTheMailCommands)
{
    ASSERT_EQ(readobjects(EXAMPLES_DIR "/quorvelsmuxd.defs"), 0) << smux_info;
    start_agent();
    connect_agent();
    fs::path mail = add_mail_command();
    // Positions 4, 0, 4 are sent in that order. The repeated 4 is kept, so the trap holds 2
    // leading names plus 3 items.
    EXPECT_EQ(send_and_poll({"trap", "-t", "fan 2 failed", "7", "storsys/system", "4", "0", "4"}), mail_read::handled);
    ASSERT_EQ(board_traps().size(), 1u);
    const board_trap &trap = board_traps().front();
    EXPECT_EQ(trap.number, 7);
    ASSERT_EQ(trap.names.size(), 5u);
    EXPECT_EQ(trap.names[2], "1.3.6.1.4.1.619.11.6.5.0");  // zlmSsTempThreshold
    EXPECT_EQ(trap.names[3], "1.3.6.1.4.1.619.11.6.1.0");  // zlmSsName
    EXPECT_EQ(trap.names[4], "1.3.6.1.4.1.619.11.6.5.0");
    // The mail command receives the -t text followed by a newline.
    EXPECT_EQ(read_file(mail), "fan 2 failed\n");
}

TEST_F(Ctl, TrapWithoutRecordCarriesNoItems)
{
    // "-2147483648" is read as the trap number, not as an option. Without a record only the two
    // leading names are sent.
    EXPECT_EQ(send_and_poll({"trap", "-2147483648"}), mail_read::handled);
    ASSERT_EQ(board_traps().size(), 1u);
    EXPECT_EQ(board_traps().front().number, INT32_MIN);
    EXPECT_EQ(board_traps().front().names.size(), 2u);
}

TEST_F(Ctl, DebugTogglesTheManagersFlag)
{
    EXPECT_EQ(send_and_poll({"debug"}), mail_read::handled);
    // Each debug command toggles the flag, between -1 and 0.
    EXPECT_EQ(debug_flag, -1);
    EXPECT_EQ(send_and_poll({"debug"}), mail_read::handled);
    EXPECT_EQ(debug_flag, 0);
}

TEST_F(Ctl, StopEndsTheManagersPoll)
{
    EXPECT_EQ(send_and_poll({"stop"}), mail_read::stop);
}

TEST_F(Ctl, StopAllReachesTheAgentThroughTheManager)
{
    start_agent();
    connect_agent();
    // The stop-all ends the manager's poll. By the time read_mail returns, the agent has already
    // left the table, so no polling is needed.
    EXPECT_EQ(send_and_poll({"stop-all"}), mail_read::stop);
    EXPECT_EQ(table_mailbox(AGENT_NAME), -1);
    EXPECT_EQ(agent_exit_status(), 0) << agent_log();
    EXPECT_NE(agent_log().find("stop (mail command 17) received"), std::string::npos) << agent_log();
}

struct usage_case {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};

// The over-long cases sit one past their limits: 60 characters against 59, and 3836 text
// characters against the 3835 that fit.
const usage_case USAGE_CASES[] = {
    {"no command", {}, "no command given"},
    {"unknown command", {"restart"}, "unknown command: restart"},
    {"debug with an argument", {"debug", "on"}, "this command takes no arguments"},
    {"dump without record", {"dump"}, "dump needs exactly one record name"},
    {"dump with a name too long", {"dump", std::string(60, 'r')}, "record name longer than 59 characters"},
    {"trap without number", {"trap"}, "trap needs a trap number"},
    {"trap number not a number", {"trap", "seven"}, "trap number must be a 32-bit number: seven"},
    {"trap number too large", {"trap", "2147483648"}, "trap number must be a 32-bit number"},
    {"negative item position", {"trap", "7", "storsys/system", "-1"}, "item position must be a number from 0: -1"},
    {"text option without text", {"trap", "-t"}, "-t needs a text"},
    {"trap record too long", {"trap", "7", std::string(60, 'r')}, "record name longer than 59 characters"},
    {"trap text too long", {"trap", "-t", std::string(3836, 't'), "7"}, "trap request larger than the manager receives"},
};

class CtlUsage : public manager_test, public testing::WithParamInterface<usage_case> {};

TEST_P(CtlUsage, IsRefusedWithOneLineAndTheUsage)
{
    process_result r = ctl(GetParam().args);
    EXPECT_EQ(r.status, 2);
    // rfind at position 0 checks that standard error starts with the prefixed message.
    EXPECT_EQ(r.err.rfind(std::string("quorvelsmuxctl: ") + GetParam().message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nusage: quorvelsmuxctl COMMAND"), std::string::npos);
    EXPECT_EQ(r.out, "");
    // A usage error must leave the queue empty, so the manager's poll finds nothing to read.
    EXPECT_EQ(read_mail(), mail_read::none);  // nothing was sent
}

INSTANTIATE_TEST_SUITE_P(Bad, CtlUsage, testing::ValuesIn(USAGE_CASES), case_name);

TEST_F(Ctl, LongestTrapTextThatFitsIsSent)
{
    // 260 + 3835 characters + terminator = 4096 bytes, the most the manager receives.
    EXPECT_EQ(send_and_poll({"trap", "-t", std::string(3835, 't'), "7"}), mail_read::handled);
    EXPECT_EQ(board_traps().size(), 1u);
}

TEST_F(Ctl, HelpGoesToStandardOutput)
{
    // help is a success, so the usage text goes to standard output and standard error stays empty.
    process_result r = ctl({"help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: quorvelsmuxctl COMMAND", 0), 0u);
    EXPECT_EQ(r.err, "");
}

TEST_F(Ctl, FailsWithOneLineWhenThereIsNoQueue)
{
    // Both runs fail with the same line: once when the queue is missing, and once when even the
    // path the key comes from is missing.
    queue_remove(queue_id);
    queue_id = -1;
    process_result r = ctl({"debug"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvelsmuxctl: no mail queue (is quorvelsmuxd running?): No such file or directory\n");

    fs::remove(root_ / "opt/zelmar/storage");  // no key path at all
    r = ctl({"stop"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvelsmuxctl: no mail queue (is quorvelsmuxd running?): No such file or directory\n");
}

}  // namespace
