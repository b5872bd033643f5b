// Platform layer: peers file lookup. Fields are separated by blanks or tabs and may be quoted;
// '#' starts a comment line; lines that cannot be read are skipped.
#include "snmp/peer.h"

#include "lib/fd.h"
#include "lib/host.h"
#include "snmp/error.h"
#include "snmp/state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// Peer lines are short; a longer one is skipped whole instead of being read as two.
static constexpr size_t PEERS_MAX_LINE = 1024;
static constexpr size_t PEERS_MAX_FIELDS = 4;

static const char *const PEERS_FILE = "/etc/netmgt/snmpd.peers";

// Splits a line into fields; a field in double quotes may be empty or hold blanks.
// Returns false for an unterminated quote or too many fields.
static bool split_fields(const char *line, std::vector<std::string> *fields)
{
    const char *p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            p++;
        if (*p == '\0')
            return true;
        if (fields->size() == PEERS_MAX_FIELDS)
            return false;
        std::string field;
        if (*p == '"') {
            const char *close = strchr(p + 1, '"');
            if (close == nullptr)
                return false;
            field.assign(p + 1, close);
            p = close + 1;
        } else {
            while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
                field.push_back(*p++);
        }
        fields->push_back(field);
    }
}

static bool parse_priority(const std::string &text, int *priority)
{
    if (text.empty() || text.size() > 10)
        return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > 0x7fffffffL)
        return false;
    *priority = static_cast<int>(value);
    return true;
}


// An entry from a line's fields, or null when they do not form one.
static peer_entry *entry_from(const std::vector<std::string> &fields)
{
    uint32_t ids[OID_MAX_LENGTH];
    int priority = -1;
    if (fields.size() < 3)
        return nullptr;
    int count = oid_parse_numeric(fields[1].c_str(), ids);
    if (count < 2 || (fields.size() == 4 && !parse_priority(fields[3], &priority)))
        return nullptr;
    oid *identity = oid_from(ids, count);
    if (identity == nullptr)
        return nullptr;
    return new peer_entry{fields[0], identity, fields[2], priority};
}

peer_entry *peer_lookup(const char *file, const char *name)
{
    peer_found_entry.reset();
    if (name == nullptr) {
        smux_fail(SMUX_BAD_ARGUMENT, "no peer name");
        return nullptr;
    }
    unique_file in(fopen(file, "r"));
    if (!in) {
        smux_fail(SMUX_BAD_FILE, "%s: %s", file, strerror(errno));
        return nullptr;
    }
    char line[PEERS_MAX_LINE + 2];
    bool skipping = false;  // inside the rest of an overlong line
    while (fgets(line, sizeof line, in.get()) != nullptr) {
        bool whole = strchr(line, '\n') != nullptr || feof(in.get());
        bool skip = skipping || !whole;
        skipping = !whole;
        if (skip || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        if (!split_fields(line, &fields) || fields.empty() || fields[0] != name)
            continue;
        peer_entry *entry = entry_from(fields);
        if (entry != nullptr) {
            peer_found_entry.reset(entry);
            return entry;
        }
    }
    smux_fail(SMUX_BAD_FILE, "no entry for %s in %s", name, file);
    return nullptr;
}

peer_entry *getsmuxEntrybyname(const char *name)
{
    std::string file = host_path(PEERS_FILE);
    return peer_lookup(file.c_str(), name);
}
