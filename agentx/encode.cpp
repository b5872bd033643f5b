// Platform layer: the AgentX writer and the encoders of the PDUs a subagent sends.
#include "agentx/pdu.h"

#include <cstring>

// Only the first reason is kept. Writing still goes on after a failure, so the bytes of a failed
// writer are not a valid PDU.
void agentx_writer::fail(const std::string &reason)
{
    if (reason_.empty())
        reason_ = reason;
}

// bytes_ is cleared, so one writer can build PDU after PDU.
void agentx_writer::header(uint8_t type, uint8_t flags, const agentx_ids &ids)
{
    bytes_.clear();
    u8(AGENTX_VERSION);
    u8(type);
    // The network-order flag is always set, because u16, u32 and u64 below write most significant
    // bytes first.
    u8(flags | AGENTX_NETWORK_BYTE_ORDER);
    u8(0);
    u32(ids.session_id);
    u32(ids.transaction_id);
    u32(ids.packet_id);
    // Occupies bytes 16 to 19, which finish() overwrites.
    u32(0);  // the payload length, set by finish()
}

void agentx_writer::u8(uint8_t value)
{
    bytes_.push_back(value);
}

void agentx_writer::u16(uint16_t value)
{
    // For example, 0x1234 is written as 12 then 34.
    u8(static_cast<uint8_t>(value >> 8));
    u8(static_cast<uint8_t>(value));
}

void agentx_writer::u32(uint32_t value)
{
    u16(static_cast<uint16_t>(value >> 16));
    u16(static_cast<uint16_t>(value));
}

void agentx_writer::u64(uint64_t value)
{
    u32(static_cast<uint32_t>(value >> 32));
    u32(static_cast<uint32_t>(value));
}

void agentx_writer::object_id(const oid *id, bool include)
{
    int count = id != nullptr ? id->count : 0;
    if (count < 0 || count > AGENTX_MAX_OID_LENGTH) {
        fail("OID of " + std::to_string(count) + " sub-identifiers, more than 128");
        return;
    }
    const uint32_t *ids = count != 0 ? id->elements : nullptr;
    uint8_t prefix = 0;
    if (count >= 5 && ids[0] == 1 && ids[1] == 3 && ids[2] == 6 && ids[3] == 1 && ids[4] >= 1 && ids[4] <= 255) {
        prefix = static_cast<uint8_t>(ids[4]);
        ids += 5;
        count -= 5;
    }
    // count is at most 128 here, so it fits the byte.
    u8(static_cast<uint8_t>(count));
    u8(prefix);
    u8(include ? 1 : 0);
    u8(0);
    for (int i = 0; i < count; i++)
        u32(ids[i]);
}

void agentx_writer::octets(const void *data, size_t length, size_t limit)
{
    // A refused string writes nothing, not even its length.
    if (length > limit || (data == nullptr && length != 0)) {
        fail("octet string of " + std::to_string(length) + " bytes, more than " + std::to_string(limit));
        return;
    }
    u32(static_cast<uint32_t>(length));
    const uint8_t *p = static_cast<const uint8_t *>(data);
    if (length != 0)
        bytes_.insert(bytes_.end(), p, p + length);
    // Pads to a multiple of 4. A length of 5 gets 3 zero bytes; a length of 8 gets none, because
    // the outer % 4 turns 4 into 0.
    bytes_.resize(bytes_.size() + (4 - length % 4) % 4, 0);
}

static void write_string(agentx_writer &out, const octet_string *string)
{
    if (string == nullptr || string->length < 0) {
        out.fail("string value without its octets");
        return;
    }
    out.octets(string->data, static_cast<size_t>(string->length));
}

// Counter64 is carried as its eight octets, most significant first (snmp/value.h).
static void write_counter64(agentx_writer &out, const octet_string *string)
{
    if (string == nullptr || string->length != 8) {
        out.fail("Counter64 value of other than 8 octets");
        return;
    }
    // Rebuilds the count from eight octets, most significant first. This mirrors read_counter64 in
    // decode.cpp.
    uint64_t count = 0;
    for (int i = 0; i < 8; i++)
        count = count << 8 | string->data[i];
    out.u64(count);
}

static void write_value(agentx_writer &out, const value_record &value)
{
    switch (value.type) {
    case BER_INTEGER:
    case BER_TIME_TICKS:
        // A negative value goes out in two's complement: -1 becomes FFFFFFFF.
        out.u32(static_cast<uint32_t>(value.signed_value));
        break;
    case BER_COUNTER:
    case BER_GAUGE:
        out.u32(value.unsigned_value);
        break;
    case BER_OCTET_STRING:
    case BER_OPAQUE:
        write_string(out, value.string);
        break;
    case BER_IP_ADDRESS:
        // A wrong length is recorded as a failure, but the string is still written, so the layout
        // stays in step.
        if (value.string != nullptr && value.string->length != 4)
            out.fail("IpAddress of other than 4 octets");
        write_string(out, value.string);
        break;
    case BER_OBJECT_ID:
        if (value.id == nullptr)
            out.fail("OBJECT IDENTIFIER value without its OID");
        // With a null OID this still writes the four zero bytes of an empty OID after recording
        // the failure.
        out.object_id(value.id);
        break;
    case BER_COUNTER64:
        write_counter64(out, value.string);
        break;
    case BER_NULL:
    case BER_NO_SUCH_OBJECT:
    case BER_NO_SUCH_INSTANCE:
    case BER_END_OF_MIB_VIEW:
        break;
    default:
        // Nothing is written for an unknown type.
        out.fail("value of type " + std::to_string(value.type) + ", which AgentX cannot carry");
        break;
    }
}

