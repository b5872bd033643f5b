// Instance resolution: record lookup with the item position cache, the three instance modes,
// and the next table row in OID order.
#include "fixture.h"
#include "tests/table.h"

#include "registry/instance.h"

namespace {

pairs_entry entry_for(const char *name, const char *sub_path, int8_t index_count)
{
    pairs_entry entry = {};
    strcpy(entry.name, name);
    strcpy(entry.sub_path, sub_path);
    entry.item_pos = -1;
    entry.index_count = index_count;
    entry.is_table = index_count > 0;
    return entry;
}

// A row of table `base` holding the given items, each an UNSIGNED with the row's first subid.
registry_record_def row(const std::string &base, std::vector<int32_t> index, std::vector<std::string> items)
{
    registry_record_def record;
    record.name = base;
    record.index = std::move(index);
    for (const std::string &name : items)
        record.items.push_back(item_unsigned(name, static_cast<uint32_t>(record.index.empty() ? 0 : record.index[0])));
    return record;
}

uint32_t value_at(const registry_record *record, int32_t pos)
{
    uint32_t value;
    memcpy(&value, registry_value(record, pos), sizeof value);
    return value;
}

std::vector<int32_t> subids(const int32_t *row, int count)
{
    return row == nullptr ? std::vector<int32_t>{} : std::vector<int32_t>(row, row + count);
}

// The first row of the entry's table, as many subids as the count that comes back.
std::vector<int32_t> first_row(pairs_entry &entry)
{
    int count = -1;
    const int32_t *found = registry_instance(&entry, nullptr, 0, &count, INDEX_FIRST);
    return subids(found, count);
}

using Lookup = registry_fixture;

TEST_F(Lookup, ScalarReadsTheSubPathItself)
{
    put_record(row("system/info", {}, {"other", "sysLabel"}));
    pairs_entry entry = entry_for("sysLabel", "system/info", 0);
    const registry_record *record = registry_lookup(&entry, nullptr, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(entry.item_pos, 1);
    EXPECT_STREQ(record->header->name, "system/info");
}

// The cached position serves every row that keeps the item there; an agent that wrote a row with
// another item order gets its item found again, never another item's value.
TEST_F(Lookup, CachedItemPositionIsCheckedAgainstTheItemsName)
{
    put_record(row("array/E", {1}, {"a", "b", "c", "d", "col"}));
    put_record(row("array/E", {2}, {"col", "a", "b", "c", "other"}));
    put_record(row("array/E", {4}, {"d", "c", "b", "a", "col"}));
    pairs_entry entry = entry_for("col", "array/E", 1);
    const int32_t one[] = {1}, two[] = {2}, three[] = {3}, four[] = {4};

    ASSERT_NE(registry_lookup(&entry, one, 1), nullptr);
    EXPECT_EQ(entry.item_pos, 4);

    const registry_record *record = registry_lookup(&entry, two, 1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(entry.item_pos, 0);
    EXPECT_EQ(value_at(record, entry.item_pos), 2u);

    record = registry_lookup(&entry, four, 1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(entry.item_pos, 4);
    EXPECT_EQ(value_at(record, entry.item_pos), 4u);

    EXPECT_EQ(registry_lookup(&entry, three, 1), nullptr);
    EXPECT_EQ(entry.item_pos, -1);
}

TEST_F(Lookup, MissingItemFailsAndStaysUnfound)
{
    put_record(row("array/E", {1}, {"a", "b"}));
    pairs_entry entry = entry_for("col", "array/E", 1);
    const int32_t one[] = {1};
    EXPECT_EQ(registry_lookup(&entry, one, 1), nullptr);
    EXPECT_EQ(entry.item_pos, -1);
}

TEST_F(Lookup, CachedPositionBeyondAShorterRowIsLookedUpAgain)
{
    put_record(row("array/E", {1}, {"a", "b", "c", "d", "col"}));
    put_record(row("array/E", {3}, {"col", "a"}));
    pairs_entry entry = entry_for("col", "array/E", 1);
    const int32_t one[] = {1}, three[] = {3};
    ASSERT_NE(registry_lookup(&entry, one, 1), nullptr);
    const registry_record *record = registry_lookup(&entry, three, 1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(entry.item_pos, 0);
    EXPECT_EQ(value_at(record, entry.item_pos), 3u);
}

// Records are opened beneath a descriptor of the root: where the process stands does not matter,
// and a lookup no longer moves it.
TEST_F(Lookup, ReadsBeneathTheRootWhereverTheProcessStands)
{
    put_record(row("array/E", {1}, {"col"}));
    pairs_entry entry = entry_for("col", "array/E", 1);
    const int32_t one[] = {1};
    ASSERT_EQ(chdir("/"), 0);
    ASSERT_NE(registry_lookup(&entry, one, 1), nullptr);
    EXPECT_EQ(std::filesystem::current_path(), "/");
}

TEST_F(Lookup, SuffixLongerThanThirtyOneCharactersNamesNoRecord)
{
    const std::vector<int32_t> fits = {1234567890, 1234567890, 12345678};    // 31 characters
    const std::vector<int32_t> longer = {1234567890, 1234567890, 123456789};  // 32 characters
    put_record(row("t/E", fits, {"col"}));
    put_record(row("t/E", longer, {"col"}));
    ASSERT_TRUE(std::filesystem::exists("t/E.1234567890.1234567890.123456789"));
    pairs_entry entry = entry_for("col", "t/E", 3);
    EXPECT_NE(registry_lookup(&entry, fits.data(), 3), nullptr);
    EXPECT_EQ(registry_lookup(&entry, longer.data(), 3), nullptr);
}

TEST_F(Lookup, FullSubPathFieldIsTakenWithinItsWidth)
{
    const std::string name = "t/" + std::string(58, 'x');
    put_file(name, image_of(row("t/rec", {}, {"col"})));  // the header name field holds no 60 characters
    pairs_entry entry = entry_for("col", "", 0);
    memcpy(entry.sub_path, name.data(), 60);  // no terminator; is_table follows
    entry.is_table = 'y';
    EXPECT_NE(registry_lookup(&entry, nullptr, 0), nullptr);
}

// The column exampleCol of a table, and requests below it.
const std::vector<int32_t> COLUMN = {1, 3, 6, 1, 4, 1, 619, 2, 1, 5};

std::vector<int32_t> below_column(std::vector<int32_t> instance)
{
    std::vector<int32_t> name = COLUMN;
    name.insert(name.end(), instance.begin(), instance.end());
    return name;
}

struct exact_case {
    const char *name;
    int8_t index_count;
    std::vector<int32_t> request;
    std::vector<int32_t> instance;  // empty: no instance
};

const exact_case EXACT[] = {
    {"two index subids", 2, below_column({2, 3}), {2, 3}},
    {"longer name keeps its last subids", 2, below_column({1, 2, 3}), {2, 3}},
    {"shorter name borrows the column's last subid", 2, below_column({5}), {5, 5}},
    {"ten index subids", 10, below_column({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"more index subids than an instance holds", 11, below_column({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), {}},
    {"more index subids than the name has", 12, {1, 2, 3}, {}},
    {"negative index count", -1, below_column({1}), {}},
};

class ExactInstance : public ::testing::TestWithParam<exact_case> {};

TEST_P(ExactInstance, TakesTheLastIndexCountSubids)
{
    const exact_case &c = GetParam();
    pairs_entry entry = entry_for("exampleCol", "t/E", c.index_count);
    int count = 99;
    const int32_t *instance =
        registry_instance(&entry, c.request.data(), static_cast<int>(c.request.size()), &count, INDEX_EXACT);
    if (c.instance.empty()) {
        EXPECT_EQ(instance, nullptr);
        return;
    }
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(count, c.index_count);
    EXPECT_EQ(subids(instance, count), c.instance);
}

INSTANTIATE_TEST_SUITE_P(Registry, ExactInstance, ::testing::ValuesIn(EXACT), case_name);

TEST(RegistryInstance, NoEntryOrUnknownModeGivesNothing)
{
    int count = 1;
    const int32_t name[] = {1};
    EXPECT_EQ(registry_instance(nullptr, name, 1, &count, INDEX_EXACT), nullptr);
    pairs_entry entry = entry_for("col", "t/E", 1);
    EXPECT_EQ(registry_instance(&entry, name, 1, &count, 3), nullptr);
}

using NextRow = registry_fixture;

// The row after `after` in table t/E of `count` index sub-identifiers, or {} when there is none.
std::vector<uint32_t> next_row(int count, std::vector<uint32_t> after, const char *sub_path = "t/E")
{
    uint32_t row[INSTANCE_MAX];
    if (registry_next_row(sub_path, count, after.data(), static_cast<int>(after.size()), row) != 0)
        return {};
    return std::vector<uint32_t>(row, row + count);
}

TEST_F(NextRow, RowsCompareAsNumbersNotAsText)
{
    put_file("t/E.2", {});
    put_file("t/E.10", {});
    put_file("t/E.1", {});
    pairs_entry entry = entry_for("col", "t/E", 1);
    EXPECT_EQ(first_row(entry), std::vector<int32_t>{1});

    auto after = [&](int32_t subid) {
        std::vector<int32_t> name = below_column({subid});
        int given = 1;
        const int32_t *next = registry_instance(&entry, name.data(), static_cast<int>(name.size()), &given, INDEX_NEXT);
        return subids(next, given);
    };
    EXPECT_EQ(after(1), std::vector<int32_t>{2});
    EXPECT_EQ(after(2), std::vector<int32_t>{10});
    EXPECT_EQ(after(10), std::vector<int32_t>{});
}

TEST_F(NextRow, OtherBaseNamesNeverMatch)
{
    for (const char *name : {"t/E.3", "t/E.4", "t/F.1", "t/E", "t/E.x", "t/EE.1", "t/e.1", "t/E3", "t/xE.1",
                             "t/.~E.1.ABCDEF", "u/E.1"})
        put_file(name, {});
    EXPECT_EQ(next_row(1, {}), std::vector<uint32_t>{3});
    EXPECT_EQ(next_row(1, {3}), std::vector<uint32_t>{4});
    EXPECT_EQ(next_row(1, {4}), std::vector<uint32_t>{});
    // The table of base name E.x has no rows: "E.x" has no instance part.
    EXPECT_EQ(next_row(1, {}, "t/E.x"), std::vector<uint32_t>{});
}

// Files beside the rows that are no complete index of the table are passed over, whatever they
// would read as: a walk goes on to the rows after them.
TEST_F(NextRow, StrayNamesAreNoRows)
{
    for (const char *name : {"t/E.1.bak", "t/E.1.", "t/E.01", "t/E.1..2", "t/E.2.3", "t/E.x", "t/E.-0", "t/E.4"})
        put_file(name, {});
    EXPECT_EQ(next_row(1, {}), std::vector<uint32_t>{4});
    EXPECT_EQ(next_row(2, {}), (std::vector<uint32_t>{2, 3}));  // the one row of two sub-identifiers
}

// In OID order a shorter name comes before its extensions, and the same name does not follow itself.
struct order_case {
    const char *name;
    std::vector<uint32_t> after;
    std::vector<uint32_t> expected;  // {} when no row follows
};

const order_case ORDER[] = {
    {"the column itself", {}, {2, 9}},
    {"first sub-identifier only", {3}, {3, 0}},
    {"between rows", {3, 1}, {3, 5}},
    {"a row itself", {3, 5}, {3, 6}},
    {"below a row", {3, 5, 1}, {3, 6}},
    {"below a row, far longer", {3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {3, 5}},
    {"after a first sub-identifier", {3, 4294967295u}, {4, 1}},
    {"past the last", {4, 1}, {}},
    {"first sub-identifier past every row", {5}, {}},
};

class RowOrder : public registry_fixture, public ::testing::WithParamInterface<order_case> {};

TEST_P(RowOrder, FirstRowAfterTheName)
{
    for (const char *name : {"t/E.2.9", "t/E.3.0", "t/E.3.5", "t/E.3.6", "t/E.4.1"})
        put_file(name, {});
    EXPECT_EQ(next_row(2, GetParam().after), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Registry, RowOrder, ::testing::ValuesIn(ORDER), case_name);

TEST_F(NextRow, EveryIndexValueIsARowNegativeOnesAfterTheLargest)
{
    // A negative value in a file name is the sub-identifier of its 32-bit pattern, the name a get
    // of that row uses: the walk reaches it after every non-negative row.
    for (const char *name : {"t/E.-1", "t/E.-7", "t/E.5", "t/E.268435455", "t/E.2147483647"})
        put_file(name, {});
    EXPECT_EQ(next_row(1, {}), std::vector<uint32_t>{5});
    EXPECT_EQ(next_row(1, {5}), std::vector<uint32_t>{268435455});
    EXPECT_EQ(next_row(1, {268435455}), std::vector<uint32_t>{2147483647});
    EXPECT_EQ(next_row(1, {2147483647}), std::vector<uint32_t>{4294967289u});
    EXPECT_EQ(next_row(1, {4294967289u}), std::vector<uint32_t>{4294967295u});
    EXPECT_EQ(next_row(1, {4294967295u}), std::vector<uint32_t>{});
}

TEST_F(NextRow, SubPathWithoutDirectoryHasNoRows)
{
    put_record(row("E", {1}, {"col"}));  // a row in the registry root itself
    pairs_entry entry = entry_for("col", "E", 1);
    int count = 0;
    EXPECT_EQ(registry_instance(&entry, nullptr, 0, &count, INDEX_FIRST), nullptr);
    const int32_t one[] = {1};
    EXPECT_NE(registry_lookup(&entry, one, 1), nullptr);  // while get reads it
}

TEST_F(NextRow, NamesBeyondTheBoundsAreNoRows)
{
    put_file("t/E." + std::string(57, '0') + "7", {});  // 60 characters
    put_file("t/E.1.2.3.4.5.6.7.8.9.10.11", {});       // more sub-identifiers than a row holds
    EXPECT_EQ(next_row(1, {}), std::vector<uint32_t>{});
    EXPECT_EQ(next_row(11, {}), std::vector<uint32_t>{});

    put_file("t/E.1.2.3.4.5.6.7.8.9.10", {});
    EXPECT_EQ(next_row(10, {}), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(next_row(10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), std::vector<uint32_t>{});
}

TEST_F(NextRow, IndexCountsOutsideARowFindNothing)
{
    put_file("t/E.1", {});
    EXPECT_EQ(next_row(0, {}), std::vector<uint32_t>{});
    EXPECT_EQ(next_row(-1, {}), std::vector<uint32_t>{});
    pairs_entry eleven = entry_for("col", "t/E", 11);
    EXPECT_EQ(first_row(eleven), std::vector<int32_t>{});
}

}  // namespace
