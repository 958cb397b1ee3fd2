#!/usr/bin/env python3
"""Turns the JSON output of tvx_fft_double_bench
(--benchmark_format=json) into the table of docs/fft-bench.md: nanoseconds
per transform for each order and CPU level beside FFTW, and the ratio of the
best level to FFTW. With --benchmark_repetitions each time is the fastest
repetition, the one least disturbed by other work on the machine. Optional
arguments: the first and last order shown."""
import json
import sys
from collections import defaultdict

data = json.load(open(sys.argv[1]))
first = int(sys.argv[2]) if len(sys.argv) > 2 else 6
last = int(sys.argv[3]) if len(sys.argv) > 3 else 22
times = defaultdict(dict)
levels = set()
for b in data["benchmarks"]:
    if b.get("error_occurred") or b.get("run_type", "iteration") != "iteration":
        continue
    parts = b["name"].split("/")  # tonivex/order:N/level:L or fftwSplit/order:N
    args = dict(p.split(":") for p in parts[1:] if ":" in p)
    order = int(args["order"])
    t = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    if parts[0] == "tonivex":
        level = int(args["level"])
        levels.add(level)
        key = f"L{level}"
    else:
        key = "FFTW"
    times[order][key] = min(t, times[order].get(key, t))
levels = sorted(levels)
head = ["order"] + [f"level {l}" for l in levels] + ["FFTW", "best level / FFTW", "level 6 / FFTW"]
print("| " + " | ".join(head) + " |")
print("|" + "---|" * len(head))
for order in sorted(times):
    if order < first or order > last:
        continue
    r = times[order]
    cells = [str(order)] + [f"{r[f'L{l}']:.0f}" if f"L{l}" in r else "-" for l in levels]
    fftw = r.get("FFTW")
    ours = [r[f"L{l}"] for l in levels if f"L{l}" in r]
    cells.append(f"{fftw:.0f}" if fftw else "-")
    cells.append(f"{min(ours) / fftw:.2f}" if fftw and ours else "-")
    cells.append(f"{r['L6'] / fftw:.2f}" if fftw and "L6" in r else "-")
    print("| " + " | ".join(cells) + " |")
