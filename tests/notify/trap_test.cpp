// Trap requests from end to end inside one process: varbinds, the record and item positions a
// request names, the community search and status fetch, and the host name cache. Host commands
// (getone, uname) are scripts on PATH that log their calls, so the tests see exactly which ran.
#include "notify/trap.h"

#include "config/cfg.h"
#include "config/state.h"
#include "lib/child.h"
#include "notify/community.h"
#include "notify/ppp.h"
#include "notify/state.h"
#include "registry/writer.h"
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

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> board_packet;

const board_access CAPTURING_BOARD = {
    [] { return 99; },
    [](int, vtb_send_request *request) {
        auto *bytes = static_cast<unsigned char *>(request->packet);
        board_packet.assign(bytes, bytes + request->packet_length);
        return 0;
    },
    [](int) {},
};

// One varbind of a board packet.
struct board_varbind {
    uint32_t type;
    std::string name;
    std::vector<unsigned char> value;
};

uint32_t word_at(const std::vector<unsigned char> &p, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= p.size())
        memcpy(&v, p.data() + at, 4);
    return v;
}

std::vector<board_varbind> decode(const std::vector<unsigned char> &p)
{
    std::vector<board_varbind> out;
    size_t at = PPP_HEADER_SIZE;
    for (uint32_t k = 0; k < word_at(p, 16) && at + 12 <= p.size(); k++) {
        board_varbind v{word_at(p, at), "", {}};
        uint32_t n = word_at(p, at + 4), length = word_at(p, at + 8);
        at += 12;
        for (uint32_t i = 0; i < n; i++, at += 4)
            v.name += (i ? "." : "") + std::to_string(word_at(p, at));
        size_t bytes = v.type == 6 ? 4 * length : length;
        v.value.assign(p.begin() + static_cast<long>(at), p.begin() + static_cast<long>(std::min(at + bytes, p.size())));
        at += bytes;
        out.push_back(v);
    }
    return out;
}

std::string read(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}


