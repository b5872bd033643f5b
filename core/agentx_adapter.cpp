// The daemon's AgentX session. It follows the SMUX session's rules (registrations one at a time,
// the cold start after the last answer when any was accepted, giving up when none ever was, a
// lost master waited for and connected again) but never waits for an agent: a TestSet goes to the
// set engine and the session goes on answering; the TestSet is answered when the engine decided
// it, the CommitSet when the agents answered their phase 2, each within the set wait, which is
// shorter than a stock snmpd's patience. One set transaction at a time, known by its
// transactionID. snmpd sends a request again when it has no answer within agentXTimeout (one
// second on a stock host): a request already being decided, or already answered, is not acted on
// again.
#include "core/agentx_adapter.h"

#include "core/manager.h"
#include "core/readiness.h"
#include "core/state.h"
#include "lib/host.h"
#include "lib/log.h"
#include "lib/shutdown.h"
#include "lib/timer.h"
#include "mail/queue.h"
#include "objects/agentx_request.h"
#include "objects/state.h"
#include "agentx/wire.h"
#include "snmp/error.h"
#include "snmp/state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr uint8_t PRIORITY_DEFAULT = 127;  // RFC 2741 6.2.3
constexpr uint32_t NO_PACKET = 0;
// A session the master has said nothing on for this long is pinged; a Ping unanswered for the
// second period loses it. snmpd answers a Ping at once, also while it holds requests for a set.
constexpr int AGENTX_PING_IDLE_SECONDS = 30;
constexpr int AGENTX_PING_WAIT_SECONDS = 15;
// A working master answers the Open and each Register at once; one silent this long is given up.
constexpr int AGENTX_ANSWER_WAIT_SECONDS = 10;
// A tcp: master that neither accepts nor refuses a connect this long is passed over for its next
// address, instead of waiting out the kernel's two minutes.
constexpr int AGENTX_CONNECT_WAIT_SECONDS = 5;
// An accepted transaction the master says nothing more of is given up after this long: snmpd sends
// the CommitSet or CleanupSet at once, and a master that forgot it must not keep every later set
// refused.
constexpr int AGENTX_TRANSACTION_IDLE_SECONDS = 30;

long long set_wait_ms()
{
    return agentx_set_wait_seconds() * 1000LL;
}

// The timeout the daemon asks for in the Open and each Register (RFC 2741 6.2.1): the set wait and
// a second for the answer's way. snmpd ignores it (its agentXTimeout rules); others may not.
uint8_t timeout_asked()
{
    return static_cast<uint8_t>(std::min(agentx_set_wait_seconds() + 1, 255));
}

