// Plan sizes: the plan's share of the spec, init and work bytes of a large
// order. All sums are 32-bit unsigned; for every accepted order they stay
// below 2^31. R(x) rounds x up to a multiple of 64; e is the bytes of one
// complex element (8 single, 16 double).
#include "DspLib/FFTSingle/DspFftPlanInternal.h"

namespace {

using tvx::fftplan::roundUp64;

// Works out how many bytes a plan takes in the spec block, the init scratch and the work buffer,
// without building anything. planSizes handles the bit-reversal list and the no-split case, and
// otherwise calls step, which follows the same splits as the recursive builders. Spec and init
// bytes add up across depths, while work keeps the largest need. Each formula must cover what the
// matching builder writes, so the two have to change together.
struct Sizes {
    uint32_t spec, init, work;
};

struct Design {
    int precision;  // kDspFftPrecision_f32 or _f64
    int level;
    const DspFftSplitTable& table() const { return kDspFftSplitTables[precision][level]; }
    const DspFftPlanLevel& constants() const { return kDspFftPlanLevels[precision][level]; }
    uint32_t e() const { return precision == kDspFftPrecision_f32 ? 8u : 16u; }
    // Double precision at level 3: leaves and no-split orders add no work, and
    // the depth tables hold a full complex element per point.
    bool wideColumns() const { return precision == kDspFftPrecision_f64 && level == 3; }
};

uint32_t pow2(int k) { return uint32_t(1) << k; }

Sizes step(const Design& d, int32_t q) {
    const int32_t s = d.table().splitOrder[q];
    const int32_t r = q - s;
    const uint32_t e = d.e();
    Sizes z{};
    if (d.level == 0) {
        // The order-10 table in the second branch follows the leaf rule: for e = 8, roundUp64(8192
        // + 8) = 8256 = 1024 * e + 64.
        if (r <= 10)
            z = {roundUp64(e * pow2(r) + e), 0, 0};
        else if (d.table().splitOrder[r] == 0)
            z = {roundUp64(e * pow2(r) / 4) + 1024 * e + 64, 0, 0};
        else
            z = step(d, r);
        z.spec += roundUp64(e * pow2(s) + e) + e * pow2(q);
        // Swap list of order s plus four scratch rows: e = 8 and s = 4 give 64 + 512 = 576. The
        // sum over depths covers the builder, which starts each depth at the same scratch address.
        z.init += roundUp64(pow2(s) + 4) + 4 * e * pow2(s);
        const uint32_t columns = 4 * e * pow2(s);
        if (columns > z.work) z.work = columns;
        return z;
    }
    if (r < d.constants().leafBelow)
        z = {roundUp64(e * pow2(r) + e), 0, d.wideColumns() ? 0 : roundUp64(e * pow2(r))};
    else
        z = step(d, r);
    // Must equal the reserve that recursiveUpper steps over, or later tables would pass the end of
    // the block.
    z.spec += d.wideColumns() ? e * pow2(q) : (e / 2) * pow2(q);
    const uint32_t chunk = e * pow2(d.table().chunkOrder[q]);
    if (chunk > z.work) z.work = chunk;
    return z;
}

Sizes planSizes(const Design& d, int32_t p) {
    const uint32_t e = d.e();
    const uint32_t N = pow2(p);
    Sizes z{};
    if (d.table().splitOrder[p] == 0) {
        const int32_t T = d.constants().baseOrder;
        z.spec = roundUp64(e * N / 4) + e * pow2(T) + 64;
        z.work = (d.level == 0 || d.wideColumns()) ? 0 : e * pow2(T);
    } else {
        z = step(d, p);
    }
    const DspFftPlanLevel& c = d.constants();
    if (d.level == 0 || p < c.tiledFrom) {
        // A swap list holds N/4 middle patterns and a closing zero, 32 bits each. For N = 16 that
        // is one pair, two self-reversed entries and the zero: 20 bytes, or N + 4.
        z.spec += roundUp64(N + 4);
    } else {
        const int32_t k = c.tileOrder;
        // The shift p - 2 * k must not be negative, so tiledFrom has to be at least twice
        // tileOrder.
        z.spec += 4 * pow2(p - 2 * k) + roundUp64(4 * pow2(2 * k - 2) + 4);
        if (uint32_t(c.tiledMinWork) > z.work) z.work = uint32_t(c.tiledMinWork);
    }
    return z;
}

void store(const Sizes& z, uint32_t* spec, uint32_t* init, uint32_t* work) {
    *spec = z.spec;
    *init = z.init;
    *work = z.work;
}

}  // namespace

extern "C" {

// The Step members give the recursive part alone, without the bit-reversal list or the tiled
// minimum of work bytes.
#define TVX_FFT_SIZE_MEMBERS(L, n)                                                                      \
    void dspFftPlanSizes_f32_##L(int32_t order, uint32_t* s, uint32_t* i, uint32_t* w) {                \
        store(planSizes({kDspFftPrecision_f32, n}, order), s, i, w);                                    \
    }                                                                                                   \
    void dspFftPlanSizes_f64_##L(int32_t order, uint32_t* s, uint32_t* i, uint32_t* w) {                \
        store(planSizes({kDspFftPrecision_f64, n}, order), s, i, w);                                    \
    }                                                                                                   \
    void dspFftPlanSizesStep_f32_##L(int32_t order, uint32_t* s, uint32_t* i, uint32_t* w) {            \
        store(step({kDspFftPrecision_f32, n}, order), s, i, w);                                         \
    }                                                                                                   \
    void dspFftPlanSizesStep_f64_##L(int32_t order, uint32_t* s, uint32_t* i, uint32_t* w) {            \
        store(step({kDspFftPrecision_f64, n}, order), s, i, w);                                         \
    }
TVX_FFT_SIZE_MEMBERS(L0, 0)
TVX_FFT_SIZE_MEMBERS(L1, 1)
TVX_FFT_SIZE_MEMBERS(L2, 2)
TVX_FFT_SIZE_MEMBERS(L3, 3)
TVX_FFT_SIZE_MEMBERS(L4, 4)
TVX_FFT_SIZE_MEMBERS(L5, 5)
TVX_FFT_SIZE_MEMBERS(L6, 6)
#undef TVX_FFT_SIZE_MEMBERS

}  // extern "C"
