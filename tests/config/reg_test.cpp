// The registry.mib grammar: the example file, every statement, each read starting from nothing,
// long sub-paths, the fatal stops with the doubled program name, and running out of memory.
#include "config/pairs.h"
#include "config/parse.h"
#include "config/reg.h"
#include "config/state.h"
#include "support.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lines = std::vector<std::string>;

std::string error_line(int line, const std::string &message)
{
    return "@ quorvelsmuxd: registry.mib: line " + std::to_string(line) + ": " + message + "  (SMUX4026)\n";
}

const std::string ROOT = "registry \"/var/spool/zelmar/storage/registry\"\n";

// Each test runs in a fresh scratch directory, with the configuration state reset before and after
// it by in_scratch_dir.
class RegistryMap : public in_scratch_dir {
protected:
    // Writes the content as registry.mib in the current scratch directory and parses it while
    // standard error is captured. The masked text is taken before the capture is undone at the
    // return.
    int read(const std::string &content)
    {
        write("registry.mib", content);
        stderr_capture capture;
        int result = parse_registry_map("registry.mib");
        err = mask_stamps(capture.text());
        return result;
    }
    // Standard error of the latest read, with each leading timestamp replaced by "@ ".
    std::string err;
};

TEST_F(RegistryMap, ExampleFile)
{
    // A comment, the root, table_index 2, one TABLE entry and one SCALAR entry must read without a
    // report.
    EXPECT_EQ(read("/* storage objects */\n" + ROOT +
                   "table_index 2\n"
                   "\"array/ctlr\" \"exampleCtlrStatus\" TABLE\n"
                   "\"system/info\" \"exampleSysName\" SCALAR\n"),
              0);
    EXPECT_EQ(err, "");
    EXPECT_STREQ(registry_root, "/var/spool/zelmar/storage/registry");
    EXPECT_EQ(table_index_count, 2);
    EXPECT_EQ(registry_entry_count, 2);
    // The TABLE entry takes the table_index count of 2, while the SCALAR entry keeps 0.
    EXPECT_EQ(configured_entries(),
              (lines{"array/ctlr|exampleCtlrStatus|TABLE 2", "system/info|exampleSysName|SCALAR 0"}));
    // The head of registry_entries gives the first entry read, here the array/ctlr one.
    auto *first = static_cast<pairs_entry *>(registry_entries->item);
    EXPECT_EQ(first->item_pos, -1);  // found later, by the first lookup
    EXPECT_EQ(first->get_method, nullptr);
}

// One grammar case: the file text, the parser's result, and the state expected afterwards (the
// root, table_index_count and the entries as configured_entries prints them), plus the exact
// masked standard error.
struct registry_case {
    const char *name;
    std::string content;
    int result;
    std::string root;
    int table_index;
    lines entries;
    std::string err;
};

// Lets gtest name a failing case by its name alone.
std::ostream &operator<<(std::ostream &os, const registry_case &c) { return os << c.name; }

class RegistryStatements : public RegistryMap, public testing::WithParamInterface<registry_case> {};

TEST_P(RegistryStatements, ReadAsWritten)
{
    const registry_case &c = GetParam();
    EXPECT_EQ(read(c.content), c.result);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(std::string(registry_root), c.root);
    EXPECT_EQ(table_index_count, c.table_index);
    EXPECT_EQ(configured_entries(), c.entries);
    // The entry count kept by the parser must agree with the length of the entry list.
    EXPECT_EQ(registry_entry_count, static_cast<int>(c.entries.size()));
}

// 59 characters, the longest sub-path the cases accept unchanged.
const std::string S59(59, 's');

