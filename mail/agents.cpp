// Agent processes and the table of connected agents. Names are compared exactly; a connect and its
// disconnect read the name the same bounded way, so they always agree on it.
#include "mail/agents.h"

#include "config/state.h"
#include "lib/child.h"
#include "lib/command.h"
#include "lib/log.h"
#include "mail/dispatch.h"
#include "mail/queue.h"
#include "mail/state.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/msg.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

pid_t connected_child(int queue)
{
    // The last sender on the queue, when it is one of the watched agents: the connect was just
    // read, and only a send of another agent in between could make this a different one.
    msqid_ds settings{};
    if (msgctl(queue, IPC_STAT, &settings) != 0)
        return 0;
    for (const watched_agent &agent : watched_agents)
        if (agent.pid > 0 && agent.pid == settings.msg_lspid)
            return agent.pid;
    return 0;
}

// The agent's name as the table keeps it: bounded by the record's field and by what arrived.
void agent_name(const mail_reader &message, char (&name)[AGENT_NAME_SIZE])
{
    message.text(AGENT_NAME_AT, MAIL_TEXT_MAX, name, sizeof name);
}

int same_name(const void *key, const void *item)
{
    return strcmp(static_cast<const char *>(key), static_cast<const agent_record *>(item)->name);
}

agent_record *connected_agent(const char *name, int32_t mailbox)
{
    auto *agent = static_cast<agent_record *>(list_find(&agent_table, name, same_name));
    if (agent != nullptr)
        return agent;
    agent = agent_record_alloc();
    if (agent == nullptr)
        return nullptr;
    agent->mailbox = mailbox;
    strcpy(agent->name, name);
    if (list_insert(&agent_table, agent, LIST_TAIL) == nullptr) {
        agent_record_free(agent);
        return nullptr;
    }
    return agent;
}

}  // namespace

int do_connect(mail_message *message, size_t length)
{
    mail_reader reader(*message, length);
    char name[AGENT_NAME_SIZE];
    agent_name(reader, name);
    int32_t mailbox = -1;
    reader.i32(MAIL_SENDER_AT, &mailbox);
    if (mailbox < 0) {
        log_printf(stderr, "%s: do_connect: no available mbox: %s  (SMUX4021)\n", PROGRAM_NAME, name);
        return -1;
    }
    agent_record *agent = connected_agent(name, mailbox);
    if (agent == nullptr)
        return -1;
    agent->mailbox = mailbox;
    agent->pid = connected_child(queue_id);
    // The reply is the connect message itself, header only.
    if (mail_post(mailbox, MAIL_ACK, message, MAIL_HEADER_SIZE) != 0)
        return -1;
    log_printf(stderr, "[quorvelsmux] Connect agent:     %15s\n", agent->name);
    return 0;
}

int disconnect_agent(const mail_reader &message)
{
    char name[AGENT_NAME_SIZE];
    agent_name(message, name);
    auto *agent = static_cast<agent_record *>(list_extract(&agent_table, name, same_name));
    if (agent != nullptr) {
        agent_record_free(agent);
        log_printf(stderr, "[quorvelsmux] Disconnect agent:  %15s\n", name);
    }
    return 0;
}

bool agent_connected(int32_t mailbox)
{
    auto same_mailbox = [](const void *key, const void *item) {
        return *static_cast<const int32_t *>(key) == static_cast<const agent_record *>(item)->mailbox ? 0 : 1;
    };
    return mailbox > 0 && list_find(&agent_table, &mailbox, same_mailbox) != nullptr;
}

int mail_broadcast(int32_t command)
{
    // One bound for all of them: a queue that stays full costs the broadcast one wait, not one
    // per agent (the shutdown that sends it must end in good time).
    long long deadline = queue_now_ms() + QUEUE_SEND_WAIT_SECONDS * 1000LL;
    while (auto *agent = static_cast<agent_record *>(list_remove(&agent_table, LIST_HEAD))) {
        if (agent->mailbox > 0) {
            mail_message scratch = {};
            mail_post(agent->mailbox, command, &scratch, MAIL_HEADER_SIZE, deadline);
        }
        agent_record_free(agent);
    }
    return 0;
}

