// Board packets byte by byte, and the report flag across a missing board, EPERM and recovery.
#include "notify/ppp.h"

#include "notify/state.h"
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
#include "tests/support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// memcpy reads a native-order word at any offset, because varbinds after a string need not start
// on a four-byte boundary (the status varbind below starts at 109).
uint32_t u32_at(const unsigned char *p, size_t at)
{
    uint32_t v;
    memcpy(&v, p + at, sizeof v);
    return v;
}

uint16_t u16_at(const unsigned char *p, size_t at)
{
    uint16_t v;
    memcpy(&v, p + at, sizeof v);
    return v;
}

// Builds a list from cells in order.
struct bindings {
    varbind_list *head = nullptr;
    varbind_list *tail = nullptr;
    ~bindings() { free_varbind_list(head); }
    void add(varbind_list *cell)
    {
        // ASSERT_NE returns from add on a null cell, so a failed make_varbind fails the test
        // instead of being linked.
        ASSERT_NE(cell, nullptr);
        (head ? tail->next : head) = cell;
        tail = cell;
    }
};

// The packet of a trap without items: sysName.0 of a 9-character host name and the status.
void two_varbinds(bindings &b)
{
    b.add(make_varbind(make_obj_id_from_dot("sysName.0"), 4, 0, 0, make_octet_from_text("storage01"), nullptr));
    b.add(make_varbind(make_obj_id_from_dot("enterprises.619.11.2.11.1.0"), 2, 0, -3, nullptr, nullptr));
}

// Expected layout: a 52-byte header with the total length at 0, fixed values at 4 and 8, the trap
// number at 12, the varbind count at 16, the enterprise length at 20 and its seven words at 24 to
// 51; then each varbind as type, sub-identifier count, value length, name words and value bytes,
// so 52 + 57 + (12 + 48 + 4) = 173.
TEST(PppPacket, TwoVarbindsOfATrapWithoutItems)
{
    bindings b;
    two_varbinds(b);
    std::vector<unsigned char> p(PPP_PACKET_SIZE);
    ASSERT_EQ(ppp_trap_packet(p.data(), 42, b.head), 173u);
    EXPECT_EQ(u16_at(p.data(), 0), 173);
    EXPECT_EQ(u16_at(p.data(), 4), 14);
    EXPECT_EQ(u32_at(p.data(), 8), 6u);
    EXPECT_EQ(u32_at(p.data(), 12), 42u);
    EXPECT_EQ(u32_at(p.data(), 16), 2u);
    EXPECT_EQ(u32_at(p.data(), 20), 7u);
    const uint32_t enterprise[] = {1, 3, 6, 1, 4, 1, 619};
    for (size_t i = 0; i < 7; i++)
        EXPECT_EQ(u32_at(p.data(), 24 + 4 * i), enterprise[i]);

    // sysName.0: OCTET STRING, 9 sub-identifiers, 9 bytes: 12 + 36 + 9 = 57 bytes.
    EXPECT_EQ(u32_at(p.data(), 52), 4u);
    EXPECT_EQ(u32_at(p.data(), 56), 9u);
    EXPECT_EQ(u32_at(p.data(), 60), 9u);
    EXPECT_EQ(u32_at(p.data(), 64 + 4 * 7), 5u);  // 1.3.6.1.2.1.1.5.0
    EXPECT_EQ(memcmp(p.data() + 100, "storage01", 9), 0);
    // The status right after, unaligned at 109: INTEGER, 12 sub-identifiers, 4 bytes.
    EXPECT_EQ(u32_at(p.data(), 109), 2u);
    EXPECT_EQ(u32_at(p.data(), 113), 12u);
    EXPECT_EQ(u32_at(p.data(), 117), 4u);
    EXPECT_EQ(u32_at(p.data(), 121 + 4 * 6), 619u);
    // The status name takes 12 words, bytes 121 to 168, so its value is the last four bytes, 169
    // to 172.
    EXPECT_EQ(static_cast<int32_t>(u32_at(p.data(), 169)), -3);
}

