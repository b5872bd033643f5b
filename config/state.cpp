// Definitions of the configuration results, all empty or zero when the daemon starts.
#include "config/state.h"

char registry_root[REGISTRY_ROOT_SIZE];
int8_t table_index_count = 0;
list_head registry_entries = nullptr;
int32_t registry_entry_count = 0;

int32_t debug_flag = 0;
list_head alarm_Q = nullptr;
list_head agent_table = nullptr;
