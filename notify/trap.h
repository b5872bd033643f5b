// Trap requests from agents into enterprise-specific SNMP traps and board packets.
#pragma once

#include "registry/record.h"
#include "snmp/value.h"

#include <cstdint>
#include <string>
#include <vector>

// Status object of the host, read through the master with getone and sent in every trap.
constexpr const char *STATUS_OID_TEXT = "enterprises.619.11.2.11.1.0";

// One trap request as the mail dispatcher decoded it from an agent's message.
struct trap_request {
    char record_name[REGISTRY_NAME_SIZE] = "";  // the record whose items go into the trap
    bool name_terminated = false;  // false: the message's name field held no terminator
    int32_t trap_number = 0;
    std::vector<int32_t> item_positions;  // positions in the record's item table, in trap order
    std::string text;                     // for the mail notifications; may be empty
};

// Handles one trap request: mail notifications, then the trap over SMUX and to the board.
// 0 when the trap was sent, -1 when it was abandoned.
int handle_trap_request(const trap_request &request);

// Each appends one varbind at the tail of the list; 0 or -1.
int build_varbind_sysname(varbind_list **list, varbind_list **tail);
int build_varbind_status(varbind_list **list, varbind_list **tail);
int build_varbind(varbind_list **list, varbind_list **tail, const registry_record *record,
                  const registry_item *item, const unsigned char *value);
void append_varbind(varbind_list **list, varbind_list **tail, varbind_list *cell);

// Sends the trap of `request` with the varbinds of `list` (host name, status, then one for each of
// the request's items) through trap_transport. Items that would not fit one message are dropped
// from the end, with a line (SMUX3042); the list itself keeps them. 0, or -1 when the send failed.
int send_snmp_trap(const trap_request &request, varbind_list *list);
