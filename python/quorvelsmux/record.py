"""Registry records: built in memory item by item, judged by their bytes, written whole.

The file layout is the daemon's: a 252-byte header, one 80-byte descriptor per item, then the
data area, all in host byte order. The manager reads either the old file or the new one, never a
mixture, because a record is written to a hidden temporary file and renamed over the old one.
"""

import errno
import os
import struct
import tempfile

from .errors import ArgumentError, SystemCallError

UNSIGNED = 0  # 32-bit unsigned integer
SIGNED = 1  # 32-bit signed integer
STRING = 2  # text; its value ends in a NUL
RAW = 3  # any bytes
OID = 4  # dotted object identifier text, such as "1.3.6.1.4.1.619"

READ_WRITE = 0
READ_ONLY = 2

RECORD_NAME_MAX = 59
ITEM_NAME_MAX = 60
INDEX_MAX = 15

_DISABLED = 0
_ENABLED = 1

# '=': host byte order without padding, so the sizes below are the file's own.
_HEADER = struct.Struct("=i100s60sI15iiIIIII")
_ITEM = struct.Struct("=60sHHBBBBiiH2s")
_PATH_SIZE = 100
_NAME_SIZE = 60
_WORD = struct.Struct("=I")
_SIGNED_WORD = struct.Struct("=i")
_VALUE_ALIGN = 4
_U16_MAX = 0xFFFF
# Record files are read by tools running as other users; only their agent changes them.
_RECORD_MODE = 0o644
_DIRECTORY_MODE = 0o755

assert _HEADER.size == 252 and _ITEM.size == 80


def _encode(text):
    """Texts travel as bytes; str is taken as UTF-8, and bytes as they are."""
    if isinstance(text, (bytes, bytearray, memoryview)):
        return bytes(text)
    return str(text).encode("utf-8", "surrogateescape")


def _decode(data):
    return data.decode("utf-8", "surrogateescape")


def last_two(path):
    """The part after the last but one "/": how the manager names a record ("array/ctlr.2")."""
    last = path.rfind("/")
    if last < 0:
        return path
    before = path.rfind("/", 0, last)
    return path[before + 1:] if before >= 0 else path


def _is_int32(number):
    return isinstance(number, int) and -(2**31) <= number < 2**31


def _terminated_fault(value):
    # The text must end at the value's last byte: an earlier NUL would hide the rest, and without
    # a NUL the text's end is unknown. The manager sends neither; a sender that is not the manager
    # might.
    nul = value.find(b"\0")
    if nul < 0:
        return "text is not terminated (cut to the item's capacity?)"
    if nul != len(value) - 1:
        return "text holds a NUL byte"
    return ""


def _oid_fault(value):
    # Dotted decimal only: the manager writes every OBJECT IDENTIFIER value that way.
    fault = _terminated_fault(value)
    if fault:
        return fault
    digit_before = False
    for byte in value[:-1]:
        if 0x30 <= byte <= 0x39:
            digit_before = True
        elif byte == 0x2E and digit_before:
            digit_before = False
        else:
            return "not a dotted object identifier"
    return "" if digit_before else "not a dotted object identifier"


class _Item:
    __slots__ = ("name", "type", "access", "status", "max_length", "cur_length", "value")

    def __init__(self, name, kind, access, max_length, cur_length, value):
        self.name = name
        self.type = kind
        self.access = access
        self.status = _ENABLED
        self.max_length = max_length
        self.cur_length = cur_length
        self.value = value

    def capacity(self):
        return self.max_length if self.max_length else len(self.value)

    def judge(self, value):
        if self.status == _DISABLED:
            return "item is disabled"
        if self.access == READ_ONLY:
            return "item is read-only"
        if len(value) > self.capacity():
            return "value of %d bytes exceeds the capacity of %d" % (len(value), self.capacity())
        if self.type in (UNSIGNED, SIGNED):
            return "" if len(value) == 4 else "value of %d bytes is no 32-bit integer" % len(value)
        if self.type == STRING:
            return _terminated_fault(value)
        if self.type == OID:
            return _oid_fault(value)
        return ""

    def slot_size(self):
        size = max(len(self.value), self.max_length)
        return (size + _VALUE_ALIGN - 1) // _VALUE_ALIGN * _VALUE_ALIGN


