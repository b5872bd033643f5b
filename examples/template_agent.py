#!/usr/bin/env python3
"""template-agent: a storage agent for quorvelsmuxd in Python, to copy and change.

It writes two records that the example setup serves (the enclosure's scalars and one fibre
channel port row), connects to the manager, judges and applies SNMP sets of their items, asks for
one trap when -t is given, and stops when the manager or a signal says so. Change build_records()
and RANGES, and judge() when your objects need more than ranges.

usage: template_agent.py -m MAILBOX -r REGISTRY_ROOT [-n NAME] [-t TRAP]
(a mailcfg `agent` line passes at most ten arguments)
"""

import argparse
import signal
import sys
import time

import quorvelsmux as qs

PROGRAM = "template-agent"
CONNECT_WAIT_SECONDS = 30  # the manager may spend two 10-second waits on other agents first
TRAP_DELAY_SECONDS = 5  # lets the daemon finish its registrations when both start together
RECEIVE_WAIT_SECONDS = 1  # how long a stop signal or the trap's time can go unnoticed

# The integer items' values a set may bring; items not named take any 32-bit value.
RANGES = {"zlmSsTempThreshold": (20, 70)}  # degrees Celsius an enclosure alarm can be set to
REFUSED_TEXT = "refused"  # no STRING item takes it, so that tests can provoke a refusal


def log(text):
    print("%s %s: %s" % (time.strftime("%b %d %H:%M:%S"), PROGRAM, text), file=sys.stderr, flush=True)


def build_records(mailbox):
    """The records, owned by `mailbox`. Item names are the MIB object names; a writable item
    gets a capacity, so that a longer value set later keeps the record's layout."""
    system = qs.Record("storsys/system", mailbox)
    system.add_string("zlmSsName", "storage01-enclosure", 32)
    system.add_string("zlmSsContact", "storage admin, ext. 4711", 64)
    system.add_unsigned("zlmSsUptime", 8640000, qs.READ_ONLY)
    system.add_signed("zlmSsTemperature", 31, qs.READ_ONLY)
    system.add_signed("zlmSsTempThreshold", 45)
    system.add_signed("zlmSsFanStatus", 2, qs.READ_ONLY)
    system.add_raw("zlmSsAssetTag", b"ZA\x00B", 16)
    system.add_oid("zlmSsPolicyId", "1.3.6.1.4.1.619.11.9.1", 64)
    port = qs.Record("fibre/port", mailbox)  # a table row: fibre/port.1
    port.set_index([1])
    port.add_raw("zlmFaPortWwn", bytes([0x21, 0x00, 0x00, 0xE0, 0x8B, 0x01, 0x02, 0x03]), 0, qs.READ_ONLY)
    port.add_signed("zlmFaPortState", 1, qs.READ_ONLY)
    port.add_unsigned("zlmFaPortSpeed", 1062, qs.READ_ONLY)
    port.add_oid("zlmFaPortTopology", "1.3.6.1.4.1.619.11.7.9.1", 0, qs.READ_ONLY)
    port.add_string("zlmFaPortAlias", "switch-a", 32)
    return [system, port]


def judge(message):
    """Why the set's value is not taken, or None. The module judges the bytes against the item
    (an integer of 4 bytes, a text ending in its NUL, the capacity); the rest is this agent's."""
    record, value = message.owned, message.value
    if record is None:
        return "no record " + message.record
    try:
        record.check_value(message.position, value)
    except qs.ArgumentError as fault:
        return str(fault)
    if message.item in RANGES:
        number = int.from_bytes(value, sys.byteorder, signed=True)  # signed=False for UNSIGNED items
        low, high = RANGES[message.item]
        if not low <= number <= high:
            return "value %d is outside %d to %d" % (number, low, high)
    if value == REFUSED_TEXT.encode() + b"\0":
        return "text is the refused test value"
    return None


def apply(message, root):
    """Phase 2: judged again (it carries the whole value and may come twice), stored, written.
    When the record cannot be written, the value in memory goes back to the one on disk."""
    fault = judge(message)
    if fault:
        return fault
    record, position = message.owned, message.position
    old = record.value(position)
    record.set_value(position, message.value)
    try:
        record.write(root)
    except qs.QuorvelsmuxError as error:
        record.set_value(position, old)
        return str(error)
    return None


