// Process-wide state of the data registry: the shared record buffer and the view of the record
// in it, and the storage that instance resolution hands out.
#pragma once

#include "registry/instance.h"
#include "registry/record.h"
#include "registry/rows.h"

#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <memory>

// The one record buffer: every read goes here, so a record is valid until the next read. It
// grows when a larger record comes and is otherwise kept for the life of the process.
extern std::unique_ptr<unsigned char[]> registry_buffer;
extern size_t registry_buffer_size;
// What registry_read returned last; all pointers null after a failed read.
extern registry_record registry_current;

// registry_instance's result: the instance of a get or set, or the row a get-next found.
extern int32_t registry_instance_buffer[INSTANCE_MAX];

// The index of table rows (registry/rows.h).
extern row_index registry_rows;

// The directory that dir_next is reading, open from its first call until it is exhausted.
struct registry_dir_closer {
    void operator()(DIR *dir) const { closedir(dir); }
};
extern std::unique_ptr<DIR, registry_dir_closer> registry_scan_dir;
