// Single-precision complex kernels without callers, called directly with the
// tables of the complex engine's builders: the two phases of the radix-8
// transform (levels 2-3 and 4) in every mix of interleaved and split forms,
// the level-2 interleaved kernels and the level-2 decimate-by-eight kernels,
// against FFTW (double) within the split FFT's bounds, and their identities
// bit for bit; tables end at inaccessible pages.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/Complex/DspFftRadix8Phases.h"
#include "DspLib/FFTSingle/DspFftPlan.h"
#include "DspLib/FFTSingle/FftTestSupport.h"
#include "DspLib/FFTSingle/Split/DspFftSplitLevels.h"
#include "SplitSweep.h"

using namespace splittest;

namespace {

// The builder's arguments are the order, a sine table, that table's own order and the output area;
// the pointer it returns is ignored in this file.
typedef uint8_t* (*TwiddleFn)(int32_t, const float*, uint32_t, void*);

// Constructed as count, then an offset in floats from the aligned start, then a fill value. An
// offset of 2 therefore puts the data 8 bytes off a 16-byte boundary, which is how the unaligned
// cases below are made.
typedef ffttest::AlignedArray<float> Floats;

// Used as a fill with two purposes: in a work area it poisons a result that depends on old
// contents, and in a destination it marks the elements a kernel has left unwritten.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares bit patterns, so +0 and -0 count as different and identical NaNs count as equal. Use it
// for identities between kernels; comparisons with FFTW go through expectAccurate.
bool same(const float* a, const float* b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

// The engine's tables of one order: index table and twiddles.
struct Tables {
    // The first n/4 + 1 entries are what the phase test hands to the decimated kernels from behind
    // a guard page; the allocation itself is larger.
    std::vector<int32_t> list;
    Floats tw;
    // The builder comes in as a parameter so that the twiddles can be built by the function paired
    // with the kernels under test. Sizes follow from N = 2^order: N/4 + 16 index entries and 2N +
    // 64 twiddle floats.
    Tables(int order, TwiddleFn build) : list((static_cast<size_t>(1) << order) / 4 + 16), tw(2 * (static_cast<size_t>(1) << order) + 64) {
        dspFftBuildBitRevTable_L1(order, list.data());
        std::vector<float> sine((static_cast<size_t>(1) << order) / 4 + 64);
        const float* table = kDspFftSineTable1024;
        uint32_t tableOrder = 10;
        // Up to order 10 the ready-made 1024-point sine table is passed with its own order, 10,
        // whatever the transform's order. Above that a table of the matching order is built, so
        // order 12 uses 4096/4 + 64 = 1088 floats and passes tableOrder 12. The pointer and
        // tableOrder must change together.
        if (order > 10) {
            dspFftBuildSineTable_f32_L1(order, sine.data());
            table = sine.data();
            tableOrder = uint32_t(order);
        }
        // The sine table is local to this constructor, so only list and tw may be used once it has
        // returned.
        build(order, table, tableOrder, tw.p());
    }
};

// A copy of `bytes` bytes whose last byte lies before an inaccessible page.
class Guarded {
public:
    // The end of the copy is what is pinned, so the alignment of its start follows from the size.
    // Byte counts that are multiples of 16 start on a 16-byte boundary, while an index table of 17
    // entries, 68 bytes, starts on a 4-byte one only.
    Guarded(const void* from, size_t bytes) : mBuffer(bytes) { std::memcpy(mBuffer.begin(), from, bytes); }
    // Returns floats for the twiddle copies; a copy holding an index table has to be cast back to
    // int32_t by the caller.
    float* p() const { return reinterpret_cast<float*>(mBuffer.begin()); }

private:
    ffttest::GuardedBuffer mBuffer;
};

// y (interleaved, or planes when yIm is set) against FFTW's transform of x.
void expectAccurate(const float* y, const float* yIm, const std::vector<float>& x, bool inverse, int order) {
    const size_t n = x.size() / 2;
    // The input is widened to double before the reference transform, so the reference starts from
    // exactly the values the kernel saw.
    const std::vector<double> ref = fftwInterleaved(widen(x.data(), x.size()), inverse);
    std::vector<double> rRe(n), rIm(n);
    std::vector<float> re(n), im(n);
    for (size_t k = 0; k < n; ++k) {
        rRe[k] = ref[2 * k];
        rIm[k] = ref[2 * k + 1];
        // Both output layouts are brought to separate planes here, so that one error measure and
        // one pair of bounds serves the interleaved and the split kernels.
        re[k] = yIm ? y[k] : y[2 * k];
        im[k] = yIm ? yIm[k] : y[2 * k + 1];
    }
    const Errors e = measure(re.data(), im.data(), rRe, rIm);
    EXPECT_LE(e.norm, normBound(order, kSweepLimits.norm));
    EXPECT_LE(e.bin, binBound(order, kSweepLimits.bin));
}

// n values as BlockedSplitComplex runs, from interleaved points or planes.
std::vector<float> blocked(const float* re, const float* im, size_t stride, size_t n) {
    std::vector<float> b(2 * n);
    for (size_t p = 0; p < n; ++p) {
        b[8 * (p / 4) + p % 4] = re[stride * p];
        b[8 * (p / 4) + p % 4 + 4] = im[stride * p];
    }
    return b;
}

// Reverses the lowest `bits` bits and drops those above: for x = 1 and bits = 3, r runs through 1,
// 2, 4, so index 1 maps to 4.
uint32_t reverseBits(uint32_t x, int bits) {
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b, x >>= 1) r = (r << 1) | (x & 1);
    return r;
}

// ---------------------------------------------------------------------------
// The two phases, levels 2-3 and 4.

typedef void (*DecFn)(const float*, float*, uint64_t, const float*, const int32_t*, float*);
// Unlike the interleaved form this one has no work area parameter, so it is not among the in-place
// cases below.
typedef void (*DecSplitFn)(const float*, const float*, float*, uint64_t, const float*, const int32_t*);
// The third argument is the distance between segments in points and the fourth the number of k to
// compute in each. The count is signed, which lets the tests pass -1.
typedef void (*LastFn)(const float*, float*, uint64_t, int64_t, const float*);
// Here the count is 32 bits wide, while the interleaved form takes 64, hence the casts at the
// calls.
typedef void (*LastSplitFn)(const float*, float*, float*, uint64_t, int32_t, const float*);
typedef void (*WholeFn)(const float*, float*, int64_t, const float*, const int32_t*, float*);
typedef void (*WholeSplitFn)(const float*, const float*, float*, float*, int32_t, const float*, const int32_t*,
                             float*);

// One set of kernels that are tested together. In each two-element array index 0 is the forward
// and index 1 the inverse kernel, so the loops can index with `inv` directly.
struct PhaseCopy {
    const char* name;
    // The value given to dspLevelSupported before the set is run. It is separate from the name:
    // the set called L3 already runs at level 2.
    int level;
    DecFn dec[2];
    DecSplitFn decSplit[2];
    LastFn last[2];
    LastSplitFn lastSplit[2];
    WholeFn whole[2];
    WholeSplitFn wholeSplit[2];
    // The builder whose tables all kernels of this set are given, in both phases and in the whole
    // transforms.
    TwiddleFn twiddles;
};
// A new set needs its kernels in forward, inverse order and its own twiddle builder; the phase
// tests loop over this array and pick it up without further changes.
const PhaseCopy kPhaseCopies[] = {
    {"L3",
     2,
     {dspFftRadix8ForwardDecimated_c32_L3, dspFftRadix8InverseDecimated_c32_L3},
     {dspFftRadix8ForwardDecimatedSplit_f32_L3, dspFftRadix8InverseDecimatedSplit_f32_L3},
     {dspFftRadix8ForwardLastStage_c32_L3, dspFftRadix8InverseLastStage_c32_L3},
     {dspFftRadix8ForwardLastStageSplit_f32_L3, dspFftRadix8InverseLastStageSplit_f32_L3},
     {dspFftRadix8Forward_c32_L3, dspFftRadix8Inverse_c32_L3},
     {dspFftRadix8ForwardSplit_f32_L3, dspFftRadix8InverseSplit_f32_L3},
     dspFftBuildTwiddles_f32_L3},
    {"L4",
     4,
     {dspFftRadix8ForwardDecimated_c32_L4, dspFftRadix8InverseDecimated_c32_L4},
     {dspFftRadix8ForwardDecimatedSplit_f32_L4, dspFftRadix8InverseDecimatedSplit_f32_L4},
     {dspFftRadix8ForwardLastStage_c32_L4, dspFftRadix8InverseLastStage_c32_L4},
     {dspFftRadix8ForwardLastStageSplit_f32_L4, dspFftRadix8InverseLastStageSplit_f32_L4},
     {dspFftRadix8Forward_c32_L4, dspFftRadix8Inverse_c32_L4},
     {dspFftRadix8ForwardSplit_f32_L4, dspFftRadix8InverseSplit_f32_L4},
     dspFftBuildTwiddles_f32_L4},
};

// The parameter is log2 of the full size N; each of the eight segments has an eighth of that many
// points.
class RadixPhases : public ::testing::TestWithParam<int> {};

// Decimated (source, then source + 4 points) and last stage for N = 8n, the
// decimated calls reading the first 8n - 32 bytes of the order-log2 N table
// and the last stage its bytes 8n - 32 to 64n - 32, each copy ending at a
// guard page.
TEST_P(RadixPhases, ThreeStepCompositionInEveryForm) {
    // The smallest parameter, 9, gives sub = 6 and so segments of 64 points.
    const int order = GetParam(), sub = order - 3;
    const int64_t N = int64_t(1) << order, n = N / 8;
    const std::vector<float> x = randomFloats(static_cast<size_t>(2 * N), 31u * order);
    std::vector<float> re(static_cast<size_t>(N)), im(static_cast<size_t>(N));
    for (int64_t k = 0; k < N; ++k) {
        re[k] = x[2 * k];
        im[k] = x[2 * k + 1];
    }
    for (const PhaseCopy& cp : kPhaseCopies) {
        if (!tvxtest::dspLevelSupported(cp.level)) continue;
        // The two phases need different orders: the twiddles come from the table of order log2 N,
        // but the index table must be that of a segment, so `small` is there for its list only.
        const Tables big(order, cp.twiddles), small(sub, cp.twiddles);
        // The two copies split one table without a gap. For n = 64 the decimated part is 480 bytes
        // or 120 floats, the last stage starts at float 2n - 8 = 120, and its 3584 bytes end at
        // float 1016. A read past either part faults instead of silently using the neighbouring
        // data.
        const Guarded decTw(big.tw.p(), size_t(8 * n - 32)), lastTw(big.tw.p() + (2 * n - 8), size_t(56 * n));
        const Guarded list(small.list.data(), size_t(n / 4 + 1) * 4);
        for (int inv = 0; inv < 2; ++inv) {
            // Bit 0 of form selects split sources and bit 1 split outputs, so the four values
            // cover every pairing of the two phases. This works only because both decimated forms
            // leave the same layout in `middle`.
            for (int form = 0; form < 4; ++form) {
                SCOPED_TRACE(std::string(cp.name) + " order " + std::to_string(order) + " form " +
                             std::to_string(form) + (inv ? " inverse" : " forward"));
                Floats middle(static_cast<size_t>(2 * N)), work(static_cast<size_t>(8 * n), 0, kNaN);
                // Each decimated call produces four of the eight segments. A segment takes 2n
                // floats, so the second call writes 8n floats further on. The last stage combines
                // all eight and must run after both calls.
                for (int half = 0; half < 2; ++half) {
                    float* mid = middle.p() + 8 * n * half;
                    // The source advances by four points in both branches: 4 floats in each plane,
                    // but 8 floats when interleaved.
                    if (form & 1)
                        cp.decSplit[inv](re.data() + 4 * half, im.data() + 4 * half, mid, uint64_t(n), decTw.p(),
                                         reinterpret_cast<int32_t*>(list.p()));
                    else
                        cp.dec[inv](x.data() + 8 * half, mid, uint64_t(n), decTw.p(),
                                    reinterpret_cast<int32_t*>(list.p()), work.p());
                }
                if (form & 2) {
                    std::vector<float> oRe(static_cast<size_t>(N)), oIm(static_cast<size_t>(N));
                    // The segment distance and the count are both n, so every output of the 8n
                    // points is computed.
                    cp.lastSplit[inv](middle.p(), oRe.data(), oIm.data(), uint64_t(n), int32_t(n), lastTw.p());
                    expectAccurate(oRe.data(), oIm.data(), x, inv == 1, order);
                } else {
                    std::vector<float> out(static_cast<size_t>(2 * N));
                    cp.last[inv](middle.p(), out.data(), uint64_t(n), n, lastTw.p());
                    expectAccurate(out.data(), nullptr, x, inv == 1, order);
                }
            }
        }
    }
}

// The range excludes its upper end, so the orders are 9 to 20 and the sizes 512 to 1048576 points.
INSTANTIATE_TEST_SUITE_P(Orders, RadixPhases, ::testing::Range(9, 21),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "N" + std::to_string(int64_t(1) << info.param);
                         });

