// Parser support shared by the two configuration grammars: the keyword table, opening and closing
// a file, error reports with their limit, the two value readers, and the grammar conventions.
#pragma once

#include "config/scan.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t KEYWORD_BUCKETS = 231;  // a prime well above any keyword list, so no two share a bucket
constexpr size_t MESSAGE_SIZE = 80;        // one composed message, quoted token text included
constexpr size_t ERROR_LINE_SIZE = 256;    // the reported line: program, path, line number, message, code
constexpr int PARSE_ERROR_LIMIT = 3;       // errors in one file before the daemon gives up on it

// One keyword of a grammar; a list ends with a pair whose text is null.
struct keyword_pair {
    const char *text;
    int16_t code;
};

// The token the grammar is looking at, its text, and how the current file is going.
extern int parse_token;
extern char parse_text[TOKEN_TEXT_SIZE];
extern int parse_status;  // 0, or -1 once an error was reported for the current file

// Where every configuration record and table entry is allocated; all of them are released with
// free(). Tests and the fuzz target replace it to make allocations fail.
extern void *(*config_alloc_seam)(size_t size);

// Opens the file (or bytes) for scanning and loads the keyword list; -1 when the table cannot be
// built (a repeated keyword, or no memory), with the file closed again. A file that cannot be
// opened ends the process.
int parse_open(const config_source &source, const keyword_pair *keywords);
// Empties the keyword table and closes the file; harmless when nothing is open. A file whose read
// failed reads as having errors (parse_status -1): what came before the failure is kept.
void parse_close();
// Reports "program: path: line N: message  (SMUX4026)". Returns only when `fatal` is not 1 and
// the error is not the file's third.
void parse_error(const char *message, int line, int fatal);

// Advance flag of the value readers: 1 fetches the next token when done, success or not.
constexpr int ADVANCE = 1;
constexpr int STAY = 0;

// Copies a string-like token (string, identifier, - string) into `destination`, cut to `size` - 1
// characters with a report when longer; -1 with "Expect string" for any other token.
int expect_string(char *destination, size_t size, int advance);
// Stores a number token with `width` (1-2: 8 bits, 3-4: 16 bits, 5-8: 32 bits, else nothing);
// any other token is a fatal "Expect number".
int expect_number(void *destination, int width, int advance);

// String, identifier or - string: what expect_string takes.
bool is_string_token(int token);

// The code of a keyword of the loaded list, or TOKEN_IDENTIFIER.
int keyword_lookup(const char *text);

// Grammar conventions.
int next_token();                         // fetches the next token into parse_token
void skip_equals();                       // an optional = after a statement keyword
void report_not_found(int line);          // keyword "%s" not found, then skips the token
void expect_semicolon(int line);          // Found "%s" Missing ';' unless on ;, then fetches the next token
// Composes before + text + after into the message buffer, cutting the quoted text (never the
// words around it) so that the message fits.
void quote_message(char *message, const char *before, const char *text, const char *after);
