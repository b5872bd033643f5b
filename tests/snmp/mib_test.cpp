// MIB tree: the built-in standard tree, the definitions file reader, and the lookups by name,
// by instance and by successor.
#include "snmp/error.h"
#include "snmp/mib.h"
#include "tests/support.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using oid_ptr = std::unique_ptr<oid, void (*)(oid *)>;

// Renders an OID as dotted text, or "?" when make_dot_from_obj_id reports failure, so a failed
// render shows up as a mismatch in the expected-value comparison.
std::string dotted(const oid *id)
{
    char buffer[OID_DOT_SIZE];
    return make_dot_from_obj_id(id, buffer) == 0 ? buffer : "?";
}

std::string dotted_text(const char *text)
{
    // The unique_ptr frees the OID through free_oid on every return path; "null" stands for a
    // refused name so that tables can compare refusals as plain strings.
    oid_ptr id(text2oid(text), free_oid);
    return id ? dotted(id.get()) : "null";
}

// Unlike text2oid, make_obj_id_from_dot refuses OIDs that BER cannot encode (see the ValueOid
// table); the caller owns the result.
oid_ptr numeric(const char *text)
{
    return oid_ptr(make_obj_id_from_dot(text), free_oid);
}

TEST(BuiltInTree, StandardNamesResolve)
{
    EXPECT_EQ(dotted_text("sysName.0"), "1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(dotted_text("sysDescr"), "1.3.6.1.2.1.1.1");
    EXPECT_EQ(dotted_text("enterprises.619.11.2.11.1.0"), "1.3.6.1.4.1.619.11.2.11.1.0");
    // A single leading dot is accepted and gives the same arcs as the text without it.
    EXPECT_EQ(dotted_text(".1.3.6.1.2.1.1.1.0"), "1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(dotted_text("noSuchName.0"), "null");
    // A suffix that is not numeric after a known name makes the whole name fail; it is not cut
    // short at the name.
    EXPECT_EQ(dotted_text("sysName.x"), "null");
    EXPECT_EQ(dotted_text(""), "null");
    object_type *name = text2obj("sysName");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(name->syntax, nullptr);
    // 0x04 is the BER OCTET STRING tag, the wire type of sysName's syntax.
    EXPECT_EQ(name->syntax->tag, 0x04);
    EXPECT_EQ(name->access, ACCESS_READ_WRITE);
    // system is a node with no syntax, so it holds no value of its own.
    EXPECT_EQ(text2obj("system")->syntax, nullptr);
    EXPECT_EQ(text2obj("sysname"), nullptr) << "names are case sensitive";
}

// OID values are made with make_obj_id_from_dot: what BER cannot carry is no OID value, while
// text2oid still names nodes of any length.
struct value_oid_case {
    const char *name;
    const char *text;
    const char *dotted;  // "null" when refused
};

// The rows follow BER's rule for the first two arcs, which are packed into one subidentifier as
// 40*X+Y: X must be 0, 1 or 2, and under 0 or 1 Y must be below 40. For example, 1.39 packs to 79,
// while 1.40 would give 80, the packing of 2.0. A single arc is refused because the packing needs
// two.
const value_oid_case VALUE_OIDS[] = {
    {"one arc", "7", "null"},
    {"one arc zero", "0", "null"},
    {"first arc above 2", "3.1", "null"},
    {"second arc 40 under arc 1", "1.40.5", "null"},
    {"second arc 40 under arc 0", "0.40", "null"},
    {"second arc 39 under arc 1", "1.39.5", "1.39.5"},
    {"any second arc under arc 2", "2.999.1", "2.999.1"},
    {"two arcs", "0.0", "0.0"},
    {"by name", "sysName.0", "1.3.6.1.2.1.1.5.0"},
};

class ValueOid : public testing::TestWithParam<value_oid_case> {};

TEST_P(ValueOid, RefusesWhatBerCannotCarry)
{
    oid_ptr id = numeric(GetParam().text);
    EXPECT_EQ(id ? dotted(id.get()) : "null", GetParam().dotted);
}

// The fourth argument is gtest's parameter-name generator, so each row is reported under its own
// name.
INSTANTIATE_TEST_SUITE_P(Texts, ValueOid, testing::ValuesIn(VALUE_OIDS), case_name);

TEST(BuiltInTree, NodesOfOneArcStillResolveByName)
{
    EXPECT_EQ(dotted_text("iso"), "1");  // a name of the tree, though no OID value: it has one arc
    // numeric refuses the same name, because an OID with one arc cannot be BER-encoded.
    EXPECT_EQ(numeric("iso"), nullptr);
}

TEST(BuiltInTree, TypesAreLinkedInOidOrder)
{
    int count = 0;
    // The loop stops at the last type, so count is the number of adjacent pairs checked. Each pair
    // must be strictly ascending under oid_cmp, which also rules out duplicate OIDs.
    for (object_type *type = mib_first(); type != nullptr && type->next != nullptr; type = type->next, count++)
        EXPECT_LT(oid_cmp(type->id, type->next->id), 0) << type->name << " before " << type->next->name;
    // More than 15 pairs guards against a list that is empty or cut short, where the loop above
    // would pass without checking anything.
    EXPECT_GT(count, 15);
    // sysDescr is 1.3.6.1.2.1.1.1 and sysObjectID is 1.3.6.1.2.1.1.2, so no type may lie between
    // them.
    EXPECT_EQ(text2obj("sysDescr")->next, text2obj("sysObjectID"));
}

TEST(ReadObjects, LoadsNodesAndObjectTypes)
{
    // Each line gives a name and an OID, written as a parent name plus arcs or as full numbers,
    // optionally followed by syntax, access and status. A line starting with "--" and text after
    // "#" are accepted as comments. The last line repeats zelmar with the same OID and is
    // accepted.
    temp_text_file defs(
        "-- storage test MIB\n"
        "zelmar      enterprises.619      # the vendor\n"
        "zlmStorage  zelmar.11\n"
        "zlmDriveArray zlmStorage.1\n"
        "zlmDaCount  zlmDriveArray.1   INTEGER  read-only  mandatory\n"
        "zlmDaTable  zlmDriveArray.2   Aggregate not-accessible mandatory\n"
        "zlmDaName   zlmDaTable.1.2    DisplayString read-write optional\n"
        "zlmDaLink   1.3.6.1.4.1.619.11.1.3 ObjectID read-only deprecated\n"
        "\n"
        "zelmar      enterprises.619\n");
    // smux_info carries the reader's error text; it is printed only if the assertion fails.
    ASSERT_EQ(readobjects(defs.path()), 0) << smux_info;
    // zlmDaName is zlmDaTable.1.2, which expands through zlmDriveArray, zlmStorage and zelmar; the
    // .3.7 instance suffix is appended after its arcs.
    EXPECT_EQ(dotted_text("zlmDaName.3.7"), "1.3.6.1.4.1.619.11.1.2.1.2.3.7");
    object_type *count = text2obj("zlmDaCount");
    ASSERT_NE(count, nullptr);
    // 0x02 is the BER INTEGER tag.
    EXPECT_EQ(count->syntax->tag, 0x02);
    // Aggregate gives no syntax, the same as the built-in system node.
    EXPECT_EQ(text2obj("zlmDaTable")->syntax, nullptr);
    EXPECT_EQ(text2obj("zlmDaLink")->status, STATUS_DEPRECATED);
    // zlmDriveArray is a prefix of zlmDaCount, so zlmDaCount follows it directly once the loaded
    // types join the OID-ordered list.
    EXPECT_EQ(text2obj("zlmDriveArray")->next, text2obj("zlmDaCount"));
    EXPECT_EQ(text2obj("zlmDaCount")->next, text2obj("zlmDaTable"));
    // Loading the same file again changes nothing.
    EXPECT_EQ(readobjects(defs.path()), 0) << smux_info;
}

struct bad_case {
    const char *name;
    const char *line;
    const char *reason;
};

class ReadObjectsRefuses : public testing::TestWithParam<bad_case> {};

TEST_P(ReadObjectsRefuses, NamesFileAndLineAndLeavesTheTree)
{
    std::string text = std::string("goodBefore enterprises.4242.1\n") + GetParam().line + "\n";
    temp_text_file defs(text);
    // readobjects also writes its error to stderr; capturing stderr lets the test check that the
    // log carries the same file-and-line text as smux_info.
    testing::internal::CaptureStderr();
    EXPECT_EQ(readobjects(defs.path()), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(smux_errno, SMUX_BAD_FILE);
    std::string where = std::string(defs.path()) + ", line 2: " + GetParam().reason;
    EXPECT_NE(std::string(smux_info).find(where), std::string::npos) << smux_info;
    EXPECT_NE(log.find("readobjects: " + where), std::string::npos) << log;
    EXPECT_EQ(text2obj("goodBefore"), nullptr) << "a failed file adds nothing";
}

// Three fields are refused even though two and five fields are accepted. sysName clashes with the
// built-in OID for that name, and mib-2.1 is the OID of the built-in system node.
INSTANTIATE_TEST_SUITE_P(Lines, ReadObjectsRefuses, testing::Values(
    bad_case{"unknown parent", "x1 nowhere.1", "unknown parent or invalid OID"},
    bad_case{"bad number", "x2 enterprises.1a", "unknown parent or invalid OID"},
    bad_case{"three fields", "x3 enterprises.9 INTEGER", "expected a name"},
    bad_case{"unknown syntax", "x4 enterprises.9 Integer32 read-only mandatory", "unknown syntax"},
    bad_case{"unknown access", "x5 enterprises.9 INTEGER readonly mandatory", "unknown access"},
    bad_case{"unknown status", "x6 enterprises.9 INTEGER read-only current", "unknown status"},
    bad_case{"name redefined elsewhere", "sysName enterprises.9", "name already defined with another OID"},
    bad_case{"oid taken", "mySys mib-2.1", "OID already defined under another name"},
    bad_case{"name with dot", "a.b enterprises.9", "invalid name"},
    bad_case{"too many fields", "x7 enterprises.9 INTEGER read-only mandatory extra", "too many fields"}),
    case_name);

TEST(ReadObjects, MissingFileAndOverlongLineFail)
{
    testing::internal::CaptureStderr();
    // A missing file gives -1, and the log names the path that could not be opened.
    EXPECT_EQ(readobjects("/nonexistent/quorvelsmuxd.defs"), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("/nonexistent/quorvelsmuxd.defs"), std::string::npos);

    // 2000 blanks make the line longer than readobjects accepts, and it reports "line too long"
    // for it.
    temp_text_file defs("longOne enterprises.1 " + std::string(2000, ' ') + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(readobjects(defs.path()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("line too long"), std::string::npos);
}

class Instances : public testing::Test {
protected:
    // This runs once before the suite's tests; the loaded objects stay in the tree that text2obj,
    // name2inst and next2inst search.
    static void SetUpTestSuite()
    {
        // instTable and instEntry are Aggregate, so they have no syntax. instColumn is the only
        // object below them, and instLast follows the whole table in OID order.
        temp_text_file defs(
            "instZelmar enterprises.7001\n"
            "instGroup  instZelmar.1\n"
            "instScalar instGroup.1 Counter read-only mandatory\n"
            "instTable  instGroup.2 Aggregate not-accessible mandatory\n"
            "instEntry  instTable.1 Aggregate not-accessible mandatory\n"
            "instColumn instEntry.2 INTEGER read-write mandatory\n"
            "instLast   instGroup.3 Gauge read-only mandatory\n");
        ASSERT_EQ(readobjects(defs.path()), 0) << smux_info;
    }
};

TEST_F(Instances, Name2instFindsTheObjectThatHoldsTheName)
{
    oid_ptr scalar = numeric("instScalar.0");
    // name2inst returns an instance that points at the caller's OID, so scalar must outlive
    // instance.
    object_instance *instance = name2inst(scalar.get());
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->type, text2obj("instScalar"));
    EXPECT_EQ(instance->name, scalar.get()) << "the instance's name is the caller's OID";

    // instGroup has no syntax, yet its exact OID still resolves to it.
    oid_ptr group = numeric("instGroup");
    instance = name2inst(group.get());
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->type, text2obj("instGroup"));

    // A table cell, column plus row index, resolves to instColumn: the object with a syntax whose
    // OID is a prefix of the name.
    oid_ptr cell = numeric("instColumn.4.5");
    ASSERT_NE(name2inst(cell.get()), nullptr);
    EXPECT_EQ(name2inst(cell.get())->type, text2obj("instColumn"));
}

TEST_F(Instances, Name2instFindsNothingBelowANodeWithoutSyntax)
{
    // instGroup.9 lies in no object; the caller must use next2inst to walk on from it.
    for (const char *text : {"instGroup.9", "instTable.5", "instZelmar.0.1", "1.3.6.1.4.1.7001.1.2.1.1"}) {
        oid_ptr id = numeric(text);
        EXPECT_EQ(name2inst(id.get()), nullptr) << text;
    }
    // A null name gives nullptr rather than failing.
    EXPECT_EQ(name2inst(nullptr), nullptr);
}

TEST_F(Instances, Next2instGivesTheFollowingObjectInOidOrder)
{
    struct step {
        const char *from;
        const char *next;
    };
    // Each step expects the first type whose OID sorts strictly after the given name, whatever its
    // syntax. For example, from instTable.1.1, instEntry (instTable.1) is passed over because it
    // sorts before the name as a prefix, and the result is instColumn (instTable.1.2).
    for (step s : {step{"instGroup", "instScalar"}, step{"instScalar.0", "instTable"}, step{"instGroup.1.5", "instTable"},
                   step{"instTable.1.1", "instColumn"}, step{"instColumn.9.9", "instLast"},
                   step{"enterprises.7000.99", "instZelmar"}}) {
        oid_ptr from = numeric(s.from);
        object_instance *instance = next2inst(from.get());
        ASSERT_NE(instance, nullptr) << s.from;
        EXPECT_EQ(instance->type, text2obj(s.next)) << s.from;
        // Unlike name2inst, next2inst names the instance with its own allocation equal to the
        // type's OID, not with the caller's OID.
        EXPECT_EQ(oid_cmp(instance->name, instance->type->id), 0) << "named by the object's own OID";
        EXPECT_NE(instance->name, instance->type->id) << "a copy the caller may change";
    }
}

TEST_F(Instances, Next2instEndsAfterTheLastObject)
{
    // The first arc 2 sorts after every 1.x OID, and all built-in and loaded types in this file
    // lie under 1, so no type follows it.
    uint32_t past[] = {2, 999, 999};
    oid_ptr end(oid_from(past, 3), free_oid);
    EXPECT_EQ(next2inst(end.get()), nullptr);
}

}  // namespace
