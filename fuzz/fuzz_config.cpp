// libFuzzer target for the configuration files: any bytes through the scanner alone, mailcfg and
// registry.mib, then both grammars again with one allocation failing. The bytes are read from
// memory, as the scanner reads a file's chunks. Fatal stops come back here.
#include "config/cfg.h"
#include "config/pairs.h"
#include "config/parse.h"
#include "config/reg.h"
#include "config/state.h"
#include "lib/list.h"
#include "lib/log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

struct fatal_stop {};
[[noreturn]] void stop_instead_of_exit() { throw fatal_stop{}; }

std::span<const unsigned char> input;  // the bytes of the input at hand, named "input" in messages
const keyword_pair SCAN_WORDS[] = {{"agent", KEYWORD_AGENT}, {"TABLE", KEYWORD_TABLE}, {nullptr, 0}};

int allocation_to_fail = 0;
int allocations = 0;
void *failing_alloc(size_t size) { return ++allocations == allocation_to_fail ? nullptr : malloc(size); }
int node_to_fail = 0;
int nodes = 0;
void *failing_node(size_t size) { return ++nodes == node_to_fail ? nullptr : malloc(size); }

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// What the daemon relies on in the results, whatever the input was.
void check_results()
{
    list_head cursor = agent_table;
    while (auto *agent = static_cast<agent_record *>(list_next(&agent_table, &cursor, LIST_FORWARD))) {
        check(agent->mailbox == -1 && strlen(agent->name) < AGENT_CONFIG_NAME_SIZE);
        int count = 0;
        while (count < AGENT_ARG_MAX && agent->args[count] != nullptr)
            ++count;
        check(agent->arg_count == count);
        for (int rest = count; rest < AGENT_ARG_MAX; ++rest)
            check(agent->args[rest] == nullptr);
    }
    cursor = alarm_Q;
    while (auto *entry = static_cast<alarm_entry *>(list_next(&alarm_Q, &cursor, LIST_FORWARD)))
        check(entry->kind == KEYWORD_MAIL && entry->command_ref == entry->command &&
              strlen(entry->command) < ALARM_COMMAND_SIZE);
    int entries = 0;
    cursor = registry_entries;
    while (auto *entry = static_cast<pairs_entry *>(list_next(&registry_entries, &cursor, LIST_FORWARD))) {
        check(strlen(entry->name) < PAIRS_NAME_SIZE && strlen(entry->sub_path) < PAIRS_SUB_PATH_SIZE);
        check(entry->is_table <= 1 && (entry->is_table || entry->index_count == 0));
        ++entries;
    }
    check(entries == registry_entry_count && strlen(registry_root) < REGISTRY_ROOT_SIZE);
}

// One run from a fresh start: a fatal stop leaves the file open and records behind, so both are
// released here, as the next daemon start would find nothing of them.
template <class Fn>
void run(Fn fn)
{
    try {
        fn();
        check_results();
    } catch (const fatal_stop &) {
    }
    parse_close();
    config_reset();
    config_alloc_seam = malloc;
    list_node_alloc_seam = malloc;
}

ssize_t discard(void *, const char *, size_t size) { return static_cast<ssize_t>(size); }

config_source input_source() { return config_source("input", input); }

void scan_only()
{
    if (parse_open(input_source(), SCAN_WORDS) != 0)
        return;
    while (next_token() != TOKEN_EOF) {
    }
    parse_close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fatal_exit_seam = stop_instead_of_exit;
    // Every input makes the parser talk, and each line is flushed: its stream goes nowhere without
    // a system call. libFuzzer took its own copy of the old stream pointer at start, and sanitizer
    // reports go to descriptor 2, so both stay.
    if (FILE *quiet = fopencookie(nullptr, "w", {nullptr, discard, nullptr, nullptr}))
        stderr = quiet;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input = std::span<const unsigned char>(data, size);
    run(scan_only);
    run([] { parse_mailcfg(input_source()); });
    run([] { parse_registry_map(input_source()); });

    // The same input with one allocation or list node refused, chosen by the input's size so that
    // a finding replays.
    allocation_to_fail = 1 + static_cast<int>(size % 11);
    node_to_fail = 1 + static_cast<int>(size % 13);
    run([] {
        allocations = 0;
        config_alloc_seam = failing_alloc;
        parse_mailcfg(input_source());
    });
    run([] {
        nodes = 0;
        list_node_alloc_seam = failing_node;
        parse_registry_map(input_source());
    });
    return 0;
}
