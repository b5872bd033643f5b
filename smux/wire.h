// Platform layer: the one SMUX session with the master (RFC 1227, peer side) over TCP.
// Every call fails without effect (-1, smux_errno SMUX_NO_CONNECTION) when there is no session.
#pragma once

#include "lib/stream.h"
#include "smux/pdu.h"

#include <sys/select.h>

// The enterprise and agent address of every trap the layer sends.
constexpr const char *SMUX_TRAP_ENTERPRISE = "1.3.6.1.4.1.619";

// Starts a non-blocking TCP connection to the master (127.0.0.1:199 or $QUORVELSMUXD_SMUX),
// with TCP_NODELAY, replacing any earlier session. A non-zero `debug` logs every PDU in hex on
// standard error. Returns the descriptor, which becomes writable when the connection is made.
int smux_init(int debug);

// Sends the OpenPDU once the connection is made. -1 with SMUX_NOT_YET while it is still being
// made. The answer to a refused open is a close event (reason 5) from smux_wait.
int smux_simple_open(const oid *identity, const char *description, const char *password, int length);

// Sends a registration request for `subtree` (mode 0 delete, 1 read-only, 2 read-write); the
// answer arrives as event 67. Fails without effect with no open session or a null subtree.
int smux_register(const oid *subtree, int priority, int mode);

// One event from the master, waiting up to `seconds` (0: not at all) for bytes. Returns 0 with
// `*event` pointing at it (valid until the next smux_wait); -1 with SMUX_NOT_YET when no whole
// PDU is there yet (the bytes are kept). An end of stream from the master is a close event
// (reason 0, going down), and so is a reset or read error (marked `lost`, smux_info says why);
// after any close event the layer has closed its connection. Bytes that are no SMUX PDU come
// as a `malformed` event; nothing after them is read.
int smux_wait(smux_event **event, int seconds);

// Sends the PDU as a GetResponse. An answer beyond the master's 1500 bytes is replaced by a
// tooBig answer (same request-id and names, NULL values) and logged; the session stays usable.
int smux_response(request_pdu *pdu);

// Sends an SNMPv1 Trap-PDU (enterprise 1.3.6.1.4.1.619, agent address 127.0.0.1, time stamp in
// hundredths of a second since the process started). -1 with SMUX_TOO_BIG when it would exceed
// the master's limit, or holds a string longer than MAX_OCTET_STRING; the list stays the caller's.
int smux_trap(int generic, int specific, const varbind_list *bindings);
// Whether smux_trap would take the bindings rather than refuse them as SMUX_TOO_BIG: the Trap-PDU
// is encoded and measured, with or without a session.
bool smux_trap_fits(int generic, int specific, const varbind_list *bindings);

// Sends a ClosePDU with `reason` (when the open went out) and drops the connection.
int smux_close(int reason);

// The descriptor of the connection the layer holds, or -1: a failed send drops the connection
// (SMUX_LOST), whoever made it, so the caller learns here that its session is gone.
int smux_descriptor();

