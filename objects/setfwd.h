// Set forwarding: an SNMP set goes to the agent that owns the record, first as a check (phase 1)
// while the set is answered, then, on the master's commit, again as the commit (phase 2).
#pragma once

#include "lib/list.h"
#include "mail/message.h"

#include <cstddef>
#include <cstdint>
#include <memory>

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

// Set forwarding in the background, for a session that must keep answering while an agent thinks
// (AgentX: the master resends a request it has no answer for within a second). With
// sets_in_background (objects/state.h), registry_value_set posts phase 1 and returns SET_IN_FLIGHT;
// one request waits at a time.
constexpr int SET_IN_FLIGHT = -4;

// A request that waits for its agent's reply while the session goes on.
struct set_request_waiting {
    std::unique_ptr<mail_message> message;  // null: nothing waits
    int32_t owner = 0;
    int32_t phase = 0;
    long long deadline_ms = 0;
};

// The session that sent a phase 1 is gone: its request is taken back and forgotten (a late reply
// is dropped as any stray one).
void abandon_phase1();

// Whether a request waits for a reply, or committed sets wait to go out.
bool sets_busy();
// The waiting phase 1, when its reply (or the end of its wait) has come: 0 accepted (it is pending
// now), -3 not accepted (refused, no reply, receive failed: the request is taken back). SET_IN_FLIGHT
// while it waits; -1 when no phase 1 waits.
int phase1_outcome();
// The master committed: the pending sets go out as phase 2, one after the other as their replies
// come (commit_poll drives them); a commit that is not accepted is logged (SMUX3037).
void commit_in_background();
void commit_poll();
// The master undid or cleaned up the transaction: pending sets and commits not sent yet are
// dropped. Returns whether a phase 2 of it had gone out already (it cannot be taken back).
bool rollback_in_background();