def on_set(agent, message, root):
    phase = 1 if message.kind == qs.SET_CHECK else 2
    fault = judge(message) if phase == 1 else apply(message, root)
    where = "%s item %d (%s)" % (message.record, message.position, message.item or "?")
    if fault:
        log("refused set phase %d of %s: %s" % (phase, where, fault))
    else:
        log("%s %s" % ("accepted set of" if phase == 1 else "set", where))
    try:
        agent.answer(not fault)
    except qs.QuorvelsmuxError as error:
        log("cannot send %s: %s" % ("NAK" if fault else "ACK", error))


def serve(agent, records, options, stopping):
    """Returns the exit status: 0 when told to stop, 1 when the queue failed."""
    trap_due = time.monotonic() + TRAP_DELAY_SECONDS if options.trap is not None else None
    while not stopping:
        if trap_due is not None and time.monotonic() >= trap_due:
            trap_due = None
            record = records[0]
            text = "%s: trap %d from %s" % (options.name, options.trap, record.name)
            try:
                agent.trap(record, options.trap, range(record.items()), text)
                log("sent trap request %d for %s" % (options.trap, record.name))
            except qs.QuorvelsmuxError as error:
                log("cannot send trap request: %s" % error)
        try:
            message = agent.receive(RECEIVE_WAIT_SECONDS)
        except qs.TimedOutError:
            continue
        except qs.MalformedError as fault:  # the module has answered it NAK
            log(str(fault))
            continue
        except qs.QuorvelsmuxError as error:
            log("receive failed: %s" % error)
            return 1
        if message.kind in (qs.SET_CHECK, qs.SET_COMMIT):
            on_set(agent, message, options.root)
        elif message.kind in (qs.STOP, qs.STOP_ALL):
            log("stop (mail command %d) received" % message.command)
            return 0
        elif message.kind == qs.QUEUE_REMOVED:  # the manager's last act at its shutdown
            log("the mail queue was removed")
            return 0
        else:
            log("ignoring mail command %d" % message.command)
    log("stop signal received")
    return 0


def number(low, high, what):
    def parse(text):
        try:
            value = int(text, 10)
        except ValueError:
            value = None
        if value is None or not low <= value <= high:
            raise argparse.ArgumentTypeError("%s must be a number from %d to %d: %s" % (what, low, high, text))
        return value
    return parse


def main():
    parser = argparse.ArgumentParser(prog=PROGRAM, description="A storage agent of quorvelsmuxd.")
    parser.add_argument("-m", dest="mailbox", required=True, type=number(2, 2**31 - 1, "mailbox"),
                        help="this agent's mailbox on the manager's queue (2 or more)")
    parser.add_argument("-r", dest="root", required=True, help="the registry root named in registry.mib")
    parser.add_argument("-n", dest="name", default=PROGRAM, help="the name the agent connects with")
    parser.add_argument("-t", dest="trap", type=number(-2**31, 2**31 - 1, "trap number"),
                        help="once connected, ask for enterprise-specific trap TRAP with the first record")
    options = parser.parse_args()

    records = build_records(options.mailbox)
    try:
        for record in records:
            record.write(options.root)
    except qs.QuorvelsmuxError as error:
        log(str(error))
        return 1
    log("wrote %d records below %s" % (len(records), options.root))

    stopping = []  # a list, so that the signal handler can change it
    for signo in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signo, lambda *_: stopping.append(True))
    agent = qs.Agent(options.name, options.mailbox)
    for record in records:
        agent.add_record(record)
    try:
        agent.connect(CONNECT_WAIT_SECONDS)
    except qs.QuorvelsmuxError as error:
        log(str(error))
        return 1
    log("connected as %s, mailbox %d" % (options.name, options.mailbox))
    status = serve(agent, records, options, stopping)
    try:
        agent.disconnect()
    except qs.QuorvelsmuxError:
        pass  # the queue went with the manager; nobody is left to tell
    if status == 0:
        log("disconnected, exiting")
    return status


if __name__ == "__main__":
    sys.exit(main())
