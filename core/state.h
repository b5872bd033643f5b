// Process-wide state of the daemon core: the group table and the SMUX session's state.
#pragma once

#include "core/groups.h"

// The five groups in registration order, closed by a row whose name is null; the set-up fills
// each row's subtree.
extern smux_group group_table[GROUP_COUNT + 1];

// smux_fd is -1 without a connection; smux_opened is 0 from smux_init until the open PDU went
// out. current_group is the row whose registration answer is awaited (the closing row once all
// were answered). smux_registered_any and smux_given_up are never cleared.
extern int smux_fd;
extern int smux_opened;
extern smux_group *current_group;
extern int smux_registered_any;
extern int smux_given_up;

// The daemon's peer entry, kept from the set-up for every later open.
extern kept_peer smux_peer;
