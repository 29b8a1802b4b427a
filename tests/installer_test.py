#!/usr/bin/python3
"""The Windows installer, run silently under Wine, each test in a fresh prefix of its own with
its own wineserver, with fake Photoshop registry entries and a stand-in Photoshop.exe. Every
check reads the prefix's files and registry: under this Wine a 32-bit installer does nothing
and still exits with 0, so an exit code alone proves nothing.

    installer_test.py INSTALLER PLUGIN VERSION PHOTOSHOP_EXE MAKENSIS SCRIPT [unittest args]

MAKENSIS and SCRIPT build an earlier version of the same installer for the upgrade."""

import hashlib
import ntpath
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

INSTALLER = PLUGIN = VERSION = PHOTOSHOP_EXE = MAKENSIS = SCRIPT = None

# Where the product's files belong on 64-bit Windows: the plug-in alone in Photoshop's shared
# plug-ins folder under the 64-bit Common Files, the uninstaller and the install log in a
# folder of their own under the 64-bit Program Files.
SHARED_FOLDER = r"C:\Program Files\Common Files\Adobe\Plug-ins\CC\KX"
OWN_FOLDER = r"C:\Program Files\KX_Tolvane_Filter"
PLUGIN_NAME = "KX_Tolvane_Filter.8bf"
INSTALLED_PLUGIN = SHARED_FOLDER + "\\" + PLUGIN_NAME
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KX_Tolvane_Filter"
UNINSTALL_ROOTS = [r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                   r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall"]
PHOTOSHOP_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Adobe\Photoshop"
PHOTOSHOP_KEY_32 = r"HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Adobe\Photoshop"

# Photoshop registrations, as (version key, form of ApplicationPath, folder). Photoshop writes
# ApplicationPath as a value of the version's key, or as the default value of a subkey of that
# name, usually ending in a separator. A key without either is what an uninstalled version
# leaves; a 32-bit Photoshop registers in the 32-bit view, which a 64-bit plug-in is no use to.
PHOTOSHOPS = [
    ("250.0", "value", "C:\\Program Files\\Adobe\\Adobe Photoshop 2024\\"),
    ("240.0", "subkey", "C:\\Program Files\\Adobe\\Adobe Photoshop 2023"),
    ("230.0", "subkey", "C:\\Program Files\\Adobe\\Adobe Photoshop 2022\\"),
    ("220.0", "none", "C:\\Program Files\\Adobe\\Adobe Photoshop 2021"),
    ("60.0", "32-bit view", "C:\\Program Files (x86)\\Adobe\\Adobe Photoshop CS6\\"),
]
# Copies installed by hand, relative to a Photoshop's folder: the README's manual install, and
# a loose copy.
MANUAL_COPIES = [("250.0", "Plug-ins\\KX\\" + PLUGIN_NAME), ("230.0", "Plug-ins\\" + PLUGIN_NAME)]

# A machine with five versions of Photoshop and three copies installed by hand.
MANY_PHOTOSHOPS = [
    (f"{version}.0", "value" if version % 20 else "subkey",
     f"C:\\Program Files\\Adobe\\Adobe Photoshop {year}\\")
    for version, year in ((250, 2024), (240, 2023), (230, 2022), (220, 2021), (210, 2020))]
MANY_COPIES = [("250.0", "Plug-ins\\KX\\" + PLUGIN_NAME), ("240.0", "Plug-ins\\" + PLUGIN_NAME),
               ("210.0", "Plug-ins\\Filters\\" + PLUGIN_NAME)]
ONE_PHOTOSHOP = [("250.0", "value", "C:\\Program Files\\Adobe\\Adobe Photoshop 2024\\")]
# A folder name too long to stand in the summary whole.
LONG_NAMED_PHOTOSHOP = [("250.0", "value", "C:\\Program Files\\Adobe\\Adobe Photoshop 2024 "
                         "(Beta, installed for the whole design team)\\")]

# The finish page's text is a label 195 by 130 dialog units that neither scrolls nor grows. A
# dialog unit is a quarter of the font's average character width and an eighth of its height:
# 16 lines of about 48 average characters; 40 leaves room for wider letters.
FINISH_PAGE_LINES = 16
FINISH_PAGE_COLUMNS = 40


def listed_photoshops(photoshops=PHOTOSHOPS):
    """The Photoshops the installer must name: 64-bit registrations that have an
    ApplicationPath, by the name of that folder (the trailing separator gone), and the folder."""
    return {(ntpath.basename(folder.rstrip("\\")), folder.rstrip("\\"))
            for version, form, folder in photoshops if form in ("value", "subkey")}


def found_photoshops(log):
    """What the install log names as found: (name, folder) from "Found NAME in FOLDER"."""
    return {tuple(line[len("Found "):].split(" in ", 1)) for line in log
            if line.startswith("Found ") and " in " in line}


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

    def install(self, installer=None):
        return self.wine(installer or INSTALLER, "/S").returncode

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
        for version, form, folder in photoshops:
            key = PHOTOSHOP_KEY_32 if form == "32-bit view" else PHOTOSHOP_KEY
            if form == "subkey":
                lines += [f"[{key}\\{version}\\ApplicationPath]", "@=" + reg_string(folder), ""]
            elif form == "none":
                lines += [f"[{key}\\{version}]", '"Language"="en_US"', ""]
            else:
                lines += [f"[{key}\\{version}]", '"ApplicationPath"=' + reg_string(folder), ""]
            os.makedirs(self.linux(folder.rstrip("\\") + "\\Plug-ins"), exist_ok=True)
        self.import_reg(lines)
        # The set-up itself is checked: a registration that did not land would make the
        # listing test pass for the wrong reason.
        registered = self.reg(PHOTOSHOP_KEY) | self.reg(PHOTOSHOP_KEY_32)
        for version, form, folder in photoshops:
            key = PHOTOSHOP_KEY_32 if form == "32-bit view" else PHOTOSHOP_KEY
            if form == "subkey":
                test.assertEqual(registered[f"{key}\\{version}\\ApplicationPath"]["(Default)"],
                                 folder)
            elif form != "none":
                test.assertEqual(registered[f"{key}\\{version}"]["ApplicationPath"], folder)
        copies = {}
        for version, relative in manual_copies:
            folder = next(f for v, _, f in photoshops if v == version).rstrip("\\")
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


def added_by_install():
    """What a first install adds to drive C: on a machine without Adobe's Common Files: the
    folders down to the shared plug-ins folder, the plug-in, and the product's own folder with
    the uninstaller and the log."""
    shared = SHARED_FOLDER[3:].split("\\")
    added = {os.path.join(*shared[:n]) for n in range(3, len(shared) + 1)}
    added |= {os.path.join(*shared, PLUGIN_NAME)}
    own = os.path.join(*OWN_FOLDER[3:].split("\\"))
    return added | {own, os.path.join(own, "uninstall.exe"), os.path.join(own, "install.log")}


class Installer(unittest.TestCase):
    def setUp(self):
        self.plugin = read(PLUGIN)

    def check_installed(self, prefix, version, plugin, before):
        """The plug-in and the uninstaller are where they belong, nothing else was added, and
        Programs and Features has one entry for VERSION."""
        after = prefix.files()
        self.assertEqual(set(after) - set(before), added_by_install())
        self.assertEqual({p for p in before if before[p] != after.get(p)}, set(),
                         "files that were there before changed")
        self.assertEqual(read(prefix.linux(INSTALLED_PLUGIN)), plugin)
        entries = prefix.our_entries()
        self.assertEqual(list(entries), [UNINSTALL_KEY.replace("HKLM", "HKEY_LOCAL_MACHINE")])
        entry = entries.popitem()[1]
        uninstaller = OWN_FOLDER + "\\uninstall.exe"
        self.assertEqual(entry["DisplayVersion"], version)
        self.assertEqual(entry["UninstallString"], f'"{uninstaller}"')
        self.assertEqual(entry["QuietUninstallString"], f'"{uninstaller}" /S')
        self.assertEqual(entry["InstallLocation"], SHARED_FOLDER)
        self.assertEqual(entry["DisplayIcon"].rsplit(",", 1)[0], uninstaller)
        self.assertEqual((entry["NoModify"], entry["NoRepair"]), (1, 1))
        self.assertTrue(entry["DisplayName"] and entry["Publisher"])
        self.assertTrue(os.path.isfile(prefix.linux(uninstaller)))
        # EstimatedSize is in KiB: what the install put on the disk, rounded either way (the log
        # gets its last line after the size is taken).
        installed_bytes = sum(os.path.getsize(prefix.linux(p)) for p in (
            INSTALLED_PLUGIN, uninstaller, OWN_FOLDER + "\\install.log"))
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
        self.check_installed(prefix, VERSION, self.plugin, before)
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
        cases = [
            (MANY_PHOTOSHOPS, MANY_COPIES, ["Found 5 versions of Photoshop.",
                                           "3 copies installed by hand were left in place"]),
            (ONE_PHOTOSHOP, [], ["Found Adobe Photoshop 2024. Start it;"]),
            (LONG_NAMED_PHOTOSHOP, [("250.0", "Plug-ins\\" + PLUGIN_NAME)],
             ["Found one version of Photoshop. Start it;",
              "1 copy installed by hand was left in place"]),
        ]
        for photoshops, manual_copies, expected in cases:
            with self.subTest(f"{len(photoshops)} Photoshops, {len(manual_copies)} copies",
                              folder=photoshops[0][2]):
                prefix = Prefix(self)
                copies = prefix.add_photoshops(self, photoshops, manual_copies)
                before = prefix.files()
                prefix.install()
                self.check_installed(prefix, VERSION, self.plugin, before)
                for path, content in copies.items():
                    self.assertEqual(read(prefix.linux(path)), content)
                log = prefix.install_log()
                # The whole list is in the log; the page has only the summary.
                self.assertEqual(found_photoshops(log), listed_photoshops(photoshops))
                self.check_copies_named(log, copies)
                paragraphs = summary(log)
                self.assertEqual(paragraphs[0], f"The filter is in {SHARED_FOLDER}.")
                for text in expected:
                    self.assertTrue(any(text in p for p in paragraphs), (text, paragraphs))
                self.assertIn(f"Each Photoshop and copy found is listed in {OWN_FOLDER}"
                              "\\install.log.", paragraphs)
                self.assertLessEqual(page_lines(paragraphs), FINISH_PAGE_LINES, paragraphs)
                for folder in {f for _, f in listed_photoshops(photoshops)}:
                    self.assertFalse(any(folder in p for p in paragraphs), paragraphs)
                prefix.stop()

    def test_install_without_photoshop_says_so_and_installs(self):
        prefix = Prefix(self)
        self.assertEqual(prefix.reg(PHOTOSHOP_KEY), {})
        before = prefix.files()
        prefix.install()
        self.check_installed(prefix, VERSION, self.plugin, before)
        log = prefix.install_log()
        self.assertEqual(found_photoshops(log), set())
        self.assertEqual(len([line for line in log if line.startswith("No Photoshop found")]), 1,
                         log)

    def test_upgrade_over_earlier_version(self):
        major, rest = VERSION.split(".", 1)
        earlier = f"{int(major) - 1}.{rest}"
        work = tempfile.mkdtemp(prefix="kx_earlier_")
        self.addCleanup(shutil.rmtree, work, True)
        old_plugin = os.path.join(work, PLUGIN_NAME)
        old_content = f"KX Tolvane filter {earlier}\n".encode() * 5000
        with open(old_plugin, "wb") as f:
            f.write(old_content)
        old_installer = os.path.join(work, f"KX_Tolvane_Filter-{earlier}-setup.exe")
        subprocess.run([MAKENSIS, "-V2", f"-DVERSION={earlier}", f"-DPLUGIN={old_plugin}",
                        f"-DOUTFILE={old_installer}", SCRIPT], check=True, capture_output=True)

        prefix = Prefix(self)
        prefix.make_bridge_folder()
        before = prefix.files()
        prefix.install(old_installer)
        self.check_installed(prefix, earlier, old_content, before)
        prefix.install()
        self.check_installed(prefix, VERSION, self.plugin, before)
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
    INSTALLER, PLUGIN, VERSION, PHOTOSHOP_EXE, MAKENSIS, SCRIPT = sys.argv[1:7]
    del sys.argv[1:7]
    unittest.main(verbosity=2)
