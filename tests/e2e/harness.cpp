// End-to-end harness: namespaces, processes with bounded waits, and the snmpd/snmptrapd world.
#include "tests/e2e/harness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's inherited environment, which exec_arrays copies entry by entry and lets the
// caller's extra entries override.
extern char **environ;

// snmpd comes up in well under a second; ten leaves room for a loaded machine.
static constexpr int START_TIMEOUT_MS = 10000;
// The sleep between readiness checks, shared by wait_until and wait_for_trap.
static constexpr int POLL_STEP_MS = 50;
// What of a log goes into a failure message.
static constexpr size_t LOG_TAIL = 2000;

using clock_type = std::chrono::steady_clock;

std::string enter_private_namespaces()
{
    if (unshare(CLONE_NEWNET | CLONE_NEWIPC) != 0)
        return std::string("unshare(CLONE_NEWNET | CLONE_NEWIPC): ") + strerror(errno) +
               " (end-to-end tests need root with CAP_SYS_ADMIN)";
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("socket: ") + strerror(errno);
    ifreq request{};
    // request is zero-initialised and at most IFNAMSIZ - 1 bytes are copied, so the name always
    // keeps its terminating NUL.
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    int result = ioctl(fd, SIOCGIFFLAGS, &request);
    if (result == 0) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        result = ioctl(fd, SIOCSIFFLAGS, &request);
    }
    // errno is saved before close, which may change it; it comes from whichever ioctl failed last.
    int error = errno;
    close(fd);
    return result == 0 ? "" : std::string("bringing lo up: ") + strerror(error);
}

// argv and environment as the C arrays exec wants, built before fork.
struct exec_arrays {
    // Owns the environment text; envp points into these strings, so it is filled before any
    // pointer is taken and not resized afterwards.
    std::vector<std::string> env_strings;
    // Points into the caller's args, which must outlive this object.
    std::vector<char *> argv;
    std::vector<char *> envp;

    exec_arrays(const std::vector<std::string> &args, const std::vector<std::string> &extra)
    {
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        // An inherited entry is dropped when any extra entry has the same name, e.g. extra
        // "PATH=/x" removes the inherited PATH; an entry without '=' compares as a whole name.
        for (char **e = environ; *e != nullptr; e++) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const std::string &add : extra)
                replaced = replaced || add.substr(0, add.find('=')) == name;
            if (!replaced)
                env_strings.push_back(entry);
        }
        // The extra entries go after the kept inherited ones.
        env_strings.insert(env_strings.end(), extra.begin(), extra.end());
        for (std::string &entry : env_strings)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
};

