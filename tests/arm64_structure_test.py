#!/usr/bin/python3
"""The ARM64 plug-in, which nothing here can run, read back with an independent PE reader
(pefile) beside the x64 one it must match: an ARM64 DLL with the same name, the one export
PluginMain at ordinal 1, only Windows' own DLLs imported, the same resources byte for byte (the
property list as the source file holds it), no section both writable and executable, exception
tables for its code, no symbols and no link time; and made from the same sources, compiled and
linked, as the x64 build.

    arm64_structure_test.py ARM64_PLUGIN X64_PLUGIN PIPL_SOURCE ARM64_BUILD X64_BUILD"""

import os
import re
import sys
import unittest

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_structure_test import (check_exports_only_plugin_main,  # noqa: E402
                               check_imports_only_system_dlls, resource_leaves)

ARM64 = X64 = PIPL_SOURCE = ARM64_BUILD = X64_BUILD = None
# Built into the plug-in: the modules' library and the entry point's own files.
TARGETS = ("kx_core", "KX_Tolvane_Filter")


def objects(build):
    """What each target links, by the source each object is compiled from, read from the link
    inputs CMake wrote (the object list of the plug-in, the archiver's command of the library),
    not from the folder, where an object of a source no longer built may stay."""
    found = {}
    for target in TARGETS:
        top = os.path.join(build, "CMakeFiles", target + ".dir")
        text = ""
        for name in ("objects1", "link.txt"):
            if os.path.exists(os.path.join(top, name)):
                with open(os.path.join(top, name)) as f:
                    text += f.read() + " "
        prefix = f"CMakeFiles/{target}.dir/"
        found[target] = sorted({re.sub(r"\.(obj|res)$", "", word[len(prefix):])
                                for word in text.split()
                                if word.startswith(prefix) and re.search(r"\.(obj|res)$", word)})
    return found


class Arm64Plugin(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(ARM64)
        cls.x64 = pefile.PE(X64)

    def test_is_an_arm64_dll(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine,
                         pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_ARM64"])
        self.assertEqual(self.pe.FILE_HEADER.Machine, 0xAA64)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS)
        self.assertTrue(self.pe.FILE_HEADER.Characteristics &
                        pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"])
        # Address-space randomisation, 64-bit addresses and no code from data, as the x64 one.
        self.assertEqual(self.pe.OPTIONAL_HEADER.DllCharacteristics,
                         self.x64.OPTIONAL_HEADER.DllCharacteristics)
        self.assertEqual((self.pe.OPTIONAL_HEADER.MajorImageVersion,
                          self.pe.OPTIONAL_HEADER.MinorImageVersion),
                         (self.x64.OPTIONAL_HEADER.MajorImageVersion,
                          self.x64.OPTIONAL_HEADER.MinorImageVersion))

    def test_exports_only_plugin_main_at_ordinal_one(self):
        check_exports_only_plugin_main(self, self.pe)

    def test_imports_only_system_dlls(self):
        check_imports_only_system_dlls(self, self.pe, ("libc++.dll", "libunwind.dll",
                                                       "libc++abi.dll", "libwinpthread-1.dll"))

    def test_same_resources_as_the_x64_plugin_and_the_property_list_as_written(self):
        with open(PIPL_SOURCE, "rb") as f:
            source = f.read()
        leaves = resource_leaves(self.pe)
        self.assertEqual(leaves, resource_leaves(self.x64))
        self.assertEqual([(kind, name, language) for kind, name, language, _ in leaves
                          if kind == "JSON"], [("JSON", "JSON_PIPL", 1033)])
        self.assertEqual(next(data for kind, _, _, data in leaves if kind == "JSON"), source)

    def test_sections(self):
        def flags(section, name):
            return section.Characteristics & pefile.SECTION_CHARACTERISTICS[name]

        names = [s.Name.rstrip(b"\0").decode() for s in self.pe.sections]
        for name in (".text", ".rdata", ".data", ".pdata", ".rsrc", ".reloc"):
            self.assertIn(name, names)
        for section in self.pe.sections:
            with self.subTest(section.Name):
                self.assertFalse(flags(section, "IMAGE_SCN_MEM_WRITE") and
                                 flags(section, "IMAGE_SCN_MEM_EXECUTE"))
        executable = [s.Name.rstrip(b"\0") for s in self.pe.sections
                      if flags(s, "IMAGE_SCN_MEM_EXECUTE")]
        self.assertEqual(executable, [b".text"])
        # Exceptions are unwound through the function table; without it a throw ends the host.
        table = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXCEPTION"]]
        self.assertGreater(table.Size, 0)

    def test_no_symbols_debug_data_or_link_time(self):
        self.assertEqual(self.pe.FILE_HEADER.PointerToSymbolTable, 0)
        self.assertEqual(self.pe.FILE_HEADER.NumberOfSymbols, 0)
        self.assertFalse(hasattr(self.pe, "DIRECTORY_ENTRY_DEBUG"))
        self.assertEqual(self.pe.FILE_HEADER.TimeDateStamp, 0)

    def test_made_from_the_same_sources_as_the_x64_plugin(self):
        arm64, x64 = objects(ARM64_BUILD), objects(X64_BUILD)
        for target in TARGETS:
            with self.subTest(target):
                self.assertTrue(x64[target])
                self.assertEqual(arm64[target], x64[target])
        # And the one export list, as the linker is given it.
        for build in (ARM64_BUILD, X64_BUILD):
            with open(os.path.join(build, "CMakeFiles", "KX_Tolvane_Filter.dir", "link.txt")) as f:
                self.assertIn("/src/host/plugin.def ", f.read())


if __name__ == "__main__":
    ARM64, X64, PIPL_SOURCE, ARM64_BUILD, X64_BUILD = sys.argv[1:6]
    del sys.argv[1:6]
    unittest.main(verbosity=2)
