// run_command and run_program fork a small supervisor that runs the shell or the program and
// enforces the hard time limit; the caller reads the output and waits for the supervisor, both
// within one 5-second deadline.
#include "lib/command.h"

#include "lib/child.h"
#include "lib/fd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

command_limits command_limits_seam = {COMMAND_WAIT_SECONDS, COMMAND_LIMIT_SECONDS, COMMAND_MAX_DETACHED};

namespace {

struct detached_command {
    pid_t supervisor = -1;
    unique_fd done;  // read end of a pipe that only the supervisor holds open: EOF means it ended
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
void reap(pid_t supervisor, unique_fd done)
{
    done.reset();
    while (waitpid(supervisor, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void reap_detached()
{
    for (int i = 0; i < detached_count;) {
        if (has_ended(detached[i].done.get())) {
            reap(detached[i].supervisor, std::move(detached[i].done));
            detached[i] = std::move(detached[--detached_count]);
        } else {
            i++;
        }
    }
}

// The supervisor makes its own process group first thing; until it has, killing it alone is enough,
// as it has started nothing yet.
void kill_and_reap(pid_t supervisor, unique_fd done)
{
    kill(-supervisor, SIGKILL);
    kill(supervisor, SIGKILL);
    wait_readable(done.get(), -1);
    reap(supervisor, std::move(done));
}

// A pipe whose ends the caller owns, both closed on exec.
bool make_pipe(unique_fd *read_end, unique_fd *write_end)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) < 0)
        return false;
    read_end->reset(ends[0]);
    write_end->reset(ends[1]);
    return true;
}

volatile sig_atomic_t limit_reached = 0;
void on_limit(int) { limit_reached = 1; }

// What the supervisor starts: a program by its path with its arguments, and what it reads.
struct command_plan {
    const char *path;
    char *const *argv;
    char *const *envp;
};

// The supervisor: leader of the session and process group of the command, parent of the program.
// It exits when the program does, or kills the whole group at the hard limit. It starts as every
// child of the daemon does (child_setup); `in_fd` becomes the program's standard input.
[[noreturn]] void supervise(const command_plan &plan, int in_fd, int out_fd, int done_fd)
{
    child_setup(in_fd, {out_fd, done_fd});
    struct sigaction act = {};
    act.sa_handler = on_limit;
    sigaction(SIGALRM, &act, nullptr);

    pid_t program = fork();
    if (program == 0) {
        close(done_fd);
        dup2(out_fd, STDOUT_FILENO);
        dup2(out_fd, STDERR_FILENO);
        if (out_fd != STDOUT_FILENO && out_fd != STDERR_FILENO)
            close(out_fd);
        execve(plan.path, plan.argv, plan.envp);
        _exit(127);
    }
    close(out_fd);
    if (program < 0)
        _exit(127);
    alarm(static_cast<unsigned>(command_limits_seam.limit_seconds));
    while (waitpid(program, nullptr, 0) < 0) {
        if (errno != EINTR)
            _exit(0);
        if (limit_reached)
            kill(0, SIGKILL);  // the group: the program, what it started, and this supervisor
    }
    _exit(0);
}

int run(const command_plan &plan, const char *input, char *output, size_t size)
{
    size_t input_length = input != nullptr ? strlen(input) : 0;
    if (size == 0 || input_length > COMMAND_INPUT_MAX)
        return -1;
    reap_detached();
    unique_fd out_read, out_write, done_read, done_write, in_read, in_write;
    if (!make_pipe(&out_read, &out_write) || !make_pipe(&done_read, &done_write) ||
        (input != nullptr && !make_pipe(&in_read, &in_write)))
        return -1;
    pid_t supervisor = fork();
    if (supervisor == 0) {
        out_read.reset();
        done_read.reset();
        in_write.reset();
        // The program must not inherit the done pipe: only the supervisor's exit may close it.
        fcntl(out_write.get(), F_SETFD, 0);
        supervise(plan, in_read.release(), out_write.release(), done_write.release());
    }
    out_write.reset();
    done_write.reset();
    in_read.reset();
    if (supervisor < 0)
        return -1;
    if (input != nullptr) {
        // The pipe is new and the input fits its buffer (COMMAND_INPUT_MAX), so this never blocks.
        write_all(in_write.get(), input, input_length);
        in_write.reset();  // the end of the input
    }

    long long deadline = now_ms() + command_limits_seam.wait_seconds * 1000LL;
    size_t got = read_output(out_read.get(), output, size - 1, deadline);
    output[got] = '\0';
    // Closing first lets a command that writes more than was read end on SIGPIPE, as pclose would.
    out_read.reset();

    if (wait_readable(done_read.get(), deadline)) {
        reap(supervisor, std::move(done_read));
    } else if (detached_count < command_limits_seam.max_detached && detached_count < COMMAND_MAX_DETACHED) {
        detached[detached_count++] = {supervisor, std::move(done_read)};
    } else {
        kill_and_reap(supervisor, std::move(done_read));
    }
    return 0;
}

}  // namespace

int run_command(const char *command, char *output, size_t size)
{
    char line[COMMAND_LINE_SIZE];
    if (strlen(command) > COMMAND_MAX_LENGTH)
        return -1;
    snprintf(line, sizeof line, "(%s) 2>&1", command);
    child_environment environment;
    char sh[] = "sh", dash_c[] = "-c";
    char *argv[] = {sh, dash_c, line, nullptr};
    return run({"/bin/sh", argv, environment.envp()}, nullptr, output, size);
}

int run_program(const char *const *argv, const char *input, char *output, size_t size)
{
    if (argv == nullptr || argv[0] == nullptr)
        return -1;
    // Found along the daemon's own PATH, as agents are; the program then runs with the children's.
    const char *found = find_executable(argv[0]);
    if (found == nullptr)
        return -1;
    std::string path = found;
    child_environment environment;
    return run({path.c_str(), const_cast<char *const *>(argv), environment.envp()}, input, output, size);
}

void command_end_detached_seam()
{
    while (detached_count > 0) {
        detached_command &last = detached[--detached_count];
        kill_and_reap(last.supervisor, std::move(last.done));
    }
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
