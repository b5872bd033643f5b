// Trap packets for the management board: flat, host byte order, no alignment between varbinds.
// A host without the board is told apart from a board that fails, and each is reported once.
#include "notify/ppp.h"

#include "lib/host.h"
#include "lib/log.h"
#include "notify/state.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr uint32_t PPP_GENERIC_ENTERPRISE_SPECIFIC = 6;
constexpr uint32_t PPP_ENTERPRISE[] = {1, 3, 6, 1, 4, 1, 619};
constexpr uint16_t BOARD_ERROR_STATUS = 0xFFFF;

// Writes at a moving position and refuses, instead of writing, whatever would pass the end.
class packet_writer {
public:
    explicit packet_writer(unsigned char *packet) : packet_(packet) {}

    bool put(const void *data, size_t count)
    {
        if (count > PPP_PACKET_SIZE - at_)
            return (ok_ = false);
        memcpy(packet_ + at_, data, count);
        at_ += count;
        return ok_;
    }
    bool u32(uint32_t v) { return put(&v, sizeof v); }
    bool subids(const oid *id)
    {
        for (int i = 0; id != nullptr && i < id->count; i++)
            u32(id->elements[i]);
        return ok_;
    }
    // Header fields, all inside PPP_HEADER_SIZE.
    void u16_at(size_t at, uint16_t v) { memcpy(packet_ + at, &v, sizeof v); }
    void u32_at(size_t at, uint32_t v) { memcpy(packet_ + at, &v, sizeof v); }
    void skip_to(size_t at) { at_ = at; }
    size_t position() const { return at_; }
    bool ok() const { return ok_; }

private:
    unsigned char *packet_;
    size_t at_ = 0;
    bool ok_ = true;
};

// How one value goes to the board: its type word, its length word, and its bytes.
struct board_value {
    uint32_t type;
    uint32_t length;
    const void *data;
    size_t bytes;
};

board_value board_form(const value_record &v, uint32_t *word)
{
    switch (v.type) {
    case BER_INTEGER:
        *word = static_cast<uint32_t>(v.signed_value);
        return {BER_INTEGER, 4, word, 4};
    case BER_COUNTER:  // the board knows no Counter: it goes as an INTEGER
        *word = v.unsigned_value;
        return {BER_INTEGER, 4, word, 4};
    case BER_OCTET_STRING: {
        uint32_t length = v.string ? static_cast<uint32_t>(v.string->length) : 0;
        return {BER_OCTET_STRING, length, length ? v.string->data : nullptr, length};
    }
    case BER_OBJECT_ID: {  // the length word counts sub-identifiers, like the name's
        uint32_t count = v.id ? static_cast<uint32_t>(v.id->count) : 0;
        return {BER_OBJECT_ID, count, count ? v.id->elements : nullptr, count * sizeof(uint32_t)};
    }
    default:
        return {v.type, 0, nullptr, 0};
    }
}

}  // namespace

size_t ppp_trap_packet(unsigned char *packet, int32_t trap_number, const varbind_list *bindings)
{
    memset(packet, 0, PPP_HEADER_SIZE);  // the reserved header bytes go out as 0
    packet_writer w(packet);
    w.skip_to(8);
    w.u32(PPP_GENERIC_ENTERPRISE_SPECIFIC);
    w.u32(static_cast<uint32_t>(trap_number));
    w.skip_to(20);
    w.u32(sizeof PPP_ENTERPRISE / sizeof PPP_ENTERPRISE[0]);
    w.put(PPP_ENTERPRISE, sizeof PPP_ENTERPRISE);

    uint32_t count = 0;
    for (const varbind_list *cell = bindings; cell != nullptr; cell = cell->next) {
        const variable_binding *b = cell->binding;
        uint32_t word;
        board_value value = board_form(b->value, &word);
        count++;
        w.u32(value.type);
        w.u32(b->name ? static_cast<uint32_t>(b->name->count) : 0);
        w.u32(value.length);
        w.subids(b->name);
        if (value.bytes > 0)
            w.put(value.data, value.bytes);
    }
    if (!w.ok())
        return 0;
    size_t total = w.position();
    w.u32_at(16, count);
    w.u16_at(0, static_cast<uint16_t>(total));
    w.u16_at(4, PPP_COMMAND_TRAP);
    return total;
}

namespace {

int open_device()
{
    return open(host_path(BOARD_DEVICE).c_str(), O_RDWR | O_CLOEXEC);
}

int send_packet(int fd, vtb_send_request *request)
{
    return ioctl(fd, VTB_SENDPKT, request);
}

void close_device(int fd)
{
    close(fd);
}

// A failed open: silent when there is no board at all, reported once when there is one that
// cannot be reached, and silent after that until a send succeeds again.
int board_unreachable(int error)
{
    if (ppp_report_flag == 0)
        return -1;
    ppp_report_flag = 0;
    if (error == ENOENT || error == ENODEV)
        return 0;
    log_printf(stderr, "quorvelsmuxd : Traps will not be sent through PPP connection, if any configured. \n");
    if (error == EPERM)
        log_printf(stderr, "        -  Superuser permission required to send traps through PPP connection.\n");
    else
        log_printf(stderr, "        -  Initialisation of Zelmar Vantor Board failed, check Zelmar Vantor Board configuraion. \n");
    return -1;
}

struct board_closer {
    int fd;
    ~board_closer() { board_seam.close(fd); }
};

}  // namespace

const board_access BOARD_DEVICE_ACCESS = {open_device, send_packet, close_device};
board_access board_seam = BOARD_DEVICE_ACCESS;

int send_ppp_trap(int32_t trap_number, const varbind_list *bindings)
{
    std::unique_ptr<unsigned char[]> packet(new (std::nothrow) unsigned char[PPP_PACKET_SIZE]);
    if (packet == nullptr) {
        log_printf(stderr, "Unable to allocate memory for PPP trap pkt\n");
        return -1;
    }
    // The device decides first: a host without the board hears nothing of any packet.
    int fd = board_seam.open();
    if (fd < 0)
        return board_unreachable(errno);
    board_closer closer{fd};
    size_t length = ppp_trap_packet(packet.get(), trap_number, bindings);
    if (length == 0) {
        log_printf(stderr, "PPP trap # %d does not fit the board's %zu-byte packet\n", trap_number, PPP_PACKET_SIZE);
        return -1;
    }
    unsigned char response[PPP_RESPONSE_SIZE] = {};
    vtb_send_request request = {packet.get(), static_cast<uint16_t>(length), response, PPP_RESPONSE_SIZE};

    if (board_seam.send(fd, &request) != 0) {
        log_printf(stderr, "VTB_SENDPKT-send trap failed\n");
        return -1;
    }
    uint16_t status;
    uint32_t error;
    memcpy(&status, response + 4, sizeof status);
    memcpy(&error, response + 8, sizeof error);
    if (status == BOARD_ERROR_STATUS || error != 0) {
        log_printf(stderr, "quorvelsmuxd : Quarn Error Response / error code received\n");
        return -1;
    }
    if (ppp_report_flag == 0) {
        log_printf(stderr, "PPP trap is being sent for trap # %d \n", trap_number);
        ppp_report_flag = 1;
    }
    return 0;
}
