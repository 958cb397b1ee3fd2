// Threshold kernels of other element types and forms that no operation
// calls: two-sided thresholds, thresholds to the level, to a replacement
// value and on the absolute value, and magnitude thresholds of complex
// vectors, in every copy the level objects carry.
//
// Copies: the `...Kernel...` names with LT/GT/Abs exist at levels 1, 2-3
// (`_L3`), 4, 5 and 6 (a few only up to level 4); the names with Less,
// Greater, Value, AbsLess and AbsGreater at level 4 and in the second
// object of levels 2 and 3 (`_L2`, built with the level-2 flags), some in
// that object only; the older names of levels 5 and 6 (`...LessVal...`,
// `...LessAbs...`, `dspThresholdLessKernel_s32`) follow the same rules as
// their counterparts, except that their absolute-value kernels negate the
// level with saturation where the others wrap around.
//
// Rules, for an element x and level t (floating-point comparisons ordered,
// so false when an operand is NaN; integer comparisons signed):
// - Two-sided: (lowValue where not low <= x) | (highValue where high < x) |
//   (x where neither), bit by bit; with low > high an element between the
//   two gets the OR of both values. A NaN element gives lowValue.
// - To the level: below, x > t ? x : t; above, x < t ? x : t. A NaN element
//   becomes t, an element equal to t takes t's bits.
// - To a value: below, the value unless t <= x (a NaN element is
//   replaced); above, the value where t < x (a NaN element stays).
// - Absolute value, above (clip): max(min(x, t), n) with n = 0 - t in the
//   element type (wrapping for integers). Below (lift): floats
//   max(x & ~S, t) | (x & S) with S = bits(t) ^ bits(n); s32
//   x > -1 ? max(x, t) : min(x, n); s16 the same through unsigned
//   saturating steps, min(max(u, T), N) on the 16-bit patterns.
// - Complex, by the squared magnitude m = re*re + im*im against t*t (exact
//   integers for cs16, where (-32768, -32768) has m = 2^31):
//   to a value, below where m < t*t and above where not m <= t*t; to the
//   level, the selected element scaled by sqrt(t*t / m) (cs16: each
//   magnitude truncated after a bias that rounds down above and up below,
//   limited to 32767), a zero element below becoming (t, im) (cs16:
//   (t, 0)). The c32 forms scale by t times one Newton step on the
//   processor's reciprocal-square-root estimate; the `_c32_L4`/`_L2`
//   forms scale whole groups of up to four elements (see below).
// Side flags: the cs16, s16, f64 and c64 kernels take 0 as below and any
// other value as above; the c32 kernels and dspThresholdInPlaceKernel_f32
// take 1 as above and any other value as below.
//
// Every kernel reads its scalars once at entry (they may point into the
// data), accepts dst == src for its out-of-place form, handles any element
// alignment, and with a count below 1 reads and writes nothing. The in-place
// s32 kernels, the in-place c64 value kernels and the magnitude kernels
// working in place store only what changes.
#pragma once

#include <cstdint>
#include <xmmintrin.h>

