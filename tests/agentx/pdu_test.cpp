// AgentX codec: PDUs a master sends decode alike in both byte orders, malformed ones are refused
// with their reason, cut ones wait for more, and what a subagent sends encodes byte for byte as
// RFC 2741 lays it out.
#include "agentx/pdu.h"
#include "snmp/error.h"
#include "snmp/mib.h"
#include "tests/agentx/pdu_builder.h"
#include "tests/snmp/hex.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>

namespace {

using payload_fn = std::function<void(wire &)>;

// 1.3.6.1.4.1.619.<n>.0 in the prefix form snmpd uses.
void ours(wire &w, uint32_t n, uint8_t include = 0)
{
    // Prefix 4 stands for 1.3.6.1.4, so the sub-identifiers 1, 619, n, 0 give 1.3.6.1.4.1.619.n.0
    // in describe(); include marks a search range's start as included.
    w.oid({1, 619, n, 0}, 4, include);
}

// One varbind of each type, as separate writers so that tests know where each one ends.
const payload_fn EVERY_TYPE_VARBINDS[] = {
    [](wire &w) { ours(w.vb(BER_INTEGER), 1); w.u32(static_cast<uint32_t>(-5)); },
    [](wire &w) { ours(w.vb(BER_OCTET_STRING), 2); w.str("abc"); },
    [](wire &w) { ours(w.vb(BER_NULL), 3); },
    [](wire &w) { ours(w.vb(BER_OBJECT_ID), 4); w.oid({1, 619}, 4); },
    [](wire &w) { ours(w.vb(BER_IP_ADDRESS), 5); w.str(std::string("\x0a\x00\x00\x01", 4)); },
    [](wire &w) { ours(w.vb(BER_COUNTER), 6); w.u32(4000000000u); },
    [](wire &w) { ours(w.vb(BER_GAUGE), 7); w.u32(7); },
    [](wire &w) { ours(w.vb(BER_TIME_TICKS), 8); w.u32(4294967295u); },
    [](wire &w) { ours(w.vb(BER_OPAQUE), 9); w.str("\x9f\x78\x04"); },
    [](wire &w) { ours(w.vb(BER_COUNTER64), 10); w.u64(0x0102030405060708ULL); },
    [](wire &w) { ours(w.vb(BER_NO_SUCH_OBJECT), 11); },
    [](wire &w) { ours(w.vb(BER_NO_SUCH_INSTANCE), 12); },
    [](wire &w) { ours(w.vb(BER_END_OF_MIB_VIEW), 13); },
};

// Writes all thirteen varbinds of EVERY_TYPE_VARBINDS in order, matching EVERY_TYPE.
void every_type(wire &w)
{
    for (const payload_fn &varbind : EVERY_TYPE_VARBINDS)
        varbind(w);
}

// Each binding begins with a space, so this follows the header text directly. INTEGER -5 prints
// signed and TICKS 4294967295 unsigned; the octet strings escape nonprintable bytes as \xNN, while
// printable ones, like the middle opaque byte, appear as themselves.
const char *const EVERY_TYPE =
    " 1.3.6.1.4.1.619.1.0=INTEGER:-5 1.3.6.1.4.1.619.2.0=STRING:\"abc\" 1.3.6.1.4.1.619.3.0=NULL"
    " 1.3.6.1.4.1.619.4.0=OID:1.3.6.1.4.1.619 1.3.6.1.4.1.619.5.0=IP:\"\\x0a\\x00\\x00\\x01\""
    " 1.3.6.1.4.1.619.6.0=COUNTER:4000000000 1.3.6.1.4.1.619.7.0=GAUGE:7 1.3.6.1.4.1.619.8.0=TICKS:4294967295"
    " 1.3.6.1.4.1.619.9.0=OPAQUE:\"\\x9fx\\x04\" 1.3.6.1.4.1.619.10.0=COUNTER64:\"\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\""
    " 1.3.6.1.4.1.619.11.0=noSuchObject 1.3.6.1.4.1.619.12.0=noSuchInstance 1.3.6.1.4.1.619.13.0=endOfMibView";

// count sub-identifiers, each 1, for OIDs at and past the 128 limit.
std::vector<uint32_t> ones(size_t count)
{
    return std::vector<uint32_t>(count, 1);
}

// The matching dotted text: ("", 3) gives "1.1.1" and ("1.3.6.1.255", 2) gives "1.3.6.1.255.1.1".
std::string dotted_ones(const std::string &start, size_t count)
{
    std::string text = start;
    for (size_t i = 0; i < count; i++)
        text += (text.empty() ? "1" : ".1");
    return text;
}

struct decode_case {
    const char *name;
    uint8_t type;
    uint8_t flags;
    payload_fn payload;
    std::string expected;  // describe() of the PDU
};

const decode_case DECODES[] = {
    {"get as snmpd sends it", AGENTX_GET, 0, [](wire &w) { w.oid({1, 1, 1, 0}, 2).oid({}); },
     "get s=7 t=8 p=9 (1.3.6.1.2.1.1.1.0 .. null)"},
    {"get-next with an included start and two ranges", AGENTX_GET_NEXT, 0,
     [](wire &w) { w.oid({1, 1}, 2, 1).oid({1, 2}, 2).oid({1, 3, 6, 1, 4, 1, 619, 5}).oid({1, 3, 6, 1, 4, 1, 619, 6}); },
     "get-next s=7 t=8 p=9 [1.3.6.1.2.1.1 .. 1.3.6.1.2.1.2) (1.3.6.1.4.1.619.5 .. 1.3.6.1.4.1.619.6)"},
    {"get-next in a context", AGENTX_GET_NEXT, AGENTX_NON_DEFAULT_CONTEXT,
     [](wire &w) { ours(w.str("ctx01"), 1); w.oid({}); }, "get-next s=7 t=8 p=9 ctx=\"ctx01\" (1.3.6.1.4.1.619.1.0 .. null)"},
    {"get with no ranges", AGENTX_GET, 0, [](wire &) {}, "get s=7 t=8 p=9"},
    {"get-bulk", AGENTX_GET_BULK, 0, [](wire &w) { w.u16(1).u16(25).oid({1, 619}, 4).oid({}); },
     "get-bulk s=7 t=8 p=9 nr=1 mr=25 (1.3.6.1.4.1.619 .. null)"},
    {"get-bulk in an empty context", AGENTX_GET_BULK, AGENTX_NON_DEFAULT_CONTEXT,
     [](wire &w) { w.str("").u16(0).u16(0xffff); }, "get-bulk s=7 t=8 p=9 ctx=\"\" nr=0 mr=65535"},
    {"test-set of every type", AGENTX_TEST_SET, 0, every_type, std::string("test-set s=7 t=8 p=9") + EVERY_TYPE},
    {"test-set in a context", AGENTX_TEST_SET, AGENTX_NON_DEFAULT_CONTEXT,
     [](wire &w) { ours(w.str("abcd").vb(BER_GAUGE), 1); w.u32(3); },
     "test-set s=7 t=8 p=9 ctx=\"abcd\" 1.3.6.1.4.1.619.1.0=GAUGE:3"},
    {"commit-set", AGENTX_COMMIT_SET, 0, [](wire &) {}, "commit-set s=7 t=8 p=9"},
    {"undo-set", AGENTX_UNDO_SET, 0, [](wire &) {}, "undo-set s=7 t=8 p=9"},
    {"cleanup-set", AGENTX_CLEANUP_SET, 0, [](wire &) {}, "cleanup-set s=7 t=8 p=9"},
    {"cleanup-set ignores the context flag", AGENTX_CLEANUP_SET, AGENTX_NON_DEFAULT_CONTEXT, [](wire &) {},
     "cleanup-set s=7 t=8 p=9"},
    {"response to an open", AGENTX_RESPONSE, 0, [](wire &w) { w.u32(123456).u16(0).u16(0); },
     "response s=7 t=8 p=9 up=123456 error=0 index=0"},
    {"response refusing", AGENTX_RESPONSE, 0, [](wire &w) { w.u32(1).u16(AGENTX_PARSE_ERROR).u16(2); },
     "response s=7 t=8 p=9 up=1 error=266 index=2"},
    {"response with varbinds", AGENTX_RESPONSE, 0,
     [](wire &w) { ours(w.u32(0).u16(0).u16(0).vb(BER_INTEGER), 1); w.u32(1); },
     "response s=7 t=8 p=9 up=0 error=0 index=0 1.3.6.1.4.1.619.1.0=INTEGER:1"},
    {"close by the master", AGENTX_CLOSE, 0, [](wire &w) { w.u8(AGENTX_CLOSE_SHUTDOWN).u8(0).u16(0); },
     "close s=7 t=8 p=9 reason=5"},
    {"longest OID", AGENTX_GET, 0, [](wire &w) { w.oid(ones(128)).oid({}); },
     "get s=7 t=8 p=9 (" + dotted_ones("", 128) + " .. null)"},
    {"longest OID with a prefix", AGENTX_GET, 0, [](wire &w) { w.oid(ones(123), 255).oid({}); },
     "get s=7 t=8 p=9 (" + dotted_ones("1.3.6.1.255", 123) + " .. null)"},
    {"open from a master is not for a subagent", AGENTX_OPEN, 0, [](wire &w) { w.u32(0).oid({}).str("x"); },
     "open s=7 t=8 p=9 unsupported"},
    {"notify", AGENTX_NOTIFY, 0, [](wire &) {}, "notify s=7 t=8 p=9 unsupported"},
    {"index-allocate", 14, 0, [](wire &) {}, "index-allocate s=7 t=8 p=9 unsupported"},
    {"unknown type", 99, 0, [](wire &w) { w.u32(0); }, "unknown s=7 t=8 p=9 unsupported"},
};

// Each case runs twice, in network and in little-endian byte order.
class Decode : public testing::TestWithParam<std::tuple<decode_case, bool>> {};

TEST_P(Decode, GivesTheFieldsInEitherByteOrder)
{
    const decode_case &c = std::get<0>(GetParam());
    wire payload{std::get<1>(GetParam()), {}};
    // The payload is written in the chosen order and pdu() sets the byte-order flag to match, so
    // both runs must describe the same PDU.
    c.payload(payload);
    std::vector<uint8_t> in = pdu(c.type, c.flags, payload);
    in.push_back(0xee);  // the start of the next PDU stays unread
    agentx_pdu out;
    size_t used = 0;
    // 1 means one PDU was framed; its outcome, checked through describe(), tells decoded from
    // refused.
    ASSERT_EQ(agentx_decode(in.data(), in.size(), &out, &used), 1) << smux_info;
    // used covers the header and payload, stopping before the appended byte.
    EXPECT_EQ(used, in.size() - 1);
    EXPECT_EQ(describe(out), c.expected) << smux_info;
    // The decoded header keeps the byte-order flag as it was sent.
    EXPECT_EQ(out.header.flags & AGENTX_NETWORK_BYTE_ORDER, std::get<1>(GetParam()) ? AGENTX_NETWORK_BYTE_ORDER : 0);
}

// Adds " big" or " little" to the case name and passes it in a struct holding only a name, so
// case_name serves the combined parameters too.
std::string decode_name(const testing::TestParamInfo<std::tuple<decode_case, bool>> &info)
{
    struct named {
        std::string name;
    };
    std::string name = std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? " big" : " little");
    return case_name(testing::TestParamInfo<named>(named{name}, info.index));
}

