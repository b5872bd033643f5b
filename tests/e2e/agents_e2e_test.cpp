// Agents written on the agent kit, each started by the daemon from mailcfg against real snmpd over
// both transports: the example agent (C++ on the C library), the minimal C agent and the Python
// template agent. Each serves its records to a walk, accepts one set and refuses another, and
// raises a trap that reaches snmptrapd.
#include "tests/e2e/daemon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

namespace fs = std::filesystem;

namespace {

const std::string STORAGE = ".1.3.6.1.4.1.619.11";
const std::string THRESHOLD = STORAGE + ".6.5.0";  // zlmSsTempThreshold.0
const std::string NAME = STORAGE + ".6.1.0";       // zlmSsName.0

struct agent_case {
    const char *name;
    const char *program;       // as mailcfg names it; linked into the daemon's PATH
    const char *path;          // the program the link leads to
    std::string arguments;     // after the program, with ROOT for the registry root
    const char *enclosure;     // zlmSsName.0 as the agent writes it
    int trap;                  // the trap number it asks for
};

const agent_case AGENTS[] = {
    {"example", "quorvelsmux-agent", AGENT_PATH, "-m 5 -n exampleagent -r ROOT -t 11 -w 5", "storage01-enclosure", 11},
    {"minimal_c", "minimal-agent", MINIMAL_AGENT_PATH, "6 ROOT 12", "minimal-enclosure", 12},
    {"python_template", "template_agent.py", TEMPLATE_AGENT_PATH, "-m 7 -r ROOT -t 13", "storage01-enclosure", 13},
};

using agent_param = std::tuple<agent_case, transport_kind>;

std::string param_name(const testing::TestParamInfo<agent_param> &info)
{
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == transport_kind::agentx ? "_AgentX" : "_SMUX");
}

std::string with_root(std::string text, const std::string &root)
{
    for (size_t at = text.find("ROOT"); at != std::string::npos; at = text.find("ROOT", at + root.size()))
        text.replace(at, 4, root);
    return text;
}

class KitAgent : public testing::TestWithParam<agent_param> {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(env_.prepare(), "");
        const agent_case &a = agent();
        fs::path link = env_.snmp().path(std::string("bin/") + a.program);
        fs::remove(link);
        fs::create_symlink(a.path, link);
        env_.snmp().write_file("opt/zelmar/storage/mailcfg", "debug 0 ;\nagent " + std::string(a.program) + " " +
                                                                 with_root(a.arguments, env_.registry()) + " ;\n");
    }
    const agent_case &agent() const { return std::get<0>(GetParam()); }
    const char *refused() const { return std::get<1>(GetParam()) == transport_kind::smux ? "badValue" : "wrongValue"; }

    daemon_env env_{std::get<1>(GetParam())};
};

TEST_P(KitAgent, ServesAWalkTakesOneSetRefusesAnotherAndRaisesItsTrap)
{
    ASSERT_EQ(env_.start(true, {"PYTHONPATH=" + std::string(PYTHON_MODULE_DIR)}), "");
    std::string walk = env_.walk(STORAGE + ".6");
    EXPECT_NE(walk.find(NAME + " = STRING: \"" + agent().enclosure + "\""), std::string::npos) << walk << env_.err();
    EXPECT_NE(walk.find(THRESHOLD + " = INTEGER: "), std::string::npos) << walk;

    process_result taken = env_.snmp().snmpset({THRESHOLD, "i", "50"});
    EXPECT_EQ(taken.status, 0) << taken.out << taken.err << env_.err();
    EXPECT_NE(env_.get({THRESHOLD}).find("INTEGER: 50"), std::string::npos) << env_.get({THRESHOLD});
    process_result refused = env_.snmp().snmpset({THRESHOLD, "i", "500"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE((refused.out + refused.err).find(this->refused()), std::string::npos) << refused.out << refused.err;
    EXPECT_NE(env_.get({THRESHOLD}).find("INTEGER: 50"), std::string::npos) << "the refused value was not stored";

    EXPECT_TRUE(env_.snmp().wait_for_trap(".1.3.6.1.4.1.619.0." + std::to_string(agent().trap), 20))
        << env_.snmp().trap_log() << env_.err();
}

INSTANTIATE_TEST_SUITE_P(Kit, KitAgent,
                         testing::Combine(testing::ValuesIn(AGENTS),
                                          testing::Values(transport_kind::smux, transport_kind::agentx)),
                         param_name);

}  // namespace
