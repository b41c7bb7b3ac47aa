#!/usr/bin/env python3
"""Writes a stand-in application icon for builds made before the real one exists.

The file has the layout of the real icon: 16, 24, 32, 48, 64 and 256 pixel images, each a
32-bit PNG. It shows a light arrow pointing down on a blue rounded square.

    placeholder_icon.py OUTPUT.ico
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)


def pixel(x, y, n):
    # Coordinates in the unit square, sampled at the pixel's centre.
    u, v = (x + 0.5) / n, (y + 0.5) / n
    radius = 0.18
    cu, cv = min(max(u, radius), 1 - radius), min(max(v, radius), 1 - radius)
    if (u - cu) ** 2 + (v - cv) ** 2 > radius * radius:
        return (0, 0, 0, 0)
    stem = 0.42 <= u <= 0.58 and 0.2 <= v <= 0.55
    head = 0.5 <= v <= 0.78 and abs(u - 0.5) <= (0.78 - v) * 1.1
    if stem or head:
        return (245, 248, 255, 255)
    return (37, 99, 235, 255)


def png(n):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y, n)) for x in range(n)) for y in range(n))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def main():
    images = [png(n) for n in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
