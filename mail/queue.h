// The shared System V message queue: creation, removal, and the two transfer operations.
#pragma once

#include "mail/message.h"

#include <cstddef>

// Key: ftok of this host path (it must exist) and the suite's project number.
constexpr const char *QUEUE_KEY_PATH = "/opt/zelmar/storage";
constexpr int QUEUE_PROJECT = 90917;
// Every start grows the queue's byte limit by this much.
constexpr unsigned QUEUE_BYTES_RAISE = 4096;

// The queue's mode: the daemon's user (root) alone. Agents run as that user.
constexpr int QUEUE_MODE = 0600;
// queue_create's result for a queue of the key that is not the daemon's alone (logged, SMUX3040):
// it must not be used, and it is not the daemon's to remove.
constexpr int QUEUE_FOREIGN = -2;
// Creates the queue exclusively with QUEUE_MODE, or opens the one of the key that an earlier run
// left when the daemon's user made and owns it and it grants nothing to group or others; then
// raises its byte limit. Returns its identifier, QUEUE_FOREIGN, or -1.
int queue_create();
// Removes the queue; returns the system's result.
int queue_remove(int id);
// A send waits at most this long for room: an agent that never reads its mailbox can fill the
// queue's byte limit, and no send may then stop the daemon (and snmpd, waiting on it) for good.
constexpr int QUEUE_SEND_WAIT_SECONDS = 10;

// Milliseconds of the monotonic clock, the time base of send deadlines.
long long queue_now_ms();

// Sends `size` text bytes with the timer held off, waiting for room on a full queue until
// QUEUE_SEND_WAIT_SECONDS have passed, or until `deadline_ms` when that comes first (0: no earlier
// deadline), or at once when a shutdown was asked for (the shutdown's own sends excepted).
// Returns size, or -1; a message that found no room is logged (SMUX3035).
int queue_send(int id, const mail_message *message, size_t size, long long deadline_ms = 0);

// queue_receive's result for a message longer than the receive area: it was taken off the queue
// and dropped, with a log line naming its length (SMUX3036), so that it cannot block the mailbox.
constexpr int QUEUE_DROPPED = -2;
// Receives the oldest message for the manager, at most `capacity` text bytes. Returns its text
// length; 0 when there is none (non-blocking) or the wait was interrupted; QUEUE_DROPPED; -1 on
// other failures.
int queue_receive(int id, mail_message *message, size_t capacity, bool nowait);

// Takes the manager's set requests that are still waiting in `mailbox` back off the queue (its
// owner has not read them and never answered): undeliverable mail does not pile up. Other mail
// for that mailbox is put back. Returns how many requests were taken back.
int queue_take_back(int id, long mailbox);
