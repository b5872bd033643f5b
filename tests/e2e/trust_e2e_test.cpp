// The daemon's trust boundaries tried from outside, as a local user without privileges would, each
// attack run as uid nobody against the real daemon, snmpd and queue: a squatted queue key, rows
// that lead out of the registry or cannot be read, record names that climb out of it, and what
// the daemon's children inherit.
#include "tests/e2e/daemon.h"

#include "lib/child.h"
#include "mail/layout.h"
#include "mail/queue.h"
#include "registry/record.h"
#include "registry/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uid_t NOBODY = 65534;
const std::string STORAGE = ".1.3.6.1.4.1.619.11";
const std::string PORT_ALIAS = STORAGE + ".7.3.1.5";  // zlmFaPortAlias: rows 1 and 2 from the agent
constexpr int32_t AGENT_MAILBOX = 5;

std::string read_text(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A field of /proc/PID/status ("VmHWM", "Umask"), without its name.
std::string status_field(pid_t pid, const std::string &name)
{
    std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return "";
}

// Field `n` (from 1) of /proc/PID/stat, read past the command name.
long stat_field(pid_t pid, int n)
{
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= n && rest >> field; i++) {
    }
    return std::stol(field);
}

class Trust : public testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(env_.prepare(), "");
        // The test's root stands for "/": every user may pass through it, as through "/".
        fs::permissions(env_.snmp().root(), fs::perms(0755));
    }
    key_t key() { return ftok(env_.snmp().path("opt/zelmar/storage").c_str(), QUEUE_PROJECT); }
    // A shell command run as uid nobody.
    process_result as_nobody(const std::string &script)
    {
        return run_process({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", script}, 30);
    }
    daemon_env env_;
};

// A message of `size` text bytes with `command`, for a squatter's queue.
struct prepared_mail {
    mail_message message = {};
    size_t size = MAIL_HEADER_SIZE;
};

prepared_mail mail_of(int32_t command, const char *name = nullptr, size_t name_at = 0)
{
    prepared_mail m;
    m.message.mtype = MANAGER_MAILBOX;
    mail_writer w(m.message);
    w.i32(MAIL_SENDER_AT, 9);
    w.i32(MAIL_COMMAND_AT, command);
    if (name != nullptr) {
        w.text(name_at, MAIL_RECORD_NAME_SIZE, name);
        m.size = name_at + strlen(name) + 1;
    }
    return m;
}

// nobody makes the daemon's queue before it starts, open to all, and fills it with a trap request,
// a dump of a root-only file and a stop. The daemon refuses the queue, says how to remove it, and
// ends with status 1 before it reads anything or starts anything.
TEST_F(Trust, SquattedQueueKeyIsRefused)
{
    prepared_mail sent[] = {mail_of(MAIL_TRAP, "storsys/system", TRAP_NAME_AT),
                            mail_of(MAIL_DUMP, "../../../../../etc/shadow", DUMP_NAME_AT), mail_of(MAIL_STOP)};
    key_t k = key();
    pid_t squatter = fork();
    if (squatter == 0) {  // system calls only, on buffers made before the fork
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
            _exit(2);
        int id = msgget(k, IPC_CREAT | IPC_EXCL | 0666);
        for (prepared_mail &m : sent)
            if (id < 0 || msgsnd(id, &m.message, m.size, 0) != 0)
                _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(squatter, &status, 0), squatter);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    int id = msgget(k, 0);
    ASSERT_GE(id, 0);

    ASSERT_EQ(env_.start(false), "");
    for (int i = 0; i < 200 && env_.running(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(env_.running()) << env_.out() << env_.err();
    EXPECT_EQ(env_.stop(), 1);
    char key_text[16];
    snprintf(key_text, sizeof key_text, "0x%08x", static_cast<unsigned>(k));
    EXPECT_NE(env_.err().find("quorvelsmuxd: Queue " + std::to_string(id) + " of key " + key_text +
                              " refused: owner uid 65534, creator uid 65534, mode 666; remove it with ipcrm -q " +
                              std::to_string(id) + "  (SMUX3040)"),
              std::string::npos)
        << env_.err();
    EXPECT_EQ(env_.out().find("Started"), std::string::npos) << env_.out();
    EXPECT_EQ(env_.err().find("quorvelsmux-agent"), std::string::npos) << "no agent was started\n" << env_.err();
    msqid_ds ds;
    ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0) << "the squatter's queue is not the daemon's to remove";
    EXPECT_EQ(ds.msg_qnum, 3u) << "nothing the squatter sent was read";
    msgctl(id, IPC_RMID, nullptr);
}

// The daemon's own queue is root's: nobody can read an agent's mail from it or put mail there (its
// identifier is no secret).
TEST_F(Trust, DaemonsQueueIsRootsAlone)
{
    ASSERT_EQ(env_.start(), "");
    int id = msgget(key(), 0);
    ASSERT_GE(id, 0);
    msqid_ds ds;
    ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.uid, 0u);
    EXPECT_EQ(ds.msg_perm.cuid, 0u);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
    prepared_mail stop = mail_of(MAIL_STOP);
    mail_message into;
    pid_t tried = fork();
    if (tried == 0) {  // exits with the two errno values, or 0 when either call went through
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
            _exit(1);
        bool sent = msgsnd(id, &stop.message, stop.size, IPC_NOWAIT) == 0;
        int send_error = errno;
        bool received = msgrcv(id, &into, sizeof into.text, AGENT_MAILBOX, IPC_NOWAIT) >= 0;
        int receive_error = errno;
        _exit(sent || received ? 0 : send_error == EACCES && receive_error == EACCES ? 13 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(tried, &status, 0), tried);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 13) << "0: nobody reached the queue; 13: both refused with EACCES";
    EXPECT_TRUE(env_.running());
}

// The agent made the registry's directories for root alone to change; in a directory that became
// writable to all (as under the old umask), nobody plants rows: a link to a root-only record, a
// FIFO, and a sparse file that claims 512 MiB. A walk passes over them at once with the other rows,
// none of them is read, and the daemon's memory stays small.
TEST_F(Trust, PlantedRowsAreNotRead)
{
    ASSERT_EQ(env_.start(), "");
    fs::path fibre = fs::path(env_.registry()) / "fibre";
    ASSERT_TRUE(fs::exists(fibre / "port.1"));
    process_result refused = as_nobody("ln -s /etc/shadow " + (fibre / "port.7").string());
    EXPECT_NE(refused.status, 0) << "the agent's directories are root's alone";

    // A record only root may read, outside the registry: what a link would serve.
    fs::path secret = env_.snmp().path("secret");
    fs::create_directories(secret);
    ASSERT_EQ(registry_write(secret.string(), {"port", AGENT_MAILBOX, {3}, 0, {item_string("zlmFaPortAlias", "TOPSECRET", 16)}}), 0);
    fs::permissions(secret / "port.3", fs::perms::owner_read | fs::perms::owner_write);
    // The header of the sparse file, for nobody to copy: it claims 512 MiB.
    std::vector<unsigned char> header;
    ASSERT_EQ(registry_image({"fibre/port", AGENT_MAILBOX, {5}, 0, {}}, "fibre/port.5", &header), 0);
    uint32_t claimed = 512u << 20;
    memcpy(header.data() + 232, &claimed, sizeof claimed);
    std::ofstream(env_.snmp().path("claim"), std::ios::binary).write(reinterpret_cast<const char *>(header.data()), 252);
    fs::permissions(fibre, fs::perms::all);
    ASSERT_EQ(registry_write(env_.registry(), {"fibre/port", AGENT_MAILBOX, {6}, 0, {item_string("zlmFaPortAlias", "switch-f", 16)}}), 0);

    long before = std::stol(status_field(env_.pid(), "VmHWM"));
    std::string f = fibre.string();
    process_result planted = as_nobody("ln -s " + (secret / "port.3").string() + " " + f + "/port.3 && mkfifo " + f +
                                       "/port.4 && cp " + env_.snmp().path("claim") + " " + f + "/port.5 && truncate -s 512M " +
                                       f + "/port.5");
    ASSERT_EQ(planted.status, 0) << planted.err;

    process_result walk = env_.snmp().snmpwalk(PORT_ALIAS);
    EXPECT_EQ(walk.status, 0) << walk.out << walk.err;
    EXPECT_EQ(oids_of(walk.out), (std::vector<std::string>{PORT_ALIAS + ".1", PORT_ALIAS + ".2", PORT_ALIAS + ".6"}))
        << walk.out << walk.err;
    EXPECT_EQ(walk.out.find("TOPSECRET"), std::string::npos) << walk.out;
    for (const char *row : {".3", ".4", ".5"}) {
        std::string got = env_.get({PORT_ALIAS + row});
        EXPECT_NE(got.find("No Such Instance"), std::string::npos) << row << ": " << got;
    }
    long after = std::stol(status_field(env_.pid(), "VmHWM"));
    EXPECT_LT(after - before, 64 * 1024) << "peak RSS grew from " << before << " kB to " << after << " kB";
    EXPECT_TRUE(env_.running());
}

// Dump requests whose names climb out of the registry, sent by root's own control tool (nobody
// cannot reach the queue at all): nothing of the target is printed, each is refused with a line.
TEST_F(Trust, DumpNamesStayInTheRegistry)
{
    ASSERT_EQ(env_.start(), "");
    fs::path secret = env_.snmp().path("secret");
    fs::create_directories(secret);
    ASSERT_EQ(registry_write(secret.string(), {"record", AGENT_MAILBOX, {}, 0, {item_string("zlmSsName", "TOPSECRET", 16)}}), 0);
    fs::permissions(secret / "record", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(secret / "record", fs::path(env_.registry()) / "storsys/link");
    const std::string names[] = {(secret / "record").string(), "../secret/record", "storsys/../../secret/record",
                                 "storsys/link"};
    for (const std::string &name : names) {
        process_result r = run_process({QUORVELSMUXCTL_PATH, "dump", name}, 10);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(env_.wait_for_err("Dump request refused: record name \"" + name + "\" leaves the registry root  (SMUX3039)"))
            << name << "\n" << env_.err();
    }
    process_result r = run_process({QUORVELSMUXCTL_PATH, "dump", "storsys/system"}, 10);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(env_.wait_for_out("*** storsys/system")) << env_.out();
    EXPECT_EQ((env_.out() + env_.err()).find("TOPSECRET"), std::string::npos) << env_.out() << env_.err();
}

// The daemon runs at nice -20 with the service manager's variables; its agent starts at nice 0,
// umask 022, in a session of its own, with a clean environment and the standard descriptors only.
TEST_F(Trust, AgentStartsClean)
{
    ASSERT_EQ(env_.start(true, {"NOTIFY_SOCKET=" + env_.snmp().path("no-notify"), "LISTEN_FDS=1", "LISTEN_PID=1",
                                "WATCHDOG_USEC=60000000"}),
              "");
    pid_t agent = env_.agent_pid();
    ASSERT_GT(agent, 0);
    EXPECT_EQ(stat_field(env_.pid(), 19), -20) << "the daemon itself runs at -20";
    EXPECT_EQ(stat_field(agent, 19), 0);
    EXPECT_EQ(stat_field(agent, 6), agent) << "the agent leads a session of its own";
    EXPECT_EQ(status_field(agent, "Umask"), "0022");

    std::string environ_text = read_text("/proc/" + std::to_string(agent) + "/environ");
    std::vector<std::string> variables;
    for (std::istringstream in(environ_text); std::getline(in, variables.emplace_back(), '\0');) {
    }
    auto has = [&](const std::string &prefix) {
        return std::any_of(variables.begin(), variables.end(), [&](const std::string &v) { return v.rfind(prefix, 0) == 0; });
    };
    for (const char *gone : {"NOTIFY_SOCKET=", "LISTEN_FDS=", "LISTEN_PID=", "WATCHDOG_USEC="})
        EXPECT_FALSE(has(gone)) << gone;
    EXPECT_TRUE(has("QUORVELSMUXD_ROOT=" + env_.snmp().root()));
    EXPECT_TRUE(has(std::string("PATH=") + CHILD_PATH));

    std::vector<std::string> fds;
    for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(agent) + "/fd"))
        fds.push_back(entry.path().filename());
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(agent) + "/fd/0"), "/dev/null");
}

