// The agent configuration file mailcfg: the agent record and alarm_Q entry it yields, its keywords,
// and its reader. The results go to agent_table, alarm_Q and debug_flag (config/state.h).
#pragma once

#include "config/scan.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

constexpr size_t AGENT_NAME_SIZE = 256;      // also holds the longer names that connecting agents send
constexpr size_t AGENT_CONFIG_NAME_SIZE = 80;  // a configured program name: 79 characters
constexpr int AGENT_ARG_MAX = 10;            // arguments passed to a configured agent program
constexpr size_t AGENT_ARG_SIZE = 256;       // any string token fits
constexpr size_t AGENT_DROPPED_ARG_SIZE = 80;  // arguments after the tenth are only checked

// One storage agent: configured (mailbox -1 until it connects) or connected. The arguments stand
// from the first slot on without gaps; the first null slot ends them.
struct agent_record {
    int32_t mailbox;
    pid_t pid;  // of a connected agent: the daemon's child that connected, 0 when not known
    char name[AGENT_NAME_SIZE];
    char *args[AGENT_ARG_MAX];  // each allocated to its text's length, owned by the record
    uint8_t arg_count;
};

// A zeroed record with mailbox -1 and no arguments, from config_alloc_seam; null when out of memory.
agent_record *agent_record_alloc();
// Frees the record and its arguments.
void agent_record_free(agent_record *agent);

constexpr size_t ALARM_COMMAND_SIZE = 512;  // 511 characters; a string token never reaches it
constexpr size_t ALARM_ENTRY_ALLOC = 604;   // what one entry has always taken; its failure report quotes it

// One mail notification command: every trap text is handed to it.
struct alarm_entry {
    uint8_t kind;            // KEYWORD_MAIL for every entry that mailcfg makes
    char *command_ref;       // the entry's own command field
    char command[ALARM_COMMAND_SIZE];
};
static_assert(sizeof(alarm_entry) <= ALARM_ENTRY_ALLOC);

// alarm_Q entries are released with free().

// Keyword codes of mailcfg.
constexpr int KEYWORD_DEBUG = 30;
constexpr int KEYWORD_AGENT = 34;
constexpr int KEYWORD_MAIL = 58;

// Reads the file (the daemon passes "../../mailcfg"); 0, or -1 when the keyword table could not be
// built, the file could not be read to its end, or any error was reported. What was read without
// error stays in the results either way.
int parse_mailcfg(const config_source &source);
// One statement each, on their keyword; 0, or -1 when the statement was given up.
int parse_agent();
int parse_mail(int kind);
