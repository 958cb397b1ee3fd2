// Bit-reversal lists. M = 2^(p-2); rev(i) reverses the p - 2 low bits of i.
//   DspFftBitRevSwapList (M + 1 words): the pairs 4i, 4rev(i) for i < rev(i)
//     in ascending i, a 0, the fixed points 4i (i > 0) from word M - 1
//     downward in ascending i, and a closing 0 at word M.
//   DspFftBitRevTable (M + 1 words): 0, 2rev(1), ..., 2rev(M - 1), 0.
//   DspFftTiledBitRevLists: 2^(p-2k) row words rev'(b) << k, then the swap
//     list of order 2k.
#include "DspLib/FFTSingle/DspFftPlanInternal.h"

namespace tvx {
namespace fftplan {

namespace {

// Counts i up from 1 while keeping rev(i) over `bits` bits: from h = 2^(bits-1),
// take h off the previous reversed value while h is not above it, then add h.
struct ReversedCounter {
    uint32_t half;
    uint32_t value = 0;
    explicit ReversedCounter(int bits) : half(bits > 0 ? 1u << (bits - 1) : 0u) {}
    uint32_t next() {
        uint32_t h = half;
        while (h != 0 && h <= value) {
            value -= h;
            h >>= 1;
        }
        value += h;
        return value;
    }
};

}  // namespace

uint8_t* buildSwapList(int32_t order, int32_t* list) {
    if (order < 2) return reinterpret_cast<uint8_t*>(list);
    const int32_t M = 1 << (order - 2);
    ReversedCounter rev(order - 2);
    int32_t f = 0;
    int32_t g = M - 1;
    for (int32_t i = 1; i < M; ++i) {
        const int32_t j = static_cast<int32_t>(rev.next());
        if (i < j) {
            list[f] = 4 * i;
            list[f + 1] = 4 * j;
            f += 2;
        } else if (i == j) {
            list[g--] = 4 * i;
        }
    }
    list[f] = 0;
    list[M] = 0;
    return alignUp64(list + M + 1);
}

uint8_t* buildIndexTable(int32_t order, int32_t* table) {
    if (order < 2) return reinterpret_cast<uint8_t*>(table);
    const int32_t M = 1 << (order - 2);
    ReversedCounter rev(order - 2);
    for (int32_t i = 1; i < M; ++i) table[i] = static_cast<int32_t>(2 * rev.next());
    table[0] = 0;
    table[M] = 0;
    return alignUp64(table + M + 1);
}

uint8_t* buildTiledLists(int32_t order, int32_t k, int32_t* lists) {
    const int32_t rowBits = order - 2 * k;
    const int32_t rows = 1 << rowBits;
    ReversedCounter rev(rowBits);
    lists[0] = 0;
    for (int32_t b = 1; b < rows; ++b) lists[b] = static_cast<int32_t>(rev.next() << k);
    return buildSwapList(2 * k, lists + rows);
}

}  // namespace fftplan
}  // namespace tvx

using namespace tvx::fftplan;

extern "C" {

uint8_t* dspFftBuildBitRevSwapList_L0(int32_t order, int32_t* list) { return buildSwapList(order, list); }
uint8_t* dspFftBuildBitRevSwapList_L3(int32_t order, int32_t* list) { return buildSwapList(order, list); }
uint8_t* dspFftBuildBitRevSwapList_L5(int32_t order, int32_t* list) { return buildSwapList(order, list); }
uint8_t* dspFftBuildBitRevSwapList_L6(int32_t order, int32_t* list) { return buildSwapList(order, list); }
uint8_t* dspFftBuildBitRevTable_L1(int32_t order, int32_t* table) { return buildIndexTable(order, table); }
uint8_t* dspFftBuildBitRevTable_L3(int32_t order, int32_t* table) { return buildIndexTable(order, table); }
uint8_t* dspFftBuildBitRevTable_L6(int32_t order, int32_t* table) { return buildIndexTable(order, table); }
uint8_t* dspFftBuildTiledBitRevLists_L1(int32_t order, int32_t k, int32_t* lists) { return buildTiledLists(order, k, lists); }
uint8_t* dspFftBuildTiledBitRevLists_L3(int32_t order, int32_t k, int32_t* lists) { return buildTiledLists(order, k, lists); }
uint8_t* dspFftBuildTiledBitRevLists_L5(int32_t order, int32_t k, int32_t* lists) { return buildTiledLists(order, k, lists); }
uint8_t* dspFftBuildTiledBitRevLists_L6(int32_t order, int32_t k, int32_t* lists) { return buildTiledLists(order, k, lists); }

}  // extern "C"
