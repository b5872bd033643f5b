// The example agent's settings. They come as command-line arguments because the manager starts
// agents from `mailcfg` `agent` lines, which pass at most ten arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr const char *AGENT_PROGRAM = "quorvelsmux-agent";
// A trap delay longer than an hour is surely a typing error.
constexpr unsigned TRAP_DELAY_MAX = 3600;

struct agent_options {
    int32_t mailbox = 0;                     // -m: required, 2 or more (1 is the manager's)
    std::string name = AGENT_PROGRAM;        // -n: the name the manager's agent table knows
    std::string root;                        // -r: required, the registry root of registry.mib
    std::vector<std::string> sets;           // -s, repeatable: record sets; none given means all
    bool send_trap = false;                  // -t: send one trap request once connected
    int32_t trap_number = 0;
    unsigned trap_delay = 0;                 // -w: seconds between the connect and that trap
};

extern const char *const AGENT_USAGE;

// Fills `options` from the command line; returns "" or what is wrong with it.
std::string parse_options(int argc, char **argv, agent_options *options);