extern "C" {

// The kernels of levels 1 to 6 (suffixes _L1, _L3, _L4, _L5, _L6).
#define TVX_DSP_DECLARE_THRESHOLD_COMMON(L)                                                                      \
    void dspThresholdKernel_cs16_##L(int32_t level, const int16_t* src, int16_t* dst, int32_t len, int32_t side); \
    void dspThresholdInPlaceKernel_c32_##L(const float* level, float* srcDst, int32_t len, int32_t side);       \
    void dspThresholdKernel_c32_##L(const float* level, const float* src, float* dst, int32_t len, int32_t side); \
    void dspThresholdKernel_c64_##L(const double* level, const double* src, double* dst, int32_t len,           \
                                    int32_t side);                                                              \
    void dspThresholdLTValKernel_cs16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t level,         \
                                          const int16_t* value);                                                \
    void dspThresholdGTValKernel_cs16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t level,         \
                                          const int16_t* value);                                                \
    void dspThresholdLTValKernel_c32_##L(const float* src, float* dst, int32_t len, const float* level,         \
                                         const float* value);                                                   \
    void dspThresholdGTValKernel_c32_##L(const float* src, float* dst, int32_t len, const float* level,         \
                                         const float* value);                                                   \
    void dspThresholdLTValInPlaceKernel_c64_##L(double* srcDst, int32_t len, const double* level,               \
                                                const double* value);                                           \
    void dspThresholdLTValKernel_c64_##L(const double* src, double* dst, int32_t len, const double* level,      \
                                         const double* value);                                                  \
    void dspThresholdGTValInPlaceKernel_c64_##L(double* srcDst, int32_t len, const double* level,               \
                                                const double* value);                                           \
    void dspThresholdGTValKernel_c64_##L(const double* src, double* dst, int32_t len, const double* level,      \
                                         const double* value);                                                  \
    void dspThresholdLowHighInPlaceKernel_f32_##L(float* srcDst, int32_t len, const float* low,                 \
                                                  const float* lowValue, const float* high,                    \
                                                  const float* highValue);                                     \
    void dspThresholdLowHighInPlaceKernel_f64_##L(double* srcDst, int32_t len, const double* low,               \
                                                  const double* lowValue, const double* high,                  \
                                                  const double* highValue);                                    \
    void dspThresholdLowHighKernel_f64_##L(const double* src, double* dst, int32_t len, const double* low,      \
                                           const double* lowValue, const double* high,                         \
                                           const double* highValue);                                           \
    void dspThresholdLowHighInPlaceKernel_s16_##L(int16_t* srcDst, int32_t len, int32_t low, int32_t lowValue,  \
                                                  int32_t high, int32_t highValue);                            \
    void dspThresholdLowHighKernel_s16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t low,          \
                                           int32_t lowValue, int32_t high, int32_t highValue);                 \
    void dspThresholdLowHighInPlaceKernel_s32_##L(int32_t* srcDst, int32_t len, int32_t low, int32_t lowValue,  \
                                                  int32_t high, int32_t highValue);                            \
    void dspThresholdLowHighKernel_s32_##L(const int32_t* src, int32_t* dst, int32_t len, int32_t low,          \
                                           int32_t lowValue, int32_t high, int32_t highValue);                 \
    void dspThresholdKernel_f64_##L(const double* level, const double* src, double* dst, int32_t len,           \
                                    int32_t side);                                                              \
    void dspThresholdInPlaceKernel_f64_##L(const double* level, double* srcDst, int32_t len, int32_t side);     \
    void dspThresholdKernel_s16_##L(int32_t level, const int16_t* src, int16_t* dst, int32_t len, int32_t side); \
    void dspThresholdLTKernel_s32_##L(const int32_t* src, int32_t* dst, int32_t len, int32_t level);            \
    void dspThresholdLTInPlaceKernel_s32_##L(int32_t* srcDst, int32_t len, int32_t level);                      \
    void dspThresholdGTKernel_s32_##L(const int32_t* src, int32_t* dst, int32_t len, int32_t level);            \
    void dspThresholdGTInPlaceKernel_s32_##L(int32_t* srcDst, int32_t len, int32_t level);                      \
    void dspThresholdLTValKernel_f32_##L(const float* src, float* dst, int32_t len, const float* level,         \
                                         const float* value);                                                   \
    void dspThresholdLTValKernel_f64_##L(const double* src, double* dst, int32_t len, const double* level,      \
                                         const double* value);                                                  \
    void dspThresholdGTValKernel_f64_##L(const double* src, double* dst, int32_t len, const double* level,      \
                                         const double* value);                                                  \
    void dspThresholdLTValInPlaceKernel_f64_##L(double* srcDst, int32_t len, const double* level,               \
                                                const double* value);                                           \
    void dspThresholdGTValInPlaceKernel_f64_##L(double* srcDst, int32_t len, const double* level,               \
                                                const double* value);                                           \
    void dspThresholdLTValKernel_s16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t level,          \
                                         int32_t value);                                                        \
    void dspThresholdGTValKernel_s16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t level,          \
                                         int32_t value);                                                        \
    void dspThresholdAbsLTKernel_f32_##L(const float* src, float* dst, int32_t len, const float* level);        \
    void dspThresholdAbsLTKernel_f64_##L(const double* src, double* dst, int32_t len, const double* level);     \
    void dspThresholdAbsGTKernel_s16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t level);         \
    void dspThresholdAbsLTKernel_s16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t level);         \
    void dspThresholdAbsGTKernel_s32_##L(const int32_t* src, int32_t* dst, int32_t len, int32_t level);         \
    void dspThresholdAbsLTKernel_s32_##L(const int32_t* src, int32_t* dst, int32_t len, int32_t level);

