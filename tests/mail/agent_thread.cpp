// The agent thread. It blocks SIGALRM so that the manager's reply wait, not the agent, is what
// the interval timer interrupts.
#include "tests/mail/agent_thread.h"

#include "mail/layout.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/msg.h>

namespace {

// The command the test sends to end the thread; real agents stop on it too.
constexpr int32_t STOP_COMMAND = MAIL_STOP;

// Sender is written at text offset 0 and command at 4, and only the header is sent. A send
// interrupted by a signal is retried; any other failure ends the loop.
void send(int queue, long mtype, int32_t sender, int32_t command)
{
    mail_message message = {};
    message.mtype = mtype;
    memcpy(message.text, &sender, sizeof sender);
    memcpy(message.text + 4, &command, sizeof command);
    while (msgsnd(queue, &message, MAIL_HEADER_SIZE, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

// `at` is a protocol offset that counts the mtype word, so MAIL_TYPE_WORD is taken off to index
// text. An offset before the text or a read past its end gives 0.
int32_t agent_mail::i32(size_t at) const
{
    int32_t value = 0;
    if (at >= MAIL_TYPE_WORD && at - MAIL_TYPE_WORD + sizeof value <= text.size())
        memcpy(&value, text.data() + (at - MAIL_TYPE_WORD), sizeof value);
    return value;
}

// The same offset rule as i32; a range that does not fit gives an empty vector.
std::vector<unsigned char> agent_mail::bytes(size_t at, size_t count) const
{
    if (at < MAIL_TYPE_WORD || at - MAIL_TYPE_WORD + count > text.size())
        return {};
    auto start = text.begin() + static_cast<std::ptrdiff_t>(at - MAIL_TYPE_WORD);
    return {start, start + static_cast<std::ptrdiff_t>(count)};
}

agent_thread::agent_thread(int queue, int32_t mailbox, std::vector<int32_t> replies,
                           std::function<void()> before_reply)
    : queue_(queue), mailbox_(mailbox), replies_(std::move(replies)), before_reply_(std::move(before_reply)),
      thread_([this] { run(); })
{
}

agent_thread::~agent_thread()
{
    stop();
}

// The stop message joins the queue behind everything sent so far, so run() takes all of that
// first. After the join the thread is no longer joinable, so a second call, such as the
// destructor's, sends nothing and returns the same mail.
std::vector<agent_mail> agent_thread::stop()
{
    if (thread_.joinable()) {
        send(queue_, mailbox_, 0, STOP_COMMAND);
        thread_.join();
    }
    return received_;
}

void agent_thread::run()
{
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    // The mask is per thread, so only this thread stops taking SIGALRM.
    pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
    for (;;) {
        mail_message message = {};
        // Using the mailbox as message type takes only this agent's mail, oldest first.
        ssize_t got = msgrcv(queue_, &message, sizeof message.text, mailbox_, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return;
        agent_mail mail{message.mtype, std::vector<unsigned char>(message.text, message.text + got)};
        // Only a stop with sender 0 ends the thread; the manager signs with the queue identifier,
        // so its stops are recorded like other mail.
        if (mail.i32(MAIL_COMMAND_AT) == STOP_COMMAND && mail.i32(MAIL_SENDER_AT) == 0)
            return;
        size_t k = received_.size();
        received_.push_back(std::move(mail));
        // Message k takes the script's k-th reply, and MAIL_ACK once the script is used up.
        int32_t reply = k < replies_.size() ? replies_[k] : MAIL_ACK;
        if (before_reply_)
            before_reply_();
        if (reply != NO_REPLY)
            send(queue_, MANAGER_MAILBOX, mailbox_, reply);
    }
}
