"""What the Python tests share: a reader of record files and a manager on a real queue, both
written from the daemon's layouts (registry/record.h, mail/layout.h) and not from the module's,
so that a fault in the module's layouts cannot hide itself."""

import ctypes
import errno
import os
import shutil
import struct
import sys
import tempfile
import time
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TEMPLATE_AGENT = os.path.join(REPO, "examples", "template_agent.py")


_CLONE_NEWIPC = 0x08000000
_private = []


def controller(mailbox, model_capacity=32):
    """A controller row with one item of each type, as the C library's tests build it."""
    import quorvelsmux as qs
    r = qs.Record("array/ctlr", mailbox)
    r.set_index([2])
    r.add_string("zlmDaCtlrModel", "Zelmar 4250", model_capacity)
    r.add_unsigned("zlmDaCtlrCache", 64, qs.READ_ONLY)
    r.add_signed("zlmDaCtlrCondition", -2)
    r.add_raw("zlmDaCtlrSerial", b"\x5a\x00\x4c", 8)
    r.add_oid("zlmDaCtlrPolicy", "1.3.6.1.4.1.619", 32)
    return r


def enter_private_ipc_namespace():
    """Moves this process (and the children it starts) into an IPC namespace of its own, so that
    the queues the tests make never meet the host's; SkipTest when it may not. Called from
    setUpModule: ctest's unshare --ipc gives the same, this keeps a hand-run test as safe."""
    if not _private:
        if ctypes.CDLL(None, use_errno=True).unshare(_CLONE_NEWIPC) != 0:
            raise unittest.SkipTest("no IPC namespace of its own (%s): run as root or under unshare --ipc"
                                    % os.strerror(ctypes.get_errno()))
        _private.append(True)


class Scratch:
    """A temporary directory, removed with everything in it."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="qsmux-python-")

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


# ---- record files, by the offsets of registry/record.h --------------------------------------

class ItemView:
    def __init__(self, image, at, data_start, data_end):
        self.name = image[at:at + 60].split(b"\0")[0].decode()
        self.max_length, self.cur_length = struct.unpack_from("<HH", image, at + 60)
        self.type, self.access, self.status = image[at + 64], image[at + 65], image[at + 66]
        (self.value_offset,) = struct.unpack_from("<i", image, at + 72)
        start = at + self.value_offset  # relative to the descriptor
        self.slot = start - data_start
        if not data_start <= start <= start + self.max_length <= data_end:
            raise ValueError("value of %s lies outside the data area" % self.name)
        self.raw = image[start:start + self.max_length]

    def value(self):
        """The value as its type holds it: a number, a text, or the cur_length bytes of RAW."""
        if self.type == 0:
            return struct.unpack_from("<I", self.raw)[0]
        if self.type == 1:
            return struct.unpack_from("<i", self.raw)[0]
        if self.type in (2, 4):
            return self.raw.split(b"\0")[0].decode()
        return self.raw[:self.cur_length]


class RecordView:
    """A record file as the daemon's reader sees it; ValueError when its sizes do not add up."""

    def __init__(self, image):
        if len(image) < 252:
            raise ValueError("shorter than the header")
        self.owner_mailbox = struct.unpack_from("<i", image, 0)[0]
        self.path = image[4:104].split(b"\0")[0].decode()
        self.name = image[104:164].split(b"\0")[0].decode()
        self.record_number = struct.unpack_from("<I", image, 164)[0]
        count = struct.unpack_from("<i", image, 228)[0]
        self.index = list(struct.unpack_from("<15i", image, 168))[:count]
        total, item_count, data_size, words = (struct.unpack_from("<I", image, at)[0] for at in (232, 236, 240, 244))
        if total != len(image) or total != 252 + 80 * item_count + data_size:
            raise ValueError("sizes do not add up: %d, %d items, %d data" % (total, item_count, data_size))
        data_start = 252 + 80 * item_count
        self.items = [ItemView(image, 252 + 80 * k, data_start, total) for k in range(item_count)]

    @classmethod
    def read(cls, path):
        with open(path, "rb") as stream:
            return cls(stream.read())