class TrapRequest : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "etc/netmgt");
        fs::create_directories(root_ / "tmp");
        fs::create_directories(root_ / "registry/array");
        saved_path_ = getenv("PATH");
        setenv("PATH", ((root_ / "bin").string() + ":" + saved_path_).c_str(), 1);
        // The children's own search path, with the stand-ins first (uname runs through the shell).
        child_path_ = (root_ / "bin").string() + ":" + CHILD_PATH;
        child_path_seam = child_path_.c_str();
        // getone as the daemon runs it: "getone HOST - OID" with the community on standard input.
        // The log shows HOST COMMUNITY OID; a community on the command line fails loudly.
        script("getone",
               "[ \"$2\" = - ] || { echo \"community on the command line: $2\" >> " + (root_ / "getone.log").string() +
                   "; exit 2; }\n"
               "IFS= read -r community\n"
               "echo \"$1 $community $3\" >> " + (root_ / "getone.log").string() + "\n"
               "printf '%s\\n' \"$community\" >> " + (root_ / "communities.log").string() + "\n"
               "if [ -e " + (root_ / "nostatus").string() + " ] && [ \"$3\" = 1.3.6.1.4.1.619.11.2.11.1.0 ]; then exit 1; fi\n"
               "if grep -qxF -- \"$community\" " + (root_ / "accept").string() + " 2>/dev/null; then\n"
               "  printf 'Name: %s\\nValue: %s\\n' \"$3\" \"$(cat " + (root_ / "value").string() + ")\"; exit 0\n"
               "fi\necho 'getone: Timeout: No Response from 127.0.0.1' >&2; exit 1\n");
        script("uname", "echo run >> " + (root_ / "uname.log").string() + "\nprintf 'storage01 \\n'\n");
        std::ofstream(root_ / "value") << "17";
        comm("ip public 127.0.0.1 readonly\n");

        cwd_ = fs::current_path();
        fs::current_path(root_ / "registry");
        snprintf(registry_root, sizeof registry_root, "%s", (root_ / "registry").c_str());
        board_seam = CAPTURING_BOARD;
        board_packet.clear();
        host_name_cache[0] = '\0';
        status_fetched = false;
        status_search_due = {};
        enterprise_status = 0;
        ppp_report_flag = 1;
        std::ofstream(root_ / "defs") << "zlmArray enterprises.619.11.1\n"
                                         "zlmArrCount zlmArray.1 Counter read-only mandatory\n"
                                         "zlmArrTemp zlmArray.2 INTEGER read-only mandatory\n"
                                         "zlmArrLabel zlmArray.3 DisplayString read-write mandatory\n"
                                         "zlmArrBlob zlmArray.4 OctetString read-only mandatory\n"
                                         "zlmArrLink zlmArray.5 ObjectID read-only mandatory\n"
                                         "zlmArrOdd zlmArray.6 INTEGER read-only mandatory\n";
        ASSERT_EQ(readobjects((root_ / "defs").c_str()), 0) << smux_info;
    }
    void TearDown() override
    {
        while (void *entry = list_remove(&alarm_Q, LIST_HEAD))
            free(entry);
        board_seam = BOARD_DEVICE_ACCESS;
        fs::current_path(cwd_);
        registry_root[0] = '\0';
        setenv("PATH", saved_path_.c_str(), 1);
        child_path_seam = CHILD_PATH;
    }

    void script(const char *name, const std::string &body)
    {
        fs::path path = root_ / "bin" / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
    }
    void comm(const std::string &text) { std::ofstream(root_ / "etc/netmgt/snmpd.comm") << text; }
    void accept(const std::string &communities) { std::ofstream(root_ / "accept") << communities; }
    std::string getone_log() { return read(root_ / "getone.log"); }

    // Writes the array/ctlr.3.7 row with one item of each kind.
    void put_row()
    {
        registry_item_def odd;
        odd.name = "zlmArrOdd";
        odd.type = 7;
        odd.value = {1, 0, 0, 0};
        registry_record_def row{"array/ctlr", 5, {3, 7}, 0,
                                {item_unsigned("zlmArrCount", 4000000000u), item_signed("zlmArrTemp", -12),
                                 item_string("zlmArrLabel", "fast"), item_raw("zlmArrBlob", {'a', 0, 'b', 0, 0, 'c'}),
                                 item_oid("zlmArrLink", "1.3.6.1.4.1.619.5"), odd}};
        ASSERT_EQ(registry_write((root_ / "registry").string(), row), 0) << strerror(errno);
    }

    // A trap request as the mail dispatcher hands it over.
    trap_request trap(const char *record, int32_t number, std::vector<int32_t> positions, const char *text)
    {
        trap_request r;
        snprintf(r.record_name, sizeof r.record_name, "%s", record);
        r.name_terminated = true;
        r.trap_number = number;
        r.item_positions = std::move(positions);
        r.text = text;
        return r;
    }
    // handle_trap_request's result and its log.
    std::pair<int, std::string> handle(const trap_request &r)
    {
        testing::internal::CaptureStderr();
        int result = handle_trap_request(r);
        return {result, untimed(testing::internal::GetCapturedStderr())};
    }
    void add_mail(const std::string &command)
    {
        auto *entry = static_cast<alarm_entry *>(calloc(1, sizeof(alarm_entry)));
        entry->kind = KEYWORD_MAIL;
        snprintf(entry->command, sizeof entry->command, "%s", command.c_str());
        list_insert(&alarm_Q, entry, LIST_TAIL);
    }

    scratch_root root_{"trap"};
    fs::path cwd_;
    std::string saved_path_;
    std::string child_path_;
};

const std::string NO_SESSION = "quorvelsmuxd: Can't send snmp trap: ";