// Each segment of a decimated call is the whole kernel of its form on z_s,
// bit for bit; the call with the source advanced by four points gives
// Z_4..Z_7; in place, destination and sources 8 off 16 and any work contents
// give the same bits; an aligned destination needs no work area.
TEST(RadixPhasesIdentities, DecimatedSegmentsAreWholeKernels) {
    // These checks compare kernels with each other and say nothing about accuracy; that is left to
    // the comparison with FFTW above.
    for (const PhaseCopy& cp : kPhaseCopies) {
        if (!tvxtest::dspLevelSupported(cp.level)) continue;
        for (int sub : {6, 8, 9, 11, 17}) {
            const int64_t n = int64_t(1) << sub, N = 8 * n;
            // The tables here have the order of one segment, while the composition test gives the
            // same decimated kernels the start of a table three orders larger. Both uses have to
            // keep working.
            const Tables t(sub, cp.twiddles);
            const std::vector<float> x = randomFloats(static_cast<size_t>(2 * N), 5u * sub + cp.level);
            std::vector<float> re(static_cast<size_t>(N) + 1), im(static_cast<size_t>(N) + 1);
            for (int64_t k = 0; k < N; ++k) {
                re[k] = x[2 * k];
                im[k] = x[2 * k + 1];
            }
            for (int inv = 0; inv < 2; ++inv) {
                SCOPED_TRACE(std::string(cp.name) + " n " + std::to_string(n) + (inv ? " inverse" : " forward"));
                Floats work(static_cast<size_t>(8 * n), 0, kNaN);
                for (int half = 0; half < 2; ++half) {
                    Floats seg(static_cast<size_t>(8 * n)), segSplit(static_cast<size_t>(8 * n));
                    // The work area may be null here because seg is aligned and does not overlap
                    // the source.
                    cp.dec[inv](x.data() + 8 * half, seg.p(), uint64_t(n), t.tw.p(), t.list.data(), nullptr);
                    cp.decSplit[inv](re.data() + 4 * half, im.data() + 4 * half, segSplit.p(), uint64_t(n), t.tw.p(),
                                     t.list.data());
                    for (int s = 0; s < 4; ++s) {
                        std::vector<float> z(static_cast<size_t>(2 * n)), zr(static_cast<size_t>(n)), zi(static_cast<size_t>(n));
                        for (int64_t j = 0; j < n; ++j) {
                            // Segment 4 * half + s takes every eighth point starting at that
                            // index. For half = 1, s = 2 and j = 3 this is point 24 + 4 + 2 = 30,
                            // that is x[60] and x[61].
                            z[2 * j] = zr[j] = x[2 * (8 * j + 4 * half + s)];
                            z[2 * j + 1] = zi[j] = x[2 * (8 * j + 4 * half + s) + 1];
                        }
                        Floats w(static_cast<size_t>(2 * n)), wr(static_cast<size_t>(n)), wi(static_cast<size_t>(n));
                        // The whole kernels write ordinary interleaved points or planes, while a
                        // segment holds runs of four real and four imaginary parts, so their
                        // results pass through blocked() before the bits are compared.
                        cp.whole[inv](z.data(), w.p(), n, t.tw.p(), t.list.data(), work.p());
                        cp.wholeSplit[inv](zr.data(), zi.data(), wr.p(), wi.p(), int32_t(n), t.tw.p(), t.list.data(),
                                           work.p());
                        EXPECT_TRUE(same(seg.p() + 2 * n * s, blocked(w.p(), w.p() + 1, 2, size_t(n)).data(),
                                         size_t(2 * n)))
                            << "interleaved segment " << 4 * half + s;
                        EXPECT_TRUE(same(segSplit.p() + 2 * n * s, blocked(wr.p(), wi.p(), 1, size_t(n)).data(),
                                         size_t(2 * n)))
                            << "split segment " << 4 * half + s;
                    }
                    // The variants below start at the beginning of the source and are compared
                    // with the results of the first half, so one pass is enough.
                    if (half == 1) continue;
                    // In place through a work area of NaNs or zeros; an
                    // unaligned destination; unaligned sources.
                    for (float fill : {kNaN, 0.0f}) {
                        Floats in(static_cast<size_t>(2 * N)), w(static_cast<size_t>(8 * n), 0, fill);
                        std::memcpy(in.p(), x.data(), x.size() * 4);
                        // The call overwrites the first 8n floats of its own source, half of the
                        // 2N it holds. The source points of segments 4 to 7 are interleaved with
                        // those, so no second call could follow; each fill therefore starts from a
                        // fresh copy of x.
                        cp.dec[inv](in.p(), in.p(), uint64_t(n), t.tw.p(), t.list.data(), w.p());
                        EXPECT_TRUE(same(in.p(), seg.p(), size_t(8 * n))) << "in place, fill " << fill;
                    }
                    Floats offDst(static_cast<size_t>(8 * n), 2), offSrc(static_cast<size_t>(2 * N), 2);
                    std::memcpy(offSrc.p(), x.data(), x.size() * 4);
                    // Source and destination are both 8 bytes off a 16-byte boundary, and the
                    // NaN-filled work area is supplied because the destination is not aligned.
                    cp.dec[inv](offSrc.p(), offDst.p(), uint64_t(n), t.tw.p(), t.list.data(), work.p());
                    EXPECT_TRUE(same(offDst.p(), seg.p(), size_t(8 * n))) << "8 off 16";
                    EXPECT_TRUE(same(offSrc.p(), x.data(), x.size())) << "source changed";
                    // The planes start 4 and 12 bytes past a 16-byte boundary, so they differ from
                    // each other in alignment too. The destination stays aligned, because the
                    // split form has no work area to fall back on.
                    Floats sRe(static_cast<size_t>(N), 1), sIm(static_cast<size_t>(N), 3), offSplit(static_cast<size_t>(8 * n));
                    std::memcpy(sRe.p(), re.data(), size_t(N) * 4);
                    std::memcpy(sIm.p(), im.data(), size_t(N) * 4);
                    cp.decSplit[inv](sRe.p(), sIm.p(), offSplit.p(), uint64_t(n), t.tw.p(), t.list.data());
                    EXPECT_TRUE(same(offSplit.p(), segSplit.p(), size_t(8 * n))) << "planes off 16";
                }
            }
        }
    }
}

