// The manager side of the tools tests, built from the daemon's own queue, dispatcher and trap code.
#include "tests/tools/manager.h"

#include "config/cfg.h"
#include "config/state.h"
#include "lib/list.h"
#include "lib/timer.h"
#include "mail/dispatch.h"
#include "mail/queue.h"
#include "mail/state.h"
#include "notify/ppp.h"
#include "notify/state.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using steady = std::chrono::steady_clock;
// Each wait below sleeps this long between checks, so a wait can pass its deadline by about one
// step plus the time of the check itself.
constexpr auto POLL_STEP = std::chrono::milliseconds(20);

// Copies four bytes in host byte order with memcpy, so no alignment is needed; a word that would
// run past `length` reads as 0. For example, with length 14 and at 12, 16 > 14, so the result is 0
// and a truncated packet decodes as zeros.
uint32_t word_at(const unsigned char *p, size_t length, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= length)
        memcpy(&v, p + at, 4);
    return v;
}

// The number and the varbind names of a board packet (layout in notify/ppp.h).
board_trap decode_packet(const unsigned char *p, size_t length)
{
    board_trap trap;
    trap.number = static_cast<int32_t>(word_at(p, length, 12));
    size_t at = PPP_HEADER_SIZE;
    // The varbind count is the word at offset 16. The loop also stops when fewer than 12 bytes
    // remain, so a count larger than the packet holds ends at the packet's end.
    for (uint32_t k = 0; k < word_at(p, length, 16) && at + 12 <= length; k++) {
        // Each varbind opens with three words: a type, the number of name components and a value
        // word; the name components follow, one word each.
        uint32_t type = word_at(p, length, at), n = word_at(p, length, at + 4), value = word_at(p, length, at + 8);
        at += 12;
        std::string name;
        // The components are joined with dots, so 1, 3 and 6 give "1.3.6".
        for (uint32_t i = 0; i < n; i++, at += 4)
            name += (i ? "." : "") + std::to_string(word_at(p, length, at));
        trap.names.push_back(name);
        // Skips the value: for type 6 the value word counts 4-byte words, otherwise it counts
        // bytes. Type 6 with value 3 skips 12 bytes; any other type with value 3 skips 3.
        at += type == 6 ? 4 * value : value;
    }
    return trap;
}

// The first member returns 99, the second decodes each sent packet into board_traps() and reports
// 0, and the third does nothing; SetUp installs this so traps sent in a test are recorded.
const board_access CAPTURING_BOARD = {
    [] { return 99; },
    [](int, vtb_send_request *request) {
        board_traps().push_back(decode_packet(static_cast<unsigned char *>(request->packet), request->packet_length));
        return 0;
    },
    [](int) {},
};

}  // namespace

