// Process-wide state of the daemon core: the group table, the session with the master and what
// each wire adapter keeps of it.
#pragma once

#include <chrono>
#include <ctime>
#include <deque>
#include <memory>

#include "core/session.h"
#include "lib/fd.h"
#include "agentx/pdu.h"
#include "snmp/value.h"

// The five groups in registration order, closed by a row whose name is null; the set-up fills
// each row's subtree.
extern smux_group group_table[GROUP_COUNT + 1];

// master_fd is -1 without a connection; session_opened is 0 from smux_init until the open PDU went
// out. current_group is the row whose registration answer is awaited (the closing row once all
// were answered). session_registered_any and session_given_up are never cleared.
extern int master_fd;
extern int session_opened;
extern smux_group *current_group;
extern int session_registered_any;
extern int session_given_up;
// The session ended by a fault of its own bytes, not of the master's presence: the next connect
// goes out at once instead of after the reconnect wait (cleared when it does).
extern bool reconnect_at_once;

// The outage the session is in: since when there has been no registered session, whether its
// first failure was logged, the back-off's next step and when the next connect is due.
struct session_outage_state {
    bool waiting = false;
    time_t since = 0;  // wall clock, for the status line
    std::chrono::steady_clock::time_point began;
    bool failure_logged = false;
    int next_delay_seconds = 1;
    std::chrono::steady_clock::time_point retry_at;
};
extern session_outage_state session_outage;

// A trap kept for the session (core/session.h), with what the master's answer to it will name
// once it went out (0 while it has not).
struct held_trap {
    int generic = 0;
    int specific = 0;
    std::unique_ptr<varbind_list, void (*)(varbind_list *)> bindings{nullptr, free_varbind_list};
    size_t bytes = 0;
    uint32_t packet = 0;
    int tries = 0;  // how often it went out
};
// The session serves: the groups are registered and the cold start went out. Traps kept for it,
// oldest first: those not sent yet, and those sent and not answered yet; what the first hold, and
// how many were dropped for room since the last session.
extern bool session_serving;
extern std::deque<held_trap> traps_waiting;
extern std::deque<held_trap> traps_unanswered;
extern size_t traps_held_bytes;
extern unsigned long traps_dropped;

// Groups the master accepted in the current session, for the service manager's status line, and
// whether telling the service manager failed once already (it is logged once).
extern int session_registered_count;
extern int service_notify_failed;

// The SMUX SetRequest whose answer waits for the set engine's decision; null while none does. The
// platform layer keeps it until the next read from the master, which waits until it is answered.
extern request_pdu *smux_set;

// The daemon's peer entry, kept from the set-up for every later open.
extern kept_peer smux_peer;

// The transport of the session with the master, chosen at start (core/session.h).
extern const session_transport *transport;

// Where the AgentX session's one set transaction is (RFC 2741 7.2.4): its TestSet being decided,
// its sets accepted and waiting for the CommitSet (or UndoSet, CleanupSet), its CommitSet waiting
// for the agents' phase 2 answers, committed and waiting for the CleanupSet.
enum class agentx_phase { none, testing, tested, committing, committed };

// The AgentX session: its id from the master's answer to the Open (0 while none), the next packet
// id, the packets whose answers are awaited and since when, the set transaction, and the last
// request of it that was answered, with its answer (a resend that crossed the answer gets it again
// instead of a second set; it belongs to this session).
struct agentx_session_state {
    uint32_t session_id = 0;
    uint32_t next_packet = 1;
    uint32_t open_packet = 0;
    uint32_t register_packet = 0;
    std::chrono::steady_clock::time_point asked;  // when the Open or the Register went out
    std::chrono::steady_clock::time_point connecting_since;

    agentx_phase phase = agentx_phase::none;
    uint32_t transaction = 0;
    agentx_pdu test_set;                // while testing: the engine decides its bindings
    agentx_header request;              // the TestSet or CommitSet whose answer waits
    long long deadline_ms = 0;          // queue_now_ms time: the CommitSet's answer, or an idle bound
    bool answered = false;
    agentx_header last;
    uint16_t last_error = 0;
    uint16_t last_index = 0;

    // A session ended by bytes that could not be framed since the last one that registered: the
    // next such end waits for the reconnect wait, so a master that keeps sending them is not
    // reconnected to in a busy loop.
    bool unframed_since_registered = false;
    // When the master was last heard from, and the Ping that waits for its answer (0: none).
    std::chrono::steady_clock::time_point last_heard;
    uint32_t ping_packet = 0;
    std::chrono::steady_clock::time_point ping_sent;
};
extern agentx_session_state agentx_state;

// How far the manager start got. The start tries it up to five times, once per group: a retry goes
// on from the first step that has not succeeded, in the directory the daemon was started in, so
// that no agent is forked twice and no configuration is read in twice.
struct manager_progress {
    unique_fd start_dir;  // the directory of the first attempt, which the later ones return to
    bool mailcfg_read = false;
    bool registry_map_read = false;
    bool signals_installed = false;
    bool agents_spawned = false;
};
extern manager_progress manager_start;
