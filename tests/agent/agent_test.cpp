// The agent library against what the daemon does with its output: records read back by the
// daemon's own reader, set requests as the manager lays them out (and malformed ones), and the
// connect, set and trap exchange over a real queue where the test plays the manager. The binary
// runs in a private IPC namespace.
#include "quorvelsmux/agent.h"

#include "agent/handles.h"
#include "agent/message.h"
#include "mail/queue.h"
#include "registry/record.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/msg.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The mailbox the test's agents and records claim. manager_sends addresses its messages to it
// through mtype, and put_set writes it as the owner of each set, so it must differ from
// MANAGER_MAILBOX, which connect refuses as an agent's own.
constexpr int32_t MAILBOX = 7;

// Lets unique_ptr release records through qsmux_record_free rather than delete, so an assertion
// that leaves a test early still frees them.
struct record_deleter {
    void operator()(qsmux_record *r) const { qsmux_record_free(r); }
};
// The same for agents, through qsmux_agent_free.
struct agent_deleter {
    void operator()(qsmux_agent *a) const { qsmux_agent_free(a); }
};
using record_ptr = std::unique_ptr<qsmux_record, record_deleter>;
using agent_ptr = std::unique_ptr<qsmux_agent, agent_deleter>;

// A fresh directory under /tmp for one test, removed with all its contents when the object goes
// out of scope. mkdtemp fills in the XXXXXX of the local buffer, and assigning to path copies the
// result before that buffer ends.
class scratch {
public:
    scratch()
    {
        char name[] = "/tmp/qsmux-agentlib-XXXXXX";
        path = mkdtemp(name);
    }
    ~scratch() { fs::remove_all(path); }
    std::string path;
};

// A controller row with one item of each type.
record_ptr controller()
{
    // The base name "array/ctlr" with the index 2 becomes the record name "array/ctlr.2" that the
    // file, sets and traps use. Items take positions in the order added: 0 text, 1 unsigned, 2
    // signed, 3 raw, 4 OID. The value and decode tables rely on these positions, and 5 is the
    // first with no item.
    record_ptr r(qsmux_record_new("array/ctlr", MAILBOX));
    const int32_t index[] = {2};
    // The zero byte in the middle checks that a raw value is kept by its length, not cut at a NUL.
    const unsigned char serial[] = {0x5A, 0x00, 0x4C};
    EXPECT_EQ(qsmux_record_set_index(r.get(), index, 1), QSMUX_OK);
    // Text capacity 32: the value table refuses 32 characters with their NUL, 33 bytes, against
    // it.
    EXPECT_EQ(qsmux_record_add_string(r.get(), "zlmDaCtlrModel", "Zelmar 4250", 32, QSMUX_READ_WRITE), QSMUX_OK);
    EXPECT_EQ(qsmux_record_add_unsigned(r.get(), "zlmDaCtlrCache", 64, QSMUX_READ_ONLY), QSMUX_OK);
    EXPECT_EQ(qsmux_record_add_signed(r.get(), "zlmDaCtlrCondition", -2, QSMUX_READ_WRITE), QSMUX_OK);
    // Three bytes held within a capacity of 8; the reader reports them as cur_length 3 and
    // max_length 8.
    EXPECT_EQ(qsmux_record_add_raw(r.get(), "zlmDaCtlrSerial", serial, 3, 8, QSMUX_READ_WRITE), QSMUX_OK);
    EXPECT_EQ(qsmux_record_add_oid(r.get(), "zlmDaCtlrPolicy", "1.3.6.1.4.1.619", 32, QSMUX_READ_WRITE), QSMUX_OK);
    return r;
}

// The record file as the daemon's reader takes it; nullptr when it refuses it.
const registry_record *read_back(const std::string &file)
{
    // O_CLOEXEC closes the descriptor on exec; it is closed here as soon as the reader returns,
    // whatever the result.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    const registry_record *record = registry_read_file(fd);
    close(fd);
    return record;
}

