// libFuzzer target for trap requests once decoded: any trap number, record choice, item positions
// and text reach handle_trap_request, which must stay inside the records it reads and the board
// packet it builds. Hermetic: an empty host root (no community file, no board device, uname run
// once), the board replaced by a sink, quiet output.
#include "config/state.h"
#include "notify/ppp.h"
#include "notify/trap.h"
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

std::string registry_dir;  // the registry root, and the current directory while an input runs
std::string host_dir;      // QUORVELSMUXD_ROOT
int start_dir = -1;        // libFuzzer's own directory: its corpus and artifact paths are relative
std::string artifact_flag;
std::vector<char *> arguments;

// The records a request may name: a row and a scalar with items of every type, one type without
// a name, and an OID item that is no OID; a record that is not there; and a name that leaves the
// registry root, refused before anything is read.
const char *const RECORD_NAMES[] = {"dev/row.3.7", "dev/unit", "dev/missing", "../dev/row.3.7"};
constexpr size_t MAX_POSITIONS = 64;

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
    if (registry_write(registry_dir, row) != 0 || registry_write(registry_dir, scalar) != 0)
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

// Input: trap number (4 bytes), record choice and name flag (1), position count (1), the
// positions (4 bytes each), then the text.
bool decode(const uint8_t *data, size_t size, trap_request *r)
{
    if (size < 6)
        return false;
    memcpy(&r->trap_number, data, 4);
    snprintf(r->record_name, sizeof r->record_name, "%s", RECORD_NAMES[data[4] & 3]);
    r->name_terminated = (data[4] & 4) == 0;
    size_t count = data[5] % (MAX_POSITIONS + 1);
    data += 6;
    size -= 6;
    for (; count > 0 && size >= 4; count--, data += 4, size -= 4) {
        int32_t position;
        memcpy(&position, data, 4);
        r->item_positions.push_back(position);
    }
    r->text.assign(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    keep_artifacts_here(argc, argv);
    registry_dir = temp_dir("fuzz_trap.registry");
    host_dir = temp_dir("fuzz_trap.host");
    atexit(remove_dirs);
    setenv("QUORVELSMUXD_ROOT", host_dir.c_str(), 1);
    write_records();
    snprintf(registry_root, sizeof registry_root, "%s", registry_dir.c_str());
    start_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start_dir < 0)
        abort();
    board_seam = BOARD_SINK;
    if (FILE *quiet = fopen("/dev/null", "w")) {
        stdout = quiet;
        stderr = quiet;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    trap_request request;
    if (!decode(data, size, &request))
        return 0;
    if (chdir(registry_dir.c_str()) != 0)
        abort();
    int result = handle_trap_request(request);
    check(result == 0 || result == -1);
    if (fchdir(start_dir) != 0)
        abort();
    return 0;
}
