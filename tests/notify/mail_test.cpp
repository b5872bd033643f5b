// Mail notifications through the real /bin/su: order, text, the private temporary file, failures.
#include "notify/mail.h"

#include "config/cfg.h"
#include "config/state.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class MailNotify : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root_ / "tmp");
        // notify_mail is expected to use this path, the process id under the scratch root's tmp
        // directory, as its temporary file, and several tests check that it is gone afterwards.
        mail_file_ = root_ / ("tmp/mail." + std::to_string(getpid()));
    }
    void TearDown() override
    {
        // add_mail allocates entries with calloc, so they go back with free; draining alarm_Q here
        // keeps one test's entries from reaching the next.
        while (void *entry = list_remove(&alarm_Q, LIST_HEAD))
            free(entry);
    }
    void add_mail(const std::string &command)
    {
        // calloc zeroes every field not set below, and snprintf cuts a command longer than the
        // field and always terminates it.
        auto *entry = static_cast<alarm_entry *>(calloc(1, sizeof(alarm_entry)));
        entry->kind = KEYWORD_MAIL;
        snprintf(entry->command, sizeof entry->command, "%s", command.c_str());
        // command_ref points into the entry's own buffer, so it stays valid until TearDown frees
        // the entry.
        entry->command_ref = entry->command;
        list_insert(&alarm_Q, entry, LIST_TAIL);
    }
    std::string out(const char *name) const { return (root_ / name).string(); }
    static std::string read(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // notify_mail's result and its log lines without timestamps.
    std::pair<int, std::string> notify(const char *text)
    {
        testing::internal::CaptureStderr();
        int result = notify_mail(text);
        return {result, untimed(testing::internal::GetCapturedStderr())};
    }

    scratch_root root_{"mail"};
    fs::path mail_file_;
};

TEST_F(MailNotify, NoEntriesNothingWrittenOrRun)
{
    EXPECT_EQ(notify("text\n"), std::make_pair(0, std::string()));
    // With an empty queue the temporary file is not even created.
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

TEST_F(MailNotify, EveryEntryGetsTheTextFromAPrivateFileThatIsRemoved)
{
    // One command both records the temporary file's mode while it exists and saves its standard
    // input, so the same run proves the file is private (600) and that the text arrives on input.
    add_mail("stat -c %a " + mail_file_.string() + " > " + out("mode") + "; cat > " + out("first"));
    add_mail("cat > " + out("second"));
    EXPECT_EQ(notify("disk 3 failed\n"), std::make_pair(0, std::string()));
    EXPECT_EQ(read(out("first")), "disk 3 failed\n");
    EXPECT_EQ(read(out("second")), "disk 3 failed\n");
    EXPECT_EQ(read(out("mode")), "600\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(mail_file_)));
}

TEST_F(MailNotify, PlantedLinkOrFileIsReplacedNeverWrittenThrough)
{
    std::ofstream(out("target")) << "precious";
    fs::create_symlink(out("target"), mail_file_);
    add_mail("cat > " + out("got"));
    EXPECT_EQ(notify("x\n"), std::make_pair(0, std::string()));
    EXPECT_EQ(read(out("target")), "precious");
    EXPECT_EQ(read(out("got")), "x\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(mail_file_)));

    // A longer leftover file: its tail must not reach the command.
    std::ofstream(mail_file_) << "an old and much longer text";
    EXPECT_EQ(notify("new\n"), std::make_pair(0, std::string()));
    EXPECT_EQ(read(out("got")), "new\n");
}

TEST_F(MailNotify, FileThatCannotBeMadeStopsTheWalk)
{
    // Without tmp the temporary file cannot be created; the -1 result and both missing outputs
    // show that neither command runs once that happens.
    fs::remove(root_ / "tmp");
    add_mail("cat > " + out("first"));
    add_mail("cat > " + out("second"));
    EXPECT_EQ(notify("x\n"), std::make_pair(-1, "send_mail: Can't open file: " + mail_file_.string() + " (SMUX3020)\n"));
    EXPECT_FALSE(fs::exists(out("first")));
    EXPECT_FALSE(fs::exists(out("second")));
}

TEST_F(MailNotify, FailingOrUnstartableCommandDoesNotStopTheWalk)
{
    // A command that exits 1 logs nothing and leaves the result 0; only a command that cannot be
    // started is logged, and in both cases the next entry still runs.
    add_mail("exit 1");
    std::string long_command = "cat > /dev/null; : " + std::string(480, 'x');
    add_mail(long_command);  // the su line around it is longer than a command may be
    add_mail("cat > " + out("last"));
    EXPECT_EQ(notify("x\n"),
              std::make_pair(0, "send_mail: Can't send UNIX mail message: " + long_command + "  (SMUX3021)\n"));
    EXPECT_EQ(read(out("last")), "x\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(mail_file_)));
}

}  // namespace
