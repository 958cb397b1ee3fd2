// The pieces under the split-complex FFT at levels 2 to 6, each on its own:
// the radix-8 kernels on split planes against FFTW, the column passes
// against a scalar reference of their butterflies, the tile copies, the
// bulk copies and the level-2 scaling, and the codelets of levels 5 and 6.
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "DspLib/FFTSingle/DspFftPlan.h"
#include "DspLib/FFTSingle/Split/DspFftSplitCodelets.h"
#include "DspLib/FFTSingle/Split/DspFftSplitLevels.h"
#include "SplitFftReference.h"

using namespace splittest;

namespace {

// Runs the level-specific functions under the split FFT through tables of function pointers, one
// row per level, skipping levels reported as unsupported. In the pointer pairs, index 0 is the
// forward and index 1 the inverse direction. Results are held against FFTW, against plain models
// written here, or against a second form of the same transform that has to agree with them. Many
// of the functions work in place, so inputs are copied afresh for each run, and a model that reads
// a tile runs before the pass overwrites it. Tiles and twiddle streams are read through tileAt and
// streamAt, which fix the layout.
typedef std::complex<double> Cd;

// 64-byte-aligned float storage with an optional float offset.
struct Floats {
    // The 16 extra floats are 64 bytes, enough for the shift to the next boundary. The member
    // order matters: mem is declared before p, so align() sees the storage already allocated.
    explicit Floats(size_t n, size_t offset = 0) : mem(n + offset + 16), p(align() + offset) {}
    float* align() {
        const uintptr_t a = reinterpret_cast<uintptr_t>(mem.data());
        // The byte distance to the next multiple of 64 is divided by 4 to count floats. An address
        // with a % 64 = 16 needs 48 bytes, so the result is 12 floats in; an aligned address moves
        // by 0.
        return mem.data() + ((64 - a % 64) % 64) / 4;
    }
    std::vector<float> mem;
    // Points into mem, 4 * offset bytes past a 64-byte boundary, so it is valid just as long as
    // this object's own vector is.
    float* p;
};

// Puts element i at the index with its bits reversed. The length has to be a power of two, since
// the reversed index runs up to the next power of two minus one.
std::vector<float> bitReversedPlane(const std::vector<float>& v) {
    int bits = 0;
    while ((size_t(1) << bits) < v.size()) ++bits;
    std::vector<float> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        size_t r = 0;
        // Bit b of i moves to bit (bits - 1 - b). With 8 elements, i = 6 (110) gives r = 3 (011)
        // and i = 1 gives r = 4.
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        out[r] = v[i];
    }
    return out;
}

// Source planes, destination planes, length, twiddles, bit-reversal table and work area. The
// kernel takes natural order and does the reordering itself, which is why it needs the table.
typedef void (*WholeFn)(const float*, const float*, float*, float*, int32_t, const float*, const int32_t*, float*);
// Works in place on planes that are already bit-reversed, so it takes no table. Its length is 64
// bits wide, unlike the whole kernel's.
typedef void (*BlockFn)(float*, float*, uint64_t, const float*, float*);
typedef uint8_t* (*TwiddleFn)(int32_t, const float*, uint32_t, void*);
typedef uint8_t* (*TableFn)(int32_t, int32_t*);

// One level's kernels with the builders whose table layouts they read. A kernel and its builders
// have to stay paired: levels 2 and 4 both run on the L4 twiddles, and levels 2, 4 and 5 on the L1
// table.
struct KernelLevel {
    int level;
    int lastWhole;  // largest order of the whole kernel
    int lastBlock;  // largest order of the block kernel
    WholeFn whole[2];
    BlockFn block[2];
    TwiddleFn twiddles;
    TableFn bitRev;
};

// Level 3 is the row where the two limits differ: at order 15 just its block kernel runs, while
// the whole kernel stops at order 14.
const KernelLevel kKernelLevels[] = {
    {2, 17, 17, {dspFftRadix8ForwardSplit_f32_L2, dspFftRadix8InverseSplit_f32_L2},
     {dspFftRadix8ForwardSplitBlock_f32_L2, dspFftRadix8InverseSplitBlock_f32_L2}, dspFftBuildTwiddles_f32_L4,
     dspFftBuildBitRevTable_L1},
    {3, 14, 15, {dspFftRadix8ForwardSplit_f32_L3, dspFftRadix8InverseSplit_f32_L3},
     {dspFftRadix8ForwardSplitBlock_f32_L3, dspFftRadix8InverseSplitBlock_f32_L3}, dspFftBuildTwiddles_f32_L3,
     dspFftBuildBitRevTable_L3},
    {4, 17, 17, {dspFftRadix8ForwardSplit_f32_L4, dspFftRadix8InverseSplit_f32_L4},
     {dspFftRadix8ForwardSplitBlock_f32_L4, dspFftRadix8InverseSplitBlock_f32_L4}, dspFftBuildTwiddles_f32_L4,
     dspFftBuildBitRevTable_L1},
    {5, 18, 18, {dspFftRadix8ForwardSplit_f32_L5, dspFftRadix8InverseSplit_f32_L5},
     {dspFftRadix8ForwardSplitBlock_f32_L5, dspFftRadix8InverseSplitBlock_f32_L5}, dspFftBuildTwiddles_f32_L5,
     dspFftBuildBitRevTable_L1},
    {6, 18, 18, {dspFftRadix8ForwardSplit_f32_L6, dspFftRadix8InverseSplit_f32_L6},
     {dspFftRadix8ForwardSplitBlock_f32_L6, dspFftRadix8InverseSplitBlock_f32_L6}, dspFftBuildTwiddles_f32_L6,
     dspFftBuildBitRevTable_L6},
};

