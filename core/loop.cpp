// The main loop: one wait on the SMUX descriptor per iteration, a mail poll whenever the timer
// ticked, and the orderly shutdown as soon as anything asked for it.
#include "core/manager.h"
#include "core/readiness.h"
#include "core/startup.h"
#include "core/state.h"

#include "lib/host.h"
#include "lib/log.h"
#include "lib/shutdown.h"
#include "lib/timer.h"
#include "mail/agents.h"
#include "mail/dispatch.h"
#include "mail/state.h"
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

#include <sys/select.h>

namespace {

void stop_if_asked()
{
    if (shutdown_requested)
        terminate_manager();
}

// While a set waits for its agent, the loop looks at the mail this often: a System V queue cannot be
// waited on beside a socket, and each phase's reply waits for the next look. A look is one msgrcv
// that finds nothing, and sets are seldom and short.
constexpr int BUSY_WAIT_MS = 1;
// Messages read in one look while a set waits: all that are there, so that its reply is read at
// once and nothing is put aside, but not so many that a flood of mail holds the set's answer up.
constexpr int MAIL_BURST_MAX = 64;

// A master that cannot be reached is waited for (the adapter told the session); only a setting
// that can never work asks for the shutdown.
void reconnect()
{
    report_connecting();
    session_opened = 0;
    master_fd = transport->connect();
}

// Without a queue (no manager start got that far) there is no mail: the daemon then only answers
// noSuchName until it is stopped, instead of failing on a queue it never made. One message a tick,
// as ever; while a set waits, what is there, then the set engine may send.
void poll_mail()
{
    bool hurry = set_engine.waiting();
    if (queue_id < 0 || (!poll_flag && !hurry))
        return;
    poll_flag = 0;
    for (int read = 0; read < (hurry ? MAIL_BURST_MAX : 1); read++) {
        mail_read result = read_mail();
        if (result == mail_read::failed || result == mail_read::stop)
            terminate_manager();
        if (result == mail_read::none)
            break;
    }
}

}  // namespace

void main_loop()
{
    int count = 0;  // highest descriptor seen plus one; never lowered
    for (;;) {
        stop_if_asked();
        poll_mail();
        stop_if_asked();
        set_engine.tick();
        watch_agents();
        transport->tick();
        // A failed send anywhere, a trap sent while polling among them, drops the connection.
        transport->check_connection();
        fd_set reads, writes;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        int wait = -1;
        if (master_fd == -1) {
            if (!session_given_up)
                wait = reconnect_at_once ? 0 : session_seconds_to_retry();
        } else if (!session_opened) {
            FD_SET(master_fd, &writes);
        } else if (transport->can_receive()) {
            FD_SET(master_fd, &reads);
        }
        if (master_fd >= count)
            count = master_fd + 1;
        int wait_ms = 0;
        if (set_engine.waiting()) {
            wait = 0;
            wait_ms = BUSY_WAIT_MS;
        }

        xselect(count, &reads, &writes, nullptr, wait, wait_ms);
        stop_if_asked();

        if (master_fd == -1) {
            // Only the wait's end connects again, never an interrupted or short wait.
            if (!session_given_up && (reconnect_at_once || session_seconds_to_retry() == 0)) {
                reconnect_at_once = false;
                reconnect();
            }
        } else if (session_opened) {
            if (FD_ISSET(master_fd, &reads) && transport->can_receive())
                transport->receive();
        } else if (FD_ISSET(master_fd, &writes)) {
            transport->start_open();
        }
    }
}
