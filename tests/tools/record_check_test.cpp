// quorvelsmuxctl record: record files read by the daemon's own reader, printed when sound and
// refused with the reason an agent's author can act on; with a registry map, items it does not know.
#include "registry/record.h"
#include "registry/writer.h"
#include "tests/e2e/harness.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Record "array/ctlr" with index 2. Item 0 is the 32-byte text zlmDaCtlrModel and item 1 is the
// unsigned zlmDaCtlrCache; the cases below name items by these positions.
registry_record_def ctlr_row()
{
    return {"array/ctlr", 5, {2}, 0, {item_string("zlmDaCtlrModel", "Zelmar 4250", 32), item_unsigned("zlmDaCtlrCache", 64)}};
}

// The row's file image with `change` applied to its bytes.
std::vector<unsigned char> image(const std::function<void(std::vector<unsigned char> &)> &change)
{
    std::vector<unsigned char> bytes;
    // The path's "/r" root matches the `registry "/r"` line of the maps written below.
    EXPECT_EQ(registry_image(ctlr_row(), "/r/array/ctlr.2", &bytes), 0);
    change(bytes);
    return bytes;
}

// Writes the raw bytes of `value` in host order at byte `at`; callers give offsets inside the
// image.
template <typename T>
void put(std::vector<unsigned char> &bytes, size_t at, T value)
{
    memcpy(bytes.data() + at, &value, sizeof value);
}

struct check_case {
    const char *name;
    std::function<void(std::vector<unsigned char> &)> change;
    // The refused output must contain this text anywhere after its "refused: " prefix.
    std::string reason;  // "" when the record is sound
};

// Lets gtest print a case by its name.
std::ostream &operator<<(std::ostream &os, const check_case &c) { return os << c.name; }

// The first item follows the header directly.
const size_t ITEM0 = REGISTRY_HEADER_SIZE;

// Worked sizes: the header is 252 bytes, so a cut to 252 + 10 leaves the 262 bytes quoted. In 1008
// = 252 + 9 × 80 + 36, each of the nine items takes 80 bytes. The last 36 bytes of the image are
// the data area, so filling them with 'x' leaves the text with no NUL.
const check_case CASES[] = {
    {"sound", [](std::vector<unsigned char> &) {}, ""},
    {"too short", [](std::vector<unsigned char> &b) { b.resize(100); }, "shorter than the 252-byte header"},
    {"cut after the header", [](std::vector<unsigned char> &b) { b.resize(REGISTRY_HEADER_SIZE + 10); },
     "is more than the file's 262 bytes"},
    {"more items than the record holds",
     [](std::vector<unsigned char> &b) { put<uint32_t>(b, offsetof(registry_header, item_count), 9); },
     "9 items and a data area of 36 bytes take 1008 bytes, more than total_size"},
    {"index count beyond 15",
     [](std::vector<unsigned char> &b) { put<int32_t>(b, offsetof(registry_header, index_count), 16); },
     "index_count 16 is outside 0 to 15"},
    {"value outside the data area",
     [](std::vector<unsigned char> &b) { put<int32_t>(b, ITEM0 + offsetof(registry_item, value_offset), 4000); },
     "item 0 (zlmDaCtlrModel, type 2) has value_offset 4000, which puts its value or its terminator outside"},
    {"text without its terminator",
     [](std::vector<unsigned char> &b) { memset(b.data() + b.size() - 36, 'x', 36); },
     "item 0 (zlmDaCtlrModel, type 2)"},
};

class RecordCheck : public testing::TestWithParam<check_case> {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/qsmux-record-XXXXXX";
        dir_ = mkdtemp(name);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string &name, const std::vector<unsigned char> &bytes)
    {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    fs::path dir_;
};

TEST_P(RecordCheck, SoundOrRefusedWithItsReason)
{
    const check_case &c = GetParam();
    std::string file = write("ctlr.2", image(c.change));
    // A refused case must exit 1 and begin its output with "FILE: refused: ". A sound case must
    // exit 0, print "FILE: sound" first and show the record name and the model text.
    process_result r = run_process({CTL_PATH, "record", file});
    if (c.reason.empty()) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find(file + ": sound\n"), 0u) << r.out;
        EXPECT_NE(r.out.find("array/ctlr.2"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Zelmar 4250"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.status, 1);
        // rfind from position 0 only matches at the start, so this is a prefix check.
        EXPECT_EQ(r.out.rfind(file + ": refused: ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RecordCheck, testing::ValuesIn(CASES), case_name);

// Several files: each is told apart, and one refused file makes the status 1. A FIFO is refused
// without a wait; with the map, items and records it does not know are refused.
TEST_F(RecordCheck, EachFileIsToldApartAndTheMapIsChecked)
{
    std::string sound = write("ctlr.2", image([](std::vector<unsigned char> &) {}));
    std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Three files in one run: any refused file makes the status 1, while each file still gets its
    // own line.
    process_result r = run_process({CTL_PATH, "record", sound, fifo, (dir_ / "missing").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(sound + ": sound\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(fifo + ": refused: not a regular file\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("missing: refused: No such file or directory\n"), std::string::npos) << r.out;

    std::string map = (dir_ / "registry.mib").string();
    // This map knows only item 0, so item 1 is refused.
    std::ofstream(map) << "registry \"/r\"\ntable_index 1\n\"array/ctlr\" \"zlmDaCtlrModel\" TABLE\n";
    r = run_process({CTL_PATH, "record", "-m", map, sound});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("refused: item 1 (zlmDaCtlrCache) is an object registry.mib does not know for array/ctlr"),
              std::string::npos) << r.out;
    // The append adds item 1, so the same file is now sound.
    std::ofstream(map, std::ios::app) << "\"array/ctlr\" \"zlmDaCtlrCache\" TABLE\n";
    r = run_process({CTL_PATH, "record", "-m", map, sound});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Opening without app truncates the map, so it now names only another record.
    std::ofstream(map) << "registry \"/r\"\n\"fibre/port\" \"zlmFaPortAlias\" TABLE\n";
    r = run_process({CTL_PATH, "record", "-m", map, sound});
    EXPECT_NE(r.out.find("refused: registry.mib names no record array/ctlr"), std::string::npos) << r.out;
    // A header name without its NUL is read to the end of its field, never beyond.
    std::string unterminated = write("unterminated", image([](std::vector<unsigned char> &b) {
        memset(b.data() + offsetof(registry_header, name), 'n', REGISTRY_NAME_SIZE);
        // The word after the name field holds no zero byte, so a reader that went past the field
        // would add more than REGISTRY_NAME_SIZE characters before the newline.
        put<uint32_t>(b, offsetof(registry_header, record_number), 0x41414141);  // no NUL right after it
    }));
    r = run_process({CTL_PATH, "record", "-m", map, unterminated});
    EXPECT_NE(r.out.find("refused: registry.mib names no record " + std::string(REGISTRY_NAME_SIZE, 'n') + "\n"),
              std::string::npos) << r.out << r.err;
}

}  // namespace