// Turns a wait status into one number: the exit code, or 128 plus the signal (SIGKILL gives 137),
// or -1 for any other state.
static int decode_status(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// In the child after fork: only async-signal-safe calls, then exec.
[[noreturn]] static void exec_child(const exec_arrays &arrays, int out, int err)
{
    // stdin comes from /dev/null so the child never reads the test's input.
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The child leads its own process group, so kill(-pid) also reaches anything it spawns.
    setpgid(0, 0);
    // A test that dies without its destructors must not leave snmpd running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execvpe(arrays.argv[0], arrays.argv.data(), arrays.envp.data());
    // Reached only when exec fails; run_process then reports status 127.
    _exit(127);
}

// Reads at most one chunk per call; end of file or any error other than EINTR or EAGAIN marks the
// stream closed so the poll loop stops watching it.
static void drain(int fd, std::string *into, bool *open_flag)
{
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0)
        into->append(chunk, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        *open_flag = false;
}

process_result run_process(const std::vector<std::string> &argv, int timeout_seconds,
                           const std::vector<std::string> &env)
{
    process_result result;
    // Built before fork so the child only has to call exec_child.
    exec_arrays arrays(argv, env);
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        result.err = std::string("pipe: ") + strerror(errno);
        return result;
    }
    pid_t pid = fork();
    if (pid == 0)
        exec_child(arrays, out_pipe[1], err_pipe[1]);
    // The parent closes the write ends so end of file arrives once the child's copies close.
    close(out_pipe[1]);
    close(err_pipe[1]);
    auto deadline = clock_type::now() + std::chrono::seconds(timeout_seconds);
    bool out_open = true, err_open = true;
    // The loop ends when both outputs reach end of file or the deadline passes; a failed fork (pid
    // -1) skips it and leaves status at -1.
    while ((out_open || err_open) && pid > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
        if (left <= 0) {
            result.timed_out = true;
            // The group kill reaches descendants; the direct kill also covers a child that has not
            // yet run setpgid.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        // An fd of -1 is ignored by poll, so a stream already at end of file is not watched.
        pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        // A timeout or an interrupted poll simply loops, recomputing the remaining time.
        if (poll(fds, 2, static_cast<int>(left)) <= 0)
            continue;
        if (fds[0].revents)
            drain(out_pipe[0], &result.out, &out_open);
        if (fds[1].revents)
            drain(err_pipe[0], &result.err, &err_open);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        result.status = decode_status(status);
    return result;
}

// Any earlier process is stopped first. The files are opened for appending, so out and err may
// name one file and output from restarts accumulates.
std::string background_process::start(const std::vector<std::string> &argv, const std::string &out_file,
                                       const std::string &err_file, const std::vector<std::string> &env)
{
    stop();
    exec_arrays arrays(argv, env);
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0 || err < 0) {
        std::string why = std::string("open ") + out_file + ": " + strerror(errno);
        if (out >= 0)
            close(out);
        if (err >= 0)
            close(err);
        return why;
    }
    // exec_child is entered only when fork returns 0, in the child.
    pid_t pid = fork();
    if (pid == 0)
        exec_child(arrays, out, err);
    close(out);
    close(err);
    if (pid < 0)
        return std::string("fork: ") + strerror(errno);
    pid_ = pid;
    // Stays -1 until running() reaps the process.
    status_ = -1;
    return "";
}

// Reaps without blocking; once the process has ended, its status is kept in status_ and pid_
// becomes -1, so later calls return false at once.
bool background_process::running()
{
    if (pid_ < 0)
        return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = decode_status(status);
        pid_ = -1;
        return false;
    }
    return true;
}

// A process that has already ended gets no signal; its recorded status is returned. Otherwise the
// process is polled every 10 ms until wait_ms runs out.
int background_process::stop(int signal, int wait_ms)
{
    if (!running())
        return status_;
    kill(pid_, signal);
    auto deadline = clock_type::now() + std::chrono::milliseconds(wait_ms);
    while (running() && clock_type::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running()) {
        // Past the grace period the whole group is killed and reaped with a blocking wait.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
        status_ = decode_status(status);
        pid_ = -1;
    }
    return status_;
}

// Whether /proc/self/net/<table> lists 127.0.0.1:<port> (listening, for TCP).
static bool socket_bound(const char *table, int port, bool tcp_listen)
{
    // Reads this namespace's socket table, so only sockets of the test's private network appear.
    std::ifstream in(std::string("/proc/self/net/") + table);
    char wanted[32];
    snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is TCP LISTEN; for UDP the state is not checked.
        if (local == wanted && (!tcp_listen || state == "0A"))
            return true;
    }
    return false;
}

static std::string tail(const std::string &text)
{
    // Keeps the last LOG_TAIL characters, marked with a leading "...".
    return text.size() <= LOG_TAIL ? text : "..." + text.substr(text.size() - LOG_TAIL);
}

snmp_env::snmp_env(snmp_options options) : options_(std::move(options)) {}

// The root is removed, and the variable cleared, only when start() got as far as creating it.
snmp_env::~snmp_env()
{
    trapd_.stop();
    snmpd_.stop();
    if (!root_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        unsetenv("QUORVELSMUXD_ROOT");
    }
}

void snmp_env::write_file(const std::string &relative, const std::string &text) const
{
    std::filesystem::path file = path(relative);
    std::filesystem::create_directories(file.parent_path());
    // Truncates any existing file.
    std::ofstream(file) << text;
}

