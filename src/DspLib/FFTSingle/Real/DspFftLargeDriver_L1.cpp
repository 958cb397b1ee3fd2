// Level-1 large-order driver of the complex engine on interleaved points
// (2^17 points and more): bit reversal (by 64 x 64 tiles from 2^20 points),
// H rows transformed by the block kernel into the block-split layout (or one
// recursion deeper for rows above 2^16 points), then radix-8 and radix-4
// passes down the columns on gathered tiles, the last write-back turning the
// block-split groups into interleaved points.
#include <cstring>

#include "DspLib/Core/DspVariants.h"
#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/DspFftPlan.h"
#include "DspLib/FFTSingle/Real/DspFftRealInternal.h"

#define TVX_FFT_STAGES_NS fftreal_l1
#include "DspLib/FFTSingle/Complex/DspFftRadix8Stages_L1.h"

namespace tvx {
namespace fftreal_l1 {
namespace {

#include "DspLib/FFTSingle/Complex/DspFftColumnPasses_L1.inc"

// `rows` rows of `points` consecutive points, rows `stride` points apart,
// to and from a contiguous buffer (8 bytes a point).
void gatherRows(const float* src, float* buf, int64_t stride, int64_t rows, int64_t points) {
    for (int64_t t = 0; t < rows; ++t) std::memcpy(buf + 2 * t * points, src + 2 * t * stride, size_t(8 * points));
}
void scatterRows(float* dst, const float* buf, int64_t stride, int64_t rows, int64_t points) {
    for (int64_t t = 0; t < rows; ++t) std::memcpy(dst + 2 * t * stride, buf + 2 * t * points, size_t(8 * points));
}

// The same, turning each block-split group of four points into four
// interleaved points on the way out.
void scatterRowsInterleaved(float* dst, const float* buf, int64_t stride, int64_t rows, int64_t points) {
    for (int64_t t = 0; t < rows; ++t) {
        float* d = dst + 2 * t * stride;
        const float* s = buf + 2 * t * points;
        for (int64_t g = 0; g < points; g += 4, s += 8, d += 8) {
            const __m128 re = _mm_load_ps(s), im = _mm_load_ps(s + 4);
            _mm_storeu_ps(d, _mm_unpacklo_ps(re, im));
            _mm_storeu_ps(d + 4, _mm_unpackhi_ps(re, im));
        }
    }
}

// Bit reversal of 2^c points into dst.
void reverse(const DspFftSpecHeader_f32* spec, const float* src, float* dst, int32_t c, float* work) {
    const int64_t N = int64_t(1) << c;
    const int32_t* list = spec->bitRevList;
    if (c <= 19) {
        if (src == dst) {
            dspFftBitRevInPlace_c32_L1(dst, N, list);
        } else if (c == 17) {
            dspFftBitRevCopy_c32_L1(src, dst, N, list);
        } else {
            dspCopyKernel_u8_L1(src, dst, 8 * N);
            dspFftBitRevInPlace_c32_L1(dst, N, list);
        }
        return;
    }
    if (src != dst) {
        const int64_t piece = int64_t(1) << 20;
        for (int64_t p = 0; p < N; p += piece) dspCopyKernel_u8_L1(src + 2 * p, dst + 2 * p, 8 * piece);
    }
    // Tile g: 64 rows of 64 points, rows N/64 points apart, from point 64 g;
    // list[g] is where its reversed contents belong.
    const int64_t tiles = N / 4096, stride = N / 64;
    const int32_t* tileList = list + tiles;
    float* first = work;
    float* second = work + 2 * 4096;
    for (int64_t g = 0; g < tiles; ++g) {
        const int64_t s = list[g], p = 64 * g;
        if (s > p) {
            gatherRows(dst + 2 * p, first, stride, 64, 64);
            gatherRows(dst + 2 * s, second, stride, 64, 64);
            dspFftBitRevSwap_c32_L1(first, 4096, tileList);
            dspFftBitRevSwap_c32_L1(second, 4096, tileList);
            scatterRows(dst + 2 * s, first, stride, 64, 64);
            scatterRows(dst + 2 * p, second, stride, 64, 64);
        } else if (s == p) {
            gatherRows(dst + 2 * p, first, stride, 64, 64);
            dspFftBitRevSwap_c32_L1(first, 4096, tileList);
            scatterRows(dst + 2 * p, first, stride, 64, 64);
        }
    }
}

// Rows, then columns, of 2^c bit-reversed points in place; output in natural
// order, interleaved at depth 0 and block-split deeper.
template <bool Inv>
void step(const DspFftSpecHeader_f32* spec, float* data, int32_t c, int32_t depth, float* work) {
    const DspFftSplitTable& table = kDspFftSplitTables[kDspFftPrecision_f32][1];
    const int32_t k = table.splitOrder[c], r = c - k;
    const int64_t H = int64_t(1) << k, R = int64_t(1) << r, W = int64_t(1) << (table.chunkOrder[c] - k);
    const bool scaled = Inv ? spec->scaleInverse != 0 : spec->scaleForward != 0;
    const float* tw = static_cast<const float*>(spec->twiddles);
    for (int64_t row = 0; row < H; ++row) {
        float* p = data + 2 * row * R;
        if (r >= 17) {
            step<Inv>(spec, p, r, depth + 1, work);
            continue;
        }
        if (Inv)
            dspFftRadix8InverseBlock_c32_L1(p, R, tw, work, 0);
        else
            dspFftRadix8ForwardBlock_c32_L1(p, R, tw, work, 0);
        if (scaled) dspMulConstInPlace_f32_L1(spec->scaleFactor, p, static_cast<int32_t>(2 * R));
    }
    const float* cursor = static_cast<const float*>(spec->depthTwiddles[depth]);
    for (int64_t q = 0; q < R; q += W) {
        gatherRows(data + 2 * q, work, R, H, W);
        int32_t done = 0;
        int64_t w = W, groups = H;
        while (done < k) {
            const int32_t left = k - done;
            if (left == 2 || left == 4 || left == 6) {
                groups /= 4;
                if (groups == 1) {
                    finalColumnPass<Inv>(work, w, cursor);
                    cursor += 2 * w;
                } else {
                    columnPass<Inv, 4>(work, w, groups, cursor);
                    cursor += 2 * 3 * w;
                }
                w *= 4;
                done += 2;
            } else {
                groups /= 8;
                columnPass<Inv, 8>(work, w, groups, cursor);
                cursor += 2 * 7 * w;
                w *= 8;
                done += 3;
            }
        }
        if (depth == 0)
            scatterRowsInterleaved(data + 2 * q, work, R, H, W);
        else
            scatterRows(data + 2 * q, work, R, H, W);
    }
}

}  // namespace
}  // namespace fftreal_l1
}  // namespace tvx

extern "C" {

void dspFftLargeForward_c32_L1(const DspFftSpecHeader_f32* spec, const float* src, float* dst, int32_t c,
                               float* work) {
    tvx::fftreal_l1::reverse(spec, src, dst, c, work);
    tvx::fftreal_l1::step<false>(spec, dst, c, 0, work);
}

void dspFftLargeForwardStep_c32_L1(const DspFftSpecHeader_f32* spec, float* data, int32_t c, int32_t depth,
                                   float* work) {
    tvx::fftreal_l1::step<false>(spec, data, c, depth, work);
}

void dspFftLargeInverse_c32_L1(const DspFftSpecHeader_f32* spec, const float* src, float* dst, int32_t c,
                               float* work) {
    tvx::fftreal_l1::reverse(spec, src, dst, c, work);
    tvx::fftreal_l1::step<true>(spec, dst, c, 0, work);
}

void dspFftLargeInverseStep_c32_L1(const DspFftSpecHeader_f32* spec, float* data, int32_t c, int32_t depth,
                                   float* work) {
    tvx::fftreal_l1::step<true>(spec, data, c, depth, work);
}

}  // extern "C"
