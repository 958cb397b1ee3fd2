#!/usr/bin/env python3
"""Turns the JSON output of tvx_src_bench into the speed table of
docs/src-bench.md (printed to standard output): CPU time per second of
stereo, its ratio to libsoxr HQ's (and VHQ's) time for the same pair, and
the harness's stop band."""
import json
import sys

data = json.load(open(sys.argv[1]))
cpu, stop = {}, {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    name = b["run_name"]
    if name.startswith("design"):
        continue
    setting, pair = name.rsplit(" ", 1)
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[b["time_unit"]]
    cpu[(setting, pair)] = b["cpu_time"] * scale
    stop[(setting, pair)] = b.get("stopband_dB")

pairs = []
settings = []
for setting, pair in cpu:
    if pair not in pairs:
        pairs.append(pair)
    if setting not in settings:
        settings.append(setting)


def ms(v):
    return f"{v:.3g} ms"


print("| setting | " + " | ".join(p.replace("k->", " -> ").replace("k", " kHz") if "k" in p else p
                                  for p in pairs) + " |")
print("|---|" + "---|" * len(pairs))
for s in settings:
    cells = []
    for p in pairs:
        t = cpu.get((s, p))
        hq = cpu.get(("libsoxr HQ", p))
        vhq = cpu.get(("libsoxr VHQ", p))
        if t is None:
            cells.append("n/a")
            continue
        sb = stop.get((s, p))
        sb_text = f", {0.0 if abs(sb) < 0.5 else sb:.0f} dB" if sb is not None else ""
        cells.append(f"{ms(t)} ({t / hq:.2f}x HQ, {t / vhq:.2f}x VHQ){sb_text}")
    print(f"| {s} | " + " | ".join(cells) + " |")
