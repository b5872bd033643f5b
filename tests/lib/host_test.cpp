// Host path prefixing, the SMUX master override and the AgentX master.
#include "lib/host.h"

#include "tests/table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The variable is unset, then set to "", then set to a directory, and only the last of these
// prefixes. The prefix is joined to the absolute path as it stands, so "/tmp/t1" and
// "/opt/zelmar/storage" give "/tmp/t1/opt/zelmar/storage". The variable is unset at the end so
// that later tests in the same process see no root.
TEST(HostPath, PrefixesOnlyWhenRootIsSetAndNotEmpty)
{
    unsetenv("QUORVELSMUXD_ROOT");
    EXPECT_EQ(host_path("/etc/netmgt/snmpd.peers"), "/etc/netmgt/snmpd.peers");
    setenv("QUORVELSMUXD_ROOT", "", 1);
    EXPECT_EQ(host_path("/dev/vtbd"), "/dev/vtbd");
    setenv("QUORVELSMUXD_ROOT", "/tmp/t1", 1);
    EXPECT_EQ(host_path("/opt/zelmar/storage"), "/tmp/t1/opt/zelmar/storage");
    unsetenv("QUORVELSMUXD_ROOT");
}

// One value for QUORVELSMUXD_SMUX with the expected return value; host and port matter only where
// result is 0.
struct master_case {
    const char *name;
    const char *value;  // nullptr: unset
    int result;
    const char *host;
    unsigned short port;
};

const master_case MASTERS[] = {
    {"unset", nullptr, 0, "127.0.0.1", 199},
    {"empty", "", 0, "127.0.0.1", 199},
    {"host and port", "127.0.0.2:1199", 0, "127.0.0.2", 1199},
    {"name and top port", "localhost:65535", 0, "localhost", 65535},
    {"no port", "127.0.0.1", -1, "", 0},
    {"no host", ":199", -1, "", 0},
    {"empty port", "127.0.0.1:", -1, "", 0},
    {"port 0", "127.0.0.1:0", -1, "", 0},
    {"port too big", "127.0.0.1:65536", -1, "", 0},
    {"port overflow", "127.0.0.1:99999999999999999999", -1, "", 0},
    {"port not a number", "127.0.0.1:19x", -1, "", 0},
};

class SmuxMaster : public testing::TestWithParam<master_case> {};

TEST_P(SmuxMaster, Parses)
{
    const master_case &c = GetParam();
    if (c.value)
        setenv("QUORVELSMUXD_SMUX", c.value, 1);
    else
        unsetenv("QUORVELSMUXD_SMUX");
    std::string host;
    // Both outputs start known so that a call which fills nothing still gives a defined
    // comparison.
    unsigned short port = 0;
    EXPECT_EQ(smux_master_address(&host, &port), c.result);
    // A failing case's host and port are never compared, so the table's "" and 0 on those rows are
    // not checked.
    if (c.result == 0) {
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    // Each case restores the unset state so that the order of cases cannot change a result.
    unsetenv("QUORVELSMUXD_SMUX");
}

INSTANTIATE_TEST_SUITE_P(Table, SmuxMaster, testing::ValuesIn(MASTERS), case_name);

}  // namespace

namespace {

struct wait_case {
    const char *name;
    const char *value;  // nullptr: unset
    int seconds;
};

// Only a whole number from 1 to 300 replaces the default. Zero, 301, a negative value, trailing
// characters, "" and unset all give 300.
const wait_case WAITS[] = {
    {"unset", nullptr, 300}, {"empty", "", 300},          {"shortened", "2", 2},  {"longest", "300", 300},
    {"zero", "0", 300},      {"too long", "301", 300},   {"negative", "-5", 300}, {"not a number", "5s", 300},
};

class ReconnectWait : public testing::TestWithParam<wait_case> {};

TEST_P(ReconnectWait, Reads)
{
    const wait_case &c = GetParam();
    if (c.value)
        setenv("QUORVELSMUXD_RECONNECT_WAIT", c.value, 1);
    else
        unsetenv("QUORVELSMUXD_RECONNECT_WAIT");
    EXPECT_EQ(reconnect_wait_seconds(), c.seconds);
    unsetenv("QUORVELSMUXD_RECONNECT_WAIT");
}

INSTANTIATE_TEST_SUITE_P(Table, ReconnectWait, testing::ValuesIn(WAITS), case_name);

}  // namespace

