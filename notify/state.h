// What event notification keeps from one trap request to the next.
#pragma once

#include "snmp/value.h"

#include <chrono>
#include <cstddef>

constexpr size_t HOST_NAME_CACHE_SIZE = 80;  // "uname -n"'s first line, 79 characters at most

// The host's name for sysName.0, fetched once (again only while it comes out empty).
extern char host_name_cache[HOST_NAME_CACHE_SIZE];
// The enterprise status value, and whether it has been fetched for good. While it has not, it is
// searched for again at a trap at or after status_search_due, at most once a minute.
extern long enterprise_status;
extern bool status_fetched;
extern std::chrono::steady_clock::time_point status_search_due;
// 1 while no failure to reach the board has been reported since the last success.
extern int ppp_report_flag;

// How a trap reaches the master: the SMUX session's Trap-PDU (smux_trap), unless the daemon chose
// AgentX at start. 0, or -1 with smux_errno and smux_info set.
using trap_sender = int (*)(int generic, int specific, const varbind_list *bindings);
extern trap_sender trap_transport;
// Whether the chosen transport's encoder takes a trap of these bindings in one message (smux_trap_fits
// unless the daemon chose AgentX at start): the items that would not fit are dropped before the send.
using trap_fit_check = bool (*)(int generic, int specific, const varbind_list *bindings);
extern trap_fit_check trap_fits;
