// The agent handle: the manager's queue, the connect and its ACK, receiving, answering, traps.
#include "agent/message.h"
#include "agent/requests.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/msg.h>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

// How long a timed receive sleeps between two looks: a System V queue cannot be waited on with a
// time limit, and an agent's mail is seldom.
constexpr long POLL_NS = 10 * 1000 * 1000;
// Mail that comes for the agent before the ACK of its connect is kept for receive, at most this
// many (the manager sends an agent one set at a time).
constexpr size_t EARLY_MAIL_MAX = 16;

int system_error(qsmux_agent *agent, const char *what)
{
    return fail_with(&agent->error, QSMUX_ERR_SYSTEM, std::string(what) + ": " + strerror(errno));
}

// 1 with a message of *length bytes in agent->inbound, 0 when none came in time, or a negative
// code (the queue removed is reported as 1 with *removed set).
int take(qsmux_agent *agent, int timeout_ms, size_t *length, bool *removed)
{
    auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        // Longer messages are cut rather than left to block the mailbox; the decoder then refuses
        // what is missing.
        ssize_t got = msgrcv(agent->queue, &agent->inbound, sizeof agent->inbound.text, agent->mailbox,
                             MSG_NOERROR | (timeout_ms < 0 ? 0 : IPC_NOWAIT));
        if (got >= 0) {
            *length = static_cast<size_t>(got);
            return 1;
        }
        if (errno == EIDRM || errno == EINVAL) {
            *removed = true;
            return 1;
        }
        if (errno == EINTR && timeout_ms < 0)
            return fail_with(&agent->error, QSMUX_ERR_INTERRUPTED, "a signal ended the wait");
        if (errno != ENOMSG && errno != EINTR)
            return system_error(agent, "msgrcv");
        if (steady::now() >= deadline)
            return 0;
        timespec pause{0, POLL_NS};
        nanosleep(&pause, nullptr);
    }
}

int send_to_manager(qsmux_agent *agent, mail_message *message, size_t size, bool nowait, const char *what)
{
    if (size == 0)
        return fail_with(&agent->error, QSMUX_ERR_ARGUMENT, std::string("the ") + what + " does not fit its message");
    while (client_send(agent->queue, MANAGER_MAILBOX, message, size, nowait) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EIDRM || errno == EINVAL)
            return fail_with(&agent->error, QSMUX_ERR_NO_MANAGER, "the queue was removed: the manager stopped");
        return system_error(agent, "msgsnd");
    }
    return QSMUX_OK;
}

}  // namespace

extern "C" {

qsmux_agent *qsmux_agent_new(const char *name, int32_t mailbox)
{
    auto *agent = new (std::nothrow) qsmux_agent;
    if (agent == nullptr)
        return nullptr;
    agent->name = name != nullptr ? name : "";
    agent->mailbox = mailbox;
    return agent;
}

void qsmux_agent_free(qsmux_agent *agent)
{
    if (agent != nullptr && agent->connected)
        qsmux_agent_disconnect(agent);
    delete agent;
}

const char *qsmux_agent_error(const qsmux_agent *agent)
{
    return agent != nullptr ? agent->error.c_str() : "no agent";
}

int qsmux_agent_add_record(qsmux_agent *agent, qsmux_record *record)
{
    if (agent == nullptr || record == nullptr)
        return QSMUX_ERR_ARGUMENT;
    agent->records.push_back(record);
    return QSMUX_OK;
}

int qsmux_agent_connect(qsmux_agent *agent, int timeout_ms)
{
    if (agent == nullptr)
        return QSMUX_ERR_ARGUMENT;
    if (agent->name.empty() || agent->name.size() > QSMUX_AGENT_NAME_MAX)
        return fail_with(&agent->error, QSMUX_ERR_ARGUMENT,
                         "an agent's name has 1 to " + std::to_string(QSMUX_AGENT_NAME_MAX) + " characters");
    if (agent->mailbox <= MANAGER_MAILBOX)
        return fail_with(&agent->error, QSMUX_ERR_ARGUMENT,
                         "mailbox " + std::to_string(agent->mailbox) + " is not an agent's (2 or more)");
    agent->queue = client_queue_open();
    if (agent->queue < 0) {
        if (errno == ENOENT)
            return fail_with(&agent->error, QSMUX_ERR_NO_MANAGER, "no mail queue: is quorvelsmuxd running?");
        return system_error(agent, "msgget");
    }
    // Mail an earlier run left (an old ACK, sets the manager gave up on) must not pass for answers.
    while (msgrcv(agent->queue, &agent->inbound, sizeof agent->inbound.text, agent->mailbox, IPC_NOWAIT | MSG_NOERROR) >= 0) {
    }
    mail_message message;
    size_t size = named_request(&message, agent->mailbox, MAIL_CONNECT, agent->name, CLIENT_NAME_FIELD);
    int status = send_to_manager(agent, &message, size, false, "connect");
    if (status != QSMUX_OK)
        return status;
    auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
        size_t length = 0;
        bool removed = false;
        int got = take(agent, left > 0 ? static_cast<int>(left) : 0, &length, &removed);
        if (got < 0)
            return got;
        if (got == 0)
            return fail_with(&agent->error, QSMUX_ERR_TIMEOUT,
                             "no answer to the connect within " +
                                 (timeout_ms % 1000 == 0 ? std::to_string(timeout_ms / 1000) + " seconds"
                                                         : std::to_string(timeout_ms) + " ms"));
        if (removed)
            return fail_with(&agent->error, QSMUX_ERR_NO_MANAGER, "the queue was removed: the manager stopped");
        mail_reader reader(agent->inbound, length);
        int32_t command = 0;
        reader.i32(MAIL_COMMAND_AT, &command);
        if (command == MAIL_ACK) {
            agent->connected = true;
            return QSMUX_OK;
        }
        if (command == MAIL_NAK)
            return fail_with(&agent->error, QSMUX_ERR_REFUSED, "the manager refused the connect");
        // A set or a stop that came before the ACK: receive hands it over later.
        if (agent->early.size() < EARLY_MAIL_MAX)
            agent->early.push_back({agent->inbound, length});
    }
}

