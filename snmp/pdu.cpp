// Encoding and decoding of SNMPv1 PDUs and messages (RFC 1157).
#include "snmp/pdu.h"

#include "snmp/error.h"

#include <cstdlib>
#include <cstring>

void write_oid(ber_writer &out, uint8_t tag, const oid *id)
{
    if (id == nullptr) {
        // ber_writer::oid with no elements marks the whole encoding as failed, so the caller
        // learns of the missing name instead of sending a short message.
        out.oid(tag, nullptr, 0);  // fails the writer
        return;
    }
    out.oid(tag, id->elements, id->count);
}

static void encode_value(ber_writer &out, const value_record &value)
{
    switch (value.type) {
    case BER_INTEGER:
        out.integer(BER_INTEGER, value.signed_value);
        break;
    case BER_TIME_TICKS:
        // TimeTicks are unsigned on the wire: a stored signed_value of -1 goes out as 4294967295,
        // matching how decode_value stores them.
        out.integer(BER_TIME_TICKS, static_cast<uint32_t>(value.signed_value));
        break;
    case BER_COUNTER:
    case BER_GAUGE:
        // Counter and Gauge keep their own tag and are written from the unsigned field.
        out.integer(static_cast<uint8_t>(value.type), value.unsigned_value);
        break;
    case BER_NULL:
        out.null(BER_NULL);
        break;
    case BER_OBJECT_ID:
        write_oid(out, BER_OBJECT_ID, value.id);
        break;
    default:
        // Strings, and other primitive types forwarded by the master, go back as they came.
        if (value.type > 0xff || (value.type & BER_CONSTRUCTED) || value.string == nullptr)
            out.oid(BER_NULL, nullptr, 0);  // no such value can be encoded: fail the writer
        else
            out.octets(static_cast<uint8_t>(value.type), value.string->data,
                       static_cast<size_t>(value.string->length));
        break;
    }
}

static void encode_bindings(ber_writer &out, const varbind_list *bindings)
{
    // begin returns a mark that end closes; the binding sequences nest inside the list, so each
    // begin must be matched by its end in reverse order.
    size_t list = out.begin(BER_SEQUENCE);
    for (const varbind_list *cell = bindings; cell != nullptr; cell = cell->next) {
        size_t binding = out.begin(BER_SEQUENCE);
        if (cell->binding == nullptr) {
            // A cell without a binding fails the writer, as a null name does in write_oid.
            out.oid(BER_OBJECT_ID, nullptr, 0);
        } else {
            write_oid(out, BER_OBJECT_ID, cell->binding->name);
            encode_value(out, cell->binding->value);
        }
        out.end(binding);
    }
    out.end(list);
}

void encode_trap(ber_writer &out, const oid *enterprise, const uint8_t agent_address[4], int generic,
                 int specific, uint32_t time_stamp, const varbind_list *bindings)
{
    // The Trap-PDU fields go out in RFC 1157 order: enterprise, agent address as a 4-byte
    // IpAddress, generic and specific trap, time stamp, then the bindings.
    size_t pdu = out.begin(SNMP_TRAP);
    write_oid(out, BER_OBJECT_ID, enterprise);
    out.octets(BER_IP_ADDRESS, agent_address, 4);
    out.integer(BER_INTEGER, generic);
    out.integer(BER_INTEGER, specific);
    out.integer(BER_TIME_TICKS, time_stamp);
    encode_bindings(out, bindings);
    out.end(pdu);
}

void encode_request(ber_writer &out, int tag, const request_pdu *pdu)
{
    size_t element = out.begin(static_cast<uint8_t>(tag));
    // Request-id, error-status and error-index precede the bindings; decode_request reads them in
    // the same order.
    out.integer(BER_INTEGER, pdu->request_id);
    out.integer(BER_INTEGER, pdu->error_status);
    out.integer(BER_INTEGER, pdu->error_index);
    encode_bindings(out, pdu->bindings);
    out.end(element);
}

static int decode_value(uint8_t tag, const ber_reader &content, value_record *value)
{
    *value = value_record{};
    // The record is zeroed first, so on any failure below only the field that was set can hold
    // memory, and value_clear can release it.
    value->type = tag;
    switch (tag) {
    case BER_INTEGER:
        return content.as_int32(&value->signed_value);
    case BER_TIME_TICKS: {
        uint32_t ticks;
        if (content.as_uint32(&ticks) != 0)
            return -1;
        // TimeTicks are read unsigned and kept in signed_value by bit pattern, which encode_value
        // reverses.
        value->signed_value = static_cast<int32_t>(ticks);
        return 0;
    }
    case BER_COUNTER:
    case BER_GAUGE:
        return content.as_uint32(&value->unsigned_value);
    case BER_NULL:
        return content.empty() ? 0 : -1;
    case BER_OBJECT_ID: {
        uint32_t ids[BER_MAX_OID_LENGTH];
        int count;
        if (content.as_oid(ids, &count) != 0)
            return -1;
        // The arcs are decoded into a stack array bounded by BER_MAX_OID_LENGTH and only then
        // copied into an allocated OID.
        value->id = oid_from(ids, count);
        return value->id != nullptr ? 0 : -1;
    }
    default:
        // Strings, and other primitive types (a v2c client's Counter64 in a set) kept as bytes,
        // so that the daemon can refuse them instead of losing the session.
        if (tag & BER_CONSTRUCTED)
            return -1;
        // The copy takes every remaining content byte, without the MAX_OCTET_STRING limit.
        value->string = octets_copy(content.position(), content.remaining());
        return value->string != nullptr ? 0 : -1;
    }
}

