// Queue transport. Sends hold the interval timer off so its signal cannot interrupt them; a
// blocking receive is meant to be interrupted by it.
#include "mail/queue.h"

#include "lib/host.h"
#include "lib/log.h"
#include "lib/timer.h"
#include "mail/state.h"

#include <cerrno>
#include <sys/ipc.h>
#include <sys/msg.h>

int queue_create()
{
    key_t key = ftok(host_path(QUEUE_KEY_PATH).c_str(), QUEUE_PROJECT);
    int id = key == -1 ? -1 : msgget(key, IPC_CREAT | 0600);
    if (id < 0) {
        log_printf(stderr, "msgget failed, errno = %d\n", errno);
        return -1;
    }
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

int queue_send(int id, const mail_message *message, size_t size)
{
    if (size > sizeof message->text)
        return -1;
    unsigned left = timer_stop();
    int sent = msgsnd(id, message, size, 0);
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
    return errno == ENOMSG || errno == EINTR ? 0 : -1;
}
