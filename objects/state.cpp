// The object side's state as the daemon starts with it.
#include "objects/state.h"

#include "objects/objects.h"

uint8_t group_init_state = GROUP_INIT_NOT_READY;
std::unique_ptr<pairs_entry[]> pairs_table;
int32_t pairs_count = 0;
pending_set_list pending_sets;
bool sets_in_background = false;
set_request_waiting set_waiting;
pending_set_list commit_queue;
bool commit_sent_any = false;
agentx_test_set_state agentx_set;