// Combine pairs every case with both values of Bool(), false first.
INSTANTIATE_TEST_SUITE_P(Table, Decode, testing::Combine(testing::ValuesIn(DECODES), testing::Bool()), decode_name);

TEST(Decode, SnmpdsGetNextBytes)
{
    // A get-next of sysDescr as snmpd 5.9.3 sends it to a subagent that opened in network order.
    std::vector<uint8_t> in = hex("01 06 10 00 00 00 00 03 00 00 00 2a 00 00 00 2b 00 00 00 28"
                                  "04 02 01 00 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 00"
                                  "04 02 00 00 00 00 00 01 00 00 00 01 00 00 00 02 00 00 00 00");
    agentx_pdu out;
    size_t used = 0;
    // Fixed bytes rather than ones built by the wire helper, so the decoder is checked against
    // another sender's layout and not only against a builder that shares its assumptions.
    ASSERT_EQ(agentx_decode(in.data(), in.size(), &out, &used), 1) << smux_info;
    EXPECT_EQ(describe(out), "get-next s=3 t=42 p=43 [1.3.6.1.2.1.1.1.0 .. 1.3.6.1.2.1.1.2.0)");
}

struct refusal_case {
    const char *name;
    std::function<std::vector<uint8_t>(bool network_order)> bytes;
    int result;  // -1 the stream cannot be framed, 1 a malformed PDU, 0 more bytes needed
    const char *reason;
};

