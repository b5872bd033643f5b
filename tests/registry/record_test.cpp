// The record reader: file sizes, the shared buffer, records that lie about their sizes, item
// search and item access.
#include "fixture.h"
#include "tests/table.h"

#include "registry/record.h"

#include <sys/stat.h>

namespace {

// Header and item field offsets in the file, for patching images.
constexpr size_t INDEX_COUNT_AT = 228, TOTAL_SIZE_AT = 232, ITEM_COUNT_AT = 236, DATA_SIZE_AT = 240;
// The header is 252 bytes, and item descriptors of 80 bytes each follow it; the last four
// constants are offsets within a descriptor.
constexpr size_t ITEM_AT = 252, CUR_LENGTH_AT = 62, TYPE_AT = 64, VALUE_OFFSET_AT = 72;

// For example, the value offset of item 1 is at 252 + 80 + 72 = 404.
size_t item_field(size_t k, size_t field) { return ITEM_AT + 80 * k + field; }

// A record of exactly `total` bytes: one RAW item fills the data area.
registry_record_def record_of_size(const std::string &name, size_t total)
{
    registry_record_def record;
    record.name = name;
    // One header and one descriptor take 332 bytes, so a 400-byte record gets a 68-byte RAW value.
    record.items.push_back(item_raw("fill", std::vector<unsigned char>(total - 252 - 80, 0x5A)));
    return record;
}

using ReadRecord = registry_fixture;

TEST_F(ReadRecord, HeaderOnlyRecordOfExactly252Bytes)
{
    registry_record_def record;
    record.name = "t/empty";
    put_record(record);
    ASSERT_EQ(std::filesystem::file_size("t/empty"), 252u);

    const registry_record *read = registry_read("t/empty");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->header->item_count, 0u);
    EXPECT_EQ(read->size, 252u);
    // With no items, the item table and the data area both begin right after the header, and
    // neither item access nor search finds anything.
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(read->items), registry_buffer.get() + 252);
    EXPECT_EQ(read->data, registry_buffer.get() + 252);
    EXPECT_EQ(registry_item_at(read, 0), nullptr);
    EXPECT_EQ(registry_find_item(read, "anything"), -1);
}

struct size_case {
    const char *name;
    size_t file_size;   // bytes in the file
    uint32_t total;     // total_size in its header
    bool reads;
};

class FileSize : public registry_fixture, public ::testing::WithParamInterface<size_case> {};

