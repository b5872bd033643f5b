// What the service manager hears from the daemon on its notify socket: the session's state as
// status lines, and readiness only once the last registration was answered with at least one
// group accepted, over SMUX (a scripted master) and AgentX (real snmpd, with another subagent
// holding some groups).
#include "tests/e2e/daemon.h"
#include "tests/package/notify_listener.h"

#include "agentx/wire.h"
#include "snmp/error.h"
#include "smux/state.h"
#include "tests/smux/fake_master.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::string STORAGE = ".1.3.6.1.4.1.619.11";
constexpr int REFUSED = -1;  // an SMUX registration answer

bool has_ready(const std::vector<std::string> &messages)
{
    for (const std::string &message : messages)
        if (message.rfind("READY=1", 0) == 0)
            return true;
    return false;
}

// The status lines one registration sequence brings, accepted groups counted as they come.
std::vector<std::string> registering(const std::string &master, const std::vector<bool> &accepted)
{
    std::vector<std::string> lines;
    int count = 0;
    for (bool yes : accepted) {
        count += yes ? 1 : 0;
        lines.push_back("STATUS=Registering with " + master + ": " + std::to_string(count) + " of 5 groups registered");
    }
    return lines;
}

// The message that ends the sequence: readiness, or giving up when no group was accepted.
std::string final_prefix(int registered)
{
    return registered == 0 ? "STATUS=Given up" : "READY=1";
}

std::string finished(const std::string &master, int registered)
{
    if (registered == 0)
        return "STATUS=Given up: " + master + " registered none of the groups; serving the agents only";
    return "READY=1\nSTATUS=Serving: " + std::to_string(registered) + " of 5 groups registered with " + master;
}

class Readiness : public testing::Test {
protected:
    explicit Readiness(transport_kind kind = transport_kind::smux) : env_(kind) {}
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(env_.prepare(), "");
        listener_ = std::make_unique<notify_listener>(env_.snmp().path("notify.sock"));
        ASSERT_TRUE(listener_->bound());
    }

    daemon_env env_;
    std::unique_ptr<notify_listener> listener_;
};

struct smux_case {
    const char *name;
    std::vector<int32_t> answers;  // to the five registrations, in order
};

const smux_case SMUX_CASES[] = {
    {"all accepted", {0, 0, 0, 0, 0}},
    {"some refused", {REFUSED, 0, REFUSED, REFUSED, 0}},
    {"only the last accepted", {REFUSED, REFUSED, REFUSED, REFUSED, 0}},
    {"all refused", {REFUSED, REFUSED, REFUSED, REFUSED, REFUSED}},
};

class SmuxReadiness : public Readiness, public testing::WithParamInterface<smux_case> {};

TEST_P(SmuxReadiness, ReadyOnlyAfterTheLastAnswerWithOneAccepted)
{
    fake_master master;  // in the test's network namespace, which SetUp entered
    ASSERT_TRUE(master.listening());
    const std::string where = "the SMUX master at " + std::string(getenv("QUORVELSMUXD_SMUX"));
    ASSERT_EQ(env_.start(false, {listener_->environment()}), "");
    ASSERT_TRUE(master.accept_peer()) << env_.err();
    smux_event open;
    ASSERT_TRUE(master.read_event(&open)) << env_.err();
    const std::vector<int32_t> &answers = GetParam().answers;
    std::vector<bool> accepted;
    for (size_t k = 0; k < answers.size(); k++) {
        ASSERT_FALSE(master.read_pdu().empty()) << "registration " << k << "\n" << env_.err();
        // The daemon asked for this registration after it reported the answer before it.
        EXPECT_FALSE(has_ready(listener_->messages())) << "before answer " << k << "\n" << listener_->all();
        master.send_register_response(answers[k]);
        accepted.push_back(answers[k] != REFUSED);
    }
    int registered = static_cast<int>(std::count(accepted.begin(), accepted.end(), true));
    ASSERT_TRUE(listener_->wait_for(final_prefix(registered))) << listener_->all() << env_.err();

    std::vector<std::string> expected = {"STATUS=Connecting to " + where};
    for (const std::string &line : registering(where, accepted))
        expected.push_back(line);
    expected.push_back(finished(where, registered));
    EXPECT_EQ(listener_->messages(), expected) << listener_->all();
}

INSTANTIATE_TEST_SUITE_P(Answers, SmuxReadiness, testing::ValuesIn(SMUX_CASES), case_name);

// A lost session is reported as a wait for the master, since when and when the next attempt comes
// (1 s after a session that registered), and the next connection registers again; the orderly stop
// is reported as it begins.
TEST_F(Readiness, LostSessionReconnectsAndStopIsReported)
{
    fake_master master;
    ASSERT_TRUE(master.listening());
    const std::string where = "the SMUX master at " + std::string(getenv("QUORVELSMUXD_SMUX"));
    ASSERT_EQ(env_.start(false, {listener_->environment(), "QUORVELSMUXD_RECONNECT_WAIT=1"}), "");
    for (int session = 0; session < 2; session++) {
        ASSERT_TRUE(master.accept_peer()) << "session " << session << "\n" << env_.err();
        smux_event open;
        ASSERT_TRUE(master.read_event(&open)) << env_.err();
        for (int group = 0; group < 5; group++) {
            ASSERT_FALSE(master.read_pdu().empty()) << env_.err();
            master.send_register_response(0);
        }
        ASSERT_TRUE(listener_->wait_for("READY=1")) << listener_->all();
        if (session == 0) {
            master.reset();
            ASSERT_TRUE(listener_->wait_for("STATUS=Waiting for the master since")) << listener_->all();
        }
    }
    ASSERT_EQ(kill(env_.pid(), SIGTERM), 0);
    EXPECT_TRUE(listener_->wait_for("STOPPING=1\n")) << listener_->all();

    std::vector<std::string> one_session = {"STATUS=Connecting to " + where};
    for (const std::string &line : registering(where, {true, true, true, true, true}))
        one_session.push_back(line);
    one_session.push_back(finished(where, 5));
    std::vector<std::string> expected = one_session;
    expected.push_back("STATUS=Waiting for the master since <when>: " + where + ", next attempt in 1 s");
    expected.insert(expected.end(), one_session.begin(), one_session.end());
    expected.push_back("STOPPING=1\nSTATUS=Stopping: deregistering, stopping the agents, removing the queue");
    std::vector<std::string> got = listener_->messages();
    const std::regex when("since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\w+:");
    for (std::string &message : got)
        message = std::regex_replace(message, when, "since <when>:");
    EXPECT_EQ(got, expected) << listener_->all();
    EXPECT_EQ(env_.stop(SIGTERM, 25000), 1);
}

