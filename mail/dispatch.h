// Reading the manager's mail: the main loop's poll and the blocking wait for an agent's reply.
#pragma once

#include "mail/message.h"

#include <cstddef>
#include <cstdint>

// Seconds a blocking wait for a reply lasts: the timer's period while it blocks.
constexpr int REPLY_WAIT_SECONDS = 10;

// Any sender, for read_mail's `from`.
constexpr int32_t ANY_SENDER = -1;

// Handles at most one message (non-blocking: the oldest deferred one, else one from the queue), or
// waits for MAIL_ACK/MAIL_NAK, deferring other mail. A wait takes a reply only from `from` (the
// mailbox the request went to); a reply from anyone else is logged and dropped (SMUX3034).
// Returns -1 (receive failed, unknown command), 0 (nothing, or handled), 1 (stop requested), or
// the reply's command.
int read_mail(bool nonblocking, int awaited, int32_t from = ANY_SENDER);

// Acts on one received message of `length` text bytes by its command; read_mail's dispatch, also
// the entry point for feeding messages to the dispatcher directly. Same results as read_mail.
int dispatch_mail(mail_message *message, size_t length);

// Fills the header (receiver, queue identifier as sender, command) and sends `size` bytes. Without
// `wait` 0 or -1 as the send went (a send gives up on a queue that stays full); with `wait`, 0 only
// when the request was accepted (mail_request).
int mail_send(int32_t mailbox, int32_t command, mail_message *message, size_t size, bool wait);

// Fills the header and sends without waiting for a reply; a full queue is waited for until
// `deadline_ms` (queue_now_ms time; 0: the send's own bound). 0 or -1.
int mail_post(int32_t mailbox, int32_t command, mail_message *message, size_t size, long long deadline_ms = 0);

// What became of a request sent with a wait for its reply.
enum class mail_outcome { accepted, refused, no_reply, not_sent };
// Sends a request to `mailbox` and waits for that mailbox's reply. Replies from it that still wait
// in the manager's mailbox (late answers to an earlier request that timed out) are dropped first,
// so they cannot decide this one. When no reply comes within the wait, the request is taken back
// off the queue if its receiver has not read it.
mail_outcome mail_request(int32_t mailbox, int32_t command, mail_message *message, size_t size);
// The two halves of mail_request for a caller that must not block while the receiver thinks (the
// AgentX session answers other requests meanwhile): mail_request_post drops the receiver's late
// replies and sends (0 or -1); read_reply then takes, without waiting, the receiver's reply when it
// is there (MAIL_ACK or MAIL_NAK; 0 while none; -1 when the receive failed). Replies from anyone
// else are dropped and other mail is kept for later polls, as during a blocking wait. A caller that
// gives up on the reply takes its request back with queue_take_back.
int mail_request_post(int32_t mailbox, int32_t command, mail_message *message, size_t size);
int read_reply(int32_t from);

// "accepted", "refused", "no reply", "not sent", for log lines.
const char *mail_outcome_text(mail_outcome outcome);

// Prints the named record with all its items on standard output (the dump command); 0 or -1.
int dump_object(const char *record_name);

// Messages kept during a reply wait, for later polls; how many there are now.
size_t deferred_mail_count();