TEST(AgentRecord, WrittenRecordIsReadByTheDaemonAsBuilt)
{
    scratch root;
    record_ptr r = controller();
    // A umask of 077 strips group and other bits from anything created with default modes, so the
    // 0644 and 0755 checks below show that the library sets the modes itself. The old mask goes
    // back right after the write.
    mode_t old_mask = umask(077);
    ASSERT_EQ(qsmux_record_write(r.get(), (root.path + "/registry").c_str()), QSMUX_OK) << qsmux_record_error(r.get());
    umask(old_mask);
    // Written below the given directory by the record's name: the slash makes a subdirectory
    // "array", and the index follows the base name after a dot.
    std::string file = root.path + "/registry/array/ctlr.2";
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "whatever the umask";
    // Kept to compare with the size after the rewrite.
    off_t first_size = st.st_size;
    ASSERT_EQ(stat((root.path + "/registry/array").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    const registry_record *read = read_back(file);
    ASSERT_NE(read, nullptr) << strerror(errno);
    EXPECT_STREQ(read->header->name, "array/ctlr.2");
    EXPECT_STREQ(qsmux_record_name(r.get()), "array/ctlr.2") << "the name sets and traps carry";
    EXPECT_EQ(read->header->owner_mailbox, MAILBOX);
    ASSERT_EQ(read->header->index_count, 1);
    EXPECT_EQ(read->header->index[0], 2);
    // Five items, one for each add in controller().
    ASSERT_EQ(read->header->item_count, 5u);
    EXPECT_STREQ(reinterpret_cast<const char *>(registry_value(read, 0)), "Zelmar 4250");
    uint32_t cache;
    // Values are raw bytes at whatever alignment the layout gives them, so integers are copied out
    // with memcpy rather than read through a cast pointer.
    memcpy(&cache, registry_value(read, 1), 4);
    EXPECT_EQ(cache, 64u);
    // QSMUX_READ_ONLY is stored as the reader's ACCESS_RD.
    EXPECT_EQ(registry_item_at(read, 1)->access, ACCESS_RD);
    int32_t condition;
    memcpy(&condition, registry_value(read, 2), 4);
    EXPECT_EQ(condition, -2);
    EXPECT_EQ(registry_item_at(read, 3)->cur_length, 3);
    EXPECT_EQ(registry_item_at(read, 3)->max_length, 8);
    EXPECT_EQ(memcmp(registry_value(read, 3), "\x5A\x00\x4C", 3), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(registry_value(read, 4)), "1.3.6.1.4.1.619");
    EXPECT_EQ(qsmux_record_find(r.get(), "zlmDaCtlrSerial"), 3);
    EXPECT_STREQ(qsmux_record_item_name(r.get(), 4), "zlmDaCtlrPolicy");

    // A value set and written again: the reader sees the new one, the layout is kept.
    ASSERT_EQ(qsmux_record_set_value(r.get(), 0, "Zelmar 9000", 12), QSMUX_OK) << qsmux_record_error(r.get());
    // Position 2 is the signed item; the reader must see its status change as well as the new
    // text.
    ASSERT_EQ(qsmux_record_disable(r.get(), 2), QSMUX_OK);
    ASSERT_EQ(qsmux_record_write(r.get(), (root.path + "/registry").c_str()), QSMUX_OK);
    read = read_back(file);
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(registry_value(read, 0)), "Zelmar 9000");
    // Twelve bytes were set, the NUL among them, yet the reader reports 11: a text item's current
    // length leaves out its terminator.
    EXPECT_EQ(registry_item_at(read, 0)->cur_length, 11);
    EXPECT_EQ(registry_item_at(read, 2)->status, STATUS_DISABLED);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, first_size) << "the capacities keep the layout";
}

// What a set may carry into each item: the bytes are all there is to judge.
struct value_case {
    const char *name;
    // The item's place in controller(); 5 is one past the last.
    int32_t position;
    std::string value;  // the bytes as a set carries them
    // Whether check_value must return QSMUX_OK; otherwise it must return QSMUX_ERR_ARGUMENT with
    // an error text holding reason.
    bool accepted;
    const char *reason;  // part of the refusal's text
};

// gtest prints parameters with this, so a failure names the case instead of dumping its bytes.
std::ostream &operator<<(std::ostream &os, const value_case &c) { return os << c.name; }

class AgentValue : public testing::TestWithParam<value_case> {};

