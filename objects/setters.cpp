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

// 0 with the bytes; -2 for a value that cannot be forwarded; 3 for an OID whose dotted text does
// not fit its buffer (cut, it would name another object).
int bytes_of(const value_record &value, value_bytes *out)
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
        return 0;
    case BER_OCTET_STRING:
        out->data = value.string != nullptr ? value.string->data : nullptr;
        out->length = value.string != nullptr ? static_cast<size_t>(value.string->length) : 0;
        return 0;
    case BER_OBJECT_ID: {
        std::unique_ptr<oid, void (*)(oid *)> copy(oid_cpy(value.id), free_oid);
        if (!copy)
            return -2;
        if (make_dot_from_obj_id(copy.get(), out->text, sizeof out->text) != 0)
            return SNMP_BAD_VALUE;
        out->data = out->text;
        out->length = strlen(out->text);
        return 0;
    }
    default:
        return -2;
    }
}

int status_of(int outcome)
{
    switch (outcome) {
    case 0:
        return SNMP_NO_ERROR;
    case SET_IN_FLIGHT:
        return SET_IN_FLIGHT;  // the background decides (objects/setfwd.h)
    case -3:
        return SNMP_BAD_VALUE;
    case -2:
        return SNMP_NO_SUCH_NAME;
    default:
        return SNMP_GEN_ERR;
    }
}

int forward(object_instance *instance, variable_binding *binding, const int32_t *row)
{
    if (instance->type->syntax == nullptr) {
        log_printf(stderr, "%s: syntax undefined for object \"%s\"  (SMUX4015)\n", PROGRAM_NAME,
                   instance->type->name.c_str());
        return SNMP_GEN_ERR;
    }
    value_bytes bytes;
    int outcome = bytes_of(binding->value, &bytes);
    if (outcome > 0)
        return outcome;
    if (outcome == 0)
        outcome = registry_value_set(instance->type->info, row, bytes.data, bytes.length);
    return status_of(outcome);
}

}  // namespace

int scalar_set(object_instance *instance, variable_binding *binding, int)
{
    if (group_init_state != 0)
        return SNMP_NO_SUCH_NAME;
    if (!is_scalar_instance(instance))
        return SNMP_NO_SUCH_NAME;
    return forward(instance, binding, nullptr);
}

int table_set(object_instance *instance, variable_binding *binding, int)
{
    if (group_init_state != 0)
        return SNMP_NO_SUCH_NAME;
    pairs_entry *entry = pairs_at(instance->type->info);
    if (entry == nullptr || !is_cell_name(instance, *entry))
        return SNMP_NO_SUCH_NAME;
    int count = 0;
    const int32_t *found = registry_instance(entry, reinterpret_cast<const int32_t *>(instance->name->elements),
                                             instance->name->count, &count, INDEX_EXACT);
    if (found == nullptr)
        return SNMP_NO_SUCH_NAME;
    int32_t row[INSTANCE_MAX];
    std::copy_n(found, count, row);
    return forward(instance, binding, row);
}
