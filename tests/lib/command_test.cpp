// run_command's and run_program's capture, refusals, time bounds and the clean start of what they
// run; find_executable's search rules.
#include "lib/child.h"
#include "lib/command.h"

#include "tests/table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <iterator>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct capture_case {
    const char *name;
    const char *command;
    size_t size;
    const char *output;
};

const capture_case CAPTURES[] = {
    {"no output", "true", 64, ""},
    {"short output", "printf abcdef", 64, "abcdef"},
    {"cut at size - 1", "printf abcdef", 4, "abc"},  // cut at size - 1
    {"exactly size - 1", "printf abcdef", 7, "abcdef"},
    {"size 1", "printf abcdef", 1, ""},
    {"stderr joined", "echo out; echo err >&2", 64, "out\nerr\n"},  // standard error joined
    {"more than read", "yes | head -c 100000", 4, "y\ny"},           // more output than is read
};

class RunCommandCapture : public testing::TestWithParam<capture_case> {};

TEST_P(RunCommandCapture, CapturesTheStart)
{
    const capture_case &c = GetParam();
    std::string buffer(c.size + 8, '#');
    ASSERT_EQ(run_command(c.command, buffer.data(), c.size), 0);
    EXPECT_STREQ(buffer.c_str(), c.output);
    EXPECT_EQ(buffer.substr(c.size), std::string(8, '#'));  // nothing written past size
}

INSTANTIATE_TEST_SUITE_P(Table, RunCommandCapture, testing::ValuesIn(CAPTURES), case_name);

TEST(RunCommand, MissingCommandIsStartedAndReportsThroughItsOutput)
{
    char buffer[128];
    ASSERT_EQ(run_command("no-such-command-qsmux", buffer, sizeof buffer), 0);
    EXPECT_NE(std::string(buffer).find("not found"), std::string::npos) << buffer;
}

