// Registry item values as SNMP answers: the item's type decides the value operation; the
// object's syntax decides, inside the operation, what goes on the wire.
#include "objects/objects.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The four bytes are copied out with memcpy, so the value is read whatever its alignment in the
// record. A SIGNED item reads them as int32_t and any other item as uint32_t before widening to
// long. For example, four bytes all set give -1 for a SIGNED item and 4294967295 for an unsigned
// one.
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

// Only the statuses that answer_item and its helpers return get their own name; every other
// status, including a value operation's own code, is reported as genErr.
const char *status_name(int status)
{
    switch (status) {
    case SNMP_TOO_BIG:
        return "tooBig";
    case SNMP_NO_SUCH_NAME:
        return "noSuchName";
    case SNMP_BAD_VALUE:
        return "badValue";
    default:
        return "genErr";
    }
}

// The position in NAMES stands for the type code. A code at or past its five entries gives
// nullptr, which answer_failure reports as a type without a name.
const char *item_type_name(uint8_t type)
{
    static const char *const NAMES[] = {"UNSIGNED", "SIGNED", "STRING", "RAW", "OID"};
    return type < sizeof NAMES / sizeof NAMES[0] ? NAMES[type] : nullptr;
}

// An empty text is refused before parsing, and so is a text that make_obj_id_from_dot cannot turn
// into an OID. The parsed OID is released by free_oid when the function returns, on every path.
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

// STRING values are measured by strlen, while RAW values pass cur_length, so they may hold NUL
// bytes. A type code outside the five known ones answers noSuchName.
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

// The first matching cause wins: an unnamed type code, then tooBig, then badValue, and otherwise a
// syntax mismatch. snprintf cuts the cause at 127 characters. For example, a 300-octet STRING with
// tooBig gives "a value of 300 octets, more than the MAX_OCTET_STRING an answer carries (tooBig)",
// with the limit's value in its place.
std::string answer_failure(const object_instance *instance, const registry_item *item, const unsigned char *value,
                           int status)
{
    char cause[128];
    const char *type = item_type_name(item->type);
    const object_syntax *syntax = instance->type != nullptr ? instance->type->syntax : nullptr;
    size_t length = item->type == ITEM_STRING ? strlen(reinterpret_cast<const char *>(value)) : item->cur_length;
    if (type == nullptr)
        snprintf(cause, sizeof cause, "item type %u, which has no name", static_cast<unsigned>(item->type));
    else if (status == SNMP_TOO_BIG)
        snprintf(cause, sizeof cause, "a value of %zu octets, more than the %d an answer carries", length,
                 MAX_OCTET_STRING);
    else if (status == SNMP_BAD_VALUE)
        snprintf(cause, sizeof cause, "an OID text that names no OID");
    else
        snprintf(cause, sizeof cause, "an item of type %s, which syntax %s cannot carry", type,
                 syntax != nullptr ? syntax->name : "(none)");
    return std::string(cause) + " (" + status_name(status) + ")";
}
