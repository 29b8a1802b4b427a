#!/usr/bin/python3
"""A start selector on a full volume: the plug-in loaded by the stand-in host under Wine, with
its bridge folder on a small tmpfs filled to the last page (or, where no volume can be mounted,
with the files it creates there linked to /dev/full, which fails every write as a full disk
does). Nothing it writes may be taken for whole: no script runs, the launch context is traced
as missing, the earlier context stays as it was, and no temporary file is left.

    full_disk_test.py BUILD_DIR"""

import errno
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = None
EARLIER_CONTEXT = b'{\n  "sourcePath": "earlier",\n  "timestamp": 1\n}\n'


def win(path):
    return "Z:" + path.replace("/", "\\")


def plugin():
    """The plug-in built here, or the build the tests' KX_TEST_PLUGIN names (a Windows path)."""
    return os.environ.get("KX_TEST_PLUGIN") or win(os.path.join(BUILD, "bin",
                                                                "KX_Tolvane_Filter.8bf"))


def volume_is_full(folder):
    probe = os.path.join(folder, "probe")
    try:
        with open(probe, "wb") as f:
            f.write(b"x")
            f.flush()
            os.fsync(f.fileno())
        return False
    except OSError as e:
        return e.errno == errno.ENOSPC
    finally:
        if os.path.exists(probe):
            os.remove(probe)


class FullDisk(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kx_full_")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.volume = os.path.join(self.root, "volume")
        os.makedirs(self.volume)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", self.volume],
                                 capture_output=True).returncode == 0
        if mounted:
            self.addCleanup(subprocess.run, ["umount", "-l", self.volume], capture_output=True)
        self.mounted = mounted
        self.bridge = os.path.join(self.volume, "appdata", "KX_Tolvane", "ps_bridge")
        os.makedirs(self.bridge)
        self.state = os.path.join(self.root, "state")
        self.on_path = os.path.join(self.root, "on-path")
        os.makedirs(self.state)
        os.makedirs(self.on_path)
        shutil.copy(os.path.join(BUILD, "bin", "standin-companion", "KX_Tolvane.exe"),
                    self.on_path)
        # Logs that hold a line already keep a page of their own, so appending to them still
        # works when the volume has no page left: the trace shows what happened.
        for log in ("kx_tolvane_filter_trace.log", "plugin_trace.log"):
            with open(os.path.join(self.bridge, log), "wb") as f:
                f.write(b"0 earlier line\n")
        with open(os.path.join(self.bridge, "launch_context.json"), "wb") as f:
            f.write(EARLIER_CONTEXT)
        if mounted:
            filler = os.open(os.path.join(self.volume, "filler"), os.O_WRONLY | os.O_CREAT)
            try:
                while os.write(filler, b"\0" * 4096) > 0:
                    pass
            except OSError as e:
                self.assertEqual(e.errno, errno.ENOSPC)
            finally:
                os.close(filler)
            self.assertTrue(volume_is_full(self.volume))
        else:
            # The scripts are made anew, never written through what stands at their names, so
            # only the launch context's temporary file can be linked: the export runs.
            print("no tmpfs could be mounted here: the launch context's temporary file is "
                  "linked to /dev/full")
            os.symlink("/dev/full", os.path.join(self.bridge, "launch_context.json.tmp"))

    def test_nothing_partial_is_used_or_left(self):
        home = os.path.join(self.root, "home")
        search = ";".join([win(self.on_path), "C:\\windows\\system32", "C:\\windows"])
        # Through the wrapper CTest uses, so that a service Wine starts meanwhile cannot hold
        # the output open.
        wine_run = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                                "wine-run.sh")
        host = subprocess.run(
            ["bash", wine_run, os.path.join(BUILD, "bin", "kx_host.exe"),
             "--env", "APPDATA=" + win(os.path.join(self.volume, "appdata")),
             "--env", "USERPROFILE=" + win(home), "--env", "PATH=" + search,
             "--env", "KX_STANDIN_STATE=" + win(self.state),
             "--env", "KX_STANDIN_PROGIDS=*", "--env", "KX_STANDIN_DOCUMENT=1",
             # Only the bare name leads to it: Wine's own install folders hold no companion.
             "--env", "LOCALAPPDATA=", "--env", "ProgramFiles=", "--env", "ProgramFiles(x86)=",
             plugin(), "3"],
            capture_output=True, timeout=120)
        self.assertEqual(host.returncode, 0, host.stdout)
        self.assertEqual(host.stdout.decode().splitlines()[1],
                         "call 1 selector=3 result=0 changed=64-71:0000000000000000,"
                         "76-83:0000000000000000,116-123:0000000000000000 data=same")

        source = win(self.bridge) + "\\source_from_photoshop.png"
        with open(os.path.join(self.bridge, "kx_tolvane_filter_trace.log"), "rb") as f:
            lines = f.read().decode().splitlines()
        messages = [line.split(" ", 1)[1] for line in lines[1:]]
        if self.mounted:
            export = [
                # The export script could not be written whole, so PowerShell never ran it.
                "RunJsxInPhotoshop refused to run: kx_bridge_exec.jsx could not be written and "
                "held: WriteFile error=112",
                "ExportActivePhotoshopDocumentToPng result=0"]
        else:
            export = ["ExportActivePhotoshopDocumentToPng result=1"]
        self.assertEqual(messages, [
            "PluginMain selector=3 HOME=" + win(home),
            "PreparePhotoshopBridgeContext source=" + source,
        ] + export + [
            # ERROR_DISK_FULL, from the write of the temporary file.
            "WriteLaunchContext could not put the launch context in place: error=112",
            "launch_context_exists=0",
            "LaunchKXTolvaneApp begin",
            'Launch preferred success: start "" "' + win(self.on_path) +
            '\\KX_Tolvane.exe" --kx-from-photoshop >NUL 2>&1',
        ])
        self.assertEqual(os.path.exists(os.path.join(self.state, "powershell.log")),
                         not self.mounted)
        with open(os.path.join(self.bridge, "launch_context.json"), "rb") as f:
            self.assertEqual(f.read(), EARLIER_CONTEXT)
        left = sorted(os.listdir(self.bridge))
        self.assertEqual(left, ["kx_tolvane_filter_trace.log", "launch_context.json",
                                "plugin_trace.log"] +
                         ([] if self.mounted else ["source_from_photoshop.png"]))


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