static variable_binding *decode_binding(ber_reader &list)
{
    ber_reader item;
    uint32_t ids[BER_MAX_OID_LENGTH];
    int count;
    uint8_t tag;
    ber_reader content;
    // A binding must be exactly a sequence of an OID name and one value; trailing elements inside
    // it reject the binding.
    if (list.enter(BER_SEQUENCE, &item) != 0 || item.read_oid(BER_OBJECT_ID, ids, &count) != 0 ||
        item.next(&tag, &content) != 0 || !item.empty())
        return nullptr;
    variable_binding *binding = static_cast<variable_binding *>(calloc(1, sizeof(variable_binding)));
    if (binding == nullptr)
        return nullptr;
    binding->name = oid_from(ids, count);
    // free_oid, value_clear and free all accept the null or zero fields a partial binding may
    // have, so one cleanup path covers both failures.
    if (binding->name == nullptr || decode_value(tag, content, &binding->value) != 0) {
        free_oid(binding->name);
        value_clear(&binding->value);
        free(binding);
        return nullptr;
    }
    return binding;
}

static int decode_bindings(ber_reader &in, varbind_list **head)
{
    ber_reader list;
    if (in.enter(BER_SEQUENCE, &list) != 0)
        return -1;
    // Appending through `tail` keeps the wire order. On failure the cells built so far stay linked
    // from *head, and the caller releases them.
    varbind_list **tail = head;
    while (!list.empty()) {
        variable_binding *binding = decode_binding(list);
        // A cell is allocated only for a decoded binding, so a null cell means either step failed.
        varbind_list *cell = binding ? static_cast<varbind_list *>(calloc(1, sizeof(varbind_list))) : nullptr;
        if (cell == nullptr) {
            if (binding != nullptr) {
                free_oid(binding->name);
                value_clear(&binding->value);
                free(binding);
            }
            return -1;
        }
        cell->binding = binding;
        *tail = cell;
        tail = &cell->next;
    }
    return 0;
}

request_pdu *decode_request(ber_reader content)
{
    // calloc leaves bindings null, so free_request_pdu can release a PDU that failed at any point
    // of decoding.
    request_pdu *pdu = static_cast<request_pdu *>(calloc(1, sizeof(request_pdu)));
    if (pdu == nullptr)
        return nullptr;
    // Content left after the bindings makes the PDU malformed.
    if (content.read_int32(BER_INTEGER, &pdu->request_id) != 0 ||
        content.read_int32(BER_INTEGER, &pdu->error_status) != 0 ||
        content.read_int32(BER_INTEGER, &pdu->error_index) != 0 || decode_bindings(content, &pdu->bindings) != 0 ||
        !content.empty()) {
        free_request_pdu(pdu);
        return nullptr;
    }
    return pdu;
}

void snmp_encode_message(ber_writer &out, const std::string &community, int tag, const request_pdu *pdu)
{
    // The message is a sequence of version, community and PDU, the order snmp_decode_message
    // expects.
    size_t message = out.begin(BER_SEQUENCE);
    out.integer(BER_INTEGER, SNMP_VERSION_1);
    out.octets(BER_OCTET_STRING, community.data(), community.size());
    encode_request(out, tag, pdu);
    out.end(message);
}

int snmp_decode_message(const uint8_t *data, size_t size, std::string *community, int *tag, request_pdu **pdu)
{
    ber_reader in(data, size);
    ber_reader message;
    int32_t version;
    const uint8_t *name;
    size_t name_length;
    uint8_t pdu_tag;
    ber_reader content;
    // The message must fill the whole datagram; trailing bytes, another version or anything after
    // the PDU reject it.
    if (in.enter(BER_SEQUENCE, &message) != 0 || !in.empty() || message.read_int32(BER_INTEGER, &version) != 0 ||
        version != SNMP_VERSION_1 || message.read_octets(BER_OCTET_STRING, &name, &name_length) != 0 ||
        message.next(&pdu_tag, &content) != 0 || !message.empty())
        return -1;
    // Only get, get-next, get-response and set are accepted here; a trap tag is refused.
    if (pdu_tag < SNMP_GET || pdu_tag > SNMP_SET)
        return -1;
    *pdu = decode_request(content);
    if (*pdu == nullptr)
        return -1;
    // The outputs are written only once the PDU has decoded, so on -1 the community and tag are
    // left as they were.
    community->assign(reinterpret_cast<const char *>(name), name_length);
    *tag = pdu_tag;
    return 0;
}
