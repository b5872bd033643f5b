"""The exceptions: one class per error code of the C library, all under QuorvelsmuxError.

Each class keeps the C code in ``code``, so a program that logs codes, or talks to a C agent's
logs, can name the same number; the message is the C library's text for the same fault.
"""


class QuorvelsmuxError(Exception):
    """Anything this module refuses or could not do."""

    code = 0


class ArgumentError(QuorvelsmuxError):
    """Something the protocol or the record format cannot carry."""

    code = -1


class SystemCallError(QuorvelsmuxError):
    """A system call failed; ``errno`` holds its error number."""

    code = -2

    def __init__(self, text, errno=0):
        super().__init__(text)
        self.errno = errno


class NoManagerError(QuorvelsmuxError):
    """No queue of the manager's key: quorvelsmuxd is not running, or it removed the queue."""

    code = -3


class TimedOutError(QuorvelsmuxError):
    """Nothing came within the time given."""

    code = -4


class RefusedError(QuorvelsmuxError):
    """The manager answered the connect with a NAK."""

    code = -5


class StateError(QuorvelsmuxError):
    """Not connected, a set still waits for its answer, or no set waits for one."""

    code = -6


class MalformedError(QuorvelsmuxError):
    """A set request that cannot be read; the module has answered it NAK."""

    code = -7


class WaitInterruptedError(QuorvelsmuxError):
    """A signal ended a wait without a time limit."""

    code = -8
