// The SMIv2 module in mibs/ and the example definitions file describe the same objects: Net-SNMP's
// snmptranslate reads the module, the daemon's own readobjects reads the definitions file, and
// both must give the same names under enterprise 619 with the same OIDs, syntaxes and access.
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

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char *ENTERPRISE = "1.3.6.1.4.1.619";

// What one side says about one object. The syntax is the definitions file's word for it;
// empty for OID nodes, tables and rows, which carry none.
struct object_facts {
    std::string oid;
    std::string syntax;
    std::string access;
};

bool under_enterprise(const std::string &dotted)
{
    return dotted == ENTERPRISE || dotted.rfind(std::string(ENTERPRISE) + ".", 0) == 0;
}

// The combined output of a command, or "" with a failure recorded.
std::string run(const std::string &command)
{
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start: " << command;
        return "";
    }
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

// snmptranslate with only the project's MIB directories and module, no snmp.conf and a state
// directory of its own, so that the host's MIB setup can neither help nor disturb. Net-SNMP
// announces every state directory it has to create in the output read here, so the one it wants
// is made beforehand.
std::string snmptranslate(const std::string &arguments)
{
    setenv("MIBS", "", 1);
    setenv("SNMPCONFPATH", "/nonexistent", 1);
    setenv("SNMP_PERSISTENT_DIR", SNMP_STATE_DIR, 1);
    std::error_code ignored;
    std::filesystem::create_directories(SNMP_STATE_DIR "/cert_indexes", ignored);
    return run(std::string("snmptranslate -M ") + MIB_DIRS + " -m " + MIB_MODULE + " " + arguments);
}

// The definitions file as the daemon loads it.
std::map<std::string, object_facts> defs_objects()
{
    static const char *const ACCESS[] = {"not-accessible", "read-only", "read-write", "write-only"};
    std::map<std::string, object_facts> objects;
    if (readobjects(DEFS_FILE) != 0) {
        ADD_FAILURE() << "readobjects: " << smux_info;
        return objects;
    }
    for (const object_type *o = mib_first(); o != nullptr; o = o->next) {
        char dotted[OID_DOT_SIZE];
        if (make_dot_from_obj_id(o->id, dotted) != 0 || !under_enterprise(dotted))
            continue;
        objects[o->name] = {dotted, o->syntax != nullptr ? o->syntax->name : "", ACCESS[o->access]};
    }
    return objects;
}

// Name and OID of every node of the module under the enterprise, from snmptranslate -Tz; every
// output line must be such a pair, so a warning while loading fails the test.
std::map<std::string, std::string> module_oids()
{
    std::map<std::string, std::string> oids;
    std::istringstream lines(snmptranslate("-Tz"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, dotted;
        if (!(fields >> name >> dotted) || name.size() < 3 || dotted.size() < 3 || name.front() != '"' ||
            dotted.front() != '"') {
            ADD_FAILURE() << "unexpected snmptranslate line: " << line;
            continue;
        }
        name = name.substr(1, name.size() - 2);
        dotted = dotted.substr(1, dotted.size() - 2);
        if (under_enterprise(dotted))
            oids[name] = dotted;
    }
    return oids;
}

// The module's nodes that stand for objects: all but the module identity and the conformance
// statements below it, which describe the module itself.
std::map<std::string, std::string> module_object_oids()
{
    std::map<std::string, std::string> oids = module_oids();
    auto identity = oids.find("zlmStorageMIB");
    if (identity == oids.end()) {
        ADD_FAILURE() << "the module identity zlmStorageMIB is missing";
        return oids;
    }
    std::string own = identity->second;
    std::erase_if(oids, [&](const auto &node) { return node.second == own || node.second.rfind(own + ".", 0) == 0; });
    return oids;
}

// The definitions file's syntax word for what snmptranslate -Td shows of a module object.
std::string defs_syntax(const std::string &syntax, const std::string &convention)
{
    if (syntax.empty())
        return "";
    if (convention == "DisplayString")
        return "DisplayString";
    static const std::pair<const char *, const char *> BASE[] = {
        {"Integer32", "INTEGER"},   {"INTEGER", "INTEGER"},      {"Gauge32", "Gauge"},
        {"Unsigned32", "Gauge"},    {"Counter32", "Counter"},    {"TimeTicks", "TimeTicks"},
        {"OCTET STRING", "OctetString"}, {"OBJECT IDENTIFIER", "ObjectID"}, {"IpAddress", "IpAddress"},
        {"Opaque", "Opaque"},
    };
    for (const auto &[base, word] : BASE)
        if (syntax.rfind(base, 0) == 0 && (syntax.size() == strlen(base) || syntax[strlen(base)] == ' '))
            return word;
    return "unknown syntax " + syntax;
}

// Syntax and access of each named module object, from one snmptranslate -Td run. A node without
// MAX-ACCESS (a plain OID node) counts as not-accessible, as the definitions file's nodes do.
std::map<std::string, object_facts> module_details(const std::vector<std::string> &names)
{
    std::string arguments = "-Td";
    for (const std::string &name : names)
        arguments += std::string(" ") + MIB_MODULE + "::" + name;
    std::map<std::string, object_facts> details;
    std::istringstream lines(snmptranslate(arguments));
    std::string line, current, syntax, convention;
    const std::string prefix = std::string(MIB_MODULE) + "::";
    auto finish = [&] {
        if (!current.empty())
            details[current].syntax = defs_syntax(syntax, convention);
    };
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) == 0) {
            finish();
            current = line.substr(prefix.size());
            syntax.clear();
            convention.clear();
            details[current].access = "not-accessible";
        } else if (line.rfind("  SYNTAX\t", 0) == 0) {
            syntax = line.substr(9);
            while (!syntax.empty() && syntax.back() == ' ')
                syntax.pop_back();
        } else if (line.rfind("  -- TEXTUAL CONVENTION ", 0) == 0) {
            convention = line.substr(24);
        } else if (line.rfind("  MAX-ACCESS\t", 0) == 0) {
            details[current].access = line.substr(13);
        }
    }
    finish();
    return details;
}

TEST(MibModule, HasExactlyTheObjectsOfTheDefinitionsFileUnderTheSameOids)
{
    std::map<std::string, object_facts> defs = defs_objects();
    std::map<std::string, std::string> module = module_object_oids();
    ASSERT_FALSE(defs.empty());
    ASSERT_FALSE(module.empty());
    for (const auto &[name, facts] : defs) {
        auto found = module.find(name);
        if (found == module.end())
            ADD_FAILURE() << name << " (" << facts.oid << ") of the definitions file is missing from the module";
        else
            EXPECT_EQ(found->second, facts.oid) << name;
    }
    for (const auto &[name, dotted] : module)
        EXPECT_EQ(defs.count(name), 1u) << name << " (" << dotted << ") of the module is missing from the definitions file";
}

TEST(MibModule, SyntaxAndAccessMatchTheDefinitionsFile)
{
    std::map<std::string, object_facts> defs = defs_objects();
    std::map<std::string, std::string> module = module_object_oids();
    std::vector<std::string> shared;
    for (const auto &[name, facts] : defs)
        if (module.count(name) == 1)
            shared.push_back(name);
    ASSERT_FALSE(shared.empty());
    std::map<std::string, object_facts> details = module_details(shared);
    for (const std::string &name : shared) {
        ASSERT_EQ(details.count(name), 1u) << "snmptranslate -Td shows nothing of " << name;
        EXPECT_EQ(details[name].syntax, defs[name].syntax) << name;
        EXPECT_EQ(details[name].access, defs[name].access) << name;
    }
}

}  // namespace
