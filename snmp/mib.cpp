// Platform layer: the MIB tree, its built-in standard part, the definitions file reader and
// the lookups by name and by OID.
#include "snmp/mib.h"

#include "lib/fd.h"
#include "lib/log.h"
#include "snmp/error.h"
#include "snmp/state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

// A definition line longer than this is refused, never split into two definitions.
static constexpr size_t MIB_MAX_LINE = 1024;

// Each syntax name maps to the BER tag its values carry; DisplayString and OctetString share 0x04,
// so the tag alone cannot tell them apart.
static const object_syntax SYNTAXES[] = {
    {"INTEGER", 0x02},   {"OctetString", 0x04}, {"DisplayString", 0x04}, {"ObjectID", 0x06},
    {"IpAddress", 0x40}, {"Counter", 0x41},     {"Gauge", 0x42},         {"TimeTicks", 0x43},
    {"Opaque", 0x44},    {"NULL", 0x05},
};
// A word's index here is cast straight to object_access, and in STATUS_NAMES to object_status, so
// the order of both arrays must match the enums.
static const char *const ACCESS_NAMES[] = {"not-accessible", "read-only", "read-write", "write-only"};
static const char *const STATUS_NAMES[] = {"mandatory", "optional", "obsolete", "deprecated"};

// The standard tree from iso down to enterprises and the system group, so that "sysName.0"
// and "enterprises.619..." resolve without any definitions file.
static const char *const BUILT_IN[] = {
    "ccitt 0",
    "iso 1",
    "joint-iso-ccitt 2",
    "org iso.3",
    "dod org.6",
    "internet dod.1",
    "directory internet.1",
    "mgmt internet.2",
    "mib-2 mgmt.1",
    "system mib-2.1",
    "sysDescr system.1 DisplayString read-only mandatory",
    "sysObjectID system.2 ObjectID read-only mandatory",
    "sysUpTime system.3 TimeTicks read-only mandatory",
    "sysContact system.4 DisplayString read-write mandatory",
    "sysName system.5 DisplayString read-write mandatory",
    "sysLocation system.6 DisplayString read-write mandatory",
    "sysServices system.7 INTEGER read-only mandatory",
    "experimental internet.3",
    "private internet.4",
    "enterprises private.1",
};

// One parsed line, held in staging until commit; syntax stays null for two-field node lines and
// for Aggregate.
struct definition {
    std::string name;
    id_key id;
    const object_syntax *syntax = nullptr;
    object_access access = ACCESS_NOT_ACCESSIBLE;
    object_status status = STATUS_MANDATORY;
};

static int load_lines(mib_tree &tree, const char *const *lines, size_t count, const char *file);

// The tree is built from BUILT_IN on first use, so every lookup and readobjects sees the standard
// part. Lines resolve in order, so sysName becomes 1.3.6.1.2.1.1.5 through iso, org, dod,
// internet, mgmt, mib-2 and system.
static mib_tree &tree()
{
    if (!mib_tree_state) {
        auto built = std::make_unique<mib_tree>();
        if (load_lines(*built, BUILT_IN, sizeof BUILT_IN / sizeof BUILT_IN[0], "built-in tree") != 0)
            abort();  // the built-in lines are fixed; failing here is a programming error
        mib_tree_state = std::move(built);
    }
    return *mib_tree_state;
}

static id_key key_of(const oid *id)
{
    return id_key(id->elements, id->elements + id->count);
}