TEST(PppPacket, ValueForms)
{
    bindings b;
    b.add(make_varbind(make_obj_id_from_dot("1.3.6"), 65, 5, 0, nullptr, nullptr));
    b.add(make_varbind(make_obj_id_from_dot("1.3.7"), 6, 0, 0, nullptr, make_obj_id_from_dot("1.3.6.1.4")));
    b.add(make_varbind(make_obj_id_from_dot("1.3.8"), 5, 0, 0, nullptr, nullptr));
    std::vector<unsigned char> p(PPP_PACKET_SIZE);
    size_t total = ppp_trap_packet(p.data(), 1, b.head);

    // Counter 5 goes as INTEGER: type 2, length 4, value 5.
    EXPECT_EQ(u32_at(p.data(), 52), 2u);
    EXPECT_EQ(u32_at(p.data(), 60), 4u);
    EXPECT_EQ(u32_at(p.data(), 76), 5u);
    // OID: type 6, length counts the 5 sub-identifiers, 20 bytes follow.
    size_t at = 52 + 12 + 12 + 4;
    // at is 80: the counter varbind took 12 header bytes, 12 for the three-word name 1.3.6 and 4
    // for its value.
    EXPECT_EQ(u32_at(p.data(), at), 6u);
    EXPECT_EQ(u32_at(p.data(), at + 8), 5u);
    // The value starts after the header and the three-word name, at at + 24; its fifth word, at at
    // + 40, is the last sub-identifier 4.
    EXPECT_EQ(u32_at(p.data(), at + 24 + 16), 4u);
    // NULL: its own type, length 0, nothing after the name.
    at += 12 + 12 + 20;
    // at is now 124: 80 plus 12 + 12 for the OID varbind's header and name, plus its 20 value
    // bytes.
    EXPECT_EQ(u32_at(p.data(), at), 5u);
    EXPECT_EQ(u32_at(p.data(), at + 8), 0u);
    // The NULL varbind adds only its 12-byte header and 12-byte name, so the packet ends at 148.
    EXPECT_EQ(total, at + 12 + 12);
    EXPECT_EQ(u32_at(p.data(), 16), 3u);
}

TEST(PppPacket, ShortStringUnalignsTheNextVarbind)
{
    bindings b;
    b.add(make_varbind(make_obj_id_from_dot("1.3.6"), 4, 0, 0, make_octet_from_text("abc"), nullptr));
    b.add(make_varbind(make_obj_id_from_dot("1.3.7"), 2, 0, 9, nullptr, nullptr));
    std::vector<unsigned char> p(PPP_PACKET_SIZE);
    ppp_trap_packet(p.data(), 1, b.head);
    size_t next = 52 + 12 + 12 + 3;
    // The string varbind ends at 79 with no padding, leaving the next one at an offset that is 3
    // modulo 4.
    EXPECT_EQ(next % 4, 3u);
    EXPECT_EQ(u32_at(p.data(), next), 2u);
    EXPECT_EQ(u32_at(p.data(), next + 12 + 12), 9u);
}

TEST(PppPacket, ListBeyondTheBufferIsRefusedNotWritten)
{
    bindings b;
    std::string kilobyte(1000, 'k');
    // Nine kilobyte strings need more than 9000 bytes, beyond the 8192-byte board packet.
    for (int i = 0; i < 9; i++)
        b.add(make_varbind(make_obj_id_from_dot("1.3.6"), 4, 0, 0, make_octet_from_text(kilobyte.c_str()), nullptr));
    // Exactly one buffer: anything written past it would be caught by AddressSanitizer.
    std::unique_ptr<unsigned char[]> p(new unsigned char[PPP_PACKET_SIZE]);
    // A return of 0 means the list was refused; no partial length is reported.
    EXPECT_EQ(ppp_trap_packet(p.get(), 1, b.head), 0u);
}

// A stand-in for the board: what it was given and what it answers.
struct board_script {
    int open_errno = 0;  // 0: the open succeeds
    int send_result = 0;
    uint16_t status = 0;
    uint32_t error = 0;
    int opens = 0, closes = 0;
    std::vector<unsigned char> packet;
    uint16_t response_size = 0;
};
board_script script;

const board_access STAND_IN = {
    [] {
        script.opens++;
        if (script.open_errno != 0) {
            errno = script.open_errno;
            return -1;
        }
        return 99;
    },
    [](int fd, vtb_send_request *request) {
        EXPECT_EQ(fd, 99);
        auto *bytes = static_cast<unsigned char *>(request->packet);
        script.packet.assign(bytes, bytes + request->packet_length);
        script.response_size = request->response_size;
        memcpy(static_cast<unsigned char *>(request->response) + 4, &script.status, 2);
        memcpy(static_cast<unsigned char *>(request->response) + 8, &script.error, 4);
        return script.send_result;
    },
    [](int fd) {
        EXPECT_EQ(fd, 99);
        script.closes++;
    },
};

class PppSend : public testing::Test {
protected:
    void SetUp() override
    {
        script = {};
        // board_seam replaces the device access for the whole process, so TearDown must restore
        // the real one.
        board_seam = STAND_IN;
        // With the flag at 1 the first missing board returns 0 and the first refused open is
        // logged.
        ppp_report_flag = 1;
        two_varbinds(b_);
    }
    void TearDown() override { board_seam = BOARD_DEVICE_ACCESS; }

    // The result and what it logged (without timestamps).
    std::pair<int, std::string> send(int trap)
    {
        testing::internal::CaptureStderr();
        int result = send_ppp_trap(trap, b_.head);
        return {result, untimed(testing::internal::GetCapturedStderr())};
    }

    bindings b_;
};

TEST_F(PppSend, AcceptedPacketReachesTheBoard)
{
    EXPECT_EQ(send(42), std::make_pair(0, std::string()));
    EXPECT_EQ(script.packet.size(), 173u);
    EXPECT_EQ(script.response_size, PPP_RESPONSE_SIZE);
    EXPECT_EQ(script.closes, 1);
}

