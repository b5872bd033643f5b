// Platform layer: bounded BER decoding and minimal-length BER encoding.
#include "snmp/ber.h"

#include <cstdint>
#include <cstring>

// The identifier octet and the length field of one element; the content must lie within
// the bytes left. Accepts long-form lengths that are not minimal (snmpd sends "82 00 1f").
static int parse_header(const uint8_t *data, size_t size, uint8_t *tag, size_t *header_size,
                        uint64_t *length)
{
    // Two octets are the least a header can have, so fewer means more bytes are needed and the
    // result is 0, not -1.
    if (size < 2)
        return 0;
    if ((data[0] & BER_TAG_NUMBER_MASK) == BER_TAG_NUMBER_MASK)
        return -1;  // SMUX and SNMPv1 use only low tag numbers
    *tag = data[0];
    uint8_t first = data[1];
    // Short form: an octet below 0x80 is the length itself, so 30 05 gives a 2-octet header and 5
    // octets of content.
    if (first < 0x80) {
        *header_size = 2;
        *length = first;
        return 1;
    }
    // Long form: the low seven bits count the length octets that follow, so 82 01 00 gives a
    // 4-octet header and length 256.
    size_t octets = first & 0x7f;
    if (octets == 0 || octets > BER_MAX_LENGTH_OCTETS)
        return -1;  // indefinite form, or a length no PDU can have
    // All the length octets must be present before any is read; otherwise 0 asks the caller for
    // more bytes.
    if (size < 2 + octets)
        return 0;
    // At most four octets are shifted in, so the value stays below 2^32 and the 64-bit accumulator
    // cannot overflow.
    uint64_t value = 0;
    for (size_t i = 0; i < octets; i++)
        value = (value << 8) | data[2 + i];
    *header_size = 2 + octets;
    *length = value;
    return 1;
}

int ber_reader::frame(const uint8_t *data, size_t size, size_t *total)
{
    uint8_t tag;
    size_t header_size;
    uint64_t length;
    *total = 0;
    // A 0 or -1 from the header parser is passed through with total still 0.
    int found = parse_header(data, size, &tag, &header_size, &length);
    if (found <= 0)
        return found;
    uint64_t whole = header_size + length;  // at most 6 + 2^32 - 1: no overflow
    *total = whole > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(whole);
    // Once the header is complete, total holds the full size even if the content has not all
    // arrived: 30 82 01 00 followed by 10 more bytes gives total 260 and result 0.
    return whole > size ? 0 : 1;
}

int ber_reader::header(uint8_t *tag, size_t *length)
{
    size_t header_size;
    uint64_t value;
    if (parse_header(pos_, remaining(), tag, &header_size, &value) != 1)
        return -1;  // a header cut short is as malformed as a bad one inside a whole element
    // parse_header returned 1, so the header fits and remaining() - header_size cannot wrap; the
    // content must then fit in the bytes after the header.
    if (value > remaining() - header_size)
        return -1;
    // pos_ moves only on success, so a -1 leaves the reader where it was.
    pos_ += header_size;
    *length = static_cast<size_t>(value);
    return 0;
}

int ber_reader::peek_tag(uint8_t *tag) const
{
    // High tag numbers are refused here just as in parse_header, so a tag seen here is one next()
    // can take; nothing is consumed.
    if (empty() || (*pos_ & BER_TAG_NUMBER_MASK) == BER_TAG_NUMBER_MASK)
        return -1;
    *tag = *pos_;
    return 0;
}

int ber_reader::next(uint8_t *tag, ber_reader *content)
{
    size_t length;
    if (header(tag, &length) != 0)
        return -1;
    // Only constructed elements add a level, and primitive content keeps the parent's depth. From
    // a top reader at depth 0, message, PDU, varbind list and varbind reach depth 4, and a fifth
    // nested constructed element fails.
    if ((*tag & BER_CONSTRUCTED) && depth_ + 1 > BER_MAX_DEPTH)
        return -1;
    *content = ber_reader(pos_, length, depth_ + ((*tag & BER_CONSTRUCTED) ? 1 : 0));
    // This reader skips the whole content at once, and the caller walks it through `content`.
    pos_ += length;
    return 0;
}

int ber_reader::enter(uint8_t tag, ber_reader *inner)
{
    uint8_t found;
    // next() has already moved past the element when only the tag turns out wrong, so the copy
    // puts the reader back on any failure.
    ber_reader saved = *this;
    if (!(tag & BER_CONSTRUCTED) || next(&found, inner) != 0 || found != tag) {
        *this = saved;
        return -1;
    }
    return 0;
}

