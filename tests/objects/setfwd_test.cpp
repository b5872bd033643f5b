// The set engine on a real queue with agent threads, driven as the main loop drives it: the set
// request's layout, the terminator rule, values refused rather than cut or retyped, phase 2 on
// commit and what happens to it when its owner is late or gone, one request at a time per owner,
// owners that owe an answer or are gone, and replies that must not decide a set (the binary runs in
// a private IPC namespace).
#include "tests/mail/agent_thread.h"
#include "tests/objects/manager_fixture.h"
#include "tests/table.h"

#include "mail/dispatch.h"
#include "tests/support.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

constexpr int32_t AGENT = 7;
constexpr int32_t GONE = 8;  // owns a record, but no agent connected with it

enum item_index : int32_t {
    LABEL, SHORT, OID_TEXT, RAW, SMALL, READ_ONLY, WRITE_ONLY, DISABLED, BIG, SIGNED_SMALL, WORD,
    SELF, NOBODY, ORPHAN, MISSING
};

std::vector<unsigned char> bytes_of(const std::string &text)
{
    return {text.begin(), text.end()};
}

// A set's value as a case states it; the bytes live in the case.
struct given {
    set_value::kind kind = set_value::kind::octets;
    std::string bytes;
    int64_t number = 0;
    set_value value() const
    {
        set_value v;
        v.type = kind;
        v.number = number;
        v.data = bytes.data();
        v.length = bytes.size();
        return v;
    }
};
given octets(const std::string &bytes)
{
    return {set_value::kind::octets, bytes, 0};
}
given number(int64_t value)
{
    return {set_value::kind::number, "", value};
}
given oid_text(const std::string &dotted)
{
    return {set_value::kind::oid_text, dotted, 0};
}

class SetForwarding : public manager_fixture {
protected:
    void SetUp() override
    {
        manager_fixture::SetUp();
        registry_record_def volume{"store/vol", AGENT, {}, 0, {}};
        registry_item_def disabled = item_string("volOff", "x", 10);
        disabled.status = STATUS_DISABLED;
        registry_item_def small = item_unsigned("volSmall", 0);
        small.max_length = 2;
        registry_item_def signed_small = item_signed("volSignedSmall", 0);
        signed_small.max_length = 1;
        volume.items = {item_string("volLabel", "old", 10),
                        item_string("volShort", "ab", 4),
                        item_oid("volOid", "1.3", 5),
                        item_raw("volRaw", {1, 2, 3, 4}, 4),
                        small,
                        item_string("volRO", "ro", 10, ACCESS_RD),
                        item_string("volWO", "wo", 10, ACCESS_WR),
                        disabled,
                        item_raw("volBig", {0}, 4000),
                        signed_small,
                        item_signed("volWord", 0)};
        put_record(volume);
        put_record({"store/self", MANAGER_MAILBOX, {}, 0, {item_string("selfLabel", "x", 10)}});
        put_record({"store/nobody", 0, {}, 0, {item_string("nobodyLabel", "x", 10)}});
        put_record({"store/gone", GONE, {}, 0, {item_string("goneLabel", "x", 10)}});
        ASSERT_EQ(build({registry_entry("volLabel", "store/vol"), registry_entry("volShort", "store/vol"),
                         registry_entry("volOid", "store/vol"), registry_entry("volRaw", "store/vol"),
                         registry_entry("volSmall", "store/vol"), registry_entry("volRO", "store/vol"),
                         registry_entry("volWO", "store/vol"), registry_entry("volOff", "store/vol"),
                         registry_entry("volBig", "store/vol"), registry_entry("volSignedSmall", "store/vol"),
                         registry_entry("volWord", "store/vol"), registry_entry("selfLabel", "store/self"),
                         registry_entry("nobodyLabel", "store/nobody"), registry_entry("goneLabel", "store/gone"),
                         registry_entry("volLabel", "store/none")}),
                  0);
        connect_agent(AGENT);
    }

    void TearDown() override
    {
        set_reply_wait_ms_seam = REPLY_WAIT_SECONDS * 1000LL;
        manager_fixture::TearDown();
    }

