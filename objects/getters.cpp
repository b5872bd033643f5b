// The get methods of served objects: the instance a get or get-next names, the registry value
// behind it, and the conversion of that value into the answer.
#include "objects/objects.h"
#include "objects/state.h"

#include "config/state.h"
#include "registry/instance.h"
#include "smux/methods.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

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

// Reads entry `index`'s value for `row` and stores it; on a get-next that succeeds, the binding
// takes `next_name`. Names change only with a value, so a failed binding keeps what was asked.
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
    if (result == SNMP_NO_ERROR && next_name)
        replace_name(instance, binding, std::move(next_name));
    return result;
}

// The column's name followed by `count` sub-identifiers of `row`, or nullptr.
oid_ptr row_name(const oid *column, const int32_t *row, int count)
{
    oid_ptr name(oid_extend(column, count), free_oid);
    if (name)
        for (int i = 0; i < count; i++)
            name->elements[column->count + i] = static_cast<uint32_t>(row[i]);
    return name;
}

// The row a table get-next answers with: after the sub-identifiers that follow the column's
// name, or the first row for the column's name itself (and for a shorter name that sorts before
// it). The found row is copied to `row`; its length is the return value, or -1 when none.
int next_row(pairs_entry *entry, const oid *requested, const oid *column, int32_t (&row)[INSTANCE_MAX])
{
    int beyond = requested->count - column->count;
    if (beyond < 0 && oid_cmp(requested, column) > 0)
        return -1;
    int count = beyond;
    const int32_t *found = beyond > 0
        ? registry_instance(entry, subids_of(requested), requested->count, &count, INDEX_NEXT)
        : registry_instance(entry, nullptr, 0, &count, INDEX_FIRST);
    // A row without sub-identifiers would answer with the column's own name.
    if (found == nullptr || count < 1 || count > SCAN_SUBIDS)
        return -1;
    std::copy_n(found, count, row);
    return count;
}

int table_get_next(object_instance *instance, variable_binding *binding, pairs_entry *entry)
{
    const oid *column = instance->type->id;
    int32_t row[INSTANCE_MAX];
    int count = next_row(entry, instance->name, column, row);
    if (count < 0)
        return -1;
    oid_ptr name = row_name(column, row, count);
    // Rows compare as signed numbers, names as unsigned ones: a row that would not lie after the
    // requested name must not be answered, or the walk would go backwards.
    if (!name || oid_cmp(name.get(), instance->name) <= 0)
        return -1;
    return answer(instance, binding, OP_GET_NEXT, row, std::move(name), false);
}

int table_get_exact(object_instance *instance, variable_binding *binding, pairs_entry *entry)
{
    // The column's name alone names no row.
    if (instance->name->count <= instance->type->id->count)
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
        // The last sub-identifier is not examined: any one reads the scalar.
        if (instance->name->count != object->count + 1)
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
