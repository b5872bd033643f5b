// The mail dispatcher and the agent table on a real queue (private IPC namespace): what each
// command does, what the agents get back, what goes to the listener, and agent spawning.
#include "mail/agents.h"
#include "mail/dispatch.h"
#include "mail/queue.h"
#include "mail/state.h"

#include "config/state.h"
#include "lib/timer.h"
#include "registry/writer.h"
#include "tests/support.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/msg.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Dispatcher : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root_ / "opt/zelmar/storage");
        queue_id = queue_create();
        ASSERT_GE(queue_id, 0);
        struct sigaction act = {};
        act.sa_handler = alarm_tick;
        ASSERT_EQ(sigaction(SIGALRM, &act, nullptr), 0);
        alarm_period = 1;
        debug_flag = 0;
        snprintf(registry_root, sizeof registry_root, "%s", root_.path().c_str());
    }
    void TearDown() override
    {
        alarm(0);
        mail_events = {};
        while (auto *agent = static_cast<agent_record *>(list_remove(&agent_table, LIST_HEAD)))
            agent_record_free(agent);
        queue_remove(queue_id);
        queue_id = -1;
        registry_root[0] = '\0';
    }

    // An agent's message to the manager: header and an optional NUL-terminated text at offset 12.
    void to_manager(int32_t command, int32_t sender, const std::string &text = "", size_t size = 0)
    {
        mail_message m = {};
        m.mtype = MANAGER_MAILBOX;
        mail_writer w(m);
        w.i32(MAIL_SENDER_AT, sender);
        w.i32(MAIL_COMMAND_AT, command);
        if (!text.empty())
            w.bytes(AGENT_NAME_AT, text.c_str(), text.size() + 1);
        if (size == 0)
            size = AGENT_NAME_AT + text.size() + 1;
        ASSERT_EQ(msgsnd(queue_id, &m, size, 0), 0);
    }
    // The next message for `mailbox`: {command, text length}, or {-1, 0} when there is none.
    std::pair<int32_t, ssize_t> for_agent(long mailbox)
    {
        mail_message m;
        ssize_t got = msgrcv(queue_id, &m, MAIL_TEXT_MAX, mailbox, IPC_NOWAIT);
        if (got < 0)
            return {-1, 0};
        int32_t command = 0, sender = 0;
        mail_reader r(m, static_cast<size_t>(got));
        r.i32(MAIL_COMMAND_AT, &command);
        r.i32(MAIL_SENDER_AT, &sender);
        EXPECT_EQ(sender, queue_id);  // the manager signs with the queue identifier
        return {command, got};
    }
    size_t queued()
    {
        msqid_ds ds;
        return msgctl(queue_id, IPC_STAT, &ds) == 0 ? ds.msg_qnum : 0;
    }
    // A poll's result and its log without timestamps.
    std::pair<mail_read, std::string> poll()
    {
        testing::internal::CaptureStderr();
        mail_read result = read_mail();
        return {result, untimed(testing::internal::GetCapturedStderr())};
    }
    std::string agents()
    {
        std::string text;
        list_head cursor = agent_table;
        while (auto *a = static_cast<agent_record *>(list_next(&agent_table, &cursor, LIST_FORWARD)))
            text += std::string(a->name) + "@" + std::to_string(a->mailbox) + " ";
        return text;
    }

    scratch_root root_{"dispatch"};
};

// The main loop polls often; a poll that finds nothing must not push the tick further away.
TEST_F(Dispatcher, EmptyPollLeavesTheTimerAlone)
{
    alarm(5);
    EXPECT_EQ(poll(), std::make_pair(mail_read::none, std::string()));
    EXPECT_EQ(alarm_period, 1);
    EXPECT_EQ(alarm(0), 5u);
}

