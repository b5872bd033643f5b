"""examples/template_agent.py as the manager starts it, with the test playing the manager on a real
queue: its records, its connect, the sets it takes and refuses, its trap, and each way it stops."""

import os
import signal
import subprocess
import unittest

import support
from support import ACK, CONNECT, DISCONNECT, NAK, STOP, STOP_ALL, TRAP, header, i32, set_request

MAILBOX = 9
THRESHOLD = 4  # zlmSsTempThreshold's position in storsys/system


def setUpModule():
    support.enter_private_ipc_namespace()


def word(number):
    return number.to_bytes(4, "little", signed=True)


class TemplateAgent(unittest.TestCase):
    def setUp(self):
        self.manager = support.Manager()
        self.addCleanup(self.manager.close)
        self.trap = None
        self.registry = os.path.join(self.manager.root, "registry")

    def start(self, *extra):
        """Starts the agent and answers its connect."""
        agent = subprocess.Popen([support.PYTHON, support.TEMPLATE_AGENT, "-m", str(MAILBOX), "-r", self.registry,
                                  "-n", "tmpl", *extra], env=support.python_environ(self.manager.environ()),
                                 stderr=subprocess.PIPE, text=True)
        self.addCleanup(agent.stderr.close)
        self.addCleanup(lambda: agent.poll() is None and agent.kill())
        connect = self.manager.take(30)
        self.assertIsNotNone(connect, "no connect")
        self.assertEqual((i32(connect, 0), i32(connect, 4), connect[8:13]), (MAILBOX, CONNECT, b"tmpl\0"))
        self.manager.send(MAILBOX, header(ACK))
        # Its log says when it took the ACK: a stop sent before that would stop its connect.
        self.early_log = ""
        for line in agent.stderr:
            self.early_log += line
            if "connected as" in line:
                break
        return agent

    def answer_to(self, *set_args, **set_kwargs):
        """The command the agent answers the set with; its trap request, should it come first, is
        kept for later."""
        self.manager.send(MAILBOX, set_request(*set_args, **set_kwargs))
        while True:
            text = self.manager.take()
            if text is None or i32(text, 4) != TRAP:
                return None if text is None else i32(text, 4)
            self.trap = text

    def threshold_on_disk(self):
        view = support.RecordView.read(os.path.join(self.registry, "storsys/system"))
        return view.items[THRESHOLD].value()

    def finish(self, agent):
        """The agent's exit status and its log, once it ended."""
        # Its log is far below a pipe's capacity: waiting first cannot block it. The file's own
        # read keeps what start() had buffered, which communicate() would not.
        agent.wait(timeout=30)
        return agent.returncode, self.early_log + agent.stderr.read()

    def test_serves_its_records_sets_and_trap(self):
        agent = self.start("-t", "3")
        for name, items in [("storsys/system", 8), ("fibre/port.1", 5)]:
            with self.subTest(record=name):
                view = support.RecordView.read(os.path.join(self.registry, name))
                self.assertEqual((view.name, view.owner_mailbox, len(view.items)), (name, MAILBOX, items))

        self.assertEqual(self.answer_to("storsys/system", THRESHOLD, word(60)), ACK)
        self.assertEqual(self.threshold_on_disk(), 45, "phase 1 only judges")
        self.assertEqual(self.answer_to("storsys/system", THRESHOLD, word(60), phase=2), ACK)
        self.assertEqual(self.threshold_on_disk(), 60, "phase 2 rewrites the record")
        self.assertEqual(self.answer_to("fibre/port.1", 4, b"switch-c\0", phase=2), ACK)

        refused = [
            ("out of range", ("storsys/system", THRESHOLD, word(90)), {}),
            ("out of range in phase 2", ("storsys/system", THRESHOLD, word(19)), {"phase": 2}),
            ("the refused text", ("storsys/system", 0, b"refused\0"), {}),
            ("a read-only item", ("storsys/system", 2, word(1)), {}),
            ("an integer of 2 bytes", ("storsys/system", THRESHOLD, b"\x3c\x00"), {}),
            ("no record of its own", ("storsys/nothing", 0, b"x\0"), {}),
            ("a malformed request", ("storsys/system", 0, b""), {"size": 100}),
        ]
        for name, args, kwargs in refused:
            with self.subTest(name):
                self.assertEqual(self.answer_to(*args, **kwargs), NAK)
        self.assertEqual(self.threshold_on_disk(), 60, "a refused commit changes nothing")
        self.assertEqual(support.RecordView.read(os.path.join(self.registry, "fibre/port.1")).items[4].value(),
                         "switch-c")

        trap = self.trap or self.manager.take(30)  # asked for a few seconds after the connect
        self.assertIsNotNone(trap, "no trap request")
        self.assertEqual((i32(trap, 4), trap[112:127], i32(trap, 172), i32(trap, 244)),
                         (TRAP, b"storsys/system\0", 3, 8))
        self.assertEqual([i32(trap, 256 + 4 * k) for k in range(8)], list(range(8)))
        self.assertEqual(trap[288:].rstrip(b"\0"), b"tmpl: trap 3 from storsys/system")

        self.manager.send(MAILBOX, header(STOP))
        self.assertEqual(self.manager.command(), DISCONNECT)
        status, log = self.finish(agent)
        self.assertEqual(status, 0, log)
        for line in ["template-agent: wrote 2 records below " + self.registry,
                     "template-agent: connected as tmpl, mailbox 9",
                     "template-agent: accepted set of storsys/system item 4 (zlmSsTempThreshold)\n",
                     "template-agent: set storsys/system item 4 (zlmSsTempThreshold)\n",
                     "template-agent: refused set phase 1 of storsys/system item 4 (zlmSsTempThreshold): "
                     "value 90 is outside 20 to 70\n",
                     "template-agent: set request refused: size 100 is below the request's own 264\n",
                     "template-agent: sent trap request 3 for storsys/system\n",
                     "template-agent: stop (mail command 1) received\n",
                     "template-agent: disconnected, exiting\n"]:
            self.assertIn(line, log)

    def test_stops_when_told(self):
        for name, stop, disconnects in [
            ("stop", lambda agent: self.manager.send(MAILBOX, header(STOP)), True),
            ("stop everything", lambda agent: self.manager.send(MAILBOX, header(STOP_ALL)), True),
            ("SIGTERM", lambda agent: agent.send_signal(signal.SIGTERM), True),
            ("the queue removed", lambda agent: self.manager.remove(), False),
        ]:
            with self.subTest(name):
                agent = self.start()
                stop(agent)
                if disconnects:
                    self.assertEqual(self.manager.command(), DISCONNECT)
                status, log = self.finish(agent)
                self.assertEqual(status, 0, log)
                self.assertIn("disconnected, exiting", log)

    def test_fails_clearly(self):
        for name, args, env, status, text in [
            ("no manager", ["-m", "5", "-r", self.registry], {"QUORVELSMUXD_ROOT": "/nonexistent"}, 1,
             "no mail queue: is quorvelsmuxd running?"),
            ("the manager's mailbox", ["-m", "1", "-r", self.registry], {}, 2, "mailbox must be a number from 2"),
            ("no registry root", ["-m", "5"], {}, 2, "-r"),
            ("a record that cannot be written", ["-m", "5", "-r", "/proc/registry"], {}, 1, "cannot make /proc/"),
        ]:
            with self.subTest(name):
                done = subprocess.run([support.PYTHON, support.TEMPLATE_AGENT, *args], capture_output=True, text=True,
                                      env=support.python_environ(dict(self.manager.environ(), **env)), timeout=60)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(text, done.stderr)


if __name__ == "__main__":
    unittest.main()
