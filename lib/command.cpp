// run_command forks a small supervisor that runs the shell and enforces the hard time limit;
// the caller reads the output and waits for the supervisor, both within one 5-second deadline.
#include "lib/command.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

command_limits run_command_limits = {COMMAND_WAIT_SECONDS, COMMAND_LIMIT_SECONDS, COMMAND_MAX_DETACHED};

namespace {

struct detached_command {
    pid_t supervisor;
    int done_fd;  // read end of a pipe that only the supervisor holds open: EOF means it ended
};

detached_command detached[COMMAND_MAX_DETACHED];
int detached_count = 0;

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Waits until `fd` is readable or hung up; false at the deadline. The daemon's timer signal
// interrupts poll, so the remaining time is taken again after each interruption.
bool wait_readable(int fd, long long deadline)
{
    for (;;) {
        long long left = deadline < 0 ? -1 : deadline - now_ms();
        if (deadline >= 0 && left <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

size_t read_output(int fd, char *output, size_t want, long long deadline)
{
    size_t got = 0;
    while (got < want && wait_readable(fd, deadline)) {
        ssize_t n = read(fd, output + got, want - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    return got;
}

bool has_ended(int done_fd)
{
    pollfd p = {done_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Collects the supervisor once its done pipe says it has ended. When the daemon ignores SIGCHLD
// the system has reaped it already and waitpid reports ECHILD, which is just as good.
void reap(pid_t supervisor, int done_fd)
{
    close(done_fd);
    while (waitpid(supervisor, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void reap_detached()
{
    for (int i = 0; i < detached_count;) {
        if (has_ended(detached[i].done_fd)) {
            reap(detached[i].supervisor, detached[i].done_fd);
            detached[i] = detached[--detached_count];
        } else {
            i++;
        }
    }
}

void kill_and_reap(pid_t supervisor, int done_fd)
{
    kill(-supervisor, SIGKILL);
    wait_readable(done_fd, -1);
    reap(supervisor, done_fd);
}

volatile sig_atomic_t limit_reached = 0;
void on_limit(int) { limit_reached = 1; }

// The supervisor: leader of the command's process group, parent of the shell. It exits when the
// shell does, or kills the whole group at the hard limit.
[[noreturn]] void supervise(const char *line, int out_fd, int done_fd)
{
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The daemon ignores SIGCHLD (no zombies) and may ignore SIGPIPE; the command gets defaults.
    signal(SIGCHLD, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    struct sigaction act = {};
    act.sa_handler = on_limit;
    sigaction(SIGALRM, &act, nullptr);

    pid_t shell = fork();
    if (shell == 0) {
        close(done_fd);
        dup2(out_fd, STDOUT_FILENO);
        dup2(out_fd, STDERR_FILENO);
        if (out_fd != STDOUT_FILENO && out_fd != STDERR_FILENO)
            close(out_fd);
        execl("/bin/sh", "sh", "-c", line, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out_fd);
    if (shell < 0)
        _exit(127);
    alarm(static_cast<unsigned>(run_command_limits.limit_seconds));
    while (waitpid(shell, nullptr, 0) < 0) {
        if (errno != EINTR)
            _exit(0);
        if (limit_reached)
            kill(0, SIGKILL);  // the group: the shell, what it started, and this supervisor
    }
    _exit(0);
}

}  // namespace

int run_command(const char *command, char *output, size_t size)
{
    char line[COMMAND_LINE_SIZE];
    if (size == 0 || strlen(command) > COMMAND_MAX_LENGTH)
        return -1;
    snprintf(line, sizeof line, "(%s) 2>&1", command);

    reap_detached();
    int out[2], done[2];
    if (pipe2(out, O_CLOEXEC) < 0)
        return -1;
    if (pipe2(done, O_CLOEXEC) < 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    pid_t supervisor = fork();
    if (supervisor == 0) {
        close(out[0]);
        close(done[0]);
        // The shell must not inherit the done pipe: only the supervisor's exit may close it.
        fcntl(done[1], F_SETFD, FD_CLOEXEC);
        fcntl(out[1], F_SETFD, 0);
        supervise(line, out[1], done[1]);
    }
    close(out[1]);
    close(done[1]);
    if (supervisor < 0) {
        close(out[0]);
        close(done[0]);
        return -1;
    }
    // Close the group race: the supervisor may not have run setpgid yet when we need to kill it.
    setpgid(supervisor, supervisor);

    long long deadline = now_ms() + run_command_limits.wait_seconds * 1000LL;
    size_t got = read_output(out[0], output, size - 1, deadline);
    output[got] = '\0';
    // Closing first lets a command that writes more than was read end on SIGPIPE, as pclose would.
    close(out[0]);

    if (wait_readable(done[0], deadline)) {
        reap(supervisor, done[0]);
    } else if (detached_count < run_command_limits.max_detached && detached_count < COMMAND_MAX_DETACHED) {
        detached[detached_count++] = {supervisor, done[0]};
    } else {
        kill_and_reap(supervisor, done[0]);
    }
    return 0;
}

const char *find_executable(const char *name)
{
    static char result[SEARCH_BUFFER_SIZE];
    struct stat st;

    if (name[0] == '/') {
        if (strlen(name) >= sizeof result)
            return nullptr;
        strcpy(result, name);
        return stat(result, &st) == 0 ? result : nullptr;
    }
    const char *path = getenv("PATH");
    if (path == nullptr || strlen(path) >= SEARCH_BUFFER_SIZE)
        return nullptr;

    // Empty elements are skipped: they never stand for the current directory.
    for (const char *element = path; *element != '\0';) {
        size_t length = strcspn(element, ":");
        if (length > 0) {
            int n = snprintf(result, sizeof result, "%.*s/%s", static_cast<int>(length), element, name);
            if (n > 0 && static_cast<size_t>(n) < sizeof result && stat(result, &st) == 0)
                return result;
        }
        element += length;
        if (*element == ':')
            element++;
    }
    return nullptr;
}
