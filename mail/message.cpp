// Protocol offsets map to text index offset - 4: the type word is not part of the text.
#include "mail/message.h"

#include <cstring>

namespace {

// Whether [at, at + count) lies in the text part of a message of `limit` text bytes.
bool in_text(size_t at, size_t count, size_t limit)
{
    // Tests at >= 4 before subtracting, and count <= limit before limit - count, so neither
    // unsigned subtraction can wrap; at 12, count 4, limit 12 gives 8 <= 8, text bytes 8 to 11.
    return at >= MAIL_TYPE_WORD && count <= limit && at - MAIL_TYPE_WORD <= limit - count;
}

}  // namespace

// Clamping the arrived length to the buffer keeps a larger claimed length from widening any later
// read.
mail_reader::mail_reader(const mail_message &message, size_t length)
    : message_(message), length_(length < MAIL_BUFFER_TEXT ? length : MAIL_BUFFER_TEXT)
{
}

const unsigned char *mail_reader::bytes(size_t at, size_t count) const
{
    if (!in_text(at, count, length_))
        return nullptr;
    return message_.text + (at - MAIL_TYPE_WORD);
}

bool mail_reader::i32(size_t at, int32_t *value) const
{
    const unsigned char *p = bytes(at, sizeof *value);
    if (p == nullptr)
        return false;
    memcpy(value, p, sizeof *value);
    return true;
}

bool mail_reader::u32(size_t at, uint32_t *value) const
{
    const unsigned char *p = bytes(at, sizeof *value);
    if (p == nullptr)
        return false;
    memcpy(value, p, sizeof *value);
    return true;
}

long mail_reader::text(size_t at, size_t field, char *out, size_t out_size) const
{
    if (out_size == 0)
        return -1;
    out[0] = '\0';
    // An offset inside the type word or past what arrived leaves out empty and reports no
    // terminator.
    if (at < MAIL_TYPE_WORD || at - MAIL_TYPE_WORD >= length_)
        return -1;
    size_t available = length_ - (at - MAIL_TYPE_WORD);
    // At 116 with 120 bytes arrived: available = 120 - 112 = 8, so a 60-byte field is searched
    // over 8 bytes only.
    size_t limit = field < available ? field : available;
    const unsigned char *p = message_.text + (at - MAIL_TYPE_WORD);
    const void *nul = memchr(p, '\0', limit);
    size_t length = nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - p) : limit;
    size_t kept = length < out_size - 1 ? length : out_size - 1;
    memcpy(out, p, kept);
    out[kept] = '\0';
    // Without a terminator the cut copy stays in out, yet -1 is returned.
    return nul ? static_cast<long>(length) : -1;
}

bool mail_writer::bytes(size_t at, const void *data, size_t count)
{
    if (!in_text(at, count, MAIL_BUFFER_TEXT))
        return false;
    // Both writers copy host byte order: no conversion happens here.
    memcpy(message_.text + (at - MAIL_TYPE_WORD), data, count);
    return true;
}

bool mail_writer::i32(size_t at, int32_t value)
{
    return bytes(at, &value, sizeof value);
}

bool mail_writer::text(size_t at, size_t field, const char *text)
{
    if (field == 0 || !in_text(at, field, MAIL_BUFFER_TEXT))
        return false;
    // Cutting to field - 1 leaves room for the NUL inside the field, whose whole span in_text
    // already checked.
    size_t length = strnlen(text, field - 1);
    unsigned char *p = message_.text + (at - MAIL_TYPE_WORD);
    memcpy(p, text, length);
    p[length] = '\0';
    return true;
}
