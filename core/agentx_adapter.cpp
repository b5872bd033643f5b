// The daemon's AgentX session. It follows the SMUX session's rules (registrations one at a time,
// the cold start after the last answer when any was accepted, giving up when none ever was, a
// lost master waited for and connected again) but never waits for an agent: a TestSet
// goes to the set engine and the session goes on answering; the TestSet is answered when the
// engine decided it. snmpd sends a request again when it has no answer within agentXTimeout (one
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
#include "objects/agentx_request.h"
#include "objects/state.h"
#include "agentx/wire.h"
#include "snmp/error.h"
#include "snmp/state.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// snmpd ignores what a subagent asks for (its agentXTimeout rules); 0 asks for the master's own.
constexpr uint8_t TIMEOUT_DEFAULT = 0;
constexpr uint8_t PRIORITY_DEFAULT = 127;  // RFC 2741 6.2.3
constexpr uint32_t NO_PACKET = 0;
// A session the master has said nothing on for this long is pinged; a Ping unanswered for the
// second period loses it. snmpd answers a Ping at once, also while it holds requests for a set.
constexpr int AGENTX_PING_IDLE_SECONDS = 30;
constexpr int AGENTX_PING_WAIT_SECONDS = 15;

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
    // A TestSet still being decided can no longer be answered: it went with the session.
    agentx_state.deciding = false;
    session_ended("the AgentX session ended");
}

void lost(const char *why)
{
    log_printf(stderr, "%s: AgentX session lost: %s  (SMUX4043)\n", PROGRAM_NAME, why);
    session_over();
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

void response_received(const agentx_pdu &response)
{
    uint32_t packet = response.header.packet_id;
    if (packet == agentx_state.ping_packet)
        agentx_state.ping_packet = 0;
    else if (packet == agentx_state.open_packet)
        open_answered(response);
    else if (packet == agentx_state.register_packet && current_group != nullptr && current_group->name != nullptr)
        registration_answered(response);
    else
        session_notify_answered(packet);  // a Notify is delivered; Unregister and Close say nothing
}

// The TestSet is decided: answered, and its answer kept for a resend that crossed it.
void test_set_decided(const agentx_header &header, agentx_answer &answer)
{
    agentx_state.answered_set = true;
    agentx_state.last_set = header;
    agentx_state.last_set_error = answer.error;
    agentx_state.last_set_index = answer.index;
    send_response(header, answer);
}

// Answers the TestSet being decided once the set engine decided it.
void test_set_poll()
{
    set_outcome outcome;
    int index = 0;
    if (!agentx_state.deciding || !set_engine.decided(&outcome, &index))
        return;
    agentx_state.deciding = false;
    agentx_answer answer;
    answer.error = agentx_set_status(outcome);
    answer.index = answer.error == SNMP_NO_ERROR ? 0 : static_cast<uint16_t>(index);
    test_set_decided(agentx_state.test_set.header, answer);
}

bool same_packet(const agentx_header &a, const agentx_header &b)
{
    return a.packet_id == b.packet_id && a.transaction_id == b.transaction_id;
}

void test_set_received(agentx_pdu request)
{
    const agentx_header &header = request.header;
    if (agentx_state.deciding) {
        // snmpd's resend of the TestSet being decided is answered once, when it is decided.
        if (same_packet(header, agentx_state.test_set.header))
            return;
        // One transaction at a time (the engine forwards one phase 1 at a time): another is
        // answered at once, never left without an answer.
        log_printf(stderr, "%s: AgentX testset %u refused: testset %u is being decided  (SMUX4044)\n", PROGRAM_NAME,
                   header.packet_id, agentx_state.test_set.header.packet_id);
        agentx_answer busy;
        busy.error = SNMP_RESOURCE_UNAVAILABLE;
        busy.index = 1;
        send_response(header, busy);
        return;
    }
    if (agentx_state.answered_set && same_packet(header, agentx_state.last_set)) {
        agentx_answer again;
        again.error = agentx_state.last_set_error;
        again.index = agentx_state.last_set_index;
        send_response(header, again);  // its answer crossed the resend: the same answer, not a second set
        return;
    }
    agentx_state.test_set = std::move(request);
    agentx_state.deciding = true;
    set_engine.request(static_cast<int32_t>(agentx_state.test_set.header.transaction_id),
                       agentx_state.test_set.bindings.get());
    test_set_poll();
}

// UndoSet and CleanupSet end the transaction; one that is still being decided is given up by the
// master: its phase 1 is taken back or its answer discarded, and it gets no answer.
bool end_transaction()
{
    if (agentx_state.deciding) {
        agentx_state.deciding = false;
        set_engine.cancel();
    }
    return set_engine.rollback();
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
        set_engine.commit();
        send_response(pdu.header, answer);
        break;
    case AGENTX_UNDO_SET:
        // What was committed is owed to its agents and cannot be taken back (RFC 2741 7.2.4.3).
        answer.error = end_transaction() ? SNMP_UNDO_FAILED : SNMP_NO_ERROR;
        send_response(pdu.header, answer);
        break;
    case AGENTX_CLEANUP_SET:
        end_transaction();  // RFC 2741 7.2.4.4: no answer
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
    return fd;
}

void agentx_session_start_open()
{
    int made = agentx_connected();
    if (made == 0) {
        master_fd = agentx_descriptor();  // the next of the master's addresses, when the last failed
        return;
    }
    if (made < 0) {
        unreachable();
        return;
    }
    agentx_state.next_packet = 1;
    agentx_ids ids = next_ids();
    agentx_writer out;
    agentx_encode_open(out, ids, TIMEOUT_DEFAULT, smux_peer.identity, SESSION_DESCRIPTION);
    if (!send(out, "agentx_open"))
        return;
    agentx_state.open_packet = ids.packet_id;
    session_opened = 1;
}

bool agentx_session_send_register(const smux_group &group)
{
    agentx_ids ids = next_ids();
    agentx_writer out;
    agentx_encode_register(out, ids, TIMEOUT_DEFAULT, PRIORITY_DEFAULT, group.subtree);
    if (!send(out, "agentx_register"))
        return false;
    agentx_state.register_packet = ids.packet_id;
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
    agentx_writer out;
    agentx_encode_close(out, next_ids(), AGENTX_CLOSE_SHUTDOWN);
    agentx_send(out);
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
            lost("no answer to a Ping");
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

}  // namespace

void agentx_session_tick()
{
    test_set_poll();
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
        agentx_writer out;
        agentx_encode_close(out, next_ids(), AGENTX_CLOSE_SHUTDOWN);
        agentx_send(out);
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
