// Object binding and the value methods on real registry records: the pairs table, the methods
// while the manager is not ready, the conversions of every item type, the scalar and table rules
// of get and get-next, and sets forwarded to an agent thread on a private queue.
#include "mail/dispatch.h"
#include "objects/agentx_request.h"
#include "objects/objects.h"
#include "objects/request.h"
#include "objects/state.h"
#include "objects/walk_log.h"

#include "snmp/error.h"
#include "snmp/methods.h"
#include "snmp/mib.h"
#include "snmp/oid.h"
#include "snmp/pdu.h"
#include "snmp/peer.h"
#include "snmp/value.h"
#include "smux/wire.h"
#include "agentx/pdu.h"
#include "agentx/wire.h"
#include "tests/mail/agent_thread.h"
#include "tests/objects/manager_fixture.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

namespace {

// MIB definitions that readobjects loads: each line gives a name, its parent and arc, then the
// syntax, access and status. tRO is read-write here, so the read-only refusal in the set cases
// comes from its registry item, which is ACCESS_RD. tNoSyntax has no syntax, which the last test
// relies on. tUnknownToTheMib has no line, so its pairs entry binds no object.
const char *const TEST_MIB =
    "zlmTest   enterprises.619.99\n"
    "tUnsigned zlmTest.1 Gauge read-write mandatory\n"
    "tSigned   zlmTest.2 INTEGER read-write mandatory\n"
    "tString   zlmTest.3 DisplayString read-write mandatory\n"
    "tRaw      zlmTest.4 OctetString read-write mandatory\n"
    "tOid      zlmTest.5 ObjectID read-write mandatory\n"
    "tOff      zlmTest.6 INTEGER read-write mandatory\n"
    "tRO       zlmTest.7 DisplayString read-write mandatory\n"
    "tTable    zlmTest.10 Aggregate not-accessible mandatory\n"
    "tEntry    tTable.1 Aggregate not-accessible mandatory\n"
    "tColA     tEntry.1 INTEGER read-write mandatory\n"
    "tColB     tEntry.2 DisplayString read-write mandatory\n"
    "tPair     zlmTest.11 Aggregate not-accessible mandatory\n"
    "tPairEntry tPair.1 Aggregate not-accessible mandatory\n"
    "tPairCol  tPairEntry.1 INTEGER read-write mandatory\n"
    "tBadTable zlmTest.12 Aggregate not-accessible mandatory\n"
    "tBadEntry tBadTable.1 Aggregate not-accessible mandatory\n"
    "tBadText  tBadEntry.1 DisplayString read-only mandatory\n"
    "tBadLink  tBadEntry.2 ObjectID read-only mandatory\n"
    "tNoSyntax zlmTest.20\n";

// Mailbox that owns every record written below and that SetUp connects, so forwarded sets go to an
// agent_thread listening on it.
constexpr int32_t AGENT = 9;

// Entry positions in the pairs table of the fixture.
enum entry_index : int32_t { E_UNSIGNED, E_SIGNED, E_STRING, E_RAW, E_OID, E_OFF, E_COL_A, E_COL_B, E_PAIR, E_NO_SYNTAX, E_UNKNOWN, E_RO };

using oid_ptr = std::unique_ptr<oid, void (*)(oid *)>;

// Renders an OID in numeric dotted form, so expected names given as MIB words compare with what
// the methods leave in the binding.
std::string dotted(const oid *id)
{
    char text[OID_DOT_SIZE];
    make_dot_from_obj_id(id, text);
    return text;
}

std::string dotted(const std::string &name)
{
    // text2oid resolves MIB names. A name it cannot resolve yields "?" plus the text, so a failed
    // expectation shows the unresolved name rather than a null dereference.
    oid_ptr id(text2oid(name.c_str()), free_oid);
    return id ? dotted(id.get()) : "?" + name;
}

// A value as "tag:text": numbers in decimal, strings in hex, OIDs dotted.
std::string describe(const value_record &value)
{
    // The numeric tag comes first, so the expectations read e.g. "2:-5" for an INTEGER and "5:"
    // for a binding left as BER_NULL. Any tag not listed below prints with nothing after the
    // colon.
    std::string text = std::to_string(value.type) + ":";
    switch (value.type) {
    case BER_INTEGER:
    case BER_TIME_TICKS:
        return text + std::to_string(value.signed_value);
    case BER_COUNTER:
    case BER_GAUGE:
        return text + std::to_string(value.unsigned_value);
    case BER_OCTET_STRING:
        // A null string prints as the tag alone. Each byte becomes two lowercase hex digits, so
        // "row 3" reads 726f772033.
        for (int i = 0; value.string != nullptr && i < value.string->length; i++) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", value.string->data[i]);
            text += hex;
        }
        return text;
    case BER_OBJECT_ID:
        return text + dotted(value.id);
    default:
        return text;
    }
}

// What a method left behind: its result, the binding's name and value.
struct outcome {
    // What the method returned: 0, an SNMP error status, or -1 when a get-next finds nothing in
    // this object.
    int result;
    // Read after the call, because a get-next replaces the binding's name with the instance it
    // answers.
    std::string name;
    std::string value;
};

// Calls the method that the binding put on the object of `name`'s instance, the way the
// request processor does: the instance carries the binding's own name.
outcome call(int operation, const std::string &name, value_record value = {})
{
    // The binding owns the OID from text2oid and whatever the value holds; both are released at
    // the end of every path.
    variable_binding binding{text2oid(name.c_str()), value};
    // A default value_record has type 0. It is turned into BER_NULL as in a request's placeholder,
    // so an untouched binding describes as "5:".
    if (binding.value.type == 0)
        binding.value.type = BER_NULL;
    // name2inst maps the name to the object whose subtree holds it. When it finds none, -100 is
    // returned, a result no case expects.
    object_instance *found = name2inst(binding.name);
    if (found == nullptr) {
        value_clear(&binding.value);
        free_oid(binding.name);
        return {-100, "no instance", ""};
    }
    object_instance instance = *found;
    // OP_SET selects the set method. Get and get-next both go through the get method, which tells
    // them apart by operation. An object with no method bound gives -101.
    object_get_method method = operation == OP_SET ? instance.type->set_method : instance.type->get_method;
    int result = method != nullptr ? method(&instance, &binding, operation) : -101;
    outcome out{result, dotted(binding.name), describe(binding.value)};
    value_clear(&binding.value);
    free_oid(binding.name);
    return out;
}

// Builds an INTEGER value as a set request would carry it.
value_record integer(int32_t number)
{
    value_record value{};
    value.type = BER_INTEGER;
    value.signed_value = number;
    return value;
}

// The bytes are copied with their full size, so embedded zero bytes survive, as the NUL and RAW
// cases need.
value_record octets(uint8_t tag, const std::string &bytes)
{
    value_record value{};
    value.type = tag;
    value.string = octets_copy(bytes.data(), bytes.size());
    return value;
}

// Parses numeric dotted text into the OID of an OBJECT IDENTIFIER value.
value_record object_id(const std::string &text)
{
    value_record value{};
    value.type = BER_OBJECT_ID;
    value.id = make_obj_id_from_dot(text.c_str());
    return value;
}

