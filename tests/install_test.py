#!/usr/bin/python3
"""`cmake --install` lays the plug-in out as Photoshop's plug-ins folder expects, and the
package target makes a zip with the plug-in, the install steps and a checksum that matches.

    install_test.py BUILD_DIR VERSION"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

BUILD = VERSION = None


class Install(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kx_install_")
        self.addCleanup(shutil.rmtree, self.root, True)
        with open(os.path.join(BUILD, "bin", "KX_Tolvane_Filter.8bf"), "rb") as f:
            self.plugin = f.read()

    def check_tree(self, files):
        self.assertEqual(sorted(files), ["INSTALL.txt", "KX/KX_Tolvane_Filter.8bf",
                                         "KX/KX_Tolvane_Filter.8bf.sha256"])

    def test_install_layout(self):
        subprocess.run(["cmake", "--install", BUILD, "--prefix", self.root], check=True,
                       capture_output=True)
        files = [os.path.relpath(os.path.join(d, n), self.root).replace(os.sep, "/")
                 for d, _, names in os.walk(self.root) for n in names]
        self.check_tree(files)
        with open(os.path.join(self.root, "KX", "KX_Tolvane_Filter.8bf"), "rb") as f:
            self.assertEqual(f.read(), self.plugin)
        # Named by its path from the top folder, where INSTALL.txt says to check it.
        with open(os.path.join(self.root, "KX", "KX_Tolvane_Filter.8bf.sha256")) as f:
            self.assertEqual(f.read(), hashlib.sha256(self.plugin).hexdigest() +
                             "  KX/KX_Tolvane_Filter.8bf\n")

    def test_install_steps_read_well_and_their_checksum_step_works_as_written(self):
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

        # Each sha256sum step, exactly as it stands, where the line before it says to run it:
        # beside INSTALL.txt, that is the top folder, or beside the installer, in the build.
        places = {"In the folder that holds this INSTALL.txt:": self.root,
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
                self.assertRegex(result.stdout, r"^\S+: OK\n$")

        # And it does check the file: one byte changed, the same step fails.
        plugin = os.path.join(self.root, "KX", "KX_Tolvane_Filter.8bf")
        with open(plugin, "r+b") as f:
            f.seek(len(self.plugin) // 2)
            f.write(bytes([self.plugin[len(self.plugin) // 2] ^ 1]))
        command = next(c for w, c in steps if places[w] == self.root)
        self.assertNotEqual(subprocess.run(command, shell=True, cwd=self.root,
                                           capture_output=True).returncode, 0)

    def test_package_zip(self):
        subprocess.run(["cpack", "-B", self.root], cwd=BUILD, check=True, capture_output=True)
        package = os.path.join(self.root, f"KX_Tolvane_Filter-{VERSION}-win64.zip")
        with zipfile.ZipFile(package) as z:
            names = [n for n in z.namelist() if not n.endswith("/")]
            self.check_tree(names)
            plugin = z.read("KX/KX_Tolvane_Filter.8bf")
            self.assertEqual(plugin, self.plugin)
            checksum = z.read("KX/KX_Tolvane_Filter.8bf.sha256").decode()
            self.assertEqual(checksum, hashlib.sha256(plugin).hexdigest() +
                             "  KX/KX_Tolvane_Filter.8bf\n")
            steps = z.read("INSTALL.txt")
        # The same install steps as `cmake --install` gives.
        installed = os.path.join(self.root, "installed")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", installed], check=True,
                       capture_output=True)
        with open(os.path.join(installed, "INSTALL.txt"), "rb") as f:
            self.assertEqual(steps, f.read())
        self.assertIn(b"Plug-ins", steps)


if __name__ == "__main__":
    BUILD, VERSION = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
