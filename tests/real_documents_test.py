#!/usr/bin/python3
"""Documents PNG cannot hold, through the whole chain: the plug-in loaded by the stand-in host
under Wine runs a filter, its runner reaches the host through the stand-in PowerShell over
COM, and the host hands the export script to the script engine (tests/tools/script_engine.mjs),
which runs it under node against the model of the host's documents. The script must convert
the duplicate, never the user's document, and leave the workspace as it was.

    real_documents_test.py BUILD_DIR NODE"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

BUILD = None
NODE = None
TESTS = os.path.dirname(os.path.abspath(__file__))

# The user's document, and what the duplicate must go through for PNG to hold it: RGB from
# CMYK and Lab, 16 bits from 32, nothing for 8-bit RGB. A second document, opened later, is
# there too: the host activates the latest one left when the active one closes, so only the
# script can make the user's own the active one again.
CASES = [
    ("CMYK 8-bit", {"kind": "cmyk", "depth": 8, "layers": 3},
     [{"mode": "rgb"}], {"kind": "rgb", "depth": 8}),
    ("Lab", {"kind": "lab", "depth": 8, "layers": 1},
     [{"mode": "rgb"}], {"kind": "rgb", "depth": 8}),
    ("RGB 32-bit", {"kind": "rgb", "depth": 32, "layers": 2},
     [{"depth": 16}], {"kind": "rgb", "depth": 16}),
    ("RGB 8-bit", {"kind": "rgb", "depth": 8, "layers": 2}, [], {"kind": "rgb", "depth": 8}),
]
OTHER = {"kind": "rgb", "depth": 8, "layers": 1}
# The export's copy, by the name the script gives it, and what the model saw happen to it.
COPY = "KX_Tolvane export"
EVENTS = ["duplicate doc1 merged as " + COPY, "flatten " + COPY + ": 1 layer", "saveAs " + COPY,
          "close " + COPY]


def win(path):
    return "Z:" + path.replace("/", "\\")


def plugin():
    """The plug-in built here, or the build the tests' KX_TEST_PLUGIN names (a Windows path)."""
    return os.environ.get("KX_TEST_PLUGIN") or win(os.path.join(BUILD, "bin",
                                                                "KX_Tolvane_Filter.8bf"))