const uint32_t SYS_UP_TIME[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const uint32_t SNMP_TRAP_OID[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const uint32_t SNMP_TRAP_ENTERPRISE[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0};
const uint32_t COLD_START[] = {1, 3, 6, 1, 6, 3, 1, 1, 5, 1};
const uint32_t ENTERPRISE[] = {1, 3, 6, 1, 4, 1, 619};

template <size_t N>
oid *oid_of(const uint32_t (&ids)[N])
{
    return oid_from(ids, static_cast<int>(N));
}

uint32_t up_time()
{
    auto since = std::chrono::steady_clock::now() - smux_process_start;
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() / 10);
}

agentx_ids next_ids()
{
    return agentx_ids{agentx_state.session_id, 0, agentx_state.next_packet++};
}

void log_call(const char *function)
{
    log_printf(stderr, "%s: %s: %s [%s]  (SMUX4040)\n", PROGRAM_NAME, function, smux_error(smux_errno), smux_info);
}

// The session is over: the loop connects again after the back-off (unless given up).
void session_over()
{
    agentx_disconnect();
    agentx_state.session_id = 0;
    agentx_state.open_packet = NO_PACKET;
    agentx_state.register_packet = NO_PACKET;
    agentx_state.ping_packet = NO_PACKET;
    // A set still being decided or committed can no longer be answered: it went with the session,
    // and so did what a resend of its requests would be answered with.
    agentx_state.phase = agentx_phase::none;
    agentx_state.transaction = 0;
    agentx_state.test_set = agentx_pdu();
    agentx_state.answered = false;
    session_ended("the AgentX session ended");
}

void lost(const char *why)
{
    log_printf(stderr, "%s: AgentX session lost: %s  (SMUX4043)\n", PROGRAM_NAME, why);
    session_over();
}

// The master hears why the session ends (RFC 2741 6.2.2); a send that fails changes nothing then.
void send_close(uint8_t reason)
{
    agentx_writer out;
    agentx_encode_close(out, next_ids(), reason);
    agentx_send(out);
}

// The master stopped answering.
void close_for_timeouts(const char *why)
{
    send_close(AGENTX_CLOSE_TIMEOUTS);
    lost(why);
}

// Sends; a failed send loses the session (the platform dropped the connection). True when sent.
bool send(const agentx_writer &out, const char *what)
{
    if (agentx_send(out) == 0)
        return true;
    log_call(what);
    session_over();
    return false;
}

// The cell at `position` (1 for the first) of `list`, or nullptr.
varbind_list *cell_at(varbind_list *list, size_t position)
{
    for (size_t k = 1; list != nullptr && k < position; k++)
        list = list->next;
    return list;
}

// Whether the answer's first `count` varbinds encode, with `out` holding them when they do.
bool encodes(agentx_writer &out, const agentx_ids &ids, const agentx_answer &answer, size_t count)
{
    varbind_list *last = cell_at(answer.bindings.get(), count);
    varbind_list *rest = last != nullptr ? last->next : nullptr;
    if (last != nullptr)
        last->next = nullptr;
    out = agentx_writer();
    agentx_encode_response(out, ids, up_time(), answer.error, answer.index, answer.bindings.get());
    if (last != nullptr)
        last->next = rest;
    return !out.failed();
}

// A GetBulk answer that exceeds what one PDU carries is cut to the most varbinds that fit (RFC
// 3416 4.2.3: fewer repetitions, not an error). The search halves its bounds: a few encodings.
bool shorten_bulk(agentx_writer &out, const agentx_ids &ids, agentx_answer &answer)
{
    size_t fits = 0, fails = 0;
    for (const varbind_list *cell = answer.bindings.get(); cell != nullptr; cell = cell->next)
        fails++;
    while (fails - fits > 1) {
        size_t middle = fits + (fails - fits) / 2;
        (encodes(out, ids, answer, middle) ? fits : fails) = middle;
    }
    if (fits == 0)
        return false;
    varbind_list *last = cell_at(answer.bindings.get(), fits);
    free_varbind_list(last->next);
    last->next = nullptr;
    return encodes(out, ids, answer, fits);
}

void send_response(const agentx_header &request, agentx_answer &answer)
{
    agentx_ids ids{request.session_id, request.transaction_id, request.packet_id};
    agentx_writer out;
    agentx_encode_response(out, ids, up_time(), answer.error, answer.index, answer.bindings.get());
    if (out.failed() && request.type == AGENTX_GET_BULK && answer.error == SNMP_NO_ERROR &&
        shorten_bulk(out, ids, answer))
        return void(send(out, "agentx_send"));
    if (out.failed()) {
        // As for SMUX: this answer's content fails, not the session.
        log_printf(stderr, "%s: response to request %u cannot be encoded (%s), sent genErr  (SMUX4027)\n", PROGRAM_NAME,
                   request.packet_id, out.reason().c_str());
        out = agentx_writer();
        agentx_encode_response(out, ids, up_time(), SNMP_GEN_ERR, 0, nullptr);
    }
    send(out, "agentx_send");
}

void registration_answered(const agentx_pdu &response)
{
    agentx_state.register_packet = NO_PACKET;
    if (response.error != 0)
        log_printf(stderr, "%s: AgentX registration of %s failed: error %u  (SMUX4042)\n", PROGRAM_NAME,
                   current_group->name, response.error);
    session_registration_answered(response.error == 0);
}

void open_answered(const agentx_pdu &response)
{
    agentx_state.open_packet = NO_PACKET;
    if (response.error != 0) {
        log_printf(stderr, "%s: AgentX open refused: error %u  (SMUX4041)\n", PROGRAM_NAME, response.error);
        session_over();
        return;
    }
    agentx_state.session_id = response.header.session_id;
    session_open_done();
}

void ping_answered(const agentx_pdu &response)
{
    agentx_state.ping_packet = NO_PACKET;
    // RFC 2741 7.1.9: notOpen means the master no longer has this session.
    if (response.error == AGENTX_NOT_OPEN)
        lost("the master answered the Ping notOpen");
}

void response_received(const agentx_pdu &response)
{
    uint32_t packet = response.header.packet_id;
    if (packet == agentx_state.ping_packet)
        ping_answered(response);
    else if (packet == agentx_state.open_packet)
        open_answered(response);
    else if (packet == agentx_state.register_packet && current_group != nullptr && current_group->name != nullptr)
        registration_answered(response);
    else
        session_notify_answered(packet, response.error);  // Unregister and Close say nothing
}

bool same_request(const agentx_header &a, const agentx_header &b)
{
    return a.type == b.type && a.session_id == b.session_id && a.transaction_id == b.transaction_id &&
           a.packet_id == b.packet_id;
}

// Answers a request of the set transaction, and keeps the answer for its resend.
void answer_set(const agentx_header &header, uint16_t error, uint16_t index)
{
    agentx_state.answered = true;
    agentx_state.last = header;
    agentx_state.last_error = error;
    agentx_state.last_index = index;
    agentx_answer answer;
    answer.error = error;
    answer.index = index;
    send_response(header, answer);
}

// A request of the set transaction that the daemon will not act on, answered at once.
void refuse(const agentx_header &header, uint16_t error, const char *why)
{
    log_printf(stderr, "%s: AgentX %s of transaction %u refused: %s  (SMUX4044)\n", PROGRAM_NAME,
               agentx_type_name(header.type), header.transaction_id, why);
    agentx_answer answer;
    answer.error = error;
    answer.index = error == SNMP_RESOURCE_UNAVAILABLE ? 1 : 0;
    send_response(header, answer);
}

// snmpd's resend of a request: the one still being decided gets its one answer when it is decided;
// the one answered last gets the same answer again, never a second set. True when it was one.
bool resent(const agentx_header &header)
{
    bool deciding = agentx_state.phase == agentx_phase::testing || agentx_state.phase == agentx_phase::committing;
    if (deciding && same_request(header, agentx_state.request))
        return true;
    if (!agentx_state.answered || !same_request(header, agentx_state.last))
        return false;
    agentx_answer again;
    again.error = agentx_state.last_error;
    again.index = agentx_state.last_index;
    send_response(header, again);
    return true;
}

void enter(agentx_phase phase, long long deadline_ms)
{
    agentx_state.phase = phase;
    agentx_state.deadline_ms = deadline_ms;
    if (phase != agentx_phase::testing)
        agentx_state.test_set = agentx_pdu();
}

long long idle_deadline()
{
    return queue_now_ms() + AGENTX_TRANSACTION_IDLE_SECONDS * 1000LL;
}

// Answers the TestSet being decided once the set engine decided it.
void test_set_poll()
{
    set_outcome outcome;
    int index = 0;
    if (agentx_state.phase != agentx_phase::testing || !set_engine.decided(&outcome, &index))
        return;
    uint16_t error = agentx_set_status(outcome);
    // Refused, nothing of it waits for a commit: the next transaction may begin.
    enter(error == SNMP_NO_ERROR ? agentx_phase::tested : agentx_phase::none, idle_deadline());
    answer_set(agentx_state.request, error, error == SNMP_NO_ERROR ? 0 : static_cast<uint16_t>(index));
}

// Answers the CommitSet once every phase 2 of it was answered, or when the set wait is over: an
// agent's refusal, or no answer in time, is commitFailed (what was sent stays owed to its agent).
void commit_poll()
{
    if (agentx_state.phase != agentx_phase::committing)
        return;
    commit_outcome outcome = set_engine.committed();
    bool late = queue_now_ms() >= agentx_state.deadline_ms;
    if (outcome == commit_outcome::pending && !late)
        return;
    if (outcome == commit_outcome::pending)
        log_printf(stderr, "%s: Phase 2 of transaction %u not answered within %d s: commitFailed; owed until the agents "
                           "answer  (SMUX3037)\n",
                   PROGRAM_NAME, agentx_state.transaction, agentx_set_wait_seconds());
    enter(agentx_phase::committed, idle_deadline());
    answer_set(agentx_state.request, outcome == commit_outcome::done ? SNMP_NO_ERROR : SNMP_COMMIT_FAILED, 0);
}

void test_set_received(agentx_pdu request)
{
    const agentx_header &header = request.header;
    if (resent(header))
        return;
    if (agentx_state.phase != agentx_phase::none) {
        char why[96];
        snprintf(why, sizeof why, "transaction %u is %s", agentx_state.transaction,
                 agentx_state.phase == agentx_phase::testing ? "being decided" : "not cleaned up yet");
        refuse(header, SNMP_RESOURCE_UNAVAILABLE, why);
        return;
    }
    agentx_state.transaction = header.transaction_id;
    agentx_state.request = header;
    agentx_state.test_set = std::move(request);
    enter(agentx_phase::testing, 0);
    set_engine.request(static_cast<int32_t>(agentx_state.transaction), agentx_state.test_set.bindings.get(),
                       queue_now_ms() + set_wait_ms());
    test_set_poll();
}

bool own_transaction(const agentx_header &header)
{
    return agentx_state.phase != agentx_phase::none && header.transaction_id == agentx_state.transaction;
}

void commit_set_received(const agentx_header &header)
{
    if (resent(header))
        return;
    if (!own_transaction(header) || agentx_state.phase != agentx_phase::tested) {
        refuse(header, SNMP_COMMIT_FAILED,
               own_transaction(header) && agentx_state.phase == agentx_phase::testing ? "its TestSet is still being decided"
                                                                                      : "no such transaction waits for it");
        return;
    }
    agentx_state.request = header;
    enter(agentx_phase::committing, queue_now_ms() + set_wait_ms());
    set_engine.commit();
    commit_poll();
}

// The transaction's own sets are let go: an undecided TestSet's phase 1 is taken back (or its
// answer discarded when it comes), accepted sets are dropped unsent. A commit once sent stays.
void let_go()
{
    if (agentx_state.phase == agentx_phase::testing)
        set_engine.cancel();
    if (agentx_state.phase == agentx_phase::testing || agentx_state.phase == agentx_phase::tested)
        set_engine.rollback();
}

void undo_set_received(const agentx_header &header)
{
    if (resent(header))
        return;
    if (!own_transaction(header)) {
        refuse(header, SNMP_UNDO_FAILED, "no such transaction waits for it");
        return;
    }
    // What was committed is owed to its agents and cannot be taken back (RFC 2741 7.2.4.3).
    bool committed = agentx_state.phase == agentx_phase::committing || agentx_state.phase == agentx_phase::committed;
    let_go();
    enter(agentx_phase::none, 0);
    answer_set(header, committed ? SNMP_UNDO_FAILED : SNMP_NO_ERROR, 0);
}

// RFC 2741 7.2.4.4: no answer, in any case. One of another transaction changes nothing.
void cleanup_set_received(const agentx_header &header)
{
    if (header.transaction_id != agentx_state.transaction) {
        log_printf(stderr, "%s: AgentX cleanupset of transaction %u ignored: it is not the open one  (SMUX4044)\n",
                   PROGRAM_NAME, header.transaction_id);
        return;
    }
    let_go();
    enter(agentx_phase::none, 0);
}

// A transaction the master said nothing more of within its bound is given up (its accepted sets
// rolled back, SMUX4028), so that later sets are not refused for good.
void watch_transaction()
{
    bool idle = agentx_state.phase == agentx_phase::tested || agentx_state.phase == agentx_phase::committed;
    if (!idle || queue_now_ms() < agentx_state.deadline_ms)
        return;
    if (agentx_state.phase == agentx_phase::tested)
        set_engine.abandon("the master sent no CommitSet or CleanupSet within 30 s");
    enter(agentx_phase::none, 0);
}

void malformed(const agentx_pdu &pdu)
{
    log_printf(stderr, "%s: AgentX %s PDU refused: %s  (SMUX4044)\n", PROGRAM_NAME, agentx_type_name(pdu.header.type),
               smux_info);
    agentx_answer answer;
    answer.error = AGENTX_PARSE_ERROR;
    send_response(pdu.header, answer);
}

// The master's Close, or the platform's for a connection that ended. An end of stream (snmpd
// stopped) says nothing, as with SMUX; anything else says why.
void closed(const agentx_pdu &pdu)
{
    bool from_master = pdu.header.packet_id != 0 || pdu.header.session_id != 0;
    if (from_master) {
        char why[64];
        snprintf(why, sizeof why, "the master closed it (reason %u)", pdu.close_reason);
        lost(why);
    } else if (pdu.close_reason == AGENTX_CLOSE_PARSE_ERROR) {
        // Bytes that could not be framed (the Close went out): the master is there, so the next
        // session can start at once.
        lost(smux_info);
        reconnect_at_once = !agentx_state.unframed_since_registered;
        agentx_state.unframed_since_registered = true;
    } else if (pdu.close_reason != AGENTX_CLOSE_SHUTDOWN) {
        lost(smux_info);
    } else {
        session_over();
    }
}

bool is_request(uint8_t type)
{
    return type >= AGENTX_GET && type <= AGENTX_CLEANUP_SET;
}

// A request this session cannot serve, answered at once (RFC 2741 7.1.4.1, 7.2.2): one of another
// session notOpen, one for a non-default context unsupportedContext (the daemon registers in
// the default context only). CleanupSet gets no answer in any case. True when it was refused.
bool refused_request(const agentx_pdu &pdu)
{
    const agentx_header &header = pdu.header;
    if (!is_request(header.type))
        return false;
    agentx_answer answer;
    if (header.session_id != agentx_state.session_id)
        answer.error = AGENTX_NOT_OPEN;
    else if ((header.flags & AGENTX_NON_DEFAULT_CONTEXT) != 0)
        answer.error = AGENTX_UNSUPPORTED_CONTEXT;
    else
        return false;
    log_printf(stderr, "%s: AgentX %s PDU refused: %s  (SMUX4044)\n", PROGRAM_NAME, agentx_type_name(header.type),
               answer.error == AGENTX_NOT_OPEN ? "not of this session" : "not the default context");
    if (header.type != AGENTX_CLEANUP_SET)
        send_response(header, answer);
    return true;
}

void dispatch(agentx_pdu pdu)
{
    if (pdu.outcome == agentx_outcome::malformed) {
        malformed(pdu);
        return;
    }
    if (refused_request(pdu))
        return;
    agentx_answer answer;
    switch (pdu.header.type) {
    case AGENTX_RESPONSE:
        response_received(pdu);
        break;
    case AGENTX_GET:
    case AGENTX_GET_NEXT:
    case AGENTX_GET_BULK:
        agentx_answer_read(pdu, &answer);
        send_response(pdu.header, answer);
        break;
    case AGENTX_TEST_SET:
        test_set_received(std::move(pdu));
        break;
    case AGENTX_COMMIT_SET:
        commit_set_received(pdu.header);
        break;
    case AGENTX_UNDO_SET:
        undo_set_received(pdu.header);
        break;
    case AGENTX_CLEANUP_SET:
        cleanup_set_received(pdu.header);
        break;
    case AGENTX_CLOSE:
        closed(pdu);
        break;
    default:
        log_printf(stderr, "%s: AgentX %s PDU refused: not for a subagent  (SMUX4044)\n", PROGRAM_NAME,
                   agentx_type_name(pdu.header.type));
        break;
    }
}

}  // namespace

