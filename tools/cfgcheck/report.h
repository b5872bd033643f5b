// The checker's output: one record a line, texts in double quotes with C escapes, so that every
// line can be read back by a script (see docs/configuration.md).
#pragma once

#include <cstdio>

// mailcfg "PATH" status S, then debug, one agent line per agent and one mail line per command.
void report_mailcfg(FILE *out, const char *path, int status);
// registry.mib "PATH" status S, then registry, table_index, one entry line per entry and entries.
void report_registry_map(FILE *out, const char *path, int status);