// Defers building to the byte order the test picks; type, flags, payload and the length override
// are captured by value, so the function stays usable after the table is built.
std::function<std::vector<uint8_t>(bool)> make(uint8_t type, uint8_t flags, payload_fn payload, int64_t length = -1)
{
    return [=](bool order) {
        wire w{order, {}};
        payload(w);
        return pdu(type, flags, w, length);
    };
}

// A length of 256 * 1024 + 4, 262148, is refused from the header alone, with no payload sent.
// Bytes that are only too few wait (0), framing faults give -1, and anything wrong inside a framed
// payload gives 1. The prefix case passes the limit by one: 124 sub-identifiers plus the 5 arcs of
// the prefix make 129.
const refusal_case REFUSALS[] = {
    {"version 2", [](bool o) { auto b = pdu(AGENTX_GET, 0, wire{o, {}}); b[0] = 2; return b; }, -1, "version 2"},
    {"payload length not a multiple of 4", make(AGENTX_GET, 0, [](wire &w) { w.u32(0).u16(0); }, 6), -1,
     "not a multiple of 4"},
    {"payload past the limit, header alone", [](bool o) { return pdu(AGENTX_GET, 0, wire{o, {}}, 256 * 1024 + 4); },
     -1, "more than 262144"},
    {"header cut short", [](bool o) { auto b = pdu(AGENTX_GET, 0, wire{o, {}}); b.pop_back(); return b; }, 0, ""},
    {"payload cut short", make(AGENTX_COMMIT_SET, 0, [](wire &) {}, 4), 0, ""},
    {"OID words past the payload", make(AGENTX_GET, 0, [](wire &w) { w.u8(3).u8(0).u8(0).u8(0).u32(1).u32(2); }), 1,
     "OID runs past the end"},
    {"OID of 129 sub-identifiers", make(AGENTX_GET, 0, [](wire &w) { w.oid(ones(129)).oid({}); }), 1,
     "OID exceeds 128 sub-identifiers"},
    {"prefix past 128 sub-identifiers", make(AGENTX_GET, 0, [](wire &w) { w.oid(ones(124), 4).oid({}); }), 1,
     "with its prefix exceeds 128"},
    {"range without its end", make(AGENTX_GET_NEXT, 0, [](wire &w) { w.oid({1, 619}, 4); }), 1, "runs past the end"},
    {"context flag with a short context", make(AGENTX_GET, AGENTX_NON_DEFAULT_CONTEXT, [](wire &w) { w.u32(8).u32(0); }),
     1, "octet string runs past the end"},
    {"context flag without a context", make(AGENTX_TEST_SET, AGENTX_NON_DEFAULT_CONTEXT, [](wire &) {}), 1,
     "runs past the end"},
    {"string past 65535 bytes", make(AGENTX_TEST_SET, 0, [](wire &w) { ours(w.vb(BER_OCTET_STRING), 1); w.u32(65536); }),
     1, "longer than 65535"},
    {"string length past the payload",
     make(AGENTX_TEST_SET, 0, [](wire &w) { ours(w.vb(BER_OCTET_STRING), 1); w.u32(5).u32(0); }), 1,
     "octet string runs past the end"},
    {"IpAddress of 3 octets", make(AGENTX_TEST_SET, 0, [](wire &w) { ours(w.vb(BER_IP_ADDRESS), 1); w.str("abc"); }), 1,
     "IpAddress of other than 4"},
    {"unknown varbind type", make(AGENTX_TEST_SET, 0, [](wire &w) { ours(w.vb(3), 1); }), 1, "unknown varbind type"},
    {"varbind cut after its type", make(AGENTX_TEST_SET, 0, [](wire &w) { w.vb(BER_NULL); }), 1, "runs past the end"},
    {"integer missing", make(AGENTX_TEST_SET, 0, [](wire &w) { ours(w.vb(BER_INTEGER), 1); }), 1, "runs past the end"},
    {"Counter64 cut", make(AGENTX_TEST_SET, 0, [](wire &w) { ours(w.vb(BER_COUNTER64), 1); w.u32(1); }), 1,
     "runs past the end"},
    {"OID value cut", make(AGENTX_TEST_SET, 0, [](wire &w) { ours(w.vb(BER_OBJECT_ID), 1); w.u8(2).u8(0).u8(0).u8(0); }),
     1, "OID runs past the end"},
    {"commit-set with a payload", make(AGENTX_COMMIT_SET, 0, [](wire &w) { w.u32(0); }), 1, "payload where none belongs"},
    {"close without its reason", make(AGENTX_CLOSE, 0, [](wire &) {}), 1, "runs past the end"},
    {"close with bytes after it", make(AGENTX_CLOSE, 0, [](wire &w) { w.u32(0x01000000).u32(0); }), 1,
     "bytes after the close reason"},
    {"response cut", make(AGENTX_RESPONSE, 0, [](wire &w) { w.u32(0); }), 1, "runs past the end"},
    {"get-bulk without its counts", make(AGENTX_GET_BULK, 0, [](wire &) {}), 1, "runs past the end"},
    {"10001 varbinds", make(AGENTX_TEST_SET, 0, [](wire &w) {
         // One past the limit of 10000; each NULL varbind with a null name takes 8 bytes, 80008 in
         // all, well under the payload limit, so only the count is refused.
         for (int i = 0; i < 10001; i++)
             w.vb(BER_NULL).oid({});
     }), 1, "more than 10000 varbinds"},
    {"10001 search ranges", make(AGENTX_GET, 0, [](wire &w) {
         // Each range is two null OIDs, again 8 bytes, one range past the limit of 10000.
         for (int i = 0; i < 10001; i++)
             w.oid({}).oid({});
     }), 1, "more than 10000 search ranges"},
};

