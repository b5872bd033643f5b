// libFuzzer target for the community file: any bytes as snmpd.comm give the communities in the
// order they would be tried, and each one's quoted word must read back, as /bin/sh reads it, as
// the community itself. Nothing is run: the probing with getone is not part of this target.
#include "notify/community.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr size_t COMMUNITY_MAX_LENGTH = 127;  // one read of a line

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// What /bin/sh makes of a word of single-quoted runs and \' between them; false for anything
// else outside the quotes, which the shell would act on.
bool shell_reads(const std::string &word, std::string *text)
{
    text->clear();
    for (size_t i = 0; i < word.size();) {
        if (word[i] == '\'') {
            size_t close = word.find('\'', i + 1);
            if (close == std::string::npos)
                return false;
            text->append(word, i + 1, close - i - 1);
            i = close + 1;
        } else if (word.compare(i, 2, "\\'") == 0) {
            text->push_back('\'');
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;  // fmemopen takes no empty buffer
    std::vector<char> bytes(data, data + size);
    FILE *file = fmemopen(bytes.data(), bytes.size(), "r");
    if (file == nullptr)
        return 0;
    std::vector<std::string> order = community_order(file);
    fclose(file);
    size_t lines = 1;
    for (char c : bytes)
        lines += c == '\n';
    check(order.size() <= lines + size / COMMUNITY_MAX_LENGTH + 1);  // each read ends a line or holds 127
    for (const std::string &community : order) {
        check(community.size() <= COMMUNITY_MAX_LENGTH);
        std::string read_back;
        check(shell_reads(shell_quoted(community), &read_back) && read_back == community);
    }
    return 0;
}
