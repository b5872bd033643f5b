// The community search. Communities go into shell command lines, so one that holds a character
// the shell would act on is never tried: a community file line cannot run commands as root.
#include "notify/community.h"

#include "lib/command.h"
#include "lib/fd.h"
#include "lib/host.h"
#include "lib/list.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr size_t COMMUNITY_LINE_SIZE = 128;  // 127 characters a read; longer lines read as several
constexpr size_t GETONE_OUTPUT_SIZE = 512;
constexpr const char *SYSDESCR_PROBE = "getone 127.0.0.1 %s 1.3.6.1.2.1.1.1.0";
constexpr const char *VALUE_MARKER = "\nValue:";

struct candidate {
    std::string community;
};

// Letters, digits and punctuation that no shell treats specially.
bool shell_safe(const std::string &text)
{
    for (unsigned char c : text)
        if (!isalnum(c) && strchr("-_.,:@%+=/^~", c) == nullptr)
            return false;
    return true;
}

bool probe(const std::string &community)
{
    char output[GETONE_OUTPUT_SIZE];
    return getone_answers(SYSDESCR_PROBE, community.c_str(), output);
}

// Reads the file; returns the answer found while reading, and leaves the later candidates in
// `later`, newest first.
std::string read_lines(FILE *file, list_of<candidate> &later)
{
    char line[COMMUNITY_LINE_SIZE];
    while (fgets(line, sizeof line, file) != nullptr) {
        if (line[0] == '#')
            continue;
        char kind[COMMUNITY_LINE_SIZE] = "", community[COMMUNITY_LINE_SIZE] = "", address[COMMUNITY_LINE_SIZE] = "",
             access[COMMUNITY_LINE_SIZE] = "";
        // Fields are at most as long as the line, so each fits its buffer.
        sscanf(line, "%127s %127s %127s %127s", kind, community, address, access);
        for (char *c = access; *c; c++)
            *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
        if (strcmp(kind, "ip") != 0 || strcmp(access, "NONE") == 0 || !shell_safe(community))
            continue;
        if (strcmp(address, "127.0.0.1") == 0 || strcmp(address, "0.0.0.0") == 0) {
            if (probe(community))
                return community;
            continue;
        }
        auto *c = new (std::nothrow) candidate{community};
        if (c == nullptr)
            continue;
        if (later.insert(c, LIST_HEAD) == nullptr)
            delete c;
    }
    return "";
}

}  // namespace

bool getone_answers(const char *format, const char *community, char *output)
{
    char command[COMMAND_LINE_SIZE];
    snprintf(command, sizeof command, format, community);
    return run_command(command, output, GETONE_OUTPUT_SIZE) == 0 && strstr(output, VALUE_MARKER) != nullptr;
}

char *find_community()
{
    unique_file file(fopen(host_path(COMMUNITY_FILE).c_str(), "r"));
    if (file == nullptr)
        return nullptr;
    list_of<candidate> later;
    std::string answer = read_lines(file.get(), later);
    while (candidate *c = later.remove()) {
        if (answer.empty() && probe(c->community))
            answer = c->community;
        delete c;
    }
    return answer.empty() ? nullptr : strdup(answer.c_str());
}
