// BER reader and writer: encode/decode vectors, and malformed input refused inside its bounds.
#include "snmp/ber.h"
#include "tests/snmp/hex.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// name labels the instance, ok says whether the read must succeed, and value is wide enough to
// hold both the int32 and the uint32 expectations.
struct int_case {
    const char *name;
    const char *bytes;
    bool ok;
    int64_t value;
};

class Int32Read : public testing::TestWithParam<int_case> {};

TEST_P(Int32Read, DecodesOrRefuses)
{
    const int_case &c = GetParam();
    std::vector<uint8_t> in = hex(c.bytes);
    ber_reader reader(in.data(), in.size());
    int32_t value = 0;
    ASSERT_EQ(reader.read_int32(BER_INTEGER, &value), c.ok ? 0 : -1);
    if (c.ok) {
        EXPECT_EQ(value, c.value);
        // A successful read must consume exactly the one element.
        EXPECT_TRUE(reader.empty());
    } else {
        EXPECT_EQ(reader.remaining(), in.size()) << "a refused element must not be consumed";
    }
}

// Long-form lengths are accepted even where the short form would do (81 01 for 1). The refusals
// cover widths beyond 32 bits, empty content, indefinite and over-long lengths, input cut short, a
// wrong tag and the high tag number form.
INSTANTIATE_TEST_SUITE_P(Vectors, Int32Read, testing::Values(
    int_case{"zero", "02 01 00", true, 0},
    int_case{"minus one", "02 01 ff", true, -1},
    int_case{"largest", "02 04 7f ff ff ff", true, 2147483647},
    int_case{"smallest", "02 04 80 00 00 00", true, -2147483648LL},
    int_case{"long form length 82 00 01", "02 82 00 01 05", true, 5},
    int_case{"long form length 81 01", "02 81 01 2a", true, 42},
    int_case{"five octets are wider than int32", "02 05 00 ff ff ff ff", false, 0},
    int_case{"empty content", "02 00", false, 0},
    int_case{"indefinite length", "02 80 05 00 00", false, 0},
    int_case{"five length octets", "02 85 00 00 00 00 01 05", false, 0},
    int_case{"length beyond input", "02 02 05", false, 0},
    int_case{"length octets cut short", "02 82 00", false, 0},
    int_case{"huge length", "02 84 ff ff ff ff 05", false, 0},
    int_case{"header only", "02", false, 0},
    int_case{"wrong tag", "04 01 05", false, 0},
    int_case{"high tag number form", "1f 01 01 05", false, 0}), case_name);

class Uint32Read : public testing::TestWithParam<int_case> {};

TEST_P(Uint32Read, DecodesOrRefuses)
{
    const int_case &c = GetParam();
    std::vector<uint8_t> in = hex(c.bytes);
    ber_reader reader(in.data(), in.size());
    uint32_t value = 0;
    // Read with BER_COUNTER, which is the 41 tag used in these vectors.
    ASSERT_EQ(reader.read_uint32(BER_COUNTER, &value), c.ok ? 0 : -1);
    if (c.ok) {
        EXPECT_EQ(value, static_cast<uint32_t>(c.value));
    }
}

// A value with its top bit set needs a leading zero octet, so five content octets are the most
// accepted. A negative one-octet value and 2^32 are refused.
INSTANTIATE_TEST_SUITE_P(Vectors, Uint32Read, testing::Values(
    int_case{"small", "41 01 07", true, 7},
    int_case{"top bit needs a zero octet", "41 05 00 ff ff ff ff", true, 4294967295LL},
    int_case{"2 to the 31", "41 05 00 80 00 00 00", true, 2147483648LL},
    int_case{"negative", "41 01 ff", false, 0},
    int_case{"six octets", "41 06 00 00 ff ff ff ff", false, 0},
    int_case{"above 32 bits", "41 05 01 00 00 00 00", false, 0}), case_name);

