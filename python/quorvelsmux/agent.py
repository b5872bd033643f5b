"""The agent: the manager's queue, the connect and its ACK, receiving, answering, traps."""

import enum
import errno
import os
import time

from . import mail
from .errors import (ArgumentError, MalformedError, NoManagerError, QuorvelsmuxError, RefusedError, StateError,
                     SystemCallError, TimedOutError, WaitInterruptedError)
from .record import Record, _decode, _encode

AGENT_NAME_MAX = 255  # the manager's agent table keeps 255 characters

# How long a timed receive sleeps between two looks: a System V queue cannot be waited on with a
# time limit, and an agent's mail is seldom.
_POLL_SECONDS = 0.01
# Mail that comes before the ACK of the connect is kept for receive, at most this many (the
# manager sends an agent one set at a time).
_EARLY_MAIL_MAX = 16
_QUEUE_GONE = (errno.EIDRM, errno.EINVAL)
_REMOVED = object()


class Kind(enum.IntEnum):
    """What receive returned."""

    SET_CHECK = 1  # phase 1: may `value` become the item's value? answer it
    SET_COMMIT = 2  # phase 2: store the value, write the record, answer it
    STOP = 3  # the manager stops: disconnect and exit
    STOP_ALL = 4  # someone asked the manager to stop everything: the same
    QUEUE_REMOVED = 5  # the queue is gone (the manager ended): exit
    OTHER = 6  # mail this module does not act on (`command` says which)


class Message:
    """One message for the agent. For a set: the record's name as the manager names it, the
    item's position, the value bytes, and when the record is one of the agent's, that record
    (`owned`) and the item's name (`item`, None past its items)."""

    __slots__ = ("kind", "command", "record", "position", "item", "owned", "value")

    def __init__(self, kind, command=0, record="", position=-1, item=None, owned=None, value=b""):
        self.kind = kind
        self.command = command
        self.record = record
        self.position = position
        self.item = item
        self.owned = owned
        self.value = value

    def __repr__(self):
        return "Message(%s, command=%d, record=%r, position=%d, item=%r, value=%r)" % (
            self.kind.name, self.command, self.record, self.position, self.item, self.value)


def _malformed(why):
    return MalformedError("set request refused: " + why)


def decode(text, records=()):
    """The message that `text` (the text bytes that arrived) carries; MalformedError for a set
    that cannot be read. The text comes from a queue that any process of the manager's user may
    write: every field is read within what arrived."""
    reader = mail.Reader(text)
    command = reader.i32(mail.COMMAND_AT) or 0
    if command != mail.MAIL_SET:
        kinds = {mail.MAIL_STOP: Kind.STOP, mail.MAIL_STOP_ALL: Kind.STOP_ALL}
        return Message(kinds.get(command, Kind.OTHER), command)
    phase, position, size = (reader.i32(at) for at in (mail.SET_PHASE_AT, mail.SET_ITEM_AT, mail.SET_SIZE_AT))
    if phase is None or position is None or size is None:
        raise _malformed("cut short at %d bytes" % len(reader))
    if phase not in (mail.SET_PHASE_CHECK, mail.SET_PHASE_COMMIT):
        raise _malformed("unknown phase %d" % phase)
    name = reader.string(mail.SET_NAME_AT, mail.RECORD_NAME_SIZE)
    if name is None:
        raise _malformed("record name is not terminated")
    if size < mail.SET_OVERHEAD:
        raise _malformed("size %d is below the request's own %d" % (size, mail.SET_OVERHEAD))
    length = size - mail.SET_OVERHEAD
    value = reader.bytes(mail.SET_VALUE_AT, length)
    if value is None:
        raise _malformed("value of %d bytes runs past the %d bytes received" % (length, len(reader)))
    kind = Kind.SET_CHECK if phase == mail.SET_PHASE_CHECK else Kind.SET_COMMIT
    message = Message(kind, command, _decode(name), position, value=value)
    for record in records:
        if record.name == message.record:
            message.owned = record
            message.item = record.item_name(position)
            break
    return message


def _system_error(what, error):
    return SystemCallError("%s: %s" % (what, os.strerror(error.errno)), error.errno)


