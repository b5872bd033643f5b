// The registry map file registry.mib: the registry root, the table index count and one pairs entry
// per served MIB object. The results go to the registry variables of config/state.h.
#pragma once

#include "config/scan.h"

// Keyword codes of registry.mib.
constexpr int KEYWORD_REGISTRY = 40;
constexpr int KEYWORD_ITEM = 41;  // reserved: starts no statement
constexpr int KEYWORD_SCALAR = 42;
constexpr int KEYWORD_TABLE = 43;
constexpr int KEYWORD_TABLE_INDEX = 44;

// Reads the file (the daemon passes "registry.mib"); 0, or -1 when the keyword table could not be
// built, the file could not be read to its end, or any error was reported. A missing registry
// root, name or type ends the process.
int parse_registry_map(const config_source &source);
// One entry line: sub-path string, name string, SCALAR or TABLE; the current token is the sub-path.
void parse_registry_entry();