namespace {

using steady = std::chrono::steady_clock;

constexpr int RESTART_FIRST_SECONDS = 1;
constexpr int RESTART_MAX_SECONDS = 300;
// An agent that ran this long before it ended is not crashing in a loop: its back-off starts anew.
constexpr int RESTART_RESET_SECONDS = 600;

// Found along the daemon's PATH, run with the children's own environment (lib/child.h).
pid_t start_program(const char *name, char *const *argv)
{
    const char *found = find_executable(name);
    std::string path = found != nullptr ? found : name;
    child_environment environment;
    pid_t pid = fork();
    if (pid == 0) {
        if (agents_directory >= 0 && fchdir(agents_directory) != 0)
            _exit(-1);
        child_setup(-1, {});
        execve(path.c_str(), argv, environment.envp());
        log_printf(stderr, "%s: Can't exec agent: %s  (SMUX4024)\n", PROGRAM_NAME, name);
        _exit(-1);
    }
    if (pid < 0) {
        log_printf(stderr, "%s: Can't fork agent: %s  (SMUX4025)\n", PROGRAM_NAME, name);
        return -1;
    }
    return pid;
}

// Starts a watched agent again; a program that is gone or a failed fork waits for the next step.
void restart(watched_agent &agent)
{
    std::vector<char *> argv;
    argv.push_back(agent.name.data());
    for (std::string &arg : agent.args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    agent.pid = -1;
    if (find_executable(agent.name.c_str()) == nullptr)
        log_printf(stderr, "%s: Can't find executable to fork: %s  (SMUX4023)\n", PROGRAM_NAME, agent.name.c_str());
    else
        agent.pid = start_program(agent.name.c_str(), argv.data());
    auto now = steady::now();
    if (agent.pid > 0) {
        agent.started = now;
        return;
    }
    agent.restart_at = now + std::chrono::seconds(agent.next_delay_seconds);
    agent.next_delay_seconds = std::min(agent.next_delay_seconds * 2, RESTART_MAX_SECONDS);
}

// "exit status 3", "signal 9 (Killed)"
std::string how_it_ended(int status)
{
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

// The connected agents that were this process: a later set to them would wait for nobody.
void disconnect_process(pid_t pid)
{
    auto same_pid = [](const void *key, const void *item) {
        return *static_cast<const pid_t *>(key) == static_cast<const agent_record *>(item)->pid ? 0 : 1;
    };
    while (auto *agent = static_cast<agent_record *>(list_extract(&agent_table, &pid, same_pid))) {
        log_printf(stderr, "[quorvelsmux] Disconnect agent:  %15s\n", agent->name);
        agent_record_free(agent);
    }
}

void ended(watched_agent &agent, int status)
{
    auto now = steady::now();
    if (now - agent.started >= std::chrono::seconds(RESTART_RESET_SECONDS))
        agent.next_delay_seconds = RESTART_FIRST_SECONDS;
    log_printf(stderr, "%s: Agent %s (pid %d) ended with %s; starting it again in %d s  (SMUX3043)\n", PROGRAM_NAME,
               agent.name.c_str(), static_cast<int>(agent.pid), how_it_ended(status).c_str(), agent.next_delay_seconds);
    disconnect_process(agent.pid);
    agent.pid = -1;
    agent.restart_at = now + std::chrono::seconds(agent.next_delay_seconds);
    agent.next_delay_seconds = std::min(agent.next_delay_seconds * 2, RESTART_MAX_SECONDS);
}

}  // namespace

int spawn_agents()
{
    if (agents_directory < 0)
        agents_directory = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (auto *agent = static_cast<agent_record *>(list_remove(&agent_table, LIST_HEAD))) {
        if (find_executable(agent->name) == nullptr) {
            log_printf(stderr, "%s: Can't find executable to fork: %s  (SMUX4023)\n", PROGRAM_NAME, agent->name);
        } else {
            pid_t pid = spawn_agent(agent);
            if (pid == -1) {
                agent_record_free(agent);
                return -1;
            }
            watched_agent watched;
            watched.name = agent->name;
            for (int i = 0; i < AGENT_ARG_MAX && agent->args[i] != nullptr; i++)
                watched.args.emplace_back(agent->args[i]);
            watched.pid = pid;
            watched.started = steady::now();
            watched_agents.push_back(std::move(watched));
        }
        agent_record_free(agent);
    }
    return 0;
}

pid_t spawn_agent(const agent_record *agent)
{
    char *argv[AGENT_ARG_MAX + 2];
    int argc = 0;
    argv[argc++] = const_cast<char *>(agent->name);
    for (int i = 0; i < AGENT_ARG_MAX && agent->args[i] != nullptr; i++)
        argv[argc++] = agent->args[i];
    argv[argc] = nullptr;
    return start_program(agent->name, argv);
}

void watch_agents()
{
    auto now = steady::now();
    for (watched_agent &agent : watched_agents) {
        if (agent.pid > 0) {
            int status = 0;
            pid_t got = waitpid(agent.pid, &status, WNOHANG);
            if (got == agent.pid)
                ended(agent, status);
        } else if (now >= agent.restart_at) {
            restart(agent);
        }
    }
}

