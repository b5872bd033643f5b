// Set forwarding in two phases. The daemon never writes a record itself: the owning agent checks
// the value at phase 1 and applies it at phase 2, which follows only on the master's commit. A
// phase 2 is never taken back: once the client was told the value is set, the agent gets it,
// however late, until it answers.
#include "objects/setfwd.h"

#include "lib/log.h"
#include "mail/agents.h"
#include "mail/dispatch.h"
#include "mail/queue.h"
#include "mail/state.h"
#include "objects/objects.h"
#include "objects/request.h"
#include "objects/state.h"
#include "registry/instance.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

long long set_reply_wait_ms_seam = REPLY_WAIT_SECONDS * 1000LL;

namespace {

// The bytes an integer travels as: its 32-bit pattern in host order, of which an item of fewer
// bytes keeps the first (low-order) ones.
constexpr size_t INTEGER_BYTES = sizeof(int32_t);

// Whether `number` fits an integer item of `bytes` bytes (up to four) as the reader gives it back.
bool integer_fits(const registry_item &item, int64_t number)
{
    size_t bytes = std::min<size_t>(item.max_length, INTEGER_BYTES);
    if (bytes == 0)
        return false;
    int bits = static_cast<int>(bytes * 8);
    if (item.type == ITEM_UNSIGNED)
        return number >= 0 && number <= (int64_t{1} << bits) - 1;
    return number >= -(int64_t{1} << (bits - 1)) && number <= (int64_t{1} << (bits - 1)) - 1;
}

// What keeps `value` from being stored in `item` exactly as sent, or pending when nothing does;
// *length is then how many bytes the request carries. A value is never cut or retyped on its way:
// what an agent could only store changed is refused here, before it reaches the agent.
set_outcome judge(const registry_item &item, const set_value &value, size_t *length)
{
    switch (item.type) {
    case ITEM_UNSIGNED:
    case ITEM_SIGNED:
        if (value.type != set_value::kind::number)
            return set_outcome::wrong_type;
        if (!integer_fits(item, value.number))
            return set_outcome::wrong_value;
        *length = std::min<size_t>(item.max_length, INTEGER_BYTES);
        return set_outcome::pending;
    case ITEM_STRING:
        if (value.type == set_value::kind::number)
            return set_outcome::wrong_type;
        // The reader stops at the first NUL: a text holding one would read back cut.
        if (value.length > 0 && memchr(value.data, '\0', value.length) != nullptr)
            return set_outcome::wrong_value;
        break;
    case ITEM_OID:
        if (value.type != set_value::kind::oid_text)
            return set_outcome::wrong_type;
        break;
    case ITEM_RAW:
        if (value.type != set_value::kind::octets)
            return set_outcome::wrong_type;
        *length = value.length;
        return value.length <= item.max_length ? set_outcome::pending : set_outcome::wrong_length;
    default:
        return set_outcome::wrong_type;
    }
    // Texts and OIDs travel with their terminator, which the item must hold too.
    *length = value.length + 1;
    return *length <= item.max_length ? set_outcome::pending : set_outcome::wrong_length;
}

// The value's bytes: the number's pattern, or the text or octets as given.
const void *bytes_of(const set_value &value, int32_t *word)
{
    if (value.type != set_value::kind::number)
        return value.data;
    *word = static_cast<int32_t>(static_cast<uint32_t>(value.number));
    return word;
}

// The phase 1 request for the item at `item_pos` of `record`; nullptr when memory is short.
set_message build_request(const registry_record &record, int32_t item_pos, const void *value, size_t given,
                          size_t length)
{
    set_message message(new (std::nothrow) mail_message());
    if (!message)
        return nullptr;
    mail_writer out(*message);
    // The buffer has room for every field of a request of at most SET_VALUE_MAX bytes; the bytes
    // beyond the given ones (a text's terminator) stay 0.
    out.i32(SET_OWNER_AT, record.header->owner_mailbox);
    out.text(SET_NAME_AT, MAIL_RECORD_NAME_SIZE, record.header->name);
    out.i32(SET_PHASE_AT, SET_PHASE_CHECK);
    out.i32(SET_SIZE_AT, static_cast<int32_t>(length + SET_OVERHEAD));
    out.i32(SET_ITEM_AT, item_pos);
    if (size_t copied = std::min(given, length); copied > 0)
        out.bytes(SET_VALUE_AT, value, copied);
    return message;
}

int32_t field_of(const mail_message &message, size_t at)
{
    int32_t value = 0;
    mail_reader(message, MAIL_BUFFER_TEXT).i32(at, &value);
    return value;
}

// Sends one set request in the phase it is in; false when it could not go out.
bool post(mail_message &message, int32_t owner, int32_t phase, long long deadline_ms)
{
    mail_writer(message).i32(SET_PHASE_AT, phase);
    return mail_post(owner, MAIL_SET, &message, static_cast<size_t>(field_of(message, SET_SIZE_AT)), deadline_ms) == 0;
}

// One line for a phase 2 that did not end as accepted: the record may not hold what the client
// was told it holds.
void report_commit(const mail_message &message, int32_t owner, const char *what)
{
    mail_reader in(message, MAIL_BUFFER_TEXT);
    char name[MAIL_RECORD_NAME_SIZE];
    in.text(SET_NAME_AT, sizeof name, name, sizeof name);
    log_printf(stderr, "%s: Phase 2 of a set of %s item %d to mailbox %d: %s  (SMUX3037)\n", PROGRAM_NAME, name,
               field_of(message, SET_ITEM_AT), owner, what);
}

void drop_reply(int32_t command, int32_t sender, const char *why)
{
    log_printf(stderr, "%s: Reply %d from mailbox %d dropped: %s  (SMUX3034)\n", PROGRAM_NAME, command, sender, why);
}

// The item of a record that may be set, or nullptr.
const registry_item *settable_item(const registry_record *record, const pairs_entry &entry)
{
    const registry_item *item = registry_item_at(record, entry.item_pos);
    if (item == nullptr || item->status == STATUS_DISABLED || item->access == ACCESS_RD)
        return nullptr;
    return item;
}

long long deadline_from(long long now)
{
    return now + set_reply_wait_ms_seam;
}

}  // namespace

