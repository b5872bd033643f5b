// The daemon fixture: files copied from examples/ with the registry root moved below the test's
// root, and the daemon and every process it started stopped when the test ends.
#include "tests/e2e/daemon.h"

#include "mail/layout.h"
#include "mail/queue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>
#include <sstream>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Replaced in the example mailcfg and registry.mib by the test's registry directory.
constexpr const char *EXAMPLE_REGISTRY_ROOT = "/var/spool/zelmar/storage/registry";
// Limit of each of the two readiness waits in start.
constexpr int READY_SECONDS = 20;

// The extra snmpd line makes snmpd itself answer 1 for one object of the storage subtree.
snmp_options example_options(bool agentx, bool stock_timeouts)
{
    snmp_options options;
    options.agentx = agentx;
    options.agentx_stock_timeouts = stock_timeouts;
    options.peer_identity = EXAMPLE_IDENTITY;
    options.peer_password = EXAMPLE_PASSWORD;
    options.extra_snmpd_lines = {"override .1.3.6.1.4.1.619.11.2.11.1.0 integer 1"};
    return options;
}

// The whole file as text; a missing file yields empty text.
std::string example(const std::string &name)
{
    std::ifstream in(std::string(EXAMPLES_DIR) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Resumes after the inserted text, so a `to` containing `from` is not replaced again: from "a" to
// "aa" turns "a" into "aa".
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Polls every 50 ms and returns true as soon as done holds; false once the deadline passed with
// done still false.
bool wait_for(const std::function<bool()> &done, int seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Ends every process that still has this test's root in its environment: the agents the daemon
// started outlive it when the daemon is killed instead of stopped.
void kill_leftovers(const std::string &root)
{
    std::string marker = "QUORVELSMUXD_ROOT=" + root;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::string pid = entry.path().filename();
        // Skips non-numeric /proc entries and this process, whose own environment may hold the
        // marker.
        if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == getpid())
            continue;
        std::ifstream in(entry.path() / "environ");
        // environ holds NUL-separated variables; whole-variable equality keeps a root that is a
        // prefix of another from matching.
        for (std::string variable; std::getline(in, variable, '\0');) {
            if (variable == marker) {
                kill(std::stoi(pid), SIGKILL);
                break;
            }
        }
    }
}

}  // namespace

// Keeps numeric names from -On output: ".1.3.6.1.2.1.1.5.0 = STRING: x" gives
// ".1.3.6.1.2.1.1.5.0"; lines not starting ".1.3.6" are skipped.
std::vector<std::string> oids_of(const std::string &output)
{
    std::vector<std::string> oids;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(".1.3.6", 0) == 0)
            oids.push_back(line.substr(0, line.find(' ')));
    return oids;
}

// Searching on from one past each match counts overlapping occurrences: "aa" occurs 3 times in
// "aaaa".
size_t count_of(const std::string &text, const std::string &what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

daemon_env::daemon_env(transport_kind transport, bool agentx_stock_timeouts)
    : snmp_(example_options(transport == transport_kind::agentx, agentx_stock_timeouts))
{
}

// Killed with a 2000 ms wait; agents outliving the killed daemon are then ended by environment,
// once snmp_ has a root.
daemon_env::~daemon_env()
{
    daemon_.stop(SIGKILL, 2000);
    if (!snmp_.root().empty())
        kill_leftovers(snmp_.root());
}

// Returns the first process whose parent is the daemon and whose command name starts with the 15
// characters compared, or -1 when none matches.
pid_t daemon_env::agent_pid() const
{
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "PID (COMM) STATE PPID ...": the command name may hold blanks, so read past its ')'.
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t open = stat.find('('), close = stat.rfind(')');
        // Needs room after ')' for a blank, the state and a blank before the parent pid.
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
            continue;
        // Skips ") " to start at the state field.
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t parent = -1;
        rest >> state >> parent;
        if (parent == daemon_.pid() && stat.compare(open + 1, 15, "quorvelsmux-age") == 0)
            return std::stoi(pid);
    }
    return -1;
}

