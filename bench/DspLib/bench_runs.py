"""Helpers of the report scripts: medians of Google Benchmark repetitions and
the comparison of two runs.

A run is the JSON of one benchmark program call with --benchmark_repetitions;
every figure is the median over its repetitions of the CPU time (or of a
counter computed from it). With a second run of the same command, each ratio
is compared with the second run's: one that moved by more than 15 % is
marked noisy.
"""
import argparse
import json
import statistics

NOISY = 0.15


def samples(path, value):
    """name -> list of value(b) over the repetitions of each benchmark."""
    data = json.load(open(path))
    out = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        out.setdefault(b.get("run_name", b["name"]), []).append(value(b))
    return data["context"], out


def medians(path, value):
    ctx, s = samples(path, value)
    return ctx, {k: statistics.median(v) for k, v in s.items()}, s


def cpu_ns(b):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b["cpu_time"] * scale


def spread(reps):
    """(slowest - fastest) / median of each figure's repetitions."""
    out = []
    for v in reps.values():
        if len(v) > 1:
            m = statistics.median(v)
            if m:
                out.append((max(v) - min(v)) / m)
    return out


class Ratios:
    """Ratios of the first run, checked against the second."""

    def __init__(self):
        self.moves = []

    def mark(self, ratio, again):
        if ratio is None or again is None:
            return ""
        move = abs(again / ratio - 1)
        self.moves.append(move)
        return " (noisy)" if move > NOISY else ""

    def summary(self):
        if not self.moves:
            return "One run only: no second run to check the ratios against."
        noisy = sum(m > NOISY for m in self.moves)
        return (f"A second run of the same command reproduced the ratios within "
                f"{100 * max(self.moves):.0f} % (median {100 * statistics.median(self.moves):.0f} %); "
                f"{noisy} of {len(self.moves)} moved by more than 15 % and are marked noisy.")


def arguments(doc):
    p = argparse.ArgumentParser(description=doc)
    p.add_argument("run", help="JSON of the run whose figures the document shows")
    p.add_argument("again", nargs="?", help="JSON of a second run of the same command")
    p.add_argument("--load", default="", help="load averages from /proc/loadavg during the run, as text")
    p.add_argument("--length", default="", help="length of the run, as text")
    return p.parse_args()


def spread_text(reps):
    s = spread(reps)
    if not s:
        return ""
    return (f"Spread of a figure's repetitions ((slowest - fastest) / median): median "
            f"{100 * statistics.median(s):.0f} %, at most {100 * max(s):.0f} %.")
