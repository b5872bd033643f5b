// The request processor against a fake master: the walk over objects with and without methods,
// the error status and index rules, and the response that goes back for every request.
#include "objects/request.h"

#include "lib/shutdown.h"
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
#include "tests/smux/fake_master.h"
#include "tests/support.h"
#include "tests/table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// rqBare has no methods, rqEmpty never has an instance, rqBad refuses every value; rqValue and
// rqLast are scalars that answer their info word. rqNode is no object at all.
const char *const TEST_MIB =
    "rqTest  enterprises.619.98\n"
    "rqValue rqTest.1 INTEGER read-write mandatory\n"
    "rqBare  rqTest.2 INTEGER read-write mandatory\n"
    "rqEmpty rqTest.3 INTEGER read-write mandatory\n"
    "rqLast  rqTest.4 INTEGER read-write mandatory\n"
    "rqBad   rqTest.5 INTEGER read-write mandatory\n"
    "rqNode  rqTest.6\n";

// Filled by log_call from every method the tests bind, and cleared at the end of SetUp so only
// calls made while a request is processed are compared.
std::vector<std::string> calls;  // "object operation name" for every method call

// Formats through a fixed buffer of OID_DOT_SIZE, so both sides of a comparison use the same
// dotted text.
std::string dotted(const oid *id)
{
    char text[OID_DOT_SIZE];
    make_dot_from_obj_id(id, text);
    return text;
}

std::string dotted(const char *name)
{
    // free_oid releases the parsed id on every return path; a name that does not parse yields
    // "?name", which can never equal a real dotted id, so a typo fails the comparison.
    std::unique_ptr<oid, void (*)(oid *)> id(text2oid(name), free_oid);
    return id ? dotted(id.get()) : std::string("?") + name;
}

void log_call(object_instance *instance, int operation)
{
    // The operation is logged as its number, so the get-next walk appears as "161" in the expected
    // calls.
    calls.push_back(instance->type->name + " " + std::to_string(operation) + " " + dotted(instance->name));
}

// A scalar whose one instance is name.0; its value is the object's info word.
int scalar_method(object_instance *instance, variable_binding *binding, int operation)
{
    log_call(instance, operation);
    const oid *object = instance->type->id;
    // For get-next, a name already longer than the object's id (rqValue.0, rqValue.5) has no later
    // instance here, so -1 passes the walk on; the bare object name is rewritten to the one
    // instance, which the cases expect as name.0.
    if (operation == OP_GET_NEXT) {
        if (instance->name->count > object->count)
            return -1;
        free_oid(binding->name);
        binding->name = oid_extend(object, 1);
    } else if (instance->name->count != object->count + 1) {
        return SNMP_NO_SUCH_NAME;
    }
    // The value is the info word set in SetUp: 1 for rqValue, 4 for rqLast.
    return o_longword(instance, binding, instance->type->info);
}

int no_instance(object_instance *instance, variable_binding *, int operation)
{
    log_call(instance, operation);
    // Always -1 for any name, so a get-next walk steps over rqEmpty to the next object.
    return -1;
}

int refuse(object_instance *instance, variable_binding *, int operation)
{
    log_call(instance, operation);
    // Every operation fails with SNMP_BAD_VALUE, the status 3 the cases expect for rqBad.
    return SNMP_BAD_VALUE;
}

class Request : public testing::Test {
protected:
    void SetUp() override
    {
        // The MIB is read from a temporary file; rqBare and rqNode get no methods.
        temp_text_file defs(TEST_MIB);
        ASSERT_EQ(readobjects(defs.path()), 0) << smux_info;
        bind("rqValue", scalar_method, scalar_method, 1);
        bind("rqEmpty", no_instance, nullptr, 3);
        bind("rqLast", scalar_method, scalar_method, 4);
        bind("rqBad", refuse, refuse, 5);
        calls.clear();
        // Reset because FailedResponseAsksForTheShutdown expects the processor to set it to 1.
        shutdown_requested = 0;
        ASSERT_EQ(master_.open_peer(), "");
    }

    // smux_close runs even when a test has already closed the peer itself.
    void TearDown() override { smux_close(0); }

    static void bind(const char *name, object_get_method get, object_set_method set, int info)
    {
        object_type *type = text2obj(name);
        // An ASSERT here leaves only bind; SetUp goes on binding the others, but the test is still
        // marked failed.
        ASSERT_NE(type, nullptr) << name;
        type->get_method = get;
        type->set_method = set;
        type->info = info;
    }

    // Processes a request of `tag` with INTEGER 0 bindings of the given names; returns the
    // response the master received (the caller checks that it arrived).
    request_owner process(int tag, const std::vector<std::string> &names, int32_t error_status = 0)
    {
        // The tail pointer appends each binding, so the list keeps the order of names and the
        // error index counts positions from 1 in that order.
        varbind_list *list = nullptr, **tail = &list;
        for (const std::string &name : names) {
            *tail = make_varbind(text2oid(name.c_str()), BER_INTEGER, 0, 0, nullptr, nullptr);
            tail = &(*tail)->next;
        }
        request_pdu *pdu = static_cast<request_pdu *>(calloc(1, sizeof(request_pdu)));
        *pdu = request_pdu{42, error_status, 0, list};
        process_request(pdu, tag);
        free_request_pdu(pdu);
        smux_event event;
        request_owner answer;
        // Only a get-response is kept; no event or any other tag leaves answer.pdu null, which
        // callers assert against.
        if (master_.read_event(&event) && event.tag == SNMP_GET_RESPONSE)
            answer.pdu = event.request;
        return answer;
    }

