// Values: octet string limits, varbind construction and release, and the syntax-driven stores.
#include "snmp/ber.h"
#include "snmp/mib.h"
#include "snmp/value.h"
#include "tests/support.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

TEST(OctetString, TextAndBytesUpToTheLimit)
{
    octet_string *text = make_octet_from_text("host1");
    ASSERT_NE(text, nullptr);
    // length counts the bytes only, with no terminating NUL.
    EXPECT_EQ(text->length, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text->data), 5), "host1");
    free_octetstring(text);

    const char raw[] = {'a', 0, 'b', 0, 0, 'c'};
    octet_string *bytes = make_octetstring(raw, 6);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->length, 6);
    // make_octetstring takes an explicit length, so the bytes are kept as given.
    EXPECT_EQ(memcmp(bytes->data, raw, 6), 0) << "NUL bytes are kept";
    free_octetstring(bytes);

    // MAX_OCTET_STRING is an inclusive limit: that many bytes are accepted, and one more is
    // refused by both constructors, as are a negative length and null text.
    std::string limit(MAX_OCTET_STRING, 'x');
    octet_string *full = make_octet_from_text(limit.c_str());
    ASSERT_NE(full, nullptr);
    free_octetstring(full);
    std::string over(MAX_OCTET_STRING + 1, 'x');
    EXPECT_EQ(make_octet_from_text(over.c_str()), nullptr);
    EXPECT_EQ(make_octetstring(over.data(), MAX_OCTET_STRING + 1), nullptr);
    EXPECT_EQ(make_octetstring(raw, -1), nullptr);
    EXPECT_EQ(make_octet_from_text(nullptr), nullptr);
}

TEST(MakeVarbind, BuildsEachTypeAndReleasesAsAList)
{
    // make_varbind returns a one-cell list whose binding takes the name and value passed in; the
    // test frees them only through free_varbind_list.
    varbind_list *list = make_varbind(text2oid("sysName.0"), BER_OCTET_STRING, 0, 0, make_octet_from_text("h"), nullptr);
    ASSERT_NE(list, nullptr);
    // tail always points at the last cell's next field, so each new cell is appended in place
    // without walking the list.
    varbind_list **tail = &list->next;
    struct typed {
        int tag;
        uint32_t u;
        int32_t s;
    };
    // Each integer type takes either u or s: INTEGER and TimeTicks use the signed argument,
    // Counter and Gauge the unsigned one, as the checks below and the store cases show.
    for (typed t : {typed{BER_INTEGER, 0, -5}, typed{BER_COUNTER, 7, 0}, typed{BER_GAUGE, 8, 0},
                    typed{BER_TIME_TICKS, 0, 100}, typed{BER_NULL, 0, 0}}) {
        *tail = make_varbind(text2oid("sysServices.0"), t.tag, t.u, t.s, nullptr, nullptr);
        ASSERT_NE(*tail, nullptr) << t.tag;
        EXPECT_EQ((*tail)->binding->value.type, t.tag);
        tail = &(*tail)->next;
    }
    *tail = make_varbind(text2oid("sysObjectID.0"), BER_OBJECT_ID, 0, 0, nullptr, text2oid("enterprises.619"));
    ASSERT_NE(*tail, nullptr);
    EXPECT_EQ(list->next->binding->value.signed_value, -5);
    EXPECT_EQ(list->next->next->binding->value.unsigned_value, 7u);
    free_varbind_list(list);  // the sanitizer checks that every part is released exactly once
}

TEST(MakeVarbind, ExceptionsStandInPlaceOfAValue)
{
    for (int tag : {BER_NO_SUCH_OBJECT, BER_NO_SUCH_INSTANCE, BER_END_OF_MIB_VIEW}) {
        // Every value argument is filled in, yet an exception type leaves the binding with no
        // string, no OID and zero numbers.
        varbind_list *cell = make_varbind(text2oid("sysName.0"), tag, 1, 2, make_octet_from_text("x"), text2oid("iso"));
        ASSERT_NE(cell, nullptr) << tag;
        EXPECT_TRUE(value_is_exception(cell->binding->value.type));
        EXPECT_EQ(cell->binding->value.string, nullptr) << "an exception keeps no value";
        EXPECT_EQ(cell->binding->value.id, nullptr);
        EXPECT_EQ(cell->binding->value.signed_value, 0);
        free_varbind_list(cell);
    }
    EXPECT_FALSE(value_is_exception(BER_NULL));
    // NULL and Counter64 are ordinary values, not exceptions.
    EXPECT_FALSE(value_is_exception(BER_COUNTER64));
}

