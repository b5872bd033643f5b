/* libquorvelsmux-agent: what a storage agent of quorvelsmuxd needs, in C.
 *
 * An agent owns registry records: files below the registry root that quorvelsmuxd reads to answer
 * SNMP gets, and whose items it lets SNMP clients set. The agent writes its records, connects to
 * the manager (quorvelsmuxd) over the manager's System V message queue, answers each set in two
 * phases (phase 1: may the value be set? phase 2: set it), may ask for traps, and stops when told.
 *
 * Every function that can fail returns 0 or a negative QSMUX_ERR_ code, and the handle it was given
 * keeps a text that says why (qsmux_agent_error, qsmux_record_error) until its next call. Handles
 * are opaque; the library keeps no global state, so each thread may use its own handles.
 */
#ifndef QUORVELSMUX_AGENT_H
#define QUORVELSMUX_AGENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QSMUX_OK 0
#define QSMUX_ERR_ARGUMENT (-1)    /* something the protocol or the record format cannot carry */
#define QSMUX_ERR_SYSTEM (-2)      /* a system call failed (the text has its reason) */
#define QSMUX_ERR_NO_MANAGER (-3)  /* no queue of the manager's key: quorvelsmuxd is not running */
#define QSMUX_ERR_TIMEOUT (-4)     /* nothing came within the time given */
#define QSMUX_ERR_REFUSED (-5)     /* a NAK came for the connect (today's manager never sends one) */
#define QSMUX_ERR_STATE (-6)       /* not connected, or no set waits for an answer */
#define QSMUX_ERR_MALFORMED (-7)   /* a set request that cannot be read; it was answered NAK */
#define QSMUX_ERR_INTERRUPTED (-8) /* a signal ended a wait without a time limit */

/* Item types, access and status, as the registry stores them. */
#define QSMUX_UNSIGNED 0 /* 32-bit unsigned integer */
#define QSMUX_SIGNED 1   /* 32-bit signed integer */
#define QSMUX_STRING 2   /* text; its value ends in a NUL */
#define QSMUX_RAW 3      /* any bytes */
#define QSMUX_OID 4      /* dotted object identifier text, such as "1.3.6.1.4.1.619" */

#define QSMUX_READ_WRITE 0
#define QSMUX_READ_ONLY 2

/* The longest names: a record's sub-path (with its index suffix, as the manager names it), an item,
 * an agent. */
#define QSMUX_RECORD_NAME_MAX 59
#define QSMUX_ITEM_NAME_MAX 60
#define QSMUX_AGENT_NAME_MAX 255

typedef struct qsmux_record qsmux_record;
typedef struct qsmux_agent qsmux_agent;

/* ---- Records ----------------------------------------------------------------------------------
 * A record is built in memory, item by item, and written whole: the manager reads either the old
 * file or the new one, never a mixture. */

/* A new record named `name`, the sub-path below the registry root ("storsys/system",
 * "array/ctlr"), owned by the agent of mailbox `owner_mailbox` (sets of its items go there).
 * NULL when memory is short; a name the format cannot hold shows at the first write. */
qsmux_record *qsmux_record_new(const char *name, int32_t owner_mailbox);
void qsmux_record_free(qsmux_record *record);
const char *qsmux_record_error(const qsmux_record *record);

/* A table row's instance: up to 15 numbers; the file name gets ".N" for each ("array/ctlr.2"). */
int qsmux_record_set_index(qsmux_record *record, const int32_t *index, size_t count);

/* Appends an item; its position is the number of items before it. `capacity` is the most bytes a
 * later value may take (0: what this value takes); a STRING or OID counts its NUL. `access` is
 * QSMUX_READ_WRITE or QSMUX_READ_ONLY. */
int qsmux_record_add_unsigned(qsmux_record *record, const char *item, uint32_t value, int access);
int qsmux_record_add_signed(qsmux_record *record, const char *item, int32_t value, int access);
int qsmux_record_add_string(qsmux_record *record, const char *item, const char *text, uint16_t capacity, int access);
int qsmux_record_add_raw(qsmux_record *record, const char *item, const void *bytes, uint16_t length,
                         uint16_t capacity, int access);
int qsmux_record_add_oid(qsmux_record *record, const char *item, const char *dotted, uint16_t capacity, int access);
/* A disabled item is neither read nor set (the manager passes over it). */
int qsmux_record_disable(qsmux_record *record, int32_t position);

/* The record's name as set and trap requests carry it: the last two components of its file name,
 * index suffix included ("array/ctlr.2"). */
const char *qsmux_record_name(qsmux_record *record);

/* The number of items, the position of the item named `item` (-1: none) and the name at
 * `position` (NULL: none). */
