// The SMUX wire adapter. The open needs no answer; the master's answers to the registrations go
// to the session's sequence. "Terminate" means: ask the main loop for the shutdown and return at
// once.
#include "core/smux_adapter.h"

#include "core/manager.h"
#include "core/readiness.h"
#include "core/state.h"
#include "lib/host.h"
#include "lib/log.h"
#include "lib/shutdown.h"
#include "lib/timer.h"
#include "objects/request.h"
#include "objects/state.h"
#include "snmp/error.h"
#include "snmp/methods.h"
#include "snmp/mib.h"
#include "snmp/oid.h"
#include "snmp/pdu.h"
#include "snmp/peer.h"
#include "snmp/value.h"
#include "smux/wire.h"

#include <cstdio>

namespace {

constexpr int MODE_DELETE = 0;
constexpr int PRIORITY_ANY = -1;  // the master picks the priority
constexpr int REGISTRATION_REFUSED = -1;
constexpr int SYNC_COMMIT = 0;
constexpr int SYNC_ROLLBACK = 1;
constexpr int TRAP_COLD_START = 0;

// The session is over: a set that waits for its answer will get none.
void ended(const char *why)
{
    smux_set = nullptr;
    session_ended(why);
}

// A failed call ends the daemon, except a send that found the connection broken: then only the
// session is lost (the layer has dropped it) and the main loop connects again later.
void fail_call(const char *function, const char *code)
{
    log_printf(stderr, "%s: %s: %s [%s]  (%s)\n", PROGRAM_NAME, function, smux_error(smux_errno), smux_info, code);
    if (smux_errno == SMUX_LOST)
        ended("the SMUX session was lost");
    else
        request_shutdown();
}

// No master to talk to (refused, unreachable, gone before the open): waited out, logged once per
// outage. A setting that can never work is no outage: it stops the daemon with its line.
void unreachable(const char *function, const char *code)
{
    bool fatal = smux_errno == SMUX_BAD_ARGUMENT;
    if (fatal || session_unreachable())
        log_printf(stderr, "%s: %s: %s [%s]  (%s)\n", PROGRAM_NAME, function, smux_error(smux_errno), smux_info, code);
    if (fatal)
        request_shutdown();
}

void drop_connection(int reason)
{
    smux_close(reason);
    ended("the SMUX session was closed");
}

void unexpected_operation(int tag)
{
    log_printf(stderr, "%s: unexpected operation: %d  (SMUX4012)\n", PROGRAM_NAME, tag);
    drop_connection(SMUX_CLOSE_PROTOCOL_ERROR);
}

void bad_operation(int tag)
{
    log_printf(stderr, "%s: bad operation: %d  (SMUX4013)\n", PROGRAM_NAME, tag);
    drop_connection(SMUX_CLOSE_PROTOCOL_ERROR);
}

void registration_answered(int answer)
{
    if (current_group == nullptr || current_group->subtree == nullptr) {
        unexpected_operation(SMUX_RRSP);
        return;
    }
    if (answer == REGISTRATION_REFUSED)
        log_printf(stderr, "%s: SMUX registration of %s failed  (SMUX4011)\n", PROGRAM_NAME, current_group->name);
    session_registration_answered(answer != REGISTRATION_REFUSED);
}

// The commitOrRollback goes to one group only: the pending sets are shared by all of them.
void commit_or_rollback(int command)
{
    for (smux_group *row = group_table; row->name != nullptr; row++) {
        if (row->subtree != nullptr && row->sync != nullptr) {
            // A value RFC 1227 does not define is the master's protocol error, like a PDU that
            // cannot be decoded: it ends the session, not the daemon.
            if (row->sync(command) != 0)
                drop_connection(SMUX_CLOSE_PROTOCOL_ERROR);
            return;
        }
    }
}

// The platform layer has dropped its side already; only the descriptor is forgotten. An orderly
// close or end of stream says nothing, as snmpd's restart is routine; a broken connection says why.
void closed_by_master(const smux_event &event)
{
    if (event.lost)
        log_printf(stderr, "%s: SMUX session lost: %s  (SMUX4030)\n", PROGRAM_NAME, smux_info);
    ended("the master closed the SMUX session");
}

void dispatch(const smux_event &event)
{
    if (event.malformed) {
        bad_operation(event.tag);
        return;
    }
    switch (event.tag) {
    case SMUX_CLOSE:
        closed_by_master(event);
        break;
    case SMUX_RRSP:
        registration_answered(event.value);
        break;
    case SMUX_SOUT:
        commit_or_rollback(event.value);
        break;
    case SNMP_GET:
    case SNMP_GET_NEXT:
        if (process_request(event.request, event.tag) != 0 && smux_errno == SMUX_LOST)
            ended("the SMUX session was lost");
        break;
    case SNMP_SET:
        // Answered once the set engine decided it; snmpd waits for that answer.
        smux_set = event.request;
        set_engine.request(smux_set->request_id, smux_set->bindings);
        smux_set_poll();
        break;
    case SMUX_OPEN:
    case SMUX_RREQ:
    case SNMP_GET_RESPONSE:
    case SNMP_TRAP:
        unexpected_operation(event.tag);
        break;
    default:
        bad_operation(event.tag);
        break;
    }
}

}  // namespace