// A function-local static, built on first use and shared by the whole process; SetUp clears it, so
// it holds only the current test's traps.
std::vector<board_trap> &board_traps()
{
    static std::vector<board_trap> traps;
    return traps;
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void manager_test::SetUp()
{
    // mkdtemp rewrites the XXXXXX in place, so the string's buffer must be writable and afterwards
    // names the created directory.
    std::string pattern = (fs::temp_directory_path() / "qsmux-tools-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char *dir : {"opt/zelmar/storage", "tmp", "etc/netmgt", "registry"})
        fs::create_directories(root_ / dir);
    setenv("QUORVELSMUXD_ROOT", root_.c_str(), 1);

    // The daemon's tick without SA_RESTART would also cut short this process's own waits for its
    // children; System V receives are never restarted, so the reply wait still ends by it.
    struct sigaction tick = {};
    tick.sa_handler = alarm_tick;
    tick.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(SIGALRM, &tick, nullptr), 0);
    alarm_period = 1;

    // Without CAP_SYS_RESOURCE the raise of the byte limit fails with a log line; the queue works.
    queue_id = queue_create();
    // A fatal assertion ends SetUp, but gtest still runs TearDown, which skips queue_remove while
    // queue_id is negative.
    ASSERT_GE(queue_id, 0);
    // The old directory is kept so TearDown can restore it; record names are looked up relative to
    // the registry directory.
    cwd_ = fs::current_path();
    fs::current_path(registry());
    snprintf(registry_root, sizeof registry_root, "%s", registry().c_str());  // where record names are looked up

    // These globals are reset so that no test sees what an earlier test in the same process left
    // behind.
    board_seam = CAPTURING_BOARD;
    board_traps().clear();
    host_name_cache[0] = '\0';
    status_fetched = false;
    status_search_due = {};
    enterprise_status = 0;
}

void manager_test::TearDown()
{
    // The agent is killed before the queue is removed.
    agent_.stop(SIGKILL, 1000);
    timer_stop();
    // The timer is stopped before SIGALRM returns to its default action, which would end the test
    // process on a pending tick.
    signal(SIGALRM, SIG_DFL);
    mail_events = {};
    timer_stop();
    config_reset();
    board_seam = BOARD_DEVICE_ACCESS;
    if (queue_id >= 0)
        queue_remove(queue_id);
    queue_id = -1;
    // The old directory is restored before root_ is removed, because the current directory lies
    // inside it.
    fs::current_path(cwd_);
    registry_root[0] = '\0';
    unsetenv("QUORVELSMUXD_ROOT");
    fs::remove_all(root_);
}

std::string manager_test::agent_log() const
{
    return read_file(root_ / "agent.err");
}

std::vector<std::string> manager_test::default_agent_args() const
{
    return {"-m", std::to_string(AGENT_MAILBOX), "-n", AGENT_NAME, "-r", registry().string()};
}

void manager_test::start_agent(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{AGENT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(agent_.start(argv, (root_ / "agent.out").string(), (root_ / "agent.err").string()), "");
}

void manager_test::connect_agent()
{
    // First the manager's own poll must enter the agent in the table with mailbox 5; then the
    // agent's log must show that it took the ACK.
    ASSERT_TRUE(poll_until([] { return table_mailbox(AGENT_NAME) == AGENT_MAILBOX; })) << agent_log();
    ASSERT_TRUE(wait_for_log("connected as testagent, mailbox 5")) << agent_log();
}

int manager_test::agent_exit_status(int seconds)
{
    auto deadline = steady::now() + std::chrono::seconds(seconds);
    // Only sleeps and never reads the queue. An agent still running at the deadline gives -1 and
    // is left for TearDown to kill.
    while (agent_.running() && steady::now() < deadline)
        std::this_thread::sleep_for(POLL_STEP);
    return agent_.running() ? -1 : agent_.stop();
}

namespace {

// The callback and the wait condition are captureless lambdas, so the heard command is kept here;
// 0 means no reply.
int32_t reply_heard = 0;

}  // namespace

int manager_test::await_reply(int seconds)
{
    // Reset so that a reply from an earlier call does not count.
    reply_heard = 0;
    mail_events.reply = [](int32_t, int32_t command) { reply_heard = command; };
    poll_until([] { return reply_heard != 0; }, seconds);
    // The callback is removed so a later reply cannot write here after the wait.
    mail_events.reply = nullptr;
    return reply_heard;
}

bool manager_test::poll_until(const std::function<bool()> &done, int seconds)
{
    auto deadline = steady::now() + std::chrono::seconds(seconds);
    for (;;) {
        // The queue is read before `done` is checked, so at least one read happens even with
        // `seconds` 0.
        read_mail();
        if (done())
            return true;
        if (steady::now() >= deadline)
            return false;
        std::this_thread::sleep_for(POLL_STEP);
    }
}

int32_t manager_test::table_mailbox(const char *name)
{
    // The cursor starts as a copy of the head and list_next advances it; the first matching name
    // wins.
    list_head cursor = agent_table;
    while (auto *agent = static_cast<agent_record *>(list_next(&agent_table, &cursor, LIST_FORWARD)))
        if (strcmp(agent->name, name) == 0)
            return agent->mailbox;
    return -1;
}

bool manager_test::wait_for_log(const std::string &text, int seconds)
{
    auto deadline = steady::now() + std::chrono::seconds(seconds);
    // The whole log file is read again at each step.
    while (agent_log().find(text) == std::string::npos) {
        if (steady::now() >= deadline)
            return false;
        std::this_thread::sleep_for(POLL_STEP);
    }
    return true;
}

process_result manager_test::ctl(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{CTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, 10);
}