TEST_F(PppSend, NoBoardIsSilentAndZeroOnlyTheFirstTime)
{
    for (int error : {ENOENT, ENODEV}) {
        ppp_report_flag = 1;
        script.open_errno = error;
        // With the flag set, a missing board (ENOENT or ENODEV) makes the first trap return 0 and
        // clears the flag; later traps return -1, all without a log line.
        EXPECT_EQ(send(1), std::make_pair(0, std::string()));
        EXPECT_EQ(send(2), std::make_pair(-1, std::string()));
        EXPECT_EQ(send(3), std::make_pair(-1, std::string()));
    }
    EXPECT_EQ(script.closes, 0);
}

// The device decides first: a host without the board hears of no packet, however long, and the
// first trap records that there is none.
TEST_F(PppSend, PacketTooLongForTheBoardOnAHostWithoutOne)
{
    bindings long_list;
    std::string kilobyte(1000, 'k');
    for (int i = 0; i < 9; i++)
        long_list.add(make_varbind(make_obj_id_from_dot("1.3.6"), 4, 0, 0, make_octet_from_text(kilobyte.c_str()), nullptr));
    script.open_errno = ENOENT;
    testing::internal::CaptureStderr();
    EXPECT_EQ(send_ppp_trap(5, long_list.head), 0);
    EXPECT_EQ(untimed(testing::internal::GetCapturedStderr()), "");
    // The missing board is found before the size check, so the oversized list still counts as the
    // first trap and clears the flag.
    EXPECT_EQ(ppp_report_flag, 0);
    // With a board, the same packet is refused with its line and nothing is sent.
    script.open_errno = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(send_ppp_trap(5, long_list.head), -1);
    EXPECT_EQ(untimed(testing::internal::GetCapturedStderr()), "PPP trap # 5 does not fit the board's 8192-byte packet\n");
    EXPECT_TRUE(script.packet.empty());
    EXPECT_EQ(script.closes, 1);
}

TEST_F(PppSend, RefusedOpenReportedOnceThenRecoveryOnce)
{
    script.open_errno = EPERM;
    EXPECT_EQ(send(1), std::make_pair(-1, std::string(
        "quorvelsmuxd : Traps will not be sent through PPP connection, if any configured. \n"
        "        -  Superuser permission required to send traps through PPP connection.\n")));
    EXPECT_EQ(send(2), std::make_pair(-1, std::string()));
    script.open_errno = 0;
    // The first successful trap after a logged refusal logs one recovery line, and the next logs
    // none.
    EXPECT_EQ(send(3), std::make_pair(0, std::string("PPP trap is being sent for trap # 3 \n")));
    EXPECT_EQ(send(4), std::make_pair(0, std::string()));

    // Re-arming the flag lets a different open error show its own message: EIO gets the
    // initialisation line instead of the permission line.
    ppp_report_flag = 1;
    script.open_errno = EIO;
    EXPECT_EQ(send(5), std::make_pair(-1, std::string(
        "quorvelsmuxd : Traps will not be sent through PPP connection, if any configured. \n"
        "        -  Initialisation of Zelmar Vantor Board failed, check Zelmar Vantor Board configuraion. \n")));
}

TEST_F(PppSend, FailedSendAndErrorResponsesLeaveTheFlag)
{
    const std::string error_response = "quorvelsmuxd : Quarn Error Response / error code received\n";
    script.send_result = -1;
    EXPECT_EQ(send(1), std::make_pair(-1, std::string("VTB_SENDPKT-send trap failed\n")));
    script.send_result = 0;
    script.status = 0xFFFF;
    EXPECT_EQ(send(2), std::make_pair(-1, error_response));
    script.status = 0;
    script.error = 7;
    EXPECT_EQ(send(3), std::make_pair(-1, error_response));
    // Send failures and error responses do not touch the flag: it stays 1, and once set to 0 it
    // stays 0.
    EXPECT_EQ(ppp_report_flag, 1);
    ppp_report_flag = 0;
    EXPECT_EQ(send(4), std::make_pair(-1, error_response));
    EXPECT_EQ(ppp_report_flag, 0);
    EXPECT_EQ(script.closes, 4);
}

TEST_F(PppSend, RealDeviceAccess)
{
    board_seam = BOARD_DEVICE_ACCESS;
    scratch_root root("ppp");
    std::filesystem::create_directories(root / "dev");
    // Only the dev directory exists here; the result changes once dev/vtbd is created under the
    // scratch root, so the real access looks for the device there.
    EXPECT_EQ(send(1), std::make_pair(0, std::string()));  // no device: a host without the board

    // Something that is no board driver refuses the ioctl.
    fclose(fopen((root / "dev/vtbd").c_str(), "w"));
    // send(1) cleared the flag as a first missing board does; setting it again puts send(2) back
    // in the first-trap state.
    ppp_report_flag = 1;
    EXPECT_EQ(send(2), std::make_pair(-1, std::string("VTB_SENDPKT-send trap failed\n")));
}

}  // namespace
