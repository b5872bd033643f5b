// The configuration scanner: one file at a time, read in chunks that end where the bytes read end,
// turned into the tokens that both configuration grammars read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr size_t TOKEN_TEXT_SIZE = 256;  // 255 recorded characters and the terminator

// Token codes. Keyword codes come from the keyword list loaded for the file.
constexpr int TOKEN_EOF = -1;
constexpr int TOKEN_COMMA = 1;
constexpr int TOKEN_COLON = 3;
constexpr int TOKEN_EQUALS = 4;
constexpr int TOKEN_SEMICOLON = 5;
constexpr int TOKEN_HASH = 6;         // # does not start a comment
constexpr int TOKEN_IDENTIFIER = 7;   // a word that is no keyword
constexpr int TOKEN_NUMBER = 8;       // decimal or 0x hexadecimal
constexpr int TOKEN_STRING = 9;       // quoted, or path-like: starts with /, ./ or ..
constexpr int TOKEN_CHARACTER = 11;   // 'c', accepted by no grammar
constexpr int TOKEN_DOT = 13;         // a . followed by neither . nor /
constexpr int TOKEN_ENABLED = 14;     // reserved keyword of both files
constexpr int TOKEN_DISABLED = 15;    // reserved keyword of both files
constexpr int TOKEN_DASH_STRING = 16; // - followed by a string

// Value of the last number token; 0 after a string, the character code after a character literal.
extern int32_t scan_value;
// Line being scanned, 1 after scan_open.
extern int scan_line;

// What the scanner reads: the file at a path, as the daemon reads its configuration, or bytes
// already in memory that messages name as if they were that file (for the fuzz target and tests,
// which then need no file).
struct config_source {
    // Implicit, so that a path stands for its file wherever a source is taken.
    config_source(const char *path) : name(path) {}
    config_source(const char *shown_name, std::span<const unsigned char> text)
        : name(shown_name), bytes(text), in_memory(true)
    {
    }
    const char *name;
    std::span<const unsigned char> bytes;
    bool in_memory = false;
};

// Opens the source and reads its first chunk; a file that cannot be opened or a buffer that cannot
// be had ends the process through fatal_exit. A file still open from an abandoned read is closed
// first. A file that opens but cannot be read is reported once ("parse: Can't read configuration
// file ...  (SM1108)") and ends there, as if its bytes had ended.
void scan_open(const config_source &source);
// Frees the buffer and closes the file; harmless when nothing is open.
void scan_close();
// Whether a read of the source opened last failed; what was read before the failure was scanned.
bool scan_read_failed();
// Reads one token into `text` (TOKEN_TEXT_SIZE bytes) and returns its code; TOKEN_EOF with the text
// "EOF" at the end of the file, and again on every later call. Token errors are fatal.
int scan_token(char *text);