set_outcome registry_value_set(int32_t index, const int32_t *instance, const set_value &value)
{
    pairs_entry *entry = pairs_at(index);
    if (entry == nullptr || (value.data == nullptr && value.length != 0))
        return set_outcome::failed;
    const registry_record *record = registry_lookup(entry, instance, entry->index_count);
    if (record == nullptr || registry_item_at(record, entry->item_pos) == nullptr)
        return set_outcome::no_instance;
    const registry_item *item = settable_item(record, *entry);
    if (item == nullptr)
        return set_outcome::not_writable;
    size_t length = 0;
    if (set_outcome judged = judge(*item, value, &length); judged != set_outcome::pending)
        return judged;
    if (length > SET_VALUE_MAX)
        return set_outcome::wrong_length;
    int32_t word = 0;
    const void *bytes = bytes_of(value, &word);
    size_t given = value.type == set_value::kind::number ? sizeof word : value.length;
    set_message message = build_request(*record, entry->item_pos, bytes, given, length);
    if (!message)
        return set_outcome::failed;
    return set_engine.forward(std::move(message), record->header->owner_mailbox);
}

void set_forwarder::request(int32_t id, varbind_list *bindings, long long deadline_ms)
{
    if (deciding())
        cancel();
    if (!accepted_.empty() && id != transaction_) {
        char why[80];
        snprintf(why, sizeof why, "request %d came before their commit", id);
        drop_accepted(why);
    }
    if (id != transaction_)
        committed_ = false;
    transaction_ = id;
    request_deadline_ms_ = deadline_ms;
    next_ = bindings;
    position_ = 1;
    phase1_.reset();
    phase1_outcome_ = set_outcome::pending;
}

bool set_forwarder::decided(set_outcome *outcome, int *index)
{
    while (next_ != nullptr) {
        if (phase1_outcome_ == set_outcome::pending && !phase1_) {
            // The binding's phase 1 has not been started: its set method starts it, or fails it.
            phase1_outcome_ = next_->binding != nullptr ? set_binding(next_->binding) : set_outcome::failed;
        }
        if (phase1_outcome_ == set_outcome::pending)
            return false;
        set_outcome result = phase1_outcome_;
        phase1_outcome_ = set_outcome::pending;
        phase1_.reset();
        if (result != set_outcome::accepted) {
            *outcome = result;
            *index = position_;
            next_ = nullptr;
            return true;
        }
        next_ = next_->next;
        position_++;
    }
    *outcome = set_outcome::accepted;
    *index = 0;
    return true;
}

set_outcome set_forwarder::forward(set_message message, int32_t owner)
{
    if (phase1_)
        return set_outcome::failed;  // one phase 1 at a time: a set method called outside a request
    // Mailbox 1 is the manager's own, and a mailbox no connected agent has is read by nobody (an
    // agent that ended and waits for its restart): the set would only wait out its bound.
    if (owner <= MANAGER_MAILBOX || !agent_connected(owner))
        return set_outcome::busy;
    auto found = owners_.find(owner);
    if (found != owners_.end() && (found->second.waiting == awaited::discard || found->second.waiting == awaited::late))
        return set_outcome::busy;
    phase1_ = std::move(message);
    phase1_owner_ = owner;
    phase1_sent_ = false;
    phase1_outcome_ = set_outcome::pending;
    phase1_started_ms_ = queue_now_ms();
    phase1_deadline_ms_ = request_deadline_ms_ != 0 ? request_deadline_ms_ : deadline_from(phase1_started_ms_);
    owners_[owner];
    // It goes out with the next tick, after the mail that waits now: a late reply of its owner
    // that waits there cannot decide it then.
    return set_outcome::pending;
}

