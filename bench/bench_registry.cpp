// Get-next over a table directory: one next-row lookup in the row index and, for scale, by reading
// the whole directory; a walk of a whole column as the get-next method does it (next row, then the
// lookup of that row); and the cost of noticing a change to the directory.
#include "config/state.h"
#include "registry/instance.h"
#include "registry/record.h"
#include "registry/writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// One scratch registry root for the whole run, with a table directory per row count.
class scratch_registry {
public:
    scratch_registry()
    {
        char templ[] = "/tmp/qsmux-bench-XXXXXX";
        if (mkdtemp(templ) == nullptr)
            abort();
        root_ = templ;
        strcpy(registry_root, root_.c_str());
        if (chdir(root_.c_str()) != 0)
            abort();
    }
    ~scratch_registry() { std::filesystem::remove_all(root_); }

    // Sub-path of a table of `rows` rows E.1 ... E.rows, each a small record with the column item.
    std::string table(int rows)
    {
        std::string dir = std::to_string(rows);
        dir.insert(dir.begin(), 't');
        if (!std::filesystem::exists(root_ + "/" + dir)) {
            std::filesystem::create_directory(root_ + "/" + dir);
            registry_record_def record;
            record.name = dir + "/E";
            record.owner_mailbox = 2;
            for (int i = 1; i <= rows; i++) {
                record.index = {i};
                record.items = {item_string("exampleName", std::to_string(i), 32), item_unsigned("exampleCol", i)};
                if (registry_write(root_, record) != 0)
                    abort();
            }
        }
        return dir + "/E";
    }

private:
    std::string root_;
};

scratch_registry &registry()
{
    static scratch_registry instance;
    return instance;
}

pairs_entry column_of(const std::string &sub_path)
{
    pairs_entry entry = {};
    strcpy(entry.name, "exampleCol");
    strcpy(entry.sub_path, sub_path.c_str());
    entry.item_pos = -1;
    entry.index_count = 1;
    entry.is_table = 1;
    return entry;
}

// One get-next step below a row in the middle of the table, from the row index.
void BM_NextRow(benchmark::State &state)
{
    int rows = static_cast<int>(state.range(0));
    std::string sub_path = registry().table(rows);
    const uint32_t middle[] = {static_cast<uint32_t>(rows / 2)};
    uint32_t next[INSTANCE_MAX];
    for (auto _ : state) {
        if (registry_next_row(sub_path, 1, middle, 1, next) != 0 || next[0] != middle[0] + 1) {
            state.SkipWithError("wrong next row");
            break;
        }
        benchmark::DoNotOptimize(next);
    }
}

// The same step by reading the whole directory, as every get-next did before the index.
void BM_ScanNextRow(benchmark::State &state)
{
    int rows = static_cast<int>(state.range(0));
    std::string sub_path = registry().table(rows);
    const uint32_t middle[] = {static_cast<uint32_t>(rows / 2)};
    uint32_t next[INSTANCE_MAX];
    for (auto _ : state) {
        if (registry_scan_next_row(sub_path, 1, middle, 1, next) != 0 || next[0] != middle[0] + 1) {
            state.SkipWithError("wrong next row");
            break;
        }
        benchmark::DoNotOptimize(next);
    }
}

// A row file made and removed again by its agent between two get-next steps: what noticing the two
// changes adds to a step (the file operations themselves are not timed).
void BM_NoticeChange(benchmark::State &state)
{
    int rows = static_cast<int>(state.range(0));
    std::string sub_path = registry().table(rows);
    std::string extra = sub_path + "." + std::to_string(rows + 1);
    const uint32_t middle[] = {static_cast<uint32_t>(rows / 2)};
    uint32_t next[INSTANCE_MAX];
    for (auto _ : state) {
        state.PauseTiming();
        if (FILE *made = fopen(extra.c_str(), "w"))
            fclose(made);
        unlink(extra.c_str());
        state.ResumeTiming();
        if (registry_next_row(sub_path, 1, middle, 1, next) != 0) {
            state.SkipWithError("wrong next row");
            break;
        }
    }
}

// A walk of the column from its first row to its end, each step a scan and a record lookup.
void BM_ColumnWalk(benchmark::State &state)
{
    int rows = static_cast<int>(state.range(0));
    pairs_entry entry = column_of(registry().table(rows));
    const int32_t column[] = {1, 3, 6, 1, 4, 1, 619, 2, 1, 5};
    for (auto _ : state) {
        int walked = 0, count = 0;
        int32_t name[11];
        memcpy(name, column, sizeof column);
        const int32_t *row = registry_instance(&entry, name, 10, &count, INDEX_FIRST);
        while (row != nullptr) {
            name[10] = row[0];
            if (registry_lookup(&entry, &name[10], count) == nullptr)
                break;
            walked++;
            count = 1;
            row = registry_instance(&entry, name, 11, &count, INDEX_NEXT);
        }
        if (walked != rows) {
            state.SkipWithError("walk did not visit every row");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

// For scale: a get of one row, which reads the record without scanning.
void BM_RowLookup(benchmark::State &state)
{
    int rows = static_cast<int>(state.range(0));
    pairs_entry entry = column_of(registry().table(rows));
    const int32_t middle[] = {rows / 2};
    for (auto _ : state)
        if (registry_lookup(&entry, middle, 1) == nullptr) {
            state.SkipWithError("row not found");
            break;
        }
}

BENCHMARK(BM_NextRow)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanNextRow)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoticeChange)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColumnWalk)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RowLookup)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
