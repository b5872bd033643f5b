// The mailcfg grammar: the example file, every statement with its errors, the records it keeps
// after errors, the fatal stops with their exact lines, and running out of memory.
#include "config/cfg.h"
#include "config/parse.h"
#include "config/state.h"
#include "support.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lines = std::vector<std::string>;

// Builds the exact standard-error line the mailcfg reader writes for an error at `line`. A message
// that ends in its own newline puts that newline before the code suffix, so such lines break
// before "  (SMUX4026)".
std::string error_line(int line, const std::string &message)
{
    return "@ quorvelsmuxd: mailcfg: line " + std::to_string(line) + ": " + message + "  (SMUX4026)\n";
}

// The in_scratch_dir base makes the relative name "mailcfg", which read writes and parses, resolve
// inside each test's own scratch directory.
class Mailcfg : public in_scratch_dir {
protected:
    // Reads `content` as "mailcfg"; returns the result, with standard error in `err`.
    int read(const std::string &content)
    {
        write("mailcfg", content);
        // The capture has to exist before the parse starts, so that every report the parse writes
        // ends up in `err`.
        stderr_capture capture;
        int result = parse_mailcfg("mailcfg");
        // Raw reports begin with a timestamp. After masking, each report begins "@ ", which is the
        // form the expected strings in this file spell out.
        err = mask_stamps(capture.text());
        return result;
    }
    // Masked standard error of the most recent read. It is an empty string when the read reported
    // nothing.
    std::string err;
};