namespace {

// No master to talk to: waited out, logged once per outage; a malformed setting stops the daemon.
void unreachable()
{
    bool fatal = smux_errno == SMUX_BAD_ARGUMENT;
    if (fatal || session_unreachable())
        log_call("agentx_connect");
    if (fatal)
        request_shutdown();
}

}  // namespace

int agentx_session_connect()
{
    int fd = agentx_connect(0);
    if (fd == -1)
        unreachable();
    agentx_state.connecting_since = std::chrono::steady_clock::now();
    return fd;
}

void agentx_session_start_open()
{
    int made = agentx_connected();
    if (made == 0) {
        // The next of the master's addresses, when the last failed: its own connect wait begins.
        if (master_fd != agentx_descriptor())
            agentx_state.connecting_since = std::chrono::steady_clock::now();
        master_fd = agentx_descriptor();
        return;
    }
    if (made < 0) {
        unreachable();
        return;
    }
    agentx_state.next_packet = 1;
    agentx_ids ids = next_ids();
    agentx_writer out;
    agentx_encode_open(out, ids, timeout_asked(), smux_peer.identity, SESSION_DESCRIPTION);
    if (!send(out, "agentx_open"))
        return;
    agentx_state.open_packet = ids.packet_id;
    agentx_state.asked = std::chrono::steady_clock::now();
    session_opened = 1;
}