// Fixture with real records: sys/info holds the scalars, tab/row.1 to .3 a one-index table, pair/p
// a two-index table. The pairs table is built in the order of entry_index.
class Objects : public manager_fixture {
protected:
    void SetUp() override
    {
        manager_fixture::SetUp();
        // Forgets cells logged by earlier tests, so each test sees its own first log lines.
        passed_over_log = {};
        // The MIB must be loaded before build, because binding looks objects up by name.
        load_mib();
        connect_agent(AGENT);
        // A disabled scalar: a get answers noSuchName and a get-next finds nothing.
        registry_item_def off = item_signed("tOff", 6);
        off.status = STATUS_DISABLED;
        // One record with no index. tNoSyntax has an item although its MIB object has no syntax,
        // and tRO's item is ACCESS_RD.
        put_record({"sys/info", AGENT, {}, 0,
                    {item_unsigned("tUnsigned", 4000000000u), item_signed("tSigned", -5), item_string("tString", "hello", 40),
                     item_raw("tRaw", {10, 0, 255}), item_oid("tOid", "1.3.6.1.4.1.619", 40), off,
                     item_string("tNoSyntax", "x", 10), item_string("tRO", "ro", 10, ACCESS_RD)}});
        // In rows 1 to 3, tColA holds the row number and tColB holds "row N". Only row 2's tColB
        // is disabled, so tColA.2 answers while a walk of tColB passes from 1 to 3.
        for (int32_t row : {1, 2, 3}) {
            registry_item_def b = item_string("tColB", "row " + std::to_string(row), 20);
            b.status = row == 2 ? STATUS_DISABLED : STATUS_ENABLED;
            put_record({"tab/row", AGENT, {row}, 0, {item_signed("tColA", row), b}});
        }
        // Two-index rows whose value is first*10+second: 3.0→30, 3.5→35, 4.1→41, 1.1→11. They are
        // written out of order, so get-next must order rows by index and not by creation: the bare
        // column answers 1.1.
        for (auto row : std::vector<std::vector<int32_t>>{{3, 0}, {3, 5}, {4, 1}, {1, 1}})
            put_record({"pair/p", AGENT, row, 0, {item_signed("tPairCol", row[0] * 10 + row[1])}});
        // Entries in entry_index order, so a position in the pairs table equals the matching
        // enumerator.
        ASSERT_EQ(build({registry_entry("tUnsigned", "sys/info"), registry_entry("tSigned", "sys/info"),
                         registry_entry("tString", "sys/info"), registry_entry("tRaw", "sys/info"),
                         registry_entry("tOid", "sys/info"), registry_entry("tOff", "sys/info"),
                         registry_entry("tColA", "tab/row", 1), registry_entry("tColB", "tab/row", 1),
                         registry_entry("tPairCol", "pair/p", 2), registry_entry("tNoSyntax", "sys/info"),
                         registry_entry("tUnknownToTheMib", "sys/info"), registry_entry("tRO", "sys/info")}),
                  0);
    }

    static void load_mib()
    {
        // The MIB text goes through a temporary file because readobjects reads a path; smux_info
        // carries the reason on failure.
        temp_text_file defs(TEST_MIB);
        ASSERT_EQ(readobjects(defs.path()), 0) << smux_info;
    }
};

TEST_F(Objects, BindingPutsMethodsAndIndexOnNamedObjects)
{
    // Twelve entries: the one without a MIB object still takes a slot.
    EXPECT_EQ(pairs_count, E_RO + 1) << "an object the MIB does not know keeps its entry";
    // build hands the entries over and leaves the input list empty.
    EXPECT_EQ(registry_entries, nullptr) << "the entry list is emptied";
    // Each entry's index is its position, and item_pos keeps the -1 that registry_entry gave it.
    for (int32_t i = 0; i < pairs_count; i++) {
        EXPECT_EQ(pairs_table[i].index, i);
        EXPECT_EQ(pairs_table[i].item_pos, -1);
    }
    // index_count 0 binds the scalar methods and a positive count the table methods. The object's
    // info holds the entry's position.
    object_type *scalar = text2obj("tSigned"), *column = text2obj("tColB");
    EXPECT_EQ(scalar->get_method, scalar_get);
    EXPECT_EQ(scalar->set_method, scalar_set);
    EXPECT_EQ(scalar->info, E_SIGNED);
    EXPECT_EQ(column->get_method, table_get);
    EXPECT_EQ(column->set_method, table_set);
    EXPECT_EQ(column->info, E_COL_B);
    EXPECT_EQ(pairs_table[E_PAIR].index_count, 2);
    EXPECT_EQ(pairs_table[E_PAIR].is_table, 1);
}

TEST_F(Objects, LaterEntryOfTheSameNameWins)
{
    // Two entries name tSigned, and the object ends up with info 1, the later one's position.
    ASSERT_EQ(build({registry_entry("tSigned", "sys/info"), registry_entry("tSigned", "other/info")}), 0);
    EXPECT_EQ(text2obj("tSigned")->info, 1);
}

TEST_F(Objects, NoEntriesFailsTheTableSilently)
{
    testing::internal::CaptureStderr();
    group_init_state = 0;
    // Building from no entries fails with -1, marks the group not ready and writes nothing to
    // stderr.
    EXPECT_EQ(build({}), -1);
    EXPECT_EQ(group_init_state, GROUP_INIT_NOT_READY);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Objects, FullFieldsAreTerminatedWithinThem)
{
    pairs_entry full = registry_entry("x", "y");
    // Both fields are filled to the end with no terminator. The table copy keeps the first
    // sizeof-1 bytes (59) and ends them with a zero.
    memset(full.name, 'n', sizeof full.name);
    memset(full.sub_path, 's', sizeof full.sub_path);
    ASSERT_EQ(build({full}), 0);
    EXPECT_EQ(std::string(pairs_table[0].name), std::string(59, 'n'));
    EXPECT_EQ(std::string(pairs_table[0].sub_path), std::string(59, 's'));
}

TEST_F(Objects, DebugFlagListsEveryEntry)
{
    // The debug listing shows the position, a tab, the name right-aligned in 20 columns, the sub
    // path, a tab, and SCALAR or TABLE.
    debug_flag = 1;
    testing::internal::CaptureStdout();
    int built = build({registry_entry("tSigned", "sys/info"), registry_entry("tColA", "tab/row", 1)});
    std::string out = testing::internal::GetCapturedStdout();
    debug_flag = 0;
    ASSERT_EQ(built, 0);
    EXPECT_EQ(out, "0\t             tSigned sys/info\tSCALAR\n"
                   "1\t               tColA tab/row\tTABLE\n");
}

