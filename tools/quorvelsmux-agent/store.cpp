// The record store on the agent library. A record is always rewritten whole, so the manager reads
// either the old record or the new one.
#include "tools/quorvelsmux-agent/store.h"

#include "tools/quorvelsmux-agent/check.h"

#include <cstring>

namespace {

// One item of a definition into the library's record, with the call its type takes.
int add_item(qsmux_record *record, const registry_item_def &item)
{
    // Anything other than ACCESS_RD is made writable.
    int access = item.access == ACCESS_RD ? QSMUX_READ_ONLY : QSMUX_READ_WRITE;
    const char *name = item.name.c_str();
    // The first four bytes are copied with memcpy, so the byte vector needs no alignment. A value
    // shorter than four bytes leaves the word at 0.
    uint32_t word = 0;
    if (item.value.size() >= sizeof word)
        memcpy(&word, item.value.data(), sizeof word);
    const char *text = reinterpret_cast<const char *>(item.value.data());
    switch (item.type) {
    case ITEM_UNSIGNED:
        return qsmux_record_add_unsigned(record, name, word, access);
    case ITEM_SIGNED:
        return qsmux_record_add_signed(record, name, static_cast<int32_t>(word), access);
    case ITEM_STRING:
        return qsmux_record_add_string(record, name, text, item.max_length, access);
    case ITEM_OID:
        return qsmux_record_add_oid(record, name, text, item.max_length, access);
    default:
        // Raw items, and any type not listed above, pass their bytes with cur_length and their
        // capacity.
        return qsmux_record_add_raw(record, name, item.value.data(), item.cur_length, item.max_length, access);
    }
}

}  // namespace

// Stops at the first definition that fails, leaving fault_ set. Records built before the failure
// stay in records_ and are freed by the destructor, so records_[k] always pairs with defs_[k].
record_store::record_store(std::string root, std::vector<registry_record_def> records)
    : root_(std::move(root)), defs_(std::move(records))
{
    for (const registry_record_def &def : defs_) {
        qsmux_record *record = qsmux_record_new(def.name.c_str(), def.owner_mailbox);
        if (record == nullptr) {
            fault_ = "no memory for the records";
            return;
        }
        records_.push_back(record);
        // The index is set before the items. Each later step runs only while every earlier call
        // returned QSMUX_OK.
        int status = qsmux_record_set_index(record, def.index.data(), def.index.size());
        for (size_t k = 0; status == QSMUX_OK && k < def.items.size(); k++) {
            status = add_item(record, def.items[k]);
            // The item is disabled by its definition position k right after it is added, so
            // library positions and definition positions stay the same.
            if (status == QSMUX_OK && def.items[k].status == STATUS_DISABLED)
                status = qsmux_record_disable(record, static_cast<int32_t>(k));
        }
        if (status != QSMUX_OK) {
            fault_ = def.name + ": " + qsmux_record_error(record);
            return;
        }
    }
}

record_store::~record_store()
{
    for (qsmux_record *record : records_)
        qsmux_record_free(record);
}

// Stops at the first record that fails; records written before it stay on disk.
std::string record_store::write_all()
{
    for (qsmux_record *record : records_)
        if (qsmux_record_write(record, root_.c_str()) != QSMUX_OK)
            return qsmux_record_error(record);
    return "";
}

// k indexes defs_, which lines up with records_. For a scsi/dev record of the device at 2.3,
// position 3 is disabled, so this returns 0, 1, 2, 4.
std::vector<int32_t> record_store::enabled_items(size_t k) const
{
    std::vector<int32_t> positions;
    for (size_t pos = 0; pos < defs_[k].items.size(); pos++)
        if (defs_[k].items[pos].status == STATUS_ENABLED)
            positions.push_back(static_cast<int32_t>(pos));
    return positions;
}

// Matches by pointer identity and returns the definition at the same position; a record not made
// by this store gives nullptr.
const registry_record_def *record_store::definition(const qsmux_record *record) const
{
    for (size_t k = 0; k < records_.size(); k++)
        if (records_[k] == record)
            return &defs_[k];
    return nullptr;
}

// The library judges the bytes first, so example_rules only sees values that fit the item, and pos
// has already been accepted before it indexes the definition's items.
std::string record_store::check(qsmux_record *record, int32_t pos, const unsigned char *value, size_t length) const
{
    if (qsmux_record_check_value(record, pos, value, length) != QSMUX_OK)
        return qsmux_record_error(record);
    const registry_record_def *def = definition(record);
    if (def == nullptr)
        return "not one of this agent's records";
    return example_rules(def->items[static_cast<size_t>(pos)], value, length);
}

std::string record_store::apply(qsmux_record *record, int32_t pos, const unsigned char *value, size_t length)
{
    // The check is repeated in phase 2, because the commit carries the whole value again.
    std::string fault = check(record, pos, value, length);
    if (!fault.empty())
        return fault;
    // The record on disk is the one that counts: the value in memory goes back when it cannot be
    // written. The old value is the item's as the record holds it now.
    const void *now = nullptr;
    size_t now_length = 0;
    if (qsmux_record_value(record, pos, &now, &now_length) != QSMUX_OK)
        return "no value at position " + std::to_string(pos);
    const auto *first = static_cast<const unsigned char *>(now);
    // The old bytes are copied out before set_value, so a failed write can put them back.
    std::vector<unsigned char> old(first, first + now_length);
    if (qsmux_record_set_value(record, pos, value, length) != QSMUX_OK)
        return qsmux_record_error(record);
    if (qsmux_record_write(record, root_.c_str()) != QSMUX_OK) {
        fault = qsmux_record_error(record);
        // This restores the in-memory value to match the record still on disk; the status of the
        // restore is not checked.
        qsmux_record_set_value(record, pos, old.data(), old.size());
        return fault;
    }
    return "";
}