TEST_F(Dispatcher, ConnectReconnectAndDisconnect)
{
    to_manager(MAIL_CONNECT, 7, "raid");
    EXPECT_EQ(poll(), std::make_pair(mail_read::handled, std::string("[quorvelsmux] Connect agent:                raid\n")));
    EXPECT_EQ(for_agent(7), std::make_pair(MAIL_ACK, ssize_t{12}));  // the header alone
    to_manager(MAIL_CONNECT, 8, "scsi");
    poll();
    EXPECT_EQ(for_agent(8).first, MAIL_ACK);

    // A reconnect keeps the agent's place and moves its mailbox; the ACK goes to the new one.
    to_manager(MAIL_CONNECT, 9, "raid");
    poll();
    EXPECT_EQ(for_agent(9).first, MAIL_ACK);
    EXPECT_EQ(agents(), "raid@9 scsi@8 ");

    to_manager(MAIL_DISCONNECT, 9, "raid");
    EXPECT_EQ(poll(), std::make_pair(mail_read::handled, std::string("[quorvelsmux] Disconnect agent:             raid\n")));
    to_manager(MAIL_DISCONNECT, 9, "nobody");
    EXPECT_EQ(poll(), std::make_pair(mail_read::handled, std::string()));
    EXPECT_EQ(agents(), "scsi@8 ");
    EXPECT_EQ(queued(), 0u);
}

TEST_F(Dispatcher, ConnectWithoutAUsableMailbox)
{
    to_manager(MAIL_CONNECT, -1, "nombox");
    EXPECT_EQ(poll(), std::make_pair(mail_read::handled, std::string("quorvelsmuxd: do_connect: no available mbox: nombox  (SMUX4021)\n")));
    EXPECT_EQ(agents(), "");
    EXPECT_EQ(queued(), 0u);

    // Mailbox 0 is entered, but no queue message can be addressed to it: no ACK, no connect line.
    to_manager(MAIL_CONNECT, 0, "zero");
    EXPECT_EQ(poll(), std::make_pair(mail_read::handled, std::string()));
    EXPECT_EQ(agents(), "zero@0 ");
    EXPECT_EQ(queued(), 0u);
    mail_broadcast(MAIL_STOP);  // dropped without a send
    EXPECT_EQ(agents(), "");
    EXPECT_EQ(queued(), 0u);
}

TEST_F(Dispatcher, AgentNamesAreBoundedByTheFieldAndWhatArrived)
{
    std::string long_name(300, 'n');
    to_manager(MAIL_CONNECT, 7, long_name);
    poll();
    EXPECT_EQ(agents(), std::string(255, 'n') + "@7 ");
    // The same long name disconnects the same record.
    to_manager(MAIL_DISCONNECT, 7, long_name);
    poll();
    EXPECT_EQ(agents(), "");

    // A name whose terminator did not arrive is what did arrive.
    to_manager(MAIL_CONNECT, 7, "truncated", AGENT_NAME_AT + 5 - MAIL_TYPE_WORD);
    poll();
    EXPECT_EQ(agents(), "trunc@7 ");
}

TEST_F(Dispatcher, DebugToggleIsABitwiseComplement)
{
    struct step {
        int32_t before, after;
        const char *word;
    };
    for (step s : {step{0, -1, "on"}, step{-1, 0, "off"}, step{1, -2, "on"}, step{-2, 1, "on"}}) {
        debug_flag = s.before;
        to_manager(MAIL_DEBUG, 3);
        EXPECT_EQ(poll(), std::make_pair(mail_read::handled, "read_mail: received DEBUG " + std::string(s.word) + "\n"));
        EXPECT_EQ(debug_flag, s.after);
    }
}

struct unknown_case {
    const char *name;
    int32_t command;
};

const unknown_case UNKNOWN[] = {{"zero", 0},         {"four", 4},          {"thirteen", 13},
                                {"eighteen", 18},    {"twenty four", 24},  {"twenty seven", 27},
                                {"negative", -1}};

class UnknownCommand : public Dispatcher, public testing::WithParamInterface<unknown_case> {};

TEST_P(UnknownCommand, IsLoggedAndDropped)
{
    to_manager(GetParam().command, 3);
    to_manager(MAIL_DEBUG, 3);
    EXPECT_EQ(poll(), std::make_pair(mail_read::handled, "quorvelsmuxd: Unknown mail command: " +
                                             std::to_string(GetParam().command) + "  (SMUX3006)\n"));
    EXPECT_EQ(poll().first, mail_read::handled) << "the mail after it is read as ever";
    EXPECT_NE(debug_flag, 0);
    debug_flag = 0;
}

