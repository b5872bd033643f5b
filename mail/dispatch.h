// Reading the manager's mail: the main loop's poll, the mail commands, and the replies to set
// requests, which go to whoever listens for them (set forwarding) instead of being waited for.
#pragma once

#include "mail/message.h"

#include <cstddef>
#include <cstdint>

// Seconds an agent has to answer a set request.
constexpr int REPLY_WAIT_SECONDS = 10;

// What the dispatcher hands on instead of acting on it itself: an agent's reply to a set request
// (its mailbox and MAIL_ACK or MAIL_NAK), and an agent that has just connected (after its
// acknowledgement went out). Null members: nobody listens, the mail is dropped.
// `master_waits` says whether the master is blocked on an answer from this daemon (snmpd's SMUX
// master waits for a set's answer and serves nobody meanwhile): a trap request then waits in the
// dispatcher, since it would query that master (getone) and may run commands for seconds.
struct mail_listener {
    void (*reply)(int32_t sender, int32_t command) = nullptr;
    void (*connected)(int32_t mailbox) = nullptr;
    bool (*master_waits)() = nullptr;
};

// Trap requests held while the master waits; with that many held, no more mail is read until it
// answers (the set then ends by its own deadline at worst).
constexpr size_t MAIL_HELD_MAX = 64;

// What one read of the manager's mail did.
enum class mail_read {
    none,     // no message was there
    handled,  // one message was acted on, or dropped (an unknown command, logged)
    stop,     // a stop command: the caller shuts down
    failed,   // the receive failed (logged): the caller shuts down
};

// Takes at most one message from the queue without waiting and acts on it; held trap requests
// come first once the master no longer waits.
mail_read read_mail();

// Acts on one received message of `length` text bytes by its command; read_mail's dispatch, also
// the entry point for feeding messages to the dispatcher directly.
mail_read dispatch_mail(mail_message *message, size_t length);

// Fills the header (receiver, queue identifier as sender, command) and sends `size` bytes; a full
// queue is waited for until `deadline_ms` (queue_now_ms time; 0: the send's own bound). 0 or -1.
int mail_post(int32_t mailbox, int32_t command, mail_message *message, size_t size, long long deadline_ms = 0);

// Prints the named record with all its items on standard output (the dump command); 0 or -1.
int dump_object(const char *record_name);
