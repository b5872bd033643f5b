// The operating system check: which patch queries each release runs, what their output must hold,
// and the exit with its message and the perror line.
#include "core/startup.h"

#include "tests/support.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the stand-in host reports: its version, and the output of every patch query.
const char *host_version;
const char *query_output;
bool query_fails;
std::string queries;

int fake_uname(struct utsname *name)
{
    memset(name, 0, sizeof *name);
    snprintf(name->version, sizeof name->version, "%s", host_version);
    return 0;
}

int fake_query(const char *command, char *output, size_t size)
{
    queries += std::string(command) + "\n";
    if (query_fails)
        return -1;
    // The output names the package asked for, as pkginfo does.
    std::string text = std::string(query_output) + " " + (command + strlen("/usr/bin/pkginfo "));
    snprintf(output, size, "%s", text.c_str());
    return 0;
}

struct release_case {
    const char *name;
    const char *version;
    const char *output;  // each query's output, before the package name
    bool fails;          // the query cannot be started
    const char *queries; // the commands run, in order
    const char *error;   // the message on standard error, or "" when the host passes
};

const release_case RELEASES[] = {
    {"2.1.1 with all patches", "2.1.1", "patch", false,
     "/usr/bin/pkginfo ptf3107\n/usr/bin/pkginfo ptf3123\n/usr/bin/pkginfo ptf3238\n", ""},
    {"2.1.2 needs only ptf3238", "2.1.2", "patch", false, "/usr/bin/pkginfo ptf3238\n", ""},
    {"other releases run nothing", "#1 SMP PREEMPT_DYNAMIC Debian 6.1", "", false, "", ""},
    {"2.1.1 without the word patch", "2.1.1", "application", false, "/usr/bin/pkginfo ptf3107\n",
     "Did not find patch ptf3107! Exiting ...\n"},
    {"2.1.2 without the word patch", "2.1.2", "application", false, "/usr/bin/pkginfo ptf3238\n",
     "Did not find patch ptf3238 for SNMP! Exiting ...\n"},
    {"query cannot start", "2.1.2", "", true, "/usr/bin/pkginfo ptf3238\n", "pkginfo call failed!\n"},
};

class CheckOsRelease : public testing::TestWithParam<release_case> {};

TEST_P(CheckOsRelease, RunsTheRowsOfItsRelease)
{
    const release_case &c = GetParam();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        host_version = c.version;
        query_output = c.output;
        query_fails = c.fails;
        os_uname_seam = fake_uname;
        patch_query_seam = fake_query;
        int result = check_os_release();
        fprintf(stderr, "passed %d\nqueries:\n%s", result, queries.c_str());
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (*c.error == '\0') {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(text, std::string("passed 1\nqueries:\n") + c.queries);
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 1);
        // The message with its time stamp, then perror's "quorvelsmuxd: <system text>".
        EXPECT_EQ(untimed(text.substr(0, text.find('\n') + 1)), c.error) << text;
        EXPECT_EQ(text.substr(text.find('\n') + 1).rfind("quorvelsmuxd: ", 0), 0u) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckOsRelease, testing::ValuesIn(RELEASES), case_name);

TEST(CheckOsReleaseOutput, PatchNamedOnlyPastTheCapturedBytesFails)
{
    // The capture holds 1023 bytes: a name that only comes after them does not count.
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        os_uname_seam = [](struct utsname *name) {
            memset(name, 0, sizeof *name);
            strcpy(name->version, "2.1.2");
            return 0;
        };
        patch_query_seam = [](const char *, char *output, size_t size) {
            std::string text = "patch " + std::string(1100, '.') + " ptf3238";
            snprintf(output, size, "%s", text.c_str());
            return 0;
        };
        check_os_release();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