class Refuse : public testing::TestWithParam<std::tuple<refusal_case, bool>> {};

TEST_P(Refuse, WithItsReason)
{
    const refusal_case &c = std::get<0>(GetParam());
    std::vector<uint8_t> in = c.bytes(std::get<1>(GetParam()));
    agentx_pdu out;
    // 99 is a sentinel, so the checks below see what decode set used to.
    size_t used = 99;
    // Cleared so the error and reason checked come from this decode and not from an earlier test.
    smux_errno = 0;
    snprintf(smux_info, sizeof smux_info, "(none)");
    ASSERT_EQ(agentx_decode(in.data(), in.size(), &out, &used), c.result);
    // A refused PDU leaves no bindings, ranges or context behind.
    EXPECT_EQ(out.bindings, nullptr);
    EXPECT_TRUE(out.ranges.empty());
    EXPECT_EQ(out.context, nullptr);
    // Bytes that are merely too few report nothing consumed and no error.
    if (c.result == 0) {
        EXPECT_EQ(used, 0u);
        return;
    }
    // Framing faults and malformed PDUs both set SMUX_PROTOCOL_ERROR, with their reason in
    // smux_info.
    EXPECT_EQ(smux_errno, SMUX_PROTOCOL_ERROR);
    EXPECT_NE(std::string(smux_info).find(c.reason), std::string::npos) << smux_info;
    if (c.result == 1) {
        EXPECT_EQ(out.outcome, agentx_outcome::malformed);
        EXPECT_EQ(used, in.size()) << "a malformed PDU is skipped whole";
        EXPECT_EQ(out.header.packet_id, 9u) << "its header stays for the parseError answer";
    } else {
        // A stream that cannot be framed consumes nothing.
        EXPECT_EQ(used, 0u);
    }
}

