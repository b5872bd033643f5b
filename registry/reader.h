// The one bounded reader of record file images: every size, count and offset is checked
// against the bytes present before a pointer into the image is handed out.
#pragma once

#include "registry/record.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Whether the header's own sizes and counts agree: item table and data area inside total_size,
// index_count within its array. Checked on the bare header, before any buffer is sized by it.
bool registry_header_fits(const registry_header &header);

class record_reader {
public:
    record_reader(const void *image, size_t size) : image_(static_cast<const unsigned char *>(image)), size_(size) {}
    explicit record_reader(const registry_record &record) : record_reader(record.header, record.header ? record.size : 0) {}

    // Bytes [offset, offset + length), or nullptr when any of them lies outside the image.
    const unsigned char *span(int64_t offset, uint64_t length) const;
    // Offset of `p` in the image, or -1 when it lies outside.
    int64_t offset_of(const void *p) const;

    // The header, or nullptr when the image is shorter than a header or its sizes do not fit.
    const registry_header *header() const;
    // Item k, or nullptr when k is not below item_count.
    const registry_item *item(uint32_t k) const;
    // Item k's value, or nullptr when the extent its type needs does not lie inside.
    const unsigned char *value(uint32_t k) const;
    // The value of `item` at image offset `offset`, when the extent its type needs lies inside.
    const unsigned char *value_at(int64_t offset, const registry_item &item) const;
    // Position of a descriptor that lies in this image's item table, or -1.
    int32_t position_of(const registry_item *item) const;

    // The whole image: a header that fits and every item's value inside.
    bool check() const;
    // Why check() refuses the image, as an agent's author reads it; "" when it does not.
    std::string fault() const;

private:
    bool text_fits(int64_t offset) const;

    const unsigned char *image_;
    size_t size_;
};
