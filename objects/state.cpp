// The object side's state as the daemon starts with it.
#include "objects/state.h"

#include "objects/objects.h"

uint8_t group_init_state = GROUP_INIT_NOT_READY;
std::unique_ptr<pairs_entry[]> pairs_table;
int32_t pairs_count = 0;
set_forwarder set_engine;
passed_over_cells passed_over_log;