    // One phase 1 as a set method starts it, driven until its owner's reply (or the end of its
    // wait) decides it.
    set_outcome set(int32_t index, const given &value)
    {
        set_outcome started = registry_value_set(index, nullptr, value.value());
        if (started != set_outcome::pending)
            return started;
        drive([] { return set_engine.phase1() != set_outcome::pending; });
        return set_engine.phase1();
    }
    // The main loop's part: the mail read, then the engine's tick, until `done` (at most 15 s).
    static bool drive(const std::function<bool()> &done)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;) {
            while (read_mail() != mail_read::none) {
            }
            set_engine.tick();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The messages waiting in `mailbox`, left there.
    size_t waiting_for(long mailbox) const
    {
        std::vector<std::pair<mail_message, size_t>> taken;
        mail_message m;
        for (ssize_t got; (got = msgrcv(queue_id, &m, sizeof m.text, mailbox, IPC_NOWAIT | MSG_NOERROR)) >= 0;)
            taken.emplace_back(m, static_cast<size_t>(got));
        for (auto &[back, size] : taken)
            msgsnd(queue_id, &back, size, IPC_NOWAIT);
        return taken.size();
    }
    // A reply as an agent sends it.
    void reply_from(int32_t mailbox, int32_t command) const
    {
        mail_message m = {};
        m.mtype = MANAGER_MAILBOX;
        mail_writer w(m);
        w.i32(MAIL_SENDER_AT, mailbox);
        w.i32(MAIL_COMMAND_AT, command);
        ASSERT_EQ(msgsnd(queue_id, &m, MAIL_HEADER_SIZE, 0), 0);
    }
};

struct shape_case {
    const char *name;
    int32_t index;
    given value;
    std::vector<unsigned char> sent;
};

class SetRequestShape : public SetForwarding, public testing::WithParamInterface<shape_case> {};