TEST(MakeVarbind, RefusesAndReleasesWhatItCannotUse)
{
    // An unknown tag, an OID type with no OID, or a null name each give nullptr; no cell is made
    // from them.
    EXPECT_EQ(make_varbind(text2oid("sysName.0"), 0x99, 0, 0, make_octet_from_text("x"), text2oid("iso")), nullptr);
    EXPECT_EQ(make_varbind(text2oid("sysName.0"), BER_OBJECT_ID, 0, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(make_varbind(nullptr, BER_OCTET_STRING, 0, 0, make_octet_from_text("x"), nullptr), nullptr);
    // A string type with no string gives an empty octet string of length 0, not a failure.
    varbind_list *empty = make_varbind(text2oid("sysName.0"), BER_OCTET_STRING, 0, 0, nullptr, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->binding->value.string->length, 0);
    free_varbind_list(empty);
    free_varbind_list(nullptr);
}

struct store_case {
    const char *name;
    const char *object;  // built-in object whose syntax decides
    int result;
    int stored_tag;
};

class LongwordStore : public testing::TestWithParam<store_case> {};

TEST_P(LongwordStore, FollowsTheSyntax)
{
    // A function-local static runs its initializer once, so the definitions are loaded before the
    // first case and are not reloaded for each row.
    static bool loaded = [] {
        temp_text_file defs("vtCounter enterprises.7002.1 Counter read-only mandatory\n"
                            "vtGauge enterprises.7002.2 Gauge read-only mandatory\n"
                            "vtNode enterprises.7002.3\n");
        return readobjects(defs.path()) == 0;
    }();
    ASSERT_TRUE(loaded);
    // Only the instance's type is read here; its name is left null.
    object_instance instance{nullptr, text2obj(GetParam().object)};
    ASSERT_NE(instance.type, nullptr);
    variable_binding binding{};
    binding.value.type = BER_NULL;
    // -2 is stored as the object's syntax dictates: signed for INTEGER and TimeTicks, and as
    // 0xfffffffe, its 32-bit two's complement, for Counter and Gauge.
    EXPECT_EQ(o_longword(&instance, &binding, -2), GetParam().result);
    EXPECT_EQ(binding.value.type, GetParam().stored_tag);
    if (GetParam().stored_tag == BER_COUNTER || GetParam().stored_tag == BER_GAUGE) {
        EXPECT_EQ(binding.value.unsigned_value, 0xfffffffeu);
    }
    if (GetParam().stored_tag == BER_INTEGER || GetParam().stored_tag == BER_TIME_TICKS) {
        EXPECT_EQ(binding.value.signed_value, -2);
    }
    // value_clear releases whatever the binding ended up holding.
    value_clear(&binding.value);
}

// A syntax that is not an integer type, or no syntax at all, gives SNMP_GEN_ERR and leaves the
// NULL in place.
INSTANTIATE_TEST_SUITE_P(Syntaxes, LongwordStore, testing::Values(
    store_case{"INTEGER", "sysServices", 0, BER_INTEGER},
    store_case{"TimeTicks", "sysUpTime", 0, BER_TIME_TICKS},
    store_case{"Counter", "vtCounter", 0, BER_COUNTER},
    store_case{"Gauge", "vtGauge", 0, BER_GAUGE},
    store_case{"DisplayString refuses a number", "sysName", SNMP_GEN_ERR, BER_NULL},
    store_case{"no syntax", "vtNode", SNMP_GEN_ERR, BER_NULL}), case_name);

TEST(ValueStores, StringsAndOidsFollowTheSyntax)
{
    object_instance name{nullptr, text2obj("sysName")};
    object_instance link{nullptr, text2obj("sysObjectID")};
    variable_binding binding{};
    binding.value.type = BER_NULL;

    // sysName's syntax is a string, so a string store succeeds and sets the binding's type to
    // OCTET STRING.
    EXPECT_EQ(o_string(&name, &binding, "abc", 3), SNMP_NO_ERROR);
    EXPECT_EQ(binding.value.type, BER_OCTET_STRING);
    EXPECT_EQ(binding.value.string->length, 3);
    std::string big(MAX_OCTET_STRING + 1, 'b');
    // One byte past the limit gives SNMP_TOO_BIG, not SNMP_GEN_ERR.
    EXPECT_EQ(o_string(&name, &binding, big.data(), static_cast<int>(big.size())), SNMP_TOO_BIG);
    EXPECT_EQ(binding.value.string->length, 3) << "a refused store leaves the binding alone";
    // sysObjectID's syntax is an OID, so a string store is refused; a null buffer is refused as
    // well.
    EXPECT_EQ(o_string(&link, &binding, "abc", 3), SNMP_GEN_ERR);
    EXPECT_EQ(o_string(&name, &binding, nullptr, 2), SNMP_GEN_ERR);

    oid *value = text2oid("enterprises.619.1");
    EXPECT_EQ(o_specific(&link, &binding, value), SNMP_NO_ERROR);
    EXPECT_EQ(binding.value.type, BER_OBJECT_ID);
    EXPECT_NE(binding.value.id, value) << "o_specific stores a copy";
    // The syntax check works both ways: an OID store into a string object is refused.
    EXPECT_EQ(o_specific(&name, &binding, value), SNMP_GEN_ERR);
    EXPECT_EQ(o_specific(&link, &binding, nullptr), SNMP_GEN_ERR);
    // value still belongs to the test, because the binding holds its own copy.
    free_oid(value);
    // A null instance is refused without touching the binding.
    EXPECT_EQ(o_longword(nullptr, &binding, 1), SNMP_GEN_ERR);
    value_clear(&binding.value);
}

}  // namespace
