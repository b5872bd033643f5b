// The get methods of served objects: the instance a get or get-next names, the registry value
// behind it, and the conversion of that value into the answer.
#include "objects/objects.h"
#include "objects/state.h"
#include "objects/walk_log.h"

#include "config/state.h"
#include "registry/instance.h"
#include "snmp/methods.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using oid_ptr = std::unique_ptr<oid, void (*)(oid *)>;

// A get-next answers under a new name; the old one goes. The instance may carry the binding's own
// name (the MIB lookup hands it out as is), so it follows the replacement.
void replace_name(object_instance *instance, variable_binding *binding, oid_ptr name)
{
    if (instance->name == binding->name)
        instance->name = name.get();
    free_oid(binding->name);
    binding->name = name.release();
}

const int32_t *subids_of(const oid *name)
{
    // The registry works in signed sub-identifiers, as row file names write them.
    return reinterpret_cast<const int32_t *>(name->elements);
}

int read_failure(int operation)
{
    return operation == OP_GET ? SNMP_NO_SUCH_NAME : -1;
}

void print_debug(const registry_record *record, const registry_item *item)
{
    if (record == nullptr || record->header == nullptr || item == nullptr)
        return;
    printf("%.*s: ", static_cast<int>(REGISTRY_NAME_SIZE), record->header->name);
    fflush(stdout);
    registry_print_item(stdout, item);
}

// "zlmDaCtlrModel.1": the object's name and the sub-identifiers of `name` below the object.
std::string instance_text(const object_type *type, const oid *name)
{
    std::string text = type->name;
    for (int i = type->id->count; i < name->count; i++)
        text += "." + std::to_string(name->elements[i]);
    return text;
}

// Reads entry `index`'s value for `row` and stores it; on a get-next that succeeds, the binding
// takes `next_name`. Names change only with a value, so a failed binding keeps what was asked.
// A get-next passes over a value that cannot be answered as it passes over a DISABLED one: an
// error would end the walk of this object, and over SMUX snmpd then leaves the whole group.
int answer(object_instance *instance, variable_binding *binding, int operation, const int32_t *row,
           oid_ptr next_name, bool debug)
{
    const unsigned char *value;
    const registry_item *item;
    const registry_record *record;
    if (registry_value_get(instance->type->info, row, &value, &item, &record) != 0)
        return read_failure(operation);
    int result = answer_item(instance, binding, item, value);
    if (debug && debug_flag != 0)
        print_debug(record, item);
    if (result != SNMP_NO_ERROR && operation == OP_GET_NEXT) {
        log_passed_over(instance_text(instance->type, next_name.get()), answer_failure(instance, item, value, result));
        return -1;
    }
    if (result == SNMP_NO_ERROR && next_name)
        replace_name(instance, binding, std::move(next_name));
    return result;
}

// The column's name followed by the `count` sub-identifiers of `row`, or nullptr.
oid_ptr row_name(const oid *column, const uint32_t *row, int count)
{
    oid_ptr name(oid_extend(column, count), free_oid);
    if (name)
        std::copy_n(row, count, name->elements + column->count);
    return name;
}

std::string_view entry_sub_path(const pairs_entry &entry)
{
    return {entry.sub_path, strnlen(entry.sub_path, PAIRS_SUB_PATH_SIZE)};
}

// The sub-identifiers of `requested` after the column's name; none for the column itself or a
// name that sorts before it (the processor's walk passes the column's own name).
int after_column(const oid *requested, const oid *column, const uint32_t **after)
{
    *after = requested->elements + column->count;
    return requested->count > column->count ? requested->count - column->count : 0;
}

// A name that is not below the column sorts before or after all of it.
bool past_column(const oid *requested, const oid *column)
{
    return requested->count <= column->count && oid_cmp(requested, column) > 0;
}

// Get-next in a column: the first row whose name comes after the requested one and that holds a
// value that can be answered. A DISABLED cell, a row whose record cannot be read or a value that
// cannot be answered is passed over, never the end of the column: the rows after it are still there.
int table_get_next(object_instance *instance, variable_binding *binding, pairs_entry *entry)
{
    const oid *column = instance->type->id;
    int index_count = entry->index_count;
    if (past_column(instance->name, column))
        return -1;
    const uint32_t *after = nullptr;
    int after_count = after_column(instance->name, column, &after);
    uint32_t row[INSTANCE_MAX];
    std::vector<uint32_t> passed;
    while (registry_next_row(entry_sub_path(*entry), index_count, after, after_count, row) == 0) {
        oid_ptr name = row_name(column, row, index_count);
        if (!name)
            return -1;
        int32_t instance_row[INSTANCE_MAX];
        std::copy_n(row, index_count, instance_row);
        int result = answer(instance, binding, OP_GET_NEXT, instance_row, std::move(name), false);
        if (result != -1)
            return result;
        passed.assign(row, row + index_count);
        after = passed.data();
        after_count = index_count;
    }
    return -1;
}

int table_get_exact(object_instance *instance, variable_binding *binding, pairs_entry *entry)
{
    if (!is_cell_name(instance, *entry))
        return SNMP_NO_SUCH_NAME;
    int count = 0;
    const int32_t *found =
        registry_instance(entry, subids_of(instance->name), instance->name->count, &count, INDEX_EXACT);
    if (found == nullptr)
        return SNMP_NO_SUCH_NAME;
    int32_t row[INSTANCE_MAX];
    std::copy_n(found, count, row);
    return answer(instance, binding, OP_GET, row, oid_ptr(nullptr, free_oid), false);
}

}  // namespace

int scalar_get(object_instance *instance, variable_binding *binding, int operation)
{
    if (group_init_state != 0)
        return SNMP_NO_SUCH_NAME;
    const oid *object = instance->type->id;
    oid_ptr next(nullptr, free_oid);
    switch (operation) {
    case OP_GET:
        if (!is_scalar_instance(instance))
            return SNMP_NO_SUCH_NAME;
        break;
    case OP_GET_NEXT:
        // scalar.0 is the one instance: it answers every name that sorts before it.
        next.reset(oid_extend(object, 1));
        if (!next || oid_cmp(instance->name, next.get()) >= 0)
            return -1;
        break;
    default:
        return SNMP_GEN_ERR;
    }
    return answer(instance, binding, operation, nullptr, std::move(next), true);
}

int table_get(object_instance *instance, variable_binding *binding, int operation)
{
    if (group_init_state != 0)
        return SNMP_NO_SUCH_NAME;
    if (operation != OP_GET && operation != OP_GET_NEXT)
        return SNMP_GEN_ERR;
    pairs_entry *entry = pairs_at(instance->type->info);
    if (entry == nullptr)
        return read_failure(operation);
    return operation == OP_GET ? table_get_exact(instance, binding, entry) : table_get_next(instance, binding, entry);
}
