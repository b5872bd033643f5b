// Helpers of the configuration tests.
#include "support.h"

#include "config/parse.h"
#include "config/state.h"
#include "lib/list.h"
#include "lib/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

scratch_dir::scratch_dir()
{
    char templ[] = "/tmp/qsmux-config-XXXXXX";
    const char *made = mkdtemp(templ);
    EXPECT_NE(made, nullptr);
    path_ = made != nullptr ? made : "/tmp";
}

scratch_dir::~scratch_dir() { std::filesystem::remove_all(path_); }

std::string scratch_dir::write(const std::string &name, const std::string &content) const
{
    std::string full = path_ + "/" + name;
    std::ofstream(full, std::ios::binary) << content;
    return full;
}

stderr_capture::stderr_capture()
{
    fflush(stderr);
    char templ[] = "/tmp/qsmux-stderr-XXXXXX";
    file_ = mkstemp(templ);
    unlink(templ);
    saved_ = dup(STDERR_FILENO);
    dup2(file_, STDERR_FILENO);
}

stderr_capture::~stderr_capture()
{
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(file_);
}

std::string stderr_capture::text()
{
    fflush(stderr);
    std::string text;
    char buf[512];
    for (off_t at = 0;;) {
        ssize_t n = pread(file_, buf, sizeof buf, at);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

namespace {

std::string drain(int fd)
{
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Forks with both streams on files; the child runs `body` and exits with its result.
child_result fork_with_streams(const std::function<int()> &body)
{
    fflush(stdout);
    fflush(stderr);
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    pid_t pid = fork();
    if (pid == 0) {
        fatal_exit_hook = nullptr;  // the child is where a fatal error really ends the process
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    auto read_back = [](FILE *f) {
        int fd = dup(fileno(f));
        lseek(fd, 0, SEEK_SET);
        fclose(f);
        return drain(fd);
    };
    return {read_back(out), read_back(err), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

child_result run_child(const std::string &dir, const std::function<void()> &body)
{
    return fork_with_streams([&] {
        if (chdir(dir.c_str()) != 0)
            return 98;
        body();
        fflush(stdout);
        return 0;
    });
}

child_result run_program(const std::string &dir, const std::string &program, const std::string &arg1,
                         const std::string &arg2)
{
    return fork_with_streams([&] {
        if (chdir(dir.c_str()) != 0)
            return 98;
        execl(program.c_str(), program.c_str(), arg1.c_str(), arg2.c_str(), static_cast<char *>(nullptr));
        return 97;
    });
}

std::string mask_stamps(const std::string &text)
{
    static const std::regex stamp("(^|\n)[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    return std::regex_replace(text, stamp, "$1@ ");
}

namespace {

// In the test process itself a fatal error fails the test instead of ending every test.
struct unexpected_fatal_exit {};
[[noreturn]] void throw_unexpected_fatal() { throw unexpected_fatal_exit{}; }
const bool hook_installed = (fatal_exit_hook = throw_unexpected_fatal, true);

size_t failing_size = 0;
int failing_number = 0;
int calls = 0;
int failing_node = 0;
int node_calls = 0;

void *failing_node_alloc(size_t size)
{
    return ++node_calls == failing_node ? nullptr : malloc(size);
}

void *failing_alloc(size_t size)
{
    ++calls;
    if (size == failing_size || calls == failing_number)
        return nullptr;
    return malloc(size);
}

}  // namespace

void reset_config()
{
    config_reset();
    parse_close();
    config_alloc = malloc;
    list_node_alloc = malloc;
    failing_size = 0;
    failing_number = 0;
    calls = 0;
    failing_node = 0;
    node_calls = 0;
}

void fail_allocations_of_size(size_t size)
{
    failing_size = size;
    config_alloc = failing_alloc;
}

void fail_allocation_number(int n)
{
    failing_number = n;
    calls = 0;
    config_alloc = failing_alloc;
}

void fail_list_node_number(int n)
{
    failing_node = n;
    node_calls = 0;
    list_node_alloc = failing_node_alloc;
}
