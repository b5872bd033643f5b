// Platform layer: the connection of an AgentX subagent (RFC 2741) to its master, over the Unix
// stream socket or TCP address that $QUORVELSMUXD_AGENTX names. It moves whole PDUs; what they
// mean (the session id, requests and answers) is the caller's. Usable from a select() loop:
// xselect (lib/stream.h) knows its buffered PDUs as it knows the SMUX session's.
#pragma once

#include "agentx/pdu.h"

// Starts a non-blocking connection to the master, replacing any earlier one. A non-zero `debug`
// logs every PDU in hex on standard error. Returns the descriptor (close-on-exec; writable once
// the connection is made), or -1: SMUX_NO_CONNECTION when no AgentX master is configured,
// SMUX_BAD_ARGUMENT when $QUORVELSMUXD_AGENTX is malformed, SMUX_SYSTEM_ERROR when the connect
// failed at once (no socket there, refused).
int agentx_connect(int debug);

// The descriptor of the connection, or -1 when there is none.
int agentx_descriptor();

// 1 once the connection is made, 0 while it is being made, -1 when it failed (the connection is
// dropped; smux_info says why) or there is none.
int agentx_connected();
// A connect still in progress took too long: that address is given up as timed out, and the next
// one tried. As agentx_connected: 0 while the next one connects, -1 when none is left.
int agentx_connect_expired();

// Sends one PDU that `out` holds, whole, within a bounded time. -1: SMUX_NO_CONNECTION,
// SMUX_NOT_YET while the connection is being made (nothing sent), SMUX_BAD_ARGUMENT for a failed
// writer (its reason in smux_info), SMUX_LOST when sending failed or stalled: part of a PDU may
// have gone out, so the connection is dropped.
int agentx_send(const agentx_writer &out);

// The next PDU from the master into `*pdu`, waiting up to `seconds` (0: not at all) for bytes;
// a signal ends the wait early.
// Returns 0 with a PDU, which may be `unsupported` or `malformed` (smux_info has the reason) for
// the caller to answer; -1 with SMUX_NOT_YET when no whole PDU is there yet (the bytes are kept);
// -1 with SMUX_NO_CONNECTION when there is no connection (or it failed while being made), with
// SMUX_NOT_YET also while it is being made. A lost connection is a close PDU with
// a zero header: reason shutdown for the end of stream, other for a reset or a read error, parse
// error for bytes that cannot be framed; smux_info says which. After any close PDU, also one the
// master sent, the connection is dropped. When `bytes` is not null it receives the PDU's bytes
// as they came (empty for a lost connection), for captures and logs.
int agentx_receive(agentx_pdu *pdu, int seconds, std::vector<uint8_t> *bytes = nullptr);

// Whether agentx_receive has a PDU or a loss to hand out without reading the socket.
bool agentx_buffered();

// Drops the connection without a word (after sending a Close, or when giving up).
void agentx_disconnect();
