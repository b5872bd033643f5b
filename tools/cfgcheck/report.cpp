// Prints the configuration results in the checker's line format.
#include "report.h"

#include "config/cfg.h"
#include "config/pairs.h"
#include "config/state.h"

namespace {

// A text in double quotes; ", \ and control bytes escaped so the record stays on its line.
void put_quoted(FILE *out, const char *text)
{
    fputc('"', out);
    // Bytes are read as unsigned char, so bytes from 0x80 up compare as large values.
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c != '\0'; ++c) {
        switch (*c) {
        case '"': fputs("\\\"", out); break;
        case '\\': fputs("\\\\", out); break;
        case '\n': fputs("\\n", out); break;
        case '\t': fputs("\\t", out); break;
        case '\r': fputs("\\r", out); break;
        case '\b': fputs("\\b", out); break;
        default:
            // Other control bytes, DEL and bytes from 0x80 up are written as three octal digits:
            // 0x1B gives \033 and 0xE9 gives \351.
            if (*c < 0x20 || *c >= 0x7F)
                fprintf(out, "\\%03o", *c);
            else
                fputc(*c, out);
        }
    }
    fputc('"', out);
}

void report_agent(FILE *out, const agent_record &agent)
{
    fputs("agent ", out);
    put_quoted(out, agent.name);
    fprintf(out, " mailbox %d args %u", agent.mailbox, agent.arg_count);
    // Arguments are printed up to AGENT_ARG_MAX or the first null. arg_count is printed
    // separately, so a reader can compare it with the quoted arguments.
    for (int i = 0; i < AGENT_ARG_MAX && agent.args[i] != nullptr; ++i) {
        fputc(' ', out);
        put_quoted(out, agent.args[i]);
    }
    fputc('\n', out);
}

void report_mail(FILE *out, const alarm_entry &entry)
{
    fprintf(out, "mail %u ", entry.kind);
    put_quoted(out, entry.command_ref);
    fputc('\n', out);
}

void report_entry(FILE *out, const pairs_entry &entry)
{
    fputs("entry ", out);
    put_quoted(out, entry.sub_path);
    fputc(' ', out);
    put_quoted(out, entry.name);
    fprintf(out, " %s %d\n", entry.is_table ? "TABLE" : "SCALAR", entry.index_count);
}

// Head to tail, as the daemon's consumers walk the lists.
template <class T, class Fn>
void walk(list_head *list, Fn fn)
{
    // The cursor starts as a copy of the head and list_next advances it; each item is cast to T,
    // so the list must hold T records.
    list_head cursor = *list;
    while (void *item = list_next(list, &cursor, LIST_FORWARD))
        fn(*static_cast<const T *>(item));
}

}  // namespace

void report_mailcfg(FILE *out, const char *path, int status)
{
    fputs("mailcfg ", out);
    put_quoted(out, path);
    fprintf(out, " status %d\n", status);
    fprintf(out, "debug %d\n", debug_flag);
    walk<agent_record>(&agent_table, [out](const agent_record &agent) { report_agent(out, agent); });
    walk<alarm_entry>(&alarm_Q, [out](const alarm_entry &entry) { report_mail(out, entry); });
    // Flushed so the lines are written out before the caller's next parse runs.
    fflush(out);
}

void report_registry_map(FILE *out, const char *path, int status)
{
    fputs("registry.mib ", out);
    put_quoted(out, path);
    fprintf(out, " status %d\n", status);
    fputs("registry ", out);
    put_quoted(out, registry_root);
    fprintf(out, "\ntable_index %d\n", table_index_count);
    walk<pairs_entry>(&registry_entries, [out](const pairs_entry &entry) { report_entry(out, entry); });
    // The daemon's own count comes after the entry lines, so a reader can check it against the
    // number of entry lines.
    fprintf(out, "entries %d\n", registry_entry_count);
    fflush(out);
}
