#!/usr/bin/env python3
"""Turns the JSON output of tvx_fir_bench into docs/fir-bench.md.

Usage: fir_report.py run.json [again.json] [--load TEXT] [--length TEXT]
run.json, again.json: tvx_fir_bench --benchmark_min_time=0.1 --benchmark_repetitions=5
  --benchmark_out=run.json --benchmark_out_format=json (pinned to one CPU).
Figures are medians of the repetitions' CPU time; with again.json every
ratio is checked against the second run's.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_runs  # noqa: E402


def per_call_ns(b):
    if b.get("run_name", b["name"]).startswith("fir/"):
        return 1e9 / b["items_per_second"]  # per sample, from the CPU time
    return bench_runs.cpu_ns(b)


def table(path):
    ctx, med, reps = bench_runs.medians(path, per_call_ns)
    return ctx, {tuple(k.split("/")): v for k, v in med.items()}, reps


args = bench_runs.arguments(__doc__)
ctx, t, reps = table(args.run)
t2 = table(args.again)[1] if args.again else {}
ratios = bench_runs.Ratios()
sel = "L" + ctx.get("tonivex_level", "?")
levels = sorted({k[-1] for k in t if k[-1].startswith("L")})
fmt = lambda v: f"{v:.2f}" if v is not None and v < 100 else (f"{v:.0f}" if v is not None else "-")


def ratio_cell(key, peer):
    me, p = t.get(key), t.get(peer)
    if not me or not p:
        return "-"
    again = t2[key] / t2[peer] if key in t2 and peer in t2 else None
    return f"{me / p:.2f}" + ratios.mark(me / p, again)


body = []
out = body.append
out("## Create, filter in place and free (ns per call)\n")
out("Goal: at most 1.0 x liquid-dsp's time.\n")
out("| taps | samples | " + " | ".join(levels) + " | liquid | selected / liquid |")
out("|---|---|" + "---|" * len(levels) + "---|---|")
for taps, n in sorted({(int(k[1]), int(k[2])) for k in t if k[0] == "cff"}):
    row = [t.get(("cff", str(taps), str(n), lv)) for lv in levels]
    liq = ("cff", str(taps), str(n), "liquid")
    out(f"| {taps} | {n} | " + " | ".join(fmt(v) for v in row) + f" | {fmt(t.get(liq))} | "
        f"{ratio_cell(('cff', str(taps), str(n), sel), liq)} |")

out("\n## Throughput on 4096-sample blocks (ns per sample)\n")
out("`inplace`: the public in-place operation, one call per block, which runs the direct path "
    "(a call of at most one chunk never takes the FFT path); `body`: the level's filter body out "
    "of place, which takes the FFT path from 64 taps (blocks of 512 samples and more). "
    "Goal for long filters: the FFT path at most 2 x FFTW's time.\n")
out("| taps | path | " + " | ".join(levels) + " | liquid | FFTW | selected / peer |")
out("|---|---|" + "---|" * len(levels) + "---|---|---|")
for taps in sorted({int(k[1]) for k in t if k[0] == "fir"}):
    for path in ("inplace", "body"):
        row = [t.get(("fir", str(taps), path, lv)) for lv in levels]
        liq = ("fir", str(taps), "direct", "liquid")
        fw = ("fir", str(taps), "fft", "fftw")
        peer = liq if path == "inplace" else fw
        shown = (t.get(liq) if path == "inplace" else None, t.get(fw) if path == "body" else None)
        cell = ratio_cell(("fir", str(taps), path, sel), peer) if t.get(peer) else "-"
        out(f"| {taps} | {path} | " + " | ".join(fmt(v) for v in row) + f" | {fmt(shown[0])} | {fmt(shown[1])} | {cell} |")

out("\n## Delay-line move, n floats shifted by one sample (ns per call)\n")
out("Goal: at most 1.2 x memmove's time.\n")
out("| floats | " + " | ".join(levels) + " | memmove | selected / memmove |")
out("|---|" + "---|" * len(levels) + "---|---|")
for n in sorted({int(k[1]) for k in t if k[0] == "move"}):
    row = [t.get(("move", str(n), lv)) for lv in levels]
    mm = ("move", str(n), "memmove")
    out(f"| {n} | " + " | ".join(fmt(v) for v in row) + f" | {fmt(t.get(mm))} | {ratio_cell(('move', str(n), sel), mm)} |")

print("# FIR filter benchmarks\n")
print("Produced by `taskset -c 7 build/release/bench/DspLib/tvx_fir_bench --benchmark_min_time=0.1 "
      "--benchmark_repetitions=5 --benchmark_out=run.json --benchmark_out_format=json` and "
      "`bench/DspLib/fir_report.py run.json again.json`: one run pinned to one CPU, each figure the "
      "median CPU time of five repetitions, and a second run of the same command to check the ratios.\n")
print(f"- Machine: {ctx.get('num_cpus')} CPUs at {ctx.get('mhz_per_cpu')} MHz; level selected by "
      f"the start-up: {sel}." + (f" Load average {args.load}." if args.load else "")
      + (f" The run took {args.length}." if args.length else ""))
print("- " + bench_runs.spread_text(reps))
print("- Peers: liquid-dsp's `firfilt_rrrf` (create, `execute_block`, destroy), an FFTW "
      "single-precision overlap-save with `FFTW_MEASURE` plans made once and the transform size "
      "of the FIR state (N = twice the smallest power of two above the tap count), and glibc's "
      "`memmove`.\n")
print("\n".join(body))
print("\n" + ratios.summary())
