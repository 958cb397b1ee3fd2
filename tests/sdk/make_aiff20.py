#!/usr/bin/env python3
"""Writes an AIFF file of stereo noise at a depth that is not a whole number
of bytes (samples left-justified in the bytes that hold them, as AIFF stores
such sizes), which sox and ffmpeg do not write:
make_aiff20.py <output> [frames] [bits], 22050 frames of 20 bits unless
told."""
import random
import struct
import sys


def extended(rate):
    # The 80-bit IEEE 754 extended number of a positive integer rate.
    exponent = rate.bit_length() - 1
    return struct.pack(">HQ", 16383 + exponent, rate << (63 - exponent))


def main():
    path = sys.argv[1]
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 22050
    bits = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    width = (bits + 7) // 8
    rng = random.Random(bits)
    data = bytearray()
    for _ in range(frames * 2):
        v = rng.randrange(-(1 << (bits - 1)), 1 << (bits - 1))
        data += struct.pack(">i", v << (32 - bits))[:width]
    comm = struct.pack(">hIh", 2, frames, bits) + extended(44100)
    ssnd = struct.pack(">II", 0, 0) + bytes(data)
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    with open(path, "wb") as f:
        f.write(b"FORM" + struct.pack(">I", len(body)) + body)


if __name__ == "__main__":
    main()
