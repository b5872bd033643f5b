// The SNMP layer's state as the daemon starts with it.
#include "snmp/state.h"

int smux_errno = 0;
char smux_info[SMUX_INFO_SIZE] = "";

std::unique_ptr<mib_tree> mib_tree_state;
object_instance mib_current_instance;
std::unique_ptr<oid, void (*)(oid *)> mib_owned_name(nullptr, free_oid);

std::unique_ptr<peer_entry, peer_entry_deleter> peer_found_entry;

const std::chrono::steady_clock::time_point smux_process_start = std::chrono::steady_clock::now();
