#!/usr/bin/python3
"""`cmake --install` lays the plug-in out as Photoshop's plug-ins folder expects, and the
package target makes a zip with the plug-in, the install steps and a checksum that matches.

    install_test.py BUILD_DIR"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

BUILD = None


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
        with open(os.path.join(self.root, "KX", "KX_Tolvane_Filter.8bf.sha256")) as f:
            self.assertEqual(f.read(),
                             hashlib.sha256(self.plugin).hexdigest() + "  KX_Tolvane_Filter.8bf\n")

    def test_package_zip(self):
        subprocess.run(["cpack", "-B", self.root], cwd=BUILD, check=True, capture_output=True)
        package = os.path.join(self.root, "KX_Tolvane_Filter-27.0.0-win64.zip")
        with zipfile.ZipFile(package) as z:
            names = [n for n in z.namelist() if not n.endswith("/")]
            self.check_tree(names)
            plugin = z.read("KX/KX_Tolvane_Filter.8bf")
            self.assertEqual(plugin, self.plugin)
            checksum = z.read("KX/KX_Tolvane_Filter.8bf.sha256").decode()
            self.assertEqual(checksum.split()[0], hashlib.sha256(plugin).hexdigest())
            self.assertIn("Plug-ins", z.read("INSTALL.txt").decode())


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