// Two's complement content of at most max_octets octets.
static int decode_integer(const uint8_t *data, size_t size, size_t max_octets, int64_t *value)
{
    // Empty content is no integer, and content wider than max_octets is refused without looking at
    // its value.
    if (size == 0 || size > max_octets)
        return -1;
    // Starting from all ones when the first octet's top bit is set extends the sign: FF 7F gives
    // -129, while 00 80 gives 128.
    int64_t result = (data[0] & 0x80) ? -1 : 0;
    for (size_t i = 0; i < size; i++)
        result = static_cast<int64_t>(static_cast<uint64_t>(result) << 8 | data[i]);
    *value = result;
    return 0;
}

int ber_reader::integer(uint8_t tag, size_t max_octets, int64_t *value)
{
    uint8_t found;
    ber_reader content;
    // As in the other typed reads, a failure restores the saved reader, so the same element can be
    // tried again with another read.
    ber_reader saved = *this;
    if (next(&found, &content) != 0 || found != tag ||
        decode_integer(content.pos_, content.remaining(), max_octets, value) != 0) {
        *this = saved;
        return -1;
    }
    return 0;
}

int ber_reader::as_int32(int32_t *value) const
{
    int64_t wide;
    if (decode_integer(pos_, remaining(), 4, &wide) != 0)
        return -1;
    *value = static_cast<int32_t>(wide);
    return 0;
}

int ber_reader::as_uint32(uint32_t *value) const
{
    // Five octets carry the values from 2^31 up, whose top bit needs a leading zero octet.
    int64_t wide;
    // 00 FF FF FF FF is 4294967295 and is accepted, but FF FF FF FF alone decodes to -1 and is
    // refused.
    if (decode_integer(pos_, remaining(), 5, &wide) != 0 || wide < 0 || wide > 0xffffffffLL)
        return -1;
    *value = static_cast<uint32_t>(wide);
    return 0;
}

int ber_reader::read_int32(uint8_t tag, int32_t *value)
{
    int64_t wide;
    if (integer(tag, 4, &wide) != 0)
        return -1;
    *value = static_cast<int32_t>(wide);
    return 0;
}

int ber_reader::read_uint32(uint8_t tag, uint32_t *value)
{
    uint8_t found;
    ber_reader content;
    ber_reader saved = *this;
    // This goes through as_uint32 instead of integer(), because the 5-octet range and the sign
    // check live there.
    if (next(&found, &content) != 0 || found != tag || content.as_uint32(value) != 0) {
        *this = saved;
        return -1;
    }
    return 0;
}

int ber_reader::read_octets(uint8_t tag, const uint8_t **data, size_t *length)
{
    uint8_t found;
    ber_reader content;
    ber_reader saved = *this;
    // The result points into the input bytes and nothing is copied, so it stays valid only as long
    // as those bytes do.
    if (next(&found, &content) != 0 || found != tag) {
        *this = saved;
        return -1;
    }
    *data = content.pos_;
    *length = content.remaining();
    return 0;
}

int ber_reader::read_null(uint8_t tag)
{
    uint8_t found;
    ber_reader content;
    ber_reader saved = *this;
    // A NULL element must have empty content, as in 05 00.
    if (next(&found, &content) != 0 || found != tag || !content.empty()) {
        *this = saved;
        return -1;
    }
    return 0;
}

int ber_reader::as_oid(uint32_t *ids, int *count) const
{
    // Empty content has no first subidentifier, so it is refused.
    if (empty())
        return -1;
    int n = 0;
    uint64_t value = 0;
    bool in_sub_id = false;
    // Each octet adds seven bits, and a set top bit means the subidentifier goes on: the content
    // 2B 06 01 decodes to 1.3.6.1.
    for (const uint8_t *p = pos_; p < end_; p++) {
        if (!in_sub_id && *p == 0x80)
            return -1;  // a leading 0x80 pads a sub-identifier, which X.690 forbids
        value = (value << 7) | (*p & 0x7f);
        // The first subidentifier carries two arcs: up to 2 * 40 + (2^32 - 1).
        uint64_t limit = n == 0 ? 80 + BER_MAX_SUB_ID : BER_MAX_SUB_ID;
        // The limit is checked after every octet, so value never exceeds limit * 128 + 127 before
        // the next check and cannot overflow.
        if (value > limit)
            return -1;
        in_sub_id = true;
        if (*p & 0x80)
            continue;
        if (n == 0) {
            // The first subidentifier splits into two arcs: 43 gives 1.3, and 1079 gives 2.999
            // because every value from 80 up belongs to arc 2.
            uint64_t first = value < 40 ? 0 : value < 80 ? 1 : 2;
            ids[n++] = static_cast<uint32_t>(first);
            ids[n++] = static_cast<uint32_t>(value - first * 40);
        } else {
            // The first subidentifier fills two slots, so n is at least 2 here, and this check
            // keeps ids within BER_MAX_OID_LENGTH entries.
            if (n >= BER_MAX_OID_LENGTH)
                return -1;
            ids[n++] = static_cast<uint32_t>(value);
        }
        value = 0;
        in_sub_id = false;
    }
    if (in_sub_id)
        return -1;  // the last octet still had its continuation bit set
    *count = n;
    return 0;
}