TEST_F(Objects, RegistryValueGetFillsItsSlotsAsFarAsFound)
{
    const unsigned char *value;
    const registry_item *item;
    const registry_record *record;
    // Position pairs_count is one past the last entry. The result is -1 and record is set to null,
    // so nothing stale is left in it.
    EXPECT_EQ(registry_value_get(pairs_count, nullptr, &value, &item, &record), -1);
    EXPECT_EQ(record, nullptr);
    // A scalar takes a null index. value points at the item's stored bytes, here a host-order
    // int32.
    EXPECT_EQ(registry_value_get(E_SIGNED, nullptr, &value, &item, &record), 0);
    int32_t number;
    memcpy(&number, value, sizeof number);
    EXPECT_EQ(number, -5);
    EXPECT_STREQ(item->name, "tSigned");
    EXPECT_STREQ(record->header->name, "sys/info");
    // A disabled item gives -1 but leaves item and record set, since both were found before its
    // status was checked.
    EXPECT_EQ(registry_value_get(E_OFF, nullptr, &value, &item, &record), -1) << "DISABLED";
    EXPECT_NE(item, nullptr);
    EXPECT_NE(record, nullptr);
    // A one-index row that has no record gives -2 and a null record.
    int32_t missing_row[] = {7};
    EXPECT_EQ(registry_value_get(E_COL_A, missing_row, &value, &item, &record), -2);
    EXPECT_EQ(record, nullptr);
}

TEST_F(Objects, NotReadyAnswersNoSuchNameBeforeLookingAtTheRequest)
{
    // In the not-ready state each method answers before it reads its arguments, so null instance
    // and binding suffice.
    group_init_state = GROUP_INIT_NOT_READY;
    for (int operation : {OP_GET, OP_GET_NEXT, OP_SET}) {
        for (auto method : {scalar_get, table_get})
            EXPECT_EQ(method(nullptr, nullptr, operation), SNMP_NO_SUCH_NAME);
        for (auto method : {scalar_set, table_set})
            EXPECT_EQ(method(nullptr, nullptr, operation), static_cast<int>(set_outcome::no_object));
    }
}

// Conversions: one item named like the object, in a record of its own.
struct conversion_case {
    // Case label used by case_name.
    const char *name;
    // MIB object the item is bound to; the item is renamed to it.
    const char *object;
    registry_item_def item;
    // Expected method result and describe() text of the binding afterwards.
    int result;
    std::string value;
};

class Conversion : public Objects, public testing::WithParamInterface<conversion_case> {};

// Each case writes a record conv/c holding just its item, and rebuilds the table with one entry so
// the object reads that record.
TEST_P(Conversion, AnswersByTheItemsType)
{
    const conversion_case &c = GetParam();
    registry_item_def item = c.item;
    item.name = c.object;
    put_record({"conv/c", AGENT, {}, 0, {item}});
    ASSERT_EQ(build({registry_entry(c.object, "conv/c")}), 0);
    outcome got = call(OP_GET, std::string(c.object) + ".0");
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.value, c.value);
}

// Replaces the type code and keeps the payload; 9 is a code with no name.
registry_item_def with_type(registry_item_def item, uint8_t type)
{
    item.type = type;
    return item;
}

// STRING stops at its terminator, RAW runs to cur_length and keeps its zero byte, and OID text may
// name an object through the MIB. Empty text, unknown names, a single arc, a first arc above 2, or
// a second arc of 40 under arc 1 give badValue. A string item on an INTEGER object passes the
// value operation's genErr through. MAX_OCTET_STRING octets fit, and one more gives tooBig.
INSTANTIATE_TEST_SUITE_P(
    Types, Conversion,
    testing::Values(
        conversion_case{"UNSIGNED", "tUnsigned", item_unsigned("", 4000000000u), 0, "66:4000000000"},
        conversion_case{"SIGNED", "tSigned", item_signed("", -5), 0, "2:-5"},
        conversion_case{"STRING up to its terminator", "tString", item_string("", "hello", 40), 0, "4:68656c6c6f"},
        conversion_case{"RAW of cur_length with a zero byte", "tRaw", item_raw("", {10, 0, 255}), 0, "4:0a00ff"},
        conversion_case{"OID", "tOid", item_oid("", "1.3.6.1.4.1.619"), 0, "6:1.3.6.1.4.1.619"},
        conversion_case{"OID by name", "tOid", item_oid("", "sysName.0"), 0, "6:1.3.6.1.2.1.1.5.0"},
        conversion_case{"empty OID", "tOid", item_oid("", ""), SNMP_BAD_VALUE, "5:"},
        conversion_case{"OID text that is no OID", "tOid", item_oid("", "nowhere.1"), SNMP_BAD_VALUE, "5:"},
        conversion_case{"OID of one arc", "tOid", item_oid("", "7"), SNMP_BAD_VALUE, "5:"},
        conversion_case{"OID with a first arc above 2", "tOid", item_oid("", "3.1"), SNMP_BAD_VALUE, "5:"},
        conversion_case{"OID with a second arc of 40 under 1", "tOid", item_oid("", "1.40.5"), SNMP_BAD_VALUE, "5:"},
        conversion_case{"type code without a name", "tSigned", with_type(item_signed("", 1), 9), SNMP_NO_SUCH_NAME, "5:"},
        conversion_case{"value operation's status comes as it is", "tSigned", item_string("", "text", 10),
                        SNMP_GEN_ERR, "5:"},
        conversion_case{"string beyond what the master carries", "tString",
                        item_string("", std::string(MAX_OCTET_STRING + 1, 's')), SNMP_TOO_BIG, "5:"},
        conversion_case{"longest string the master carries", "tRaw",
                        item_raw("", std::vector<unsigned char>(MAX_OCTET_STRING, 0xab)), 0,
                        "4:" + [] { std::string s; for (int i = 0; i < MAX_OCTET_STRING; i++) s += "ab"; return s; }()}),
    case_name);

// Get and get-next by name: "result name=value" with the name in the MIB's words.
struct lookup_case {
    // Case label used by case_name.
    const char *name;
    int operation;
    // Name in MIB words as sent in the request.
    std::string requested;
    // Expected method result; -1 means this object has nothing after the name.
    int result;
    std::string answered;  // name whose dotted form the binding ends with; value
    std::string value;
};

class Lookup : public Objects, public testing::WithParamInterface<lookup_case> {};

TEST_P(Lookup, FollowsTheInstanceRules)
{
    const lookup_case &c = GetParam();
    // Each case uses the fixture's records unchanged.
    outcome got = call(c.operation, c.requested);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.name, dotted(c.answered));
    EXPECT_EQ(got.value, c.value);
}

// Only .0 is a scalar's instance, and longer or other suffixes name nothing. A get-next of the
// bare name answers .0, while a get-next of .0 or of a disabled scalar returns -1 and leaves the
// binding as it was.
INSTANTIATE_TEST_SUITE_P(
    Scalars, Lookup,
    testing::Values(
        lookup_case{"get scalar.0", OP_GET, "tSigned.0", 0, "tSigned.0", "2:-5"},
        lookup_case{"get scalar.7 names nothing", OP_GET, "tSigned.7", SNMP_NO_SUCH_NAME, "tSigned.7", "5:"},
        lookup_case{"get scalar.0.1", OP_GET, "tSigned.0.1", SNMP_NO_SUCH_NAME, "tSigned.0.1", "5:"},
        lookup_case{"get of the bare scalar", OP_GET, "tSigned", SNMP_NO_SUCH_NAME, "tSigned", "5:"},
        lookup_case{"get-next of the bare scalar", OP_GET_NEXT, "tSigned", 0, "tSigned.0", "2:-5"},
        lookup_case{"get-next of scalar.0", OP_GET_NEXT, "tSigned.0", -1, "tSigned.0", "5:"},
        lookup_case{"get of a disabled scalar", OP_GET, "tOff.0", SNMP_NO_SUCH_NAME, "tOff.0", "5:"},
        lookup_case{"get-next of a disabled scalar keeps the name", OP_GET_NEXT, "tOff", -1, "tOff", "5:"}),
    case_name);

