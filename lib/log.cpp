// Timestamped, flushed log lines; the one exit path of the configuration parser.
#include "lib/log.h"

#include <cstdarg>
#include <cstdlib>
#include <ctime>

void (*fatal_exit_seam)() = nullptr;

// "%b %d %H:%M:%S" is 15 characters in the C locale, which the daemon never changes.
static constexpr size_t TIMESTAMP_SIZE = 32;

static int vlog_printf(FILE *stream, const char *format, va_list args)
{
    char stamp[TIMESTAMP_SIZE];
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr || strftime(stamp, sizeof stamp, "%b %d %H:%M:%S", &local) == 0)
        stamp[0] = '\0';

    int header = fprintf(stream, "%s ", stamp);
    if (header < 0)
        return -1;
    int text = vfprintf(stream, format, args);
    if (text < 0)
        return -1;
    if (fflush(stream) != 0)
        return -1;
    return header + text;
}

int log_printf(FILE *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int written = vlog_printf(stream, format, args);
    va_end(args);
    return written;
}

void fatal_exit(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vlog_printf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    fflush(stderr);
    if (fatal_exit_seam != nullptr)
        fatal_exit_seam();
    exit(1);
}
