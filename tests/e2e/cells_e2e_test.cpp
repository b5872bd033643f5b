// Values larger or stranger than the wire takes, against real snmpd and snmptrapd over both
// transports: a walk passes over the cells that cannot be answered and goes on to every other
// cell, while a get of such a cell still answers its error; a trap whose items would not fit one
// message arrives with the items that fit.
#include "tests/e2e/daemon.h"

#include "registry/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

namespace {

const std::string STORAGE = ".1.3.6.1.4.1.619.11";
const std::string MODEL_1 = STORAGE + ".3.3.1.1.1";    // zlmDaCtlrModel.1, DisplayString
const std::string PRODUCT_1 = STORAGE + ".3.3.1.5.1";  // zlmDaCtlrProductId.1, ObjectID
const std::string ALIAS_1 = STORAGE + ".3.3.1.6.1";    // zlmDaCtlrAlias.1, DisplayString
constexpr int32_t AGENT_MAILBOX = 5;

// Controller 1 as the example agent keeps it, with the model and product id given.
registry_record_def controller(const registry_item_def &model, const registry_item_def &product,
                               const registry_item_def &alias)
{
    return {"array/ctlr", AGENT_MAILBOX, {1}, 0,
            {model, item_raw("zlmDaCtlrSerial", {0x5A, 0x4C, 0x00, 0x19}, 0, ACCESS_RD),
             item_unsigned("zlmDaCtlrCacheSize", 64, ACCESS_RD), item_signed("zlmDaCtlrCondition", 2, ACCESS_RD),
             product, alias}};
}

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

class Cells : public testing::TestWithParam<transport_kind> {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(env_.prepare(), "");
        ASSERT_EQ(env_.start(), "");
    }
    void write_record(const registry_record_def &record)
    {
        ASSERT_EQ(registry_write(env_.registry(), record), 0) << registry_file_name(record);
    }
    std::vector<std::string> walk()
    {
        process_result r = env_.snmp().snmpwalk(STORAGE);
        EXPECT_EQ(r.status, 0) << r.err;
        return oids_of(r.out);
    }
    daemon_env env_{GetParam()};
};

// Over SMUX an error to a get-next made snmpd leave the group: every cell after the first bad one
// was gone from the walk.
TEST_P(Cells, WalkPassesOverCellsThatCannotBeAnswered)
{
    std::vector<std::string> expected = walk();
    ASSERT_NE(std::find(expected.begin(), expected.end(), MODEL_1), expected.end());
    ASSERT_NE(std::find(expected.begin(), expected.end(), PRODUCT_1), expected.end());
    std::erase_if(expected, [](const std::string &name) { return name == MODEL_1 || name == PRODUCT_1; });

    write_record(controller(item_string("zlmDaCtlrModel", std::string(1100, 'x'), 1200, ACCESS_RD),
                            item_oid("zlmDaCtlrProductId", "no.such.oid", 0, ACCESS_RD),
                            item_string("zlmDaCtlrAlias", "boot array", 32)));
    EXPECT_EQ(walk(), expected);
    EXPECT_EQ(walk(), expected) << "the same again";

    // A get of either still answers an error, never a value: snmpd's SMUX master passes any error
    // of a peer on as noSuchInstance, its AgentX master as genErr.
    const char *seen = GetParam() == transport_kind::smux ? " = No Such Instance" : "genErr";
    for (const std::string &cell : {MODEL_1, PRODUCT_1}) {
        process_result r = env_.snmp().snmpget({cell});
        EXPECT_EQ(r.out.find(cell + " = STRING"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(cell + " = OID"), std::string::npos) << r.out;
        EXPECT_NE((r.out + r.err).find(seen), std::string::npos) << cell << "\n" << r.out << r.err;
    }

    // Each named once, though walked twice: once a minute at most.
    std::string err = env_.err();
    EXPECT_EQ(count(err, "quorvelsmuxd: zlmDaCtlrModel.1 passed over by a walk: a value of 1100 octets, more than "
                         "the 1024 an answer carries (tooBig); a get of it answers the error  (SMUX3041)\n"),
              1u) << err;
    EXPECT_EQ(count(err, "quorvelsmuxd: zlmDaCtlrProductId.1 passed over by a walk: an OID text that names no OID "
                         "(badValue); a get of it answers the error  (SMUX3041)\n"),
              1u) << err;
    EXPECT_TRUE(env_.running());
}

// Items of 1,100 and 600 octets: the first goes cut to the 1024 octets the master takes. Over SMUX
// both would make a Trap-PDU beyond the master's 1500 bytes, so the second is dropped and said so;
// an AgentX Notify carries both.
TEST_P(Cells, TrapOfItemsBeyondOneMessageArrivesWithTheItemsThatFit)
{
    write_record(controller(item_string("zlmDaCtlrModel", std::string(1100, 'x'), 1200, ACCESS_RD),
                            item_oid("zlmDaCtlrProductId", "1.3.6.1.4.1.619.3.4250", 0, ACCESS_RD),
                            item_string("zlmDaCtlrAlias", std::string(600, 'y'), 700)));
    process_result ctl = run_process({QUORVELSMUXCTL_PATH, "trap", "43", "array/ctlr.1", "0", "5"}, 10);
    ASSERT_EQ(ctl.status, 0) << ctl.err;
    ASSERT_TRUE(env_.snmp().wait_for_trap(".1.3.6.1.4.1.619.0.43")) << env_.snmp().trap_log() << env_.err();
    std::string log = env_.snmp().trap_log();
    EXPECT_NE(log.find(MODEL_1 + " = STRING: \"" + std::string(1024, 'x') + "\""), std::string::npos) << log;
    EXPECT_NE(log.find(".1.3.6.1.2.1.1.5.0 = STRING: "), std::string::npos) << "the host name, as always\n" << log;

    bool smux = GetParam() == transport_kind::smux;
    EXPECT_EQ(log.find(ALIAS_1 + " = STRING: \"" + std::string(600, 'y') + "\"") != std::string::npos, !smux) << log;
    std::string dropped = "quorvelsmuxd: trap 43 of record array/ctlr.1: the last 1 of its 2 items dropped to fit one "
                          "message  (SMUX3042)\n";
    EXPECT_EQ(env_.err().find(dropped) != std::string::npos, smux) << env_.err();
    EXPECT_EQ(env_.err().find("(SMUX4022)"), std::string::npos) << env_.err();
}

INSTANTIATE_TEST_SUITE_P(Transports, Cells, testing::Values(transport_kind::smux, transport_kind::agentx),
                         transport_name);

}  // namespace
