// SMUX and SNMPv1 PDUs: what the master sends decodes to events, malformed PDUs are refused,
// and what the peer sends encodes byte for byte as RFC 1227 and RFC 1157 lay it out.
#include "snmp/error.h"
#include "snmp/mib.h"
#include "smux/pdu.h"
#include "snmp/pdu.h"
#include "tests/snmp/hex.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// An element with the long-form length "82 00 nn" that snmpd writes.
std::string tlv82(const std::string &tag, const std::string &content)
{
    // The content is itself hex text, so its byte count comes from decoding it. The count is then
    // written as two big-endian bytes after 0x82; for example, 300 content bytes give "82 01 2c".
    size_t size = hex(content).size();
    char length[16];
    snprintf(length, sizeof length, " 82 %02x %02x ", static_cast<unsigned>(size >> 8 & 0xff),
             static_cast<unsigned>(size & 0xff));
    return tag + length + content;
}

std::string tlv(const std::string &tag, const std::string &content)
{
    size_t size = hex(content).size();
    char length[8];
    // One-byte short-form length, meant for content under 128 bytes.
    snprintf(length, sizeof length, " %02x ", static_cast<unsigned>(size & 0xff));
    return tag + length + content;
}

// sysDescr.0, as snmpd forwards it.
const std::string SYS_DESCR_0 = "06 08 2b 06 01 02 01 01 01 00";

std::string request(const char *tag, const std::string &value)
{
    // Builds a PDU with the given tag: request-id 0x12345678, error-status 0 and error-index 0,
    // then a varbind list holding one binding of sysDescr.0 and the given value, every level using
    // the 82 length form.
    return tlv82(tag, "02 04 12 34 56 78 02 01 00 02 01 00 " + tlv82("30", tlv82("30", SYS_DESCR_0 + " " + value)));
}

struct event_case {
    const char *name;
    std::string bytes;
    int tag;
    int value;
    int value_type;  // of the first binding; -1 when the event has no request
};

class DecodeEvent : public testing::TestWithParam<event_case> {};