// Whole kernel against FFTW; in place, at odd plane offsets and as the
// block kernel on bit-reversed planes it gives the same bits.
TEST(SplitKernelsUpper, WholeAndBlockKernelsAgainstFftw) {
    for (const KernelLevel& k : kKernelLevels) {
        if (!tvxtest::dspLevelSupported(k.level)) continue;
        for (int order = 6; order <= k.lastBlock; ++order) {
            const int64_t n = int64_t(1) << order;
            // A sine table of order n has n / 4 + 1 entries, as does the bit-reversal table, so n
            // / 4 + 64 leaves room. Up to order 10 the built-in table is used and one float is
            // enough here.
            Floats sine(order > 10 ? n / 4 + 64 : 1), tw(2 * n + 64), idx(n / 4 + 64), work(2 * n);
            const float* s = kDspFftSineTable1024;
            uint32_t sineOrder = 10;
            // The built-in table has 1024 steps per turn, too few for larger orders. Above 10 a
            // table of exactly the transform's order is built, and the order handed to the twiddle
            // builder must follow it.
            if (order > 10) {
                dspFftBuildSineTable_f32_L0(order, sine.p);
                s = sine.p;
                sineOrder = uint32_t(order);
            }
            k.twiddles(order, s, sineOrder, tw.p);
            // The index table borrows float storage for its alignment; int32_t has the same 4-byte
            // size, so the element counts carry over.
            k.bitRev(order, reinterpret_cast<int32_t*>(idx.p));
            const int32_t* table = reinterpret_cast<const int32_t*>(idx.p);
            // 40 * level is at least 80 and so never equals 7, which keeps the second arguments
            // for the real and imaginary planes apart.
            const std::vector<float> xr = randomFloats(n, 40 * k.level + order), xi = randomFloats(n, 7 + order);
            for (int inverse = 0; inverse < 2; ++inverse) {
                std::vector<double> rRe, rIm;
                fftwSplit(widen(xr.data(), n), widen(xi.data(), n), inverse, &rRe, &rIm);
                // The block kernel expects bit-reversed input and leaves natural order, so its
                // result is measured against FFTW without another reordering. After the call br
                // and bi hold output, and the whole kernel is compared with them below.
                std::vector<float> br = bitReversedPlane(xr), bi = bitReversedPlane(xi);
                k.block[inverse](br.data(), bi.data(), uint64_t(n), tw.p, work.p);
                const Errors e = measure(br.data(), bi.data(), rRe, rIm);
                EXPECT_LE(e.norm, normBound(order, 0.25)) << "level " << k.level << " order " << order;
                EXPECT_LE(e.bin, binBound(order, 0.25)) << "level " << k.level << " order " << order;
                // The orders past the whole kernel's limit have had their block check by now, so
                // the rest of this round is left out.
                if (order > k.lastWhole) continue;
                for (int variant = 0; variant < 3; ++variant) {  // aligned, odd offsets, in place
                    // Variant 1 gives the four planes the offsets 1, 3, 2 and 1 floats, so they
                    // lie 4, 12, 8 and 4 bytes past a 64-byte boundary and do not share one
                    // alignment.
                    Floats sr(n, variant == 1 ? 1 : 0), si(n, variant == 1 ? 3 : 0), dr(n, variant == 1 ? 2 : 0),
                        di(n, variant == 1 ? 1 : 0);
                    std::copy(xr.begin(), xr.end(), sr.p);
                    std::copy(xi.begin(), xi.end(), si.p);
                    // Variant 2 hands the source planes over as destination too, so the kernel has
                    // to reorder within the same memory.
                    float* outRe = variant == 2 ? sr.p : dr.p;
                    float* outIm = variant == 2 ? si.p : di.p;
                    k.whole[inverse](sr.p, si.p, outRe, outIm, int32_t(n), tw.p, table, work.p);
                    // Accuracy was measured on the block result, so exact agreement carries that
                    // bound over to the whole kernel in its three placements. The comparison is by
                    // float value.
                    EXPECT_TRUE(std::equal(br.begin(), br.end(), outRe) && std::equal(bi.begin(), bi.end(), outIm))
                        << "whole and block kernels differ: level " << k.level << " order " << order << " variant "
                        << variant;
                }
            }
        }
    }
}

// ---------------------------------------------------------- column passes

typedef void (*PassFn)(float*, int32_t, int32_t, const float*);

// Gives the level-2 passes the same call shape as the others. They take one more float pointer,
// which gets the tile itself.
void pass2(float* tile, int32_t m, int32_t g, const float* tw, bool radix8, bool inverse) {
    float* unused = tile;
    if (radix8)
        (inverse ? dspFftLargeRadix8Inverse_f32_L2 : dspFftLargeRadix8Forward_f32_L2)(tile, unused, m, g, tw);
    else
        (inverse ? dspFftLargeRadix4Inverse_f32_L2 : dspFftLargeRadix4Forward_f32_L2)(tile, unused, m, g, tw);
}

