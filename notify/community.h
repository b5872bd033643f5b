// Finding a community that the host's SNMP agent accepts, from its own community file, and
// putting it on getone's command line as one quoted word.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

constexpr const char *COMMUNITY_FILE = "/etc/netmgt/snmpd.comm";

// A new copy (release with free) of the first community with which getone reads sysDescr.0, or
// nullptr. Tried in the order of community_order.
char *find_community();

// What one line of the community file names: the community, and whether its address is local
// (127.0.0.1 or 0.0.0.0, tried first).
struct community_line {
    std::string community;
    bool local;
};

// One line as fgets gives it ("ip community address access", white space between the fields);
// false for a comment ('#' first), a line whose first field is not "ip", an access of NONE (in
// any case), or a community whose quotes do not close. The community may be written in double
// quotes, so that it can hold white space; inside them \" is a double quote and \\ a backslash.
bool read_community_line(const char *line, community_line *out);

// The communities of the file in the order they are tried: the local ones as they are read, then
// the others, the last read first. Lines are read 127 characters at a time, so a longer line is
// read as several.
std::vector<std::string> community_order(FILE *file);

// `text` as one word for /bin/sh, whatever bytes it holds: in single quotes, each single quote
// written as '\''.
std::string shell_quoted(const std::string &text);

// Runs getone with `format`, whose one %s takes `community` quoted by shell_quoted, into `output`
// (512 bytes); true when it ran and answered with a value.
bool getone_answers(const char *format, const char *community, char *output);
