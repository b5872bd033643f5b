/* minimal_agent: the smallest complete storage agent on libquorvelsmux-agent.
 *
 * It owns one record, storsys/system, with the enclosure's name and its temperature threshold,
 * serves the manager's sets of the threshold (0 to 100 degrees, anything else refused), asks for one
 * trap once connected, and stops when told. Start it from mailcfg:
 *
 *     agent minimal-agent 6 /var/spool/zelmar/storage/registry 7 ;
 *
 * Build: cc minimal_agent.c $(pkg-config --cflags --libs quorvelsmux-agent) -o minimal-agent
 */
#include <quorvelsmux/agent.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static volatile sig_atomic_t stopping;

static void on_signal(int signo)
{
    (void)signo;
    stopping = 1;
}

/* Phase 1 judges the value; phase 2 judges it again, stores it and writes the record. */
static int serve_set(qsmux_record *record, const char *root, const qsmux_message *m)
{
    int32_t threshold;
    if (m->owned != record || m->item == NULL || strcmp(m->item, "zlmSsTempThreshold") != 0)
        return 0;
    if (qsmux_record_check_value(record, m->position, m->value, m->length) != QSMUX_OK)
        return 0;
    memcpy(&threshold, m->value, sizeof threshold);
    if (threshold < 0 || threshold > 100)
        return 0;
    if (m->kind == QSMUX_SET_CHECK)
        return 1;
    return qsmux_record_set_value(record, m->position, m->value, m->length) == QSMUX_OK &&
           qsmux_record_write(record, root) == QSMUX_OK;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: minimal-agent MAILBOX REGISTRY_ROOT [TRAP]\n");
        return 2;
    }
    int32_t mailbox = atoi(argv[1]);
    const char *root = argv[2];
    int32_t trap = argc > 3 ? atoi(argv[3]) : 0;
    signal(SIGTERM, on_signal);

    qsmux_record *record = qsmux_record_new("storsys/system", mailbox);
    qsmux_agent *agent = qsmux_agent_new("minimal-agent", mailbox);
    if (record == NULL || agent == NULL)
        return 1;
    if (qsmux_record_add_string(record, "zlmSsName", "minimal-enclosure", 32, QSMUX_READ_ONLY) != QSMUX_OK ||
        qsmux_record_add_signed(record, "zlmSsTempThreshold", 40, QSMUX_READ_WRITE) != QSMUX_OK ||
        qsmux_record_write(record, root) != QSMUX_OK) {
        fprintf(stderr, "minimal-agent: %s\n", qsmux_record_error(record));
        return 1;
    }
    qsmux_agent_add_record(agent, record);
    if (qsmux_agent_connect(agent, 30000) != QSMUX_OK) {
        fprintf(stderr, "minimal-agent: %s\n", qsmux_agent_error(agent));
        return 1;
    }
    fprintf(stderr, "minimal-agent: connected, mailbox %d\n", (int)mailbox);
    time_t trap_at = time(NULL) + 5; /* the manager registers with snmpd meanwhile */

    while (!stopping) {
        qsmux_message m;
        if (trap != 0 && time(NULL) >= trap_at) {
            const int32_t items[] = {0, 1};
            if (qsmux_agent_trap(agent, qsmux_record_name(record), trap, items, 2, "minimal-agent: trap") != QSMUX_OK)
                fprintf(stderr, "minimal-agent: %s\n", qsmux_agent_error(agent));
            trap = 0;
        }
        int status = qsmux_agent_receive(agent, 1000, &m);
        if (status == QSMUX_ERR_TIMEOUT || status == QSMUX_ERR_MALFORMED)
            continue;
        if (status != QSMUX_OK || m.kind == QSMUX_STOP || m.kind == QSMUX_STOP_ALL || m.kind == QSMUX_QUEUE_REMOVED)
            break;
        if (m.kind == QSMUX_SET_CHECK || m.kind == QSMUX_SET_COMMIT) {
            int accept = serve_set(record, root, &m);
            fprintf(stderr, "minimal-agent: %s set phase %d of %s item %d\n", accept ? "accepted" : "refused",
                    m.kind == QSMUX_SET_CHECK ? 1 : 2, m.record, (int)m.position);
            qsmux_agent_answer(agent, accept);
        }
    }
    qsmux_agent_free(agent); /* disconnects */
    qsmux_record_free(record);
    return 0;
}
