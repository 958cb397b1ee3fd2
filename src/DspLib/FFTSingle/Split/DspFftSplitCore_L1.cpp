// Level 1 of the split-complex FFT: the radix-8 kernels on split planes, the
// column phase of large orders (tile copies and radix-8/radix-4 column
// passes), the large-order driver and the transform entries.
#include <cstring>

#include "DspLib/Core/DspVariants.h"
#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/Complex/DspFftRadix8Stages_L1.h"
#include "DspLib/FFTSingle/DspFftPlan.h"
#include "DspLib/FFTSingle/Split/DspFftSplitInternal.h"

namespace tvx {
namespace fft_l1 {
namespace {

#include "DspLib/FFTSingle/Complex/DspFftColumnPasses_L1.inc"

// Runs forward and inverse FFTs on separate real and imaginary planes with four-lane SSE code. Up
// to 2^15 points go from the source planes through a work buffer straight to the destination; the
// next direct size is bit-reversed first and then transformed in place. For large orders driver
// reverses both planes, then step transforms contiguous rows, recursing while a row exceeds 2^16
// points, and joins them with column passes on copied tiles. Bit reversal, row kernels and tiles
// use the same work buffer one after another, so concurrent transforms need separate buffers.
constexpr int kLevel = 1;

// Finds the smallest order with 2^order >= n, so 4096 gives 12, and copies the radices of that
// order. laterStages gets this plan together with a twiddle table, so both have to belong to the
// same stage family.
Plan planOf(int64_t n) {
    int order = 0;
    while ((int64_t(1) << order) < n) ++order;
    const DspFftStagePlan p = dspFftStagePlan(kDspFftStagesS1, order);
    Plan plan{};
    plan.count = p.count;
    for (int i = 0; i < p.count; ++i) plan.radix[i] = p.radix[i];
    return plan;
}

// Source reader for the first stage: four neighbouring points at offset r of quarter k. With n =
// 64 a quarter is 16 floats, so k = 2 and r = 4 load floats 36 to 39 of each plane. The loads
// accept unaligned planes.
struct PlaneQuarters {
    const float* re;
    const float* im;
    int64_t quarter;
    V operator()(int k, int64_t r) const {
        return {_mm_loadu_ps(re + r + k * quarter), _mm_loadu_ps(im + r + k * quarter)};
    }
};

template <bool Inv>
void wholeSplit(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int64_t n, const float* tw,
                const int32_t* table, float* work) {
    // The first stage puts its results in work and only the later stages write to the destination
    // planes, which is why source and destination may be the same.
    firstStageWhole<Inv>(n, table, work, PlaneQuarters{srcRe, srcIm, n / 4});
    laterStages<Inv>(work, n, planOf(n), tw, ToPlanes{dstRe, dstIm});
}

template <bool Inv>
void blockSplit(float* re, float* im, int64_t n, const float* tw, float* work) {
    // The planes must already be bit-reversed and n a multiple of 4, because each turn consumes
    // four points and fills eight floats of work.
    for (int64_t g = 0; g < n; g += 4) {
        // Bit reversal swaps the middle two legs of each radix-4 group, and this order swaps them
        // back. For n = 16, positions 0 to 3 hold inputs 0, 8, 4 and 12, which are handed on as 0,
        // 4, 8 and 12.
        const float xr[4] = {re[g], re[g + 2], re[g + 1], re[g + 3]};
        const float xi[4] = {im[g], im[g + 2], im[g + 1], im[g + 3]};
        firstGroup<Inv>(xr, xi, work + 2 * g);
    }
    laterStages<Inv>(work, n, planOf(n), tw, ToPlanes{re, im});
}

// Radix-2 passes joining the n/m transforms of m points into one of n, in
// strips of P/2 columns across all block pairs (the level-0 pass with its
// strip width as an argument). No split order of this level reaches it.
template <bool Inv>
void radix2Passes(float* re, float* im, int64_t n, int64_t m, const float* table, int64_t P) {
    // P must be at least 2, since the column loop advances by this value. P need not divide the
    // block, as the inner loop also stops at half.
    const int64_t strip = P / 2;
    for (int64_t count = n / m; count >= 2; count /= 2, m *= 2) {
        // The table holds twiddles of the full n, so a pass joining blocks of m steps through it
        // by n / (2m). With n = 16 and m = 4 the step is 2, and column 1 uses entry 2.
        const int64_t half = m / 2, stride = count / 2;
        for (int64_t c0 = 0; c0 < half; c0 += strip) {
            for (int64_t b0 = 0; b0 < n; b0 += 2 * m) {
                // Both halves of a block share one table entry: column c + m/2 needs the twiddle
                // of c turned by a quarter circle. The table therefore needs only its first n/4
                // entries.
                for (int64_t turn = 0; turn < 2; ++turn) {
                    for (int64_t c = c0; c < c0 + strip && c < half; ++c) {
                        const float wr = table[2 * (c * stride)], wi = table[2 * (c * stride) + 1];
                        const int64_t top = b0 + c + turn * half, bottom = top + m;
                        const float br = re[bottom], bi = im[bottom];
                        float tr = Inv ? br * wr + bi * wi : br * wr - bi * wi;
                        float ti = Inv ? bi * wr - br * wi : br * wi + bi * wr;
                        // The quarter turn is a multiplication by -i forward and by +i for the
                        // inverse, done by swapping the parts and negating one.
                        if (turn) {
                            const float r = tr;
                            tr = Inv ? -ti : ti;
                            ti = Inv ? r : -r;
                        }
                        const float ar = re[top], ai = im[top];
                        re[top] = ar + tr;
                        im[top] = ai + ti;
                        re[bottom] = ar - tr;
                        im[bottom] = ai - ti;
                    }
                }
            }
        }
    }
}

// ---- column phase of the large orders ----

// Rows x cols floats of both planes (rows `stride` floats apart) into the
// work buffer in block-split form, and back.
void gatherTile(const float* re, const float* im, float* work, int64_t stride, int64_t rows, int64_t cols) {
    for (int64_t t = 0; t < rows; ++t) {
        const float* r = re + t * stride;
        const float* i = im + t * stride;
        // Four real parts are followed by their four imaginary parts, and rows are packed without
        // gaps. The store is an aligned one, so work must be 16-byte aligned, and cols must be a
        // multiple of 4.
        for (int64_t k = 0; k < cols; k += 4, work += 8) {
            _mm_store_ps(work, _mm_loadu_ps(r + k));
            _mm_store_ps(work + 4, _mm_loadu_ps(i + k));
        }
    }
}

// Has to get the same stride, rows and cols as the matching gatherTile, since the tile itself
// records no shape.
void scatterTile(float* re, float* im, const float* work, int64_t stride, int64_t rows, int64_t cols) {
    for (int64_t t = 0; t < rows; ++t) {
        float* r = re + t * stride;
        float* i = im + t * stride;
        for (int64_t k = 0; k < cols; k += 4, work += 8) {
            _mm_storeu_ps(r + k, _mm_load_ps(work));
            _mm_storeu_ps(i + k, _mm_load_ps(work + 4));
        }
    }
}

// Called only on rows that are not split further, so each point is scaled once however deep the
// recursion goes. Scaling before the column phase gives the same transform because the passes are
// linear.
inline void scaleRows(const DspFftSplitSpec_f32* spec, bool inv, float* re, float* im, int64_t n) {
    if (inv ? spec->scaleInverse : spec->scaleForward) {
        dspMulConstInPlace_f32_L1(spec->scaleFactor, re, static_cast<int32_t>(n));
        dspMulConstInPlace_f32_L1(spec->scaleFactor, im, static_cast<int32_t>(n));
    }
}

template <bool Inv>
void step(const DspFftSplitSpec_f32* spec, float* re, float* im, int32_t order, int32_t depth, uint8_t* workBytes) {
    const DspFftSplitTable& table = kDspFftSplitTables[kDspFftPrecision_f32][1];
    // The order splits into 2^A rows of 2^r points, and a tile takes K = 2^(B-A) columns of all
    // rows, 2^B points. For order 20 with A = 5 and B = 9 that would be 32 rows of 32768 points
    // and tiles of 16 columns. K must be a multiple of 4 for the tile copies.
    const int32_t A = table.splitOrder[order], B = table.chunkOrder[order], r = order - A;
    const int64_t M = int64_t(1) << A, R = int64_t(1) << r, K = int64_t(1) << (B - A);
    float* work = reinterpret_cast<float*>(workBytes);
    // In bit-reversed input every run of R points is itself the bit-reversed input of an R-point
    // transform, so rows can be finished on their own.
    for (int64_t row = 0; row < M; ++row) {
        float* pr = re + row * R;
        float* pi = im + row * R;
        if (r <= 16) {
            blockSplit<Inv>(pr, pi, R, static_cast<const float*>(spec->twiddles), work);
            scaleRows(spec, Inv, pr, pi, R);
        } else {
            // The nested call overwrites the work buffer, which is harmless here because no tile
            // is gathered until all rows are done.
            step<Inv>(spec, pr, pi, r, depth + 1, workBytes);
        }
    }
    // Set once for all tiles and not rewound: each tile has its own stretch of the stream, so
    // tiles and passes must run in exactly the order the stream was laid out.
    const float* cursor = static_cast<const float*>(spec->depthTwiddles[depth]);
    for (int64_t c0 = 0; c0 < R; c0 += K) {
        gatherTile(re + c0, im + c0, work, R, M, K);
        int32_t done = 0;
        int64_t w = K, count = M;
        while (done < A) {
            const int32_t left = A - done;
            // Radix 8 is taken unless 2, 4 or 6 levels are left, so the remainder never ends at 1.
            // A = 5 runs radix 8 then radix 4, and A = 7 runs radix 8, 4, 4. A itself must not be
            // 1.
            if (left == 2 || left == 4 || left == 6) {
                count /= 4;
                if (count == 1) {
                    finalColumnPass<Inv>(work, w, cursor);
                    // The final pass uses up 2w floats, against 6w for another radix-4 pass and
                    // 14w for radix 8. A wrong step here would shift the twiddles of all later
                    // passes and tiles.
                    cursor += 2 * w;
                } else {
                    columnPass<Inv, 4>(work, w, count, cursor);
                    cursor += 2 * 3 * w;
                }
                w *= 4;
                done += 2;
            } else {
                count /= 8;
                columnPass<Inv, 8>(work, w, count, cursor);
                cursor += 2 * 7 * w;
                w *= 8;
                done += 3;
            }
        }
        scatterTile(re + c0, im + c0, work, R, M, K);
    }
}

// Rows of 64 x 8-byte units between strided memory and a contiguous buffer.
void gatherUnits(const float* src, float* buf, int64_t stride, int64_t rows, int64_t units) {
    // Both stride and units count 8-byte pairs of floats, hence the factor 2 on the float
    // pointers. A call with units = 32 moves 64 floats per row.
    for (int64_t t = 0; t < rows; ++t) std::memcpy(buf + 2 * t * units, src + 2 * t * stride, size_t(8 * units));
}
void scatterUnits(float* dst, const float* buf, int64_t stride, int64_t rows, int64_t units) {
    for (int64_t t = 0; t < rows; ++t) std::memcpy(dst + 2 * t * stride, buf + 2 * t * units, size_t(8 * units));
}

// Bit reversal of one plane into dst for the large orders.
void reversePlane(const DspFftSplitSpec_f32* spec, const float* src, float* dst, int32_t order, float* work) {
    const int64_t N = int64_t(1) << order;
    const int32_t* list = spec->bitRevList;
    // Below 2^20 points one list serves the whole plane. Outside order 17, a separate destination
    // is first filled by a plain copy, whose size is in bytes, and then reversed in place.
    if (order < 20) {
        if (src == dst) {
            dspFftBitRevInPlace_f32_L1(dst, N, list);
        } else if (order == 17) {
            dspFftBitRevCopy_f32_L1(src, dst, N, list);
        } else {
            dspCopyKernel_u8_L1(src, dst, 4 * N);
            dspFftBitRevInPlace_f32_L1(dst, N, list);
        }
        return;
    }
    // Tiles of 64 rows of 64 floats: tile i of the source starts at float
    // list[i] with rows N/64 floats apart; its place in the result starts at 64 i.
    const int64_t T = N / 4096, stride = N / 128;
    // The list has two parts: T tile starts, then the swap list used inside each 4096-float tile.
    // For order 20, T is 256 and rows lie 16384 floats apart.
    const int32_t* tileList = list + T;
    float* first = work;
    float* second = work + 4096;
    for (int64_t i = 0; i < T; ++i) {
        const int64_t p = list[i];
        if (src != dst) {
            gatherUnits(src + p, first, stride, 64, 32);
            dspFftBitRevSwap_f32_L1(first, 4096, tileList);
            // Placing the tile at 64 i completes the reversal: the tile start covers the middle
            // index bits, and the swaps inside the tile cover the top six and bottom six.
            scatterUnits(dst + 64 * i, first, stride, 64, 32);
        } else if (p > 64 * i) {
            // In place, tiles trade places in pairs, and both are buffered before either is
            // written. A tile with p < 64 i was already moved with its partner, which relies on
            // the tile map being its own inverse. This path needs 8192 floats of work.
            gatherUnits(dst + 64 * i, first, stride, 64, 32);
            gatherUnits(dst + p, second, stride, 64, 32);
            dspFftBitRevSwap_f32_L1(first, 4096, tileList);
            dspFftBitRevSwap_f32_L1(second, 4096, tileList);
            scatterUnits(dst + p, first, stride, 64, 32);
            scatterUnits(dst + 64 * i, second, stride, 64, 32);
        } else if (p == 64 * i) {
            gatherUnits(dst + p, first, stride, 64, 32);
            dspFftBitRevSwap_f32_L1(first, 4096, tileList);
            scatterUnits(dst + p, first, stride, 64, 32);
        }
    }
}

template <bool Inv>
void driver(const DspFftSplitSpec_f32* spec, const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
            int32_t order, uint8_t* work) {
    // Each plane is tested for in-place use separately. Both reversals must finish before step,
    // which expects bit-reversed planes and reuses the same buffer.
    reversePlane(spec, srcRe, dstRe, order, reinterpret_cast<float*>(work));
    reversePlane(spec, srcIm, dstIm, order, reinterpret_cast<float*>(work));
    step<Inv>(spec, dstRe, dstIm, order, 0, work);
}

template <bool Inv>
void direct(const DspFftSplitSpec_f32* spec, const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
            int32_t n, uint8_t* work) {
    const float* tw = static_cast<const float*>(spec->twiddles);
    float* w = reinterpret_cast<float*>(work);
    // The kind of list in bitRevList depends on n: up to 32768 points the first stage reads it as
    // its input table, above that it drives a full bit reversal.
    if (n <= (1 << 15)) {
        wholeSplit<Inv>(srcRe, srcIm, dstRe, dstIm, n, tw, spec->bitRevList, w);
        return;
    }
    if (srcRe == dstRe)
        dspFftBitRevInPlace_f32_L1(dstRe, n, spec->bitRevList);
    else
        dspFftBitRevCopy_f32_L1(srcRe, dstRe, n, spec->bitRevList);
    if (srcIm == dstIm)
        dspFftBitRevInPlace_f32_L1(dstIm, n, spec->bitRevList);
    else
        dspFftBitRevCopy_f32_L1(srcIm, dstIm, n, spec->bitRevList);
    blockSplit<Inv>(dstRe, dstIm, n, tw, w);
}

inline void scalePlane(float factor, float* data, int32_t n) { dspMulConstInPlace_f32_L1(factor, data, n); }

#include "DspLib/FFTSingle/Split/DspFftSplitEntry.inc"

}  // namespace
}  // namespace fft_l1
}  // namespace tvx

