// Queue transport. Sends hold the interval timer off so its signal cannot interrupt them; a
// blocking receive is meant to be interrupted by it.
#include "mail/queue.h"

#include "lib/host.h"
#include "lib/log.h"
#include "lib/shutdown.h"
#include "lib/timer.h"
#include "mail/state.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

namespace {

// Whether an existing queue is ours alone: made and owned by the daemon's user (root), and open
// to nobody else. Anyone can compute the key; a queue another user made first, or one that
// grants group or others any access, would hand that user the daemon's mail.
bool queue_is_private(const msqid_ds &settings)
{
    uid_t self = geteuid();
    return settings.msg_perm.uid == self && settings.msg_perm.cuid == self && (settings.msg_perm.mode & 077) == 0;
}

// The queue of `key` that already exists, when it is ours; otherwise logged and refused.
int existing_queue(key_t key)
{
    int id = msgget(key, 0);
    msqid_ds settings;
    if (id < 0 || msgctl(id, IPC_STAT, &settings) < 0) {
        log_printf(stderr, "msgget failed, errno = %d\n", errno);
        return -1;
    }
    if (!queue_is_private(settings)) {
        log_printf(stderr,
                   "%s: Queue %d of key 0x%08x refused: owner uid %d, creator uid %d, mode %03o; remove it with "
                   "ipcrm -q %d  (SMUX3040)\n",
                   PROGRAM_NAME, id, static_cast<unsigned>(key), static_cast<int>(settings.msg_perm.uid),
                   static_cast<int>(settings.msg_perm.cuid), static_cast<unsigned>(settings.msg_perm.mode & 0777), id);
        return QUEUE_FOREIGN;
    }
    return id;
}

}  // namespace

int queue_create()
{
    key_t key = ftok(host_path(QUEUE_KEY_PATH).c_str(), QUEUE_PROJECT);
    if (key == -1) {
        log_printf(stderr, "msgget failed, errno = %d\n", errno);
        return -1;
    }
    // Exclusive first, so that a queue someone else made under our key is never simply adopted.
    int id = msgget(key, IPC_CREAT | IPC_EXCL | QUEUE_MODE);
    if (id < 0 && errno == EEXIST)
        id = existing_queue(key);
    else if (id < 0)
        log_printf(stderr, "msgget failed, errno = %d\n", errno);
    if (id < 0)
        return id;
    msqid_ds settings;
    if (msgctl(id, IPC_STAT, &settings) < 0) {
        log_printf(stderr, "msgctl IPC_STAT failed, errno = %d\n", errno);
        return id;
    }
    settings.msg_qbytes += QUEUE_BYTES_RAISE;
    if (msgctl(id, IPC_SET, &settings) < 0)
        log_printf(stderr, "msgctl IPC_SET failed, errno = %d\n", errno);
    return id;
}

int queue_remove(int id)
{
    return msgctl(id, IPC_RMID, nullptr);
}

long long queue_now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

namespace {

// How often a send looks for room again: short against the wait, long against the cost of a try.
constexpr long RETRY_MS = 20;

int32_t command_of(const mail_message &message, size_t size)
{
    int32_t command = 0;
    mail_reader(message, size).i32(MAIL_COMMAND_AT, &command);
    return command;
}

void pause_ms(long ms)
{
    timespec pause = {0, ms * 1000000L};
    nanosleep(&pause, nullptr);
}

// The largest message the queue can hold: what a too long one is received into to learn its length.
size_t queue_message_max()
{
    long value = 0;
    if (FILE *limit = fopen("/proc/sys/kernel/msgmax", "r")) {
        if (fscanf(limit, "%ld", &value) != 1)
            value = 0;
        fclose(limit);
    }
    return value > 0 ? static_cast<size_t>(value) : 65536;
}

// The message at the head of the manager's mailbox is longer than the receive area: take it off.
int drop_too_long(int id)
{
    size_t max = queue_message_max();
    std::vector<unsigned char> area(sizeof(long) + max);
    ssize_t got = msgrcv(id, area.data(), max, MANAGER_MAILBOX, IPC_NOWAIT | MSG_NOERROR);
    if (got < 0)
        return errno == ENOMSG || errno == EINTR ? 0 : -1;
    log_printf(stderr, "%s: Mail message of %zd bytes dropped: longer than %zu  (SMUX3036)\n", PROGRAM_NAME, got,
               MAIL_TEXT_MAX);
    return QUEUE_DROPPED;
}

}  // namespace

int queue_send(int id, const mail_message *message, size_t size, long long deadline_ms)
{
    if (size > sizeof message->text)
        return -1;
    long long limit = queue_now_ms() + QUEUE_SEND_WAIT_SECONDS * 1000LL;
    if (deadline_ms > 0 && deadline_ms < limit)
        limit = deadline_ms;
    unsigned left = timer_stop();
    int sent;
    // A stop signal ends the wait for room: the shutdown that follows has its own bounded sends, and
    // the whole stop must fit in the service manager's 30 s.
    while ((sent = msgsnd(id, message, size, IPC_NOWAIT)) < 0 && (errno == EAGAIN || errno == EINTR) &&
           queue_now_ms() < limit && (shutdown_running || !shutdown_requested))
        pause_ms(RETRY_MS);
    if (sent < 0 && errno == EAGAIN)
        log_printf(stderr, "%s: Can't send mail %d to mailbox %ld: the queue stayed full  (SMUX3035)\n",
                   PROGRAM_NAME, command_of(*message, size), message->mtype);
    timer_start(left);
    return sent == 0 ? static_cast<int>(size) : -1;
}

int queue_receive(int id, mail_message *message, size_t capacity, bool nowait)
{
    if (capacity > sizeof message->text)
        capacity = sizeof message->text;
    ssize_t got = msgrcv(id, message, capacity, MANAGER_MAILBOX, nowait ? IPC_NOWAIT : 0);
    if (got >= 0)
        return static_cast<int>(got);
    if (errno == E2BIG)
        return drop_too_long(id);
    return errno == ENOMSG || errno == EINTR ? 0 : -1;
}

int queue_take_back(int id, long mailbox)
{
    std::vector<std::pair<mail_message, size_t>> others;
    int taken = 0;
    mail_message message;
    for (;;) {
        ssize_t got = msgrcv(id, &message, sizeof message.text, mailbox, IPC_NOWAIT | MSG_NOERROR);
        if (got < 0)
            break;
        if (command_of(message, static_cast<size_t>(got)) == MAIL_SET)
            taken++;
        else
            others.emplace_back(message, static_cast<size_t>(got));
    }
    // Only the manager writes to an agent's mailbox, so putting the rest back keeps their order.
    for (auto &[kept, size] : others)
        queue_send(id, &kept, size);
    return taken;
}
