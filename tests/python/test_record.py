"""Records of the Python module against what the daemon makes of them: the file read back by an
independent reader, the bytes the C library writes for the same records, the values a set may
bring and what the format cannot hold."""

import importlib.util
import os
import subprocess
import unittest

import quorvelsmux as qs

import support

MAILBOX = 7


def controller():
    # The model's capacity of 30 leaves its slot to be aligned.
    return support.controller(MAILBOX, model_capacity=30)


class RecordFile(unittest.TestCase):
    def setUp(self):
        self.scratch = support.Scratch()
        self.addCleanup(self.scratch.close)
        self.root = os.path.join(self.scratch.path, "registry")

    def test_written_record_reads_back_as_built(self):
        r = controller()
        old_mask = os.umask(0o077)
        try:
            r.write(self.root)
        finally:
            os.umask(old_mask)
        file = os.path.join(self.root, "array/ctlr.2")
        self.assertEqual(os.stat(file).st_mode & 0o7777, 0o644, "whatever the umask")
        self.assertEqual(os.stat(os.path.join(self.root, "array")).st_mode & 0o7777, 0o755)
        self.assertEqual(os.stat(self.root).st_mode & 0o7777, 0o755)

        view = support.RecordView.read(file)
        self.assertEqual(view.name, "array/ctlr.2")
        self.assertEqual(r.name, "array/ctlr.2", "the name sets and traps carry")
        self.assertEqual(view.path, file)
        self.assertEqual((view.owner_mailbox, view.index), (MAILBOX, [2]))
        self.assertEqual([i.value() for i in view.items], ["Zelmar 4250", 64, -2, b"\x5a\x00\x4c", "1.3.6.1.4.1.619"])
        self.assertEqual([i.type for i in view.items], [qs.STRING, qs.UNSIGNED, qs.SIGNED, qs.RAW, qs.OID])
        self.assertEqual([i.access for i in view.items], [qs.READ_WRITE, qs.READ_ONLY, 0, 0, 0])
        self.assertEqual([i.max_length for i in view.items], [30, 4, 4, 8, 32])
        self.assertEqual([i.cur_length for i in view.items], [11, 4, 4, 3, 15])
        self.assertEqual([i.slot for i in view.items], [0, 32, 36, 40, 48], "4-byte aligned slots of the capacity")
        self.assertEqual((r.find("zlmDaCtlrSerial"), r.find("zlmNothing")), (3, None))
        self.assertEqual((r.item_name(4), r.item_name(5), r.items()), ("zlmDaCtlrPolicy", None, 5))
        first_size = os.path.getsize(file)

        # A value set and written again: the reader sees the new one and the layout is kept.
        r.set_value(0, b"Zelmar 9000\0")
        r.set_value(3, b"\x01\x02\x03\x04\x05")
        r.disable(2)
        r.write(self.root)
        view = support.RecordView.read(file)
        self.assertEqual((view.items[0].value(), view.items[0].cur_length), ("Zelmar 9000", 11))
        self.assertEqual(view.items[3].value(), b"\x01\x02\x03\x04\x05")
        self.assertEqual(r.value(3), b"\x01\x02\x03\x04\x05")
        self.assertEqual(r.value(0), b"Zelmar 9000\0", "a text as a set carries it")
        self.assertEqual([i.status for i in view.items], [1, 1, 0, 1, 1])
        self.assertEqual(os.path.getsize(file), first_size, "the capacities keep the layout")
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "array"))), ["ctlr.2"], "no temporary file left")

    def test_same_bytes_as_the_c_library(self):
        # The C++ example agent writes its records with the C library before it looks for the
        # manager's queue; with no queue key below its root it exits after writing them.
        agent = os.environ.get("QSMUX_EXAMPLE_AGENT", "")
        if not os.access(agent, os.X_OK):
            self.skipTest("QSMUX_EXAMPLE_AGENT names no built quorvelsmux-agent")
        env = dict(os.environ, QUORVELSMUXD_ROOT=self.scratch.path)
        done = subprocess.run([agent, "-m", "5", "-r", self.root, "-s", "storsys", "-s", "fibre", "-s", "scsi"],
                              env=env, capture_output=True, text=True, timeout=60)
        self.assertIn("no mail queue", done.stderr)
        names = ["storsys/system", "fibre/port.1", "scsi/dev.2.3"]
        written_by_c = {}
        for name in names:
            with open(os.path.join(self.root, name), "rb") as stream:
                written_by_c[name] = stream.read()
        subprocess.run(["rm", "-r", self.root], check=True)

        spec = importlib.util.spec_from_file_location("template_agent", support.TEMPLATE_AGENT)
        template = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(template)
        device = qs.Record("scsi/dev", 5)  # two index numbers and a disabled item
        device.set_index([2, 3])
        device.add_signed("zlmScsiDevType", 5, qs.READ_ONLY)
        device.add_string("zlmScsiDevVendor", "ZELMAR", 0, qs.READ_ONLY)
        device.add_string("zlmScsiDevProduct", "ZCD-32 CD-ROM", 0, qs.READ_ONLY)
        device.disable(device.add_raw("zlmScsiDevInquiry", b"\x05\x80\x02\x02\x1f", 0, qs.READ_ONLY))
        device.add_signed("zlmScsiDevState", 1)
        for record in template.build_records(5) + [device]:
            record.write(self.root)
        for name in names:
            with self.subTest(record=name), open(os.path.join(self.root, name), "rb") as stream:
                self.assertEqual(stream.read(), written_by_c[name])

    def test_what_the_format_cannot_hold_is_refused(self):
        r = qs.Record("storsys/system", MAILBOX)
        cases = [
            ("item name over 60", lambda: r.add_string("n" * 61, "x"), "longer than 60"),
            ("item without a name", lambda: r.add_signed("", 1), "needs a name"),
            ("text over its capacity", lambda: r.add_string("zlmSsName", "longer than four", 4), "does not fit"),
            ("text with a NUL", lambda: r.add_string("zlmSsName", "a\0b"), "holds a NUL"),
            ("raw bytes over their capacity", lambda: r.add_raw("zlmSsAssetTag", b"12345", 4), "do not fit"),
            ("OID of words", lambda: r.add_oid("zlmSsPolicyId", "not.an.oid"), "no dotted object identifier"),
            ("unknown access", lambda: r.add_signed("zlmSsFan", 1, 7), "access 7 is unknown"),
            ("unsigned below 0", lambda: r.add_unsigned("zlmSsUptime", -1), "no 32-bit unsigned"),
            ("signed over 32 bits", lambda: r.add_signed("zlmSsFan", 2**31), "no 32-bit signed"),
            ("sixteen index numbers", lambda: r.set_index([0] * 16), "at most 15 numbers"),
            ("disable past the items", lambda: r.disable(0), "no item at position 0"),
            ("value past the items", lambda: r.value(0), "no item at position 0"),
        ]
        for name, call, reason in cases:
            with self.subTest(name):
                with self.assertRaises(qs.ArgumentError) as caught:
                    call()
                self.assertIn(reason, str(caught.exception))
        self.assertEqual(r.items(), 0, "nothing refused was added")

        deep = qs.Record("d" * 120 + "/x", MAILBOX)
        long_name = qs.Record("storsys/" + "s" * 60, MAILBOX)
        for record, root, error, reason in [
            (deep, self.root, qs.ArgumentError, "File name too long"),
            (long_name, self.root, qs.ArgumentError, "File name too long"),
            (controller(), "", qs.ArgumentError, "no registry root"),
            (controller(), os.path.join(self.scratch.path, "file"), qs.SystemCallError, "cannot make"),
        ]:
            with self.subTest(record=record.name[:20], root=root):
                open(os.path.join(self.scratch.path, "file"), "w").close()
                with self.assertRaises(error) as caught:
                    record.write(root)
                self.assertIn(reason, str(caught.exception))
        self.assertFalse(os.path.exists(self.root), "nothing is made for a record the format cannot hold")


