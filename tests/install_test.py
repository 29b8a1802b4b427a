#!/usr/bin/python3
"""`cmake --install` lays the plug-ins (x64 and ARM64) out as Photoshop's plug-ins folder
expects, and the package target makes a zip with both, the install steps and checksums that
match.

    install_test.py BUILD_DIR VERSION with-arm64|x64-only

x64-only for a build configured without the ARM64 plug-in (-DKX_ARM64=OFF)."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

BUILD = VERSION = None
ARM64 = True


class Install(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kx_install_")
        self.addCleanup(shutil.rmtree, self.root, True)
        # The x64 plug-in in KX/, the ARM64 one in KX-ARM64/, each as the build made it.
        self.plugins = {}
        folders = [("KX", os.path.join(BUILD, "bin"))]
        if ARM64:
            folders.append(("KX-ARM64", os.path.join(BUILD, "arm64", "bin")))
        for folder, built in folders:
            with open(os.path.join(built, "KX_Tolvane_Filter.8bf"), "rb") as f:
                self.plugins[folder + "/KX_Tolvane_Filter.8bf"] = f.read()

    def check_tree(self, files):
        self.assertEqual(sorted(files), sorted(["INSTALL.txt"] + [
            name + suffix for name in self.plugins for suffix in ("", ".sha256")]))

    def test_install_layout(self):
        subprocess.run(["cmake", "--install", BUILD, "--prefix", self.root], check=True,
                       capture_output=True)
        files = [os.path.relpath(os.path.join(d, n), self.root).replace(os.sep, "/")
                 for d, _, names in os.walk(self.root) for n in names]
        self.check_tree(files)
        self.assertEqual(len(self.plugins), 2 if ARM64 else 1)
        self.assertEqual(len(set(self.plugins.values())), len(self.plugins))
        for name, plugin in self.plugins.items():
            with self.subTest(name):
                with open(os.path.join(self.root, name), "rb") as f:
                    self.assertEqual(f.read(), plugin)
                # Named by its path from the top folder, where INSTALL.txt says to check it.
                with open(os.path.join(self.root, name + ".sha256")) as f:
                    self.assertEqual(f.read(), hashlib.sha256(plugin).hexdigest() + "  " +
                                     name + "\n")

    def test_install_steps_read_well_and_their_checksum_step_works_as_written(self):
        if not ARM64:
            self.skipTest("the steps are written for the package, which holds both plug-ins")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", self.root], check=True,
                       capture_output=True)
        with open(os.path.join(self.root, "INSTALL.txt"), "rb") as f:
            data = f.read()
        # Notepad before Windows 10 shows a text with bare line feeds as one line.
        self.assertGreater(data.count(b"\r\n"), 20)
        self.assertEqual(data.count(b"\n"), data.count(b"\r\n"))
        self.assertEqual(data.count(b"\r"), data.count(b"\r\n"))
        text = data.decode("ascii")
        self.assertNotRegex(text, r"<version>|@[A-Z_]+@")
        self.assertIn(f"KX_Tolvane_Filter-{VERSION}-setup.exe /S", text)
        self.assertIn("upper-case", text)
        # Which file is for which Photoshop, and how to tell which one runs.
        self.assertRegex(text, r"KX\\KX_Tolvane_Filter\.8bf +for Photoshop for x64")
        self.assertRegex(text, r"KX-ARM64\\KX_Tolvane_Filter\.8bf +for the native ARM64 Photoshop")
        self.assertIn("Architecture column", text)
        self.assertIn("Help > About Photoshop", text)

        # Each sha256sum step, exactly as it stands, where the line before it says to run it:
        # beside INSTALL.txt, that is the top folder, or beside the installer, in the build.
        places = {"In the folder that holds this INSTALL.txt (both plug-ins):": self.root,
                  "In the folder that holds the installer:": BUILD}
        lines = text.split("\r\n")
        steps = [(lines[n - 1].strip(), line.strip())
                 for n, line in enumerate(lines) if line.strip().startswith("sha256sum ")]
        self.assertEqual(sorted(where for where, _ in steps), sorted(places), steps)
        for where, command in steps:
            with self.subTest(command):
                result = subprocess.run(command, shell=True, cwd=places[where],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                checked = sorted(self.plugins) if places[where] == self.root else [
                    f"KX_Tolvane_Filter-{VERSION}-setup.exe"]
                self.assertEqual(sorted(result.stdout.splitlines()),
                                 [name + ": OK" for name in checked])

        # And it does check each plug-in: one byte changed, the same step fails.
        command = next(c for w, c in steps if places[w] == self.root)
        for name, plugin in self.plugins.items():
            with self.subTest(name):
                path = os.path.join(self.root, name)
                with open(path, "r+b") as f:
                    f.seek(len(plugin) // 2)
                    f.write(bytes([plugin[len(plugin) // 2] ^ 1]))
                result = subprocess.run(command, shell=True, cwd=self.root, capture_output=True,
                                        text=True)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(name + ": FAILED", result.stdout)
                with open(path, "wb") as f:
                    f.write(plugin)

    def test_package_zip(self):
        subprocess.run(["cpack", "-B", self.root], cwd=BUILD, check=True, capture_output=True)
        package = os.path.join(self.root, f"KX_Tolvane_Filter-{VERSION}-win64.zip")
        with zipfile.ZipFile(package) as z:
            names = [n for n in z.namelist() if not n.endswith("/")]
            self.check_tree(names)
            for name, built in self.plugins.items():
                with self.subTest(name):
                    plugin = z.read(name)
                    self.assertEqual(plugin, built)
                    checksum = z.read(name + ".sha256").decode()
                    self.assertEqual(checksum, hashlib.sha256(plugin).hexdigest() + "  " +
                                     name + "\n")
            steps = z.read("INSTALL.txt")
        # The same install steps as `cmake --install` gives.
        installed = os.path.join(self.root, "installed")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", installed], check=True,
                       capture_output=True)
        with open(os.path.join(installed, "INSTALL.txt"), "rb") as f:
            self.assertEqual(steps, f.read())
        self.assertIn(b"Plug-ins", steps)


if __name__ == "__main__":
    BUILD, VERSION, layout = sys.argv[1:4]
    ARM64 = layout == "with-arm64"
    del sys.argv[1:4]
    unittest.main(verbosity=2)
