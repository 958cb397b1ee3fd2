#!/usr/bin/python3
"""Independent references for the DSP algorithm class tests, from scipy.

Usage: dsp_reference.py COMMAND INPUT OUTPUT [ARGS...]
INPUT and OUTPUT are raw little-endian float64 arrays.
  lfilter NTAPS [ROWS]   input: taps, then x (ROWS signals one after another)
                         output: lfilter(h, 1, x) of each
  sosfilt NSECTIONS [ROWS]  input: sections (b0 b1 b2 1 a1 a2), then x; likewise
  biquad                 input: b0 b1 b2 a1 a2, then x  output: lfilter(b, (1, a1, a2), x)
  upfirdn UP DOWN NTAPS  input: taps, then x (NTAPS 0: a single tap of 1)
  envelope               input: x                     output: abs(hilbert(x))
  butter ORDER KIND F FS output: b0 b1 b2 a1 a2 (second order), b0 b1 0 a1 0 (first)
  freqz NSECTIONS FS     input: sections, then frequencies  output: re, im per frequency
"""
import sys

import numpy as np
from scipy import signal


def main():
    command, inpath, outpath = sys.argv[1:4]
    args = sys.argv[4:]
    data = np.fromfile(inpath, dtype="<f8")
    if command == "lfilter":
        n, rows = int(args[0]), int(args[1]) if len(args) > 1 else 1
        out = signal.lfilter(data[:n], [1.0], data[n:].reshape(rows, -1), axis=1)
    elif command == "sosfilt":
        n, rows = int(args[0]) * 6, int(args[1]) if len(args) > 1 else 1
        out = signal.sosfilt(data[:n].reshape(-1, 6), data[n:].reshape(rows, -1), axis=1)
    elif command == "biquad":
        out = signal.lfilter(data[0:3], [1.0, data[3], data[4]], data[5:])
    elif command == "upfirdn":
        up, down, n = int(args[0]), int(args[1]), int(args[2])
        taps = data[:n] if n > 0 else np.array([1.0])
        out = signal.upfirdn(taps, data[n:], up, down)
    elif command == "envelope":
        out = np.abs(signal.hilbert(data))
    elif command == "butter":
        order, kind, f, fs = int(args[0]), args[1], float(args[2]), float(args[3])
        b, a = signal.butter(order, f, btype=kind, fs=fs)
        b = np.concatenate([b, np.zeros(3 - len(b))])
        a = np.concatenate([a, np.zeros(3 - len(a))])
        out = np.array([b[0], b[1], b[2], a[1], a[2]]) / a[0]
    elif command == "freqz":
        n = int(args[0]) * 6
        fs = float(args[1])
        _, h = signal.sosfreqz(data[:n].reshape(-1, 6), worN=data[n:], fs=fs)
        out = np.column_stack([h.real, h.imag]).ravel()
    else:
        raise SystemExit("unknown command " + command)
    np.asarray(out, dtype="<f8").tofile(outpath)


if __name__ == "__main__":
    main()