struct PassLevel {
    int level;
    // Number of real parts stored together before their imaginary parts; it sets the layout for
    // tileAt and streamAt and the unit of the leg distance.
    int lanes;
    PassFn r8[2], r4[2];  // null at level 2 (tile passed twice)
};

const PassLevel kPassLevels[] = {
    {2, 4, {nullptr, nullptr}, {nullptr, nullptr}},
    {3, 4, {dspFftLargeRadix8Forward_f32_L3, dspFftLargeRadix8Inverse_f32_L3},
     {dspFftLargeRadix4Forward_f32_L3, dspFftLargeRadix4Inverse_f32_L3}},
    {4, 4, {dspFftLargeRadix8Forward_f32_L4, dspFftLargeRadix8Inverse_f32_L4},
     {dspFftLargeRadix4Forward_f32_L4, dspFftLargeRadix4Inverse_f32_L4}},
    {5, 8, {dspFftLargeRadix8Forward_f32_L5, dspFftLargeRadix8Inverse_f32_L5},
     {dspFftLargeRadix4Forward_f32_L5, dspFftLargeRadix4Inverse_f32_L5}},
    {6, 8, {dspFftLargeRadix8Forward_f32_L6, dspFftLargeRadix8Inverse_f32_L6},
     {dspFftLargeRadix4Forward_f32_L6, dspFftLargeRadix4Inverse_f32_L6}},
};

// Point p of a tile in groups of L: real part, imaginary part L floats on.
Cd tileAt(const float* t, int64_t p, int L) {
    // Each group of L points takes 2 * L floats. With L = 4, point 6 is lane 2 of group 1, so its
    // real part is at 8 + 2 = 10 and its imaginary part at 14.
    const int64_t o = 2 * L * (p / L) + p % L;
    return {t[o], t[o + L]};
}
// Entry e of position p in a stream of E entries per position, blocks of L.
Cd streamAt(const float* s, int64_t p, int e, int E, int L) {
    // A block covers L positions and holds E entries of L real and L imaginary parts. With L = 4
    // and E = 7, entry 2 of position 5 starts at 56 + 16 + 1 = 73 and its imaginary part is at 77.
    const int64_t o = (p / L) * 2 * L * E + 2 * L * e + p % L;
    return {s[o], s[o + L]};
}

// The butterfly of one pass written out plainly: legs hold natural inputs
// rev(j), input q is multiplied by its twiddle, output k = sum x_q w^(qk).
std::vector<Cd> referencePass(const float* tile, int64_t m, int64_t g, const float* tw, int R, bool inverse, int L) {
    // Leg j holds input rev[j]: in radix 8, leg 1 carries input 4 and leg 3 input 6. The outputs
    // are stored in natural order.
    const int rev8[8] = {0, 4, 2, 6, 1, 5, 3, 7}, rev4[4] = {0, 2, 1, 3};
    const int* rev = R == 8 ? rev8 : rev4;
    const double sign = inverse ? 1.0 : -1.0;
    // Radix 4 with a single group uses a shorter stream: two entries per position, and just for
    // the first half of the positions.
    const bool final = R == 4 && g == 1;
    std::vector<Cd> out(size_t(g * R * m));
    for (int64_t h = 0; h < g; ++h) {
        for (int64_t p = 0; p < m; ++p) {
            // t[q - 1] is the factor of input q. Input 0 has none, so radix 8 fills 7 places and
            // radix 4 fills 3.
            Cd t[7];
            if (final) {
                // Positions in the second half reuse the entries of the first. With m = 8,
                // position 5 reads entry position 1.
                const int64_t q = p < m / 2 ? p : p - m / 2;
                Cd u = streamAt(tw, q, 0, 2, L), v = streamAt(tw, q, 1, 2, L);
                // Half a leg further on is m / 2 steps of a 4 * m point circle, an eighth of a
                // turn. The first factor therefore turns by -45 degrees and the second, with twice
                // the angle, by -90.
                if (p >= m / 2) {
                    u *= std::polar(1.0, -M_PI / 4);
                    v *= Cd(0, -1);
                }
                t[0] = u;
                t[1] = v;
                // The third factor is not stored; it is the product of the first two, taken after
                // the turn above.
                t[2] = u * v;
            } else {
                for (int e = 0; e < R - 1; ++e) t[e] = streamAt(tw, p, e, R - 1, L);
            }
            Cd x[8];
            for (int j = 0; j < R; ++j) {
                const Cd a = tileAt(tile, h * R * m + j * m + p, L);
                // The inverse conjugates the finished factor. In the final pass that covers the
                // -45 and -90 degree turns as well, so they need no inverse form of their own.
                x[rev[j]] = rev[j] == 0 ? a : a * (inverse ? std::conj(t[rev[j] - 1]) : t[rev[j] - 1]);
            }
            for (int k = 0; k < R; ++k) {
                Cd s = 0;
                // Direct sum in double precision. For a forward radix 8, q = 1 and k = 2 give the
                // angle -pi / 2, a factor of -i.
                for (int q = 0; q < R; ++q) s += x[q] * std::polar(1.0, sign * 2 * M_PI * q * k / R);
                out[size_t(h * R * m + k * m + p)] = s;
            }
        }
    }
    return out;
}

