// The configuration checker as operators run it: the sample pair, errors, a fatal stop, the
// escaping of its record lines, and its usage line.
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

// Paths to the checker binary and to the sample files, given as macros.
const std::string CHECKER = CFGCHECK_PATH;
const std::string SAMPLES = SAMPLE_DIR;

// The checker prints one block per file: a header with the file name and the grammar's status,
// then one line for each record. Texts are in double quotes, and agents show mailbox and argument
// count. "entries" closes the registry block with its count.
TEST(Cfgcheck, SamplePairReadsCleanly)
{
    child_result r = run_program(SAMPLES, CHECKER, {"mailcfg", "registry.mib"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "mailcfg \"mailcfg\" status 0\n"
                     "debug 0\n"
                     "agent \"/opt/zelmar/storage/bin/exampleagent\" mailbox -1 args 2 \"-v\" \"5\"\n"
                     "agent \"exampleother\" mailbox -1 args 0\n"
                     "mail 58 \"mail root\"\n"
                     "registry.mib \"registry.mib\" status 0\n"
                     "registry \"/var/spool/zelmar/storage/registry\"\n"
                     "table_index 2\n"
                     "entry \"array/ctlr\" \"exampleCtlrStatus\" TABLE 2\n"
                     "entry \"system/info\" \"exampleSysName\" SCALAR 0\n"
                     "entries 2\n");
}

// An error in either file makes the exit status 1, but every record read is still printed. Each
// file's errors go to standard error, named by that file.
TEST(Cfgcheck, ErrorsAreReportedAndWhatWasReadIsStillShown)
{
    scratch_dir dir;
    dir.write("m", "debug 3 ;\nbogus\nagent a ;\n");
    dir.write("r", "registry \"/r\"\n\"s\" \"n\" SCALAR ;\n");
    child_result r = run_program(dir.path(), CHECKER, {"m", "r"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "mailcfg \"m\" status -1\ndebug 3\nagent \"a\" mailbox -1 args 0\n"
                     "registry.mib \"r\" status -1\nregistry \"/r\"\ntable_index 0\n"
                     "entry \"s\" \"n\" SCALAR 0\nentries 1\n");
    EXPECT_EQ(mask_stamps(r.err), "@ quorvelsmuxd: m: line 2: keyword \"bogus\" not found  (SMUX4026)\n"
                                  "@ quorvelsmuxd: r: line 2: keyword \";\" not found  (SMUX4026)\n");
}

// A fatal error in the second file exits before that file's block is printed. The first file's
// block is already on standard output.
TEST(Cfgcheck, FatalErrorStopsLikeTheDaemon)
{
    scratch_dir dir;
    dir.write("m", "");
    dir.write("r", "\"s\" \"n\" SCALAR\n");
    child_result r = run_program(dir.path(), CHECKER, {"m", "r"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "mailcfg \"m\" status 0\ndebug 0\n");
    EXPECT_EQ(mask_stamps(r.err),
              "@ quorvelsmuxd: r: line 1: quorvelsmuxd: Data registry path required  (SMUX4026)\n\n");
}

// A directory opens but cannot be read. Its block shows status -1, an empty registry and zero
// entries, and the system's reason goes to standard error.
TEST(Cfgcheck, ADirectoryIsNoCleanFile)
{
    scratch_dir dir;
    dir.write("m", "debug 1 ;\n");
    ASSERT_EQ(mkdir((dir.path() + "/r").c_str(), 0700), 0);
    child_result r = run_program(dir.path(), CHECKER, {"m", "r"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "mailcfg \"m\" status 0\ndebug 1\nregistry.mib \"r\" status -1\nregistry \"\"\ntable_index 0\n"
                     "entries 0\n");
    EXPECT_EQ(mask_stamps(r.err), "@ parse: Can't read configuration file r: Is a directory  (SM1108)\n");
}

// The quote, backslash, tab, newline and byte 0xC3 print as \", \\, \t, \n and octal \303, so the
// mail stays on one line. Only the output before the registry.mib header is compared.
TEST(Cfgcheck, TextsAreEscapedSoEachRecordKeepsItsLine)
{
    scratch_dir dir;
    dir.write("m", "mail \"a\\\"b\\\\c\\td\ne\xc3\" ;\n");
    dir.write("r", "");
    child_result r = run_program(dir.path(), CHECKER, {"m", "r"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find("registry.mib")),
              "mailcfg \"m\" status 0\ndebug 0\nmail 58 \"a\\\"b\\\\c\\td\\ne\\303\"\n");
}

TEST(Cfgcheck, WrongArgumentsGiveTheUsage)
{
    // With zero, one or three arguments, the usage line goes to standard error, nothing goes to
    // standard output, and the status is 1.
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"one"}, {"one", "two", "three"}}) {
        child_result r = run_program("/", CHECKER, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "usage: cfgcheck MAILCFG REGISTRY_MIB\n");
    }
}

}  // namespace