class Agent:
    """An agent named `name` (the manager's table knows it by this name) with its own mailbox
    (2 or more; the manager's is 1). A bad name or mailbox shows at the connect."""

    def __init__(self, name, mailbox):
        self.name = name
        self.mailbox = mailbox
        self._queue = -1
        self._connected = False
        self._set_waits = False
        self._records = []
        self._early = []

    def add_record(self, record):
        """A set request names one of these records by its name; receive then hands the record
        and the item's name along."""
        if not isinstance(record, Record):
            raise ArgumentError("not a record: %r" % (record,))
        self._records.append(record)

    @property
    def connected(self):
        return self._connected

    def _take(self, timeout):
        """The next text for the agent's mailbox, None when none came within `timeout` seconds
        (None: wait without a limit), or _REMOVED when the queue is gone."""
        deadline = None if timeout is None else time.monotonic() + max(timeout, 0)
        while True:
            try:
                text = mail.receive(self._queue, self.mailbox, nowait=timeout is not None)
            except OSError as error:
                if error.errno in _QUEUE_GONE:
                    return _REMOVED
                if error.errno == errno.EINTR and timeout is None:
                    raise WaitInterruptedError("a signal ended the wait") from None
                if error.errno != errno.EINTR:
                    raise _system_error("msgrcv", error) from None
                text = None
            if text is not None:
                return text
            if time.monotonic() >= deadline:
                return None
            time.sleep(_POLL_SECONDS)

    def _send(self, text, what, nowait=False):
        if text is None:
            raise ArgumentError("the %s does not fit its message" % what)
        while True:
            try:
                mail.send(self._queue, mail.MANAGER_MAILBOX, text, nowait)
                return
            except OSError as error:
                if error.errno == errno.EINTR:
                    continue
                if error.errno in _QUEUE_GONE:
                    raise NoManagerError("the queue was removed: the manager stopped") from None
                raise _system_error("msgsnd", error) from None

    def connect(self, timeout=30.0):
        """Opens the manager's queue (found by the manager's key, below $QUORVELSMUXD_ROOT when
        that is set), drops mail an earlier run left in the mailbox, sends the connect and waits
        up to `timeout` seconds for the manager's ACK."""
        name = _encode(self.name)
        if not name or len(name) > AGENT_NAME_MAX:
            raise ArgumentError("an agent's name has 1 to %d characters" % AGENT_NAME_MAX)
        if not isinstance(self.mailbox, int) or not mail.MANAGER_MAILBOX < self.mailbox < 2**31:
            raise ArgumentError("mailbox %s is not an agent's (2 or more)" % (self.mailbox,))
        try:
            self._queue = mail.open_queue()
        except OSError as error:
            self._queue = -1
            if error.errno == errno.ENOENT:
                raise NoManagerError("no mail queue: is quorvelsmuxd running?") from None
            raise _system_error("msgget", error) from None
        # Mail an earlier run left (an old ACK, sets the manager gave up on) must not pass for
        # answers.
        try:
            while mail.receive(self._queue, self.mailbox, nowait=True) is not None:
                pass
        except OSError:
            pass
        self._send(mail.named_request(self.mailbox, mail.MAIL_CONNECT, name), "connect")
        milliseconds = max(int(round(timeout * 1000)), 0)
        deadline = time.monotonic() + milliseconds / 1000
        while True:
            text = self._take(max(deadline - time.monotonic(), 0))
            if text is None:
                within = ("%d seconds" % (milliseconds // 1000) if milliseconds % 1000 == 0
                          else "%d ms" % milliseconds)
                raise TimedOutError("no answer to the connect within " + within)
            if text is _REMOVED:
                raise NoManagerError("the queue was removed: the manager stopped")
            command = mail.Reader(text).i32(mail.COMMAND_AT)
            if command == mail.MAIL_ACK:
                self._connected = True
                return
            if command == mail.MAIL_NAK:
                raise RefusedError("the manager refused the connect")
            # A set or a stop that came before the ACK: receive hands it over later.
            if len(self._early) < _EARLY_MAIL_MAX:
                self._early.append(text)

    def disconnect(self):
        """Tells the manager the agent leaves; does not wait for room on a full queue."""
        if self._queue < 0:
            raise StateError("not connected")
        self._connected = False
        self._send(mail.named_request(self.mailbox, mail.MAIL_DISCONNECT, _encode(self.name)), "disconnect",
                   nowait=True)

    def close(self):
        """Disconnects when still connected; what fails then is not raised."""
        if self._connected:
            try:
                self.disconnect()
            except QuorvelsmuxError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def receive(self, timeout=None):
        """The next message for the agent, waiting up to `timeout` seconds (None: without a
        limit, but a signal ends the wait with WaitInterruptedError). Every set must be answered
        before the next receive; the same set may come again (phase 2 after the manager lost its
        master, for one)."""
        if self._queue < 0:
            raise StateError("not connected")
        if self._set_waits:
            raise StateError("the set received last waits for its answer")
        if self._early:
            text = self._early.pop(0)
        else:
            text = self._take(timeout)
            if text is None:
                raise TimedOutError("no mail")
            if text is _REMOVED:
                self._connected = False
                return Message(Kind.QUEUE_REMOVED)
        try:
            message = decode(text, self._records)
        except MalformedError:
            # The manager waits for an answer to whatever it sent as a set: a refusal ends its wait.
            self._set_waits = True
            try:
                self.answer(False)
            except QuorvelsmuxError:
                pass
            raise
        self._set_waits = message.kind in (Kind.SET_CHECK, Kind.SET_COMMIT)
        return message

    def answer(self, accept):
        """Answers the set received last: ACK when `accept` is true, else NAK."""
        if not self._set_waits:
            raise StateError("no set waits for an answer")
        self._set_waits = False
        self._send(mail.header_request(self.mailbox, mail.MAIL_ACK if accept else mail.MAIL_NAK), "answer")

    def trap(self, record, number, positions=(), text=""):
        """Asks for enterprise-specific trap `number` carrying the items of `record` (a Record of
        the agent's, or its name as the manager names it) at `positions`, in that order, and
        mails `text` to the manager's notification commands ("" for none)."""
        if self._queue < 0:
            raise StateError("not connected")
        if record is None or positions is None:
            raise ArgumentError("a trap names a record and its item positions")
        name = record.name if isinstance(record, Record) else record
        positions = list(positions)
        numbers = [number] + positions
        if not all(isinstance(n, int) and -(2**31) <= n < 2**31 for n in numbers):
            raise ArgumentError("a trap's number and item positions are 32-bit numbers")
        request = mail.trap_request(self.mailbox, _encode(name), number, positions, _encode(text or ""))
        self._send(request, "trap request")

