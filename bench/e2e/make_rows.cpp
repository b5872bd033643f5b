// Writes the rows of the end-to-end benchmark's table: bench/row.1 ... bench/row.COUNT below a
// registry root, each a record of two enabled items (zlmBenchRowValue, zlmBenchRowName) written
// whole with the record writer. Rows already there are written again; none is removed.
#include "bench/e2e/rows.h"
#include "registry/record.h"
#include "registry/writer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr const char *TABLE = "bench/row";
constexpr int32_t OWNER_MAILBOX = 5;  // the example agent's mailbox; nothing sets these rows

int usage()
{
    fprintf(stderr, "usage: bench_make_rows REGISTRY_ROOT COUNT   (COUNT from 1 to %ld)\n", BENCH_MAX_ROWS);
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return usage();
    std::string root = argv[1];
    char *end = nullptr;
    long count = strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || count < 1 || count > BENCH_MAX_ROWS)
        return usage();

    std::string dir = root + "/bench";
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "bench_make_rows: %s: %s\n", dir.c_str(), strerror(errno));
        return 1;
    }
    registry_record_def record;
    record.name = TABLE;
    record.owner_mailbox = OWNER_MAILBOX;
    for (long i = 1; i <= count; i++) {
        record.index = {static_cast<int32_t>(i)};
        record.record_number = static_cast<uint32_t>(i);
        record.items = {item_unsigned("zlmBenchRowValue", bench_row_value(i), ACCESS_RD),
                        item_string("zlmBenchRowName", "row " + std::to_string(i), 16, ACCESS_RD)};
        if (registry_write(root, record) != 0) {
            fprintf(stderr, "bench_make_rows: %s/%s: %s\n", root.c_str(), registry_file_name(record).c_str(),
                    strerror(errno));
            return 1;
        }
    }
    return 0;
}
