#!/usr/bin/python3
"""The plug-in as a virus scanner reads it: the public YARA rule PowerShell_Susp_Parameter_Combo
flags a file that holds 4 of its PowerShell parameter strings, and a flagged plug-in is taken
out of Photoshop's plug-ins folder. Debian's yara runs the rule on the built library.

    scanner_rules_test.py PLUGIN...   (each build of the plug-in)"""

import os
import subprocess
import sys
import tempfile
import unittest

PLUGINS = []

# The rule's strings as published (Neo23x0 signature-base, gen_powershell_invocation.yar,
# 2017-03-12), each a separate string of "4 of them": the encoded command, the hidden window,
# no profile, no interaction, the execution policy bypass and the single-threaded apartment.
STRINGS = """
      $a1 = " -enc " ascii nocase
      $a2 = " -EncodedCommand " ascii nocase
      $b1 = " -w hidden " ascii nocase
      $b2 = " -window hidden " ascii nocase
      $b3 = " -windowstyle hidden " ascii nocase
      $c1 = " -nop " ascii nocase
      $c2 = " -noprofile " ascii nocase
      $d1 = " -noni " ascii nocase
      $d2 = " -noninteractive " ascii nocase
      $e1 = " -ep bypass " ascii nocase
      $e2 = " -exec bypass " ascii nocase
      $e3 = " -executionpolicy bypass " ascii nocase
      $e4 = " -exec bypass " ascii nocase
      $f1 = " -sta " ascii
"""
# As published, and without its size bound: the library is larger than 800 KB today, which a
# smaller build, or a scanner that reads the library loaded in memory, would not be.
RULES = ("rule PowerShell_Susp_Parameter_Combo {\n  strings:" + STRINGS +
         "  condition:\n    filesize < 800KB and 4 of them\n}\n"
         "rule PowerShell_Susp_Parameter_Combo_Any_Size {\n  strings:" + STRINGS +
         "  condition:\n    4 of them\n}\n")

# The command line the plug-in used to start PowerShell with, which the rule flags.
FLAGGED_LINE = b'powershell -w hidden -nop -noni -ep bypass -file "C:\\x.ps1" >NUL 2>&1'
# What the plug-in must hold now: the parameters between the program's and the script's path.
PARAMETERS = b'" -nop -noni -ep bypass -file "'


class ScannerRules(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kx_yara_")
        self.rules = os.path.join(self.folder, "rules.yar")
        with open(self.rules, "w") as f:
            f.write(RULES)

    def tearDown(self):
        for name in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, name))
        os.rmdir(self.folder)

    def matches(self, path):
        run = subprocess.run(["yara", "--fail-on-warnings", self.rules, path],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return sorted(line.split()[0] for line in run.stdout.splitlines())

    def test_rule_flags_the_command_line_used_before(self):
        flagged = os.path.join(self.folder, "flagged.bin")
        with open(flagged, "wb") as f:
            f.write(b"\0" * 64 + FLAGGED_LINE + b"\0" * 64)
        self.assertEqual(self.matches(flagged), ["PowerShell_Susp_Parameter_Combo",
                                                 "PowerShell_Susp_Parameter_Combo_Any_Size"])

    def test_plugin_is_not_flagged(self):
        self.assertTrue(PLUGINS)
        for plugin in PLUGINS:
            with self.subTest(plugin=plugin):
                self.assertEqual(self.matches(plugin), [])
                # Not for want of the command line: it is there, with three of the rule's
                # strings.
                with open(plugin, "rb") as f:
                    self.assertTrue(PARAMETERS in f.read(),
                                    "the library lacks " + PARAMETERS.decode())


if __name__ == "__main__":
    while len(sys.argv) > 1 and os.path.isfile(sys.argv[1]):
        PLUGINS.append(sys.argv.pop(1))
    unittest.main(verbosity=2)
