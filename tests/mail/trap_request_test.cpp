// Trap requests read out of an agent's message: the fields of a whole request, and every way a
// request can reach past what arrived, refused before anything is sized by it.
#include "mail/trap_request.h"

#include "mail/dispatch.h"
#include "tests/support.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct sent_request {
    mail_message message = {};
    size_t length = 0;
};

// A trap request as an agent sends it; its length follows the size convention (the text's end
// plus the 4 meaningless bytes).
sent_request trap(const char *record, int32_t number, const std::vector<int32_t> &positions, const char *text)
{
    sent_request r;
    r.message.mtype = MANAGER_MAILBOX;
    mail_writer w(r.message);
    w.i32(MAIL_SENDER_AT, 5);
    w.i32(MAIL_COMMAND_AT, MAIL_TRAP);
    w.text(TRAP_NAME_AT, MAIL_RECORD_NAME_SIZE, record);
    w.i32(TRAP_NUMBER_AT, number);
    w.i32(TRAP_COUNT_AT, static_cast<int32_t>(positions.size()));
    for (size_t i = 0; i < positions.size(); i++)
        w.i32(TRAP_ITEMS_AT + 4 * i, positions[i]);
    size_t text_at = TRAP_ITEMS_AT + 4 * positions.size();
    w.text(text_at, strlen(text) + 1, text);
    r.length = text_at + strlen(text) + 1;
    return r;
}

TEST(TrapRequestReading, WholeRequest)
{
    sent_request sent = trap("array/ctlr.3.7", -4, {2, 0, 2}, "fan 2 failed");
    trap_request r;
    ASSERT_EQ(read_trap_request(mail_reader(sent.message, sent.length), &r), nullptr);
    EXPECT_STREQ(r.record_name, "array/ctlr.3.7");
    EXPECT_TRUE(r.name_terminated);
    EXPECT_EQ(r.trap_number, -4);
    EXPECT_EQ(r.item_positions, (std::vector<int32_t>{2, 0, 2}));
    EXPECT_EQ(r.text, "fan 2 failed");
}

TEST(TrapRequestReading, NameWithoutTerminatorIsMarkedNotCut)
{
    sent_request sent = trap("", 1, {}, "");
    memset(sent.message.text + TRAP_NAME_AT - MAIL_TYPE_WORD, 'n', MAIL_RECORD_NAME_SIZE);
    trap_request r;
    ASSERT_EQ(read_trap_request(mail_reader(sent.message, sent.length), &r), nullptr);
    EXPECT_FALSE(r.name_terminated);  // the trap is decided on later: its mail still goes out
}

struct malformed_case {
    const char *name;
    size_t length;   // bytes that arrive; 0: the whole request
    uint32_t count;  // n written into the request
    bool cut_text;   // the text loses its terminator
    const char *fault;
};

const malformed_case MALFORMED[] = {
    {"too short for the count", 200, 1, false, "request too short"},
    {"count past the request", 0, 1000, false, "item positions run past the request"},
    {"huge count", 0, 0xffffffffu, false, "item positions run past the request"},
    {"text not terminated", 0, 1, true, "trap text is not terminated"},
};

class MalformedTrap : public testing::TestWithParam<malformed_case> {};

TEST_P(MalformedTrap, RefusedWithinWhatArrived)
{
    const malformed_case &c = GetParam();
    sent_request sent = trap("array/ctlr.3.7", 1, {99}, "text");
    mail_writer(sent.message).i32(TRAP_COUNT_AT, static_cast<int32_t>(c.count));
    if (c.cut_text)
        sent.length -= 5;  // the terminator did not arrive (a text of W bytes reaches protocol offset W + 3)
    if (c.length)
        sent.length = c.length;
    trap_request r;
    const char *fault = read_trap_request(mail_reader(sent.message, sent.length), &r);
    ASSERT_NE(fault, nullptr);
    EXPECT_STREQ(fault, c.fault);
    EXPECT_TRUE(r.item_positions.empty());  // nothing was sized by the count
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedTrap, testing::ValuesIn(MALFORMED), case_name);

TEST(TrapRequestReading, DispatcherLogsARefusedRequestAndGoesOn)
{
    sent_request sent = trap("array/ctlr.3.7", 1, {}, "text");
    sent.length = 200;
    testing::internal::CaptureStderr();
    EXPECT_EQ(dispatch_mail(&sent.message, sent.length), mail_read::handled);
    EXPECT_EQ(untimed(testing::internal::GetCapturedStderr()), "handle_trap_request: request too short\n");
}

}  // namespace
