"""The manager's System V message queue and the layouts of its mail.

Offsets below are protocol offsets: the type word takes 4 bytes at 0, as on the 32-bit host the
protocol comes from. Here `mtype` is a C long (8 bytes on x86-64) and the text follows it, so a
field lies at protocol offset - 4 in the text, whatever the width of the type word. A message of
protocol size W travels as W text bytes: the 4 bytes after its last field mean nothing.
"""

import ctypes
import errno
import os
import struct

MANAGER_MAILBOX = 1

MAIL_STOP = 1
MAIL_CONNECT = 2
MAIL_DISCONNECT = 3
MAIL_DEBUG = 14
MAIL_ACK = 15
MAIL_NAK = 16
MAIL_STOP_ALL = 17
MAIL_SET = 23
MAIL_TRAP = 25
MAIL_DUMP = 26

TYPE_WORD = 4
# The manager receives texts of at most this many bytes; a longer one would shut it down.
TEXT_MAX = 4096
# Room for the largest text, and for the 4 meaningless bytes the size convention sends after it.
BUFFER_TEXT = TEXT_MAX + TYPE_WORD

SENDER_AT = 4
COMMAND_AT = 8
HEADER_SIZE = 12
RECORD_NAME_SIZE = 60
AGENT_NAME_AT = 12
# The manager keeps an agent's name in a field of this many bytes, terminator included.
AGENT_NAME_FIELD = 256

SET_NAME_AT = 116
SET_PHASE_AT = 176
SET_SIZE_AT = 244
SET_ITEM_AT = 248
SET_VALUE_AT = 260
SET_OVERHEAD = 264  # message size = value length + 264
SET_PHASE_CHECK = 1
SET_PHASE_COMMIT = 2

TRAP_NAME_AT = 116
TRAP_NUMBER_AT = 176
TRAP_COUNT_AT = 248
TRAP_ITEMS_AT = 260

QUEUE_KEY_PATH = "/opt/zelmar/storage"
QUEUE_PROJECT = 90917

IPC_NOWAIT = 0o4000
MSG_NOERROR = 0o10000

_I32 = struct.Struct("=i")


class Buffer(ctypes.Structure):
    """One message as msgsnd and msgrcv take it: the C long type word, then the text."""

    _fields_ = [("mtype", ctypes.c_long), ("text", ctypes.c_ubyte * BUFFER_TEXT)]


_libc = ctypes.CDLL(None, use_errno=True)
_ftok = _libc.ftok
_ftok.argtypes = [ctypes.c_char_p, ctypes.c_int]
_ftok.restype = ctypes.c_int
_msgget = _libc.msgget
_msgget.argtypes = [ctypes.c_int, ctypes.c_int]
_msgget.restype = ctypes.c_int
_msgsnd = _libc.msgsnd
_msgsnd.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
_msgsnd.restype = ctypes.c_int
_msgrcv = _libc.msgrcv
_msgrcv.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_long, ctypes.c_int]
_msgrcv.restype = ctypes.c_ssize_t


def host_path(path):
    """`path` below $QUORVELSMUXD_ROOT when that is set and not empty, as the daemon takes it."""
    root = os.environ.get("QUORVELSMUXD_ROOT", "")
    return root + path if root else path


def queue_key():
    """The manager's key; OSError (ENOENT when the key's path is missing) when there is none."""
    key = _ftok(os.fsencode(host_path(QUEUE_KEY_PATH)), QUEUE_PROJECT)
    if key == -1:
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code))
    return key


def open_queue():
    """The queue the manager created; a client only looks it up, so a missing manager shows as
    OSError ENOENT."""
    queue = _msgget(queue_key(), 0)
    if queue < 0:
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code))
    return queue


