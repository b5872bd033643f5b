// The configuration scanner: buffer refills with one character of look-ahead, and the token
// recogniser with its strings, numbers, character literals and comments.
#include "config/scan.h"

#include "config/convert.h"
#include "config/parse.h"
#include "lib/log.h"

#include <cstdio>
#include <cstdlib>

int32_t scan_value = 0;
int scan_line = 1;

namespace {

constexpr size_t BUFFER_SIZE = 1024;
constexpr size_t CHUNK_SIZE = BUFFER_SIZE - 2;  // room for the look-ahead copy and the end marker
constexpr unsigned char END_MARKER = 0xFE;      // no configuration text uses this byte
constexpr size_t RECORD_LIMIT = TOKEN_TEXT_SIZE - 1;

// How scan_advance treats the characters it passes.
constexpr int SKIP = 0;
constexpr int RECORD = 1;
constexpr int LOOK_AHEAD = 2;  // consume nothing; make the character after the current one real data

FILE *file = nullptr;
unsigned char *buffer = nullptr;
unsigned char *pos = nullptr;  // read position: never rests on a marker between tokens but at the end
size_t recorded = 0;

void scan_fill(unsigned char *at)
{
    size_t got = fread(at, 1, CHUNK_SIZE, file);
    at[got] = END_MARKER;
}

void record_char(char *text, unsigned char c)
{
    if (recorded >= RECORD_LIMIT)
        fatal_exit("parse: Input line too large  (SM1107)");
    text[recorded++] = static_cast<char>(c);
    text[recorded] = '\0';
}

// A refill uses up one pass of the count, so only advance over two characters once both are
// known to lie before the marker (see make_next_valid).
void scan_advance(char *text, int count, int mode)
{
    while (count-- > 0 || *pos == END_MARKER) {
        if (*pos == END_MARKER) {
            scan_fill(buffer);
            pos = buffer;
            if (*buffer == END_MARKER)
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

bool at_end() { return *pos == END_MARKER; }

// Before any test of two characters: the second one must be data or the exhausted file's marker.
void make_next_valid(char *text)
{
    if (!at_end() && pos[1] == END_MARKER)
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
    if (*pos == '0' && pos[1] == 'x') {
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
        unsigned char c = *pos;
        if (at_end() || (!quoted && c == ';'))
            return;
        if (c == '\\' && pos[1] == '"') {
            scan_advance(text, 1, SKIP);
            scan_advance(text, 1, RECORD);
        } else if (c == '"' || (!quoted && (c == ' ' || c == '\t' || c == '\n'))) {
            // The ending character goes with the string, recorded as a terminator of its own.
            record_char(text, '\0');
            scan_advance(text, 1, SKIP);
            return;
        } else if (c == '\\') {
            int escaped = simple_escape(pos[1]);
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
        if (*pos == '*' && pos[1] == '/') {
            scan_advance(text, 2, SKIP);
            return;
        }
        if (*pos == '/' && pos[1] == '*')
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

void scan_open(const char *path)
{
    scan_close();
    file = fopen(path, "r");
    if (file == nullptr)
        fatal_exit("parse: Can't open configuration file %s  (SM1106)", path);
    buffer = static_cast<unsigned char *>(config_alloc_seam(BUFFER_SIZE));
    if (buffer == nullptr)
        fatal_exit("parse: Can't allocate memory for %s  (SM1104)\n", "file buffer");
    buffer[BUFFER_SIZE - 1] = END_MARKER;
    scan_fill(buffer);
    pos = buffer;
    scan_line = 1;
    recorded = 0;
}

void scan_close()
{
    free(buffer);
    buffer = nullptr;
    pos = nullptr;
    if (file != nullptr)
        fclose(file);
    file = nullptr;
}

int scan_token(char *text)
{
    text[0] = '\0';
    for (;;) {
        recorded = 0;
        unsigned char c = *pos;
        if (c == END_MARKER) {
            snprintf(text, TOKEN_TEXT_SIZE, "EOF");
            return TOKEN_EOF;
        }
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
            if (pos[1] == '*') {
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
