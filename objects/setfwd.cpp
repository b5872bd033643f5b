// Set forwarding in two phases. The daemon never writes a record itself: the owning agent checks
// the value at phase 1 and applies it at phase 2, which follows only on the master's commit.
#include "objects/setfwd.h"

#include "lib/log.h"
#include "mail/dispatch.h"
#include "mail/queue.h"
#include "mail/state.h"
#include "objects/objects.h"
#include "objects/state.h"
#include "registry/instance.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

pending_set_list::~pending_set_list()
{
    while (mail_message *message = take())
        delete message;
}

bool pending_set_list::append(mail_message *message)
{
    return list_.insert(message, LIST_TAIL) != nullptr;
}

mail_message *pending_set_list::take()
{
    return list_.remove(LIST_HEAD);
}

size_t pending_set_list::count()
{
    size_t count = 0;
    list_.for_each([&](mail_message &) { count++; });
    return count;
}

namespace {

using message_ptr = std::unique_ptr<mail_message>;

// Texts and OIDs travel with their terminator; a cut text keeps one, a cut OID does not.
size_t value_length(const registry_item &item, size_t length)
{
    if (item.type == ITEM_STRING || item.type == ITEM_OID)
        length++;
    return std::min<size_t>(length, item.max_length);
}

// The phase 1 request for the item at `item_pos` of `record`; nullptr when memory is short.
message_ptr build_request(const registry_record &record, int32_t item_pos, const registry_item &item,
                          const void *value, size_t given, size_t length)
{
    message_ptr message(new (std::nothrow) mail_message());
    if (!message)
        return nullptr;
    mail_writer out(*message);
    // The buffer has room for every field of a request of at most SET_VALUE_MAX bytes.
    out.i32(SET_OWNER_AT, record.header->owner_mailbox);
    out.text(SET_NAME_AT, MAIL_RECORD_NAME_SIZE, record.header->name);
    out.i32(SET_PHASE_AT, SET_PHASE_CHECK);
    out.i32(SET_SIZE_AT, static_cast<int32_t>(length + SET_OVERHEAD));
    out.i32(SET_ITEM_AT, item_pos);
    if (size_t copied = std::min(given, length); copied > 0)
        out.bytes(SET_VALUE_AT, value, copied);
    if (item.type == ITEM_STRING && length > 0) {
        const unsigned char terminator = '\0';
        out.bytes(SET_VALUE_AT + length - 1, &terminator, 1);
    }
    return message;
}

int32_t size_of(const mail_message &message)
{
    int32_t size = 0;
    mail_reader(message, MAIL_BUFFER_TEXT).i32(SET_SIZE_AT, &size);
    return size;
}

// Posts a request that is then waited for in the background: SET_IN_FLIGHT, or -3 when it could
// not be sent.
int post_in_background(message_ptr message, int32_t owner, int32_t phase)
{
    mail_writer(*message).i32(SET_PHASE_AT, phase);
    if (mail_request_post(owner, MAIL_SET, message.get(), static_cast<size_t>(size_of(*message))) != 0)
        return -3;
    set_waiting = {std::move(message), owner, phase, queue_now_ms() + REPLY_WAIT_SECONDS * 1000LL};
    return SET_IN_FLIGHT;
}

// The waiting request's reply: MAIL_ACK, MAIL_NAK, 0 (the wait ran out: the request is taken
// back), or SET_IN_FLIGHT while it may still come.
int reply_of_waiting()
{
    int reply = read_reply(set_waiting.owner);
    if (reply == MAIL_ACK || reply == MAIL_NAK)
        return reply;
    if (reply == 0 && queue_now_ms() < set_waiting.deadline_ms)
        return SET_IN_FLIGHT;
    queue_take_back(queue_id, set_waiting.owner);
    return 0;
}

// The item of a record that may be set, or nullptr (-2 for the caller).
const registry_item *settable_item(const registry_record *record, const pairs_entry &entry)
{
    const registry_item *item = registry_item_at(record, entry.item_pos);
    if (item == nullptr || item->status == STATUS_DISABLED || item->access == ACCESS_RD)
        return nullptr;
    return item;
}

}  // namespace

int registry_value_set(int32_t index, const int32_t *instance, const void *value, size_t length)
{
    pairs_entry *entry = pairs_at(index);
    if (entry == nullptr || (value == nullptr && length != 0))
        return -1;
    const registry_record *record = registry_lookup(entry, instance, entry->index_count);
    if (record == nullptr)
        return -2;
    const registry_item *item = settable_item(record, *entry);
    if (item == nullptr)
        return -2;
    size_t sent = value_length(*item, length);
    int32_t owner = record->header->owner_mailbox;
    // Mailbox 1 is the manager's own: a request there would come back as unknown mail.
    if (sent > SET_VALUE_MAX || owner <= MANAGER_MAILBOX)
        return -3;
    message_ptr message = build_request(*record, entry->item_pos, *item, value, length, sent);
    if (!message)
        return -1;
    if (sets_in_background)
        return post_in_background(std::move(message), owner, SET_PHASE_CHECK);
    if (mail_request(owner, MAIL_SET, message.get(), sent + SET_OVERHEAD) != mail_outcome::accepted)
        return -3;
    if (!pending_sets.append(message.get()))
        return -1;
    message.release();
    return 0;
}

