// The configuration scanner: buffer refills with one character of look-ahead, and the token
// recogniser with its strings, numbers, character literals and comments.
#include "config/scan.h"

#include "config/convert.h"
#include "config/parse.h"
#include "lib/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int32_t scan_value = 0;
int scan_line = 1;

namespace {

constexpr size_t BUFFER_SIZE = 1024;
constexpr size_t CHUNK_SIZE = BUFFER_SIZE - 2;  // room for the look-ahead copy in front of a chunk
constexpr size_t RECORD_LIMIT = TOKEN_TEXT_SIZE - 1;

// How scan_advance treats the characters it passes.
constexpr int SKIP = 0;
constexpr int RECORD = 1;
constexpr int LOOK_AHEAD = 2;  // consume nothing; make the character after the current one real data

// The source: a file, or bytes in memory that are handed out in the same chunks.
FILE *file = nullptr;
std::span<const unsigned char> unread;  // a memory source's bytes not yet in the buffer
std::string source_name;
bool exhausted = false;    // the source gave its last byte, or failed: it is not read again
bool read_failed = false;

unsigned char *buffer = nullptr;
unsigned char *pos = nullptr;  // read position: never rests on `end` between tokens but at the end
unsigned char *end = nullptr;  // just past the bytes read into the buffer
size_t recorded = 0;
int pending_lines = 0;  // newlines that ended a path-like word, counted when the next token starts

size_t read_chunk(unsigned char *at)
{
    if (file == nullptr) {
        size_t got = std::min(CHUNK_SIZE, unread.size());
        std::copy_n(unread.begin(), got, at);
        unread = unread.subspan(got);
        return got;
    }
    size_t got = fread(at, 1, CHUNK_SIZE, file);
    if (ferror(file)) {
        // A directory opens like a file and fails on its first read: not an empty file.
        int error = errno;
        log_printf(stderr, "parse: Can't read configuration file %s: %s  (SM1108)\n", source_name.c_str(),
                   strerror(error));
        read_failed = true;
        exhausted = true;
    }
    return got;
}

// Reads the next chunk to `at`; a refill that reads nothing leaves the buffer empty at `at`.
void scan_fill(unsigned char *at)
{
    size_t got = exhausted ? 0 : read_chunk(at);
    if (got == 0)
        exhausted = true;
    end = at + got;
}

void record_char(char *text, unsigned char c)
{
    if (recorded >= RECORD_LIMIT)
        fatal_exit("parse: Input line too large  (SM1107)");
    text[recorded++] = static_cast<char>(c);
    text[recorded] = '\0';
}

// A refill uses up one pass of the count, so only advance over two characters once both are
// known to lie in the buffer (see make_next_valid).
void scan_advance(char *text, int count, int mode)
{
    while (count-- > 0 || pos == end) {
        if (pos == end) {
            scan_fill(buffer);
            pos = buffer;
            if (end == buffer)
                return;  // the file is exhausted
        } else if (mode == LOOK_AHEAD) {
            buffer[0] = *pos;
            scan_fill(buffer + 1);
            pos = buffer;
        } else {
            if (mode == RECORD)
                record_char(text, *pos);
            ++pos;
        }
    }
}

bool at_end() { return pos == end; }

// The character after the current one, or -1 when the buffer holds none; only the end of the
// file after make_next_valid.
int next_char() { return end - pos > 1 ? pos[1] : -1; }

// Before any test of two characters: the second one must be in the buffer unless the file ends.
void make_next_valid(char *text)
{
    if (!at_end() && next_char() < 0)
        scan_advance(text, 1, LOOK_AHEAD);
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_number_char(unsigned char c) { return is_digit(c) || c == '-'; }
bool is_hex_char(unsigned char c) { return is_hex_digit(c) || c == '-'; }
bool is_word_char(unsigned char c)
{
    return is_letter(c) || is_digit(c) || c == '-' || c == '_' || c == '.' || c == '/';
}

// The character that a simple escape (\' \\ \b \n \r \t) stands for, or -1.
int simple_escape(unsigned char c)
{
    switch (c) {
    case '\'': return '\'';
    case '\\': return '\\';
    case 'b': return '\b';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return -1;
    }
}

void fatal_token_error(const char *message) { parse_error(message, scan_line, 1); }

// Records every following character that `accept` takes; returns where they start in the text.
template <class Accept>
size_t record_while(char *text, Accept accept)
{
    size_t start = recorded;
    while (!at_end() && accept(*pos))
        scan_advance(text, 1, RECORD);
    return start;
}

// Reads "0x" and hexadecimal characters, or decimal characters, from the read position and
// returns the number that they spell (unsigned, in 32 bits; 0 when no digit follows).
uint32_t read_numeral(char *text, int *base)
{
    make_next_valid(text);
    if (!at_end() && *pos == '0' && next_char() == 'x') {
        scan_advance(text, 2, RECORD);
        *base = 16;
        return convert_unsigned(text + record_while(text, is_hex_char), 16);
    }
    *base = 10;
    return convert_unsigned(text + record_while(text, is_number_char), 10);
}

void scan_number(char *text)
{
    int base = 0;
    uint32_t value = read_numeral(text, &base);
    scan_value = base == 16 ? static_cast<int32_t>(value) : convert_signed(text);
}

void scan_identifier(char *text)
{
    record_while(text, is_word_char);
}

// Quoted when the current character is a double quote, path-like otherwise.
void scan_string(char *text)
{
    scan_value = 0;
    bool quoted = *pos == '"';
    if (quoted)
        scan_advance(text, 1, SKIP);
    for (;;) {
        make_next_valid(text);
        if (at_end())
            return;
        unsigned char c = *pos;
        if (!quoted && c == ';')
            return;
        if (c == '\\' && next_char() == '"') {
            scan_advance(text, 1, SKIP);
            scan_advance(text, 1, RECORD);
        } else if (c == '"' || (!quoted && (c == ' ' || c == '\t' || c == '\n'))) {
            // The ending character goes with the string, recorded as a terminator of its own. A
            // newline still ends its line, but for the next token: this one's messages name its own.
            if (c == '\n' && !quoted)
                ++pending_lines;
            record_char(text, '\0');
            scan_advance(text, 1, SKIP);
            return;
        } else if (c == '\\') {
            int next = next_char();
            int escaped = next < 0 ? -1 : simple_escape(static_cast<unsigned char>(next));
            if (escaped >= 0) {
                scan_advance(text, 1, SKIP);
                record_char(text, static_cast<unsigned char>(escaped));
                scan_advance(text, 1, SKIP);
            } else {
                scan_advance(text, 2, SKIP);
            }
        } else {
            scan_advance(text, 1, RECORD);
        }
    }
}

// After a backslash that no simple escape follows: the number up to the closing quote.
unsigned char scan_numeric_escape(char *text)
{
    int base = 0;
    uint32_t value = read_numeral(text, &base);
    if (at_end() || *pos != '\'')
        fatal_token_error("bad character");
    return static_cast<unsigned char>(value & 0xFF);
}

// The literal's text is kept as written; its value is the last character it stands for.
void scan_char(char *text)
{
    int taken = 0;
    scan_advance(text, 1, RECORD);
    for (;;) {
        make_next_valid(text);
        if (at_end())
            break;  // cut off by the end of the file: the value of what was taken so far
        unsigned char c = *pos;
        scan_advance(text, 1, RECORD);
        if (c == '\'')
            break;
        if (c != '\\') {
            taken = c;
            continue;
        }
        int escaped = at_end() ? -1 : simple_escape(*pos);
        if (escaped >= 0) {
            scan_advance(text, 1, RECORD);
            taken = escaped;
        } else {
            taken = scan_numeric_escape(text);
        }
    }
    scan_value = taken;
}

// Called on the "/*" that opens the comment.
void scan_comment(char *text)
{
    scan_advance(text, 2, SKIP);
    for (;;) {
        make_next_valid(text);
        if (at_end())
            fatal_token_error("unfinished comment");
        if (*pos == '*' && next_char() == '/') {
            scan_advance(text, 2, SKIP);
            return;
        }
        if (*pos == '/' && next_char() == '*')
            fatal_token_error("nested comment");
        if (*pos == '\n')
            ++scan_line;
        scan_advance(text, 1, SKIP);
    }
}

int single(char *text, int code)
{
    scan_advance(text, 1, RECORD);
    return code;
}

int scan_dash(char *text)
{
    scan_advance(text, 1, RECORD);
    scan_string(text);
    return TOKEN_DASH_STRING;
}

int scan_dot(char *text)
{
    scan_advance(text, 1, RECORD);
    if (at_end() || (*pos != '.' && *pos != '/'))
        return TOKEN_DOT;
    scan_string(text);
    return TOKEN_STRING;
}

void illegal_character(unsigned char c)
{
    // Printed as the signed byte widened to 32 bits, so bytes from 0x80 up read ffffff80 and on.
    char message[MESSAGE_SIZE];
    snprintf(message, sizeof message, "illegal character 0x%x",
             static_cast<unsigned>(static_cast<int32_t>(static_cast<int8_t>(c))));
    fatal_token_error(message);
}

}  // namespace

void scan_open(const config_source &source)
{
    scan_close();
    if (!source.in_memory) {
        file = fopen(source.name, "r");
        if (file == nullptr)
            fatal_exit("parse: Can't open configuration file %s  (SM1106)", source.name);
    }
    unread = source.bytes;
    source_name = source.name;
    exhausted = false;
    read_failed = false;
    buffer = static_cast<unsigned char *>(config_alloc_seam(BUFFER_SIZE));
    if (buffer == nullptr)
        fatal_exit("parse: Can't allocate memory for %s  (SM1104)\n", "file buffer");
    scan_fill(buffer);
    pos = buffer;
    scan_line = 1;
    pending_lines = 0;
    recorded = 0;
}

void scan_close()
{
    free(buffer);
    buffer = nullptr;
    pos = nullptr;
    end = nullptr;
    unread = {};
    if (file != nullptr)
        fclose(file);
    file = nullptr;
}

bool scan_read_failed() { return read_failed; }

int scan_token(char *text)
{
    text[0] = '\0';
    scan_line += pending_lines;
    pending_lines = 0;
    for (;;) {
        recorded = 0;
        if (at_end()) {
            snprintf(text, TOKEN_TEXT_SIZE, "EOF");
            return TOKEN_EOF;
        }
        unsigned char c = *pos;
        switch (c) {
        case '\n':
            ++scan_line;
            scan_advance(text, 1, SKIP);
            continue;
        case ' ':
        case '\t':
            scan_advance(text, 1, SKIP);
            continue;
        case '"': scan_string(text); return TOKEN_STRING;
        case '#': return single(text, TOKEN_HASH);
        case '\'': scan_char(text); return TOKEN_CHARACTER;
        case ',': return single(text, TOKEN_COMMA);
        case '-': return scan_dash(text);
        case '.': return scan_dot(text);
        case ':': return single(text, TOKEN_COLON);
        case ';': return single(text, TOKEN_SEMICOLON);
        case '=': return single(text, TOKEN_EQUALS);
        case '/':
            make_next_valid(text);
            if (next_char() == '*') {
                scan_comment(text);
                continue;
            }
            scan_string(text);
            return TOKEN_STRING;
        default:
            break;
        }
        if (is_digit(c)) {
            scan_number(text);
            return TOKEN_NUMBER;
        }
        if (is_letter(c)) {
            scan_identifier(text);
            return keyword_lookup(text);
        }
        illegal_character(c);
    }
}
