// Platform layer: OID records, one allocation for the record and one for its sub-identifiers.
#include "snmp/oid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

oid *oid_new(int count)
{
    // Rejects lengths the record cannot hold; zero is allowed and gives an OID with no
    // sub-identifiers.
    if (count < 0 || count > OID_MAX_LENGTH)
        return nullptr;
    // calloc zeroes both the record and its sub-identifiers, so a fresh OID and the arcs that
    // oid_extend adds all start as 0.
    oid *id = static_cast<oid *>(calloc(1, sizeof(oid)));
    if (id == nullptr)
        return nullptr;
    // One spare element keeps calloc away from a zero-sized request.
    id->elements = static_cast<uint32_t *>(calloc(static_cast<size_t>(count) + 1, sizeof(uint32_t)));
    // The record is released when its array cannot be had, so a failed call leaves nothing
    // allocated.
    if (id->elements == nullptr) {
        free(id);
        return nullptr;
    }
    id->count = static_cast<int16_t>(count);
    return id;
}

oid *oid_from(const uint32_t *ids, int count)
{
    oid *id = oid_new(count);
    // With a count of 0 nothing is copied, so `ids` is not read and may then be null.
    if (id != nullptr && count > 0)
        memcpy(id->elements, ids, static_cast<size_t>(count) * sizeof(uint32_t));
    return id;
}

oid *oid_cpy(const oid *id)
{
    if (id == nullptr || id->count < 0 || id->count > OID_MAX_LENGTH)
        return nullptr;
    return oid_from(id->elements, id->count);
}

oid *oid_extend(const oid *id, int n)
{
    // The new length must stay within OID_MAX_LENGTH: a 5-arc OID extended by 3 gives 8 arcs, the
    // last three 0 from oid_new.
    if (id == nullptr || n < 0 || id->count < 0 || id->count + n > OID_MAX_LENGTH)
        return nullptr;
    oid *longer = oid_new(id->count + n);
    if (longer != nullptr && id->count > 0)
        memcpy(longer->elements, id->elements, static_cast<size_t>(id->count) * sizeof(uint32_t));
    return longer;
}

void free_oid(oid *id)
{
    if (id == nullptr)
        return;
    free(id->elements);
    free(id);
}

int oid_cmp(const oid *a, const oid *b)
{
    // Arcs are compared as unsigned numbers up to the shorter length. When all of them match, the
    // count difference decides, so {1,3} against {1,3,6} returns -1. Neither argument may be null.
    int shorter = a->count < b->count ? a->count : b->count;
    for (int i = 0; i < shorter; i++) {
        if (a->elements[i] != b->elements[i])
            return a->elements[i] < b->elements[i] ? -1 : 1;
    }
    return a->count - b->count;
}

bool oid_is_prefix(const oid *prefix, const oid *name)
{
    // A prefix longer than the name can never match; two equal OIDs do count as a prefix.
    if (prefix->count > name->count)
        return false;
    for (int i = 0; i < prefix->count; i++) {
        if (prefix->elements[i] != name->elements[i])
            return false;
    }
    return true;
}

int make_dot_from_obj_id(const oid *id, char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return -1;
    buffer[0] = '\0';
    if (id == nullptr)
        return -1;
    size_t used = 0;
    for (int i = 0; i < id->count; i++) {
        // Each step must fit with its terminator. For {1,3,6} in 6 bytes: "1" uses 1, ".3" 3, ".6"
        // 5, leaving room for the NUL; in 5 bytes the last ".6" needs 2 with 2 left and fails.
        int n = snprintf(buffer + used, size - used, i == 0 ? "%u" : ".%u", id->elements[i]);
        if (n < 0 || static_cast<size_t>(n) >= size - used) {
            buffer[0] = '\0';
            return -1;
        }
        used += static_cast<size_t>(n);
    }
    return 0;
}

int oid_parse_numeric(const char *text, uint32_t *ids)
{
    const char *p = text;
    if (*p == '.')
        p++;
    int count = 0;
    while (*p != '\0') {
        // A field must start with a digit, which refuses "1..3", "-1" and blanks. The count is
        // checked before storing, so `ids` is never written past OID_MAX_LENGTH.
        if (*p < '0' || *p > '9' || count >= OID_MAX_LENGTH)
            return -1;
        uint64_t value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<uint64_t>(*p - '0');
            // The bound is checked after every digit, before the next multiplication.
            if (value > BER_MAX_SUB_ID)
                return -1;
            p++;
        }
        ids[count++] = static_cast<uint32_t>(value);
        if (*p == '.') {
            p++;
            if (*p == '\0')
                return -1;  // "1.3." is no OID
        } else if (*p != '\0') {
            return -1;
        }
    }
    // Empty text or a lone "." yields no sub-identifier and is refused.
    return count == 0 ? -1 : count;
}

bool oid_encodable(const oid *id)
{
    if (id == nullptr || id->count < 2 || id->count > OID_MAX_LENGTH)
        return false;
    uint32_t first = id->elements[0], second = id->elements[1];
    // For example {1,39} and {2,100} pass, while {1,40} and {3,0} fail.
    return first <= 2 && (first == 2 || second < 40);
}
