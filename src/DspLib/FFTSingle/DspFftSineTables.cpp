// Quarter-wave sine tables: t[k] = sin(2 pi k / 2^L), k = 0..2^L/4.
#include <cmath>

#include "DspLib/FFTSingle/DspFftPlanInternal.h"
#include "DspLib/FFTSingle/DspFftSineTableData.inc"

// Builds quarter-wave sine tables, copying from these 257-entry constants up to order 10 and
// calling the maths library above that. The exported members differ only in element type and name
// suffix, and return the next 64-byte boundary after the table.
const float kDspFftSineTable1024[257] = {TVX_FFT_SINE1024_F32};
const double kDspFftSineTable1024_f64[257] = {TVX_FFT_SINE1024_F64};

namespace {

using tvx::fftplan::alignUp64;

template <typename T>
uint8_t* buildSineTable(int32_t order, T* table, const T* builtIn) {
    if (order > 10) {
        const uint64_t N = uint64_t(1) << order;
        const uint64_t Q = N / 4;
        const double step = 6.283185307179586 / static_cast<double>(N);
        // Switching to cosine past N/8 keeps the argument within pi/4 and makes the last entry
        // cos(0) = 1 exactly.
        for (uint64_t k = 0; k <= N / 8; ++k) table[k] = static_cast<T>(std::sin(static_cast<double>(k) * step));
        for (uint64_t k = N / 8 + 1; k <= Q; ++k)
            table[k] = static_cast<T>(std::cos(static_cast<double>(Q - k) * step));
        return alignUp64(table + Q + 1);
    }
    const int32_t Q = order >= 2 ? (1 << order) / 4 : 0;
    // Order 3 has Q = 2 and d = 128, so it copies entries 0 and 128 and then sets table[2] to 1.
    // Orders below 2 write only table[0] = 1.
    const int32_t d = 1 << (10 - (order >= 0 ? order : 0));
    for (int32_t k = 0; k < Q; ++k) table[k] = builtIn[k * d];
    table[Q] = T(1);
    return alignUp64(table + Q + 1);
}

}  // namespace

extern "C" {

#define TVX_FFT_SINE_MEMBERS(L)                                                \
    uint8_t* dspFftBuildSineTable_f32_##L(int32_t order, float* table) {       \
        return buildSineTable(order, table, kDspFftSineTable1024);             \
    }                                                                          \
    uint8_t* dspFftBuildSineTable_f64_##L(int32_t order, double* table) {      \
        return buildSineTable(order, table, kDspFftSineTable1024_f64);         \
    }
TVX_FFT_SINE_MEMBERS(L0)
TVX_FFT_SINE_MEMBERS(L1)
TVX_FFT_SINE_MEMBERS(L2)
TVX_FFT_SINE_MEMBERS(L3)
TVX_FFT_SINE_MEMBERS(L4)
TVX_FFT_SINE_MEMBERS(L5)
TVX_FFT_SINE_MEMBERS(L6)
#undef TVX_FFT_SINE_MEMBERS

}  // extern "C"
