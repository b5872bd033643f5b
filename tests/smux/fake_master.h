// The master's end of an SMUX connection, played by a test over loopback with real SMUX bytes:
// it listens where the peer connects ($QUORVELSMUXD_SMUX), accepts, sends PDUs and reads the
// peer's PDUs one by one.
#pragma once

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
#include <memory>
#include <string>
#include <vector>

class fake_master {
public:
    fake_master();
    fake_master(const fake_master &) = delete;
    fake_master &operator=(const fake_master &) = delete;
    ~fake_master();

    // Whether the listener is up.
    bool listening() const { return listener_ >= 0; }
    // Accepts the peer's connection (waiting up to 5 seconds); false when none came.
    bool accept_peer();
    // Connects the platform layer (smux_init), accepts and sends the peer's open; the open PDU
    // is read and dropped. Returns "" or what failed.
    std::string open_peer();

    // One whole PDU from the peer; empty when none came within a second or the peer closed.
    std::vector<uint8_t> read_pdu();
    // The next PDU decoded; false when none came (event.request is owned by the caller).
    bool read_event(smux_event *event);
    // Whether the peer closed the connection (reads until the end within a second).
    bool peer_closed();

    void send(const std::vector<uint8_t> &bytes);
    void send_register_response(int32_t answer);
    void send_commit_or_rollback(int command);
    void send_close(int reason);
    // A get, get-next or set PDU with the given bindings, which it releases.
    void send_request(int tag, int32_t request_id, varbind_list *bindings);
    // Ends the master's side, as a stopped snmpd does.
    void hang_up();
    // Resets the connection (SO_LINGER 0), as a crashed host or a firewall does.
    void reset();

private:
    int listener_ = -1;
    int peer_ = -1;
};

// Frees a decoded request when it goes out of scope.
struct request_owner {
    request_pdu *pdu = nullptr;
    ~request_owner() { free_request_pdu(pdu); }
};