TEST(SplitColumnPasses, AgainstScalarReference) {
    struct Geometry {
        int radix;
        int mInLanes;  // leg distance in units of the level's lanes
        int groups;
    };
    // Radix 8 with one and several groups, general radix 4, the final radix 4.
    // The final pass at a span of one group of eight (levels 5 and 6 only).
    const Geometry geometries[] = {{8, 1, 1}, {8, 2, 3}, {4, 1, 2}, {4, 4, 5}, {4, 2, 1}, {4, 8, 1}, {4, 1, 1}};
    for (const PassLevel& pl : kPassLevels) {
        if (!tvxtest::dspLevelSupported(pl.level)) continue;
        for (const Geometry& geo : geometries) {
            // This geometry has legs of one lane group and a final pass that splits them in half.
            // It runs with eight lanes, where m = 8 and the halves are 4 positions; with four
            // lanes it is left out.
            if (geo.radix == 4 && geo.mInLanes == 1 && geo.groups == 1 && pl.lanes != 8) continue;
            // For radix 8 with 2 lane groups per leg and 3 groups, four lanes give m = 8 and 3 * 8
            // * 8 = 192 points, or 384 floats.
            const int64_t m = int64_t(geo.mInLanes) * pl.lanes, g = geo.groups, points = g * geo.radix * m;
            const std::vector<float> x = randomFloats(size_t(2 * points), uint32_t(points + pl.level));
            // Seven entries per position are what radix 8 reads; the radix-4 forms use a part of
            // that. Random factors will do because pass and reference multiply by the same stream,
            // whatever its values.
            const std::vector<float> tw = randomFloats(size_t(2 * 7 * m), uint32_t(m + 3));
            for (int inverse = 0; inverse < 2; ++inverse) {
                Floats tile(size_t(2 * points)), stream(tw.size());
                std::copy(x.begin(), x.end(), tile.p);
                std::copy(tw.begin(), tw.end(), stream.p);
                // Has to come before the pass, which overwrites the tile.
                const std::vector<Cd> want = referencePass(tile.p, m, g, stream.p, geo.radix, inverse, pl.lanes);
                if (pl.level == 2)
                    pass2(tile.p, int32_t(m), int32_t(g), stream.p, geo.radix == 8, inverse);
                else
                    (geo.radix == 8 ? pl.r8 : pl.r4)[inverse](tile.p, int32_t(m), int32_t(g), stream.p);
                double worst = 0;
                for (int64_t p = 0; p < points; ++p) worst = std::max(worst, std::abs(tileAt(tile.p, p, pl.lanes) - want[size_t(p)]));
                EXPECT_LE(worst, 2e-5) << "level " << pl.level << " radix " << geo.radix << " m " << m << " groups "
                                       << g << " inverse " << inverse;
                // No groups: nothing changes.
                std::copy(x.begin(), x.end(), tile.p);
                // A group count of zero or below must make the pass return without a write. Both
                // calls run on the restored tile, and the one check after them covers both.
                for (int none : {0, -1}) {
                    if (pl.level == 2)
                        pass2(tile.p, int32_t(m), none, stream.p, geo.radix == 8, inverse);
                    else
                        (geo.radix == 8 ? pl.r8 : pl.r4)[inverse](tile.p, int32_t(m), none, stream.p);
                }
                EXPECT_TRUE(std::equal(x.begin(), x.end(), tile.p)) << "level " << pl.level;
            }
        }
    }
}

// -------------------------------------------------------------- tile copies

typedef void (*SplitTileFn)(const float*, const float*, float*, int64_t, int64_t, int64_t);
// The destination planes come first here, whereas the gather takes the planes as sources and the
// tile third. Stride, rows and width count floats.
typedef void (*SplitScatterFn)(float*, float*, const float*, int64_t, int64_t, int64_t);
// Stride and width count 8-byte units, so a caller with a float stride passes half of it.
typedef void (*UnitGatherFn)(const void*, void*, int64_t, int64_t, int64_t);
typedef void (*UnitScatterFn)(void*, const void*, int64_t, int64_t, int64_t, int32_t);

// Pairs both copy families of a level with the lane count that decides how the tile groups its
// real and imaginary parts.
struct TileLevel {
    int level;
    int lanes;
    SplitTileFn gather;
    SplitScatterFn scatter;
    UnitGatherFn unitGather;
    UnitScatterFn unitScatter;
};

const TileLevel kTileLevels[] = {
    {2, 4, dspFftSplitGatherTile_f32_L2, dspFftSplitScatterTile_f32_L2, dspFftLargeGatherTile_c32_L2,
     dspFftLargeScatterTile_c32_L2},
    {3, 4, dspFftSplitGatherTile_f32_L3, dspFftSplitScatterTile_f32_L3, dspFftLargeGatherTile_c32_L3,
     dspFftLargeScatterTile_c32_L3},
    {4, 4, dspFftSplitGatherTile_f32_L4, dspFftSplitScatterTile_f32_L4, dspFftLargeGatherTile_c32_L4,
     dspFftLargeScatterTile_c32_L4},
    {5, 8, dspFftSplitGatherTile_f32_L5, dspFftSplitScatterTile_f32_L5, dspFftLargeGatherTile_c32_L5,
     dspFftLargeScatterTile_c32_L5},
};

