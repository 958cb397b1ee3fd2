// Plan initialisation and the recursive plans of large orders.
//
// Data area of a plan (from header + 144): the bit-reversal list; then either
// the twiddle table of the base order and the N/4 base pairs (no split), or
// the recursive plan: the leaf's twiddle table (and, for a level-0 base leaf,
// its base pairs), then the tables of the deepest depth, and so on up to the
// tables of depth 0.
#include <cstring>

#include "DspLib/FFTSingle/DspFftPlanInternal.h"

namespace tvx {
namespace fftplan {

// Fills the tables of an FFT plan into one block of memory, each writer taking a cursor and
// returning where the next table starts. planInit writes the bit-reversal list, then either a base
// table with its base pairs or, for orders with a split, hands over to recursive, which serves the
// inner order first and then appends the tables of its own depth. Twiddle addresses and the
// largest work need go into the spec on the way. swapListReorder is the bit reversal that level 0
// applies to its scratch rows.
template <size_t Bytes>
void swapListReorder(void* data, int64_t n, const int32_t* list) {
    // One or two elements are their own bit reversal. From n = 4 up, an index has a low bit, a
    // high bit and middle bits between them, and the swaps below rely on that.
    if (n < 4) return;
    uint8_t* base = static_cast<uint8_t*>(data);
    auto swap = [base](int64_t a, int64_t b) {
        uint8_t tmp[Bytes];
        std::memcpy(tmp, base + a * Bytes, Bytes);
        std::memcpy(base + a * Bytes, base + b * Bytes, Bytes);
        std::memcpy(base + b * Bytes, tmp, Bytes);
    };
    const int64_t h = n / 2;
    const int32_t* w = list;
    // Each pair names two middle-bit patterns that are reverses of each other, stored as twice the
    // element index. The four swaps cover the settings of the outer bits, which trade places: with
    // n = 16 the entries 4, 8 give a = 2, b = 4 and the swaps 2-4, 3-12, 10-5 and 11-13.
    for (; w[0] != 0; w += 2) {
        const int64_t a = w[0] / 2;
        const int64_t b = w[1] / 2;
        swap(a, b);
        swap(a + 1, h + b);
        swap(h + a, b + 1);
        swap(h + a + 1, h + b + 1);
    }
    // The zero that ends the pairs is also the first self-reversed middle pattern, so the body
    // must run before the test. Only the two indices with unequal outer bits move: for n = 8, a =
    // 0 swaps 1 and 4, and an entry of 4 swaps 3 and 6.
    do {
        const int64_t a = w[0] / 2;
        swap(a + 1, h + a);
        ++w;
    } while (w[0] != 0);
}

// The definition sits in this source file, so other translation units can link only to the sizes
// instantiated here: a complex float (8) and a complex double (16).
template void swapListReorder<8>(void*, int64_t, const int32_t*);
template void swapListReorder<16>(void*, int64_t, const int32_t*);

}  // namespace fftplan
}  // namespace tvx

namespace {

using namespace tvx::fftplan;

// Ties an element type to its spec layout and to the first index of the level tables. Both specs
// use the same names for the fields written here, so one template body serves both despite their
// different offsets.
template <typename T>
struct Flavour;

template <>
struct Flavour<float> {
    typedef DspFftSpecHeader_f32 Spec;
    static constexpr int kPrecision = kDspFftPrecision_f32;
};

template <>
struct Flavour<double> {
    typedef DspFftSplitSpec_f64 Spec;
    static constexpr int kPrecision = kDspFftPrecision_f64;
};

typedef uint8_t* (*TwiddleBuilder_f32)(int32_t, const float*, uint32_t, void*);
typedef uint8_t* (*TwiddleBuilder_f64)(int32_t, const double*, uint32_t, void*);

template <typename T>
struct Builders;

template <>
struct Builders<float> {
    typedef TwiddleBuilder_f32 Fn;
};

template <>
struct Builders<double> {
    typedef TwiddleBuilder_f64 Fn;
};

// What one level's plan needs beyond the split table and level constants.
template <typename T>
struct Level {
    // Second index of the split and constants tables, so it must equal the row's position in
    // kLevels_f32 or kLevels_f64.
    int level;
    typename Builders<T>::Fn twiddles;  // leaf / base-order table builder
    int lanes;                          // W of the column-pass blocks (levels 1-6)
    bool swapListBelowTiled;            // double level 3: swap list, not index table
    bool singleColumns;                 // double level 3: one column per value, all radix 4