class Values(unittest.TestCase):
    """What a set may carry into each item: the bytes are all there is to judge. The cases are the
    C library's, so that both judge alike."""

    def test_judged_by_their_bytes(self):
        cases = [
            ("text with its NUL", 0, b"new model\0", ""),
            ("text cut without its NUL", 0, b"new model", "not terminated"),
            ("text with a NUL inside", 0, b"new\0model\0", "holds a NUL"),
            ("text beyond the capacity", 0, b"x" * 32 + b"\0", "exceeds the capacity of 30"),
            ("read-only item", 1, b"\1\0\0\0", "read-only"),
            ("disabled item", 2, b"\1\0\0\0", "disabled"),
            ("raw bytes within the capacity", 3, bytes(range(8)), ""),
            ("raw bytes beyond the capacity", 3, b"r" * 9, "exceeds the capacity"),
            ("dotted OID", 4, b"1.3.6\0", ""),
            ("OID with a trailing dot", 4, b"1.3.\0", "not a dotted"),
            ("OID with a leading dot", 4, b".1.3\0", "not a dotted"),
            ("OID of words", 4, b"iso.org\0", "not a dotted"),
            ("OID cut without its NUL", 4, b"1.3.6", "not terminated"),
            ("no item there", 5, b"\1\0\0\0", "no item at position 5"),
            ("no value at all", 0, None, "no value"),
        ]
        r = controller()
        r.disable(2)
        for name, position, value, reason in cases:
            with self.subTest(name):
                if not reason:
                    r.check_value(position, value)
                    continue
                with self.assertRaises(qs.ArgumentError) as caught:
                    r.check_value(position, value)
                self.assertIn(reason, str(caught.exception))

    def test_integer_needs_four_bytes(self):
        r = qs.Record("storsys/system", MAILBOX)
        r.add_signed("zlmSsTempThreshold", 45)
        r.check_value(0, b"\x33\0\0\0")
        with self.assertRaisesRegex(qs.ArgumentError, "value of 3 bytes is no 32-bit integer"):
            r.check_value(0, b"51\0")

    def test_refused_value_leaves_the_item(self):
        r = controller()
        with self.assertRaises(qs.ArgumentError):
            r.set_value(0, b"no terminator")
        self.assertEqual(r.value(0), b"Zelmar 4250\0")


if __name__ == "__main__":
    unittest.main()