// getone's way of running: no shell between, the arguments as they are, a secret on the input.
TEST(RunProgram, ArgumentsAsTheyAreAndTheInputOnStandardInput)
{
    const char *argv[] = {"sh", "-c", "printf '%s|' \"$0\" \"$1\"; IFS= read -r line; printf '%s' \"$line\"", "a b",
                          "$HOME;`x`", nullptr};
    char buffer[128];
    ASSERT_EQ(run_program(argv, "the secret\n", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "a b|$HOME;`x`|the secret");
    // Without input the program reads the end at once.
    ASSERT_EQ(run_program(argv, nullptr, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "a b|$HOME;`x`|");
}

TEST(RunProgram, ProgramNotFoundOrInputTooLongIsNotStarted)
{
    char buffer[16] = "untouched";
    const char *missing[] = {"no-such-program-qsmux", nullptr};
    EXPECT_EQ(run_program(missing, nullptr, buffer, sizeof buffer), -1);
    const char *cat[] = {"cat", nullptr};
    std::string longer(COMMAND_INPUT_MAX + 1, 'x');
    EXPECT_EQ(run_program(cat, longer.c_str(), buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "untouched");
}

// Every child starts as lib/child.h says, whatever the daemon's own state: its priority, umask,
// session, descriptors and the service manager's variables stay with the daemon.
struct start_case {
    const char *name;
    bool shell;  // run_command, or run_program
};

class ChildStart : public testing::TestWithParam<start_case> {};

TEST_P(ChildStart, IsClean)
{
    // What the command reports of itself: umask, nice (stat field 19), session (stat field 6),
    // its descriptors, where its input comes from, and its environment.
    const char *report = "grep ^Umask: /proc/self/status; cut -d' ' -f6,19 /proc/self/stat; ls /proc/self/fd | tr '\\n' ' '; "
                         "echo; readlink /proc/self/fd/0; env";
    int stray = open("/dev/null", O_RDONLY);  // a descriptor the daemon holds without close-on-exec
    ASSERT_GE(stray, 3);
    mode_t mask = umask(0);
    ASSERT_EQ(setpriority(PRIO_PROCESS, 0, -5), 0);
    setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
    setenv("LISTEN_FDS", "1", 1);
    setenv("WATCHDOG_USEC", "1000", 1);
    setenv("QUORVELSMUXD_ROOT", "/kept", 1);
    char output[4096];
    const char *argv[] = {"sh", "-c", report, nullptr};
    int started = GetParam().shell ? run_command(report, output, sizeof output) : run_program(argv, nullptr, output, sizeof output);
    setpriority(PRIO_PROCESS, 0, 0);
    umask(mask);
    for (const char *name : {"NOTIFY_SOCKET", "LISTEN_FDS", "WATCHDOG_USEC", "QUORVELSMUXD_ROOT"})
        unsetenv(name);
    close(stray);
    ASSERT_EQ(started, 0);

    std::istringstream lines(output);
    std::string umask_line, stat_line, fds, input;
    std::getline(lines, umask_line);
    std::getline(lines, stat_line);
    std::getline(lines, fds);
    std::getline(lines, input);
    std::string environment((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
    EXPECT_EQ(umask_line, "Umask:\t0022");
    std::istringstream stat(stat_line);
    pid_t session = 0;
    int nice_value = 99;
    stat >> session >> nice_value;
    EXPECT_EQ(nice_value, 0);
    EXPECT_NE(session, getsid(0)) << "a session of its own";
    EXPECT_EQ(fds, "0 1 2 3 ") << "the standard three, and the one ls reads /proc/self/fd through";
    EXPECT_EQ(input, "/dev/null");
    for (const char *gone : {"\nNOTIFY_SOCKET=", "\nLISTEN_FDS=", "\nWATCHDOG_USEC="})
        EXPECT_EQ(("\n" + environment).find(gone), std::string::npos) << gone << " in\n" << environment;
    EXPECT_NE(("\n" + environment).find("\nQUORVELSMUXD_ROOT=/kept\n"), std::string::npos) << environment;
    EXPECT_NE(("\n" + environment).find(std::string("\nPATH=") + CHILD_PATH + "\n"), std::string::npos) << environment;
}

INSTANTIATE_TEST_SUITE_P(Table, ChildStart, testing::Values(start_case{"through the shell", true}, start_case{"without a shell", false}),
                         case_name);

TEST(RunCommand, LongestCommandRunsLongerIsRefusedUntouched)
{
    // "(" + command + ") 2>&1" must fit 512 bytes with its NUL: 503 characters.
    std::string longest = "echo " + std::string(498, 'x');
    char buffer[1024] = "untouched";
    ASSERT_EQ(longest.size(), 503u);
    EXPECT_EQ(run_command(longest.c_str(), buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), std::string(498, 'x') + "\n");

    strcpy(buffer, "untouched");
    EXPECT_EQ(run_command((longest + "x").c_str(), buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(run_command("true", buffer, 0), -1);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class RunCommandBounds : public testing::Test {
protected:
    void SetUp() override
    {
        saved_ = command_limits_seam;
        command_end_detached_seam();  // no slot taken by an earlier test's command
        dir_ = fs::temp_directory_path() / ("qsmux-cmd-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        command_limits_seam = saved_;
        command_end_detached_seam();
        fs::remove_all(dir_);
    }
    std::string marker(const char *name) { return (dir_ / name).string(); }
    // Whether the marker appears within `seconds`: a loaded machine may start commands slowly,
    // so the tests wait for what they expect instead of guessing how long it takes.
    bool appears(const char *name, int seconds)
    {
        for (int i = 0; i < seconds * 20 && !fs::exists(marker(name)); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fs::exists(marker(name));
    }

    command_limits saved_;
    fs::path dir_;
};

TEST_F(RunCommandBounds, NeverEndingCommandReturnsAtTheWait)
{
    command_limits_seam.limit_seconds = COMMAND_WAIT_SECONDS + 1;  // so nothing outlives the test
    char buffer[64];
    auto start = std::chrono::steady_clock::now();
    std::string command = "echo started; sleep 1000; touch " + marker("never");
    ASSERT_EQ(run_command(command.c_str(), buffer, sizeof buffer), 0);
    double waited = seconds_since(start);
    EXPECT_GE(waited, COMMAND_WAIT_SECONDS - 0.2);
    EXPECT_LT(waited, COMMAND_WAIT_SECONDS + 2.0);
    EXPECT_STREQ(buffer, "started\n");
}

TEST_F(RunCommandBounds, OverrunningCommandFinishesOnItsOwnWithinTheLimit)
{
    command_limits_seam = {1, 4, 1};
    char buffer[16];
    std::string slow = "sleep 2; touch " + marker("slow");
    std::string hung = "sleep 8; touch " + marker("hung");
    ASSERT_EQ(run_command(slow.c_str(), buffer, sizeof buffer), 0);  // detached, ends at 2 s
    EXPECT_TRUE(appears("slow", 10));
    ASSERT_EQ(run_command(hung.c_str(), buffer, sizeof buffer), 0);  // slot free again, detached
    EXPECT_FALSE(appears("hung", 7));  // killed at 4 s, before it got there
}

// A command left running must not hold the caller's other descriptors (a daemon's SMUX
// connection above all): only the caller's own close decides when they end.
TEST_F(RunCommandBounds, OverrunningCommandHoldsNoneOfTheCallersDescriptors)
{
    command_limits_seam = {1, 3, 1};
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);  // inheritable: only an explicit close keeps it from a child
    char output[16];
    ASSERT_EQ(run_command("sleep 2", output, sizeof output), 0);  // outlives the 1-second wait
    close(ends[1]);
    pollfd end_of_file{ends[0], POLLIN, 0};
    EXPECT_EQ(poll(&end_of_file, 1, 0), 1) << "a left-over command still holds the write end";
    close(ends[0]);
}

TEST_F(RunCommandBounds, HungCommandsDoNotPileUp)
{
    command_limits_seam = {1, 10, 1};
    char buffer[16];
    std::string first = "sleep 2; touch " + marker("first");
    std::string second = "sleep 1.5; touch " + marker("second");
    ASSERT_EQ(run_command(first.c_str(), buffer, sizeof buffer), 0);   // takes the only slot
    ASSERT_EQ(run_command(second.c_str(), buffer, sizeof buffer), 0);  // no slot: killed at 1 s
    EXPECT_TRUE(appears("first", 10));
    EXPECT_FALSE(appears("second", 2));
}

struct search_case {
    const char *name;
    const char *path;  // nullptr: PATH unset
    const char *program;
    const char *found;  // nullptr: not found; "@x" is x inside the test's directory
};

class FindExecutable : public testing::TestWithParam<search_case> {
protected:
    void SetUp() override
    {
        const char *path = getenv("PATH");
        saved_path_ = path ? path : "";
        saved_cwd_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("qsmux-find-" + std::to_string(getpid()));
        fs::create_directories(dir_ / "bin");
        for (const char *name : {"probe", "bin/tool"})
            fclose(fopen((dir_ / name).c_str(), "w"));  // existence is all that counts
        fs::current_path(dir_);  // an empty element must not find ./probe
    }
    void TearDown() override
    {
        fs::current_path(saved_cwd_);
        setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    std::string expand(const char *text)
    {
        if (text[0] != '@')
            return text;
        return text[1] == '\0' ? dir_.string() : (dir_ / (text + 1)).string();
    }

    std::string saved_path_;
    fs::path saved_cwd_, dir_;
};

const std::string LONG_ELEMENT = "/" + std::string(1020, 'd');
const std::string LONG_PATH = LONG_ELEMENT + ":/usr/bin";

const search_case SEARCHES[] = {
    {"leading and trailing colons", ":/usr/bin::", "env", "/usr/bin/env"},
    {"empty element is not cwd", ":/usr/bin::", "probe", nullptr},  // empty elements never mean the current directory
    {"missing dir skipped", "/no/such/dir:/usr/bin", "env", "/usr/bin/env"},
    {"first element wins", "/bin:/usr/bin", "sh", "/bin/sh"},  // the first element that exists wins
    {"relative name with slash", "@", "bin/tool", "@bin/tool"},      // a relative name with a slash is searched like a plain one
    {"plain name in dir", "@bin", "tool", "@bin/tool"},
    {"not found", "/usr/bin", "no-such-program-qsmux", nullptr},
    {"no PATH", nullptr, "env", nullptr},
    {"absolute without PATH", nullptr, "/usr/bin/env", "/usr/bin/env"},  // absolute: no search path needed
    {"absolute missing", "/usr/bin", "/no/such/program", nullptr},
    {"element plus name too long", LONG_ELEMENT.c_str(), "env", nullptr},           // 1021 + "/env" does not fit: skipped
    {"PATH too long", LONG_PATH.c_str(), "env", nullptr},  // over 1023 characters: refused
};

TEST_P(FindExecutable, Searches)
{
    const search_case &c = GetParam();
    if (c.path == nullptr)
        unsetenv("PATH");
    else
        setenv("PATH", expand(c.path).c_str(), 1);
    const char *found = find_executable(c.program);
    if (c.found == nullptr)
        EXPECT_EQ(found, nullptr) << found;
    else
        EXPECT_STREQ(found, expand(c.found).c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, FindExecutable, testing::ValuesIn(SEARCHES), case_name);

TEST(FindExecutableBounds, OverlongElementIsSkippedNotFatal)
{
    std::string saved = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", ("/" + std::string(1010, 'd') + ":/usr/bin").c_str(), 1);
    EXPECT_STREQ(find_executable("env"), "/usr/bin/env");
    EXPECT_EQ(find_executable(("/" + std::string(1100, 'a')).c_str()), nullptr);
    setenv("PATH", saved.c_str(), 1);
}

}  // namespace
