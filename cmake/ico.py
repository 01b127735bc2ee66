#!/usr/bin/env python3
# Wraps PNG images into one Windows .ico file (PNG entries, as Windows Vista and later read them).
# Usage: ico.py <out.ico> <image.png>...
import struct
import sys

images = [open(path, "rb").read() for path in sys.argv[2:]]
header = struct.pack("<HHH", 0, 1, len(images))
offset = len(header) + 16 * len(images)
entries = b""
for data in images:
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"ico.py: not a PNG image ({len(data)} bytes)")
    width, height = struct.unpack(">II", data[16:24])
    # A side of 256 is written as 0.
    entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(sys.argv[1], "wb") as out:
    out.write(header + entries + b"".join(images))