TEST_P(AgentValue, JudgedByItsBytes)
{
    const value_case &c = GetParam();
    record_ptr r = controller();
    // Disables the signed item so the "disabled item" case is refused for that reason; no other
    // position is affected.
    ASSERT_EQ(qsmux_record_disable(r.get(), 2), QSMUX_OK);
    // The value's size goes in separately, so a trailing or inner NUL counts as a byte like any
    // other.
    int status = qsmux_record_check_value(r.get(), c.position, c.value.data(), c.value.size());
    EXPECT_EQ(status, c.accepted ? QSMUX_OK : QSMUX_ERR_ARGUMENT) << qsmux_record_error(r.get());
    if (!c.accepted) {
        // The reason is matched as a substring anywhere in the error text.
        EXPECT_NE(std::string(qsmux_record_error(r.get())).find(c.reason), std::string::npos) << qsmux_record_error(r.get());
    }
}

// Each value holding a NUL names its byte count, because a std::string built from a bare literal
// stops at the first NUL: "new model" gives 9 bytes with no terminator and is refused as not
// terminated, while std::string("new model\0", 10) keeps it. Integer items take four bytes such as
// "\1\0\0\0".
INSTANTIATE_TEST_SUITE_P(
    Items, AgentValue,
    testing::Values(value_case{"text with its NUL", 0, std::string("new model\0", 10), true, ""},
                    value_case{"text cut without its NUL", 0, "new model", false, "not terminated"},
                    value_case{"text with a NUL inside", 0, std::string("new\0model\0", 10), false, "holds a NUL"},
                    value_case{"text beyond the capacity", 0, std::string(32, 'x') + '\0', false, "exceeds the capacity"},
                    value_case{"read-only item", 1, std::string("\1\0\0\0", 4), false, "read-only"},
                    value_case{"disabled item", 2, std::string("\1\0\0\0", 4), false, "disabled"},
                    value_case{"raw bytes within the capacity", 3, std::string("\0\1\2\3\4\5\6\7", 8), true, ""},
                    value_case{"raw bytes beyond the capacity", 3, std::string(9, 'r'), false, "exceeds the capacity"},
                    value_case{"dotted OID", 4, std::string("1.3.6\0", 6), true, ""},
                    value_case{"OID with a trailing dot", 4, std::string("1.3.\0", 5), false, "not a dotted"},
                    value_case{"OID of words", 4, std::string("iso.org\0", 8), false, "not a dotted"},
                    value_case{"no item there", 5, std::string("\1\0\0\0", 4), false, "no item at position 5"}),
    case_name);

TEST(AgentValue, IntegerNeedsFourBytes)
{
    record_ptr r(qsmux_record_new("storsys/system", MAILBOX));
    ASSERT_EQ(qsmux_record_add_signed(r.get(), "zlmSsTempThreshold", 45, QSMUX_READ_WRITE), QSMUX_OK);
    EXPECT_EQ(qsmux_record_check_value(r.get(), 0, "\x33\0\0\0", 4), QSMUX_OK);
    // "51" passed with size 3, its two digits and the literal's NUL, is refused for its length:
    // only four bytes carry the 32-bit integer, as "\x33\0\0\0" does.
    EXPECT_EQ(qsmux_record_check_value(r.get(), 0, "51", 3), QSMUX_ERR_ARGUMENT);
    EXPECT_NE(std::string(qsmux_record_error(r.get())).find("no 32-bit integer"), std::string::npos);
}

// Records the format cannot hold are refused when built or written, never written cut.
TEST(AgentRecord, WhatTheFormatCannotHoldIsRefused)
{
    scratch root;
    record_ptr r(qsmux_record_new("storsys/system", MAILBOX));
    // An item name of 61 characters is too long for the format.
    EXPECT_EQ(qsmux_record_add_string(r.get(), std::string(61, 'n').c_str(), "x", 0, QSMUX_READ_WRITE), QSMUX_ERR_ARGUMENT);
    // Capacity 4 cannot hold the 16-character initial text.
    EXPECT_EQ(qsmux_record_add_string(r.get(), "zlmSsName", "longer than four", 4, QSMUX_READ_WRITE), QSMUX_ERR_ARGUMENT);
    // Only dotted numeric OIDs are accepted, even as an initial value.
    EXPECT_EQ(qsmux_record_add_oid(r.get(), "zlmSsPolicyId", "not.an.oid", 0, QSMUX_READ_WRITE), QSMUX_ERR_ARGUMENT);
    // 7 is none of the access values.
    EXPECT_EQ(qsmux_record_add_signed(r.get(), "zlmSsFan", 1, 7), QSMUX_ERR_ARGUMENT) << "unknown access";
    const int32_t sixteen[16] = {};
    // Sixteen index values are more than a record holds.
    EXPECT_EQ(qsmux_record_set_index(r.get(), sixteen, 16), QSMUX_ERR_ARGUMENT);
    // No refused call left an item behind.
    EXPECT_EQ(qsmux_record_items(r.get()), 0u);

    // A record whose name has a 120-character directory part builds and takes items; it is refused
    // only when written, and before any directory is made.
    record_ptr deep(qsmux_record_new((std::string(120, 'd') + "/x").c_str(), MAILBOX));
    ASSERT_EQ(qsmux_record_add_unsigned(deep.get(), "zlmSsUptime", 1, QSMUX_READ_ONLY), QSMUX_OK);
    EXPECT_EQ(qsmux_record_write(deep.get(), root.path.c_str()), QSMUX_ERR_ARGUMENT);
    EXPECT_NE(std::string(qsmux_record_error(deep.get())).find("File name too long"), std::string::npos)
        << qsmux_record_error(deep.get());
    EXPECT_FALSE(fs::exists(root.path + "/" + std::string(120, 'd'))) << "nothing made for a refused record";
}

