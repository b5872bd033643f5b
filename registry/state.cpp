// Definitions of the data registry's process-wide state, all empty when the daemon starts.
#include "registry/state.h"

std::unique_ptr<unsigned char[]> registry_buffer;
size_t registry_buffer_size = 0;
registry_record registry_current = {};
registry_root_dir registry_root_handle;

int32_t registry_instance_buffer[INSTANCE_MAX];

row_index registry_rows;
std::unique_ptr<DIR, registry_dir_closer> registry_scan_dir;
