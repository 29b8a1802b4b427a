#!/usr/bin/python3
"""The demo as a newcomer runs it, `bash scripts/demo.sh` in a fresh copy of the sources: it
builds, makes its Wine prefix and hands this run's image over on its first run, and says what
happened. A run in which Photoshop's scripts fail ends with a status other than 0 and one line
that says why, and shows no tool's complaint about a file the run did not leave.

    demo_test.py SOURCE_DIR"""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

SOURCE = None

# What a tool prints when it is handed a file that is not there (sed, cat, ls, bash's <).
MISSING_FILE = re.compile(r"No such file|can't read|cannot access|cannot open")
FAILED = "== The demo failed: no image was handed over: "


def png_pixels(data):
    """Width, height and pixel rows of an 8-bit PNG, read by the format's own rules: the
    signature, chunks whose CRCs hold, IHDR first, IEND last, and image data that inflates to
    one filter byte and the samples of each row."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    at, chunks = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"bad CRC in {kind!r}")
        chunks.append((kind, body))
        at += 12 + length
    if chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        raise ValueError("IHDR or IEND out of place")
    width, height, depth, colour = struct.unpack(">IIBB", chunks[0][1][:10])
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    pixels = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    if depth != 8 or len(pixels) != height * (1 + width * channels):
        raise ValueError("image data does not fit the header")
    return width, height


class Demo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kx_demo_")
        cls.clone = os.path.join(cls.root, "clone")
        os.makedirs(cls.clone)
        files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others",
                                "--exclude-standard"], cwd=SOURCE, check=True,
                               capture_output=True).stdout
        tar = subprocess.run(["tar", "--null", "-T", "-", "-cf", "-"], cwd=SOURCE, input=files,
                             check=True, capture_output=True).stdout
        subprocess.run(["tar", "-xf", "-", "-C", cls.clone], input=tar, check=True)
        cls.bridge = os.path.join(cls.clone, "build", "demo", "AppData", "Roaming",
                                  "KX_Tolvane", "ps_bridge")
        cls.image = os.path.join(cls.bridge, "source_from_photoshop.png")
        cls.image_win = "Z:" + cls.image.replace("/", "\\")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, True)

    def demo(self, **extra):
        # Nothing of the test command's own set-up may reach the demo: it chooses its folders
        # and its prefix itself, as it does for a newcomer.
        env = {k: v for k, v in os.environ.items()
               if k not in ("KX_BUILD", "WINEPREFIX") and not k.startswith("KX_STANDIN_")}
        env.update(extra)
        started = time.monotonic()
        run = subprocess.run(["bash", "scripts/demo.sh"], cwd=self.clone, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print(f"demo {extra or ''}: exit {run.returncode} after {time.monotonic() - started:.0f} s")
        lines = run.stdout.splitlines()
        self.assertEqual([line for line in lines if MISSING_FILE.search(line)], [], run.stdout)
        return run.returncode, lines, run.stdout

    def test_1_first_run_in_a_new_prefix_hands_the_image_over(self):
        prefix = os.path.join(self.clone, "build", "wineprefix")
        self.assertFalse(os.path.exists(prefix))
        status, lines, out = self.demo()
        self.assertEqual(status, 0, out)
        self.assertTrue(os.path.isfile(os.path.join(prefix, "system.reg")), out)

        with open(self.image, "rb") as f:
            self.assertGreater(png_pixels(f.read())[0], 0)
        with open(os.path.join(self.bridge, "launch_context.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["sourcePath"], self.image_win)
        self.assertEqual(lines[-1], "== This run's image was handed over: "
                         f"{self.image} ({os.path.getsize(self.image)} bytes).")
        # The lines that explain the run: each selector named with its result, the first
        # ProgID reaching the stand-in Photoshop, which saved the image, and the companion
        # application started with the context complete.
        for selector, name in ((1, "parameters"), (2, "prepare"), (3, "start"), (5, "finish")):
            self.assertEqual(len([line for line in lines if re.fullmatch(
                rf"   call \d selector={selector} \({name}\) result=0 .*", line)]), 1, out)
        self.assertEqual([line for line in lines if line.startswith("   tried ")],
                         ["   tried Photoshop.Application.220 ran"])
        self.assertIn(f"   photoshop: saved {self.image_win}", lines)
        self.assertTrue(any(line.endswith(" ExportActivePhotoshopDocumentToPng result=1")
                            for line in lines), out)
        at = lines.index("== The companion application was started as: Z:"
                         + os.path.join(self.clone, "build", "demo", "AppData", "Local",
                                        "Programs", "KX_Tolvane", "KX_Tolvane.exe")
                         .replace("/", "\\"))
        self.assertEqual(lines[at + 1:at + 3], [
            "   with the arguments: --kx-from-photoshop",
            "   and found the launch context complete when it started."])

    def test_2_run_whose_export_fails_says_so_and_fails(self):
        # Photoshop's scripts all fail (the stand-in's own setting, read from the environment
        # it is started with): the companion application still starts, with no image.
        status, lines, out = self.demo(KX_STANDIN_JS_FAILS="1")
        self.assertEqual(status, 1, out)
        self.assertFalse(os.path.exists(self.image))
        # A script that fails inside the Photoshop that answered ends the runner with its own
        # status, 5, and no other Photoshop is asked.
        self.assertEqual([line for line in lines if line.startswith(FAILED)], [
            FAILED + "Photoshop did not export the document (RunJsxInPhotoshop exit=5: the "
            "export script failed in Photoshop); see what the stand-ins did above."])
        self.assertEqual([line for line in lines if line.startswith("   tried ")],
                         ["   tried Photoshop.Application.220 error"])
        self.assertEqual(lines[-1][:len(FAILED)], FAILED)
        self.assertNotIn("== This run's image was handed over", out)
        self.assertIn("   photoshop: error: the script failed", lines)


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main(verbosity=2)
