#!/usr/bin/python3
"""Reads the built plug-in back with an independent PE reader (pefile) and checks what the
host relies on: a 64-bit DLL named KX_Tolvane_Filter.8bf, one export PluginMain at ordinal 1,
only Windows system DLLs imported, and the property list as its one and only resource."""

import os
import sys
import unittest

import pefile

EXPECTED_PIPL = (
    b'{"PiPLs":[{"Kind":"Filter","Name":"KX Tolvane...","Category":"KX","Version":4,'
    b'"SubVersion":0,"ComponentVersionShortNum":27,"ComponentVersionMinorRevNum":0,'
    b'"ComponentVersionDotRevNum":0,"ComponentName":"KX Tolvane",'
    b'"CodeEntryPointWin64":"PluginMain","EnableInfo":"true"}]}\n'
)

# What a plain Windows installation always has; anything else would have to ship beside us.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll",
               "ole32.dll", "ntdll.dll", "ucrtbase.dll"}

PLUGIN = None


def resource_leaves(pe):
    """(type, name, language, bytes) for every leaf of the resource tree."""
    leaves = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return leaves
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for rname in rtype.directory.entries:
            for rlang in rname.directory.entries:
                data = pe.get_data(rlang.data.struct.OffsetToData, rlang.data.struct.Size)
                leaves.append((str(rtype.name) if rtype.name else rtype.id,
                               str(rname.name) if rname.name else rname.id,
                               rlang.id, data))
    return leaves


def check_exports_only_plugin_main(test, pe):
    """The library's name in its export directory, and PluginMain alone, at ordinal 1."""
    exports = pe.DIRECTORY_ENTRY_EXPORT
    test.assertEqual(pe.get_string_at_rva(exports.struct.Name), b"KX_Tolvane_Filter.8bf")
    test.assertEqual(exports.struct.Base, 1)
    test.assertEqual([(s.name, s.ordinal) for s in exports.symbols], [(b"PluginMain", 1)])


def check_imports_only_system_dlls(test, pe, runtimes):
    """Windows' own DLLs alone: none of the toolchain's runtime DLLs that a static link avoids."""
    imported = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
    test.assertTrue(imported, "a DLL with no imports at all is not what the linker gave")
    test.assertLessEqual(imported, SYSTEM_DLLS)
    for runtime in runtimes:
        test.assertNotIn(runtime, imported)


class PluginFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(PLUGIN)

    def test_is_a_64_bit_dll(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS)
        self.assertTrue(self.pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"])

    def test_exports_only_plugin_main_at_ordinal_one(self):
        check_exports_only_plugin_main(self, self.pe)

    def test_imports_only_system_dlls(self):
        check_imports_only_system_dlls(self, self.pe,
                                       ("libstdc++-6.dll", "libgcc_s_seh-1.dll",
                                        "libwinpthread-1.dll"))

    def test_property_list_is_the_only_resource(self):
        self.assertEqual(resource_leaves(self.pe), [("JSON", "JSON_PIPL", 1033, EXPECTED_PIPL)])


if __name__ == "__main__":
    PLUGIN = sys.argv.pop(1)
    # Another build of the plug-in, named for the Windows side as the other tests take it.
    other = os.environ.get("KX_TEST_PLUGIN", "")
    if other:
        PLUGIN = other[2:].replace("\\", "/") if other[:2].upper() == "Z:" else other
    unittest.main(verbosity=2)
