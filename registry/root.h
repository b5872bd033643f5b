// The registry root and what lies beneath it. Records are read as root from directories that
// agents fill, so a name is only ever opened below the root, never through a symbolic link, and
// only a regular file is read as a record.
#pragma once

#include <dirent.h>

// A descriptor of the registry root that registry.mib names (the root's own path may be or hold a
// symbolic link), opened when first needed and again when the name changed or the directory was
// removed; -1 when it cannot be opened (no root named, or none there yet).
int registry_root_fd();

// Opens `name` beneath the registry root with `flags` and O_CLOEXEC, O_NOCTTY and O_NONBLOCK (a
// FIFO cannot stop the reader, a terminal never becomes the daemon's). The kernel resolves it
// (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS): an absolute name, a ".." that leaves
// the root or a symbolic link anywhere on the way fails with EXDEV or ELOOP. Returns the
// descriptor, or -1 with errno.
int registry_open(const char *name, int flags);

// The directory `name` beneath the registry root, opened as registry_open does; nullptr with errno.
DIR *registry_open_dir(const char *name);

// Whether the failure of a registry_open was the name leaving the root or passing a link.
bool registry_escape_errno(int error);

// Whether a record name that arrived in a message can name a record at all: not empty, not
// absolute, and no component empty or "..". What resolves it is still registry_open.
bool registry_name_confined(const char *name);

// Reads the record that a message names, for `request` ("Dump request", "Trap request"): a name
// that is not confined, or whose open leaves the root or passes a link, is refused with one log
// line (SMUX3039) and nothing read. nullptr then, and for a record that cannot be read otherwise,
// with *refused telling the two apart.
struct registry_record;
const registry_record *registry_read_named(const char *request, const char *name, bool *refused);