// Last stage: counts 1 to 4 compute k = 0..3, count 12 at stride 16 leaves
// k = 12..15 untouched, counts 0 and -1 write nothing; the source is never
// written, an unaligned destination included; an impulse gives all ones.
TEST(RadixPhasesIdentities, LastStageCountsAndSource) {
    for (const PhaseCopy& cp : kPhaseCopies) {
        if (!tvxtest::dspLevelSupported(cp.level)) continue;
        // Eight segments of 16 points make a transform of 128 points, which is why the table has
        // order 7.
        const int64_t S = 16;
        const Tables big(7, cp.twiddles);
        // The last stage's twiddles follow the 2S - 8 floats that serve the decimated phase; for S
        // = 16 they start at float 24.
        const float* rec = big.tw.p() + (2 * S - 8);
        // Random values stand in for real segments: the checks only compare one call with another,
        // so the data need not come from a decimated call.
        const std::vector<float> segs = randomFloats(static_cast<size_t>(16 * S), 99u + cp.level);
        for (int inv = 0; inv < 2; ++inv) {
            SCOPED_TRACE(std::string(cp.name) + (inv ? " inverse" : " forward"));
            Floats src(static_cast<size_t>(16 * S)), full(static_cast<size_t>(16 * S));
            std::memcpy(src.p(), segs.data(), segs.size() * 4);
            cp.last[inv](src.p(), full.p(), uint64_t(S), S, rec);
            for (int64_t count : {int64_t(-1), int64_t(0), int64_t(1), int64_t(3), int64_t(4), int64_t(12)}) {
                for (size_t offset : {size_t(0), size_t(2)}) {
                    Floats dst(static_cast<size_t>(16 * S), offset, kNaN);
                    cp.last[inv](src.p(), dst.p(), uint64_t(S), count, rec);
                    // Points are computed in runs of four, so a count is rounded up: 1 and 3 give
                    // 4, and 12 stays 12. Callers must allow for up to three extra points written
                    // in each of the eight output blocks.
                    const int64_t done = count < 1 ? 0 : (count + 3) / 4 * 4;
                    bool ok = true;
                    for (int64_t j = 0; j < 8; ++j)
                        for (int64_t k = 0; k < S; ++k)
                            for (int c = 0; c < 2; ++c) {
                                const float v = dst.p()[2 * (k + j * S) + c];
                                // Below `done` the value must equal that of the full call, and a
                                // stray NaN fails because it equals nothing. From `done` on the
                                // NaN fill must have survived, which shows that nothing was
                                // written there.
                                ok = ok && (k < done ? v == full.p()[2 * (k + j * S) + c] : std::isnan(v));
                            }
                    EXPECT_TRUE(ok) << "count " << count << " offset " << offset;
                    EXPECT_TRUE(same(src.p(), segs.data(), segs.size())) << "source written, count " << count;
                    std::vector<float> pRe(static_cast<size_t>(8 * S), kNaN), pIm(static_cast<size_t>(8 * S), kNaN);
                    // The planes get the same count and are held against the interleaved full
                    // result, so this ties the two output forms together as well as checking the
                    // rounding.
                    cp.lastSplit[inv](src.p(), pRe.data(), pIm.data(), uint64_t(S), int32_t(count), rec);
                    for (int64_t j = 0; j < 8; ++j)
                        for (int64_t k = 0; k < S; ++k) {
                            const float r = pRe[k + j * S], i = pIm[k + j * S];
                            ok = ok && (k < done ? r == full.p()[2 * (k + j * S)] && i == full.p()[2 * (k + j * S) + 1]
                                                 : std::isnan(r) && std::isnan(i));
                        }
                    EXPECT_TRUE(ok) << "split, count " << count;
                }
            }
        }
        // A unit impulse: Z_0 all ones, the others zero, then all ones.
        const int sub = 6;
        const int64_t n = int64_t(1) << sub;
        const Tables t(sub + 3, cp.twiddles);
        std::vector<float> impulse(static_cast<size_t>(16 * n), 0.0f), out(static_cast<size_t>(16 * n));
        // Point 0 belongs to segment 0 alone. Its transform is therefore constant 1 and the other
        // seven are zero, so twiddles only ever multiply zeros in the last stage and the results
        // can be compared exactly, without a tolerance.
        impulse[0] = 1.0f;
        Floats mid(static_cast<size_t>(16 * n));
        // The temporary Tables object lives until the end of the full expression, so its list
        // stays valid for the whole call. Storing the pointer for a later call would leave it
        // dangling.
        cp.dec[0](impulse.data(), mid.p(), uint64_t(n), t.tw.p(), Tables(sub, cp.twiddles).list.data(), nullptr);
        cp.dec[0](impulse.data() + 8, mid.p() + 8 * n, uint64_t(n), t.tw.p(), Tables(sub, cp.twiddles).list.data(),
                  nullptr);
        bool ok = true;
        for (int64_t p = 0; p < 8 * n; ++p) {
            // Point p is unpacked from the runs of four: p = 5 has its real part at float 9 and
            // its imaginary part at float 13. Points below n are segment 0.
            const float r = mid.p()[8 * (p / 4) + p % 4], i = mid.p()[8 * (p / 4) + p % 4 + 4];
            ok = ok && r == (p < n ? 1.0f : 0.0f) && i == 0.0f;
        }
        cp.last[0](mid.p(), out.data(), uint64_t(n), n, t.tw.p() + (2 * n - 8));
        for (int64_t k = 0; k < 8 * n; ++k) ok = ok && out[2 * k] == 1.0f && out[2 * k + 1] == 0.0f;
        EXPECT_TRUE(ok) << cp.name << " impulse";
    }
}