TEST(SplitTileCopies, LayoutAndRoundTrips) {
    // The width is a multiple of both lane counts, 4 and 8, so a row fills complete groups. The
    // stride is even, which lets the unit copies below use stride / 2.
    const int64_t rows = 5, width = 32, stride = 80;
    for (const TileLevel& t : kTileLevels) {
        if (!tvxtest::dspLevelSupported(t.level)) continue;
        for (int offset : {0, 1}) {  // aligned and odd plane offsets
            Floats re(size_t(rows * stride), offset), im(size_t(rows * stride), offset);
            const std::vector<float> r0 = randomFloats(size_t(rows * stride), 5), i0 = randomFloats(size_t(rows * stride), 6);
            std::copy(r0.begin(), r0.end(), re.p);
            std::copy(i0.begin(), i0.end(), im.p);
            Floats tile(size_t(2 * rows * width));
            // Starting 8 floats into the rows leaves untouched columns on both sides, 0 to 7 and
            // 40 to 79, where a stray write would show.
            t.gather(re.p + 8, im.p + 8, tile.p, stride, rows, width);
            bool layout = true;
            for (int64_t row = 0; row < rows; ++row)
                for (int64_t k = 0; k < width; ++k) {
                    // Rows follow one another without gaps in the tile. Row 1, column 3 is point
                    // 35, which with four lanes has its real part at float 67 and its imaginary
                    // part at 71.
                    const Cd v = tileAt(tile.p, row * width + k, t.lanes);
                    layout = layout && v.real() == r0[size_t(row * stride + 8 + k)] &&
                             v.imag() == i0[size_t(row * stride + 8 + k)];
                }
            EXPECT_TRUE(layout) << "level " << t.level;
            // Cleared first, so the values found afterwards can come from the scatter alone and
            // columns outside the window must still read zero.
            std::fill(re.p, re.p + rows * stride, 0.0f);
            std::fill(im.p, im.p + rows * stride, 0.0f);
            t.scatter(re.p + 8, im.p + 8, tile.p, stride, rows, width);
            bool back = true;
            for (int64_t row = 0; row < rows; ++row)
                for (int64_t k = 0; k < stride; ++k) {
                    const bool inside = k >= 8 && k < 8 + width;
                    const size_t at = size_t(row * stride + k);
                    back = back && re.p[at] == (inside ? r0[at] : 0.0f) && im.p[at] == (inside ? i0[at] : 0.0f);
                }
            EXPECT_TRUE(back) << "level " << t.level;

            // 8-byte units: flag 0 restores the bytes, flag 1 interleaves each group.
            Floats units(size_t(2 * rows * 16));
            // re holds the scattered window by now, with zeros around it. 16 units are 32 floats
            // per row, so row 0 of the unit tile is columns 0 to 31 of the plane.
            t.unitGather(re.p, units.p, stride / 2, rows, 16);
            Floats out(size_t(rows * stride), offset);
            t.unitScatter(out.p, units.p, stride / 2, rows, 16, 0);
            bool same = true;
            for (int64_t row = 0; row < rows; ++row)
                same = same && std::memcmp(out.p + row * stride, re.p + row * stride, 32 * 4) == 0;
            EXPECT_TRUE(same) << "level " << t.level;
            // The same tile is written again over the first result, this time with its groups
            // taken as L real parts followed by L imaginary parts.
            t.unitScatter(out.p, units.p, stride / 2, rows, 16, 1);
            bool woven = true;
            for (int64_t k = 0; k < 32; k += 2) {
                // Row 0 of the plane equals row 0 of the unit tile, so it can be read through
                // tileAt directly. With four lanes, k = 2 is point 1: floats 1 and 5 must end up
                // side by side at 2 and 3.
                const Cd v = tileAt(re.p, k / 2, t.lanes);
                woven = woven && out.p[k] == float(v.real()) && out.p[k + 1] == float(v.imag());
            }
            EXPECT_TRUE(woven) << "level " << t.level;
        }
    }
}

TEST(SplitLargeCopy, StatusesAndCopies) {
    typedef DspStatus (*CopyFn)(const void*, void*, int32_t);
    const std::pair<int, CopyFn> copies[] = {{2, dspFftLargeCopy_L2}, {3, dspFftLargeCopy_L3}, {4, dspFftLargeCopy_L4}};
    for (const auto& c : copies) {
        if (!tvxtest::dspLevelSupported(c.first)) continue;
        uint8_t src[5] = {1, 2, 3, 4, 5}, dst[5] = {};
        // A null source with length 0 reports the null pointer, so the pointer check comes before
        // the length check.
        EXPECT_EQ(c.second(nullptr, dst, 0), kDspErrNullPointer);
        EXPECT_EQ(c.second(src, nullptr, 4), kDspErrNullPointer);
        EXPECT_EQ(c.second(src, dst, 0), kDspErrBadLength);
        EXPECT_EQ(dst[0], 0);
        // The length counts bytes: with 1, the first byte is copied and the second stays 0.
        EXPECT_EQ(c.second(src, dst, 1), kDspOk);
        EXPECT_EQ(dst[0], 1);
        EXPECT_EQ(dst[1], 0);
    }
}

