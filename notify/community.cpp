// The community search. Communities go into shell command lines as one single-quoted word, so
// every community the file names can be tried and none of its characters reaches the shell as
// syntax: a community file line cannot run commands as root.
#include "notify/community.h"

#include "lib/command.h"
#include "lib/fd.h"
#include "lib/host.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t COMMUNITY_LINE_SIZE = 128;  // 127 characters a read; longer lines read as several
constexpr size_t GETONE_OUTPUT_SIZE = 512;
constexpr const char *SYSDESCR_PROBE = "getone 127.0.0.1 %s 1.3.6.1.2.1.1.1.0";
constexpr const char *VALUE_MARKER = "\nValue:";

bool is_blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

const char *skip_blanks(const char *p)
{
    while (*p != '\0' && is_blank(*p))
        p++;
    return p;
}

// A field up to the next white space; a missing field is empty.
const char *plain_field(const char *p, std::string *field)
{
    p = skip_blanks(p);
    const char *start = p;
    while (*p != '\0' && !is_blank(*p))
        p++;
    field->assign(start, p);
    return p;
}

// The community: a plain field, or one in double quotes that may hold white space. A quoted one
// must close and be followed by white space or the end; nullptr otherwise.
const char *community_field(const char *p, std::string *field)
{
    p = skip_blanks(p);
    if (*p != '"')
        return plain_field(p, field);
    field->clear();
    for (p++; *p != '"'; p++) {
        if (*p == '\0' || *p == '\n')
            return nullptr;
        if (*p == '\\' && (p[1] == '"' || p[1] == '\\'))
            p++;
        field->push_back(*p);
    }
    p++;
    return *p == '\0' || is_blank(*p) ? p : nullptr;
}

bool is_local(const std::string &address) { return address == "127.0.0.1" || address == "0.0.0.0"; }

bool probe(const std::string &community)
{
    char output[GETONE_OUTPUT_SIZE];
    return getone_answers(SYSDESCR_PROBE, community.c_str(), output);
}

}  // namespace

bool read_community_line(const char *line, community_line *out)
{
    if (line[0] == '#')
        return false;
    std::string kind, community, address, access;
    const char *p = plain_field(line, &kind);
    if (kind != "ip")
        return false;
    p = community_field(p, &community);
    if (p == nullptr)
        return false;
    p = plain_field(p, &address);
    plain_field(p, &access);
    for (char &c : access)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (access == "NONE")
        return false;
    *out = {community, is_local(address)};
    return true;
}

std::vector<std::string> community_order(FILE *file)
{
    std::vector<std::string> order, later;
    char line[COMMUNITY_LINE_SIZE];
    while (fgets(line, sizeof line, file) != nullptr) {
        community_line named;
        if (read_community_line(line, &named))
            (named.local ? order : later).push_back(named.community);
    }
    order.insert(order.end(), later.rbegin(), later.rend());
    return order;
}

std::string shell_quoted(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

bool getone_answers(const char *format, const char *community, char *output)
{
    // Built to its full length: a command too long for the runner is refused there, never cut.
    std::string word = shell_quoted(community);
    int length = snprintf(nullptr, 0, format, word.c_str());
    if (length < 0)
        return false;
    std::string command(static_cast<size_t>(length), '\0');
    snprintf(command.data(), command.size() + 1, format, word.c_str());
    return run_command(command.c_str(), output, GETONE_OUTPUT_SIZE) == 0 && strstr(output, VALUE_MARKER) != nullptr;
}

char *find_community()
{
    unique_file file(fopen(host_path(COMMUNITY_FILE).c_str(), "r"));
    if (file == nullptr)
        return nullptr;
    for (const std::string &community : community_order(file.get()))
        if (probe(community))
            return strdup(community.c_str());
    return nullptr;
}
