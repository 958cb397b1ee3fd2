#!/usr/bin/env python3
"""Turns the JSON output of tvx_dsp_stats_bench into the tables of
docs/dsp-stats-bench.md (the reading notes under them are kept by hand).

Usage: stats_report.py run.json [again.json] [--load TEXT] [--length TEXT]
run.json, again.json: tvx_dsp_stats_bench --benchmark_min_time=0.1 --benchmark_repetitions=5
  --benchmark_out=run.json --benchmark_out_format=json (pinned to one CPU).
Throughputs are medians of the repetitions (bytes per CPU second); with
again.json every ratio is checked against the second run's.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_runs  # noqa: E402


def rates(path):
    ctx, med, reps = bench_runs.medians(path, lambda b: b["bytes_per_second"] / 1e9)
    out = {}
    for name, v in med.items():
        op, who, n = name.split("/")
        out[(op, who, int(n))] = v
    return ctx, out, reps


args = bench_runs.arguments(__doc__)
ctx, rate, reps = rates(args.run)
rate2 = rates(args.again)[1] if args.again else {}
ratios = bench_runs.Ratios()
ops = []
for op, _, _ in rate:
    if op not in ops:
        ops.append(op)
sizes = sorted({k[2] for k in rate})
levels = sorted({k[1] for k in rate if k[1].startswith("L")})

print("# DSP library throughput: reductions, conversions, division\n")
print("Produced by `taskset -c 7 build/release/bench/DspLib/tvx_dsp_stats_bench --benchmark_min_time=0.1 "
      "--benchmark_repetitions=5 --benchmark_out=run.json --benchmark_out_format=json` and "
      "`bench/DspLib/stats_report.py run.json again.json`: one run pinned to one CPU, each figure "
      "the median of five repetitions, and a second run of the same command to check the ratios. "
      "Throughput counts the bytes read and written per call over the CPU time (GB/s); the ratio "
      "column is tonivex / VOLK (above 1: faster).\n")
print(f"- Machine: {ctx.get('num_cpus')} CPUs at {ctx.get('mhz_per_cpu')} MHz; "
      f"level selected by the start-up: {ctx.get('tonivex_level', '?')}."
      + (f" Load average {args.load}." if args.load else "")
      + (f" The run took {args.length}." if args.length else ""))
print("- " + bench_runs.spread_text(reps))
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
        if not v:
            print(f"| {op} | {n} | {t:.1f} | n/a | n/a |")
            continue
        t2, v2 = rate2.get((op, "tonivex", n)), rate2.get((op, "volk", n))
        mark = ratios.mark(t / v, t2 / v2 if t2 and v2 else None)
        print(f"| {op} | {n} | {t:.1f} | {v:.1f} | {t / v:.2f}{mark} |")
print("\n" + ratios.summary())
print("\n## Every level side by side (GB/s)\n")
print("| op | elements | " + " | ".join(levels) + " |")
print("|---|---|" + "---|" * len(levels))
for op in ops:
    for n in sizes:
        cells = " | ".join(f"{rate.get((op, l, n), 0):.1f}" for l in levels)
        print(f"| {op} | {n} | {cells} |")