INSTANTIATE_TEST_SUITE_P(Table, UnknownCommand, testing::ValuesIn(UNKNOWN), case_name);

TEST_F(Dispatcher, MessageShorterThanItsHeaderIsNoCommand)
{
    to_manager(MAIL_DEBUG, 3, "", MAIL_COMMAND_AT - MAIL_TYPE_WORD);  // the command word did not arrive
    EXPECT_EQ(poll(), std::make_pair(mail_read::handled, std::string("quorvelsmuxd: Unknown mail command: 0  (SMUX3006)\n")));
    EXPECT_EQ(debug_flag, 0);
}

TEST_F(Dispatcher, StopAndStopAll)
{
    to_manager(MAIL_STOP, 3);
    EXPECT_EQ(poll().first, mail_read::stop);
    EXPECT_EQ(queued(), 0u);

    to_manager(MAIL_CONNECT, 7, "raid");
    to_manager(MAIL_CONNECT, 8, "scsi");
    poll();
    poll();
    for_agent(7);
    for_agent(8);
    to_manager(MAIL_STOP_ALL, 3);
    EXPECT_EQ(poll().first, mail_read::stop);
    EXPECT_EQ(for_agent(7), std::make_pair(MAIL_STOP_ALL, ssize_t{12}));
    EXPECT_EQ(for_agent(8), std::make_pair(MAIL_STOP_ALL, ssize_t{12}));
    EXPECT_EQ(agents(), "");
}

// Replies to set requests are matched by the set engine, not here: each goes to the listener with
// its sender, in its turn among the other mail, and so does a connect once its ACK went out.
std::vector<std::string> heard;

TEST_F(Dispatcher, RepliesAndConnectsGoToTheListenerInTheirTurn)
{
    heard.clear();
    mail_events.reply = [](int32_t sender, int32_t command) {
        heard.push_back((command == MAIL_ACK ? "ack " : "nak ") + std::to_string(sender));
    };
    mail_events.connected = [](int32_t mailbox) { heard.push_back("connected " + std::to_string(mailbox)); };
    to_manager(MAIL_ACK, 6);
    to_manager(MAIL_CONNECT, 9, "other-agent");
    to_manager(MAIL_NAK, 7);
    to_manager(MAIL_CONNECT, -1, "no-mailbox");
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(poll().first, mail_read::handled);
    EXPECT_EQ(heard, (std::vector<std::string>{"ack 6", "connected 9", "nak 7"}));
    EXPECT_EQ(for_agent(9).first, MAIL_ACK) << "the connect was acknowledged before it was heard of";
    // Without a listener a reply is dropped; nothing waits for it here.
    mail_events = {};
    to_manager(MAIL_ACK, 6);
    EXPECT_EQ(poll(), std::make_pair(mail_read::handled, std::string()));
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(alarm_period, 1);
}

// While the master is blocked on an answer from the daemon, a trap request (which would query
// that master) waits; the mail behind it, a set's reply among it, is read meanwhile.
bool master_blocked = false;

TEST_F(Dispatcher, TrapRequestWaitsWhileTheMasterWaits)
{
    heard.clear();
    mail_events.reply = [](int32_t sender, int32_t command) {
        heard.push_back((command == MAIL_ACK ? "ack " : "nak ") + std::to_string(sender));
    };
    mail_events.master_waits = [] { return master_blocked; };
    master_blocked = true;
    to_manager(MAIL_TRAP, 6);  // too short to be read: its one log line shows when it is handled
    to_manager(MAIL_ACK, 6);
    EXPECT_EQ(poll(), std::make_pair(mail_read::handled, std::string()));
    EXPECT_EQ(poll(), std::make_pair(mail_read::handled, std::string()));
    EXPECT_EQ(heard, std::vector<std::string>{"ack 6"});
    EXPECT_EQ(poll(), std::make_pair(mail_read::none, std::string()));
    master_blocked = false;
    auto [result, log] = poll();
    EXPECT_EQ(result, mail_read::handled);
    EXPECT_EQ(log.rfind("handle_trap_request: ", 0), 0u) << log;
    EXPECT_EQ(poll(), std::make_pair(mail_read::none, std::string()));

    // With the hold full, nothing more is read until the master is answered.
    master_blocked = true;
    for (size_t k = 0; k < MAIL_HELD_MAX; k++) {
        to_manager(MAIL_TRAP, 6);
        EXPECT_EQ(poll().first, mail_read::handled);
    }
    to_manager(MAIL_ACK, 7);
    EXPECT_EQ(poll().first, mail_read::none);
    EXPECT_EQ(heard.size(), 1u);
    master_blocked = false;
    for (size_t k = 0; k < MAIL_HELD_MAX; k++)
        EXPECT_EQ(poll().first, mail_read::handled);
    EXPECT_EQ(poll().first, mail_read::handled);
    EXPECT_EQ(heard, (std::vector<std::string>{"ack 6", "ack 7"}));
    mail_events = {};
}