struct oid_case {
    const char *name;
    std::string bytes;
    bool ok;
    std::vector<uint32_t> ids;
};

// Builds an OID of sub_ids arcs as hex text: 2b holds the first two arcs (1.3) and each further
// arc is 01, so the content is sub_ids - 1 octets. For example, long_oid(4) gives "06 03 2b 01
// 01", which is 1.3.1.1.
std::string long_oid(int sub_ids)
{
    std::string text = "06 " + to_hex({static_cast<uint8_t>(sub_ids - 1)}) + " 2b";
    for (int i = 2; i < sub_ids; i++)
        text += " 01";
    return text;
}

class OidRead : public testing::TestWithParam<oid_case> {};

TEST_P(OidRead, DecodesOrRefuses)
{
    const oid_case &c = GetParam();
    std::vector<uint8_t> in = hex(c.bytes);
    ber_reader reader(in.data(), in.size());
    uint32_t ids[BER_MAX_OID_LENGTH];
    int count = 0;
    ASSERT_EQ(reader.read_oid(BER_OBJECT_ID, ids, &count), c.ok ? 0 : -1);
    // An empty ids vector on a success case means that only the count is checked, as for the long
    // OIDs.
    if (c.ok && !c.ids.empty()) {
        EXPECT_EQ(std::vector<uint32_t>(ids, ids + count), c.ids);
    }
    if (c.ok && c.ids.empty()) {
        EXPECT_EQ(count, BER_MAX_OID_LENGTH);
    }
}

// 88 37 is 8 * 128 + 55 = 1079 = 2 * 40 + 999. 8f ff ff ff 7f carries 32 one-bits, and 90 80 80 80
// 00 is 2^32, one more than fits.
INSTANTIATE_TEST_SUITE_P(Vectors, OidRead, testing::Values(
    oid_case{"internet", "06 03 2b 06 01", true, {1, 3, 6, 1}},
    oid_case{"enterprise 619", "06 07 2b 06 01 04 01 84 6b", true, {1, 3, 6, 1, 4, 1, 619}},
    oid_case{"zero zero", "06 01 00", true, {0, 0}},
    oid_case{"first arc 2 with large second", "06 02 88 37", true, {2, 999}},
    oid_case{"largest sub-identifier", "06 06 2b 8f ff ff ff 7f", true, {1, 3, 4294967295u}},
    oid_case{"sub-identifier above 2^32-1", "06 06 2b 90 80 80 80 00", false, {}},
    oid_case{"padded sub-identifier", "06 03 2b 80 01", false, {}},
    oid_case{"last octet continues", "06 02 2b 86", false, {}},
    oid_case{"empty", "06 00", false, {}},
    oid_case{"128 sub-identifiers", long_oid(128), true, {}},
    oid_case{"129 sub-identifiers", long_oid(129), false, {}}), case_name);

TEST(BerReader, NestingDeeperThanTheLimitIsRefused)
{
    // After BER_MAX_DEPTH entered levels the reader must stand at the NULL, so this nesting is
    // exactly at the limit.
    std::vector<uint8_t> four = hex("30 08 30 06 30 04 30 02 05 00");
    ber_reader reader(four.data(), four.size());
    ber_reader level;
    for (int depth = 1; depth <= BER_MAX_DEPTH; depth++) {
        ASSERT_EQ(reader.enter(BER_SEQUENCE, &level), 0) << "depth " << depth;
        // The inner reader replaces the outer one, and the refusal below shows that it carries its
        // depth with it.
        reader = level;
    }
    EXPECT_EQ(reader.read_null(BER_NULL), 0);

    std::vector<uint8_t> five = hex("30 0a 30 08 30 06 30 04 30 02 05 00");
    reader = ber_reader(five.data(), five.size());
    for (int depth = 1; depth <= BER_MAX_DEPTH; depth++) {
        ASSERT_EQ(reader.enter(BER_SEQUENCE, &level), 0);
        reader = level;
    }
    // One level past the limit is refused, even though the extra sequence is well formed.
    EXPECT_EQ(reader.enter(BER_SEQUENCE, &level), -1);
}

