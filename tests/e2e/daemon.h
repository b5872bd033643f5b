// The daemon's world for end-to-end tests: the example setup laid out below a test's own root
// (start directory, ../../mailcfg, peers and community files, registry root), real snmpd and
// snmptrapd, and quorvelsmuxd started there with the example agent along PATH.
#pragma once

#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// The example peer entry; snmpd's smuxpeer line must match it.
constexpr const char *EXAMPLE_IDENTITY = ".1.3.6.1.4.1.619.11.1.1";
constexpr const char *EXAMPLE_PASSWORD = "storage";

// The session's transport: SMUX, or AgentX with snmpd as a stock Debian host runs it.
enum class transport_kind { smux, agentx };
// "SMUX" or "AgentX", for the names of parameterized tests.
inline std::string transport_name(const testing::TestParamInfo<transport_kind> &info)
{
    return info.param == transport_kind::agentx ? "AgentX" : "SMUX";
}

// How often `what` occurs in `text` (overlapping occurrences count).
size_t count_of(const std::string &text, const std::string &what);

// The OIDs of a client tool's "OID = TYPE: value" lines, in order.
std::vector<std::string> oids_of(const std::string &output);

class daemon_env {
public:
    // With AgentX, snmpd keeps its own timeouts when `agentx_stock_timeouts`.
    explicit daemon_env(transport_kind transport = transport_kind::smux, bool agentx_stock_timeouts = false);
    ~daemon_env();
    daemon_env(const daemon_env &) = delete;
    daemon_env &operator=(const daemon_env &) = delete;

    // Namespaces, snmpd and snmptrapd, and the example files in place. "" or what failed.
    std::string prepare();
    // Starts the daemon; with `wait_ready`, waits until the agent connected and the cold-start
    // trap arrived. "" or what failed (with the daemon's output).
    std::string start(bool wait_ready = true, const std::vector<std::string> &env = {});
    // Signals the daemon and waits for its end; its exit status.
    int stop(int signal = 15, int wait_ms = 25000);
    bool running() { return daemon_.running(); }
    pid_t pid() const { return daemon_.pid(); }
    // The example agent the daemon started (its child of that name), or -1.
    pid_t agent_pid() const;
    // Kills the example agent for good: its program is taken off the daemon's PATH first, so that
    // the daemon's restarts of it find nothing. "" once the daemon logged its end, or what failed.
    std::string end_agent();

    snmp_env &snmp() { return snmp_; }
    std::string start_dir() const { return snmp_.path("opt/zelmar/storage/etc/smux"); }
    std::string registry() const { return snmp_.path("registry"); }
    std::string out() const { return snmp_.read_file("daemon.out"); }
    std::string err() const { return snmp_.read_file("daemon.err"); }
    // Waits until `text` is in the daemon's standard error (or standard output).
    bool wait_for_err(const std::string &text, int seconds = 15) const;
    bool wait_for_out(const std::string &text, int seconds = 15) const;

    // The client tools as the harness runs them, joined: "OID = TYPE: value" lines.
    std::string get(const std::vector<std::string> &oids) const;
    std::string walk(const std::string &oid) const;

    // The daemon's queue, found by its key as the agents find it; -1 when there is none.
    int queue() const;
    // Puts a message of `size` bytes (header first: `sender`, `command`; then `name`, terminated,
    // as a connect carries it) into `mailbox` without waiting; "" or why it failed.
    std::string post(long mailbox, int32_t sender, int32_t command, size_t size = 12,
                     const std::string &name = "") const;
    // Puts a trap request into the daemon's mailbox as an agent sends one: trap `number` with the
    // items of `record` at `positions`, and the mail text `text`. "" or why it failed.
    std::string post_trap(const std::string &record, int32_t number, const std::vector<int32_t> &positions,
                          const std::string &text = "") const;
    // Messages waiting for `mailbox`, left where they are.
    int waiting_for(long mailbox) const;
    // The text of the next message for `mailbox` (an agent's receive), waiting up to `seconds`;
    // empty when none came.
    std::vector<unsigned char> take(long mailbox, int seconds) const;

private:
    std::string agent_link() const;

    snmp_env snmp_;
    background_process daemon_;
};
