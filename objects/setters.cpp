// The set methods of served objects: a value of the object's syntax goes to the record's owner
// through set forwarding, which refuses what the item could not hold as sent.
#include "objects/objects.h"
#include "objects/state.h"

#include "lib/log.h"
#include "objects/setfwd.h"
#include "registry/instance.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The value as it is forwarded, or what keeps it from being forwarded: wrong_type for a value whose
// type is not the object's syntax (INTEGER and Integer32 share one tag, and so do Gauge32 and
// Unsigned32: those pairs are the same syntax) or that is never forwarded, wrong_length for an OID
// whose dotted text does not fit its buffer, failed without memory. pending means it is there.
set_outcome value_of(const value_record &value, const object_syntax &syntax, set_value *out, char (&text)[OID_DOT_SIZE])
{
    if (value.type != syntax.tag)
        return set_outcome::wrong_type;
    switch (value.type) {
    case BER_INTEGER:
        out->type = set_value::kind::number;
        out->number = value.signed_value;
        return set_outcome::pending;
    case BER_TIME_TICKS:  // an unsigned count that the value record keeps as its bit pattern
        out->type = set_value::kind::number;
        out->number = static_cast<uint32_t>(value.signed_value);
        return set_outcome::pending;
    case BER_COUNTER:
    case BER_GAUGE:
        out->type = set_value::kind::number;
        out->number = value.unsigned_value;
        return set_outcome::pending;
    case BER_OCTET_STRING:
        out->type = set_value::kind::octets;
        out->data = value.string != nullptr ? value.string->data : nullptr;
        out->length = value.string != nullptr ? static_cast<size_t>(value.string->length) : 0;
        return set_outcome::pending;
    case BER_OBJECT_ID: {
        std::unique_ptr<oid, void (*)(oid *)> copy(oid_cpy(value.id), free_oid);
        if (!copy)
            return set_outcome::failed;
        if (make_dot_from_obj_id(copy.get(), text, sizeof text) != 0)
            return set_outcome::wrong_length;
        out->type = set_value::kind::oid_text;
        out->data = text;
        out->length = strlen(text);
        return set_outcome::pending;
    }
    default:
        return set_outcome::wrong_type;
    }
}

// The binding's value as it is forwarded; pending when it may go on. The type is judged before the
// instance, in the order of RFC 3416 4.2.5 (wrongType before noCreation).
set_outcome prepare(object_instance *instance, variable_binding *binding, set_value *value, char (&text)[OID_DOT_SIZE])
{
    if (group_init_state != 0)
        return set_outcome::no_object;
    if (instance->type->syntax == nullptr) {
        log_printf(stderr, "%s: syntax undefined for object \"%s\"  (SMUX4015)\n", PROGRAM_NAME,
                   instance->type->name.c_str());
        return set_outcome::failed;
    }
    return value_of(binding->value, *instance->type->syntax, value, text);
}

}  // namespace

int scalar_set(object_instance *instance, variable_binding *binding, int)
{
    set_value value;
    char text[OID_DOT_SIZE] = "";
    if (set_outcome prepared = prepare(instance, binding, &value, text); prepared != set_outcome::pending)
        return static_cast<int>(prepared);
    if (!is_scalar_instance(instance))
        return static_cast<int>(set_outcome::no_instance);
    return static_cast<int>(registry_value_set(instance->type->info, nullptr, value));
}

int table_set(object_instance *instance, variable_binding *binding, int)
{
    set_value value;
    char text[OID_DOT_SIZE] = "";
    if (set_outcome prepared = prepare(instance, binding, &value, text); prepared != set_outcome::pending)
        return static_cast<int>(prepared);
    pairs_entry *entry = pairs_at(instance->type->info);
    if (entry == nullptr)
        return static_cast<int>(set_outcome::no_object);
    if (!is_cell_name(instance, *entry))
        return static_cast<int>(set_outcome::no_instance);
    int count = 0;
    const int32_t *found = registry_instance(entry, reinterpret_cast<const int32_t *>(instance->name->elements),
                                             instance->name->count, &count, INDEX_EXACT);
    if (found == nullptr)
        return static_cast<int>(set_outcome::no_instance);
    int32_t row[INSTANCE_MAX];
    std::copy_n(found, count, row);
    return static_cast<int>(registry_value_set(instance->type->info, row, value));
}