def send(queue, mailbox, text, nowait=False):
    """Puts the text bytes on the queue for `mailbox`; OSError as msgsnd fails (EINTR included)."""
    if len(text) > BUFFER_TEXT:
        raise OSError(errno.EMSGSIZE, os.strerror(errno.EMSGSIZE))
    buffer = Buffer()
    buffer.mtype = mailbox
    ctypes.memmove(buffer.text, text, len(text))
    if _msgsnd(queue, ctypes.byref(buffer), len(text), IPC_NOWAIT if nowait else 0) != 0:
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code))


def receive(queue, mailbox, nowait):
    """The text of the oldest message for `mailbox`, or None when there is none (with `nowait`).
    OSError as msgrcv fails otherwise. A longer message is cut rather than left to block the
    mailbox; the decoder then refuses what is missing."""
    buffer = Buffer()
    got = _msgrcv(queue, ctypes.byref(buffer), BUFFER_TEXT, mailbox, MSG_NOERROR | (IPC_NOWAIT if nowait else 0))
    if got < 0:
        code = ctypes.get_errno()
        if code == errno.ENOMSG and nowait:
            return None
        raise OSError(code, os.strerror(code))
    return bytes(buffer.text[:got])


class Reader:
    """Fields of a received text, by protocol offset; only the bytes that arrived count."""

    def __init__(self, text):
        self.text = text[:BUFFER_TEXT]

    def __len__(self):
        return len(self.text)

    def bytes(self, at, count):
        """The bytes at [at, at + count), or None when they did not all arrive."""
        start = at - TYPE_WORD
        if start < 0 or count < 0 or start + count > len(self.text):
            return None
        return self.text[start:start + count]

    def i32(self, at):
        data = self.bytes(at, 4)
        return None if data is None else _I32.unpack(data)[0]

    def string(self, at, field):
        """The NUL-terminated bytes at `at` within `field` bytes and what arrived, or None."""
        start = at - TYPE_WORD
        if start < 0 or start >= len(self.text):
            return None
        area = self.text[start:start + field]
        nul = area.find(b"\0")
        return None if nul < 0 else area[:nul]


class Writer:
    """A text to be sent, laid out by protocol offset."""

    def __init__(self, sender, command):
        self.text = bytearray(BUFFER_TEXT)
        self.i32(SENDER_AT, sender)
        self.i32(COMMAND_AT, command)

    def i32(self, at, value):
        _I32.pack_into(self.text, at - TYPE_WORD, value)

    def put(self, at, data):
        self.text[at - TYPE_WORD:at - TYPE_WORD + len(data)] = data

    def message(self, size):
        """The `size` text bytes that a message of that size travels as."""
        return bytes(self.text[:size])


def header_request(sender, command):
    return Writer(sender, command).message(HEADER_SIZE)


def named_request(sender, command, name):
    """Connect and disconnect carry the agent's name; None when it does not fit."""
    if b"\0" in name or len(name) + 1 > AGENT_NAME_FIELD:
        return None
    writer = Writer(sender, command)
    writer.put(AGENT_NAME_AT, name + b"\0")
    return writer.message(AGENT_NAME_AT + len(name) + 1)


def trap_request(sender, record, number, positions, text):
    """None when the request cannot be built within what the manager receives."""
    if len(record) >= RECORD_NAME_SIZE or b"\0" in record or b"\0" in text:
        return None
    if len(positions) > (TEXT_MAX - TRAP_ITEMS_AT) // 4:
        return None
    text_at = TRAP_ITEMS_AT + 4 * len(positions)
    if len(text) + 1 > TEXT_MAX - text_at:
        return None
    writer = Writer(sender, MAIL_TRAP)
    writer.put(TRAP_NAME_AT, record + b"\0")
    writer.i32(TRAP_NUMBER_AT, number)
    writer.i32(TRAP_COUNT_AT, len(positions))
    for k, position in enumerate(positions):
        writer.i32(TRAP_ITEMS_AT + 4 * k, position)
    writer.put(text_at, text + b"\0")
    return writer.message(text_at + len(text) + 1)
