// Platform layer: the MIB tree. Object types from the built-in standard tree and the MIB
// definitions file, found by name and by OID, linked in OID order.
#pragma once

#include "snmp/methods.h"
#include "snmp/oid.h"

#include <cstdint>
#include <string>

// An object's SNMP syntax: its name in the definitions file and the BER tag of its values.
struct object_syntax {
    const char *name;
    uint8_t tag;
};

enum object_access { ACCESS_NOT_ACCESSIBLE, ACCESS_READ_ONLY, ACCESS_READ_WRITE, ACCESS_WRITE_ONLY };
enum object_status { STATUS_MANDATORY, STATUS_OPTIONAL, STATUS_OBSOLETE, STATUS_DEPRECATED };

// One node of the MIB tree. The tree owns it and keeps it for the life of the process;
// the daemon owns `info` and the two method slots.
struct object_type {
    std::string name;
    oid *id;                       // the object's own name OID
    const object_syntax *syntax;   // null for OID nodes, tables and entries
    object_access access;
    object_status status;
    int info;
    object_get_method get_method;
    object_set_method set_method;
    object_type *next;             // next object type in OID order, null after the last
};

// A name inside the tree and the object type it belongs to.
struct object_instance {
    oid *name;
    object_type *type;
};

// Loads the MIB definitions file (one definition a line: "name parent.n[.n...]" for a node,
// followed by "syntax access status" for an object type) into the tree. All or nothing: on
// -1 the tree is as before and one line on standard error names the file and line.
int readobjects(const char *file);

// The object type of that exact name, or null.
object_type *text2obj(const char *name);

// "sysName.0", "enterprises.619.11", ".1.3.6.1.2.1.1.5.0" or "1.3.6": a new OID, or null when
// the first name is unknown or the text is no OID. text2oid and make_obj_id_from_dot read the
// same forms; make_obj_id_from_dot, which makes OID values, also refuses one that BER cannot
// carry (fewer than two arcs, a first arc above 2, a second arc of 40 or more under 0 and 1).
oid *text2oid(const char *text);
oid *make_obj_id_from_dot(const char *text);

// The instance that `name` lies in: the deepest object type whose OID is a prefix of `name`,
// when that is `name` itself or an object with a syntax (a node without syntax has no instances
// below it). The instance's name is `name` itself, not a copy. Null when nothing fits.
// The result lives until the next name2inst or next2inst call.
object_instance *name2inst(oid *name);
// The first object type after `name` in OID order, as an instance whose name is a copy of the
// object's own OID (the layer keeps it until the next call); null after the last object type.
object_instance *next2inst(oid *name);

// The first object type in OID order, for walks of the whole tree; null when there is none.
object_type *mib_first(void);
