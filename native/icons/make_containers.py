#!/usr/bin/env python3
"""Pack rendered PNGs into icon.ico and icon.icns (standard library only).

usage: make_containers.py ico OUT.ico 16.png 24.png ...
       make_containers.py icns OUT.icns 16.png 32.png 64.png 128.png 256.png 512.png 1024.png

ICO: one image per PNG, each a 32-bit RGBA image stored PNG-compressed (Windows Vista and
later read PNG entries of any size; 256 is written as 0 in the directory).
ICNS: PNG-compressed entries of the types that hold PNG data (icp4 16, icp5 32, icp6 64,
ic07 128, ic08 256, ic09 512, ic10 1024).
"""
import struct
import sys
import zlib

ICNS_TYPES = {16: b"icp4", 32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08", 512: b"ic09", 1024: b"ic10"}


def png_info(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("not a PNG file")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if depth != 8 or colour != 6:
        raise SystemExit(f"PNG must be 8-bit RGBA (depth {depth}, colour type {colour})")
    return width, height


def write_ico(out, files):
    images = []
    for name in files:
        data = open(name, "rb").read()
        w, h = png_info(data)
        images.append((w, h, data))
    images.sort(key=lambda i: i[0])
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    directory = b""
    for w, h, data in images:
        directory += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + directory + b"".join(d for _, _, d in images))


def write_icns(out, files):
    chunks = b""
    for name in files:
        data = open(name, "rb").read()
        w, h = png_info(data)
        if w != h or w not in ICNS_TYPES:
            raise SystemExit(f"no ICNS type for {w}x{h}")
        chunks += ICNS_TYPES[w] + struct.pack(">I", 8 + len(data)) + data
    with open(out, "wb") as f:
        f.write(b"icns" + struct.pack(">I", 8 + len(chunks)) + chunks)


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in ("ico", "icns"):
        raise SystemExit(__doc__)
    (write_ico if sys.argv[1] == "ico" else write_icns)(sys.argv[2], sys.argv[3:])
