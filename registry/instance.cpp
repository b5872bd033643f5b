// Record lookup for a pairs entry, instances of get and set, and the rows of a table in OID order.
#include "registry/instance.h"

#include "registry/field.h"
#include "registry/rows.h"
#include "registry/state.h"

#include "config/state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// sub_path followed by the instance suffix; -1 when it does not fit its bound.
int record_path(const pairs_entry &entry, const int32_t *instance, int count, char (&path)[RECORD_PATH_SIZE])
{
    char suffix[SUFFIX_SIZE] = "";
    if (count > 0 && (instance == nullptr || instance_suffix(instance, count, suffix, sizeof suffix) != 0))
        return -1;
    field_text sub_path(entry.sub_path);
    int written = snprintf(path, sizeof path, "%s%s", sub_path.text, suffix);
    return written >= 0 && static_cast<size_t>(written) < sizeof path ? 0 : -1;
}

std::string_view sub_path_of(const pairs_entry &entry)
{
    return {entry.sub_path, strnlen(entry.sub_path, PAIRS_SUB_PATH_SIZE)};
}

// An agent may rewrite its record with another item order: a cached position only stands while
// the item there still carries the entry's name.
bool cached_position_holds(const registry_record *record, const pairs_entry &entry)
{
    const registry_item *item = registry_item_at(record, entry.item_pos);
    return item != nullptr && strncmp(item->name, field_text(entry.name).text, ITEM_NAME_SIZE) == 0;
}

const int32_t *exact_instance(const pairs_entry &entry, const int32_t *name, int name_length, int *count)
{
    int wanted = entry.index_count;
    *count = wanted;
    // More than the instance buffer holds, or more than the name has, names no row.
    if (wanted < 0 || wanted > INSTANCE_MAX || wanted > name_length || (wanted > 0 && name == nullptr))
        return nullptr;
    std::copy_n(name + (name_length - wanted), wanted, registry_instance_buffer);
    return registry_instance_buffer;
}

// The row found after the `given` sub-identifiers at the end of `name` (none: the first row).
const int32_t *row_instance(const pairs_entry &entry, const int32_t *name, int name_length, int given, int *count)
{
    if (given < 0 || given > name_length || (given > 0 && name == nullptr))
        return nullptr;
    std::vector<uint32_t> after(static_cast<size_t>(given));
    for (int i = 0; i < given; i++)
        after[static_cast<size_t>(i)] = static_cast<uint32_t>(name[name_length - given + i]);
    uint32_t row[INSTANCE_MAX];
    if (registry_next_row(sub_path_of(entry), entry.index_count, after.data(), given, row) != 0)
        return nullptr;
    *count = entry.index_count;
    for (int i = 0; i < *count; i++)
        registry_instance_buffer[i] = static_cast<int32_t>(row[i]);
    return registry_instance_buffer;
}

// The directory and the base name of a table's rows; false for a sub-path that holds no table.
bool split_table_path(std::string_view sub_path, std::string *dir, std::string *base)
{
    // A sub-path no pairs entry can hold is no table.
    if (sub_path.size() >= PAIRS_SUB_PATH_SIZE)
        return false;
    char text[PAIRS_SUB_PATH_SIZE];
    memcpy(text, sub_path.data(), sub_path.size());
    text[sub_path.size()] = '\0';
    *base = path_split(text, PATH_LAST);
    *dir = path_split(text, PATH_DIR);
    // Without a directory part there is nothing to read: such a table has no rows to walk.
    return !dir->empty() && dir->size() <= DIR_NAME_MAX;
}

}  // namespace

bool registry_row_of(std::string_view file_name, std::string_view base, int index_count, uint32_t *row)
{
    int32_t subids[INSTANCE_MAX];
    int count = 0;
    if (base_part(file_name) != base || instance_parse(file_name, subids, INSTANCE_MAX, &count) != 0 ||
        count != index_count)
        return false;
    for (int i = 0; i < count; i++)
        row[i] = static_cast<uint32_t>(subids[i]);
    return true;
}

const registry_record *registry_lookup(pairs_entry *entry, const int32_t *instance, int count)
{
    if (entry == nullptr)
        return nullptr;
    char path[RECORD_PATH_SIZE];
    const registry_record *record = nullptr;
    if (record_path(*entry, instance, count, path) == 0)
        record = registry_read(path);
    if (record == nullptr) {
        entry->item_pos = -1;  // the next row may keep its items elsewhere
        return nullptr;
    }
    if (entry->item_pos == -1 || !cached_position_holds(record, *entry))
        entry->item_pos = registry_find_item(record, field_text(entry->name).text);
    if (entry->item_pos == -1 || static_cast<uint32_t>(entry->item_pos) >= record->header->item_count)
        return nullptr;
    return record;
}

const int32_t *registry_instance(pairs_entry *entry, const int32_t *name, int name_length, int *count, int mode)
{
    if (entry == nullptr || count == nullptr)
        return nullptr;
    switch (mode) {
    case INDEX_EXACT:
        return exact_instance(*entry, name, name_length, count);
    case INDEX_NEXT:
        return row_instance(*entry, name, name_length, *count, count);
    case INDEX_FIRST:
        return row_instance(*entry, name, name_length, 0, count);
    default:
        return nullptr;
    }
}

int compare_rows(const uint32_t *a, const uint32_t *b, int count)
{
    for (int i = 0; i < count; i++)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

bool row_follows(const uint32_t *row, int count, const uint32_t *after, int after_count)
{
    int common = std::min(count, after_count);
    int order = compare_rows(row, after, common);
    if (order != 0)
        return order > 0;
    // Equal as far as both go: the longer name comes later, and the same name does not follow.
    return count > after_count;
}

int registry_scan_next_row(std::string_view sub_path, int index_count, const uint32_t *after, int after_count,
                           uint32_t *row)
{
    std::string dir, base;
    if (index_count < 1 || index_count > INSTANCE_MAX || !split_table_path(sub_path, &dir, &base))
        return -1;
    registry_scan_dir.reset();  // a scan always reads its directory from the start
    bool found = false;
    uint32_t candidate[INSTANCE_MAX];
    while (const char *name = dir_next(dir.c_str())) {
        if (!registry_row_of(name, base, index_count, candidate) ||
            !row_follows(candidate, index_count, after, after_count) ||
            (found && compare_rows(candidate, row, index_count) >= 0))
            continue;
        std::copy_n(candidate, index_count, row);
        found = true;
    }
    return found ? 0 : -1;
}

int registry_next_row(std::string_view sub_path, int index_count, const uint32_t *after, int after_count,
                      uint32_t *row)
{
    std::string dir, base;
    if (index_count < 1 || index_count > INSTANCE_MAX || !split_table_path(sub_path, &dir, &base))
        return -1;
    int found = row_index_next(dir, base, index_count, after, after_count, row);
    if (found != ROWS_UNINDEXED)
        return found;
    return registry_scan_next_row(sub_path, index_count, after, after_count, row);
}