bool agentx_session_send_register(const smux_group &group)
{
    agentx_ids ids = next_ids();
    agentx_writer out;
    agentx_encode_register(out, ids, timeout_asked(), PRIORITY_DEFAULT, group.subtree);
    if (!send(out, "agentx_register"))
        return false;
    agentx_state.register_packet = ids.packet_id;
    agentx_state.asked = std::chrono::steady_clock::now();
    return true;
}

void agentx_session_announce()
{
    agentx_state.unframed_since_registered = false;
    uint32_t packet = 0;  // the cold start is not sent again: the next session has its own
    if (agentx_trap(0, 0, nullptr, &packet) != 0)
        log_printf(stderr, "%s: %s: %s [%s]  (SMUX4040)\n", PROGRAM_NAME, "agentx_trap", smux_error(smux_errno),
                   smux_info);
}

std::string agentx_session_address()
{
    agentx_master master;
    if (agentx_master_address(&master) != 0)
        return "";
    if (master.transport == agentx_master::kind::unix_socket)
        return master.path;
    return master.host + ":" + std::to_string(master.port);
}

void agentx_session_give_up()
{
    send_close(AGENTX_CLOSE_SHUTDOWN);
    session_over();
}

void agentx_session_receive()
{
    agentx_pdu pdu;
    if (agentx_receive(&pdu, 0) == -1)
        return;  // nothing whole yet
    agentx_state.last_heard = std::chrono::steady_clock::now();
    dispatch(std::move(pdu));
}