void snmp_env::write_peer_entry(const std::string &name) const
{
    // Rewrites the whole file, so only the latest name's line remains.
    write_file("etc/netmgt/snmpd.peers", name + " " + options_.peer_identity + " \"" + options_.peer_password + "\"\n");
}

void snmp_env::write_community_file() const
{
    write_file("etc/netmgt/snmpd.comm", "ip " + options_.ro_community + " 127.0.0.1 read\nip " +
                                            options_.rw_community + " 127.0.0.1 write\n");
}

std::string snmp_env::read_file(const std::string &relative) const
{
    std::ifstream in(path(relative));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> snmp_env::snmp_environment() const
{
    // SNMPCONFPATH names an empty directory: neither /etc/snmp nor ~/.snmp is read.
    return {"SNMP_PERSISTENT_DIR=" + path("snmp-persist"), "SNMPCONFPATH=" + path("snmp-client"),
            "MIBDIRS=" + path("snmp-client")};
}

std::string snmp_env::write_configurations()
{
    std::ostringstream snmpd;
    // Comments must stand on their own lines: snmpd rejects a directive with a trailing one.
    snmpd << "agentaddress udp:127.0.0.1:161\n";
    if (options_.agentx)
        snmpd << "master agentx\n"
              << "agentXSocket " << agentx_socket() << "\n";
    // The else branch runs without AgentX and also for AgentX with stock timeouts; in the AgentX
    // case snmpd is started with -I -smux.
    if (options_.agentx && !options_.agentx_stock_timeouts)
        snmpd << "agentXTimeout 15\n"
              << "agentXRetries 0\n";
    else
        snmpd << "smuxsocket 127.0.0.1\n"
              << "smuxpeer " << options_.peer_identity << " " << options_.peer_password << "\n";
    // snmpd sends every trap both as v1 and as v2c to the snmptrapd address that start_trapd
    // listens on.
    snmpd << "rocommunity " << options_.ro_community << " 127.0.0.1\n"
          << "rwcommunity " << options_.rw_community << " 127.0.0.1\n"
          << "trapsink 127.0.0.1:162 public\n"
          << "trap2sink 127.0.0.1:162 public\n"
          << "v1trapaddress 127.0.0.1\n"
          << "sysdescr " << options_.sys_descr << "\n";
    // Extra lines come last, after the built-in directives.
    for (const std::string &line : options_.extra_snmpd_lines)
        snmpd << line << "\n";
    write_file("snmpd.conf", snmpd.str());
    write_file("snmptrapd.conf", "authCommunity log public\n");
    std::error_code error;
    // These are the directories snmp_environment points Net-SNMP at.
    std::filesystem::create_directories(path("snmp-persist"), error);
    std::filesystem::create_directories(path("snmp-client"), error);
    return error ? "creating directories: " + error.message() : "";
}

// The namespaces come first so the fixed ports are private. snmptrapd starts before snmpd so it is
// already listening when snmpd sends its traps.
std::string snmp_env::start()
{
    std::string failed = enter_private_namespaces();
    if (!failed.empty())
        return failed;
    // mkdtemp replaces the Xs in place, so pattern then holds the created path.
    char pattern[] = "/tmp/qsmux-e2e.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return std::string("mkdtemp: ") + strerror(errno);
    root_ = pattern;
    setenv("QUORVELSMUXD_ROOT", root_.c_str(), 1);
    failed = write_configurations();
    if (failed.empty() && options_.start_trapd)
        failed = start_trapd();
    if (failed.empty())
        failed = start_snmpd();
    return failed;
}

// Polls until `ready` holds or the process ends or time runs out.
template <typename Ready>
static std::string wait_until(background_process &process, Ready ready, const std::string &what,
                              const std::string &log)
{
    // A process that ended is reported, with its log tail, before the timeout is checked.
    auto deadline = clock_type::now() + std::chrono::milliseconds(START_TIMEOUT_MS);
    while (!ready()) {
        if (!process.running())
            return what + " ended at start; its log:\n" + tail(log);
        if (clock_type::now() >= deadline)
            return what + " not ready after " + std::to_string(START_TIMEOUT_MS) + " ms";
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_STEP_MS));
    }
    return "";
}

