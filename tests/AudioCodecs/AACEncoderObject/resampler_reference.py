#!/usr/bin/env python3
"""Reference for the polyphase resampler: the Kaiser-windowed sinc made by
scipy's firwin, up-sampled and filtered by scipy's upfirdn.

usage: resampler_reference.py U L fc beta kind input.f64 output.f64
The output is the full up-sampled convolution (rate U x input rate) times
U; kind 1 filters with the complement delta - h instead."""
import sys

import numpy as np
from scipy.signal import firwin, upfirdn

u, length = int(sys.argv[1]), int(sys.argv[2])
fc, beta, kind = float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
x = np.fromfile(sys.argv[6], dtype=np.float64)
h = firwin(length, 2.0 * fc, window=("kaiser", beta), scale=False)
if kind == 1:
    h = -h
    h[(length - 1) // 2] += 1.0
y = upfirdn(h * u, x, up=u, down=1)
y.astype(np.float64).tofile(sys.argv[7])
