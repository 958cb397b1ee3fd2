// The pieces under the split-complex FFT entries, each against a plain
// reference: codelets (bit identities between levels and directions), the
// bit reversals of levels 0 and 1, the level-0 complex engine, the level-1
// radix-8 kernels on planes and on interleaved points, and the
// double-precision column kernel.
#include <cmath>
#include <cstring>
#include <vector>

#include "DspLib/FFTSingle/Complex/DspFftComplex.h"
#include "DspLib/FFTSingle/DspFftPlan.h"
#include "DspLib/FFTSingle/Split/DspFftSplitCodelets.h"
#include "SplitFftReference.h"

using namespace splittest;

namespace {

// Moves bit i of x to bit (bits - 1 - i), so rev(1, 3) is 4 and rev(6, 3) is 3. Bits at or above
// the given width are dropped, and a width of 0 gives 0. Applying it twice returns the index, so
// the same function serves for scattering and for gathering.
uint32_t rev(uint32_t x, int bits) {
    uint32_t r = 0;
    for (int i = 0; i < bits; ++i) r |= ((x >> i) & 1u) << (bits - 1 - i);
    return r;
}
// Returns the smallest b with 2^b >= n: exact for the powers of two used here, rounded up
// otherwise (5 gives 3), and 0 for n of 1 or less.
int log2of(int64_t n) {
    int b = 0;
    while ((int64_t(1) << b) < n) ++b;
    return b;
}

// Moves p up to the next multiple of 64. The outer remainder keeps an aligned pointer where it is
// instead of pushing it a full 64 bytes on; address 130 becomes 192. As many as 63 bytes are lost,
// so the buffer behind p must be allocated with at least that much to spare.
uint8_t* alignPtr(uint8_t* p) { return p + ((64 - reinterpret_cast<uintptr_t>(p) % 64) % 64); }

// 64-byte-aligned float storage with an optional float offset.
struct Floats {
    // The 16 extra floats are the 64 bytes that alignment may use up, so n floats always fit
    // behind p even with the offset. An offset of 1 puts p 4 bytes past a 64-byte boundary, which
    // is how the tests make misaligned operands on purpose.
    explicit Floats(size_t n, size_t offset = 0) : mem(n + offset + 16), p(align() + offset) {}
    // Works out the byte gap to the next 64-byte boundary and turns it into floats: an address
    // with remainder 16 needs 48 bytes, hence 12 floats.
    float* align() {
        const uintptr_t a = reinterpret_cast<uintptr_t>(mem.data());
        return mem.data() + ((64 - a % 64) % 64) / 4;
    }
    // Must stay declared ahead of p: members are initialized in declaration order, and the
    // initializer of p calls align(), which reads this vector.
    std::vector<float> mem;
    float* p;
};

// Sine table of an order (the built-in one up to order 10).
struct Sine {
    // Above order 10 a quarter wave is built for exactly this order, with 64 floats to spare (1024
    // + 64 at order 12). Up to order 10 the table gets no entries of its own, and the defaults
    // below stay in force.
    explicit Sine(int order) : table(order > 10 ? (size_t(1) << order) / 4 + 64 : 0) {
        if (order > 10) {
            dspFftBuildSineTable_f32_L0(order, table.p);
            values = table.p;
            sineOrder = order;
        }
    }
    Floats table;
    // Points either to the built-in table or into this object's own storage, and sineOrder states
    // which order the entries belong to. The twiddle builders take the two together, so they must
    // change together.
    const float* values = kDspFftSineTable1024;
    uint32_t sineOrder = 10;
};

// ---------------------------------------------------------------- codelets

typedef void (*Plain)(const float*, const float*, float*, float*);
// The trailing float is the factor applied to the outputs; the two signatures differ only in it.
typedef void (*Scaled)(const float*, const float*, float*, float*, float);

// The table keeps every codelet under one common pointer type, so an entry has to be cast back to
// its real signature before the call. The 0 in the slot index picks the unscaled form; calling
// such an entry as Scaled would be undefined.
Plain plainSlot(int dir, int level, int order) {
    return reinterpret_cast<Plain>(kDspFftSplitCodeletTable_f32[dspFftSplitCodeletSlot(dir, level, 0, order)]);
}
// As plainSlot, with form 1 in the slot index, whose entries take the factor as a fifth argument.
Scaled scaledSlot(int dir, int level, int order) {
    return dspFftCodeletCast<Scaled>(kDspFftSplitCodeletTable_f32[dspFftSplitCodeletSlot(dir, level, 1, order)]);
}

// Real and imaginary parts of one signal as separate arrays of equal length, 2^order points for a
// codelet.
struct Planes {
    std::vector<float> re, im;
};
// Runs one codelet on a copy of the input, so the caller's planes survive even in place. Out of
// place the results go to dr and di and are then moved into the returned value; in place source
// and destination are the same arrays. The factor f is ignored when scaled is 0.
Planes runCodelet(int dir, int level, int order, int scaled, float f, const Planes& in, bool inPlace) {
    Planes out = in;
    const size_t n = size_t(1) << order;
    std::vector<float> dr(n), di(n);
    float* r = inPlace ? out.re.data() : dr.data();
    float* i = inPlace ? out.im.data() : di.data();
    if (scaled)
        scaledSlot(dir, level, order)(out.re.data(), out.im.data(), r, i, f);
    else
        plainSlot(dir, level, order)(out.re.data(), out.im.data(), r, i);
    if (!inPlace) out = {dr, di};
    return out;
}
// Compares bits and not values: +0 and -0 count as different, while NaNs with equal payloads count
// as equal. The lengths come from a, so b must be at least as long.
bool same(const Planes& a, const Planes& b) {
    return std::memcmp(a.re.data(), b.re.data(), a.re.size() * 4) == 0 &&
           std::memcmp(a.im.data(), b.im.data(), a.im.size() * 4) == 0;
}

TEST(SplitCodelets, TableHoldsTheRoutinesOfEachSlot) {
    // Three spot checks vary direction, level, form and order together, so that a slot formula
    // with two arguments exchanged would pick the wrong routine.
    EXPECT_EQ(kDspFftSplitCodeletTable_f32[dspFftSplitCodeletSlot(0, 3, 1, 0)],
              dspFftCodeletCast<DspFftSplitCodeletFn_f32>(&dspFftSplitCodeletScaled_f32_Order0_L3));
    EXPECT_EQ(kDspFftSplitCodeletTable_f32[dspFftSplitCodeletSlot(1, 2, 0, 3)],
              dspFftCodeletCast<DspFftSplitCodeletFn_f32>(&dspFftSplitCodeletInverse_f32_Order3_L2));
    EXPECT_EQ(kDspFftSplitCodeletTable_f32[dspFftSplitCodeletSlot(0, 1, 1, 5)],
              dspFftCodeletCast<DspFftSplitCodeletFn_f32>(&dspFftSplitCodeletForwardScaled_f32_Order5_L1));
    for (int level = 0; level < 5; ++level) {
        // The plain one-point codelet is a copy, and all five levels share the level-0 routine for
        // it.
        EXPECT_EQ(kDspFftSplitCodeletTable_f32[dspFftSplitCodeletSlot(0, level, 0, 0)],
                  dspFftCodeletCast<DspFftSplitCodeletFn_f32>(&dspFftSplitCodelet_f32_Order0_L0));
        for (int form = 0; form < 2; ++form) {
            for (int order = 0; order < 6; ++order) {
                const DspFftSplitCodeletFn_f32 f = kDspFftSplitCodeletTable_f32[dspFftSplitCodeletSlot(0, level, form, order)];
                const DspFftSplitCodeletFn_f32 i = kDspFftSplitCodeletTable_f32[dspFftSplitCodeletSlot(1, level, form, order)];
                EXPECT_NE(f, nullptr);
                EXPECT_NE(i, nullptr);
                // One- and two-point transforms use no factors but 1 and -1, which are the same
                // for either sign of the exponent, so one routine can serve both directions. From
                // order 2 on the factor i appears and its sign depends on the direction.
                if (order < 2) {
                    EXPECT_EQ(f, i) << "orders 0 and 1 serve both directions";
                } else {
                    EXPECT_NE(f, i);
                }
            }
        }
    }
}

// Bit identities of every slot of levels 0 to 4 on random input.
TEST(SplitCodelets, BitIdentities) {
    for (int order = 0; order <= 5; ++order) {
        const size_t n = size_t(1) << order;
        const Planes x = {randomFloats(n, 3 + order), randomFloats(n, 40 + order)};
        // Exchanging the planes maps z to i times its conjugate. Doing so before and after a
        // transform flips the sign of the exponent, so a forward codelet then has to give the
        // inverse result.
        const Planes swapped = {x.im, x.re};
        const float f = 0.3f;
        for (int level = 0; level < 5; ++level) {
            for (int scaled = 0; scaled < 2; ++scaled) {
                for (int dir = 0; dir < 2; ++dir) {
                    const Planes out = runCodelet(dir, level, order, scaled, f, x, false);
                    EXPECT_TRUE(same(out, runCodelet(dir, level, order, scaled, f, x, true)))
                        << "in place, level " << level << " order " << order;
                    // Inverse = forward on the exchanged planes.
                    const Planes other = runCodelet(1 - dir, level, order, scaled, f, swapped, false);
                    // The exchanged run delivers its planes exchanged as well, so they are put
                    // back in order before the comparison.
                    EXPECT_TRUE(same(out, Planes{other.im, other.re})) << "level " << level << " order " << order;
                    // The four-lane family is the same at levels 1 to 4.
                    if (order >= 3 && level > 1) {
                        // Level 1 is the reference for the higher levels. Level 0 is left out from
                        // order 3 on, as its results need not match the four-lane family bit for
                        // bit.
                        EXPECT_TRUE(same(out, runCodelet(dir, 1, order, scaled, f, x, false))) << level;
                    }
                    // Order 2 and below: every level as level 0.
                    if (order <= 2) {
                        EXPECT_TRUE(same(out, runCodelet(dir, 0, order, scaled, f, x, false))) << level;
                    }
                }
            }
            const Planes plain = runCodelet(0, level, order, 0, 1.0f, x, false);
            // Multiplying by 1.0 changes no bits, so the scaled form with factor 1 must reproduce
            // the plain one wherever it applies the factor.
            EXPECT_TRUE(same(plain, runCodelet(0, level, order, 1, 1.0f, x, false))) << "factor 1";
            // From order 3 on, levels 1 and up must apply the factor as a single multiplication of
            // the finished outputs, since scaling earlier would round differently. Level 0 is not
            // held to this.
            if (order >= 3 && level >= 1) {
                Planes times = plain;
                for (size_t k = 0; k < n; ++k) {
                    times.re[k] *= f;
                    times.im[k] *= f;
                }
                EXPECT_TRUE(same(times, runCodelet(0, level, order, 1, f, x, false))) << "outputs scaled";
            }
        }
    }
}

TEST(SplitCodelets, ExactValues) {
    // Order 0 keeps NaN payloads and signed zeros.
    const uint32_t nan = 0x7fc01234u;
    float re, im = -0.0f, oRe, oIm;
    std::memcpy(&re, &nan, 4);
    dspFftSplitCodelet_f32_Order0_L0(&re, &im, &oRe, &oIm);
    EXPECT_EQ(std::memcmp(&re, &oRe, 4), 0);
    // The sign bit is tested directly because -0.0f == 0.0f holds.
    EXPECT_TRUE(std::signbit(oIm));
    // Order 2 of (1, 2, 3, 4).
    const float x[4] = {1, 2, 3, 4}, z[4] = {0, 0, 0, 0};
    float r[4], i[4];
    dspFftSplitCodeletForward_f32_Order2_L0(x, z, r, i);
    // By hand: bin 0 is 1+2+3+4 = 10, bin 1 is (1-3) - i(2-4) = -2+2i, bin 2 is 1-2+3-4 = -2, and
    // bin 3 is the conjugate of bin 1 because the input is real.
    const float wantR[4] = {10, -2, -2, -2}, wantI[4] = {0, 2, 0, -2};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(r[k], wantR[k]);
        EXPECT_EQ(i[k], wantI[k]);
    }
    dspFftSplitCodeletInverse_f32_Order2_L0(x, z, r, i);
    // For real input the inverse is the conjugate of the forward result, so the imaginary parts
    // change sign. At bins 0 and 2 this compares against -0, which EXPECT_EQ accepts as equal to
    // 0.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(i[k], -wantI[k]);
    // Order 3, impulse at 1, both families.
    for (int level : {0, 1}) {
        // An impulse at index 1 turns bin k into e^(-2 pi i k / 8). Bins 1 and 3 are the ones at
        // odd multiples of 45 degrees, so they show a wrong sign or a wrong order of the sqrt(1/2)
        // factors.
        const float e[8] = {0, 1, 0, 0, 0, 0, 0, 0}, o[8] = {};
        float a[8], b[8];
        plainSlot(0, level, 3)(e, o, a, b);
        EXPECT_EQ(a[1], 0.70710677f);
        EXPECT_EQ(b[1], -0.70710677f);
        EXPECT_EQ(a[3], -0.70710677f);
        EXPECT_EQ(b[3], -0.70710677f);
    }
}

