// Parser support: the string and number readers, the error line and its limits, the three-error
// stop, and parse_open's failures, which must leave nothing open behind them.
#include "config/parse.h"
#include "support.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <string>

namespace {

// Keyword table for parse_open: name and token pairs, ended by a null name.
const keyword_pair WORDS[] = {{"agent", 34}, {"ENABLED", TOKEN_ENABLED}, {nullptr, 0}};

// Counts the entries in /proc/self/fd. The open DIR and the "." and ".." entries add a constant,
// which cancels in the before-and-after comparisons.
int open_descriptors()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr)
        ++count;
    closedir(dir);
    return count;
}

class ParseSupport : public testing::Test {
protected:
    // Opens the file and reads its first token, so the expect functions start on it. The ASSERT
    // returns only from this helper.
    void open(const std::string &content)
    {
        path = dir.write("f", content);
        ASSERT_EQ(parse_open(path.c_str(), WORDS), 0);
        next_token();
    }
    void TearDown() override { reset_config(); }
    // The same frame as the reader's reports, naming the file by the full path that open used.
    std::string line(int number, const std::string &message) const
    {
        return "@ quorvelsmuxd: " + path + ": line " + std::to_string(number) + ": " + message + "  (SMUX4026)\n";
    }

    scratch_dir dir;
    std::string path;
};

struct string_case {
    const char *name;
    std::string input;  // the token, then the word "next"
    size_t size;
    int result;
    std::string stored;    // what the field holds afterwards; "zzzz" is its old content
    std::string message;   // the report, without the line frame; empty for none
};

std::ostream &operator<<(std::ostream &os, const string_case &c) { return os << c.name; }

class ExpectString : public ParseSupport, public testing::WithParamInterface<string_case> {};

TEST_P(ExpectString, StoresReportsAndAdvances)
{
    const string_case &c = GetParam();
    open(c.input + " next");
    char field[16];
    // The field holds "zzzz" beforehand, so a failed read shows whether it wrote anything.
    memset(field, 0, sizeof field);
    strcpy(field, "zzzz");
    stderr_capture err;
    // A size of 5 takes four characters plus the terminator. A longer token is cut, reported, and
    // still returns 0, while any report sets parse_status to -1. ADVANCE moves past the token even
    // when the read fails.
    EXPECT_EQ(expect_string(field, c.size, ADVANCE), c.result);
    EXPECT_EQ(std::string(field), c.stored);
    EXPECT_EQ(mask_stamps(err.text()), c.message.empty() ? "" : line(1, c.message));
    EXPECT_STREQ(parse_text, "next");
    EXPECT_EQ(parse_status, c.message.empty() ? 0 : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Parser, ExpectString,
    testing::Values(
        string_case{"identifier that fits exactly", "abcd", 5, 0, "abcd", ""},
        string_case{"one character too many", "abcde", 5, 0, "abcd", "\"abcde\" range 1-4 characters\n"},
        string_case{"quoted empty string", "\"\"", 5, 0, "", ""},
        string_case{"quoted string", "\"a b\"", 5, 0, "a b", ""},
        string_case{"dash string", "-v", 5, 0, "-v", ""},
        string_case{"path", "/a/b", 5, 0, "/a/b", ""},
        string_case{"keyword is no string", "ENABLED", 5, -1, "zzzz", "Expect string"},
        string_case{"number is no string", "5", 5, -1, "zzzz", "Expect string"},
        string_case{"punctuation is no string", ";", 5, -1, "zzzz", "Expect string"}),
    case_name);

TEST_F(ParseSupport, ExpectStringStaysWhenAsked)
{
    open("word next");
    char field[8];
    // STAY leaves the token current, so parse_text still holds it.
    EXPECT_EQ(expect_string(field, sizeof field, STAY), 0);
    EXPECT_STREQ(parse_text, "word");
}

struct number_case {
    const char *name;
    const char *input;
    int width;
    int64_t stored;  // the 64-bit destination afterwards, which starts as all ones
};

std::ostream &operator<<(std::ostream &os, const number_case &c) { return os << c.name; }

class ExpectNumber : public ParseSupport, public testing::WithParamInterface<number_case> {};

TEST_P(ExpectNumber, StoresItsWidth)
{
    open(std::string(GetParam().input) + " next");
    int64_t destination = -1;
    // The width decides how many low bytes of the destination are written. The other bytes keep
    // their starting all ones.
    EXPECT_EQ(expect_number(&destination, GetParam().width, ADVANCE), 0);
    EXPECT_EQ(destination, GetParam().stored);
    EXPECT_STREQ(parse_text, "next");
}

// Worked values: 300 in 8 bits is 300 mod 256 = 44, and 70000 in 16 bits is 70000 mod 65536 =
// 4464. 0xFFFFFFFE in 32 bits with high bits all ones reads as -2. Width 9 writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Parser, ExpectNumber,
    testing::Values(number_case{"300 in 8 bits", "300", 2, ~int64_t{0xFF} | 44},
                    number_case{"300 in 16 bits", "300", 4, ~int64_t{0xFFFF} | 300},
                    number_case{"70000 in 16 bits", "70000", 3, ~int64_t{0xFFFF} | 4464},
                    number_case{"70000 in 32 bits", "70000", 8, ~int64_t{0xFFFFFFFF} | 70000},
                    number_case{"negative in 32 bits", "0xFFFFFFFE", 5, -2},
                    number_case{"width 9 stores nothing", "7", 9, -1}),
    case_name);

