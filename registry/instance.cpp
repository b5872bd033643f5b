// Record lookup for a pairs entry, instances of get, set and get-next, and the row scan.
#include "registry/instance.h"
#include "registry/field.h"
#include "registry/state.h"

#include "config/state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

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

// Every lookup starts from the registry root; a failed change shows as a record not found.
void enter_registry_root()
{
    int ignored = chdir(field_text(registry_root).text);
    (void)ignored;
}

std::string_view sub_path_of(const pairs_entry &entry)
{
    return {entry.sub_path, strnlen(entry.sub_path, PAIRS_SUB_PATH_SIZE)};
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

// A row of more sub-identifiers than the scan compares could not be told from its neighbours.
bool scannable(const pairs_entry &entry) { return entry.index_count >= 0 && entry.index_count <= SCAN_SUBIDS; }

const int32_t *next_instance(const pairs_entry &entry, const int32_t *name, int name_length, int *count)
{
    int given = std::max(*count, 0);
    if (!scannable(entry) || given > name_length || (given > 0 && name == nullptr))
        return nullptr;
    // Only the leading sub-identifiers of a long bound take part in the scan.
    int kept = std::min(given, INSTANCE_MAX);
    std::copy_n(name + (name_length - given), kept, registry_instance_buffer);
    const int32_t *row = registry_next_row(sub_path_of(entry), registry_instance_buffer, kept);
    if (row == nullptr)
        return nullptr;
    *count = entry.index_count;
    return row;
}

const int32_t *first_instance(const pairs_entry &entry, int *count)
{
    *count = entry.index_count;
    if (!scannable(entry))
        return nullptr;
    std::fill_n(registry_instance_buffer, INSTANCE_MAX, -1);
    return registry_next_row(sub_path_of(entry), registry_instance_buffer, *count);
}

// Takes a directory entry as the best row when it lies between the bound and the best so far.
void consider_entry(std::string_view entry, std::string_view base, const int32_t *bound)
{
    int32_t candidate[SCAN_SUBIDS];
    int n;
    if (base_part(entry) != base || instance_parse(entry, candidate, SCAN_SUBIDS, &n) != 0)
        return;
    if ((!registry_best_row_found || compare_subids(registry_best_row, candidate, n) > 0) &&
        compare_subids(bound, candidate, n) < 0) {
        std::copy_n(candidate, n, registry_best_row);
        registry_best_row_found = true;
    }
}

}  // namespace

const registry_record *registry_lookup(pairs_entry *entry, const int32_t *instance, int count)
{
    if (entry == nullptr)
        return nullptr;
    char path[RECORD_PATH_SIZE];
    const registry_record *record = nullptr;
    if (record_path(*entry, instance, count, path) == 0) {
        enter_registry_root();
        record = registry_read(path);
    }
    if (record == nullptr) {
        entry->item_pos = -1;  // the next row may keep its items elsewhere
        return nullptr;
    }
    if (entry->item_pos == -1)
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
        return next_instance(*entry, name, name_length, count);
    case INDEX_FIRST:
        return first_instance(*entry, count);
    default:
        return nullptr;
    }
}

const int32_t *registry_next_row(std::string_view sub_path, const int32_t *lower, int count)
{
    int32_t bound[SCAN_SUBIDS];
    for (int i = 0; i < SCAN_SUBIDS; i++) {
        registry_best_row[i] = NO_SUBID;
        bound[i] = i < count && lower != nullptr ? lower[i] : -1;
    }
    // A sub-path no pairs entry can hold is no table.
    if (sub_path.size() > PAIRS_SUB_PATH_SIZE)
        return nullptr;
    char dir[PAIRS_SUB_PATH_SIZE + 1], base[PAIRS_SUB_PATH_SIZE + 1];
    memcpy(dir, sub_path.data(), sub_path.size());
    dir[sub_path.size()] = '\0';
    memcpy(base, dir, sizeof base);
    std::string_view wanted = path_split(base, PATH_LAST);
    if (strlen(path_split(dir, PATH_DIR)) > DIR_NAME_MAX)
        return nullptr;

    registry_scan_dir.reset();  // a scan always reads its directory from the start
    registry_best_row_found = false;
    while (const char *entry = dir_next(dir))
        consider_entry(entry, wanted, bound);
    return registry_best_row_found ? registry_best_row : nullptr;
}