int ber_reader::read_oid(uint8_t tag, uint32_t *ids, int *count)
{
    uint8_t found;
    ber_reader content;
    ber_reader saved = *this;
    if (next(&found, &content) != 0 || found != tag || content.as_oid(ids, count) != 0) {
        *this = saved;
        return -1;
    }
    return 0;
}

void ber_writer::length_at(size_t position, size_t length)
{
    // The field holds one count octet plus at most sizeof(size_t) length octets.
    uint8_t field[1 + sizeof(size_t)];
    size_t size = 0;
    // Lengths below 128 use one octet; otherwise the count of significant octets follows 0x80, so
    // 300 is written as 82 01 2C.
    if (length < 0x80) {
        field[size++] = static_cast<uint8_t>(length);
    } else {
        size_t octets = 0;
        for (size_t rest = length; rest != 0; rest >>= 8)
            octets++;
        field[size++] = static_cast<uint8_t>(0x80 | octets);
        for (size_t i = octets; i > 0; i--)
            field[size++] = static_cast<uint8_t>(length >> (8 * (i - 1)));
    }
    // Inserting at position shifts every later byte, which lets end() place the length in front of
    // content already written.
    bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(position), field, field + size);
}

void ber_writer::integer(uint8_t tag, int64_t value)
{
    uint8_t content[8];
    size_t size = 8;
    // All eight octets of the value are laid out big-endian in two's complement before trimming.
    for (size_t i = 0; i < 8; i++)
        content[7 - i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    size_t start = 0;
    // Drop leading octets that only repeat the sign of the next one.
    while (size - start > 1 && ((content[start] == 0x00 && !(content[start + 1] & 0x80)) ||
                                (content[start] == 0xff && (content[start + 1] & 0x80))))
        start++;
    // 128 keeps 00 80, -1 shrinks to a single FF, and 0 keeps one 00 because at least one octet
    // always stays.
    octets(tag, content + start, size - start);
}

void ber_writer::octets(uint8_t tag, const void *data, size_t length)
{
    bytes_.push_back(tag);
    // position equals the current size here, so the length is appended right after the tag.
    length_at(bytes_.size(), length);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // Zero-length content writes only the tag and a 00 length octet, and p is never read.
    if (length != 0)
        bytes_.insert(bytes_.end(), p, p + length);
}

void ber_writer::null(uint8_t tag)
{
    bytes_.push_back(tag);
    bytes_.push_back(0);
}

static size_t put_base128(uint8_t *out, uint64_t value)
{
    // Ten seven-bit groups cover all 64 bits of the value.
    uint8_t reversed[10];
    size_t n = 0;
    // The do-while always emits at least one group, so 0 becomes a single 00.
    do {
        reversed[n++] = static_cast<uint8_t>(value & 0x7f);
        value >>= 7;
    } while (value != 0);
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<uint8_t>(reversed[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
    return n;
}

void ber_writer::oid(uint8_t tag, const uint32_t *ids, int count)
{
    // BER joins the first two arcs into one subidentifier, so both must exist and fit.
    if (count < 2 || count > BER_MAX_OID_LENGTH || ids[0] > 2 || (ids[0] < 2 && ids[1] >= 40)) {
        // An OID that cannot be encoded writes nothing; it only sets the flag that failed()
        // reports.
        failed_ = true;
        return;
    }
    // Each subidentifier takes at most five octets, and so does the combined first one, since 2 *
    // 40 + 2^32 - 1 needs 33 bits; count - 1 subidentifiers are written.
    uint8_t content[BER_MAX_OID_LENGTH * 5];
    // Computing in 64 bits keeps 2 * 40 + 0xffffffff from wrapping.
    size_t size = put_base128(content, uint64_t{ids[0]} * 40 + ids[1]);
    for (int i = 2; i < count; i++)
        size += put_base128(content + size, ids[i]);
    octets(tag, content, size);
}

size_t ber_writer::begin(uint8_t tag)
{
    bytes_.push_back(tag);
    // The mark is the index just after the tag, where end() will insert the length.
    return bytes_.size();
}

void ber_writer::end(size_t mark)
{
    // Everything written since the mark is the content: begin at index 0 returns 1, and after 3
    // content octets end(1) inserts 03 at index 1. Close marks innermost first, because closing an
    // outer element first inserts octets before an inner mark and shifts it.
    length_at(mark, bytes_.size() - mark);
}
