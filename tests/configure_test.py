#!/usr/bin/python3
"""Configuring without the toolchain file stops with this project's own message, which names
the toolchain file and the command, before CMake looks for compilers it cannot find here.

    configure_test.py SOURCE_DIR"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = None


class Configure(unittest.TestCase):
    def configure(self, *args, **variables):
        tree = tempfile.mkdtemp(prefix="kx_configure_")
        self.addCleanup(shutil.rmtree, tree, True)
        env = {k: v for k, v in os.environ.items() if k != "CMAKE_TOOLCHAIN_FILE"}
        env.update(variables)
        return subprocess.run(["cmake", "-S", SOURCE, "-B", tree, *args], env=env,
                              capture_output=True, text=True)

    def test_without_toolchain_file_names_it(self):
        result = self.configure()
        self.assertNotEqual(result.returncode, 0)
        output = result.stdout + result.stderr
        self.assertIn("cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake",
                      output)
        self.assertIn("cmake/clang-mingw-w64-x86_64.cmake", output)
        # Stopped before project(): no compiler was looked for.
        self.assertNotIn("CMAKE_RC_COMPILER", output)
        self.assertNotIn("compiler identification", output)

    def test_toolchain_file_from_the_environment_is_enough(self):
        result = self.configure("-DBUILD_TESTING=OFF", CMAKE_TOOLCHAIN_FILE=os.path.join(
            SOURCE, "cmake", "mingw-w64-x86_64.cmake"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main(verbosity=2)
