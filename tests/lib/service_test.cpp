// The notify socket protocol against real AF_UNIX datagram sockets, a path and an abstract name,
// as the service manager binds them.
#include "lib/service.h"

#include "lib/fd.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Binds a datagram socket at `name` (a leading '@' for an abstract one); -1 when that failed.
int listen_at(const std::string &name)
{
    // unique_fd closes the socket on the early return; release hands it to the caller only after
    // bind worked.
    unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sun_path - 1 bytes are copied, so the zeroed address keeps a terminator for a path
    // name.
    name.copy(address.sun_path, sizeof address.sun_path - 1);
    socklen_t length = sizeof address;
    // For an abstract name the '@' becomes the leading NUL, and the length covers just the family
    // and the name's bytes. "@ab" gives offsetof(sun_path) + 3, so no trailing NULs join the name.
    if (name[0] == '@') {
        address.sun_path[0] = '\0';
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    }
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr *>(&address), length) != 0)
        return -1;
    return fd.release();
}

// The datagram waiting at `fd`, or "" when there is none.
std::string received(int fd)
{
    char buffer[512];
    // MSG_DONTWAIT makes an empty socket give "" at once instead of blocking the test.
    ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return got < 0 ? "" : std::string(buffer, static_cast<size_t>(got));
}

struct notify_case {
    const char *name;
    std::string socket;  // $NOTIFY_SOCKET; "{path}" and "{abstract}" stand for the listeners
    bool unset;
    int result;
    int error;            // errno after -1
    const char *listener;  // "path", "abstract" or "" for none that receives it
};

// "/" plus sun_path - 1 characters fills sun_path exactly, leaving no byte for the terminator,
// hence EINVAL.
const std::string LONG_PATH = "/" + std::string(sizeof(sockaddr_un{}.sun_path) - 1, 'x');

// Unset or empty sends nothing and returns 0, a delivered datagram returns 1, and a bad name
// returns -1 with the errno shown.
const notify_case CASES[] = {
    {"unset", "", true, 0, 0, ""},
    {"empty", "", false, 0, 0, ""},
    {"a path", "{path}", false, 1, 0, "path"},
    {"an abstract name", "{abstract}", false, 1, 0, "abstract"},
    {"a relative path", "notify.sock", false, -1, EINVAL, ""},
    {"an empty abstract name", "@", false, -1, EINVAL, ""},
    {"a path too long for an address", LONG_PATH, false, -1, EINVAL, ""},
    {"a path without a listener", "{path}.gone", false, -1, ENOENT, ""},
};

class ServiceNotify : public testing::TestWithParam<notify_case> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qsmux-notify-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/notify.sock";
        // The pid in the abstract name keeps two test processes on one host from binding the same
        // name.
        abstract_ = "@qsmux-notify-test-" + std::to_string(getpid());
        path_listener_.reset(listen_at(path_));
        abstract_listener_.reset(listen_at(abstract_));
        ASSERT_TRUE(path_listener_);
        ASSERT_TRUE(abstract_listener_);
    }
    void TearDown() override
    {
        // Unsetting here keeps the value from reaching later tests; the listeners close with their
        // unique_fd members.
        unsetenv("NOTIFY_SOCKET");
        fs::remove_all(dir_);
    }

    std::string dir_, path_, abstract_;
    unique_fd path_listener_, abstract_listener_;
};

TEST_P(ServiceNotify, SendsOneDatagramWhereTheSocketIsNamed)
{
    const notify_case &c = GetParam();
    std::string socket = c.socket;
    // Only the "{path}" prefix is replaced, so "{path}.gone" names a file in the scratch directory
    // that has no listener, and the send fails with ENOENT.
    if (socket.rfind("{path}", 0) == 0)
        socket.replace(0, 6, path_);
    else if (socket == "{abstract}")
        socket = abstract_;
    if (c.unset)
        unsetenv("NOTIFY_SOCKET");
    else
        setenv("NOTIFY_SOCKET", socket.c_str(), 1);

    const char *state = "READY=1\nSTATUS=Registered 5 of 5 groups";
    // Clearing errno keeps a value left by an earlier call from matching the expected error.
    errno = 0;
    EXPECT_EQ(service_notify(state), c.result);
    if (c.result == -1) {
        EXPECT_EQ(errno, c.error);
    }
    std::string listener = c.listener;
    // Each listener is read once, so the named one must hold the state string and the other
    // nothing, which shows one datagram went only where named.
    EXPECT_EQ(received(path_listener_.get()), listener == "path" ? state : "");
    EXPECT_EQ(received(abstract_listener_.get()), listener == "abstract" ? state : "");
}

INSTANTIATE_TEST_SUITE_P(Sockets, ServiceNotify, testing::ValuesIn(CASES), case_name);

}  // namespace
