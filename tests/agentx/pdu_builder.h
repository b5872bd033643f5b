// Test helpers for AgentX: PDUs built field by field in either byte order (as a master may send
// them), and a one-line description of a decoded PDU to compare against.
#pragma once

#include "agentx/pdu.h"

#include <cstdint>
#include <string>
#include <vector>

// Payload fields in the byte order chosen; pdu() puts the header in front.
struct wire {
    bool network_order = true;
    std::vector<uint8_t> bytes;

    wire &u8(uint8_t value)
    {
        bytes.push_back(value);
        return *this;
    }
    wire &word(uint64_t value, int size)
    {
        for (int i = 0; i < size; i++) {
            int shift = network_order ? 8 * (size - 1 - i) : 8 * i;
            bytes.push_back(static_cast<uint8_t>(value >> shift));
        }
        return *this;
    }
    wire &u16(uint16_t value) { return word(value, 2); }
    wire &u32(uint32_t value) { return word(value, 4); }
    wire &u64(uint64_t value) { return word(value, 8); }
    // n_subid, prefix, include, reserved, then the sub-identifiers as given.
    wire &oid(const std::vector<uint32_t> &ids, uint8_t prefix = 0, uint8_t include = 0)
    {
        u8(static_cast<uint8_t>(ids.size())).u8(prefix).u8(include).u8(0);
        for (uint32_t id : ids)
            u32(id);
        return *this;
    }
    wire &str(const std::string &text)
    {
        u32(static_cast<uint32_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
        return *this;
    }
    // A varbind's type and reserved field; its name and value follow.
    wire &vb(uint16_t type) { return u16(type).u16(0); }
};

// Header (version 1, `type`, `flags` with NETWORK_BYTE_ORDER as `payload` was written, session 7,
// transaction 8, packet 9) and the payload; `length` overrides the payload length field.
inline std::vector<uint8_t> pdu(uint8_t type, uint8_t flags, const wire &payload, int64_t length = -1)
{
    wire out{payload.network_order, {}};
    out.u8(1).u8(type).u8(static_cast<uint8_t>(flags | (payload.network_order ? AGENTX_NETWORK_BYTE_ORDER : 0))).u8(0);
    out.u32(7).u32(8).u32(9).u32(static_cast<uint32_t>(length >= 0 ? length : payload.bytes.size()));
    out.bytes.insert(out.bytes.end(), payload.bytes.begin(), payload.bytes.end());
    return out.bytes;
}

inline std::string describe_oid(const oid *id)
{
    if (id == nullptr)
        return "(none)";
    std::string text;
    for (int i = 0; i < id->count; i++)
        text += (i ? "." : "") + std::to_string(id->elements[i]);
    return text.empty() ? "null" : text;
}

inline std::string describe_octets(const octet_string *string)
{
    if (string == nullptr)
        return "(none)";
    std::string text = "\"";
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < string->length; i++) {
        uint8_t c = string->data[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            text += static_cast<char>(c);
        } else {
            text += "\\x";
            text += digits[c >> 4];
            text += digits[c & 15];
        }
    }
    return text + "\"";
}

inline std::string describe_value(const value_record &value)
{
    switch (value.type) {
    case BER_INTEGER:
        return "INTEGER:" + std::to_string(value.signed_value);
    case BER_TIME_TICKS:
        return "TICKS:" + std::to_string(static_cast<uint32_t>(value.signed_value));
    case BER_COUNTER:
        return "COUNTER:" + std::to_string(value.unsigned_value);
    case BER_GAUGE:
        return "GAUGE:" + std::to_string(value.unsigned_value);
    case BER_OCTET_STRING:
        return "STRING:" + describe_octets(value.string);
    case BER_IP_ADDRESS:
        return "IP:" + describe_octets(value.string);
    case BER_OPAQUE:
        return "OPAQUE:" + describe_octets(value.string);
    case BER_COUNTER64:
        return "COUNTER64:" + describe_octets(value.string);
    case BER_OBJECT_ID:
        return "OID:" + describe_oid(value.id);
    case BER_NULL:
        return "NULL";
    case BER_NO_SUCH_OBJECT:
        return "noSuchObject";
    case BER_NO_SUCH_INSTANCE:
        return "noSuchInstance";
    case BER_END_OF_MIB_VIEW:
        return "endOfMibView";
    default:
        return "type " + std::to_string(value.type);
    }
}

// "get-next s=7 t=8 p=9 ctx=\"c\" [1.3.6.1.2.1 .. 1.3.6.1.2.2)" and the like: ranges show "["
// for an included start, "(" for an excluded one.
inline std::string describe(const agentx_pdu &p)
{
    std::string text = agentx_type_name(p.header.type);
    text += " s=" + std::to_string(p.header.session_id) + " t=" + std::to_string(p.header.transaction_id) +
            " p=" + std::to_string(p.header.packet_id);
    if (p.outcome != agentx_outcome::decoded)
        return text + (p.outcome == agentx_outcome::malformed ? " malformed" : " unsupported");
    if (p.context)
        text += " ctx=" + describe_octets(p.context.get());
    if (p.header.type == AGENTX_GET_BULK)
        text += " nr=" + std::to_string(p.non_repeaters) + " mr=" + std::to_string(p.max_repetitions);
    if (p.header.type == AGENTX_RESPONSE)
        text += " up=" + std::to_string(p.sys_up_time) + " error=" + std::to_string(p.error) +
                " index=" + std::to_string(p.index);
    if (p.header.type == AGENTX_CLOSE)
        text += " reason=" + std::to_string(p.close_reason);
    size_t i = 0;
    for (const varbind_list *cell = p.bindings.get(); cell != nullptr; cell = cell->next, i++) {
        const variable_binding *b = cell->binding;
        if (i < p.ranges.size())
            text += std::string(" ") + (p.ranges[i].include ? "[" : "(") + describe_oid(b->name) + " .. " +
                    describe_oid(p.ranges[i].end.get()) + ")";
        else
            text += " " + describe_oid(b->name) + "=" + describe_value(b->value);
    }
    return text;
}
