// Platform layer: the AgentX PDUs of RFC 2741 that a subagent meets, read with one bounded reader
// and written with one writer. Decoded varbinds are the layer's own records (snmp/value.h).
#pragma once

#include "snmp/oid.h"
#include "snmp/value.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// PDU types (RFC 2741 6.1).
constexpr uint8_t AGENTX_OPEN = 1;
constexpr uint8_t AGENTX_CLOSE = 2;
constexpr uint8_t AGENTX_REGISTER = 3;
constexpr uint8_t AGENTX_UNREGISTER = 4;
constexpr uint8_t AGENTX_GET = 5;
constexpr uint8_t AGENTX_GET_NEXT = 6;
constexpr uint8_t AGENTX_GET_BULK = 7;
constexpr uint8_t AGENTX_TEST_SET = 8;
constexpr uint8_t AGENTX_COMMIT_SET = 9;
constexpr uint8_t AGENTX_UNDO_SET = 10;
constexpr uint8_t AGENTX_CLEANUP_SET = 11;
constexpr uint8_t AGENTX_NOTIFY = 12;
constexpr uint8_t AGENTX_PING = 13;
constexpr uint8_t AGENTX_RESPONSE = 18;

// Header flags (RFC 2741 6.1).
constexpr uint8_t AGENTX_INSTANCE_REGISTRATION = 0x01;
constexpr uint8_t AGENTX_NON_DEFAULT_CONTEXT = 0x08;
constexpr uint8_t AGENTX_NETWORK_BYTE_ORDER = 0x10;

// Close reasons (RFC 2741 6.2.2).
constexpr uint8_t AGENTX_CLOSE_OTHER = 1;
constexpr uint8_t AGENTX_CLOSE_PARSE_ERROR = 2;
constexpr uint8_t AGENTX_CLOSE_PROTOCOL_ERROR = 3;
constexpr uint8_t AGENTX_CLOSE_TIMEOUTS = 4;
constexpr uint8_t AGENTX_CLOSE_SHUTDOWN = 5;
constexpr uint8_t AGENTX_CLOSE_BY_MANAGER = 6;

// Response errors of AgentX's own (RFC 2741 6.2.16); the SNMP ones (0 to 18) travel as they are.
constexpr uint16_t AGENTX_OPEN_FAILED = 256;
constexpr uint16_t AGENTX_NOT_OPEN = 257;
constexpr uint16_t AGENTX_DUPLICATE_REGISTRATION = 263;
constexpr uint16_t AGENTX_UNSUPPORTED_CONTEXT = 262;
constexpr uint16_t AGENTX_PARSE_ERROR = 266;
constexpr uint16_t AGENTX_REQUEST_DENIED = 267;
constexpr uint16_t AGENTX_PROCESSING_ERROR = 268;

// The SNMPv2 errors a subagent answers with (RFC 3416 3, RFC 2741 7.2.4.1); snmpd maps them for an
// SNMPv1 client (RFC 3584 4.4).
constexpr uint16_t SNMP_WRONG_TYPE = 7;
constexpr uint16_t SNMP_WRONG_LENGTH = 8;
constexpr uint16_t SNMP_WRONG_VALUE = 10;
constexpr uint16_t SNMP_NO_CREATION = 11;
constexpr uint16_t SNMP_RESOURCE_UNAVAILABLE = 13;
constexpr uint16_t SNMP_COMMIT_FAILED = 14;
constexpr uint16_t SNMP_UNDO_FAILED = 15;
constexpr uint16_t SNMP_NOT_WRITABLE = 17;

constexpr uint8_t AGENTX_VERSION = 1;
constexpr size_t AGENTX_HEADER_SIZE = 20;

// Limits, each with its reason. They hold for what is read and for what is written.
// The largest request snmpd forwards came in one UDP datagram (65507 bytes); AgentX spends four
// bytes on a sub-identifier that BER packs into one or two, so four times that is ample.
constexpr size_t AGENTX_MAX_PAYLOAD = 256 * 1024;
// A UDP datagram holds at most 9358 SNMP varbinds of 7 bytes; a PDU announcing more is no request.
constexpr size_t AGENTX_MAX_VARBINDS = 10000;
// The layer's OID record and the master (Net-SNMP's MAX_OID_LEN) carry no more.
constexpr int AGENTX_MAX_OID_LENGTH = BER_MAX_OID_LENGTH;
// SNMP's OCTET STRING is SIZE (0..65535) (RFC 2578 7.1.2).
constexpr size_t AGENTX_MAX_OCTET_STRING = 65535;
// o.descr is a DisplayString (RFC 2741 6.2.1), which RFC 2579 bounds to 255 octets.
constexpr size_t AGENTX_MAX_DESCRIPTION = 255;

// The common header. The decoder keeps the flags as they came; the four words are in host order.
struct agentx_header {
    uint8_t version = 0;
    uint8_t type = 0;
    uint8_t flags = 0;
    uint32_t session_id = 0;
    uint32_t transaction_id = 0;
    uint32_t packet_id = 0;
    uint32_t payload_length = 0;
};

struct oid_deleter {
    void operator()(oid *id) const { free_oid(id); }
};
using oid_owner = std::unique_ptr<oid, oid_deleter>;
struct varbind_list_deleter {
    void operator()(varbind_list *list) const { free_varbind_list(list); }
};
using varbind_list_owner = std::unique_ptr<varbind_list, varbind_list_deleter>;
struct octet_string_deleter {
    void operator()(octet_string *string) const { free_octetstring(string); }
};
using octet_string_owner = std::unique_ptr<octet_string, octet_string_deleter>;

