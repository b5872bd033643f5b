// The set engine on a real queue with agent threads, driven as the main loop drives it: the set
// request's layout, the terminator and cut rules, refusals, phase 2 on commit and what happens to
// it when its owner is late or gone, one request at a time per owner, and replies that must not
// decide a set (the binary runs in a private IPC namespace).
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

enum item_index : int32_t { LABEL, SHORT, OID_TEXT, RAW, SMALL, READ_ONLY, WRITE_ONLY, DISABLED, BIG, SELF, NOBODY, MISSING };

std::vector<unsigned char> bytes_of(const std::string &text)
{
    return {text.begin(), text.end()};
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
        volume.items = {item_string("volLabel", "old", 10),
                        item_string("volShort", "ab", 4),
                        item_oid("volOid", "1.3", 5),
                        item_raw("volRaw", {1, 2, 3, 4}, 4),
                        small,
                        item_string("volRO", "ro", 10, ACCESS_RD),
                        item_string("volWO", "wo", 10, ACCESS_WR),
                        disabled,
                        item_raw("volBig", {0}, 4000)};
        put_record(volume);
        put_record({"store/self", MANAGER_MAILBOX, {}, 0, {item_string("selfLabel", "x", 10)}});
        put_record({"store/nobody", 0, {}, 0, {item_string("nobodyLabel", "x", 10)}});
        ASSERT_EQ(build({registry_entry("volLabel", "store/vol"), registry_entry("volShort", "store/vol"),
                         registry_entry("volOid", "store/vol"), registry_entry("volRaw", "store/vol"),
                         registry_entry("volSmall", "store/vol"), registry_entry("volRO", "store/vol"),
                         registry_entry("volWO", "store/vol"), registry_entry("volOff", "store/vol"),
                         registry_entry("volBig", "store/vol"), registry_entry("selfLabel", "store/self"),
                         registry_entry("nobodyLabel", "store/nobody"), registry_entry("volLabel", "store/none")}),
                  0);
    }

    void TearDown() override
    {
        set_reply_wait_ms_seam = REPLY_WAIT_SECONDS * 1000LL;
        manager_fixture::TearDown();
    }

    // One phase 1 as a set method starts it, driven until its owner's reply (or the end of its
    // wait) decides it.
    set_outcome set(int32_t index, const std::vector<unsigned char> &value)
    {
        set_outcome started = registry_value_set(index, nullptr, value.data(), value.size());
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
    std::vector<unsigned char> value;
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
    testing::Values(shape_case{"text abc on a STRING of 10", LABEL, bytes_of("abc"), bytes_of(std::string("abc\0", 4))},
                    shape_case{"text abcdef on a STRING of 4 is cut with a terminator", SHORT, bytes_of("abcdef"),
                               bytes_of(std::string("abc\0", 4))},
                    shape_case{"OID text of 7 on an OID of 5 is cut without one", OID_TEXT, bytes_of("1.3.6.1"),
                               bytes_of("1.3.6")},
                    shape_case{"10 bytes on a RAW of 4", RAW, bytes_of("0123456789"), bytes_of("0123")},
                    shape_case{"4 integer bytes on an UNSIGNED of 2", SMALL, {4, 3, 2, 1}, {4, 3}},
                    shape_case{"4 integer bytes on a STRING get a terminator", LABEL, {4, 3, 2, 1}, {4, 3, 2, 1, 0}},
                    shape_case{"empty text on a STRING", LABEL, {}, {0}},
                    shape_case{"write-only item", WRITE_ONLY, bytes_of("new"), bytes_of(std::string("new\0", 4))},
                    shape_case{"longest value a set request carries", BIG, std::vector<unsigned char>(SET_VALUE_MAX, 'v'),
                               std::vector<unsigned char>(SET_VALUE_MAX, 'v')}),
    case_name);

struct refusal_case {
    const char *name;
    int32_t index;
    std::vector<int32_t> replies;
    size_t value_length;
    set_outcome expected;
    size_t messages;  // what the agent receives
};

class SetRefusal : public SetForwarding, public testing::WithParamInterface<refusal_case> {};

