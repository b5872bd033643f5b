// Readiness and status for the service manager over its notify socket, the datagram protocol of
// sd_notify(3), without libsystemd. Started by anything else, the daemon hears nothing of it.
#pragma once

// Sends `state`, newline-separated assignments such as "READY=1" or "STATUS=...", as one datagram
// to the socket that $NOTIFY_SOCKET names: an absolute path, or an abstract name written with a
// leading '@'. Returns 1 when it was sent, 0 when $NOTIFY_SOCKET is unset or empty, and -1 with
// errno set when it could not be sent (EINVAL for a name that is neither, or too long).
int service_notify(const char *state);