TEST_P(SetRequestShape, CarriesTheValueByTheItemsRules)
{
    const shape_case &c = GetParam();
    agent_thread agent(queue_id, AGENT);
    ASSERT_EQ(set(c.index, c.value), set_outcome::accepted);
    std::vector<agent_mail> got = agent.stop();
    ASSERT_EQ(got.size(), 1u);
    const agent_mail &request = got[0];
    size_t size = c.sent.size() + SET_OVERHEAD;
    EXPECT_EQ(request.mtype, AGENT);
    EXPECT_EQ(request.size(), size) << "travels as a text of the message size";
    EXPECT_EQ(request.i32(MAIL_SENDER_AT), queue_id);
    EXPECT_EQ(request.i32(MAIL_COMMAND_AT), MAIL_SET);
    EXPECT_EQ(request.i32(SET_OWNER_AT), AGENT);
    std::vector<unsigned char> name = request.bytes(SET_NAME_AT, 10);
    EXPECT_EQ(std::string(name.begin(), name.end()), std::string("store/vol\0", 10));
    EXPECT_EQ(request.i32(SET_PHASE_AT), SET_PHASE_CHECK);
    EXPECT_EQ(request.i32(SET_SIZE_AT), static_cast<int32_t>(size));
    EXPECT_EQ(request.i32(SET_ITEM_AT), c.index) << "the record's items lie in entry order";
    EXPECT_EQ(request.bytes(SET_VALUE_AT, c.sent.size()), c.sent);
    EXPECT_EQ(set_engine.accepted(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SetRequestShape,
    testing::Values(shape_case{"text abc on a STRING of 10", LABEL, octets("abc"), bytes_of(std::string("abc\0", 4))},
                    shape_case{"text that fills a STRING of 4 with its terminator", SHORT, octets("abc"),
                               bytes_of(std::string("abc\0", 4))},
                    shape_case{"OID text that fills an OID of 5 with its terminator", OID_TEXT, oid_text("1.36"),
                               bytes_of(std::string("1.36\0", 5))},
                    shape_case{"4 bytes on a RAW of 4", RAW, octets("0123"), bytes_of("0123")},
                    shape_case{"an integer on an UNSIGNED of 2 travels as its 2 low bytes", SMALL, number(0x0304), {4, 3}},
                    shape_case{"the largest an UNSIGNED of 2 holds", SMALL, number(65535), {255, 255}},
                    shape_case{"a negative integer on a SIGNED of 1", SIGNED_SMALL, number(-128), {0x80}},
                    shape_case{"a negative integer on a SIGNED of 4", WORD, number(-2), {0xfe, 0xff, 0xff, 0xff}},
                    shape_case{"empty text on a STRING", LABEL, octets(""), {0}},
                    shape_case{"write-only item", WRITE_ONLY, octets("new"), bytes_of(std::string("new\0", 4))},
                    shape_case{"longest value a set request carries", BIG, octets(std::string(SET_VALUE_MAX, 'v')),
                               std::vector<unsigned char>(SET_VALUE_MAX, 'v')}),
    case_name);

struct refusal_case {
    const char *name;
    int32_t index;
    std::vector<int32_t> replies;
    given value;
    set_outcome expected;
    size_t messages;  // what the agent receives
};

class SetRefusal : public SetForwarding, public testing::WithParamInterface<refusal_case> {};

TEST_P(SetRefusal, LeavesNothingAccepted)
{
    const refusal_case &c = GetParam();
    set_reply_wait_ms_seam = 300;
    agent_thread agent(queue_id, AGENT, c.replies);
    EXPECT_EQ(set(c.index, c.value), c.expected);
    EXPECT_EQ(agent.stop().size(), c.messages);
    EXPECT_EQ(set_engine.accepted(), 0u);
}

// Nothing reaches the agent for a value it could only store cut, retyped or clamped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetRefusal,
    testing::Values(refusal_case{"negative reply", LABEL, {MAIL_NAK}, octets("vvv"), set_outcome::refused, 1},
                    refusal_case{"no reply", LABEL, {NO_REPLY}, octets("vvv"), set_outcome::unanswered, 1},
                    refusal_case{"read-only item", READ_ONLY, {}, octets("vvv"), set_outcome::not_writable, 0},
                    refusal_case{"disabled item", DISABLED, {}, octets("vvv"), set_outcome::not_writable, 0},
                    refusal_case{"missing record", MISSING, {}, octets("vvv"), set_outcome::no_instance, 0},
                    refusal_case{"index beyond the table", MISSING + 1, {}, octets("vvv"), set_outcome::failed, 0},
                    refusal_case{"negative index", -1, {}, octets("vvv"), set_outcome::failed, 0},
                    refusal_case{"text one longer than a STRING holds with its terminator", SHORT, {}, octets("abcd"),
                                 set_outcome::wrong_length, 0},
                    refusal_case{"text abcdef on a STRING of 4", SHORT, {}, octets("abcdef"), set_outcome::wrong_length, 0},
                    refusal_case{"text holding a NUL", LABEL, {}, octets(std::string("ab\0cd", 5)),
                                 set_outcome::wrong_value, 0},
                    refusal_case{"OID text of 7 on an OID of 5", OID_TEXT, {}, oid_text("1.3.6.1"),
                                 set_outcome::wrong_length, 0},
                    refusal_case{"10 bytes on a RAW of 4", RAW, {}, octets("0123456789"), set_outcome::wrong_length, 0},
                    refusal_case{"an integer on a STRING", LABEL, {}, number(60), set_outcome::wrong_type, 0},
                    refusal_case{"an integer on a RAW", RAW, {}, number(60), set_outcome::wrong_type, 0},
                    refusal_case{"octets on an integer item", WORD, {}, octets(std::string("\x3c\0\0\0", 4)),
                                 set_outcome::wrong_type, 0},
                    refusal_case{"an OID on a RAW", RAW, {}, oid_text("1.3"), set_outcome::wrong_type, 0},
                    refusal_case{"one more than an UNSIGNED of 2 holds", SMALL, {}, number(65536),
                                 set_outcome::wrong_value, 0},
                    refusal_case{"a negative integer on an UNSIGNED", SMALL, {}, number(-1), set_outcome::wrong_value, 0},
                    refusal_case{"below a SIGNED of 1", SIGNED_SMALL, {}, number(-129), set_outcome::wrong_value, 0},
                    refusal_case{"above a SIGNED of 1", SIGNED_SMALL, {}, number(128), set_outcome::wrong_value, 0},
                    refusal_case{"an unsigned number beyond a SIGNED of 4", WORD, {}, number(2147483648LL),
                                 set_outcome::wrong_value, 0},
                    refusal_case{"value too long for a set request", BIG, {}, octets(std::string(SET_VALUE_MAX + 1, 'v')),
                                 set_outcome::wrong_length, 0},
                    refusal_case{"owner is the manager's own mailbox", SELF, {}, octets("vvv"), set_outcome::busy, 0},
                    refusal_case{"owner without a mailbox", NOBODY, {}, octets("vvv"), set_outcome::busy, 0},
                    refusal_case{"owner that is no connected agent", ORPHAN, {}, octets("vvv"), set_outcome::busy, 0}),
    case_name);

// Unread when its wait runs out, a phase 1 is taken back: a dead agent's mailbox does not fill.
TEST_F(SetForwarding, UnreadPhaseOneIsTakenBackWhenItsWaitRunsOut)
{
    set_reply_wait_ms_seam = 200;
    EXPECT_EQ(set(LABEL, octets("abc")), set_outcome::unanswered);
    EXPECT_EQ(waiting_for(AGENT), 0u);
}

TEST_F(SetForwarding, CommitSendsPhaseTwoInAcceptanceOrder)
{
    // The first commit is refused: that changes nothing, the second is still sent.
    agent_thread agent(queue_id, AGENT, {MAIL_ACK, MAIL_ACK, MAIL_NAK, MAIL_ACK});
    ASSERT_EQ(set(LABEL, octets("first")), set_outcome::accepted);
    ASSERT_EQ(set(RAW, octets("2nd!")), set_outcome::accepted);
    testing::internal::CaptureStderr();
    set_engine.commit();
    EXPECT_TRUE(drive([] { return set_engine.owed(AGENT) == 0; }));
    EXPECT_EQ(untimed(testing::internal::GetCapturedStderr()),
              "quorvelsmuxd: Phase 2 of a set of store/vol item 0 to mailbox 7: refused  (SMUX3037)\n");
    EXPECT_EQ(set_engine.accepted(), 0u);
    std::vector<agent_mail> got = agent.stop();
    ASSERT_EQ(got.size(), 4u);
    for (size_t k = 0; k < 2; k++) {
        const agent_mail &check = got[k], &commit = got[k + 2];
        EXPECT_EQ(check.i32(SET_PHASE_AT), SET_PHASE_CHECK);
        EXPECT_EQ(commit.i32(SET_PHASE_AT), SET_PHASE_COMMIT);
        EXPECT_EQ(commit.size(), check.size());
        EXPECT_EQ(commit.i32(SET_OWNER_AT), AGENT);
        EXPECT_EQ(commit.i32(SET_ITEM_AT), check.i32(SET_ITEM_AT));
        EXPECT_EQ(commit.bytes(SET_VALUE_AT, check.size() - SET_OVERHEAD),
                  check.bytes(SET_VALUE_AT, check.size() - SET_OVERHEAD));
    }
    EXPECT_EQ(got[2].i32(SET_ITEM_AT), LABEL);
    EXPECT_EQ(got[3].i32(SET_ITEM_AT), RAW);
}

TEST_F(SetForwarding, RollbackSendsNothingMore)
{
    agent_thread agent(queue_id, AGENT);
    ASSERT_EQ(set(LABEL, octets("first")), set_outcome::accepted);
    ASSERT_EQ(set(RAW, octets("2nd!")), set_outcome::accepted);
    EXPECT_EQ(set_engine.accepted(), 2u);
    EXPECT_FALSE(set_engine.rollback());
    set_engine.commit();
    EXPECT_TRUE(drive([] { return true; }));
    EXPECT_EQ(set_engine.accepted(), 0u);
    EXPECT_EQ(agent.stop().size(), 2u);
}

// The client was told the value is set: a phase 2 its owner does not answer in time is never taken
// back. It stays on the queue and owed; a late answer settles it, and so does one after the owner
// connected again, when it goes out once more (its unread copy taken back first).
TEST_F(SetForwarding, PhaseTwoIsNeverTakenBackAndGoesAgainAtTheNextConnect)
{
    set_reply_wait_ms_seam = 200;
    {
        agent_thread agent(queue_id, AGENT, {MAIL_ACK});
        ASSERT_EQ(set(LABEL, octets("55")), set_outcome::accepted);
        agent.stop();
    }
    testing::internal::CaptureStderr();
    set_engine.commit();
    EXPECT_TRUE(set_engine.committing()) << "with its agent until its wait runs out";
    EXPECT_TRUE(drive([] { return !set_engine.waiting(); }));
    EXPECT_FALSE(set_engine.committing()) << "late: the master's next request is read again";
    EXPECT_EQ(untimed(testing::internal::GetCapturedStderr()),
              "quorvelsmuxd: Phase 2 of a set of store/vol item 0 to mailbox 7: no reply; owed until that mailbox "
              "answers or connects again  (SMUX3037)\n");
    EXPECT_EQ(waiting_for(AGENT), 1u) << "the phase 2 stays with its owner";
    EXPECT_EQ(set_engine.owed(AGENT), 1u);

    set_engine.connected(AGENT);
    EXPECT_TRUE(drive([] { return set_engine.waiting(); }));
    EXPECT_EQ(waiting_for(AGENT), 1u) << "sent again, the unread copy taken back";
    agent_thread agent(queue_id, AGENT, {MAIL_ACK});
    EXPECT_TRUE(drive([] { return set_engine.owed(AGENT) == 0; }));
    std::vector<agent_mail> got = agent.stop();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].i32(SET_PHASE_AT), SET_PHASE_COMMIT);
    EXPECT_EQ(got[0].bytes(SET_VALUE_AT, 3), bytes_of(std::string("55\0", 3)));
}