def png_chunks(data):
    """The chunks of a PNG file, each checked against its CRC."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    chunks, at = [], 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if crc != zlib.crc32(kind + body):
            raise ValueError("bad CRC in " + kind.decode("latin1"))
        chunks.append((kind, body))
        at += 12 + length
    return chunks


class RealDocuments(unittest.TestCase):
    def run_filter(self, document, appdata="appdata", locale=None):
        """A filter run on the document; APPDATA is the folder `appdata` below the test's root,
        and `locale`, when given, is the Wine process's (ja_JP.UTF-8: code page 932)."""
        root = tempfile.mkdtemp(prefix="kx_documents_")
        self.addCleanup(shutil.rmtree, root, True)
        folders = {name: os.path.join(root, name)
                   for name in ("state", "on-path", "engine", "home")}
        folders["appdata"] = os.path.join(root, appdata)
        for name in ("state", "on-path", "engine"):
            os.makedirs(folders[name])
        shutil.copy(os.path.join(BUILD, "bin", "standin-companion", "KX_Tolvane.exe"),
                    folders["on-path"])
        engine = subprocess.Popen(
            [NODE, os.path.join(TESTS, "tools", "script_engine.mjs"), folders["engine"],
             json.dumps([document, OTHER]), "0", "240"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: engine.poll() is None and engine.kill())
        search = ";".join([win(folders["on-path"]), "C:\\windows\\system32", "C:\\windows"])
        host = subprocess.run(
            ["bash", os.path.join(TESTS, "..", "scripts", "wine-run.sh"),
             os.path.join(BUILD, "bin", "kx_host.exe"),
             "--env", "APPDATA=" + win(folders["appdata"]),
             "--env", "USERPROFILE=" + win(folders["home"]), "--env", "PATH=" + search,
             "--env", "KX_STANDIN_STATE=" + win(folders["state"]),
             "--env", "KX_STANDIN_PROGIDS=*", "--env", "KX_STANDIN_DOCUMENT=1",
             "--env", "KX_STANDIN_SCRIPT_ENGINE=" + win(folders["engine"]),
             "--env", "LOCALAPPDATA=", "--env", "ProgramFiles=", "--env", "ProgramFiles(x86)=",
             plugin(), "1", "2", "3", "5"],
            capture_output=True, timeout=180,
            env=dict(os.environ, **({"LC_ALL": locale} if locale else {})))
        with open(os.path.join(folders["engine"], "stop"), "wb"):
            pass
        engine_output = engine.communicate(timeout=30)[0]
        self.assertEqual(engine.returncode, 0, engine_output)
        self.assertEqual(host.returncode, 0, host.stdout)
        return folders, host

    def test_documents_png_cannot_hold_are_exported_from_a_converted_duplicate(self):
        for name, document, conversions, png in CASES:
            with self.subTest(name):
                folders, host = self.run_filter(document)
                bridge = os.path.join(folders["appdata"], "KX_Tolvane", "ps_bridge")
                source = win(bridge) + "\\source_from_photoshop.png"
                with open(os.path.join(bridge, "kx_tolvane_filter_trace.log"), "rb") as f:
                    messages = [line.split(" ", 1)[1] for line in f.read().decode().splitlines()]
                self.assertIn("ExportActivePhotoshopDocumentToPng result=1", messages)
                with open(os.path.join(bridge, "source_from_photoshop.png"), "rb") as f:
                    chunks = png_chunks(f.read())
                self.assertEqual([kind for kind, _ in chunks], [b"IHDR", b"IDAT", b"IEND"])
                with open(os.path.join(bridge, "launch_context.json"), "rb") as f:
                    self.assertEqual(json.loads(f.read())["sourcePath"], source)
                with open(os.path.join(folders["state"], "photoshop.log"), "rb") as f:
                    self.assertEqual(f.read().decode().splitlines(), ["saved " + source])

                # The script ran once, in the engine, and what it did there.
                self.assertEqual(sorted(os.listdir(folders["engine"])),
                                 ["request_1.jsx", "response_1.txt", "seen_1.json", "stop"])
                with open(os.path.join(folders["engine"], "seen_1.json"), "rb") as f:
                    seen = json.loads(f.read())
                self.assertEqual(seen.get("value"), source, seen.get("error"))
                self.assertEqual(seen["conversions"],
                                 [dict(document=COPY, **c) for c in conversions])
                self.assertEqual(seen["saved"], [dict(path=source, asCopy=True,
                                                      extension="lowercase", **png)])
                # No document left open but the user's (and the other one), the user's own
                # active again and as it was, unsaved changes none, dialogs as they were.
                self.assertEqual(seen["open"], [
                    dict(name="doc1", saved=True, **document),
                    dict(name="doc2", saved=True, **OTHER)])
                self.assertEqual(seen["active"], "doc1")
                self.assertEqual(seen["displayDialogs"], "all")
                # The copy holds the merged image alone, one layer, whatever the document has.
                self.assertEqual(seen["events"], EVENTS)

    def test_folders_whose_characters_end_in_a_backslash_byte(self):
        # In code page 932 表 is 0x95 0x5C and ソ 0x83 0x5C; Cyrillic is there too, and in no
        # form in 1252. The engine runs the script as node reads JavaScript and saves where
        # the literal says.
        appdata = os.path.join("\u8868n", "\u30bd1", "\u8868x1", "\u042e\u043b\u0438\u044f")
        document = {"kind": "rgb", "depth": 8, "layers": 4}
        folders, host = self.run_filter(document, appdata, "ja_JP.UTF-8")
        bridge = os.path.join(folders["appdata"], "KX_Tolvane", "ps_bridge")
        source = win(bridge) + "\\source_from_photoshop.png"
        with open(os.path.join(bridge, "kx_tolvane_filter_trace.log"), "rb") as f:
            messages = [line.split(" ", 1)[1]
                        for line in f.read().decode("cp932").splitlines()]
        self.assertIn("ExportActivePhotoshopDocumentToPng result=1", messages)
        with open(os.path.join(bridge, "source_from_photoshop.png"), "rb") as f:
            self.assertEqual([kind for kind, _ in png_chunks(f.read())],
                             [b"IHDR", b"IDAT", b"IEND"])
        # The launch context is parsed as bytes, as the companion's reader parses it, and its
        # path is in the file-API code page, 932 here.
        with open(os.path.join(bridge, "launch_context.json"), "rb") as f:
            path_bytes = json.loads(f.read().decode("latin1"))["sourcePath"].encode("latin1")
        self.assertEqual(path_bytes.decode("cp932"), source)
        with open(os.path.join(folders["state"], "photoshop.log"), "rb") as f:
            self.assertEqual(f.read().decode().splitlines(), ["saved " + source])
        with open(os.path.join(folders["engine"], "request_1.jsx"), "rb") as f:
            script = f.read()
        self.assertTrue(all(0x20 <= byte <= 0x7e for byte in script), script)
        with open(os.path.join(folders["engine"], "seen_1.json"), "rb") as f:
            seen = json.loads(f.read())
        self.assertEqual(seen.get("value"), source, seen.get("error"))
        self.assertEqual(seen["saved"], [dict(path=source, asCopy=True, extension="lowercase",
                                              kind="rgb", depth=8)])
        self.assertEqual(seen["events"], EVENTS)


if __name__ == "__main__":
    NODE = sys.argv.pop(2)
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
