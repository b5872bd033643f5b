// The record reader with its one shared buffer, item search and item access.
#include "lib/fd.h"
#include "registry/reader.h"
#include "registry/record.h"
#include "registry/root.h"
#include "registry/state.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads `size` bytes at `offset`; false when fewer arrive.
bool read_at(int fd, void *into, size_t size, off_t offset)
{
    auto *bytes = static_cast<unsigned char *>(into);
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes the shared buffer hold `size` bytes: kept when it is large enough and of a usual size,
// else replaced, so that one unusually large record does not hold its memory for good.
bool reserve_buffer(size_t size)
{
    bool oversized = registry_buffer_size > REGISTRY_BUFFER_KEEP && size <= REGISTRY_BUFFER_KEEP;
    if (registry_buffer != nullptr && registry_buffer_size >= size && !oversized)
        return true;
    registry_buffer.reset();
    registry_buffer_size = 0;
    registry_buffer.reset(new (std::nothrow) unsigned char[size]);
    if (registry_buffer == nullptr)
        return false;
    registry_buffer_size = size;
    return true;
}

// Sets errno (and the reason, for a caller that asks for it) and returns no record.
const registry_record *fail(int error, std::string *why = nullptr, std::string reason = "")
{
    if (why != nullptr)
        *why = std::move(reason);
    errno = error;
    return nullptr;
}

}  // namespace

const registry_record *registry_read_file(int fd, std::string *why)
{
    // Only a regular file is a record: a FIFO or a device is never read from.
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail(errno, why, strerror(errno));
    if (!S_ISREG(st.st_mode))
        return fail(EINVAL, why, "not a regular file");
    registry_header header;
    if (!read_at(fd, &header, sizeof header, 0))
        return fail(EINVAL, why, "shorter than the " + std::to_string(REGISTRY_HEADER_SIZE) + "-byte header");
    if (!registry_header_fits(header))
        return fail(EINVAL, why, record_reader(&header, sizeof header).fault());
    if (st.st_size < static_cast<off_t>(header.total_size))
        return fail(EINVAL, why, "total_size " + std::to_string(header.total_size) + " is more than the file's " +
                                     std::to_string(st.st_size) + " bytes");
    // Checked before any buffer is sized by the header: a sparse file can claim gigabytes.
    if (header.total_size > REGISTRY_RECORD_MAX)
        return fail(EFBIG, why, "total_size " + std::to_string(header.total_size) + " is more than the " +
                                    std::to_string(REGISTRY_RECORD_MAX) + " bytes a record may take");

    registry_current = {};  // the buffer is about to change under the last record
    if (!reserve_buffer(header.total_size))
        return fail(ENOMEM, why, "no memory");
    // From the start again, header included; bytes past total_size are no part of the record.
    if (!read_at(fd, registry_buffer.get(), header.total_size, 0))
        return fail(EINVAL, why, "changed while it was read");

    // The image is checked as read, not as its header promised a moment ago: a writer that
    // rewrites the file in place may have changed it in between.
    record_reader reader(registry_buffer.get(), header.total_size);
    if (!reader.check())
        return fail(EINVAL, why, reader.fault());
    const registry_header *h = reader.header();
    const unsigned char *items = registry_buffer.get() + REGISTRY_HEADER_SIZE;
    registry_current.header = h;
    registry_current.items = reinterpret_cast<const registry_item *>(items);
    registry_current.data = items + size_t{REGISTRY_ITEM_SIZE} * h->item_count;
    registry_current.size = h->total_size;
    return &registry_current;
}

const registry_record *registry_read(const char *name)
{
    unique_fd file(registry_open(name, O_RDONLY));
    if (file.get() < 0)
        return nullptr;
    return registry_read_file(file.get());
}

int registry_find_item(const registry_record *record, const char *name)
{
    if (record == nullptr || name == nullptr)
        return -1;
    // Item names fill at most their field; a longer wanted name can equal none of them.
    size_t wanted = strnlen(name, ITEM_NAME_SIZE + 1);
    if (wanted > ITEM_NAME_SIZE)
        return -1;
    record_reader reader(*record);
    const registry_item *item;
    for (uint32_t k = 0; (item = reader.item(k)) != nullptr; k++)
        if (strnlen(item->name, ITEM_NAME_SIZE) == wanted && memcmp(item->name, name, wanted) == 0)
            return static_cast<int>(k);
    return -1;
}

const registry_item *registry_item_at(const registry_record *record, int32_t pos)
{
    if (record == nullptr || pos < 0)
        return nullptr;
    return record_reader(*record).item(static_cast<uint32_t>(pos));
}

const unsigned char *registry_value(const registry_record *record, int32_t pos)
{
    if (record == nullptr || pos < 0)
        return nullptr;
    return record_reader(*record).value(static_cast<uint32_t>(pos));
}