// A set request laid out as the manager sends it.
struct set_layout {
    // Phase 1 by default; commit cases set SET_PHASE_COMMIT.
    int32_t phase = SET_PHASE_CHECK;
    // The name controller() gives its record, so by default the set targets the test agent's own
    // record.
    std::string record = "array/ctlr.2";
    int32_t position = 0;
    // "new" with its NUL, four bytes, a valid value for the text item at position 0.
    std::string value = std::string("new\0", 4);
    int32_t size = INT32_MIN;    // the size field; INT32_MIN: the true one
    size_t received = 0;         // bytes that arrived; 0: the whole request
    // When false, the whole name field is filled with 'n', leaving no NUL within
    // MAIL_RECORD_NAME_SIZE.
    bool name_terminated = true;
};

// Lays a set request out in the agent's inbound buffer at the manager's offsets and returns the
// byte count the decoder should treat as arrived. Fields the layout does not override take their
// true values: the size field becomes SET_OVERHEAD plus the value's bytes, so with the default
// 4-byte value it is SET_OVERHEAD + 4.
size_t put_set(qsmux_agent *agent, const set_layout &s)
{
    // Cleared first so bytes from an earlier request cannot fill fields this one leaves out.
    agent->inbound = mail_message{};
    mail_writer w(agent->inbound);
    w.i32(MAIL_SENDER_AT, MANAGER_MAILBOX);
    w.i32(MAIL_COMMAND_AT, MAIL_SET);
    w.i32(SET_OWNER_AT, MAILBOX);
    if (s.name_terminated)
        w.text(SET_NAME_AT, MAIL_RECORD_NAME_SIZE, s.record.c_str());
    else
        w.bytes(SET_NAME_AT, std::string(MAIL_RECORD_NAME_SIZE, 'n').data(), MAIL_RECORD_NAME_SIZE);
    w.i32(SET_PHASE_AT, s.phase);
    size_t whole = SET_OVERHEAD + s.value.size();
    w.i32(SET_SIZE_AT, s.size != INT32_MIN ? s.size : static_cast<int32_t>(whole));
    w.i32(SET_ITEM_AT, s.position);
    w.bytes(SET_VALUE_AT, s.value.data(), s.value.size());
    // A nonzero received stands for a request cut in transit: the buffer still holds every field,
    // but the decoder may read only that many bytes.
    return s.received != 0 ? s.received : whole;
}

struct decode_case {
    const char *name;
    set_layout set;
    const char *reason;  // "" when the request decodes
};

std::ostream &operator<<(std::ostream &os, const decode_case &c) { return os << c.name; }

// Builds a default layout and applies one change, so each table entry states only how it differs;
// the captureless lambdas convert to this function pointer.
set_layout with(void (*change)(set_layout &))
{
    set_layout s;
    change(s);
    return s;
}

class AgentDecode : public testing::TestWithParam<decode_case> {};