// The kernels of levels 1 to 4 only.
#define TVX_DSP_DECLARE_THRESHOLD_LOW_LEVELS(L)                                                             \
    void dspThresholdGTValKernel_f32_##L(const float* src, float* dst, int32_t len, const float* level,    \
                                         const float* value);                                              \
    void dspThresholdAbsGTKernel_f32_##L(const float* src, float* dst, int32_t len, const float* level);   \
    void dspThresholdAbsGTKernel_f64_##L(const double* src, double* dst, int32_t len, const double* level);

TVX_DSP_DECLARE_THRESHOLD_COMMON(L1)
TVX_DSP_DECLARE_THRESHOLD_COMMON(L3)
TVX_DSP_DECLARE_THRESHOLD_COMMON(L4)
TVX_DSP_DECLARE_THRESHOLD_COMMON(L5)
TVX_DSP_DECLARE_THRESHOLD_COMMON(L6)
TVX_DSP_DECLARE_THRESHOLD_LOW_LEVELS(L1)
TVX_DSP_DECLARE_THRESHOLD_LOW_LEVELS(L3)
TVX_DSP_DECLARE_THRESHOLD_LOW_LEVELS(L4)

// The grouped complex float magnitude threshold works on groups of up to
// four consecutive elements: the first element alone when the array starts
// 8 bytes or more past a 16-byte boundary, then fours, then a pair and a
// last single element. A group without a selected element stays bit for
// bit. Otherwise (below only) every element with m == 0 gets t added to its
// real part and leaves the selection, every element left unselected takes
// m = t*t, and each element is multiplied by s = (r * t/2) * (3 - (m * r) *
// r), r the reciprocal-square-root estimate of its m: selected elements end
// on the level, the others are scaled by the factor for t*t, within a few
// units in the last place of 1. The level must be positive and finite.
//
// A group in two vectors of two elements (a group of two repeated in both,
// a group of one in all four places), its squared magnitudes and its
// selection mask.
struct DspThresholdC32Group {
    __m128 lo, hi, m, selected;
};
// What a call prepares once: t*t, t/2 and 3 in every lane.
struct DspThresholdC32Constants {
    __m128 level2, half, three;
};

// The grouped kernels and their group steps (levels 4 and 2-3): the
// selection steps form m and the selection, return 0 and leave the group as
// it is when nothing is selected, else go on (below through the zero step)
// to the scaling and return non-zero.
#define TVX_DSP_DECLARE_THRESHOLD_GROUPED(L)                                                                 \
    void dspThresholdInPlace_c32_##L(const float* level, float* srcDst, int32_t len, int32_t op);           \
    void dspThreshold_c32_##L(const float* level, const float* src, float* dst, int32_t len, int32_t op);   \
    int32_t dspThresholdGreaterKernel_c32_##L(DspThresholdC32Group* g, const DspThresholdC32Constants* k);  \
    int32_t dspThresholdLessKernel_c32_##L(DspThresholdC32Group* g, const DspThresholdC32Constants* k);     \
    void dspThresholdLessZeroKernel_c32_##L(DspThresholdC32Group* g, const DspThresholdC32Constants* k);    \
    void dspThresholdScaleKernel_c32_##L(DspThresholdC32Group* g, const DspThresholdC32Constants* k);