TEST_F(Dispatcher, DumpRequestReachesTheRecordPrinter)
{
    mail_message m = {};
    m.mtype = MANAGER_MAILBOX;
    mail_writer w(m);
    w.i32(MAIL_COMMAND_AT, MAIL_DUMP);
    w.text(DUMP_NAME_AT, MAIL_RECORD_NAME_SIZE, "array/none");
    ASSERT_EQ(msgsnd(queue_id, &m, DUMP_NAME_AT + 11, 0), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_mail(), mail_read::handled);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't find object: array/none\n");
}

// A name longer than the field would be cut to another record's name: the dump is refused.
TEST_F(Dispatcher, DumpOfANameLongerThanItsFieldIsRefused)
{
    fs::create_directories(root_ / "array");
    std::string name(59, 'n');
    ASSERT_EQ(registry_write(root_.path().string(), registry_record_def{"array/" + name.substr(6), 5, {}, 0,
                                                                         {item_signed("zlmArrTemp", 1)}}),
              0);
    mail_message m = {};
    m.mtype = MANAGER_MAILBOX;
    mail_writer w(m);
    w.i32(MAIL_COMMAND_AT, MAIL_DUMP);
    std::string longer = "array/" + name.substr(6) + "xyz";  // its first 59 characters name that record
    w.bytes(DUMP_NAME_AT, longer.c_str(), longer.size() + 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(dispatch_mail(&m, DUMP_NAME_AT + longer.size() + 1), mail_read::handled);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(untimed(testing::internal::GetCapturedStderr()),
              "quorvelsmuxd: Dump request refused: record name of 62 characters, at most 59 fit  (SMUX3038)\n");
}

TEST_F(Dispatcher, DumpPrintsEveryItemOfTheRecord)
{
    fs::create_directories(root_ / "array");
    ASSERT_EQ(registry_write(root_.path().string(),
                             registry_record_def{"array/ctlr", 5, {3, 7}, 0,
                                                 {item_string("zlmArrLabel", "fast"), item_raw("zlmArrBlob", {'a', 0, 'b', 0, 0, 'c'})}}),
              0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dump_object("array/ctlr.3.7"), 0);
    std::string dump = testing::internal::GetCapturedStdout();
    EXPECT_NE(dump.find("zlmArrLabel"), std::string::npos) << dump;
    // Every RAW byte is its own log call, so each carries a timestamp.
    std::string untimed_dump = std::regex_replace(dump, std::regex("[A-Z][a-z]{2} [0-9]{2} [0-9:]{8} "), "");
    EXPECT_NE(untimed_dump.find("\n61 0 62 0 0 63 \n"), std::string::npos) << dump;
}

// A dump request names a record below the registry root. Each of these names leads to a readable
// record outside it (or could): it is refused with one line and nothing of it is printed.
struct escape_case {
    const char *name;
    std::string record_name;  // OUTSIDE stands for the outside directory, OUT for its last component
};

class DumpEscape : public Dispatcher, public testing::WithParamInterface<escape_case> {
protected:
    void SetUp() override
    {
        Dispatcher::SetUp();
        fs::create_directories(outside_ / "secret");
        ASSERT_EQ(registry_write(outside_.string(),
                                 registry_record_def{"secret/file", 5, {}, 0, {item_string("zlmArrLabel", "TOPSECRET")}}),
                  0);
        fs::permissions(outside_ / "secret/file", fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(root_ / "array");
        fs::create_symlink(outside_ / "secret/file", root_ / "array/link");
        fs::create_symlink(outside_ / "secret", root_ / "linkdir");
    }
    void TearDown() override
    {
        fs::remove_all(outside_);
        Dispatcher::TearDown();
    }
    std::string named(std::string text) const
    {
        for (const auto &[mark, by] : {std::pair<std::string, std::string>{"OUTSIDE", outside_.string()},
                                       {"OUT", outside_.filename().string()}})
            for (size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), by);
        return text;
    }
    fs::path outside_ = root_.path().string() + "-outside";
};

TEST_P(DumpEscape, IsRefusedAndPrintsNothing)
{
    std::string name = named(GetParam().record_name);
    ASSERT_LT(name.size(), MAIL_RECORD_NAME_SIZE);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(dump_object(name.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(untimed(testing::internal::GetCapturedStderr()),
              "quorvelsmuxd: Dump request refused: record name \"" + name + "\" leaves the registry root  (SMUX3039)\n");
}

INSTANTIATE_TEST_SUITE_P(Names, DumpEscape,
                         testing::Values(escape_case{"absolute", "OUTSIDE/secret/file"},
                                         escape_case{"dot dot first", "../OUT/secret/file"},
                                         escape_case{"dot dot inside", "array/../../OUT/secret/file"},
                                         escape_case{"dot dot that stays inside", "array/../array/link"},
                                         escape_case{"empty component", "array//link"},
                                         escape_case{"trailing slash", "array/link/"},
                                         escape_case{"link to a record", "array/link"},
                                         escape_case{"link to a directory", "linkdir/file"}),
                         case_name);

// Agents are started by name through PATH, with their configured arguments only.
class Spawning : public Dispatcher {
protected:
    void SetUp() override
    {
        Dispatcher::SetUp();
        saved_path_ = getenv("PATH");
        setenv("PATH", ((root_ / "bin").string() + ":" + saved_path_).c_str(), 1);
        fs::create_directories(root_ / "bin");
        std::ofstream(root_ / "bin/echo-agent")
            << "#!/bin/sh\nprintf '%s|' \"$@\" > " << (root_ / "args").string() << ".tmp\n"
            << "mv " << (root_ / "args").string() << ".tmp " << (root_ / "args").string() << "\n";
        fs::permissions(root_ / "bin/echo-agent", fs::perms::owner_all);
    }
    void TearDown() override
    {
        setenv("PATH", saved_path_.c_str(), 1);
        Dispatcher::TearDown();
    }
    void configure(const char *name, int arguments)
    {
        agent_record *agent = agent_record_alloc();
        snprintf(agent->name, sizeof agent->name, "%s", name);
        for (int i = 0; i < arguments; i++)
            agent->args[i] = strdup(("a" + std::to_string(i + 1)).c_str());
        agent->arg_count = static_cast<uint8_t>(arguments);
        list_insert(&agent_table, agent, LIST_TAIL);
    }
    std::string arguments()
    {
        for (int i = 0; i < 500 && !fs::exists(root_ / "args"); i++)
            usleep(10000);
        std::ifstream in(root_ / "args");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string saved_path_;
};

TEST_F(Spawning, MissingProgramIsSkippedAndTheNextStarted)
{
    configure("no-such-agent", 0);
    configure("echo-agent", 10);
    testing::internal::CaptureStderr();
    EXPECT_EQ(spawn_agents(), 0);
    EXPECT_EQ(untimed(testing::internal::GetCapturedStderr()),
              "quorvelsmuxd: Can't find executable to fork: no-such-agent  (SMUX4023)\n");
    EXPECT_EQ(arguments(), "a1|a2|a3|a4|a5|a6|a7|a8|a9|a10|");
    EXPECT_EQ(agents(), "");  // the table is empty once the agents are started
}

TEST_F(Spawning, ThreeArgumentsExactly)
{
    configure("echo-agent", 3);
    EXPECT_EQ(spawn_agents(), 0);
    EXPECT_EQ(arguments(), "a1|a2|a3|");
}

}  // namespace
