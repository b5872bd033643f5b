// The SMUX PDUs of RFC 1227 that a peer sends and receives.
#pragma once

#include "snmp/ber.h"
#include "snmp/oid.h"
#include "snmp/pdu.h"
#include "snmp/value.h"

#include <cstddef>
#include <cstdint>

// PDU identifier octets, which are also the SMUX event tags (with the SNMP ones of snmp/pdu.h).
constexpr int SMUX_OPEN = 0x60;        // 96
constexpr int SMUX_CLOSE = 0x41;       // 65
constexpr int SMUX_RREQ = 0x62;        // 98
constexpr int SMUX_RRSP = 0x43;        // 67
constexpr int SMUX_SOUT = 0x44;        // 68

// RFC 1227 ClosePDU reasons.
constexpr int SMUX_CLOSE_GOING_DOWN = 0;
constexpr int SMUX_CLOSE_PROTOCOL_ERROR = 3;
constexpr int SMUX_CLOSE_AUTHENTICATION_FAILURE = 5;

// snmpd accepts at most this many bytes in one PDU from a peer; a longer one wedges the session.
constexpr size_t SMUX_MAX_PDU = 1500;

// One decoded PDU from the master. `value` is the close reason (65), the registration answer
// (67: -1 refused, else the priority granted), or commit 0 / rollback 1 (68). `request` holds
// the PDU of tags 160 to 163. Other tags arrive with only the tag. A PDU that cannot be decoded
// arrives `malformed`, with its first octet as the tag and nothing else; a close event for a
// connection that broke (a reset, a read error) rather than ended arrives `lost`.
struct smux_event {
    int tag;
    int value;
    request_pdu *request;
    bool malformed = false;
    bool lost = false;
};

// Decodes the one PDU that fills data[0..size). Returns 0 with the event (the caller releases
// its request with free_request_pdu), or -1 with the reason in smux_errno and smux_info.
int smux_decode_pdu(const uint8_t *data, size_t size, smux_event *event);

// The SMUX PDUs a peer sends. A writer that cannot hold them (or holds an invalid OID) is failed.
void encode_open(ber_writer &out, const oid *identity, const char *description, const void *password,
                 size_t password_length);
void encode_close(ber_writer &out, int reason);
void encode_register(ber_writer &out, const oid *subtree, int priority, int operation);