using namespace tvx::fft_l1;

extern "C" {

// The work buffer holds all points as floats of both parts, 2n in total, between the first and the
// last stage.
void dspFftRadix8ForwardSplit_f32_L1(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                     int32_t n, const float* twiddles, const int32_t* bitRevTable, float* work) {
    wholeSplit<false>(srcRe, srcIm, dstRe, dstIm, n, twiddles, bitRevTable, work);
}
void dspFftRadix8InverseSplit_f32_L1(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                     int32_t n, const float* twiddles, const int32_t* bitRevTable, float* work) {
    wholeSplit<true>(srcRe, srcIm, dstRe, dstIm, n, twiddles, bitRevTable, work);
}
// Takes bit-reversed planes and leaves the result in natural order in the same planes.
void dspFftRadix8ForwardSplitBlock_f32_L1(float* re, float* im, uint64_t n, const float* twiddles, float* work) {
    blockSplit<false>(re, im, static_cast<int64_t>(n), twiddles, work);
}
void dspFftRadix8InverseSplitBlock_f32_L1(float* re, float* im, uint64_t n, const float* twiddles, float* work) {
    blockSplit<true>(re, im, static_cast<int64_t>(n), twiddles, work);
}

// The unnamed argument is ignored; P alone sets the strip width.
void dspFftSplitRadix2PassForward_f32_L1(float* re, float* im, int32_t n, int32_t m, const float* table, int32_t,
                                         int32_t P) {
    radix2Passes<false>(re, im, n, m, table, P);
}
void dspFftSplitRadix2PassInverse_f32_L1(float* re, float* im, int32_t n, int32_t m, const float* table, int32_t,
                                         int32_t P) {
    radix2Passes<true>(re, im, n, m, table, P);
}

void dspFftSplitLargeForward_f32_L1(const DspFftSplitSpec_f32* spec, const float* srcRe, const float* srcIm,
                                    float* dstRe, float* dstIm, int32_t order, uint8_t* work) {
    driver<false>(spec, srcRe, srcIm, dstRe, dstIm, order, work);
}
void dspFftSplitLargeInverse_f32_L1(const DspFftSplitSpec_f32* spec, const float* srcRe, const float* srcIm,
                                    float* dstRe, float* dstIm, int32_t order, uint8_t* work) {
    driver<true>(spec, srcRe, srcIm, dstRe, dstIm, order, work);
}
// Enters the recursion without the bit reversal, so the planes must already be reversed. depth
// picks the column twiddles and has to match the level at which this order occurs in the spec.
void dspFftSplitLargeForwardStep_f32_L1(const DspFftSplitSpec_f32* spec, float* re, float* im, int32_t order,
                                        int32_t depth, uint8_t* work) {
    step<false>(spec, re, im, order, depth, work);
}
void dspFftSplitLargeInverseStep_f32_L1(const DspFftSplitSpec_f32* spec, float* re, float* im, int32_t order,
                                        int32_t depth, uint8_t* work) {
    step<true>(spec, re, im, order, depth, work);
}

DspStatus dspFftForwardSplit_f32_L1(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                    DspFftSplitSpec_f32* spec, uint8_t* buffer) {
    return transform<false>(srcRe, srcIm, dstRe, dstIm, spec, buffer);
}
DspStatus dspFftInverseSplit_f32_L1(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                    DspFftSplitSpec_f32* spec, uint8_t* buffer) {
    return transform<true>(srcRe, srcIm, dstRe, dstIm, spec, buffer);
}
// Passing each plane as both source and destination selects the in-place bit-reversal branches
// further down.
DspStatus dspFftForwardSplitInPlace_f32_L1(float* re, float* im, DspFftSplitSpec_f32* spec, uint8_t* buffer) {
    return dspFftForwardSplit_f32_L1(re, im, re, im, spec, buffer);
}
DspStatus dspFftInverseSplitInPlace_f32_L1(float* re, float* im, DspFftSplitSpec_f32* spec, uint8_t* buffer) {
    return dspFftInverseSplit_f32_L1(re, im, re, im, spec, buffer);
}

}  // extern "C"
