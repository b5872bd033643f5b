// The request processor. A get-next walks on through the MIB tree in OID order until some object's
// get method yields an instance; the first binding that fails stops the PDU. Sets go to the set
// engine one binding at a time.
#include "objects/request.h"

#include "lib/log.h"
#include "lib/shutdown.h"
#include "snmp/error.h"
#include "snmp/methods.h"
#include "snmp/mib.h"
#include "smux/wire.h"

namespace {

// The instance a binding's name lies in; for get-next also the first object after the name.
bool find_instance(variable_binding *binding, int tag, object_instance *found)
{
    object_instance *instance = name2inst(binding->name);
    if (instance == nullptr && tag == OP_GET_NEXT)
        instance = next2inst(binding->name);
    if (instance == nullptr)
        return false;
    *found = *instance;
    return true;
}

// The next object type after `type` in OID order that has a get method, as an instance named by
// the object's own name; false at the end of the MIB view.
bool walk(object_instance *instance)
{
    object_type *type = instance->type;
    do {
        type = type->next;
        if (type == nullptr)
            return false;
    } while (type->get_method == nullptr);
    *instance = object_instance{type->id, type};
    return true;
}

}  // namespace

int answer_binding(variable_binding *binding, int tag)
{
    object_instance instance;
    if (!find_instance(binding, tag, &instance))
        return SNMP_NO_SUCH_NAME;
    for (;;) {
        object_get_method method = instance.type->get_method;
        if (method != nullptr) {
            int result = method(&instance, binding, tag);
            if (result != -1)
                return result;
        } else if (tag != OP_GET_NEXT) {
            return SNMP_NO_SUCH_NAME;
        }
        if (!walk(&instance))
            return SNMP_NO_SUCH_NAME;
    }
}

set_outcome set_binding(variable_binding *binding)
{
    object_instance instance;
    if (!find_instance(binding, OP_SET, &instance) || instance.type->set_method == nullptr)
        return set_outcome::no_object;
    // A set method answers with a set_outcome (objects/objects.h).
    return static_cast<set_outcome>(instance.type->set_method(&instance, binding, OP_SET));
}

int smux_set_status(set_outcome outcome)
{
    switch (outcome) {
    case set_outcome::accepted:
        return SNMP_NO_ERROR;
    case set_outcome::refused:
    case set_outcome::unanswered:
    case set_outcome::busy:
    case set_outcome::wrong_type:
    case set_outcome::wrong_length:
    case set_outcome::wrong_value:
        return SNMP_BAD_VALUE;
    case set_outcome::not_writable:
    case set_outcome::no_object:
    case set_outcome::no_instance:
        return SNMP_NO_SUCH_NAME;
    default:
        return SNMP_GEN_ERR;
    }
}

namespace {

int respond(request_pdu *pdu)
{
    if (smux_response(pdu) == -1) {
        log_printf(stderr, "%s: %s: %s [%s]  (SMUX4004)\n", PROGRAM_NAME, "smux_response", smux_error(smux_errno),
                   smux_info);
        // A broken connection loses the session, which the caller ends; anything else is fatal.
        if (smux_errno != SMUX_LOST)
            request_shutdown();
        return -1;
    }
    return 0;
}

}  // namespace

int process_request(request_pdu *pdu, int tag)
{
    int position = 0;
    bool stopped = false;
    for (varbind_list *cell = pdu->bindings; cell != nullptr && !stopped; cell = cell->next) {
        position++;
        int status = cell->binding != nullptr ? answer_binding(cell->binding, tag) : SNMP_GEN_ERR;
        if (status != SNMP_NO_ERROR) {
            pdu->error_status = status;
            stopped = true;
        }
    }
    pdu->error_index = stopped ? position : 0;
    return respond(pdu);
}

int answer_set_request(request_pdu *pdu, set_outcome outcome, int index)
{
    pdu->error_status = smux_set_status(outcome);
    pdu->error_index = pdu->error_status == SNMP_NO_ERROR ? 0 : index;
    return respond(pdu);
}
