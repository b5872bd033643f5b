// The registry root's descriptor and the confined opens beneath it. openat2 is used rather than a
// walk with O_NOFOLLOW per component: the kernel checks every component, ".." included, in the one
// call that opens the file, so a rename or a link made between the checks cannot lead outside;
// and one call replaces the change into the root that every lookup used to make.
#include "registry/root.h"

#include "config/state.h"
#include "lib/log.h"
#include "registry/field.h"
#include "registry/record.h"
#include "registry/state.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A directory that was removed keeps its descriptor but no name: the root was made anew.
bool still_linked(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

}  // namespace

int registry_root_fd()
{
    field_text root(registry_root);
    if (registry_root_handle.fd && registry_root_handle.name == root.text && still_linked(registry_root_handle.fd.get()))
        return registry_root_handle.fd.get();
    registry_root_handle.name = root.text;
    registry_root_handle.fd.reset(root.text[0] == '\0' ? -1 : open(root.text, O_PATH | O_DIRECTORY | O_CLOEXEC));
    return registry_root_handle.fd.get();
}

int registry_open(const char *name, int flags)
{
    int root = registry_root_fd();
    if (root < 0)
        return -1;
    open_how how = {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, root, name, &how, sizeof how));
}

DIR *registry_open_dir(const char *name)
{
    int fd = registry_open(name, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return nullptr;
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return dir;
}

bool registry_escape_errno(int error)
{
    return error == EXDEV || error == ELOOP;
}

bool registry_name_confined(const char *name)
{
    if (name == nullptr || name[0] == '\0' || name[0] == '/')
        return false;
    for (const char *component = name;;) {
        size_t length = strcspn(component, "/");
        if (length == 0 || (length == 2 && component[0] == '.' && component[1] == '.'))
            return false;
        if (component[length] == '\0')
            return true;
        component += length + 1;
    }
}

const registry_record *registry_read_named(const char *request, const char *name, bool *refused)
{
    *refused = !registry_name_confined(name);
    const registry_record *record = *refused ? nullptr : registry_read(name);
    if (record == nullptr && !*refused)
        *refused = registry_escape_errno(errno);
    if (*refused) {
        // The name is the sender's text: shown, but never as control characters in the log.
        std::string shown(name != nullptr ? name : "");
        for (char &c : shown)
            if (!isprint(static_cast<unsigned char>(c)))
                c = '?';
        log_printf(stderr, "%s: %s refused: record name \"%s\" leaves the registry root  (SMUX3039)\n", PROGRAM_NAME,
                   request, shown.c_str());
    }
    return record;
}