TEST(SplitScaleLevel2, StatusesAndFactors) {
    if (!tvxtest::dspLevelSupported(2)) GTEST_SKIP() << "level 2 not supported here";
    // Seven elements are not a multiple of four, so a call over the full array also has to deal
    // with a remainder.
    float d[7] = {1, -2, 3, -4, 5, -6, 7};
    EXPECT_EQ(dspFftSplitScale_f32_L2(2.0f, nullptr, 7), kDspErrNullPointer);
    EXPECT_EQ(dspFftSplitScale_f32_L2(2.0f, d, 0), kDspErrBadLength);
    EXPECT_EQ(d[0], 1.0f);
    EXPECT_EQ(dspFftSplitScale_f32_L2(1.0f, d, 7), kDspOk);
    EXPECT_EQ(d[6], 7.0f);
    EXPECT_EQ(dspFftSplitScale_f32_L2(0.5f, d, 7), kDspOk);
    // The start values are k + 1 with a minus sign at odd k, so after the factor 0.5 element 1 is
    // -1 and element 6 is 3.5.
    for (int k = 0; k < 7; ++k) EXPECT_EQ(d[k], float((k % 2 ? -1 : 1) * (k + 1)) * 0.5f);
    // Length 6 leaves out the last element, which must keep its 3.5 while element 5 becomes zero.
    EXPECT_EQ(dspFftSplitScale_f32_L2(0.0f, d, 6), kDspOk);
    EXPECT_EQ(d[5], 0.0f);
    EXPECT_EQ(d[6], 3.5f);
}

// ------------------------------------------------- codelets of levels 5, 6

typedef void (*Plain)(const float*, const float*, float*, float*);
typedef void (*Scaled)(const float*, const float*, float*, float*, float);

struct Planes {
    std::vector<float> re, im;
    // Compares bytes, so 0.0f and -0.0f differ and equal NaN patterns match. Both sides need
    // planes of the same length, as the left one gives the size.
    bool operator==(const Planes& o) const {
        return std::memcmp(re.data(), o.re.data(), re.size() * 4) == 0 &&
               std::memcmp(im.data(), o.im.data(), im.size() * 4) == 0;
    }
};

// Looks up one codelet by direction, level, form and order and runs it on a copy, so the caller's
// input can be used again for the next comparison.
Planes codelet(int dir, int level, int order, bool scaled, float f, const Planes& in, bool inPlace = false) {
    const DspFftSplitCodeletFn_f32 slot = kDspFftSplitCodeletTable_f32[dspFftSplitCodeletSlot(dir, level, scaled, order)];
    Planes out = in;
    Planes dst = {std::vector<float>(in.re.size()), std::vector<float>(in.im.size())};
    // In place, the working copy is both source and target; otherwise the result goes to separate
    // planes.
    Planes& target = inPlace ? out : dst;
    // The table holds one function type, so a scaled slot has to be cast back to the type with the
    // trailing factor before the call. The slot was chosen by the same flag, which keeps type and
    // function together.
    if (scaled)
        dspFftCodeletCast<Scaled>(slot)(out.re.data(), out.im.data(), target.re.data(), target.im.data(), f);
    else
        slot(out.re.data(), out.im.data(), target.re.data(), target.im.data());
    return target;
}

TEST(SplitCodeletsWide, IdentitiesBetweenLevelsFormsAndDirections) {
    if (!tvxtest::dspLevelSupported(6)) GTEST_SKIP() << "levels 5 and 6 not supported here";
    for (int order = 0; order <= 6; ++order) {
        const size_t n = size_t(1) << order;
        const Planes x = {randomFloats(n, 11 + order), randomFloats(n, 90 + order)};
        const Planes swapped = {x.im, x.re};
        for (int level : {5, 6}) {
            for (int scaled = 0; scaled < 2; ++scaled) {
                for (int dir = 0; dir < 2; ++dir) {
                    const Planes out = codelet(dir, level, order, scaled, 0.3f, x);
                    EXPECT_TRUE(out == codelet(dir, level, order, scaled, 0.3f, x, true)) << "in place " << order;
                    // Exchanging real and imaginary parts turns z into i * conj(z). A transform of
                    // that in the other direction is the wanted result with its parts exchanged,
                    // so exchanging them back must give the same bits.
                    const Planes other = codelet(1 - dir, level, order, scaled, 0.3f, swapped);
                    EXPECT_TRUE(out == (Planes{other.im, other.re})) << "directions, order " << order;
                    // Orders up to 2 as level 0; at level 5 orders 3 and 4 as
                    // levels 1 to 4; orders up to 3 the same at both levels.
                    if (order <= 2) {
                        EXPECT_TRUE(out == codelet(dir, 0, order, scaled, 0.3f, x)) << order;
                    }
                    if (level == 5 && (order == 3 || order == 4)) {
                        EXPECT_TRUE(out == codelet(dir, 1, order, scaled, 0.3f, x)) << order;
                    }
                    if (order <= 3) {
                        // 11 - level names the other one of the two levels: 6 for level 5 and 5
                        // for level 6.
                        EXPECT_TRUE(out == codelet(dir, 11 - level, order, scaled, 0.3f, x)) << order;
                    }
                }
            }
            // A factor of 1 gives the plain result (level 6 only up to order 4).
            if (level == 5 || order <= 4) {
                EXPECT_TRUE(codelet(0, level, order, false, 1.0f, x) == codelet(0, level, order, true, 1.0f, x))
                    << "factor 1, level " << level << " order " << order;
            }
            // Accuracy against FFTW, plain and scaled.
            for (int dir = 0; dir < 2; ++dir) {
                std::vector<double> rRe, rIm;
                fftwSplit(widen(x.re.data(), n), widen(x.im.data(), n), dir == 1, &rRe, &rIm);
                const Planes plain = codelet(dir, level, order, false, 1.0f, x);
                EXPECT_LE(measure(plain.re.data(), plain.im.data(), rRe, rIm).norm, normBound(order, 0.25)) << order;
                // The FFTW result is unscaled, so the factor goes to measure as well as to the
                // codelet. Being a power of two, 0.125 adds no rounding of its own in the normal
                // range.
                const Planes sc = codelet(dir, level, order, true, 0.125f, x);
                EXPECT_LE(measure(sc.re.data(), sc.im.data(), rRe, rIm, 0.125).norm, normBound(order, 0.25)) << order;
            }
        }
    }
}

