// The scanner: every token kind, line counting, tokens split over a buffer refill, the byte 0xFE
// that once ended a chunk, the recording limit, and the fatal token errors with their exact lines.
#include "config/parse.h"
#include "config/scan.h"
#include "support.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace {

// Keyword code for "agent" in the test table. It is compared by value only.
constexpr int AGENT = 34;
// The keyword table handed to parse_open. The null entry ends it, and matching is case-sensitive,
// so "Agent" is no keyword.
const keyword_pair WORDS[] = {{"agent", AGENT}, {"ENABLED", TOKEN_ENABLED}, {nullptr, 0}};
constexpr size_t FIRST_CHUNK = 1022;  // bytes of the file in the buffer after scan_open

// One scanned token as the scanner's globals show it right after next_token returns.
struct token {
    int code;
    std::string text;
    int32_t value;  // compared for numbers, strings and character literals only
    int line;       // compared where a test gives it (not 0)
};

// The value is compared only for numbers, strings, character literals and dash strings. A line of
// 0 on either side matches any line, so expected tokens can leave the line out.
bool operator==(const token &a, const token &b)
{
    bool valued = a.code == TOKEN_NUMBER || a.code == TOKEN_STRING || a.code == TOKEN_CHARACTER ||
                  a.code == TOKEN_DASH_STRING;
    return a.code == b.code && a.text == b.text && (!valued || a.value == b.value) &&
           (a.line == 0 || b.line == 0 || a.line == b.line);
}

// Prints a token in gtest failure messages.
std::ostream &operator<<(std::ostream &os, const token &t)
{
    return os << "{" << t.code << ", \"" << t.text << "\", " << t.value << ", line " << t.line << "}";
}

// Every token of the source, the end included, with the line the scanner is on after it.
std::vector<token> tokenize(const config_source &source)
{
    // The end token is recorded as well, so a test also sees where the scan ended. Each line is
    // the one the scanner is on after the token, not where the token began.
    std::vector<token> tokens;
    EXPECT_EQ(parse_open(source, WORDS), 0);
    do {
        next_token();
        // The scanner's globals are copied at once, because the next call replaces them.
        tokens.push_back({parse_token, parse_text, scan_value, scan_line});
    } while (parse_token != TOKEN_EOF);
    parse_close();
    return tokens;
}

// A view onto the string's own bytes; it is valid only while the string lives.
std::span<const unsigned char> bytes_of(const std::string &content)
{
    return {reinterpret_cast<const unsigned char *>(content.data()), content.size()};
}

// The tokens of `content` read from a file, which the same bytes read from memory must repeat.
std::vector<token> tokens_of(const std::string &content)
{
    // The file is written into a fresh directory that is removed when tokens_of returns. The
    // scanner gets it by its full path.
    scratch_dir dir;
    std::vector<token> from_file = tokenize(dir.write("f", content).c_str());
    // The same bytes, given as memory, must give the same tokens, lines included.
    EXPECT_EQ(tokenize(config_source("f", bytes_of(content))), from_file) << "read from memory";
    return from_file;
}

// The expected end token. Its line of 0 matches wherever the scan ended.
const token END = {TOKEN_EOF, "EOF", 0, 0};

struct token_case {
    const char *name;
    std::string input;
    std::vector<token> want;
};

std::ostream &operator<<(std::ostream &os, const token_case &c) { return os << c.name; }

class ScanTokens : public testing::TestWithParam<token_case> {};

TEST_P(ScanTokens, YieldsTheTokens)
{
    std::vector<token> want = GetParam().want;
    want.push_back(END);
    EXPECT_EQ(tokens_of(GetParam().input), want);
}

