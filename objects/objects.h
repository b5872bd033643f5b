// Object binding: the pairs table built from registry.mib, the get and set methods it attaches to
// MIB object types, and the read of one registry value for a pairs entry.
#pragma once

#include "config/pairs.h"
#include "objects/setfwd.h"
#include "registry/record.h"
#include "snmp/mib.h"
#include "snmp/value.h"

#include <cstddef>
#include <cstdint>
#include <string>

// group_init_state's value until the manager start and the pairs table both succeeded.
constexpr uint8_t GROUP_INIT_NOT_READY = 0xFF;

// Takes the entries off the registry entry list into a new pairs table and binds each named
// object type to its methods and index. 0, or -1 when there are no entries or no memory.
int build_pairs_table();

// The entry at `index`, or nullptr when the index lies outside the table.
pairs_entry *pairs_at(int32_t index);

// The names that a get or set reaches. A scalar's only instance is its name followed by 0; a table
// cell's name is the column's name and exactly index_count sub-identifiers. Any other name names
// nothing, however its last sub-identifiers read.
bool is_scalar_instance(const object_instance *instance);
bool is_cell_name(const object_instance *instance, const pairs_entry &entry);

// The value of entry `index`'s item for `instance` (nullptr for a scalar; index_count
// sub-identifiers for a table row). 0 when it is there; -2 when the record or item cannot be
// found; -1 when the index lies outside the table or the item is DISABLED. The slots are filled as
// far as things were found; all of it lives until the next record read.
int registry_value_get(int32_t index, const int32_t *instance, const unsigned char **value,
                       const registry_item **item, const registry_record **record);

// A set's value as the binding carries it: a number (INTEGER, Counter, Gauge, TimeTicks), an
// octet string, or an OBJECT IDENTIFIER as dotted text (without a terminator).
struct set_value {
    enum class kind { number, octets, oid_text };
    kind type = kind::octets;
    int64_t number = 0;
    const void *data = nullptr;
    size_t length = 0;
};

// Its counterpart for sets (set forwarding, objects/setfwd.cpp): forwards phase 1 of a set of entry
// `index`'s item for `instance` (nullptr for a scalar) to the record's owner, the value exactly as
// sent or not at all. pending while its reply is awaited; at once no_instance (no such record or
// item), not_writable (DISABLED or read-only), wrong_type (a number for a text item, a text for an
// integer one, ...), wrong_length (more than the item holds, a text's terminator included),
// wrong_value (an integer out of the item's range, a NUL inside a text), busy (an owner that is
// no connected agent, or still owes an answer), failed (index outside the pairs table, no memory).
set_outcome registry_value_set(int32_t index, const int32_t *instance, const set_value &value);

// Stores the item's value into the binding by the item's type: the value operation's result, 3
// for an OID item whose text is empty or no OID, 2 for a type code without a name.
int answer_item(object_instance *instance, variable_binding *binding, const registry_item *item,
                const unsigned char *value);

// Why answer_item answered `status` (not 0) for the item, in a few words that end with the
// status's name, for the line that says a walk passed the cell over.
std::string answer_failure(const object_instance *instance, const registry_item *item, const unsigned char *value,
                           int status);

// The methods. Get methods: operation 160 or 161; 0, 2, 3, 5, a value operation's status, or -1
// on get-next when the object has no instance after the requested name that can be answered: a
// walk passes over a cell whose value cannot be answered, with a line (SMUX3041) that a get of it
// answers the error instead. Set methods: a set_outcome as int (pending while phase 1 is
// forwarded).
int scalar_get(object_instance *instance, variable_binding *binding, int operation);
int table_get(object_instance *instance, variable_binding *binding, int operation);
int scalar_set(object_instance *instance, variable_binding *binding, int operation);
int table_set(object_instance *instance, variable_binding *binding, int operation);
