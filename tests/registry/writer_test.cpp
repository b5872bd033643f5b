// The record writer: the file it makes, its naming of table rows, what it refuses, and the
// whole-file replacement that readers rely on.
#include "fixture.h"
#include "tests/table.h"

#include "registry/instance.h"

namespace {

using Writer = registry_fixture;

// Writes one record with every kind of item and checks each header and item field as the reader
// decodes it, including the sizes derived from the layout.
TEST_F(Writer, WritesEveryHeaderAndItemFieldTheReaderSees)
{
    registry_record_def record;
    record.name = "array/ctlr";
    record.owner_mailbox = 7;
    record.record_number = 42;
    record.index = {3, -7};
    registry_item_def raw = item_raw("exampleBytes", {1, 2, 3}, 8, ACCESS_RD);
    raw.aux_word = -9;
    raw.aux_half = 513;
    record.items = {item_unsigned("exampleCount", 5), item_string("exampleName", "ctlr", 16), raw};
    put_record(record);

    // The index values are appended to the record name as dotted components, the negative one in
    // signed form, so this is the file's name.
    const registry_record *read = registry_read("array/ctlr.3.-7");
    ASSERT_NE(read, nullptr);
    const registry_header &h = *read->header;
    EXPECT_EQ(h.owner_mailbox, 7);
    EXPECT_EQ(std::string(h.path), root_ + "/array/ctlr.3.-7");
    EXPECT_STREQ(h.name, "array/ctlr.3.-7");
    EXPECT_EQ(h.record_number, 42u);
    EXPECT_EQ(h.index_count, 2);
    EXPECT_EQ(h.index[0], 3);
    EXPECT_EQ(h.index[1], -7);
    EXPECT_EQ(h.item_count, 3u);
    EXPECT_EQ(h.data_size, 4u + 16u + 8u);
    // The header takes 252 bytes, each item entry 80, and the data area 28 (4 for the unsigned,
    // the string's maximum of 16, the raw item's maximum of 8).
    EXPECT_EQ(h.total_size, 252u + 3 * 80 + 28);
    EXPECT_EQ(h.item_table_word, 0u);
    EXPECT_EQ(h.data_area_word, 0u);

    // Each item reserves its max_length in the data area, not its current length, so the values
    // sit at offsets 0, 4 and 20.
    const registry_item &count = read->items[0], &name = read->items[1], &bytes = read->items[2];
    EXPECT_EQ(count.type, ITEM_UNSIGNED);
    EXPECT_EQ(count.max_length, 4);
    EXPECT_EQ(count.status, STATUS_ENABLED);
    EXPECT_EQ(name.max_length, 16);
    EXPECT_EQ(name.cur_length, 4);
    EXPECT_STREQ(reinterpret_cast<const char *>(registry_value(read, 1)), "ctlr");
    EXPECT_EQ(bytes.type, ITEM_RAW);
    EXPECT_EQ(bytes.access, ACCESS_RD);
    EXPECT_EQ(bytes.cur_length, 3);
    EXPECT_EQ(bytes.max_length, 8);
    EXPECT_EQ(bytes.aux_word, -9);
    EXPECT_EQ(bytes.aux_half, 513);
    EXPECT_EQ(registry_value(read, 2), read->data + 20);
    // The offset counts from the start of the item's own table entry: one 80-byte entry (3 - 2) to
    // the end of the table, plus 20 into the data area, giving 100.
    EXPECT_EQ(bytes.value_offset, 80 * (3 - 2) + 20);
}

TEST_F(Writer, ReplacesARecordWholeAndLeavesNoTemporaryFile)
{
    registry_record_def record;
    record.name = "array/ctlr";
    record.index = {1};
    record.items = {item_string("exampleName", "first")};
    put_record(record);
    // A longer value than before checks that the second write replaces the file whole rather than
    // patching the old bytes.
    record.items = {item_string("exampleName", "second, and longer")};
    put_record(record);

    const registry_record *read = registry_read("array/ctlr.1");
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(registry_value(read, 0)), "second, and longer");
    std::vector<std::string> files;
    // Only ctlr.1 may be listed; a temporary file left behind by the replacement would show up
    // beside it.
    for (const auto &entry : std::filesystem::directory_iterator("array"))
        files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"ctlr.1"});
}

TEST_F(Writer, MissingDirectoryFailsWithoutLeavingAFile)
{
    registry_record_def record;
    record.name = "nowhere/ctlr";
    errno = 0;
    // The parent directory is not created by the writer, so the failure is ENOENT and nothing is
    // made.
    EXPECT_EQ(registry_write(root_, record), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(std::filesystem::exists("nowhere"));
}

TEST_F(Writer, RelativeToTheCurrentDirectoryWhenNoRootIsGiven)
{
    std::filesystem::create_directories("sys");
    registry_record_def record;
    record.name = "sys/info";
    // With an empty root, the record name is used as a path from the current directory, and the
    // stored path gets no prefix.
    ASSERT_EQ(registry_write("", record), 0);
    const registry_record *read = registry_read("sys/info");
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->header->path, "sys/info");
    EXPECT_STREQ(read->header->name, "sys/info");
}

