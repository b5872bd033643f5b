// The configuration scanner: one file at a time, read in chunks behind an end marker, turned into
// the tokens that both configuration grammars read.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Opens the file and reads its first chunk; any failure ends the process through fatal_exit.
// A file still open from an abandoned read is closed first.
void scan_open(const char *path);
// Frees the buffer and closes the file; harmless when nothing is open.
void scan_close();
// Reads one token into `text` (TOKEN_TEXT_SIZE bytes) and returns its code; TOKEN_EOF with the text
// "EOF" at the end of the file, and again on every later call. Token errors are fatal.
int scan_token(char *text);