// Last stage at a stride of 512 points with the destination from 64 bytes
// before to 127 bytes past the source modulo 4 KiB (where the outputs are
// written behind the reads), just outside that window and far from it: every count gives the
// split form's bits for k below the count rounded up to a run, and leaves
// the rest of the destination alone.
TEST(RadixPhasesIdentities, LastStageAtEveryDestinationPlacement) {
    // Eight segments of 512 points are 4096 points, hence the tables of order 12.
    const int64_t S = 512;
    for (const PhaseCopy& cp : kPhaseCopies) {
        if (!tvxtest::dspLevelSupported(cp.level)) continue;
        const Tables big(12, cp.twiddles);
        const float* rec = big.tw.p() + (2 * S - 8);
        // The source at a 4 KiB boundary, the destination after it.
        const size_t seg = static_cast<size_t>(16 * S), page = 1024;
        // The three extra pages cover rounding src up to a boundary, the page between source and
        // destination, and `apart`, which stays below one page.
        Floats store(2 * seg + 3 * page);
        float* src = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(store.p()) + 4095) & ~uintptr_t(4095));
        const std::vector<float> segs = randomFloats(seg, 7u + cp.level);
        std::memcpy(src, segs.data(), seg * 4);
        for (int inv = 0; inv < 2; ++inv) {
            for (int64_t count : {int64_t(1), int64_t(5), int64_t(17), int64_t(60), S}) {
                std::vector<float> pRe(static_cast<size_t>(8 * S)), pIm(static_cast<size_t>(8 * S));
                // The split form writes to separate planes and gives the expected bits once per
                // count; the interleaved calls at each placement are then held against it.
                cp.lastSplit[inv](src, pRe.data(), pIm.data(), uint64_t(S), int32_t(count), rec);
                const int64_t done = (count + 3) / 4 * 4;
                // In bytes these are 0, 8, 64, 120, 128, 4032, 4088 and 2048. Modulo 4096, 4032
                // and 4088 lie 64 and 8 bytes before the source, 120 is still inside the window,
                // 128 is the first value outside it, and 2048 is far from both ends.
                for (size_t apart : {size_t(0), size_t(2), size_t(16), size_t(30), size_t(32), size_t(1008),
                                     size_t(1022), size_t(512)}) {
                    float* dst = src + seg + page + apart;
                    std::fill(dst, dst + seg, kNaN);
                    cp.last[inv](src, dst, uint64_t(S), count, rec);
                    bool ok = true;
                    for (int64_t j = 0; j < 8; ++j)
                        for (int64_t k = 0; k < S; ++k) {
                            const float r = dst[2 * (k + j * S)], i = dst[2 * (k + j * S) + 1];
                            // The bits are compared rather than the values, so a placement that
                            // changes only the sign of a zero is caught as well.
                            ok = ok && (k < done ? std::memcmp(&r, &pRe[k + j * S], 4) == 0 &&
                                                       std::memcmp(&i, &pIm[k + j * S], 4) == 0
                                                 : std::isnan(r) && std::isnan(i));
                        }
                    EXPECT_TRUE(ok) << cp.name << (inv ? " inverse" : " forward") << " count " << count
                                    << " destination " << 4 * apart << " bytes past";
                }
                EXPECT_TRUE(same(src, segs.data(), seg)) << "source written";
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Level 2: the interleaved kernels are the levels-2-3 kernels.

TEST(Level2Kernels, InterleavedKernelsAreTheLevels23Kernels) {
    if (!tvxtest::dspLevelSupported(2)) GTEST_SKIP() << "level 2 not supported here";
    for (int order = 3; order <= 17; ++order) {
        const int64_t n = int64_t(1) << order;
        const size_t f = size_t(2 * n);
        // Both the level-2 and the levels-2-3 kernels read these same tables, so a difference in
        // the results can come only from the kernels.
        const Tables t(order, dspFftBuildTwiddles_f32_L3);
        const std::vector<float> x = randomFloats(f, 3u * order);
        std::vector<float> y(f);
        for (int64_t k = 0; k < n; ++k) {
            // The block kernels take their input already in bit-reversed order and work in place,
            // so the permutation is done here; the whole kernels permute x themselves by means of
            // the index table.
            const int64_t r = reverseBits(uint32_t(k), order);
            y[2 * k] = x[2 * r];
            y[2 * k + 1] = x[2 * r + 1];
        }
        for (int inv = 0; inv < 2; ++inv) {
            SCOPED_TRACE("order " + std::to_string(order) + (inv ? " inverse" : " forward"));
            Floats dst(f), ref(f), work(f, 0, kNaN);
            (inv ? dspFftRadix8Inverse_c32_L2 : dspFftRadix8Forward_c32_L2)(x.data(), dst.p(), uint64_t(n), t.tw.p(),
                                                                          t.list.data(), nullptr);
            (inv ? dspFftRadix8Inverse_c32_L3 : dspFftRadix8Forward_c32_L3)(x.data(), ref.p(), n, t.tw.p(),
                                                                          t.list.data(), nullptr);
            expectAccurate(dst.p(), nullptr, x, inv == 1, order);
            EXPECT_TRUE(same(dst.p(), ref.p(), f)) << "whole";
            Floats in(f, 2);
            // An in-place call needs the work area, unlike the calls above, whose separate aligned
            // destination lets them pass null.
            std::memcpy(in.p(), x.data(), f * 4);
            (inv ? dspFftRadix8Inverse_c32_L2 : dspFftRadix8Forward_c32_L2)(in.p(), in.p(), uint64_t(n), t.tw.p(),
                                                                          t.list.data(), work.p());
            EXPECT_TRUE(same(in.p(), ref.p(), f)) << "in place, 8 off 16";
            // The block kernels are compared from 64 points on; smaller orders check the whole
            // kernels only.
            if (order < 6) continue;
            // Flag 1 makes the block kernels finish with interleaved points, while flag 0 leaves
            // runs of four real and four imaginary parts, the layout that blocked() produces.
            for (int flag : {1, 0}) {
                Floats a(f), b(f);
                std::memcpy(a.p(), y.data(), f * 4);
                std::memcpy(b.p(), y.data(), f * 4);
                (inv ? dspFftRadix8InverseBlock_c32_L2 : dspFftRadix8ForwardBlock_c32_L2)(a.p(), uint64_t(n), t.tw.p(),
                                                                                        nullptr, flag);
                (inv ? dspFftRadix8InverseBlock_c32_L3 : dspFftRadix8ForwardBlock_c32_L3)(b.p(), n, t.tw.p(), nullptr,
                                                                                        flag);
                EXPECT_TRUE(same(a.p(), b.p(), f)) << "block, flag " << flag;
                const std::vector<float> want =
                    flag == 1 ? std::vector<float>(ref.p(), ref.p() + f) : blocked(ref.p(), ref.p() + 1, 2, size_t(n));
                // Together with the comparison above, this ties the whole kernel to bit reversal
                // followed by the block kernel, down to the last bit.
                EXPECT_TRUE(same(a.p(), want.data(), f)) << "block against whole, flag " << flag;
            }
        }
    }
}

// Level 2, decimation by eight: the three-call transform of 8m points in
// both forms against FFTW, with combination twiddles computed here from
// their formula; planes at an odd float offset and an interleaved tile at an
// odd 8-byte offset give the same bits.
TEST(Level2Kernels, DecimateByEightTransforms) {
    if (!tvxtest::dspLevelSupported(2)) GTEST_SKIP() << "level 2 not supported here";
    for (int sub = 6; sub <= 14; ++sub) {
        const int64_t m = int64_t(1) << sub, N = 8 * m;
        // The sub-transforms get tables of their own order; the twiddles that join the eight
        // segments are kept apart in `comb`.
        const Tables t(sub, dspFftBuildTwiddles_f32_L4);
        // Seven factors of two floats for each of the m points make 14m floats; k = 0 would be a
        // factor of 1 and is not stored.
        Floats comb(static_cast<size_t>(14 * m));
        const long double pi = 3.141592653589793238462643383279502884L;
        for (int64_t p = 0; p < m; ++p)
            for (int k = 1; k < 8; ++k) {
                const long double a = 2 * pi * k * p / N;
                // Every run of four p takes 56 floats, and in it each k has four cosines followed
                // by four negated sines. For p = 5 and k = 3 the pair is at floats 56 + 16 + 1 =
                // 73 and 77, with the angle 2 * pi * 15 / N. The inverse kernels get this same
                // table, so the conjugation is up to them.
                comb.p()[56 * (p / 4) + 8 * (k - 1) + p % 4] = float(std::cos(a));
                comb.p()[56 * (p / 4) + 8 * (k - 1) + 4 + p % 4] = float(-std::sin(a));
            }
        const std::vector<float> x = randomFloats(static_cast<size_t>(2 * N), 7u * sub);
        std::vector<float> re(static_cast<size_t>(N)), im(static_cast<size_t>(N));
        for (int64_t k = 0; k < N; ++k) {
            re[k] = x[2 * k];
            im[k] = x[2 * k + 1];
        }
        for (int inv = 0; inv < 2; ++inv) {
            SCOPED_TRACE("m " + std::to_string(m) + (inv ? " inverse" : " forward"));
            auto subSplit = inv ? dspFftDecim8SubInverseSplit_f32_L2 : dspFftDecim8SubForwardSplit_f32_L2;
            auto subCx = inv ? dspFftDecim8SubInverse_c32_L2 : dspFftDecim8SubForward_c32_L2;
            Floats tile(static_cast<size_t>(2 * N)), work(static_cast<size_t>(8 * m), 0, kNaN);
            subSplit(re.data(), im.data(), tile.p(), m, t.tw.p(), t.list.data());
            // The second call starts four points into the source and fills the other half of the
            // tile, segments 4 to 7. Both calls must be done before the combine step reads the
            // tile.
            subSplit(re.data() + 4, im.data() + 4, tile.p() + 8 * m, m, t.tw.p(), t.list.data());
            std::vector<float> oRe(static_cast<size_t>(N)), oIm(static_cast<size_t>(N));
            (inv ? dspFftDecim8CombineInverseSplit_f32_L2 : dspFftDecim8CombineForwardSplit_f32_L2)(
                tile.p(), oRe.data(), oIm.data(), m, m, comb.p());
            expectAccurate(oRe.data(), oIm.data(), x, inv == 1, sub + 3);

            Floats tileCx(static_cast<size_t>(2 * N));
            // The null work area is allowed because tileCx is aligned and separate from x.
            subCx(x.data(), tileCx.p(), m, t.tw.p(), t.list.data(), nullptr);
            subCx(x.data() + 8, tileCx.p() + 8 * m, m, t.tw.p(), t.list.data(), nullptr);
            std::vector<float> out(static_cast<size_t>(2 * N));
            (inv ? dspFftDecim8CombineInverse_c32_L2 : dspFftDecim8CombineForward_c32_L2)(tileCx.p(), out.data(), m, m,
                                                                                          comb.p());
            expectAccurate(out.data(), nullptr, x, inv == 1, sub + 3);

            Floats oddRe(static_cast<size_t>(N), 1), oddIm(static_cast<size_t>(N), 1), oddTile(static_cast<size_t>(2 * N));
            std::memcpy(oddRe.p(), re.data(), size_t(N) * 4);
            std::memcpy(oddIm.p(), im.data(), size_t(N) * 4);
            // The odd planes are also advanced by four points, so the result belongs with the
            // second half of the reference tile.
            subSplit(oddRe.p() + 4, oddIm.p() + 4, oddTile.p(), m, t.tw.p(), t.list.data());
            EXPECT_TRUE(same(oddTile.p(), tile.p() + 8 * m, size_t(8 * m))) << "planes at an odd float offset";
            Floats offTile(static_cast<size_t>(2 * N), 2);
            // With the tile 8 bytes off a 16-byte boundary the kernel is given a work area, and
            // its NaN fill would show up in the tile if old contents were used.
            subCx(x.data(), offTile.p(), m, t.tw.p(), t.list.data(), work.p());
            EXPECT_TRUE(same(offTile.p(), tileCx.p(), size_t(8 * m))) << "tile at an odd 8-byte offset";
        }
    }
}

#ifndef NDEBUG
// A tile over the source cannot work (the second call would read source the
// first has overwritten): debug builds stop at the assertion.
TEST(Level2KernelsDeathTest, TileOverTheSourceIsRefused) {
    const int64_t m = 64;
    const Tables t(6, dspFftBuildTwiddles_f32_L4);
    // The vector holds 8m points. A real work area is passed so that the overlap, not a null
    // pointer, is what the call is stopped for.
    std::vector<float> x(static_cast<size_t>(16 * m), 1.0f), work(static_cast<size_t>(8 * m));
    // The statement runs in a child process, so x is unchanged here when the next check uses it.
    EXPECT_DEATH(dspFftDecim8SubForward_c32_L2(x.data(), x.data(), m, t.tw.p(), t.list.data(), work.data()), "");
    // The two halves of x serve as planes of 8m floats each. The tile starts four floats into the
    // real plane and runs four floats into the imaginary one, so this is a partial overlap rather
    // than equal pointers.
    EXPECT_DEATH(dspFftDecim8SubForwardSplit_f32_L2(x.data(), x.data() + 8 * m, x.data() + 4, m, t.tw.p(),
                                                    t.list.data()),
                 "");
}
#endif

}  // namespace