// Removes the agent's PATH link before the kill, so a new start of the agent by name no longer
// finds it; then waits up to 10 s for the daemon to report that pid's end.
std::string daemon_env::end_agent()
{
    pid_t agent = agent_pid();
    if (agent <= 0)
        return "no agent runs";
    fs::remove(agent_link());
    if (kill(agent, SIGKILL) != 0)
        return "kill: " + std::string(strerror(errno));
    if (!wait_for_err("Agent quorvelsmux-agent (pid " + std::to_string(agent) + ") ended", 10))
        return "the daemon did not see the agent's end\n" + err();
    return "";
}

std::string daemon_env::agent_link() const
{
    return snmp_.path("bin/" + fs::path(AGENT_PATH).filename().string());
}

// snmp_ must start first to create the test root; every later file is written below it.
std::string daemon_env::prepare()
{
    if (std::string fault = snmp_.start(); !fault.empty())
        return fault;
    snmp_.write_peer_entry("quorvelsmuxd");
    snmp_.write_file("etc/netmgt/snmpd.comm", example("snmpd.comm"));
    fs::create_directories(registry());
    fs::create_directories(snmp_.path("tmp"));
    snmp_.write_file("opt/zelmar/storage/mailcfg", replaced(example("mailcfg"), EXAMPLE_REGISTRY_ROOT, registry()));
    snmp_.write_file("opt/zelmar/storage/etc/smux/registry.mib",
                     replaced(example("registry.mib"), EXAMPLE_REGISTRY_ROOT, registry()));
    snmp_.write_file("opt/zelmar/storage/etc/smux/quorvelsmuxd.defs", example("quorvelsmuxd.defs"));
    // The agent is found along PATH through a link of the test's own, which end_agent removes.
    fs::create_directories(snmp_.path("bin"));
    fs::create_symlink(AGENT_PATH, agent_link());
    return "";
}

std::string daemon_env::start(bool wait_ready, const std::vector<std::string> &env)
{
    // The test's bin comes first so the agent's link is found before anything else, then the
    // directory of GETONE_PATH, then the inherited PATH.
    std::string path = snmp_.path("bin") + ":" + fs::path(GETONE_PATH).parent_path().string() + ":" + getenv("PATH");
    std::vector<std::string> all_env = {"PATH=" + path};
    if (snmp_.agentx())
        all_env.push_back("QUORVELSMUXD_AGENTX=" + snmp_.agentx_socket());
    // snmpd waits 15 s once for each request unless it keeps its own timeouts: the daemon may then
    // wait for its agents as long as over SMUX, as the example configuration says.
    if (snmp_.agentx() && !snmp_.agentx_stock_timeouts())
        all_env.push_back("QUORVELSMUXD_AGENTX_SET_WAIT=10");
    all_env.insert(all_env.end(), env.begin(), env.end());
    // The shell changes into start_dir, then exec makes the started pid the daemon's own.
    std::string fault = daemon_.start({"/bin/sh", "-c", "cd '" + start_dir() + "' && exec '" DAEMON_PATH "'"},
                                      snmp_.path("daemon.out"), snmp_.path("daemon.err"), all_env);
    if (!fault.empty() || !wait_ready)
        return fault;
    // Ready means both the agent-connect message on stderr and snmpd's cold-start trap, each
    // awaited up to 20 s.
    if (!wait_for_err("[quorvelsmux] Connect agent:", READY_SECONDS) ||
        !snmp_.wait_for_trap(".1.3.6.1.4.1.619 Cold Start Trap", READY_SECONDS))
        return "the daemon did not get ready\n--- stdout\n" + out() + "--- stderr\n" + err() + "--- snmpd\n" +
               snmp_.snmpd_log() + "--- traps\n" + snmp_.trap_log();
    return "";
}

int daemon_env::stop(int signal, int wait_ms)
{
    return daemon_.stop(signal, wait_ms);
}

bool daemon_env::wait_for_err(const std::string &text, int seconds) const
{
    return wait_for([&] { return err().find(text) != std::string::npos; }, seconds);
}

bool daemon_env::wait_for_out(const std::string &text, int seconds) const
{
    return wait_for([&] { return out().find(text) != std::string::npos; }, seconds);
}

std::string daemon_env::get(const std::vector<std::string> &oids) const
{
    process_result r = snmp_.snmpget(oids);
    return r.out + r.err;
}

std::string daemon_env::walk(const std::string &oid) const
{
    process_result r = snmp_.snmpwalk(oid);
    return r.out + r.err;
}

