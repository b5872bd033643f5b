// The example agent against the manager's dispatcher: connect and acknowledgement, the two-phase
// set with its refusals, stops by mail and by signal, old mail, the trap at start, bad arguments.
#include "tests/tools/manager.h"

#include "config/state.h"
#include "mail/agents.h"
#include "mail/dispatch.h"
#include "mail/queue.h"
#include "mail/state.h"
#include "registry/record.h"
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

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<unsigned char>;

// Returns the string's bytes, with its NUL unless `terminated` is false: text("ab") gives 3 bytes
// {'a','b',0}, and text("ab", false) gives 2.
bytes text(const char *t, bool terminated = true)
{
    return bytes(t, t + strlen(t) + (terminated ? 1 : 0));
}

// Four bytes of the int32 as memcpy copies them, in host byte order. word(-1) gives four 0xFF
// bytes, which an unsigned item reads as its largest value.
bytes word(int32_t v)
{
    bytes b(4);
    memcpy(b.data(), &v, 4);
    return b;
}

// A set request as the manager's set forwarding builds it; its size by the size convention.
size_t set_request(mail_message *m, const char *record, int32_t pos, int32_t phase, const bytes &value)
{
    *m = {};
    // The message was zeroed just above, so every byte the writer does not fill is zero.
    mail_writer w(*m);
    w.i32(SET_OWNER_AT, AGENT_MAILBOX);
    w.text(SET_NAME_AT, MAIL_RECORD_NAME_SIZE, record);
    w.i32(SET_PHASE_AT, phase);
    // The size word counts SET_OVERHEAD plus the value, and the agent checks it against what
    // actually arrived. The cut-short test below overwrites only this word to break that match.
    w.i32(SET_SIZE_AT, static_cast<int32_t>(value.size() + SET_OVERHEAD));
    w.i32(SET_ITEM_AT, pos);
    w.bytes(SET_VALUE_AT, value.data(), value.size());
    // Returns the same count that was written into the size word, so mail_post sends exactly the
    // fixed part plus the value.
    return value.size() + SET_OVERHEAD;
}

// Adds to manager_test a way to send a set and wait for its answer, the way the manager's set
// forwarding does.
class Agent : public manager_test {
protected:
    // Sends the request and waits for the reply as the manager does; MAIL_ACK, MAIL_NAK or 0.
    int set(const char *record, int32_t pos, int32_t phase, const bytes &value)
    {
        mail_message m;
        size_t size = set_request(&m, record, pos, phase, value);
        // A failed post gives -1, which matches neither expected reply, so the test's EXPECT_EQ
        // fails visibly.
        if (mail_post(AGENT_MAILBOX, MAIL_SET, &m, size) != 0)
            return -1;
        return await_reply();
    }
};

TEST_F(Agent, WritesItsRecordsConnectsAndIsAcknowledged)
{
    // Started with an umask that grants everything, it still makes what only root may change.
    mode_t before = umask(0);
    // The umask is opened only around the start, so the agent inherits it. It is put back before
    // the checks so nothing after them runs under it. The exact modes 0755 and 0644 then show the
    // agent does not rely on the inherited mask.
    start_agent();
    umask(before);
    connect_agent();
    EXPECT_EQ(fs::status(registry() / "storsys").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(registry() / "storsys/system").permissions(), fs::perms(0644));
    // The records belong to its mailbox, so the manager sends their sets there.
    const registry_record *record = registry_read("storsys/system");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->header->owner_mailbox, AGENT_MAILBOX);
    EXPECT_STREQ(record->header->name, "storsys/system");
    // The default run also makes records outside storsys, such as the scsi and array records.
    EXPECT_TRUE(fs::exists(registry() / "scsi/dev.2.3"));
    EXPECT_TRUE(fs::exists(registry() / "array/ctlr.1"));
}

TEST_F(Agent, OwnsOnlyTheSetsItIsGiven)
{
    std::vector<std::string> args = default_agent_args();
    // fibre is given twice, which must be accepted. With explicit sets, the storsys and array
    // records that the default run makes must not appear.
    args.insert(args.end(), {"-s", "fibre", "-s", "bus", "-s", "fibre"});
    start_agent(args);
    connect_agent();
    EXPECT_TRUE(fs::exists(registry() / "fibre/port.2"));
    EXPECT_TRUE(fs::exists(registry() / "bus/sb.1"));
    EXPECT_FALSE(fs::exists(registry() / "storsys"));
    EXPECT_FALSE(fs::exists(registry() / "array"));
}