TEST_P(SetRefusal, LeavesNothingAccepted)
{
    const refusal_case &c = GetParam();
    set_reply_wait_ms_seam = 300;
    agent_thread agent(queue_id, AGENT, c.replies);
    EXPECT_EQ(set(c.index, std::vector<unsigned char>(c.value_length, 'v')), c.expected);
    EXPECT_EQ(agent.stop().size(), c.messages);
    EXPECT_EQ(set_engine.accepted(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetRefusal,
    testing::Values(refusal_case{"negative reply", LABEL, {MAIL_NAK}, 3, set_outcome::refused, 1},
                    refusal_case{"no reply", LABEL, {NO_REPLY}, 3, set_outcome::unanswered, 1},
                    refusal_case{"read-only item", READ_ONLY, {}, 3, set_outcome::not_writable, 0},
                    refusal_case{"disabled item", DISABLED, {}, 3, set_outcome::not_writable, 0},
                    refusal_case{"missing record", MISSING, {}, 3, set_outcome::no_object, 0},
                    refusal_case{"index beyond the table", MISSING + 1, {}, 3, set_outcome::failed, 0},
                    refusal_case{"negative index", -1, {}, 3, set_outcome::failed, 0},
                    refusal_case{"value too long for a set request", BIG, {}, SET_VALUE_MAX + 1, set_outcome::wrong_length, 0},
                    refusal_case{"owner is the manager's own mailbox", SELF, {}, 3, set_outcome::unanswered, 0},
                    refusal_case{"owner without a mailbox", NOBODY, {}, 3, set_outcome::unanswered, 0}),
    case_name);

// Unread when its wait runs out, a phase 1 is taken back: a dead agent's mailbox does not fill.
TEST_F(SetForwarding, UnreadPhaseOneIsTakenBackWhenItsWaitRunsOut)
{
    set_reply_wait_ms_seam = 200;
    EXPECT_EQ(set(LABEL, bytes_of("abc")), set_outcome::unanswered);
    EXPECT_EQ(waiting_for(AGENT), 0u);
}

TEST_F(SetForwarding, CommitSendsPhaseTwoInAcceptanceOrder)
{
    // The first commit is refused: that changes nothing, the second is still sent.
    agent_thread agent(queue_id, AGENT, {MAIL_ACK, MAIL_ACK, MAIL_NAK, MAIL_ACK});
    ASSERT_EQ(set(LABEL, bytes_of("first")), set_outcome::accepted);
    ASSERT_EQ(set(RAW, bytes_of("2nd!")), set_outcome::accepted);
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
    ASSERT_EQ(set(LABEL, bytes_of("first")), set_outcome::accepted);
    ASSERT_EQ(set(RAW, bytes_of("2nd!")), set_outcome::accepted);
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
        ASSERT_EQ(set(LABEL, bytes_of("55")), set_outcome::accepted);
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
        ASSERT_EQ(set(LABEL, bytes_of("x")), set_outcome::accepted);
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
        ASSERT_EQ(set(LABEL, bytes_of("first")), set_outcome::accepted);
        agent.stop();
    }
    testing::internal::CaptureStderr();
    set_engine.commit();
    EXPECT_EQ(set(RAW, bytes_of("next")), set_outcome::unanswered);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(waiting_for(AGENT), 1u) << "the phase 2 alone: the phase 1 never went out";
    EXPECT_EQ(set_engine.owed(AGENT), 1u);

    // The owner answers the owed phase 2 while the next set waits: that set then goes out.
    set_reply_wait_ms_seam = 5000;
    agent_thread agent(queue_id, AGENT, {MAIL_ACK, MAIL_ACK});
    set_engine.connected(AGENT);
    EXPECT_EQ(set(RAW, bytes_of("next")), set_outcome::accepted);
    std::vector<agent_mail> got = agent.stop();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].i32(SET_PHASE_AT), SET_PHASE_COMMIT);
    EXPECT_EQ(got[1].i32(SET_PHASE_AT), SET_PHASE_CHECK);
    EXPECT_EQ(got[1].i32(SET_ITEM_AT), RAW);
}

// A reply decides only what waits for its sender's answer: one from another mailbox is dropped,
// and so is the owner's answer to a phase 1 that was given up after the owner read it.
TEST_F(SetForwarding, OnlyTheOwnersAnswerToTheRequestItWasSentDecides)
{
    set_reply_wait_ms_seam = 300;
    reply_from(9, MAIL_ACK);
    agent_thread slow(queue_id, AGENT, {NO_REPLY});
    testing::internal::CaptureStderr();
    EXPECT_EQ(set(LABEL, bytes_of("a")), set_outcome::unanswered);
    slow.stop();
    reply_from(AGENT, MAIL_ACK);  // the late answer to the phase 1 the owner read
    set_reply_wait_ms_seam = 5000;
    agent_thread agent(queue_id, AGENT, {MAIL_NAK});
    EXPECT_EQ(set(LABEL, bytes_of("b")), set_outcome::refused) << "decided by its own answer, not the late one";
    EXPECT_EQ(untimed(testing::internal::GetCapturedStderr()),
              "quorvelsmuxd: Reply 15 from mailbox 9 dropped: it does not own the record being set  (SMUX3034)\n"
              "quorvelsmuxd: Reply 15 from mailbox 7 dropped: its request was given up  (SMUX3034)\n");
    EXPECT_EQ(agent.stop().size(), 1u);
}

// A request that the master gives up before it is decided: its unread phase 1 is taken back.
TEST_F(SetForwarding, CancelTakesBackTheUnreadPhaseOne)
{
    EXPECT_EQ(registry_value_set(LABEL, nullptr, "x", 1), set_outcome::pending);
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
    ASSERT_EQ(set(LABEL, bytes_of("y")), set_outcome::accepted);
    std::vector<agent_mail> got = agent.stop();
    ASSERT_EQ(got.size(), 1u);
    std::vector<unsigned char> name = got[0].bytes(SET_NAME_AT, MAIL_RECORD_NAME_SIZE);
    EXPECT_EQ(std::string(name.begin(), name.end()), full.substr(0, 59) + '\0');
    EXPECT_EQ(got[0].i32(SET_PHASE_AT), SET_PHASE_CHECK) << "the name did not run into the phase";
}

}  // namespace