// Numbers that do not fit saturate: a hexadecimal one gives -1 and a decimal one gives 2147483647.
// 0xFFFFFFFF gives -1 as an int32 holding those bits. A character literal's value is its last
// character, so 'ab' gives 98. The numeric escape \300 keeps the low byte, 300 - 256 = 44.
INSTANTIATE_TEST_SUITE_P(
    Scanner, ScanTokens,
    testing::Values(
        token_case{"empty file", "", {}},
        token_case{"blanks tabs newlines only", " \t\n\n\t ", {}},
        token_case{"punctuation", ", : = ; #", {{1, ",", 0, 0}, {3, ":", 0, 0}, {4, "=", 0, 0}, {5, ";", 0, 0}, {6, "#", 0, 0}}},
        token_case{"no final newline", "agent", {{AGENT, "agent", 0, 0}}},
        token_case{"keyword with case", "agent Agent ENABLED", {{AGENT, "agent", 0, 0}, {7, "Agent", 0, 0}, {14, "ENABLED", 0, 0}}},
        token_case{"identifier characters", "a/b.c-d_e", {{7, "a/b.c-d_e", 0, 0}}},
        token_case{"hexadecimal", "0x1F", {{8, "0x1F", 31, 0}}},
        token_case{"upper case X is no hexadecimal", "0X1F", {{8, "0", 0, 0}, {7, "X1F", 0, 0}}},
        token_case{"number then identifier", "12abc", {{8, "12", 12, 0}, {7, "abc", 0, 0}}},
        token_case{"dash inside a number", "12-3", {{8, "12-3", 12, 0}}},
        token_case{"hexadecimal top bit set", "0xFFFFFFFF", {{8, "0xFFFFFFFF", -1, 0}}},
        token_case{"hexadecimal too large saturates", "0x123456789", {{8, "0x123456789", -1, 0}}},
        token_case{"decimal too large saturates", "4294967296", {{8, "4294967296", 2147483647, 0}}},
        token_case{"0x without digits is 0", "0x;", {{8, "0x", 0, 0}, {5, ";", 0, 0}}},
        token_case{"hexadecimal with a sign", "0x-10", {{8, "0x-10", -16, 0}}},
        token_case{"minus number is a dash string", "-5", {{16, "-5", 0, 0}}},
        token_case{"lone dash", "- x", {{16, "-", 0, 0}, {7, "x", 0, 0}}},
        token_case{"dash quoted string", "-\"a b\"", {{16, "-a b", 0, 0}}},
        token_case{"relative paths", "../../x ./x /x/y", {{9, "../../x", 0, 0}, {9, "./x", 0, 0}, {9, "/x/y", 0, 0}}},
        token_case{"dot then number", ".5", {{13, ".", 0, 0}, {8, "5", 5, 0}}},
        token_case{"path ends before semicolon", "/p;x", {{9, "/p", 0, 0}, {5, ";", 0, 0}, {7, "x", 0, 0}}},
        token_case{"path swallows the quote that ends it", "/p\"x", {{9, "/p", 0, 0}, {7, "x", 0, 0}}},
        token_case{"escaped quote in string", "\"a\\\"b\"", {{9, "a\"b", 0, 0}}},
        token_case{"unknown escape drops both", "\"a\\qb\"", {{9, "ab", 0, 0}}},
        token_case{"simple escapes", "\"\\'\\\\\\b\\n\\r\\t\"", {{9, "'\\\b\n\r\t", 0, 0}}},
        token_case{"quoted string keeps semicolons and blanks", "\"a; b\"", {{9, "a; b", 0, 0}}},
        token_case{"string cut by the end of the file", "\"abc", {{9, "abc", 0, 0}}},
        token_case{"0xFE inside a string is data", "\"a\xFE" "b\" /p\xFE", {{9, "a\xFE" "b", 0, 0}, {9, "/p\xFE", 0, 0}}},
        token_case{"character literal", "'a'", {{11, "'a'", 97, 0}}},
        token_case{"character literal takes the last", "'ab'", {{11, "'ab'", 98, 0}}},
        token_case{"empty character literal", "''", {{11, "''", 0, 0}}},
        token_case{"character escape", "'\\n'", {{11, "'\\n'", 10, 0}}},
        token_case{"character hexadecimal escape", "'\\0x41'", {{11, "'\\0x41'", 65, 0}}},
        token_case{"character decimal escape low byte", "'\\300'", {{11, "'\\300'", 44, 0}}},
        token_case{"character literal cut by the end", "'ab", {{11, "'ab", 98, 0}}},
        token_case{"comment between tokens", "agent /* x */agent", {{AGENT, "agent", 0, 0}, {AGENT, "agent", 0, 0}}},
        token_case{"comment with stars", "/***/ /* a*b/c **/x", {{7, "x", 0, 0}}},
        token_case{"slash star inside a path is no comment", "/x/*y", {{9, "/x/*y", 0, 0}}}),
    case_name);

TEST(ScanLines, CountsNewlinesOutsideStringsOnly)
{
    std::vector<token> tokens = tokens_of("a\n/* 1\n 2 */ b \"q\nr\" c\n/p\nd\n");
    // The end token's line is 6, one past the final newline.
    std::vector<int> lines;
    for (const token &t : tokens)
        lines.push_back(t.line);
    // a on 1; b on 3 after the comment; the quoted newline is not counted; /p swallows its newline
    // but stays on 4 itself, and d is on 5 all the same.
    EXPECT_EQ(lines, (std::vector<int>{1, 3, 3, 3, 4, 5, 6}));
}

// Once the end is reached, every further next_token call gives the end token again, with the text
// "EOF".
TEST(ScanEnd, KeepsReturningEndAfterTheEnd)
{
    scratch_dir dir;
    ASSERT_EQ(parse_open(dir.write("f", "x").c_str(), WORDS), 0);
    EXPECT_EQ(next_token(), TOKEN_IDENTIFIER);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(next_token(), TOKEN_EOF);
        EXPECT_STREQ(parse_text, "EOF");
    }
    parse_close();
}

