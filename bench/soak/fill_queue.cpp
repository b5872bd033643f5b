// soak_fill_queue: fills the manager's queue up to its byte limit from outside, with mail for a
// mailbox that nobody reads, keeps it full for a while, then takes that mail away again.
#include "agent/requests.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/msg.h>

namespace {

// Far above any mailbox an agent of the example setup picks, so no process takes this mail.
constexpr long UNREAD_MAILBOX = 424242;
// The largest text the manager receives: the filler's messages look like real mail in size.
constexpr size_t FILL_MESSAGE_MAX = MAIL_TEXT_MAX;
// How often the hold tops the queue up again: room that a receiver frees is taken back quickly,
// so senders to the manager find the queue full for the whole hold.
constexpr long TOP_UP_NANOSECONDS = 20 * 1000 * 1000;
// A hold longer than an hour is a typing error, not a soak schedule.
constexpr long HOLD_SECONDS_MAX = 3600;

volatile sig_atomic_t stop_requested = 0;

void on_stop(int)
{
    stop_requested = 1;
}

// Without SA_RESTART, so a stop signal ends the hold's sleep at once; the mail is removed anyway.
void install_signals()
{
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_stop;
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signo, &action, nullptr);
}

struct fill_count {
    long messages = 0;
    unsigned long bytes = 0;
};

// Sends as much as the queue takes without waiting: messages of the largest size first, then
// halves the size on each refusal down to one byte, so the queue ends exactly at its limit.
// False when the queue is gone or a send fails for another reason than a full queue.
bool fill(int queue, mail_message *message, fill_count *count)
{
    size_t size = FILL_MESSAGE_MAX;
    while (size > 0) {
        if (msgsnd(queue, message, size, IPC_NOWAIT) == 0) {
            count->messages++;
            count->bytes += size;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            fprintf(stderr, "soak_fill_queue: send failed: %s\n", strerror(errno));
            return false;
        }
        size /= 2;
    }
    return true;
}

// Takes every message of the unread mailbox off the queue; how many and how many bytes.
fill_count drain(int queue, mail_message *message)
{
    fill_count count;
    for (;;) {
        ssize_t got = msgrcv(queue, message, FILL_MESSAGE_MAX, UNREAD_MAILBOX, IPC_NOWAIT | MSG_NOERROR);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return count;
        count.messages++;
        count.bytes += static_cast<unsigned long>(got);
    }
}

bool queue_status(int queue, msqid_ds *status)
{
    if (msgctl(queue, IPC_STAT, status) == 0)
        return true;
    fprintf(stderr, "soak_fill_queue: cannot read the queue's status: %s\n", strerror(errno));
    return false;
}

double seconds_since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Keeps the queue full until `seconds` have passed or a stop signal came; what the top-ups added.
fill_count hold(int queue, mail_message *message, long seconds)
{
    fill_count topped;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (stop_requested == 0 && seconds_since(start) < static_cast<double>(seconds)) {
        timespec pause = {0, TOP_UP_NANOSECONDS};
        nanosleep(&pause, nullptr);
        if (!fill(queue, message, &topped))
            break;
    }
    return topped;
}

}  // namespace

int main(int argc, char **argv)
{
    char *end = nullptr;
    long seconds = argc == 2 ? strtol(argv[1], &end, 10) : -1;
    if (argc != 2 || end == argv[1] || *end != '\0' || seconds < 0 || seconds > HOLD_SECONDS_MAX) {
        fprintf(stderr, "usage: soak_fill_queue SECONDS\n"
                        "Fills the quorvelsmuxd queue (below $QUORVELSMUXD_ROOT) to its byte limit with mail for\n"
                        "mailbox %ld, keeps it full for SECONDS (0 to %ld), then removes that mail.\n",
                UNREAD_MAILBOX, HOLD_SECONDS_MAX);
        return 2;
    }
    install_signals();
    int queue = client_queue_open();
    if (queue < 0) {
        fprintf(stderr, "soak_fill_queue: no mail queue: %s\n", strerror(errno));
        return 1;
    }
    static mail_message message;  // the filler's content means nothing; zeros are as good as any
    message.mtype = UNREAD_MAILBOX;

    fill_count filled;
    bool ok = fill(queue, &message, &filled);
    msqid_ds status = {};
    bool known = queue_status(queue, &status);
    fill_count topped = ok ? hold(queue, &message, seconds) : fill_count{};
    fill_count removed = drain(queue, &message);
    // One line of key=value pairs for the soak's report.
    printf("limit=%lu used_after_fill=%lu messages_after_fill=%lu filled_messages=%ld filled_bytes=%lu "
           "topped_up_messages=%ld topped_up_bytes=%lu removed_messages=%ld removed_bytes=%lu\n",
           known ? static_cast<unsigned long>(status.msg_qbytes) : 0UL,
           known ? static_cast<unsigned long>(status.msg_cbytes) : 0UL,
           known ? static_cast<unsigned long>(status.msg_qnum) : 0UL, filled.messages, filled.bytes, topped.messages,
           topped.bytes, removed.messages, removed.bytes);
    return ok && known ? 0 : 1;
}