TEST(ParseFatal, ExpectNumberOnAnythingElseStops)
{
    scratch_dir dir;
    dir.write("f", "\n\nword");
    child_result r = run_child(dir.path(), [] {
        parse_open("f", WORDS);
        next_token();
        int32_t value = 0;
        expect_number(&value, 5, ADVANCE);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(mask_stamps(r.err), "@ quorvelsmuxd: f: line 3: Expect number  (SMUX4026)\n\n");
}

// Errors are counted per file and the count restarts with each parse_open. The third report of a
// file is printed, then the stop notice, and the printf is never reached.
TEST(ParseFatal, ThirdErrorOfAFileStopsAfterItsOwnReport)
{
    scratch_dir dir;
    dir.write("a", "");
    dir.write("b", "");
    child_result r = run_child(dir.path(), [] {
        parse_open("a", WORDS);
        parse_error("one", 1, 0);
        parse_error("two", 2, 0);
        parse_close();
        parse_open("b", WORDS);  // the count starts again
        parse_error("three", 3, 0);
        parse_error("four", 4, 0);
        parse_error("five", 5, 0);
        printf("returned\n");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(mask_stamps(r.err), "@ quorvelsmuxd: a: line 1: one  (SMUX4026)\n"
                                  "@ quorvelsmuxd: a: line 2: two  (SMUX4026)\n"
                                  "@ quorvelsmuxd: b: line 3: three  (SMUX4026)\n"
                                  "@ quorvelsmuxd: b: line 4: four  (SMUX4026)\n"
                                  "@ quorvelsmuxd: b: line 5: five  (SMUX4026)\n"
                                  "@ \nToo many errors, exiting...\n");
}

TEST_F(ParseSupport, LongTokenIsCutInsideTheQuotesOfItsMessage)
{
    open(std::string(255, 'w'));
    stderr_capture err;
    report_not_found(1);
    // 59 w's inside the quotes, plus the frame of the message, make 79 characters, which is
    // MESSAGE_SIZE - 1. The 255-character token is cut to fit.
    std::string message = "keyword \"" + std::string(79 - 20, 'w') + "\" not found";
    ASSERT_EQ(message.size(), MESSAGE_SIZE - 1);
    EXPECT_EQ(mask_stamps(err.text()), line(1, message));
}

// With a path of over 240 characters, the line is capped at ERROR_LINE_SIZE - 1 after the
// 16-character timestamp. The path is what shortens, while the line number, message and code stay
// whole.
TEST_F(ParseSupport, LongPathGivesWaySoTheLineKeepsItsCode)
{
    std::string deep = dir.path() + "/" + std::string(240, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    std::string long_path = deep + "/f";
    FILE *f = fopen(long_path.c_str(), "w");
    fclose(f);
    ASSERT_EQ(parse_open(long_path.c_str(), WORDS), 0);
    stderr_capture err;
    parse_error("Expect string", 12, 0);
    std::string text = err.text();
    std::string tail = ": line 12: Expect string  (SMUX4026)\n";
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.size(), 16 + ERROR_LINE_SIZE - 1);  // timestamp, then the longest line
}

// A repeated keyword fails its insert, so parse_open returns -1, and the file it opened is closed
// again.
TEST_F(ParseSupport, RepeatedKeywordNeverLoadsAndLeavesNothingOpen)
{
    const keyword_pair twice[] = {{"agent", 34}, {"debug", 30}, {"agent", 35}, {nullptr, 0}};
    std::string file = dir.write("f", "agent");
    stderr_capture err;
    int before = open_descriptors();
    EXPECT_EQ(parse_open(file.c_str(), twice), -1);
    EXPECT_EQ(mask_stamps(err.text()), "@ parse: Can't allocate memory for keyword insert  (SM1104)\n");
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(ParseSupport, NoMemoryForAKeywordLeavesNothingOpen)
{
    std::string file = dir.write("f", "agent");
    stderr_capture err;
    int before = open_descriptors();
    // The third allocation is the second keyword's node, so the failure comes after the file
    // buffer is already held. The descriptor count shows it is given back.
    fail_allocation_number(3);  // the file buffer, the first keyword, then the second
    EXPECT_EQ(parse_open(file.c_str(), WORDS), -1);
    EXPECT_EQ(mask_stamps(err.text()), "@ parse: Can't allocate memory for keyword node  (SM1104)\n");
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(ParseSupport, NoListNodeForAKeywordIsAnInsertFailure)
{
    std::string file = dir.write("f", "agent");
    // A failed list node for a keyword is reported as an insert failure, not as a node failure.
    fail_list_node_number(2);
    stderr_capture err;
    EXPECT_EQ(parse_open(file.c_str(), WORDS), -1);
    EXPECT_EQ(mask_stamps(err.text()), "@ parse: Can't allocate memory for keyword insert  (SM1104)\n");
}

}  // namespace
