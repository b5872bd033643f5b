// Platform layer: the OID record and its copy, extension, comparison and dotted-text forms.
#pragma once

#include "snmp/ber.h"

#include <cstddef>
#include <cstdint>

// An object identifier: `count` sub-identifiers in `elements`, allocated one by one with the
// functions below and released with free_oid.
struct oid {
    int16_t count;
    uint32_t *elements;
};

// No OID may be longer than BER and the master carry.
constexpr int OID_MAX_LENGTH = BER_MAX_OID_LENGTH;
// The dotted-text buffer size that callers of make_dot_from_obj_id use.
constexpr size_t OID_DOT_SIZE = 256;

// A new OID of `count` zero sub-identifiers (0 to OID_MAX_LENGTH), or nullptr.
oid *oid_new(int count);
// A new OID holding `count` sub-identifiers copied from `ids`, or nullptr.
oid *oid_from(const uint32_t *ids, int count);
// A copy, or nullptr (also for a null argument).
oid *oid_cpy(const oid *id);
// A copy `n` sub-identifiers longer, the new ones 0; nullptr beyond OID_MAX_LENGTH.
oid *oid_extend(const oid *id, int n);
void free_oid(oid *id);

// Whether BER can carry the OID: at least two arcs, the first 0, 1 or 2, and below 40 the second
// under a first arc of 0 or 1 (X.690 packs both into the first subidentifier).
bool oid_encodable(const oid *id);

// <0, 0, >0 in OID order (a prefix sorts before its extensions).
int oid_cmp(const oid *a, const oid *b);
// Whether `prefix` is a prefix of (or equal to) `name`.
bool oid_is_prefix(const oid *prefix, const oid *name);

// Writes "1.3.6.1..." into `buffer` of `size` bytes. Returns 0, or -1 with an empty text when
// the text would not fit: a cut OID would name another object.
int make_dot_from_obj_id(const oid *id, char *buffer, size_t size = OID_DOT_SIZE);

// Reads purely numeric dotted text ("1.3.6.1", a leading dot allowed) into `ids`, which holds
// OID_MAX_LENGTH. Returns the count (at least 1), or -1.
int oid_parse_numeric(const char *text, uint32_t *ids);