// ------------------------------------------------------ level-0 reversals

TEST(SplitLevel0, PlaneReversalEdgeSizesAndBlockPassIdentity) {
    int32_t list[8];
    dspFftBuildBitRevSwapList_L0(2, list);
    float src[4] = {1, 2, 3, 4}, dst[4] = {};
    dspFftBitRevCopy_f32_L0(src, dst, 4, nullptr);
    EXPECT_EQ(dst[1], 3.0f);
    EXPECT_EQ(dst[2], 2.0f);
    // With two points the reversal is the identity, so dst[1] goes from 3 back to 2. The
    // out-of-place copy gets no list in either call.
    dspFftBitRevCopy_f32_L0(src, dst, 2, nullptr);
    EXPECT_EQ(dst[0], 1.0f);
    EXPECT_EQ(dst[1], 2.0f);
    // Swaps indices 1 and 2, leaving 1, 3, 2, 4; the two-point call further down starts from that
    // state, which is why it expects 3 to stay at index 1.
    dspFftBitRevInPlace_f32_L0(src, 4, list);
    EXPECT_EQ(src[1], 3.0f);
    EXPECT_EQ(src[2], 2.0f);
    dspFftBitRevInPlace_f32_L0(src, 2, nullptr);
    EXPECT_EQ(src[1], 3.0f);
    // The block pass over one block changes nothing.
    std::vector<float> a = randomFloats(1024, 5), b = randomFloats(1024, 6);
    const std::vector<float> a0 = a, b0 = b;
    // The block length equals the whole length, so there is no stage left to join and the null
    // twiddle table is never needed.
    dspFftSplitBlockPassForward_f32_L0(a.data(), b.data(), 1024, 1024, nullptr, 1, 256);
    EXPECT_EQ(a, a0);
    EXPECT_EQ(b, b0);
}

