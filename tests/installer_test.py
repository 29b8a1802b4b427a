#!/usr/bin/python3
"""The Windows installer, run silently under Wine, each test in a fresh prefix of its own with
its own wineserver, with fake Photoshop installations (registry entries, and a Photoshop.exe
built for x64 or for ARM64, whose PE header the installer reads) and a stand-in Photoshop.exe
that runs. Every check reads the prefix's files and registry: under this Wine a 32-bit
installer does nothing and still exits with 0, so an exit code alone proves nothing.

    installer_test.py INSTALLER PLUGIN PLUGIN_ARM64 VERSION PHOTOSHOP_EXE X64_PHOTOSHOP_EXE
                      ARM64_PHOTOSHOP_EXE MAKENSIS SCRIPT [unittest args]

PLUGIN and PLUGIN_ARM64 are the two builds the installer carries; MAKENSIS and SCRIPT build an
earlier version of the same installer for the upgrade."""

import hashlib
import ntpath
import struct
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

INSTALLER = PLUGIN = PLUGIN_ARM64 = VERSION = PHOTOSHOP_EXE = None
X64_PHOTOSHOP_EXE = ARM64_PHOTOSHOP_EXE = MAKENSIS = SCRIPT = None

# Where the product's files belong on 64-bit Windows: the plug-in alone in Photoshop's shared
# plug-ins folder under the 64-bit Common Files, the uninstaller and the install log in a
# folder of their own under the 64-bit Program Files.
SHARED_FOLDER = r"C:\Program Files\Common Files\Adobe\Plug-ins\CC\KX"
OWN_FOLDER = r"C:\Program Files\KX_Tolvane_Filter"
PLUGIN_NAME = "KX_Tolvane_Filter.8bf"
INSTALLED_PLUGIN = SHARED_FOLDER + "\\" + PLUGIN_NAME
# Where a Photoshop's own build goes when ARM64 and x64 Photoshops are both found: a folder of
# its own in that Photoshop's Plug-ins folder, not the manual install's "KX".
OWN_PLUGIN = "Plug-ins\\KX_Tolvane_Filter\\" + PLUGIN_NAME
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KX_Tolvane_Filter"
# The record of every plug-in file the installer put in place: path, and build.
PLACED_KEY = UNINSTALL_KEY + "\\Plug-ins"
UNINSTALL_ROOTS = [r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                   r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall"]
PHOTOSHOP_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Adobe\Photoshop"
PHOTOSHOP_KEY_32 = r"HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Adobe\Photoshop"

# Photoshop installations, as (version key, form of ApplicationPath, folder, Photoshop.exe).
# Photoshop writes ApplicationPath as a value of the version's key, or as the default value of
# a subkey of that name, usually ending in a separator. A key without either is what an
# uninstalled version leaves; a 32-bit Photoshop registers in the 32-bit view, which a 64-bit
# plug-in is no use to. The Photoshop.exe is one of PHOTOSHOP_EXES, or None for none.
PHOTOSHOPS = [
    ("250.0", "value", "C:\\Program Files\\Adobe\\Adobe Photoshop 2024\\", "x64"),
    ("240.0", "subkey", "C:\\Program Files\\Adobe\\Adobe Photoshop 2023", "x64"),
    ("230.0", "subkey", "C:\\Program Files\\Adobe\\Adobe Photoshop 2022\\", "x64"),
    ("220.0", "none", "C:\\Program Files\\Adobe\\Adobe Photoshop 2021", "x64"),
    ("60.0", "32-bit view", "C:\\Program Files (x86)\\Adobe\\Adobe Photoshop CS6\\", None),
]
# Photoshop.exe files that are neither x64 nor ARM64, each of which the installer must count
# for neither kind: not a PE file, a DOS header whose PE offset lies past the end, and a PE
# file for another machine (the x64 program with its Machine word set to i386's 0x14C).
UNREADABLE_KINDS = ("text", "truncated", "i386")
# Copies installed by hand, relative to a Photoshop's folder: the README's manual install, and
# a loose copy.
MANUAL_COPIES = [("250.0", "Plug-ins\\KX\\" + PLUGIN_NAME), ("230.0", "Plug-ins\\" + PLUGIN_NAME)]

# A machine with five versions of Photoshop, two of them ARM64 and three x64 (run emulated),
# and three copies installed by hand.
MANY_PHOTOSHOPS = [
    (f"{version}.0", "value" if version % 20 else "subkey",
     f"C:\\Program Files\\Adobe\\Adobe Photoshop {year}\\", kind)
    for version, year, kind in ((250, 2024, "ARM64"), (240, 2023, "ARM64"), (230, 2022, "x64"),
                                (220, 2021, "x64"), (210, 2020, "x64"))]
MANY_COPIES = [("250.0", "Plug-ins\\KX\\" + PLUGIN_NAME), ("240.0", "Plug-ins\\" + PLUGIN_NAME),
               ("210.0", "Plug-ins\\Filters\\" + PLUGIN_NAME)]
ONE_PHOTOSHOP = [("250.0", "value", "C:\\Program Files\\Adobe\\Adobe Photoshop 2024\\",
                  "ARM64")]
# A folder name too long to stand in the summary whole.
LONG_NAMED_PHOTOSHOP = [("250.0", "value", "C:\\Program Files\\Adobe\\Adobe Photoshop 2024 "
                         "(Beta, installed for the whole design team)\\", "x64")]
# Both kinds and one that cannot be read: the longest summary.
MIXED_WITH_UNREADABLE = MANY_PHOTOSHOPS[:4] + [
    ("210.0", "value", "C:\\Program Files\\Adobe\\Adobe Photoshop 2020\\", None)]

# The finish page's text is a label 195 by 130 dialog units that neither scrolls nor grows. A
# dialog unit is a quarter of the font's average character width and an eighth of its height:
# 16 lines of about 48 average characters; 40 leaves room for wider letters.
FINISH_PAGE_LINES = 16
FINISH_PAGE_COLUMNS = 40


def listed_photoshops(photoshops=PHOTOSHOPS):
    """The Photoshops the installer must name: 64-bit registrations that have an
    ApplicationPath, by the name of that folder (the trailing separator gone), and the folder."""
    return {(ntpath.basename(folder.rstrip("\\")), folder.rstrip("\\"))
            for version, form, folder, kind in photoshops if form in ("value", "subkey")}


def found_photoshops(log, with_kind=False):
    """What the install log names as found: (name, folder) from "Found NAME in FOLDER (KIND)",
    with KIND too if asked."""
    found = set()
    for line in log:
        if line.startswith("Found ") and " in " in line:
            name, rest = line[len("Found "):].split(" in ", 1)
            folder, kind = rest.rsplit(" (", 1)
            found.add((name, folder, kind.rstrip(")")) if with_kind else (name, folder))
    return found


def placements(photoshops, arch=None, system="x64"):
    """Which build the installer must put where, {path: "x64" or "ARM64"}, by its rule: the
    build /ARCH names, into the shared folder; else, when ARM64 and x64 Photoshops are both
    found, each Photoshop whose Photoshop.exe is one of those two its own build in a folder of
    its own under its Plug-ins folder, and the shared folder none; else the one kind found
    (without one, the system's) into the shared folder."""
    read = [(folder.rstrip("\\"), kind) for _, form, folder, kind in photoshops
            if form in ("value", "subkey") and kind in ("x64", "ARM64")]
    if arch:
        return {INSTALLED_PLUGIN: arch}
    kinds = {kind for _, kind in read}
    if len(kinds) == 2:
        return {f"{folder}\\{OWN_PLUGIN}": kind for folder, kind in read}
    return {INSTALLED_PLUGIN: kinds.pop() if kinds else system}


def installed_lines(log):
    """What the log says went where: {path: build} from "Installed the BUILD build: PATH"."""
    placed = {}
    for line in log:
        if line.startswith("Installed the ") and " build: " in line:
            kind, path = line[len("Installed the "):].split(" build: ", 1)
            placed[path] = kind
    return placed


def summary(log):
    """The paragraphs the log says the finish page shows."""
    start = log.index("Summary, as on the last page:") + 1
    paragraphs = []
    for line in log[start:]:
        if not line.startswith("    "):
            break
        paragraphs.append(line[4:])
    return paragraphs


def page_lines(paragraphs):
    """How many lines the paragraphs take on the finish page, with a blank line between two."""
    return sum(len(textwrap.wrap(p, FINISH_PAGE_COLUMNS)) for p in paragraphs) + \
        len(paragraphs) - 1


def photoshop_exe(kind):
    """The bytes of a Photoshop.exe of KIND: the tiny programs built for x64 and for ARM64, or
    one of UNREADABLE_KINDS."""
    if kind in ("x64", "ARM64"):
        return read(X64_PHOTOSHOP_EXE if kind == "x64" else ARM64_PHOTOSHOP_EXE)
    if kind == "text":
        return b"Photoshop.exe was here\r\n" * 40
    if kind == "truncated":
        return b"MZ" + bytes(0x3A) + struct.pack("<I", 0x10000) + bytes(64)
    assert kind == "i386", kind
    data = bytearray(read(X64_PHOTOSHOP_EXE))
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    assert data[pe:pe + 4] == b"PE\0\0" and struct.unpack_from("<H", data, pe + 4) == (0x8664,)
    struct.pack_into("<H", data, pe + 4, 0x14C)
    return bytes(data)


def reg_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Prefix:
    """A fresh Wine prefix with a wineserver of its own, so tests run side by side."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="kx_installer_")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.path = os.path.join(self.root, "prefix")
        os.mkdir(self.path)
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.running = []
        test.addCleanup(self.stop)
        # The first Wine process, in start(), has made the new prefix: Wine runs its own
        # `wineboot --init` for it. A second init would only start a second service manager.
        self.start()
        appdata = self.wine("cmd", "/c", "echo %APPDATA%").stdout.strip()
        test.assertRegex(appdata, r"^C:\\users\\")
        self.appdata = appdata

    def start(self):
        subprocess.run(["wineserver", "-p"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        # Wine's services start with the first process and keep its output open for as long
        # as the server lives; let them inherit nothing this runner waits on.
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)

    def stop(self):
        for process in self.running:
            if process.poll() is None:
                process.kill()
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    def wine(self, *args, timeout=120):
        return subprocess.run(["wine", *args], env=self.env, capture_output=True, text=True,
                              errors="replace", timeout=timeout)

    def linux(self, windows_path):
        """The Linux path of a C: path."""
        assert windows_path[:3].upper() == "C:\\", windows_path
        return os.path.join(self.path, "drive_c", *windows_path[3:].split("\\"))

    def z(self, linux_path):
        return "Z:" + linux_path.replace("/", "\\")

    def run_batch(self, text):
        """Runs TEXT through the command processor, as a deployment tool runs a command line
        such as QuietUninstallString; gives the exit status."""
        fd, path = tempfile.mkstemp(suffix=".bat", dir=self.root)
        with os.fdopen(fd, "w", newline="\r\n") as f:
            f.write("@echo off\n" + text + "\nexit /b %ERRORLEVEL%\n")
        return self.wine("cmd", "/c", self.z(path)).returncode

    def import_reg(self, lines):
        path = os.path.join(self.root, "entries.reg")
        with open(path, "w", newline="\r\n") as f:
            f.write("Windows Registry Editor Version 5.00\n\n" + "\n".join(lines) + "\n")
        self.wine("regedit", "/S", self.z(path))

    def reg(self, key):
        """Every key under KEY (KEY included) with its values, from `reg query /s`; empty when
        KEY does not exist. REG_DWORD values become ints."""
        result = self.wine("reg", "query", key, "/s")
        keys, current = {}, None
        if result.returncode != 0:
            return keys
        for line in result.stdout.splitlines():
            if line.startswith("HKEY_"):
                current = keys.setdefault(line.strip(), {})
            elif line.startswith("    ") and current is not None:
                parts = line.strip().split("    ", 2)
                name, kind, data = (parts + [""])[:3]
                current[name] = int(data, 16) if kind == "REG_DWORD" else data
        return keys

    def values(self, key):
        """The values of KEY itself, or None when it does not exist."""
        full = key.replace("HKLM\\", "HKEY_LOCAL_MACHINE\\", 1)
        return self.reg(key).get(full)

    def files(self):
        """Every folder and file of drive C: but Windows' own folder and the temporary folders
        (where installers unpack their helpers), with each file's SHA-256."""
        drive = os.path.join(self.path, "drive_c")
        tree = {}
        for folder, subfolders, names in os.walk(drive):
            rel = os.path.relpath(folder, drive)
            if rel == ".":
                subfolders.remove("windows")
            subfolders[:] = [s for s in subfolders if s.lower() != "temp"]
            for name in subfolders:
                tree[os.path.normpath(os.path.join(rel, name))] = "folder"
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    tree[os.path.normpath(os.path.join(rel, name))] = hashlib.sha256(
                        f.read()).hexdigest()
        return tree

    def install(self, installer=None, *options):
        return self.wine(installer or INSTALLER, "/S", *options).returncode

    def start_photoshop(self, test):
        """Starts the stand-in Photoshop.exe and waits until it runs; gives a function that
        stops it."""
        ready = os.path.join(self.root, "photoshop.ready")
        stop = os.path.join(self.root, "photoshop.stop")
        process = subprocess.Popen(["wine", PHOTOSHOP_EXE, self.z(ready), self.z(stop)],
                                   env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.running.append(process)
        deadline = time.monotonic() + 60
        while not os.path.exists(ready):
            test.assertIsNone(process.poll(), "the stand-in Photoshop.exe ended early")
            test.assertLess(time.monotonic(), deadline, "the stand-in Photoshop.exe never ran")
            time.sleep(0.05)

        def stop_photoshop():
            open(stop, "w").close()
            process.wait(timeout=60)
        return stop_photoshop

    def install_log(self):
        with open(self.linux(OWN_FOLDER + "\\install.log"), "rb") as f:
            data = f.read()
        # UTF-16 with a byte-order mark, as Notepad reads it whatever the code page.
        assert data.startswith(b"\xff\xfe"), data[:8]
        return data.decode("utf-16").splitlines()

    def add_photoshops(self, test, photoshops=PHOTOSHOPS, manual_copies=MANUAL_COPIES):
        """Registers the Photoshops, makes their folders and the copies installed by hand."""
        lines = []
        for version, form, folder, kind in photoshops:
            key = PHOTOSHOP_KEY_32 if form == "32-bit view" else PHOTOSHOP_KEY
            if form == "subkey":
                lines += [f"[{key}\\{version}\\ApplicationPath]", "@=" + reg_string(folder), ""]
            elif form == "none":
                lines += [f"[{key}\\{version}]", '"Language"="en_US"', ""]
            else:
                lines += [f"[{key}\\{version}]", '"ApplicationPath"=' + reg_string(folder), ""]
            os.makedirs(self.linux(folder.rstrip("\\") + "\\Plug-ins"), exist_ok=True)
            if kind is not None:
                with open(self.linux(folder.rstrip("\\") + "\\Photoshop.exe"), "wb") as f:
                    f.write(photoshop_exe(kind))
        self.import_reg(lines)
        # The set-up itself is checked: a registration that did not land would make the
        # listing test pass for the wrong reason.
        registered = self.reg(PHOTOSHOP_KEY) | self.reg(PHOTOSHOP_KEY_32)
        for version, form, folder, kind in photoshops:
            key = PHOTOSHOP_KEY_32 if form == "32-bit view" else PHOTOSHOP_KEY
            if form == "subkey":
                test.assertEqual(registered[f"{key}\\{version}\\ApplicationPath"]["(Default)"],
                                 folder)
            elif form != "none":
                test.assertEqual(registered[f"{key}\\{version}"]["ApplicationPath"], folder)
        copies = {}
        for version, relative in manual_copies:
            folder = next(f for v, _, f, _ in photoshops if v == version).rstrip("\\")
            path = folder + "\\" + relative
            os.makedirs(os.path.dirname(self.linux(path)), exist_ok=True)
            content = f"a copy installed by hand into Photoshop {version}".encode()
            with open(self.linux(path), "wb") as f:
                f.write(content)
            copies[path] = content
        return copies

    def make_bridge_folder(self):
        """The user's bridge folder as the plug-in leaves it: trace logs and an export."""
        bridge = self.linux(self.appdata + "\\KX_Tolvane\\ps_bridge")
        os.makedirs(bridge)
        for name in ("kx_tolvane_filter_trace.log", "plugin_trace.log",
                     "source_from_photoshop.png"):
            with open(os.path.join(bridge, name), "wb") as f:
                f.write(f"1700000000000 {name} of the user\n".encode())

    def our_entries(self):
        """Every Programs and Features entry, in either view, that names this product."""
        return {key: values for root in UNINSTALL_ROOTS for key, values in self.reg(root).items()
                if "KX Tolvane" in str(values.get("DisplayName", ""))
                or "KX_Tolvane" in key}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sha256(path):
    return hashlib.sha256(read(path)).hexdigest()


def relative(windows_path):
    """A C: path as Prefix.files() names it."""
    return os.path.join(*windows_path[3:].split("\\"))


def added_by_install(placed):
    """What a first install adds to drive C: on a machine without Adobe's Common Files: each
    plug-in file PLACED with its folder (and, in the shared folder, the folders down to it),
    and the product's own folder with the uninstaller and the log."""
    added = set()
    for path in placed:
        folder = ntpath.dirname(path)
        if folder == SHARED_FOLDER:
            shared = relative(SHARED_FOLDER).split(os.sep)
            added |= {os.path.join(*shared[:n]) for n in range(3, len(shared) + 1)}
        added |= {relative(folder), relative(path)}
    own = relative(OWN_FOLDER)
    return added | {own, os.path.join(own, "uninstall.exe"), os.path.join(own, "install.log")}


def builds():
    """The two builds the installer carries, by name."""
    return {"x64": read(PLUGIN), "ARM64": read(PLUGIN_ARM64)}


class Installer(unittest.TestCase):
    def setUp(self):
        self.plugin = read(PLUGIN)
        # Told apart by their bytes: a test that mixed them up must not pass.
        self.assertNotEqual(builds()["x64"], builds()["ARM64"])

    def check_installed(self, prefix, version, placed, before, carried=None):
        """Each build PLACED ({path: build}, builds as CARRIED, by default the two builds) and
        the uninstaller are where they belong, nothing else was added, Programs and Features has
        one entry for VERSION, and the record of what went where is PLACED."""
        carried = carried or builds()
        after = prefix.files()
        self.assertEqual(set(after) - set(before), added_by_install(placed))
        self.assertEqual({p for p in before if before[p] != after.get(p)}, set(),
                         "files that were there before changed")
        for path, kind in placed.items():
            self.assertEqual(read(prefix.linux(path)), carried[kind], (path, kind))
        entries = prefix.our_entries()
        key = UNINSTALL_KEY.replace("HKLM", "HKEY_LOCAL_MACHINE")
        self.assertEqual(sorted(entries), [key, key + "\\Plug-ins"])
        self.assertEqual(entries[key + "\\Plug-ins"], placed)
        entry = entries[key]
        uninstaller = OWN_FOLDER + "\\uninstall.exe"
        self.assertEqual(entry["DisplayVersion"], version)
        self.assertEqual(entry["UninstallString"], f'"{uninstaller}"')
        self.assertEqual(entry["QuietUninstallString"], f'"{uninstaller}" /S')
        self.assertEqual(entry["InstallLocation"],
                         SHARED_FOLDER if INSTALLED_PLUGIN in placed else OWN_FOLDER)
        self.assertEqual(entry["DisplayIcon"].rsplit(",", 1)[0], uninstaller)
        self.assertEqual((entry["NoModify"], entry["NoRepair"]), (1, 1))
        self.assertTrue(entry["DisplayName"] and entry["Publisher"])
        self.assertTrue(os.path.isfile(prefix.linux(uninstaller)))
        # EstimatedSize is in KiB: what the install put on the disk, rounded either way (the log
        # gets its last line after the size is taken).
        installed_bytes = sum(os.path.getsize(prefix.linux(p)) for p in (
            *placed, uninstaller, OWN_FOLDER + "\\install.log"))
        self.assertLessEqual(abs(entry["EstimatedSize"] - installed_bytes / 1024), 1)

    def test_checksum_file_matches_the_installer(self):
        name = os.path.basename(INSTALLER)
        self.assertEqual(name, f"KX_Tolvane_Filter-{VERSION}-setup.exe")
        with open(INSTALLER + ".sha256") as f:
            self.assertEqual(f.read(), f"{sha256(INSTALLER)}  {name}\n")

    def test_silent_install_lists_photoshops_and_keeps_manual_copies(self):
        prefix = Prefix(self)
        copies = prefix.add_photoshops(self)
        before = prefix.files()
        started = time.monotonic()
        prefix.install()
        print(f"silent install: {time.monotonic() - started:.2f} s", file=sys.stderr)

        # The copies installed by hand are the user's: they stay, and the log names each.
        for path, content in copies.items():
            self.assertEqual(read(prefix.linux(path)), content)
        self.check_installed(prefix, VERSION, {INSTALLED_PLUGIN: "x64"}, before)
        log = prefix.install_log()
        self.assertEqual(found_photoshops(log), listed_photoshops())
        self.check_copies_named(log, copies)
        self.assertFalse(any("\\\\" in line for line in log), log)
        self.assertIn("Found 3 versions of Photoshop. Start any of them; the filter is at "
                      "Filter > KX > KX Tolvane...", summary(log))

    def check_copies_named(self, log, copies):
        """Each copy installed by hand is named once, as left in place."""
        for path in copies:
            self.assertEqual([line for line in log if path in line and "Left in place" in line],
                             [line for line in log if path in line], log)
            self.assertEqual(len([line for line in log if path in line]), 1, log)

    def test_finish_page_summary_fits_however_many_are_found(self):
        own = ("Each Photoshop has its own build, ARM64 or x64, in its own Plug-ins folder; the "
               "shared folder has none.")
        cases = [
            (MANY_PHOTOSHOPS, MANY_COPIES, [own, "Found 5 versions of Photoshop.",
                                           "3 copies installed by hand were left in place"]),
            (MIXED_WITH_UNREADABLE, MANY_COPIES,
             ["Each Photoshop has its own build, ARM64 or x64, in its own Plug-ins folder (none "
              "where Photoshop.exe could not be read); the shared folder has none.",
              "Found 5 versions of Photoshop.", "3 copies installed by hand were left in place"]),
            (ONE_PHOTOSHOP, [], [f"The ARM64 build of the filter, which the Photoshops found "
                                 f"need, is in {SHARED_FOLDER}.",
                                 "Found Adobe Photoshop 2024. Start it;"]),
            (LONG_NAMED_PHOTOSHOP, [("250.0", "Plug-ins\\" + PLUGIN_NAME)],
             [f"The x64 build of the filter, which the Photoshops found need, is in "
              f"{SHARED_FOLDER}.", "Found one version of Photoshop. Start it;",
              "1 copy installed by hand was left in place"]),
        ]
        for photoshops, manual_copies, expected in cases:
            with self.subTest(f"{len(photoshops)} Photoshops, {len(manual_copies)} copies",
                              folder=photoshops[0][2]):
                prefix = Prefix(self)
                copies = prefix.add_photoshops(self, photoshops, manual_copies)
                before = prefix.files()
                prefix.install()
                self.check_installed(prefix, VERSION, placements(photoshops), before)
                for path, content in copies.items():
                    self.assertEqual(read(prefix.linux(path)), content)
                log = prefix.install_log()
                # The whole list is in the log; the page has only the summary.
                self.assertEqual(found_photoshops(log), listed_photoshops(photoshops))
                self.check_copies_named(log, copies)
                paragraphs = summary(log)
                self.assertIn(expected[0], paragraphs[0])
                for text in expected:
                    self.assertTrue(any(text in p for p in paragraphs), (text, paragraphs))
                self.assertIn(f"Each Photoshop and copy found, and which build went where, is "
                              f"in {OWN_FOLDER}\\install.log.", paragraphs)
                self.assertLessEqual(page_lines(paragraphs), FINISH_PAGE_LINES, paragraphs)
                for folder in {f for _, f in listed_photoshops(photoshops)}:
                    self.assertFalse(any(folder in p for p in paragraphs), paragraphs)
                prefix.stop()

    def uninstall(self, prefix):
        """Runs the quiet uninstall as a deployment tool would and waits until it is done."""
        quiet = prefix.values(UNINSTALL_KEY)["QuietUninstallString"]
        self.assertEqual(prefix.run_batch(quiet), 0)
        self.wait_uninstalled(prefix)

    def check_choice(self, photoshops, choice, first_paragraph, options=()):
        """Installs on a machine with PHOTOSHOPS (with OPTIONS on the command line), checks that
        each build went where the rule says, that the log says so (CHOICE is its line of the
        choice made, FIRST_PARAGRAPH the summary's first), then uninstalls and checks that
        everything put in place is gone."""
        prefix = Prefix(self)
        prefix.add_photoshops(self, photoshops, [])
        before = prefix.files()
        arch = {"/ARCH=arm64": "ARM64", "/ARCH=ARM64": "ARM64", "/ARCH=x64": "x64"}
        placed = placements(photoshops, *[arch[o] for o in options])
        self.assertEqual(prefix.install(None, *options), 0)
        self.check_installed(prefix, VERSION, placed, before)
        log = prefix.install_log()
        self.assertEqual(installed_lines(log), placed)
        self.assertIn(choice, log)
        self.assertEqual(summary(log)[0], first_paragraph)
        # Each Photoshop with the kind its Photoshop.exe was read as.
        unread = "its Photoshop.exe could not be read as x64 or ARM64"
        found = {(ntpath.basename(folder.rstrip("\\")), folder.rstrip("\\"),
                  kind if kind in ("x64", "ARM64") else unread)
                 for _, form, folder, kind in photoshops if form in ("value", "subkey")}
        self.assertEqual(found_photoshops(log, with_kind=True), found)
        # With a copy in each Photoshop, the one whose kind is not known gets none, and the
        # log says so.
        not_placed = {f"No copy for {name} in {folder}: {unread}." for name, folder, kind in found
                      if kind == unread and INSTALLED_PLUGIN not in placed}
        self.assertEqual({line for line in log if line.startswith("No copy for ")}, not_placed)
        self.uninstall(prefix)
        self.assertEqual(prefix.files(), before)
        self.assertEqual(prefix.our_entries(), {})
        prefix.stop()

    def test_chooses_the_build_by_the_photoshops_found(self):
        x64 = [("250.0", "value", "C:\\Program Files\\Adobe\\Adobe Photoshop 2024\\", "x64"),
               ("240.0", "subkey", "C:\\Program Files\\Adobe\\Adobe Photoshop 2023", "x64")]
        arm64 = [(version, form, folder, "ARM64") for version, form, folder, _ in x64]
        both = [arm64[0], x64[1]]
        shared = f"build of the filter, which the Photoshops found need, is in {SHARED_FOLDER}."
        cases = [
            ("every Photoshop ARM64", arm64, "Every Photoshop.exe read is ARM64: the ARM64 "
             "build goes into the shared plug-ins folder.", "The ARM64 " + shared),
            ("every Photoshop x64", x64, "Every Photoshop.exe read is x64: the x64 build goes "
             "into the shared plug-ins folder.", "The x64 " + shared),
            ("both kinds", both, "ARM64 and x64 Photoshops found: each gets its own build in "
             "its own Plug-ins folder, and the shared plug-ins folder, which both kinds load, "
             "gets none.", "Each Photoshop has its own build, ARM64 or x64, in its own "
             "Plug-ins folder; the shared folder has none."),
            # Wine is x64 Windows.
            ("none found", [], "No Photoshop.exe read, and this Windows is x64: the x64 build "
             "goes into the shared plug-ins folder.", "The x64 build of the filter, for this "
             f"x64 Windows, is in {SHARED_FOLDER}."),
        ]
        for name, photoshops, choice, first_paragraph in cases:
            with self.subTest(name):
                self.check_choice(photoshops, choice, first_paragraph)

    def test_a_photoshop_exe_of_no_known_kind_counts_for_neither(self):
        unreadable = [
            (f"{210 - 10 * n}.0", "value",
             f"C:\\Program Files\\Adobe\\Adobe Photoshop {2020 - n}\\", kind)
            for n, kind in enumerate((*UNREADABLE_KINDS, None))]
        arm64 = ("250.0", "value", "C:\\Program Files\\Adobe\\Adobe Photoshop 2024\\", "ARM64")
        x64 = ("240.0", "subkey", "C:\\Program Files\\Adobe\\Adobe Photoshop 2023", "x64")
        cases = [
            ("one ARM64", [arm64] + unreadable, "Every Photoshop.exe read is ARM64: the ARM64 "
             "build goes into the shared plug-ins folder.", "The ARM64 build of the filter, "
             f"which the Photoshops found need, is in {SHARED_FOLDER}."),
            ("both kinds", [arm64, x64] + unreadable, "ARM64 and x64 Photoshops found: each "
             "gets its own build in its own Plug-ins folder, and the shared plug-ins folder, "
             "which both kinds load, gets none.", "Each Photoshop has its own build, ARM64 or "
             "x64, in its own Plug-ins folder (none where Photoshop.exe could not be read); "
             "the shared folder has none."),
            ("none of a known kind", unreadable, "No Photoshop.exe read, and this Windows is "
             "x64: the x64 build goes into the shared plug-ins folder.", "The x64 build of the "
             f"filter, for this x64 Windows, is in {SHARED_FOLDER}."),
        ]
        for name, photoshops, choice, first_paragraph in cases:
            with self.subTest(name):
                self.check_choice(photoshops, choice, first_paragraph)

    def test_arch_option_chooses_the_build_for_the_shared_folder(self):
        x64 = [("250.0", "value", "C:\\Program Files\\Adobe\\Adobe Photoshop 2024\\", "x64")]
        both = MANY_PHOTOSHOPS[1:3]
        for option, photoshops in (("/ARCH=arm64", x64), ("/ARCH=x64", both),
                                   ("/ARCH=ARM64", [])):
            kind = "x64" if option.endswith("x64") else "ARM64"
            with self.subTest(option):
                self.check_choice(
                    photoshops, f"/ARCH={kind} on the command line: the {kind} build goes into "
                    "the shared plug-ins folder.", f"The {kind} build of the filter, as /ARCH "
                    f"chose, is in {SHARED_FOLDER}.", (option,))

    def test_arch_option_naming_no_build_changes_nothing(self):
        prefix = Prefix(self)
        prefix.add_photoshops(self, ONE_PHOTOSHOP, [])
        before = prefix.files()
        for option in ("/ARCH=x86", "/ARCH=", "/ARCH=arm"):
            with self.subTest(option):
                # Its own exit code, told apart from a Photoshop that runs (2).
                self.assertEqual(prefix.install(None, option), 3)
                self.assertEqual(prefix.files(), before)
                self.assertEqual(prefix.our_entries(), {})

    def test_install_again_replaces_its_own_copies_and_asks_about_none_of_them(self):
        prefix = Prefix(self)
        both = MANY_PHOTOSHOPS[:3]
        by_hand = [("230.0", "Plug-ins\\KX\\" + PLUGIN_NAME)]
        copies = prefix.add_photoshops(self, both, by_hand)
        before = prefix.files()
        placed = placements(both)
        self.assertEqual(set(placed.values()), {"x64", "ARM64"})
        for attempt in ("first", "again"):
            with self.subTest(attempt):
                self.assertEqual(prefix.install(), 0)
                self.check_installed(prefix, VERSION, placed, before)
                log = prefix.install_log()
                self.assertEqual(installed_lines(log), placed)
                # The installer's own copies are no copies installed by hand: the log names
                # each once, as installed, and the one installed by hand as left in place.
                for path in placed:
                    self.assertEqual([line for line in log if path in line],
                                     [f"Installed the {placed[path]} build: {path}"], log)
                self.check_copies_named(log, copies)
                self.assertIn("1 copy installed by hand was left in place: Photoshop shows the "
                              "filter twice until it is deleted.", summary(log))

        # The ARM64 Photoshops are uninstalled; their folders stay, as an uninstaller may
        # leave them. The next install puts the x64 build into the shared folder and takes its
        # own copies out of the Photoshops' folders, which would list the filter twice.
        for version, _, _, kind in both:
            if kind == "ARM64":
                self.assertEqual(prefix.wine("reg", "delete", f"{PHOTOSHOP_KEY}\\{version}",
                                             "/f").returncode, 0)
        self.assertEqual(prefix.install(), 0)
        self.check_installed(prefix, VERSION, {INSTALLED_PLUGIN: "x64"}, before)
        self.assertEqual(installed_lines(prefix.install_log()), {INSTALLED_PLUGIN: "x64"})
        self.uninstall(prefix)
        self.assertEqual(prefix.files(), before)

    def test_install_replaces_an_install_that_kept_no_record(self):
        # A version that kept no record of what it put where put the plug-in into the shared
        # folder only; here the record is taken away after an install. Then the ARM64
        # Photoshop, whose Photoshop.exe was missing, gets one back, and the next install puts
        # a copy into each Photoshop: the one in the shared folder must go.
        prefix = Prefix(self)
        arm64 = MANY_PHOTOSHOPS[0]
        both = [arm64[:3] + (None,), MANY_PHOTOSHOPS[2]]
        prefix.add_photoshops(self, both, [])
        before = prefix.files()
        self.assertEqual(prefix.install(), 0)
        self.check_installed(prefix, VERSION, {INSTALLED_PLUGIN: "x64"}, before)
        self.assertEqual(prefix.wine("reg", "delete", PLACED_KEY, "/f").returncode, 0)
        exe = arm64[2] + "Photoshop.exe"
        with open(prefix.linux(exe), "wb") as f:
            f.write(photoshop_exe("ARM64"))
        before[relative(exe)] = sha256(prefix.linux(exe))
        self.assertEqual(prefix.install(), 0)
        self.check_installed(prefix, VERSION, placements([arm64, both[1]]), before)
        self.uninstall(prefix)
        self.assertEqual(prefix.files(), before)

    def test_install_without_photoshop_says_so_and_installs(self):
        prefix = Prefix(self)
        self.assertEqual(prefix.reg(PHOTOSHOP_KEY), {})
        before = prefix.files()
        prefix.install()
        # Wine is x64 Windows, and gives that as the native machine.
        self.check_installed(prefix, VERSION, {INSTALLED_PLUGIN: "x64"}, before)
        log = prefix.install_log()
        self.assertEqual(found_photoshops(log), set())
        self.assertEqual(len([line for line in log if line.startswith("No Photoshop found")]), 1,
                         log)

    def test_upgrade_over_earlier_version(self):
        major, rest = VERSION.split(".", 1)
        earlier = f"{int(major) - 1}.{rest}"
        work = tempfile.mkdtemp(prefix="kx_earlier_")
        self.addCleanup(shutil.rmtree, work, True)
        old = {}
        for kind in ("x64", "ARM64"):
            old[kind] = f"KX Tolvane filter {earlier} for {kind}\n".encode() * 5000
            with open(os.path.join(work, f"{kind}.8bf"), "wb") as f:
                f.write(old[kind])
        old_installer = os.path.join(work, f"KX_Tolvane_Filter-{earlier}-setup.exe")
        subprocess.run([MAKENSIS, "-V2", f"-DVERSION={earlier}",
                        f"-DPLUGIN={os.path.join(work, 'x64.8bf')}",
                        f"-DPLUGIN_ARM64={os.path.join(work, 'ARM64.8bf')}",
                        f"-DOUTFILE={old_installer}", SCRIPT], check=True, capture_output=True)

        prefix = Prefix(self)
        prefix.make_bridge_folder()
        before = prefix.files()
        prefix.install(old_installer)
        self.check_installed(prefix, earlier, {INSTALLED_PLUGIN: "x64"}, before, old)
        prefix.install()
        self.check_installed(prefix, VERSION, {INSTALLED_PLUGIN: "x64"}, before)
        self.assertIn(f"Replacing version {earlier} in place", prefix.install_log())

        # The upgrade kept the first install's record of the folders it made.
        self.assertEqual(prefix.run_batch(prefix.values(UNINSTALL_KEY)["QuietUninstallString"]),
                         0)
        self.wait_uninstalled(prefix)
        self.assertEqual(prefix.files(), before)

    def wait_uninstalled(self, prefix):
        """The uninstaller hands over to a copy of itself in the temporary folder, so that it
        can delete itself, and returns at once; the copy removes the entry last."""
        deadline = time.monotonic() + 60
        while prefix.our_entries() or os.path.exists(prefix.linux(OWN_FOLDER)):
            if time.monotonic() > deadline:
                self.fail("left 60 s after the uninstall started: entries "
                          f"{list(prefix.our_entries())}, own folder "
                          f"{os.path.exists(prefix.linux(OWN_FOLDER))}, plug-in "
                          f"{os.path.exists(prefix.linux(INSTALLED_PLUGIN))}")
            time.sleep(0.2)

    def test_uninstall_removes_what_it_installed_and_keeps_the_users_files(self):
        prefix = Prefix(self)
        copies = prefix.add_photoshops(self)
        prefix.make_bridge_folder()
        before = prefix.files()
        prefix.install()
        self.assertTrue(prefix.our_entries())
        self.assertTrue(os.path.exists(prefix.linux(INSTALLED_PLUGIN)))
        quiet = prefix.values(UNINSTALL_KEY)["QuietUninstallString"]
        self.assertEqual(prefix.run_batch(quiet), 0)
        self.wait_uninstalled(prefix)
        prefix.stop()
        # The same files as before the install: the bridge folder with its trace logs, the
        # copies installed by hand, and no folder the install made.
        self.assertEqual(prefix.files(), before)
        for path, content in copies.items():
            self.assertEqual(read(prefix.linux(path)), content)
        prefix.start()
        self.assertEqual(prefix.our_entries(), {})

    def test_uninstall_has_a_plugin_that_another_program_holds_removed_at_restart(self):
        prefix = Prefix(self)
        prefix.install()
        self.assertTrue(os.path.exists(prefix.linux(INSTALLED_PLUGIN)))
        # Another program (a scanner, an indexer) holds the plug-in open, sharing it for reading
        # only, while the uninstaller runs: the command processor's input redirection, from a
        # batch file, since Wine passes the quotes of its own command line on escaped.
        hold = os.path.join(prefix.root, "hold.bat")
        with open(hold, "w", newline="\r\n") as f:
            f.write(f'@echo off\nping -n 40 127.0.0.1 >NUL <"{INSTALLED_PLUGIN}"\n')
        holder = subprocess.Popen(["wine", "cmd", "/c", prefix.z(hold)], env=prefix.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        prefix.running.append(holder)
        time.sleep(3)
        self.assertIsNone(holder.poll(), "the holder ended early")
        quiet = prefix.values(UNINSTALL_KEY)["QuietUninstallString"]
        self.assertEqual(prefix.run_batch(quiet), 0)
        self.wait_uninstalled(prefix)
        self.assertIsNone(holder.poll(), "the holder ended before the uninstall did")
        holder.kill()
        holder.wait(timeout=30)
        prefix.stop()
        # Still there, as it is held, and named for removal when Windows next starts: Windows
        # keeps such removals in PendingFileRenameOperations, a path with no target.
        self.assertTrue(os.path.exists(prefix.linux(INSTALLED_PLUGIN)))
        with open(os.path.join(prefix.path, "system.reg"), encoding="utf-8",
                  errors="replace") as f:
            registry = f.read()
        pending = re.search(r'"PendingFileRenameOperations"=[^\n]*', registry)
        self.assertIsNotNone(pending, "no removal at restart was asked for")
        self.assertIn(INSTALLED_PLUGIN.replace("\\", "\\\\").lower(), pending.group(0).lower())

    def test_refuses_while_photoshop_runs(self):
        # The uninstaller runs with _?=, its documented way to run in place and hand its exit
        # code back; without it, it hands over to a copy of itself and returns 0 at once.
        for refused in ("install", "uninstall"):
            with self.subTest(refused):
                prefix = Prefix(self)
                if refused == "install":
                    command = f'"{prefix.z(INSTALLER)}" /S'
                else:
                    prefix.install()
                    self.assertTrue(prefix.our_entries())
                    command = f'"{OWN_FOLDER}\\uninstall.exe" /S _?={OWN_FOLDER}'
                files, entries = prefix.files(), prefix.our_entries()
                stop_photoshop = prefix.start_photoshop(self)
                status = prefix.run_batch(command)
                self.assertEqual(prefix.files(), files)
                self.assertEqual(prefix.our_entries(), entries)
                self.assertNotEqual(status, 0, "a refusal must show in the exit code")
                # Once Photoshop has ended, the same command line goes through.
                stop_photoshop()
                self.assertEqual(prefix.run_batch(command), 0)
                installed = os.path.exists(prefix.linux(INSTALLED_PLUGIN))
                self.assertEqual(installed, refused == "install")
                self.assertEqual(bool(prefix.our_entries()), refused == "install")
                prefix.stop()


if __name__ == "__main__":
    (INSTALLER, PLUGIN, PLUGIN_ARM64, VERSION, PHOTOSHOP_EXE, X64_PHOTOSHOP_EXE,
     ARM64_PHOTOSHOP_EXE, MAKENSIS, SCRIPT) = sys.argv[1:10]
    del sys.argv[1:10]
    unittest.main(verbosity=2)
