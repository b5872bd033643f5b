// The set methods of served objects: the SNMP value becomes bytes and goes to the record's
// owner through set forwarding; the owner judges them, nothing here compares types.
#include "objects/objects.h"
#include "objects/state.h"

#include "lib/log.h"
#include "objects/setfwd.h"
#include "registry/instance.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The bytes a binding's value is forwarded as, in host order for numbers.
struct value_bytes {
    int32_t number = 0;
    char text[OID_DOT_SIZE] = "";
    const void *data = nullptr;
    size_t length = 0;
};

// The bytes, or what keeps the value from being forwarded: wrong_type for a value of a type that is
// not forwarded, wrong_length for an OID whose dotted text does not fit its buffer (cut, it would
// name another object), failed without memory. pending means the bytes are there.
set_outcome bytes_of(const value_record &value, value_bytes *out)
{
    switch (value.type) {
    case BER_INTEGER:
    case BER_TIME_TICKS:
    case BER_COUNTER:
    case BER_GAUGE:
        out->number = value.type == BER_INTEGER || value.type == BER_TIME_TICKS
                          ? value.signed_value
                          : static_cast<int32_t>(value.unsigned_value);
        out->data = &out->number;
        out->length = sizeof out->number;
        return set_outcome::pending;
    case BER_OCTET_STRING:
        out->data = value.string != nullptr ? value.string->data : nullptr;
        out->length = value.string != nullptr ? static_cast<size_t>(value.string->length) : 0;
        return set_outcome::pending;
    case BER_OBJECT_ID: {
        std::unique_ptr<oid, void (*)(oid *)> copy(oid_cpy(value.id), free_oid);
        if (!copy)
            return set_outcome::failed;
        if (make_dot_from_obj_id(copy.get(), out->text, sizeof out->text) != 0)
            return set_outcome::wrong_length;
        out->data = out->text;
        out->length = strlen(out->text);
        return set_outcome::pending;
    }
    default:
        return set_outcome::wrong_type;
    }
}

set_outcome forward(object_instance *instance, variable_binding *binding, const int32_t *row)
{
    if (instance->type->syntax == nullptr) {
        log_printf(stderr, "%s: syntax undefined for object \"%s\"  (SMUX4015)\n", PROGRAM_NAME,
                   instance->type->name.c_str());
        return set_outcome::failed;
    }
    value_bytes bytes;
    set_outcome outcome = bytes_of(binding->value, &bytes);
    if (outcome != set_outcome::pending)
        return outcome;
    return registry_value_set(instance->type->info, row, bytes.data, bytes.length);
}

}  // namespace

int scalar_set(object_instance *instance, variable_binding *binding, int)
{
    if (group_init_state != 0 || !is_scalar_instance(instance))
        return static_cast<int>(set_outcome::no_object);
    return static_cast<int>(forward(instance, binding, nullptr));
}

int table_set(object_instance *instance, variable_binding *binding, int)
{
    if (group_init_state != 0)
        return static_cast<int>(set_outcome::no_object);
    pairs_entry *entry = pairs_at(instance->type->info);
    if (entry == nullptr || !is_cell_name(instance, *entry))
        return static_cast<int>(set_outcome::no_object);
    int count = 0;
    const int32_t *found = registry_instance(entry, reinterpret_cast<const int32_t *>(instance->name->elements),
                                             instance->name->count, &count, INDEX_EXACT);
    if (found == nullptr)
        return static_cast<int>(set_outcome::no_object);
    int32_t row[INSTANCE_MAX];
    std::copy_n(found, count, row);
    return static_cast<int>(forward(instance, binding, row));
}
