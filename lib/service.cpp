// The notify socket protocol: one AF_UNIX datagram per state change to $NOTIFY_SOCKET.
#include "lib/service.h"

#include "lib/fd.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

// The address $NOTIFY_SOCKET names and its length; false when it names none. An abstract name
// has no terminator: its length counts exactly its bytes, the '@' standing for the leading NUL,
// while a path needs room for its terminator.
bool notify_address(const char *name, sockaddr_un *address, socklen_t *length)
{
    size_t size = strlen(name);
    bool abstract = name[0] == '@';
    if ((name[0] != '/' && !abstract) || size < 2 || size + (abstract ? 0 : 1) > sizeof address->sun_path)
        return false;
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    memcpy(address->sun_path, name, size);
    if (abstract) {
        address->sun_path[0] = '\0';
        *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size);
    } else {
        *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + 1);
    }
    return true;
}

}  // namespace

int service_notify(const char *state)
{
    const char *name = getenv("NOTIFY_SOCKET");
    if (name == nullptr || *name == '\0')
        return 0;
    sockaddr_un address;
    socklen_t length = 0;
    if (!notify_address(name, &address, &length)) {
        errno = EINVAL;
        return -1;
    }
    unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return -1;
    // A datagram socket sends the whole state or nothing; MSG_NOSIGNAL keeps a vanished listener
    // from raising SIGPIPE in the daemon.
    ssize_t sent = sendto(fd.get(), state, strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&address), length);
    return sent < 0 ? -1 : 1;
}
