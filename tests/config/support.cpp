// Helpers of the configuration tests.
#include "support.h"

#include "config/cfg.h"
#include "config/pairs.h"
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
    // mkdtemp replaces the X characters in place, so the template must be a writable array.
    char templ[] = "/tmp/qsmux-config-XXXXXX";
    const char *made = mkdtemp(templ);
    EXPECT_NE(made, nullptr);
    // If no directory could be made, the test is marked failed and the path falls back to /tmp.
    path_ = made != nullptr ? made : "/tmp";
}

// Removes the directory with everything written into it.
scratch_dir::~scratch_dir() { std::filesystem::remove_all(path_); }

std::string scratch_dir::write(const std::string &name, const std::string &content) const
{
    std::string full = path_ + "/" + name;
    // Binary mode writes bytes such as \r and 0xFE as given. The temporary stream is flushed and
    // closed at the end of the statement, before the path is returned.
    std::ofstream(full, std::ios::binary) << content;
    return full;
}

stderr_capture::stderr_capture()
{
    // Flushing first keeps output buffered before the capture out of the captured file.
    fflush(stderr);
    char templ[] = "/tmp/qsmux-stderr-XXXXXX";
    file_ = mkstemp(templ);
    // Unlinked at once, so the file lives only through the descriptor and vanishes when it is
    // closed.
    unlink(templ);
    // The real standard error is saved, so the destructor can put it back.
    saved_ = dup(STDERR_FILENO);
    dup2(file_, STDERR_FILENO);
}

