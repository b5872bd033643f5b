// libFuzzer target for the MIB definitions file: any bytes as quorvelsmuxd.defs, read into a fresh
// tree each time. A failed read leaves the tree as it was; a good one leaves a tree whose walk,
// name lookups and instance lookups agree.
#include "snmp/error.h"
#include "snmp/mib.h"
#include "snmp/state.h"

#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

struct defs_file {
    defs_file() : fd(memfd_create("quorvelsmuxd.defs", 0)) { snprintf(path, sizeof path, "/proc/self/fd/%d", fd); }
    int fd;
    char path[64];
};

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

id_key key_of(const oid *id) { return id_key(id->elements, id->elements + id->count); }

size_t type_count() { return mib_tree_state ? mib_tree_state->types.size() : 0; }

void check_tree()
{
    size_t walked = 0;
    const object_type *previous = nullptr;
    for (object_type *type = mib_first(); type != nullptr; type = type->next, walked++) {
        check(walked < type_count());
        check(previous == nullptr || key_of(previous->id) < key_of(type->id));
        check(text2obj(type->name.c_str()) == type);
        object_instance *instance = name2inst(type->id);
        check(instance != nullptr && instance->type == type);
        previous = type;
    }
    check(walked == type_count() && mib_tree_state->by_name.size() == walked &&
          mib_tree_state->by_id.size() == walked);
}

ssize_t discard(void *, const char *, size_t size) { return static_cast<ssize_t>(size); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A refused line is logged for every such input; libFuzzer took its own copy of the old
    // stream pointer at start, and sanitizer reports go to descriptor 2, so both stay.
    if (FILE *quiet = fopencookie(nullptr, "w", {nullptr, discard, nullptr, nullptr}))
        stderr = quiet;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static defs_file file;
    if (file.fd < 0 || ftruncate(file.fd, 0) != 0 || pwrite(file.fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    // Each input starts from the built-in tree alone.
    mib_owned_name.reset();
    mib_tree_state.reset();
    mib_first();
    size_t built_in = type_count();
    if (readobjects(file.path) != 0)
        check(smux_errno == SMUX_BAD_FILE && type_count() == built_in);
    check_tree();
    return 0;
}
