// Platform layer: value records and varbind lists, allocated one by one, and the syntax-driven
// value operations.
#include "snmp/value.h"

#include "snmp/ber.h"

#include <cstdlib>
#include <cstring>

// No limit: decoding keeps what the master sent; the makers below apply MAX_OCTET_STRING.
static octet_string *new_octets(const void *data, size_t length)
{
    octet_string *string = static_cast<octet_string *>(calloc(1, sizeof(octet_string)));
    if (string == nullptr)
        return nullptr;
    // One extra byte is allocated for the terminator, so an empty string still gets a valid
    // buffer.
    string->data = static_cast<uint8_t *>(malloc(length + 1));
    if (string->data == nullptr) {
        free(string);
        return nullptr;
    }
    if (length != 0)
        memcpy(string->data, data, length);
    string->data[length] = '\0';  // a terminator beyond the length, for callers that print text
    string->length = static_cast<int>(length);
    return string;
}

octet_string *octets_copy(const void *data, size_t length)
{
    return new_octets(data, length);
}

octet_string *make_octetstring(const void *data, int length)
{
    // Data may be null only for an empty string.
    if (length < 0 || length > MAX_OCTET_STRING || (data == nullptr && length != 0))
        return nullptr;
    return new_octets(data, static_cast<size_t>(length));
}

octet_string *make_octet_from_text(const char *text)
{
    if (text == nullptr)
        return nullptr;
    // strnlen stops after MAX_OCTET_STRING + 1 bytes, enough to tell an overlong text without
    // scanning all of it.
    size_t length = strnlen(text, MAX_OCTET_STRING + 1);
    if (length > MAX_OCTET_STRING)
        return nullptr;
    return new_octets(text, length);
}

void free_octetstring(octet_string *string)
{
    if (string == nullptr)
        return;
    free(string->data);
    free(string);
}

void value_clear(value_record *value)
{
    free_octetstring(value->string);
    free_oid(value->id);
    *value = value_record{};
    // The record is left as NULL so it can be cleared again or reused without freeing twice.
    value->type = BER_NULL;
}

bool value_is_exception(int tag)
{
    return tag == BER_NO_SUCH_OBJECT || tag == BER_NO_SUCH_INSTANCE || tag == BER_END_OF_MIB_VIEW;
}

static bool is_string_tag(int tag)
{
    return tag == BER_OCTET_STRING || tag == BER_IP_ADDRESS || tag == BER_OPAQUE;
}

varbind_list *make_varbind(oid *name, int tag, uint32_t unsigned_value, int32_t signed_value,
                           octet_string *octets, oid *id)
{
    // Exceptions are accepted but carry no value; any other tag, even one that decoding keeps as
    // bytes, is refused.
    bool known = tag == BER_INTEGER || tag == BER_TIME_TICKS || tag == BER_COUNTER || tag == BER_GAUGE ||
                 is_string_tag(tag) || tag == BER_NULL || tag == BER_OBJECT_ID || value_is_exception(tag);
    varbind_list *cell = nullptr;
    variable_binding *binding = nullptr;
    // An OBJECT IDENTIFIER value needs its OID. When these checks fail no memory is asked for, and
    // the shared cleanup below frees what the caller passed.
    if (known && name != nullptr && (tag != BER_OBJECT_ID || id != nullptr)) {
        cell = static_cast<varbind_list *>(calloc(1, sizeof(varbind_list)));
        binding = static_cast<variable_binding *>(calloc(1, sizeof(variable_binding)));
    }
    if (cell == nullptr || binding == nullptr) {
        free(cell);
        free(binding);
        free_oid(name);
        free_octetstring(octets);
        free_oid(id);
        return nullptr;
    }
    binding->name = name;
    binding->value.type = static_cast<uint16_t>(tag);
    if (tag == BER_COUNTER || tag == BER_GAUGE)
        binding->value.unsigned_value = unsigned_value;
    if (tag == BER_INTEGER || tag == BER_TIME_TICKS)
        binding->value.signed_value = signed_value;
    // A string tag without octets gets an empty string. Octets passed with any other tag are
    // freed, as ownership was taken.
    if (is_string_tag(tag))
        binding->value.string = octets != nullptr ? octets : new_octets("", 0);
    else
        free_octetstring(octets);
    if (tag == BER_OBJECT_ID)
        binding->value.id = id;
    else
        free_oid(id);
    // Only the fallback empty string can fail here; octets and id are already owned by the binding
    // or released.
    if (is_string_tag(tag) && binding->value.string == nullptr) {
        free_oid(name);
        free(binding);
        free(cell);
        return nullptr;
    }
    cell->binding = binding;
    return cell;
}