void agentx_session_check_connection()
{
    if (master_fd != -1 && agentx_descriptor() == -1)
        session_over();
}

namespace {

// An idle session is pinged (RFC 2741 7.1.9): a master that is gone without closing the
// connection (a hung snmpd, a lost TCP peer) is noticed, and the session started again.
void watch_idle_session()
{
    if (agentx_state.session_id == 0 || master_fd == -1)
        return;
    auto now = std::chrono::steady_clock::now();
    if (agentx_state.ping_packet != NO_PACKET) {
        if (now - agentx_state.ping_sent >= std::chrono::seconds(AGENTX_PING_WAIT_SECONDS))
            close_for_timeouts("no answer to a Ping");
        return;
    }
    if (now - agentx_state.last_heard < std::chrono::seconds(AGENTX_PING_IDLE_SECONDS))
        return;
    agentx_ids ids = next_ids();
    agentx_writer out;
    agentx_encode_ping(out, ids);
    if (send(out, "agentx_ping")) {
        agentx_state.ping_packet = ids.packet_id;
        agentx_state.ping_sent = now;
    }
}


// A tcp: connect that hangs is given up for the master's next address, or as unreachable.
void watch_connect()
{
    if (master_fd == -1 || session_opened)
        return;
    auto now = std::chrono::steady_clock::now();
    if (now - agentx_state.connecting_since < std::chrono::seconds(AGENTX_CONNECT_WAIT_SECONDS))
        return;
    agentx_state.connecting_since = now;
    if (agentx_connect_expired() < 0) {
        master_fd = -1;
        unreachable();
        return;
    }
    master_fd = agentx_descriptor();
}

// The Open and each Register are answered at once by a working master; one that keeps silent is
// closed and tried again after the back-off.
void watch_answers()
{
    bool open = agentx_state.open_packet != NO_PACKET;
    if (master_fd == -1 || (!open && agentx_state.register_packet == NO_PACKET))
        return;
    if (std::chrono::steady_clock::now() - agentx_state.asked < std::chrono::seconds(AGENTX_ANSWER_WAIT_SECONDS))
        return;
    char what[128];
    if (open)
        snprintf(what, sizeof what, "open");
    else
        snprintf(what, sizeof what, "registration of %s", current_group != nullptr && current_group->name != nullptr ? current_group->name : "a group");
    log_printf(stderr, "%s: AgentX %s not answered within %d s; closing the session  (SMUX4048)\n", PROGRAM_NAME, what,
               AGENTX_ANSWER_WAIT_SECONDS);
    send_close(AGENTX_CLOSE_TIMEOUTS);
    session_over();
}

}  // namespace

