// Per-bin kernels of the phase-vocoder units and the packed real transform,
// eight bins at a time. Each level copy computes every element with the
// same operations in the same order as the plain loop it replaces, so the
// results are identical at every level (the build keeps floating-point
// contraction off). Phases are in cycles (a full turn is 1.0).
#pragma once

#include <cstdint>

struct SpectrumKernels {
    // The recombination after the n/2-point split FFT of the n-point real
    // transform, bins 1 to n/4 with their mirrors (see DspPackedRealForward).
    void (*packedForwardPost)(float* re, float* im, const float* sineTable, uint32_t n);
    // The split before the inverse n/2-point FFT, bins 1 to n/4 with their mirrors.
    void (*packedInversePre)(float* re, float* im, const float* sineTable, uint32_t n);
    // The phase of each bin in cycles, atan2(im, re) / (2 pi) within
    // 5e-8 of a turn (0 where both parts are exactly zero), and its
    // magnitude sqrt(re * re + im * im) (correctly rounded) times scale,
    // in one pass.
    // True when a phase or magnitude is not finite (a NaN or infinity in
    // the input, or a magnitude that overflows).
    bool (*polar)(const float* re, const float* im, float* phases, float* mag, float scale, uint32_t n);
    // packedForwardPost and then polar over the n/2 bins, in one pass: the
    // recombined bins go to phases and mag only (re and im keep what the
    // FFT left; bin 0 is taken as it is). The same results and flag.
    bool (*packedForwardPolar)(const float* re, const float* im, const float* sineTable, uint32_t n, float* phases,
                               float* mag, float scale);
    // True when a or b holds something that is not finite.
    bool (*anyNonFinite)(const float* a, const float* b, uint32_t n);
    // The phase advance of every bin from its previous phase P (which
    // becomes phases), its measured frequency in bins, and the rotation
    // that carries the analysis phase to the synthesis phase S plus the
    // advance at the synthesis hop: fHa and fS are the hops over the frame
    // size (fS times the pitch ratio), inverseHop is 1 / fHa (0 for a zero hop).
    void (*advanceRotation)(const float* phases, float* P, const float* S, float* frequency, float* rotation,
                            float fHa, float inverseHop, float fS, uint32_t n);
    // Synthesis phases S = wrap(P + rotation) and the spectrum of magnitude
    // mag at them (the two-step sine approximation).
    void (*rotateSpectrum)(const float* P, const float* rotation, const float* mag, float* S, float* re, float* im,
                           uint32_t n);
    // rotateSpectrum with the bin map applied, for a map whose entries are
    // each bin's own index or 0 (as mapIdentity takes): re and im receive
    // what mapIdentity would make of the rotated spectrum (bin 0 included:
    // the caller overwrites it); n at most 2^24.
    void (*rotateSpectrumInPlace)(const float* P, const float* rotation, const float* mag, const uint32_t* map,
                                  float* S, float* re, float* im, uint32_t n);
    // The scatter b[map[k]] += a[k] over zeroed b, for k in [1, n), when
    // each map[k] is k or 0: writes b[1..n) (what lands on bin 0 is left
    // out) and returns true; returns false, with b partly written, for any
    // other map.
    bool (*mapIdentity)(const uint32_t* map, const float* ar, const float* ai, float* br, float* bi, uint32_t n);
    // Bit j of words (j in [1, n)) set where mag[j] >= mag[j - 1]; bit 0
    // and the bits from n to the end of the last word clear. words holds
    // (n + 63) / 64 entries.
    void (*riseBits)(const float* mag, uint64_t* words, uint32_t n);
    // A frame of 2 pairs samples times the window, split into its even
    // (re) and odd (im) samples: the input of the packed real transform.
    void (*windowSplit)(const float* src, const float* window, float* re, float* im, uint32_t pairs);
    // The pairs back into a frame, and the frame times the window (the
    // windowed frame alone where frame is null).
    void (*interleaveWindow)(const float* re, const float* im, const float* window, float* frame, float* windowed,
                             uint32_t pairs);
};

// The copy a DSP library CPU level uses.
const SpectrumKernels& SpectrumKernelsForLevel(int level);
// The copy of the library's current level.
const SpectrumKernels& CurrentSpectrumKernels();