// The level-1 radix-2 passes with P = 256 are the level-0 blocked pass; with
// other strip widths they give the same bits (the strips only reorder
// independent butterflies). Both join 1024-point transforms into 8192 points.
TEST(SplitLevel1, Radix2PassesMatchTheLevel0BlockPass) {
    // Joining 1024-point blocks into 8192 points takes three doublings, so the comparison covers
    // more than one pass.
    const int order = 13;
    const int64_t n = int64_t(1) << order;
    std::vector<float> table(n / 2);
    // Pairs (cos, -sin) of 2 pi k / n over a quarter turn: n/4 pairs fill the n/2 floats. For k =
    // 1024 the angle is 45 degrees. The same forward-signed table goes to both directions.
    for (int64_t k = 0; k < n / 4; ++k) {
        table[2 * k] = float(std::cos(2 * M_PI * k / n));
        table[2 * k + 1] = float(-std::sin(2 * M_PI * k / n));
    }
    const std::vector<float> re0 = randomFloats(n, 11), im0 = randomFloats(n, 12);
    for (int inverse = 0; inverse < 2; ++inverse) {
        // The level-0 result is the reference for all strip widths. The passes work in place, so
        // every run starts from a new copy of re0 and im0.
        std::vector<float> r = re0, i = im0;
        (inverse ? dspFftSplitBlockPassInverse_f32_L0 : dspFftSplitBlockPassForward_f32_L0)(
            r.data(), i.data(), int32_t(n), 1024, table.data(), 0, 256);
        // One width equal to that of the level-0 call, one narrower and one wider.
        for (int P : {256, 64, 2048}) {
            std::vector<float> r1 = re0, i1 = im0;
            (inverse ? dspFftSplitRadix2PassInverse_f32_L1 : dspFftSplitRadix2PassForward_f32_L1)(
                r1.data(), i1.data(), int32_t(n), 1024, table.data(), 0, P);
            EXPECT_EQ(r1, r) << "P " << P;
            EXPECT_EQ(i1, i) << "P " << P;
        }
    }
}

