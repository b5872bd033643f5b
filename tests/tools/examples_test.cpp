// The example setup in examples/: its files agree with each other, the agent line of its mailcfg
// starts the example agent, which writes exactly the records its registry.mib serves, and its
// snmpd.conf, snmpd.peers, snmpd.comm and snmptrapd.conf work with the real Net-SNMP programs.
#include "tests/tools/manager.h"

#include "config/cfg.h"
#include "config/pairs.h"
#include "config/reg.h"
#include "config/state.h"
#include "lib/list.h"
#include "mail/agents.h"
#include "mail/dispatch.h"
#include "registry/instance.h"
#include "registry/record.h"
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

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The five groups under which registry.mib must serve objects, and the host status OID, which must
// lie outside all of them.
const std::string EXAMPLES = EXAMPLES_DIR;
const char *const GROUPS[] = {"zlmDriveArray", "zlmScsi", "zlmSbScsiBus", "zlmSsStorageSys", "zlmFibreArray"};
constexpr const char *HOST_STATUS_OID = "1.3.6.1.4.1.619.11.2.11.1.0";

// parse_registry_map fills the global registry_entries list. Each entry is copied out by walking a
// cursor forward from the list head.
std::vector<pairs_entry> registry_map()
{
    std::vector<pairs_entry> entries;
    EXPECT_EQ(parse_registry_map((EXAMPLES + "/registry.mib").c_str()), 0);
    list_head cursor = registry_entries;
    while (auto *entry = static_cast<pairs_entry *>(list_next(&registry_entries, &cursor, LIST_FORWARD)))
        entries.push_back(*entry);
    return entries;
}

std::string dotted(const oid *id)
{
    char text[OID_DOT_SIZE];
    // Gives an empty string when the OID cannot be made into dotted text.
    return make_dot_from_obj_id(id, text) == 0 ? text : "";
}

// Every object type of the loaded tree by its dotted OID.
std::map<std::string, const object_type *> mib_by_oid()
{
    std::map<std::string, const object_type *> objects;
    for (const object_type *o = mib_first(); o != nullptr; o = o->next)
        objects[dotted(o->id)] = o;
    return objects;
}

std::string parent_of(const std::string &dotted_oid, int levels = 1)
{
    std::string text = dotted_oid;
    for (int i = 0; i < levels; i++)
        text = text.substr(0, text.rfind('.'));
    return text;
}

TEST(ExampleFiles, RegistryMapServesDefinedObjectsOfTheFiveGroups)
{
    ASSERT_EQ(readobjects((EXAMPLES + "/quorvelsmuxd.defs").c_str()), 0) << smux_info;
    std::vector<pairs_entry> entries = registry_map();
    auto objects = mib_by_oid();
    std::map<std::string, int> per_group;
    for (const char *group : GROUPS) {
        const object_type *node = text2obj(group);
        ASSERT_NE(node, nullptr) << group;
        // A group is a node without syntax. Its OID followed by "." must not be a prefix of the
        // host status OID.
        EXPECT_EQ(node->syntax, nullptr) << group << " must be an OID node";
        EXPECT_NE(std::string(HOST_STATUS_OID).rfind(dotted(node->id) + ".", 0), 0u)
            << "the host status lies inside " << group;
        per_group[dotted(node->id)] = 0;
    }
    for (const pairs_entry &e : entries) {
        const object_type *object = text2obj(e.name);
        ASSERT_NE(object, nullptr) << e.name << " is not defined";
        EXPECT_NE(object->syntax, nullptr) << e.name << " has no syntax";
        // A scalar hangs right below its group; a column below an entry below a table below it.
        std::string column = dotted(object->id);
        // A scalar G.5 has its group one level up. A column G.3.1.2 has the entry G.3.1, the table
        // G.3, and the group G three levels up.
        std::string group = parent_of(column, e.is_table ? 3 : 1);
        ASSERT_EQ(per_group.count(group), 1u) << e.name << " is not inside one of the five groups";
        per_group[group]++;
        if (e.is_table) {
            // Levels 1 and 2 are the entry and the table, and both must be nodes without syntax.
            for (int level : {1, 2}) {
                auto node = objects.find(parent_of(column, level));
                ASSERT_NE(node, objects.end()) << e.name;
                EXPECT_EQ(node->second->syntax, nullptr) << node->second->name << " must be an aggregate";
            }
        }
    }
    for (const auto &[group, count] : per_group)
        EXPECT_GT(count, 0) << group << " serves nothing";
    // Clears the loaded configuration so later tests start from nothing.
    config_reset();
}

