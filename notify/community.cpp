// The community search. getone runs without a shell and takes the community on its standard
// input, so every community the file names can be tried, none of its characters reaches a shell
// as syntax, and none shows in a process's arguments, which every user can read.
#include "notify/community.h"

#include "lib/command.h"
#include "lib/fd.h"
#include "lib/host.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t COMMUNITY_LINE_SIZE = 128;  // 127 characters a read; longer lines read as several
constexpr const char *SYSDESCR_OID = "1.3.6.1.2.1.1.1.0";
constexpr const char *GETONE = "getone";
constexpr const char *MASTER_HOST = "127.0.0.1";
constexpr const char *COMMUNITY_FROM_INPUT = "-";  // getone's word for "read it from standard input"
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

// The access as read (upper case): read-write accesses name WRITE, or are RW.
bool is_writable(const std::string &access) { return access.find("WRITE") != std::string::npos || access == "RW"; }

bool probe(const std::string &community)
{
    char output[GETONE_OUTPUT_SIZE];
    return getone_answers(SYSDESCR_OID, community.c_str(), output);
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
    *out = {community, is_local(address), is_writable(access)};
    return true;
}

std::vector<std::string> community_order(FILE *file)
{
    // [writable][local]: each list in the order it is tried.
    std::vector<std::string> lists[2][2];
    char line[COMMUNITY_LINE_SIZE];
    while (fgets(line, sizeof line, file) != nullptr) {
        community_line named;
        if (read_community_line(line, &named))
            lists[named.writable][named.local].push_back(named.community);
    }
    std::vector<std::string> order;
    for (auto &by_place : lists) {
        order.insert(order.end(), by_place[true].begin(), by_place[true].end());
        order.insert(order.end(), by_place[false].rbegin(), by_place[false].rend());
    }
    return order;
}

bool getone_answers(const char *oid, const char *community, char *output)
{
    const char *argv[] = {GETONE, MASTER_HOST, COMMUNITY_FROM_INPUT, oid, nullptr};
    std::string input = std::string(community) + "\n";
    return run_program(argv, input.c_str(), output, GETONE_OUTPUT_SIZE) == 0 && strstr(output, VALUE_MARKER) != nullptr;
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
