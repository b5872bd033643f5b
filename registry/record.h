// Registry record files: the on-disk layout, the codes, the reader with its shared buffer,
// item search and the printers used by the dump and the debug output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

constexpr size_t REGISTRY_HEADER_SIZE = 252;  // fixed header in front of every record
constexpr size_t REGISTRY_ITEM_SIZE = 80;     // one item descriptor
constexpr size_t REGISTRY_PATH_SIZE = 100;    // header path: 99 characters and the terminator
constexpr size_t REGISTRY_NAME_SIZE = 60;     // header name: 59 characters and the terminator
constexpr size_t REGISTRY_INDEX_MAX = 15;     // room for the record's own instance
constexpr size_t ITEM_NAME_SIZE = 60;         // item name; a 60-character name has no terminator

// Item type codes.
constexpr uint8_t ITEM_UNSIGNED = 0;  // 32-bit unsigned integer
constexpr uint8_t ITEM_SIGNED = 1;    // 32-bit signed integer
constexpr uint8_t ITEM_STRING = 2;    // NUL-terminated text
constexpr uint8_t ITEM_RAW = 3;       // cur_length bytes of any content
constexpr uint8_t ITEM_OID = 4;       // dotted object identifier text, NUL-terminated

// Access codes: only read-only refuses a set.
constexpr uint8_t ACCESS_RDWR = 0;
constexpr uint8_t ACCESS_WR = 1;
constexpr uint8_t ACCESS_RD = 2;

// Status codes: a disabled item is neither read nor set.
constexpr uint8_t STATUS_DISABLED = 0;
constexpr uint8_t STATUS_ENABLED = 1;

// The 252-byte header as it lies in the file (host byte order).
struct registry_header {
    int32_t owner_mailbox;         // agent that owns the record and takes its sets
    char path[REGISTRY_PATH_SIZE];  // file path as the agent wrote it; printed only
    char name[REGISTRY_NAME_SIZE];  // last two components of path: how sets and traps name it
    uint32_t record_number;         // the agent's own ordering; unused here
    int32_t index[REGISTRY_INDEX_MAX];  // the record's instance
    int32_t index_count;            // valid entries of index, 0 to 15
    uint32_t total_size;            // 252 + 80 * item_count + data_size
    uint32_t item_count;
    uint32_t data_size;
    uint32_t item_table_word;  // a 32-bit pointer on the writer's host: never trusted, written 0
    uint32_t data_area_word;   // likewise
};
static_assert(sizeof(registry_header) == REGISTRY_HEADER_SIZE);
static_assert(offsetof(registry_header, name) == 104 && offsetof(registry_header, record_number) == 164);
static_assert(offsetof(registry_header, index_count) == 228 && offsetof(registry_header, item_table_word) == 244);

// One 80-byte item descriptor. The value lies at value_offset from the descriptor's first byte.
struct registry_item {
    char name[ITEM_NAME_SIZE];  // the MIB object name that shows the item
    uint16_t max_length;        // capacity of the value; sets that do not fit are refused
    uint16_t cur_length;        // current length; what a RAW value holds
    uint8_t type;
    uint8_t access;
    uint8_t status;
    uint8_t reserved1;
    int32_t aux_word;           // the agent's own; not interpreted
    int32_t value_offset;       // relative to this descriptor, not to the record
    uint16_t aux_half;          // the agent's own; not interpreted
    uint8_t reserved2[2];
};
static_assert(sizeof(registry_item) == REGISTRY_ITEM_SIZE);
static_assert(offsetof(registry_item, type) == 64 && offsetof(registry_item, value_offset) == 72);

// A record read into the shared buffer. The item table and data area positions are kept here,
// beside the image, because the file's 32-bit pointer words cannot hold them on this host.
struct registry_record {
    const registry_header *header;
    const registry_item *items;   // item_count descriptors
    const unsigned char *data;    // the data area
    uint32_t size;                // bytes of the image (total_size)
};

// The largest record read: 16 items at the largest value the 16-bit lengths allow, or 256 items
// of 4 KiB, many times what a table row or a group's scalars take (the master cuts a string at
// 1,024 octets anyway). Checked before anything is allocated for a record.
constexpr uint32_t REGISTRY_RECORD_MAX = 1 << 20;
// What the shared buffer keeps between reads; after a larger record it is given back.
constexpr size_t REGISTRY_BUFFER_KEEP = 64 * 1024;

// Reads the record `name` beneath the registry root (root.h: no link followed, nothing outside)
// into the one shared buffer and checks it whole. Returns the record, valid until the next read
// anywhere in the process, or nullptr, silently, with errno: EXDEV or ELOOP when the name leaves
// the root or passes a link, ENOENT, EINVAL when the file is not a regular file, is short or lies
// about its sizes, EFBIG when it claims more than REGISTRY_RECORD_MAX.
const registry_record *registry_read(const char *name);
// The same for a file its caller opened (tools that check a record file wherever it lies); a
// refused file's reason goes to `why` when it is given.
const registry_record *registry_read_file(int fd, std::string *why = nullptr);

// Position of the first item named exactly `name`, or -1.
int registry_find_item(const registry_record *record, const char *name);

// The item at `pos`, or nullptr when `pos` is not below item_count.
const registry_item *registry_item_at(const registry_record *record, int32_t pos);

// The value of the item at `pos` (its extent was checked by the read), or nullptr.
const unsigned char *registry_value(const registry_record *record, int32_t pos);

// The header line and, when `with_items` is not 0, one item line with its value per item.
void registry_print_record(FILE *stream, const registry_record *record, int with_items);
// One item line and its value. The item must belong to the record read last.
void registry_print_item(FILE *stream, const registry_item *item);
// The value by the item's type. The value must lie in the record read last.
void registry_print_value(FILE *stream, const void *value, const registry_item *item);