int daemon_env::queue() const
{
    // msgget with flags 0 finds only a queue that already exists; otherwise -1.
    key_t key = ftok(snmp_.path("opt/zelmar/storage").c_str(), QUEUE_PROJECT);
    return msgget(key, 0);
}

std::string daemon_env::post(long mailbox, int32_t sender, int32_t command, size_t size,
                             const std::string &name) const
{
    // A name raises size so the 8 header bytes, the name and its NUL go whole: name "abc" with
    // size 0 sends 12 bytes.
    if (!name.empty())
        size = std::max(size, 8 + name.size() + 1);
    // The header and name are written whole; `size` says how much of them is sent.
    std::vector<unsigned char> area(sizeof(long) + std::max(size, 8 + name.size() + 1));
    memcpy(area.data(), &mailbox, sizeof mailbox);
    memcpy(area.data() + sizeof(long), &sender, 4);
    memcpy(area.data() + sizeof(long) + 4, &command, 4);
    memcpy(area.data() + sizeof(long) + 8, name.c_str(), name.size() + 1);
    // size counts the message text after the long type, as msgsnd does; IPC_NOWAIT fails instead
    // of blocking on a full queue.
    if (msgsnd(queue(), area.data(), size, IPC_NOWAIT) != 0)
        return strerror(errno);
    return "";
}

std::string daemon_env::post_trap(const std::string &record, int32_t number, const std::vector<int32_t> &positions,
                                  const std::string &text) const
{
    // Fields are at protocol offsets, which count a 4-byte type before the text.
    auto at = [](size_t protocol_offset) { return sizeof(long) + protocol_offset - 4; };
    size_t size = TRAP_ITEMS_AT - 4 + 4 * positions.size() + text.size() + 1;
    std::vector<unsigned char> area(sizeof(long) + size);
    long mailbox = MANAGER_MAILBOX;
    int32_t sender = 5, command = MAIL_TRAP, count = static_cast<int32_t>(positions.size());
    memcpy(area.data(), &mailbox, sizeof mailbox);
    memcpy(area.data() + at(4), &sender, 4);
    memcpy(area.data() + at(8), &command, 4);
    // The record name is cut to leave one byte before the number field, which the zero-initialised
    // area leaves as NUL.
    memcpy(area.data() + at(TRAP_NAME_AT), record.c_str(), std::min<size_t>(record.size(), TRAP_NUMBER_AT - TRAP_NAME_AT - 1));
    memcpy(area.data() + at(TRAP_NUMBER_AT), &number, 4);
    memcpy(area.data() + at(TRAP_COUNT_AT), &count, 4);
    for (size_t k = 0; k < positions.size(); k++)
        memcpy(area.data() + at(TRAP_ITEMS_AT) + 4 * k, &positions[k], 4);
    memcpy(area.data() + at(TRAP_ITEMS_AT) + 4 * positions.size(), text.c_str(), text.size() + 1);
    if (msgsnd(queue(), area.data(), size, IPC_NOWAIT) != 0)
        return strerror(errno);
    return "";
}

int daemon_env::waiting_for(long mailbox) const
{
    // Counts by taking every waiting message of that type, then sending each back; the returned
    // ones rejoin at the queue's end.
    std::vector<std::pair<std::vector<unsigned char>, ssize_t>> taken;
    std::vector<unsigned char> area(sizeof(long) + 8192);
    ssize_t got;
    // MSG_NOERROR cuts longer messages to 8192 bytes rather than failing, and they are sent back
    // at that cut length.
    while ((got = msgrcv(queue(), area.data(), 8192, mailbox, IPC_NOWAIT | MSG_NOERROR)) >= 0)
        taken.emplace_back(area, got);
    for (auto &[bytes, size] : taken)
        msgsnd(queue(), bytes.data(), static_cast<size_t>(size), IPC_NOWAIT);
    return static_cast<int>(taken.size());
}

// Tries at least once even with zero seconds, then every 20 ms; returns the text without its type,
// or nothing at the deadline.
std::vector<unsigned char> daemon_env::take(long mailbox, int seconds) const
{
    std::vector<unsigned char> area(sizeof(long) + 8192);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        ssize_t got = msgrcv(queue(), area.data(), 8192, mailbox, IPC_NOWAIT | MSG_NOERROR);
        if (got >= 0)
            return {area.begin() + sizeof(long), area.begin() + static_cast<std::ptrdiff_t>(sizeof(long)) + got};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}