// A row is named by exactly index_count sub-identifiers, so extra or missing ones make a get
// noSuchName. A get-next goes to the first row after the name: 1.4 under row 1 leads to row 2. A
// partial index 3 leads to 3.0, the first row under it, and 3.5.7 leads to 4.1. 4294967295 lies
// beyond the signed range and finds no row rather than one with a negative index.
INSTANTIATE_TEST_SUITE_P(
    Tables, Lookup,
    testing::Values(
        lookup_case{"get of a row", OP_GET, "tColA.2", 0, "tColA.2", "2:2"},
        lookup_case{"get of a missing row", OP_GET, "tColA.9", SNMP_NO_SUCH_NAME, "tColA.9", "5:"},
        lookup_case{"get of the bare column", OP_GET, "tColA", SNMP_NO_SUCH_NAME, "tColA", "5:"},
        lookup_case{"get-next of the bare column", OP_GET_NEXT, "tColA", 0, "tColA.1", "2:1"},
        lookup_case{"get-next of row 1", OP_GET_NEXT, "tColA.1", 0, "tColA.2", "2:2"},
        lookup_case{"get-next of the last row", OP_GET_NEXT, "tColA.3", -1, "tColA.3", "5:"},
        lookup_case{"get-next below a row", OP_GET_NEXT, "tColA.1.4", 0, "tColA.2", "2:2"},
        lookup_case{"get-next passes over a disabled row", OP_GET_NEXT, "tColB.1", 0, "tColB.3", "4:726f772033"},
        lookup_case{"get of a row and one sub-identifier more", OP_GET, "tColA.2.0", SNMP_NO_SUCH_NAME, "tColA.2.0", "5:"},
        lookup_case{"get-next of a sub-identifier beyond the signed range", OP_GET_NEXT, "tColA.4294967295", -1,
                    "tColA.4294967295", "5:"},
        lookup_case{"two indexes: get of row 4.1", OP_GET, "tPairCol.4.1", 0, "tPairCol.4.1", "2:41"},
        lookup_case{"two indexes: get of one sub-identifier names nothing", OP_GET, "tPairCol.1", SNMP_NO_SUCH_NAME,
                    "tPairCol.1", "5:"},
        lookup_case{"two indexes: get of three sub-identifiers names nothing", OP_GET, "tPairCol.9.2.3",
                    SNMP_NO_SUCH_NAME, "tPairCol.9.2.3", "5:"},
        lookup_case{"two indexes: get-next of the bare column", OP_GET_NEXT, "tPairCol", 0, "tPairCol.1.1", "2:11"},
        lookup_case{"two indexes: get-next of one sub-identifier", OP_GET_NEXT, "tPairCol.3", 0, "tPairCol.3.0", "2:30"},
        lookup_case{"two indexes: get-next of a whole row", OP_GET_NEXT, "tPairCol.3.0", 0, "tPairCol.3.5", "2:35"},
        lookup_case{"two indexes: get-next of three sub-identifiers", OP_GET_NEXT, "tPairCol.3.5.7", 0, "tPairCol.4.1",
                    "2:41"}),
    case_name);

// Calls `method` with an instance of object `object` whose name is `requested`, not the binding's.
outcome call_with(object_get_method method, const char *object, const std::string &requested, int operation)
{
    // The instance carries the requested name itself, so names outside the object's subtree, which
    // name2inst would not map to it, can be tried.
    oid_ptr name(text2oid(requested.c_str()), free_oid);
    object_instance instance{name.get(), text2obj(object)};
    // The binding gets its own copy of the name, because get-next replaces and frees it while the
    // instance's copy stays with oid_ptr.
    variable_binding binding{text2oid(requested.c_str()), {}};
    binding.value.type = BER_NULL;
    int result = method(&instance, &binding, operation);
    outcome out{result, dotted(binding.name), describe(binding.value)};
    value_clear(&binding.value);
    free_oid(binding.name);
    return out;
}

TEST_F(Objects, GetMethodsRefuseOtherOperations)
{
    // Only get and get-next reach a get method; a set operation there is genErr.
    EXPECT_EQ(call_with(scalar_get, "tSigned", "tSigned.0", OP_SET).result, SNMP_GEN_ERR);
    EXPECT_EQ(call_with(table_get, "tColA", "tColA.1", OP_SET).result, SNMP_GEN_ERR);
}

TEST_F(Objects, GetNextOfANameShorterThanTheObject)
{
    // Names before the object lead to its first instance; names after it to none.
    outcome column = call_with(table_get, "tColA", "tTable", OP_GET_NEXT);
    // tTable is a prefix of tColA, so a walk from it enters the column at row 1. enterprises.620
    // sorts after the whole test subtree, so nothing follows there.
    EXPECT_EQ(column.result, 0);
    EXPECT_EQ(column.name, dotted("tColA.1"));
    EXPECT_EQ(call_with(table_get, "tColA", "enterprises.620", OP_GET_NEXT).result, -1);
    outcome scalar = call_with(scalar_get, "tSigned", "zlmTest", OP_GET_NEXT);
    EXPECT_EQ(scalar.result, 0);
    EXPECT_EQ(scalar.name, dotted("tSigned.0"));
    EXPECT_EQ(call_with(scalar_get, "tSigned", "enterprises.620", OP_GET_NEXT).result, -1);
    EXPECT_EQ(call_with(scalar_get, "tSigned", "zlmTest.50", OP_GET_NEXT).result, -1) << "as long, but after";
}

// A row that cannot be read, or a file that is no row, never ends the column: the walk goes on.
TEST_F(Objects, WalkPassesOverRowsThatCannotBeReadAndStrayFiles)
{
    // Row 2's file holds bytes that parse as no record. The stray names, with a suffix, a letter,
    // a trailing dot or a leading zero, are not taken as rows either.
    put_file("tab/row.2", {1, 2, 3});  // row 2 is no record any more
    for (const char *stray : {"tab/row.1.bak", "tab/row.x", "tab/row.1.", "tab/row.02"})
        put_file(stray, {});
    // Row 2 cannot be read, so the walk from row 1 lands on row 3.
    outcome next = call(OP_GET_NEXT, "tColA.1");
    EXPECT_EQ(next.result, 0);
    EXPECT_EQ(next.name, dotted("tColA.3"));
    // Strays do not disturb the start of a column either.
    EXPECT_EQ(call(OP_GET_NEXT, "tColA").name, dotted("tColA.1"));
}

