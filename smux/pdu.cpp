// Encoding and decoding of the SMUX PDUs of RFC 1227.
#include "smux/pdu.h"

#include "snmp/error.h"

#include <cstring>

// Builds one constructed OpenPDU holding version 0, the identity OID, the description and the
// password. begin returns the position that end closes, so the length is filled in after the
// contents are written.
void encode_open(ber_writer &out, const oid *identity, const char *description, const void *password,
                 size_t password_length)
{
    size_t pdu = out.begin(SMUX_OPEN);
    out.integer(BER_INTEGER, 0);  // version-1(0)
    write_oid(out, BER_OBJECT_ID, identity);
    out.octets(BER_OCTET_STRING, description, strlen(description));
    out.octets(BER_OCTET_STRING, password, password_length);
    out.end(pdu);
}

void encode_close(ber_writer &out, int reason)
{
    // A ClosePDU is a bare integer under its own application tag, not a sequence, so it needs no
    // begin/end pair.
    out.integer(SMUX_CLOSE, reason);
}

void encode_register(ber_writer &out, const oid *subtree, int priority, int operation)
{
    size_t pdu = out.begin(SMUX_RREQ);
    write_oid(out, BER_OBJECT_ID, subtree);
    out.integer(BER_INTEGER, priority);
    out.integer(BER_INTEGER, operation);
    out.end(pdu);
}

int smux_decode_pdu(const uint8_t *data, size_t size, smux_event *event)
{
    ber_reader in(data, size);
    uint8_t tag;
    ber_reader content;
    *event = smux_event{};
    // The buffer must hold exactly one element, so trailing bytes after it fail the decode just as
    // a bad header does.
    if (in.next(&tag, &content) != 0 || !in.empty())
        return smux_fail(SMUX_PROTOCOL_ERROR, "malformed PDU of %zu bytes", size);
    event->tag = tag;
    switch (tag) {
    case SMUX_CLOSE:
    case SMUX_RRSP:
    case SMUX_SOUT: {
        int32_t value;
        // The PDU's own content is the integer, with no inner INTEGER tag to read.
        if (content.as_int32(&value) != 0)
            return smux_fail(SMUX_PROTOCOL_ERROR, "malformed integer in PDU 0x%02x", tag);
        event->value = value;
        return 0;
    }
    case SNMP_GET:
    case SNMP_GET_NEXT:
    case SNMP_GET_RESPONSE:
    case SNMP_SET:
        // A null result means the SNMP content did not parse.
        event->request = decode_request(content);
        if (event->request == nullptr)
            return smux_fail(SMUX_PROTOCOL_ERROR, "malformed SNMP PDU 0x%02x", tag);
        return 0;
    default:
        // Open, register request, trap and unknown tags: the receiver only needs the tag.
        return 0;
    }
}
