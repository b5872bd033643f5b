// Registry item values as SNMP answers: the item's type decides the value operation; the
// object's syntax decides, inside the operation, what goes on the wire.
#include "objects/objects.h"

#include <cstring>
#include <memory>

namespace {

int answer_word(object_instance *instance, variable_binding *binding, const registry_item *item,
                const unsigned char *value)
{
    if (item->type == ITEM_SIGNED) {
        int32_t number;
        memcpy(&number, value, sizeof number);
        return o_longword(instance, binding, number);
    }
    uint32_t number;
    memcpy(&number, value, sizeof number);
    return o_longword(instance, binding, static_cast<long>(number));
}

// The reader has checked that the text ends inside the record.
int answer_text(object_instance *instance, variable_binding *binding, const unsigned char *value)
{
    const char *text = reinterpret_cast<const char *>(value);
    return o_string(instance, binding, text, static_cast<int>(strlen(text)));
}

int answer_oid(object_instance *instance, variable_binding *binding, const unsigned char *value)
{
    const char *text = reinterpret_cast<const char *>(value);
    if (text[0] == '\0')
        return SNMP_BAD_VALUE;
    std::unique_ptr<oid, void (*)(oid *)> id(make_obj_id_from_dot(text), free_oid);
    if (!id)
        return SNMP_BAD_VALUE;
    return o_specific(instance, binding, id.get());
}

}  // namespace

int answer_item(object_instance *instance, variable_binding *binding, const registry_item *item,
                const unsigned char *value)
{
    switch (item->type) {
    case ITEM_UNSIGNED:
    case ITEM_SIGNED:
        return answer_word(instance, binding, item, value);
    case ITEM_STRING:
        return answer_text(instance, binding, value);
    case ITEM_RAW:
        return o_string(instance, binding, value, item->cur_length);
    case ITEM_OID:
        return answer_oid(instance, binding, value);
    default:
        return SNMP_NO_SUCH_NAME;
    }
}