// Errors here are not fatal: the read returns -1 and keeps what it read. table_index 300 stores
// 300 - 256 = 44. The error for a text that is too long quotes its first 54 characters. For
// example, the 60-character root "/" followed by 59 s is stored as "/" followed by 58 s, and the
// message quotes "/" followed by 53 s.
INSTANTIATE_TEST_SUITE_P(
    Grammar, RegistryStatements,
    testing::Values(
        registry_case{"registry only", "registry /r", 0, "/r", 0, {}, ""},
        registry_case{"registry with equals", "registry = \"/r\"", 0, "/r", 0, {}, ""},
        registry_case{"second registry replaces the root", "registry /a\nregistry /b", 0, "/b", 0, {}, ""},
        registry_case{"table_index keeps the low byte", "table_index 300", 0, "", 44, {}, ""},
        registry_case{"table entry before any table_index", "registry /r \"t\" \"n\" TABLE", 0, "/r", 0,
                      {"t|n|TABLE 0"}, ""},
        registry_case{"statements across lines and several on one",
                      "registry\n/r table_index = 3 \"a\"\n\"n\"\nTABLE \"b\" \"m\" SCALAR", 0, "/r", 3,
                      {"a|n|TABLE 3", "b|m|SCALAR 0"}, ""},
        registry_case{"path-like sub-path and name", "registry /r ./sub/path ../name SCALAR", 0, "/r", 0,
                      {"./sub/path|../name|SCALAR 0"}, ""},
        registry_case{"semicolon after an entry", "registry \"/r\"\n\"a\" \"n\" SCALAR;", -1, "/r", 0, {"a|n|SCALAR 0"},
                      error_line(2, "keyword \";\" not found")},
        registry_case{"reserved ITEM starts no statement", "ITEM", -1, "", 0, {}, error_line(1, "keyword \"ITEM\" not found")},
        registry_case{"reserved ENABLED starts no statement", "ENABLED", -1, "", 0, {},
                      error_line(1, "keyword \"ENABLED\" not found")},
        registry_case{"reserved DISABLED starts no statement", "DISABLED", -1, "", 0, {},
                      error_line(1, "keyword \"DISABLED\" not found")},
        registry_case{"registry value that is no string", "registry 5", -1, "", 0, {},
                      error_line(1, "Expect string")},
        registry_case{"sub-path of 59 characters", "registry /r \"" + S59 + "\" \"n\" SCALAR", 0, "/r", 0,
                      {S59 + "|n|SCALAR 0"}, ""},
        // The field holds 59: a longer sub-path is reported, never quietly taken for another file.
        registry_case{"sub-path of 60 characters is reported", "registry /r \"" + S59 + "x\" \"n\" SCALAR", -1,
                      "/r", 0, {S59 + "|n|SCALAR 0"},
                      error_line(1, "\"" + std::string(54, 's') + "\" range 1-59 characters\n")},
        registry_case{"sub-path of 99 characters is reported", "registry /r \"" + std::string(99, 's') + "\" \"n\" SCALAR",
                      -1, "/r", 0, {S59 + "|n|SCALAR 0"},
                      error_line(1, "\"" + std::string(54, 's') + "\" range 1-59 characters\n")},
        registry_case{"name of 60 characters is cut", "registry /r \"a\" \"" + S59 + "x\" SCALAR", -1, "/r", 0,
                      {"a|" + S59 + "|SCALAR 0"}, error_line(1, "\"" + std::string(54, 's') + "\" range 1-59 characters\n")},
        registry_case{"registry root of 60 characters is cut", "registry \"/" + S59 + "\"", -1, "/" + S59.substr(1),
                      0, {}, error_line(1, "\"/" + std::string(53, 's') + "\" range 1-59 characters\n")}),
    case_name);

// A start that failed reads the file again: each read starts from nothing, so that no entry is
// entered twice (a failed read's entries included).
TEST_F(RegistryMap, EachReadStartsFromNothing)
{
    // A good read with a root, a table_index and one TABLE entry, which the next read must clear.
    ASSERT_EQ(read("registry /r table_index 4 \"a\" \"n\" TABLE"), 0);
    // A second read with only table_index must leave no root and no entries from the first.
    EXPECT_EQ(read("table_index 5"), 0);
    EXPECT_STREQ(registry_root, "");
    EXPECT_EQ(table_index_count, 5);
    EXPECT_EQ(registry_entry_count, 0);
    EXPECT_EQ(configured_entries(), lines{});

    // Two entries and then a reserved word: the read fails after both entries have been entered.
    const std::string failing = "registry /r \"a\" \"n\" SCALAR \"b\" \"m\" SCALAR ITEM";
    EXPECT_EQ(read(failing), -1);
    EXPECT_EQ(read(failing), -1);
    // Two failed reads still leave two entries, not four.
    EXPECT_EQ(registry_entry_count, 2);
    EXPECT_EQ(configured_entries(), (lines{"a|n|SCALAR 0", "b|m|SCALAR 0"}));
}

