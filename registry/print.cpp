// Printers of records, items and values for the dump command and the debug output.
#include "registry/field.h"
#include "registry/reader.h"
#include "registry/record.h"
#include "registry/state.h"

#include "lib/log.h"

#include <cstring>

namespace {

// A code prints the name at its position in these arrays. A code at or past an array's length
// prints as its number (see code_name).
const char *const TYPE_NAMES[] = {"UNSIGNED", "SIGNED", "STRING", "RAW", "OID"};
const char *const ACCESS_NAMES[] = {"RD/WR", "WR", "RD"};
const char *const STATUS_NAMES[] = {"DISABLED", "ENABLED"};

// A code has at most three digits.
constexpr size_t CODE_TEXT_SIZE = 4;

// A code without a name prints as its number.
template <size_t N>
const char *code_name(const char *const (&names)[N], uint8_t code, char (&text)[CODE_TEXT_SIZE])
{
    // For example, status code 1 prints "ENABLED", and status code 7 is past the two names, so it
    // prints "7".
    if (code < N)
        return names[code];
    // A uint8_t is at most 255, so three digits and the terminator always fit in CODE_TEXT_SIZE.
    snprintf(text, sizeof text, "%u", code);
    return text;
}

void print_value_in(FILE *stream, const record_reader &reader, const void *value, const registry_item &item)
{
    // The value pointer is turned back into an offset in the image so that value_at can check the
    // extent the item's type needs. A null pointer, or one outside the image, gives -1 and prints
    // the notice.
    int64_t offset = reader.offset_of(value);
    const unsigned char *v = offset < 0 ? nullptr : reader.value_at(offset, item);
    if (v == nullptr) {
        log_printf(stream, "(value outside the record)\n");
        return;
    }
    uint32_t word;
    switch (item.type) {
    case ITEM_UNSIGNED:
        // memcpy reads the word without assuming that the value offset is aligned.
        memcpy(&word, v, sizeof word);
        log_printf(stream, "%u\n", word);
        break;
    case ITEM_STRING:
    case ITEM_OID:
        // value_at has already found a terminator before the end of the image, so %s stops inside
        // the record.
        log_printf(stream, "%s\n", reinterpret_cast<const char *>(v));
        break;
    case ITEM_RAW:
        // RAW prints exactly cur_length bytes in hex, and value_at checked that they lie inside
        // the image.
        for (uint16_t i = 0; i < item.cur_length; i++)
            log_printf(stream, "%X ", static_cast<unsigned>(v[i]));
        log_printf(stream, "\n");
        break;
    default:  // SIGNED, and codes without a name
        int32_t signed_word;
        memcpy(&signed_word, v, sizeof signed_word);
        log_printf(stream, "%d\n", signed_word);
        break;
    }
}

void print_item_in(FILE *stream, const record_reader &reader, const registry_item &item)
{
    char type[CODE_TEXT_SIZE], status[CODE_TEXT_SIZE], access[CODE_TEXT_SIZE];
    // String, raw and OID values begin on the next line, after the fixed-width item columns.
    log_printf(stream, "\"%20s\" %9s %7s %5s: ", field_text(item.name).text, code_name(TYPE_NAMES, item.type, type),
               code_name(STATUS_NAMES, item.status, status), code_name(ACCESS_NAMES, item.access, access));
    if (item.type == ITEM_STRING || item.type == ITEM_RAW || item.type == ITEM_OID)
        log_printf(stream, "\n");
    // position_of maps the descriptor back to its index, because value() measures value_offset
    // from that descriptor. A descriptor outside this reader's table gives -1, so the notice is
    // printed.
    int32_t pos = reader.position_of(&item);
    print_value_in(stream, reader, pos < 0 ? nullptr : reader.value(static_cast<uint32_t>(pos)), item);
}

}  // namespace

void registry_print_record(FILE *stream, const registry_record *record, int with_items)
{
    if (record == nullptr)
        return;
    record_reader reader(*record);
    const registry_header *header = reader.header();
    if (header == nullptr)
        return;
    log_printf(stream, "\n*** %s - %s\n", field_text(header->name).text, field_text(header->path).text);
    // A with_items of 0 prints only the header's name and path line.
    if (with_items == 0)
        return;
    const registry_item *item;
    // The loop stops where reader.item returns nullptr: at item_count, or at once when the header
    // does not fit.
    for (uint32_t k = 0; (item = reader.item(k)) != nullptr; k++)
        print_item_in(stream, reader, *item);
}

void registry_print_item(FILE *stream, const registry_item *item)
{
    // Both printers read against registry_current, the record read last. An item from any other
    // image gets position -1 and prints the notice.
    if (item != nullptr)
        print_item_in(stream, record_reader(registry_current), *item);
}

void registry_print_value(FILE *stream, const void *value, const registry_item *item)
{
    if (item != nullptr)
        print_value_in(stream, record_reader(registry_current), value, *item);
}