// One row of the set table. `pos` is the item position inside the record, and `accepted` is the
// verdict expected from both phases.
struct set_case {
    const char *name;
    const char *record;
    int32_t pos;
    bytes value;
    bool accepted;
};

// storsys/system: 0 zlmSsName (text, 32), 2 zlmSsUptime (read-only), 4 zlmSsTempThreshold
// (20 to 70), 6 zlmSsAssetTag (raw, 16), 7 zlmSsPolicyId (OID, 64); array/global: 1
// zlmDaTrapLevel (unsigned, 0 to 3); scsi/dev.2.3: 3 zlmScsiDevInquiry (disabled).
const set_case SET_CASES[] = {
    {"text", "storsys/system", 0, text("rack 7, row 3"), true},
    {"empty text", "storsys/system", 0, text(""), true},
    {"the refused test text", "storsys/system", 0, text("refused"), false},
    {"text with a control character", "storsys/system", 0, text("a\tb"), false},
    {"text with a NUL inside", "storsys/system", 0, {'a', 0, 'b', 0}, false},
    {"text without terminator", "storsys/system", 0, text("abc", false), false},
    {"integer sent to a text item", "storsys/system", 0, {5, 0, 0, 0, 0}, false},
    {"signed at the top of its range", "storsys/system", 4, word(70), true},
    {"signed below its range", "storsys/system", 4, word(19), false},
    {"signed above its range", "storsys/system", 4, word(71), false},
    {"unsigned in range", "array/global", 1, word(3), true},
    {"unsigned above range", "array/global", 1, word(4), false},
    {"unsigned huge", "array/global", 1, word(-1), false},
    {"two bytes for an integer", "storsys/system", 4, {50, 0}, false},
    {"raw bytes with zeros", "storsys/system", 6, {0x01, 0x00, 0xFF}, true},
    {"raw over its capacity", "storsys/system", 6, bytes(17, 'x'), false},
    {"object identifier", "storsys/system", 7, text("1.3.6.1.4.1.619.20.1"), true},
    {"object identifier cut by the manager", "storsys/system", 7, text("1.3.6.1", false), false},
    {"object identifier by name", "storsys/system", 7, text("sysName.0"), false},
    {"object identifier with empty arc", "storsys/system", 7, text("1..3"), false},
    {"read-only item", "storsys/system", 2, word(1), false},
    {"disabled item", "scsi/dev.2.3", 3, {1, 2, 3}, false},
    {"unknown record", "storsys/nothing", 0, text("x"), false},
    {"position past the items", "storsys/system", 8, text("x"), false},
    {"negative position", "storsys/system", -1, text("x"), false},
};

// Combines the Agent helpers with one set_case per instantiated test.
class AgentSet : public Agent, public testing::WithParamInterface<set_case> {};

// Phase 1 only judges; phase 2 judges again and writes the record, or changes nothing.
TEST_P(AgentSet, CheckThenCommit)
{
    const set_case &c = GetParam();
    start_agent();
    connect_agent();
    // A snapshot of the record file, used to prove that the check phase and refused commits change
    // none of its bytes.
    std::string before = read_file(registry() / c.record);

    EXPECT_EQ(set(c.record, c.pos, SET_PHASE_CHECK, c.value), c.accepted ? MAIL_ACK : MAIL_NAK) << agent_log();
    EXPECT_EQ(read_file(registry() / c.record), before);
    // The commit sends the same value again and must reach the same verdict as the check.
    EXPECT_EQ(set(c.record, c.pos, SET_PHASE_COMMIT, c.value), c.accepted ? MAIL_ACK : MAIL_NAK) << agent_log();
    if (!c.accepted) {
        EXPECT_EQ(read_file(registry() / c.record), before);
        return;
    }
    const registry_record *record = registry_read(c.record);
    ASSERT_NE(record, nullptr);
    const registry_item *item = registry_item_at(record, c.pos);
    ASSERT_NE(item, nullptr);
    // For text and OID items the stored length leaves out the terminator. "rack 7, row 3" is sent
    // as 14 bytes and stored with cur_length 13, and the empty text is 1 byte with cur_length 0.
    bool is_text = item->type == ITEM_STRING || item->type == ITEM_OID;
    EXPECT_EQ(item->cur_length, c.value.size() - (is_text ? 1 : 0));
    // The comparison spans every byte sent, so the terminator of a text value must be stored after
    // it as well.
    EXPECT_EQ(bytes(registry_value(record, c.pos), registry_value(record, c.pos) + c.value.size()), c.value);
}

// case_name turns each case's name into a valid test name.
INSTANTIATE_TEST_SUITE_P(Values, AgentSet, testing::ValuesIn(SET_CASES), case_name);

