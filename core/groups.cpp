// The daemon's SMUX session. Registrations go out one at a time, each after the answer to the
// one before; the last answer brings the cold-start trap, or, when the master refused every
// group, the end of the session for good. "Terminate" means: ask the main loop for the shutdown
// and return at once.
#include "core/groups.h"

#include "core/manager.h"
#include "core/readiness.h"
#include "core/state.h"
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
#include "agentx/pdu.h"
#include "agentx/wire.h"

#include <cstdio>

namespace {

constexpr int MODE_DELETE = 0;
constexpr int PRIORITY_ANY = -1;  // the master picks the priority
constexpr int REGISTRATION_REFUSED = -1;
constexpr int SYNC_COMMIT = 0;
constexpr int SYNC_ROLLBACK = 1;
constexpr int TRAP_COLD_START = 0;
// Room for the definitions file name, the peer name and ".defs".
constexpr size_t DEFS_NAME_SIZE = 1024;

// The session is over: whatever its sets had pending can never be committed by it, and a set that
// waits for its answer will get none.
void session_ended(const char *why)
{
    smux_fd = -1;
    smux_set = nullptr;
    set_engine.session_ended(why);
    report_session_ended();
}

// A failed call ends the daemon, except a send that found the connection broken: then only the
// session is lost (the layer has dropped it) and the main loop connects again later.
void fail_call(const char *function, const char *code)
{
    log_printf(stderr, "%s: %s: %s [%s]  (%s)\n", PROGRAM_NAME, function, smux_error(smux_errno), smux_info, code);
    if (smux_errno == SMUX_LOST)
        session_ended("the SMUX session was lost");
    else
        request_shutdown();
}

// Sends current_group's registration; false (shutdown asked) when it could not go out.
bool register_current()
{
    if (smux_register(current_group->subtree, PRIORITY_ANY, current_group->mode) == -1) {
        fail_call("smux_register", "SMUX4002");
        return false;
    }
    return true;
}

void drop_connection(int reason)
{
    smux_close(reason);
    session_ended("the SMUX session was closed");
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

// Every group answered: announce the daemon, or give the session up when nothing was ever
// registered.
void registrations_done()
{
    if (smux_registered_any) {
        report_registered();
        if (smux_trap(TRAP_COLD_START, 0, nullptr) == -1)
            fail_call("smux_trap", "SMUX4003");
        return;
    }
    smux_given_up = 1;
    drop_connection(SMUX_CLOSE_GOING_DOWN);
}

void registration_answered(int answer)
{
    if (current_group == nullptr || current_group->subtree == nullptr) {
        unexpected_operation(SMUX_RRSP);
        return;
    }
    if (answer == REGISTRATION_REFUSED)
        log_printf(stderr, "%s: SMUX registration of %s failed  (SMUX4011)\n", PROGRAM_NAME, current_group->name);
    else
        smux_registered_any = 1;
    report_registration(answer != REGISTRATION_REFUSED);
    current_group = next_with_subtree(current_group + 1);
    if (current_group->name != nullptr)
        register_current();
    else
        registrations_done();
}

// The commitOrRollback goes to one group only: the pending sets are shared by all of them.
void commit_or_rollback(int command)
{
    for (smux_group *row = group_table; row->name != nullptr; row++) {
        if (row->subtree != nullptr && row->sync != nullptr) {
            row->sync(command);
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
    session_ended("the master closed the SMUX session");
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
            session_ended("the SMUX session was lost");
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

bool bind_groups()
{
    for (smux_group *row = group_table; row->name != nullptr; row++) {
        object_type *group = text2obj(row->name);
        if (group == nullptr) {
            log_printf(stderr, "%s: Can't convert text to object: %s  (SMUX4010)\n", PROGRAM_NAME, row->name);
            request_shutdown();
            return false;
        }
        row->subtree = group->id;
        row->init();  // the first success starts the manager; a failure does not stop the set-up
    }
    return true;
}

bool keep_peer_entry()
{
    peer_entry *entry = getsmuxEntrybyname(PROGRAM_NAME);
    if (entry == nullptr) {
        log_printf(stderr, "%s: Can't find \"%s\" in /etc/netmgt/snmpd.peers  (SMUX4016)\n", PROGRAM_NAME,
                   PROGRAM_NAME);
        request_shutdown();
        return false;
    }
    free_oid(smux_peer.identity);
    smux_peer.identity = oid_cpy(entry->identity);
    smux_peer.password = entry->password;
    return true;
}

bool load_definitions()
{
    char file[DEFS_NAME_SIZE];
    snprintf(file, sizeof file, "%s.defs", PROGRAM_NAME);
    if (readobjects(file) == -1) {
        log_printf(stderr, "%s: Can't find or interpret MIB file: %s  (SMUX4017)\n", PROGRAM_NAME, file);
        request_shutdown();
        return false;
    }
    return true;
}

}  // namespace

smux_group *next_with_subtree(smux_group *row)
{
    while (row->name != nullptr && row->subtree == nullptr)
        row++;
    return row;
}

int smux_connect()
{
    int fd = smux_init(0);
    if (fd == -1)
        log_printf(stderr, "%s: %s: %s [%s]  (%s)\n", PROGRAM_NAME, "smux_init", smux_error(smux_errno), smux_info,
                   "SMUX4000");
    return fd;
}

void smux_setup()
{
    if (!keep_peer_entry() || !load_definitions() || !bind_groups())
        return;
    report_connecting();
    smux_fd = transport->connect();
    if (smux_fd == -1) {
        request_shutdown();
        return;
    }
    smux_opened = 0;
    if (install_signals_once() != 0) {
        request_shutdown();
        return;
    }
    alarm_tick(SIGALRM);
}

void smux_start_open()
{
    int password_length = static_cast<int>(smux_peer.password.size());
    if (smux_simple_open(smux_peer.identity, SESSION_DESCRIPTION, smux_peer.password.c_str(), password_length) == -1) {
        if (smux_errno != SMUX_NOT_YET)
            fail_call("smux_simple_open", "SMUX4005");
        return;
    }
    smux_opened = 1;
    current_group = next_with_subtree(group_table);
    if (current_group->name != nullptr)
        register_current();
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
        session_ended("the SMUX session was lost");
}

// snmpd sends the next request right after its commit: read after the commit reached the agents
// (or its wait ran out), a get shows what the set wrote.
bool smux_can_receive()
{
    return smux_set == nullptr && !set_engine.committing();
}

void smux_check_connection()
{
    if (smux_fd != -1 && smux_descriptor() == -1)
        session_ended("the SMUX session was lost");
}

void smux_shutdown()
{
    for (smux_group *row = group_table; row->name != nullptr; row++)
        smux_register(row->subtree, PRIORITY_ANY, MODE_DELETE);
    smux_close(SMUX_CLOSE_GOING_DOWN);
    smux_fd = -1;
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
        request_shutdown();
        return -1;
    }
}