TEST_F(SetForwarding, LateAnswerSettlesAnOwedPhaseTwo)
{
    set_reply_wait_ms_seam = 200;
    {
        agent_thread agent(queue_id, AGENT, {MAIL_ACK, NO_REPLY});
        ASSERT_EQ(set(LABEL, octets("x")), set_outcome::accepted);
        testing::internal::CaptureStderr();
        set_engine.commit();
        EXPECT_TRUE(drive([] { return !set_engine.waiting(); }));
        testing::internal::GetCapturedStderr();
        agent.stop();
    }
    ASSERT_EQ(set_engine.owed(AGENT), 1u);
    reply_from(AGENT, MAIL_ACK);  // the phase 2, answered late
    EXPECT_TRUE(drive([] { return set_engine.owed(AGENT) == 0; }));
}

// No phase 1 goes to an owner that owes an answer to a phase 2: the set waits for it within its own
// bound. Answered in time, the set goes on; not answered, it fails as an unanswered set without
// having reached the owner, and the owed phase 2 stays first in line.
TEST_F(SetForwarding, NewSetWaitsForTheOwnersOwedPhaseTwo)
{
    set_reply_wait_ms_seam = 300;
    {
        agent_thread agent(queue_id, AGENT, {MAIL_ACK});
        ASSERT_EQ(set(LABEL, octets("first")), set_outcome::accepted);
        agent.stop();
    }
    testing::internal::CaptureStderr();
    set_engine.commit();
    EXPECT_EQ(set(RAW, octets("next")), set_outcome::unanswered);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(waiting_for(AGENT), 1u) << "the phase 2 alone: the phase 1 never went out";
    EXPECT_EQ(set_engine.owed(AGENT), 1u);

    // The owner answers the owed phase 2 while the next set waits: that set then goes out.
    set_reply_wait_ms_seam = 5000;
    agent_thread agent(queue_id, AGENT, {MAIL_ACK, MAIL_ACK});
    set_engine.connected(AGENT);
    EXPECT_EQ(set(RAW, octets("next")), set_outcome::accepted);
    std::vector<agent_mail> got = agent.stop();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].i32(SET_PHASE_AT), SET_PHASE_COMMIT);
    EXPECT_EQ(got[1].i32(SET_PHASE_AT), SET_PHASE_CHECK);
    EXPECT_EQ(got[1].i32(SET_ITEM_AT), RAW);
}

