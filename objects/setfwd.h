// Set forwarding: an SNMP set goes to the agent that owns the record, first as a check (phase 1)
// while the set is answered, then, on the master's commit, again as the commit (phase 2). One
// engine for both transports: each turns its set PDUs into calls of it and its outcomes into its
// own answers; the main loop drives it, and nothing in it waits.
//
// A reply carries nothing that ties it to a request, only its sender: so at most one request waits
// for each owner's reply at a time, an owner gets no new phase 1 while a phase 2 is owed to it, and
// an owner that let a request's wait run out gets nothing new until it answered that request or
// connected again. Its late answer then decides nothing, however late it comes.
#pragma once

#include "mail/dispatch.h"
#include "mail/message.h"
#include "snmp/value.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

// The longest value a set request carries: its message then stays within MAIL_TEXT_MAX, the most
// the manager's own receive takes, and so within what an agent built on the same layout takes.
constexpr size_t SET_VALUE_MAX = MAIL_TEXT_MAX - SET_OVERHEAD;
// Phase 2 requests owed to one owner at most. Only the bindings of one transaction can pile up (no
// phase 1 goes to an owner that owes an answer), so this is far above any real set; beyond it the
// oldest is given up with a line.
constexpr size_t OWED_COMMITS_MAX = 64;

// What became of a set of one object, as each transport answers it (SMUX with the SNMPv1 statuses
// of RFC 1157, AgentX with those of RFC 2741 7.2.4.1).
enum class set_outcome {
    pending,       // phase 1 waits to be sent or for its owner's reply
    accepted,      // the owner accepted phase 1; the set waits for the commit or the rollback
    refused,       // the owner refused the value
    unanswered,    // no reply within the set's bound, or phase 1 could not be sent
    busy,          // the owner still owes an answer it let run out, or is no connected agent
    not_writable,  // the item is read-only or disabled
    no_object,     // the name is no object served here
    no_instance,   // the object has no such instance (no record, or no such item in it)
    wrong_type,    // a value of a type the object's syntax or its item does not take
    wrong_length,  // a value longer than the item holds
    wrong_value,   // a value the item cannot hold as sent: an integer out of its range, a NUL in a text
    failed,        // anything else: no memory, an object without syntax, an owner that is no agent
};

// What became of the phase 2 requests of the latest commit.
enum class commit_outcome {
    pending,     // some are with their owners, within their wait
    done,        // every owner accepted its phase 2
    refused,     // an owner refused its phase 2
    unanswered,  // an owner did not answer within the wait: it stays owed until it answers
};

using set_message = std::unique_ptr<mail_message>;

class set_forwarder {
public:
    // A set request of the master (transaction `id`: SMUX's request-id, AgentX's transactionID):
    // its bindings are forwarded one after the other, all or nothing; `bindings` must live until
    // the request is decided or cancelled. Sets accepted under another transaction and still
    // waiting for their commit are rolled back first (SMUX4028): that transaction is over. With a
    // `deadline_ms` (queue_now_ms time), the whole request is decided by then; without, each
    // binding's phase 1 has the owner's reply wait.
    void request(int32_t id, varbind_list *bindings, long long deadline_ms = 0);
    // Whether a request is being decided.
    bool deciding() const { return next_ != nullptr; }
    // Goes on with the request: false while a phase 1 waits; true when it is decided, with the
    // outcome (accepted when every binding was) and the position of the binding that decided it
    // from 1 (0 when all were accepted). The request is then over.
    bool decided(set_outcome *outcome, int *index);
    // The master committed: every accepted set goes to its owner as phase 2, in acceptance order,
    // and stays owed until the owner answers it.
    void commit();
    // What became of that commit's phase 2 requests so far (done when it had none).
    commit_outcome committed() const;
    // The master rolled back: the accepted sets are dropped unsent. True when the transaction had
    // been committed already (its phase 2 requests cannot be taken back).
    bool rollback();
    // Ends a request before it is decided (the master gave up on it): its phase 1 is taken back,
    // or, when the owner read it already, its answer is discarded when it comes.
    void cancel();
    // The transaction is over without a word of the master (the session ended, or the master
    // forgot it): cancel, and roll back what it left accepted (SMUX4028, saying `why`).
    void abandon(const char *why);
    void session_ended(const char *why) { abandon(why); }

