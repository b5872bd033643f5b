// How every program the daemon starts begins: agents, mail commands, getone and the other host
// commands. The daemon runs as root at nice -20, maybe in a terminal's session, with the service
// manager's sockets in its environment; none of that may reach a child by accident.
#pragma once

#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <vector>

// What a child (and the daemon itself) creates is writable by its owner alone.
constexpr mode_t CHILD_UMASK = 022;
// Every child's search path. The daemon's own PATH serves only to find agent programs and getone.
constexpr const char *CHILD_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// The search path children get: CHILD_PATH; tests put their stand-ins for host commands in front.
extern const char *child_path_seam;

// The environment of a child, made before fork: the daemon's own without the service manager's
// variables (NOTIFY_SOCKET, LISTEN_*, WATCHDOG_*: they speak for the daemon's process alone), and
// PATH set to child_path_seam (CHILD_PATH). QUORVELSMUXD_ROOT stays: agents find the queue through it.
class child_environment {
public:
    child_environment();
    child_environment(const child_environment &) = delete;
    child_environment &operator=(const child_environment &) = delete;
    char *const *envp() const { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char *> pointers_;
};

// Whether a variable of the daemon's environment stays in a child's ("NAME=value").
bool child_keeps_variable(const std::string &entry);

// In a child between fork and exec, async-signal-safe calls only: priority 0, CHILD_UMASK, a
// session of its own (no controlling terminal; a terminal's signals reach neither it through the
// daemon's process group nor the daemon through its), every signal at its default and none
// blocked, standard input from `input` (-1: /dev/null), and every descriptor above the standard
// three closed but those in `keep`.
void child_setup(int input, std::initializer_list<int> keep);