TEST_F(Agent, RefusesAnUnknownPhaseAndARequestCutShort)
{
    start_agent();
    connect_agent();
    // Phase 3 is neither the check phase nor the commit phase, so it is refused.
    EXPECT_EQ(set("storsys/system", 0, 3, text("x")), MAIL_NAK);

    // The size word promises 100 value bytes; only 4 arrive.
    mail_message m;
    // A valid request for "abc" (4 bytes with its NUL) is built first. Then its size word is
    // rewritten to promise 100 value bytes, and only the real 4 are posted.
    set_request(&m, "storsys/system", 0, SET_PHASE_CHECK, text("abc"));
    mail_writer(m).i32(SET_SIZE_AT, 100 + SET_OVERHEAD);
    ASSERT_EQ(mail_post(AGENT_MAILBOX, MAIL_SET, &m, 4 + SET_OVERHEAD), 0);
    EXPECT_EQ(await_reply(), MAIL_NAK);
    // The 268 in the message is the size just posted, 4 + SET_OVERHEAD.
    EXPECT_NE(agent_log().find("runs past the 268 bytes received"), std::string::npos) << agent_log();

    // Still serving after both.
    EXPECT_EQ(set("storsys/system", 0, SET_PHASE_CHECK, text("ok")), MAIL_ACK);
}

struct stop_case {
    const char *name;
    // 0 is not a mail command here; it selects the SIGTERM path instead.
    int32_t command;  // 0: SIGTERM instead of mail
};

const stop_case STOP_CASES[] = {{"stop", MAIL_STOP}, {"stop all", MAIL_STOP_ALL}, {"SIGTERM", 0}};

class AgentStop : public Agent, public testing::WithParamInterface<stop_case> {};

TEST_P(AgentStop, DisconnectsAndExitsCleanly)
{
    start_agent();
    connect_agent();
    if (GetParam().command != 0) {
        // Only the header is posted, since a stop carries no body.
        mail_message scratch = {};
        ASSERT_EQ(mail_post(AGENT_MAILBOX, GetParam().command, &scratch, MAIL_HEADER_SIZE), 0);
    } else {
        kill(agent_.pid(), SIGTERM);
    }
    // Exit status 0 for each way of stopping. The table entry is then polled because it disappears
    // only once the manager has handled the agent's disconnect.
    EXPECT_EQ(agent_exit_status(), 0) << agent_log();
    EXPECT_TRUE(poll_until([] { return table_mailbox(AGENT_NAME) == -1; })) << agent_log();
}

INSTANTIATE_TEST_SUITE_P(Commands, AgentStop, testing::ValuesIn(STOP_CASES), case_name);

TEST_F(Agent, StopAllFromTheManagersBroadcastReachesIt)
{
    start_agent();
    connect_agent();
    // The stop reaches the agent through the manager's broadcast rather than a post to its
    // mailbox.
    mail_broadcast(MAIL_STOP_ALL);
    EXPECT_EQ(agent_exit_status(), 0) << agent_log();
    EXPECT_NE(agent_log().find("stop (mail command 17) received"), std::string::npos);
}

// Nobody polls the queue here: after its connect wait the agent gives up instead of serving a
// manager that is not there. Takes the full 30 seconds.
TEST_F(Agent, GivesUpWhenTheManagerNeverAnswers)
{
    start_agent();
    // The limit of 40 passed here leaves room past the agent's 30-second connect wait.
    EXPECT_EQ(agent_exit_status(40), 1) << agent_log();
    EXPECT_NE(agent_log().find("no answer to the connect within 30 seconds"), std::string::npos) << agent_log();
}

// The manager removes the queue at its shutdown; an agent that missed the stop must not linger.
TEST_F(Agent, ExitsWhenTheQueueIsRemoved)
{
    start_agent();
    connect_agent();
    // queue_id is set to -1 once the queue is removed, marking that no queue is left.
    queue_remove(queue_id);
    queue_id = -1;
    EXPECT_EQ(agent_exit_status(), 0) << agent_log();
    EXPECT_NE(agent_log().find("the mail queue was removed"), std::string::npos) << agent_log();
    // No "cannot send" line may appear, so the agent must exit because it saw the removal, not
    // because a send failed.
    EXPECT_EQ(agent_log().find("cannot send"), std::string::npos) << agent_log();
}

