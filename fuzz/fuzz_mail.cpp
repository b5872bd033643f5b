// libFuzzer target for the mail dispatcher: any bytes, up to the receive limit, as the text of a
// message received for the manager, through dispatch_mail. Hermetic: an empty host root (no
// community file, no board device), no queue (every send fails harmlessly), the board replaced by
// a sink, quiet output, and the agent table emptied after every input so memory cannot grow.
#include "config/cfg.h"
#include "config/state.h"
#include "lib/list.h"
#include "mail/agents.h"
#include "mail/dispatch.h"
#include "mail/queue.h"
#include "notify/ppp.h"
#include "registry/writer.h"
#include "smux/platform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string registry_dir;  // the current directory while an input runs, as the registry root is
std::string host_dir;      // QUORVELSMUXD_ROOT
int start_dir = -1;        // libFuzzer's own directory: its corpus and artifact paths are relative
std::string artifact_flag;
std::vector<char *> arguments;

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

void remove_dirs()
{
    std::error_code ignored;
    fs::remove_all(registry_dir, ignored);
    fs::remove_all(host_dir, ignored);
}

std::string temp_dir(const char *name)
{
    std::string pattern = (fs::temp_directory_path() / name).string() + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        abort();
    return pattern;
}

// Records that trap and dump requests of the seed corpus name, with items of every type and one
// type without a name, so fuzzed positions reach every varbind builder and printer.
void write_records()
{
    fs::create_directories(registry_dir + "/dev");
    registry_item_def odd;
    odd.name = "fzOdd";
    odd.type = 7;
    odd.value = {1, 0, 0, 0};
    registry_record_def row{"dev/row", 5, {3, 7}, 1,
                            {item_unsigned("fzCount", 4000000000u), item_signed("fzTemp", -12),
                             item_string("fzLabel", "fast"), item_raw("fzBlob", {'a', 0, 'b'}),
                             item_oid("fzLink", "1.3.6.1.4.1.619.5"), odd, item_oid("fzBadLink", "not.an.oid")}};
    registry_record_def scalar{"dev/unit", 5, {}, 2, {item_string("fzLabel", "unit"), item_unsigned("fzCount", 1)}};
    if (registry_write("", row) != 0 || registry_write("", scalar) != 0)
        abort();
    std::ofstream(host_dir + "/defs") << "fz enterprises.619.99\n"
                                         "fzCount fz.1 Counter read-only mandatory\n"
                                         "fzTemp fz.2 INTEGER read-only mandatory\n"
                                         "fzLabel fz.3 DisplayString read-write mandatory\n"
                                         "fzBlob fz.4 OctetString read-only mandatory\n"
                                         "fzLink fz.5 ObjectID read-only mandatory\n"
                                         "fzOdd fz.6 INTEGER read-only mandatory\n"
                                         "fzBadLink fz.7 ObjectID read-only mandatory\n";
    if (readobjects((host_dir + "/defs").c_str()) != 0)
        abort();
}

const board_access BOARD_SINK = {
    [] { return 99; },
    [](int, vtb_send_request *request) {
        check(request->packet_length <= PPP_PACKET_SIZE);
        return 0;
    },
    [](int) {},
};

// What the dispatcher must leave behind whatever arrived.
void check_table()
{
    list_head cursor = agent_table;
    while (auto *agent = static_cast<agent_record *>(list_next(&agent_table, &cursor, LIST_FORWARD)))
        check(agent->mailbox >= 0 && strnlen(agent->name, AGENT_NAME_SIZE) < AGENT_NAME_SIZE);
}

// A crash happens while an input runs in the registry directory; unless told otherwise, its
// artifact goes to the directory the fuzzer was started in, not there.
void keep_artifacts_here(int *argc, char ***argv)
{
    for (int i = 1; i < *argc; i++)
        if (strncmp((*argv)[i], "-artifact_prefix=", 17) == 0)
            return;
    artifact_flag = "-artifact_prefix=" + fs::current_path().string() + "/";
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(artifact_flag.data());
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    keep_artifacts_here(argc, argv);
    registry_dir = temp_dir("fuzz_mail.registry");
    host_dir = temp_dir("fuzz_mail.host");
    atexit(remove_dirs);
    setenv("QUORVELSMUXD_ROOT", host_dir.c_str(), 1);
    start_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start_dir < 0 || chdir(registry_dir.c_str()) != 0)
        abort();
    write_records();
    if (fchdir(start_dir) != 0)
        abort();
    queue_id = -1;
    board = BOARD_SINK;
    // Dumps and the dispatcher's lines go to /dev/null. libFuzzer took its own copy of the old
    // stream pointer at start, and sanitizer reports go to descriptor 2, so both stay.
    if (FILE *quiet = fopen("/dev/null", "w")) {
        stdout = quiet;
        stderr = quiet;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The receive area holds at most MAIL_TEXT_MAX text bytes; the rest of it stays as a fresh
    // receive area would be.
    mail_message message = {};
    message.mtype = MANAGER_MAILBOX;
    size_t length = size < MAIL_TEXT_MAX ? size : MAIL_TEXT_MAX;
    memcpy(message.text, data, length);

    if (chdir(registry_dir.c_str()) != 0)
        abort();
    int result = dispatch_mail(&message, length);
    check(result == -1 || result == 0 || result == 1 || result == MAIL_ACK || result == MAIL_NAK);
    check_table();

    mail_broadcast(MAIL_STOP);
    config_reset();
    if (fchdir(start_dir) != 0)
        abort();
    return 0;
}
