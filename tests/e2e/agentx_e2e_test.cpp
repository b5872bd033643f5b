// The AgentX codec and connection against real snmpd: a small subagent built on them opens,
// registers a subtree and answers what snmpd sends while Net-SNMP's tools get, walk and set.
// With QSMUX_AGENTX_CORPUS=<dir> every PDU that snmpd sent is also saved there, named by its
// type: that is how fuzz/corpus/agentx/ was captured.
#include "agentx/wire.h"
#include "snmp/error.h"
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The OID prefix the subagent registers; each scalar's name is SUBTREE.arc.0, so all seven objects
// sit directly below it.
const std::vector<uint32_t> SUBTREE = {1, 3, 6, 1, 4, 1, 619, 9999};
// snmpd comes up in well under a second; ten leave room for a loaded machine.
constexpr int START_WAIT_MS = 10000;
// Poll interval of the wait in SetUp: with START_WAIT_MS at 10000 that is at most 200 checks
// before the test fails.
constexpr int STEP_MS = 50;

using oid_ptr = std::unique_ptr<oid, void (*)(oid *)>;

// Takes the arcs by value and returns an owning pointer whose deleter is free_oid, so each
// temporary name is freed when it leaves scope.
oid_ptr make_oid(std::vector<uint32_t> ids)
{
    return oid_ptr(oid_from(ids.data(), static_cast<int>(ids.size())), free_oid);
}

// One scalar SUBTREE.<arc>.0 of the subagent.
struct scalar {
    uint32_t arc;
    // The BER type both of the answered value and of a set's value: check refuses a set whose type
    // differs from it with wrongType.
    uint8_t tag;
    // False makes check refuse any set of the object with notWritable before its type is looked
    // at.
    bool writable;
    uint32_t number;           // INTEGER, Counter32, Gauge32, TimeTicks
    std::string text;          // OCTET STRING, IpAddress
    std::vector<uint32_t> id;  // OBJECT IDENTIFIER

    // The full name find and following compare against, e.g. arc 3 gives 1.3.6.1.4.1.619.9999.3.0.
    std::vector<uint32_t> name() const
    {
        std::vector<uint32_t> ids = SUBTREE;
        ids.push_back(arc);
        ids.push_back(0);
        return ids;
    }
};

// The values a set refuses: 13 at its test, 99 at its commit (so that snmpd undoes the set).
constexpr int32_t REFUSED_AT_TEST = 13;
// A set to 99 passes check at test-set, and commit_set then refuses the whole set, so no object
// changes.
constexpr int32_t REFUSED_AT_COMMIT = 99;

// FNV-1a, 40 bits in hex: stable corpus file names for identical PDUs.
std::string digest(const std::vector<uint8_t> &bytes)
{
    // 64-bit FNV-1a: start from the offset basis, xor in each byte, then multiply by the prime,
    // wrapping modulo 2^64.
    uint64_t hash = 14695981039346656037ULL;
    for (uint8_t b : bytes)
        hash = (hash ^ b) * 1099511628211ULL;
    char text[16];
    // Only the low 40 bits are kept, printed as exactly ten zero-padded hex digits; the 16-byte
    // buffer holds them and the terminating NUL.
    snprintf(text, sizeof text, "%010llx", static_cast<unsigned long long>(hash & 0xffffffffffULL));
    return text;
}

// start runs on the test thread and serve then on a thread of its own; the test reads failure,
// close_reason, close_text and types_seen only after joining that thread, and sets silent before
// starting it.
class subagent {
public:
    // Arcs 1 to 7 in ascending order, which following relies on to return the lexicographically
    // first match; arc 3 is the only read-only one.
    std::vector<scalar> objects = {
        {1, BER_INTEGER, true, 42, "", {}},
        {2, BER_OCTET_STRING, true, 0, "hello", {}},
        {3, BER_COUNTER, false, 7, "", {}},
        {4, BER_IP_ADDRESS, true, 0, std::string("\x0a\x00\x00\x01", 4), {}},
        {5, BER_GAUGE, true, 5, "", {}},
        {6, BER_TIME_TICKS, true, 100, "", {}},
        {7, BER_OBJECT_ID, true, 0, "", {1, 3, 6, 1, 4, 1, 619}},
    };
    // Names of every received PDU type, including the Responses to open and register; the first
    // test expects eight of them.
    std::set<std::string> types_seen;
    // Set only when serve meets a close; stays 0 if the connection failed instead.
    uint8_t close_reason = 0;
    std::string close_text;  // how the session ended
    std::string failure;  // the first thing that went wrong while serving
    bool silent = false;  // leave gets and get-nexts unanswered
    // Assigned by snmpd in the Response to open; register must carry it, while every later
    // response echoes the ids of its request.
    uint32_t session_id = 0;

