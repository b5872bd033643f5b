// libFuzzer target for the community file: any bytes as snmpd.comm give the communities in the
// order they would be tried, each within one read of a line and without a newline, since getone
// reads it as one line of its standard input. Nothing is run: the probing with getone is not
// part of this target.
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
        check(community.find('\n') == std::string::npos);
    }
    return 0;
}
