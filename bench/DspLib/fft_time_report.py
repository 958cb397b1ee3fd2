#!/usr/bin/env python3
"""Runs the three FFT benchmarks in one go and prints the tables of
docs/fft-bench.md: per order and CPU level the Tonivex time per transform
and its ratio to FFTW's time (Tonivex / FFTW, below 1 means Tonivex is
faster).

  single-precision split FFT (tvx_fft_split_bench), forward and inverse,
      against FFTW single precision's split guru plan and its interleaved plan;
  single-precision real FFT (tvx_fft_real_bench), forward and inverse,
      against FFTW's r2c and c2r plans;
  double-precision split FFT (tvx_fft_double_bench), forward in place,
      against FFTW double's split guru plan and its interleaved plan; at
      level 6 also with planes 16 bytes off a 64-byte boundary, and out of
      place at levels 5 and 6 against FFTW's out-of-place interleaved plan.

Every time is the fastest of the repetitions. Usage:

  bench/DspLib/fft_time_report.py build/release [--min-time 0.05]
      [--repetitions 3] [--json-dir DIR]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from collections import defaultdict


def run(binary, bench_filter, out, min_time, reps):
    cmd = [binary, "--benchmark_filter=" + bench_filter, "--benchmark_min_time=%g" % min_time,
           "--benchmark_repetitions=%d" % reps, "--benchmark_out_format=json", "--benchmark_out=" + out]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    with open(out) as f:
        data = json.load(f)
    best = {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        t = b["real_time"] * scale
        best[name] = min(best.get(name, t), t)
    return data["context"], best


def cell(t, refs):
    if t is None:
        return "-"
    return "%.0f (%s)" % (t, " / ".join("%.2f" % (t / r) if r else "-" for r in refs))


def table(title, note, rows, levels, peers, cols=None):
    """rows: {order: {"L<k>": ns, peer: ns}}; peers: [(key, label)]; cols, when
    given, names the Tonivex columns as [(key, label)] in place of levels."""
    cols = cols or [("L%d" % l, "L%d" % l) for l in levels]
    print("### " + title + "\n")
    print(note + "\n")
    head = ["order"] + [label + " ns" for _, label in peers] + [label for _, label in cols]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for order in sorted(rows):
        r = rows[order]
        refs = [r.get(key) for key, _ in peers]
        cells = [str(order)] + ["%.0f" % x if x else "-" for x in refs]
        cells += [cell(r.get(key), refs) for key, _ in cols]
        print("| " + " | ".join(cells) + " |")
    print()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--min-time", type=float, default=0.05)
    ap.add_argument("--repetitions", type=int, default=3)
    ap.add_argument("--json-dir")
    a = ap.parse_args()
    bench = os.path.join(a.build, "bench", "DspLib")
    out = a.json_dir or tempfile.mkdtemp(prefix="tvx_fft_bench_")
    os.makedirs(out, exist_ok=True)

    ctx, split = run(os.path.join(bench, "tvx_fft_split_bench"), r"SplitFft/.*/([6-9]|1[0-6])$",
                     os.path.join(out, "split.json"), a.min_time, a.repetitions)
    _, real = run(os.path.join(bench, "tvx_fft_real_bench"), r"RealFft/.*/(Tonivex_L[0-9]|Fftw)/",
                  os.path.join(out, "real.json"), a.min_time, a.repetitions)
    _, double = run(os.path.join(bench, "tvx_fft_double_bench"),
                    r"(tonivex(|Offset16|OutOfPlace)/order:([6-9]|1[0-9]|20)/|"
                    r"fftw(Split|Interleaved|InterleavedOutOfPlace)/order:([6-9]|1[0-9]|20)$)",
                    os.path.join(out, "double.json"), a.min_time, a.repetitions)

    print("Run of %s on %s (%d CPUs, %s MHz); fastest of %d repetitions, minimum time %g s each.\n"
          % (ctx.get("date", "?"), ctx.get("host_name", "?"), ctx.get("num_cpus", 0), ctx.get("mhz_per_cpu", "?"),
             a.repetitions, a.min_time))
    print("Cells: Tonivex ns per transform (Tonivex time / FFTW time for each FFTW plan named in the "
          "header, in that order).\n")

    for direction in ("Forward", "Inverse"):
        rows, levels = defaultdict(dict), set()
        for name, t in split.items():
            _, d, who, order = name.split("/")[:4]
            if d != direction:
                continue
            if who.startswith("Tonivex_L"):
                levels.add(int(who[len("Tonivex_L"):]))
                rows[int(order)][who[len("Tonivex_"):]] = t
            else:
                rows[int(order)][who] = t
        table("Single-precision split FFT, %s" % direction.lower(),
              "Out of place with the caller's work buffer, unscaled; FFTW single precision, FFTW_MEASURE.",
              rows, sorted(levels), [("FftwSplit", "FFTW split"), ("FftwInterleaved", "FFTW interleaved")])

    copyLevel = {"L0": 0, "L1": 1, "L3": 3, "L4": 4, "L5": 5, "L6": 6}
    for direction in ("Forward", "Inverse"):
        rows, levels = defaultdict(dict), set()
        for name, t in real.items():
            _, d, who, order = name.split("/")[:4]
            if d != direction:
                continue
            if who.startswith("Tonivex_L"):
                lv = copyLevel[who[len("Tonivex_"):]]
                levels.add(lv)
                rows[int(order)]["L%d" % lv] = t
            else:
                rows[int(order)][who] = t
        table("Single-precision real FFT, %s" % direction.lower(),
              "Packed spectrum, out of place, unscaled; column L3 is the copy of levels 2 and 3; FFTW's %s plan."
              % ("r2c" if direction == "Forward" else "c2r"),
              rows, sorted(levels), [("Fftw", "FFTW")])

    rows, levels = defaultdict(dict), set()
    for name, t in double.items():
        who = name.split("/")[0]
        parts = dict(p.split(":") for p in name.split("/")[1:])
        order = int(parts["order"])
        if who == "tonivex":
            levels.add(int(parts["level"]))
            rows[order]["L" + parts["level"]] = t
        elif who.startswith("tonivex"):
            rows[order][who + "L" + parts["level"]] = t
        else:
            rows[order][who] = t
    table("Double-precision split FFT, forward",
          "In place, unscaled, planes on 64-byte boundaries; FFTW double, in place, FFTW_MEASURE.",
          rows, sorted(levels), [("fftwSplit", "FFTW split"), ("fftwInterleaved", "FFTW interleaved")])
    table("Double-precision split FFT, forward, level 6 with planes 16 bytes past a 64-byte boundary",
          "In place, unscaled (where malloc puts large blocks); FFTW double's arrays on 64-byte boundaries.",
          rows, [], [("fftwInterleaved", "FFTW interleaved")], [("tonivexOffset16L6", "L6, +16 B")])
    table("Double-precision split FFT, forward, out of place",
          "The level bodies with separate source and destination planes (the public operations transform in "
          "place), unscaled; FFTW double's out-of-place interleaved plan, FFTW_MEASURE.",
          {o: r for o, r in rows.items() if "fftwInterleavedOutOfPlace" in r},
          [], [("fftwInterleavedOutOfPlace", "FFTW interleaved out of place")],
          [("tonivexOutOfPlaceL5", "L5"), ("tonivexOutOfPlaceL6", "L6")])
    print("JSON output in " + out, file=sys.stderr)


if __name__ == "__main__":
    main()
