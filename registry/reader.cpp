// Bounds checks of record images: sizes, counts, value offsets and value extents.
#include "registry/reader.h"

#include <cstring>

// Integer values, and values of codes that have no name, are read as four bytes.
static constexpr uint64_t WORD_SIZE = 4;

bool registry_header_fits(const registry_header &header)
{
    // Widening to 64 bits keeps a huge item_count from wrapping the product round to a small
    // number that would pass the total_size test.
    uint64_t needed = REGISTRY_HEADER_SIZE + uint64_t{REGISTRY_ITEM_SIZE} * header.item_count + header.data_size;
    return needed <= header.total_size && header.index_count >= 0 &&
           static_cast<uint32_t>(header.index_count) <= REGISTRY_INDEX_MAX;
}

const unsigned char *record_reader::span(int64_t offset, uint64_t length) const
{
    // The order of the tests keeps size_ - offset from wrapping. With size_ 100: offset 98 with
    // length 4 fails, since 4 > 2. Offset 100 with length 0 is accepted, which text_fits relies
    // on.
    if (image_ == nullptr || offset < 0 || static_cast<uint64_t>(offset) > size_ ||
        length > size_ - static_cast<uint64_t>(offset))
        return nullptr;
    return image_ + offset;
}

int64_t record_reader::offset_of(const void *p) const
{
    auto *byte = static_cast<const unsigned char *>(p);
    // Compare as integers: pointers into different objects have no defined order.
    auto at = reinterpret_cast<uintptr_t>(byte), start = reinterpret_cast<uintptr_t>(image_);
    // at - start >= size_ also excludes the one-past-end address, so it is -1 too.
    if (image_ == nullptr || at < start || at - start >= size_)
        return -1;
    return static_cast<int64_t>(at - start);
}

const registry_header *record_reader::header() const
{
    auto *bytes = span(0, REGISTRY_HEADER_SIZE);
    if (bytes == nullptr)
        return nullptr;
    auto *h = reinterpret_cast<const registry_header *>(bytes);
    // The header must agree with itself and with the bytes actually held. total_size may be
    // smaller than size_.
    if (!registry_header_fits(*h) || h->total_size > size_)
        return nullptr;
    return h;
}

const registry_item *record_reader::item(uint32_t k) const
{
    const registry_header *h = header();
    // Each call checks the header again, so an item pointer is never handed out from an image
    // whose header does not fit.
    if (h == nullptr || k >= h->item_count)
        return nullptr;
    auto *bytes = span(REGISTRY_HEADER_SIZE + int64_t{REGISTRY_ITEM_SIZE} * k, REGISTRY_ITEM_SIZE);
    return reinterpret_cast<const registry_item *>(bytes);
}

bool record_reader::text_fits(int64_t offset) const
{
    const unsigned char *start = span(offset, 0);
    // The terminator is searched for up to the end of the image, not only within cur_length. At
    // offset == size_ the search covers zero bytes and finds nothing.
    return start != nullptr && memchr(start, '\0', size_ - static_cast<size_t>(offset)) != nullptr;
}

const unsigned char *record_reader::value_at(int64_t offset, const registry_item &item) const
{
    // cur_length is checked for every type: a length that points outside the record is a lie
    // whatever the type, and a RAW value is exactly that many bytes.
    if (span(offset, item.cur_length) == nullptr)
        return nullptr;
    switch (item.type) {
    case ITEM_STRING:
    case ITEM_OID:
        return text_fits(offset) ? image_ + offset : nullptr;
    case ITEM_RAW:
        return span(offset, item.cur_length);
    default:  // the two integer types, and codes without a name, which print as one word
        // Integer types, and codes without a name, need four bytes inside the image.
        return span(offset, WORD_SIZE);
    }
}

const unsigned char *record_reader::value(uint32_t k) const
{
    const registry_item *it = item(k);
    if (it == nullptr)
        return nullptr;
    // value_offset is counted from item k's own descriptor, not from the data area. Item 2's value
    // therefore lies at REGISTRY_HEADER_SIZE + 2 * REGISTRY_ITEM_SIZE + value_offset.
    return value_at(REGISTRY_HEADER_SIZE + int64_t{REGISTRY_ITEM_SIZE} * k + it->value_offset, *it);
}

int32_t record_reader::position_of(const registry_item *it) const
{
    const registry_header *h = header();
    int64_t offset = offset_of(it);
    if (h == nullptr || offset < static_cast<int64_t>(REGISTRY_HEADER_SIZE))
        return -1;
    uint64_t table_offset = static_cast<uint64_t>(offset) - REGISTRY_HEADER_SIZE;
    // The pointer must fall exactly on a descriptor boundary. A pointer into the middle of a
    // descriptor, or past item_count, gives -1.
    if (table_offset % REGISTRY_ITEM_SIZE != 0 || table_offset / REGISTRY_ITEM_SIZE >= h->item_count)
        return -1;
    return static_cast<int32_t>(table_offset / REGISTRY_ITEM_SIZE);
}

std::string record_reader::fault() const
{
    // The tests match header() and check() in reach. An image check() accepts reaches the final
    // "", and one it refuses gets the reason for its first failing test.
    auto *bytes = span(0, REGISTRY_HEADER_SIZE);
    if (bytes == nullptr)
        return "shorter than the " + std::to_string(REGISTRY_HEADER_SIZE) + "-byte header";
    auto *h = reinterpret_cast<const registry_header *>(bytes);
    if (h->index_count < 0 || static_cast<uint32_t>(h->index_count) > REGISTRY_INDEX_MAX)
        return "index_count " + std::to_string(h->index_count) + " is outside 0 to " + std::to_string(REGISTRY_INDEX_MAX);
    uint64_t needed = REGISTRY_HEADER_SIZE + uint64_t{REGISTRY_ITEM_SIZE} * h->item_count + h->data_size;
    if (needed > h->total_size)
        return "header, " + std::to_string(h->item_count) + " items and a data area of " + std::to_string(h->data_size) +
               " bytes take " + std::to_string(needed) + " bytes, more than total_size " + std::to_string(h->total_size);
    if (h->total_size > size_)
        return "total_size " + std::to_string(h->total_size) + " is more than the " + std::to_string(size_) + " bytes read";
    // Only the first item whose value falls outside is reported.
    for (uint32_t k = 0; k < h->item_count; k++) {
        if (value(k) != nullptr)
            continue;
        const registry_item *it = item(k);
        // An item name may fill its field with no terminator, so strnlen bounds the copy.
        std::string name(it->name, strnlen(it->name, ITEM_NAME_SIZE));
        return "item " + std::to_string(k) + " (" + name + ", type " + std::to_string(it->type) + ") has value_offset " +
               std::to_string(it->value_offset) + ", which puts its value" +
               (it->type == ITEM_STRING || it->type == ITEM_OID ? " or its terminator" : "") + " outside the record";
    }
    return "";
}

bool record_reader::check() const
{
    const registry_header *h = header();
    if (h == nullptr)
        return false;
    // check stops at the first item whose value extent falls outside the image.
    for (uint32_t k = 0; k < h->item_count; k++)
        if (value(k) == nullptr)
            return false;
    return true;
}