class Record:
    """A record named by its sub-path below the registry root ("storsys/system", "array/ctlr"),
    owned by the agent of mailbox `owner_mailbox`: sets of its items go there."""

    def __init__(self, name, owner_mailbox):
        if not _is_int32(owner_mailbox):
            raise ArgumentError("owner mailbox %r is no 32-bit number" % (owner_mailbox,))
        self._sub_path = str(name)
        self.owner_mailbox = owner_mailbox
        self._index = []
        self._items = []

    def set_index(self, index):
        """A table row's instance: up to 15 numbers; the file name gets ".N" for each."""
        numbers = list(index)
        if len(numbers) > INDEX_MAX or not all(_is_int32(n) for n in numbers):
            raise ArgumentError("an index has at most %d numbers" % INDEX_MAX)
        self._index = numbers

    def _add(self, name, access, kind, max_length, cur_length, value):
        if not name:
            raise ArgumentError("an item needs a name")
        if len(_encode(name)) > ITEM_NAME_MAX:
            raise ArgumentError("item name %s is longer than %d" % (name, ITEM_NAME_MAX))
        if access not in (READ_WRITE, READ_ONLY):
            raise ArgumentError("access %s is unknown" % (access,))
        self._items.append(_Item(str(name), kind, access, max_length, cur_length, value))
        return len(self._items) - 1

    # Each add_ appends an item and returns its position, the number of items before it.
    # `capacity` is the most bytes a later value may take (0: what this value takes); a STRING or
    # OID counts its NUL.

    def add_unsigned(self, item, value, access=READ_WRITE):
        if not isinstance(value, int) or not 0 <= value < 2**32:
            raise ArgumentError("the value of %s is no 32-bit unsigned number" % item)
        return self._add(item, access, UNSIGNED, 0, 4, _WORD.pack(value))

    def add_signed(self, item, value, access=READ_WRITE):
        if not _is_int32(value):
            raise ArgumentError("the value of %s is no 32-bit signed number" % item)
        return self._add(item, access, SIGNED, 0, 4, _SIGNED_WORD.pack(value))

    def _add_text(self, item, text, capacity, access, kind):
        if text is None:
            raise ArgumentError("item %s has no text" % item)
        data = _encode(text)
        if b"\0" in data:
            raise ArgumentError("the text of %s holds a NUL byte" % item)
        value = data + b"\0"
        if len(value) > _U16_MAX or not 0 <= capacity <= _U16_MAX or (capacity and len(value) > capacity):
            raise ArgumentError("the text of %s does not fit its capacity" % item)
        if kind == OID and _oid_fault(value):
            raise ArgumentError('"%s" is no dotted object identifier' % _decode(data))
        return self._add(item, access, kind, capacity, len(data), value)

    def add_string(self, item, text, capacity=0, access=READ_WRITE):
        return self._add_text(item, text, capacity, access, STRING)

    def add_oid(self, item, dotted, capacity=0, access=READ_WRITE):
        return self._add_text(item, dotted, capacity, access, OID)

    def add_raw(self, item, data, capacity=0, access=READ_WRITE):
        value = bytes(data if data is not None else b"")
        if len(value) > _U16_MAX or not 0 <= capacity <= _U16_MAX or (capacity and len(value) > capacity):
            raise ArgumentError("the bytes of %s do not fit its capacity" % item)
        return self._add(item, access, RAW, capacity, len(value), value)

    def _item_at(self, position):
        if not isinstance(position, int) or not 0 <= position < len(self._items):
            raise ArgumentError("no item at position %s" % (position,))
        return self._items[position]

    def disable(self, position):
        """A disabled item is neither read nor set: the manager passes over it."""
        self._item_at(position).status = _DISABLED

    @property
    def file_name(self):
        """The record's file below the registry root: its sub-path, then ".N" per index number."""
        return self._sub_path + "".join(".%d" % n for n in self._index)

    @property
    def name(self):
        """The record's name as set and trap requests carry it: the last two components of its
        file name, index suffix included ("array/ctlr.2")."""
        return last_two(self.file_name)

    def items(self):
        """The number of items."""
        return len(self._items)

    def find(self, item):
        """The position of the first item named `item`, or None."""
        for position, entry in enumerate(self._items):
            if entry.name == item:
                return position
        return None

    def item_name(self, position):
        """The name of the item at `position`, or None."""
        if isinstance(position, int) and 0 <= position < len(self._items):
            return self._items[position].name
        return None

    def value(self, position):
        """The item's value as a set would carry it: a STRING or OID with its NUL, an integer as
        4 bytes in host order."""
        entry = self._item_at(position)
        return entry.value[: entry.cur_length] if entry.type == RAW else entry.value

    def check_value(self, position, value):
        """Raises ArgumentError with the reason unless the bytes, as a set request carries them,
        fit the item. The manager sends no SNMP type: the bytes are all an agent can judge."""
        entry = self._item_at(position)
        if value is None:
            raise ArgumentError("no value")
        fault = entry.judge(bytes(value))
        if fault:
            raise ArgumentError(fault)

    def set_value(self, position, value):
        """Checks the value like check_value, then makes it the item's value in memory."""
        self.check_value(position, value)
        entry = self._items[position]
        entry.value = bytes(value)
        entry.cur_length = len(entry.value) - 1 if entry.type in (STRING, OID) else len(entry.value)

    def _image(self, path):
        # The header keeps `path` and its last two components.
        encoded = os.fsencode(path)
        if len(encoded) >= _PATH_SIZE or len(_encode(last_two(_decode(encoded)))) >= _NAME_SIZE:
            raise OSError(errno.ENAMETOOLONG, os.strerror(errno.ENAMETOOLONG))
        count = len(self._items)
        data_size = sum(entry.slot_size() for entry in self._items)
        total = _HEADER.size + _ITEM.size * count + data_size
        if total > 0xFFFFFFFF or _ITEM.size * count + data_size > 0x7FFFFFFF:  # value_offset is 32-bit
            raise OSError(errno.EOVERFLOW, os.strerror(errno.EOVERFLOW))
        index = self._index + [0] * (INDEX_MAX - len(self._index))
        out = bytearray(total)
        _HEADER.pack_into(out, 0, self.owner_mailbox, encoded, _encode(last_two(_decode(encoded))), 0, *index,
                          len(self._index), total, count, data_size, 0, 0)
        data_at = _HEADER.size + _ITEM.size * count
        offset = 0
        for k, entry in enumerate(self._items):
            # value_offset counts from the item's own descriptor, not from the record.
            value_offset = _ITEM.size * (count - k) + offset
            max_length = entry.max_length if entry.max_length else len(entry.value)
            _ITEM.pack_into(out, _HEADER.size + _ITEM.size * k, _encode(entry.name), max_length, entry.cur_length,
                            entry.type, entry.access, entry.status, 0, 0, value_offset, 0, b"")
            out[data_at + offset: data_at + offset + len(entry.value)] = entry.value
            offset += entry.slot_size()
        return bytes(out)

    def write(self, root):
        """Writes the record below `root` (the registry root that the manager's registry.mib
        names), making its directories (mode 0755) first, through a temporary file and a rename;
        the file has mode 0644 whatever the umask."""
        root = os.fsdecode(root) if root is not None else ""
        if not root:
            raise ArgumentError("no registry root")
        path = root + "/" + self.file_name
        try:
            image = self._image(path)
        except OSError as error:
            raise ArgumentError("cannot write %s: %s" % (path, error.strerror)) from None
        directory = os.path.dirname(path)
        try:
            make_directories(directory)
        except OSError as error:
            raise SystemCallError("cannot make %s: %s" % (directory, error.strerror), error.errno) from None
        try:
            _replace(path, image)
        except OSError as error:
            raise SystemCallError("cannot write %s: %s" % (path, error.strerror), error.errno) from None


def _replace(path, image):
    directory, base = os.path.split(path)
    # The hidden name starts with ".~", whose base part is no table's, so a row scan passes it.
    fd, temp = tempfile.mkstemp(prefix=".~" + base + ".", dir=directory or ".")
    try:
        with os.fdopen(fd, "wb") as stream:
            os.fchmod(stream.fileno(), _RECORD_MODE)
            stream.write(image)
        os.rename(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def make_directories(path):
    """Makes `path` and every missing parent with mode 0755 whatever the umask; directories
    already there keep their mode."""
    end = path.find("/", 1)
    while True:
        prefix = path if end < 0 else path[:end]
        if prefix:
            try:
                os.mkdir(prefix, _DIRECTORY_MODE)
                # mkdir's mode passed through the umask; the new directory gets exactly its mode.
                os.chmod(prefix, _DIRECTORY_MODE)
            except FileExistsError:
                if not os.path.isdir(prefix):
                    raise NotADirectoryError(errno.ENOTDIR, os.strerror(errno.ENOTDIR), prefix) from None
        if end < 0:
            return
        end = path.find("/", end + 1)