TEST_F(TrapRequest, WithoutItemsCarriesHostNameAndStatusOnly)
{
    accept("public\n");
    auto [result, log] = handle(trap("no/such-record", 42, {}, "array degraded"));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(log.rfind(NO_SESSION, 0), 0u) << log;  // no SMUX session here: logged, board still told
    auto varbinds = decode(board_packet);
    ASSERT_EQ(varbinds.size(), 2u);
    EXPECT_EQ(varbinds[0].name, "1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(std::string(varbinds[0].value.begin(), varbinds[0].value.end()), "storage01");  // trailing blank gone
    EXPECT_EQ(varbinds[1].name, "1.3.6.1.4.1.619.11.2.11.1.0");
    EXPECT_EQ(word_at(board_packet, 12), 42u);
    uint32_t status;
    memcpy(&status, varbinds[1].value.data(), 4);
    EXPECT_EQ(status, 17u);
}

TEST_F(TrapRequest, ItemsInRequestOrderWithTheRowInstance)
{
    put_row();
    accept("public\n");
    auto [result, log] = handle(trap("array/ctlr.3.7", 7, {2, 0, 0}, ""));
    EXPECT_EQ(result, 0) << log;
    auto varbinds = decode(board_packet);
    ASSERT_EQ(varbinds.size(), 5u);
    EXPECT_EQ(varbinds[2].name, "1.3.6.1.4.1.619.11.1.3.3.7");
    EXPECT_EQ(varbinds[3].name, "1.3.6.1.4.1.619.11.1.1.3.7");
    EXPECT_EQ(varbinds[4].name, varbinds[3].name);  // a position may repeat
}

// The varbinds of one row, inspected in the platform's own form.
TEST_F(TrapRequest, VarbindPerItemType)
{
    put_row();
    const registry_record *record = registry_read("array/ctlr.3.7");
    ASSERT_NE(record, nullptr);
    varbind_list *list = nullptr, *tail = nullptr;
    for (int32_t pos = 0; pos < 6; pos++)
        ASSERT_EQ(build_varbind(&list, &tail, record, registry_item_at(record, pos), registry_value(record, pos)), 0)
            << pos;
    std::vector<const variable_binding *> b;
    for (varbind_list *cell = list; cell; cell = cell->next)
        b.push_back(cell->binding);
    ASSERT_EQ(b.size(), 6u);
    EXPECT_EQ(b[0]->value.type, 65);
    EXPECT_EQ(b[0]->value.unsigned_value, 4000000000u);
    EXPECT_EQ(b[1]->value.type, 2);
    EXPECT_EQ(b[1]->value.signed_value, -12);
    EXPECT_EQ(b[2]->value.type, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b[2]->value.string->data), b[2]->value.string->length), "fast");
    EXPECT_EQ(b[3]->value.type, 4);  // RAW: exactly cur_length bytes, NULs included
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b[3]->value.string->data), b[3]->value.string->length),
              std::string("a\0b\0\0c", 6));
    EXPECT_EQ(b[4]->value.type, 6);
    char dotted[OID_DOT_SIZE];
    ASSERT_EQ(make_dot_from_obj_id(b[4]->value.id, dotted), 0);
    EXPECT_STREQ(dotted, "1.3.6.1.4.1.619.5");
    EXPECT_EQ(b[5]->value.type, 5);  // a type without a name: NULL
    free_varbind_list(list);

    // A record without index: names end in the single sub-identifier 0.
    ASSERT_EQ(registry_write((root_ / "registry").string(),
                             registry_record_def{"array/global", 5, {}, 0, {item_signed("zlmArrTemp", 1)}}),
              0);
    record = registry_read("array/global");
    list = tail = nullptr;
    ASSERT_EQ(build_varbind(&list, &tail, record, registry_item_at(record, 0), registry_value(record, 0)), 0);
    ASSERT_EQ(make_dot_from_obj_id(list->binding->name, dotted), 0);
    EXPECT_STREQ(dotted, "1.3.6.1.4.1.619.11.1.2.0");
    free_varbind_list(list);
}

// What a request names that the record does not hold abandons the trap after the mail.
struct abandoned_case {
    const char *name;
    std::vector<int32_t> positions;
    bool name_terminated;
    const char *log;
    const char *record = "array/ctlr.3.7";
};

// A name that leaves the registry root is refused before anything is read: "array/up" is a
// symbolic link to the row, "../registry/..." resolves to it through the root's parent.
const abandoned_case ABANDONED[] = {
    {"position outside the record", {99}, true,
     "quorvelsmuxd: Trap request dropped: item position 99 is not in record array/ctlr.3.7  (SMUX3044)\n"},
    {"negative position", {0, -1}, true,
     "quorvelsmuxd: Trap request dropped: item position -1 is not in record array/ctlr.3.7  (SMUX3044)\n"},
    {"record name not terminated", {0}, false,
     "quorvelsmuxd: Trap request dropped: record name is not terminated  (SMUX3045)\n"},
    {"absolute record name", {0}, true,
     "quorvelsmuxd: Trap request refused: record name \"/etc/passwd\" leaves the registry root  (SMUX3039)\n", "/etc/passwd"},
    {"record name through the parent", {0}, true,
     "quorvelsmuxd: Trap request refused: record name \"../registry/array/ctlr.3.7\" leaves the registry root  (SMUX3039)\n",
     "../registry/array/ctlr.3.7"},
    {"record name through a link", {0}, true,
     "quorvelsmuxd: Trap request refused: record name \"array/up\" leaves the registry root  (SMUX3039)\n", "array/up"},
};