// The kernels of level 4 and of the second object of levels 2 and 3.
#define TVX_DSP_DECLARE_THRESHOLD_PAIR(L)                                                                      \
    void dspThresholdLowHighInPlace_f64_##L(double* srcDst, int32_t len, const double* low,                   \
                                            const double* lowValue, const double* high,                       \
                                            const double* highValue);                                         \
    void dspThresholdLowHigh_f64_##L(const double* src, double* dst, int32_t len, const double* low,          \
                                     const double* lowValue, const double* high, const double* highValue);    \
    void dspThresholdLowHighInPlace_s16_##L(int16_t* srcDst, int32_t len, int32_t low, int32_t lowValue,      \
                                            int32_t high, int32_t highValue);                                 \
    void dspThresholdLowHigh_s16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t low,              \
                                     int32_t lowValue, int32_t high, int32_t highValue);                      \
    void dspThresholdLowHighInPlace_s32_##L(int32_t* srcDst, int32_t len, int32_t low, int32_t lowValue,      \
                                            int32_t high, int32_t highValue);                                 \
    void dspThresholdLowHigh_s32_##L(const int32_t* src, int32_t* dst, int32_t len, int32_t low,              \
                                     int32_t lowValue, int32_t high, int32_t highValue);                      \
    void dspThresholdInPlace_f64_##L(const double* level, double* srcDst, int32_t len, int32_t op);           \
    void dspThresholdLessInPlace_s32_##L(int32_t* srcDst, int32_t len, int32_t level);                        \
    void dspThresholdLess_s32_##L(const int32_t* src, int32_t* dst, int32_t len, int32_t level);              \
    void dspThresholdGreaterInPlace_s32_##L(int32_t* srcDst, int32_t len, int32_t level);                     \
    void dspThresholdGreater_s32_##L(const int32_t* src, int32_t* dst, int32_t len, int32_t level);           \
    void dspThresholdLessValue_s16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t level,          \
                                       int32_t value);                                                        \
    void dspThresholdGreaterValue_s16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t level,       \
                                          int32_t value);                                                     \
    void dspThresholdLessValueInPlace_f64_##L(double* srcDst, int32_t len, const double* level,               \
                                              const double* value);                                           \
    void dspThresholdGreaterValueInPlace_f64_##L(double* srcDst, int32_t len, const double* level,            \
                                                 const double* value);                                        \
    void dspThresholdLessValue_c32_##L(const float* src, float* dst, int32_t len, const float* level,         \
                                       const float* value);                                                   \
    void dspThresholdGreaterValue_c32_##L(const float* src, float* dst, int32_t len, const float* level,      \
                                          const float* value);                                                \
    void dspThresholdAbsGreater_f32_##L(const float* src, float* dst, int32_t len, const float* level);       \
    void dspThresholdAbsLess_f32_##L(const float* src, float* dst, int32_t len, const float* level);          \
    void dspThresholdAbsGreater_f64_##L(const double* src, double* dst, int32_t len, const double* level);    \
    void dspThresholdAbsLess_f64_##L(const double* src, double* dst, int32_t len, const double* level);       \
    void dspThresholdAbsGreater_s16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t level);        \
    void dspThresholdAbsLess_s16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t level);           \
    void dspThresholdAbsGreater_s32_##L(const int32_t* src, int32_t* dst, int32_t len, int32_t level);        \
    void dspThresholdAbsLess_s32_##L(const int32_t* src, int32_t* dst, int32_t len, int32_t level);           \
    TVX_DSP_DECLARE_THRESHOLD_GROUPED(L)

TVX_DSP_DECLARE_THRESHOLD_PAIR(L4)
TVX_DSP_DECLARE_THRESHOLD_PAIR(L2)

// The second object of levels 2 and 3 only.
void dspThresholdLowHighInPlace_f32_L2(float* srcDst, int32_t len, const float* low, const float* lowValue,
                                       const float* high, const float* highValue);
void dspThresholdLowHighKernel_f32_L2(const float* src, float* dst, int32_t len, const float* low,
                                      const float* lowValue, const float* high, const float* highValue);
void dspThresholdInPlaceKernel_f32_L2(const float* level, float* srcDst, int32_t len, int32_t op);
void dspThreshold_s16_L2(int32_t level, const int16_t* src, int16_t* dst, int32_t len, int32_t op);
void dspThreshold_cs16_L2(int32_t level, const int16_t* src, int16_t* dst, int32_t len, int32_t op);
void dspThreshold_f64_L2(const double* level, const double* src, double* dst, int32_t len, int32_t op);
void dspThreshold_c64_L2(const double* level, const double* src, double* dst, int32_t len, int32_t op);
void dspThresholdLessValue_f32_L2(const float* src, float* dst, int32_t len, const float* level, const float* value);
void dspThresholdGreaterValue_f32_L2(const float* src, float* dst, int32_t len, const float* level,
                                     const float* value);
void dspThresholdLessValue_f64_L2(const double* src, double* dst, int32_t len, const double* level,
                                  const double* value);
void dspThresholdGreaterValue_f64_L2(const double* src, double* dst, int32_t len, const double* level,
                                     const double* value);
void dspThresholdLessValue_cs16_L2(const int16_t* src, int16_t* dst, int32_t len, int32_t level,
                                   const int16_t* value);
