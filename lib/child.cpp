// A clean start for the daemon's children.
#include "lib/child.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

const char *child_path_seam = CHILD_PATH;

namespace {

// The service manager's variables: its notify socket, passed sockets and watchdog.
constexpr const char *MANAGER_PREFIXES[] = {"NOTIFY_SOCKET=", "LISTEN_", "WATCHDOG_"};
// Most descriptors a child keeps open besides the standard three.
constexpr size_t KEEP_MAX = 4;

}  // namespace

bool child_keeps_variable(const std::string &entry)
{
    if (entry.rfind("PATH=", 0) == 0)
        return false;  // replaced by the children's own
    for (const char *prefix : MANAGER_PREFIXES)
        if (entry.rfind(prefix, 0) == 0)
            return false;
    return true;
}

child_environment::child_environment()
{
    for (char **e = environ; e != nullptr && *e != nullptr; e++)
        if (child_keeps_variable(*e))
            entries_.emplace_back(*e);
    entries_.push_back(std::string("PATH=") + child_path_seam);
    for (std::string &entry : entries_)
        pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
}

void child_setup(int input, std::initializer_list<int> keep)
{
    // Raising the nice value needs no privilege, so a child of the daemon at -20 can return to 0.
    setpriority(PRIO_PROCESS, 0, 0);
    umask(CHILD_UMASK);
    setsid();

    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int signo = 1; signo < NSIG; signo++)
        if (signo != SIGKILL && signo != SIGSTOP)
            sigaction(signo, &defaults, nullptr);  // the C library's own signals refuse, harmlessly
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    int in = input >= 0 ? input : open("/dev/null", O_RDONLY);
    if (in >= 0 && in != STDIN_FILENO)
        dup2(in, STDIN_FILENO);

    int kept[KEEP_MAX];
    size_t count = 0;
    for (int fd : keep)
        if (fd > STDERR_FILENO && count < KEEP_MAX)
            kept[count++] = fd;
    std::sort(kept, kept + count);
    unsigned from = STDERR_FILENO + 1;
    for (size_t i = 0; i < count; i++) {
        auto fd = static_cast<unsigned>(kept[i]);
        if (fd > from)
            close_range(from, fd - 1, 0);
        from = fd + 1;
    }
    close_range(from, ~0U, 0);
}
