#!/usr/bin/python3
"""Sets the TimeDateStamp of a PE file's header to 0, so that the same sources give the same
bytes: Zig 0.11's linker stamps the link time and takes no option against it.

    clear-pe-timestamp.py FILE"""

import struct
import sys

with open(sys.argv[1], "r+b") as f:
    data = f.read(4096)
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{sys.argv[1]}: no PE file")
    # The file header follows the signature: Machine, NumberOfSections, then TimeDateStamp.
    f.seek(pe + 8)
    f.write(b"\0\0\0\0")
