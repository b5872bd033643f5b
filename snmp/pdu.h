// The SNMPv1 PDUs and message of RFC 1157, encoded with the BER writer and decoded with its
// bounded reader.
#pragma once

#include "snmp/ber.h"
#include "snmp/oid.h"
#include "snmp/value.h"

#include <cstddef>
#include <cstdint>
#include <string>

// SNMPv1 PDU tags; over SMUX they are also the event tags.
constexpr int SNMP_GET = 0xa0;         // 160
constexpr int SNMP_GET_NEXT = 0xa1;    // 161
constexpr int SNMP_GET_RESPONSE = 0xa2;// 162
constexpr int SNMP_SET = 0xa3;         // 163
constexpr int SNMP_TRAP = 0xa4;        // 164

// Writes `id` as an OID of `tag`; a null id fails the writer.
void write_oid(ber_writer &out, uint8_t tag, const oid *id);
void encode_trap(ber_writer &out, const oid *enterprise, const uint8_t agent_address[4], int generic,
                 int specific, uint32_t time_stamp, const varbind_list *bindings);

// A get, get-next, get-response or set PDU with its bindings (a missing name fails the writer).
void encode_request(ber_writer &out, int tag, const request_pdu *pdu);

// The bare request PDU content of tags 160 to 163 (request-id, error-status, error-index,
// bindings), decoded from `content`; null on malformed input.
request_pdu *decode_request(ber_reader content);

// SNMPv1 messages over UDP (getone): version 0, community, one PDU.
constexpr int SNMP_VERSION_1 = 0;
void snmp_encode_message(ber_writer &out, const std::string &community, int tag, const request_pdu *pdu);
// Returns 0 with the PDU's tag and content (release with free_request_pdu), or -1.
int snmp_decode_message(const uint8_t *data, size_t size, std::string *community, int *tag,
                        request_pdu **pdu);