void set_forwarder::report_unanswered(const char *what, long long waited_ms, const char *after) const
{
    if (!phase1_)
        return;
    mail_reader in(*phase1_, MAIL_BUFFER_TEXT);
    char name[MAIL_RECORD_NAME_SIZE];
    in.text(SET_NAME_AT, sizeof name, name, sizeof name);
    log_printf(stderr, "%s: Set of %s item %d to mailbox %d: %s in %lld s%s  (SMUX3049)\n", PROGRAM_NAME, name,
               field_of(*phase1_, SET_ITEM_AT), phase1_owner_, what, (waited_ms + 500) / 1000, after);
}

void set_forwarder::settle_phase1(set_outcome outcome)
{
    if (!phase1_)
        return;
    phase1_outcome_ = outcome;
    if (outcome == set_outcome::accepted)
        accepted_.push_back({std::move(phase1_), phase1_owner_});
    phase1_.reset();
}

void set_forwarder::commit()
{
    commit_open_ = 0;
    commit_worst_ = commit_outcome::done;
    if (!accepted_.empty())
        committed_ = true;
    commit_serial_++;
    for (accepted_set &set : accepted_) {
        owner_line &line = owners_[set.owner];
        if (line.owed.size() >= OWED_COMMITS_MAX) {
            report_commit(*line.owed.front().message, set.owner, "given up: too many owed to that mailbox");
            phase2_ended(line.owed.front(), commit_outcome::unanswered);
            line.owed.pop_front();
            if (line.waiting == awaited::phase2 || line.waiting == awaited::late)
                line.waiting = awaited::nothing;
        }
        line.owed.push_back({std::move(set.message), commit_serial_});
        commit_open_++;
    }
    accepted_.clear();
    tick();
}

void set_forwarder::phase2_ended(owed_set &set, commit_outcome outcome)
{
    // An earlier commit's, whose answer went to the master already, or one counted before (its
    // wait ran out, and now its late answer came).
    if (set.commit != commit_serial_ || commit_open_ == 0)
        return;
    set.commit = 0;
    commit_open_--;
    // A refusal is the more definite news: it wins over an owner that did not answer.
    if (outcome == commit_outcome::refused || (outcome == commit_outcome::unanswered && commit_worst_ == commit_outcome::done))
        commit_worst_ = outcome;
}

commit_outcome set_forwarder::committed() const
{
    return commit_open_ > 0 ? commit_outcome::pending : commit_worst_;
}

bool set_forwarder::rollback()
{
    accepted_.clear();
    return committed_;
}

void set_forwarder::cancel()
{
    if (phase1_ && phase1_sent_) {
        owner_line &line = owners_[phase1_owner_];
        // Unread, it is taken back; read, its answer may still come and must decide nothing.
        bool taken = queue_take_back(queue_id, phase1_owner_) > 0;
        line.waiting = taken ? awaited::nothing : awaited::discard;
    }
    phase1_.reset();
    phase1_outcome_ = set_outcome::pending;
    next_ = nullptr;
}

void set_forwarder::drop_accepted(const char *why)
{
    if (accepted_.empty())
        return;
    log_printf(stderr, "%s: %zu pending set(s) of request %d rolled back: %s  (SMUX4028)\n", PROGRAM_NAME,
               accepted_.size(), transaction_, why);
    accepted_.clear();
}

void set_forwarder::abandon(const char *why)
{
    cancel();
    drop_accepted(why);
}

void set_forwarder::reply(int32_t sender, int32_t command)
{
    auto found = owners_.find(sender);
    if (found == owners_.end()) {
        drop_reply(command, sender, "it does not own the record being set");
        return;
    }
    owner_line &line = found->second;
    switch (line.waiting) {
    case awaited::phase1:
        settle_phase1(command == MAIL_ACK ? set_outcome::accepted : set_outcome::refused);
        break;
    case awaited::phase2:
    case awaited::late:
        if (command != MAIL_ACK)
            report_commit(*line.owed.front().message, sender, "refused");
        phase2_ended(line.owed.front(), command == MAIL_ACK ? commit_outcome::done : commit_outcome::refused);
        line.owed.pop_front();
        break;
    case awaited::discard:
        drop_reply(command, sender, "its request was given up");
        break;
    case awaited::nothing:
        drop_reply(command, sender, "it came after its request's wait");
        break;
    }
    line.waiting = awaited::nothing;
    // What goes to this owner next goes with the next tick, after the mail that waits now.
}

