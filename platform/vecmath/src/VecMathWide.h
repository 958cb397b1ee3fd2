// Runs of the low-accuracy kernels over glibc's vector math: each computes
// n elements (a multiple of the lane count in its name) from x into y, one
// register at a time; y may be x (each register is loaded before its
// results are stored); the logarithm blocks also answer what they saw of
// their sources (kVmLnSaw* bits). The _b blocks use SSE registers, the _c
// blocks AVX and the _d blocks AVX2; each lives in a file built for its
// instruction set and is reached only through the record of a code path
// that has it.
#pragma once

#include <cstdint>

// What the logarithm blocks report of their sources, as bits.
constexpr int kVmLnSawZero = 1;       // an element equal to zero (either sign)
constexpr int kVmLnSawBelowZero = 2;  // an element below zero (-infinity included)

#define TVX_VM_DECLARE_BLOCKS(isa, wd, wf)                                                \
    int vmLnBlock##wd##_f64_##isa(const double* x, double* y, int64_t n);                 \
    void vmSinCosBlock##wd##_f64_##isa(const double* x, double* s, double* c, int64_t n); \
    int vmLnBlock##wf##_f32_##isa(const float* x, float* y, int64_t n);                   \
    void vmExpBlock##wf##_f32_##isa(const float* x, float* y, int64_t n);

TVX_VM_DECLARE_BLOCKS(b, 2, 4)
TVX_VM_DECLARE_BLOCKS(c, 4, 8)
TVX_VM_DECLARE_BLOCKS(d, 4, 8)
