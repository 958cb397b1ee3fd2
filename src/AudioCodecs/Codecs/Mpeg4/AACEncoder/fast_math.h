// Table-driven decibel and exponential approximations read from a float's
// exponent and top seven mantissa bits, a four-tap FIR filter with carried
// state and an absolute-value-and-maximum kernel. The vector forms (SSE)
// run when the DSP library is usable; the plain forms otherwise.
#pragma once

#include <cstdint>

extern const float kDbMantissa[128];
extern const float kLog2Mantissa[128];
extern const uint32_t kExp2Mantissa[65];

// About 10 log10(x) for positive finite normal x (0 gives about -382.3).
float FastDb(const float* x);
// About log2(x).
float FastLog2(const float* x);
// 2^y on a grid of 1/64 octave, rounded down; y is taken into [-127, 128)
// first (a NaN counts as -127 and gives 0).
float FastExp2(float y);
// FastDb of n values; dst may be src.
void FastDbVector(const float* src, float* dst, int32_t n);
void FastDbVectorPlain(const float* src, float* dst, int32_t n);
// FastExp2(v * 0.3321928), about 10^(v/10), of n values; dst may be src.
void FastDbToPower(const float* src, float* dst, int32_t n);
void FastDbToPowerPlain(const float* src, float* dst, int32_t n);

// Four-tap FIR filter y = h0 x[k-3] + h1 x[k-2] + h2 x[k-1] + h3 x[k] with
// the contributions of earlier blocks carried in state[3]. Blocks of any
// length filter as one stream (up to float rounding).
void Fir4Filter(const float* x, float* y, int32_t n, float* state, const float* taps);
void Fir4FilterPlain(const float* x, float* y, int32_t n, float* state, const float* taps);

// dst = |src|, *outMax = the largest of them, starting from -1.0.
void AbsMaxVector(float* outMax, float* dst, const float* src, int32_t n);
void AbsMaxVectorPlain(float* outMax, float* dst, const float* src, int32_t n);

// True when the vector forms of the encoder kernels run (the DSP library's
// start-up decided it is usable); tests lower the library state to force the
// plain forms.
bool UseEncoderVectorKernels();
