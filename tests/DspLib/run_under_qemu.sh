#!/bin/sh
# Runs the DSP kernel checks under qemu-x86_64 on processor models without
# AVX: an Atom with SSE4.2 and MOVBE (levels 0 to 4), and a Core i7 with
# SSE4.2 but no MOVBE (the level-2 row, which shares the variants built for
# level 3, must then use no MOVBE). An optional third argument replaces the
# test filter; TVX_QEMU_MODELS, when set, replaces the processor models.
# Exits 77 (skipped) without qemu.
qemu="$1"
tests="$2"
if [ -z "$qemu" ] || [ ! -x "$qemu" ]; then
  echo "qemu-x86_64 not found: skipped"
  exit 77
fi
# qemu-user runs Linux programs only (the Windows build runs under Wine).
case "$tests" in
  *.exe) echo "Windows program: skipped"; exit 77 ;;
esac
# AddressSanitizer does not run under qemu-user.
if nm "$tests" 2>/dev/null | grep -q __asan_init; then
  echo "sanitizer build: skipped"
  exit 77
fi
filter="${3:-*DspKernelCheck*:DspCpuReal*:DspStreaming*:DspElementwise*:DspDispatch*}"
for model in ${TVX_QEMU_MODELS:-Denverton Nehalem}; do
  echo "== qemu -cpu $model"
  TVX_DSP_QUICK=1 TVX_DSP_EXPECT_LEVEL=4 env -u TVX_TEST_DSP_LEVEL "$qemu" -cpu "$model" "$tests" --gtest_filter="$filter" || exit 1
done
