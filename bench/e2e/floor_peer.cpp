// The floor of the end-to-end benchmark: an SMUX peer on the project's own SMUX layer that serves
// one Gauge column from memory, so a walk through snmpd costs the master and the protocol alone.
#include "bench/e2e/rows.h"
#include "snmp/error.h"
#include "snmp/methods.h"
#include "snmp/mib.h"
#include "snmp/oid.h"
#include "snmp/pdu.h"
#include "snmp/peer.h"
#include "snmp/value.h"
#include "smux/wire.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/select.h>
#include <vector>

namespace {

// Its line in snmpd.peers; the benchmark's snmpd.conf has the matching smuxpeer line.
constexpr const char *PEER_NAME = "bench_floor_peer";
constexpr const char *DESCRIPTION = "quorvelsmuxd benchmark floor peer";
constexpr int PRIORITY_ANY = -1;  // the master picks the priority
constexpr int MODE_READ_ONLY = 1;
constexpr int REGISTRATION_REFUSED = -1;
// The column lies at SUBTREE.1.1: entry 1, column 1, as in a table of one column.
constexpr uint32_t ENTRY = 1;
constexpr uint32_t COLUMN = 1;
// A master that has not taken the connection by then is not there.
constexpr int CONNECT_SECONDS = 5;

volatile sig_atomic_t stop_requested = 0;

using oid_ptr = std::unique_ptr<oid, void (*)(oid *)>;

// The rows in ascending order with their values at the same positions.
struct column_table {
    oid_ptr column{nullptr, free_oid};
    std::vector<uint32_t> rows;
    std::vector<uint32_t> values;
};

int usage()
{
    fprintf(stderr, "usage: bench_floor_peer SUBTREE ROWS   (ROWS from 1 to %ld)\n"
                    "  serves the Gauge column SUBTREE.1.1 with rows 1 to ROWS; identity and password\n"
                    "  from the line %s of snmpd.peers\n",
            BENCH_MAX_ROWS, PEER_NAME);
    return 2;
}

void on_stop(int)
{
    stop_requested = 1;
}

void catch_stop_signals()
{
    struct sigaction action = {};
    action.sa_handler = on_stop;  // no SA_RESTART: the signal must end the wait
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

int fail(const char *what)
{
    fprintf(stderr, "bench_floor_peer: %s: %s [%s]\n", what, smux_error(smux_errno), smux_info);
    return 1;
}

// The position of the first row whose name sorts after `name`, or -1 when none does.
long next_row(const column_table &table, const oid *name)
{
    const oid *column = table.column.get();
    if (!oid_is_prefix(column, name))
        return oid_cmp(name, column) < 0 && !table.rows.empty() ? 0 : -1;
    if (name->count == column->count)
        return table.rows.empty() ? -1 : 0;
    // column.r sorts after column.i and after every column.i.x exactly when r > i.
    auto found = std::upper_bound(table.rows.begin(), table.rows.end(), name->elements[column->count]);
    return found == table.rows.end() ? -1 : found - table.rows.begin();
}

// The position of the row that `name` names exactly, or -1.
long exact_row(const column_table &table, const oid *name)
{
    const oid *column = table.column.get();
    if (name->count != column->count + 1 || !oid_is_prefix(column, name))
        return -1;
    uint32_t row = name->elements[column->count];
    auto found = std::lower_bound(table.rows.begin(), table.rows.end(), row);
    return found == table.rows.end() || *found != row ? -1 : found - table.rows.begin();
}

void store_gauge(variable_binding *binding, uint32_t value)
{
    value_clear(&binding->value);
    binding->value.type = BER_GAUGE;
    binding->value.unsigned_value = value;
}

int answer_get(const column_table &table, variable_binding *binding)
{
    long at = exact_row(table, binding->name);
    if (at < 0)
        return SNMP_NO_SUCH_NAME;
    store_gauge(binding, table.values[static_cast<size_t>(at)]);
    return SNMP_NO_ERROR;
}

// Past the last row the peer's view ends: snmpd then asks the next registration.
int answer_get_next(const column_table &table, variable_binding *binding)
{
    long at = next_row(table, binding->name);
    if (at < 0)
        return SNMP_NO_SUCH_NAME;
    oid_ptr name(oid_extend(table.column.get(), 1), free_oid);
    if (!name)
        return SNMP_GEN_ERR;
    name->elements[table.column->count] = table.rows[static_cast<size_t>(at)];
    free_oid(binding->name);
    binding->name = name.release();
    store_gauge(binding, table.values[static_cast<size_t>(at)]);
    return SNMP_NO_ERROR;
}

int answer_binding(const column_table &table, variable_binding *binding, int tag)
{
    if (binding == nullptr || binding->name == nullptr)
        return SNMP_GEN_ERR;
    switch (tag) {
    case SNMP_GET:
        return answer_get(table, binding);
    case SNMP_GET_NEXT:
        return answer_get_next(table, binding);
    default:
        return SNMP_NO_SUCH_NAME;  // RFC 1157 4.1.5: nothing here can be set
    }
}

// The first binding that fails stops the PDU, as in the daemon.
int answer_request(const column_table &table, request_pdu *pdu, int tag)
{
    int position = 0;
    for (varbind_list *cell = pdu->bindings; cell != nullptr; cell = cell->next) {
        position++;
        int status = answer_binding(table, cell->binding, tag);
        if (status != SNMP_NO_ERROR) {
            pdu->error_status = status;
            pdu->error_index = position;
            break;
        }
    }
    return smux_response(pdu) == 0 ? 0 : fail("smux_response");
}

int registration_answered(int answer, const char *subtree, size_t rows)
{
    if (answer == REGISTRATION_REFUSED) {
        fprintf(stderr, "bench_floor_peer: the master refused the registration of %s\n", subtree);
        return 1;
    }
    printf("bench_floor_peer: serving %s.%u.%u, %zu rows\n", subtree, ENTRY, COLUMN, rows);
    fflush(stdout);
    return 0;
}

int closed_by_master(int reason)
{
    if (reason == SMUX_CLOSE_GOING_DOWN)
        return 0;
    fprintf(stderr, "bench_floor_peer: the master closed the session, reason %d%s\n", reason,
            reason == SMUX_CLOSE_AUTHENTICATION_FAILURE ? " (identity or password not in its smuxpeer lines)" : "");
    return 1;
}

// One event: -1 to go on, else the exit status.
int dispatch(const column_table &table, const smux_event &event, const char *subtree)
{
    switch (event.tag) {
    case SNMP_GET:
    case SNMP_GET_NEXT:
    case SNMP_SET:
        return answer_request(table, event.request, event.tag) == 0 ? -1 : 1;
    case SMUX_RRSP:
        return registration_answered(event.value, subtree, table.rows.size()) == 0 ? -1 : 1;
    case SMUX_SOUT:
        return -1;  // no set ever succeeds here, so there is nothing to commit or roll back
    case SMUX_CLOSE:
        return closed_by_master(event.value);
    default:
        fprintf(stderr, "bench_floor_peer: unexpected PDU 0x%02x from the master\n", event.tag);
        return 1;
    }
}

int wait_for(int fd, bool writable, int seconds)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    return xselect(fd + 1, writable ? nullptr : &set, writable ? &set : nullptr, nullptr, seconds);
}

int open_session(const peer_entry &peer)
{
    int fd = smux_init(0);
    if (fd < 0)
        return fail("smux_init");
    for (;;) {
        if (wait_for(fd, true, CONNECT_SECONDS) <= 0) {
            fprintf(stderr, "bench_floor_peer: no connection to the master within %d s\n", CONNECT_SECONDS);
            return -1;
        }
        int length = static_cast<int>(peer.password.size());
        if (smux_simple_open(peer.identity, DESCRIPTION, peer.password.c_str(), length) == 0)
            return fd;
        if (smux_errno != SMUX_NOT_YET) {
            fail("smux_simple_open");
            return -1;
        }
    }
}

int serve(int fd, const column_table &table, const char *subtree)
{
    while (!stop_requested) {
        if (wait_for(fd, false, -1) < 0) {
            if (errno == EINTR)
                continue;
            perror("bench_floor_peer: select");
            return 1;
        }
        smux_event *event = nullptr;
        if (smux_wait(&event, 0) != 0) {
            if (smux_errno == SMUX_NOT_YET)
                continue;
            return fail("smux_wait");
        }
        int status = dispatch(table, *event, subtree);
        if (status >= 0)
            return status;
    }
    smux_close(SMUX_CLOSE_GOING_DOWN);
    return 0;
}

bool make_table(const char *subtree, const char *count, column_table *table)
{
    uint32_t ids[OID_MAX_LENGTH];
    int length = oid_parse_numeric(subtree, ids);
    char *end = nullptr;
    long rows = strtol(count, &end, 10);
    if (length < 1 || length + 2 > OID_MAX_LENGTH || *count == '\0' || *end != '\0' || rows < 1 ||
        rows > BENCH_MAX_ROWS)
        return false;
    ids[length] = ENTRY;
    ids[length + 1] = COLUMN;
    table->column.reset(oid_from(ids, length + 2));
    for (long row = 1; row <= rows; row++) {
        table->rows.push_back(static_cast<uint32_t>(row));
        table->values.push_back(bench_row_value(row));
    }
    return table->column != nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    column_table table;
    if (argc != 3 || !make_table(argv[1], argv[2], &table))
        return usage();
    oid_ptr subtree(oid_from(table.column->elements, table.column->count - 2), free_oid);
    peer_entry *peer = getsmuxEntrybyname(PEER_NAME);
    if (peer == nullptr) {
        fprintf(stderr, "bench_floor_peer: no entry %s in snmpd.peers\n", PEER_NAME);
        return 1;
    }
    catch_stop_signals();
    int fd = open_session(*peer);
    if (fd < 0)
        return 1;
    if (smux_register(subtree.get(), PRIORITY_ANY, MODE_READ_ONLY) != 0)
        return fail("smux_register");
    return serve(fd, table, argv[1]);
}