TEST_P(AgentDecode, SetRequestsAreReadWithinWhatArrived)
{
    const decode_case &c = GetParam();
    agent_ptr agent(qsmux_agent_new("lib-test", MAILBOX));
    record_ptr owned = controller();
    // The controller record is added so a set naming "array/ctlr.2" resolves to it and to an item
    // name.
    qsmux_agent_add_record(agent.get(), owned.get());
    size_t length = put_set(agent.get(), c.set);
    qsmux_message m;
    // decode_message is given the arrived length, not the buffer size, so it must judge every
    // field against that length.
    int status = decode_message(agent.get(), length, &m);
    // A nonempty reason marks a request that must be refused as malformed, with that text in the
    // agent's error.
    if (*c.reason != '\0') {
        EXPECT_EQ(status, QSMUX_ERR_MALFORMED);
        EXPECT_NE(std::string(qsmux_agent_error(agent.get())).find(c.reason), std::string::npos)
            << qsmux_agent_error(agent.get());
        return;
    }
    ASSERT_EQ(status, QSMUX_OK) << qsmux_agent_error(agent.get());
    // Phase 1 decodes as a check, phase 2 as a commit.
    EXPECT_EQ(m.kind, c.set.phase == SET_PHASE_CHECK ? QSMUX_SET_CHECK : QSMUX_SET_COMMIT);
    EXPECT_STREQ(m.record, c.set.record.c_str());
    EXPECT_EQ(m.position, c.set.position);
    ASSERT_EQ(m.length, c.set.value.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.value), m.length), c.set.value);
    // Only the agent's own record with a position it has resolves to the record and an item name;
    // another agent's record or position 9 still decodes, but with no item.
    if (c.set.record == "array/ctlr.2" && c.set.position < 5) {
        EXPECT_EQ(m.owned, owned.get());
        EXPECT_STREQ(m.item, qsmux_record_item_name(owned.get(), c.set.position));
    } else {
        EXPECT_EQ(m.item, nullptr);
    }
}

// The first four requests decode and the rest are malformed. Sizes 100 and -5 are refused alike as
// below the request's own size, while SET_OVERHEAD + 3000 claims far more value than the four
// bytes sent.
INSTANTIATE_TEST_SUITE_P(
    Requests, AgentDecode,
    testing::Values(
        decode_case{"phase 1 of an own record", set_layout{}, ""},
        decode_case{"phase 2 with an empty value", with([](set_layout &s) { s.phase = SET_PHASE_COMMIT; s.value.clear(); }), ""},
        decode_case{"another agent's record", with([](set_layout &s) { s.record = "fibre/port.1"; }), ""},
        decode_case{"an item past the record's", with([](set_layout &s) { s.position = 9; }), ""},
        decode_case{"cut short before the size", with([](set_layout &s) { s.received = SET_SIZE_AT; }), "cut short"},
        decode_case{"unknown phase", with([](set_layout &s) { s.phase = 3; }), "unknown phase 3"},
        decode_case{"record name without its end", with([](set_layout &s) { s.name_terminated = false; }),
                    "not terminated"},
        decode_case{"size below the request's own", with([](set_layout &s) { s.size = 100; }), "below the request's own"},
        decode_case{"negative size", with([](set_layout &s) { s.size = -5; }), "below the request's own"},
        decode_case{"value past what arrived", with([](set_layout &s) { s.size = SET_OVERHEAD + 3000; }),
                    "runs past the"},
        // The size convention: a message of W bytes arrives as W text bytes, 4 past the offsets.
        decode_case{"value cut in transit", with([](set_layout &s) { s.received = SET_VALUE_AT - 1; }), "runs past the"}),
    case_name);