TEST_F(RegistryMap, NoMemoryForAnEntryReportsAndReadsOn)
{
    fail_allocation_number(9);  // the file buffer, seven keywords, then the first entry
    EXPECT_EQ(read("registry \"/r\"\n\"a\" \"n\" SCALAR\n\"b\" \"m\" SCALAR\n"), -1);
    // The report names the size of one pairs_entry and the line of the entry that got no memory.
    // The line after it is still read.
    EXPECT_EQ(err, error_line(2, "Can't malloc space: " + std::to_string(sizeof(pairs_entry)) + " bytes\n"));
    EXPECT_EQ(configured_entries(), (lines{"b|m|SCALAR 0"}));
    EXPECT_EQ(registry_entry_count, 1);
}

struct fatal_case {
    const char *name;
    std::string content;
    std::string err;
};

std::ostream &operator<<(std::ostream &os, const fatal_case &c) { return os << c.name; }

// Not a scratch-directory fixture. Each case makes its own directory and parses in a child
// process, because these errors end the process.
class RegistryFatal : public testing::TestWithParam<fatal_case> {};

TEST_P(RegistryFatal, StopsWithTheExactLines)
{
    scratch_dir dir;
    dir.write("registry.mib", GetParam().content);
    // run_child would exit with 0 if the parse returned, so status 1 can only come from the parser
    // stopping the child.
    child_result r = run_child(dir.path(), [] { parse_registry_map("registry.mib"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(mask_stamps(r.err), GetParam().err);
}

// Each fatal message repeats the program name after the one in the prefix, and ends with an extra
// blank line. After the third reserved word, the three reports are followed by a masked empty
// stamp line and the line saying the run is exiting.
INSTANTIATE_TEST_SUITE_P(
    Grammar, RegistryFatal,
    testing::Values(
        fatal_case{"entry before registry", "/* x */\n\"a\" \"n\" SCALAR\n" + ROOT,
                   error_line(2, "quorvelsmuxd: Data registry path required") + "\n"},
        fatal_case{"entry without a name", ROOT + "\"a\" SCALAR",
                   error_line(2, "quorvelsmuxd: Mib entry name required") + "\n"},
        fatal_case{"name written as an identifier", ROOT + "\"a\" exampleSysName SCALAR",
                   error_line(2, "quorvelsmuxd: Mib entry name required") + "\n"},
        fatal_case{"entry without a type", ROOT + "\"a\" \"n\"\n\"b\" \"m\" SCALAR",
                   error_line(2, "quorvelsmuxd: Entry type required (SCALAR/TABLE)") + "\n"},
        fatal_case{"table_index that is no number", "table_index x", error_line(1, "Expect number") + "\n"},
        fatal_case{"three reserved words", "ITEM\nENABLED\nDISABLED",
                   error_line(1, "keyword \"ITEM\" not found") + error_line(2, "keyword \"ENABLED\" not found") +
                       error_line(3, "keyword \"DISABLED\" not found") + "@ \nToo many errors, exiting...\n"}),
    case_name);

// The file reads through the config allocator. Only the eighth list-node allocation fails, so the
// entry is parsed but cannot be queued.
TEST(RegistryFatalMemory, NoListNodeForAnEntryStops)
{
    scratch_dir dir;
    dir.write("registry.mib", ROOT + "\"system/info\" \"exampleSysName\" SCALAR\n");
    child_result r = run_child(dir.path(), [] {
        fail_list_node_number(8);  // seven keywords, then the entry
        parse_registry_map("registry.mib");
    });
    EXPECT_EQ(r.status, 1);
    // The stop names the entry by its name, not its sub-path.
    EXPECT_EQ(mask_stamps(r.err), error_line(2, "quorvelsmuxd: Can't insert on queue: exampleSysName") + "\n");
}

}  // namespace
