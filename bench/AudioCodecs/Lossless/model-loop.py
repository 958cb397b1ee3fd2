#!/usr/bin/env python3
"""The one-pass decoder's main loop through llvm-mca's processor models.

Where no processor of a kind is at hand, llvm-mca (Debian's llvm-14) gives
its modelled cycles and operations a sample: it runs the loop's body as
straight-line code, with every branch predicted and every load a cache hit,
through the model's ports and latencies.

Usage: model-loop.py [object] [cpu ...]
  object: a level's compiled predictor, by default
    build/release/src/AudioCodecs/CMakeFiles/tvx_codecs.dir/Codecs/Lossless/NLLSPredictor_L6.cpp.o
  cpu: llvm-mca processor names, by default skylake icelake-server znver3

The loops taken are the order-4 bounded loops the bench's 16-bit signal
spends most of its time in (the coefficient shift 9 and the 17-bit
predictor's fixed shifts), with the look-ahead reading (no conditional move
of the window) and without the coefficients' 16-bit wrap (no shifts by 16):
one channel's loop, and the two loops of a channel pair, the first channel's
codes alone and then the second's with both predictors; the pair's figures
are a frame's (both loops' sum, two samples).
"""
import re
import subprocess
import sys
import tempfile

DEFAULT_OBJECT = ("build/release/src/AudioCodecs/CMakeFiles/tvx_codecs.dir/"
                  "Codecs/Lossless/NLLSPredictor_L6.cpp.o")


def instructions(obj, function, also=""):
    """(address, text) of every instruction of the functions whose names hold function and also."""
    text = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-C", obj],
                          capture_output=True, text=True, check=True).stdout
    out, inside = [], False
    for line in text.splitlines():
        if re.match(r"^[0-9a-f]+ <", line):
            inside = function in line and also in line
            continue
        m = re.match(r"\s*([0-9a-f]+):\s+(.*)", line) if inside else None
        if m:
            out.append((int(m.group(1), 16), m.group(2).split("#")[0].strip()))
    return out


def main_loop(code):
    """The body of the loop that ends with the history's 0xFFFF test or its
    zero-run test (a history of 127 or less)."""
    for i, (addr, ins) in enumerate(code[:-1]):
        branch = code[i + 1][1]
        back = (("$0xffff," in ins and branch.startswith("jbe")) or
                ("$0x7f," in ins and branch.startswith("ja")))
        if not (ins.startswith("cmp") and back):
            continue
        target = int(branch.split()[1], 16)
        if target >= addr:
            continue
        body = [t for a, t in code if target <= a <= code[i + 1][0]]
        wrap = any("$0x10," in t and t.split()[0] in ("vpslld", "vpsrad", "pslld", "psrad") for t in body)
        if wrap or any(t.startswith("cmovae") for t in body):
            continue
        return [re.sub(r"^(j[a-z]+)\s+[0-9a-f]+$", r"\1 0", re.sub(r"<.*", "", t).strip()) for t in body]
    return None


def model(lines, cpu, iterations=1000):
    with tempfile.NamedTemporaryFile("w", suffix=".s") as f:
        f.write("\n".join(lines) + "\n")
        f.flush()
        report = subprocess.run(["llvm-mca", "-mcpu=" + cpu, "-iterations=%d" % iterations, f.name],
                                capture_output=True, text=True, check=True).stdout
    cycles = int(re.search(r"Total Cycles:\s+(\d+)", report).group(1))
    uops = int(re.search(r"Total uOps:\s+(\d+)", report).group(1))
    return cycles / iterations, uops / iterations


def main(argv):
    obj = argv[1] if len(argv) > 1 else DEFAULT_OBJECT
    cpus = argv[2:] or ["skylake", "icelake-server", "znver3"]
    shifts = "FixedShifts<9u, 15u> >"
    body = main_loop(instructions(obj, "DecodeBounded<4u, true, ", shifts))
    if body is None:
        sys.exit("no order-4 bounded main loop found in " + obj)
    print("%s: one channel, %d instructions a sample" % (obj, len(body)))
    for cpu in cpus:
        cycles, uops = model(body, cpu)
        print("  %-15s %5.1f cycles %5.1f operations a sample" % (cpu, cycles, uops))
    first = main_loop(instructions(obj, "DecodePairFirst"))
    second = main_loop(instructions(obj, "DecodePairOrders<4u, 4u, ", shifts))
    if first is None or second is None:
        return
    print("a channel pair, %d + %d instructions a frame" % (len(first), len(second)))
    for cpu in cpus:
        (c1, u1), (c2, u2) = model(first, cpu), model(second, cpu)
        print("  %-15s %5.1f + %4.1f cycles, %5.1f + %5.1f operations a frame: %4.1f cycles a sample"
              % (cpu, c1, c2, u1, u2, (c1 + c2) / 2))


if __name__ == "__main__":
    main(sys.argv)
