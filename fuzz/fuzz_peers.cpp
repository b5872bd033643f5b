// libFuzzer target for the peers file: any bytes as snmpd.peers, looked up by the daemon's name and
// by the input's first word. An entry that comes back must be one the session can use as it is.
#include "snmp/error.h"
#include "snmp/peer.h"
#include "snmp/state.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct peers_file {
    peers_file() : fd(memfd_create("snmpd.peers", 0)) { snprintf(path, sizeof path, "/proc/self/fd/%d", fd); }
    int fd;
    char path[64];
};

constexpr size_t NAME_MAX_LENGTH = 64;  // longer first words are looked up cut, which finds nothing

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// The input's first word up to a blank, tab, newline or quote, as a name to look up.
std::string first_word(const uint8_t *data, size_t size)
{
    std::string word;
    for (size_t i = 0; i < size && word.size() < NAME_MAX_LENGTH; i++) {
        char c = static_cast<char>(data[i]);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\0')
            break;
        word.push_back(c);
    }
    return word;
}

void look_up(const char *path, const std::string &name)
{
    peer_entry *entry = peer_lookup(path, name.c_str());
    if (entry == nullptr) {
        check(smux_errno == SMUX_BAD_FILE && !peer_found_entry);
        return;
    }
    check(entry == peer_found_entry.get() && entry->name == name);
    check(entry->identity != nullptr && entry->identity->count >= 2 && entry->identity->count <= OID_MAX_LENGTH);
    check(entry->priority >= -1);
    // A password is one field of one line.
    check(entry->password.find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static peers_file file;
    if (file.fd < 0 || ftruncate(file.fd, 0) != 0 || pwrite(file.fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    look_up(file.path, "quorvelsmuxd");
    look_up(file.path, first_word(data, size));
    return 0;
}