    static std::vector<std::string> answers(const request_pdu *pdu)
    {
        std::vector<std::string> out;
        for (const varbind_list *cell = pdu->bindings; cell != nullptr; cell = cell->next)
            out.push_back(dotted(cell->binding->name) + "=" + std::to_string(cell->binding->value.signed_value));
        return out;
    }

    fake_master master_;
};

struct request_case {
    const char *name;
    int tag;
    std::vector<std::string> names;
    int status;
    int index;
    // Bindings that fail or come after a failure keep the name and the INTEGER 0 they were sent
    // with.
    std::vector<std::string> answered;  // "name=value" of every binding in the response
};

class RequestCases : public Request, public testing::WithParamInterface<request_case> {};

TEST_P(RequestCases, AnswerCarriesStatusIndexAndBindings)
{
    const request_case &c = GetParam();
    request_owner answer = process(c.tag, c.names);
    ASSERT_NE(answer.pdu, nullptr) << "one response for every request";
    EXPECT_EQ(answer.pdu->request_id, 42);
    EXPECT_EQ(answer.pdu->error_status, c.status);
    EXPECT_EQ(answer.pdu->error_index, c.index);
    std::vector<std::string> expected;
    for (const std::string &a : c.answered) {
        // The name part is turned into dotted form and the "=value" part is kept, so expectations
        // can be written with MIB names.
        size_t eq = a.find('=');
        expected.push_back(dotted(a.substr(0, eq).c_str()) + a.substr(eq));
    }
    EXPECT_EQ(answers(answer.pdu), expected);
}

// In "get-next meets an error status", rqLast.0 has no later instance, the walk reaches rqBad,
// whose refusal stops the request with status 3 at index 1 and leaves the binding as sent.
INSTANTIATE_TEST_SUITE_P(
    Walk, RequestCases,
    testing::Values(
        request_case{"get of an instance", OP_GET, {"rqValue.0"}, 0, 0, {"rqValue.0=1"}},
        request_case{"get of no instance", OP_GET, {"rqTest.9.0"}, 2, 1, {"rqTest.9.0=0"}},
        request_case{"get of an object without method", OP_GET, {"rqBare.0"}, 2, 1, {"rqBare.0=0"}},
        request_case{"set of an object without method", OP_SET, {"rqBare.0"}, 2, 1, {"rqBare.0=0"}},
        request_case{"method's error status is copied", OP_SET, {"rqValue.0", "rqBad.0"}, 3, 2,
                     {"rqValue.0=1", "rqBad.0=0"}},
        request_case{"get-next of a group's bare name", OP_GET_NEXT, {"rqTest"}, 0, 0, {"rqValue.0=1"}},
        request_case{"get-next of a name between objects", OP_GET_NEXT, {"rqValue.5"}, 0, 0, {"rqLast.0=4"}},
        request_case{"get-next walks past no method and no instance", OP_GET_NEXT, {"rqValue.0"}, 0, 0,
                     {"rqLast.0=4"}},
        request_case{"get-next meets an error status", OP_GET_NEXT, {"rqLast.0"}, 3, 1, {"rqLast.0=0"}},
        request_case{"get-next off the end of the view", OP_GET_NEXT, {"rqTest.7"}, 2, 1, {"rqTest.7=0"}},
        request_case{"second of three fails, third untouched", OP_GET, {"rqValue.0", "rqBare.0", "rqLast.0"}, 2, 2,
                     {"rqValue.0=1", "rqBare.0=0", "rqLast.0=0"}},
        request_case{"several bindings all answered", OP_GET_NEXT, {"rqTest", "rqValue.0"}, 0, 0,
                     {"rqValue.0=1", "rqLast.0=4"}},
        request_case{"empty binding list", OP_GET, {}, 0, 0, {}}),
    case_name);

TEST_F(Request, WalkCallsTheNextObjectWithItsOwnName)
{
    request_owner answer = process(OP_GET_NEXT, {"rqValue.0"});
    ASSERT_NE(answer.pdu, nullptr);
    // The first method sees the requested name and each later object its bare id, which is how
    // scalar_method tells where to start.
    std::vector<std::string> expected = {
        "rqValue 161 " + dotted("rqValue.0"),
        "rqEmpty 161 " + dotted("rqEmpty"),  // rqBare, without a get method, is skipped
        "rqLast 161 " + dotted("rqLast"),
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(Request, ErrorStatusIsLeftAsReceivedWhenNothingStops)
{
    // A status the request already carries is not cleared when no binding fails, and the index
    // stays 0.
    request_owner answer = process(OP_GET, {"rqValue.0"}, SNMP_GEN_ERR);
    ASSERT_NE(answer.pdu, nullptr);
    EXPECT_EQ(answer.pdu->error_status, SNMP_GEN_ERR);
    EXPECT_EQ(answer.pdu->error_index, 0);
}

TEST_F(Request, FailedResponseAsksForTheShutdown)
{
    // Closing the peer first makes sending the response fail, the path under test.
    smux_close(0);
    testing::internal::CaptureStderr();
    // This request has no bindings, so the failed send is the only thing that can go wrong.
    request_pdu pdu{1, 0, 0, nullptr};
    process_request(&pdu, OP_GET);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quorvelsmuxd: smux_response: "), std::string::npos) << err;
    EXPECT_NE(err.find("]  (SMUX4004)\n"), std::string::npos) << err;
    EXPECT_EQ(shutdown_requested, 1);
}

}  // namespace
