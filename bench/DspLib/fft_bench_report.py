#!/usr/bin/env python3
"""Turns the JSON output of tvx_fft_split_bench into the table of
docs/fft-bench.md: MFLOPS (5 N log2 N) per order, direction and CPU level,
and the ratios of the selected level (the second argument, else the highest
level measured) to FFTW's split and interleaved plans."""
import json
import sys
from collections import defaultdict

data = json.load(open(sys.argv[1]))
rows = defaultdict(dict)
levels = set()
for b in data["benchmarks"]:
    name = b["name"]  # SplitFft/<Dir>/<Who>/<order>
    _, direction, who, order = name.split("/")[:4]
    rows[(direction, int(order))][who] = b["MFLOPS"]
    if who.startswith("Tonivex_L"):
        levels.add(int(who[len("Tonivex_L"):]))
levels = sorted(levels)
sel = int(sys.argv[2]) if len(sys.argv) > 2 else levels[-1]

head = ["direction", "order"] + [f"L{l}" for l in levels] + ["FFTW split", "FFTW interleaved",
                                                             f"L{sel} / FFTW split", f"L{sel} / FFTW interleaved"]
print("| " + " | ".join(head) + " |")
print("|" + "---|" * len(head))
for (direction, order) in sorted(rows):
    r = rows[(direction, order)]
    t = [r.get(f"Tonivex_L{l}", 0) for l in levels]
    fs, fi = r.get("FftwSplit", 0), r.get("FftwInterleaved", 0)
    s = r.get(f"Tonivex_L{sel}", 0)
    cells = [direction, str(order)] + [f"{v:.0f}" for v in t] + [f"{fs:.0f}", f"{fi:.0f}", f"{s / fs:.2f}", f"{s / fi:.2f}"]
    print("| " + " | ".join(cells) + " |")
