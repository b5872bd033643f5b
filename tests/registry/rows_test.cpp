// The row index against the plain directory scan as the reference: every get-next answer of the
// index equals the scan's, for tables of many shapes and after every kind of change to the
// directory between lookups, however close together.
#include "fixture.h"
#include "tests/table.h"

#include "registry/instance.h"
#include "registry/rows.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using row = std::vector<uint32_t>;

class RowIndex : public registry_fixture {
protected:
    void SetUp() override
    {
        registry_fixture::SetUp();
        row_index_reset();
    }
    void TearDown() override
    {
        row_index_reset();
        registry_fixture::TearDown();
    }

    // The index's answer and the scan's for one name below the column; both as rows ({} for none).
    std::pair<row, row> answers(int count, const row &after, const char *sub_path = "t/E")
    {
        uint32_t found[INSTANCE_MAX];
        int n = static_cast<int>(after.size());
        row indexed, scanned;
        if (registry_next_row(sub_path, count, after.data(), n, found) == 0)
            indexed.assign(found, found + count);
        if (registry_scan_next_row(sub_path, count, after.data(), n, found) == 0)
            scanned.assign(found, found + count);
        return {indexed, scanned};
    }

    // Names whose answers tell rows apart: every row, its neighbours, its prefixes and extensions.
    static std::vector<row> probes(const std::vector<row> &rows)
    {
        std::vector<row> names = {{}, {0}, {0xffffffffu}, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}};
        for (const row &r : rows) {
            names.push_back(r);
            row next = r, before = r, longer = r;
            next.back()++;
            before.back()--;
            longer.push_back(0);
            names.insert(names.end(), {next, before, longer, row(r.begin(), r.begin() + 1)});
        }
        return names;
    }

    // Every probe answers the same from the index and from the scan; how many of them found a row.
    int agree(int count, const std::vector<row> &rows)
    {
        int found = 0;
        for (const row &name : probes(rows)) {
            auto [indexed, scanned] = answers(count, name);
            EXPECT_EQ(indexed, scanned) << "after " << dotted(name);
            found += !indexed.empty();
        }
        return found;
    }

    static std::string dotted(const row &r)
    {
        std::string text;
        for (uint32_t subid : r)
            text += "." + std::to_string(subid);
        return text.empty() ? "(the column)" : text;
    }

    void touch(const std::string &name) { put_file("t/" + name, {}); }
};

struct shape_case {
    const char *name;
    int index_count;
    std::vector<const char *> files;  // below t/
    std::vector<row> rows;            // the rows those files hold, for the probes
};

const shape_case SHAPES[] = {
    {"one index with gaps", 1, {"E.1", "E.5", "E.10", "E.0", "E.2147483647"}, {{1}, {5}, {10}, {0}, {2147483647}}},
    {"two indexes", 2, {"E.1.1", "E.1.3", "E.2.0", "E.10.2"}, {{1, 1}, {1, 3}, {2, 0}, {10, 2}}},
    {"negative values sort last", 1, {"E.-1", "E.-5", "E.3"}, {{4294967295u}, {4294967291u}, {3}}},
    {"stray names are no rows", 1, {"E.1", "E.1.bak", "E.x", "E.01", "E.2.3", "F.4", "E.7"}, {{1}, {7}}},
    {"five indexes", 5, {"E.1.2.3.4.5", "E.1.2.3.4.6", "E.1.2.4.0.0"}, {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 6}, {1, 2, 4, 0, 0}}},
    {"no rows", 1, {"F.1"}, {}},
};

class RowShapes : public RowIndex, public testing::WithParamInterface<shape_case> {};

TEST_P(RowShapes, IndexAnswersAsTheScan)
{
    const shape_case &c = GetParam();
    for (const char *file : c.files)
        touch(file);
    int found = agree(c.index_count, c.rows);
    EXPECT_EQ(found > 0, !c.rows.empty());
    EXPECT_GE(registry_rows.notify_fd, 0) << "the index answered, not the scan";
}

INSTANTIATE_TEST_SUITE_P(Registry, RowShapes, testing::ValuesIn(SHAPES), case_name);

// Changes between lookups, with no pause between them: the kernel's events, not time stamps,
// tell the index, so two changes within one clock tick are both seen.
TEST_F(RowIndex, ChangesBetweenLookupsAreSeenAtOnce)
{
    for (const char *file : {"E.1", "E.2", "E.3"})
        touch(file);
    EXPECT_EQ(answers(1, {1}).first, row{2});

    fs::remove(root_ + "/t/E.2");
    EXPECT_EQ(answers(1, {1}).first, row{3});

    touch("E.2");
    touch("E.4");
    fs::remove(root_ + "/t/E.4");  // made and removed between two lookups
    EXPECT_EQ(answers(1, {1}).first, row{2});
    EXPECT_EQ(answers(1, {3}).first, row{});

    fs::rename(root_ + "/t/E.3", root_ + "/t/E.9");
    EXPECT_EQ(answers(1, {2}).first, row{9});

    // A row replaced by rename, as the record writer does: still one row.
    touch(".~E.9.tmp");
    fs::rename(root_ + "/t/.~E.9.tmp", root_ + "/t/E.9");
    EXPECT_EQ(answers(1, {2}).first, row{9});
    EXPECT_EQ(answers(1, {9}).first, row{});

    // A row renamed away to a name that is none.
    fs::rename(root_ + "/t/E.9", root_ + "/t/E.9.bak");
    EXPECT_EQ(answers(1, {2}).first, row{});
    agree(1, {{1}, {2}, {9}});
}

TEST_F(RowIndex, DirectoryRemovedAndMadeAgain)
{
    touch("E.1");
    EXPECT_EQ(answers(1, {}).first, row{1});
    fs::remove_all(root_ + "/t");
    EXPECT_EQ(answers(1, {}).first, row{});
    touch("E.5");
    EXPECT_EQ(answers(1, {}).first, row{5});
    // Moved away and another made in its place.
    fs::rename(root_ + "/t", root_ + "/old");
    touch("E.6");
    EXPECT_EQ(answers(1, {}).first, row{6});
    agree(1, {{6}});
}

TEST_F(RowIndex, DirectoryThatDoesNotExistYet)
{
    EXPECT_EQ(answers(1, {}).first, row{});
    touch("E.2");
    EXPECT_EQ(answers(1, {}).first, row{2});
}

TEST_F(RowIndex, RegistryRootThatDoesNotExistYet)
{
    std::string later = root_ + "/later";
    snprintf(registry_root, sizeof registry_root, "%s", later.c_str());
    EXPECT_EQ(answers(1, {}).first, row{});
    put_file("later/t/E.3", {});
    EXPECT_EQ(answers(1, {}).first, row{3});
}

TEST_F(RowIndex, TablesOfOneDirectoryKeepApart)
{
    for (const char *file : {"E.1", "E.2.2", "F.3"})
        touch(file);
    EXPECT_EQ(answers(1, {}).first, row{1});
    EXPECT_EQ(answers(2, {}).first, (row{2, 2}));
    EXPECT_EQ(answers(1, {}, "t/F").first, row{3});
    touch("F.1");
    fs::remove(root_ + "/t/E.1");
    EXPECT_EQ(answers(1, {}, "t/F").first, row{1});
    EXPECT_EQ(answers(1, {}).first, row{});
}

}  // namespace
