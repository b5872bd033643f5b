// The bounded reader never reaches past what arrived; the writer never past its buffer.
#include "mail/message.h"

#include "tests/table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct read_case {
    const char *name;
    size_t length;  // text bytes that arrived
    size_t at;
    bool ok;
};

const read_case READS[] = {
    {"sender of a header", 12, MAIL_SENDER_AT, true},
    {"command of a header", 12, MAIL_COMMAND_AT, true},
    {"byte after the header", 12, 12, true},  // the 4 bytes the size convention sends
    {"field past what arrived", 12, 13, false},
    {"type word is no text", 12, 0, false},
    {"inside the type word", 12, 2, false},
    {"last field of a full text", MAIL_TEXT_MAX, MAIL_TEXT_MAX, true},
    {"past a full text", MAIL_TEXT_MAX, MAIL_TEXT_MAX + 1, false},
    {"huge offset", 12, SIZE_MAX - 1, false},
    {"nothing arrived", 0, MAIL_SENDER_AT, false},
};

class MailReaderFields : public testing::TestWithParam<read_case> {};

TEST_P(MailReaderFields, RefusesWhatDidNotArrive)
{
    const read_case &c = GetParam();
    mail_message m = {};
    memset(m.text, 0x5a, sizeof m.text);
    mail_reader reader(m, c.length);
    int32_t value = 0;
    EXPECT_EQ(reader.i32(c.at, &value), c.ok);
    EXPECT_EQ(reader.bytes(c.at, 4) != nullptr, c.ok);
}

INSTANTIATE_TEST_SUITE_P(Table, MailReaderFields, testing::ValuesIn(READS), case_name);

TEST(MailReader, TextStaysInsideFieldArrivalAndOutput)
{
    mail_message m = {};
    mail_writer writer(m);
    ASSERT_TRUE(writer.text(AGENT_NAME_AT, 256, "agent-one"));
    char out[16];

    EXPECT_EQ(mail_reader(m, 12 + 10).text(AGENT_NAME_AT, 256, out, sizeof out), 9);
    EXPECT_STREQ(out, "agent-one");
    // Only "agen" arrived: no terminator within what arrived.
    EXPECT_EQ(mail_reader(m, 12).text(AGENT_NAME_AT, 256, out, sizeof out), -1);
    EXPECT_STREQ(out, "agen");
    // A field narrower than the text: no terminator within the field.
    EXPECT_EQ(mail_reader(m, 100).text(AGENT_NAME_AT, 5, out, sizeof out), -1);
    EXPECT_STREQ(out, "agent");
    // An output narrower than the text is cut but the full length is reported.
    EXPECT_EQ(mail_reader(m, 100).text(AGENT_NAME_AT, 256, out, 4), 9);
    EXPECT_STREQ(out, "age");
    // Nothing of the field arrived.
    EXPECT_EQ(mail_reader(m, 8).text(AGENT_NAME_AT, 256, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
}

TEST(MailWriter, ProtocolOffsetsLandAfterTheTypeWord)
{
    mail_message m = {};
    mail_writer writer(m);
    ASSERT_TRUE(writer.i32(MAIL_SENDER_AT, 7));
    ASSERT_TRUE(writer.i32(MAIL_COMMAND_AT, MAIL_SET));
    ASSERT_TRUE(writer.i32(SET_SIZE_AT, 269));
    int32_t at0, at4, at240;
    memcpy(&at0, m.text, 4);
    memcpy(&at4, m.text + 4, 4);
    memcpy(&at240, m.text + 240, 4);
    EXPECT_EQ(at0, 7);
    EXPECT_EQ(at4, MAIL_SET);
    EXPECT_EQ(at240, 269);

    // Names are cut to their field, terminator included.
    ASSERT_TRUE(writer.text(SET_NAME_AT, MAIL_RECORD_NAME_SIZE, std::string(80, 'n').c_str()));
    EXPECT_EQ(strlen(reinterpret_cast<char *>(m.text + SET_NAME_AT - 4)), 59u);

    EXPECT_FALSE(writer.i32(MAIL_BUFFER_TEXT + 2, 1));  // last 4 bytes end past the buffer
    EXPECT_TRUE(writer.i32(MAIL_BUFFER_TEXT, 1));       // last 4 bytes of the buffer
    EXPECT_FALSE(writer.i32(0, 1));                      // the type word is set by the sender
    EXPECT_FALSE(writer.text(MAIL_BUFFER_TEXT, 8, "x"));
}

}  // namespace