namespace {

void report_commit(const mail_message &message, int32_t owner, mail_outcome outcome)
{
    mail_reader in(message, MAIL_BUFFER_TEXT);
    char name[MAIL_RECORD_NAME_SIZE];
    int32_t item = -1;
    in.text(SET_NAME_AT, sizeof name, name, sizeof name);
    in.i32(SET_ITEM_AT, &item);
    log_printf(stderr, "%s: Phase 2 of a set of %s item %d to mailbox %d: %s  (SMUX3037)\n", PROGRAM_NAME, name, item,
               owner, mail_outcome_text(outcome));
}

void send_commit(mail_message *message)
{
    mail_reader in(*message, MAIL_BUFFER_TEXT);
    int32_t owner = 0;
    int32_t size = 0;
    in.i32(SET_OWNER_AT, &owner);
    in.i32(SET_SIZE_AT, &size);
    mail_writer(*message).i32(SET_PHASE_AT, SET_PHASE_COMMIT);
    // A commit that did not reach its agent is not retried (the master has already answered the
    // set), but the operator hears of it: the record may now disagree with what the client set.
    mail_outcome outcome = mail_request(owner, MAIL_SET, message, static_cast<size_t>(size));
    if (outcome != mail_outcome::accepted)
        report_commit(*message, owner, outcome);
}

}  // namespace

void discard_pending_sets(const char *why)
{
    size_t count = pending_sets.count();
    if (count == 0)
        return;
    log_printf(stderr, "%s: %zu pending set(s) of request %d rolled back: %s  (SMUX4028)\n", PROGRAM_NAME, count,
               pending_sets.request_id, why);
    flush_pending_sets(true);
}

void begin_set_request(int32_t request_id)
{
    if (pending_sets.count() > 0 && pending_sets.request_id != request_id) {
        char why[80];
        snprintf(why, sizeof why, "request %d came before their commit", request_id);
        discard_pending_sets(why);
    }
    pending_sets.request_id = request_id;
}

int flush_pending_sets(bool rollback)
{
    while (mail_message *taken = pending_sets.take()) {
        message_ptr message(taken);
        if (!rollback)
            send_commit(message.get());
    }
    return 0;
}

bool sets_busy()
{
    return set_waiting.message != nullptr || commit_queue.count() > 0;
}

int phase1_outcome()
{
    if (!set_waiting.message || set_waiting.phase != SET_PHASE_CHECK)
        return -1;
    int reply = reply_of_waiting();
    if (reply == SET_IN_FLIGHT)
        return SET_IN_FLIGHT;
    std::unique_ptr<mail_message> message = std::move(set_waiting.message);
    set_waiting = {};
    if (reply != MAIL_ACK)
        return -3;
    if (!pending_sets.append(message.get()))
        return -3;
    message.release();
    return 0;
}

void commit_in_background()
{
    commit_sent_any = false;
    while (mail_message *message = pending_sets.take())
        if (!commit_queue.append(message))
            delete message;
    commit_poll();
}

void commit_poll()
{
    if (set_waiting.message && set_waiting.phase == SET_PHASE_COMMIT) {
        int reply = reply_of_waiting();
        if (reply == SET_IN_FLIGHT)
            return;
        if (reply != MAIL_ACK)
            report_commit(*set_waiting.message, set_waiting.owner,
                          reply == MAIL_NAK ? mail_outcome::refused : mail_outcome::no_reply);
        set_waiting = {};
    }
    // The next commit goes out once the one before it was answered, as a commit of a blocking
    // session does: an agent sees its phase 2 requests one at a time, in their phase 1 order.
    while (!set_waiting.message) {
        std::unique_ptr<mail_message> next(commit_queue.take());
        if (!next)
            return;
        int32_t owner = 0;
        mail_reader(*next, MAIL_BUFFER_TEXT).i32(SET_OWNER_AT, &owner);
        commit_sent_any = true;
        if (post_in_background(std::move(next), owner, SET_PHASE_COMMIT) != SET_IN_FLIGHT)
            log_printf(stderr, "%s: Phase 2 of a set to mailbox %d: %s  (SMUX3037)\n", PROGRAM_NAME, owner,
                       mail_outcome_text(mail_outcome::not_sent));
    }
}

bool rollback_in_background()
{
    flush_pending_sets(true);
    while (mail_message *message = commit_queue.take())
        delete message;
    return commit_sent_any;
}

void abandon_phase1()
{
    if (!set_waiting.message || set_waiting.phase != SET_PHASE_CHECK)
        return;
    queue_take_back(queue_id, set_waiting.owner);
    set_waiting = {};
}
