// The pairs table: built once from the registry map's entries, it binds each served MIB object to
// its methods and its registry item, and reads that item's value for a request.
#include "objects/objects.h"

#include "config/state.h"
#include "lib/log.h"
#include "objects/state.h"
#include "registry/instance.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Copies a fixed text field, terminated within the field whatever the source holds.
template <size_t N>
void copy_field(char (&to)[N], const char (&from)[N])
{
    // The length is capped at N-1 so the terminator always fits. With N of 8 and a source of eight
    // non-NUL bytes, seven are copied and the eighth byte becomes NUL.
    size_t length = strnlen(from, N - 1);
    memcpy(to, from, length);
    to[length] = '\0';
}

void fill_entry(pairs_entry &entry, const pairs_entry &read, int32_t index)
{
    // Zeroing the entry first leaves every field that is not copied below empty. item_pos is then
    // set to -1, and nothing in this file changes it.
    entry = {};
    copy_field(entry.name, read.name);
    copy_field(entry.sub_path, read.sub_path);
    entry.index = index;
    entry.item_pos = -1;
    entry.is_table = read.is_table;
    entry.index_count = read.index_count;
    entry.get_method = entry.is_table ? table_get : scalar_get;
    entry.set_method = entry.is_table ? table_set : scalar_set;
}

// This is the debug listing, one tab-separated line per entry, flushed so it interleaves with
// other output.
void list_entry(const pairs_entry &entry)
{
    printf("%d\t%20s %s\t%s\n", entry.index, entry.name, entry.sub_path, entry.is_table ? "TABLE" : "SCALAR");
    fflush(stdout);
}

// An object that the MIB definitions do not know is simply not served.
void bind_entry(const pairs_entry &entry)
{
    // info receives the entry's table position, which the methods later pass to pairs_at. If two
    // entries name the same object, the later one's methods and index overwrite the earlier.
    object_type *type = text2obj(entry.name);
    if (type == nullptr)
        return;
    type->get_method = entry.get_method;
    type->set_method = entry.set_method;
    type->info = entry.index;
}

}  // namespace

int build_pairs_table()
{
    // With no entries the group is marked not ready. A failed allocation returns -1 but leaves
    // group_init_state unchanged.
    if (registry_entry_count <= 0) {
        group_init_state = GROUP_INIT_NOT_READY;
        return -1;
    }
    std::unique_ptr<pairs_entry[]> table(new (std::nothrow) pairs_entry[static_cast<size_t>(registry_entry_count)]);
    if (table == nullptr) {
        log_printf(stderr, "%s: Can't allocate memory for %s  (SMUX3033)\n", PROGRAM_NAME, "pairs table");
        return -1;
    }
    int32_t taken = 0;
    while (taken < registry_entry_count) {
        // Entries come off the head of the list, so table order follows list order. Each removed
        // node is freed after its copy. A list shorter than the count leaves pairs_count at the
        // number actually taken.
        auto *read = static_cast<pairs_entry *>(list_remove(&registry_entries, LIST_HEAD));
        if (read == nullptr)
            break;
        pairs_entry &entry = table[static_cast<size_t>(taken)];
        fill_entry(entry, *read, taken);
        free(read);
        if (debug_flag != 0)
            list_entry(entry);
        bind_entry(entry);
        taken++;
    }
    // The previous table is replaced only here, after every entry was taken.
    pairs_table = std::move(table);
    pairs_count = taken;
    return 0;
}

bool is_scalar_instance(const object_instance *instance)
{
    const oid *object = instance->type->id;
    // The name must be exactly one sub-identifier longer than the object, and that sub-identifier
    // must be 0. For example, an object of 8 sub-identifiers matches only a 9-element name ending
    // in 0.
    return instance->name->count == object->count + 1 && instance->name->elements[object->count] == 0;
}

bool is_cell_name(const object_instance *instance, const pairs_entry &entry)
{
    // Only the length is checked, not the index values. A column of 11 sub-identifiers with
    // index_count 2 accepts any 13-element name.
    return entry.index_count >= 1 && entry.index_count <= INSTANCE_MAX &&
           instance->name->count == instance->type->id->count + entry.index_count;
}

pairs_entry *pairs_at(int32_t index)
{
    if (pairs_table == nullptr || index < 0 || index >= pairs_count)
        return nullptr;
    return &pairs_table[static_cast<size_t>(index)];
}

int registry_value_get(int32_t index, const int32_t *instance, const unsigned char **value,
                       const registry_item **item, const registry_record **record)
{
    *value = nullptr;
    *item = nullptr;
    *record = nullptr;
    // The out slots were cleared first, so a caller sees nullptr for anything not yet found.
    pairs_entry *entry = pairs_at(index);
    if (entry == nullptr)
        return -1;
    *record = registry_lookup(entry, instance, entry->index_count);
    if (*record == nullptr)
        return -2;
    *item = registry_item_at(*record, entry->item_pos);
    *value = registry_value(*record, entry->item_pos);
    if (*item == nullptr || *value == nullptr)
        return -2;
    // A DISABLED item returns -1 but leaves value, item and record filled.
    return (*item)->status == STATUS_DISABLED ? -1 : 0;
}