// "name.n.n", "n.n.n" or ".n.n.n"; names come from `staged` first, then from the tree.
static int parse_oid_text(const mib_tree &known, const std::map<std::string, id_key> *staged,
                          const char *text, id_key *out)
{
    uint32_t ids[OID_MAX_LENGTH];
    const char *p = text;
    out->clear();
    // A leading letter starts a name that runs to the first dot: "sysName.0" takes sysName's key
    // 1.3.6.1.2.1.1.5 and hands ".0" to oid_parse_numeric.
    if (*p != '.' && (*p < '0' || *p > '9')) {
        const char *dot = strchr(p, '.');
        std::string name(p, dot ? static_cast<size_t>(dot - p) : strlen(p));
        // Without staged the iterator is default-made and is never compared.
        auto from_file = staged ? staged->find(name) : std::map<std::string, id_key>::const_iterator();
        // Names from earlier lines of the same file win over the tree, so a file can build on
        // nodes it defines before they are committed.
        if (staged && from_file != staged->end()) {
            *out = from_file->second;
        } else {
            auto from_tree = known.by_name.find(name);
            if (from_tree == known.by_name.end())
                return -1;
            *out = key_of(from_tree->second->id);
        }
        // A bare name stands for its own OID.
        if (dot == nullptr)
            return 0;
        p = dot;
    }
    int count = oid_parse_numeric(p, ids);
    // A negative count or a total beyond OID_MAX_LENGTH refuses the text, even though out may
    // already hold the name's prefix.
    if (count < 0 || out->size() + static_cast<size_t>(count) > static_cast<size_t>(OID_MAX_LENGTH))
        return -1;
    out->insert(out->end(), ids, ids + count);
    return 0;
}