std::string refusal_name(const testing::TestParamInfo<std::tuple<refusal_case, bool>> &info)
{
    struct named {
        std::string name;
    };
    std::string name = std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? " big" : " little");
    return case_name(testing::TestParamInfo<named>(named{name}, info.index));
}

INSTANTIATE_TEST_SUITE_P(Table, Refuse, testing::Combine(testing::ValuesIn(REFUSALS), testing::Bool()), refusal_name);

// At exactly AGENTX_MAX_VARBINDS varbinds, and with an octet string of AGENTX_MAX_OCTET_STRING
// bytes, decoding still succeeds. The string's varbind takes 4 + 20 + 4 + 65535 + 1 byte of
// padding = 65564 bytes, within the payload limit.
TEST(Decode, AtTheLimitsIsAccepted)
{
    wire many{true, {}};
    for (size_t i = 0; i < AGENTX_MAX_VARBINDS; i++)
        many.vb(BER_NULL).oid({});
    std::vector<uint8_t> in = pdu(AGENTX_TEST_SET, 0, many);
    agentx_pdu out;
    size_t used;
    ASSERT_EQ(agentx_decode(in.data(), in.size(), &out, &used), 1);
    EXPECT_EQ(out.outcome, agentx_outcome::decoded) << smux_info;

    wire longest{true, {}};
    ours(longest.vb(BER_OCTET_STRING), 1);
    longest.str(std::string(AGENTX_MAX_OCTET_STRING, 'x'));
    in = pdu(AGENTX_TEST_SET, 0, longest);
    ASSERT_EQ(agentx_decode(in.data(), in.size(), &out, &used), 1);
    ASSERT_EQ(out.outcome, agentx_outcome::decoded) << smux_info;
    EXPECT_EQ(out.bindings->binding->value.string->length, 65535);
}

// Every cut of a payload, with the payload length saying so, is refused, except where a whole
// element ends; every cut of the bytes alone only waits for more.
TEST(Decode, EveryCutOfAPayloadIsRefusedExceptAtElementEnds)
{
    // A little-endian payload: a context, then every type twice; ends holds each offset where a
    // whole element stops, the context's end first.
    wire w{false, {}};
    w.str("ctx");
    std::vector<size_t> ends{w.bytes.size()};
    for (int round = 0; round < 2; round++) {
        for (const payload_fn &varbind : EVERY_TYPE_VARBINDS) {
            varbind(w);
            ends.push_back(w.bytes.size());
        }
    }
    std::vector<uint8_t> whole = pdu(AGENTX_TEST_SET, AGENTX_NON_DEFAULT_CONTEXT, w);
    // Cuts step by 4 because payload lengths must be multiples of 4. Each cut PDU is framed with a
    // length field that states the cut, so decode always takes it (1). Only a cut at an element
    // end, where a varbind list may stop, decodes; cut 0 carries the context flag but no context
    // and is malformed.
    for (size_t cut = 0; cut < w.bytes.size(); cut += 4) {
        bool at_end = std::find(ends.begin(), ends.end(), cut) != ends.end();
        std::vector<uint8_t> in = pdu(AGENTX_TEST_SET, AGENTX_NON_DEFAULT_CONTEXT,
                                      wire{false, {w.bytes.begin(), w.bytes.begin() + static_cast<std::ptrdiff_t>(cut)}});
        agentx_pdu out;
        size_t used;
        ASSERT_EQ(agentx_decode(in.data(), in.size(), &out, &used), 1) << cut;
        EXPECT_EQ(out.outcome, at_end ? agentx_outcome::decoded : agentx_outcome::malformed)
            << "payload cut at " << cut << ": " << smux_info;
    }
    // The whole PDU cut at any byte count short of its size only waits: 0, with nothing used.
    for (size_t size = 0; size < whole.size(); size++) {
        agentx_pdu out;
        size_t used = 1;
        ASSERT_EQ(agentx_decode(whole.data(), size, &out, &used), 0) << size;
        EXPECT_EQ(used, 0u);
    }
}

using oid_ptr = std::unique_ptr<oid, void (*)(oid *)>;

// Parses dotted text into sub-identifiers; when parsing gives none, as for "", the result is an
// empty OID, the null OID. free_oid releases either.
oid_ptr dotted(const char *text)
{
    uint32_t ids[OID_MAX_LENGTH];
    int count = oid_parse_numeric(text, ids);
    return oid_ptr(count > 0 ? oid_from(ids, count) : oid_new(0), free_oid);
}

