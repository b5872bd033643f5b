// Record file names of table rows: suffixes, the base and instance parts, and their comparison.
#include "registry/instance.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where the instance part begins, or npos.
size_t instance_start(std::string_view name)
{
    for (size_t i = 0; i + 1 < name.size(); i++)
        if (name[i] == '.' && (is_digit(name[i + 1]) || name[i + 1] == '-'))
            return i + 1;
    return std::string_view::npos;
}

// A piece of an instance part as ".%d" writes it: an optional minus, digits without a leading
// zero (0 itself aside), a value within 32 bits. Anything else names a file that no get opens.
bool canonical_subid(std::string_view piece, int32_t *value)
{
    size_t i = !piece.empty() && piece[0] == '-' ? 1 : 0;
    size_t digits = piece.size() - i;
    if (digits == 0 || digits > 10 || (piece[i] == '0' && (digits > 1 || i == 1)))
        return false;
    int64_t magnitude = 0;
    for (; i < piece.size(); i++) {
        if (!is_digit(piece[i]))
            return false;
        magnitude = magnitude * 10 + (piece[i] - '0');
    }
    int64_t signed_value = piece[0] == '-' ? -magnitude : magnitude;
    if (signed_value < INT32_MIN || signed_value > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(signed_value);
    return true;
}

}  // namespace

int instance_suffix(const int32_t *instance, int count, char *text, size_t size)
{
    if (size == 0)
        return -1;
    text[0] = '\0';
    size_t length = 0;
    for (int i = 0; i < count; i++) {
        int written = snprintf(text + length, size - length, ".%d", instance[i]);
        if (written < 0 || static_cast<size_t>(written) >= size - length) {
            text[0] = '\0';  // a cut suffix would name another row
            return -1;
        }
        length += static_cast<size_t>(written);
    }
    return 0;
}

std::string_view instance_part(std::string_view file_name)
{
    size_t start = instance_start(file_name);
    return start == std::string_view::npos ? std::string_view{} : file_name.substr(start);
}

std::string_view base_part(std::string_view file_name)
{
    size_t start = instance_start(file_name);
    return start == std::string_view::npos ? file_name : file_name.substr(0, start - 1);
}

int instance_parse(std::string_view file_name, int32_t *subids, int max, int *count)
{
    std::string_view rest = instance_part(file_name);
    if (rest.empty())
        return -1;
    int n = 0;
    for (;;) {
        size_t dot = rest.find('.');
        if (n == max || !canonical_subid(rest.substr(0, dot), &subids[n]))
            return -1;
        n++;
        if (dot == std::string_view::npos)
            break;
        rest = rest.substr(dot + 1);
    }
    *count = n;
    return 0;
}

int compare_subids(const int32_t *a, const int32_t *b, int count)
{
    int n = count < 1 ? 1 : count;
    for (int i = 0; i < n; i++)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

char *path_split(char *path, int part)
{
    char *last = strrchr(path, '/');
    switch (part) {
    case PATH_DIR:
        *(last != nullptr ? last : path) = '\0';
        return path;
    case PATH_LAST:
        return last != nullptr ? last + 1 : path;
    case PATH_LAST_TWO:
        if (last == nullptr)
            return path;
        for (char *p = last; p > path; p--)
            if (p[-1] == '/')
                return p;
        return path;
    default:
        return path;
    }
}