// Returns the index of the exact word, or -1; callers cast that index to an enum value.
template <size_t N>
static int find_word(const char *const (&words)[N], const char *word)
{
    for (size_t i = 0; i < N; i++) {
        if (strcmp(words[i], word) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

static bool valid_name(const char *name)
{
    // The first character must be a letter, and the loop then allows letters, digits, '-' and '_',
    // so "sys-Name_2" passes and "2sys" fails.
    if (!((*name >= 'a' && *name <= 'z') || (*name >= 'A' && *name <= 'Z')))
        return false;
    for (const char *p = name; *p != '\0'; p++) {
        bool ok = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
                  *p == '-' || *p == '_';
        if (!ok)
            return false;
    }
    return true;
}

static int parse_type_fields(char **fields, definition *out, const char **why)
{
    // Aggregate takes no syntax, leaving it null as on a two-field node line.
    if (strcmp(fields[0], "Aggregate") != 0) {
        out->syntax = nullptr;
        for (const object_syntax &syntax : SYNTAXES) {
            if (strcmp(syntax.name, fields[0]) == 0)
                out->syntax = &syntax;
        }
        if (out->syntax == nullptr)
            return *why = "unknown syntax", -1;
    }
    int access = find_word(ACCESS_NAMES, fields[1]);
    int status = find_word(STATUS_NAMES, fields[2]);
    // When both words are wrong, the access is the reason given.
    if (access < 0)
        return *why = "unknown access", -1;
    if (status < 0)
        return *why = "unknown status", -1;
    out->access = static_cast<object_access>(access);
    out->status = static_cast<object_status>(status);
    return 0;
}

// One line: 1 and a definition, 0 for a blank or comment line, -1 with the reason.
static int parse_definition(const mib_tree &known, const std::map<std::string, id_key> &staged,
                            char *line, definition *out, const char **why)
{
    // Everything from '#', "--" or a line end onward is cut, so "sysName system.5 -- note" keeps
    // only two fields.
    for (char *p = line; *p != '\0'; p++) {
        if (*p == '#' || (p[0] == '-' && p[1] == '-') || *p == '\n' || *p == '\r') {
            *p = '\0';
            break;
        }
    }
    char *fields[5];
    int count = 0;
    char *save = nullptr;
    // strtok_r splits on spaces and tabs by writing into line, which is why callers pass a
    // writable copy; a sixth word fails at once.
    for (char *word = strtok_r(line, " \t", &save); word != nullptr; word = strtok_r(nullptr, " \t", &save)) {
        if (count == 5)
            return *why = "too many fields", -1;
        fields[count++] = word;
    }
    // A blank or comment-only line yields 0 and no definition.
    if (count == 0)
        return 0;
    if (count != 2 && count != 5)
        return *why = "expected a name, its OID, and optionally syntax, access and status", -1;
    if (!valid_name(fields[0]))
        return *why = "invalid name", -1;
    *out = definition();
    out->name = fields[0];
    // The OID text may use names from earlier lines of this file through staged.
    if (parse_oid_text(known, &staged, fields[1], &out->id) != 0)
        return *why = "unknown parent or invalid OID", -1;
    if (count == 5 && parse_type_fields(fields + 2, out, why) != 0)
        return -1;
    return 1;
}

// Checks a definition against the tree and the lines before it; identical repeats are fine.
static int check_conflicts(const mib_tree &known, const std::map<std::string, id_key> &staged,
                           const std::map<id_key, std::string> &staged_ids, const definition &def,
                           bool *repeat, const char **why)
{
    *repeat = false;
    // A name known before is allowed only with the same OID and is then a repeat that is not added
    // again; its syntax, access and status are not compared, so the first definition's stay.
    auto by_name = known.by_name.find(def.name);
    auto staged_name = staged.find(def.name);
    if (by_name != known.by_name.end() || staged_name != staged.end()) {
        id_key existing = staged_name != staged.end() ? staged_name->second : key_of(by_name->second->id);
        if (existing != def.id)
            return *why = "name already defined with another OID", -1;
        *repeat = true;
        return 0;
    }
    // A new name on an OID already used, in the tree or staged, is refused, so each OID keeps one
    // name.
    if (known.by_id.count(def.id) != 0 || staged_ids.count(def.id) != 0)
        return *why = "OID already defined under another name", -1;
    return 0;
}

static void add_type(mib_tree &tree, const definition &def)
{
    // Value-initialising the type leaves info, both method slots and next zero or null until the
    // daemon and link_in_order fill them.
    std::unique_ptr<object_type, mib_type_deleter> type(new object_type{});
    type->name = def.name;
    type->id = oid_from(def.id.data(), static_cast<int>(def.id.size()));
    if (type->id == nullptr)
        abort();  // a few bytes for a definition at start; there is no way on without the tree
    type->syntax = def.syntax;
    type->access = def.access;
    type->status = def.status;
    // Both maps hold raw pointers to the type that the types vector owns; moving the unique_ptr
    // does not change the pointer.
    tree.by_name[def.name] = type.get();
    tree.by_id[def.id] = type.get();
    tree.types.push_back(std::move(type));
}

static void link_in_order(mib_tree &tree)
{
    object_type *previous = nullptr;
    // by_id is sorted by key, so each type's next becomes its successor in that order; running
    // this after every commit links new types in among the old ones.
    for (auto &[key, type] : tree.by_id) {
        if (previous != nullptr)
            previous->next = type;
        previous = type;
    }
    if (previous != nullptr)
        previous->next = nullptr;
}

static int fail_line(const char *file, int line, const char *why)
{
    // The failure is written to standard error and also left in smux_errno and smux_info as
    // SMUX_BAD_FILE.
    log_printf(stderr, "readobjects: %s, line %d: %s\n", file, line, why);
    return smux_fail(SMUX_BAD_FILE, "%s, line %d: %s", file, line, why);
}

// Collects all definitions first and adds them only when every line was read.
class staging {
public:
    explicit staging(mib_tree &tree) : tree_(tree) {}

    // A line is checked against the tree and the lines staged before it, but nothing reaches the
    // tree here, so a failing line leaves the tree unchanged.
    int add(char *text, const char *file, int line)
    {
        definition def;
        const char *why = nullptr;
        bool repeat = false;
        int found = parse_definition(tree_, names_, text, &def, &why);
        if (found < 0 || (found == 1 && check_conflicts(tree_, names_, ids_, def, &repeat, &why) != 0))
            return fail_line(file, line, why);
        // Blank lines and repeats are accepted but add nothing.
        if (found == 1 && !repeat) {
            names_[def.name] = def.id;
            ids_[def.id] = def.name;
            definitions_.push_back(std::move(def));
        }
        return 0;
    }

    // Types are added in line order, and then the whole chain is relinked.
    void commit()
    {
        for (const definition &def : definitions_)
            add_type(tree_, def);
        link_in_order(tree_);
    }

private:
    mib_tree &tree_;
    std::map<std::string, id_key> names_;
    std::map<id_key, std::string> ids_;
    std::vector<definition> definitions_;
};

static int load_lines(mib_tree &tree, const char *const *lines, size_t count, const char *file)
{
    // Each line is copied because parse_definition writes into it; snprintf cuts a longer one at
    // MIB_MAX_LINE characters.
    staging stage(tree);
    for (size_t i = 0; i < count; i++) {
        char line[MIB_MAX_LINE + 1];
        snprintf(line, sizeof line, "%s", lines[i]);
        if (stage.add(line, file, static_cast<int>(i + 1)) != 0)
            return -1;
    }
    stage.commit();
    return 0;
}

int readobjects(const char *file)
{
    if (file == nullptr)
        return smux_fail(SMUX_BAD_ARGUMENT, "no MIB definitions file named");
    unique_file in(fopen(file, "r"));
    if (!in) {
        int error = errno;
        log_printf(stderr, "readobjects: can't open %s: %s\n", file, strerror(error));
        return smux_fail(SMUX_BAD_FILE, "%s: %s", file, strerror(error));
    }
    staging stage(tree());
    // Two extra bytes hold a full MIB_MAX_LINE-character line plus its '\n' and the terminator. A
    // 1025-character line fills the buffer without a '\n' and is refused, while a 1024-character
    // line with its '\n' passes.
    char line[MIB_MAX_LINE + 2];
    for (int number = 1; fgets(line, sizeof line, in.get()) != nullptr; number++) {
        size_t length = strlen(line);
        // A last line without '\n' at end of file still passes if it is no longer than
        // MIB_MAX_LINE.
        if (length > MIB_MAX_LINE && line[length - 1] != '\n')
            return fail_line(file, number, "line too long");
        if (stage.add(line, file, number) != 0)
            return -1;
    }
    if (ferror(in.get()))
        return fail_line(file, 0, "read error");
    stage.commit();
    return 0;
}

object_type *text2obj(const char *name)
{
    // A lookup by name builds the tree first if no earlier call has.
    if (name == nullptr)
        return nullptr;
    auto found = tree().by_name.find(name);
    return found == tree().by_name.end() ? nullptr : found->second;
}

oid *text2oid(const char *text)
{
    id_key id;
    // Without staged, only names already in the tree resolve.
    if (text == nullptr || parse_oid_text(tree(), nullptr, text, &id) != 0)
        return nullptr;
    return oid_from(id.data(), static_cast<int>(id.size()));
}

oid *make_obj_id_from_dot(const char *text)
{
    // An OID value goes on the wire: one that BER cannot carry is no OID here ("7", "3.1", "1.40.5").
    oid *id = text2oid(text);
    if (id != nullptr && !oid_encodable(id)) {
        free_oid(id);
        return nullptr;
    }
    return id;
}


object_instance *name2inst(oid *name)
{
    // The name kept from the last next2inst is dropped here, so an instance that call returned has
    // no name left to use.
    mib_owned_name.reset();
    if (name == nullptr || name->count <= 0)
        return nullptr;
    const mib_tree &known = tree();
    // The longest prefix is tried first, and the search stops at the first object type found. For
    // 1.3.6.1.2.1.1.5.0 that is sysName, with the given name; for 1.3.6.1.2.1.1.99 it is system,
    // which has no syntax, so the result is null.
    for (int length = name->count; length > 0; length--) {
        auto found = known.by_id.find(id_key(name->elements, name->elements + length));
        if (found == known.by_id.end())
            continue;
        object_type *type = found->second;
        if (length != name->count && type->syntax == nullptr)
            return nullptr;
        // name2inst and next2inst share mib_current_instance, so each call overwrites the instance
        // returned before.
        mib_current_instance = {name, type};
        return &mib_current_instance;
    }
    return nullptr;
}

object_instance *next2inst(oid *name)
{
    mib_owned_name.reset();
    // A count of 0 is accepted here, unlike in name2inst.
    if (name == nullptr || name->count < 0)
        return nullptr;
    const mib_tree &known = tree();
    // upper_bound skips an exact match, so asking after an object's own OID returns the type after
    // it, not the object itself.
    auto after = known.by_id.upper_bound(key_of(name));
    if (after == known.by_id.end())
        return nullptr;
    // The layer keeps a copy of the type's OID until the next call, and a failed copy gives null.
    mib_owned_name.reset(oid_cpy(after->second->id));
    if (!mib_owned_name)
        return nullptr;
    mib_current_instance = {mib_owned_name.get(), after->second};
    return &mib_current_instance;
}

object_type *mib_first(void)
{
    const mib_tree &known = tree();
    // The begin of by_id is the first key in its order; tree() always loads the built-in lines, so
    // by_id is never empty here.
    return known.by_id.empty() ? nullptr : known.by_id.begin()->second;
}