// The file must hold at least total_size bytes. Bytes past that are ignored, and the buffer is
// sized to total_size, not to the file.
TEST_P(FileSize, ReadsWhenTheFileHoldsTotalSize)
{
    const size_case &c = GetParam();
    std::vector<unsigned char> image = image_of(record_of_size("t/r", 400));
    image.resize(c.file_size, 0xEE);  // cut short, or trailing bytes that are no part of it
    // Every case states 400, so the outcome depends only on how many bytes the file holds.
    put_u32(image, TOTAL_SIZE_AT, c.total);
    put_file("t/r", image);

    const registry_record *read = registry_read("t/r");
    ASSERT_EQ(read != nullptr, c.reads);
    if (c.reads) {
        EXPECT_EQ(read->size, c.total);
        EXPECT_EQ(registry_buffer_size, c.total);  // the rest of the file was not taken
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, FileSize,
                         ::testing::Values(size_case{"empty file", 0, 400, false},
                                           size_case{"shorter than a header", 251, 400, false},
                                           size_case{"300 bytes of a 400 byte record", 300, 400, false},
                                           size_case{"one byte short", 399, 400, false},
                                           size_case{"exact", 400, 400, true},
                                           size_case{"500 bytes of a 400 byte record", 500, 400, true}),
                         case_name);

TEST_F(ReadRecord, MissingFileDirectoryOrFifoFails)
{
    EXPECT_EQ(registry_read("t/none"), nullptr);
    std::filesystem::create_directories("t/dir");
    // A directory is not a record file, and neither is a FIFO, whose open must not wait for a
    // writer.
    EXPECT_EQ(registry_read("t/dir"), nullptr);
    ASSERT_EQ(mkfifo("t/fifo", 0600), 0);
    EXPECT_EQ(registry_read("t/fifo"), nullptr);  // at once: no writer will ever come
}

TEST_F(ReadRecord, BufferIsReusedForSmallerRecordsAndReplacedForLarger)
{
    put_record(record_of_size("t/r800", 800));
    put_record(record_of_size("t/r400", 400));
    put_record(record_of_size("t/r900", 900));

    ASSERT_NE(registry_read("t/r800"), nullptr);
    // The buffer's address is kept to show below that a smaller record is read into the same
    // allocation.
    const unsigned char *buffer = registry_buffer.get();
    EXPECT_EQ(registry_buffer_size, 800u);

    const registry_record *small = registry_read("t/r400");
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(registry_buffer.get(), buffer);
    // registry_buffer_size is the buffer's capacity, so it stays 800 while the record's own size
    // is 400.
    EXPECT_EQ(registry_buffer_size, 800u);
    EXPECT_STREQ(small->header->name, "t/r400");
    EXPECT_EQ(small->size, 400u);

    ASSERT_NE(registry_read("t/r900"), nullptr);
    // A record larger than the buffer gets a new buffer of its own size.
    EXPECT_EQ(registry_buffer_size, 900u);
    // The earlier record is gone: its pointer shows the latest one.
    EXPECT_STREQ(small->header->name, "t/r900");
    // Every read returns the same shared record, so a pointer kept from an earlier read follows
    // the latest one.
    EXPECT_EQ(small->header, reinterpret_cast<const registry_header *>(registry_buffer.get()));
}

TEST_F(ReadRecord, FailedReadIntoTheBufferLeavesNoRecordBehind)
{
    put_record(record_of_size("t/good", 400));
    std::vector<unsigned char> bad = image_of(record_of_size("t/bad", 400));
    // Item 0's value offset now points far past its 400-byte record, so the read fails after the
    // buffer already holds the bytes.
    put_u32(bad, item_field(0, VALUE_OFFSET_AT), 100000);
    put_file("t/bad", bad);

    const registry_record *good = registry_read("t/good");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(registry_read("t/bad"), nullptr);
    // The failed read cleared the shared record, so the earlier pointer now has no header and no
    // items.
    EXPECT_EQ(good->header, nullptr);
    EXPECT_EQ(registry_item_at(good, 0), nullptr);
    EXPECT_NE(registry_read("t/good"), nullptr);  // and the buffer serves the next read
}

// A record whose header, descriptors or values claim bytes it does not have.
struct lie_case {
    const char *name;
    void (*patch)(std::vector<unsigned char> &image);
};

// u (UNSIGNED), r (RAW, 3 bytes) and s (STRING "abc", last in the data area): 504 bytes.
registry_record_def three_items()
{
    registry_record_def record;
    record.name = "t/lie";
    record.items = {item_unsigned("u", 7), item_raw("r", {1, 2, 3}), item_string("s", "abc")};
    return record;
}

// Value offsets count from the item's own descriptor. From item 0 at 252, the record end is 80 * 3
// + 12 = 252 bytes on, and from item 1 at 332, the start is 332 bytes back, so those offsets land
// one byte outside. The wrapping count makes 0x3333334 * 80 = 2^32 + 64, a 64-byte table in 32-bit
// arithmetic.
const lie_case LIES[] = {
    {"total size below a header", [](auto &i) { put_u32(i, TOTAL_SIZE_AT, 251); }},
    {"total size below the item table", [](auto &i) { put_u32(i, TOTAL_SIZE_AT, 252 + 80 * 3 - 1); }},
    {"item count past the record", [](auto &i) { put_u32(i, ITEM_COUNT_AT, 4); }},
    {"item count that wraps 32 bits", [](auto &i) { put_u32(i, ITEM_COUNT_AT, 0x3333334); }},
    {"data size past the record", [](auto &i) { put_u32(i, DATA_SIZE_AT, 13); }},
    {"data size that wraps 32 bits", [](auto &i) { put_u32(i, DATA_SIZE_AT, 0xFFFFFFFF); }},
    {"index count above 15", [](auto &i) { put_u32(i, INDEX_COUNT_AT, 16); }},
    {"negative index count", [](auto &i) { put_u32(i, INDEX_COUNT_AT, 0xFFFFFFFF); }},
    {"value before the record start", [](auto &i) { put_u32(i, item_field(1, VALUE_OFFSET_AT), -(252 + 80 + 1)); }},
    {"value past the record end", [](auto &i) { put_u32(i, item_field(0, VALUE_OFFSET_AT), 80 * 3 + 12 + 1); }},
    {"integer with two bytes left",
     [](auto &i) {
         put_u16(i, item_field(0, CUR_LENGTH_AT), 0);  // so that only the value's own width is past the end
         put_u32(i, item_field(0, VALUE_OFFSET_AT), 80 * 3 + 12 - 2);
     }},
    {"raw length past the end", [](auto &i) { put_u16(i, item_field(1, CUR_LENGTH_AT), 9); }},
    {"current length of an integer past the end", [](auto &i) { put_u16(i, item_field(0, CUR_LENGTH_AT), 13); }},
    {"string without terminator", [](auto &i) { i.back() = 'd'; }},
    {"type without name with two bytes left",
     [](auto &i) {
         i[item_field(0, TYPE_AT)] = 9;  // printed as a four-byte word
         put_u16(i, item_field(0, CUR_LENGTH_AT), 0);
         put_u32(i, item_field(0, VALUE_OFFSET_AT), 80 * 3 + 12 - 2);
     }},
    {"raw item turned string runs to the end",
     [](auto &i) {
         i[item_field(1, TYPE_AT)] = ITEM_STRING;  // its bytes 1 2 3 and the padding 0 end it
         i[252 + 240 + 7] = 'x';                   // until the padding is gone too
         i.back() = 'd';
     }},
};

class LyingRecord : public registry_fixture, public ::testing::WithParamInterface<lie_case> {};

TEST_P(LyingRecord, IsUnreadable)
{
    std::vector<unsigned char> image = image_of(three_items(), "t/lie");
    // The 504 bytes confirm the layout the patches rely on, and the unpatched read shows that each
    // failure comes from its patch.
    ASSERT_EQ(image.size(), 504u);
    put_file("t/lie", image);
    ASSERT_NE(registry_read("t/lie"), nullptr) << "the unpatched record reads";

    GetParam().patch(image);
    put_file("t/lie", image);
    EXPECT_EQ(registry_read("t/lie"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Registry, LyingRecord, ::testing::ValuesIn(LIES), case_name);

TEST_F(ReadRecord, HugeTotalSizeIsRefusedBeforeAnyBufferIsSized)
{
    std::vector<unsigned char> image = image_of(three_items(), "t/lie");
    // A total_size near 4 GiB is refused from the header alone: no buffer is allocated and its
    // size stays 0.
    put_u32(image, TOTAL_SIZE_AT, 0xFFFFFFF0);
    put_file("t/lie", image);
    EXPECT_EQ(registry_read("t/lie"), nullptr);
    EXPECT_EQ(registry_buffer, nullptr);
    EXPECT_EQ(registry_buffer_size, 0u);
}

TEST_F(ReadRecord, ValueOffsetCountsFromItsOwnDescriptor)
{
    registry_record_def record;
    record.name = "t/rec";
    record.items = {item_unsigned("first", 11), item_unsigned("second", 22)};
    std::vector<unsigned char> image = image_of(record, "t/rec");
    // Item 0 pointed at data area offset 4, where the second value lies.
    put_u32(image, item_field(0, VALUE_OFFSET_AT), 80 * (2 - 0) + 4);
    put_file("t/rec", image);

    const registry_record *read = registry_read("t/rec");
    ASSERT_NE(read, nullptr);
    // Item 0's descriptor is at 252 and the data area at 252 + 160 = 412, so offset 164 reaches
    // 416, data + 4, where item 1's value also lies.
    EXPECT_EQ(registry_value(read, 0), read->data + 4);
    EXPECT_EQ(registry_value(read, 1), read->data + 4);
    uint32_t value;
    memcpy(&value, registry_value(read, 0), sizeof value);
    EXPECT_EQ(value, 22u);
}

TEST_F(ReadRecord, ItemAccessStaysInsideTheItemTable)
{
    put_record(three_items());
    const registry_record *read = registry_read("t/lie");
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(registry_item_at(read, 2)->name, "s");
    // Indexes below 0, or at item_count and beyond, give null, and registry_value of an index past
    // the table is null as well.
    EXPECT_EQ(registry_item_at(read, 3), nullptr);
    EXPECT_EQ(registry_item_at(read, -1), nullptr);
    EXPECT_EQ(registry_value(read, 3), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(registry_value(read, 2)), "abc");
}

using FindItem = registry_fixture;

TEST_F(FindItem, FirstOfTwoEqualNamesWins)
{
    registry_record_def record;
    record.name = "t/rec";
    record.items = {item_unsigned("a", 1), item_unsigned("twin", 2), item_unsigned("twin", 3)};
    put_record(record);
    const registry_record *read = registry_read("t/rec");
    ASSERT_NE(read, nullptr);
    // The search returns the first item whose whole name matches, or -1, which also holds for the
    // empty name.
    EXPECT_EQ(registry_find_item(read, "twin"), 1);
    EXPECT_EQ(registry_find_item(read, "a"), 0);
    EXPECT_EQ(registry_find_item(read, "tw"), -1);     // a prefix is not the name
    EXPECT_EQ(registry_find_item(read, "twins"), -1);  // nor a longer one
    EXPECT_EQ(registry_find_item(read, ""), -1);
}

TEST_F(FindItem, SixtyCharacterNameWithoutTerminatorMatchesWithinItsField)
{
    const std::string full(60, 'n');
    registry_record_def record;
    record.name = "t/rec";
    registry_item_def item = item_unsigned(full, 5);
    item.max_length = 0x4141;  // the bytes after the name field: "AA" if a compare ran on
    // The 59-character name comes first, so a compare that stopped at the shorter name would
    // wrongly return it for the full name.
    record.items = {item_unsigned(full.substr(0, 59), 4), item};
    put_record(record);
    const registry_record *read = registry_read("t/rec");
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->items[1].name[59], '\0');  // stored without terminator

    EXPECT_EQ(registry_find_item(read, full.c_str()), 1);
    EXPECT_EQ(registry_find_item(read, full.substr(0, 59).c_str()), 0);
    // The name field ends at 60 bytes, so the "AA" that max_length puts right behind it must not
    // count as part of the stored name.
    EXPECT_EQ(registry_find_item(read, (full + "AA").c_str()), -1);
    EXPECT_EQ(registry_find_item(read, (full + "n").c_str()), -1);
}

}  // namespace