// --------------------------------------------------- level-0 complex engine

std::vector<double> bitReversed(const std::vector<double>& z) {
    // Treats z as pairs and moves pair k to position rev(k), keeping the real and imaginary parts
    // together; with four pairs, 1 and 2 trade places. The number of pairs must be a power of two.
    const int64_t n = static_cast<int64_t>(z.size() / 2);
    const int b = log2of(n);
    std::vector<double> out(z.size());
    for (int64_t k = 0; k < n; ++k) {
        out[2 * rev(uint32_t(k), b)] = z[2 * k];
        out[2 * rev(uint32_t(k), b) + 1] = z[2 * k + 1];
    }
    return out;
}

// Splits the pairs into planes so that measure() can be used for interleaved results too. The
// reference stays unscaled and factor is passed on, so a scaled transform is compared without
// changing ref. y must hold as many floats as ref has doubles.
Errors interleavedErrors(const float* y, const std::vector<double>& ref, double factor = 1.0) {
    const size_t n = ref.size() / 2;
    std::vector<float> re(n), im(n);
    std::vector<double> rr(n), ri(n);
    for (size_t k = 0; k < n; ++k) {
        re[k] = y[2 * k];
        im[k] = y[2 * k + 1];
        rr[k] = ref[2 * k];
        ri[k] = ref[2 * k + 1];
    }
    return measure(re.data(), im.data(), rr, ri, factor);
}

TEST(ComplexEngineLevel0, Radix4KernelsAgainstFftw) {
    for (int order = 2; order <= 12; ++order) {
        const int64_t n = int64_t(1) << order;
        // 12n bytes are 3n floats of twiddles; the 256 extra bytes cover what alignPtr may skip.
        std::vector<uint8_t> tw(12 * n + 256);
        float* table = reinterpret_cast<float*>(alignPtr(tw.data()));
        const Sine sine(order);
        dspFftBuildTwiddles_f32_L0(order, sine.values, sine.sineOrder, table);
        const std::vector<float> x = randomFloats(2 * n, 9 + order);
        // The kernel expects its input already in bit-reversed order and works in place, so the
        // permuted input is made once and copied for each direction. The reference transform gets
        // the natural order.
        const std::vector<double> xr = bitReversed(widen(x.data(), x.size()));
        for (int inverse = 0; inverse < 2; ++inverse) {
            // Narrowing back to float loses nothing, since the doubles were widened from floats.
            std::vector<float> data(xr.begin(), xr.end());
            (inverse ? dspFftRadix4Inverse_c32_L0 : dspFftRadix4Forward_c32_L0)(data.data(), int32_t(n), table);
            const Errors e = interleavedErrors(data.data(), fftwInterleaved(widen(x.data(), x.size()), inverse));
            EXPECT_LE(e.norm, normBound(order, 0.25)) << order;
            EXPECT_LE(e.bin, binBound(order, 0.25)) << order;
        }
    }
}

// A header with the level-0 plan of complex order c, in the real engine's form.
struct EnginePlan {
    // Builds the plan by hand in three steps that depend on each other: ask for the sizes, build
    // the sine table, then initialize the plan from it. The header and work pointers lead into the
    // vectors of this object, so they are valid as long as it lives.
    explicit EnginePlan(int c, int flag) {
        uint32_t spec = 0, init = 0, work = 0;
        dspFftPlanSizes_f32_L0(c, &spec, &init, &work);
        const int64_t N = int64_t(1) << c;
        // The 320 extra bytes leave room for the alignment and for the 144 bytes between the
        // header's start and the swap list. Zero filling also leaves the forward scaling off
        // unless the flag below turns it on.
        mem.assign(spec + 256 + 64, 0);
        // N + 4 bytes hold the N/4 + 1 floats of the sine table, 513 of them at c = 11, followed
        // by the init bytes that the plan setup asks for.
        scratch.assign(size_t(N + 4) + init + 256, 0);
        workMem.assign(work + 128, 0);
        header = reinterpret_cast<DspFftSpecHeader_f32*>(alignPtr(mem.data()));
        header->order = c;
        if (flag == kDspFftScaleForward) {
            header->scaleForward = 1;
            // The divisor is 2N and not N because a real transform of 2N points runs on a complex
            // one of N points; at c = 11 the factor is 1/4096.
            header->scaleFactor = 1.0f / float(2 * N);
        }
        float* sine = reinterpret_cast<float*>(alignPtr(scratch.data()));
        // The pointer returned by the sine builder goes to the plan setup as its last argument, so
        // the table must be built first.
        uint8_t* free = dspFftBuildSineTable_f32_L0(c, sine);
        // Must be set before the setup call, which receives this pointer as an argument.
        header->bitRevList = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(header) + 144);
        dspFftPlanInit_f32_L0(header, c, sine, c, header->bitRevList, free);
        // The local byte count hides the member of the same name, hence the explicit this.
        this->work = reinterpret_cast<float*>(alignPtr(workMem.data()));
    }
    std::vector<uint8_t> mem, scratch, workMem;
    DspFftSpecHeader_f32* header = nullptr;
    float* work = nullptr;
};