bool copy_varbind_list(const varbind_list *list, varbind_list **copy)
{
    *copy = nullptr;
    // `tail` always points at the slot where the next copied cell is linked.
    varbind_list **tail = copy;
    for (; list != nullptr; list = list->next) {
        const variable_binding *binding = list->binding;
        if (binding == nullptr)
            continue;
        const value_record &value = binding->value;
        octet_string *octets = nullptr;
        // Octets are copied only for string tags, matching what make_varbind keeps; make_varbind
        // frees them otherwise.
        if (value.string != nullptr && is_string_tag(value.type)) {
            octets = new_octets(value.string->data, static_cast<size_t>(value.string->length));
            if (octets == nullptr)
                break;
        }
        // oid_cpy of a null name returns null, which make_varbind turns into a failure and a
        // rolled-back copy.
        oid *id = value.id != nullptr ? oid_cpy(value.id) : nullptr;
        *tail = make_varbind(oid_cpy(binding->name), value.type, value.unsigned_value, value.signed_value, octets, id);
        if (*tail == nullptr)
            break;
        tail = &(*tail)->next;
    }
    // The loop ends with list null only when every cell was copied; a break leaves it pointing at
    // the failed cell.
    if (list == nullptr)
        return true;
    free_varbind_list(*copy);
    *copy = nullptr;
    return false;
}

void free_varbind_list(varbind_list *list)
{
    while (list != nullptr) {
        varbind_list *next = list->next;
        // Cells without a binding, which copy_varbind_list skips, are released here too.
        if (list->binding != nullptr) {
            free_oid(list->binding->name);
            value_clear(&list->binding->value);
            free(list->binding);
        }
        free(list);
        list = next;
    }
}

void free_request_pdu(request_pdu *pdu)
{
    if (pdu == nullptr)
        return;
    free_varbind_list(pdu->bindings);
    free(pdu);
}

static const object_syntax *syntax_of(const object_instance *instance)
{
    if (instance == nullptr || instance->type == nullptr)
        return nullptr;
    return instance->type->syntax;
}

int o_longword(object_instance *instance, variable_binding *binding, long number)
{
    const object_syntax *syntax = syntax_of(instance);
    if (syntax == nullptr || binding == nullptr)
        return SNMP_GEN_ERR;
    // Values are 32 bits on the wire; the registry hands over 32-bit items.
    uint32_t bits = static_cast<uint32_t>(number);
    // The long is cut to 32 bits first: -1 becomes 0xffffffff, stored as -1 for INTEGER and
    // TimeTicks and as 4294967295 for Counter and Gauge.
    switch (syntax->tag) {
    case BER_INTEGER:
    case BER_TIME_TICKS:
        // The old value is cleared so a string or OID held before is released.
        value_clear(&binding->value);
        binding->value.type = syntax->tag;
        binding->value.signed_value = static_cast<int32_t>(bits);
        return SNMP_NO_ERROR;
    case BER_COUNTER:
    case BER_GAUGE:
        value_clear(&binding->value);
        binding->value.type = syntax->tag;
        binding->value.unsigned_value = bits;
        return SNMP_NO_ERROR;
    default:
        return SNMP_GEN_ERR;
    }
}

int o_string(object_instance *instance, variable_binding *binding, const void *data, int length)
{
    const object_syntax *syntax = syntax_of(instance);
    // These argument checks, the syntax check and the IpAddress length give genErr before the size
    // check can give tooBig.
    if (syntax == nullptr || binding == nullptr || length < 0 || (data == nullptr && length != 0))
        return SNMP_GEN_ERR;
    if (!is_string_tag(syntax->tag))
        return SNMP_GEN_ERR;
    if (syntax->tag == BER_IP_ADDRESS && length != 4)
        return SNMP_GEN_ERR;
    if (length > MAX_OCTET_STRING)
        return SNMP_TOO_BIG;
    // The copy is made before clearing, so on failure the binding keeps its old value.
    octet_string *string = new_octets(data, static_cast<size_t>(length));
    if (string == nullptr)
        return SNMP_GEN_ERR;
    value_clear(&binding->value);
    binding->value.type = syntax->tag;
    binding->value.string = string;
    return SNMP_NO_ERROR;
}

int o_specific(object_instance *instance, variable_binding *binding, const oid *value)
{
    const object_syntax *syntax = syntax_of(instance);
    if (syntax == nullptr || binding == nullptr || syntax->tag != BER_OBJECT_ID)
        return SNMP_GEN_ERR;
    // The OID is copied before the binding is cleared, so a failed copy leaves the old value in
    // place, and the caller keeps ownership of `value`.
    oid *copy = oid_cpy(value);
    if (copy == nullptr)
        return SNMP_GEN_ERR;
    value_clear(&binding->value);
    binding->value.type = BER_OBJECT_ID;
    binding->value.id = copy;
    return SNMP_NO_ERROR;
}
