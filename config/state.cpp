// Definitions of the configuration results, all empty or zero when the daemon starts.
#include "config/state.h"

#include "config/cfg.h"

#include <cstdlib>

char registry_root[REGISTRY_ROOT_SIZE];
int8_t table_index_count = 0;
list_head registry_entries = nullptr;
int32_t registry_entry_count = 0;

int32_t debug_flag = 0;
list_head alarm_Q = nullptr;
list_head agent_table = nullptr;

void registry_map_reset()
{
    // Each pass takes the first entry off the list and frees it; the loop ends once list_remove
    // returns null, so an already empty list is harmless.
    while (void *entry = list_remove(&registry_entries, LIST_HEAD))
        free(entry);
    registry_root[0] = '\0';
    table_index_count = 0;
    registry_entry_count = 0;
}

void config_reset()
{
    registry_map_reset();
    while (void *entry = list_remove(&alarm_Q, LIST_HEAD))
        free(entry);
    // Agents are released with agent_record_free rather than free(), as agent_record records
    // require.
    while (void *agent = list_remove(&agent_table, LIST_HEAD))
        agent_record_free(static_cast<agent_record *>(agent));
    debug_flag = 0;
}
