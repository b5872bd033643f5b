// Fuzzes the record reader through a real file, with item search, every item's value and the
// printers behind it: whatever the bytes, nothing may be read outside the record.
#include "registry/field.h"
#include "registry/instance.h"
#include "registry/record.h"
#include "registry/state.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct record_file {
    record_file() : fd(memfd_create("registry-record", 0)) {}
    int fd;
};

// Reads each value as its type says, so the sanitizer sees any byte beyond the record.
unsigned touch_value(const unsigned char *value, const registry_item &item)
{
    unsigned sum = 0;
    switch (item.type) {
    case ITEM_STRING:
    case ITEM_OID:
        return static_cast<unsigned>(strlen(reinterpret_cast<const char *>(value)));
    case ITEM_RAW:
        for (uint16_t i = 0; i < item.cur_length; i++)
            sum += value[i];
        return sum;
    default:
        uint32_t word;
        memcpy(&word, value, sizeof word);
        return word;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static record_file file;
    static FILE *sink = fopen("/dev/null", "w");
    if (file.fd < 0 || sink == nullptr || ftruncate(file.fd, 0) != 0 ||
        pwrite(file.fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;

    // A buffer of exactly the record's size each time, so an overread cannot hide in a larger one.
    registry_buffer.reset();
    registry_buffer_size = 0;
    const registry_record *record = registry_read_file(file.fd);
    if (record == nullptr)
        return 0;

    volatile unsigned sink_sum = 0;
    for (uint32_t k = 0; k < record->header->item_count; k++) {
        const registry_item *item = registry_item_at(record, static_cast<int32_t>(k));
        const unsigned char *value = registry_value(record, static_cast<int32_t>(k));
        if (item == nullptr || value == nullptr)
            __builtin_trap();  // the read accepted a record whose items it cannot hand out
        sink_sum = sink_sum + touch_value(value, *item);
        int found = registry_find_item(record, field_text(item->name).text);
        if (found < 0 || static_cast<uint32_t>(found) > k)
            __builtin_trap();  // an item's own name must find it or an earlier twin
    }
    registry_print_record(sink, record, 1);

    // The record's name is a row file name too.
    field_text name(record->header->name);
    int32_t subids[INSTANCE_MAX];
    int count;
    instance_parse(name.text, subids, INSTANCE_MAX, &count);
    return 0;
}
