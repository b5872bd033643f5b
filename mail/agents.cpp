// Agent processes and the table of connected agents. Names are compared exactly; a connect and its
// disconnect read the name the same bounded way, so they always agree on it.
#include "mail/agents.h"

#include "config/state.h"
#include "lib/child.h"
#include "lib/command.h"
#include "lib/log.h"
#include "mail/dispatch.h"
#include "mail/queue.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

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

int spawn_agents()
{
    while (auto *agent = static_cast<agent_record *>(list_remove(&agent_table, LIST_HEAD))) {
        if (find_executable(agent->name) == nullptr) {
            log_printf(stderr, "%s: Can't find executable to fork: %s  (SMUX4023)\n", PROGRAM_NAME, agent->name);
        } else if (spawn_agent(agent) == -1) {
            agent_record_free(agent);
            return -1;
        }
        agent_record_free(agent);
    }
    return 0;
}

pid_t spawn_agent(const agent_record *agent)
{
    // Found along the daemon's PATH, run with the children's own environment (lib/child.h).
    const char *found = find_executable(agent->name);
    std::string path = found != nullptr ? found : agent->name;
    child_environment environment;
    char *argv[AGENT_ARG_MAX + 2];
    int argc = 0;
    argv[argc++] = const_cast<char *>(agent->name);
    for (int i = 0; i < AGENT_ARG_MAX && agent->args[i] != nullptr; i++)
        argv[argc++] = agent->args[i];
    argv[argc] = nullptr;

    pid_t pid = fork();
    if (pid == 0) {
        child_setup(-1, {});
        execve(path.c_str(), argv, environment.envp());
        log_printf(stderr, "%s: Can't exec agent: %s  (SMUX4024)\n", PROGRAM_NAME, agent->name);
        _exit(-1);
    }
    if (pid < 0) {
        log_printf(stderr, "%s: Can't fork agent: %s  (SMUX4025)\n", PROGRAM_NAME, agent->name);
        return -1;
    }
    return pid;
}