std::string snmp_env::start_snmpd()
{
    // -f keeps snmpd in the foreground so the tracked pid is snmpd itself; -C skips the default
    // configuration files; -m NONE loads no MIBs.
    std::vector<std::string> argv = {"snmpd", "-f", "-C", "-c", path("snmpd.conf"), "-Lf", path("snmpd.log"), "-m",
                                     "NONE", "-p", path("snmpd.pid")};
    if (options_.agentx)
        argv.insert(argv.end(), {"-I", "-smux"});
    std::string failed = snmpd_.start(argv, path("snmpd.out"), path("snmpd.out"), snmp_environment());
    if (!failed.empty())
        return failed;
    // Copied so the readiness lambda captures values rather than this.
    std::string socket = agentx_socket();
    bool agentx = options_.agentx;
    failed = wait_until(
        snmpd_,
        [socket, agentx] {
            // Ready means UDP 161 is bound and, depending on the mode, the AgentX socket exists or
            // TCP 199 is listening.
            return socket_bound("udp", 161, false) &&
                   (agentx ? std::filesystem::exists(socket) : socket_bound("tcp", 199, true));
        },
        "snmpd", snmpd_log() + read_file("snmpd.out"));
    return failed.empty() ? "" : failed + "\n" + tail(snmpd_log() + read_file("snmpd.out"));
}

int snmp_env::stop_snmpd()
{
    return snmpd_.stop();
}

std::string snmp_env::start_trapd()
{
    // -On prints numeric OIDs, which the tests search for in the log; -n skips address-to-name
    // lookups.
    std::string failed = trapd_.start({"snmptrapd", "-f", "-C", "-c", path("snmptrapd.conf"), "-Lf",
                                       path("snmptrapd.log"), "-m", "NONE", "-On", "-n", "udp:127.0.0.1:162"},
                                      path("snmptrapd.out"), path("snmptrapd.out"), snmp_environment());
    if (!failed.empty())
        return failed;
    failed = wait_until(
        trapd_, [] { return socket_bound("udp", 162, false); }, "snmptrapd", trap_log());
    return failed.empty() ? "" : failed + "\n" + tail(trap_log() + read_file("snmptrapd.out"));
}

process_result snmp_env::client(const std::string &tool, const std::vector<std::string> &args) const
{
    // -m "" loads no MIBs and -On prints numeric OIDs; one 5-second try with no retries stays well
    // inside the 30-second process limit.
    std::vector<std::string> argv = {tool, "-m", "", "-On", "-t", "5", "-r", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, 30, snmp_environment());
}

process_result snmp_env::snmpget(const std::vector<std::string> &oids, const std::string &community) const
{
    std::vector<std::string> args = {"-v2c", "-c", community, "127.0.0.1"};
    args.insert(args.end(), oids.begin(), oids.end());
    return client("snmpget", args);
}

process_result snmp_env::snmpwalk(const std::string &oid, const std::string &community) const
{
    return client("snmpwalk", {"-v2c", "-c", community, "127.0.0.1", oid});
}

process_result snmp_env::snmpset(const std::vector<std::string> &triples, const std::string &community) const
{
    std::vector<std::string> args = {"-v2c", "-c", community, "127.0.0.1"};
    args.insert(args.end(), triples.begin(), triples.end());
    return client("snmpset", args);
}

bool snmp_env::wait_for_trap(const std::string &text, int seconds) const
{
    auto deadline = clock_type::now() + std::chrono::seconds(seconds);
    // The whole log is reread on each poll, so text from any trap logged earlier also counts.
    while (trap_log().find(text) == std::string::npos) {
        if (clock_type::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_STEP_MS));
    }
    return true;
}
