// Set forwarding: an SNMP set goes to the agent that owns the record, first as a check (phase 1)
// while the set is answered, then, on the master's commit, again as the commit (phase 2).
#pragma once

#include "lib/list.h"
#include "mail/message.h"

#include <cstddef>
#include <cstdint>

// The longest value a set request carries: its message then stays within MAIL_TEXT_MAX, the most
// the manager's own receive takes, and so within what an agent built on the same layout takes.
constexpr size_t SET_VALUE_MAX = MAIL_TEXT_MAX - SET_OVERHEAD;

// Phase 1 requests that their agent accepted, oldest first, waiting for the commit or rollback.
// The list owns the messages.
class pending_set_list {
public:
    pending_set_list() = default;
    pending_set_list(const pending_set_list &) = delete;
    pending_set_list &operator=(const pending_set_list &) = delete;
    ~pending_set_list();

    // Appends; false (the message stays the caller's) when no list node can be had.
    bool append(mail_message *message);
    // The oldest message, now the caller's; nullptr when there is none.
    mail_message *take();
    size_t count();

    // The master's request whose sets these are: one transaction, one request-id.
    int32_t request_id = 0;

private:
    list_of<mail_message> list_;
};

// A set PDU of `request_id` arrives. Sets still pending from another request belong to a
// transaction that the master never finished (it answered its client already): they are rolled
// back, with a log line, so that a later commit cannot apply a set its client saw fail.
void begin_set_request(int32_t request_id);

// Drops every pending set without sending anything (as a rollback does), with one log line that
// says `why`, when there is any.
void discard_pending_sets(const char *why);

// Empties the pending sets: each is sent again as phase 2 and waited for, unless `rollback` is
// set. Replies are not looked at. Returns 0.
int flush_pending_sets(bool rollback);