TEST(ExampleFiles, PeerEntryMatchesTheSmuxpeerLine)
{
    std::istringstream peers(read_file(EXAMPLES + "/snmpd.peers"));
    std::string line, name, identity, password;
    while (std::getline(peers, line)) {
        std::istringstream fields(line);
        // The first field names the peer, and the next two are its identity and password. These
        // must appear together on a full smuxpeer line of snmpd.conf.
        if (fields >> name && name == "quorvelsmuxd") {
            fields >> identity >> password;
            break;
        }
    }
    ASSERT_EQ(name, "quorvelsmuxd");
    std::string conf = read_file(EXAMPLES + "/snmpd.conf");
    EXPECT_NE(conf.find("\nsmuxpeer      " + identity + " " + password + "\n"), std::string::npos) << conf;
}

class ExampleSetup : public manager_test {};

// The agent line of mailcfg, started by the manager's own spawn_agent with the registry root
// moved into the test's directory, writes one record file for every scalar and rows for every
// table of registry.mib, and no item that registry.mib does not serve.
TEST_F(ExampleSetup, MailcfgStartsTheAgentWhichWritesExactlyTheRecordsServed)
{
    ASSERT_EQ(parse_mailcfg((EXAMPLES + "/mailcfg").c_str()), 0);
    // The first agent of mailcfg is taken off agent_table, so the test owns it and frees it after
    // the spawn.
    auto *agent = static_cast<agent_record *>(list_remove(&agent_table, LIST_HEAD));
    ASSERT_NE(agent, nullptr);
    EXPECT_STREQ(agent->name, "quorvelsmux-agent");
    EXPECT_EQ(agent->arg_count, AGENT_ARG_MAX);
    std::vector<pairs_entry> entries = registry_map();
    // Each -r value must equal the registry_root that parsing registry.mib left behind. It is then
    // swapped for the test's registry, and the strdup'd copy stays freeable by agent_record_free.
    for (int i = 0; i + 1 < agent->arg_count; i++) {
        if (strcmp(agent->args[i], "-r") != 0)
            continue;
        EXPECT_STREQ(agent->args[i + 1], registry_root) << "the agent and registry.mib disagree on the root";
        free(agent->args[i + 1]);
        agent->args[i + 1] = strdup(registry().c_str());
    }
    snprintf(registry_root, sizeof registry_root, "%s", registry().c_str());  // moved for the manager too
    // The agent binary's directory goes first on PATH so that spawn_agent finds the agent there.
    std::string path = fs::path(AGENT_PATH).parent_path().string() + ":" + getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    pid_t pid = spawn_agent(agent);
    agent_record_free(agent);
    ASSERT_GT(pid, 0);
    // The mailcfg agent is expected to register as exampleagent on mailbox 5.
    EXPECT_TRUE(poll_until([] { return table_mailbox("exampleagent") == 5; }));

    // Each entry adds one (sub-path, item) pair to `served`, and `index_counts` keeps the index
    // count each sub-path must declare.
    std::set<std::pair<std::string, std::string>> served;  // (sub-path, item)
    std::map<std::string, int> index_counts;
    for (const pairs_entry &e : entries) {
        served.insert({e.sub_path, e.name});
        index_counts[e.sub_path] = e.index_count;
    }
    std::set<std::pair<std::string, std::string>> written;
    std::set<int> types, accesses;
    int disabled = 0;
    for (const auto &file : fs::recursive_directory_iterator(registry())) {
        if (!file.is_regular_file())
            continue;
        std::string relative = fs::relative(file.path(), registry()).string();
        // The sub-path is built from the file's directory and base_part of its file name, for
        // comparison with registry.mib's sub-paths.
        std::string sub_path = std::string(fs::path(relative).parent_path().string()) + "/" +
                               std::string(base_part(file.path().filename().string()));
        const registry_record *record = registry_read(relative.c_str());
        ASSERT_NE(record, nullptr) << relative;
        ASSERT_EQ(index_counts.count(sub_path), 1u) << relative << " is no record registry.mib names";
        EXPECT_EQ(record->header->index_count, index_counts[sub_path]) << relative;
        EXPECT_EQ(record->header->name, relative) << "trap and set requests name the record so";
        for (uint32_t k = 0; k < record->header->item_count; k++) {
            const registry_item *item = registry_item_at(record, static_cast<int32_t>(k));
            // strnlen stops at ITEM_NAME_SIZE, since the name field need not hold a NUL.
            written.insert({sub_path, std::string(item->name, strnlen(item->name, ITEM_NAME_SIZE))});
            types.insert(item->type);
            // Records only whether each item is read-only, so the set ends as {0, 1} when both
            // kinds occur.
            accesses.insert(item->access == ACCESS_RD);
            disabled += item->status == STATUS_DISABLED;
        }
    }
    EXPECT_EQ(written, served);
    EXPECT_EQ(types, (std::set<int>{ITEM_UNSIGNED, ITEM_SIGNED, ITEM_STRING, ITEM_RAW, ITEM_OID}));
    EXPECT_EQ(accesses, (std::set<int>{0, 1})) << "read-only and writable items";
    EXPECT_GE(disabled, 1);

    mail_message stop = {};
    // Stops the agent through mailbox 5 and waits until it exits with 0.
    ASSERT_EQ(mail_post(5, MAIL_STOP, &stop, MAIL_HEADER_SIZE), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    config_reset();
}

// snmpd on the example configuration answers the host status with the override's value, accepts
// the communities of snmpd.comm, and snmptrapd on its example configuration logs a trap.
TEST(ExampleSnmp, HostAgentAndTrapReceiverRunOnTheExampleConfigurations)
{
    // enter_private_namespaces returns an empty string when it succeeds, or the error text, which
    // the assertion then shows.
    ASSERT_EQ(enter_private_namespaces(), "");
    std::string pattern = (fs::temp_directory_path() / "qsmux-examples-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fs::path dir = pattern;
    // SNMP_PERSISTENT_DIR keeps Net-SNMP's persistent files in the temporary directory.
    std::vector<std::string> env{"SNMP_PERSISTENT_DIR=" + dir.string()};
    background_process snmpd, trapd;
    // -f keeps snmpd in the foreground, -C skips the default configuration files, and -m NONE
    // loads no MIB modules.
    ASSERT_EQ(snmpd.start({"snmpd", "-f", "-C", "-c", EXAMPLES + "/snmpd.conf", "-Lf", (dir / "snmpd.log").string(),
                           "-m", "NONE"},
                          (dir / "snmpd.out").string(), (dir / "snmpd.out").string(), env),
              "");
    ASSERT_EQ(trapd.start({"snmptrapd", "-f", "-C", "-c", EXAMPLES + "/snmptrapd.conf", "-Lf",
                           (dir / "trapd.log").string(), "-m", "NONE", "-On", "-n", "udp:127.0.0.1:162"},
                          (dir / "trapd.out").string(), (dir / "trapd.out").string(), env),
              "");
    auto get = [&](const std::string &community, const std::string &name) {
        // -r 0 and -t 1 make each get a single try with a one-second timeout.
        return run_process({"snmpget", "-v1", "-c", community, "-m", "", "-On", "-r", "0", "-t", "1", "127.0.0.1", name},
                           10, env);
    };
    process_result status;
    // Retries every 250 ms, at most 20 times (5 seconds), until snmpd answers.
    for (int i = 0; i < 20 && (status = get("public", HOST_STATUS_OID)).status != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(status.out, std::string(".") + HOST_STATUS_OID + " = INTEGER: 1\n") << status.err << read_file(dir / "snmpd.log");

    std::istringstream comm(read_file(EXAMPLES + "/snmpd.comm"));
    std::string line;
    int communities = 0;
    while (std::getline(comm, line)) {
        std::istringstream fields(line);
        std::string ip, community, address;
        // Only lines whose first field is "ip" name a community, and exactly two are expected.
        if (fields >> ip >> community >> address && ip == "ip") {
            EXPECT_EQ(address, "127.0.0.1");
            EXPECT_EQ(get(community, "1.3.6.1.2.1.1.1.0").status, 0) << community << " is not accepted";
            communities++;
        }
    }
    EXPECT_EQ(communities, 2);

    // A version 1 trap: the enterprise, the agent address, generic trap 6 (enterprise-specific),
    // specific trap 7, and an empty uptime, which lets snmptrap fill in its own.
    process_result trap = run_process({"snmptrap", "-v1", "-c", "public", "-m", "", "127.0.0.1:162",
                                       "1.3.6.1.4.1.619", "127.0.0.1", "6", "7", ""},
                                      10, env);
    EXPECT_EQ(trap.status, 0) << trap.err;
    bool logged = false;
    // Reads the log every 100 ms, at most 40 times, until the trap appears.
    for (int i = 0; i < 40 && !logged; i++) {
        logged = read_file(dir / "trapd.log").find("Enterprise Specific Trap (7)") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(logged) << read_file(dir / "trapd.log");
    // Stops both daemons before their directory is removed.
    snmpd.stop();
    trapd.stop();
    fs::remove_all(dir);
}

}  // namespace
