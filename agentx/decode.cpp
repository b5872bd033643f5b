// Platform layer: the bounded AgentX reader and the decoder of the PDUs a master sends a subagent.
#include "agentx/pdu.h"

#include "snmp/error.h"

#include <cstdlib>
#include <cstring>

namespace {

// A window over one PDU's payload in the byte order its header names. Every read is checked
// against the bytes left before anything is taken; a failed read leaves `reason` set.
class agentx_reader {
public:
    // start_ is kept only so offset() can say how far into the payload a failure was found; pos_
    // moves forward and end_ is fixed at data + size.
    agentx_reader(const uint8_t *data, size_t size, bool network_order)
        : start_(data), pos_(data), end_(data + size), network_order_(network_order)
    {
    }

    size_t remaining() const { return static_cast<size_t>(end_ - pos_); }
    size_t offset() const { return static_cast<size_t>(pos_ - start_); }
    bool empty() const { return pos_ == end_; }
    const char *reason() const { return reason_; }

    // Returns -1 so a caller can write `return in.fail(...)`. Each call overwrites the reason, so
    // refuse() reports the most recent failure.
    int fail(const char *reason)
    {
        reason_ = reason;
        return -1;
    }

    // Each fixed-width read goes through word(), which builds exactly `size` bytes, so narrowing
    // the 64-bit result loses nothing. On failure *value is left untouched.
    int u8(uint8_t *value)
    {
        uint64_t wide;
        if (word(1, &wide) != 0)
            return -1;
        *value = static_cast<uint8_t>(wide);
        return 0;
    }
    int u16(uint16_t *value)
    {
        uint64_t wide;
        if (word(2, &wide) != 0)
            return -1;
        *value = static_cast<uint16_t>(wide);
        return 0;
    }
    int u32(uint32_t *value)
    {
        uint64_t wide;
        if (word(4, &wide) != 0)
            return -1;
        *value = static_cast<uint32_t>(wide);
        return 0;
    }
    int u64(uint64_t *value) { return word(8, value); }

    // Used for the reserved bytes of the format. A refused skip leaves pos_ where it was.
    int skip(size_t size)
    {
        if (size > remaining())
            return fail("runs past the end of the payload");
        pos_ += size;
        return 0;
    }

    // RFC 2741 5.1: n_subid, prefix, include, reserved, then n_subid words. `ids` holds
    // AGENTX_MAX_OID_LENGTH.
    int object_id(uint32_t *ids, int *count, bool *include)
    {
        // The four header bytes are taken before the length check, so a refused OID leaves
        // offset() just past them.
        uint8_t n_subid, prefix, include_byte;
        if (u8(&n_subid) != 0 || u8(&prefix) != 0 || u8(&include_byte) != 0 || skip(1) != 0)
            return -1;
        // A nonzero prefix stands for the five sub-identifiers 1.3.6.1.prefix. For example,
        // n_subid 2 with prefix 4 gives total 7: ids 1.3.6.1.4 followed by the two words read
        // here.
        int total = n_subid + (prefix != 0 ? 5 : 0);
        if (total > AGENTX_MAX_OID_LENGTH)
            return fail(prefix != 0 ? "OID with its prefix exceeds 128 sub-identifiers"
                                    : "OID exceeds 128 sub-identifiers");
        // This check covers every word of the OID at once, so each u32 read in the loop below is
        // within bounds.
        if (size_t{n_subid} * 4 > remaining())
            return fail("OID runs past the end of the payload");
        int n = 0;
        if (prefix != 0) {
            for (uint32_t id : {1u, 3u, 6u, 1u})
                ids[n++] = id;
            ids[n++] = prefix;
        }
        for (int i = 0; i < n_subid; i++)
            u32(&ids[n++]);
        *count = n;
        *include = include_byte != 0;
        return 0;
    }

