// Directory entries for the row scan, one name per call.
#include "registry/instance.h"
#include "registry/root.h"
#include "registry/state.h"

#include <cstring>

const char *dir_next(const char *dir)
{
    if (registry_scan_dir == nullptr) {
        registry_scan_dir.reset(registry_open_dir(dir));
        if (registry_scan_dir == nullptr)
            return nullptr;
    }
    while (const dirent *entry = readdir(registry_scan_dir.get())) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        // Row file names have at most 59 characters. A longer name is passed over, not cut:
        // the cut name could be another row's.
        if (strnlen(name, DIR_NAME_MAX + 1) > DIR_NAME_MAX)
            continue;
        return name;
    }
    registry_scan_dir.reset();
    return nullptr;
}