// While the daemon tries the community file's communities for the first trap, nobody reads every
// process's arguments: getone runs, but no community is ever among them. The first community is
// one snmpd refuses, so that getone waits its two seconds with it.
TEST_F(Trust, NoCommunityInAnyProcesssArguments)
{
    env_.snmp().write_file("etc/netmgt/snmpd.comm", "ip wrongro 127.0.0.1 readonly\n"
                                                    "ip private 127.0.0.1 readwrite\n"
                                                    "ip public 0.0.0.0 readonly\n");
    background_process scanner;
    std::string seen = env_.snmp().path("seen");
    ASSERT_EQ(scanner.start({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                             // One grep looks through every process's arguments at a time: a look takes
                             // milliseconds, far less than getone's two seconds, even on a busy host;
                             // the bracket keeps the scan from finding itself.
                             "while :; do for f in $(grep -l -a 'g[e]tone' /proc/[0-9]*/cmdline 2>/dev/null); do "
                             "tr '\\000' ' ' < $f 2>/dev/null; echo; done; done"},
                            seen, env_.snmp().path("scanner.err")),
              "");
    ASSERT_EQ(env_.start(), "");
    // The example agent asks for its trap 5 seconds after it connected; the status search comes first.
    ASSERT_TRUE(env_.snmp().wait_for_trap(".1.3.6.1.4.1.619 Enterprise Specific Trap (1)", 30)) << env_.snmp().trap_log();
    scanner.stop(SIGKILL);
    std::string arguments = read_text(seen);
    EXPECT_NE(arguments.find("getone 127.0.0.1 - 1.3.6.1.2.1.1.1.0"), std::string::npos)
        << "the scan must have seen getone to show anything\n" << arguments;
    for (const char *community : {"wrongro", "private", "public"})
        EXPECT_EQ(arguments.find(community), std::string::npos) << community << " in\n" << arguments;
}

}  // namespace