    // RFC 2741 5.3: a length, the octets, zero to three bytes of padding.
    int octets(const uint8_t **data, size_t *length)
    {
        // `data` points into the caller's buffer and is not copied, so it is only valid while that
        // buffer is. `length` excludes the padding.
        uint32_t size;
        if (u32(&size) != 0)
            return -1;
        if (size > AGENTX_MAX_OCTET_STRING)
            return fail("octet string longer than 65535 bytes");
        // Rounds up to the next multiple of 4. A length of 5 pads to 8; a length of 8 stays 8.
        size_t padded = (size_t{size} + 3) & ~size_t{3};
        if (padded > remaining())
            return fail("octet string runs past the end of the payload");
        *data = pos_;
        *length = size;
        pos_ += padded;
        return 0;
    }

private:
    // In network order byte i is the i-th most significant. Otherwise the bytes are reversed. For
    // example, bytes 01 02 read as 0x0102 in network order and 0x0201 otherwise.
    int word(size_t size, uint64_t *value)
    {
        if (size > remaining())
            return fail("runs past the end of the payload");
        uint64_t result = 0;
        for (size_t i = 0; i < size; i++) {
            size_t at = network_order_ ? i : size - 1 - i;
            result = result << 8 | pos_[at];
        }
        pos_ += size;
        *value = result;
        return 0;
    }