TEST(BerReader, ContentOfAnElementStopsAtItsLength)
{
    // The inner integer claims more than its SEQUENCE holds, though the input has the bytes.
    std::vector<uint8_t> in = hex("30 03 02 02 05 00 00");
    ber_reader reader(in.data(), in.size());
    ber_reader inner;
    ASSERT_EQ(reader.enter(BER_SEQUENCE, &inner), 0);
    int32_t value;
    // The inner reader sees only the sequence's three content octets, and they hold one of the two
    // octets the integer announces.
    EXPECT_EQ(inner.read_int32(BER_INTEGER, &value), -1);
}

// result is frame's return value: 1 for a whole element, 0 when more input is needed, and -1 for a
// length it refuses. total is the size frame reports.
struct frame_case {
    const char *name;
    const char *bytes;
    int result;
    size_t total;
};

class Frame : public testing::TestWithParam<frame_case> {};

TEST_P(Frame, FindsWholeElements)
{
    const frame_case &c = GetParam();
    std::vector<uint8_t> in = hex(c.bytes);
    // total starts at 99, so each case proves that frame sets it, even to 0.
    size_t total = 99;
    EXPECT_EQ(ber_reader::frame(in.data(), in.size(), &total), c.result);
    EXPECT_EQ(total, c.total);
}

// Once the header is whole, total gives the full size before the content arrives: a0 82 00 1f
// announces 31 octets after a 4-octet header, 35 in all. The huge announcement is not refused
// here; total is 6 plus ffffffff.
INSTANTIATE_TEST_SUITE_P(Vectors, Frame, testing::Values(
    frame_case{"empty", "", 0, 0},
    frame_case{"tag only", "44", 0, 0},
    frame_case{"whole SOut", "44 01 00", 1, 3},
    frame_case{"whole SOut and more", "44 01 00 44 01 01", 1, 3},
    frame_case{"long length cut", "a0 82 00", 0, 0},
    frame_case{"content missing", "a0 82 00 1f 02", 0, 35},
    frame_case{"indefinite", "30 80 00 00", -1, 0},
    frame_case{"reserved length octet", "30 ff", -1, 0},
    frame_case{"huge announced", "30 84 ff ff ff ff", 0, 6 + 0xffffffffULL}), case_name);

struct write_case {
    const char *name;
    std::function<void(ber_writer &)> build;
    const char *bytes;
};

class Write : public testing::TestWithParam<write_case> {};

TEST_P(Write, EncodesMinimally)
{
    // 1500 octets is far above any vector here, so only the encoding itself is tested.
    ber_writer out(1500);
    GetParam().build(out);
    ASSERT_FALSE(out.failed());
    EXPECT_EQ(to_hex(out.bytes()), to_hex(hex(GetParam().bytes)));
}

const uint32_t ENTERPRISE[] = {1, 3, 6, 1, 4, 1, 619};
const std::string TWO_HUNDRED(200, 'a');
// 129 is 0x81, so the length needs the long form 81 81. Only 129 of the 200 octets are written.
const std::string TWO_HUNDRED_HEX_TEXT = "04 81 81 " + to_hex(std::vector<uint8_t>(129, 'a'));
const char *const TWO_HUNDRED_HEX = TWO_HUNDRED_HEX_TEXT.c_str();