// Other users may read the registry and only its owner may change it, whatever umask the agent
// inherited: directories 0755, records 0644. A directory that was there keeps its own mode.
TEST_F(Writer, ModesDoNotDependOnTheUmask)
{
    namespace fs = std::filesystem;
    std::filesystem::create_directories("kept");
    fs::permissions("kept", fs::perms::owner_all);
    // Both a permissive and a restrictive umask must give the same modes.
    for (mode_t mask : {0000, 0077}) {
        mode_t before = umask(mask);
        std::string dir = root_ + "/made" + std::to_string(mask) + "/kept/deep";
        // A directory that already exists is accepted, and its mode of 0700 must survive this
        // call.
        ASSERT_EQ(registry_make_directories(root_ + "/kept"), 0);
        ASSERT_EQ(registry_make_directories(dir), 0) << strerror(errno);
        registry_record_def record;
        record.name = "made" + std::to_string(mask) + "/kept/deep/row";
        int written = registry_write(root_, record);
        // The umask is put back before any ASSERT, because a failing ASSERT returns early and
        // would leave it changed for later tests.
        umask(before);
        ASSERT_EQ(written, 0) << strerror(errno);
        for (const std::string &made : {root_ + "/made" + std::to_string(mask), root_ + "/made" + std::to_string(mask) + "/kept", dir})
            EXPECT_EQ(fs::status(made).permissions(), fs::perms(0755)) << made << " under umask " << mask;
        EXPECT_EQ(fs::status(dir + "/row").permissions(), fs::perms(0644)) << "under umask " << mask;
    }
    EXPECT_EQ(fs::status("kept").permissions(), fs::perms::owner_all);
    put_file("plain", {1});
    errno = 0;
    // A regular file in the middle of the path makes creation fail with ENOTDIR.
    EXPECT_EQ(registry_make_directories(root_ + "/plain/below"), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

struct refusal_case {
    const char *name;
    void (*spoil)(registry_record_def &record);
    int error;
};

// Each case spoils one field of a record that is valid otherwise, so the expected errno names that
// single limit.
const refusal_case REFUSALS[] = {
    {"item name of 61 characters", [](auto &r) { r.items[0].name = std::string(61, 'n'); }, ENAMETOOLONG},
    {"record name of 60 characters", [](auto &r) { r.name = "t/" + std::string(58, 'n'); }, ENAMETOOLONG},
    {"path of 100 characters", [](auto &r) { r.name = std::string(90, 'd') + "/" + std::string(9, 'f'); },
     ENAMETOOLONG},
    {"sixteen index entries", [](auto &r) { r.index.assign(16, 1); }, EINVAL},
    {"current length past the value", [](auto &r) { r.items[0].cur_length = 5; }, EINVAL},
    {"integer of two bytes", [](auto &r) { r.items[0].value.resize(2); }, EINVAL},
    {"text without terminator", [](auto &r) { r.items[1].value.pop_back(); }, EINVAL},
    {"value beyond a 16-bit length", [](auto &r) { r.items.push_back(item_raw("big", std::vector<unsigned char>(65536))); },
     EINVAL},
};

class WriterRefuses : public ::testing::TestWithParam<refusal_case> {};

TEST_P(WriterRefuses, RecordsItCannotWriteFaithfully)
{
    registry_record_def record;
    record.name = "t/rec";
    record.items = {item_unsigned("u", 1), item_string("s", "text")};
    std::vector<unsigned char> image;
    // The unspoiled record must build, so a later failure comes from the spoil alone.
    ASSERT_EQ(registry_image(record, record.name, &image), 0);

    GetParam().spoil(record);
    errno = 0;
    // The name comes from registry_file_name, so the index components count towards the name and
    // path limits.
    EXPECT_EQ(registry_image(record, registry_file_name(record), &image), -1);
    EXPECT_EQ(errno, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Registry, WriterRefuses, ::testing::ValuesIn(REFUSALS), case_name);

// Sixty characters is the largest item name the writer accepts, since 61 is refused above.
TEST(WriterNames, SixtyCharacterItemNameIsStoredWithoutTerminator)
{
    registry_record_def record;
    record.name = "t/rec";
    record.items = {item_unsigned(std::string(60, 'n'), 1)};
    std::vector<unsigned char> image;
    ASSERT_EQ(registry_image(record, "t/rec", &image), 0);
    // The name field starts at byte 252, the first item entry; its 61st byte is already the next
    // field rather than a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(image.data()) + 252, 61), std::string(60, 'n') + '\x04');
}

}  // namespace
