#!/usr/bin/env python3
"""Wraps a PNG of at most 256x256 pixels as a one-image .ico, the PNG kept as it is (an icon
entry Windows reads since Vista).  png_to_ico.py IN.png OUT.ico"""
import os
import struct
import sys

def main(source, target):
    with open(source, "rb") as f:
        png = f.read()
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        sys.exit(f"png_to_ico: {source} is not a PNG")
    width, height = struct.unpack(">II", png[16:24])
    if width > 256 or height > 256:
        sys.exit(f"png_to_ico: {source} is {width}x{height}, more than 256x256")
    # 0 in a size byte means 256.
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    with open(target + ".tmp", "wb") as f:
        f.write(header + entry + png)
    os.replace(target + ".tmp", target)

if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: png_to_ico.py IN.png OUT.ico")
    main(sys.argv[1], sys.argv[2])