size_t qsmux_record_items(const qsmux_record *record);
int32_t qsmux_record_find(const qsmux_record *record, const char *item);
const char *qsmux_record_item_name(const qsmux_record *record, int32_t position);

/* The value of the item at `position` as a set would carry it (a STRING or OID with its NUL, an
 * integer as 4 bytes in host order), valid until the record changes. */
int qsmux_record_value(const qsmux_record *record, int32_t position, const void **value, size_t *length);

/* Whether `length` bytes at `value`, as a set request carries them, fit the item at `position`:
 * 0, or QSMUX_ERR_ARGUMENT with the reason (an integer not of 4 bytes, a text not ending in its
 * only NUL, an OID text that is no dotted number list, more than the item's capacity, a read-only
 * or disabled item). The manager sends no SNMP type: the bytes are all an agent can judge. */
int qsmux_record_check_value(qsmux_record *record, int32_t position, const void *value, size_t length);
/* Checks the value the same way, then makes it the item's value in memory. */
int qsmux_record_set_value(qsmux_record *record, int32_t position, const void *value, size_t length);

/* Writes the record below `root` (the registry root that the manager's registry.mib names),
 * making its directories (mode 0755) first, through a temporary file and a rename; the file has
 * mode 0644 whatever the umask. */
int qsmux_record_write(qsmux_record *record, const char *root);

/* ---- The agent --------------------------------------------------------------------------------- */

/* A new agent named `name` (the manager's table knows it by this name) with its own mailbox
 * (2 or more; the manager's is 1). NULL when memory is short; a bad name or mailbox shows at the
 * connect. */
qsmux_agent *qsmux_agent_new(const char *name, int32_t mailbox);
/* Disconnects when still connected (without waiting for room on a full queue), then frees. */
void qsmux_agent_free(qsmux_agent *agent);
const char *qsmux_agent_error(const qsmux_agent *agent);

/* The agent's records: a set request names one of them by its name, and receive then hands the
 * record and the item's name along. The agent keeps owning the record; it must outlive the agent's
 * use of it. */
int qsmux_agent_add_record(qsmux_agent *agent, qsmux_record *record);

/* Opens the manager's queue (found by the manager's key, below $QUORVELSMUXD_ROOT when that is
 * set), drops mail an earlier run left in the agent's mailbox, sends the connect and waits up to
 * `timeout_ms` for the manager's ACK. */
int qsmux_agent_connect(qsmux_agent *agent, int timeout_ms);
/* Tells the manager the agent leaves; does not wait for room on a full queue. */
int qsmux_agent_disconnect(qsmux_agent *agent);

/* What receive returns. */
#define QSMUX_SET_CHECK 1     /* phase 1: may `value` become the item's value? answer it */
#define QSMUX_SET_COMMIT 2    /* phase 2: store the value, write the record, answer it */
#define QSMUX_STOP 3          /* the manager stops: disconnect and exit */
#define QSMUX_STOP_ALL 4      /* someone asked the manager to stop everything: the same */
#define QSMUX_QUEUE_REMOVED 5 /* the queue is gone (the manager ended): exit */
#define QSMUX_OTHER 6         /* mail this library does not act on (`command` says which) */

typedef struct qsmux_message {
    int kind;                  /* one of the above */
    int32_t command;           /* the mail command as it came */
    char record[QSMUX_RECORD_NAME_MAX + 1]; /* a set's record, as the manager names it */
    int32_t position;          /* a set's item position in that record */
    const char *item;          /* the item's name, or NULL when the record is not one of the agent's */
    qsmux_record *owned;       /* the agent's record of that name, or NULL */
    const unsigned char *value; /* a set's value bytes, valid until the next receive */
    size_t length;
} qsmux_message;

/* The next message for the agent's mailbox, waiting up to `timeout_ms` (-1: without a limit, but a
 * signal ends the wait with QSMUX_ERR_INTERRUPTED). Every set must be answered before the next
 * receive. The same set may come again: a phase 2 the agent did not answer is sent again after its
 * next connect, so a commit must be safe to apply twice. */
int qsmux_agent_receive(qsmux_agent *agent, int timeout_ms, qsmux_message *message);
/* Answers the set received last: ACK when `accept` is not 0, else NAK. */
int qsmux_agent_answer(qsmux_agent *agent, int accept);
/* Asks for enterprise-specific trap `number` carrying the items of `record` (its name as the
 * manager names it) at `positions`, in that order, and mails `text` to the manager's notification
 * commands ("" for none). */
int qsmux_agent_trap(qsmux_agent *agent, const char *record, int32_t number, const int32_t *positions, size_t count,
                     const char *text);

#ifdef __cplusplus
}
#endif

#endif
