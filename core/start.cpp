// The daemon's start, the same over both transports.
#include "core/start.h"

#include "core/manager.h"
#include "core/readiness.h"
#include "core/session.h"
#include "core/state.h"
#include "lib/log.h"
#include "lib/shutdown.h"
#include "lib/timer.h"
#include "snmp/mib.h"
#include "snmp/peer.h"

#include <csignal>
#include <cstdio>

namespace {

// Room for the definitions file name, the peer name and ".defs".
constexpr size_t DEFS_NAME_SIZE = 1024;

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
        // The manager start, tried once for each group bound until one attempt succeeds: a
        // failure does not stop the set-up, and the next group's attempt goes on from there.
        group_init();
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

void start_daemon()
{
    if (!keep_peer_entry() || !load_definitions() || !bind_groups())
        return;
    // No master yet is no reason to stop: the loop connects again (the adapter told the session).
    report_connecting();
    session_opened = 0;
    master_fd = transport->connect();
    if (shutdown_requested)
        return;  // a setting that can never reach a master
    if (install_signals_once() != 0) {
        request_shutdown();
        return;
    }
    alarm_tick(SIGALRM);
}