    // Open and register; "" or what failed.
    std::string start()
    {
        // Nothing has been sent yet when this fails; smux_info carries the reason.
        if (agentx_connect(0) < 0)
            return std::string("agentx_connect: ") + smux_info;
        agentx_writer open;
        oid_ptr identity = make_oid({1, 3, 6, 1, 4, 1, 619, 9999, 1});
        // Packet id 1, and session id 0 since no session exists before the open is answered.
        agentx_encode_open(open, agentx_ids{0, 0, 1}, 5, identity.get(), "quorvelsmuxd agentx test");
        agentx_pdu answer;
        // Short-circuit order matters: answer is inspected only after both the send and the
        // receive succeeded, and anything but a Response with error 0 is a failure.
        if (agentx_send(open) != 0 || !next(&answer) || answer.header.type != AGENTX_RESPONSE || answer.error != 0)
            return std::string("open: ") + smux_info;
        session_id = answer.header.session_id;
        agentx_writer reg;
        oid_ptr subtree = make_oid(SUBTREE);
        // Registers SUBTREE under the new session as packet 2; snmpd then forwards every request
        // below it to this connection.
        agentx_encode_register(reg, agentx_ids{session_id, 0, 2}, 0, 127, subtree.get());
        if (agentx_send(reg) != 0 || !next(&answer) || answer.header.type != AGENTX_RESPONSE || answer.error != 0)
            return std::string("register: ") + smux_info + " error " + std::to_string(answer.error);
        return "";
    }

    // Answers until the connection ends.
    void serve()
    {
        agentx_pdu pdu;
        // next returning false (failure already noted) ends the loop without setting close_reason.
        while (next(&pdu)) {
            if (pdu.header.type == AGENTX_CLOSE) {
                close_reason = pdu.close_reason;
                // A zero packet id is taken as a close made by the connection itself, e.g. on end
                // of stream, so its text is taken from smux_info.
                close_text = pdu.header.packet_id != 0 ? "a close PDU" : smux_info;
                return;
            }
            // Every other PDU is answered in arrival order on this thread.
            answer(pdu);
        }
    }

private:
    // New values accepted by the last test-set, applied only at commit; cleared at each test-set,
    // on any refused binding, at undo and at cleanup.
    std::vector<scalar> pending_;

    // The next PDU, saved to the corpus; false when the connection failed.
    bool next(agentx_pdu *pdu)
    {
        std::vector<uint8_t> bytes;
        for (;;) {
            // 0 means a whole PDU arrived; SMUX_NOT_YET means nothing complete yet, so the loop
            // tries again, and any other error ends the session.
            if (agentx_receive(pdu, 1, &bytes) == 0)
                break;
            if (smux_errno != SMUX_NOT_YET) {
                note(std::string("agentx_receive: ") + smux_info);
                return false;
            }
        }
        // Recorded before answer sees the outcome, so an undecodable PDU still counts its header
        // type.
        types_seen.insert(agentx_type_name(pdu->header.type));
        save(bytes, pdu->header.type);
        return true;
    }

    // Keeps only the first failure; later ones are dropped so the test shows what went wrong
    // first.
    void note(const std::string &what)
    {
        if (failure.empty())
            failure = what;
    }

