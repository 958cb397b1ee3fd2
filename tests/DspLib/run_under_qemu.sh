#!/bin/sh
# Runs the DSP kernel checks under qemu-x86_64 with a processor model that has
# SSE4.2 and MOVBE but no AVX; exits 77 (skipped) when qemu is not installed.
qemu="$1"
tests="$2"
filter="${3:-DspKernelCheck*:DspCpuReal*:DspStreaming*}"
if [ -z "$qemu" ] || [ ! -x "$qemu" ]; then
  echo "qemu-x86_64 not found: skipped"
  exit 77
fi
# AddressSanitizer does not run under qemu-user.
if nm "$tests" 2>/dev/null | grep -q __asan_init; then
  echo "sanitizer build: skipped"
  exit 77
fi
TVX_DSP_QUICK=1 TVX_DSP_EXPECT_LEVEL=4 TVX_DSP_EXPECT_MAX_LEVEL=4 \
  exec "$qemu" -cpu Denverton "$tests" --gtest_filter="$filter"
