// Whole files through both grammars: bytes the scanner must refuse wherever they stand, files that
// open but cannot be read, and the lines that messages name after words that end a line.
#include "config/cfg.h"
#include "config/reg.h"
#include "config/state.h"
#include "support.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

constexpr size_t FIRST_CHUNK = 1022;  // bytes of the file in the scanner's buffer after the open

enum grammar { MAILCFG, REGISTRY_MIB };
const char *file_name(grammar g) { return g == MAILCFG ? "mailcfg" : "registry.mib"; }

struct read_case {
    const char *name;
    grammar file;
    std::string content;  // ignored for a directory
    bool directory;
    std::string out;      // the grammar's result and records, when it returns
    std::string err;
    int status;
};

std::ostream &operator<<(std::ostream &os, const read_case &c) { return os << c.name; }

// `text` padded with blanks up to `offset`, then `rest`: puts rest's first byte at that offset.
std::string at_offset(const std::string &text, size_t offset, const std::string &rest)
{
    return text + std::string(offset - text.size(), ' ') + rest;
}

std::string error_line(grammar g, int line, const std::string &message)
{
    return "@ quorvelsmuxd: " + std::string(file_name(g)) + ": line " + std::to_string(line) + ": " + message +
           "  (SMUX4026)\n";
}

// A fatal token error: fatal_exit adds an empty line.
std::string fatal_line(grammar g, int line, const std::string &message) { return error_line(g, line, message) + "\n"; }

// The grammar's result, then what it kept, one record a line.
void read_and_print(grammar g)
{
    int result = g == MAILCFG ? parse_mailcfg("mailcfg") : parse_registry_map("registry.mib");
    printf("result %d\n", result);
    for (const std::string &agent : configured_agents())
        printf("agent %s\n", agent.c_str());
    for (const std::string &mail : configured_mails())
        printf("mail %s\n", mail.c_str());
    for (const std::string &entry : configured_entries())
        printf("entry %s\n", entry.c_str());
}

class ReadFile : public testing::TestWithParam<read_case> {};

TEST_P(ReadFile, ReportsWhatItCannotRead)
{
    const read_case &c = GetParam();
    scratch_dir dir;
    if (c.directory)
        ASSERT_EQ(mkdir((dir.path() + "/" + file_name(c.file)).c_str(), 0700), 0);
    else
        dir.write(file_name(c.file), c.content);
    child_result r = run_child(dir.path(), [&] { read_and_print(c.file); });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(mask_stamps(r.err), c.err);
}

const std::string REGISTRY = "registry \"/r\"\n";
const std::string LONG_PATH = "/" + std::string(59, 'p');  // one character over the root's field

INSTANTIATE_TEST_SUITE_P(
    Files, ReadFile,
    testing::Values(
        // 0xFE is a byte like any other that starts no token, wherever a chunk puts it.
        read_case{"0xFE in mailcfg", MAILCFG, "debug 1 ;\nagent x ;\xFE agent y ;\n", false, "",
                  fatal_line(MAILCFG, 2, "illegal character 0xfffffffe"), 1},
        read_case{"0xFE in registry.mib", REGISTRY_MIB, REGISTRY + "\"a/b\" \"n\" SCALAR\n\xFE\"c/d\" \"m\" TABLE\n",
                  false, "", fatal_line(REGISTRY_MIB, 3, "illegal character 0xfffffffe"), 1},
        read_case{"0xFE opening the second chunk", MAILCFG, at_offset("agent x ;", FIRST_CHUNK, "\xFE" "agent y ;"),
                  false, "", fatal_line(MAILCFG, 1, "illegal character 0xfffffffe"), 1},
        read_case{"0xFE closing the first chunk", REGISTRY_MIB,
                  at_offset(REGISTRY + "\"a/b\" \"n\" SCALAR", FIRST_CHUNK - 1, "\xFE"), false, "",
                  fatal_line(REGISTRY_MIB, 2, "illegal character 0xfffffffe"), 1},
        read_case{"0xFE inside a quoted string", MAILCFG, "mail \"a\xFE" "b\" ;\n", false,
                  "result 0\nmail 58:a\xFE" "b\n", "", 0},
        read_case{"0xFE inside a comment", REGISTRY_MIB, REGISTRY + "/* \xFE */\n\"a/b\" \"n\" SCALAR\n", false,
                  "result 0\nentry a/b|n|SCALAR 0\n", "", 0},
        // A file that opens but cannot be read fails the read with the system's reason.
        read_case{"directory as mailcfg", MAILCFG, "", true, "result -1\n",
                  "@ parse: Can't read configuration file mailcfg: Is a directory  (SM1108)\n", 0},
        read_case{"directory as registry.mib", REGISTRY_MIB, "", true, "result -1\n",
                  "@ parse: Can't read configuration file registry.mib: Is a directory  (SM1108)\n", 0},
        // A newline that ends an unquoted word is a line like any other.
        read_case{"line after a path ending a line", REGISTRY_MIB, "registry /var/reg\n\"a/b\" \"n\" SCALAR\n;\n",
                  false, "result -1\nentry a/b|n|SCALAR 0\n", error_line(REGISTRY_MIB, 3, "keyword \";\" not found"),
                  0},
        read_case{"line after an option ending a line", MAILCFG, "agent /bin/a -v\n;\nfoo\n", false,
                  "result -1\nagent /bin/a[-v]\n", error_line(MAILCFG, 3, "keyword \"foo\" not found"), 0},
        read_case{"lines after several paths ending lines", MAILCFG, "agent /bin/a\n/x\n-v\n;\n\nfoo\n", false,
                  "result -1\nagent /bin/a[/x,-v]\n", error_line(MAILCFG, 6, "keyword \"foo\" not found"), 0},
        read_case{"a path's own message names its own line", REGISTRY_MIB, "registry " + LONG_PATH + "\n;\n", false,
                  "result -1\n",
                  error_line(REGISTRY_MIB, 1, "\"" + LONG_PATH.substr(0, 54) + "\" range 1-59 characters\n") +
                      error_line(REGISTRY_MIB, 2, "keyword \";\" not found"),
                  0}),
    case_name);

}  // namespace