    static void save(const std::vector<uint8_t> &bytes, uint8_t type)
    {
        const char *dir = getenv("QSMUX_AGENTX_CORPUS");
        // An unset or empty variable, or a PDU with no bytes, writes nothing.
        if (dir == nullptr || *dir == '\0' || bytes.empty())
            return;
        // type-digest names make identical PDUs overwrite one file, so the corpus holds one file
        // per distinct PDU.
        std::ofstream out(std::string(dir) + "/" + agentx_type_name(type) + "-" + digest(bytes), std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Exact match on the full name, else null: SUBTREE.9.0 yields null, answered noSuchObject by a
    // get and noCreation by a set.
    scalar *find(const oid *name)
    {
        for (scalar &object : objects) {
            oid_ptr id = make_oid(object.name());
            if (oid_cmp(id.get(), name) == 0)
                return &object;
        }
        return nullptr;
    }

    // With no object, the exception tag is the varbind's type and no value is given; otherwise the
    // number is passed both unsigned and as int32, and the text always, beside an OID only for
    // OBJECT IDENTIFIER objects.
    static varbind_list *value_of(const oid *name, const scalar *object, int exception)
    {
        oid *copy = oid_cpy(name);
        if (object == nullptr)
            return make_varbind(copy, exception, 0, 0, nullptr, nullptr);
        octet_string *text = make_octetstring(object->text.data(), static_cast<int>(object->text.size()));
        oid *id = object->tag == BER_OBJECT_ID ? oid_from(object->id.data(), static_cast<int>(object->id.size())) : nullptr;
        return make_varbind(copy, object->tag, object->number, static_cast<int32_t>(object->number), text, id);
    }

    // The first object inside the search range, or null.
    const scalar *following(const oid *start, const agentx_range_end &range)
    {
        // The start is excluded unless range.include, and the end is exclusive; a null or empty
        // end means no upper bound. From .1.3.6.1.4.1.619 this returns arc 1; from SUBTREE.3.0
        // without include, arc 4.
        for (const scalar &object : objects) {
            oid_ptr id = make_oid(object.name());
            int from = oid_cmp(id.get(), start);
            bool after = from > 0 || (from == 0 && range.include);
            bool before = range.end == nullptr || range.end->count == 0 || oid_cmp(id.get(), range.end.get()) < 0;
            if (after && before)
                return &object;
        }
        return nullptr;
    }

    // Echoes the request's session, transaction and packet ids so snmpd can match the response; a
    // failed send is noted, not fatal.
    void respond(const agentx_pdu &request, uint16_t error, uint16_t index, const varbind_list *bindings)
    {
        agentx_writer out;
        const agentx_header &h = request.header;
        agentx_encode_response(out, agentx_ids{h.session_id, h.transaction_id, h.packet_id}, 0, error, index, bindings);
        if (agentx_send(out) != 0)
            note(std::string("agentx_send: ") + smux_info);
    }

    // Builds the answer list in request order through a tail pointer; i indexes pdu.ranges, which
    // runs parallel to the bindings of a get-next.
    void answer_get(const agentx_pdu &pdu)
    {
        varbind_list *head = nullptr;
        varbind_list **tail = &head;
        size_t i = 0;
        for (const varbind_list *cell = pdu.bindings.get(); cell != nullptr; cell = cell->next, i++) {
            const oid *start = cell->binding->name;
            bool get = pdu.header.type == AGENTX_GET;
            const scalar *found = get ? find(start) : following(start, pdu.ranges[i]);
            // A get-next answers with the found object's name; otherwise the requested name comes
            // back with noSuchObject for a get or endOfMibView for a get-next, e.g. a get-next
            // from SUBTREE.7.0.
            oid_ptr name = found != nullptr ? make_oid(found->name()) : oid_ptr(oid_cpy(start), free_oid);
            *tail = value_of(name.get(), found, get ? BER_NO_SUCH_OBJECT : BER_END_OF_MIB_VIEW);
            // On a failed allocation the rest is skipped and what was built so far is still sent.
            if (*tail == nullptr) {
                note("out of memory");
                break;
            }
            tail = &(*tail)->next;
        }
        // The list is encoded into the response before it is freed on the next line.
        respond(pdu, 0, 0, head);
        free_varbind_list(head);
    }

    // 0, or the error of setting `object` to `value`.
    static uint16_t check(const scalar *object, const value_record &value)
    {
        // The first failing rule wins: setting arc 3 to an INTEGER answers notWritable, although
        // its Counter32 tag would also give wrongType.
        if (object == nullptr)
            return 11;  // noCreation
        if (!object->writable)
            return 17;  // notWritable
        if (value.type != object->tag)
            return 7;  // wrongType
        if (value.type == BER_INTEGER && value.signed_value == REFUSED_AT_TEST)
            return 10;  // wrongValue
        return 0;
    }

    void test_set(const agentx_pdu &pdu)
    {
        pending_.clear();
        // One-based position of the binding reported with an error, which refuses the whole set at
        // the first bad binding.
        uint16_t index = 1;
        for (const varbind_list *cell = pdu.bindings.get(); cell != nullptr; cell = cell->next, index++) {
            const value_record &value = cell->binding->value;
            scalar *object = find(cell->binding->name);
            uint16_t error = check(object, value);
            if (error != 0) {
                pending_.clear();
                respond(pdu, error, index, nullptr);
                return;
            }
            // Copies the whole current object and replaces only its value, so commit can swap
            // objects by arc.
            scalar next = *object;
            // Counter32 and Gauge32 take unsigned_value; every other type takes signed_value cast
            // to 32 bits.
            next.number = value.type == BER_COUNTER || value.type == BER_GAUGE ? value.unsigned_value
                                                                                : static_cast<uint32_t>(value.signed_value);
            // Text and id are replaced only when the value carries them.
            if (value.string != nullptr)
                next.text.assign(reinterpret_cast<const char *>(value.string->data), value.string->length);
            if (value.id != nullptr)
                next.id.assign(value.id->elements, value.id->elements + value.id->count);
            pending_.push_back(next);
        }
        respond(pdu, 0, 0, nullptr);
    }

    void commit_set(const agentx_pdu &pdu)
    {
        // Scans all pending values first, so a refused commit applies none of them: the set is all
        // or nothing.
        for (const scalar &next : pending_) {
            if (next.tag == BER_INTEGER && static_cast<int32_t>(next.number) == REFUSED_AT_COMMIT) {
                respond(pdu, 14, 0, nullptr);  // commitFailed
                return;
            }
        }
        for (const scalar &next : pending_)
            for (scalar &object : objects)
                if (object.arc == next.arc)
                    object = next;
        respond(pdu, 0, 0, nullptr);
    }

    void answer(const agentx_pdu &pdu)
    {
        // Undecodable PDUs count as a failure and are answered parseError when malformed,
        // processingError otherwise.
        if (pdu.outcome != agentx_outcome::decoded) {
            note(std::string("snmpd sent: ") + smux_info);
            respond(pdu, pdu.outcome == agentx_outcome::malformed ? AGENTX_PARSE_ERROR : AGENTX_PROCESSING_ERROR, 0,
                    nullptr);
            return;
        }
        switch (pdu.header.type) {
        case AGENTX_GET:
        case AGENTX_GET_NEXT:
            // Unanswered requests let snmpd's timeout run out, which the silent test relies on.
            if (!silent)
                answer_get(pdu);
            break;
        case AGENTX_TEST_SET:
            test_set(pdu);
            break;
        case AGENTX_COMMIT_SET:
            commit_set(pdu);
            break;
        case AGENTX_UNDO_SET:
            pending_.clear();  // nothing was applied: a failed commit applies nothing
            respond(pdu, 0, 0, nullptr);
            break;
        case AGENTX_CLEANUP_SET:
            pending_.clear();  // RFC 2741 7.2.4.4: no response
            break;
        default:
            respond(pdu, AGENTX_PROCESSING_ERROR, 0, nullptr);
            break;
        }
    }
};

bool udp_161_bound()
{
    // Reads the UDP socket table of this process's network namespace, true as soon as a line holds
    // the fixed local-address text.
    std::ifstream in("/proc/self/net/udp");
    std::string line;
    while (std::getline(in, line))
        if (line.find(" 0100007F:00A1 ") != std::string::npos)
            return true;
    return false;
}

// SetUp writes snmpd.conf, starts snmpd and waits until both its AgentX socket and its UDP port
// exist; TearDown stops snmpd first, so serve's next returns and the server thread can be joined.
class AgentxE2E : public testing::Test {
protected:
    void SetUp() override
    {
        // A write to a socket snmpd already closed then fails with an error instead of killing the
        // test process.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(enter_private_namespaces(), "");
        // mkdtemp replaces the XXXXXX in place, so root_ is read from pattern afterwards.
        char pattern[] = "/tmp/qsmux-agentx-e2e.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/persist");
        std::filesystem::create_directories(root_ + "/client");
        // extra_config_ goes last, so a derived fixture's lines follow the defaults.
        std::ofstream(root_ + "/snmpd.conf") << "agentaddress udp:127.0.0.1:161\n"
                                             << "master agentx\n"
                                             << "agentXSocket " << root_ << "/master\n"
                                             << "rocommunity public 127.0.0.1\n"
                                             << "rwcommunity private 127.0.0.1\n"
                                             << "sysdescr quorvelsmuxd agentx test host\n"
                                             << extra_config_;
        // Points Net-SNMP's persistent, configuration and MIB directories at the test's own empty
        // ones; given to snmpd and every tool.
        env_ = {"SNMP_PERSISTENT_DIR=" + root_ + "/persist", "SNMPCONFPATH=" + root_ + "/client",
                "MIBDIRS=" + root_ + "/client"};
        // -I -smux as on a stock host, where SMUX is compiled in but switched off.
        ASSERT_EQ(snmpd_.start({"snmpd", "-f", "-C", "-c", root_ + "/snmpd.conf", "-Lf", root_ + "/snmpd.log", "-m",
                                "NONE", "-p", root_ + "/snmpd.pid", "-I", "-smux"},
                               root_ + "/snmpd.out", root_ + "/snmpd.out", env_),
                  "");
        // Each turn fails the test with snmpd's log if snmpd exited or 10 s passed.
        for (int waited = 0; !(std::filesystem::exists(root_ + "/master") && udp_161_bound()); waited += STEP_MS) {
            ASSERT_TRUE(snmpd_.running()) << log();
            ASSERT_LT(waited, START_WAIT_MS) << log();
            std::this_thread::sleep_for(std::chrono::milliseconds(STEP_MS));
        }
        // Set only once the socket exists, before any test body calls start.
        setenv("QUORVELSMUXD_AGENTX", (root_ + "/master").c_str(), 1);
    }

    void TearDown() override
    {
        snmpd_.stop();
        // Covers tests that already joined the thread or never started it.
        if (server_.joinable())
            server_.join();
        agentx_disconnect();
        unsetenv("QUORVELSMUXD_AGENTX");
        std::filesystem::remove_all(root_);
    }

    std::string log() const
    {
        std::ifstream in(root_ + "/snmpd.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A Net-SNMP tool, SNMPv2c, one try of 5 seconds; its output and errors together.
    std::string tool(const std::string &name, const std::string &community, const std::vector<std::string> &args)
    {
        // -m "" loads no MIBs and -On prints numeric names, so expectations match dotted OIDs; -r
        // 0 gives one try, and run_process allows 30 s.
        std::vector<std::string> argv = {name, "-m", "", "-On", "-t", "5", "-r", "0", "-v2c", "-c", community,
                                         "127.0.0.1"};
        argv.insert(argv.end(), args.begin(), args.end());
        process_result result = run_process(argv, 30, env_);
        return result.out + result.err;
    }

    std::string extra_config_;  // snmpd.conf lines of a test of its own
    std::string root_;
    std::vector<std::string> env_;
    background_process snmpd_;
    subagent agent_;
    std::thread server_;
};

// SUBTREE as -On prints it, with a leading dot, followed by `rest`.
std::string ours(const char *rest)
{
    return std::string(".1.3.6.1.4.1.619.9999") + rest;
}

TEST_F(AgentxE2E, SubagentServesGetsWalksAndSetsThroughSnmpd)
{
    ASSERT_EQ(agent_.start(), "") << log();
    // Serving runs on its own thread because each tool blocks the test thread while snmpd forwards
    // requests to the subagent.
    server_ = std::thread([this] { agent_.serve(); });

    std::string got = tool("snmpget", "public", {ours(".1.0"), ours(".2.0"), ours(".3.0"), ours(".9.0")});
    EXPECT_NE(got.find(ours(".1.0 = INTEGER: 42")), std::string::npos) << got;
    EXPECT_NE(got.find(ours(".2.0 = STRING: \"hello\"")), std::string::npos) << got;
    EXPECT_NE(got.find(ours(".3.0 = Counter32: 7")), std::string::npos) << got;
    EXPECT_NE(got.find(ours(".9.0 = No Such Object")), std::string::npos) << got;

    got = tool("snmpgetnext", "public", {".1.3.6.1.4.1.619", ours(".3.0")});
    EXPECT_NE(got.find(ours(".1.0 = INTEGER: 42")), std::string::npos) << "from before the subtree: " << got;
    EXPECT_NE(got.find(ours(".4.0 = IpAddress: 10.0.0.1")), std::string::npos) << got;

    // Max-repetitions 3; the walk must end at the subtree's end with one line for each of the
    // seven objects.
    got = tool("snmpbulkwalk", "public", {"-Cr3", ours("")});
    EXPECT_NE(got.find(ours(".6.0 = Timeticks: (100)")), std::string::npos) << got;
    EXPECT_NE(got.find(ours(".7.0 = OID: .1.3.6.1.4.1.619")), std::string::npos) << got;
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 7) << got;

    // One set of six objects; it succeeds only if every binding passes test-set.
    got = tool("snmpset", "private", {ours(".1.0"), "i", "5", ours(".2.0"), "s", "world", ours(".4.0"), "a",
                                      "10.1.2.3", ours(".5.0"), "u", "9", ours(".6.0"), "t", "200", ours(".7.0"), "o",
                                      ".1.3.6.1.4.1.619.1"});
    EXPECT_NE(got.find(ours(".7.0 = OID: .1.3.6.1.4.1.619.1")), std::string::npos) << got;
    got = tool("snmpset", "private", {ours(".1.0"), "i", std::to_string(REFUSED_AT_TEST)});
    EXPECT_NE(got.find("wrongValue"), std::string::npos) << got;
    // 99 passes test-set and fails commit, so snmpd sends undo-set, and the tool sees genError.
    got = tool("snmpset", "private", {ours(".1.0"), "i", std::to_string(REFUSED_AT_COMMIT)});
    EXPECT_NE(got.find("genError"), std::string::npos) << "snmpd answers a failed commit with genErr: " << got;
    got = tool("snmpset", "private", {ours(".3.0"), "i", "1"});
    EXPECT_NE(got.find("notWritable"), std::string::npos) << got;
    got = tool("snmpset", "private", {ours(".2.0"), "i", "1"});
    EXPECT_NE(got.find("wrongType"), std::string::npos) << got;
    got = tool("snmpget", "public", {ours(".1.0"), ours(".2.0"), ours(".4.0")});
    EXPECT_NE(got.find(ours(".1.0 = INTEGER: 5")), std::string::npos) << "refused sets changed nothing: " << got;
    EXPECT_NE(got.find(ours(".2.0 = STRING: \"world\"")), std::string::npos) << got;
    EXPECT_NE(got.find(ours(".4.0 = IpAddress: 10.1.2.3")), std::string::npos) << got;

    // Stopping snmpd makes it send a Close, which ends serve.
    snmpd_.stop();
    server_.join();
    EXPECT_EQ(agent_.failure, "");
    EXPECT_EQ(agent_.close_reason, AGENTX_CLOSE_SHUTDOWN) << "the end of snmpd is a close: " << agent_.close_text;
    for (const char *type : {"response", "get", "get-next", "test-set", "commit-set", "undo-set", "cleanup-set", "close"})
        EXPECT_EQ(agent_.types_seen.count(type), 1u) << type;
}

class AgentxE2ESilent : public AgentxE2E {
protected:
    // One try of one second: a silent subagent is dropped at once, not after six seconds.
    AgentxE2ESilent() { extra_config_ = "agentXTimeout 1\nagentXRetries 0\n"; }
};

// snmpd waits one second for the unanswered get, then ends the stream; serve ends on it and the
// tool gets genError.
TEST_F(AgentxE2ESilent, SubagentIsDroppedBySnmpd)
{
    ASSERT_EQ(agent_.start(), "") << log();
    agent_.silent = true;
    server_ = std::thread([this] { agent_.serve(); });
    std::string got = tool("snmpget", "public", {ours(".1.0")});
    // Returns once snmpd has ended the stream.
    server_.join();
    EXPECT_EQ(agent_.failure, "");
    // snmpd 5.9.3 sends no Close: it ends the stream, which the connection hands out as a close.
    EXPECT_EQ(agent_.close_reason, AGENTX_CLOSE_SHUTDOWN) << agent_.close_text;
    EXPECT_NE(agent_.close_text.find("end of stream"), std::string::npos) << agent_.close_text;
    EXPECT_NE(got.find("genError"), std::string::npos) << got;
}

}  // namespace