// A reply decides only what waits for its sender's answer: one from another mailbox is dropped,
// and so is the owner's answer to a phase 1 that was given up after the owner read it. Until that
// answer came, however late, the owner gets nothing new: a set for it fails at once.
TEST_F(SetForwarding, OnlyTheOwnersAnswerToTheRequestItWasSentDecides)
{
    set_reply_wait_ms_seam = 300;
    reply_from(9, MAIL_ACK);
    agent_thread slow(queue_id, AGENT, {NO_REPLY});
    testing::internal::CaptureStderr();
    EXPECT_EQ(set(LABEL, octets("a")), set_outcome::unanswered);
    slow.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // more than another wait
    set_engine.tick();
    EXPECT_EQ(set(LABEL, octets("b")), set_outcome::busy);
    EXPECT_EQ(waiting_for(AGENT), 0u) << "nothing of the refused set reached the owner";
    reply_from(AGENT, MAIL_ACK);  // the late answer to the phase 1 the owner read
    EXPECT_TRUE(drive([] { return true; }));
    set_reply_wait_ms_seam = 5000;
    agent_thread agent(queue_id, AGENT, {MAIL_NAK});
    EXPECT_EQ(set(LABEL, octets("c")), set_outcome::refused) << "decided by its own answer, not the late one";
    EXPECT_EQ(untimed(testing::internal::GetCapturedStderr()),
              "quorvelsmuxd: Reply 15 from mailbox 9 dropped: it does not own the record being set  (SMUX3034)\n"
              "quorvelsmuxd: Set of store/vol item 0 to mailbox 7: no answer in 0 s; no set goes to that mailbox until "
              "it answers or connects again  (SMUX3049)\n"
              "quorvelsmuxd: Reply 15 from mailbox 7 dropped: its request was given up  (SMUX3034)\n");
    EXPECT_EQ(agent.stop().size(), 1u);
}

