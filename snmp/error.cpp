// Platform layer: smux_errno, smux_info and the error texts.
#include "snmp/error.h"

#include <cstdarg>
#include <cstdio>


// Any code not listed, positive ones included, falls to the default text, so the result is never
// null.
const char *smux_error(int code)
{
    switch (code) {
    case 0:
        return "no error";
    case SMUX_NO_CONNECTION:
        return "no SMUX connection";
    case SMUX_BAD_ARGUMENT:
        return "invalid argument";
    case SMUX_SYSTEM_ERROR:
        return "system call failed";
    case SMUX_PROTOCOL_ERROR:
        return "SMUX protocol error";
    case SMUX_NO_MEMORY:
        return "out of memory";
    case SMUX_NOT_YET:
        return "nothing could be done yet";
    case SMUX_TOO_BIG:
        return "PDU too big for the master";
    case SMUX_BAD_FILE:
        return "file could not be read";
    case SMUX_LOST:
        return "connection to the master lost";
    default:
        return "unknown error";
    }
}

// Both globals are overwritten on every call, so the previous error is lost.
int smux_fail(int code, const char *format, ...)
{
    smux_errno = code;
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer message to SMUX_INFO_SIZE - 1 characters and always terminates it.
    vsnprintf(smux_info, sizeof smux_info, format, args);
    va_end(args);
    return -1;
}
