#!/usr/bin/env python3
"""Tables of the FFT kernels without callers from Google Benchmark JSON.

Usage: fft_kernels_report.py double.json single.json
double.json: tvx_fft_double_bench --benchmark_filter='(interleaved|splitKernel|fftwInterleaved)/'
single.json: tvx_fft_split_bench --benchmark_filter='(phases|level2Whole|splitWhole|fftwfInterleaved)/'
Each figure is the fastest repetition, in ns per transform; the ratio is the
kernel's time over the landed split kernel's of the same level and order.
"""
import json
import re
import sys


def fastest(path):
    best = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        name = b["run_name"] if "run_name" in b else b["name"]
        t = b["real_time"]
        best[name] = min(t, best.get(name, t))
    return best


def get(best, fmt, **args):
    return best.get(fmt.format(**args))


def cell(t, ref):
    if t is None:
        return "-"
    return f"{t:.0f} ({t / ref:.2f})" if ref else f"{t:.0f}"


def double_table(best):
    levels = [1, 2, 4, 5, 6]
    print("| order | " + " | ".join(f"level {l}" for l in levels) + " | FFTW |")
    print("|---" * (len(levels) + 2) + "|")
    for order in range(6, 18):
        row = [str(order)]
        for l in levels:
            t = get(best, "interleaved/order:{o}/level:{l}", o=order, l=l)
            ref = get(best, "splitKernel/order:{o}/level:{l}", o=order, l=l)
            row.append(cell(t, ref))
        f = get(best, "fftwInterleaved/order:{o}", o=order)
        row.append(f"{f:.0f}" if f else "-")
        print("| " + " | ".join(row) + " |")


def single_table(best):
    print("| order | phases L3 | phases L4 | level-2 whole | FFTW |")
    print("|---|---|---|---|---|")
    for order in range(6, 21):
        row = [str(order)]
        for copy, level in ((3, 3), (4, 4)):
            t = get(best, "phases/order:{o}/copy:{c}", o=order, c=copy)
            ref = get(best, "splitWhole/order:{o}/level:{l}", o=order, l=level)
            row.append(cell(t, ref))
        t = get(best, "level2Whole/order:{o}", o=order)
        row.append(cell(t, get(best, "splitWhole/order:{o}/level:2", o=order)))
        f = get(best, "fftwfInterleaved/order:{o}", o=order)
        row.append(f"{f:.0f}" if f else "-")
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    double_table(fastest(sys.argv[1]))
    print()
    single_table(fastest(sys.argv[2]))