TEST_F(Objects, TableWithoutIndexHasNoRowsToWalk)
{
    // The entry is built as a scalar and then forced into a table with no index. The table method
    // then finds no row name to answer.
    ASSERT_EQ(build({registry_entry("tColA", "tab/row", 0)}), 0);
    pairs_table[0].is_table = 1;
    text2obj("tColA")->get_method = table_get;
    EXPECT_EQ(call(OP_GET_NEXT, "tColA").result, -1) << "no answer under the column's own name";
}

TEST_F(Objects, ScalarGetPrintsTheItemWhenDebugging)
{
    // With debug on, a scalar get prints the record name, then the item's name, type, status,
    // access and value.
    debug_flag = 1;
    testing::internal::CaptureStdout();
    outcome got = call(OP_GET, "tSigned.0");
    std::string out = testing::internal::GetCapturedStdout();
    debug_flag = 0;
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(out.rfind("sys/info: ", 0), 0u) << out;
    EXPECT_NE(out.find("\"             tSigned\"    SIGNED ENABLED RD/WR: "), std::string::npos) << out;
    EXPECT_NE(out.find("-5\n"), std::string::npos) << out;
    testing::internal::CaptureStdout();
    call(OP_GET_NEXT, "tColA");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the table method prints nothing";
}

// A cell whose value cannot be answered: a get answers the error, a walk passes over it to the
// next row as over a DISABLED cell, and says so once (SMUX3041). Rows 1 and 3 of the column hold
// good values, row 2 the bad one.
struct unanswerable_case {
    // Case label, also printed by operator<< below.
    const char *name;
    // Column whose row 2 holds the bad item.
    const char *column;
    registry_item_def bad;
    // Status a direct get of the bad cell answers.
    int get_status;
    // Cause text expected in the pass-over log line.
    std::string cause;
};

// Lets googletest print a case by its label in failure messages.
std::ostream &operator<<(std::ostream &os, const unanswerable_case &c) { return os << c.name; }

// Fixture for a table whose cells can be replaced with items that cannot be answered.
class BadRows : public Objects {
protected:
    // bad/row.R for each of `rows`, with a good text and link, but for the items of `bad` on their rows.
    void put_rows(std::vector<int32_t> rows, const std::vector<std::pair<int32_t, registry_item_def>> &bad)
    {
        for (int32_t row : rows) {
            // Each row starts good: text "row N" and link 1.3.6.1.4.1.619.N, one arc per row.
            registry_record_def record{"bad/row", AGENT, {row}, 0,
                                       {item_string("tBadText", "row " + std::to_string(row), 20),
                                        item_oid("tBadLink", "1.3.6.1.4.1.619." + std::to_string(row), 40)}};
            // A replacement goes to position 0 when it is named tBadText and to position 1
            // otherwise, the link.
            for (const auto &[bad_row, item] : bad)
                if (bad_row == row)
                    record.items[item.name == "tBadText" ? 0 : 1] = item;
            put_record(record);
        }
        // The table is rebuilt so both columns read bad/row with one index.
        ASSERT_EQ(build({registry_entry("tBadText", "bad/row", 1), registry_entry("tBadLink", "bad/row", 1)}), 0);
    }
    // Conversion items are built with an empty name; this names them after the column they
    // replace.
    static registry_item_def named(registry_item_def item, const char *name)
    {
        item.name = name;
        return item;
    }
};

class Unanswerable : public BadRows, public testing::WithParamInterface<unanswerable_case> {};

TEST_P(Unanswerable, GetAnswersTheErrorAndTheWalkPassesOver)
{
    const unanswerable_case &c = GetParam();
    // Rows 1 to 3, with only row 2's cell in the case's column bad.
    put_rows({1, 2, 3}, {{2, named(c.bad, c.column)}});
    std::string column = c.column;
    EXPECT_EQ(call(OP_GET, column + ".2").result, c.get_status);

    testing::internal::CaptureStderr();
    // The walk from row 1 meets bad row 2, logs it once and answers row 3 with status 0.
    outcome next = call(OP_GET_NEXT, column + ".1");
    std::string log = untimed(testing::internal::GetCapturedStderr());
    EXPECT_EQ(next.result, 0);
    EXPECT_EQ(next.name, dotted(column + ".3"));
    EXPECT_EQ(log, "quorvelsmuxd: " + column + ".2 passed over by a walk: " + c.cause +
                       "; a get of it answers the error  (SMUX3041)\n");
}

// Same as with_type: sets a type code without touching the value.
registry_item_def typed(registry_item_def item, uint8_t type)
{
    item.type = type;
    return item;
}

// Lengths of 1100 and 1025 are over the 1024 an answer carries and give tooBig. An item type the
// column's syntax cannot carry gives genErr, OID text naming nothing gives badValue, and an
// unnamed type code gives noSuchName.
INSTANTIATE_TEST_SUITE_P(
    Causes, Unanswerable,
    testing::Values(
        unanswerable_case{"STRING beyond what the master carries", "tBadText", item_string("", std::string(1100, 'x')),
                          SNMP_TOO_BIG, "a value of 1100 octets, more than the 1024 an answer carries (tooBig)"},
        unanswerable_case{"RAW beyond what the master carries", "tBadText",
                          item_raw("", std::vector<unsigned char>(MAX_OCTET_STRING + 1, 0)), SNMP_TOO_BIG,
                          "a value of 1025 octets, more than the 1024 an answer carries (tooBig)"},
        unanswerable_case{"number in a text column", "tBadText", item_unsigned("", 7), SNMP_GEN_ERR,
                          "an item of type UNSIGNED, which syntax DisplayString cannot carry (genErr)"},
        unanswerable_case{"text in an OID column", "tBadLink", item_string("", "1.3.6.1", 20), SNMP_GEN_ERR,
                          "an item of type STRING, which syntax ObjectID cannot carry (genErr)"},
        unanswerable_case{"OID text that names no OID", "tBadLink", item_oid("", "nowhere.1", 20), SNMP_BAD_VALUE,
                          "an OID text that names no OID (badValue)"},
        unanswerable_case{"empty OID text", "tBadLink", item_oid("", "", 20), SNMP_BAD_VALUE,
                          "an OID text that names no OID (badValue)"},
        unanswerable_case{"type code without a name", "tBadText", typed(item_signed("", 1), 9), SNMP_NO_SUCH_NAME,
                          "item type 9, which has no name (noSuchName)"}),
    case_name);

TEST_F(Objects, WalkPassesOverAScalarThatCannotBeAnswered)
{
    // A scalar's only instance is too long to answer.
    put_record({"conv/c", AGENT, {}, 0, {item_string("tString", std::string(1100, 'x'))}});
    ASSERT_EQ(build({registry_entry("tString", "conv/c")}), 0);
    EXPECT_EQ(call(OP_GET, "tString.0").result, SNMP_TOO_BIG);
    testing::internal::CaptureStderr();
    // With .0 passed over, the scalar has nothing left, so the walk moves to the next object.
    EXPECT_EQ(call(OP_GET_NEXT, "tString").result, -1) << "on to the next object";
    EXPECT_EQ(untimed(testing::internal::GetCapturedStderr()),
              "quorvelsmuxd: tString.0 passed over by a walk: a value of 1100 octets, more than the 1024 an answer "
              "carries (tooBig); a get of it answers the error  (SMUX3041)\n");
}

