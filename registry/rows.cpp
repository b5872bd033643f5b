// The row index. A directory's tables are read once, when a get-next first needs them; from then
// on every create, delete and rename in the directory arrives as an inotify event. The kernel
// queues an event before the writer's call returns, so reading the queue at the start of a request
// brings in every change made before the request, whatever the clock says; a queue that
// overflowed makes the index read its directories again.
#include "registry/rows.h"

#include "registry/field.h"
#include "registry/instance.h"
#include "registry/root.h"
#include "registry/state.h"

#include "config/state.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Changes of the directory's names, and the directory itself going away.
constexpr uint32_t WATCHED = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                             IN_ONLYDIR;
// Reads of the change queue after a table was read, before an answer is given from it anyway.
constexpr int SYNC_ROUNDS = 4;
// Room for many events a read; each is a header and a name of at most NAME_MAX bytes.
constexpr size_t EVENT_BUFFER = 64 * (sizeof(inotify_event) + NAME_MAX + 1);

// Tables of different registry roots live apart (tests move the root; a watch is of an inode).
std::string key_of(const std::string &dir)
{
    return std::string(field_text(registry_root).text) + '\n' + dir;
}

bool start_notification()
{
    if (registry_rows.notify_fd == -1) {
        int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        registry_rows.notify_fd = fd >= 0 ? fd : NO_NOTIFY;
    }
    return registry_rows.notify_fd >= 0;
}

void forget_directory(const std::string &key)
{
    auto found = registry_rows.directories.find(key);
    if (found == registry_rows.directories.end())
        return;
    registry_rows.by_watch.erase(found->second.watch);
    registry_rows.directories.erase(found);
}

// Reads the directory's rows of one table.
row_table read_table(const std::string &dir, std::string_view base, int index_count)
{
    row_table table{std::string(base), index_count, {}};
    std::unique_ptr<DIR, registry_dir_closer> entries(registry_open_dir(dir.c_str()));
    uint32_t row[INSTANCE_MAX];
    while (const dirent *entry = entries ? readdir(entries.get()) : nullptr) {
        if (strnlen(entry->d_name, DIR_NAME_MAX + 1) <= DIR_NAME_MAX &&
            registry_row_of(entry->d_name, base, index_count, row))
            table.rows.insert(table.rows.end(), row, row + index_count);
    }
    // Sort rows of index_count words in OID order.
    size_t k = static_cast<size_t>(index_count), n = table.rows.size() / k;
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; i++)
        order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return compare_rows(&table.rows[a * k], &table.rows[b * k], index_count) < 0;
    });
    std::vector<uint32_t> sorted;
    sorted.reserve(table.rows.size());
    for (uint32_t i : order)
        sorted.insert(sorted.end(), &table.rows[i * k], &table.rows[i * k] + k);
    table.rows = std::move(sorted);
    return table;
}

