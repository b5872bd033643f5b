// The queue transport on a real System V queue (the test runs in a private IPC namespace).
#include "mail/queue.h"

#include "lib/timer.h"
#include "tests/support.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Queue : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root_ / "opt/zelmar/storage");
    }
    void TearDown() override
    {
        if (id_ >= 0)
            queue_remove(id_);
    }
    key_t key() const { return ftok((root_ / "opt/zelmar/storage").c_str(), QUEUE_PROJECT); }
    size_t qbytes() const
    {
        msqid_ds ds;
        return msgctl(id_, IPC_STAT, &ds) == 0 ? ds.msg_qbytes : 0;
    }
    void put(long mtype, const char *text, size_t size)
    {
        mail_message m = {};
        m.mtype = mtype;
        memcpy(m.text, text, strlen(text));
        ASSERT_EQ(queue_send(id_, &m, size), static_cast<int>(size));
    }

    scratch_root root_{"queue"};
    int id_ = -1;
};

TEST_F(Queue, CreateOpensTheSameQueueAndRaisesItsLimitEachTime)
{
    // Leave room for two raises below the system's limit, as a queue left from earlier runs
    // would have, so the raise succeeds without CAP_SYS_RESOURCE.
    int pre = msgget(key(), IPC_CREAT | 0600);
    ASSERT_GE(pre, 0);
    id_ = pre;
    msqid_ds ds;
    ASSERT_EQ(msgctl(pre, IPC_STAT, &ds), 0);
    size_t start = ds.msg_qbytes - 2 * QUEUE_BYTES_RAISE;
    ds.msg_qbytes = start;
    ASSERT_EQ(msgctl(pre, IPC_SET, &ds), 0);

    EXPECT_EQ(queue_create(), pre);
    EXPECT_EQ(qbytes(), start + QUEUE_BYTES_RAISE);
    EXPECT_EQ(queue_create(), pre);
    EXPECT_EQ(qbytes(), start + 2 * QUEUE_BYTES_RAISE);
    ASSERT_EQ(msgctl(pre, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
}

// Anyone can compute the key. A queue of the key that root did not make, or that others may use,
// is refused with a line that says how to remove it, and left as it is: messages and all.
struct squat_case {
    const char *name;
    bool by_nobody;        // made by uid nobody rather than by root
    int mode;
    int give_to = -1;      // then its owner is set to this uid
};

class Squatted : public Queue, public testing::WithParamInterface<squat_case> {};

constexpr uid_t NOBODY = 65534;

TEST_P(Squatted, QueueIsRefusedAndLeftAlone)
{
    const squat_case &c = GetParam();
    key_t k = key();
    // Made, filled and handed on in a child: a user without privileges can do all of it.
    pid_t child = fork();
    if (child == 0) {
        if (c.by_nobody && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
            _exit(2);
        int id = msgget(k, IPC_CREAT | IPC_EXCL | c.mode);
        mail_message stop = {};
        stop.mtype = MANAGER_MAILBOX;
        stop.text[4] = MAIL_STOP;
        if (id < 0 || msgsnd(id, &stop, MAIL_HEADER_SIZE, 0) != 0)
            _exit(3);
        msqid_ds ds;
        if (c.give_to >= 0 && (msgctl(id, IPC_STAT, &ds) != 0 || (ds.msg_perm.uid = static_cast<uid_t>(c.give_to),
                                                                  msgctl(id, IPC_SET, &ds) != 0)))
            _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    int squatted = msgget(k, 0);
    ASSERT_GE(squatted, 0);
    id_ = squatted;  // removed by the test, never by the daemon

    testing::internal::CaptureStderr();
    EXPECT_EQ(queue_create(), QUEUE_FOREIGN);
    std::string said = testing::internal::GetCapturedStderr();
    msqid_ds ds;
    ASSERT_EQ(msgctl(squatted, IPC_STAT, &ds), 0);
    EXPECT_NE(said.find(": Queue " + std::to_string(squatted) + " of key "), std::string::npos) << said;
    EXPECT_NE(said.find("owner uid " + std::to_string(ds.msg_perm.uid) + ", creator uid " +
                        std::to_string(ds.msg_perm.cuid)),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("remove it with ipcrm -q " + std::to_string(squatted) + "  (SMUX3040)\n"), std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(ds.msg_qnum, 1u) << "the squatter's message is still there, unread";
}

INSTANTIATE_TEST_SUITE_P(Table, Squatted,
                         testing::Values(squat_case{"made by another user", true, 0600},
                                         squat_case{"made by another user open to all", true, 0666},
                                         squat_case{"made by another user and given to root", true, 0600, 0},
                                         squat_case{"made by root open to all", false, 0666},
                                         squat_case{"made by root open to its group", false, 0640},
                                         squat_case{"made by root and given to another user", false, 0600,
                                                    static_cast<int>(NOBODY)}),
                         case_name);

TEST_F(Queue, CreateFailsWithoutTheKeyPath)
{
    fs::remove(root_ / "opt/zelmar/storage");
    testing::internal::CaptureStderr();
    EXPECT_EQ(queue_create(), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("msgget failed, errno = "), std::string::npos);
}

TEST_F(Queue, ReceiveTakesOnlyTheManagersMailInOrder)
{
    id_ = queue_create();
    ASSERT_GE(id_, 0);
    mail_message m;
    EXPECT_EQ(queue_receive(id_, &m, MAIL_TEXT_MAX, true), 0);  // empty: 0, not -1

    put(2, "for an agent", 16);
    put(MANAGER_MAILBOX, "first", 12);
    put(MANAGER_MAILBOX, "second", 20);
    EXPECT_EQ(queue_receive(id_, &m, MAIL_TEXT_MAX, true), 12);
    EXPECT_EQ(memcmp(m.text, "first", 5), 0);
    EXPECT_EQ(queue_receive(id_, &m, MAIL_TEXT_MAX, true), 20);
    EXPECT_EQ(memcmp(m.text, "second", 6), 0);
    EXPECT_EQ(queue_receive(id_, &m, MAIL_TEXT_MAX, true), 0);  // the type 2 message is not ours
    msqid_ds ds;
    ASSERT_EQ(msgctl(id_, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_qnum, 1u);
}

// A message longer than the manager takes would block its mailbox for good: it is taken off and
// dropped with a line naming its length, and the next message is received as usual.
TEST_F(Queue, OverlongMessageIsTakenOffAndDropped)
{
    id_ = queue_create();
    ASSERT_GE(id_, 0);
    std::vector<unsigned char> area(sizeof(long) + 6000);
    long manager = MANAGER_MAILBOX;
    memcpy(area.data(), &manager, sizeof manager);
    ASSERT_EQ(msgsnd(id_, area.data(), 6000, 0), 0);
    mail_message m = {};
    m.mtype = MANAGER_MAILBOX;
    ASSERT_EQ(queue_send(id_, &m, 12), 12);
    testing::internal::CaptureStderr();
    EXPECT_EQ(queue_receive(id_, &m, MAIL_TEXT_MAX, true), QUEUE_DROPPED);
    EXPECT_EQ(untimed(testing::internal::GetCapturedStderr()),
              "quorvelsmuxd: Mail message of 6000 bytes dropped: longer than 4096  (SMUX3036)\n");
    EXPECT_EQ(queue_receive(id_, &m, MAIL_TEXT_MAX, true), 12);
}

// An agent that never reads can fill the queue: a send gives up at its bound with one line.
TEST_F(Queue, SendOnAFullQueueGivesUpAtItsDeadline)
{
    id_ = queue_create();
    ASSERT_GE(id_, 0);
    mail_message m = {};
    m.mtype = 7;
    while (msgsnd(id_, &m, 512, IPC_NOWAIT) == 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    mail_writer(m).i32(MAIL_COMMAND_AT, MAIL_SET);
    testing::internal::CaptureStderr();
    EXPECT_EQ(queue_send(id_, &m, 512, queue_now_ms() + 200), -1);
    EXPECT_EQ(untimed(testing::internal::GetCapturedStderr()),
              "quorvelsmuxd: Can't send mail 23 to mailbox 7: the queue stayed full  (SMUX3035)\n");
}

TEST_F(Queue, TakeBackRemovesOnlyTheManagersSetRequests)
{
    id_ = queue_create();
    ASSERT_GE(id_, 0);
    mail_message m = {};
    m.mtype = 7;
    for (int32_t command : {MAIL_SET, MAIL_ACK, MAIL_SET}) {
        mail_writer(m).i32(MAIL_COMMAND_AT, command);
        ASSERT_EQ(queue_send(id_, &m, 12), 12);
    }
    m.mtype = 8;
    mail_writer(m).i32(MAIL_COMMAND_AT, MAIL_SET);
    ASSERT_EQ(queue_send(id_, &m, 12), 12);
    EXPECT_EQ(queue_take_back(id_, 7), 2);
    ASSERT_EQ(msgrcv(id_, &m, MAIL_TEXT_MAX, 7, IPC_NOWAIT), 12);
    int32_t command = 0;
    mail_reader(m, 12).i32(MAIL_COMMAND_AT, &command);
    EXPECT_EQ(command, MAIL_ACK);
    EXPECT_EQ(msgrcv(id_, &m, MAIL_TEXT_MAX, 8, IPC_NOWAIT), 12) << "another mailbox keeps its mail";
}

TEST_F(Queue, TimerSignalEndsABlockingReceiveAndSendKeepsTheTimer)
{
    id_ = queue_create();
    ASSERT_GE(id_, 0);
    struct sigaction act = {};
    act.sa_handler = alarm_tick;  // no SA_RESTART, as the daemon installs it
    ASSERT_EQ(sigaction(SIGALRM, &act, nullptr), 0);
    alarm_period = 100;  // one tick only

    mail_message m;
    poll_flag = 0;
    alarm(1);
    EXPECT_EQ(queue_receive(id_, &m, MAIL_TEXT_MAX, false), 0);
    EXPECT_EQ(poll_flag, 1);

    // The send stops the timer around itself and gives it back its remaining time.
    alarm(50);
    m.mtype = 3;
    ASSERT_EQ(queue_send(id_, &m, 12), 12);
    unsigned left = alarm(0);
    EXPECT_GE(left, 49u);
    EXPECT_LE(left, 50u);
    alarm_period = 1;
    signal(SIGALRM, SIG_DFL);
}

}  // namespace
