#!/usr/bin/env python3
"""Writes the GIF fixtures of tests/data/gui:
offset_frames.gif: 100 x 100, a solid red frame, then a 20 x 20 blue square at (40, 40);
three_frames.gif: 16 x 16, three full frames (red, blue, red);
frames_301.gif: 2 x 2, 301 full frames."""
import struct
import sys


def lzw_uncompressed(indices, min_size=7):
    # Codes of min_size + 1 bits with a clear code before the table would grow: no compression.
    clear, end = 1 << min_size, (1 << min_size) + 1
    size = min_size + 1
    codes = [clear]
    run = 0
    for i in indices:
        codes.append(i)
        run += 1
        if run == (1 << size) - (1 << min_size) - 3:
            codes.append(clear)
            run = 0
    codes.append(end)
    bits, nbits, out = 0, 0, bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    blocks = bytearray([min_size])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\x00")


def frame(x, y, w, h, index, disposal):
    gce = b"\x21\xF9\x04" + bytes([disposal << 2]) + b"\x0A\x00\x00\x00"
    desc = b"\x2C" + struct.pack("<HHHH", x, y, w, h) + b"\x00"
    return gce + desc + lzw_uncompressed([index] * (w * h))


def gif(width, height, frames):
    palette = bytearray(128 * 3)
    palette[0:3] = b"\xFF\x00\x00"  # 0 red
    palette[3:6] = b"\x00\x00\xFF"  # 1 blue
    out = b"GIF89a" + struct.pack("<HH", width, height) + bytes([0xF6, 0, 0]) + bytes(palette)
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for f in frames:
        out += frame(*f)
    return out + b"\x3B"


folder = sys.argv[1] if len(sys.argv) > 1 else "tests/data/gui"
open(folder + "/offset_frames.gif", "wb").write(gif(100, 100, [(0, 0, 100, 100, 0, 1), (40, 40, 20, 20, 1, 1)]))
open(folder + "/three_frames.gif", "wb").write(gif(16, 16, [(0, 0, 16, 16, i % 2, 1) for i in range(3)]))
open(folder + "/frames_301.gif", "wb").write(gif(2, 2, [(0, 0, 2, 2, i % 2, 1) for i in range(301)]))
