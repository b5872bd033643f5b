// More of the daemon against real snmpd: walks that agree across v1, v2c and bulk requests,
// get-next from before the subtree, sets of several varbinds and sets that snmpd rolls back.
#include "tests/e2e/daemon.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sstream>
#include <vector>

namespace {

const std::string STORAGE = ".1.3.6.1.4.1.619.11";
const std::string THRESHOLD = STORAGE + ".6.5.0";  // zlmSsTempThreshold.0, 20 to 70
const std::string NAME = STORAGE + ".6.1.0";       // zlmSsName.0, writable text

std::vector<std::string> oids_of(const std::string &output)
{
    std::vector<std::string> oids;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(".1.3.6", 0) == 0)
            oids.push_back(line.substr(0, line.find(' ')));
    return oids;
}

class Suite : public testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(env_.prepare(), "");
        ASSERT_EQ(env_.start(), "");
    }
    std::vector<std::string> walk(const std::string &tool, const std::string &version)
    {
        process_result r = env_.snmp().client(tool, {version, "-c", "public", "127.0.0.1", STORAGE});
        EXPECT_EQ(r.status, 0) << tool << " " << version << "\n" << r.err;
        return oids_of(r.out);
    }
    daemon_env env_;
};

TEST_F(Suite, WalksAgreeAcrossVersionsWithoutDuplicates)
{
    std::vector<std::string> v2 = walk("snmpwalk", "-v2c");
    ASSERT_GT(v2.size(), 50u);
    EXPECT_EQ(std::set<std::string>(v2.begin(), v2.end()).size(), v2.size()) << "a duplicate means a loop";
    EXPECT_EQ(walk("snmpwalk", "-v1"), v2);
    EXPECT_EQ(walk("snmpbulkwalk", "-v2c"), v2);
}

TEST_F(Suite, GetNextFromBeforeTheSubtree)
{
    // Between snmpd's own status object and the first group: the daemon answers its first object.
    process_result r = env_.snmp().client("snmpgetnext", {"-v2c", "-c", "public", "127.0.0.1", STORAGE + ".2.12"});
    EXPECT_EQ(r.out.rfind(STORAGE + ".3.1.0 = Gauge32: 2", 0), 0u) << r.out << r.err;
    // After the last group nothing of ours follows.
    r = env_.snmp().client("snmpgetnext", {"-v2c", "-c", "public", "127.0.0.1", STORAGE + ".7.9"});
    EXPECT_EQ(r.out.find(STORAGE + ".7."), std::string::npos) << r.out;
}

TEST_F(Suite, SetOfSeveralVarbindsIsAllOrNothing)
{
    process_result r = env_.snmp().snmpset({THRESHOLD, "i", "50", NAME, "s", "rack-7"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string got = env_.get({THRESHOLD, NAME});
    EXPECT_NE(got.find("INTEGER: 50"), std::string::npos) << got;
    EXPECT_NE(got.find("STRING: \"rack-7\""), std::string::npos) << got;

    // One value refused by the agent: snmpd rolls back, and the accepted one is not applied.
    r = env_.snmp().snmpset({NAME, "s", "rack-8", THRESHOLD, "i", "90"});
    EXPECT_NE(r.status, 0);
    got = env_.get({THRESHOLD, NAME});
    EXPECT_NE(got.find("INTEGER: 50"), std::string::npos) << got;
    EXPECT_NE(got.find("STRING: \"rack-7\""), std::string::npos) << got;
}

TEST_F(Suite, SetMixedWithAReadOnlySnmpdObjectIsRolledBack)
{
    process_result r = env_.snmp().snmpset({THRESHOLD, "i", "40", ".1.3.6.1.2.1.1.1.0", "s", "new description"});
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(env_.get({THRESHOLD}).find("INTEGER: 45"), std::string::npos) << env_.get({THRESHOLD});
    EXPECT_EQ(env_.err().find("quorvelsmux-agent: set storsys/system item 4"), std::string::npos) << env_.err();
}

}  // namespace