void set_forwarder::connected(int32_t mailbox)
{
    auto found = owners_.find(mailbox);
    if (found == owners_.end())
        return;
    owner_line &line = found->second;
    if (line.waiting == awaited::nothing)
        return;
    // A restarted agent empties its mailbox before it connects; a copy it left there unread would
    // come twice.
    queue_take_back(queue_id, mailbox);
    if (line.waiting == awaited::phase1)
        phase1_sent_ = false;
    line.waiting = awaited::nothing;
}

bool set_forwarder::sendable(const owner_line &line) const
{
    return line.waiting == awaited::nothing;
}

void set_forwarder::send_owed(int32_t owner, owner_line &line, long long now)
{
    if (post(*line.owed.front().message, owner, SET_PHASE_COMMIT, 0)) {
        line.waiting = awaited::phase2;
        line.deadline_ms = deadline_from(now);
        return;
    }
    // Not sent (the queue stayed full): still owed, tried again at the owner's next connect.
    report_commit(*line.owed.front().message, owner, "not sent; owed until that mailbox connects again");
    phase2_ended(line.owed.front(), commit_outcome::unanswered);
    line.waiting = awaited::late;
}

void set_forwarder::send_phase1(owner_line &line, long long now)
{
    phase1_sent_ = true;
    if (!post(*phase1_, phase1_owner_, SET_PHASE_CHECK, phase1_deadline_ms_)) {
        settle_phase1(set_outcome::unanswered);
        return;
    }
    line.waiting = awaited::phase1;
    line.deadline_ms = phase1_deadline_ms_ > now ? phase1_deadline_ms_ : now;
}

void set_forwarder::expire(int32_t owner, owner_line &line, long long now)
{
    if (line.deadline_ms > now)
        return;
    switch (line.waiting) {
    case awaited::phase1:
        // Unread, it is taken back; read, the owner may still answer, and that answer must decide
        // nothing: the owner gets no new request until it came, or until the owner connects again.
        line.waiting = queue_take_back(queue_id, owner) > 0 ? awaited::nothing : awaited::discard;
        report_unanswered("no answer", now - phase1_started_ms_,
                          line.waiting == awaited::discard
                              ? "; no set goes to that mailbox until it answers or connects again"
                              : "; it was not read, and is taken back");
        settle_phase1(set_outcome::unanswered);
        break;
    case awaited::phase2:
        // Never taken back: the client was told the value is set. It stays with its owner, and
        // is sent again when the owner connects again.
        report_commit(*line.owed.front().message, owner, "no reply; owed until that mailbox answers or connects again");
        phase2_ended(line.owed.front(), commit_outcome::unanswered);
        line.waiting = awaited::late;
        break;
    default:
        break;
    }
}

void set_forwarder::tick()
{
    long long now = queue_now_ms();
    for (auto &[owner, line] : owners_)
        expire(owner, line, now);
    // A phase 1 that could not go out within its bound, because its owner still owed an answer.
    if (phase1_ && !phase1_sent_ && now >= phase1_deadline_ms_) {
        report_unanswered("not sent", now - phase1_started_ms_, ": that mailbox still owed the answer to a commit");
        settle_phase1(set_outcome::unanswered);
    }
    for (auto it = owners_.begin(); it != owners_.end();) {
        int32_t owner = it->first;
        owner_line &line = it->second;
        if (sendable(line) && !line.owed.empty())
            send_owed(owner, line, now);
        else if (sendable(line) && phase1_ && !phase1_sent_ && phase1_owner_ == owner)
            send_phase1(line, now);
        bool idle = line.waiting == awaited::nothing && line.owed.empty() && !(phase1_ && phase1_owner_ == owner);
        it = idle ? owners_.erase(it) : std::next(it);
    }
}

bool set_forwarder::waiting() const
{
    if (phase1_)
        return true;
    for (const auto &[owner, line] : owners_)
        if (line.waiting == awaited::phase1 || line.waiting == awaited::phase2 ||
            (line.waiting == awaited::nothing && !line.owed.empty()))
            return true;
    return false;
}

bool set_forwarder::committing() const
{
    for (const auto &[owner, line] : owners_)
        if (line.waiting == awaited::phase2 || (line.waiting == awaited::nothing && !line.owed.empty()))
            return true;
    return false;
}

size_t set_forwarder::owed(int32_t mailbox) const
{
    auto found = owners_.find(mailbox);
    return found == owners_.end() ? 0 : found->second.owed.size();
}

namespace {

void reply_to_engine(int32_t sender, int32_t command)
{
    set_engine.reply(sender, command);
}

void connect_to_engine(int32_t mailbox)
{
    set_engine.connected(mailbox);
}

}  // namespace

mail_listener set_forwarder_listener()
{
    return mail_listener{reply_to_engine, connect_to_engine};
}