void dspThresholdGreaterValue_cs16_L2(const int16_t* src, int16_t* dst, int32_t len, int32_t level,
                                      const int16_t* value);
void dspThresholdLessValue_c64_L2(const double* src, double* dst, int32_t len, const double* level,
                                  const double* value);
void dspThresholdGreaterValue_c64_L2(const double* src, double* dst, int32_t len, const double* level,
                                     const double* value);
void dspThresholdLessValueInPlace_c64_L2(double* srcDst, int32_t len, const double* level, const double* value);
void dspThresholdGreaterValueInPlace_c64_L2(double* srcDst, int32_t len, const double* level,
                                            const double* value);

// The older names of levels 5 and 6.
#define TVX_DSP_DECLARE_THRESHOLD_OLDER(L)                                                                       \
    void dspThresholdLessKernel_s32_##L(const int32_t* src, int32_t* dst, int32_t len, int32_t level);         \
    void dspThresholdLessInPlaceKernel_s32_##L(int32_t* srcDst, int32_t len, int32_t level);                   \
    void dspThresholdGreaterKernel_s32_##L(const int32_t* src, int32_t* dst, int32_t len, int32_t level);      \
    void dspThresholdGreaterInPlaceKernel_s32_##L(int32_t* srcDst, int32_t len, int32_t level);                \
    void dspThresholdLessValKernel_f32_##L(const float* src, float* dst, int32_t len, const float* level,      \
                                           const float* value);                                               \
    void dspThresholdLessValKernel_f64_##L(const double* src, double* dst, int32_t len, const double* level,   \
                                           const double* value);                                              \
    void dspThresholdLessValInPlaceKernel_f64_##L(double* srcDst, int32_t len, const double* level,            \
                                                  const double* value);                                       \
    void dspThresholdGreaterValKernel_f64_##L(const double* src, double* dst, int32_t len, const double* level, \
                                              const double* value);                                           \
    void dspThresholdGreaterValInPlaceKernel_f64_##L(double* srcDst, int32_t len, const double* level,         \
                                                     const double* value);                                    \
    void dspThresholdLessValKernel_s16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t level,       \
                                           int32_t value);                                                    \
    void dspThresholdGreaterValKernel_s16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t level,    \
                                              int32_t value);                                                 \
    void dspThresholdLessValKernel_cs16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t level,      \
                                            const int16_t* value);                                            \
    void dspThresholdGreaterValKernel_cs16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t level,   \
                                               const int16_t* value);                                         \
    void dspThresholdLessValKernel_c32_##L(const float* src, float* dst, int32_t len, const float* level,      \
                                           const float* value);                                               \
    void dspThresholdGreaterValKernel_c32_##L(const float* src, float* dst, int32_t len, const float* level,   \
                                              const float* value);                                            \
    void dspThresholdLessValKernel_c64_##L(const double* src, double* dst, int32_t len, const double* level,   \
                                           const double* value);                                              \
    void dspThresholdLessValInPlaceKernel_c64_##L(double* srcDst, int32_t len, const double* level,            \
                                                  const double* value);                                       \
    void dspThresholdGreaterValKernel_c64_##L(const double* src, double* dst, int32_t len, const double* level, \
                                              const double* value);                                           \
    void dspThresholdGreaterValInPlaceKernel_c64_##L(double* srcDst, int32_t len, const double* level,         \
                                                     const double* value);                                    \
    void dspThresholdLessAbsKernel_f32_##L(const float* src, float* dst, int32_t len, const float* level);     \
    void dspThresholdLessAbsKernel_f64_##L(const double* src, double* dst, int32_t len, const double* level);  \
    void dspThresholdLessAbsKernel_s16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t level);      \
    void dspThresholdLessAbsKernel_s32_##L(const int32_t* src, int32_t* dst, int32_t len, int32_t level);      \
    void dspThresholdGreaterAbsKernel_s16_##L(const int16_t* src, int16_t* dst, int32_t len, int32_t level);   \
    void dspThresholdGreaterAbsKernel_s32_##L(const int32_t* src, int32_t* dst, int32_t len, int32_t level);

TVX_DSP_DECLARE_THRESHOLD_OLDER(L5)
TVX_DSP_DECLARE_THRESHOLD_OLDER(L6)

}  // extern "C"
