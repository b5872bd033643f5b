// Command-line parsing. Numbers are read whole or refused: a mailcfg typo must not start an agent
// on mailbox 0 or with a half-read trap number.
#include "tools/quorvelsmux-agent/options.h"

#include "tools/quorvelsmux-agent/records.h"
#include "agent/requests.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>

// Printed to stdout on a lone -h or --help, and to stderr after any parse fault, so every limit
// named here has to match the checks in option_value and parse_options.
const char *const AGENT_USAGE =
    "usage: quorvelsmux-agent -m MAILBOX -r REGISTRY_ROOT [-n NAME] [-s SET]... [-t TRAP [-w SECONDS]]\n"
    "  -m MAILBOX        this agent's mailbox on the manager's queue (2 or more)\n"
    "  -r REGISTRY_ROOT  the registry root named in registry.mib; the records are written below it\n"
    "  -n NAME           the name the agent connects with (default quorvelsmux-agent)\n"
    "  -s SET            record set to own: all (default), storsys, array, scsi, bus, fibre\n"
    "  -t TRAP           once connected, ask for enterprise-specific trap TRAP with the items of\n"
    "                    the first record\n"
    "  -w SECONDS        wait this long after the connect before that trap (default 0)\n";

namespace {

// Accepts only a whole base-10 number inside [low, high] and leaves *value untouched otherwise.
// For example, "12x" stops end at 'x', "" leaves end at text, and a number beyond long sets errno,
// so all three are refused.
bool read_number(const char *text, long low, long high, long *value)
{
    char *end = nullptr;
    // strtol only sets errno when it fails, so a leftover ERANGE from earlier code would otherwise
    // refuse a good number.
    errno = 0;
    long number = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || number < low || number > high)
        return false;
    *value = number;
    return true;
}

// Applies one option's value to o and returns "" or the message to show. A repeated -m, -n, -r, -t
// or -w overwrites the earlier value, while -s accumulates.
std::string option_value(int option, const char *text, agent_options *o)
{
    long number = 0;
    switch (option) {
    case 'm':
        // The lower bound keeps the agent off the manager's mailbox. It also means 0 can never
        // come from -m, so parse_options can use 0 as "not given".
        if (!read_number(text, MANAGER_MAILBOX + 1, INT32_MAX, &number))
            return std::string("mailbox must be a number from 2 to 2147483647: ") + text;
        o->mailbox = static_cast<int32_t>(number);
        return "";
    case 'n':
        o->name = text;
        if (o->name.empty() || o->name.size() >= CLIENT_NAME_FIELD)
            return "name must have 1 to 255 characters";
        return "";
    case 'r':
        o->root = text;
        return o->root.empty() ? "registry root must not be empty" : "";
    case 's':
        if (!record_set_known(text))
            return std::string("unknown record set: ") + text;
        // A set named twice is kept once. "all" may still sit beside single sets, and
        // example_records drops the overlap after it expands "all".
        if (std::find(o->sets.begin(), o->sets.end(), text) == o->sets.end())
            o->sets.push_back(text);
        return "";
    case 't':
        if (!read_number(text, INT32_MIN, INT32_MAX, &number))
            return std::string("trap number must be a 32-bit number: ") + text;
        // Set here so that parse_options can tell whether -w came without -t.
        o->send_trap = true;
        o->trap_number = static_cast<int32_t>(number);
        return "";
    case 'w':
        if (!read_number(text, 0, TRAP_DELAY_MAX, &number))
            return std::string("trap delay must be 0 to 3600 seconds: ") + text;
        o->trap_delay = static_cast<unsigned>(number);
        return "";
    default:
        return "unknown option";
    }
}

}  // namespace

std::string parse_options(int argc, char **argv, agent_options *options)
{
    // opterr = 0 silences getopt's own messages. The leading ':' in the option string makes a
    // missing value return ':' instead of '?', so each case gets its own message.
    opterr = 0;
    int option;
    while ((option = getopt(argc, argv, ":m:n:r:s:t:w:")) != -1) {
        if (option == '?')
            return std::string("unknown option -") + static_cast<char>(optopt);
        if (option == ':')
            return std::string("option -") + static_cast<char>(optopt) + " needs a value";
        std::string fault = option_value(option, optarg, options);
        if (!fault.empty())
            return fault;
    }
    // A stray positional argument is refused rather than ignored.
    if (optind < argc)
        return std::string("unexpected argument: ") + argv[optind];
    if (options->mailbox == 0)
        return "a mailbox (-m) is required";
    if (options->root.empty())
        return "a registry root (-r) is required";
    // These checks run after the loop, so the order of -t and -w on the command line does not
    // matter.
    if (options->trap_delay != 0 && !options->send_trap)
        return "a trap delay (-w) needs a trap (-t)";
    // No -s means every set, as the usage text promises.
    if (options->sets.empty())
        options->sets.push_back("all");
    return "";
}
