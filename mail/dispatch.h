// Reading the manager's mail: the main loop's poll and the blocking wait for an agent's reply.
#pragma once

#include "mail/message.h"

#include <cstddef>
#include <cstdint>

// Seconds a blocking wait for a reply lasts: the timer's period while it blocks.
constexpr int REPLY_WAIT_SECONDS = 10;

// Handles at most one message (non-blocking: the oldest deferred one, else one from the queue), or
// waits for MAIL_ACK/MAIL_NAK, deferring other mail. Returns -1 (receive failed, unknown command),
// 0 (nothing, or handled), 1 (stop requested), or the reply's command.
int read_mail(bool nonblocking, int awaited);

// Acts on one received message of `length` text bytes by its command; read_mail's dispatch, also
// the entry point for feeding messages to the dispatcher directly. Same results as read_mail.
int dispatch_mail(mail_message *message, size_t length);

// Fills the header (receiver, queue identifier as sender, command) and sends `size` bytes; with
// `wait`, succeeds only when the first reply that arrives within the wait is MAIL_ACK.
int mail_send(int32_t mailbox, int32_t command, mail_message *message, size_t size, bool wait);

// Prints the named record with all its items on standard output (the dump command); 0 or -1.
int dump_object(const char *record_name);

// Messages kept during a reply wait, for later polls; how many there are now.
size_t deferred_mail_count();
