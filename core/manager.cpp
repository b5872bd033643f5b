// Manager start (once, from the first of the start's attempts that succeeds), the signal
// dispositions, and the orderly shutdown.
#include "core/manager.h"
#include "core/readiness.h"
#include "core/session.h"
#include "core/state.h"

#include "config/cfg.h"
#include "config/reg.h"
#include "config/state.h"
#include "core/smux_adapter.h"
#include "lib/child.h"
#include "lib/log.h"
#include "lib/shutdown.h"
#include "lib/timer.h"
#include "mail/agents.h"
#include "mail/queue.h"
#include "mail/state.h"
#include "objects/objects.h"
#include "objects/state.h"
#include "registry/root.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *MAILCFG_PATH = "../../mailcfg";
constexpr const char *REGISTRY_MAP_PATH = "registry.mib";
constexpr unsigned SHUTDOWN_PAUSE_SECONDS = 5;  // lets the master and the agents take in each step

void stop_signal(int)
{
    request_shutdown();
}

// One disposition; no SA_RESTART, so the signal ends a blocked wait or receive.
int install(int signo, void (*handler)(int), int flags)
{
    struct sigaction act = {};
    act.sa_handler = handler;
    act.sa_flags = flags;
    sigemptyset(&act.sa_mask);
    return sigaction(signo, &act, nullptr);
}

// The whole pause, even when a signal interrupts it.
void pause_fully(unsigned seconds)
{
    timespec left = {static_cast<time_t>(seconds), 0};
    while (nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}

}  // namespace

int install_signals()
{
    struct disposition {
        int signo;
        void (*handler)(int);
        int flags;
    };
    const disposition table[] = {
        // Ended children wait to be collected: an agent's end is seen with its status
        // (watch_agents), and every other child is waited for by whoever started it.
        {SIGCHLD, SIG_DFL, SA_NOCLDSTOP},
        {SIGALRM, alarm_tick, 0},
        {SIGINT, stop_signal, 0},
        {SIGTERM, stop_signal, 0},
        {SIGHUP, stop_signal, 0},
    };
    for (const disposition &d : table) {
        if (install(d.signo, d.handler, d.flags) < 0) {
            log_printf(stderr, "%s: Can't init signal: %d  (SMUX3009)\n", PROGRAM_NAME, errno);
            return -1;
        }
    }
    return 0;
}

namespace {

// The relative configuration files are the start directory's, also when an earlier attempt got
// as far as changing into the registry root.
void enter_start_directory()
{
    if (!manager_start.start_dir)
        manager_start.start_dir.reset(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    else if (fchdir(manager_start.start_dir.get()) != 0) {
        // Where we are stays; a file that cannot be found there ends the start as usual.
    }
}

void read_mailcfg()
{
    if (manager_start.mailcfg_read)
        return;
    if (parse_mailcfg(MAILCFG_PATH) != 0)
        log_printf(stderr, "%s: Can't interpret file: %s  (SMUX4020)\n", PROGRAM_NAME, MAILCFG_PATH);
    manager_start.mailcfg_read = true;  // what it held is in the tables, errors or not
}

int read_registry_map()
{
    if (manager_start.registry_map_read)
        return 0;
    if (parse_registry_map(REGISTRY_MAP_PATH) != 0) {
        log_printf(stderr, "%s: Can't interpret file: %s  (SMUX4020)\n", PROGRAM_NAME, REGISTRY_MAP_PATH);
        return -1;
    }
    manager_start.registry_map_read = true;
    return 0;
}

int open_queue()
{
    if (queue_id >= 0)
        return 0;
    int id = queue_create();
    if (id == QUEUE_FOREIGN)
        exit(1);  // never serve through, nor remove, a queue another user controls; the line said why
    queue_id = id;
    if (queue_id < 0) {
        log_printf(stderr, "%s: Can't init Zelmar IPC  (SMUX3007)\n", PROGRAM_NAME);
        return -1;
    }
    return 0;
}

int start_signals_and_agents()
{
    if (install_signals_once() != 0)
        return -1;
    // Replies to set requests and connects go to the set engine, from the agents' first message on.
    mail_events = set_forwarder_listener();
    // A session that takes no PDU now owes the master a set's answer, and that master waits for it.
    mail_events.master_waits = [] { return transport != nullptr && !transport->can_receive(); };
    // A failed fork leaves the agents not yet started in the table: a retry starts those only.
    if (!manager_start.agents_spawned) {
        if (spawn_agents() != 0)
            return -1;
        manager_start.agents_spawned = true;
    }
    return 0;
}

}  // namespace

int install_signals_once()
{
    if (manager_start.signals_installed)
        return 0;
    if (install_signals() != 0)
        return -1;
    manager_start.signals_installed = true;
    return 0;
}

int manager_init()
{
    // Agents and mail commands inherit it: what they create is writable by root alone.
    umask(CHILD_UMASK);
    if (nice(-20) == -1) {
        // Running at the usual priority is no reason not to start.
    }
    enter_start_directory();
    read_mailcfg();
    if (read_registry_map() != 0 || open_queue() != 0 || start_signals_and_agents() != 0)
        return -1;
    // Records are read beneath this descriptor, opened here while the start directory is the
    // current one (a relative root is the start directory's); a root made later is opened then.
    registry_root_fd();
    if (chdir(registry_root) != 0) {
        // An empty or missing registry root leaves the daemon where it is; lookups then fail.
    }
    log_printf(stdout, "Started Zelmar Storage SMUX Manager\n");
    return 0;
}

int group_init()
{
    if (group_init_state == 0)
        return 0;
    if (manager_init() != 0 || build_pairs_table() != 0) {
        group_init_state = 0xFF;
        return -1;
    }
    group_init_state = 0;
    return 0;
}

void terminate_manager()
{
    timer_stop();
    shutdown_running = true;
    report_stopping();
    log_printf(stdout, "Terminating Zelmar Storage SMUX Manager...\n");
    transport->shutdown();
    session_report_unsent();
    pause_fully(SHUTDOWN_PAUSE_SECONDS);
    mail_broadcast(MAIL_STOP);
    pause_fully(SHUTDOWN_PAUSE_SECONDS);
    if (queue_id >= 0)
        queue_remove(queue_id);
    log_printf(stdout, "[quorvelsmux] Done.\n\n");
    exit(1);
}