int qsmux_agent_disconnect(qsmux_agent *agent)
{
    if (agent == nullptr)
        return QSMUX_ERR_ARGUMENT;
    if (agent->queue < 0)
        return fail_with(&agent->error, QSMUX_ERR_STATE, "not connected");
    agent->connected = false;
    mail_message message;
    size_t size = named_request(&message, agent->mailbox, MAIL_DISCONNECT, agent->name, CLIENT_NAME_FIELD);
    return send_to_manager(agent, &message, size, true, "disconnect");
}

int qsmux_agent_receive(qsmux_agent *agent, int timeout_ms, qsmux_message *message)
{
    if (agent == nullptr || message == nullptr)
        return QSMUX_ERR_ARGUMENT;
    if (agent->queue < 0)
        return fail_with(&agent->error, QSMUX_ERR_STATE, "not connected");
    if (agent->set_waits)
        return fail_with(&agent->error, QSMUX_ERR_STATE, "the set received last waits for its answer");
    size_t length = 0;
    if (!agent->early.empty()) {
        agent->inbound = agent->early.front().message;
        length = agent->early.front().length;
        agent->early.erase(agent->early.begin());
    } else {
        bool removed = false;
        int got = take(agent, timeout_ms, &length, &removed);
        if (got < 0)
            return got;
        if (got == 0)
            return fail_with(&agent->error, QSMUX_ERR_TIMEOUT, "no mail");
        if (removed) {
            *message = qsmux_message{};
            message->kind = QSMUX_QUEUE_REMOVED;
            message->position = -1;
            agent->connected = false;
            return QSMUX_OK;
        }
    }
    int status = decode_message(agent, length, message);
    if (status == QSMUX_ERR_MALFORMED) {
        // The manager waits for an answer to whatever it sent as a set: a refusal ends its wait.
        std::string why = agent->error;
        agent->set_waits = true;
        qsmux_agent_answer(agent, 0);
        agent->error = why;
        return status;
    }
    agent->set_waits = message->kind == QSMUX_SET_CHECK || message->kind == QSMUX_SET_COMMIT;
    return status;
}

int qsmux_agent_answer(qsmux_agent *agent, int accept)
{
    if (agent == nullptr)
        return QSMUX_ERR_ARGUMENT;
    if (!agent->set_waits)
        return fail_with(&agent->error, QSMUX_ERR_STATE, "no set waits for an answer");
    agent->set_waits = false;
    mail_message message;
    size_t size = header_request(&message, agent->mailbox, accept ? MAIL_ACK : MAIL_NAK);
    return send_to_manager(agent, &message, size, false, "answer");
}

int qsmux_agent_trap(qsmux_agent *agent, const char *record, int32_t number, const int32_t *positions, size_t count,
                     const char *text)
{
    if (agent == nullptr)
        return QSMUX_ERR_ARGUMENT;
    if (agent->queue < 0)
        return fail_with(&agent->error, QSMUX_ERR_STATE, "not connected");
    if (record == nullptr || (positions == nullptr && count > 0))
        return fail_with(&agent->error, QSMUX_ERR_ARGUMENT, "a trap names a record and its item positions");
    std::vector<int32_t> items(positions, positions + count);
    mail_message message;
    size_t size = trap_request(&message, agent->mailbox, record, number, items, text != nullptr ? text : "");
    return send_to_manager(agent, &message, size, false, "trap request");
}

}  // extern "C"
