// One mail message as it lies on the queue, with the one bounded reader and the one writer that
// every layout goes through: fields are addressed by protocol offset, never by raw pointer.
#pragma once

#include "mail/layout.h"

#include <cstddef>
#include <cstdint>

// Room for the largest text the manager receives, and for the 4 meaningless bytes that the size
// convention sends after the largest message it builds.
constexpr size_t MAIL_BUFFER_TEXT = MAIL_TEXT_MAX + MAIL_TYPE_WORD;

struct mail_message {
    long mtype;
    unsigned char text[MAIL_BUFFER_TEXT];
};

// Reads fields of a received message: only the `length` text bytes that actually arrived count.
class mail_reader {
public:
    mail_reader(const mail_message &message, size_t length);

    long mtype() const { return message_.mtype; }
    // The protocol size of what arrived (its text length, by the size convention).
    size_t length() const { return length_; }
    // False when the 4 bytes at `at` did not all arrive.
    bool i32(size_t at, int32_t *value) const;
    bool u32(size_t at, uint32_t *value) const;
    // Copies the NUL-terminated text at `at` that lies within `field` bytes and within what
    // arrived into `out` (always terminated, cut to out_size - 1). Returns the text's length, or
    // -1 when no terminator lies within those bounds (then `out` holds what was there).
    long text(size_t at, size_t field, char *out, size_t out_size) const;
    // The bytes at [at, at + count), or nullptr when they did not all arrive.
    const unsigned char *bytes(size_t at, size_t count) const;

private:
    const mail_message &message_;
    size_t length_;
};

// Writes fields of a message to be sent; a field that would not fit the buffer is refused.
class mail_writer {
public:
    explicit mail_writer(mail_message &message) : message_(message) {}

    bool i32(size_t at, int32_t value);
    // Writes `text` into a field of `field` bytes, cut to field - 1 characters, NUL-terminated.
    bool text(size_t at, size_t field, const char *text);
    bool bytes(size_t at, const void *data, size_t count);

private:
    mail_message &message_;
};
