// The mailcfg grammar: debug, agent and mail statements into debug_flag, agent_table and alarm_Q.
#include "config/cfg.h"

#include "config/parse.h"
#include "config/state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const keyword_pair MAILCFG_KEYWORDS[] = {
    {"agent", KEYWORD_AGENT}, {"debug", KEYWORD_DEBUG},       {"mail", KEYWORD_MAIL},
    {"ENABLED", TOKEN_ENABLED}, {"DISABLED", TOKEN_DISABLED}, {nullptr, 0},
};

int statement_line = 0;

struct agent_deleter {
    void operator()(agent_record *agent) const { agent_record_free(agent); }
};
struct free_deleter {
    void operator()(void *memory) const { free(memory); }
};

// A record, copy or list node that cannot be had drops its agent; the report keeps the file from
// reading as clean with an agent missing.
int no_memory(size_t size)
{
    char message[MESSAGE_SIZE];
    snprintf(message, sizeof message, "Can't malloc space: %zu bytes\n", size);
    parse_error(message, statement_line, 0);
    return -1;
}

char *copy_text(const char *text)
{
    size_t size = strlen(text) + 1;
    auto *copy = static_cast<char *>(config_alloc_seam(size));
    if (copy != nullptr)
        memcpy(copy, text, size);
    return copy;
}

// One argument from a string-like or number token into `value`; false for any other token,
// which is left for the caller.
bool read_argument(char (&value)[AGENT_ARG_SIZE])
{
    if (is_string_token(parse_token)) {
        expect_string(value, sizeof value, ADVANCE);
        return true;
    }
    if (parse_token == TOKEN_NUMBER) {
        int32_t number = 0;
        expect_number(&number, 5, ADVANCE);
        snprintf(value, sizeof value, "%d", number);
        return true;
    }
    return false;
}

int read_arguments(agent_record &agent)
{
    for (int slot = 0; slot < AGENT_ARG_MAX && parse_token != TOKEN_SEMICOLON; ++slot) {
        char value[AGENT_ARG_SIZE];
        if (!read_argument(value))
            break;  // a token that is no argument: no later slot is filled either
        agent.args[slot] = copy_text(value);
        if (agent.args[slot] == nullptr)
            return no_memory(strlen(value) + 1);
        ++agent.arg_count;
    }
    return 0;
}

void parse_debug()
{
    next_token();
    skip_equals();
    expect_number(&debug_flag, 5, ADVANCE);
    expect_semicolon(statement_line);
}

}  // namespace

agent_record *agent_record_alloc()
{
    auto *agent = static_cast<agent_record *>(config_alloc_seam(sizeof(agent_record)));
    if (agent == nullptr)
        return nullptr;
    memset(agent, 0, sizeof *agent);
    agent->mailbox = -1;
    return agent;
}

void agent_record_free(agent_record *agent)
{
    if (agent == nullptr)
        return;
    for (char *arg : agent->args)
        free(arg);
    free(agent);
}

int parse_agent()
{
    next_token();
    skip_equals();
    std::unique_ptr<agent_record, agent_deleter> agent(agent_record_alloc());
    if (agent == nullptr)
        return no_memory(sizeof(agent_record));
    expect_string(agent->name, AGENT_CONFIG_NAME_SIZE, ADVANCE);
    if (read_arguments(*agent) != 0)
        return -1;
    // Past the tenth argument, or after a token that is none: check and drop up to the ;.
    while (parse_token != TOKEN_SEMICOLON) {
        char dropped[AGENT_DROPPED_ARG_SIZE];
        expect_string(dropped, sizeof dropped, ADVANCE);
    }
    next_token();
    if (list_insert(&agent_table, agent.get(), LIST_TAIL) == nullptr)
        return no_memory(sizeof(list_node));
    agent.release();
    return 0;
}

int parse_mail(int kind)
{
    next_token();
    skip_equals();
    std::unique_ptr<alarm_entry, free_deleter> entry(static_cast<alarm_entry *>(config_alloc_seam(ALARM_ENTRY_ALLOC)));
    if (entry == nullptr) {
        char message[MESSAGE_SIZE];
        snprintf(message, sizeof message, "Can't malloc space: %zu bytes\n", ALARM_ENTRY_ALLOC);
        parse_error(message, scan_line, 0);
        return -1;
    }
    memset(entry.get(), 0, ALARM_ENTRY_ALLOC);  // an entry without a command string has an empty one
    entry->kind = static_cast<uint8_t>(kind);
    entry->command_ref = entry->command;
    expect_string(entry->command, sizeof entry->command, ADVANCE);
    if (list_insert(&alarm_Q, entry.get(), LIST_TAIL) == nullptr) {
        parse_error("Can't insert on alarm_Q\n", scan_line, 0);
        return -1;
    }
    entry.release();
    expect_semicolon(statement_line);
    return 0;
}

int parse_mailcfg(const config_source &source)
{
    if (parse_open(source, MAILCFG_KEYWORDS) != 0)
        return -1;
    next_token();
    while (parse_token != TOKEN_EOF) {
        statement_line = scan_line;
        switch (parse_token) {
        case KEYWORD_DEBUG: parse_debug(); break;
        case KEYWORD_AGENT: parse_agent(); break;
        case KEYWORD_MAIL: parse_mail(KEYWORD_MAIL); break;
        default: report_not_found(statement_line); break;
        }
    }
    parse_close();
    return parse_status;
}