// A walk meets the same cell again and again: it is named once a minute, each cell for itself.
TEST_F(BadRows, EachCellIsLoggedAtMostOnceAMinute)
{
    // Rows 1 and 2 of the link column are bad and row 3 is good, so each walk from the bare column
    // lands on row 3.
    put_rows({1, 2, 3}, {{1, item_oid("tBadLink", "nowhere.1", 20)}, {2, item_oid("tBadLink", "nowhere.2", 20)}});
    // Collects the cell names a walk logs, each cut at the space that follows it.
    auto walk_log = [] {
        testing::internal::CaptureStderr();
        EXPECT_EQ(call(OP_GET_NEXT, "tBadLink").name, dotted("tBadLink.3"));
        std::string log = untimed(testing::internal::GetCapturedStderr());
        std::string names;
        for (size_t at = 0; (at = log.find("tBadLink.", at)) != std::string::npos; at++)
            names += log.substr(at, log.find(' ', at) - at) + " ";
        return names;
    };
    EXPECT_EQ(walk_log(), "tBadLink.1 tBadLink.2 ");
    EXPECT_EQ(walk_log(), "") << "within the minute";
    // due maps a cell to when it may be named again. Setting row 2's to now ends its minute, while
    // row 1's stays in the future.
    passed_over_log.due["tBadLink.2"] = std::chrono::steady_clock::now();
    EXPECT_EQ(walk_log(), "tBadLink.2 ") << "row 2's minute is over, row 1's is not";
}

// The cells remembered are bounded: beyond the bound one line says so, once a minute, and a cell
// is named again once an older one's minute is over.
TEST_F(BadRows, TheCellsRememberedAreBounded)
{
    // Only row 1 is bad, so walks answer row 2.
    put_rows({1, 2}, {{1, item_oid("tBadLink", "nowhere.1", 20)}});
    auto later = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Fills the log to its bound with cells due in 30 s, so none expires during the test.
    for (size_t k = 0; k < PASSED_OVER_LOG_MAX; k++)
        passed_over_log.due["other." + std::to_string(k)] = later;
    const std::string FULL = "quorvelsmuxd: more than 1024 cells passed over within a minute: the others are not "
                             "named  (SMUX3041)\n";
    // The first walk writes the one line that says the bound was reached, and the second, within
    // the minute, writes nothing.
    for (const std::string &expected : {FULL, std::string()}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(call(OP_GET_NEXT, "tBadLink").name, dotted("tBadLink.2"));
        EXPECT_EQ(untimed(testing::internal::GetCapturedStderr()), expected);
    }
    // The bad cell was not added beyond the bound.
    EXPECT_EQ(passed_over_log.due.size(), PASSED_OVER_LOG_MAX);
    // Expiring one remembered cell frees a slot. The next walk names tBadLink.1 and drops other.0,
    // so the size stays at the bound.
    passed_over_log.due["other.0"] = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    call(OP_GET_NEXT, "tBadLink");
    EXPECT_NE(untimed(testing::internal::GetCapturedStderr()).find("quorvelsmuxd: tBadLink.1 passed over"),
              std::string::npos);
    EXPECT_EQ(passed_over_log.due.size(), PASSED_OVER_LOG_MAX);
    EXPECT_EQ(passed_over_log.due.count("other.0"), 0u);
}

// Over AgentX the same cells: Get fails with genErr at their index; GetNext and GetBulk pass over
// them, also when a search range starts at one with include set. Row 0 and row 2 of the text
// column cannot be answered, row 2 of the link column neither.
class AgentxUnanswerable : public BadRows {
protected:
    // Rows 0 to 3: row 0's text is too long, row 2's text is a number, and row 2's link names no
    // OID.
    void SetUp() override
    {
        BadRows::SetUp();
        put_rows({0, 1, 2, 3}, {{0, item_string("tBadText", std::string(1100, 'x'))},
                                {2, item_unsigned("tBadText", 5)},
                                {2, item_oid("tBadLink", "nowhere.1", 20)}});
    }
    // The answer to a request of `type` with search ranges (start, include, end).
    static agentx_answer ask(uint8_t type, const std::vector<std::tuple<std::string, bool, std::string>> &ranges,
                             uint16_t repetitions = 0)
    {
        // Only the type, the repetitions, the bindings and the ranges are set.
        agentx_pdu request;
        request.header.type = type;
        request.max_repetitions = repetitions;
        // tail always points at the next link to fill, so the varbinds keep the order of the
        // ranges.
        varbind_list *list = nullptr, **tail = &list;
        for (const auto &[start, include, end] : ranges) {
            *tail = make_varbind(text2oid(start.c_str()), BER_NULL, 0, 0, nullptr, nullptr);
            tail = &(*tail)->next;
            agentx_range_end range;
            range.include = include;
            // An empty end text means the range has no end.
            range.end.reset(end.empty() ? nullptr : text2oid(end.c_str()));
            request.ranges.push_back(std::move(range));
        }
        // The request owns the varbind list from here on.
        request.bindings.reset(list);
        agentx_answer answer;
        // Pass-over lines are captured and dropped; these tests look only at the answer.
        testing::internal::CaptureStderr();
        agentx_answer_read(request, &answer);
        testing::internal::GetCapturedStderr();
        return answer;
    }
    // "name=value" of each answered varbind.
    static std::vector<std::string> cells(const agentx_answer &answer)
    {
        // One "name=value" per answered varbind, in answer order.
        std::vector<std::string> out;
        for (const varbind_list *cell = answer.bindings.get(); cell != nullptr; cell = cell->next)
            out.push_back(dotted(cell->binding->name) + "=" + describe(cell->binding->value));
        return out;
    }
    // Expected cell of a good text row: "row N" in hex, as describe prints strings.
    static std::string text(int32_t row)
    {
        std::string hex;
        // The loop runs over the std::string's characters only, so no terminator is added.
        for (char c : "row " + std::to_string(row)) {
            char two[3];
            snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
            hex += two;
        }
        return dotted("tBadText." + std::to_string(row)) + "=4:" + hex;
    }
};

TEST_F(AgentxUnanswerable, GetFailsAtTheCellsIndex)
{
    // tBadText.1 answers and tBadText.2 does not, so the error is genErr at index 2, the second
    // varbind counting from one.
    agentx_answer answer = ask(AGENTX_GET, {{"tBadText.1", false, ""}, {"tBadText.2", false, ""}});
    EXPECT_EQ(answer.error, SNMP_GEN_ERR);
    EXPECT_EQ(answer.index, 2);
}

