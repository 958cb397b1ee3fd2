// The windowed sums of the QMF banks in 256-bit vectors, for CPU levels 5
// and 6 (built with level 5's flags): every output sees the operations of
// the banks' four-lane form in the same order, so the results are the same.
#pragma once

#include <cstdint>

namespace qmf_l5 {

// Analysis: u[n] = sum over j < 5 of x[n + 2 B j] w[n + 2 B j], n < 2 B,
// summed from j = 0 up. B is 32 or 64.
void AnalysisWindowSum(const float* x, const float* w, float* u, uint32_t bands);

// Synthesis: out[m] = (V[m] w[m] + V[3B + m] w[B + m]) + the pairs of
// j = 1 to 4 (V[4Bj + m] w[2Bj + m] + V[4Bj + 3B + m] w[2Bj + B + m]),
// m < B, added in order of j. B is 32 or 64.
void SynthesisWindowSum(const float* V, const float* w, float* out, uint32_t bands);

// Synthesis output rotation: v[n] = e_re[n mod B] c[n] - e_im[n mod B] s[n],
// n < 2 B.
void SynthesisRotate(const float* eRe, const float* eIm, const float* c, const float* s, float* v, uint32_t bands);

} // namespace qmf_l5
