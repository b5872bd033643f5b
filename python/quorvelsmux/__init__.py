"""quorvelsmux: what a storage agent of quorvelsmuxd needs, in Python (standard library only).

An agent owns registry records: files below the registry root that quorvelsmuxd reads to answer
SNMP gets, and whose items it lets SNMP clients set. The agent writes its records, connects to the
manager (quorvelsmuxd) over the manager's System V message queue, answers each set in two phases
(phase 1: may the value be set? phase 2: set it), may ask for traps, and stops when told.

The module mirrors the C library libquorvelsmux-agent (quorvelsmux/agent.h): the same calls with
Python names, and an exception per error code instead of return codes, with the same texts.

    record = quorvelsmux.Record("storsys/system", 5)
    record.add_signed("zlmSsTempThreshold", 45)
    record.write("/var/spool/zelmar/storage/registry")
    agent = quorvelsmux.Agent("myagent", 5)
    agent.add_record(record)
    agent.connect(30)
    message = agent.receive(1.0)
"""

from .agent import AGENT_NAME_MAX, Agent, Kind, Message
from .errors import (ArgumentError, MalformedError, NoManagerError, QuorvelsmuxError, RefusedError, StateError,
                     SystemCallError, TimedOutError, WaitInterruptedError)
from .record import (ITEM_NAME_MAX, OID, RAW, READ_ONLY, READ_WRITE, RECORD_NAME_MAX, SIGNED, STRING, UNSIGNED,
                     Record)

SET_CHECK = Kind.SET_CHECK
SET_COMMIT = Kind.SET_COMMIT
STOP = Kind.STOP
STOP_ALL = Kind.STOP_ALL
QUEUE_REMOVED = Kind.QUEUE_REMOVED
OTHER = Kind.OTHER

__version__ = "1.0.0"

__all__ = [
    "AGENT_NAME_MAX", "ITEM_NAME_MAX", "RECORD_NAME_MAX", "UNSIGNED", "SIGNED", "STRING", "RAW", "OID",
    "READ_WRITE", "READ_ONLY", "SET_CHECK", "SET_COMMIT", "STOP", "STOP_ALL", "QUEUE_REMOVED", "OTHER",
    "Record", "Agent", "Kind", "Message", "QuorvelsmuxError", "ArgumentError", "SystemCallError",
    "NoManagerError", "TimedOutError", "RefusedError", "StateError", "MalformedError", "WaitInterruptedError",
]