// An ACK left in its mailbox by an earlier run must not pass for the answer to this connect: the
// agent drops it before it connects, and waits for the manager's own.
TEST_F(Agent, DropsOldMailBeforeItConnects)
{
    mail_message old = {};
    // This stale ACK is in the agent's mailbox before the agent even starts.
    ASSERT_EQ(mail_post(AGENT_MAILBOX, MAIL_ACK, &old, MAIL_HEADER_SIZE), 0);
    start_agent();
    msqid_ds ds;
    // Sleeps 10 ms at a time while the queue is empty, for at most 500 rounds (5 seconds).
    for (int i = 0; i < 500 && msgctl(queue_id, IPC_STAT, &ds) == 0 && ds.msg_qnum == 0; i++)
        usleep(10000);  // until its connect is on the queue
    // No manager has answered yet, so a "connected" line here would mean the stale ACK was taken
    // as the reply.
    EXPECT_EQ(agent_log().find("connected as"), std::string::npos);
    connect_agent();
}

TEST_F(Agent, AsksForItsTrapOnceConnected)
{
    // Loads the MIB definitions so the trap's items can be named by OID.
    ASSERT_EQ(readobjects(EXAMPLES_DIR "/quorvelsmuxd.defs"), 0) << smux_info;
    std::vector<std::string> args = default_agent_args();
    args.insert(args.end(), {"-t", "42"});
    start_agent(args);
    connect_agent();
    // Polled, because the trap is requested only after the connect has been acknowledged.
    ASSERT_TRUE(poll_until([] { return !board_traps().empty(); })) << agent_log();
    const board_trap &trap = board_traps().front();
    EXPECT_EQ(trap.number, 42);
    // sysName.0, the host status, then the eight items of storsys/system, all enabled.
    ASSERT_EQ(trap.names.size(), 10u);
    EXPECT_EQ(trap.names[0], "1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(trap.names[1], "1.3.6.1.4.1.619.11.2.11.1.0");
    EXPECT_EQ(trap.names[2], "1.3.6.1.4.1.619.11.6.1.0");
    EXPECT_EQ(trap.names[9], "1.3.6.1.4.1.619.11.6.8.0");
}

struct argument_case {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};

const argument_case ARGUMENT_CASES[] = {
    {"no mailbox", {"-r", "/tmp"}, "a mailbox (-m) is required"},
    {"no registry root", {"-m", "5"}, "a registry root (-r) is required"},
    {"the managers mailbox", {"-m", "1", "-r", "/tmp"}, "mailbox must be a number from 2"},
    {"mailbox with trailing text", {"-m", "5x", "-r", "/tmp"}, "mailbox must be a number from 2"},
    {"unknown set", {"-m", "5", "-r", "/tmp", "-s", "tape"}, "unknown record set: tape"},
    {"delay without trap", {"-m", "5", "-r", "/tmp", "-w", "3"}, "a trap delay (-w) needs a trap (-t)"},
    {"name too long", {"-m", "5", "-r", "/tmp", "-n", std::string(256, 'n')}, "name must have 1 to 255"},
    {"option without value", {"-r", "/tmp", "-m"}, "option -m needs a value"},
    {"unknown option", {"-m", "5", "-r", "/tmp", "-x"}, "unknown option -x"},
    {"stray argument", {"-m", "5", "-r", "/tmp", "extra"}, "unexpected argument: extra"},
};

// Derives from manager_test and not from Agent, since these runs end before any set could be sent.
class AgentArguments : public manager_test, public testing::WithParamInterface<argument_case> {};

TEST_P(AgentArguments, AreRefusedWithUsage)
{
    std::vector<std::string> argv{AGENT_PATH};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    process_result r = run_process(argv);
    // Usage errors exit with 2 and print the program-prefixed message followed by the usage text.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(std::string("quorvelsmux-agent: ") + GetParam().message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: quorvelsmux-agent"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Bad, AgentArguments, testing::ValuesIn(ARGUMENT_CASES), case_name);

TEST_F(Agent, FailsWithOneLineWithoutAQueueOrARegistryRoot)
{
    // A plain file takes the place of the storsys directory, so the agent cannot make that
    // directory.
    fs::remove_all(root_ / "registry/storsys");
    std::ofstream(root_ / "registry/storsys") << "a file where a directory belongs";
    process_result r = run_process({AGENT_PATH, "-m", "5", "-r", registry().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quorvelsmux-agent: cannot make " + registry().string() + "/storsys"), std::string::npos)
        << r.err;

    // The blocking file is removed so the second run gets past the registry root and fails only on
    // the missing queue, again with status 1.
    fs::remove(root_ / "registry/storsys");
    queue_remove(queue_id);
    queue_id = -1;
    r = run_process({AGENT_PATH, "-m", "5", "-r", registry().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quorvelsmux-agent: no mail queue: is quorvelsmuxd running?"), std::string::npos) << r.err;
}

}  // namespace
