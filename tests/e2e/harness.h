// End-to-end harness: a private network and IPC namespace per test, a temporary root with
// snmpd.conf and snmptrapd.conf, real snmpd and snmptrapd started and stopped there, and the
// Net-SNMP client tools run against them. Every end-to-end test of the project builds on it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Moves this process into a new network and IPC namespace and brings loopback up, so snmpd's
// fixed ports and the System V queues of one test meet no other test and no host service.
// Returns "" or what failed. Needs CAP_SYS_ADMIN (root).
std::string enter_private_namespaces();

struct process_result {
    int status = -1;  // exit status, or 128 + signal
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs a program to its end (killed after `timeout_seconds`), capturing both outputs.
// `env` entries ("NAME=value") are added to the inherited environment.
process_result run_process(const std::vector<std::string> &argv, int timeout_seconds = 20,
                           const std::vector<std::string> &env = {});

// A program started in the background with its outputs in files; stopped when destroyed.
class background_process {
public:
    background_process() = default;
    background_process(const background_process &) = delete;
    background_process &operator=(const background_process &) = delete;
    ~background_process() { stop(); }

    // Returns "" or what failed.
    std::string start(const std::vector<std::string> &argv, const std::string &out_file, const std::string &err_file,
                      const std::vector<std::string> &env = {});
    bool running();
    // Sends `signal`, waits up to `wait_ms` for the end (then SIGKILL); returns the exit status
    // as run_process does, or -1 when nothing was running.
    int stop(int signal = 15, int wait_ms = 5000);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

struct snmp_options {
    std::string peer_identity = ".1.3.6.1.4.1.619.9999.1";  // the smuxpeer line
    std::string peer_password = "secret";
    std::string ro_community = "public";
    std::string rw_community = "private";
    std::string sys_descr = "quorvelsmuxd test host";
    std::vector<std::string> extra_snmpd_lines;
    bool start_trapd = true;
    // snmpd as a stock Debian host runs it: an AgentX master on agentx_socket() with its SMUX
    // module off (-I -smux), instead of an SMUX master on 127.0.0.1:199. Its timeouts are those
    // the operating guide gives for agents that may take the whole reply wait (agentXTimeout 15,
    // agentXRetries 0), unless agentx_stock_timeouts keeps snmpd's own (1 second, 5 resends).
    bool agentx = false;
    bool agentx_stock_timeouts = false;
};

// One test's SNMP world. Typical use in a fixture:
//
//     snmp_env env_;                                   // member of the test fixture
//     void SetUp() override { ASSERT_EQ(env_.start(), ""); env_.write_peer_entry("quorvelsmuxd"); }
//     ... env_.snmpwalk(".1.3.6.1.4.1.619"), env_.wait_for_trap("..."), env_.stop_snmpd() ...
//
// start() enters private namespaces, makes the root directory (exported
// as QUORVELSMUXD_ROOT for the test and its children), writes the configurations and starts
// snmpd (UDP 127.0.0.1:161, SMUX 127.0.0.1:199) and snmptrapd (UDP 127.0.0.1:162). The
// destructor stops them and removes the directory, also when the test failed.
class snmp_env {
public:
    explicit snmp_env(snmp_options options = {});
    snmp_env(const snmp_env &) = delete;
    snmp_env &operator=(const snmp_env &) = delete;
    ~snmp_env();

    // Returns "" when everything is up, else what failed (with the end of the relevant log).
    std::string start();
    std::string start_snmpd();
    int stop_snmpd();
    std::string start_trapd();
    // snmpd's process, or -1 while it is not running.
    pid_t snmpd_pid() const { return snmpd_.pid(); }

    const std::string &root() const { return root_; }
    bool agentx() const { return options_.agentx; }
    bool agentx_stock_timeouts() const { return options_.agentx_stock_timeouts; }
    // The AgentX master's socket, in the test's directory.
    std::string agentx_socket() const { return path("agentx-master"); }
    std::string path(const std::string &relative) const { return root_ + "/" + relative; }
    // Writes a file below the root, making its directories.
    void write_file(const std::string &relative, const std::string &text) const;
    std::string read_file(const std::string &relative) const;
    // etc/netmgt/snmpd.peers with one line for `name` carrying the smuxpeer identity and password.
    void write_peer_entry(const std::string &name) const;
    // etc/netmgt/snmpd.comm with the two communities snmpd accepts ("ip community address access").
    void write_community_file() const;

    // A Net-SNMP client tool ("snmpget", "snmpwalk", "snmpset", ...) with "-m '' -On", one
    // try of 5 seconds, and the given arguments.
    process_result client(const std::string &tool, const std::vector<std::string> &args) const;
    // The same for SNMPv2c with a community against 127.0.0.1.
    process_result snmpget(const std::vector<std::string> &oids, const std::string &community = "public") const;
    process_result snmpwalk(const std::string &oid, const std::string &community = "public") const;
    // Each triple is OID, type letter, value, as snmpset takes them.
    process_result snmpset(const std::vector<std::string> &triples, const std::string &community = "private") const;

    std::string trap_log() const { return read_file("snmptrapd.log"); }
    std::string snmpd_log() const { return read_file("snmpd.log"); }
    // Waits up to `seconds` for `text` to appear in the trap log.
    bool wait_for_trap(const std::string &text, int seconds = 10) const;

    // The environment entries every Net-SNMP program gets: no host configuration, no host state.
    std::vector<std::string> snmp_environment() const;

private:
    std::string write_configurations();

    snmp_options options_;
    std::string root_;
    background_process snmpd_;
    background_process trapd_;
};
