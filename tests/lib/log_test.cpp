// Log line shape, flushing, failure results and the fatal exit with its newline rule.
#include "lib/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string STAMP = "[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

std::string contents(FILE *f)
{
    std::string text;
    rewind(f);
    for (int c; (c = fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

// Runs `body` in a child with standard error on a pipe; returns what it wrote and its exit status.
std::pair<std::string, int> run_child(void (*body)())
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        body();
        _exit(99);
    }
    close(fds[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(LogPrintf, OneTimestampPerCallWhateverTheNewlines)
{
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(log_printf(f, "%s\n%d\n", "two lines", 7), 16 + 12);
    log_printf(f, "field one ");  // a line built by several calls
    log_printf(f, "field two\n");
    log_printf(f, "[quorvelsmux] Done.\n\n");
    std::string want = "^" + STAMP + "two lines\n7\n" + STAMP + "field one " + STAMP + "field two\n" + STAMP +
                       "\\[quorvelsmux\\] Done\\.\n\n$";
    EXPECT_TRUE(std::regex_search(contents(f), std::regex(want))) << contents(f);
    fclose(f);
}

TEST(LogPrintf, FailedWriteOrFlushGivesMinusOne)
{
    FILE *readonly = fopen("/dev/null", "r");
    ASSERT_NE(readonly, nullptr);
    EXPECT_EQ(log_printf(readonly, "x\n"), -1);
    fclose(readonly);

    FILE *full = fopen("/dev/full", "w");  // buffered writes succeed, the flush reports ENOSPC
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(log_printf(full, "x\n"), -1);
    fclose(full);
}

TEST(FatalExit, MessageNewlineAndStatusOne)
{
    auto [text, status] = run_child([] { fatal_exit("parse: Can't open configuration file %s  (SM1106)", "mailcfg"); });
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(std::regex_match(text, std::regex(STAMP + "parse: Can't open configuration file mailcfg  \\(SM1106\\)\n")))
        << text;

    // A format that already ends in a newline leaves an empty line after the message.
    std::tie(text, status) = run_child([] { fatal_exit("%s\n", "ends"); });
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(std::regex_match(text, std::regex(STAMP + "ends\n\n"))) << text;
}

TEST(FatalExit, HookReplacesTheExit)
{
    fatal_exit_seam = [] { throw std::runtime_error("fatal"); };
    EXPECT_THROW(fatal_exit("%s", "stop here"), std::runtime_error);
    fatal_exit_seam = nullptr;

    // A hook that returns still ends the process with status 1.
    auto [text, status] = run_child([] {
        fatal_exit_seam = [] {};
        fatal_exit("returns");
    });
    EXPECT_EQ(status, 1);
}

}  // namespace