TEST(ComplexEngineLevel0, LargeDriversAgainstFftw) {
    for (int c : {11, 12, 13, 16, 21}) {
        const int64_t n = int64_t(1) << c;
        const std::vector<float> x = randomFloats(2 * n, 70 + c);
        for (int flag : {kDspFftScaleNone, kDspFftScaleForward}) {
            EnginePlan plan(c, flag);
            for (int inverse = 0; inverse < 2; ++inverse) {
                const std::vector<double> ref = fftwInterleaved(widen(x.data(), x.size()), inverse);
                std::vector<float> out(2 * n), inPlace = x;
                auto run = inverse ? dspFftLargeInverse_c32_L0 : dspFftLargeForward_c32_L0;
                run(plan.header, x.data(), out.data(), c, plan.work);
                run(plan.header, inPlace.data(), inPlace.data(), c, plan.work);
                // Exact equality is asked for: running in place may not change a single bit
                // against the separate destination.
                EXPECT_EQ(out, inPlace) << "in place, order " << c;
                // The flag affects the forward direction alone; the inverse must stay unscaled
                // even on a plan that carries the factor.
                const double factor = (!inverse && flag == kDspFftScaleForward) ? plan.header->scaleFactor : 1.0;
                const Errors e = interleavedErrors(out.data(), ref, factor);
                EXPECT_LE(e.norm, normBound(c, 0.25)) << c << " inverse " << inverse << " flag " << flag;
                EXPECT_LE(e.bin, binBound(c, 0.25)) << c << " inverse " << inverse << " flag " << flag;
            }
        }
    }
}

