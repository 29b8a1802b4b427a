#!/usr/bin/python3
"""The runner script the plug-in writes, checked by real PowerShell 7 (pwsh) and run by the
stand-in PowerShell under Wine on the same table of Photoshops.

pwsh reads the exact bytes the plug-in's own builder gives (through kx_probe), decoded from
the ANSI code page as Windows PowerShell 5.1 decodes a script without a byte-order mark: its
parser must find no error and read $jsxPath's literal as the path. Then the script runs with
New-Object, Start-Sleep and the Stopwatch shadowed (powershell/harness.ps1), and the stand-in
PowerShell runs the same script against the stand-in host configured the same way; both must
end with the same status after the same tries, and hand DoJavaScriptFile the same arguments.

    runner_script_test.py BUILD_DIR
Without pwsh the test says so and ends with 77 (CTest reports it skipped)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = None
HERE = os.path.dirname(os.path.abspath(__file__))
PWSH = shutil.which("pwsh", path=os.pathsep.join(
    [os.environ.get("PATH", ""), os.path.expanduser("~/.dotnet/tools")]))
# The versioned names newest first; the unversioned one, whose version the registry decides,
# last.
KNOWN = ["Photoshop.Application.%d" % v for v in range(220, 120, -10)] + [
    "Photoshop.Application"]
RPC_E_CALL_REJECTED = -2147418111
RPC_E_SERVERCALL_RETRYLATER = -2147417846
# Every call is made with no script arguments and execution mode 1, psNeverShowDebugger
# (Photoshop's scripting reference), so that an error in the script comes back as the call's
# error rather than opening the debugger. PowerShell passes $null as VT_EMPTY.
CALL_AS_ASKED = "arguments=null mode=1"
CALL_AS_RECEIVED = "arguments=empty mode=1"


def ansi_1252(data):
    """Bytes as Windows decodes them in code page 1252: the five bytes Python leaves undefined
    become the control characters of the same number, as MultiByteToWideChar makes them."""
    return "".join(chr(b) if b in (0x81, 0x8D, 0x8F, 0x90, 0x9D) else bytes([b]).decode("cp1252")
                   for b in data)


def win(path):
    return "Z:" + path.replace("/", "\\")


def probe(*args):
    return subprocess.run(["wine", os.path.join(BUILD, "bin", "kx_probe.exe")] + list(args),
                          capture_output=True, check=True, timeout=60).stdout


def runner_script(jsx_path_bytes, ids=()):
    return probe("runner-script", jsx_path_bytes.hex(), *ids)


def pwsh(script, *args):
    done = subprocess.run([PWSH, "-NoProfile", "-NonInteractive", "-File",
                           os.path.join(HERE, "powershell", script)] + list(args),
                          capture_output=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError(done.stderr.decode(errors="replace"))
    return json.loads(done.stdout.decode("utf-8"))


def write_as_powershell_reads(folder, script_bytes):
    """The script as Windows PowerShell 5.1 would see its characters, stored with a byte-order
    mark so that pwsh reads the very same characters."""
    path = os.path.join(folder, "kx_bridge_exec.ps1")
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        f.write(ansi_1252(script_bytes))
    return path


# Paths a user's folder can hold, from the quoting rules of PowerShell's single-quoted
# strings: ' and the typographic single quotes (0x91 0x92 0x82 in 1252) end the literal and
# must be doubled; $, backtick and double quotes mean nothing there; spaces and other
# non-ASCII bytes stand as they are.
PATHS = [
    ("plain", b"C:\\Users\\user\\AppData\\Roaming\\KX_Tolvane\\ps_bridge\\kx_bridge_exec.jsx"),
    ("spaces", b"C:\\Users\\Ann Lee\\kx_bridge_exec.jsx"),
    ("single quote", b"C:\\Users\\O'Brien\\kx_bridge_exec.jsx"),
    ("two single quotes", b"C:\\a''b\\'\\kx_bridge_exec.jsx"),
    ("typographic quotes", b"C:\\\x91left\x92right\x82low\\kx_bridge_exec.jsx"),
    ("dollar and backtick", b"C:\\$env:x\\`n`$(y)\\kx_bridge_exec.jsx"),
    ("double quotes and semicolon", b"C:\\\"a\"; exit 9\\kx_bridge_exec.jsx"),
    ("non-ASCII", b"C:\\J\xfcrgen \xc9lise\\\x81\\kx_bridge_exec.jsx"),
    ("trailing quote", b"C:\\x'"),
]


@unittest.skipIf(PWSH is None, "no pwsh")
class ParsedByPowerShell(unittest.TestCase):
    def test_literal_is_the_path_for_every_name(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, path in PATHS:
                for ids in ((), ("Photoshop.Application.190", "Photoshop.Application")):
                    with self.subTest(name=name, ids=ids):
                        script = write_as_powershell_reads(folder, runner_script(path, ids))
                        parsed = pwsh("parse.ps1", script)
                        self.assertEqual(parsed["errors"], [])
                        self.assertEqual(parsed["kind"], "SingleQuoted")
                        self.assertEqual(parsed["value"], ansi_1252(path))


# Photoshops as the stand-in host can be configured, and what the runner must make of each:
# its exit status and its tries in order (a run of busy tries counted as one).
CASES = [
    ("first answers and saves", {"answering": ["*"]}, 0, ["Photoshop.Application.220 ran"]),
    ("only an old version", {"answering": ["Photoshop.Application.130"]}, 0,
     ["%s none" % i for i in KNOWN[:-2]] + ["Photoshop.Application.130 ran"]),
    ("only the unversioned name", {"answering": ["Photoshop.Application"]}, 0,
     ["%s none" % i for i in KNOWN[:-1]] + ["Photoshop.Application ran"]),
    ("no document", {"answering": ["*"], "document": False}, 4,
     ["Photoshop.Application.220 ran"]),
    # The script failed in the Photoshop that answered: no other is asked to run it again.
    ("script fails", {"answering": ["*"], "fails": True}, 5, ["Photoshop.Application.220 error"]),
    ("script fails in the second", {"answering": ["Photoshop.Application.210",
                                                  "Photoshop.Application.200"], "fails": True},
     5, ["Photoshop.Application.220 none", "Photoshop.Application.210 error"]),
    ("nobody answers", {"answering": []}, 2, ["%s none" % i for i in KNOWN]),
    # Both of a busy server's answers are waited out. Only real PowerShell meets the second:
    # Wine's COM gives every client RPC_E_CALL_REJECTED.
    ("busy for 3 s", {"answering": ["*"], "busyMs": 3000}, 0,
     ["Photoshop.Application.220 busy", "Photoshop.Application.220 ran"]),
    ("busy for 3 s, retry later", {"answering": ["*"], "busyMs": 3000,
                                   "busyCode": RPC_E_SERVERCALL_RETRYLATER}, 0,
     ["Photoshop.Application.220 busy", "Photoshop.Application.220 ran"]),
    ("busy beyond 60 s", {"answering": ["*"], "busyMs": 3600000}, 3,
     ["Photoshop.Application.220 busy"]),
    # New-Object -ComObject is refused there: nothing is tried. Only real PowerShell has the
    # mode; the stand-in has no such case.
    ("Constrained Language mode", {"answering": ["*"], "constrained": True}, 6, []),
]


def collapse(tries):
    out = []
    for t in tries:
        if not (out and out[-1] == t and t.endswith(" busy")):
            out.append(t)
    return out


def full_case(config):
    case = {"answering": [], "busyMs": 0, "busyCode": RPC_E_CALL_REJECTED, "fails": False,
            "document": True, "constrained": False}
    case.update(config)
    return case


@unittest.skipIf(PWSH is None, "no pwsh")
class RunByPowerShell(unittest.TestCase):
    def test_each_photoshop(self):
        for name, config, status, tries in CASES:
            with self.subTest(name=name), tempfile.TemporaryDirectory() as folder:
                jsx = os.path.join(folder, "kx_bridge_exec.jsx")
                with open(jsx, "wb") as f:
                    f.write(b"export")
                script = write_as_powershell_reads(folder, runner_script(jsx.encode()))
                case_file = os.path.join(folder, "case.json")
                with open(case_file, "w") as f:
                    json.dump(full_case(config), f)
                ran = pwsh("harness.ps1", script, case_file)
                self.assertEqual(ran["exit"], status)
                self.assertEqual(collapse(ran["tries"]), tries)
                called = any(t.endswith((" ran", " error")) for t in ran["tries"])
                self.assertEqual(set(ran["calls"]), {CALL_AS_ASKED} if called else set())
                self.assertFalse(os.path.exists(jsx), "the runner removes the JSX file")
                busy = [t for t in ran["tries"] if t.endswith(" busy")]
                if status == 3:
                    # Tried again and again with growing pauses, and given up within 60 s.
                    self.assertGreater(len(busy), 5)
                    self.assertLessEqual(ran["ms"], 60000)
                    self.assertGreater(ran["ms"], 55000)
                if config.get("busyMs") == 3000:
                    self.assertGreater(len(busy), 1)
                    self.assertLess(ran["ms"], 3000 + 2000 + 100)

    def test_only_the_ids_given_are_tried_in_their_order(self):
        with tempfile.TemporaryDirectory() as folder:
            jsx = os.path.join(folder, "kx_bridge_exec.jsx")
            open(jsx, "wb").close()
            ids = ("Photoshop.Application.190", "Photoshop.Application")
            script = write_as_powershell_reads(folder, runner_script(jsx.encode(), ids))
            case_file = os.path.join(folder, "case.json")
            with open(case_file, "w") as f:
                json.dump(full_case({"answering": []}), f)
            ran = pwsh("harness.ps1", script, case_file)
            self.assertEqual(ran["exit"], 2)
            self.assertEqual(ran["tries"], ["%s none" % i for i in ids])


class StandInAgrees(unittest.TestCase):
    """The stand-in PowerShell under Wine, against the stand-in host, on the same table."""

    def setUp(self):
        slot = os.environ.get("CTEST_RESOURCE_GROUP_0_PHOTOSHOP", "")
        if slot:
            # A prefix of this test's own, with a new wineserver, as scripts/wine-run.sh gives
            # every serving test.
            os.environ["WINEPREFIX"] += "-" + slot.split(":", 1)[1].split(",")[0]
            # The server, and the services the first process starts, outlive their starter
            # and keep its output open: nothing of theirs goes to a pipe.
            quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
            subprocess.run(["wineserver", "-k"], **quiet)
            subprocess.run(["wineserver", "-w"], **quiet)
            subprocess.run(["wineserver", "-p"], **quiet)
            subprocess.run(["wine", "cmd", "/c", "exit"], **quiet)

    def run_standin(self, folder, config):
        state = os.path.join(folder, "state")
        os.makedirs(state)
        jsx = os.path.join(folder, "kx_bridge_exec.jsx")
        with open(jsx, "wb") as f:
            # The export itself, which the stand-in host answers with ERR_NO_DOC without a
            # document.
            f.write(probe("export-script", win(os.path.join(folder, "x.png")).encode().hex()))
        script = os.path.join(folder, "kx_bridge_exec.ps1")
        with open(script, "wb") as f:
            f.write(runner_script(win(jsx).encode("cp1252")))
        answering = config["answering"]
        env = dict(os.environ,
                   KX_STANDIN_STATE=win(state),
                   KX_STANDIN_PROGIDS="*" if answering == ["*"] else ",".join(answering),
                   KX_STANDIN_DOCUMENT="1" if config["document"] else "0",
                   KX_STANDIN_JS_FAILS="1" if config["fails"] else "0",
                   KX_STANDIN_BUSY_MS=str(config["busyMs"]))
        stop = os.path.join(folder, "stop")
        host = subprocess.Popen(["wine", os.path.join(BUILD, "bin", "kx_host.exe"),
                                 "--serve-until", win(stop)],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        try:
            self.assertEqual(host.stdout.readline(), b"serving\n")
            started = time.monotonic()
            ran = subprocess.run(
                ["wine", os.path.join(BUILD, "bin", "standin-powershell", "powershell.exe"),
                 "-nop", "-noni", "-ep", "bypass", "-file", win(script)],
                capture_output=True, env=env, timeout=120)
            seconds = time.monotonic() - started
        finally:
            open(stop, "w").close()
            host.wait(timeout=30)
            host.stdout.close()
        def lines(name):
            if not os.path.exists(os.path.join(state, name)):
                return []
            with open(os.path.join(state, name)) as f:
                return f.read().splitlines()
        return ran.returncode, lines("progids.log"), lines("arguments.log"), seconds, \
            os.path.exists(jsx)

    def test_same_table(self):
        for name, config, status, tries in CASES:
            if config.get("constrained") or config.get("busyCode") == RPC_E_SERVERCALL_RETRYLATER:
                continue
            with self.subTest(name=name), tempfile.TemporaryDirectory() as folder:
                code, tried, calls, seconds, jsx_left = self.run_standin(folder,
                                                                        full_case(config))
                self.assertEqual(code, status)
                self.assertEqual(collapse(tried), tries)
                called = any(t.endswith((" ran", " error")) for t in tried)
                self.assertEqual(set(calls), {CALL_AS_RECEIVED} if called else set())
                self.assertFalse(jsx_left)
                if status == 3:
                    self.assertLess(seconds, 65)
                    self.assertGreater(seconds, 55)


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    if PWSH is None:
        print("PowerShell 7 (pwsh) is not installed: the PowerShell-oracle tests did not run")
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if PWSH is None else 0)