struct oid_case {
    const char *name;
    const char *dotted;  // "" for the null OID
    bool include;
    std::string bytes;
};

const oid_case OIDS[] = {
    {"null", "", false, "00 00 00 00"},
    {"prefix form", "1.3.6.1.4.1.619", false, "02 04 00 00 00 00 00 01 00 00 02 6b"},
    {"prefix alone", "1.3.6.1.2", false, "00 02 00 00"},
    {"include", "1.3.6.1.255.7", true, "01 ff 01 00 00 00 00 07"},
    {"fifth arc 0 has no prefix", "1.3.6.1.0.5", false,
     "06 00 00 00 00 00 00 01 00 00 00 03 00 00 00 06 00 00 00 01 00 00 00 00 00 00 00 05"},
    {"fifth arc past 255 has no prefix", "1.3.6.1.256", false,
     "05 00 00 00 00 00 00 01 00 00 00 03 00 00 00 06 00 00 00 01 00 00 01 00"},
    {"internet alone", "1.3.6.1", false, "04 00 00 00 00 00 00 01 00 00 00 03 00 00 00 06 00 00 00 01"},
    {"other root", "2.5.4", false, "03 00 00 00 00 00 00 02 00 00 00 05 00 00 00 04"},
};

class EncodeOid : public testing::TestWithParam<oid_case> {};

