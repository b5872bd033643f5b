// Host path prefixing (a plain chroot-like root for tests and packaging) and the master address.
#include "lib/host.h"

#include <cstdlib>
#include <sys/un.h>

static constexpr const char *DEFAULT_MASTER_HOST = "127.0.0.1";
static constexpr unsigned short SMUX_PORT = 199;  // RFC 1227's well-known port
static constexpr int RECONNECT_WAIT_SECONDS = 300;

std::string host_path(const char *path)
{
    const char *root = getenv("QUORVELSMUXD_ROOT");
    if (root == nullptr || *root == '\0')
        return path;
    return std::string(root) + path;
}

// "host:port" with a port from 1 to 65535.
static int split_host_port(const std::string &text, std::string *host, unsigned short *port)
{
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return -1;
    unsigned long number = 0;
    for (size_t i = colon + 1; i < text.size(); i++) {
        if (text[i] < '0' || text[i] > '9' || number > 65535)
            return -1;
        number = number * 10 + (text[i] - '0');
    }
    if (number == 0 || number > 65535)
        return -1;
    *host = text.substr(0, colon);
    // An IPv6 address is written in brackets before its port ("[::1]:705", RFC 3986).
    if (host->size() > 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    else if (host->find_first_of("[]") != std::string::npos)
        return -1;
    *port = static_cast<unsigned short>(number);
    return 0;
}

int smux_master_address(std::string *host, unsigned short *port)
{
    const char *value = getenv("QUORVELSMUXD_SMUX");
    if (value == nullptr || *value == '\0') {
        *host = DEFAULT_MASTER_HOST;
        *port = SMUX_PORT;
        return 0;
    }
    return split_host_port(value, host, port);
}

int agentx_master_address(agentx_master *master)
{
    static constexpr const char TCP_PREFIX[] = "tcp:";
    *master = agentx_master{};
    const char *value = getenv("QUORVELSMUXD_AGENTX");
    if (value == nullptr || *value == '\0')
        return 0;
    std::string text(value);
    if (text.rfind(TCP_PREFIX, 0) == 0) {
        if (split_host_port(text.substr(sizeof TCP_PREFIX - 1), &master->host, &master->port) != 0)
            return -1;
        master->transport = agentx_master::kind::tcp;
        return 0;
    }
    // sun_path must hold the path and its terminator.
    if (text.size() >= sizeof(sockaddr_un{}.sun_path))
        return -1;
    master->transport = agentx_master::kind::unix_socket;
    master->path = text;
    return 0;
}

// A whole number of seconds from `variable`, 1 to `most`; `fallback` when unset or outside that.
static int seconds_from(const char *variable, int most, int fallback)
{
    const char *value = getenv(variable);
    if (value == nullptr || *value == '\0')
        return fallback;
    char *end = nullptr;
    long seconds = strtol(value, &end, 10);
    if (*end != '\0' || seconds < 1 || seconds > most)
        return fallback;
    return static_cast<int>(seconds);
}

int reconnect_wait_seconds()
{
    return seconds_from("QUORVELSMUXD_RECONNECT_WAIT", RECONNECT_WAIT_SECONDS, RECONNECT_WAIT_SECONDS);
}

int agentx_set_wait_seconds()
{
    return seconds_from("QUORVELSMUXD_AGENTX_SET_WAIT", AGENTX_SET_WAIT_MAX_SECONDS, AGENTX_SET_WAIT_SECONDS);
}