class AbandonedTrap : public TrapRequest, public testing::WithParamInterface<abandoned_case> {};

TEST_P(AbandonedTrap, MailedButNotSent)
{
    const abandoned_case &c = GetParam();
    put_row();
    fs::create_symlink("ctlr.3.7", root_ / "registry/array/up");
    add_mail("cat > " + (root_ / "mailed").string());
    trap_request r = trap(c.record, 1, c.positions, "text");
    r.name_terminated = c.name_terminated;
    auto [result, log] = handle(r);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(read(root_ / "mailed"), "text\n");
    EXPECT_TRUE(board_packet.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, AbandonedTrap, testing::ValuesIn(ABANDONED), case_name);

TEST_F(TrapRequest, UnreadableRecordAbandonsSilentlyAfterTheMail)
{
    add_mail("cat > " + (root_ / "mailed").string());
    auto [result, log] = handle(trap("array/missing", 1, {0}, ""));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(log, "");
    EXPECT_EQ(read(root_ / "mailed"), "\n");  // an empty text still mails a lone newline
    EXPECT_TRUE(board_packet.empty());
}

// A trap that would not fit one message to the master loses items from its end, not the whole
// trap: the master gets what fits, one line names the trap and what was dropped, and the board
// gets every item whole. The master is a real SMUX session over loopback.
struct fit_case {
    const char *name;
    std::vector<size_t> item_sizes;  // item k is that many octets of the letter 'a' + k
    size_t kept;                     // items in the SNMP trap
    std::string log;
};

std::ostream &operator<<(std::ostream &os, const fit_case &c) { return os << c.name; }

class TrapFit : public TrapRequest, public testing::WithParamInterface<fit_case> {
protected:
    void SetUp() override
    {
        TrapRequest::SetUp();
        ASSERT_EQ(master_.open_peer(), "");
    }
    void TearDown() override
    {
        smux_close(0);
        TrapRequest::TearDown();
    }
    fake_master master_;
};

TEST_P(TrapFit, DropsTheLastItemsThatDoNotFit)
{
    const fit_case &c = GetParam();
    accept("public\n");
    registry_record_def record{"array/big", 5, {}, 0, {}};
    std::vector<int32_t> positions;
    for (size_t k = 0; k < c.item_sizes.size(); k++) {
        record.items.push_back(item_string("zlmArrLabel", std::string(c.item_sizes[k], static_cast<char>('a' + k)),
                                           static_cast<uint16_t>(c.item_sizes[k] + 1)));
        positions.push_back(static_cast<int32_t>(k));
    }
    ASSERT_EQ(registry_write((root_ / "registry").string(), record), 0) << strerror(errno);
    auto [result, log] = handle(trap("array/big", 7, positions, ""));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(log, c.log);

    std::vector<uint8_t> pdu = master_.read_pdu();
    ASSERT_FALSE(pdu.empty()) << "the trap was not sent";
    EXPECT_EQ(pdu[0], SNMP_TRAP);
    EXPECT_LE(pdu.size(), SMUX_MAX_PDU);
    std::string sent(pdu.begin(), pdu.end()), board(board_packet.begin(), board_packet.end());
    EXPECT_NE(sent.find("storage01"), std::string::npos);
    for (size_t k = 0; k < c.item_sizes.size(); k++) {
        std::string text(std::min<size_t>(c.item_sizes[k], MAX_OCTET_STRING), static_cast<char>('a' + k));
        EXPECT_EQ(sent.find(text) != std::string::npos, k < c.kept) << "item " << k;
        EXPECT_NE(board.find(std::string(c.item_sizes[k], static_cast<char>('a' + k))), std::string::npos)
            << "item " << k << " whole on the board";
    }
    EXPECT_EQ(decode(board_packet).size(), 2 + c.item_sizes.size());
}

// A varbind of a 200-octet item takes 219 bytes and the rest of the trap about 76, so six fit in
// the master's 1500.
INSTANTIATE_TEST_SUITE_P(
    Table, TrapFit,
    testing::Values(
        fit_case{"items that fit go whole", {100, 200}, 2, ""},
        fit_case{"1100 and 600 octets: the first cut to 1024, the second dropped", {1100, 600}, 1,
                 "quorvelsmuxd: trap item zlmArrLabel of array/big has 1100 octets: the SNMP trap carries the first "
                 "1024  (SMUX4031)\n"
                 "quorvelsmuxd: trap 7 of record array/big: the last 1 of its 2 items dropped to fit one message  "
                 "(SMUX3042)\n"},
        fit_case{"as many of ten as fit", std::vector<size_t>(10, 200), 6,
                 "quorvelsmuxd: trap 7 of record array/big: the last 4 of its 10 items dropped to fit one message  "
                 "(SMUX3042)\n"}),
    case_name);

// How the status stays unknown at the first trap: no community of the file answers, the file
// names none that may be tried, or the community answers but the status does not. Each is
// searched for again at most once a minute until a value is read, and never after that.
struct unknown_status_case {
    const char *name;
    const char *community_file;
    const char *accepted;
    bool status_answers;
    std::string first_search;  // getone's calls at the first trap
};

std::ostream &operator<<(std::ostream &os, const unknown_status_case &c) { return os << c.name; }

class UnknownStatus : public TrapRequest, public testing::WithParamInterface<unknown_status_case> {};

TEST_P(UnknownStatus, SearchedAgainAtMostOnceAMinuteUntilRead)
{
    const unknown_status_case &c = GetParam();
    comm(c.community_file);
    accept(c.accepted);
    if (!c.status_answers)
        std::ofstream(root_ / "nostatus") << "";
    handle(trap("x", 1, {}, ""));
    EXPECT_EQ(decode(board_packet)[1].value, std::vector<unsigned char>({0, 0, 0, 0}));
    EXPECT_FALSE(status_fetched);
    EXPECT_EQ(getone_log(), c.first_search);

    // The master can answer now, but the minute is not over: the trap carries 0 without a search.
    comm("ip public 127.0.0.1 readonly\n");
    accept("public\n");
    fs::remove(root_ / "nostatus");
    handle(trap("x", 2, {}, ""));
    EXPECT_EQ(decode(board_packet)[1].value, std::vector<unsigned char>({0, 0, 0, 0}));
    EXPECT_EQ(getone_log(), c.first_search);

    // A minute later it is searched for and read.
    status_search_due = std::chrono::steady_clock::now();
    handle(trap("x", 3, {}, ""));
    EXPECT_EQ(decode(board_packet)[1].value, std::vector<unsigned char>({17, 0, 0, 0}));
    std::string calls = c.first_search + "127.0.0.1 public 1.3.6.1.2.1.1.1.0\n"
                                         "127.0.0.1 public 1.3.6.1.4.1.619.11.2.11.1.0\n";
    EXPECT_EQ(getone_log(), calls);

    // Read once, it is kept: not fetched again, however much later.
    std::ofstream(root_ / "value") << "99";
    status_search_due = std::chrono::steady_clock::now();
    handle(trap("x", 4, {}, ""));
    EXPECT_EQ(decode(board_packet)[1].value, std::vector<unsigned char>({17, 0, 0, 0}));
    EXPECT_EQ(getone_log(), calls);
    EXPECT_EQ(read(root_ / "uname.log"), "run\n");  // the host name, too, was asked once
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnknownStatus,
    testing::Values(
        unknown_status_case{"no community answers", "ip public 127.0.0.1 readonly\n", "", true,
                            "127.0.0.1 public 1.3.6.1.2.1.1.1.0\n"},
        unknown_status_case{"no community to try", "# nothing here\nip off 127.0.0.1 NONE\n", "public\n", true, ""},
        unknown_status_case{"the status does not answer", "ip public 127.0.0.1 readonly\n", "public\n", false,
                            "127.0.0.1 public 1.3.6.1.2.1.1.1.0\n"
                            "127.0.0.1 public 1.3.6.1.4.1.619.11.2.11.1.0\n"}),
    case_name);

TEST_F(TrapRequest, CommunitySearchOrder)
{
    comm("# ip hidden 127.0.0.1 readonly\n"
         "  # ip indented 127.0.0.1 readonly\n"
         "ip first 10.0.0.1 readonly\n"
         "ip off 127.0.0.1 none\n"
         "ip local 127.0.0.1 readonly\n"
         "ip second 10.0.0.2 readwrite\n"
         "ip bad;touch${IFS}" + (root_ / "pwned").string() + " 10.0.0.3 readonly\n"
         "ipx other 127.0.0.1 readonly\n"
         "ip any 0.0.0.0\n");
    accept("second\n");
    char *community = find_community();
    ASSERT_NE(community, nullptr);
    EXPECT_STREQ(community, "second");
    free(community);
    // Read-only communities before read-write ones, though "second" was read before "first"; within
    // each, local addresses as they are read, then the others newest first. Lower-case none is
    // NONE, and a community a shell would act on reaches getone as it is written, running nothing.
    EXPECT_EQ(getone_log(), "127.0.0.1 local 1.3.6.1.2.1.1.1.0\n"
                            "127.0.0.1 any 1.3.6.1.2.1.1.1.0\n"
                            "127.0.0.1 bad;touch${IFS}" + (root_ / "pwned").string() + " 1.3.6.1.2.1.1.1.0\n"
                            "127.0.0.1 first 1.3.6.1.2.1.1.1.0\n"
                            "127.0.0.1 second 1.3.6.1.2.1.1.1.0\n");
    EXPECT_FALSE(fs::exists(root_ / "pwned"));
}

// The start of a community file line, and the community getone must receive for it, byte for
// byte (ROOT stands for the scratch root).
struct community_case {
    const char *name;
    std::string line;
    std::string community;
    bool named;
};

std::ostream &operator<<(std::ostream &os, const community_case &c) { return os << c.name; }

class CommunityQuoting : public TrapRequest, public testing::WithParamInterface<community_case> {};

// Both command lines, the probe and the status fetch, carry the community the same way, and the
// status read with it arrives in the trap.
TEST_P(CommunityQuoting, ReachesGetoneAsWritten)
{
    const community_case &c = GetParam();
    auto rooted = [&](std::string text) {
        for (size_t at; (at = text.find("ROOT")) != std::string::npos;)
            text.replace(at, 4, root_.path().string());
        return text;
    };
    std::string community = rooted(c.community);
    comm(rooted(c.line) + " 127.0.0.1 readonly\n");
    accept(community + "\n");
    handle(trap("x", 1, {}, ""));
    EXPECT_EQ(read(root_ / "communities.log"), c.named ? community + "\n" + community + "\n" : "");
    EXPECT_EQ(decode(board_packet)[1].value, std::vector<unsigned char>({static_cast<unsigned char>(c.named ? 17 : 0), 0, 0, 0}));
    EXPECT_FALSE(fs::exists(root_ / "pwned"));
}

const community_case COMMUNITIES[] = {
    {"exclamation mark", "ip bang!x", "bang!x", true},
    {"hash inside", "ip a#b", "a#b", true},
    {"dollar", "ip $HOME$1", "$HOME$1", true},
    {"star", "ip *", "*", true},
    {"tilde", "ip ~", "~", true},
    {"single quotes", "ip it's'", "it's'", true},
    {"double quote inside", "ip a\"b", "a\"b", true},
    {"backslash", "ip a\\b\\", "a\\b\\", true},
    {"backtick", "ip `touch${IFS}ROOT/pwned`", "`touch${IFS}ROOT/pwned`", true},
    {"non-ASCII bytes", "ip caf\xC3\xA9\xFF", "caf\xC3\xA9\xFF", true},
    {"quoted with a space", "ip \"two words\"", "two words", true},
    {"quoted with a tab", "ip \"a\tb\"", "a\tb", true},
    {"quoted command", "ip \"$(touch ROOT/pwned) ; touch ROOT/pwned\"", "$(touch ROOT/pwned) ; touch ROOT/pwned", true},
    {"quoted with escapes", "ip \"say \\\"hi\\\" \\\\ \\n\"", "say \"hi\" \\ \\n", true},
    {"quoted empty", "ip \"\"", "", true},
    {"quote that does not close", "ip \"open", "", false},
    {"quote followed by more", "ip \"a\"b", "", false},
};

INSTANTIATE_TEST_SUITE_P(Table, CommunityQuoting, testing::ValuesIn(COMMUNITIES), case_name);

}  // namespace