TEST_P(EncodeOid, AsRfc2741Section51)
{
    const oid_case &c = GetParam();
    oid_ptr id = dotted(c.dotted);
    agentx_writer out;
    // The include flag is written with the OID, as a range start needs.
    out.object_id(id.get(), c.include);
    ASSERT_FALSE(out.failed()) << out.reason();
    EXPECT_EQ(to_hex(out.bytes()), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, EncodeOid, testing::ValuesIn(OIDS), case_name);

struct encode_case {
    const char *name;
    std::function<void(agentx_writer &)> encode;
    std::string bytes;
};

// Makes one varbind_list cell from dotted text; release() hands the parsed OIDs to make_varbind,
// so the unique_ptrs do not free them.
varbind_list *binding(const char *name, int tag, uint32_t u, int32_t s, octet_string *octets = nullptr,
                      const char *id = nullptr)
{
    return make_varbind(dotted(name).release(), tag, u, s, octets, id ? dotted(id).release() : nullptr);
}

// A Counter64 cell: make_varbind has no such type, so its value is set after.
varbind_list *counter64(const char *name, const char *octets)
{
    // Exactly 8 bytes, the only Counter64 size the encoder takes, as the 7-octet refusal shows.
    varbind_list *cell = binding(name, BER_OCTET_STRING, 0, 0, make_octetstring(octets, 8));
    cell->binding->value.type = BER_COUNTER64;
    return cell;
}

// agentx_ids hold the session, transaction and packet ids in that order, as the round-trip test's
// {7, 8, 9} against s=7 t=8 p=9 shows.
const encode_case ENCODES[] = {
    {"open", [](agentx_writer &w) {
         agentx_encode_open(w, agentx_ids{0, 0, 1}, 5, dotted("1.3.6.1.4.1.619.9999.1").get(), "test");
     },
     "01 01 10 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 20 "
     "05 00 00 00 04 04 00 00 00 00 00 01 00 00 02 6b 00 00 27 0f 00 00 00 01 00 00 00 04 74 65 73 74"},
    {"close", [](agentx_writer &w) { agentx_encode_close(w, agentx_ids{3, 0, 4}, AGENTX_CLOSE_SHUTDOWN); },
     "01 02 10 00 00 00 00 03 00 00 00 00 00 00 00 04 00 00 00 04 05 00 00 00"},
    {"register", [](agentx_writer &w) {
         agentx_encode_register(w, agentx_ids{3, 0, 2}, 0, 127, dotted("1.3.6.1.4.1.619.9999.2").get());
     },
     "01 03 10 00 00 00 00 03 00 00 00 00 00 00 00 02 00 00 00 18 "
     "00 7f 00 00 04 04 00 00 00 00 00 01 00 00 02 6b 00 00 27 0f 00 00 00 02"},
    {"register with a timeout", [](agentx_writer &w) {
         agentx_encode_register(w, agentx_ids{3, 0, 2}, 12, 1, dotted("1.3.6.1.4.1.619").get());
     },
     "01 03 10 00 00 00 00 03 00 00 00 00 00 00 00 02 00 00 00 10 0c 01 00 00 02 04 00 00 00 00 00 01 00 00 02 6b"},
    {"unregister", [](agentx_writer &w) {
         agentx_encode_unregister(w, agentx_ids{3, 0, 5}, 127, dotted("1.3.6.1.4.1.619.9999.2").get());
     },
     "01 04 10 00 00 00 00 03 00 00 00 00 00 00 00 05 00 00 00 18 "
     "00 7f 00 00 04 04 00 00 00 00 00 01 00 00 02 6b 00 00 27 0f 00 00 00 02"},
    {"notify", [](agentx_writer &w) {
         varbind_list *list = binding("1.3.6.1.2.1.1.3.0", BER_TIME_TICKS, 0, 100);
         list->next = binding("1.3.6.1.6.3.1.1.4.1.0", BER_OBJECT_ID, 0, 0, nullptr, "1.3.6.1.4.1.619.0.1");
         agentx_encode_notify(w, agentx_ids{3, 0, 6}, list);
         // The list is built by hand here and freed as soon as encoding returns.
         free_varbind_list(list);
     },
     "01 0c 10 00 00 00 00 03 00 00 00 00 00 00 00 06 00 00 00 50 "
     "00 43 00 00 04 02 00 00 00 00 00 01 00 00 00 01 00 00 00 03 00 00 00 00 00 00 00 64 "
     "00 06 00 00 06 06 00 00 00 00 00 03 00 00 00 01 00 00 00 01 00 00 00 04 00 00 00 01 00 00 00 00 "
     "04 04 00 00 00 00 00 01 00 00 02 6b 00 00 00 00 00 00 00 01"},
    {"ping", [](agentx_writer &w) { agentx_encode_ping(w, agentx_ids{3, 0, 7}); },
     "01 0d 10 00 00 00 00 03 00 00 00 00 00 00 00 07 00 00 00 00"},
    {"response", [](agentx_writer &w) {
         varbind_list *list = binding("1.3.6.1.4.1.619.1.0", BER_OCTET_STRING, 0, 0, make_octetstring("abcde", 5));
         list->next = counter64("1.3.6.1.4.1.619.2.0", "\x01\x02\x03\x04\x05\x06\x07\x08");
         list->next->next = binding("1.2.3", BER_END_OF_MIB_VIEW, 0, 0);
         // Up time 1000, error 17 and index 2, followed by the three varbinds.
         agentx_encode_response(w, agentx_ids{7, 8, 9}, 1000, 17, 2, list);
         free_varbind_list(list);
     },
     "01 12 10 00 00 00 00 07 00 00 00 08 00 00 00 09 00 00 00 60 00 00 03 e8 00 11 00 02 "
     "00 04 00 00 04 04 00 00 00 00 00 01 00 00 02 6b 00 00 00 01 00 00 00 00 00 00 00 05 61 62 63 64 65 00 00 00 "
     "00 46 00 00 04 04 00 00 00 00 00 01 00 00 02 6b 00 00 00 02 00 00 00 00 01 02 03 04 05 06 07 08 "
     "00 82 00 00 03 00 00 00 00 00 00 01 00 00 00 02 00 00 00 03"},
    {"response without varbinds", [](agentx_writer &w) {
         agentx_encode_response(w, agentx_ids{7, 8, 9}, 0, AGENTX_PARSE_ERROR, 0, nullptr);
     },
     "01 12 10 00 00 00 00 07 00 00 00 08 00 00 00 09 00 00 00 08 00 00 00 00 01 0a 00 00"},
};

class Encode : public testing::TestWithParam<encode_case> {};

TEST_P(Encode, ByteForByte)
{
    agentx_writer out;
    GetParam().encode(out);
    ASSERT_FALSE(out.failed()) << out.reason();
    EXPECT_EQ(to_hex(out.bytes()), GetParam().bytes);
    // Every PDU written ends on a 4-byte boundary, string padding included.
    EXPECT_EQ(out.bytes().size() % 4, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, Encode, testing::ValuesIn(ENCODES), case_name);

struct encode_refusal {
    const char *name;
    std::function<void(agentx_writer &)> encode;
    const char *reason;
};

oid_ptr long_oid(int count)
{
    oid_ptr id(oid_new(OID_MAX_LENGTH), free_oid);
    id->count = static_cast<int16_t>(count);  // past the record's own limit, as a caller's bug would be
    return id;
}

const encode_refusal ENCODE_REFUSALS[] = {
    {"OID of 129 sub-identifiers", [](agentx_writer &w) {
         oid_ptr id = long_oid(129);
         agentx_encode_register(w, agentx_ids{}, 0, 127, id.get());
         // count is put back within the allocation before free_oid runs at scope end.
         id->count = OID_MAX_LENGTH;
     },
     "more than 128"},
    {"description past 255", [](agentx_writer &w) {
         // A 256-byte description, one past 255.
         agentx_encode_open(w, agentx_ids{}, 0, dotted("1.3.6.1.4.1.619").get(), std::string(256, 'd').c_str());
     },
     "256 bytes, more than 255"},
    {"no description", [](agentx_writer &w) { agentx_encode_open(w, agentx_ids{}, 0, nullptr, nullptr); },
     "without a description"},
    {"register of no subtree", [](agentx_writer &w) { agentx_encode_register(w, agentx_ids{}, 0, 127, nullptr); },
     "without a subtree"},
    {"string past 65535", [](agentx_writer &w) {
         std::string big(65536, 's');
         // The writer used directly: header, a 65536-byte string, then finish, after which the
         // writer must report the failure.
         w.header(AGENTX_RESPONSE, 0, agentx_ids{});
         w.octets(big.data(), big.size());
         w.finish();
     },
     "65536 bytes, more than 65535"},
    {"payload past the limit", [](agentx_writer &w) {
         // Five strings of 65535 bytes, each 65540 with its length and padding, make 327700 bytes,
         // past the payload limit.
         std::string big(65535, 's');
         w.header(AGENTX_RESPONSE, 0, agentx_ids{});
         for (int i = 0; i < 5; i++)
             w.octets(big.data(), big.size());
         w.finish();
     },
     "more than 262144"},
    {"IpAddress of 3 octets", [](agentx_writer &w) {
         varbind_list *list = binding("1.3.6.1.4.1.619.1.0", BER_IP_ADDRESS, 0, 0, make_octetstring("abc", 3));
         agentx_encode_notify(w, agentx_ids{}, list);
         free_varbind_list(list);
     },
     "IpAddress of other than 4"},
    {"Counter64 of 7 octets", [](agentx_writer &w) {
         varbind_list *list = binding("1.3.6.1.4.1.619.1.0", BER_OCTET_STRING, 0, 0, make_octetstring("abcdefg", 7));
         list->binding->value.type = BER_COUNTER64;
         agentx_encode_notify(w, agentx_ids{}, list);
         free_varbind_list(list);
     },
     "Counter64 value of other than 8"},
    {"unknown value type", [](agentx_writer &w) {
         varbind_list *list = binding("1.3.6.1.4.1.619.1.0", BER_NULL, 0, 0);
         // 0x47 is 71, the number the reason gives.
         list->binding->value.type = 0x47;
         agentx_encode_notify(w, agentx_ids{}, list);
         free_varbind_list(list);
     },
     "type 71, which AgentX cannot carry"},
    {"varbind without a name", [](agentx_writer &w) {
         // A binding with no name, built on the stack so nothing needs freeing.
         variable_binding nameless{nullptr, value_record{BER_NULL, 0, 0, nullptr, nullptr}};
         varbind_list cell{nullptr, &nameless};
         agentx_encode_response(w, agentx_ids{}, 0, 0, 0, &cell);
     },
     "without a name"},
    {"10001 varbinds", [](agentx_writer &w) {
         // 10001 bindings share one name and live in vectors; each cell points to the next, and
         // the last to nullptr.
         std::vector<variable_binding> nulls(10001, variable_binding{nullptr, value_record{BER_NULL, 0, 0, nullptr, nullptr}});
         oid_ptr name = dotted("1.3.6.1.4.1.619.1.0");
         std::vector<varbind_list> cells(nulls.size());
         for (size_t i = 0; i < nulls.size(); i++) {
             nulls[i].name = name.get();
             cells[i] = varbind_list{i + 1 < cells.size() ? &cells[i + 1] : nullptr, &nulls[i]};
         }
         agentx_encode_response(w, agentx_ids{}, 0, 0, 0, &cells[0]);
     },
     "more than 10000 varbinds"},
};

class EncodeRefuses : public testing::TestWithParam<encode_refusal> {};

TEST_P(EncodeRefuses, WithItsReason)
{
    agentx_writer out;
    GetParam().encode(out);
    // Every refusal must leave the writer marked failed.
    ASSERT_TRUE(out.failed());
    EXPECT_NE(out.reason().find(GetParam().reason), std::string::npos) << out.reason();
}

INSTANTIATE_TEST_SUITE_P(Table, EncodeRefuses, testing::ValuesIn(ENCODE_REFUSALS), case_name);

// A Response carries every value type; what is written decodes back to the same bindings.
TEST(Encode, ResponseOfEveryTypeDecodesBack)
{
    wire w{true, {}};
    every_type(w);
    std::vector<uint8_t> in = pdu(AGENTX_TEST_SET, 0, w);
    agentx_pdu set;
    size_t used;
    ASSERT_EQ(agentx_decode(in.data(), in.size(), &set, &used), 1);
    agentx_writer out;
    // The decoded set's own bindings are passed straight to the response encoder.
    agentx_encode_response(out, agentx_ids{7, 8, 9}, 42, 0, 0, set.bindings.get());
    ASSERT_FALSE(out.failed()) << out.reason();
    agentx_pdu back;
    ASSERT_EQ(agentx_decode(out.bytes().data(), out.bytes().size(), &back, &used), 1);
    EXPECT_EQ(describe(back), std::string("response s=7 t=8 p=9 up=42 error=0 index=0") + EVERY_TYPE);
    // 28 bytes are skipped: the 20-byte header and the response's 8 bytes of up time, error and
    // index.
    EXPECT_EQ(std::vector<uint8_t>(out.bytes().begin() + 28, out.bytes().end()), w.bytes)
        << "the payload after the response fields is the set's, byte for byte";
}

}  // namespace
