#!/usr/bin/python3
"""Reads launch contexts that the plug-in's code wrote into real folders with Python's JSON
parser and checks their bytes, for source paths that are hard to escape.

    launch_context_test.py PROBE   (PROBE: the probe program, run through wine)"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PROBE = None


def to_windows(path):
    return "Z:" + path.replace("/", "\\")


def write_context(appdata, source):
    before = time.time_ns() // 1_000_000
    written = subprocess.run(["wine", PROBE, "launch-context", to_windows(appdata), source.hex()],
                             check=True, capture_output=True).stdout
    after = time.time_ns() // 1_000_000
    return written, before, after


class LaunchContext(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kx_launch_context_")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.file = os.path.join(self.root, "KX_Tolvane", "ps_bridge", "launch_context.json")

    def test_parses_back_to_the_source_path(self):
        sources = [
            b"C:\\Users\\user\\AppData\\Roaming\\KX_Tolvane\\ps_bridge\\source_from_photoshop.png",
            b"",
            b"C:\\ends in a backslash\\",
            b'C:\\"quoted"\\x.png',
            b"C:\\line\nfeed\rreturn\\x.png",
            b"C:\\O\x92Brien\\caf\xe9\\x.png",  # code page 1252 bytes, kept as they are
            b"C:\\\x95\x5c\\x.png",  # a double-byte character whose second byte is 0x5C
            b"C:\\slash/and'quote",
        ]
        for source in sources:
            with self.subTest(source=source):
                written, before, after = write_context(self.root, source)
                self.assertEqual(written, to_windows(self.file).encode())
                with open(self.file, "rb") as f:
                    raw = f.read()
                # The file is in the ANSI code page, not UTF-8: read it one byte a character.
                parsed = json.loads(raw.decode("latin-1"))
                self.assertEqual(list(parsed), ["sourcePath", "timestamp"])
                self.assertEqual(parsed["sourcePath"].encode("latin-1"), source)
                self.assertIsInstance(parsed["timestamp"], int)
                self.assertTrue(before <= parsed["timestamp"] <= after)
                self.assertEqual(len(str(parsed["timestamp"])), 13)
                escaped = (source.replace(b"\\", b"\\\\").replace(b'"', b'\\"')
                           .replace(b"\n", b"\\n").replace(b"\r", b"\\r"))
                self.assertEqual(raw, b'{\n  "sourcePath": "' + escaped + b'",\n  "timestamp": '
                                 + str(parsed["timestamp"]).encode() + b"\n}\n")
                self.assertEqual(len(raw), 40 + len(escaped) + 13)

    def test_tab_is_written_raw(self):
        write_context(self.root, b"C:\\a\tb")
        with open(self.file, "rb") as f:
            raw = f.read()
        self.assertIn(b'"sourcePath": "C:\\\\a\tb"', raw)
        # A raw control character is outside strict JSON; lenient readers still take it.
        self.assertRaises(json.JSONDecodeError, json.loads, raw.decode("latin-1"))
        self.assertEqual(json.loads(raw.decode("latin-1"), strict=False)["sourcePath"], "C:\\a\tb")


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=2)