void agentx_session_tick()
{
    watch_connect();
    watch_answers();
    test_set_poll();
    commit_poll();
    watch_transaction();
    watch_idle_session();
}

bool agentx_session_can_receive()
{
    return true;
}

void agentx_session_shutdown()
{
    if (agentx_state.session_id != 0) {
        for (smux_group *row = group_table; row->name != nullptr; row++) {
            if (row->subtree == nullptr)
                continue;
            agentx_writer out;
            agentx_encode_unregister(out, next_ids(), PRIORITY_DEFAULT, row->subtree);
            if (agentx_send(out) != 0)
                break;
        }
        send_close(AGENTX_CLOSE_SHUTDOWN);
    }
    agentx_disconnect();
    master_fd = -1;
}

// The trap's Notify-PDU into `out`; -1 with SMUX_NO_MEMORY.
static int encode_trap_notify(agentx_writer &out, const agentx_ids &ids, int generic, int specific,
                              const varbind_list *bindings)
{
    // enterprise.0.specific for an enterprise-specific trap (RFC 3584 3.1), coldStart for generic 0.
    oid_owner trap_oid(generic == 0 ? oid_of(COLD_START) : oid_extend(oid_owner(oid_of(ENTERPRISE)).get(), 2));
    if (generic != 0 && trap_oid)
        trap_oid->elements[trap_oid->count - 1] = static_cast<uint32_t>(specific);
    oid_owner up_name(oid_of(SYS_UP_TIME)), trap_name(oid_of(SNMP_TRAP_OID)), enterprise_name(oid_of(SNMP_TRAP_ENTERPRISE)),
        enterprise(oid_of(ENTERPRISE));
    if (!trap_oid || !up_name || !trap_name || !enterprise_name || !enterprise)
        return smux_fail(SMUX_NO_MEMORY, "no memory for a notify");
    // The list as it goes out: the caller's bindings between the three the notify itself carries.
    std::vector<variable_binding> all;
    value_record ticks{};
    ticks.type = BER_TIME_TICKS;
    ticks.signed_value = static_cast<int32_t>(up_time());
    value_record trap_value{};
    trap_value.type = BER_OBJECT_ID;
    trap_value.id = trap_oid.get();
    value_record enterprise_value{};
    enterprise_value.type = BER_OBJECT_ID;
    enterprise_value.id = enterprise.get();
    all.push_back({up_name.get(), ticks});
    all.push_back({trap_name.get(), trap_value});
    for (const varbind_list *cell = bindings; cell != nullptr; cell = cell->next)
        if (cell->binding != nullptr)
            all.push_back(*cell->binding);
    all.push_back({enterprise_name.get(), enterprise_value});
    std::vector<varbind_list> cells(all.size());
    for (size_t i = 0; i < all.size(); i++)
        cells[i] = varbind_list{i + 1 < all.size() ? &cells[i + 1] : nullptr, &all[i]};
    agentx_encode_notify(out, ids, &cells[0]);
    return 0;
}

int agentx_trap(int generic, int specific, const varbind_list *bindings, uint32_t *packet)
{
    if (agentx_state.session_id == 0 || master_fd == -1)
        return smux_fail(SMUX_NO_CONNECTION, "no open AgentX session");
    agentx_writer out;
    agentx_ids ids = next_ids();
    if (encode_trap_notify(out, ids, generic, specific, bindings) != 0)
        return -1;
    if (out.failed())
        return smux_fail(SMUX_BAD_ARGUMENT, "notify: %s", out.reason().c_str());
    if (agentx_send(out) != 0)
        return -1;  // the platform dropped the connection: the loop ends the session
    *packet = ids.packet_id;
    return 0;
}

bool agentx_trap_fits(int generic, int specific, const varbind_list *bindings)
{
    agentx_writer out;
    if (encode_trap_notify(out, agentx_ids{}, generic, specific, bindings) != 0)
        return true;  // no memory: the send itself says so
    return out.bytes().size() <= AGENTX_HEADER_SIZE + AGENTX_MAX_PAYLOAD;
}
