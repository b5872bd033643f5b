// The core's state as the daemon starts with it.
#include "core/state.h"

#include "core/manager.h"
#include "core/smux_adapter.h"

// Each row starts with a null subtree, which bind_groups fills; loops stop at the final row's null
// name. All five rows share sync_zlm, and commit_or_rollback calls it on the first bound row only.
smux_group group_table[GROUP_COUNT + 1] = {
    {"zlmDriveArray", nullptr, MODE_READ_WRITE, sync_zlm},
    {"zlmScsi", nullptr, MODE_READ_WRITE, sync_zlm},
    {"zlmSbScsiBus", nullptr, MODE_READ_WRITE, sync_zlm},
    {"zlmSsStorageSys", nullptr, MODE_READ_WRITE, sync_zlm},
    {"zlmFibreArray", nullptr, MODE_READ_WRITE, sync_zlm},
    {nullptr, nullptr, 0, nullptr},
};

int master_fd = -1;
int session_opened = 0;
smux_group *current_group = nullptr;
int session_registered_any = 0;
int session_given_up = 0;
bool reconnect_at_once = false;
session_outage_state session_outage;
bool session_serving = false;
std::deque<held_trap> traps_waiting;
std::deque<held_trap> traps_unanswered;
size_t traps_held_bytes = 0;
unsigned long traps_dropped = 0;
int session_registered_count = 0;
int service_notify_failed = 0;
request_pdu *smux_set = nullptr;
kept_peer smux_peer;
manager_progress manager_start;
// SMUX unless choose_transport picks AgentX; start_daemon connects through whatever this points
// to.
const session_transport *transport = &SMUX_TRANSPORT;
agentx_session_state agentx_state;
