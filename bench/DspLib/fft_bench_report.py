#!/usr/bin/env python3
"""Turns the JSON output of tvx_fft_split_bench into the ratio table of
docs/fft-bench.md: MFLOPS (5 N log2 N) per order and direction, and the
ratios of the library's level-1 figure to FFTW's split and interleaved plans."""
import json
import sys
from collections import defaultdict

data = json.load(open(sys.argv[1]))
rows = defaultdict(dict)
for b in data["benchmarks"]:
    name = b["name"]  # SplitFft/<Dir>/<Who>/<order>
    _, direction, who, order = name.split("/")[:4]
    rows[(direction, int(order))][who] = b["MFLOPS"]

print("| direction | order | Tonivex L1 | Tonivex selected | FFTW split | FFTW interleaved | L1 / FFTW split | L1 / FFTW interleaved |")
print("|---|---|---|---|---|---|---|---|")
for (direction, order) in sorted(rows):
    r = rows[(direction, order)]
    t, sel, fs, fi = (r.get(k, 0) for k in ("Tonivex_L1", "Tonivex_Selected", "FftwSplit", "FftwInterleaved"))
    print(f"| {direction} | {order} | {t:.0f} | {sel:.0f} | {fs:.0f} | {fi:.0f} | {t / fs:.2f} | {t / fi:.2f} |")
