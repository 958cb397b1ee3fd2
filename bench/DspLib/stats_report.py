#!/usr/bin/env python3
"""Turns the JSON output of tvx_dsp_stats_bench into docs/dsp-stats-bench.md."""
import json
import sys

data = json.load(open(sys.argv[1]))
rate = {}
for b in data["benchmarks"]:
    op, who, n = b["name"].split("/")
    rate[(op, who, int(n))] = b["bytes_per_second"] / 1e9

ctx = data["context"]
ops = []
for b in data["benchmarks"]:
    op = b["name"].split("/")[0]
    if op not in ops:
        ops.append(op)
sizes = sorted({k[2] for k in rate})
levels = sorted({k[1] for k in rate if k[1].startswith("L")})

print("# DSP library throughput: reductions, conversions, division\n")
print("Produced by `bench/DspLib/tvx_dsp_stats_bench --benchmark_format=json` and "
      "`bench/DspLib/stats_report.py`. Throughput counts the bytes read and written "
      "per call (GB/s); the ratio column is tonivex / VOLK (above 1: faster).\n")
print(f"- Machine: {ctx.get('num_cpus')} CPUs at {ctx.get('mhz_per_cpu')} MHz; "
      f"level selected by the start-up: {ctx.get('tonivex_level', '?')}.")
print("- VOLK kernels: `volk_32f_accumulator_s32f` (both sums), `volk_32f_x2_dot_prod_32f`, "
      "`volk_32f_index_max_32u`, `volk_32f_s32f_convert_32i` (both conversions; it rounds "
      "to nearest), `volk_32f_x2_divide_32f`.\n")
print("## Selected level against VOLK\n")
print("| op | elements | tonivex GB/s | VOLK GB/s | tonivex / VOLK |")
print("|---|---|---|---|---|")
for op in ops:
    for n in sizes:
        t = rate.get((op, "tonivex", n), 0)
        v = rate.get((op, "volk", n))
        print(f"| {op} | {n} | {t:.1f} | {v:.1f} | {t / v:.2f} |" if v else f"| {op} | {n} | {t:.1f} | n/a | n/a |")
print("\n## Every level side by side (GB/s)\n")
print("| op | elements | " + " | ".join(levels) + " |")
print("|---|---|" + "---|" * len(levels))
for op in ops:
    for n in sizes:
        cells = " | ".join(f"{rate.get((op, l, n), 0):.1f}" for l in levels)
        print(f"| {op} | {n} | {cells} |")
