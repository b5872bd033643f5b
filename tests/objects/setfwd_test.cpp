// Set forwarding on a real queue with an agent thread: the set request's layout, the terminator
// and cut rules, refusals, and phase 2 on commit (the binary runs in a private IPC namespace).
#include "tests/mail/agent_thread.h"
#include "tests/objects/manager_fixture.h"
#include "tests/table.h"

#include <string>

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

    int set(int32_t index, const std::vector<unsigned char> &value)
    {
        return registry_value_set(index, nullptr, value.data(), value.size());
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
    ASSERT_EQ(set(c.index, c.value), 0);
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
    EXPECT_EQ(pending_sets.count(), 1u);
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
    int expected;
    size_t messages;  // what the agent receives
};

class SetRefusal : public SetForwarding, public testing::WithParamInterface<refusal_case> {};

TEST_P(SetRefusal, LeavesNothingPending)
{
    const refusal_case &c = GetParam();
    agent_thread agent(queue_id, AGENT, c.replies);
    EXPECT_EQ(set(c.index, std::vector<unsigned char>(c.value_length, 'v')), c.expected);
    EXPECT_EQ(agent.stop().size(), c.messages);
    EXPECT_EQ(pending_sets.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetRefusal,
    testing::Values(refusal_case{"negative reply", LABEL, {MAIL_NAK}, 3, -3, 1},
                    refusal_case{"read-only item", READ_ONLY, {}, 3, -2, 0},
                    refusal_case{"disabled item", DISABLED, {}, 3, -2, 0},
                    refusal_case{"missing record", MISSING, {}, 3, -2, 0},
                    refusal_case{"index beyond the table", MISSING + 1, {}, 3, -1, 0},
                    refusal_case{"negative index", -1, {}, 3, -1, 0},
                    refusal_case{"value too long for a set request", BIG, {}, SET_VALUE_MAX + 1, -3, 0},
                    refusal_case{"owner is the manager's own mailbox", SELF, {}, 3, -3, 0},
                    refusal_case{"owner without a mailbox", NOBODY, {}, 3, -3, 0}),
    case_name);

TEST_F(SetForwarding, NoReplyWithinTheWaitRefuses)
{
    agent_thread agent(queue_id, AGENT, {NO_REPLY});
    EXPECT_EQ(set(LABEL, bytes_of("abc")), -3);
    EXPECT_EQ(agent.stop().size(), 1u);
    EXPECT_EQ(pending_sets.count(), 0u);
    EXPECT_EQ(alarm_period, 1) << "the timer's period is back after the wait";
}

TEST_F(SetForwarding, CommitSendsPhaseTwoInAcceptanceOrder)
{
    // The first commit is refused: that changes nothing, the second is still sent.
    agent_thread agent(queue_id, AGENT, {MAIL_ACK, MAIL_ACK, MAIL_NAK, MAIL_ACK});
    ASSERT_EQ(set(LABEL, bytes_of("first")), 0);
    ASSERT_EQ(set(RAW, bytes_of("2nd!")), 0);
    EXPECT_EQ(flush_pending_sets(false), 0);
    EXPECT_EQ(pending_sets.count(), 0u);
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
    ASSERT_EQ(set(LABEL, bytes_of("first")), 0);
    ASSERT_EQ(set(RAW, bytes_of("2nd!")), 0);
    EXPECT_EQ(pending_sets.count(), 2u);
    EXPECT_EQ(flush_pending_sets(true), 0);
    EXPECT_EQ(pending_sets.count(), 0u);
    EXPECT_EQ(agent.stop().size(), 2u);
}

TEST_F(SetForwarding, CommitWithNothingPendingSendsNothing)
{
    agent_thread agent(queue_id, AGENT);
    EXPECT_EQ(flush_pending_sets(false), 0);
    EXPECT_EQ(agent.stop().size(), 0u);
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
    ASSERT_EQ(set(LABEL, bytes_of("y")), 0);
    std::vector<agent_mail> got = agent.stop();
    ASSERT_EQ(got.size(), 1u);
    std::vector<unsigned char> name = got[0].bytes(SET_NAME_AT, MAIL_RECORD_NAME_SIZE);
    EXPECT_EQ(std::string(name.begin(), name.end()), full.substr(0, 59) + '\0');
    EXPECT_EQ(got[0].i32(SET_PHASE_AT), SET_PHASE_CHECK) << "the name did not run into the phase";
}

}  // namespace
