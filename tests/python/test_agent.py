"""The Agent on a real queue where the test plays the manager: the connect and its ACK, set
requests as the manager lays them out (and malformed ones, which the module answers NAK), other
mail, trap requests, stops and the queue's removal. The queue is made in a private IPC namespace
(ctest runs this under unshare --ipc)."""

import os
import signal
import threading
import unittest

import quorvelsmux as qs

import support
from support import ACK, CONNECT, DISCONNECT, NAK, SET, STOP, STOP_ALL, TRAP, header, i32, set_request

MAILBOX = 7


def setUpModule():
    support.enter_private_ipc_namespace()


def controller():
    return support.controller(MAILBOX)


class Exchange(unittest.TestCase):
    def setUp(self):
        self.manager = support.Manager()
        self.addCleanup(self.manager.close)
        os.environ["QUORVELSMUXD_ROOT"] = self.manager.root
        self.addCleanup(os.environ.pop, "QUORVELSMUXD_ROOT")
        self.record = controller()
        self.agent = qs.Agent("py-test", MAILBOX)
        self.agent.add_record(self.record)

    def connect(self, before_ack=()):
        """Connects the agent; the manager sends `before_ack` texts before its ACK."""
        connects = []

        def play():
            connects.append(self.manager.take())
            for text in before_ack:
                self.manager.send(MAILBOX, text)
            self.manager.send(MAILBOX, header(ACK))

        manager = threading.Thread(target=play)
        manager.start()
        try:
            self.agent.connect(5)
        finally:
            manager.join()
        return connects[0]

    def test_connect_set_answer_trap_and_stop(self):
        self.manager.send(MAILBOX, header(ACK))  # left by an earlier run: not this connect's answer
        connect = self.connect(before_ack=[set_request("array/ctlr.2", 0, b"new\0")])
        # The text after the C long type word: sender, command, name, and 4 bytes more.
        self.assertEqual(len(connect), 12 + len("py-test") + 1)
        self.assertEqual((i32(connect, 0), i32(connect, 4)), (MAILBOX, CONNECT))
        self.assertEqual(connect[8:16], b"py-test\0")
        self.assertTrue(self.agent.connected)

        m = self.agent.receive(1)  # the set that came before the ACK
        self.assertEqual((m.kind, m.command, m.record, m.position), (qs.SET_CHECK, SET, "array/ctlr.2", 0))
        self.assertEqual((m.item, m.owned, m.value), ("zlmDaCtlrModel", self.record, b"new\0"))
        with self.assertRaisesRegex(qs.StateError, "waits for its answer"):
            self.agent.receive(0)
        self.agent.answer(True)
        answer = self.manager.take()
        self.assertEqual((len(answer), i32(answer, 0), i32(answer, 4)), (12, MAILBOX, ACK))
        with self.assertRaisesRegex(qs.StateError, "no set waits for an answer"):
            self.agent.answer(True)

        self.manager.send(MAILBOX, set_request("array/ctlr.2", 0, b"new\0", phase=2))
        self.assertEqual(self.agent.receive(1).kind, qs.SET_COMMIT)
        self.agent.answer(False)
        self.assertEqual(self.manager.command(), NAK)

        with self.assertRaisesRegex(qs.TimedOutError, "no mail"):
            self.agent.receive(0.05)

        self.agent.trap(self.record, 12, [0, 4], "fan 2 failed")
        trap = self.manager.take()
        # record name 112, number 172, count 244, positions 256, then the text.
        self.assertEqual(i32(trap, 4), TRAP)
        self.assertEqual(trap[112:125], b"array/ctlr.2\0")
        self.assertEqual((i32(trap, 172), i32(trap, 244), i32(trap, 256), i32(trap, 260)), (12, 2, 0, 4))
        self.assertEqual(trap[264:277], b"fan 2 failed\0")
        self.assertEqual(len(trap), 260 + 4 * 2 + len("fan 2 failed") + 1)

        self.manager.send(MAILBOX, header(STOP))
        self.assertEqual(self.agent.receive(1).kind, qs.STOP)
        self.agent.disconnect()
        leave = self.manager.take()
        self.assertEqual((i32(leave, 4), leave[8:16]), (DISCONNECT, b"py-test\0"))
        self.assertFalse(self.agent.connected)

        self.manager.remove()
        self.assertEqual(self.agent.receive(1).kind, qs.QUEUE_REMOVED)
        with self.assertRaisesRegex(qs.NoManagerError, "the queue was removed"):
            self.agent.trap("array/ctlr.2", 1)

    def test_set_requests_are_read_within_what_arrived(self):
        self.connect()
        good = set_request("array/ctlr.2", 0, b"new\0")
        cases = [
            # name, text as sent, reason ("" when it decodes)
            ("phase 1 of an own record", good, ""),
            ("phase 2 with an empty value", set_request("array/ctlr.2", 3, b"", phase=2), ""),
            ("another agent's record", set_request("fibre/port.1", 0, b"x\0"), ""),
            ("an item past the record's", set_request("array/ctlr.2", 9, b"\1\0\0\0"), ""),
            ("cut short before the size", good[:240], "cut short at 240 bytes"),
            ("unknown phase", set_request("array/ctlr.2", 0, b"new\0", phase=3), "unknown phase 3"),
            ("record name without its end", set_request("array/ctlr.2", 0, b"", name_terminated=False),
             "record name is not terminated"),
            ("size below the request's own", set_request("array/ctlr.2", 0, b"", size=100),
             "size 100 is below the request's own 264"),
            ("negative size", set_request("array/ctlr.2", 0, b"", size=-5), "size -5 is below the request's own 264"),
            ("value past what arrived", set_request("array/ctlr.2", 0, b"new\0", size=264 + 3000),
             "value of 3000 bytes runs past the 268 bytes received"),
            # The size convention: a message of W bytes arrives as W text bytes, 4 past the offsets.
            ("value cut in transit", good[:259], "value of 4 bytes runs past the 259 bytes received"),
        ]
        for name, text, reason in cases:
            with self.subTest(name):
                self.manager.send(MAILBOX, text)
                if reason:
                    with self.assertRaises(qs.MalformedError) as caught:
                        self.agent.receive(1)
                    self.assertEqual(str(caught.exception), "set request refused: " + reason)
                    self.assertEqual(self.manager.command(), NAK, "the module ends the manager's wait")
                    continue
                m = self.agent.receive(1)
                position, value = i32(text, 244), text[256:256 + i32(text, 240) - 264]
                self.assertEqual((m.kind, m.position, m.value), (qs.SET_CHECK if i32(text, 172) == 1
                                                                  else qs.SET_COMMIT, position, value))
                own = m.record == "array/ctlr.2"
                self.assertIs(m.owned, self.record if own else None)
                self.assertEqual(m.item, self.record.item_name(position) if own else None)
                self.agent.answer(True)
                self.assertEqual(self.manager.command(), ACK)

    def test_other_mail_needs_no_answer(self):
        self.connect()
        cases = [
            ("stop", header(STOP), qs.STOP, STOP),
            ("stop everything", header(STOP_ALL), qs.STOP_ALL, STOP_ALL),
            ("debug toggle", header(14), qs.OTHER, 14),
            ("too short for a command", b"\x01\x00\x00\x00", qs.OTHER, 0),
        ]
        for name, text, kind, command in cases:
            with self.subTest(name):
                self.manager.send(MAILBOX, text)
                m = self.agent.receive(1)
                self.assertEqual((m.kind, m.command), (kind, command))
                with self.assertRaises(qs.TimedOutError):
                    self.agent.receive(0)  # not StateError: nothing waits for an answer
                self.assertIsNone(self.manager.take(0))

    def test_connect_fails_clearly(self):
        for name, timeout, reply, error, text in [
            ("unanswered", 0.1, None, qs.TimedOutError, "no answer to the connect within 100 ms"),
            ("unanswered in whole seconds", 1, None, qs.TimedOutError, "no answer to the connect within 1 seconds"),
            ("refused", 5, header(NAK), qs.RefusedError, "the manager refused the connect"),
        ]:
            with self.subTest(name):
                manager = threading.Thread(target=lambda: self.manager.take() and self.manager.send(MAILBOX, reply))
                if reply is not None:
                    manager.start()
                with self.assertRaises(error) as caught:
                    qs.Agent("py-test", MAILBOX).connect(timeout)
                self.assertEqual(str(caught.exception), text)
                if reply is not None:
                    manager.join()
                while self.manager.take(0) is not None:
                    pass

        for name, agent, text in [
            ("manager's mailbox", qs.Agent("py-test", 1), "mailbox 1 is not an agent's (2 or more)"),
            ("name over 255", qs.Agent("a" * 256, MAILBOX), "an agent's name has 1 to 255 characters"),
            ("empty name", qs.Agent("", MAILBOX), "an agent's name has 1 to 255 characters"),
        ]:
            with self.subTest(name), self.assertRaises(qs.ArgumentError) as caught:
                agent.connect(0.1)
            self.assertEqual(str(caught.exception), text)

        never = qs.Agent("py-test", MAILBOX)
        for name, call in [("receive", lambda: never.receive(0)), ("trap", lambda: never.trap("a/b", 1)),
                           ("disconnect", never.disconnect)]:
            with self.subTest(name), self.assertRaisesRegex(qs.StateError, "not connected"):
                call()

        self.manager.remove()
        with self.assertRaises(qs.NoManagerError) as caught:
            qs.Agent("py-test", MAILBOX).connect(0.1)
        self.assertEqual(str(caught.exception), "no mail queue: is quorvelsmuxd running?")

    def test_trap_requests_the_manager_cannot_take_are_refused(self):
        self.connect()
        for name, record, positions, text in [
            ("record name of 60", "a/" + "b" * 58, [], ""),
            ("positions past 4096 bytes", "a/b", [0] * 960, ""),
            ("text past 4096 bytes", "a/b", [0], "t" * (4096 - 264)),
            ("text with a NUL", "a/b", [], "a\0b"),
        ]:
            with self.subTest(name), self.assertRaisesRegex(qs.ArgumentError, "trap request does not fit"):
                self.agent.trap(record, 1, positions, text)
        self.agent.trap("a/b", 1, [0], "t" * (4096 - 265))  # the largest that fits
        self.assertEqual(len(self.manager.take()), 4096)
        self.assertIsNone(self.manager.take(0), "nothing refused reached the queue")

    def test_a_signal_ends_a_wait_without_limit(self):
        self.connect()
        signal.signal(signal.SIGUSR1, lambda *_: None)
        self.addCleanup(signal.signal, signal.SIGUSR1, signal.SIG_DFL)
        done = threading.Event()
        main = threading.get_ident()

        def interrupt():
            # Again until the receive has ended: a signal that lands before msgrcv waits is lost.
            for _ in range(50):
                if done.wait(0.1):
                    return
                signal.pthread_kill(main, signal.SIGUSR1)
            self.manager.send(MAILBOX, header(STOP))  # so that a faulty receive still returns

        sender = threading.Thread(target=interrupt)
        sender.start()
        try:
            with self.assertRaisesRegex(qs.WaitInterruptedError, "a signal ended the wait"):
                self.agent.receive()
        finally:
            done.set()
            sender.join()


if __name__ == "__main__":
    unittest.main()