TEST_P(DecodeEvent, GivesTagAndBody)
{
    const event_case &c = GetParam();
    std::vector<uint8_t> in = hex(c.bytes);
    smux_event event;
    ASSERT_EQ(smux_decode_pdu(in.data(), in.size(), &event), 0) << smux_info;
    EXPECT_EQ(event.tag, c.tag);
    EXPECT_EQ(event.value, c.value);
    if (c.value_type < 0) {
        EXPECT_EQ(event.request, nullptr);
        return;
    }
    ASSERT_NE(event.request, nullptr);
    EXPECT_EQ(event.request->request_id, 0x12345678);
    ASSERT_NE(event.request->bindings, nullptr);
    variable_binding *binding = event.request->bindings->binding;
    char name[OID_DOT_SIZE];
    make_dot_from_obj_id(binding->name, name);
    EXPECT_STREQ(name, "1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(binding->value.type, c.value_type);
    // The decoder allocates the request, and the test releases it with free_request_pdu.
    free_request_pdu(event.request);
}

// Close, RRsp and SOut carry one integer in event.value: the close reason, the registration result
// (ff ff ff ff is -1 in two's complement), and 0 or 1 for commit or rollback. Open, register and
// trap PDUs from the master, and an unknown application tag, decode with no request, and the
// unknown tag is passed through as event.tag. Counter and TimeTicks 0xffffffff need a leading 00
// byte to stay positive.
INSTANTIATE_TEST_SUITE_P(Vectors, DecodeEvent, testing::Values(
    event_case{"close authentication failure", "41 01 05", SMUX_CLOSE, 5, -1},
    event_case{"close going down", "41 01 00", SMUX_CLOSE, 0, -1},
    event_case{"registration refused", "43 04 ff ff ff ff", SMUX_RRSP, -1, -1},
    event_case{"registration accepted", "43 04 00 00 00 00", SMUX_RRSP, 0, -1},
    event_case{"commit", "44 01 00", SMUX_SOUT, 0, -1},
    event_case{"rollback", "44 01 01", SMUX_SOUT, 1, -1},
    event_case{"open from the master", "60 00", SMUX_OPEN, 0, -1},
    event_case{"register request from the master", "62 00", SMUX_RREQ, 0, -1},
    event_case{"trap from the master", "a4 02 05 00", SNMP_TRAP, 0, -1},
    event_case{"unknown application tag", "45 00", 0x45, 0, -1},
    event_case{"get", request("a0", "05 00"), SNMP_GET, 0, 0x05},
    event_case{"get-next", request("a1", "05 00"), SNMP_GET_NEXT, 0, 0x05},
    event_case{"get-response", request("a2", "04 02 68 69"), SNMP_GET_RESPONSE, 0, 0x04},
    event_case{"set integer", request("a3", "02 01 07"), SNMP_SET, 0, 0x02},
    event_case{"set string", request("a3", "04 03 61 62 63"), SNMP_SET, 0, 0x04},
    event_case{"set oid", request("a3", "06 03 2b 06 01"), SNMP_SET, 0, 0x06},
    event_case{"set ip address", request("a3", "40 04 0a 00 00 01"), SNMP_SET, 0, 0x40},
    event_case{"set counter", request("a3", "41 05 00 ff ff ff ff"), SNMP_SET, 0, 0x41},
    event_case{"set gauge", request("a3", "42 01 01"), SNMP_SET, 0, 0x42},
    event_case{"set time ticks", request("a3", "43 05 00 ff ff ff ff"), SNMP_SET, 0, 0x43},
    event_case{"set opaque", request("a3", "44 01 00"), SNMP_SET, 0, 0x44},
    event_case{"set counter64 kept as bytes", request("a3", "46 09 01 00 00 00 00 00 00 00 00"), SNMP_SET, 0, 0x46}),
    case_name);

struct malformed_case {
    const char *name;
    std::string bytes;
};

class DecodeRefuses : public testing::TestWithParam<malformed_case> {};

TEST_P(DecodeRefuses, WithAProtocolError)
{
    std::vector<uint8_t> in = hex(GetParam().bytes);
    smux_event event;
    EXPECT_EQ(smux_decode_pdu(in.data(), in.size(), &event), -1);
    EXPECT_EQ(smux_errno, SMUX_PROTOCOL_ERROR);
    // Even on failure event.request is left as nullptr, so callers can test it whatever the
    // result.
    EXPECT_EQ(event.request, nullptr);
}

// In these rows, a 5-byte close reason is too wide, a trailing byte after a complete PDU is
// refused, 0x80 is BER's indefinite length, and "82 01 00" claims 256 bytes where only 3 follow.
INSTANTIATE_TEST_SUITE_P(Vectors, DecodeRefuses, testing::Values(
    malformed_case{"empty input", ""},
    malformed_case{"close without reason", "41 00"},
    malformed_case{"close reason too wide", "41 05 00 00 00 00 01"},
    malformed_case{"bytes after the PDU", "44 01 00 00"},
    malformed_case{"indefinite length", "a0 80 02 01 01 00 00"},
    malformed_case{"request cut after the id", "a0 03 02 01 01"},
    malformed_case{"request id too wide", tlv("a0", "02 05 01 00 00 00 00 02 01 00 02 01 00 30 00")},
    malformed_case{"bindings not a sequence", tlv("a0", "02 01 01 02 01 00 02 01 00 31 00")},
    malformed_case{"binding without value", tlv("a0", "02 01 01 02 01 00 02 01 00 " + tlv("30", tlv("30", SYS_DESCR_0)))},
    malformed_case{"binding with two values", request("a0", "05 00 05 00")},
    malformed_case{"constructed value", request("a3", "30 00")},
    malformed_case{"null with content", request("a0", "05 01 00")},
    malformed_case{"bad OID value", request("a3", "06 02 2b 86")},
    malformed_case{"counter negative", request("a3", "41 01 80")},
    malformed_case{"name is no OID", tlv("a0", "02 01 01 02 01 00 02 01 00 " + tlv("30", tlv("30", "04 01 00 05 00")))},
    malformed_case{"extra field after bindings", tlv("a0", "02 01 01 02 01 00 02 01 00 30 00 05 00")},
    malformed_case{"length beyond input", "a0 82 01 00 02 01 01"}),
    case_name);

using oid_ptr = std::unique_ptr<oid, void (*)(oid *)>;

TEST(Encode, OpenRegisterCloseAsRfc1227)
{
    oid_ptr identity(make_obj_id_from_dot("1.3.6.1.4.1.619.9999.1"), free_oid);
    oid_ptr subtree(make_obj_id_from_dot("1.3.6.1.4.1.619.9999.2"), free_oid);
    ber_writer open(SMUX_MAX_PDU);
    encode_open(open, identity.get(), "test", "secret", 6);
    EXPECT_EQ(to_hex(open.bytes()),
              "60 1d 02 01 00 06 0a 2b 06 01 04 01 84 6b ce 0f 01 04 04 74 65 73 74 04 06 73 65 63 72 65 74");
    ber_writer reg(SMUX_MAX_PDU);
    encode_register(reg, subtree.get(), -1, 2);
    // Register is 0x62: the subtree, priority -1 as 02 01 ff, then operation 2, which RFC 1227
    // defines as readWrite.
    EXPECT_EQ(to_hex(reg.bytes()), "62 12 06 0a 2b 06 01 04 01 84 6b ce 0f 02 02 01 ff 02 01 02");
    ber_writer close(SMUX_MAX_PDU);
    encode_close(close, 3);
    EXPECT_EQ(to_hex(close.bytes()), "41 01 03");
    ber_writer none(SMUX_MAX_PDU);
    encode_register(none, nullptr, -1, 2);
    // A null subtree leaves the writer in its failed state.
    EXPECT_TRUE(none.failed());
}

TEST(Encode, TrapAsRfc1157WithTaggedAddressAndTicks)
{
    oid_ptr enterprise(make_obj_id_from_dot("1.3.6.1.4.1.619"), free_oid);
    const uint8_t address[4] = {127, 0, 0, 1};
    ber_writer out(SMUX_MAX_PDU);
    encode_trap(out, enterprise.get(), address, 6, 17, 100, nullptr);
    EXPECT_EQ(to_hex(out.bytes()),
              "a4 1a 06 07 2b 06 01 04 01 84 6b 40 04 7f 00 00 01 02 01 06 02 01 11 43 01 64 30 00");
}

TEST(Encode, RequestRoundTripKeepsEveryValue)
{
    // The string holds an embedded NUL, so it is built from bytes with an explicit length, and all
    // three bytes must come back.
    varbind_list *list = make_varbind(text2oid("sysName.0"), 0x04, 0, 0, make_octetstring("a\0b", 3), nullptr);
    list->next = make_varbind(text2oid("sysUpTime.0"), 0x43, 0, -1, nullptr, nullptr);
    list->next->next = make_varbind(text2oid("sysObjectID.0"), 0x06, 0, 0, nullptr, text2oid("enterprises.619"));
    list->next->next->next = make_varbind(text2oid("sysServices.0"), 0x42, 4000000000u, 0, nullptr, nullptr);
    // Aggregate order is request id, error status, error index, bindings, matching the fields
    // checked after decoding.
    request_pdu pdu{-7, 2, 3, list};
    ber_writer out(SMUX_MAX_PDU);
    encode_request(out, SNMP_GET_RESPONSE, &pdu);
    ASSERT_FALSE(out.failed());

    smux_event event;
    ASSERT_EQ(smux_decode_pdu(out.bytes().data(), out.bytes().size(), &event), 0);
    ASSERT_EQ(event.tag, SNMP_GET_RESPONSE);
    request_pdu *back = event.request;
    EXPECT_EQ(back->request_id, -7);
    EXPECT_EQ(back->error_status, 2);
    EXPECT_EQ(back->error_index, 3);
    varbind_list *cell = back->bindings;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cell->binding->value.string->data), 3), std::string("a\0b", 3));
    cell = cell->next;
    EXPECT_EQ(cell->binding->value.signed_value, -1) << "TimeTicks travel as unsigned and come back";
    cell = cell->next;
    // enterprises.619 is 1.3.6.1.4.1.619, which has seven arcs.
    EXPECT_EQ(cell->binding->value.id->count, 7);
    cell = cell->next;
    // 4000000000 is above INT32_MAX, so the Gauge comes back only if it is kept unsigned all the
    // way.
    EXPECT_EQ(cell->binding->value.unsigned_value, 4000000000u);
    EXPECT_EQ(cell->next, nullptr);
    free_request_pdu(back);
    // Encoding does not consume the list; the caller still owns it and frees it here.
    free_varbind_list(list);
}

TEST(SnmpMessage, GetRoundTrip)
{
    request_pdu pdu{42, 0, 0, make_varbind(text2oid("sysDescr.0"), 0x05, 0, 0, nullptr, nullptr)};
    ber_writer out(SMUX_MAX_PDU);
    // Wraps the PDU in an SNMP message: a SEQUENCE of version, community and the PDU.
    snmp_encode_message(out, "public", SNMP_GET, &pdu);
    std::string community;
    int tag;
    request_pdu *back = nullptr;
    ASSERT_EQ(snmp_decode_message(out.bytes().data(), out.bytes().size(), &community, &tag, &back), 0);
    EXPECT_EQ(community, "public");
    EXPECT_EQ(tag, SNMP_GET);
    EXPECT_EQ(back->request_id, 42);
    free_request_pdu(back);
    free_varbind_list(pdu.bindings);

    // The version integer in this message is 1, the value that marks SNMPv2c messages; SNMPv1
    // messages carry 0.
    std::vector<uint8_t> v2 = hex("30 0e 02 01 01 04 01 70 a2 06 02 01 01 02 01 00");
    EXPECT_EQ(snmp_decode_message(v2.data(), v2.size(), &community, &tag, &back), -1) << "only version 1";
}

}  // namespace
