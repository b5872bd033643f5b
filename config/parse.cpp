// Parser support: the keyword table of the open file, error reports with the three-error limit,
// the string and number readers, and the small steps that both grammars share.
#include "config/parse.h"

#include "config/hash.h"
#include "lib/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int parse_token = TOKEN_EOF;
char parse_text[TOKEN_TEXT_SIZE];
int parse_status = 0;
void *(*config_alloc_seam)(size_t size) = malloc;

namespace {

struct keyword_entry {
    const char *text;  // the keyword list's own text, not a copy
    int code;
};

list_head keyword_table[KEYWORD_BUCKETS];
std::string current_path;
int error_count = 0;

int match_keyword(const void *key, const void *item)
{
    return strcmp(static_cast<const char *>(key), static_cast<const keyword_entry *>(item)->text);
}

void release_keyword(void *item) { free(item); }

void drop_keywords() { hash_destroy(keyword_table, release_keyword, KEYWORD_BUCKETS); }

// Gives up on the file: nothing of it stays open or allocated.
int open_failed(const char *what)
{
    drop_keywords();
    scan_close();
    log_printf(stderr, "parse: Can't allocate memory for %s  (SM1104)\n", what);
    return -1;
}

int load_keywords(const keyword_pair *keywords)
{
    for (const keyword_pair *pair = keywords; pair->text != nullptr; ++pair) {
        auto *entry = static_cast<keyword_entry *>(config_alloc_seam(sizeof(keyword_entry)));
        if (entry == nullptr)
            return open_failed("keyword node");
        entry->text = pair->text;
        entry->code = pair->code;
        if (hash_insert(keyword_table, entry, entry->text, match_keyword, KEYWORD_BUCKETS) == nullptr) {
            free(entry);
            return open_failed("keyword insert");
        }
    }
    return 0;
}

void advance_if(int advance)
{
    if (advance == ADVANCE)
        next_token();
}

}  // namespace

int parse_open(const config_source &source, const keyword_pair *keywords)
{
    scan_open(source);
    // Entries left by a read that was abandoned half-way are ours: release them, do not lose them.
    drop_keywords();
    if (load_keywords(keywords) != 0)
        return -1;
    parse_text[0] = '\0';
    parse_status = 0;
    current_path = source.name;
    error_count = 0;
    return 0;
}

void parse_close()
{
    if (scan_read_failed())
        parse_status = -1;
    drop_keywords();
    scan_close();
}

void parse_error(const char *message, int line, int fatal)
{
    // The path gives way when the line would not fit, so the code at its end always survives.
    char tail[ERROR_LINE_SIZE];
    int tail_length = snprintf(tail, sizeof tail, ": line %d: %.*s  (SMUX4026)\n", line,
                               static_cast<int>(MESSAGE_SIZE - 1), message);
    size_t path_room = ERROR_LINE_SIZE - 1 - strlen(PROGRAM_NAME) - 2 - static_cast<size_t>(tail_length);
    std::string composed = std::string(PROGRAM_NAME) + ": " + current_path.substr(0, path_room) + tail;

    parse_status = -1;
    if (fatal == 1)
        fatal_exit("%s", composed.c_str());
    log_printf(stderr, "%s", composed.c_str());
    if (++error_count >= PARSE_ERROR_LIMIT)
        fatal_exit("\nToo many errors, exiting...");
}

int expect_string(char *destination, size_t size, int advance)
{
    if (!is_string_token(parse_token)) {
        parse_error("Expect string", scan_line, 0);
        advance_if(advance);
        return -1;
    }
    strncpy(destination, parse_text, size);
    destination[size - 1] = '\0';
    if (strlen(parse_text) > size - 1) {
        char after[MESSAGE_SIZE];
        snprintf(after, sizeof after, "\" range 1-%zu characters\n", size - 1);
        char message[MESSAGE_SIZE];
        quote_message(message, "\"", parse_text, after);
        parse_error(message, scan_line, 0);
    }
    advance_if(advance);
    return 0;
}

int expect_number(void *destination, int width, int advance)
{
    if (parse_token != TOKEN_NUMBER)
        parse_error("Expect number", scan_line, 1);
    switch (width) {
    case 1:
    case 2: *static_cast<int8_t *>(destination) = static_cast<int8_t>(scan_value); break;
    case 3:
    case 4: *static_cast<int16_t *>(destination) = static_cast<int16_t>(scan_value); break;
    case 5:
    case 6:
    case 7:
    case 8: *static_cast<int32_t *>(destination) = scan_value; break;
    default: break;
    }
    advance_if(advance);
    return 0;
}

bool is_string_token(int token)
{
    return token == TOKEN_STRING || token == TOKEN_IDENTIFIER || token == TOKEN_DASH_STRING;
}

int keyword_lookup(const char *text)
{
    auto *entry = static_cast<keyword_entry *>(hash_find(keyword_table, text, match_keyword, KEYWORD_BUCKETS));
    return entry != nullptr ? entry->code : TOKEN_IDENTIFIER;
}

int next_token()
{
    parse_token = scan_token(parse_text);
    return parse_token;
}

void skip_equals()
{
    if (parse_token == TOKEN_EQUALS)
        next_token();
}

void report_not_found(int line)
{
    char message[MESSAGE_SIZE];
    quote_message(message, "keyword \"", parse_text, "\" not found");
    parse_error(message, line, 0);
    next_token();
}

void expect_semicolon(int line)
{
    if (parse_token != TOKEN_SEMICOLON) {
        char message[MESSAGE_SIZE];
        quote_message(message, "Found \"", parse_text, "\" Missing ';'");
        parse_error(message, line, 0);
    }
    next_token();
}

void quote_message(char *message, const char *before, const char *text, const char *after)
{
    int room = static_cast<int>(MESSAGE_SIZE - 1 - strlen(before) - strlen(after));
    // The token's text gives way first; should the fixed parts alone not fit, the message loses
    // its tail, never more than the buffer.
    if (snprintf(message, MESSAGE_SIZE, "%s%.*s%s", before, room > 0 ? room : 0, text, after) < 0)
        message[0] = '\0';
}