    const DspFftSplitTable& table() const { return kDspFftSplitTables[Flavour<T>::kPrecision][level]; }
    const DspFftPlanLevel& constants() const { return kDspFftPlanLevels[Flavour<T>::kPrecision][level]; }
};

// Keeps the largest need, not the sum. The leaf and base branches assign workBytes outright, so
// raising has to come after them.
void raiseWork(int32_t* workBytes, int64_t need) {
    if (static_cast<int32_t>(need) > *workBytes) *workBytes = static_cast<int32_t>(need);
}

// N/4 pairs w(k, N), k = 0..N/4-1, interleaved; returns the aligned end.
template <typename T>
uint8_t* writeBasePairs(int32_t order, const T* sine, uint32_t sineOrder, uint8_t* out) {
    T* p = reinterpret_cast<T*>(out);
    // k stays below N/4, so twiddleAt takes its first branch throughout. Order 12 gives 1024
    // pairs, 8192 bytes in float.
    const uint64_t count = (uint64_t(1) << order) / 4;
    for (uint64_t k = 0; k < count; ++k, p += 2) twiddleAt(sine, sineOrder, k, order, p, p + 1);
    return alignUp64(p);
}

// Level 0: four-step middle twiddles of one depth, groups of four columns.
template <typename T>
uint8_t* recursiveLevel0(const Level<T>& lv, typename Flavour<T>::Spec* spec, int32_t o, const T* sine,
                         uint32_t sineOrder, int32_t depth, uint8_t* cursor, uint8_t* scratch) {
    const int32_t s = lv.table().splitOrder[o];
    const int32_t ro = o - s;
    const int64_t M = int64_t(1) << s;
    const int64_t R = int64_t(1) << ro;
    const int64_t N = int64_t(1) << o;
    constexpr int64_t e = 2 * sizeof(T);

    // A remaining order up to 10 gets one direct table. A larger one that splits again recurses;
    // one that does not gets the order-10 table plus base pairs of its own order.
    if (ro <= 10) {
        spec->twiddles = cursor;
        cursor = lv.twiddles(ro, sine, sineOrder, cursor);
        spec->workBytes = 0;
    } else if (lv.table().splitOrder[ro] != 0) {
        cursor = recursiveLevel0(lv, spec, ro, sine, sineOrder, depth + 1, cursor, scratch);
    } else {
        spec->twiddles = cursor;
        cursor = lv.twiddles(10, sine, sineOrder, cursor);
        spec->baseTwiddles = cursor;
        cursor = writeBasePairs(ro, sine, sineOrder, cursor);
        spec->workBytes = 0;
    }
    spec->depthColumnTwiddles[depth] = cursor;
    cursor = lv.twiddles(s, sine, sineOrder, cursor);
    T* table = reinterpret_cast<T*>(cursor);
    spec->depthTwiddles[depth] = cursor;

    // Scratch holds four rows of M elements and, right behind them, the swap list of order s. Any
    // recursive call above has returned by now, so each depth can reuse the same memory from its
    // start.
    T* rows = reinterpret_cast<T*>(scratch);
    int32_t* list = reinterpret_cast<int32_t*>(scratch + 4 * e * M);
    buildSwapList(s, list);
    // Group g covers columns 4g to 4g + 3, and row q holds w((4g + q) * k, N). The exponent stays
    // below R * M = N, as twiddleAt requires.
    for (int64_t g = 0; g < R / 4; ++g) {
        for (int64_t q = 0; q < 4; ++q) {
            T* row = rows + 2 * M * q;
            for (int64_t k = 0; k < M; ++k)
                twiddleAt(sine, sineOrder, uint64_t((4 * g + q) * k), o, row + 2 * k, row + 2 * k + 1);
            // Puts k in bit-reversed order: with M = 8, entry 1 then holds the power for k = 4.
            swapListReorder<e>(row, M, list);
        }
        // Transposes the rows, so the table gives four neighbouring columns for one j, then for
        // the next. R / 4 groups of 4 * M elements make up the N elements that the return value
        // steps over.
        for (int64_t j = 0; j < M; ++j) {
            for (int64_t q = 0; q < 4; ++q) {
                table[0] = rows[2 * M * q + 2 * j];
                table[1] = rows[2 * M * q + 2 * j + 1];
                table += 2;
            }
        }
    }
    raiseWork(&spec->workBytes, 4 * e * M);
    return static_cast<uint8_t*>(spec->depthTwiddles[depth]) + e * N;
}

// Levels 1 to 6: the stage twiddles of the column passes, chunk by chunk.
template <typename T>
uint8_t* recursiveUpper(const Level<T>& lv, typename Flavour<T>::Spec* spec, int32_t o, const T* sine,
                        uint32_t sineOrder, int32_t depth, uint8_t* cursor, uint8_t* scratch) {
    const int32_t s = lv.table().splitOrder[o];
    const int32_t B = lv.table().chunkOrder[o];
    const int32_t ro = o - s;
    const int64_t R = int64_t(1) << ro;
    const int64_t N = int64_t(1) << o;
    const int64_t K = int64_t(1) << (B - s);  // columns per chunk
    constexpr int64_t e = 2 * sizeof(T);

    // The leaf sets the starting work need of R elements, or zero with single columns; the depths
    // above can only raise it.
    if (ro < lv.constants().leafBelow) {
        spec->twiddles = cursor;
        cursor = lv.twiddles(ro, sine, sineOrder, cursor);
        spec->workBytes = lv.singleColumns ? 0 : static_cast<int32_t>(roundUp64(uint32_t(e * R)));
    } else {
        cursor = recursiveUpper(lv, spec, ro, sine, sineOrder, depth + 1, cursor, scratch);
    }
    spec->depthTwiddles[depth] = cursor;
    T* p = reinterpret_cast<T*>(cursor);
    const int64_t W = lv.singleColumns ? 1 : lv.lanes;

    // All stages of one chunk are written before the next chunk starts, so a chunk's twiddles lie
    // together. R must be a multiple of K, and K of W, or columns would be missed or overrun.
    for (int64_t c0 = 0; c0 < R; c0 += K) {
        int32_t L = ro;
        int64_t span = 1;
        while (L < o) {
            const int32_t rem = o - L;
            // The final radix-4 stage stores only powers 1 and 2, for the first half of the spans.
            // The rest can be derived: w(3j) = w(j) * w(2j), and the second half shifts j by 2^o /
            // 8, an eighth of a turn.
            const bool last = rem == 2 && !lv.singleColumns;
            // Radix 4 at remainder 4 avoids leaving a single order, for which there is no stage.
            // Five orders go 8, 4; eight go 8, 8, 4.
            const int32_t radix = (lv.singleColumns || rem == 2 || rem == 4 || rem == 6) ? 4 : 8;
            const int32_t powers = last ? 2 : radix - 1;
            const int64_t spans = last ? span / 2 : span;
            const int32_t lengthOrder = L + (radix == 8 ? 3 : 2);
            for (int64_t t = 0; t < spans; ++t) {
                for (int64_t g = 0; g < K / W; ++g) {
                    for (int32_t m = 1; m <= powers; ++m) {
                        for (int64_t q = 0; q < W; ++q) {
                            // With t < span and the column below R, j stays below 2^L, so m * j
                            // stays below 2^lengthOrder, the range twiddleAt needs.
                            const uint64_t j = uint64_t(c0 + W * g + q + R * t);
                            if (W == 1)
                                twiddleAt(sine, sineOrder, m * j, lengthOrder, p, p + 1);
                            else
                                twiddleAt(sine, sineOrder, m * j, lengthOrder, p + q, p + W + q);
                        }
                        p += 2 * W;
                    }
                }
            }
            span *= radix;
            L = lengthOrder;
        }
    }
    raiseWork(&spec->workBytes, e * (int64_t(1) << B));
    // With a short final stage the passes write N/2 - R elements, so half of N is enough. For R =
    // 1024 and s = 5 that is 7168 + 8192 = 15360 of 16384. Single columns store every power, N - R
    // elements, and need the full size.
    const int64_t reserve = lv.singleColumns ? e * N : (e / 2) * N;
    return static_cast<uint8_t*>(spec->depthTwiddles[depth]) + reserve;
}

// Order o must have a nonzero split; with zero, ro would equal o and the upper levels could
// recurse without end. depth indexes arrays of kDspFftDepthSlots entries, so the split tables have
// to reach a leaf by depth 2.
template <typename T>
uint8_t* recursive(const Level<T>& lv, typename Flavour<T>::Spec* spec, int32_t o, const T* sine,
                   uint32_t sineOrder, int32_t depth, uint8_t* cursor, uint8_t* scratch) {
    if (lv.level == 0) return recursiveLevel0(lv, spec, o, sine, sineOrder, depth, cursor, scratch);
    return recursiveUpper(lv, spec, o, sine, sineOrder, depth, cursor, scratch);
}

template <typename T>
uint8_t* planInit(const Level<T>& lv, typename Flavour<T>::Spec* spec, int32_t order, const T* sine,
                  int32_t sineOrder, int32_t* list, void* initFree) {
    const DspFftPlanLevel& c = lv.constants();
    constexpr int64_t e = 2 * sizeof(T);
    uint8_t* end;
    // planSizes uses the same tiledFrom boundary to budget the list, so a change to this choice
    // must be made there too.
    if (lv.level == 0 || (order < c.tiledFrom && lv.swapListBelowTiled))
        end = buildSwapList(order, list);
    else if (order < c.tiledFrom)
        end = buildIndexTable(order, list);
    else
        end = buildTiledLists(order, c.tileOrder, list);

    if (lv.table().splitOrder[order] != 0) {
        end = recursive(lv, spec, order, sine, uint32_t(sineOrder), 0, end, static_cast<uint8_t*>(initFree));
    } else {
        spec->twiddles = end;
        end = lv.twiddles(c.baseOrder, sine, uint32_t(sineOrder), end);
        spec->baseTwiddles = end;
        end = writeBasePairs(order, sine, uint32_t(sineOrder), end);
        spec->workBytes = (lv.level == 0 || lv.singleColumns) ? 0 : static_cast<int32_t>(e << c.baseOrder);
    }
    // Comes last because both branches above set workBytes afresh and would discard an earlier
    // minimum.
    if (lv.level != 0 && order >= c.tiledFrom) raiseWork(&spec->workBytes, c.tiledMinWork);
    return end;
}

// Lanes count elements of T: 4 floats fill 16 bytes, 8 fill 32. Level 0 leaves the field 0 because
// recursiveLevel0 does not read it. Level 2 shares the builder of level 4.
const Level<float> kLevels_f32[kDspLevelCount] = {
    {0, dspFftBuildTwiddles_f32_L0, 0, false, false}, {1, dspFftBuildTwiddles_f32_L1, 4, false, false},
    {2, dspFftBuildTwiddles_f32_L4, 4, false, false}, {3, dspFftBuildTwiddles_f32_L3, 4, false, false},
    {4, dspFftBuildTwiddles_f32_L4, 4, false, false}, {5, dspFftBuildTwiddles_f32_L5, 8, false, false},
    {6, dspFftBuildTwiddles_f32_L6, 8, false, false},
};

// Here level 4 shares the builder of level 2, and level 3 alone sets both flags.
const Level<double> kLevels_f64[kDspLevelCount] = {
    {0, dspFftBuildTwiddles_f64_L0, 0, false, false}, {1, dspFftBuildTwiddles_f64_L1, 2, false, false},
    {2, dspFftBuildTwiddles_f64_L2, 2, false, false}, {3, dspFftBuildTwiddles_f64_L3, 1, true, true},
    {4, dspFftBuildTwiddles_f64_L2, 2, false, false}, {5, dspFftBuildTwiddles_f64_L5, 4, false, false},
    {6, dspFftBuildTwiddles_f64_L6, 4, false, false},
};

DspStatus planZero(void* dst, int32_t bytes) {
    if (dst == nullptr) return kDspErrNullPointer;
    if (bytes < 1) return kDspErrBadLength;
    std::memset(dst, 0, static_cast<size_t>(bytes));
    return kDspOk;
}

}  // namespace