TEST(ComplexEngineLevel0, ReorderEdgeCases) {
    // Order 3 (list [0, 4, 0]): element order 0, 4, 2, 6, 1, 5, 3, 7.
    int32_t list[8];
    dspFftBuildBitRevSwapList_L0(3, list);
    // A double is as wide as a pair of floats, so it serves as a single tagged element for the
    // complex reversal. A routine that separated the two halves of a pair would destroy the value.
    double d[8];
    for (int k = 0; k < 8; ++k) d[k] = k + 0.5;
    dspFftBitRevInPlace_c32_L0(reinterpret_cast<float*>(d), 8, list);
    const int want[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(d[k], want[k] + 0.5);
    double s[4] = {1, 2, 3, 4}, t[4] = {};
    dspFftBitRevCopy_c32_L0(reinterpret_cast<float*>(s), reinterpret_cast<float*>(t), 4, nullptr);
    EXPECT_EQ(t[1], 3.0);
    EXPECT_EQ(t[2], 2.0);
    dspFftBitRevCopy_c32_L0(reinterpret_cast<float*>(s), reinterpret_cast<float*>(t), 1, nullptr);
    EXPECT_EQ(t[0], 1.0);
}

// ------------------------------------------------------ level-1 reversals

template <typename T>
std::vector<T> permuted(const std::vector<T>& v) {
    // Scatters element k to position rev(k), for any element type; it is the plain reference for
    // the routines below. The size must be a power of two.
    const int b = log2of(static_cast<int64_t>(v.size()));
    std::vector<T> out(v.size());
    for (size_t k = 0; k < v.size(); ++k) out[rev(uint32_t(k), b)] = v[k];
    return out;
}

TEST(BitRevLevel1, BlockAndPairFamiliesGiveTheFullReversal) {
    for (int order : {3, 4, 5, 10, 16, 17, 18}) {
        const size_t n = size_t(1) << order;
        // Two index forms are built for the same permutation: the level-1 table drives the copy
        // and in-place routines, while the level-0 swap list drives the swap routines.
        std::vector<int32_t> table(n / 4 + 64), list(n / 4 + 64);
        dspFftBuildBitRevTable_L1(order, table.data());
        dspFftBuildBitRevSwapList_L0(order, list.data());
        std::vector<float> f(n + 2);
        // Each element holds its own index, so every misplaced one is noticed. The largest order
        // is 18, far below the 2^24 where floats stop representing all integers.
        for (size_t k = 0; k < f.size(); ++k) f[k] = float(k);
        std::vector<double> d(n + 1);
        for (size_t k = 0; k < d.size(); ++k) d[k] = double(k) + 0.25;
        for (int offset : {0, 1}) {  // 16-byte aligned or not
            // The window slides by the offset, so the values differ between the two rounds and the
            // expected order is computed anew from them.
            std::vector<float> fv(f.begin() + offset, f.begin() + offset + n), want = permuted(fv);
            // One float more than n leaves room for the copy whose destination starts one element
            // later.
            std::vector<float> copy(n + 1), inPlace = fv;
            dspFftBitRevCopy_f32_L1(fv.data(), copy.data() + offset, n, table.data());
            EXPECT_TRUE(std::equal(want.begin(), want.end(), copy.begin() + offset)) << order;
            dspFftBitRevInPlace_f32_L1(inPlace.data(), n, table.data());
            EXPECT_EQ(inPlace, want) << order;
            inPlace = fv;
            dspFftBitRevSwap_f32_L1(inPlace.data(), n, list.data());
            EXPECT_EQ(inPlace, want) << order;

            std::vector<double> dv(d.begin() + offset, d.begin() + offset + n), dwant = permuted(dv);
            std::vector<double> dcopy(n), din = dv;
            dspFftBitRevCopy_f64_L1(dv.data(), dcopy.data(), n, table.data());
            EXPECT_EQ(dcopy, dwant);
            dspFftBitRevInPlace_f64_L1(din.data(), n, table.data());
            EXPECT_EQ(din, dwant);
            din = dv;
            dspFftBitRevSwap_f64_L1(din.data(), n, list.data());
            EXPECT_EQ(din, dwant);
            din = dv;
            // The same doubles are passed as complex floats, so the pair routines must give the
            // same permutation as the 8-byte ones above.
            dspFftBitRevInPlace_c32_L1(reinterpret_cast<float*>(din.data()), n, table.data());
            EXPECT_EQ(din, dwant);
            // The buffer still holds the right answer from the earlier copy, so without clearing
            // it a routine that wrote nothing would pass.
            std::fill(dcopy.begin(), dcopy.end(), 0.0);
            dspFftBitRevCopy_c32_L1(reinterpret_cast<float*>(dv.data()), reinterpret_cast<float*>(dcopy.data()), n,
                                    table.data());
            EXPECT_EQ(dcopy, dwant);
            din = dv;
            dspFftBitRevSwap_c32_L1(reinterpret_cast<float*>(din.data()), n, list.data());
            EXPECT_EQ(din, dwant);
        }
    }
    float small[4] = {1, 2, 3, 4};
    int32_t list2[2] = {0, 0};
    // Two points must stay as they are and four points must have the middle ones exchanged; the
    // second call starts from the array the first one left alone.
    dspFftBitRevSwap_f32_L1(small, 2, list2);
    EXPECT_EQ(small[1], 2.0f);
    dspFftBitRevSwap_f32_L1(small, 4, list2);
    EXPECT_EQ(small[1], 3.0f);
    EXPECT_EQ(small[2], 2.0f);
}

// ------------------------------------------- level-1 radix-8 kernels

struct Level1Tables {
    // The twiddles are built from the sine values, so sine is constructed first. The index table
    // borrows float storage to get its 64-byte alignment, which works out in size because int32_t
    // and float are both 4 bytes.
    explicit Level1Tables(int order) : sine(order), tw(2 * (size_t(1) << order) + 64), idx((size_t(1) << order) / 4 + 64) {
        dspFftBuildTwiddles_f32_L1(order, sine.values, sine.sineOrder, tw.p);
        dspFftBuildBitRevTable_L1(order, reinterpret_cast<int32_t*>(idx.p));
    }
    Sine sine;
    Floats tw, idx;
    const int32_t* table() const { return reinterpret_cast<const int32_t*>(idx.p); }
};

TEST(Radix8Level1, InterleavedKernelsAgainstFftw) {
    for (int order = 3; order <= 16; ++order) {
        const int64_t n = int64_t(1) << order;
        const Level1Tables t(order);
        const std::vector<float> x = randomFloats(2 * n, 500 + order);
        for (int inverse = 0; inverse < 2; ++inverse) {
            const std::vector<double> ref = fftwInterleaved(widen(x.data(), x.size()), inverse);
            Floats work(2 * n);
            // Keeps the result of variant 0, which therefore has to run first; the other variants
            // and the block kernel are compared with it bit for bit.
            std::vector<float> first;
            // The whole kernels are run up to order 15 and the block kernels from order 6 on.
            // Between them both are run and must agree exactly; at order 16 the block kernel is
            // judged against FFTW alone.
            if (order <= 15) {
                auto whole = inverse ? dspFftRadix8Inverse_c32_L1 : dspFftRadix8Forward_c32_L1;
                // Distinct aligned destination, destination 8 bytes off, and in place.
                for (int variant = 0; variant < 3; ++variant) {
                    // An offset of 2 floats is one complex point, so the destination is 8 bytes
                    // off the boundary. Variant 2 writes over src and leaves dst unused.
                    Floats dst(2 * n, variant == 1 ? 2 : 0);
                    std::vector<float> src = x;
                    float* out = variant == 2 ? src.data() : dst.p;
                    whole(src.data(), out, n, t.tw.p, t.table(), work.p);
                    std::vector<float> got(out, out + 2 * n);
                    if (variant == 0) {
                        first = got;
                        EXPECT_EQ(src, x) << "source changed";
                        const Errors e = interleavedErrors(got.data(), ref);
                        EXPECT_LE(e.norm, normBound(order, 0.25)) << order << " inverse " << inverse;
                        EXPECT_LE(e.bin, binBound(order, 0.25)) << order << " inverse " << inverse;
                    } else {
                        EXPECT_EQ(got, first) << "variant " << variant << " order " << order;
                    }
                }
            }
            if (order >= 6) {
                auto block = inverse ? dspFftRadix8InverseBlock_c32_L1 : dspFftRadix8ForwardBlock_c32_L1;
                // Unlike the whole kernel, which takes the index table, the block kernel gets no
                // table and needs its input reversed beforehand.
                const std::vector<double> xr = bitReversed(widen(x.data(), x.size()));
                for (int variant = 0; variant < 3; ++variant) {
                    Floats data(2 * n, variant == 1 ? 2 : 0);
                    for (int64_t k = 0; k < 2 * n; ++k) data.p[k] = float(xr[k]);
                    // The last argument chooses the output layout: 1 gives ordinary pairs, 0
                    // leaves the block-split form that is unpacked below.
                    block(data.p, n, t.tw.p, work.p, variant == 2 ? 0 : 1);
                    std::vector<float> got(2 * n);
                    if (variant == 2) {  // block-split layout: back to pairs
                        for (int64_t k = 0; k < n; ++k) {
                            // Each group of 8 floats holds four real parts and then four imaginary
                            // parts. Point 5 is in group 1 at position 1, so its parts are at 9
                            // and 13.
                            got[2 * k] = data.p[8 * (k / 4) + k % 4];
                            got[2 * k + 1] = data.p[8 * (k / 4) + k % 4 + 4];
                        }
                    } else {
                        got.assign(data.p, data.p + 2 * n);
                    }
                    const Errors e = interleavedErrors(got.data(), ref);
                    EXPECT_LE(e.norm, normBound(order, 0.25)) << "block " << order << " variant " << variant;
                    EXPECT_LE(e.bin, binBound(order, 0.25)) << "block " << order << " variant " << variant;
                    if (order <= 15) {
                        EXPECT_EQ(got, first) << "block and whole kernels differ, order " << order;
                    }
                }
            }
        }
    }
}

TEST(Radix8Level1, SplitKernelsAlignmentAndBlockForm) {
    for (int order = 6; order <= 16; ++order) {
        const int64_t n = int64_t(1) << order;
        const Level1Tables t(order);
        const std::vector<float> xr = randomFloats(n, 600 + order), xi = randomFloats(n, 700 + order);
        Floats work(2 * n);
        for (int inverse = 0; inverse < 2; ++inverse) {
            // Filled in the aligned round and used as the reference for the shifted ones and for
            // the block kernel. Up to order 15 this test asks for agreement between the forms;
            // accuracy against FFTW is checked at order 16.
            std::vector<float> wantRe, wantIm;
            if (order <= 15) {
                auto whole = inverse ? dspFftRadix8InverseSplit_f32_L1 : dspFftRadix8ForwardSplit_f32_L1;
                for (int offset : {0, 1, 3}) {
                    // The four planes do not share one alignment: di is always 2 floats off, and
                    // at offset 3 the imaginary source stays aligned while the real one is
                    // shifted. A kernel that checked just one pointer before using aligned access
                    // would be caught.
                    Floats sr(n, offset), si(n, offset == 3 ? 0 : offset), dr(n, offset), di(n, 2);
                    std::copy(xr.begin(), xr.end(), sr.p);
                    std::copy(xi.begin(), xi.end(), si.p);
                    whole(sr.p, si.p, dr.p, di.p, int32_t(n), t.tw.p, t.table(), work.p);
                    if (offset == 0) {
                        wantRe.assign(dr.p, dr.p + n);
                        wantIm.assign(di.p, di.p + n);
                    } else {
                        EXPECT_TRUE(std::equal(wantRe.begin(), wantRe.end(), dr.p)) << order << "/" << offset;
                        EXPECT_TRUE(std::equal(wantIm.begin(), wantIm.end(), di.p)) << order << "/" << offset;
                    }
                }
            }
            // The block kernel on bit-reversed planes: the same bits as the whole kernel.
            auto block = inverse ? dspFftRadix8InverseSplitBlock_f32_L1 : dspFftRadix8ForwardSplitBlock_f32_L1;
            std::vector<float> br = permuted(xr), bi = permuted(xi);
            block(br.data(), bi.data(), uint64_t(n), t.tw.p, work.p);
            if (order <= 15) {
                EXPECT_EQ(br, wantRe) << order;
                EXPECT_EQ(bi, wantIm) << order;
            } else {
                std::vector<double> rRe, rIm;
                fftwSplit(widen(xr.data(), n), widen(xi.data(), n), inverse, &rRe, &rIm);
                const Errors e = measure(br.data(), bi.data(), rRe, rIm);
                EXPECT_LE(e.norm, normBound(order, 0.25));
            }
        }
    }
}

// The level-2 split kernels run the level-2 stage plan: right with its own
// tables at every order, and with the level-1 tables only where the two
// plans agree (orders 6, 11, 14 and 16).
TEST(Radix8Level2, SplitKernelsAgainstFftw) {
    if (!tvxtest::dspLevelSupported(2)) GTEST_SKIP() << "level 2 not supported here";
    for (int order = 6; order <= 17; ++order) {
        const int64_t n = int64_t(1) << order;
        const Sine sine(order);
        Floats tw(2 * n + 64), tw1(2 * n + 64), idx(n / 4 + 64), work(2 * n);
        // The level-2 kernels take twiddles from the L4 builder. The level-1 set beside it is
        // needed for the plan comparison at the end, and the bit-reversal table is the level-1 one
        // in both cases.
        dspFftBuildTwiddles_f32_L4(order, sine.values, sine.sineOrder, tw.p);
        dspFftBuildTwiddles_f32_L1(order, sine.values, sine.sineOrder, tw1.p);
        const int32_t* table = reinterpret_cast<const int32_t*>(idx.p);
        dspFftBuildBitRevTable_L1(order, reinterpret_cast<int32_t*>(idx.p));
        const std::vector<float> xr = randomFloats(n, 900 + order), xi = randomFloats(n, 950 + order);
        for (int inverse = 0; inverse < 2; ++inverse) {
            std::vector<double> rRe, rIm;
            fftwSplit(widen(xr.data(), n), widen(xi.data(), n), inverse, &rRe, &rIm);
            std::vector<float> br = permuted(xr), bi = permuted(xi);
            (inverse ? dspFftRadix8InverseSplitBlock_f32_L2 : dspFftRadix8ForwardSplitBlock_f32_L2)(
                br.data(), bi.data(), uint64_t(n), tw.p, work.p);
            const Errors e = measure(br.data(), bi.data(), rRe, rIm);
            EXPECT_LE(e.norm, normBound(order, 0.25)) << order;
            EXPECT_LE(e.bin, binBound(order, 0.25)) << order;
            // The whole kernel is tested up to order 16; order 17 goes through the block kernel
            // alone.
            if (order > 16) continue;
            auto whole = inverse ? dspFftRadix8InverseSplit_f32_L2 : dspFftRadix8ForwardSplit_f32_L2;
            std::vector<float> re(n), im(n);
            whole(xr.data(), xi.data(), re.data(), im.data(), int32_t(n), tw.p, table, work.p);
            EXPECT_EQ(re, br) << "whole and block kernels differ, order " << order;
            EXPECT_EQ(im, bi) << "whole and block kernels differ, order " << order;
            // Overwrites re and im, so it has to come after the comparison with the block result.
            whole(xr.data(), xi.data(), re.data(), im.data(), int32_t(n), tw1.p, table, work.p);
            const bool samePlan = order == 6 || order == 11 || order == 14 || order == 16;
            // Checks both ways: with level-1 tables the error must be within the bound where the
            // plans agree and must exceed it at the other orders. At order 7, for example, an
            // accurate result would fail the test, since it would mean the stage plans had become
            // the same.
            EXPECT_EQ(measure(re.data(), im.data(), rRe, rIm).norm <= normBound(order, 0.25), samePlan) << order;
        }
    }
}

// ------------------------------------ double-precision column kernel

TEST(ColumnKernelF64, ForwardTransformsOfEveryLength) {
    for (int order = 2; order <= 12; ++order) {
        const int64_t n = int64_t(1) << order;
        // Room for n/4 + 1 triples of complex factors at two doubles each, plus 16 to spare: 46
        // doubles for n = 16.
        std::vector<double> sine(257), tw(3 * (n / 4 + 1) * 2 + 16);
        for (int k = 0; k <= 256; ++k) sine[k] = kDspFftSineTable1024_f64[k];
        std::vector<double> big;
        const double* s = kDspFftSineTable1024_f64;
        uint32_t so = 10;
        // The built-in table stops at order 10, so larger orders build their own, and s and so
        // switch together.
        if (order > 10) {
            big.resize(n / 4 + 16);
            dspFftBuildSineTable_f64_L0(order, big.data());
            s = big.data();
            so = order;
        }
        dspFftBuildTwiddles_f64_L0(order, s, so, tw.data());
        tw[0] = tw[1] = 7.0;  // triple 0 is never read
        const std::vector<float> xf = randomFloats(2 * n, 800 + order);
        const std::vector<double> x(xf.begin(), xf.end());
        // The kernel transforms in place from bit-reversed input to natural order, so its result
        // can be compared with the reference index by index.
        std::vector<double> data = bitReversed(x);
        dspFftSplitLargeKernelForward_f64_L0(data.data(), int32_t(n), tw.data());
        const std::vector<double> ref = fftwInterleaved(x, false);
        // The error is summed here in double, as measure() is used in this file with float planes,
        // which would hide errors of this size.
        double diff = 0, norm = 0;
        for (int64_t k = 0; k < 2 * n; ++k) {
            diff += (data[k] - ref[k]) * (data[k] - ref[k]);
            norm += ref[k] * ref[k];
        }
        // The limit on the relative error grows with the number of stages and is a few double
        // roundings in size: 2.8e-15 at order 12.
        EXPECT_LE(std::sqrt(diff / norm), 2e-16 * (order + 2)) << order;
        // e^(2 pi i 3 t / n) gives n at bin 3.
        std::vector<double> tone(2 * n);
        for (int64_t k = 0; k < n; ++k) {
            tone[2 * k] = std::cos(2 * M_PI * 3 * k / n);
            tone[2 * k + 1] = std::sin(2 * M_PI * 3 * k / n);
        }
        // The tone is made in natural order and must be reversed like any other input before the
        // kernel runs.
        tone = bitReversed(tone);
        dspFftSplitLargeKernelForward_f64_L0(tone.data(), int32_t(n), tw.data());
        for (int64_t k = 0; k < n; ++k) {
            // The remainder is taken before the comparison, and since n is at least 4 it is always
            // 3. The tolerance grows with n because the peak does: about 4.1e-9 beside a peak of
            // 4096.
            EXPECT_NEAR(tone[2 * k], k == 3 % n ? double(n) : 0.0, 1e-12 * n) << order << " bin " << k;
            EXPECT_NEAR(tone[2 * k + 1], 0.0, 1e-12 * n);
        }
    }
}

}  // namespace
