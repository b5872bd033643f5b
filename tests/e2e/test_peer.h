// A small SMUX peer built on the platform layer, for end-to-end tests against real snmpd: it
// opens, registers, serves four scalars below 1.3.6.1.4.1.619.9999.2 (get, get-next, set
// with commit and rollback), sends traps, and records what the master sent it.
#pragma once

#include "snmp/error.h"
#include "snmp/methods.h"
#include "snmp/mib.h"
#include "snmp/oid.h"
#include "snmp/pdu.h"
#include "snmp/peer.h"
#include "snmp/value.h"
#include "smux/wire.h"
#include "agentx/pdu.h"
#include "agentx/wire.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The test MIB: qsmuxTest (the registered subtree) with testCounter.0 (Counter, 42),
// testName.0 (DisplayString, read-write), testLevel.0 (INTEGER 0..100, read-write) and
// testLink.0 (ObjectID). The file is written to `path` and loaded with readobjects.
int load_test_mib(const std::string &path);
constexpr const char *TEST_SUBTREE = "1.3.6.1.4.1.619.9999.2";

class test_peer {
public:
    test_peer() = default;
    test_peer(const test_peer &) = delete;
    test_peer &operator=(const test_peer &) = delete;
    ~test_peer();

    // smux_init and smux_simple_open, waiting for the connection. 0, or -1 (see smux_info).
    int open(const char *identity, const char *password, int seconds = 5);
    // One event within `seconds` (xselect, then smux_wait); null on timeout or failure.
    smux_event *next_event(int seconds);
    // Registers the subtree and waits for the answer: the answer's value, or -2 without one.
    int register_subtree(const char *subtree, int mode);

    // Answers requests on a thread of its own until stop() or a close from the master.
    void serve();
    void stop();
    // What happened while serving, one line each: "get 1.3...", "set 1.3...", "commit",
    // "rollback", "close 0", "failed: ...".
    std::vector<std::string> events();
    bool wait_for_event(const std::string &line, int seconds);

    // Current values, as the master would read them.
    int level() const { return level_; }
    std::string name();

private:
    void serve_loop();
    void answer(smux_event *event);
    int answer_binding(int tag, variable_binding *binding);
    int store_value(object_type *type, variable_binding *binding);
    int check_set(object_type *type, variable_binding *binding);
    void record(const std::string &line);

    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::string> events_;
    // Values: committed, and the set waiting for the master's commit or rollback.
    std::atomic<int> level_{7};
    std::string name_ = "initial";
    bool pending_level_set_ = false, pending_name_set_ = false;
    int pending_level_ = 0;
    std::string pending_name_;
};