TEST_F(AgentxUnanswerable, GetNextPassesOver)
{
    // From the bare column, row 0 is passed over to row 1, and from row 1, row 2 is passed over to
    // row 3. In tBadLink.1 to tBadLink.3, .2 is bad and .3 is the excluded end, so that range
    // answers its start with the range-end tag.
    agentx_answer answer = ask(AGENTX_GET_NEXT, {{"tBadText", false, ""}, {"tBadText.1", false, ""},
                                                 {"tBadLink.1", false, "tBadLink.3"}});
    EXPECT_EQ(answer.error, 0);
    EXPECT_EQ(cells(answer), (std::vector<std::string>{text(1), text(3), dotted("tBadLink.1") + "=130:"}))
        << "the last range ends before the next cell that can be answered";
}

TEST_F(AgentxUnanswerable, GetNextFromAnUnanswerableStartWithIncludePassesOverIt)
{
    // With include set on a bad start, the walk still moves on: row 0 gives row 1 and row 2 gives
    // row 3.
    for (const char *start : {"tBadText.0", "tBadText.2"}) {
        agentx_answer answer = ask(AGENTX_GET_NEXT, {{start, true, ""}});
        EXPECT_EQ(answer.error, 0) << start;
        std::vector<std::string> expected = {text(start == std::string("tBadText.0") ? 1 : 3)};
        EXPECT_EQ(cells(answer), expected) << start;
    }
    agentx_answer answer = ask(AGENTX_GET_NEXT, {{"tBadText.1", true, ""}});
    EXPECT_EQ(cells(answer), std::vector<std::string>{text(1)}) << "an answerable start is itself the answer";
}

TEST_F(AgentxUnanswerable, GetBulkPassesOver)
{
    // Ten repetitions from tBadTable up to zlmTest.13 give text rows 1 and 3 and link rows 0, 1
    // and 3. The repetition after tBadLink.3 meets the range end.
    agentx_answer answer = ask(AGENTX_GET_BULK, {{"tBadTable", false, "zlmTest.13"}}, 10);
    EXPECT_EQ(answer.error, 0);
    std::vector<std::string> expected = {text(1), text(3)};
    for (int32_t row : {0, 1, 3})
        expected.push_back(dotted("tBadLink." + std::to_string(row)) + "=6:1.3.6.1.4.1.619." + std::to_string(row));
    expected.push_back(dotted("tBadLink.3") + "=130:");
    EXPECT_EQ(cells(answer), expected);
}

// Sets: what reaches the agent for each SNMP value type, and the status each transport answers with
// (SMUX the SNMPv1 one, AgentX that of RFC 2741).
struct set_case {
    // Case label used by case_name.
    const char *name;
    std::string requested;
    std::function<value_record()> value;
    // Replies the agent thread gives to mails; empty lets it answer with its default.
    std::vector<int32_t> replies;
    // Expected SNMPv1 status over SMUX.
    int smux;
    // Expected RFC 2741 status over AgentX.
    uint16_t agentx;
    std::vector<unsigned char> sent;  // the value bytes of the one request; empty: nothing sent
};

class Set : public Objects, public testing::WithParamInterface<set_case> {};