// The test plays the manager on a real queue of the manager's key below its own root.
class AgentExchange : public testing::Test {
protected:
    // The root variable points the library below the scratch directory, where the key path is made
    // before the queue is created; a negative queue id fails the set-up.
    void SetUp() override
    {
        setenv("QUORVELSMUXD_ROOT", root_.path.c_str(), 1);
        fs::create_directories(root_.path + QUEUE_KEY_PATH);
        queue_ = queue_create();
        ASSERT_GE(queue_, 0);
    }
    void TearDown() override
    {
        // A test that removed the queue itself leaves queue_ at -1, so it is not removed twice.
        if (queue_ >= 0)
            queue_remove(queue_);
        unsetenv("QUORVELSMUXD_ROOT");
    }
    // The next message for the manager within `seconds`: its command and length; command -1: none.
    std::pair<int32_t, size_t> manager_takes(int seconds = 5)
    {
        // Polls every 10 ms, so the default of 5 seconds is 500 tries. msgrcv takes only messages
        // whose mtype is MANAGER_MAILBOX, leaving those for the agent; IPC_NOWAIT returns at once
        // when none is there, and MSG_NOERROR cuts an over-long message to the buffer instead of
        // failing.
        for (int i = 0; i < seconds * 100; i++) {
            ssize_t got = msgrcv(queue_, &taken_, sizeof taken_.text, MANAGER_MAILBOX, IPC_NOWAIT | MSG_NOERROR);
            if (got >= 0) {
                int32_t command = -1;
                // The command is read within the bytes actually received.
                mail_reader(taken_, static_cast<size_t>(got)).i32(MAIL_COMMAND_AT, &command);
                return {command, static_cast<size_t>(got)};
            }
            usleep(10000);
        }
        return {-1, 0};
    }
    // Sends one message to the agent as the manager would: a set laid out by put_set, or a bare
    // header with the sender. A separate scratch agent lends its inbound buffer, so the agent
    // under test is not touched.
    void manager_sends(int32_t command, const set_layout *set = nullptr)
    {
        qsmux_agent scratch_agent;
        size_t size = MAIL_HEADER_SIZE;
        if (set != nullptr) {
            size = put_set(&scratch_agent, *set);
        } else {
            mail_writer w(scratch_agent.inbound);
            w.i32(MAIL_SENDER_AT, MANAGER_MAILBOX);
        }
        // Written after the layout, so for a set it repeats MAIL_SET and for a bare header it adds
        // the command.
        mail_writer(scratch_agent.inbound).i32(MAIL_COMMAND_AT, command);
        // The mtype is the receiving mailbox, so the agent under test gets the message.
        scratch_agent.inbound.mtype = MAILBOX;
        // IPC_NOWAIT makes a full queue fail the assertion instead of blocking the test.
        ASSERT_EQ(msgsnd(queue_, &scratch_agent.inbound, size, IPC_NOWAIT), 0);
    }

    scratch root_;
    int queue_ = -1;
    // The last message manager_takes received; the test reads the connect's name and the trap's
    // fields from it after the call.
    mail_message taken_{};
};

