// A storage agent played by a thread on a real queue: it takes the messages of its mailbox, keeps
// them, and answers each with the next reply of its script.
#pragma once

#include "mail/message.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

// One message as the agent received it: its type and text bytes, read by protocol offset.
struct agent_mail {
    long mtype = 0;
    std::vector<unsigned char> text;

    // The protocol size: the text length, by the size convention.
    size_t size() const { return text.size(); }
    int32_t i32(size_t at) const;
    std::vector<unsigned char> bytes(size_t at, size_t count) const;
};

// A reply that the agent does not send: the manager's wait runs out.
constexpr int32_t NO_REPLY = 0;

class agent_thread {
public:
    // Answers message k with replies[k] (MAIL_ACK, MAIL_NAK or NO_REPLY), and with MAIL_ACK
    // after the script's end. `before_reply`, when given, runs after a message was taken and
    // before its reply goes out (other mail can then reach the manager's wait first).
    agent_thread(int queue, int32_t mailbox, std::vector<int32_t> replies = {},
                 std::function<void()> before_reply = nullptr);
    agent_thread(const agent_thread &) = delete;
    agent_thread &operator=(const agent_thread &) = delete;
    ~agent_thread();

    // Ends the thread after everything sent to the mailbox so far, and returns what it received.
    std::vector<agent_mail> stop();

private:
    void run();

    int queue_;
    int32_t mailbox_;
    std::vector<int32_t> replies_;
    std::function<void()> before_reply_;
    std::vector<agent_mail> received_;
    std::thread thread_;
};