int smux_connect()
{
    int fd = smux_init(0);
    if (fd == -1)
        unreachable("smux_init", "SMUX4000");
    return fd;
}

void smux_start_open()
{
    int password_length = static_cast<int>(smux_peer.password.size());
    if (smux_simple_open(smux_peer.identity, SESSION_DESCRIPTION, smux_peer.password.c_str(), password_length) == -1) {
        if (smux_errno != SMUX_NOT_YET)
            unreachable("smux_simple_open", "SMUX4005");
        return;
    }
    session_opened = 1;
    session_open_done();
}

bool smux_send_register(const smux_group &group)
{
    if (smux_register(group.subtree, PRIORITY_ANY, group.mode) == -1) {
        fail_call("smux_register", "SMUX4002");
        return false;
    }
    return true;
}

void smux_announce()
{
    if (smux_trap(TRAP_COLD_START, 0, nullptr) == -1)
        fail_call("smux_trap", "SMUX4003");
}

std::string smux_address()
{
    std::string host;
    unsigned short port = 0;
    if (smux_master_address(&host, &port) != 0)
        return "";
    return host + ":" + std::to_string(port);
}

void smux_give_up()
{
    drop_connection(SMUX_CLOSE_GOING_DOWN);
}

void smux_receive()
{
    smux_event *event = nullptr;
    if (smux_wait(&event, 0) == -1) {
        if (smux_errno != SMUX_NOT_YET)
            fail_call("smux_wait", "SMUX4001");
        return;
    }
    dispatch(*event);
}

void smux_set_poll()
{
    set_outcome outcome;
    int index = 0;
    if (smux_set == nullptr || !set_engine.decided(&outcome, &index))
        return;
    request_pdu *pdu = smux_set;
    smux_set = nullptr;
    if (answer_set_request(pdu, outcome, index) != 0 && smux_errno == SMUX_LOST)
        ended("the SMUX session was lost");
}

// snmpd sends the next request right after its commit: read after the commit reached the agents
// (or its wait ran out), a get shows what the set wrote.
bool smux_can_receive()
{
    return smux_set == nullptr && !set_engine.committing();
}

void smux_check_connection()
{
    if (master_fd != -1 && smux_descriptor() == -1)
        ended("the SMUX session was lost");
}

void smux_shutdown()
{
    for (smux_group *row = group_table; row->name != nullptr; row++)
        smux_register(row->subtree, PRIORITY_ANY, MODE_DELETE);
    smux_close(SMUX_CLOSE_GOING_DOWN);
    master_fd = -1;
}

int smux_notify(int generic, int specific, const varbind_list *bindings, uint32_t *packet)
{
    *packet = 0;  // SMUX has no answer to a trap: sent is delivered, as far as the daemon can know
    return smux_trap(generic, specific, bindings);
}

int sync_zlm(int command)
{
    switch (command) {
    case SYNC_COMMIT:
        set_engine.commit();
        return 0;
    case SYNC_ROLLBACK:
        set_engine.rollback();
        return 0;
    default:
        log_printf(stderr, "%s: %s: Unknown command: %d  (SMUX4014)\n", PROGRAM_NAME, "sync_zlm", command);
        return -1;
    }
}