# ---- the manager's side of the queue, by the text offsets of docs/agent-protocol.md ----------

_libc = ctypes.CDLL(None, use_errno=True)
_libc.ftok.argtypes = [ctypes.c_char_p, ctypes.c_int]
_libc.msgget.argtypes = [ctypes.c_int, ctypes.c_int]
_libc.msgsnd.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
_libc.msgrcv.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_long, ctypes.c_int]
_libc.msgrcv.restype = ctypes.c_ssize_t
_libc.msgctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
IPC_CREAT, IPC_EXCL, IPC_NOWAIT, IPC_RMID, MSG_NOERROR = 0o1000, 0o2000, 0o4000, 0, 0o10000
TYPE_WORD = ctypes.sizeof(ctypes.c_long)  # 8 on x86-64: the text starts after it

ACK, NAK, STOP, CONNECT, DISCONNECT, STOP_ALL, SET, TRAP = 15, 16, 1, 2, 3, 17, 23, 25


def i32(text, at):
    return struct.unpack_from("<i", text, at)[0]


def set_request(record, position, value, phase=1, size=None, name_terminated=True, sender=99):
    """A set request's text as the manager sends it, by text offset (protocol offset - 4):
    sender 0, command 4, owner 8, record name 112, phase 172, size 240, item 244, value 256."""
    text = bytearray(264 + len(value))
    struct.pack_into("<iii", text, 0, sender, SET, 7)
    name = record.encode()
    text[112:172] = b"n" * 60 if not name_terminated else (name + b"\0").ljust(60, b"\0")
    struct.pack_into("<i", text, 172, phase)
    struct.pack_into("<ii", text, 240, 264 + len(value) if size is None else size, position)
    text[256:256 + len(value)] = value
    return bytes(text)


def header(command, sender=99):
    return struct.pack("<ii", sender, command) + b"\0" * 4


class Manager:
    """The test plays the manager: the queue of the manager's key below its own root."""

    def __init__(self):
        self.scratch = Scratch()
        self.root = self.scratch.path
        os.makedirs(os.path.join(self.root, "opt/zelmar/storage"))
        key = _libc.ftok((self.root + "/opt/zelmar/storage").encode(), 90917)
        self.queue = _libc.msgget(key, IPC_CREAT | IPC_EXCL | 0o600)
        if self.queue < 0:
            raise OSError(ctypes.get_errno(), "msgget")

    def environ(self):
        return dict(os.environ, QUORVELSMUXD_ROOT=self.root)

    def send(self, mailbox, text):
        buffer = ctypes.create_string_buffer(bytes(ctypes.c_long(mailbox)) + text)
        if _libc.msgsnd(self.queue, buffer, len(text), IPC_NOWAIT) != 0:
            raise OSError(ctypes.get_errno(), "msgsnd")

    def take(self, seconds=5.0, mailbox=1):
        """The next text for `mailbox` within `seconds`, or None."""
        buffer = ctypes.create_string_buffer(TYPE_WORD + 8192)
        deadline = time.monotonic() + seconds
        while True:
            got = _libc.msgrcv(self.queue, buffer, 8192, mailbox, IPC_NOWAIT | MSG_NOERROR)
            if got >= 0:
                return buffer.raw[TYPE_WORD:TYPE_WORD + got]
            if ctypes.get_errno() != errno.ENOMSG:
                raise OSError(ctypes.get_errno(), "msgrcv")
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.01)

    def command(self, seconds=5.0):
        """The command of the next message for the manager, or None."""
        text = self.take(seconds)
        return None if text is None else i32(text, 4)

    def remove(self):
        if self.queue >= 0:
            _libc.msgctl(self.queue, IPC_RMID, None)
            self.queue = -1

    def close(self):
        self.remove()
        self.scratch.close()


def python_environ(extra):
    """The environment for a Python child that imports the module from the source tree."""
    env = dict(extra)
    env["PYTHONPATH"] = os.pathsep.join(p for p in [os.path.join(REPO, "python"), env.get("PYTHONPATH")] if p)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


PYTHON = sys.executable
