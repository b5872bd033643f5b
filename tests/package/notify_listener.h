// The service manager's end of the notify socket, for tests: a datagram socket whose path the
// daemon gets as $NOTIFY_SOCKET, and the messages that came on it, in order.
#pragma once

#include "lib/fd.h"

#include <string>
#include <vector>

class notify_listener {
public:
    explicit notify_listener(const std::string &path);
    bool bound() const { return static_cast<bool>(fd_); }
    std::string environment() const { return "NOTIFY_SOCKET=" + path_; }

    // Every message that came so far.
    const std::vector<std::string> &messages();
    // Waits up to 20 seconds until a message that starts with `prefix` came after the one the last
    // wait found; false when none did.
    bool wait_for(const std::string &prefix);
    // The messages, one a line in brackets, for failure output.
    std::string all();

private:
    bool receive(int wait_ms);

    std::string path_;
    unique_fd fd_;
    std::vector<std::string> messages_;
    size_t next_ = 0;  // the first message a wait looks at
};