extern "C" {

// L is pasted onto the exported names while n picks the level row, so the two have to agree. The
// recursive variants start at the given depth, cursor and scratch, and write no bit-reversal list.
#define TVX_FFT_PLAN_MEMBERS(L, n)                                                                         \
    DspStatus dspFftPlanZero_##L(void* dst, int32_t bytes) { return planZero(dst, bytes); }                 \
    uint8_t* dspFftPlanInit_f32_##L(DspFftSpecHeader_f32* spec, int32_t order, const float* sine,           \
                                    int32_t sineOrder, int32_t* list, void* initFree) {                     \
        return planInit(kLevels_f32[n], spec, order, sine, sineOrder, list, initFree);                      \
    }                                                                                                       \
    uint8_t* dspFftPlanInit_f64_##L(DspFftSplitSpec_f64* spec, int32_t order, const double* sine,           \
                                    int32_t sineOrder, int32_t* list, void* initFree) {                     \
        return planInit(kLevels_f64[n], spec, order, sine, sineOrder, list, initFree);                      \
    }                                                                                                       \
    uint8_t* dspFftPlanInitRecursive_f32_##L(DspFftSpecHeader_f32* spec, int32_t order, const float* sine,  \
                                             uint32_t sineOrder, int32_t depth, uint8_t* cursor,            \
                                             uint8_t* scratch) {                                            \
        return recursive(kLevels_f32[n], spec, order, sine, sineOrder, depth, cursor, scratch);             \
    }                                                                                                       \
    uint8_t* dspFftPlanInitRecursive_f64_##L(DspFftSplitSpec_f64* spec, int32_t order, const double* sine,  \
                                             uint32_t sineOrder, int32_t depth, uint8_t* cursor,            \
                                             uint8_t* scratch) {                                            \
        return recursive(kLevels_f64[n], spec, order, sine, sineOrder, depth, cursor, scratch);             \
    }
TVX_FFT_PLAN_MEMBERS(L0, 0)
TVX_FFT_PLAN_MEMBERS(L1, 1)
TVX_FFT_PLAN_MEMBERS(L2, 2)
TVX_FFT_PLAN_MEMBERS(L3, 3)
TVX_FFT_PLAN_MEMBERS(L4, 4)
TVX_FFT_PLAN_MEMBERS(L5, 5)
TVX_FFT_PLAN_MEMBERS(L6, 6)
#undef TVX_FFT_PLAN_MEMBERS

}  // extern "C"
