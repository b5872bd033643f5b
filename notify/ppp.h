// The management board's trap packet: every SMUX trap also goes to the board, when there is one.
#pragma once

#include "snmp/value.h"

#include <cstddef>
#include <cstdint>

constexpr size_t PPP_PACKET_SIZE = 8192;  // the board's packet buffer; a longer packet is refused
constexpr size_t PPP_HEADER_SIZE = 52;    // header up to the first varbind
constexpr uint16_t PPP_COMMAND_TRAP = 14;
constexpr size_t PPP_RESPONSE_SIZE = 12;
constexpr unsigned long VTB_SENDPKT = 0x5A00;
constexpr const char *BOARD_DEVICE = "/dev/vtbd";

// The ioctl's argument, at the host's natural alignment.
struct vtb_send_request {
    void *packet;
    uint16_t packet_length;
    void *response;
    uint16_t response_size;
};

// Encodes the trap into `packet` (PPP_PACKET_SIZE bytes). Returns the total length, or 0 when
// the varbinds do not fit.
size_t ppp_trap_packet(unsigned char *packet, int32_t trap_number, const varbind_list *bindings);

// Sends the trap to the board: 0 when it accepted it (or, once, when there is no board), else -1.
int send_ppp_trap(int32_t trap_number, const varbind_list *bindings);

// Where the board is reached; tests stand in for it. open returns a descriptor or -1 with errno.
struct board_access {
    int (*open)();
    int (*send)(int fd, vtb_send_request *request);
    void (*close)(int fd);
};
extern board_access board_seam;
extern const board_access BOARD_DEVICE_ACCESS;