// A token whose characters straddle the first refill, with its first character at `at`.
struct boundary_case {
    const char *name;
    std::string text;
    size_t at;
    std::vector<token> want;
};

std::ostream &operator<<(std::ostream &os, const boundary_case &c) { return os << c.name; }

class ScanBoundary : public testing::TestWithParam<boundary_case> {};

// c.at blanks put the token's first character at offset c.at, so it begins in the first chunk and
// ends in the refill. For example, "0x1F" at LAST leaves "0" as the chunk's last byte, and "x1F"
// comes with the refill.
TEST_P(ScanBoundary, ReadsAsIfTheFileWereOnePiece)
{
    const boundary_case &c = GetParam();
    std::vector<token> want = c.want;
    want.push_back(END);
    EXPECT_EQ(tokens_of(std::string(c.at, ' ') + c.text), want);
}

constexpr size_t LAST = FIRST_CHUNK - 1;  // the first chunk's last byte

INSTANTIATE_TEST_SUITE_P(
    Scanner, ScanBoundary,
    testing::Values(
        boundary_case{"comment opening split", "/* c */agent", LAST, {{AGENT, "agent", 0, 0}}},
        boundary_case{"comment closing split", "/* c */agent", LAST - 5, {{AGENT, "agent", 0, 0}}},
        boundary_case{"hexadecimal prefix split", "0x1F", LAST, {{8, "0x1F", 31, 0}}},
        boundary_case{"escaped quote split", "\"a\\\"b\"", LAST - 2, {{9, "a\"b", 0, 0}}},
        boundary_case{"escape split", "\"\\n\"", LAST - 1, {{9, "\n", 0, 0}}},
        boundary_case{"character backslash split", "'\\0x41'", LAST - 1, {{11, "'\\0x41'", 65, 0}}},
        boundary_case{"character escape prefix split", "'\\0x41'", LAST - 2, {{11, "'\\0x41'", 65, 0}}},
        boundary_case{"dot path split", "../x", LAST, {{9, "../x", 0, 0}}},
        boundary_case{"identifier split", "agent", LAST - 2, {{AGENT, "agent", 0, 0}}},
        boundary_case{"slash at the very end", "/", LAST, {{9, "/", 0, 0}}},
        boundary_case{"zero at the very end", "0", LAST, {{8, "0", 0, 0}}}),
    case_name);

TEST(ScanBoundary, EveryOffsetOfARepeatedUnitOverManyRefills)
{
    // One unit with every two-character test; read alone it has no refill inside. Repeated over
    // several chunks with every padding, each of its positions meets a refill somewhere.
    const std::string unit = "agent /* c\n*/0x1F \"q\\\"t\" 'x' '\\0x41' -v ./p ../q 12-3 . ; = , : # \"e\\n\" /p/q;x \"a b\"\n";
    // The unit's own tokens, without its end token, as the pattern for each repeat.
    std::vector<token> alone = tokens_of(unit);
    alone.pop_back();
    constexpr int REPEATS = 40;
    // The unit holds two newlines, so each repeat moves every line down by 2.
    constexpr int UNIT_LINES = 2;
    std::string body;
    for (int i = 0; i < REPEATS; ++i)
        body += unit;
    // Each padding from 0 to one less than the unit's length shifts every position by one more
    // byte.
    for (size_t pad = 0; pad < unit.size(); ++pad) {
        std::vector<token> want;
        for (int i = 0; i < REPEATS; ++i)
            for (token t : alone) {
                t.line += i * UNIT_LINES;
                want.push_back(t);
            }
        want.push_back({TOKEN_EOF, "EOF", 0, REPEATS * UNIT_LINES + 1});
        // ASSERT stops at the first padding that fails, so one fault does not flood the output.
        ASSERT_EQ(tokens_of(std::string(pad, ' ') + body), want) << "padding " << pad;
    }
}

TEST(ScanLimit, TwoHundredFiftyFiveCharactersAreTheLongestText)
{
    // An identifier of 255 characters is still read. One of 256 stops the scan, as in ScanFatal.
    std::string word(255, 'w');
    EXPECT_EQ(tokens_of(word), (std::vector<token>{{7, word, 0, 0}, END}));
    std::string quoted(254, 'q');  // its ending quote is recorded as a terminator
    EXPECT_EQ(tokens_of("\"" + quoted + "\""), (std::vector<token>{{9, quoted, 0, 0}, END}));
    std::string path = "/" + std::string(254, 'p');  // ended by the end of the file: nothing recorded
    EXPECT_EQ(tokens_of(path), (std::vector<token>{{9, path, 0, 0}, END}));
}