TEST_F(Mailcfg, ExampleFile)
{
    EXPECT_EQ(read("/* storage agents */\n"
                   "debug 0 ;\n"
                   "agent \"/opt/zelmar/storage/bin/exampleagent\" -v 5 ;\n"
                   "agent exampleother ;\n"
                   "mail \"mail root\" ;\n"),
              0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(debug_flag, 0);
    // Each agent is rendered as its name followed by its arguments in brackets, comma separated,
    // in file order. The quotes around the path are not kept.
    EXPECT_EQ(configured_agents(), (lines{"/opt/zelmar/storage/bin/exampleagent[-v,5]", "exampleother[]"}));
    EXPECT_EQ(configured_mails(), (lines{"58:mail root"}));
}

// One grammar case: the file content, and everything the read must leave behind. That is the
// return value, debug_flag, the agent and mail records, and the exact standard error.
struct mailcfg_case {
    const char *name;
    std::string content;
    int result;
    int debug;
    lines agents;
    lines mails;
    std::string err;
};

// Gives gtest a readable form of a case in failure messages.
std::ostream &operator<<(std::ostream &os, const mailcfg_case &c) { return os << c.name; }

class MailcfgStatements : public Mailcfg, public testing::WithParamInterface<mailcfg_case> {};

TEST_P(MailcfgStatements, ReadAsWritten)
{
    const mailcfg_case &c = GetParam();
    // read parses in the test process itself, so these cases cover only errors the reader returns
    // from. Fatal stops are tested in MailcfgFatal, inside a child process.
    EXPECT_EQ(read(c.content), c.result);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(debug_flag, c.debug);
    EXPECT_EQ(configured_agents(), c.agents);
    EXPECT_EQ(configured_mails(), c.mails);
}

// 79 characters is the longest name the agent field holds. One more character is cut and reported
// with "range 1-79".
const std::string NAME_79(79, 'n');

// A result of -1 means errors were reported but the read returned, and the records read around
// them stay. Worked examples: twelve arguments keep the first ten with no report. 0x10 is kept as
// 16 and 0xFFFFFFFF as -1. A reserved word among the arguments ends them with "Expect string" and
// keeps only p[a,b]. An 80-character name quotes only 54 of its characters in the message. "Agent"
// with a capital is an unknown keyword, and its ";" is then a second one. Mails keep file order.
INSTANTIATE_TEST_SUITE_P(
    Grammar, MailcfgStatements,
    testing::Values(
        mailcfg_case{"empty file", "", 0, 0, {}, {}, ""},
        mailcfg_case{"comments only", "/* a */\n/* b\n */\n", 0, 0, {}, {}, ""},
        mailcfg_case{"debug", "debug 7 ;", 0, 7, {}, {}, ""},
        mailcfg_case{"debug with equals", "debug = 0x10;", 0, 16, {}, {}, ""},
        mailcfg_case{"agent with equals", "agent = p ;", 0, 0, {"p[]"}, {}, ""},
        mailcfg_case{"twelve arguments keep ten", "agent p a b c d e f g h i j k l ;", 0, 0,
                     {"p[a,b,c,d,e,f,g,h,i,j]"}, {}, ""},
        mailcfg_case{"keyword among the arguments", "agent p a b ENABLED c d ;", -1, 0, {"p[a,b]"}, {},
                     error_line(1, "Expect string")},
        mailcfg_case{"numbers as arguments", "agent p 0x10 0xFFFFFFFF 12-3 ;", 0, 0, {"p[16,-1,12]"}, {}, ""},
        mailcfg_case{"every kind of string argument", "agent ./p \"a b\" -x ../y /z w ;", 0, 0,
                     {"./p[a b,-x,../y,/z,w]"}, {}, ""},
        mailcfg_case{"name of 79 characters", "agent " + NAME_79 + " ;", 0, 0, {NAME_79 + "[]"}, {}, ""},
        mailcfg_case{"name of 80 characters is cut", "agent " + NAME_79 + "x ;", -1, 0, {NAME_79 + "[]"}, {},
                     error_line(1, "\"" + std::string(54, 'n') + "\" range 1-79 characters\n")},
        mailcfg_case{"quoted empty name", "agent \"\" ;", 0, 0, {"[]"}, {}, ""},
        mailcfg_case{"agent without a name is kept with an empty one", "agent ; ;", -1, 0, {"[]"}, {},
                     error_line(1, "Expect string")},
        mailcfg_case{"mail without a command is kept with an empty one", "mail ; ;", -1, 0, {}, {"58:"},
                     error_line(1, "Expect string")},
        mailcfg_case{"mail with equals and a path", "mail = /usr/bin/logger;", 0, 0, {}, {"58:/usr/bin/logger"}, ""},
        mailcfg_case{"two mails in file order", "mail \"mail root\" ;\nmail \"logger -t q\" ;", 0, 0, {},
                     {"58:mail root", "58:logger -t q"}, ""},
        mailcfg_case{"mail missing its semicolon at the end", "mail \"m\"", -1, 0, {}, {"58:m"},
                     error_line(1, "Found \"EOF\" Missing ';'")},
        mailcfg_case{"reserved words start no statement", "ENABLED\nDISABLED", -1, 0, {}, {},
                     error_line(1, "keyword \"ENABLED\" not found") + error_line(2, "keyword \"DISABLED\" not found")},
        mailcfg_case{"a capitalised keyword is no keyword", "Agent ;", -1, 0, {}, {},
                     error_line(1, "keyword \"Agent\" not found") + error_line(1, "keyword \";\" not found")},
        mailcfg_case{"records read without error stay", "junk\nagent a ;\ndebug 1;\nmail \"m\" ;", -1, 1, {"a[]"},
                     {"58:m"}, error_line(1, "keyword \"junk\" not found")}),
    case_name);

// A case that ends the process: only the file content and the complete standard error, since no
// records can be inspected after the exit.
struct fatal_case {
    const char *name;
    std::string content;
    std::string err;
};

std::ostream &operator<<(std::ostream &os, const fatal_case &c) { return os << c.name; }

class MailcfgFatal : public testing::TestWithParam<fatal_case> {};

TEST_P(MailcfgFatal, StopsWithTheExactLines)
{
    // Each test makes its own scratch directory, because the child process runs parse_mailcfg from
    // that path and exits there with status 1.
    scratch_dir dir;
    dir.write("mailcfg", GetParam().content);
    child_result r = run_child(dir.path(), [] { parse_mailcfg("mailcfg"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(mask_stamps(r.err), GetParam().err);
}

// The tail written when a file's third error stops the read, after that error's own report.
const std::string TOO_MANY = "@ \nToo many errors, exiting...\n";

// A fatal token error ends with an empty line and no tail. A missing ';' takes "agent" as the
// found token, so "a" and ";" then read as unknown keywords, the third error. CR before LF is an
// illegal character, shown in hex as 0xd.
INSTANTIATE_TEST_SUITE_P(
    Grammar, MailcfgFatal,
    testing::Values(
        fatal_case{"debug value that is no number", "\ndebug x ;", error_line(2, "Expect number") + "\n"},
        fatal_case{"debug without semicolon before the next statement", "debug 1\nagent a ;\n",
                   error_line(1, "Found \"agent\" Missing ';'") + error_line(2, "keyword \"a\" not found") +
                       error_line(2, "keyword \";\" not found") + TOO_MANY},
        fatal_case{"agent without semicolon at the end of the file", "agent a b",
                   error_line(1, "Expect string") + error_line(1, "Expect string") + error_line(1, "Expect string") +
                       TOO_MANY},
        fatal_case{"CR LF line ends", "debug 0 ;\r\n", error_line(1, "illegal character 0xd") + "\n"}),
    case_name);

TEST(MailcfgOpen, MissingFileStops)
{
    scratch_dir dir;
    // The relative path climbs out of the scratch directory, so it names no file there. The open
    // failure has its own "parse:" prefix and code, and still exits with status 1.
    child_result r = run_child(dir.path(), [] { parse_mailcfg("../../mailcfg-not-there"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(mask_stamps(r.err), "@ parse: Can't open configuration file ../../mailcfg-not-there  (SM1106)\n");
}

TEST_F(Mailcfg, NoMemoryForAnAgentRecordReportsAndTheRestCascades)
{
    write("mailcfg", "agent p ;\n");
    child_result r = run_child(dir.path(), [] {
        fail_allocations_of_size(sizeof(agent_record));
        parse_mailcfg("mailcfg");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(mask_stamps(r.err), error_line(1, "Can't malloc space: " + std::to_string(sizeof(agent_record)) +
                                                   " bytes\n") +
                                      error_line(1, "keyword \"p\" not found") +
                                      error_line(1, "keyword \";\" not found") + TOO_MANY);
}

TEST_F(Mailcfg, NoMemoryForAnArgumentDropsTheAgent)
{
    // 4 bytes is "abc" plus its terminator. Only agent p is dropped, its ";" becomes an unknown
    // keyword, and agent q on the next line is still kept.
    fail_allocations_of_size(4);  // the copy of "abc"
    EXPECT_EQ(read("agent p abc ;\nagent q ;"), -1);
    EXPECT_EQ(err, error_line(1, "Can't malloc space: 4 bytes\n") + error_line(1, "keyword \";\" not found"));
    EXPECT_EQ(configured_agents(), (lines{"q[]"}));
}

TEST_F(Mailcfg, NoListNodeForAnAgentFailsTheRead)
{
    // Losing the agent's list node gives a single report with the node's size. No agent is kept,
    // yet the mail that follows is read and kept.
    fail_list_node_number(6);  // five keywords, then the agent
    EXPECT_EQ(read("agent p ;\nmail \"m\" ;"), -1);
    EXPECT_EQ(err, error_line(1, "Can't malloc space: " + std::to_string(sizeof(list_node)) + " bytes\n"));
    EXPECT_EQ(configured_agents(), lines{});
    EXPECT_EQ(configured_mails(), (lines{"58:m"}));
}

TEST_F(Mailcfg, NoMemoryForAMailEntryQuotesItsSize)
{
    write("mailcfg", "mail \"m\" ;\n");
    child_result r = run_child(dir.path(), [] {
        fail_allocations_of_size(ALARM_ENTRY_ALLOC);
        parse_mailcfg("mailcfg");
    });
    EXPECT_EQ(r.status, 1);
    // The expected text pins ALARM_ENTRY_ALLOC at 604 bytes. As with the agent record, the
    // leftover tokens cascade into the three-error stop.
    EXPECT_EQ(mask_stamps(r.err), error_line(1, "Can't malloc space: 604 bytes\n") +
                                      error_line(1, "keyword \"m\" not found") +
                                      error_line(1, "keyword \";\" not found") + TOO_MANY);
}

TEST_F(Mailcfg, NoListNodeForAMailEntryDropsIt)
{
    // The same sixth node, taken by a mail, is reported as a failed insert rather than a failed
    // allocation. The mail is dropped, its ";" is unknown, and the later agent is still kept.
    fail_list_node_number(6);
    EXPECT_EQ(read("mail \"m\" ;\nagent a ;"), -1);
    EXPECT_EQ(err, error_line(1, "Can't insert on alarm_Q\n") + error_line(1, "keyword \";\" not found"));
    EXPECT_EQ(configured_mails(), lines{});
    EXPECT_EQ(configured_agents(), (lines{"a[]"}));
}

TEST_F(Mailcfg, UnbuildableKeywordTableFailsTheRead)
{
    fail_allocation_number(2);  // the first keyword entry
    // Without a keyword table nothing is parsed: the read returns -1 with the parser's own
    // "parse:" message and keeps no agent.
    EXPECT_EQ(read("agent a ;"), -1);
    EXPECT_EQ(err, "@ parse: Can't allocate memory for keyword node  (SM1104)\n");
    EXPECT_EQ(configured_agents(), lines{});
}

}  // namespace
