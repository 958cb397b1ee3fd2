// The inner kernels of the MPEG audio decoder in a scalar form and in 4-wide
// vector forms: the synthesis matrixing (a fast 32-point DCT) and windowing,
// the 36-point IMDCT of Layer III long blocks, the alias reduction and the
// mid/side stereo lines. A decoder state takes one
// set when it is made: the vector forms of the DSP library's current CPU
// level when the library reports vector support, else the scalar forms.
// Every form computes the same values in the same order, so the forms agree
// bit for bit.
#pragma once

#include <cstdint>

constexpr double kMPAMidSideFactor = 0.7071067811866;

struct MPAKernels {
    // 32 subband samples (16-byte aligned) to the 64 V values of one slot;
    // `twiddle` holds the 31 factors of the DCT's five butterfly stages.
    void (*matrix32)(const float* twiddle, const float* in, float* v);
    // matrix32 of two channels' slots: in0 to v0 and in1 to v1.
    void (*matrix32x2)(const float* twiddle, const float* in0, const float* in1, float* v0, float* v1);
    // 32 output samples of one slot from the 1024-value V ring at `pos` (a
    // multiple of 64) and the 512-tap window `d`, clipped to [-1, 1], written
    // at stride `stride`. Vector forms take stride 1 and a 16-byte aligned
    // output only.
    void (*window)(const float* d, const float* ring, uint32_t pos, float* out, uint32_t stride);
    // window of two channels (rings and positions 0 and 1) into 64 samples
    // interleaved left, right; any alignment.
    void (*window2)(const float* d, const float* ring0, uint32_t pos0, const float* ring1, uint32_t pos1,
                    float* out);
    // 18 coefficients to 36 windowed IMDCT samples z, from the 18 x 18
    // DCT-IV kernel -cos((2i + 1)(2k + 1) pi / 72), overlapped with the 18
    // samples kept from the last granule: out[i] = z[i] + overlap[i], then
    // overlap[i] = z[18 + i]. `kernel` is row-major [i][k] for the scalar
    // form, [k][i] with rows of 20 for the vector forms.
    void (*imdct36)(const float* kernel, const float* in, const float* window, float* overlap, float* out);
    // imdct36 of two neighbouring subbands: coefficients in[0..17] with
    // window0, overlap[0..17] and out[0..17], then in[18..35] with window1,
    // overlap[18..35] and out[18..35].
    void (*imdct36x2)(const float* kernel, const float* in, const float* window0, const float* window1,
                      float* overlap, float* out);
    // Mid/side stereo of `count` lines: l, r = (l + r) c, (l - r) c with
    // c = kMPAMidSideFactor, the products in double precision.
    void (*midSide)(float* l, float* r, uint32_t count);
    // Alias reduction across the subband boundaries 1..count (at most 31)
    // of a granule's 576 lines: for i < 8, a = xr[18k - 1 - i] and
    // c = xr[18k + i] become a cs[i] - c ca[i] and c cs[i] + a ca[i].
    void (*aliasReduce)(float* xr, uint32_t count, const float* cs, const float* ca);
    // True for the vector forms (planar, aligned window output; the vector
    // copy of the IMDCT kernel).
    bool vector;
};

// The scalar forms.
extern const MPAKernels kMPAKernelsScalar;
// The vector forms compiled for one CPU level (0-6).
const MPAKernels& MPAVectorKernels(int level);
// The set a new decoder state takes: an override installed for tests, else
// the vector forms of the DSP library's level when it reports vector
// support, else the scalar forms.
const MPAKernels& MPASelectKernels();
// Installs (non-null) or removes (null) the set new decoder states take.
void MPASetKernelsOverride(const MPAKernels* kernels);

namespace mpa_l0 {
extern const MPAKernels kKernels;
}
namespace mpa_l5 {
extern const MPAKernels kKernels;
}