// 128 needs a leading 00 to stay positive, -129 is ff 7f, and a counter with its top bit set
// likewise takes a zero octet.
INSTANTIATE_TEST_SUITE_P(Vectors, Write, testing::Values(
    write_case{"zero", [](ber_writer &w) { w.integer(BER_INTEGER, 0); }, "02 01 00"},
    write_case{"127", [](ber_writer &w) { w.integer(BER_INTEGER, 127); }, "02 01 7f"},
    write_case{"128", [](ber_writer &w) { w.integer(BER_INTEGER, 128); }, "02 02 00 80"},
    write_case{"minus one", [](ber_writer &w) { w.integer(BER_INTEGER, -1); }, "02 01 ff"},
    write_case{"minus 129", [](ber_writer &w) { w.integer(BER_INTEGER, -129); }, "02 02 ff 7f"},
    write_case{"counter max", [](ber_writer &w) { w.integer(BER_COUNTER, 4294967295LL); }, "41 05 00 ff ff ff ff"},
    write_case{"null", [](ber_writer &w) { w.null(BER_NULL); }, "05 00"},
    write_case{"enterprise", [](ber_writer &w) { w.oid(BER_OBJECT_ID, ENTERPRISE, 7); }, "06 07 2b 06 01 04 01 84 6b"},
    write_case{"sequence", [](ber_writer &w) { size_t m = w.begin(BER_SEQUENCE); w.integer(BER_INTEGER, 5); w.end(m); },
               "30 03 02 01 05"},
    write_case{"129 octets take 81", [](ber_writer &w) { w.octets(BER_OCTET_STRING, TWO_HUNDRED.data(), 129); },
               TWO_HUNDRED_HEX}),
    case_name);

TEST(BerWriter, LongLengthsTakeTwoOctets)
{
    ber_writer out(1500);
    std::vector<uint8_t> data(300, 7);
    out.octets(BER_OCTET_STRING, data.data(), data.size());
    ASSERT_EQ(out.bytes().size(), 304u);
    // 300 is 0x012c, so the header is a tag, a length-of-length octet and two length octets, 304
    // octets in all.
    EXPECT_EQ(to_hex({out.bytes().begin(), out.bytes().begin() + 4}), "04 82 01 2c");
}

TEST(BerWriter, RefusesWhatBerCannotCarry)
{
    const uint32_t one[] = {1};
    const uint32_t bad_first[] = {3, 1};
    const uint32_t bad_second[] = {1, 40};
    // A single arc, a first arc above 2, a second arc of 40 under first arc 1, and an empty OID:
    // none of these has a BER encoding.
    for (auto build : std::vector<std::function<void(ber_writer &)>>{
             [&](ber_writer &w) { w.oid(BER_OBJECT_ID, one, 1); },
             [&](ber_writer &w) { w.oid(BER_OBJECT_ID, bad_first, 2); },
             [&](ber_writer &w) { w.oid(BER_OBJECT_ID, bad_second, 2); },
             [&](ber_writer &w) { w.oid(BER_OBJECT_ID, nullptr, 0); }}) {
        ber_writer out(1500);
        build(out);
        EXPECT_TRUE(out.failed());
    }
}

TEST(BerWriter, EncodingBeyondTheLimitFails)
{
    // Nine content octets plus two header octets make 11, so a limit of 10 fails and 11 fits: the
    // limit bounds the whole encoding.
    ber_writer out(10);
    std::vector<uint8_t> data(9, 0);
    out.octets(BER_OCTET_STRING, data.data(), data.size());
    EXPECT_TRUE(out.failed());
    ber_writer fits(11);
    fits.octets(BER_OCTET_STRING, data.data(), data.size());
    EXPECT_FALSE(fits.failed());
}

TEST(BerRoundTrip, IntegersComeBackAsWritten)
{
    // The values sit around each width boundary, where the encoding gains or loses an octet.
    for (int64_t value : {0LL, 1LL, -1LL, 127LL, 128LL, -128LL, -129LL, 32767LL, 32768LL, 2147483647LL, -2147483648LL}) {
        ber_writer out(64);
        out.integer(BER_INTEGER, value);
        ber_reader in(out.bytes().data(), out.bytes().size());
        int32_t back;
        ASSERT_EQ(in.read_int32(BER_INTEGER, &back), 0) << value;
        EXPECT_EQ(back, value);
    }
}

}  // namespace