TEST_F(AgentExchange, ConnectSetAnswerTrapAndStop)
{
    agent_ptr agent(qsmux_agent_new("lib-test", MAILBOX));
    record_ptr owned = controller();
    qsmux_agent_add_record(agent.get(), owned.get());
    manager_sends(MAIL_ACK);  // left by an earlier run: must not pass for this connect's answer
    // The manager thread answers the connect, but sends a set before the ACK; connect must keep
    // that set for the later receive rather than drop it or take it for the answer.
    std::thread manager([this] {
        auto connect = manager_takes();
        EXPECT_EQ(connect.first, MAIL_CONNECT);
        set_layout early;
        manager_sends(MAIL_SET, &early);  // comes before the ACK: kept for receive
        manager_sends(MAIL_ACK);
    });
    int status = qsmux_agent_connect(agent.get(), 5000);
    // Joined before the checks, so taken_ holds the connect message.
    manager.join();
    ASSERT_EQ(status, QSMUX_OK) << qsmux_agent_error(agent.get());
    // Read straight from text, the name lies at AGENT_NAME_AT less 4, the shift the size
    // convention in the decode table describes.
    EXPECT_STREQ(reinterpret_cast<const char *>(taken_.text + AGENT_NAME_AT - 4), "lib-test");

    qsmux_message m;
    // The set that arrived during connect comes out first; its position 0 resolves to the text
    // item's name.
    ASSERT_EQ(qsmux_agent_receive(agent.get(), 1000, &m), QSMUX_OK) << qsmux_agent_error(agent.get());
    EXPECT_EQ(m.kind, QSMUX_SET_CHECK);
    EXPECT_STREQ(m.item, "zlmDaCtlrModel");
    // With a set unanswered, receive refuses at once, even with a zero timeout.
    EXPECT_EQ(qsmux_agent_receive(agent.get(), 0, &m), QSMUX_ERR_STATE) << "the set waits for its answer";
    // Answering 1 accepts the set, and the manager sees an ACK.
    ASSERT_EQ(qsmux_agent_answer(agent.get(), 1), QSMUX_OK);
    EXPECT_EQ(manager_takes().first, MAIL_ACK);
    EXPECT_EQ(qsmux_agent_answer(agent.get(), 1), QSMUX_ERR_STATE) << "one answer per set";

    // A malformed set is answered NAK by the library, so the manager's wait ends.
    set_layout cut;
    // A size field of 100 makes the set malformed, as in the decode table.
    cut.size = 100;
    manager_sends(MAIL_SET, &cut);
    // The library answers NAK itself, so the caller has nothing to answer.
    EXPECT_EQ(qsmux_agent_receive(agent.get(), 1000, &m), QSMUX_ERR_MALFORMED);
    EXPECT_EQ(manager_takes().first, MAIL_NAK);

    // Nothing is left for the agent, so receive waits its 50 ms and times out.
    EXPECT_EQ(qsmux_agent_receive(agent.get(), 50, &m), QSMUX_ERR_TIMEOUT);

    const int32_t positions[] = {0, 4};
    // Trap number 12 naming positions 0 and 4 of the controller record, with a text.
    ASSERT_EQ(qsmux_agent_trap(agent.get(), qsmux_record_name(owned.get()), 12, positions, 2, "a text"), QSMUX_OK);
    auto trap = manager_takes();
    ASSERT_EQ(trap.first, MAIL_TRAP);
    mail_reader reader(taken_, trap.second);
    char record[MAIL_RECORD_NAME_SIZE];
    int32_t number = 0, count = 0, second = 0;
    reader.text(TRAP_NAME_AT, MAIL_RECORD_NAME_SIZE, record, sizeof record);
    reader.i32(TRAP_NUMBER_AT, &number);
    reader.i32(TRAP_COUNT_AT, &count);
    // Positions follow TRAP_ITEMS_AT as consecutive 32-bit values, so the second lies 4 bytes on.
    reader.i32(TRAP_ITEMS_AT + 4, &second);
    EXPECT_STREQ(record, "array/ctlr.2");
    EXPECT_EQ(number, 12);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(second, 4);

    manager_sends(MAIL_STOP);
    // STOP reaches the caller as a message of kind QSMUX_STOP with OK status.
    ASSERT_EQ(qsmux_agent_receive(agent.get(), 1000, &m), QSMUX_OK);
    EXPECT_EQ(m.kind, QSMUX_STOP);
    ASSERT_EQ(qsmux_agent_disconnect(agent.get()), QSMUX_OK);
    EXPECT_EQ(manager_takes().first, MAIL_DISCONNECT);

    // Removing the queue under the agent is reported by receive as a QSMUX_QUEUE_REMOVED message
    // with OK status, not as an error; queue_ then becomes -1 so TearDown does not remove it
    // again.
    queue_remove(queue_);
    ASSERT_EQ(qsmux_agent_receive(agent.get(), 1000, &m), QSMUX_OK);
    EXPECT_EQ(m.kind, QSMUX_QUEUE_REMOVED);
    queue_ = -1;
}

TEST_F(AgentExchange, ConnectFailsClearly)
{
    agent_ptr unanswered(qsmux_agent_new("lib-test", MAILBOX));
    // The queue exists but nobody answers, so connect gives up after the 100 ms it was given and
    // names that wait in its error.
    EXPECT_EQ(qsmux_agent_connect(unanswered.get(), 100), QSMUX_ERR_TIMEOUT);
    EXPECT_STREQ(qsmux_agent_error(unanswered.get()), "no answer to the connect within 100 ms");

    // An agent cannot use the manager's own mailbox.
    agent_ptr managers_mailbox(qsmux_agent_new("lib-test", MANAGER_MAILBOX));
    EXPECT_EQ(qsmux_agent_connect(managers_mailbox.get(), 100), QSMUX_ERR_ARGUMENT);
    // A 256-character agent name is refused as an argument.
    agent_ptr long_name(qsmux_agent_new(std::string(256, 'a').c_str(), MAILBOX));
    EXPECT_EQ(qsmux_agent_connect(long_name.get(), 100), QSMUX_ERR_ARGUMENT);

    // With the queue gone, connect reports that no manager is there rather than timing out.
    queue_remove(queue_);
    queue_ = -1;
    agent_ptr no_manager(qsmux_agent_new("lib-test", MAILBOX));
    EXPECT_EQ(qsmux_agent_connect(no_manager.get(), 100), QSMUX_ERR_NO_MANAGER);
    EXPECT_STREQ(qsmux_agent_error(no_manager.get()), "no mail queue: is quorvelsmuxd running?");
}

}  // namespace
