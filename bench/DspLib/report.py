#!/usr/bin/env python3
"""Turns the JSON output of tvx_dsp_bench into the tables of docs/dsp-bench.md."""
import json
import sys

data = json.load(open(sys.argv[1]))
rate = {}
for b in data["benchmarks"]:
    # With repetitions, the medians stand for each benchmark.
    if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
        continue
    op, who, n = b.get("run_name", b["name"]).split("/")
    rate[(op, who, int(n))] = b["bytes_per_second"] / 1e9

ctx = data["context"]
level = ctx.get("tonivex_level", "?")
ops = ["copy", "fill", "zero", "add", "mul", "mulconst"]
sizes = sorted({k[2] for k in rate})
levels = sorted({k[1] for k in rate if k[1].startswith("L")})
bandwidth = max(rate.get((op, "memcpy", sizes[-1]), 0) for op in ops)

print("# DSP library throughput\n")
print("Produced by `bench/DspLib/tvx_dsp_bench --benchmark_min_time=0.3 "
      "--benchmark_repetitions=3 --benchmark_report_aggregates_only=true "
      "--benchmark_format=json` and `bench/DspLib/report.py` (medians of three). "
      "Throughput counts the bytes read and written per call (GB/s). The machine "
      "is shared with other jobs, so single figures vary by some 20 %.\n")
print(f"- Machine: {ctx.get('num_cpus')} CPUs at {ctx.get('mhz_per_cpu')} MHz; "
      f"level selected by the start-up: {level}.")
print(f"- Memory-bandwidth limit (memcpy of {sizes[-1] * 4 >> 20} MiB): {bandwidth:.1f} GB/s.")
print("- `plain -O3`: a scalar loop compiled with -O3 -march=native; "
      "VOLK has no float copy, fill or zero kernels.\n")
print("## Selected level against VOLK, a plain loop and memcpy\n")
print("| op | elements | tonivex GB/s | VOLK GB/s | plain -O3 GB/s | memcpy GB/s "
      "| tonivex / VOLK | tonivex / plain | tonivex / bandwidth limit |")
print("|---|---|---|---|---|---|---|---|---|")
for op in ops:
    for n in sizes:
        t = rate.get((op, "tonivex", n))
        v = rate.get((op, "volk", n))
        p = rate.get((op, "plain_O3", n))
        m = rate.get((op, "memcpy", n))
        vs = f"{v:.1f}" if v else "n/a"
        rv = f"{t / v:.2f}" if v else "n/a"
        print(f"| {op} | {n} | {t:.1f} | {vs} | {p:.1f} | {m:.1f} | {rv} | {t / p:.2f} | {t / bandwidth:.2f} |")
print("\n## Every level side by side (GB/s)\n")
print("| op | elements | " + " | ".join(levels) + " |")
print("|---|---|" + "---|" * len(levels))
for op in ops:
    for n in sizes:
        cells = " | ".join(f"{rate.get((op, l, n), 0):.1f}" for l in levels)
        print(f"| {op} | {n} | {cells} |")