// Reads tokens until the end. A fatal token error ends the process instead, so this is only run in
// a child.
void scan_to_end(const config_source &source)
{
    if (parse_open(source, WORDS) == 0)
        while (next_token() != TOKEN_EOF) {
        }
}

// A scan of `content` (as the file "mailcfg") in a child: its masked standard error and status,
// which a scan of the same bytes from memory must repeat.
child_result scan_in_child(const std::string &content)
{
    // Both scans run in children in the same directory, and the one from memory must repeat the
    // file's status and masked standard error exactly.
    scratch_dir dir;
    dir.write("mailcfg", content);
    child_result r = run_child(dir.path(), [] { scan_to_end("mailcfg"); });
    r.err = mask_stamps(r.err);
    child_result from_memory = run_child(dir.path(), [&] { scan_to_end(config_source("mailcfg", bytes_of(content))); });
    EXPECT_EQ(from_memory.status, r.status) << "read from memory";
    EXPECT_EQ(mask_stamps(from_memory.err), r.err) << "read from memory";
    return r;
}

struct fatal_case {
    const char *name;
    std::string input;
    std::string err;
};

std::ostream &operator<<(std::ostream &os, const fatal_case &c) { return os << c.name; }

class ScanFatal : public testing::TestWithParam<fatal_case> {};

TEST_P(ScanFatal, StopsWithTheExactLines)
{
    child_result r = scan_in_child(GetParam().input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, GetParam().err);
}

// Like the registry error line, but for the file mailcfg, and followed by an extra empty line.
std::string token_error(int line, const std::string &message)
{
    return "@ quorvelsmuxd: mailcfg: line " + std::to_string(line) + ": " + message + "  (SMUX4026)\n\n";
}

INSTANTIATE_TEST_SUITE_P(
    Scanner, ScanFatal,
    testing::Values(
        fatal_case{"CR LF line ends", "debug 0 ;\r\nagent x ;\r\n", token_error(1, "illegal character 0xd")},
        fatal_case{"form feed", "\f", token_error(1, "illegal character 0xc")},
        fatal_case{"underscore", "\n_x", token_error(2, "illegal character 0x5f")},
        fatal_case{"backslash", "\\", token_error(1, "illegal character 0x5c")},
        fatal_case{"star", "*", token_error(1, "illegal character 0x2a")},
        fatal_case{"brace", "{", token_error(1, "illegal character 0x7b")},
        fatal_case{"plus", "+", token_error(1, "illegal character 0x2b")},
        fatal_case{"high byte as signed", "\x80", token_error(1, "illegal character 0xffffff80")},
        fatal_case{"0xFE after a word", "agent\xFE" + std::string(FIRST_CHUNK - 6, 'Z') + " agent",
                   token_error(1, "illegal character 0xfffffffe")},
        fatal_case{"0xFE first", "\xFE" "agent", token_error(1, "illegal character 0xfffffffe")},
        fatal_case{"nested comment", "/* a\n /* b */", token_error(2, "nested comment")},
        fatal_case{"unfinished comment", "agent /* a\n\n", token_error(3, "unfinished comment")},
        fatal_case{"numeric escape without its quote", "'\\12x'", token_error(1, "bad character")},
        fatal_case{"unknown character escape", "'\\q'", token_error(1, "bad character")},
        fatal_case{"identifier of 256", std::string(256, 'w'), "@ parse: Input line too large  (SM1107)\n"},
        fatal_case{"quoted string of 255", "\"" + std::string(255, 'q') + "\"",
                   "@ parse: Input line too large  (SM1107)\n"},
        fatal_case{"nested comment over a refill", std::string(FIRST_CHUNK - 4, ' ') + "/* /* */",
                   token_error(1, "nested comment")}),
    case_name);

TEST(ScanOpen, MissingFileStopsTheDaemon)
{
    scratch_dir dir;
    // parse_open does not return here: an unopenable path stops the child with status 1.
    child_result r = run_child(dir.path(), [] { parse_open("nothere/mailcfg", WORDS); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(mask_stamps(r.err), "@ parse: Can't open configuration file nothere/mailcfg  (SM1106)\n");
}

TEST(ScanOpen, NoBufferStopsTheDaemon)
{
    scratch_dir dir;
    dir.write("mailcfg", "agent");
    child_result r = run_child(dir.path(), [] {
        // Any config allocation of exactly 1024 bytes fails. The expected message ties that size
        // to the file buffer.
        fail_allocations_of_size(1024);
        parse_open("mailcfg", WORDS);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(mask_stamps(r.err), "@ parse: Can't allocate memory for file buffer  (SM1104)\n\n");
}

}  // namespace