    const uint8_t *start_;
    const uint8_t *pos_;
    const uint8_t *end_;
    bool network_order_;
    // This is what is reported if a caller refuses without giving a reason of its own.
    const char *reason_ = "malformed";
};

// A refusal of the payload: the reason, where it was found, in which PDU.
int refuse(const agentx_pdu *pdu, const agentx_reader &in)
{
    // The offset is where the reader stood when it gave up. A failed read does not advance pos_,
    // so it points at the field that could not be read.
    return smux_fail(SMUX_PROTOCOL_ERROR, "%s PDU (packet %u): %s at payload byte %zu",
                     agentx_type_name(pdu->header.type), pdu->header.packet_id, in.reason(), in.offset());
}

// Returns null both for a refused OID and for a failed allocation. The latter sets a reason so
// refuse() can report it.
oid *read_name(agentx_reader &in, bool *include)
{
    uint32_t ids[AGENTX_MAX_OID_LENGTH];
    int count;
    if (in.object_id(ids, &count, include) != 0)
        return nullptr;
    oid *id = oid_from(ids, count);
    if (id == nullptr)
        in.fail("out of memory");
    return id;
}

octet_string *read_string(agentx_reader &in)
{
    const uint8_t *data;
    size_t length;
    if (in.octets(&data, &length) != 0)
        return nullptr;
    octet_string *string = octets_copy(data, length);
    if (string == nullptr)
        in.fail("out of memory");
    return string;
}

// Keeps the 64-bit count as eight octets, most significant first, which is the form
// write_counter64 in encode.cpp reads back. For example, 0x0102030405060708 becomes 01 02 … 08.
int read_counter64(agentx_reader &in, value_record *value)
{
    uint64_t count;
    if (in.u64(&count) != 0)
        return -1;
    uint8_t octets[8];
    for (int i = 0; i < 8; i++)
        octets[i] = static_cast<uint8_t>(count >> (56 - 8 * i));
    value->string = octets_copy(octets, sizeof octets);
    return value->string != nullptr ? 0 : in.fail("out of memory");
}

// RFC 2741 5.4: the value that follows a varbind's name, by its type.
int read_value(agentx_reader &in, uint16_t type, value_record *value)
{
    *value = value_record{};
    // The record is reset first, so a caller's value_clear on failure only sees what this call
    // allocated.
    value->type = type;
    bool include;
    uint32_t word;
    switch (type) {
    case BER_INTEGER:
    case BER_TIME_TICKS:
        if (in.u32(&word) != 0)
            return -1;
        // INTEGER and TimeTicks both land in signed_value as the same 32 bits. A wire word of
        // 0xFFFFFFFF becomes -1.
        value->signed_value = static_cast<int32_t>(word);
        return 0;
    case BER_COUNTER:
    case BER_GAUGE:
        return in.u32(&value->unsigned_value);
    case BER_OCTET_STRING:
    case BER_OPAQUE:
        value->string = read_string(in);
        return value->string != nullptr ? 0 : -1;
    case BER_IP_ADDRESS:
        value->string = read_string(in);
        // On a wrong length the string stays in value->string, and read_varbind's value_clear
        // releases it.
        if (value->string == nullptr)
            return -1;
        return value->string->length == 4 ? 0 : in.fail("IpAddress of other than 4 octets");
    case BER_OBJECT_ID:
        // An OBJECT IDENTIFIER value has an include byte too, but it means nothing here and is
        // dropped.
        value->id = read_name(in, &include);
        return value->id != nullptr ? 0 : -1;
    case BER_COUNTER64:
        return read_counter64(in, value);
    // These types carry no bytes after the name.
    case BER_NULL:
    case BER_NO_SUCH_OBJECT:
    case BER_NO_SUCH_INSTANCE:
    case BER_END_OF_MIB_VIEW:
        return 0;
    default:
        return in.fail("unknown varbind type");
    }
}

// A new list cell for a binding; the name and value become the cell's even when this fails.
varbind_list *new_cell(oid *name, const value_record &value)
{
    // The cell takes ownership of name and value even on failure. Both are freed here, and value
    // is first copied because it arrives as const. The caller must not free them again.
    varbind_list *cell = static_cast<varbind_list *>(calloc(1, sizeof(varbind_list)));
    variable_binding *binding = static_cast<variable_binding *>(calloc(1, sizeof(variable_binding)));
    if (cell == nullptr || binding == nullptr) {
        free(cell);
        free(binding);
        free_oid(name);
        value_record lost = value;
        value_clear(&lost);
        return nullptr;
    }
    binding->name = name;
    binding->value = value;
    cell->binding = binding;
    return cell;
}

// Appends one binding after *tail, counting it against AGENTX_MAX_VARBINDS first.
int append(agentx_reader &in, varbind_list ***tail, size_t *count, oid *name, const value_record &value)
{
    // `tail` points at the `next` slot of the last cell, or at the list head, so each append is
    // constant time and keeps wire order.
    varbind_list *cell = new_cell(name, value);
    if (cell == nullptr)
        return in.fail("out of memory");
    **tail = cell;
    *tail = &cell->next;
    ++*count;
    return 0;
}

int read_varbind(agentx_reader &in, varbind_list ***tail, size_t *count)
{
    uint16_t type;
    bool include;
    // The limit is checked before any byte of the binding is read or allocated.
    if (*count >= AGENTX_MAX_VARBINDS)
        return in.fail("more than 10000 varbinds");
    // A varbind starts with its type, then two reserved bytes, then its name and value.
    if (in.u16(&type) != 0 || in.skip(2) != 0)
        return -1;
    oid *name = read_name(in, &include);
    if (name == nullptr)
        return -1;
    value_record value;
    // The name is still owned here, so it is freed together with anything read_value allocated
    // before failing.
    if (read_value(in, type, &value) != 0) {
        free_oid(name);
        value_clear(&value);
        return -1;
    }
    return append(in, tail, count, name, value);
}

// A VarBindList fills the rest of the payload (RFC 2741 6.2.9, 6.2.16).
int read_varbinds(agentx_reader &in, agentx_pdu *pdu)
{
    varbind_list *head = nullptr;
    varbind_list **tail = &head;
    size_t count = 0;
    int result = 0;
    while (result == 0 && !in.empty())
        result = read_varbind(in, &tail, &count);
    // Cells already linked become the PDU's even on failure. agentx_decode then releases them when
    // it clears the PDU.
    pdu->bindings.reset(head);
    return result;
}

// Search ranges fill the rest of the payload (RFC 2741 5.2, 6.2.6).
int read_ranges(agentx_reader &in, agentx_pdu *pdu)
{
    varbind_list *head = nullptr;
    varbind_list **tail = &head;
    size_t count = 0;
    int result = 0;
    // An empty remainder gives zero ranges and no bindings. Each range is two OIDs. The include
    // byte of the start is kept; that of the end is ignored.
    while (result == 0 && !in.empty()) {
        if (count >= AGENTX_MAX_VARBINDS) {
            result = in.fail("more than 10000 search ranges");
            break;
        }
        agentx_range_end range;
        bool ignored;
        oid *start = read_name(in, &range.include);
        // The end is not read when the start failed.
        oid *end = start != nullptr ? read_name(in, &ignored) : nullptr;
        if (end == nullptr) {
            free_oid(start);
            result = -1;
            break;
        }
        // `range` now owns the end. If append fails, `range` leaves scope without being pushed,
        // and the end is freed with it. The start is freed by new_cell.
        range.end.reset(end);
        value_record null{};
        null.type = BER_NULL;
        // The start becomes a binding with a NULL value, so index k of `bindings` and of `ranges`
        // describe the same range.
        result = append(in, &tail, &count, start, null);
        if (result == 0)
            pdu->ranges.push_back(std::move(range));
    }
    pdu->bindings.reset(head);
    return result;
}

int read_context(agentx_reader &in, agentx_pdu *pdu)
{
    // The context is present only when the header flag says so, and it comes before every other
    // payload field.
    if (!(pdu->header.flags & AGENTX_NON_DEFAULT_CONTEXT))
        return 0;
    pdu->context.reset(read_string(in));
    return pdu->context ? 0 : -1;
}

int decode_get(agentx_reader &in, agentx_pdu *pdu)
{
    return read_context(in, pdu) == 0 ? read_ranges(in, pdu) : -1;
}

int decode_get_bulk(agentx_reader &in, agentx_pdu *pdu)
{
    // GetBulk puts non_repeaters and max_repetitions between the context and the ranges.
    if (read_context(in, pdu) != 0 || in.u16(&pdu->non_repeaters) != 0 || in.u16(&pdu->max_repetitions) != 0)
        return -1;
    return read_ranges(in, pdu);
}

int decode_test_set(agentx_reader &in, agentx_pdu *pdu)
{
    return read_context(in, pdu) == 0 ? read_varbinds(in, pdu) : -1;
}

int decode_response(agentx_reader &in, agentx_pdu *pdu)
{
    // A Response payload begins with sysUpTime, then error, then index, then the varbinds.
    if (in.u32(&pdu->sys_up_time) != 0 || in.u16(&pdu->error) != 0 || in.u16(&pdu->index) != 0)
        return -1;
    return read_varbinds(in, pdu);
}

int decode_close(agentx_reader &in, agentx_pdu *pdu)
{
    // A Close is one reason byte and three reserved bytes, and nothing else.
    if (in.u8(&pdu->close_reason) != 0 || in.skip(3) != 0)
        return -1;
    return in.empty() ? 0 : in.fail("bytes after the close reason");
}

// CommitSet, UndoSet and CleanupSet are the header alone (RFC 2741 6.2.11 to 6.2.13).
int decode_header_only(agentx_reader &in)
{
    return in.empty() ? 0 : in.fail("payload where none belongs");
}

// 1 when the type was decoded, 0 when it is no type a master sends to a subagent, -1 malformed.
int decode_payload(agentx_reader &in, agentx_pdu *pdu)
{
    // Every decoded branch returns 1 or -1. Only types not listed here return 0.
    switch (pdu->header.type) {
    case AGENTX_GET:
    case AGENTX_GET_NEXT:
        return decode_get(in, pdu) == 0 ? 1 : -1;
    case AGENTX_GET_BULK:
        return decode_get_bulk(in, pdu) == 0 ? 1 : -1;
    case AGENTX_TEST_SET:
        return decode_test_set(in, pdu) == 0 ? 1 : -1;
    case AGENTX_COMMIT_SET:
    case AGENTX_UNDO_SET:
    case AGENTX_CLEANUP_SET:
        return decode_header_only(in) == 0 ? 1 : -1;
    case AGENTX_RESPONSE:
        return decode_response(in, pdu) == 0 ? 1 : -1;
    case AGENTX_CLOSE:
        return decode_close(in, pdu) == 0 ? 1 : -1;
    default:
        return 0;
    }
}

// Reads one of the header's four words at a fixed offset, in the same byte order the reader uses
// for the payload.
uint32_t header_word(const uint8_t *at, bool network_order)
{
    if (network_order)
        return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
    return uint32_t{at[3]} << 24 | uint32_t{at[2]} << 16 | uint32_t{at[1]} << 8 | at[0];
}

}  // namespace

