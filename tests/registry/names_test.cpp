// Row file names: base and instance parts, parsing, suffixes, comparison and path splitting.
#include "tests/table.h"

#include "registry/instance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each case names a row file and what base_part, instance_part and instance_parse make of it. The
// cases show the instance starting after the first dot that is followed by a digit or a minus
// sign, so "E.x" and "E." are base only.
struct name_case {
    const char *name;
    const char *file;
    const char *base;
    const char *instance;         // "" when there is none
    std::vector<int32_t> subids;  // empty when the parse fails
};

// Only a name that instance_suffix could have written parses: it is the file a get of its row opens.
const name_case NAMES[] = {
    {"no dot", "E", "E", "", {}},
    {"one subid", "E.3", "E", "3", {3}},
    {"two subids", "E.3.7", "E", "3.7", {3, 7}},
    {"negative", "E.-2.5", "E", "-2.5", {-2, 5}},
    {"zero", "E.0", "E", "0", {0}},
    {"dot letter is part of the base", "E.x", "E.x", "", {}},
    {"base with dots before the instance", "disk.cfg.4", "disk.cfg", "4", {4}},
    {"trailing text", "E.1.bak", "E", "1.bak", {}},
    {"digits then text", "E.12abc", "E", "12abc", {}},
    {"runs of dots", "E.1..2", "E", "1..2", {}},
    {"trailing dot", "E.4.", "E", "4.", {}},
    {"lone minus", "E.-", "E", "-", {}},
    {"leading zero", "E.01", "E", "01", {}},
    {"minus zero", "E.-0", "E", "-0", {}},
    {"dot at the end", "E.", "E.", "", {}},
    {"leading dot", ".1", "", "1", {1}},
    {"hidden writer file", ".~E.3.XXXXXX", ".~E", "3.XXXXXX", {}},
    {"largest value", "E.2147483647", "E", "2147483647", {2147483647}},
    {"smallest value", "E.-2147483648", "E", "-2147483648", {-2147483647 - 1}},
    {"beyond 32 bits", "E.2147483648", "E", "2147483648", {}},
    {"far beyond 32 bits", "E.99999999999", "E", "99999999999", {}},
    {"ten subids", "E.1.2.3.4.5.6.7.8.9.10", "E", "1.2.3.4.5.6.7.8.9.10", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"eleven subids are more than a row holds", "E.1.2.3.4.5.6.7.8.9.10.11", "E", "1.2.3.4.5.6.7.8.9.10.11", {}},
};

class FileName : public ::testing::TestWithParam<name_case> {};

TEST_P(FileName, SplitsAndParses)
{
    const name_case &c = GetParam();
    EXPECT_EQ(base_part(c.file), c.base);
    EXPECT_EQ(instance_part(c.file), c.instance);
    int32_t subids[INSTANCE_MAX + 1] = {};  // one spare, which a parse must not touch
    // A parse that wrote an eleventh subid, as the eleven-subid case would need, would overwrite
    // this 77.
    subids[INSTANCE_MAX] = 77;
    int count = -1;
    // The whole file name goes in, with room for INSTANCE_MAX subids; count is read only when the
    // parse returns 0.
    int result = instance_parse(c.file, subids, INSTANCE_MAX, &count);
    // An empty expectation means the parse fails, and that includes "E" itself: a name with no
    // instance is not a parse of zero subids.
    if (c.subids.empty()) {
        EXPECT_EQ(result, -1);
    } else {
        ASSERT_EQ(result, 0);
        EXPECT_EQ(std::vector<int32_t>(subids, subids + count), c.subids);
    }
    EXPECT_EQ(subids[INSTANCE_MAX], 77);
}

INSTANTIATE_TEST_SUITE_P(Registry, FileName, ::testing::ValuesIn(NAMES), case_name);