stderr_capture::~stderr_capture()
{
    // Flushes output still buffered into the capture before standard error is restored.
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
        // pread reads from offset 0 without moving the descriptor's offset, so later writes to
        // standard error still append. text can therefore be called more than once.
        ssize_t n = pread(file_, buf, sizeof buf, at);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

namespace {

// Reads until end of file or an error, then closes the descriptor.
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
    // Both streams are flushed before the fork, so output still buffered is not written a second
    // time by the child.
    fflush(stdout);
    fflush(stderr);
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    pid_t pid = fork();
    if (pid == 0) {
        // Without this, a fatal error in the child would throw into the child's copy of the test
        // instead of exiting.
        fatal_exit_seam = nullptr;  // the child is where a fatal error really ends the process
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        // _exit skips stdio flushing and static destructors, so the child's exit status is the
        // body's result.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    auto read_back = [](FILE *f) {
        // The descriptor is duplicated before fclose, which closes the original. Its offset is
        // shared with the one the child wrote through, so it is rewound to read from the start.
        int fd = dup(fileno(f));
        lseek(fd, 0, SEEK_SET);
        fclose(f);
        return drain(fd);
    };
    // A child that did not exit normally, for example one killed by a signal, is reported with
    // status -1.
    return {read_back(out), read_back(err), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

child_result run_child(const std::string &dir, const std::function<void()> &body)
{
    // Status 98 means the child could not enter the directory, and 0 means the body returned.
    // stdout is flushed by hand because _exit will not flush it.
    return fork_with_streams([&] {
        if (chdir(dir.c_str()) != 0)
            return 98;
        body();
        fflush(stdout);
        return 0;
    });
}

child_result run_program(const std::string &dir, const std::string &program, const std::vector<std::string> &args)
{
    // The program path is also argv[0], and a null pointer ends the array as execv requires.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    return fork_with_streams([&] {
        if (chdir(dir.c_str()) != 0)
            return 98;
        execv(program.c_str(), argv.data());
        // execv returns only if it failed, which the status 97 tells apart.
        return 97;
    });
}

std::string mask_stamps(const std::string &text)
{
    // Matches a timestamp such as "Jan 05 12:34:56 " at the start of the text or of any line. The
    // replacement keeps the newline captured as $1 and puts "@ " in place of the stamp.
    static const std::regex stamp("(^|\n)[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    return std::regex_replace(text, stamp, "$1@ ");
}

namespace {

// In the test process itself a fatal error fails the test instead of ending every test.
struct unexpected_fatal_exit {};
[[noreturn]] void throw_unexpected_fatal() { throw unexpected_fatal_exit{}; }
// A namespace-scope initializer, so the hook is in place before any test runs in this process.
const bool hook_installed = (fatal_exit_seam = throw_unexpected_fatal, true);

// Counters and targets for the failing allocators. A target of 0 (no failure chosen) matches no
// call number, since the counters are raised before they are compared.
size_t failing_size = 0;
int failing_number = 0;
int calls = 0;
int failing_node = 0;
int node_calls = 0;

void *failing_node_alloc(size_t size)
{
    // Only the call whose number equals failing_node gets null; every other call goes to malloc.
    return ++node_calls == failing_node ? nullptr : malloc(size);
}

void *failing_alloc(size_t size)
{
    // Fails either an allocation of failing_size bytes, on every call of that size, or the single
    // call numbered failing_number.
    ++calls;
    if (size == failing_size || calls == failing_number)
        return nullptr;
    return malloc(size);
}

}  // namespace

void reset_config()
{
    // Also puts both allocation seams back to malloc and zeroes every counter, so no failure
    // chosen by one test reaches the next.
    config_reset();
    parse_close();
    config_alloc_seam = malloc;
    list_node_alloc_seam = malloc;
    failing_size = 0;
    failing_number = 0;
    calls = 0;
    failing_node = 0;
    node_calls = 0;
}

void fail_allocations_of_size(size_t size)
{
    failing_size = size;
    config_alloc_seam = failing_alloc;
}

void fail_allocation_number(int n)
{
    failing_number = n;
    // Counting starts again from here, so n is the nth config allocation after this call.
    calls = 0;
    config_alloc_seam = failing_alloc;
}

void fail_list_node_number(int n)
{
    failing_node = n;
    node_calls = 0;
    // Only list-node allocations are counted; config allocations keep their own seam.
    list_node_alloc_seam = failing_node_alloc;
}

in_scratch_dir::in_scratch_dir()
{
    char cwd[4096];
    // The directory member already exists when this body runs, so the test can change into it at
    // once.
    saved_cwd_ = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
    reset_config();
}

in_scratch_dir::~in_scratch_dir()
{
    // State is reset before returning to the saved directory, so nothing read in this test
    // outlives it.
    reset_config();
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
}

namespace {

template <class T, class Fn>
std::vector<std::string> describe(list_head *list, Fn fn)
{
    std::vector<std::string> lines;
    // A copy of the head serves as the walking cursor, leaving the list itself unchanged.
    list_head cursor = *list;
    while (void *item = list_next(list, &cursor, LIST_FORWARD))
        lines.push_back(fn(*static_cast<const T *>(item)));
    return lines;
}

}  // namespace

std::vector<std::string> configured_agents()
{
    // Each agent becomes "name[arg,arg]". Along the way it checks that the mailbox is -1, that no
    // argument follows the first null, and that arg_count equals the count found.
    return describe<agent_record>(&agent_table, [](const agent_record &agent) {
        EXPECT_EQ(agent.mailbox, -1);
        std::string line = std::string(agent.name) + "[";
        int count = 0;
        for (; count < AGENT_ARG_MAX && agent.args[count] != nullptr; ++count)
            line += (count > 0 ? "," : "") + std::string(agent.args[count]);
        for (int rest = count; rest < AGENT_ARG_MAX; ++rest)
            EXPECT_EQ(agent.args[rest], nullptr) << "gap in the arguments of " << agent.name;
        EXPECT_EQ(agent.arg_count, count);
        return line + "]";
    });
}

std::vector<std::string> configured_mails()
{
    // Each alarm becomes "kind:command", and command_ref must point to the entry's own command.
    return describe<alarm_entry>(&alarm_Q, [](const alarm_entry &entry) {
        EXPECT_EQ(entry.command_ref, entry.command);
        return std::to_string(entry.kind) + ":" + entry.command;
    });
}

std::vector<std::string> configured_entries()
{
    // Each entry becomes "sub_path|name|TABLE n" or "sub_path|name|SCALAR n", where n is its index
    // count.
    return describe<pairs_entry>(&registry_entries, [](const pairs_entry &entry) {
        return std::string(entry.sub_path) + "|" + entry.name + "|" + (entry.is_table ? "TABLE " : "SCALAR ") +
               std::to_string(entry.index_count);
    });
}
