#!/usr/bin/env python3
"""The before/after check of a float decoder's speed work: the signal-to-
difference ratio of a new output against the output recorded before the
change, both raw 32-bit floats (a bench's --dump file). Exits 1 below the
bound (130 dB unless given)."""
import array
import math
import sys


def load(path):
    values = array.array("f")
    with open(path, "rb") as f:
        values.frombytes(f.read())
    return values


def main():
    if len(sys.argv) < 3:
        print("usage: check-float-output.py BEFORE AFTER [min dB]")
        return 2
    before = load(sys.argv[1])
    after = load(sys.argv[2])
    bound = float(sys.argv[3]) if len(sys.argv) > 3 else 130.0
    if len(before) != len(after) or len(before) == 0:
        print(f"sizes differ: {len(before)} and {len(after)} samples")
        return 1
    if before.tobytes() == after.tobytes():
        print(f"{len(before)} samples: bit-identical")
        return 0
    noise = math.fsum((a - b) ** 2 for a, b in zip(before, after))
    signal = math.fsum(a * a for a in before)
    largest = max(abs(a - b) for a, b in zip(before, after))
    ratio = 10 * math.log10(signal / noise) if noise > 0 else math.inf
    print(f"{len(before)} samples: {ratio:.1f} dB, largest difference {largest:.3g}")
    return 0 if ratio >= bound else 1


if __name__ == "__main__":
    sys.exit(main())
