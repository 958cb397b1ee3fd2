#!/usr/bin/env python3
"""Turns the JSON output of tvx_dsp_bank2_bench into the elementary-function
and block-copy section of docs/dsp-bench.md (printed to standard output).

Usage: bank2_report.py bank2.json [again.json ...]
The first run makes the tables; every further run (the whole program or a
filter of its L5, L6 and libmvec rows, medians or single repetitions) adds
a column to the table of the level-5 and level-6 ratios, where a row whose
ratio moved by more than 15 % from the first run's is marked noisy."""
import json
import statistics
import sys


def rates(path):
    """(op, who, n) -> median rate: M elements/s, or GB/s for the copy."""
    data = json.load(open(path))
    reps = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        parts = b.get("run_name", b["name"]).split("/")
        op, who, n = parts[0], parts[1], int(parts[2])
        value = b.get("items_per_second") or b.get("bytes_per_second")
        reps.setdefault((op, who, n), []).append(value / (1e6 if "items_per_second" in b else 1e9))
    return data, {k: statistics.median(v) for k, v in reps.items()}


data, rate = rates(sys.argv[1])

ctx = data["context"]
math_ops = [op for op in ["exp_f32", "ln_f32", "ln_f64", "sincos_f64"] if any(k[0] == op for k in rate)]
sizes = sorted({k[2] for k in rate if k[0] in math_ops})
levels = sorted({k[1] for k in rate if k[1].startswith("L")})

print("## Elementary functions and the block copy\n")
print("Produced by `taskset -c 4 bench/DspLib/tvx_dsp_bank2_bench --benchmark_min_time=0.1 "
      "--benchmark_repetitions=9 --benchmark_enable_random_interleaving=true "
      "--benchmark_report_aggregates_only=true --benchmark_out_format=json "
      "--benchmark_out=bank2.json` and `bench/DspLib/bank2_report.py bank2.json [again.json ...]` "
      "(medians of nine repetitions run in random order, so that a kernel and its peer share the load "
      "over the run). The functions count elements per second (millions); sine-cosine counts one "
      "element for both results. The copy counts bytes read and written (GB/s).\n")
print(f"- Machine: {ctx.get('num_cpus')} CPUs at {ctx.get('mhz_per_cpu')} MHz; "
      f"level selected by the start-up: {ctx.get('tonivex_level', '?')}.")
print("- `libmvec`: glibc's AVX2 vector math (`_ZGVdN8v_expf`, `_ZGVdN8v_logf`, `_ZGVdN4v_log`, "
      "`_ZGVdN4v_sin` with `_ZGVdN4v_cos`) in a plain loop; `libmvec AVX`: the same functions' AVX "
      "entries (`_ZGVc`), the instruction set of level 5; `libm`: the scalar C library functions.")
print("- The ratio columns are Tonivex time / peer time (peer rate / Tonivex rate): `tonivex` is the "
      "level the start-up selected, `L5` and `L6` those levels' kernels.\n")
print("| op | elements | tonivex M/s | libmvec M/s | libmvec AVX M/s | libm M/s "
      "| time / libmvec | L5 time / libmvec AVX | L6 time / libmvec |")
print("|---|---|---|---|---|---|---|---|---|")
def fmt(v):
    return f"{v:.0f}" if v else "n/a"
def ratio(peer, ours):
    return f"{peer / ours:.2f}" if peer and ours else "n/a"
for op in math_ops:
    for n in sizes:
        t = rate.get((op, "tonivex", n), 0)
        v = rate.get((op, "libmvec", n))
        c = rate.get((op, "libmvec_avx", n))
        m = rate.get((op, "libm", n), 0)
        l5 = rate.get((op, "L5", n))
        l6 = rate.get((op, "L6", n))
        print(f"| {op} | {n} | {t:.0f} | {fmt(v)} | {fmt(c)} | {m:.0f} | {ratio(v, t)} | {ratio(c, l5)} "
              f"| {ratio(v, l6)} |")
print("\n### Every level side by side (M elements/s)\n")
print("| op | elements | " + " | ".join(levels) + " |")
print("|---|---|" + "---|" * len(levels))
for op in math_ops:
    for n in sizes:
        print(f"| {op} | {n} | " + " | ".join(f"{rate.get((op, l, n), 0):.0f}" for l in levels) + " |")
copy_sizes = sorted({k[2] for k in rate if k[0] == "blockcopy"})
if copy_sizes:
    print("\n### Block copy of levels 2 and 3 against memcpy (GB/s)\n")
    print("| bytes | tonivex L3 | memcpy | tonivex / memcpy |")
    print("|---|---|---|---|")
    for n in copy_sizes:
        t = rate.get(("blockcopy", "tonivex_L3", n), 0)
        m = rate.get(("blockcopy", "memcpy", n), 0)
        print(f"| {n} | {t:.1f} | {m:.1f} | {t / m:.2f} |")

if len(sys.argv) > 2:
    runs = [rate] + [rates(path)[1] for path in sys.argv[2:]]
    print("\n### Repeated runs\n")
    print("Tonivex time / peer time in every run, the first run's column first:\n")
    print("| op | elements | L5 / libmvec AVX | L6 / libmvec |")
    print("|---|---|---|---|")
    for op in math_ops:
        for n in sizes:
            cells = []
            for level, peer in (("L5", "libmvec_avx"), ("L6", "libmvec")):
                values = [r[(op, peer, n)] / r[(op, level, n)]
                          for r in runs if (op, peer, n) in r and (op, level, n) in r]
                noisy = any(abs(v / values[0] - 1) > 0.15 for v in values[1:])
                cells.append(", ".join(f"{v:.2f}" for v in values) + (" (noisy)" if noisy else ""))
            print(f"| {op} | {n} | {cells[0]} | {cells[1]} |")