void agentx_writer::varbind(const variable_binding *binding)
{
    if (binding == nullptr || binding->name == nullptr) {
        fail("varbind without a name");
        return;
    }
    // Same layout as read_varbind in decode.cpp: type, two reserved bytes, name, value.
    u16(binding->value.type);
    u16(0);
    object_id(binding->name);
    write_value(*this, binding->value);
}

void agentx_writer::varbinds(const varbind_list *list)
{
    size_t count = 0;
    for (const varbind_list *cell = list; cell != nullptr; cell = cell->next) {
        // The cells before the 10001st are already written when the limit trips.
        if (++count > AGENTX_MAX_VARBINDS) {
            fail("more than 10000 varbinds");
            return;
        }
        varbind(cell->binding);
    }
}

void agentx_writer::finish()
{
    if (bytes_.size() < AGENTX_HEADER_SIZE) {
        fail("PDU without a header");
        return;
    }
    size_t payload = bytes_.size() - AGENTX_HEADER_SIZE;
    if (payload > AGENTX_MAX_PAYLOAD) {
        fail("payload of " + std::to_string(payload) + " bytes, more than " + std::to_string(AGENTX_MAX_PAYLOAD));
        return;
    }
    // Writes the length most significant first into bytes 16 to 19. For example, a payload of 260
    // becomes 00 00 01 04.
    for (int i = 0; i < 4; i++)
        bytes_[16 + i] = static_cast<uint8_t>(payload >> (24 - 8 * i));
}

void agentx_encode_open(agentx_writer &out, const agentx_ids &ids, uint8_t timeout, const oid *identity,
                        const char *description)
{
    out.header(AGENTX_OPEN, 0, ids);
    // The timeout is followed by three reserved bytes. A null identity is written as four zero
    // bytes.
    out.u8(timeout);
    out.u8(0);
    out.u16(0);
    out.object_id(identity);
    if (description == nullptr)
        out.fail("open without a description");
    else
        out.octets(description, strlen(description), AGENTX_MAX_DESCRIPTION);
    out.finish();
}

void agentx_encode_close(agentx_writer &out, const agentx_ids &ids, uint8_t reason)
{
    out.header(AGENTX_CLOSE, 0, ids);
    out.u8(reason);
    out.u8(0);
    out.u16(0);
    out.finish();
}

// r.timeout/u.reserved, priority, range_subid 0, reserved, then the subtree (RFC 2741 6.2.3, 6.2.4).
static void write_registration(agentx_writer &out, uint8_t type, const agentx_ids &ids, uint8_t timeout,
                               uint8_t priority, const oid *subtree)
{
    out.header(type, 0, ids);
    out.u8(timeout);
    out.u8(priority);
    out.u8(0);
    out.u8(0);
    // The failure is recorded, but the header and the empty OID are still written.
    if (subtree == nullptr || subtree->count == 0)
        out.fail("registration without a subtree");
    out.object_id(subtree);
    out.finish();
}

void agentx_encode_register(agentx_writer &out, const agentx_ids &ids, uint8_t timeout, uint8_t priority,
                            const oid *subtree)
{
    write_registration(out, AGENTX_REGISTER, ids, timeout, priority, subtree);
}

void agentx_encode_unregister(agentx_writer &out, const agentx_ids &ids, uint8_t priority, const oid *subtree)
{
    // Unregister has a reserved byte where Register has its timeout, so 0 is passed.
    write_registration(out, AGENTX_UNREGISTER, ids, 0, priority, subtree);
}

void agentx_encode_notify(agentx_writer &out, const agentx_ids &ids, const varbind_list *bindings)
{
    out.header(AGENTX_NOTIFY, 0, ids);
    out.varbinds(bindings);
    out.finish();
}

void agentx_encode_ping(agentx_writer &out, const agentx_ids &ids)
{
    out.header(AGENTX_PING, 0, ids);
    // Header only, so finish() writes a payload length of 0.
    out.finish();
}

void agentx_encode_response(agentx_writer &out, const agentx_ids &ids, uint32_t sys_up_time, uint16_t error,
                            uint16_t index, const varbind_list *bindings)
{
    out.header(AGENTX_RESPONSE, 0, ids);
    // The fields come in the order decode_response reads them: sysUpTime, error, index, then the
    // varbinds.
    out.u32(sys_up_time);
    out.u16(error);
    out.u16(index);
    out.varbinds(bindings);
    out.finish();
}
