#!/bin/sh
# Runs the kernel-variant checks under qemu-x86_64 on a processor without
# SSE4.1 (levels 1 to 3 run, level 4 is skipped): a level-1 or level-2/3
# copy holding a later instruction stops the run. Exits 77 (skipped) without
# qemu or in a sanitizer build.
qemu="$1"
tests="$2"
if [ -z "$qemu" ] || [ ! -x "$qemu" ]; then
  echo "qemu-x86_64 not found: skipped"
  exit 77
fi
if nm "$tests" 2>/dev/null | grep -q __asan_init; then
  echo "sanitizer build: skipped"
  exit 77
fi
TVX_DSP_QUICK=1 exec "$qemu" -cpu Conroe "$tests" --gtest_filter="DspVariant*"