    // Phase 1 of one binding, from the set methods: `message` is the set request for `owner`.
    set_outcome forward(set_message message, int32_t owner);

    // An agent's reply (MAIL_ACK or MAIL_NAK) from mailbox `sender`: it answers what waits for that
    // owner's reply, or is dropped with a line (SMUX3034).
    void reply(int32_t sender, int32_t command);
    // An agent connected on `mailbox`: what it was sent and has not answered goes out again (after
    // the unread copies are taken back), owed phase 2 requests first.
    void connected(int32_t mailbox);
    // Ends waits whose time is up and sends what may go now. The main loop calls it after each read
    // of the mail, so a reply that waits in the queue is taken before the next request to its
    // sender goes out.
    void tick();
    // Whether anything waits for a reply or to be sent: the main loop then looks at the mail often.
    bool waiting() const;
    // Whether a commit is with its agent (sent or to be sent, within its wait): a client that reads
    // back what it set waits until then, over a session that can hold the master's next request.
    bool committing() const;

    // For tests: what became of the latest phase 1, the phase 2 requests owed to `mailbox`, and
    // the accepted sets that wait for the commit.
    set_outcome phase1() const { return phase1_outcome_; }
    size_t owed(int32_t mailbox) const;
    size_t accepted() const { return accepted_.size(); }

private:
    // What waits for an owner's reply.
    enum class awaited {
        nothing,
        phase1,    // the current phase 1 request
        phase2,    // the oldest owed phase 2, until its deadline
        late,      // the oldest owed phase 2 after its deadline: still owed, sent again at a connect
        discard,   // a phase 1 given up after its owner read it: its answer is dropped when it comes
    };
    struct owed_set {
        set_message message;
        unsigned long commit;  // the commit it belongs to; 0 once counted in that commit's outcome
    };
    struct owner_line {
        std::deque<owed_set> owed;
        awaited waiting = awaited::nothing;
        long long deadline_ms = 0;
    };
    struct accepted_set {
        set_message message;
        int32_t owner;
    };

    bool sendable(const owner_line &line) const;
    void phase2_ended(owed_set &set, commit_outcome outcome);
    void report_unanswered(const char *what, long long waited_ms, const char *after) const;
    void send_owed(int32_t owner, owner_line &line, long long now);
    void send_phase1(owner_line &line, long long now);
    void settle_phase1(set_outcome outcome);
    void expire(int32_t owner, owner_line &line, long long now);
    void drop_accepted(const char *why);

    // The master's request: its transaction, the binding whose phase 1 is forwarded, its position.
    int32_t transaction_ = 0;
    varbind_list *next_ = nullptr;
    int position_ = 0;
    // The binding's phase 1: its request, owner and deadline (the set's whole bound, also while
    // it waits to be sent), whether it went out, and its outcome once known.
    set_message phase1_;
    int32_t phase1_owner_ = 0;
    long long request_deadline_ms_ = 0;
    long long phase1_started_ms_ = 0;
    long long phase1_deadline_ms_ = 0;
    bool phase1_sent_ = false;
    set_outcome phase1_outcome_ = set_outcome::pending;

    std::vector<accepted_set> accepted_;
    bool committed_ = false;
    // The latest commit: its number, how many of its phase 2 requests are still with their owners
    // within their wait, and the worst that became of the others.
    unsigned long commit_serial_ = 0;
    size_t commit_open_ = 0;
    commit_outcome commit_worst_ = commit_outcome::done;
    std::map<int32_t, owner_line> owners_;
};

// The set engine's listener for the mail dispatcher (mail/dispatch.h): replies and connects.
mail_listener set_forwarder_listener();

// How long an owner has to answer a set request, in milliseconds: REPLY_WAIT_SECONDS; tests
// shorten it.
extern long long set_reply_wait_ms_seam;
