// A bound AF_UNIX datagram socket that collects what the daemon tells the service manager.
#include "tests/package/notify_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

// The daemon gets ready within seconds; a loaded machine may take several.
constexpr int WAIT_MS = 20000;
// Larger than any status line the daemon sends.
constexpr size_t MESSAGE_SIZE = 1024;

}  // namespace

notify_listener::notify_listener(const std::string &path) : path_(path)
{
    fd_.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd_ && bind(fd_.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        fd_.reset();
}

const std::vector<std::string> &notify_listener::messages()
{
    while (receive(0)) {
    }
    return messages_;
}

bool notify_listener::wait_for(const std::string &prefix)
{
    for (;; next_++) {
        while (next_ >= messages_.size())
            if (!receive(WAIT_MS))
                return false;
        if (messages_[next_].rfind(prefix, 0) == 0) {
            next_++;
            return true;
        }
    }
}

std::string notify_listener::all()
{
    std::string text;
    for (const std::string &message : messages())
        text += "[" + message + "]\n";
    return text;
}

bool notify_listener::receive(int wait_ms)
{
    pollfd readable{fd_.get(), POLLIN, 0};
    if (poll(&readable, 1, wait_ms) != 1)
        return false;
    char buffer[MESSAGE_SIZE];
    ssize_t got = recv(fd_.get(), buffer, sizeof buffer, 0);
    if (got < 0)
        return false;
    messages_.emplace_back(buffer, static_cast<size_t>(got));
    return true;
}
