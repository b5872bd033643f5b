// The queue transport on a real System V queue (the test runs in a private IPC namespace).
#include "mail/queue.h"

#include "lib/timer.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/msg.h>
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
