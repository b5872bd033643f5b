// Finding a community that the host's SNMP agent accepts, from its own community file.
#pragma once

constexpr const char *COMMUNITY_FILE = "/etc/netmgt/snmpd.comm";

// A new copy (release with free) of the first community with which getone reads sysDescr.0, or
// nullptr. Lines for 127.0.0.1 and 0.0.0.0 are tried as they are read; other addresses afterwards,
// the last read first.
char *find_community();

// Runs getone for `oid` with `community` (quoted or not, as the command line asks) into `output`
// (512 bytes); true when it ran and answered with a value.
bool getone_answers(const char *format, const char *community, char *output);