// The caller sees *total = 0 on every early exit. Once a whole header is checked, *total holds the
// needed size even when 0 is returned, so a caller knows how much to wait for.
int agentx_frame(const uint8_t *data, size_t size, agentx_header *header, size_t *total)
{
    *total = 0;
    if (size < AGENTX_HEADER_SIZE)
        return 0;
    // Bit 0x10 of the flags byte (byte 2) decides how the four words are read. Byte 3 is reserved
    // and not kept.
    bool network_order = data[2] & AGENTX_NETWORK_BYTE_ORDER;
    *header = agentx_header{data[0],
                            data[1],
                            data[2],
                            header_word(data + 4, network_order),
                            header_word(data + 8, network_order),
                            header_word(data + 12, network_order),
                            header_word(data + 16, network_order)};
    // The version is refused before any length is looked at.
    if (header->version != AGENTX_VERSION)
        return smux_fail(SMUX_PROTOCOL_ERROR, "AgentX version %u, not 1", header->version);
    // RFC 2741 6.1: the payload length is always a multiple of 4.
    if (header->payload_length % 4 != 0)
        return smux_fail(SMUX_PROTOCOL_ERROR, "%s PDU with a payload length of %u, not a multiple of 4",
                         agentx_type_name(header->type), header->payload_length);
    if (header->payload_length > AGENTX_MAX_PAYLOAD)
        return smux_fail(SMUX_PROTOCOL_ERROR, "%s PDU with a payload of %u bytes, more than %zu",
                         agentx_type_name(header->type), header->payload_length, AGENTX_MAX_PAYLOAD);
    *total = AGENTX_HEADER_SIZE + header->payload_length;
    // For example, payload_length 12 gives a total of 32. With size 30 this returns 0; with size
    // 40 it returns 1, and the last 8 bytes belong to the next PDU.
    return *total <= size ? 1 : 0;
}

