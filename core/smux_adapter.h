// The SMUX wire adapter of the session (core/session.h): the open, one registration, the
// dispatch of the master's PDUs, the cold start, and the deregistration at shutdown.
#pragma once

#include "core/session.h"

// Starts the SMUX connection: the descriptor, or -1 (the session waits for the master; a malformed
// address asks for the shutdown after SMUX4000).
int smux_connect();
// The connection is writable: sends the open, and the registrations begin.
void smux_start_open();
bool smux_send_register(const smux_group &group);
// The cold-start trap; a failed send ends the session, anything else the daemon.
void smux_announce();
// Closes the session that registered nothing.
void smux_give_up();
// host:port of the master.
std::string smux_address();
// The connection is readable: takes one PDU from the master and acts on it.
void smux_receive();
// Answers the SetRequest that waits (smux_set) once the set engine decided it.
void smux_set_poll();
// Whether the next PDU may be taken from the master: not while a set waits for its answer.
bool smux_can_receive();
// A send anywhere (a trap among them) that found the connection broken has dropped it in the
// platform layer: the session is then over, and the loop connects again later.
void smux_check_connection();
// Deregisters every group and closes the session; failures change nothing.
void smux_shutdown();
// A trap as a Trap-PDU; no answer comes (*packet is 0).
int smux_notify(int generic, int specific, const varbind_list *bindings, uint32_t *packet);
// The groups' commitOrRollback method: 0 commits the accepted sets, 1 rolls them back; anything
// else is logged (SMUX4014). Returns 0, or -1 for an unknown command (the session then ends).
int sync_zlm(int command);