// A subagent of the test's own that holds some of the groups, so that snmpd refuses them to the
// daemon as duplicate registrations.
class squatter {
public:
    std::string hold(const std::string &socket, const std::vector<uint32_t> &groups)
    {
        setenv("QUORVELSMUXD_AGENTX", socket.c_str(), 1);
        if (agentx_connect(0) < 0)
            return std::string("agentx_connect: ") + smux_info;
        for (int tries = 0; tries < 100 && agentx_connected() == 0; tries++)
            poll(nullptr, 0, 20);
        const uint32_t identity[] = {1, 3, 6, 1, 4, 1, 619, 9999, 2};
        std::unique_ptr<oid, void (*)(oid *)> id(oid_from(identity, 9), free_oid);
        agentx_writer open;
        agentx_encode_open(open, agentx_ids{0, 0, 1}, 0, id.get(), "holds groups");
        agentx_pdu answer;
        if (agentx_send(open) != 0 || !next(&answer) || answer.error != 0)
            return std::string("open: ") + smux_info;
        uint32_t session = answer.header.session_id;
        for (uint32_t group : groups) {
            const uint32_t subtree[] = {1, 3, 6, 1, 4, 1, 619, 11, group};
            std::unique_ptr<oid, void (*)(oid *)> name(oid_from(subtree, 9), free_oid);
            agentx_writer reg;
            agentx_encode_register(reg, agentx_ids{session, 0, 2 + group}, 0, 127, name.get());
            if (agentx_send(reg) != 0 || !next(&answer) || answer.error != 0)
                return "register of group " + std::to_string(group) + " refused: error " + std::to_string(answer.error);
        }
        return "";
    }
    ~squatter()
    {
        agentx_disconnect();
        unsetenv("QUORVELSMUXD_AGENTX");
    }

private:
    static bool next(agentx_pdu *pdu)
    {
        for (int tries = 0; tries < 10; tries++)
            if (agentx_receive(pdu, 1) == 0)
                return true;
        return false;
    }
};

struct agentx_case {
    const char *name;
    std::vector<uint32_t> held;  // groups (sub-identifiers below zlmStorage) another subagent has
    std::vector<bool> accepted;
};

const agentx_case AGENTX_CASES[] = {
    {"all accepted", {}, {true, true, true, true, true}},
    {"three held by another subagent", {3, 5, 6}, {false, true, false, false, true}},
    {"all held by another subagent", {3, 4, 5, 6, 7}, {false, false, false, false, false}},
};

class AgentxReadiness : public Readiness, public testing::WithParamInterface<agentx_case> {
protected:
    AgentxReadiness() : Readiness(transport_kind::agentx) {}
};

TEST_P(AgentxReadiness, ReadyOnceRegisteredAndTheGroupsAnswerAtOnce)
{
    const agentx_case &c = GetParam();
    squatter other;
    if (!c.held.empty()) {
        ASSERT_EQ(other.hold(env_.snmp().agentx_socket(), c.held), "") << env_.snmp().snmpd_log();
    }
    const std::string master = "the AgentX master at " + env_.snmp().agentx_socket();
    ASSERT_EQ(env_.start(false, {listener_->environment()}), "");
    int registered = static_cast<int>(std::count(c.accepted.begin(), c.accepted.end(), true));
    ASSERT_TRUE(listener_->wait_for(final_prefix(registered))) << listener_->all() << env_.err();

    std::vector<std::string> expected = {"STATUS=Connecting to " + master};
    for (const std::string &line : registering(master, c.accepted))
        expected.push_back(line);
    expected.push_back(finished(master, registered));
    EXPECT_EQ(listener_->messages(), expected) << listener_->all() << env_.err();
    if (registered == 0)
        return;
    // Registered means served: the first object of each group the daemon holds answers (once the
    // agent has written its records), and none of another subagent's groups is asked for.
    ASSERT_TRUE(env_.wait_for_err("[quorvelsmux] Connect agent:")) << env_.err();
    for (size_t k = 0; k < c.accepted.size(); k++) {
        if (!c.accepted[k])
            continue;
        std::string object = STORAGE + "." + std::to_string(3 + k) + ".1.0";
        std::string got = env_.get({object});
        EXPECT_EQ(got.rfind(object + " = ", 0), 0u) << got;
        EXPECT_EQ(got.find("No Such"), std::string::npos) << got;
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, AgentxReadiness, testing::ValuesIn(AGENTX_CASES), case_name);

}  // namespace