// A set request of the one binding, decided by the set engine as the main loop drives it.
set_outcome decide_set(const std::string &name, value_record value)
{
    // The one binding is built from the value's fields; the list is freed once the outcome is
    // known.
    varbind_list *list = make_varbind(text2oid(name.c_str()), value.type, value.unsigned_value, value.signed_value,
                                      value.string, value.id);
    EXPECT_NE(list, nullptr) << name;
    // Request number 1 starts the set engine on the binding.
    set_engine.request(1, list);
    set_outcome outcome = set_outcome::pending;
    int index = 0;
    // Mirrors the main loop: drain all mail, tick the engine, sleep 1 ms. After 15000 rounds
    // without a decision the outcome stays pending and the case fails.
    for (int tries = 0; tries < 15000 && !set_engine.decided(&outcome, &index); tries++) {
        while (read_mail() != mail_read::none) {
        }
        set_engine.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    free_varbind_list(list);
    return outcome;
}

TEST_P(Set, ForwardsTheValuesBytes)
{
    const set_case &c = GetParam();
    // The agent thread reads the private queue as mailbox AGENT and answers with the case's
    // replies.
    agent_thread agent(queue_id, AGENT, c.replies);
    set_outcome outcome = decide_set(c.requested, c.value());
    // One outcome is mapped to each transport's status.
    EXPECT_EQ(smux_set_status(outcome), c.smux);
    EXPECT_EQ(agentx_set_status(outcome), c.agentx);
    std::vector<agent_mail> got = agent.stop();
    // Refusals decided before forwarding send no mail at all.
    if (c.sent.empty()) {
        EXPECT_EQ(got.size(), 0u);
        return;
    }
    ASSERT_EQ(got.size(), 1u);
    // A set mail is the value bytes plus fixed SET_OVERHEAD bytes, with the value at SET_VALUE_AT.
    EXPECT_EQ(got[0].size(), c.sent.size() + SET_OVERHEAD);
    EXPECT_EQ(got[0].bytes(SET_VALUE_AT, c.sent.size()), c.sent);
}

// An int32 goes in host byte order, so -2 is expected as the bytes of 0xfffffffe.
std::vector<unsigned char> host_bytes(uint32_t word)
{
    std::vector<unsigned char> bytes(4);
    memcpy(bytes.data(), &word, 4);
    return bytes;
}

// Text values are sent with a zero byte after them: "no" is three bytes.
std::vector<unsigned char> text_bytes(const std::string &text)
{
    return {text.begin(), text.end() + 1};  // with the terminator
}

// Keeps the payload but sends it under another tag, e.g. INTEGER bits as TimeTicks.
value_record with_tag(value_record value, uint16_t tag)
{
    value.type = tag;
    return value;
}

// "1.3" plus 30 arcs of ".4294967295" is 3 + 30×11 = 333 characters, over the 255 a set allows.
std::string long_oid_text()
{
    std::string text = "1.3";
    for (int i = 0; i < 30; i++)
        text += ".4294967295";
    return text;
}

// A type other than the item's gives badValue/wrongType. A DisplayString of 40 bytes holds 39
// characters and its terminator, so 40 characters give wrongLength and a NUL inside gives
// wrongValue. A read-only item or disabled row gives notWritable, and a name with no such instance
// gives noCreation. A type mismatch on a missing row is reported before the missing row. A NAK
// from the agent gives badValue/wrongValue after the bytes were sent.
INSTANTIATE_TEST_SUITE_P(
    Values, Set,
    testing::Values(
        set_case{"INTEGER", "tSigned.0", [] { return integer(-2); }, {}, 0, 0, host_bytes(0xfffffffe)},
        set_case{"Gauge", "tUnsigned.0",
                 [] { value_record v{}; v.type = BER_GAUGE; v.unsigned_value = 4000000000u; return v; }, {}, 0, 0,
                 host_bytes(4000000000u)},
        set_case{"OCTET STRING", "tRaw.0", [] { return octets(BER_OCTET_STRING, std::string("\x01\x00\x02", 3)); }, {}, 0,
                 0, {1, 0, 2}},
        set_case{"DisplayString of 39 characters in 40 bytes", "tString.0",
                 [] { return octets(BER_OCTET_STRING, std::string(39, 'd')); }, {}, 0, 0, text_bytes(std::string(39, 'd'))},
        set_case{"OBJECT IDENTIFIER as dotted text", "tOid.0", [] { return object_id("1.3.6.1.4.1.619.7"); }, {}, 0, 0,
                 text_bytes("1.3.6.1.4.1.619.7")},
        set_case{"INTEGER on a DisplayString", "tString.0", [] { return integer(0x01020304); }, {}, SNMP_BAD_VALUE,
                 SNMP_WRONG_TYPE, {}},
        set_case{"OCTET STRING 3C000000 on an INTEGER", "tSigned.0",
                 [] { return octets(BER_OCTET_STRING, std::string("\x3c\0\0\0", 4)); }, {}, SNMP_BAD_VALUE,
                 SNMP_WRONG_TYPE, {}},
        set_case{"Gauge32 on an INTEGER", "tSigned.0",
                 [] { value_record v{}; v.type = BER_GAUGE; v.unsigned_value = 5; return v; }, {}, SNMP_BAD_VALUE,
                 SNMP_WRONG_TYPE, {}},
        set_case{"INTEGER on a Gauge", "tUnsigned.0", [] { return integer(5); }, {}, SNMP_BAD_VALUE, SNMP_WRONG_TYPE, {}},
        set_case{"TimeTicks on an INTEGER", "tSigned.0", [] { return with_tag(integer(100), BER_TIME_TICKS); }, {},
                 SNMP_BAD_VALUE, SNMP_WRONG_TYPE, {}},
        set_case{"Counter on a Gauge", "tUnsigned.0",
                 [] { value_record v{}; v.type = BER_COUNTER; v.unsigned_value = 7; return v; }, {}, SNMP_BAD_VALUE,
                 SNMP_WRONG_TYPE, {}},
        set_case{"DisplayString of 40 characters in 40 bytes", "tString.0",
                 [] { return octets(BER_OCTET_STRING, std::string(40, 'd')); }, {}, SNMP_BAD_VALUE, SNMP_WRONG_LENGTH, {}},
        set_case{"DisplayString holding a NUL", "tString.0", [] { return octets(BER_OCTET_STRING, std::string("a\0b", 3)); },
                 {}, SNMP_BAD_VALUE, SNMP_WRONG_VALUE, {}},
        set_case{"4 octets on a RAW of 3", "tRaw.0", [] { return octets(BER_OCTET_STRING, "abcd"); }, {}, SNMP_BAD_VALUE,
                 SNMP_WRONG_LENGTH, {}},
        set_case{"OBJECT IDENTIFIER beyond 255 characters", "tOid.0", [] { return object_id(long_oid_text()); }, {},
                 SNMP_BAD_VALUE, SNMP_WRONG_LENGTH, {}},
        set_case{"IpAddress", "tRaw.0", [] { return octets(BER_IP_ADDRESS, "\x7f\x00\x00\x01"); }, {}, SNMP_BAD_VALUE,
                 SNMP_WRONG_TYPE, {}},
        set_case{"Opaque", "tRaw.0", [] { return octets(BER_OPAQUE, "op"); }, {}, SNMP_BAD_VALUE, SNMP_WRONG_TYPE, {}},
        set_case{"agent refuses", "tString.0", [] { return octets(BER_OCTET_STRING, "no"); }, {MAIL_NAK},
                 SNMP_BAD_VALUE, SNMP_WRONG_VALUE, text_bytes("no")},
        set_case{"read-only item", "tRO.0", [] { return octets(BER_OCTET_STRING, "no"); }, {}, SNMP_NO_SUCH_NAME,
                 SNMP_NOT_WRITABLE, {}},
        set_case{"scalar name of two sub-identifiers more", "tString.0.1",
                 [] { return octets(BER_OCTET_STRING, "no"); }, {}, SNMP_NO_SUCH_NAME, SNMP_NO_CREATION, {}},
        set_case{"scalar.7 names nothing", "tString.7", [] { return octets(BER_OCTET_STRING, "no"); }, {},
                 SNMP_NO_SUCH_NAME, SNMP_NO_CREATION, {}},
        set_case{"table row", "tColB.3", [] { return octets(BER_OCTET_STRING, "new"); }, {}, 0, 0, text_bytes("new")},
        set_case{"table row and one sub-identifier more", "tColB.9.3", [] { return octets(BER_OCTET_STRING, "new"); },
                 {}, SNMP_NO_SUCH_NAME, SNMP_NO_CREATION, {}},
        set_case{"disabled table row", "tColB.2", [] { return octets(BER_OCTET_STRING, "new"); }, {},
                 SNMP_NO_SUCH_NAME, SNMP_NOT_WRITABLE, {}},
        set_case{"missing table row", "tColB.7", [] { return octets(BER_OCTET_STRING, "new"); }, {},
                 SNMP_NO_SUCH_NAME, SNMP_NO_CREATION, {}},
        set_case{"missing table row with a value of the wrong type", "tColB.7", [] { return integer(1); }, {},
                 SNMP_BAD_VALUE, SNMP_WRONG_TYPE, {}},
        set_case{"bare column", "tColB", [] { return octets(BER_OCTET_STRING, "new"); }, {}, SNMP_NO_SUCH_NAME,
                 SNMP_NO_CREATION, {}},
        set_case{"name in no object", "1.3.6.1.4.1.424242.1.0", [] { return integer(1); }, {}, SNMP_NO_SUCH_NAME, SNMP_NOT_WRITABLE,
                 {}}),
    case_name);

TEST_F(Objects, TableSetNamesTheRowsRecord)
{
    // With no replies given, the agent thread accepts.
    agent_thread agent(queue_id, AGENT);
    ASSERT_EQ(decide_set("tColB.3", octets(BER_OCTET_STRING, "x")), set_outcome::accepted);
    std::vector<agent_mail> got = agent.stop();
    ASSERT_EQ(got.size(), 1u);
    // The row's record name goes with its terminator: "tab/row.3" and a zero byte, 10 bytes.
    std::vector<unsigned char> name = got[0].bytes(SET_NAME_AT, 10);
    EXPECT_EQ(std::string(name.begin(), name.end()), std::string("tab/row.3\0", 10));
    // tColB is the second item of the row record, position 1.
    EXPECT_EQ(got[0].i32(SET_ITEM_AT), 1);
}

TEST_F(Objects, SetOfAnObjectWithoutSyntaxIsGenErr)
{
    testing::internal::CaptureStderr();
    // The MIB lookup finds no instance below a node; the method is called as the walk would.
    outcome got = call_with(scalar_set, "tNoSyntax", "tNoSyntax.0", OP_SET);
    // The missing syntax is reported on stderr as well as in the result.
    std::string err = testing::internal::GetCapturedStderr();
    // An object without syntax cannot be checked, so the set fails outright instead of answering a
    // value error.
    EXPECT_EQ(got.result, static_cast<int>(set_outcome::failed));
    EXPECT_NE(err.find(" quorvelsmuxd: syntax undefined for object \"tNoSyntax\"  (SMUX4015)\n"), std::string::npos) << err;
}

}  // namespace
