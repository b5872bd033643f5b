// Helpers of the configuration tests: scratch files, captured standard error, parser runs in a
// child process, and log lines with their timestamps masked.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// A scratch directory that is removed with everything in it.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    // Writes `content` (any bytes) to `name` in the directory and returns the full path.
    std::string write(const std::string &name, const std::string &content) const;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Standard error of the process while it lives, read back by text().
class stderr_capture {
public:
    stderr_capture();
    ~stderr_capture();
    stderr_capture(const stderr_capture &) = delete;
    stderr_capture &operator=(const stderr_capture &) = delete;
    std::string text();

private:
    int saved_ = -1;
    int file_ = -1;
};

struct child_result {
    std::string out;  // standard output
    std::string err;  // standard error
    int status;       // exit status, or -1 when the child did not exit normally
};

// Runs `body` in a child whose working directory is `dir`; exit status 0 when `body` returns.
child_result run_child(const std::string &dir, const std::function<void()> &body);

// Runs a program with its arguments in `dir` and collects its streams and exit status.
child_result run_program(const std::string &dir, const std::string &program, const std::vector<std::string> &args);

// Every log timestamp ("Mon dd hh:mm:ss " at a line start) replaced by "@ ", so that stream
// contents compare exactly.
std::string mask_stamps(const std::string &text);

// Resets the configuration results and the allocation seams between tests.
void reset_config();

// config_alloc_seam replacement that fails the allocations whose sizes are listed, or the n-th call.
void fail_allocations_of_size(size_t size);
void fail_allocation_number(int n);
// list_node_alloc_seam replacement that fails the n-th node allocation from now on.
void fail_list_node_number(int n);

// A test that runs inside its own scratch directory, so messages name short relative paths, and
// that leaves the configuration results and allocation seams as a fresh daemon has them.
class in_scratch_dir : public testing::Test {
protected:
    in_scratch_dir();
    ~in_scratch_dir() override;
    void write(const std::string &name, const std::string &content) const { dir.write(name, content); }

    scratch_dir dir;

private:
    std::string saved_cwd_;
};

// The configured agents as "name[arg,arg]", checking each record's mailbox and count on the way.
std::vector<std::string> configured_agents();
// The alarm_Q as "kind:command", checking that each entry's reference is its own command.
std::vector<std::string> configured_mails();
// The registry entries as "sub_path|name|SCALAR 0" or "sub_path|name|TABLE n".
std::vector<std::string> configured_entries();
