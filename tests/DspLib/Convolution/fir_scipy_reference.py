#!/usr/bin/python3
"""Reads cases written by the FIR tests and writes scipy's and numpy's results.

Input file: per case a header of four int32 (kind, a, b, c) and its float32
data. Output file: per case its length as one float64, then the values.
  kind 0, a = taps n, b = history, c = len: h[n], s[b + c]; lfilter(h, [1], s)[b:]
  kind 1, a = taps n, b = step, c = len: h[n], x[c]; upfirdn(h, x, 1, step)
  kind 2, a = taps n, b = count: complex h[n], x[count + n - 1]; convolve(x, h, valid)
  kind 3, a = taps n, b = count, c = step: complex taps t[n], x[count * step + n];
          output k = sum_j t[j] x[k step + j]
Complex values are interleaved float32 pairs and written back interleaved.
"""
import sys

import numpy as np
from scipy import signal


def main(src, dst):
    data = open(src, "rb").read()
    pos = 0
    out = []

    def take(n, cplx=False):
        nonlocal pos
        count = 2 * n if cplx else n
        v = np.frombuffer(data, np.float32, count, pos).astype(np.float64)
        pos += 4 * count
        return v[0::2] + 1j * v[1::2] if cplx else v

    while pos < len(data):
        kind, a, b, c = np.frombuffer(data, np.int32, 4, pos)
        pos += 16
        if kind == 0:
            h, s = take(a), take(b + c)
            r = signal.lfilter(h, [1.0], s)[b:]
        elif kind == 1:
            h, x = take(a), take(c)
            r = signal.upfirdn(h, x, 1, b)
        elif kind == 2:
            h, x = take(a, True), take(b + a - 1, True)
            z = np.convolve(x, h, "valid")
            r = np.column_stack([z.real, z.imag]).ravel()
        else:
            t, x = take(a, True), take(b * c + a, True)
            z = np.convolve(x, t[::-1], "valid")[::c][:b]
            r = np.column_stack([z.real, z.imag]).ravel()
        out.append(np.array([len(r)], np.float64))
        out.append(np.asarray(r, np.float64))
    np.concatenate(out).tofile(dst)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
