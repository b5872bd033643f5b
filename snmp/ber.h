// Platform layer: the one bounded BER reader and the one BER writer for SMUX (RFC 1227) and
// SNMPv1 (RFC 1157). Every decoder in the layer takes a ber_reader; every encoder a ber_writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Identifier octets of the universal types and SNMPv1 application types.
constexpr uint8_t BER_INTEGER = 0x02;
constexpr uint8_t BER_OCTET_STRING = 0x04;
constexpr uint8_t BER_NULL = 0x05;
constexpr uint8_t BER_OBJECT_ID = 0x06;
constexpr uint8_t BER_SEQUENCE = 0x30;
constexpr uint8_t BER_IP_ADDRESS = 0x40;
constexpr uint8_t BER_COUNTER = 0x41;
constexpr uint8_t BER_GAUGE = 0x42;
constexpr uint8_t BER_TIME_TICKS = 0x43;
constexpr uint8_t BER_OPAQUE = 0x44;
// SNMPv2 (RFC 3416) types, which AgentX (RFC 2741 5.4) numbers the same way: Counter64 and the
// three exceptions that stand in place of a value.
constexpr uint8_t BER_COUNTER64 = 0x46;
constexpr uint8_t BER_NO_SUCH_OBJECT = 0x80;
constexpr uint8_t BER_NO_SUCH_INSTANCE = 0x81;
constexpr uint8_t BER_END_OF_MIB_VIEW = 0x82;

constexpr uint8_t BER_CONSTRUCTED = 0x20;  // the constructed bit of an identifier octet
constexpr uint8_t BER_TAG_NUMBER_MASK = 0x1f;  // all ones means a high-tag-number form

// Limits of the reader, each with its reason.
// Four length octets describe 4 GiB, far beyond any PDU; longer length fields are hostile.
constexpr size_t BER_MAX_LENGTH_OCTETS = 4;
// The deepest structure read is an SNMP message: message, PDU, varbind list, varbind.
constexpr int BER_MAX_DEPTH = 4;
// SNMP agents (Net-SNMP's MAX_OID_LEN) refuse longer names; nothing valid is longer.
constexpr int BER_MAX_OID_LENGTH = 128;
// Sub-identifiers are 32-bit in the layer's OID record (RFC 1155 allows no more in SNMPv1).
constexpr uint64_t BER_MAX_SUB_ID = 0xffffffffULL;

// A window over bytes that it never reads past. Each element read is checked against the bytes
// left before anything is taken from it, the way OpenBSD's ober_read refuses an element larger
// than the input. All reads return 0, or -1 for malformed or truncated input.
class ber_reader {
public:
    ber_reader() = default;
    ber_reader(const uint8_t *data, size_t size) : pos_(data), end_(data + size) {}

    size_t remaining() const { return static_cast<size_t>(end_ - pos_); }
    bool empty() const { return pos_ == end_; }
    const uint8_t *position() const { return pos_; }

    // The tag of the next element, without consuming it.
    int peek_tag(uint8_t *tag) const;
    // Any next element: its identifier octet and its content as a reader one level deeper.
    int next(uint8_t *tag, ber_reader *content);
    // The next element, which must have `tag` and be constructed, entered one level deeper.
    int enter(uint8_t tag, ber_reader *inner);

    // Typed primitives with an expected identifier octet. Integers wider than their target
    // are refused; unsigned targets refuse negative values.
    int read_int32(uint8_t tag, int32_t *value);
    int read_uint32(uint8_t tag, uint32_t *value);
    int read_octets(uint8_t tag, const uint8_t **data, size_t *length);
    int read_null(uint8_t tag);
    // `ids` holds BER_MAX_OID_LENGTH sub-identifiers.
    int read_oid(uint8_t tag, uint32_t *ids, int *count);

    // The content of an element already taken with next(), decoded as the given kind.
    int as_int32(int32_t *value) const;
    int as_uint32(uint32_t *value) const;
    int as_oid(uint32_t *ids, int *count) const;

    // Stream framing: whether `data` starts with a whole element. Returns 1 when it does, 0 when
    // more bytes are needed, -1 when the header is malformed. `total` is the element's whole size
    // as soon as its header is complete (so an oversized element can be refused early), else 0.
    static int frame(const uint8_t *data, size_t size, size_t *total);

private:
    ber_reader(const uint8_t *data, size_t size, int depth) : pos_(data), end_(data + size), depth_(depth) {}
    int header(uint8_t *tag, size_t *length);
    int integer(uint8_t tag, size_t max_octets, int64_t *value);

    const uint8_t *pos_ = nullptr;
    const uint8_t *end_ = nullptr;
    int depth_ = 0;
};

// Builds one encoding in memory; measuring and writing are the same pass, so a length can
// never disagree with its content. Lengths are written in their minimal form. Any invalid
// input (an OID that BER cannot carry) or an encoding beyond `limit` bytes marks it failed.
class ber_writer {
public:
    explicit ber_writer(size_t limit) : limit_(limit) {}

    void integer(uint8_t tag, int64_t value);
    void octets(uint8_t tag, const void *data, size_t length);
    void null(uint8_t tag);
    void oid(uint8_t tag, const uint32_t *ids, int count);
    // A constructed element: begin() returns a mark, end() closes it with its length.
    size_t begin(uint8_t tag);
    void end(size_t mark);

    bool failed() const { return failed_ || bytes_.size() > limit_; }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    void length_at(size_t position, size_t length);

    std::vector<uint8_t> bytes_;
    size_t limit_;
    bool failed_ = false;
};
