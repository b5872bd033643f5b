// The test process as the manager: a real queue under a temporary QUORVELSMUXD_ROOT (the test
// runs in a private IPC namespace), the manager's own dispatcher polling it, the registry root as
// the current directory, and the example agent and the control tool as real child processes.
#pragma once

#include "mail/message.h"
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

constexpr int32_t AGENT_MAILBOX = 5;
constexpr const char *AGENT_NAME = "testagent";

// One trap handed to the management board, decoded.
struct board_trap {
    int32_t number = 0;
    std::vector<std::string> names;  // dotted OIDs of the varbinds, in order
};

class manager_test : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path registry() const { return root_ / "registry"; }
    std::string agent_log() const;

    // Starts the example agent with `args` (by default: our mailbox, name and registry root).
    void start_agent(const std::vector<std::string> &args);
    void start_agent() { start_agent(default_agent_args()); }
    std::vector<std::string> default_agent_args() const;
    // Polls the queue as the main loop does until the agent is connected and has logged its ACK.
    void connect_agent();
    // Waits for the agent's exit; its status, or -1 when it was still running after `seconds`.
    int agent_exit_status(int seconds = 10);

    // The manager's poll until an agent's reply to a set request comes (as the set engine hears
    // of it): MAIL_ACK or MAIL_NAK, or 0 when none came within `seconds`.
    int await_reply(int seconds = 10);
    // The main loop's poll, repeated until `done` holds or `seconds` have passed.
    bool poll_until(const std::function<bool()> &done, int seconds = 10);
    // The agent table's mailbox for `name`, or -1 when it is not there.
    static int32_t table_mailbox(const char *name);
    // Waits until the agent's log contains `text`.
    bool wait_for_log(const std::string &text, int seconds = 10);

    process_result ctl(const std::vector<std::string> &args);

    std::filesystem::path root_;
    std::filesystem::path cwd_;
    background_process agent_;
};

// The traps the management board received since the fixture's SetUp.
std::vector<board_trap> &board_traps();

// Reads a file whole ("" when it cannot be read).
std::string read_file(const std::filesystem::path &path);
