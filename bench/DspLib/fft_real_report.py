#!/usr/bin/env python3
"""Turns the JSON output of tvx_fft_real_bench into the table of
docs/fft-real-bench.md: MFLOPS (2.5 N log2 N) per direction, order and
level copy, FFTW's r2c / c2r, and the ratio of the selected copy to FFTW.
With --benchmark_repetitions the medians are used."""
import json
import sys
from collections import defaultdict

data = json.load(open(sys.argv[1]))
rows = defaultdict(dict)
copies = []
medians = any(b.get("aggregate_name") == "median" for b in data["benchmarks"])
for b in data["benchmarks"]:
    if medians != (b.get("aggregate_name") == "median"):
        continue
    _, direction, who, order = b["run_name" if medians else "name"].split("/")[:4]
    rows[(direction, int(order))][who] = b["MFLOPS"]
    if who.startswith("Tonivex_L") and who not in copies:
        copies.append(who)

head = ["direction", "order"] + [c[len("Tonivex_"):] for c in copies] + ["selected", "FFTW", "selected / FFTW"]
print("| " + " | ".join(head) + " |")
print("|" + "---|" * len(head))
for key in sorted(rows, key=lambda k: (k[0] != "Forward", k[1])):
    r = rows[key]
    sel, ref = r.get("Tonivex_Selected", 0), r.get("Fftw", 0)
    cells = [key[0], str(key[1])] + [f"{r.get(c, 0):.0f}" for c in copies] + [f"{sel:.0f}", f"{ref:.0f}",
                                                                             f"{sel / ref:.2f}" if ref else "-"]
    print("| " + " | ".join(cells) + " |")
