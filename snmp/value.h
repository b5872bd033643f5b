// Platform layer: octet strings, value records, variable bindings, varbind lists, request PDUs,
// and the value operations that store an answer by the object's syntax.
#pragma once

#include "snmp/mib.h"
#include "snmp/oid.h"

#include <cstddef>
#include <cstdint>

// The master returns stale bytes for longer strings (see notes on snmpd): nothing the layer
// makes or sends may be longer.
constexpr int MAX_OCTET_STRING = 1024;

// SNMPv1 error statuses (RFC 1157).
constexpr int SNMP_NO_ERROR = 0;
constexpr int SNMP_TOO_BIG = 1;
constexpr int SNMP_NO_SUCH_NAME = 2;
constexpr int SNMP_BAD_VALUE = 3;
constexpr int SNMP_READ_ONLY = 4;
constexpr int SNMP_GEN_ERR = 5;

struct octet_string {
    uint8_t *data;
    int length;
};

// One SNMP value: `type` is its BER tag. INTEGER (2) and TimeTicks (67) use signed_value,
// Counter (65) and Gauge (66) unsigned_value, OCTET STRING (4), IpAddress (64), Opaque (68) and
// any other primitive tag the master forwards use string, OBJECT IDENTIFIER (6) uses id,
// NULL (5) none. Counter64 (70) keeps its eight octets, most significant first, in string:
// nothing here serves it, so it is only carried so that a set of one can be refused. The
// exceptions noSuchObject (128), noSuchInstance (129) and endOfMibView (130) have no value.
struct value_record {
    uint16_t type;
    uint32_t unsigned_value;
    int32_t signed_value;
    octet_string *string;
    oid *id;
};

struct variable_binding {
    oid *name;
    value_record value;
};

// One cell of a singly linked varbind list.
struct varbind_list {
    varbind_list *next;
    variable_binding *binding;
};

struct request_pdu {
    int32_t request_id;
    int32_t error_status;
    int32_t error_index;
    varbind_list *bindings;
};

// A new octet string of the text up to its terminator, or of `length` bytes from `data`;
// null when memory is short or it would exceed MAX_OCTET_STRING.
octet_string *make_octet_from_text(const char *text);
octet_string *make_octetstring(const void *data, int length);
void free_octetstring(octet_string *string);
// For decoders: a copy of what the master sent, whatever its length (the PDU bounds it).
octet_string *octets_copy(const void *data, size_t length);

// A new list cell holding one binding named `name` with a value of BER tag `tag`: `unsigned_value`
// for 65 and 66, `signed_value` for 2 and 67, `octets` for 4, 64 and 68, `id` for 6, none for 5
// and for the exceptions 128, 129 and 130.
// It takes ownership of name, octets and id, also when it fails (null: unknown tag, missing
// name or OID, out of memory). A list may hold strings of any length (the board takes them
// whole); what goes to the master is bounded where it is sent.
varbind_list *make_varbind(oid *name, int tag, uint32_t unsigned_value, int32_t signed_value,
                           octet_string *octets, oid *id);
// A deep copy of the list (cells without a binding left out) into *copy; false, with nothing made,
// when memory is short.
bool copy_varbind_list(const varbind_list *list, varbind_list **copy);
// Releases every cell, binding, name and value of the list.
void free_varbind_list(varbind_list *list);
void free_request_pdu(request_pdu *pdu);

// Release the value's contents and leave it NULL.
void value_clear(value_record *value);

// Whether `tag` is one of the SNMPv2 exceptions that stand in place of a value.
bool value_is_exception(int tag);

// Store an answer into the binding in the form the instance's object syntax asks for.
// Return 0, or an error status: genErr when the syntax cannot hold such a value (or is
// undefined), tooBig for a string beyond MAX_OCTET_STRING.
int o_longword(object_instance *instance, variable_binding *binding, long number);
int o_string(object_instance *instance, variable_binding *binding, const void *data, int length);
int o_specific(object_instance *instance, variable_binding *binding, const oid *value);