// Each subid is written as a dot and its signed decimal, and the whole suffix must stay within 31
// characters.
TEST(InstanceSuffix, DecimalSubidsUpToThirtyOneCharacters)
{
    char text[SUFFIX_SIZE];
    const int32_t row[] = {3, -7, 0};
    ASSERT_EQ(instance_suffix(row, 3, text, sizeof text), 0);
    EXPECT_STREQ(text, ".3.-7.0");
    // Zero subids give the empty suffix, so a record without index is named by its base alone.
    ASSERT_EQ(instance_suffix(row, 0, text, sizeof text), 0);
    EXPECT_STREQ(text, "");

    const int32_t fits[] = {1234567890, 1234567890, 12345678};  // 11 + 11 + 9 characters
    ASSERT_EQ(instance_suffix(fits, 3, text, sizeof text), 0);
    EXPECT_EQ(strlen(text), 31u);
    // One more digit makes 32 characters, so the call fails.
    const int32_t longer[] = {1234567890, 1234567890, 123456789};
    EXPECT_EQ(instance_suffix(longer, 3, text, sizeof text), -1);
    EXPECT_STREQ(text, "");  // never a cut suffix, which would name another row
}

struct compare_case {
    const char *name;
    std::vector<int32_t> a, b;
    int count;
    int sign;
};

// A count of zero still compares the first position. The comparison is of signed integers, so -1
// sorts before 0 and 10 after 2.
const compare_case COMPARES[] = {
    {"equal", {1, 2}, {1, 2}, 2, 0},
    {"first position decides", {2, 0}, {1, 9}, 2, 1},
    {"second position decides", {1, 2}, {1, 3}, 2, -1},
    {"signed order", {-1}, {0}, 1, -1},
    {"beyond the count does not count", {1, 5}, {1, 6}, 1, 0},
    {"count zero compares the first position", {4, 0}, {5, 0}, 0, -1},
    {"numeric, not textual", {10}, {2}, 1, 1},
};

class CompareSubids : public ::testing::TestWithParam<compare_case> {};

TEST_P(CompareSubids, OrdersBySignedValues)
{
    const compare_case &c = GetParam();
    int result = compare_subids(c.a.data(), c.b.data(), c.count);
    // Only the sign of the result is checked, so it is folded to -1, 0 or 1 first.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
}

INSTANTIATE_TEST_SUITE_P(Registry, CompareSubids, ::testing::ValuesIn(COMPARES), case_name);

struct split_case {
    const char *name;
    const char *path;
    const char *dir, *last, *last_two;
};

// PATH_DIR gives what lies before the last slash, which is empty when there is no slash or the
// slash comes first. PATH_LAST gives what follows that slash, and PATH_LAST_TWO keeps the last two
// components.
const split_case SPLITS[] = {
    {"two components", "array/ctlr", "array", "ctlr", "array/ctlr"},
    {"deeper", "/var/reg/array/ctlr.3", "/var/reg/array", "ctlr.3", "array/ctlr.3"},
    {"no slash", "ctlr", "", "ctlr", "ctlr"},
    {"root", "/ctlr", "", "ctlr", "/ctlr"},
    {"trailing slash", "array/", "array", "", "array/"},
};

class PathSplit : public ::testing::TestWithParam<split_case> {};

TEST_P(PathSplit, GivesEachPart)
{
    const split_case &c = GetParam();
    // Each mode gets its own copy because path_split is handed writable text, and each result is
    // checked as a string of its own.
    std::string dir = c.path, last = c.path, last_two = c.path;
    EXPECT_STREQ(path_split(dir.data(), PATH_DIR), c.dir);
    EXPECT_STREQ(path_split(last.data(), PATH_LAST), c.last);
    EXPECT_STREQ(path_split(last_two.data(), PATH_LAST_TWO), c.last_two);
}

INSTANTIATE_TEST_SUITE_P(Registry, PathSplit, ::testing::ValuesIn(SPLITS), case_name);

}  // namespace
