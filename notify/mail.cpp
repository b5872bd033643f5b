// The text travels through "/tmp/mail.<pid>". The daemon runs as root in a directory every user
// can write, so the file is made afresh and exclusively: never opened through a link or over a
// file someone planted, readable by root alone, and removed on every path.
#include "notify/mail.h"

#include "config/cfg.h"
#include "config/state.h"
#include "lib/command.h"
#include "lib/fd.h"
#include "lib/host.h"
#include "lib/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t MAIL_LINE_SIZE = 2048;   // "/bin/su root -c \"%s < %s\""
constexpr size_t MAIL_OUTPUT_SIZE = 80;   // the command's output is not looked at
// Attempts to make the file when someone keeps planting one at its name between our unlink and open.
constexpr int MAIL_FILE_TRIES = 3;

// Replaces whatever stands at `path` by a new empty file of ours; -1 with errno when it cannot.
int create_private(const std::string &path)
{
    for (int i = 0; i < MAIL_FILE_TRIES; i++) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        if (unlink(path.c_str()) < 0 && errno != ENOENT)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

int send_mail(const char *command, const char *text)
{
    char name[64];
    snprintf(name, sizeof name, "/tmp/mail.%d", static_cast<int>(getpid()));
    std::string path = host_path(name);

    int fd = create_private(path);
    if (fd < 0) {
        log_printf(stderr, "%s: Can't %s file: %s (SMUX3020)\n", "send_mail", "open", path.c_str());
        return -1;
    }
    bool written = write_all(fd, text, strlen(text));
    close(fd);
    if (!written) {
        unlink(path.c_str());
        log_printf(stderr, "%s: Can't %s file: %s (SMUX3020)\n", "send_mail", "write", path.c_str());
        return -1;
    }

    char line[MAIL_LINE_SIZE];
    char output[MAIL_OUTPUT_SIZE];
    int length = snprintf(line, sizeof line, "/bin/su root -c \"%s < %s\"", command, path.c_str());
    if (length < 0 || static_cast<size_t>(length) >= sizeof line || run_command(line, output, sizeof output) != 0)
        log_printf(stderr, "%s: Can't send UNIX mail message: %s  (SMUX3021)\n", "send_mail", command);
    unlink(path.c_str());
    return 0;
}

int notify_mail(const char *text)
{
    list_head cursor = alarm_Q;
    while (auto *entry = static_cast<alarm_entry *>(list_next(&alarm_Q, &cursor, LIST_FORWARD))) {
        if (entry->kind == KEYWORD_MAIL && send_mail(entry->command, text) != 0)
            return -1;
    }
    return 0;
}