// Where `row` stands, or would stand, among the table's rows.
size_t position_of(const row_table &table, const uint32_t *row)
{
    size_t k = static_cast<size_t>(table.index_count), low = 0, high = table.rows.size() / k;
    while (low < high) {
        size_t middle = (low + high) / 2;
        if (compare_rows(&table.rows[middle * k], row, table.index_count) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// One name came or went: the tables it is a row of follow.
void apply_change(row_directory &directory, std::string_view name, bool present)
{
    uint32_t row[INSTANCE_MAX];
    for (row_table &table : directory.tables) {
        if (!registry_row_of(name, table.base, table.index_count, row))
            continue;
        size_t k = static_cast<size_t>(table.index_count), at = position_of(table, row);
        bool there = at * k < table.rows.size() && compare_rows(&table.rows[at * k], row, table.index_count) == 0;
        auto where = table.rows.begin() + static_cast<std::ptrdiff_t>(at * k);
        if (present && !there)
            table.rows.insert(where, row, row + k);
        else if (!present && there)
            table.rows.erase(where, where + static_cast<std::ptrdiff_t>(k));
    }
}

void apply_event(const inotify_event &event)
{
    if (event.mask & IN_Q_OVERFLOW) {
        // Changes were lost: every table is read again when it is next used.
        for (auto &[key, directory] : registry_rows.directories)
            directory.tables.clear();
        return;
    }
    auto watch = registry_rows.by_watch.find(event.wd);
    if (watch == registry_rows.by_watch.end())
        return;
    std::string key = watch->second;
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        // Gone or moved away: a directory made again under the name is another one.
        if (event.mask & IN_MOVE_SELF)
            inotify_rm_watch(registry_rows.notify_fd, event.wd);
        forget_directory(key);
        return;
    }
    if (event.len == 0)
        return;
    bool present = (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
    // The name is padded with NULs up to len; it never runs past them.
    apply_change(registry_rows.directories[key], {event.name, strnlen(event.name, event.len)}, present);
}

// The directory's entry, watched; nullptr when the directory cannot be watched, with *unavailable
// set when the index cannot serve at all (the plain scan answers then). A directory that is not
// there beneath the root (none of that name, a file, a link) has no rows.
row_directory *watched_directory(const std::string &dir, bool *unavailable)
{
    std::string key = key_of(dir);
    auto found = registry_rows.directories.find(key);
    if (found != registry_rows.directories.end())
        return &found->second;
    unique_fd opened(registry_open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (!opened) {
        *unavailable = errno != ENOENT && errno != ENOTDIR && !registry_escape_errno(errno);
        return nullptr;
    }
    // inotify takes a path only: the descriptor's own, so that the watch is of the directory that
    // was opened beneath the root and not of whatever the name leads to.
    char by_descriptor[64];
    snprintf(by_descriptor, sizeof by_descriptor, "/proc/self/fd/%d", opened.get());
    int watch = inotify_add_watch(registry_rows.notify_fd, by_descriptor, WATCHED);
    if (watch < 0) {
        *unavailable = true;
        return nullptr;
    }
    // Two paths to one directory would share the watch: the later key takes it over.
    if (auto other = registry_rows.by_watch.find(watch); other != registry_rows.by_watch.end())
        registry_rows.directories.erase(other->second);
    registry_rows.by_watch[watch] = key;
    row_directory &directory = registry_rows.directories[key];
    directory.watch = watch;
    return &directory;
}

row_table *table_of(row_directory &directory, const std::string &dir, std::string_view base, int index_count)
{
    for (row_table &table : directory.tables)
        if (table.base == base && table.index_count == index_count)
            return &table;
    directory.tables.push_back(read_table(dir, base, index_count));
    return &directory.tables.back();
}

}  // namespace

int row_index_sync()
{
    if (registry_rows.notify_fd < 0)
        return 0;
    alignas(inotify_event) char buffer[EVENT_BUFFER];
    int changes = 0;
    for (;;) {
        ssize_t got = read(registry_rows.notify_fd, buffer, sizeof buffer);
        if (got <= 0)
            return changes;  // EAGAIN: all read
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            auto size = static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (size > got - at) {
                // An event cut short cannot be read: take it as lost changes, as on an overflow.
                inotify_event lost = {};
                lost.mask = IN_Q_OVERFLOW;
                apply_event(lost);
                break;
            }
            apply_event(*event);
            changes++;
            at += size;
        }
    }
}

int row_index_next(const std::string &dir, std::string_view base, int index_count, const uint32_t *after,
                   int after_count, uint32_t *row)
{
    if (!start_notification())
        return ROWS_UNINDEXED;
    row_index_sync();
    bool unavailable = false;
    row_directory *directory = watched_directory(dir, &unavailable);
    if (directory == nullptr)
        return unavailable ? ROWS_UNINDEXED : -1;
    const row_table *table = table_of(*directory, dir, base, index_count);
    // Changes made while a directory was read are applied again to what the read saw, which is
    // harmless; a change may also drop the table (an overflow) or the directory (removed), which
    // are then read again. Under changes that never stop, the answer holds all read so far.
    for (int round = 0; round < SYNC_ROUNDS && row_index_sync() > 0; round++) {
        directory = watched_directory(dir, &unavailable);
        if (directory == nullptr)
            return unavailable ? ROWS_UNINDEXED : -1;
        table = table_of(*directory, dir, base, index_count);
    }
    size_t k = static_cast<size_t>(index_count), n = table->rows.size() / k;
    size_t low = 0, high = n;
    while (low < high) {  // the first row that follows `after`: rows before it all do not
        size_t middle = (low + high) / 2;
        if (row_follows(&table->rows[middle * k], index_count, after, after_count))
            high = middle;
        else
            low = middle + 1;
    }
    if (low == n)
        return -1;
    std::copy_n(&table->rows[low * k], k, row);
    return 0;
}

void row_index_reset()
{
    if (registry_rows.notify_fd >= 0)
        close(registry_rows.notify_fd);
    registry_rows = row_index{};
}
