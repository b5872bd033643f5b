// Finding a community that the host's SNMP agent accepts, from its own community file. getone
// reads the community on its standard input: a command line is visible to every user.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

constexpr const char *COMMUNITY_FILE = "/etc/netmgt/snmpd.comm";

// A new copy (release with free) of the first community with which getone reads sysDescr.0, or
// nullptr. Tried in the order of community_order.
char *find_community();

// What one line of the community file names: the community, whether its address is local
// (127.0.0.1 or 0.0.0.0, tried first), and whether its access allows writing (an access with
// WRITE in it, or RW, in any case): such a community is tried only after every read-only one.
struct community_line {
    std::string community;
    bool local;
    bool writable;
};

// One line as fgets gives it ("ip community address access", white space between the fields);
// false for a comment ('#' first), a line whose first field is not "ip", an access of NONE (in
// any case), or a community whose quotes do not close. The community may be written in double
// quotes, so that it can hold white space; inside them \" is a double quote and \\ a backslash.
bool read_community_line(const char *line, community_line *out);

// The communities of the file in the order they are tried: the read-only ones before the
// writable ones; within each, the local ones as they are read, then the others, the last read
// first. Lines are read 127 characters at a time, so a longer line is read as several.
std::vector<std::string> community_order(FILE *file);

// getone's output area.
constexpr size_t GETONE_OUTPUT_SIZE = 512;
// Runs "getone 127.0.0.1 - OID" without a shell, the community and a newline on its standard
// input, into `output` (GETONE_OUTPUT_SIZE bytes); true when it ran and answered with a value.
bool getone_answers(const char *oid, const char *community, char *output);
