#!/usr/bin/python3
"""Sets the link time in a PE file's header to 0, as GNU ld's --no-insert-timestamp leaves it,
for a linker that cannot be told to: the same sources then give the same bytes whenever they
are built. PE files signed or with a checksum are refused, since the change would break them.

    clear-pe-timestamp.py FILE"""

import struct
import sys


def main(path):
    with open(path, "r+b") as f:
        data = f.read(4096)
        if data[:2] != b"MZ":
            sys.exit(f"{path}: not a PE file")
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            sys.exit(f"{path}: not a PE file")
        # The COFF header follows the signature: machine (2 bytes), section count (2), time (4).
        # The optional header's checksum is at 64 bytes from its start, in both PE and PE32+.
        optional = pe + 24
        (checksum,) = struct.unpack_from("<I", data, optional + 64)
        (magic,) = struct.unpack_from("<H", data, optional)
        directories = optional + (112 if magic == 0x20B else 96)
        (signature,) = struct.unpack_from("<I", data, directories + 4 * 8)
        if checksum != 0 or signature != 0:
            sys.exit(f"{path}: has a checksum or a signature, which a changed time stamp would "
                     "break")
        f.seek(pe + 8)
        f.write(b"\0\0\0\0")


if __name__ == "__main__":
    main(sys.argv[1])
