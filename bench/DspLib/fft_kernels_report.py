#!/usr/bin/env python3
"""Tables of the FFT kernels without callers from Google Benchmark JSON.

Usage: fft_kernels_report.py double.json single.json [double2.json single2.json]
double.json: tvx_fft_double_bench --benchmark_filter='(interleaved|splitKernel|fftwInterleaved|interleavedApart)/'
single.json: tvx_fft_split_bench --benchmark_filter='(phases|level2Whole|splitWhole|fftwfInterleaved|phaseParts)/'
both with --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true, so
that a kernel and the split kernel it is compared with share the machine's
load over the run.
Each figure is the median CPU time of the repetitions, in ns per transform;
the ratio is the kernel's time over the landed split kernel's of the same
level and order. With the JSON of a second run, a ratio that moved by more
than 15 % between the runs is marked with an asterisk (noisy), and the
largest movement of each table is printed under it. The placement tables
(interleavedApart, phaseParts) are printed when their rows are present.
"""
import json
import statistics
import sys


def medians(path):
    times = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        name = b["run_name"] if "run_name" in b else b["name"]
        times.setdefault(name, []).append(b["cpu_time"])
    return {k: statistics.median(v) for k, v in times.items()}


class Table:
    def __init__(self, run, again):
        self.run, self.again, self.moves = run, again, []

    def cell(self, name, ref):
        t, r = self.run.get(name), self.run.get(ref)
        if t is None:
            return "-"
        if not r:
            return f"{t:.0f}"
        ratio = t / r
        mark = ""
        if self.again and name in self.again and ref in self.again:
            move = abs(self.again[name] / self.again[ref] / ratio - 1)
            self.moves.append(move)
            if move > 0.15:
                mark = "*"
        return f"{t:.0f} ({ratio:.2f}{mark})"

    def plain(self, name):
        t = self.run.get(name)
        return f"{t:.0f}" if t else "-"

    def footer(self):
        if self.moves:
            noisy = sum(m > 0.15 for m in self.moves)
            print(f"\nSecond run: ratios moved by at most {100 * max(self.moves):.0f} % "
                  f"(median {100 * statistics.median(self.moves):.0f} %); {noisy} of {len(self.moves)} beyond 15 %.")


def double_table(run, again):
    t = Table(run, again)
    levels = [1, 2, 4, 5, 6]
    print("| order | " + " | ".join(f"level {l}" for l in levels) + " | FFTW |")
    print("|---" * (len(levels) + 2) + "|")
    for order in range(6, 18):
        row = [str(order)]
        for l in levels:
            row.append(t.cell(f"interleaved/order:{order}/level:{l}", f"splitKernel/order:{order}/level:{l}"))
        row.append(t.plain(f"fftwInterleaved/order:{order}"))
        print("| " + " | ".join(row) + " |")
    t.footer()


def single_table(run, again):
    t = Table(run, again)
    print("| order | phases L3 | phases L4 | level-2 whole | FFTW |")
    print("|---|---|---|---|---|")
    for order in range(6, 21):
        row = [str(order)]
        for copy, level in ((3, 3), (4, 4)):
            row.append(t.cell(f"phases/order:{order}/copy:{copy}", f"splitWhole/order:{order}/level:{level}"))
        row.append(t.cell(f"level2Whole/order:{order}", f"splitWhole/order:{order}/level:2"))
        row.append(t.plain(f"fftwfInterleaved/order:{order}"))
        print("| " + " | ".join(row) + " |")
    t.footer()


def double_placement_table(run, again):
    if not any(k.startswith("interleavedApart/") for k in run):
        return
    t = Table(run, again)
    aparts = [0, 64, 2048]
    print("| order | level | " + " | ".join(f"{a} B" for a in aparts) + " | split " +
          " | split ".join(f"{a} B" for a in aparts) + " |")
    print("|---" * (2 + 2 * len(aparts)) + "|")
    for order in range(15, 18):
        for level in (5, 6):
            name = f"interleavedApart/order:{order}/level:{level}/apart:{{}}/split:{{}}"
            row = [str(order), str(level)]
            row += [t.cell(name.format(a, 0), name.format(a, 1)) for a in aparts]
            row += [t.plain(name.format(a, 1)) for a in aparts]
            print("| " + " | ".join(row) + " |")
    t.footer()


def single_parts_table(run, again):
    if not any(k.startswith("phaseParts/") for k in run):
        return
    t = Table(run, again)
    aparts = [0, 64, 128, 2048]
    print("| order | " + " | ".join(f"decimated calls, {a} B" for a in (0, 2048)) + " | " +
          " | ".join(f"last stage, {a} B" for a in aparts) + " | split whole L3 |")
    print("|---" * (4 + len(aparts)) + "|")
    for order in range(9, 18):
        ref = f"splitWhole/order:{order}/level:3"
        row = [str(order)]
        row += [t.cell(f"phaseParts/order:{order}/part:1/apart:{a}", ref) for a in (0, 2048)]
        row += [t.cell(f"phaseParts/order:{order}/part:2/apart:{a}", ref) for a in aparts]
        row.append(t.plain(ref))
        print("| " + " | ".join(row) + " |")
    t.footer()


if __name__ == "__main__":
    second = len(sys.argv) > 4
    double_table(medians(sys.argv[1]), medians(sys.argv[3]) if second else None)
    print()
    single_table(medians(sys.argv[2]), medians(sys.argv[4]) if second else None)
    for table, index in ((double_placement_table, 1), (single_parts_table, 2)):
        print()
        table(medians(sys.argv[index]), medians(sys.argv[index + 2]) if second else None)
