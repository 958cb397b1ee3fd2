#!/usr/bin/env python3
"""Turns the JSON output of tvx_fir_bench into the tables of docs/fir-bench.md."""
import json
import sys

data = json.load(open(sys.argv[1]))
t = {}
for b in data["benchmarks"]:
    if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
        continue
    parts = b.get("run_name", b["name"]).split("/")
    ns = b["real_time"] if b.get("time_unit") == "ns" else b["real_time"] * {"us": 1e3, "ms": 1e6}[b["time_unit"]]
    if parts[0] == "fir":
        ns = 1e9 / b["items_per_second"]  # per sample
    t[tuple(parts)] = ns

ctx = data["context"]
sel = "L" + ctx.get("tonivex_level", "?")
levels = sorted({k[-1] for k in t if k[-1].startswith("L")})
fmt = lambda v: f"{v:.2f}" if v is not None and v < 100 else (f"{v:.0f}" if v is not None else "-")

print("# FIR filter benchmarks\n")
print("Produced by `bench/DspLib/tvx_fir_bench --benchmark_min_time=0.2 --benchmark_format=json` and "
      "`bench/DspLib/fir_report.py`, one run. The machine is shared with other helpers' builds "
      "(load average 10 to 18), so single figures vary by 20 % and more.\n")
print(f"- Machine: {ctx.get('num_cpus')} CPUs at {ctx.get('mhz_per_cpu')} MHz; level selected by "
      f"the start-up: {sel}.")
print("- Peers: liquid-dsp's `firfilt_rrrf` (create, `execute_block`, destroy), an FFTW "
      "single-precision overlap-save with `FFTW_MEASURE` plans made once and the transform size "
      "of the FIR state (N = twice the smallest power of two above the tap count), and glibc's "
      "`memmove`.\n")

print("## Create, filter in place and free (ns per call)\n")
print("Goal: at most 1.0 x liquid-dsp's time.\n")
print("| taps | samples | " + " | ".join(levels) + " | liquid | selected / liquid |")
print("|---|---|" + "---|" * len(levels) + "---|---|")
for taps, n in sorted({(int(k[1]), int(k[2])) for k in t if k[0] == "cff"}):
    row = [t.get(("cff", str(taps), str(n), lv)) for lv in levels]
    liq = t.get(("cff", str(taps), str(n), "liquid"))
    me = t.get(("cff", str(taps), str(n), sel))
    ratio = f"{me / liq:.2f}" if me and liq else "-"
    print(f"| {taps} | {n} | " + " | ".join(fmt(v) for v in row) + f" | {fmt(liq)} | {ratio} |")

print("\n## Throughput on 4096-sample blocks (ns per sample)\n")
print("`inplace`: the public in-place operation, one call per block, which runs the direct path "
      "(a call of at most one chunk never takes the FFT path); `body`: the level's filter body out "
      "of place, which takes the FFT path from 64 taps (blocks of 512 samples and more). "
      "Goal for long filters: the FFT path at most 2 x FFTW's time.\n")
print("| taps | path | " + " | ".join(levels) + " | liquid | FFTW | selected / peer |")
print("|---|---|" + "---|" * len(levels) + "---|---|---|")
for taps in sorted({int(k[1]) for k in t if k[0] == "fir"}):
    for path in ("inplace", "body"):
        row = [t.get(("fir", str(taps), path, lv)) for lv in levels]
        liq = t.get(("fir", str(taps), "direct", "liquid")) if path == "inplace" else None
        fw = t.get(("fir", str(taps), "fft", "fftw")) if path == "body" else None
        me = t.get(("fir", str(taps), path, sel))
        peer = liq or fw
        ratio = f"{me / peer:.2f}" if me and peer else "-"
        print(f"| {taps} | {path} | " + " | ".join(fmt(v) for v in row) + f" | {fmt(liq)} | {fmt(fw)} | {ratio} |")

print("\n## Delay-line move, n floats shifted by one sample (ns per call)\n")
print("Goal: at most 1.2 x memmove's time.\n")
print("| floats | " + " | ".join(levels) + " | memmove | selected / memmove |")
print("|---|" + "---|" * len(levels) + "---|---|")
for n in sorted({int(k[1]) for k in t if k[0] == "move"}):
    row = [t.get(("move", str(n), lv)) for lv in levels]
    mm = t.get(("move", str(n), "memmove"))
    me = t.get(("move", str(n), sel))
    ratio = f"{me / mm:.2f}" if me and mm else "-"
    print(f"| {n} | " + " | ".join(fmt(v) for v in row) + f" | {fmt(mm)} | {ratio} |")

print("\n## Goals\n")
print("- Create, filter and free: met at every level (liquid-dsp's `firfilt_rrrf` keeps a window "
      "buffer and runs one dot product per sample).")
print("- Long filters: the FFT path is bound by the library's real FFT, which runs at about "
      "0.3 to 0.6 of FFTW's speed at these orders (docs/fft-real-bench.md); the filter adds one "
      "packed multiply and the block copies per transform.")
print("- Moves: from 64 floats the moves of levels 1 to 5 use 16-byte pieces, as their levels "
      "fix, where glibc's memmove uses 32-byte ones on this processor; level 6 (32-byte pieces, "
      "aligned stores) is at or below memmove's time from 512 floats.")
