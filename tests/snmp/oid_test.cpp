// OID records: copy and extension bounds, dotted text both ways.
#include "snmp/oid.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using oid_ptr = std::unique_ptr<oid, void (*)(oid *)>;

// The vector is taken by value so that brace lists can be passed straight in; the result is freed
// with free_oid.
oid_ptr make(std::vector<uint32_t> ids)
{
    return oid_ptr(oid_from(ids.data(), static_cast<int>(ids.size())), free_oid);
}

std::vector<uint32_t> ids_of(const oid *id)
{
    // Copying the arcs out lets whole OIDs be compared with EXPECT_EQ.
    return std::vector<uint32_t>(id->elements, id->elements + id->count);
}

TEST(Oid, ExtendCopiesAndAddsZeros)
{
    oid_ptr base = make({1, 3, 6});
    // oid_extend returns a new OID of count+n arcs with the new arcs zero, so 1.3.6 extended by 2
    // gives 1.3.6.0.0.
    oid_ptr longer(oid_extend(base.get(), 2), free_oid);
    ASSERT_NE(longer, nullptr);
    EXPECT_EQ(ids_of(longer.get()), (std::vector<uint32_t>{1, 3, 6, 0, 0}));
    longer->elements[0] = 9;
    EXPECT_EQ(base->elements[0], 1u) << "the extension is a copy";
}

TEST(Oid, NothingGrowsBeyondTheLongestOid)
{
    oid_ptr full(oid_new(OID_MAX_LENGTH), free_oid);
    ASSERT_NE(full, nullptr);
    // Growth past OID_MAX_LENGTH gives nullptr instead of a shortened OID. A negative extension
    // and a null copy fail the same way, and free_oid accepts nullptr.
    EXPECT_EQ(oid_extend(full.get(), 1), nullptr);
    EXPECT_EQ(oid_new(OID_MAX_LENGTH + 1), nullptr);
    EXPECT_EQ(oid_extend(full.get(), -1), nullptr);
    EXPECT_EQ(oid_cpy(nullptr), nullptr);
    free_oid(nullptr);
}

TEST(Oid, OrderIsLexicographicWithPrefixesFirst)
{
    oid_ptr a = make({1, 3, 6}), b = make({1, 3, 6, 1}), c = make({1, 3, 7});
    EXPECT_LT(oid_cmp(a.get(), b.get()), 0);
    EXPECT_LT(oid_cmp(b.get(), c.get()), 0);
    EXPECT_EQ(oid_cmp(b.get(), b.get()), 0);
    EXPECT_TRUE(oid_is_prefix(a.get(), b.get()));
    EXPECT_FALSE(oid_is_prefix(b.get(), a.get()));
    // oid_is_prefix(a, b) asks whether b begins with a; 1.3.6 and 1.3.7 differ in their last arc,
    // so neither is a prefix of the other.
    EXPECT_FALSE(oid_is_prefix(a.get(), c.get()));
}

TEST(Oid, DottedTextFitsOrIsRefusedWhole)
{
    oid_ptr id = make({1, 3, 6, 1, 4, 1, 619, 4294967295u});
    char buffer[OID_DOT_SIZE];
    ASSERT_EQ(make_dot_from_obj_id(id.get(), buffer), 0);
    // The largest arc, 2^32-1, prints in full as ten digits.
    EXPECT_STREQ(buffer, "1.3.6.1.4.1.619.4294967295");

    std::vector<uint32_t> many(60, 4000000000u);
    oid_ptr wide = make(many);  // 60 * 11 characters: over 256
    EXPECT_EQ(make_dot_from_obj_id(wide.get(), buffer), -1);
    // A refused render leaves an empty string, not a cut-off prefix.
    EXPECT_STREQ(buffer, "");
    char small[8];
    // The three-argument form takes the buffer size, so 8 bytes cannot hold the 26-character text
    // and the render is refused.
    EXPECT_EQ(make_dot_from_obj_id(id.get(), small, sizeof small), -1);
    EXPECT_EQ(make_dot_from_obj_id(nullptr, buffer), -1);
}

struct parse_case {
    const char *name;
    const char *text;
    std::vector<uint32_t> ids;  // empty: refused
};

class ParseNumeric : public testing::TestWithParam<parse_case> {};

TEST_P(ParseNumeric, ReadsOrRefuses)
{
    uint32_t ids[OID_MAX_LENGTH];
    int count = oid_parse_numeric(GetParam().text, ids);
    if (GetParam().ids.empty()) {
        EXPECT_EQ(count, -1);
    } else {
        // Success returns the number of arcs, always positive; every refusal returns -1.
        ASSERT_GT(count, 0);
        EXPECT_EQ(std::vector<uint32_t>(ids, ids + count), GetParam().ids);
    }
}

// Parsing is strict: one leading dot is allowed, but empty arcs, a trailing dot, blanks and
// letters are refused. 4294967296 overflows uint32 and is refused rather than wrapped.
INSTANTIATE_TEST_SUITE_P(Texts, ParseNumeric, testing::Values(
    parse_case{"plain", "1.3.6.1", {1, 3, 6, 1}},
    parse_case{"leading dot", ".1.3.6.1.4.1.619.9999.1", {1, 3, 6, 1, 4, 1, 619, 9999, 1}},
    parse_case{"single", "7", {7}},
    parse_case{"largest", "1.4294967295", {1, 4294967295u}},
    parse_case{"too large", "1.4294967296", {}},
    parse_case{"empty", "", {}},
    parse_case{"lone dot", ".", {}},
    parse_case{"trailing dot", "1.3.", {}},
    parse_case{"double dot", "1..3", {}},
    parse_case{"letters", "1.3.x", {}},
    parse_case{"blank", "1.3 .6", {}}), case_name);

TEST(ParseNumeric, RefusesMoreThanTheLongestOid)
{
    std::string text = "1";
    // This builds exactly OID_MAX_LENGTH arcs, which parse; one more arc makes parsing fail, so
    // the output array never needs more than OID_MAX_LENGTH slots.
    for (int i = 1; i < OID_MAX_LENGTH; i++)
        text += ".1";
    uint32_t ids[OID_MAX_LENGTH];
    EXPECT_EQ(oid_parse_numeric(text.c_str(), ids), OID_MAX_LENGTH);
    text += ".1";
    EXPECT_EQ(oid_parse_numeric(text.c_str(), ids), -1);
}

}  // namespace
