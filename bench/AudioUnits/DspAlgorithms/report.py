#!/usr/bin/env python3
"""Runs tvx_dsp_algorithms_bench and prints the ratios of each class's CPU
time to its peer's, as the markdown tables of docs/dsp-algorithms-bench.md.

Usage: report.py PATH_TO_tvx_dsp_algorithms_bench [extra benchmark flags]
"""
import json
import subprocess
import sys


def main():
    cmd = [sys.argv[1], "--benchmark_format=json", "--benchmark_min_time=0.2"] + sys.argv[2:]
    runs = json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)["benchmarks"]
    cpu = {r["name"]: r["cpu_time"] for r in runs}

    print("| channels | library mode / plain | own kernel / plain |")
    print("|---|---|---|")
    for c in range(1, 9):
        plain = cpu[f"CascadePlain/{c}"]
        print(f"| {c} | {cpu[f'CascadeLibrary/{c}'] / plain:.2f} | {cpu[f'CascadeOwn/{c}'] / plain:.2f} |")
    print()
    print("| taps | block | FIR / plain direct loop |")
    print("|---|---|---|")
    for taps in (16, 64, 256, 512):
        for block in (64, 512):
            ratio = cpu[f"Fir/{taps}/{block}"] / cpu[f"PlainFir/{taps}/{block}"]
            print(f"| {taps} | {block} | {ratio:.2f} |")
    print()
    print("| M | pair / libsoxr quick |")
    print("|---|---|")
    for m in (4, 10):
        soxr = cpu.get(f"Soxr/{m}")
        print(f"| {m} | {cpu[f'Pair/{m}'] / soxr:.2f} |" if soxr else f"| {m} | (libsoxr not built) |")


if __name__ == "__main__":
    main()
