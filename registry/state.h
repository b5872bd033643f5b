// Process-wide state of the data registry: the shared record buffer and the view of the record
// in it, and the storage that instance resolution hands out.
#pragma once

#include "lib/fd.h"
#include "registry/instance.h"
#include "registry/record.h"
#include "registry/rows.h"

#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <memory>
#include <string>

// The one record buffer: every read goes here, so a record is valid until the next read. It
// grows when a larger record comes and is kept while it holds at most REGISTRY_BUFFER_KEEP bytes;
// a larger one is given back at the next read of a usual record.
extern std::unique_ptr<unsigned char[]> registry_buffer;
extern size_t registry_buffer_size;
// The registry root as registry_root_fd opened it last: the name it had then, and its descriptor.
struct registry_root_dir {
    std::string name;
    unique_fd fd;
};
extern registry_root_dir registry_root_handle;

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
