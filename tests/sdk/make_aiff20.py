#!/usr/bin/env python3
"""Writes a 20-bit AIFF file of noise (samples left-justified in 3 bytes, as
AIFF stores sizes that are not whole bytes), which sox and ffmpeg do not
write: make_aiff20.py <output> [frames]."""
import random
import struct
import sys


def extended(rate):
    # The 80-bit IEEE 754 extended number of a positive integer rate.
    exponent = rate.bit_length() - 1
    return struct.pack(">HQ", 16383 + exponent, rate << (63 - exponent))


def main():
    path, frames = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 22050
    rng = random.Random(20)
    data = bytearray()
    for _ in range(frames * 2):
        v = rng.randrange(-(1 << 19), 1 << 19)
        data += struct.pack(">i", v << 12)[:3]
    comm = struct.pack(">hIh", 2, frames, 20) + extended(44100)
    ssnd = struct.pack(">II", 0, 0) + bytes(data)
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    with open(path, "wb") as f:
        f.write(b"FORM" + struct.pack(">I", len(body)) + body)


if __name__ == "__main__":
    main()