namespace {

struct agentx_case {
    const char *name;
    const char *value;  // nullptr: unset
    int result;
    agentx_master::kind transport;
    // For tcp the test rebuilds host + ":" + port, so this is compared against that string.
    const char *where;  // the path, or host:port
};

// 1 + 106 = 107 characters; TOO_LONG_PATH's 108 leave no byte for the terminator, so it must fail.
const std::string LONGEST_PATH = "/" + std::string(106, 'p');  // with its terminator, sun_path's 108 bytes
const std::string TOO_LONG_PATH = LONGEST_PATH + "p";

// A value without the "tcp:" prefix is taken as a socket path, and a relative one is accepted.
// After "tcp:" the rest is host:port with the same port rules as the SMUX table. An IPv6 host is
// bracketed and the brackets are dropped, so "[::1]:705" comes back as host "::1".
const agentx_case AGENTX_MASTERS[] = {
    {"unset", nullptr, 0, agentx_master::kind::none, ""},
    {"empty", "", 0, agentx_master::kind::none, ""},
    {"net-snmp default socket", "/var/agentx/master", 0, agentx_master::kind::unix_socket, "/var/agentx/master"},
    {"relative socket", "agentx/master", 0, agentx_master::kind::unix_socket, "agentx/master"},
    {"longest socket path", LONGEST_PATH.c_str(), 0, agentx_master::kind::unix_socket, LONGEST_PATH.c_str()},
    {"socket path too long", TOO_LONG_PATH.c_str(), -1, agentx_master::kind::none, ""},
    {"tcp", "tcp:127.0.0.1:705", 0, agentx_master::kind::tcp, "127.0.0.1:705"},
    {"tcp by name", "tcp:localhost:65535", 0, agentx_master::kind::tcp, "localhost:65535"},
    {"tcp without port", "tcp:127.0.0.1", -1, agentx_master::kind::none, ""},
    {"tcp without host", "tcp::705", -1, agentx_master::kind::none, ""},
    {"tcp port 0", "tcp:127.0.0.1:0", -1, agentx_master::kind::none, ""},
    {"tcp port too big", "tcp:127.0.0.1:65536", -1, agentx_master::kind::none, ""},
    {"tcp alone", "tcp:", -1, agentx_master::kind::none, ""},
    {"tcp IPv6 in brackets", "tcp:[::1]:705", 0, agentx_master::kind::tcp, "::1:705"},
    {"tcp IPv6 bracket unclosed", "tcp:[::1:705", -1, agentx_master::kind::none, ""},
    {"tcp brackets empty", "tcp:[]:705", -1, agentx_master::kind::none, ""},
};

class AgentxMaster : public testing::TestWithParam<agentx_case> {};

TEST_P(AgentxMaster, Parses)
{
    const agentx_case &c = GetParam();
    if (c.value)
        setenv("QUORVELSMUXD_AGENTX", c.value, 1);
    else
        unsetenv("QUORVELSMUXD_AGENTX");
    agentx_master master;
    // Starting from tcp, not none, makes any case that expects none fail if the call leaves
    // transport as it found it.
    master.transport = agentx_master::kind::tcp;  // must be reset by the call
    EXPECT_EQ(agentx_master_address(&master), c.result);
    EXPECT_EQ(master.transport, c.transport);
    // Only the fields of the expected transport are compared; a none result checks the transport
    // alone.
    if (c.transport == agentx_master::kind::unix_socket) {
        EXPECT_EQ(master.path, c.where);
    } else if (c.transport == agentx_master::kind::tcp) {
        EXPECT_EQ(master.host + ":" + std::to_string(master.port), c.where);
    }
    // The next case and the other suites start with the variable unset.
    unsetenv("QUORVELSMUXD_AGENTX");
}

INSTANTIATE_TEST_SUITE_P(Table, AgentxMaster, testing::ValuesIn(AGENTX_MASTERS), case_name);

}  // namespace