// The twiddle stage multiplies even by (1, +0): an infinity at x[0] turns
// into NaN imaginary parts at orders 4 and 5, not at 3 and 6.
TEST(SplitCodeletsWide, InfinityThroughTheTwiddleStage) {
    if (!tvxtest::dspLevelSupported(6)) GTEST_SKIP() << "levels 5 and 6 not supported here";
    for (int level : {5, 6}) {
        for (int order = 3; order <= 6; ++order) {
            const size_t n = size_t(1) << order;
            Planes x = {std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
            x.re[0] = INFINITY;
            const Planes y = codelet(0, level, order, false, 1.0f, x);
            bool ok = true;
            for (size_t k = 0; k < n; ++k) {
                // The real parts stay infinite because a factor of (1, +0) gives inf * 1 - 0 * 0.
                ok = ok && y.re[k] == INFINITY;
                // The imaginary part becomes 0 * 1 + inf * 0, which is NaN. Outputs with k % 4 ==
                // 0 come from the row that skips the twiddles and keep a zero.
                if (order == 4 || order == 5)
                    ok = ok && (k % 4 == 0 ? y.im[k] == 0.0f : std::isnan(y.im[k]));
                else
                    ok = ok && y.im[k] == 0.0f;
            }
            EXPECT_TRUE(ok) << "level " << level << " order " << order;
        }
    }
}

// The order-5 flow graph of levels 5 and 6 one value at a time: four-point
// butterflies down the 8 columns, twiddles on rows 1 to 3, eight-point
// butterflies along the 4 rows; `fused` with level 6's multiply-adds.
struct Cf {
    float r, i;
};
Cf operator+(Cf a, Cf b) { return {a.r + b.r, a.i + b.i}; }
Cf operator-(Cf a, Cf b) { return {a.r - b.r, a.i - b.i}; }
Cf times(float s, Cf a) { return {s * a.r, s * a.i}; }
// Multiplies by -i without a rounding: (3, 4) becomes (4, -3).
Cf minusI(Cf a) { return {a.i, -a.r}; }
// Multiplies by +i: (3, 4) becomes (-4, 3).
Cf plusI(Cf a) { return {-a.i, a.r}; }
// Real factor a times b plus d, rounded once per component; a separate product and sum would round
// twice and could differ in the last bit.
Cf fmaC(float a, Cf b, Cf d) { return {std::fmaf(a, b.r, d.r), std::fmaf(a, b.i, d.i)}; }

// Splits 32 points as 4 by 8: input j + 8 * q, output k1 + 4 * k2. The order of the operations is
// part of the result, because callers compare bits; regrouping a sum that is equal on paper can
// change them.
Planes order5Reference(const Planes& in, bool fused, bool scaled, float s) {
    const float kC = 0.70710677f;
    Cf z[8][4];
    for (int j = 0; j < 8; ++j) {
        Cf u[4];
        // Column j takes the inputs j, j + 8, j + 16 and j + 24.
        for (int q = 0; q < 4; ++q) u[q] = {in.re[j + 8 * q], in.im[j + 8 * q]};
        const Cf p0 = u[0] + u[2], m0 = u[0] - u[2], p1 = u[1] + u[3], m1 = u[1] - u[3];
        z[j][0] = p0 + p1;
        z[j][1] = m0 + minusI(m1);
        z[j][2] = p0 - p1;
        z[j][3] = m0 - minusI(m1);
        // Row 0 is skipped rather than multiplied by 1, which matters for infinities and signed
        // zeros.
        for (int k1 = 1; k1 < 4; ++k1) {
            // (cos, -sin) of 2 pi t / 64 to the nearest float, zeros +0.
            const int t = (2 * j * k1) & 63;
            // The step is j * k1 of 32, written as t of 64; the largest t is 2 * 7 * 3 = 42.
            float c = float(std::cos(2 * M_PI * t / 64)), n = float(-std::sin(2 * M_PI * t / 64));
            // At t = 16, as for j = 4 and k1 = 2, the library cosine leaves a tiny nonzero value,
            // which is set to +0 here.
            c = std::fabs(c) < 1e-6f ? 0.0f : c;
            // At t = 0 the negated sine is -0.0f; this turns it into +0, since the sign of a zero
            // factor can reach the result bits.
            n = std::fabs(n) < 1e-6f ? 0.0f : n;
            const Cf y = z[j][k1];
            // The fused form rounds the product with n first and takes the product with c exactly
            // into the sum; the other form rounds both products.
            z[j][k1] = fused ? Cf{std::fmaf(y.r, c, -(y.i * n)), std::fmaf(y.i, c, y.r * n)}
                             : Cf{y.r * c - y.i * n, y.i * c + y.r * n};
        }
    }
    Planes out = {std::vector<float>(32), std::vector<float>(32)};
    for (int k1 = 0; k1 < 4; ++k1) {
        Cf a[4], b[4], Y[8];
        for (int k = 0; k < 4; ++k) {
            // Sums feed the even outputs of the eight-point butterfly and differences the odd
            // ones.
            a[k] = z[k][k1] + z[k + 4][k1];
            b[k] = z[k][k1] - z[k + 4][k1];
        }
        // With fused operations the factor is folded into the multiply-adds, so the scaled result
        // is not simply the plain one times s, and it needs a flow of its own.
        if (fused && scaled) {
            const Cf sa2 = times(s, a[2]), sa1 = times(s, a[1]);
            const Cf U = fmaC(s, a[0], sa2), U2 = fmaC(s, a[0], times(-1.0f, sa2));
            // V2 is s * (a[3] - a[1]), the reverse of d13 in the other branch, which is why Y[2]
            // adds plusI here and minusI there.
            const Cf V = fmaC(s, a[3], sa1), V2 = fmaC(s, a[3], times(-1.0f, sa1));
            Y[0] = U + V;
            Y[4] = U - V;
            Y[2] = U2 + plusI(V2);
            Y[6] = U2 - plusI(V2);
            const Cf cb3 = times(kC, b[3]);
            // E is kC * (b[1] - b[3]) and F is kC * (b[1] + b[3]); in both, the product with b[3]
            // is rounded beforehand.
            const Cf E = fmaC(kC, b[1], times(-1.0f, cb3)), F = fmaC(kC, b[1], cb3);
            const Cf sE = times(s, E), sF = times(s, F);
            const Cf G = fmaC(s, b[0], sE), G2 = fmaC(s, b[0], times(-1.0f, sE));
            const Cf H = fmaC(s, b[2], sF), H2 = fmaC(s, b[2], times(-1.0f, sF));
            Y[1] = G + minusI(H);
            Y[7] = G - minusI(H);
            Y[5] = G2 + minusI(H2);
            Y[3] = G2 - minusI(H2);
        } else {
            Cf P = times(kC, b[1]), Q = times(kC, b[3]);
            // Without fusing, the factor goes in ahead of the last butterflies. P and Q are first
            // multiplied by kC and then by s, two roundings whose order has to be kept.
            if (scaled) {
                for (int k = 0; k < 4; ++k) a[k] = times(s, a[k]);
                b[0] = times(s, b[0]);
                b[2] = times(s, b[2]);
                P = times(s, P);
                Q = times(s, Q);
            }
            const Cf s02 = a[0] + a[2], d02 = a[0] - a[2], s13 = a[1] + a[3], d13 = a[1] - a[3];
            Y[0] = s02 + s13;
            Y[4] = s02 - s13;
            Y[2] = d02 + minusI(d13);
            Y[6] = d02 - minusI(d13);
            // The fused plain form takes kC * b[3] unrounded into the multiply-add and does not
            // use Q.
            const Cf E = fused && !scaled ? fmaC(-kC, b[3], P) : P - Q;
            const Cf F = fused && !scaled ? fmaC(kC, b[3], P) : P + Q;
            const Cf G = b[0] + E, G2 = b[0] - E, H = b[2] + F, H2 = b[2] - F;
            Y[1] = G + minusI(H);
            Y[7] = G - minusI(H);
            Y[5] = G2 + minusI(H2);
            Y[3] = G2 - minusI(H2);
        }
        for (int k2 = 0; k2 < 8; ++k2) {
            // Row 3 with k2 = 2 lands at 3 + 4 * 2 = 11, so the output is in natural order.
            out.re[k1 + 4 * k2] = Y[k2].r;
            out.im[k1 + 4 * k2] = Y[k2].i;
        }
    }
    return out;
}

// Order 5 in vectors gives the bits of the one-value flow graph, plain and
// scaled, both directions (the inverse is the forward on exchanged planes).
TEST(SplitCodeletsWide, Order5MatchesTheOneValueFlowGraph) {
    if (!tvxtest::dspLevelSupported(6)) GTEST_SKIP() << "levels 5 and 6 not supported here";
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        Planes x = {randomFloats(32, seed), randomFloats(32, 100 + seed)};
        // The last round puts zeros of both signs and a value near the largest float, about
        // 3.4e38, into column 3: index 19 is 3 + 8 * 2. Signs of zero and large magnitudes then
        // have to agree bit for bit too.
        if (seed == 8) {
            x.re[3] = 0.0f;
            x.im[3] = -0.0f;
            x.re[19] = 3e38f;
        }
        const Planes swapped = {x.im, x.re};
        for (int level : {5, 6}) {
            for (int scaled = 0; scaled < 2; ++scaled) {
                const float f = scaled ? 0.3f : 1.0f;
                // Level 6 is modelled with multiply-adds and level 5 with separate roundings.
                const Planes ref = order5Reference(x, level == 6, scaled != 0, f);
                EXPECT_TRUE(codelet(0, level, 5, scaled, f, x) == ref) << "level " << level << " scaled " << scaled;
                const Planes inv = order5Reference(swapped, level == 6, scaled != 0, f);
                EXPECT_TRUE(codelet(1, level, 5, scaled, f, x) == (Planes{inv.im, inv.re})) << "inverse " << level;
            }
        }
    }
}

}  // namespace
