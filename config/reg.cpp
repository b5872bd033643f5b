// The registry.mib grammar: registry root, table index count, and the entry list in file order.
#include "config/reg.h"

#include "config/pairs.h"
#include "config/parse.h"
#include "config/state.h"
#include "lib/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const keyword_pair REGISTRY_KEYWORDS[] = {
    {"registry", KEYWORD_REGISTRY}, {"table_index", KEYWORD_TABLE_INDEX},
    {"ITEM", KEYWORD_ITEM},         {"SCALAR", KEYWORD_SCALAR},
    {"TABLE", KEYWORD_TABLE},       {"ENABLED", TOKEN_ENABLED},
    {"DISABLED", TOKEN_DISABLED},   {nullptr, 0},
};

int statement_line = 0;

// The daemon's own name stands in front of these messages, and parse_error puts it in front of
// the whole line too: operators have always seen it twice.
[[noreturn]] void fatal_entry_error(const char *text)
{
    char message[MESSAGE_SIZE];
    snprintf(message, sizeof message, "%s: %s", PROGRAM_NAME, text);
    parse_error(message, statement_line, 1);
    abort();  // parse_error does not return from a fatal report
}

void parse_root()
{
    next_token();
    skip_equals();
    expect_string(registry_root, REGISTRY_ROOT_SIZE, ADVANCE);
}

void parse_table_index()
{
    next_token();
    skip_equals();
    expect_number(&table_index_count, 2, ADVANCE);
}

// Type and index count from SCALAR or TABLE; false when neither is the current token.
bool read_entry_type(pairs_entry &entry)
{
    if (parse_token != KEYWORD_SCALAR && parse_token != KEYWORD_TABLE)
        return false;
    entry.is_table = parse_token == KEYWORD_TABLE ? 1 : 0;
    entry.index_count = entry.is_table ? table_index_count : 0;
    next_token();
    return true;
}

// The entry is read whole before it is stored, so one that cannot be stored still has all its
// tokens consumed and the file goes on from the next statement.
void store_entry(const pairs_entry &entry)
{
    auto *stored = static_cast<pairs_entry *>(config_alloc_seam(sizeof(pairs_entry)));
    if (stored == nullptr) {
        char message[MESSAGE_SIZE];
        snprintf(message, sizeof message, "Can't malloc space: %zu bytes\n", sizeof(pairs_entry));
        parse_error(message, statement_line, 0);
        return;
    }
    *stored = entry;
    if (list_insert(&registry_entries, stored, LIST_TAIL) == nullptr) {
        char message[MESSAGE_SIZE];
        char before[MESSAGE_SIZE];
        snprintf(before, sizeof before, "%s: Can't insert on queue: ", PROGRAM_NAME);
        quote_message(message, before, stored->name, "");
        free(stored);
        parse_error(message, statement_line, 1);
    }
    ++registry_entry_count;
}

}  // namespace

void parse_registry_entry()
{
    if (registry_root[0] == '\0')
        fatal_entry_error("Data registry path required");
    pairs_entry entry{};
    entry.item_pos = -1;
    // The field is the limit: a longer sub-path is reported, never quietly cut to another file.
    expect_string(entry.sub_path, sizeof entry.sub_path, ADVANCE);
    bool named = parse_token == TOKEN_STRING;
    if (named)
        expect_string(entry.name, sizeof entry.name, ADVANCE);
    bool typed = read_entry_type(entry);
    if (!named)
        fatal_entry_error("Mib entry name required");
    if (!typed)
        fatal_entry_error("Entry type required (SCALAR/TABLE)");
    store_entry(entry);
}

int parse_registry_map(const config_source &source)
{
    parse_status = 0;
    // A start that failed on this file reads it again: what the failed read entered goes first.
    registry_map_reset();
    if (parse_open(source, REGISTRY_KEYWORDS) != 0)
        return -1;
    next_token();
    while (parse_token != TOKEN_EOF) {
        statement_line = scan_line;
        switch (parse_token) {
        case TOKEN_STRING: parse_registry_entry(); break;
        case KEYWORD_REGISTRY: parse_root(); break;
        case KEYWORD_TABLE_INDEX: parse_table_index(); break;
        default: report_not_found(statement_line); break;
        }
    }
    parse_close();
    return parse_status;
}
