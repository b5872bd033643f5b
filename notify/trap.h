// Trap requests from agents into enterprise-specific SNMP traps and board packets; dump requests.
#pragma once

#include "mail/message.h"
#include "registry/record.h"
#include "smux/value.h"

// Status object of the host, read through the master with getone and sent in every trap.
constexpr const char *STATUS_OID_TEXT = "enterprises.619.11.2.11.1.0";

// Handles one trap request: mail notifications, then the trap over SMUX and to the board.
// 0 when the trap was sent, -1 when it was abandoned.
int handle_trap_request(const mail_reader &request);

// Each appends one varbind at the tail of the list; 0 or -1.
int build_varbind_sysname(varbind_list **list, varbind_list **tail);
int build_varbind_status(varbind_list **list, varbind_list **tail);
int build_varbind(varbind_list **list, varbind_list **tail, const registry_record *record,
                  const registry_item *item, const unsigned char *value);
void append_varbind(varbind_list **list, varbind_list **tail, varbind_list *cell);

int send_snmp_trap(int32_t trap_number, varbind_list *list);

// Prints the named record with all its items on standard output; 0 or -1.
int dump_object(const char *record_name);