// The end of one search range (RFC 2741 5.2); its start is the name of the binding at the same
// position. A null end (no sub-identifiers) leaves the range open.
struct agentx_range_end {
    bool include = false;  // the start itself may be the answer (from the start OID's include byte)
    oid_owner end;
};

// What agentx_decode found in one whole PDU.
enum class agentx_outcome {
    decoded,      // the fields of its type are filled
    unsupported,  // a type no master sends to a subagent, or an unknown one: the header only
    malformed,    // the header only; smux_info says what was wrong (answer with parseError)
};

// One PDU from the master. Get, GetNext and GetBulk carry their search ranges as `bindings`
// (each named by the range's start, with a NULL value) and `ranges` (ends, same order), so the
// object methods read them as any request's varbinds. TestSet and Response carry `bindings`
// with their values.
struct agentx_pdu {
    agentx_header header;
    agentx_outcome outcome = agentx_outcome::unsupported;
    octet_string_owner context;  // only with AGENTX_NON_DEFAULT_CONTEXT
    varbind_list_owner bindings;
    std::vector<agentx_range_end> ranges;
    uint16_t non_repeaters = 0;    // GetBulk
    uint16_t max_repetitions = 0;  // GetBulk
    uint32_t sys_up_time = 0;      // Response
    uint16_t error = 0;            // Response
    uint16_t index = 0;            // Response
    uint8_t close_reason = 0;      // Close
};

// Whether data[0..size) starts with a whole PDU: 1 with its header and whole size in *total,
// 0 when more bytes are needed (also for a header cut short), -1 when the header cannot be
// framed (version, payload length not a multiple of 4 or beyond AGENTX_MAX_PAYLOAD) with the
// reason in smux_errno and smux_info: nothing after it can be framed either. A complete header
// that announces too much is refused before its payload arrives.
int agentx_frame(const uint8_t *data, size_t size, agentx_header *header, size_t *total);

// Decodes the first PDU of data[0..size). 1: one whole PDU of *used bytes, with pdu->outcome
// (for `malformed` smux_errno is SMUX_PROTOCOL_ERROR and smux_info has the reason); 0: more bytes
// are needed; -1: as agentx_frame. Nothing is allocated for an element before its size has been
// checked against its limit and the bytes that are left.
int agentx_decode(const uint8_t *data, size_t size, agentx_pdu *pdu, size_t *used);

// The ids of the header of a PDU the subagent sends; a Response copies the request's.
struct agentx_ids {
    uint32_t session_id = 0;
    uint32_t transaction_id = 0;
    uint32_t packet_id = 0;
};

// Builds one PDU in memory, header and payload, in network byte order (NETWORK_BYTE_ORDER set):
// the bytes are the same on every host, they read as the RFC's figures in a dump, and snmpd
// answers in the order of the Open, so its PDUs read the same way. Measuring and writing are
// the same pass; finish() sets the payload length from what was written. Anything a limit
// refuses marks the writer failed with the first reason.
class agentx_writer {
public:
    void header(uint8_t type, uint8_t flags, const agentx_ids &ids);
    void u8(uint8_t value);
    void u16(uint16_t value);
    void u32(uint32_t value);
    void u64(uint64_t value);
    // The compact prefix form for 1.3.6.1.p.* (1 <= p <= 255), as RFC 2741 5.1 allows; a null OID
    // (nullptr or no sub-identifiers) is four zero bytes.
    void object_id(const oid *id, bool include = false);
    // Length, bytes, zero padding to a multiple of 4; `limit` bounds the length.
    void octets(const void *data, size_t length, size_t limit = AGENTX_MAX_OCTET_STRING);
    void varbind(const variable_binding *binding);
    void varbinds(const varbind_list *list);
    void finish();

    bool failed() const { return !reason_.empty(); }
    const std::string &reason() const { return reason_; }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

    void fail(const std::string &reason);

private:
    std::vector<uint8_t> bytes_;
    std::string reason_;
};

// The PDUs a subagent sends (RFC 2741 6.2). A writer that cannot hold them is failed.
void agentx_encode_open(agentx_writer &out, const agentx_ids &ids, uint8_t timeout, const oid *identity,
                        const char *description);
void agentx_encode_close(agentx_writer &out, const agentx_ids &ids, uint8_t reason);
// range_subid 0: one subtree, no upper bound.
void agentx_encode_register(agentx_writer &out, const agentx_ids &ids, uint8_t timeout, uint8_t priority,
                            const oid *subtree);
void agentx_encode_unregister(agentx_writer &out, const agentx_ids &ids, uint8_t priority, const oid *subtree);
void agentx_encode_notify(agentx_writer &out, const agentx_ids &ids, const varbind_list *bindings);
void agentx_encode_ping(agentx_writer &out, const agentx_ids &ids);
void agentx_encode_response(agentx_writer &out, const agentx_ids &ids, uint32_t sys_up_time, uint16_t error,
                            uint16_t index, const varbind_list *bindings);

// The name of a PDU type ("get-next"), or "unknown"; for logs and corpus file names.
const char *agentx_type_name(uint8_t type);