// An owner that let a phase 1's wait run out and then connected again (a restarted agent) is asked
// again: its new process owes nothing.
TEST_F(SetForwarding, OwnerThatConnectedAgainIsAskedAgain)
{
    set_reply_wait_ms_seam = 300;
    agent_thread slow(queue_id, AGENT, {NO_REPLY});
    testing::internal::CaptureStderr();
    EXPECT_EQ(set(LABEL, octets("a")), set_outcome::unanswered);
    slow.stop();
    testing::internal::GetCapturedStderr();
    set_engine.connected(AGENT);
    agent_thread agent(queue_id, AGENT, {MAIL_ACK});
    EXPECT_EQ(set(LABEL, octets("b")), set_outcome::accepted);
    EXPECT_EQ(agent.stop().size(), 1u);
}

struct commit_case {
    const char *name;
    int32_t phase2_reply;
    commit_outcome expected;
};

class CommitOutcome : public SetForwarding, public testing::WithParamInterface<commit_case> {};

// What the master can be told of its commit: known only once every phase 2 was answered or its
// wait ran out.
TEST_P(CommitOutcome, FollowsThePhaseTwoAnswers)
{
    const commit_case &c = GetParam();
    set_reply_wait_ms_seam = 300;
    agent_thread agent(queue_id, AGENT, {MAIL_ACK, c.phase2_reply});
    ASSERT_EQ(set(LABEL, octets("x")), set_outcome::accepted);
    testing::internal::CaptureStderr();
    set_engine.commit();
    EXPECT_EQ(set_engine.committed(), commit_outcome::pending);
    EXPECT_TRUE(drive([] { return set_engine.committed() != commit_outcome::pending; }));
    EXPECT_EQ(set_engine.committed(), c.expected);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(agent.stop().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommitOutcome,
                         testing::Values(commit_case{"accepted", MAIL_ACK, commit_outcome::done},
                                         commit_case{"refused", MAIL_NAK, commit_outcome::refused},
                                         commit_case{"unanswered", NO_REPLY, commit_outcome::unanswered}),
                         case_name);

// A phase 2 whose wait ran out counts once as unanswered: its late answer does not count it again,
// so the commit stays pending until its next phase 2 was answered too.
TEST_F(SetForwarding, LateAnswerOfAPhaseTwoIsCountedOnce)
{
    set_reply_wait_ms_seam = 300;
    {
        agent_thread agent(queue_id, AGENT, {MAIL_ACK, MAIL_ACK});
        ASSERT_EQ(set(LABEL, octets("a")), set_outcome::accepted);
        ASSERT_EQ(set(RAW, octets("bbbb")), set_outcome::accepted);
        agent.stop();
    }
    testing::internal::CaptureStderr();
    set_engine.commit();
    EXPECT_TRUE(drive([] { return !set_engine.waiting(); }));  // the first phase 2 ran out
    EXPECT_EQ(set_engine.committed(), commit_outcome::pending);
    mail_message first;
    ASSERT_GT(msgrcv(queue_id, &first, sizeof first.text, AGENT, IPC_NOWAIT), 0);  // read late
    set_reply_wait_ms_seam = 5000;
    reply_from(AGENT, MAIL_ACK);
    EXPECT_TRUE(drive([] { return set_engine.owed(AGENT) == 1; }));
    EXPECT_EQ(set_engine.committed(), commit_outcome::pending) << "the second phase 2 is not answered yet";
    agent_thread agent(queue_id, AGENT, {MAIL_ACK});
    EXPECT_TRUE(drive([] { return set_engine.committed() != commit_outcome::pending; }));
    EXPECT_EQ(set_engine.committed(), commit_outcome::unanswered);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(agent.stop().size(), 1u);
}

TEST_F(SetForwarding, CommitOfNothingIsDone)
{
    set_engine.commit();
    EXPECT_EQ(set_engine.committed(), commit_outcome::done);
}

// A request that the master gives up before it is decided: its unread phase 1 is taken back.
TEST_F(SetForwarding, CancelTakesBackTheUnreadPhaseOne)
{
    EXPECT_EQ(registry_value_set(LABEL, nullptr, octets("x").value()), set_outcome::pending);
    set_engine.tick();
    EXPECT_EQ(waiting_for(AGENT), 1u);
    set_engine.cancel();
    EXPECT_EQ(waiting_for(AGENT), 0u);
    EXPECT_FALSE(set_engine.waiting());
}

TEST_F(SetForwarding, RecordNameFillingItsFieldTravelsCutToFiftyNine)
{
    // An agent's header name of 60 characters has no terminator in its field.
    const std::string full(REGISTRY_NAME_SIZE, 'n');
    FILE *file = fopen((root_ + "/store/vol").c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fseek(file, offsetof(registry_header, name), SEEK_SET), 0);
    ASSERT_EQ(fwrite(full.data(), 1, full.size(), file), full.size());
    fclose(file);
    agent_thread agent(queue_id, AGENT);
    ASSERT_EQ(set(LABEL, octets("y")), set_outcome::accepted);
    std::vector<agent_mail> got = agent.stop();
    ASSERT_EQ(got.size(), 1u);
    std::vector<unsigned char> name = got[0].bytes(SET_NAME_AT, MAIL_RECORD_NAME_SIZE);
    EXPECT_EQ(std::string(name.begin(), name.end()), full.substr(0, 59) + '\0');
    EXPECT_EQ(got[0].i32(SET_PHASE_AT), SET_PHASE_CHECK) << "the name did not run into the phase";
}

}  // namespace
