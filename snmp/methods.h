// The get and set method slots of an object type, shared by the platform layer and the pairs table.
#pragma once

struct object_instance;
struct variable_binding;

// Operation codes passed to the methods: the PDU tags of get, get-next and set.
constexpr int OP_GET = 160;
constexpr int OP_GET_NEXT = 161;
constexpr int OP_SET = 163;

// Results: an SNMP error status (0, 2, 3, 5), or -1 from a get method on get-next when the object
// has no instance at or after the requested name.
using object_get_method = int (*)(object_instance *instance, variable_binding *binding, int operation);
using object_set_method = int (*)(object_instance *instance, variable_binding *binding, int operation);