// The PDU is reset first, so whatever it held from an earlier call is released.
int agentx_decode(const uint8_t *data, size_t size, agentx_pdu *pdu, size_t *used)
{
    *pdu = agentx_pdu{};
    *used = 0;
    size_t total;
    int framed = agentx_frame(data, size, &pdu->header, &total);
    if (framed != 1)
        return framed;
    *used = total;
    // The reader spans exactly payload_length bytes, so no read can reach into the PDU that
    // follows.
    agentx_reader in(data + AGENTX_HEADER_SIZE, pdu->header.payload_length,
                     pdu->header.flags & AGENTX_NETWORK_BYTE_ORDER);
    int decoded = decode_payload(in, pdu);
    if (decoded > 0) {
        pdu->outcome = agentx_outcome::decoded;
        return 1;
    }
    // On any failure only the header survives. Partly built bindings, ranges and context are
    // dropped, and *used still covers the whole PDU so the stream stays in step.
    agentx_header header = pdu->header;
    *pdu = agentx_pdu{};
    pdu->header = header;
    if (decoded == 0) {
        pdu->outcome = agentx_outcome::unsupported;
        // Only records the reason; the PDU is still reported as consumed with 1.
        smux_fail(SMUX_PROTOCOL_ERROR, "%s PDU (type %u) is not for a subagent", agentx_type_name(header.type),
                  header.type);
        return 1;
    }
    pdu->outcome = agentx_outcome::malformed;
    refuse(pdu, in);
    return 1;
}

const char *agentx_type_name(uint8_t type)
{
    // Indexed by type number: 12 is notify and 18 is response. Type 0 and anything from 19 up give
    // "unknown".
    static const char *const names[] = {
        "unknown",    "open",       "close",      "register",         "unregister",        "get",
        "get-next",   "get-bulk",   "test-set",   "commit-set",       "undo-set",          "cleanup-set",
        "notify",     "ping",       "index-allocate", "index-deallocate", "add-agent-caps", "remove-agent-caps",
        "response"};
    return type < sizeof names / sizeof names[0] ? names[type] : "unknown";
}
