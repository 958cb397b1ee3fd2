// Level-1 bit-reversal family: the block family driven by the index table
// (4x4 squares of elements transposed with bit-reversed coordinates) and the
// pair family driven by the swap-pair list. Elements move as raw bytes.
#include <cstring>
#include <utility>

#include <pmmintrin.h>

#include "DspLib/FFTSingle/Complex/DspFftComplex.h"

namespace tvx {
namespace fft_l1_bitrev {
namespace {

template <size_t E>
struct Elem {
    uint8_t b[E];
};

constexpr int kR2[4] = {0, 2, 1, 3};

// Square of block k: element (q, t) = q Q + 4k + t. Element (q, t) of block
// k lands at (r(t), r(q)) of block p.
template <size_t E>
void loadSquare(const Elem<E>* d, int64_t Q, int64_t k, Elem<E> (*sq)[4]) {
    for (int q = 0; q < 4; ++q)
        for (int t = 0; t < 4; ++t) sq[q][t] = d[q * Q + 4 * k + t];
}
template <size_t E>
void storeSquareTransposed(Elem<E>* d, int64_t Q, int64_t p, Elem<E> (*sq)[4]) {
    for (int q = 0; q < 4; ++q)
        for (int t = 0; t < 4; ++t) d[kR2[t] * Q + 4 * p + kR2[q]] = sq[q][t];
}

template <size_t E>
void blockInPlace(void* data, int64_t n, const int32_t* table) {
    Elem<E>* d = static_cast<Elem<E>*>(data);
    if (n == 8) {
        std::swap(d[1], d[4]);
        std::swap(d[3], d[6]);
        return;
    }
    const int64_t Q = n / 4, B = n / 16;
    for (int64_t k = B - 1; k >= 0; --k) {
        const int64_t p = table[k] / 8;
        if (p < k) continue;
        Elem<E> a[4][4], b[4][4];
        loadSquare(d, Q, k, a);
        if (p > k) {
            loadSquare(d, Q, p, b);
            storeSquareTransposed(d, Q, k, b);
        }
        storeSquareTransposed(d, Q, p, a);
    }
}

template <size_t E>
void blockCopy(const void* src, void* dst, int64_t n, const int32_t* table) {
    const Elem<E>* s = static_cast<const Elem<E>*>(src);
    Elem<E>* d = static_cast<Elem<E>*>(dst);
    if (n == 8) {
        static const int kPerm[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (int i = 0; i < 8; ++i) d[i] = s[kPerm[i]];
        return;
    }
    const int64_t Q = n / 4, B = n / 16;
    for (int64_t k = B - 1; k >= 0; --k) {
        Elem<E> a[4][4];
        loadSquare(s, Q, k, a);
        storeSquareTransposed(d, Q, table[k] / 8, a);
    }
}

// Floats: a square as four vectors (one per quarter), transposed in
// registers. Loading the quarters in the order 0, 2, 1, 3 makes column t of
// the transpose hold the four values of quarter r(t) of the target block in
// their order.
struct Square {
    __m128 c[4];
};

inline Square loadFloatSquare(const float* d, int64_t Q, int64_t k) {
    Square s{{_mm_loadu_ps(d + 4 * k), _mm_loadu_ps(d + 2 * Q + 4 * k), _mm_loadu_ps(d + Q + 4 * k),
              _mm_loadu_ps(d + 3 * Q + 4 * k)}};
    _MM_TRANSPOSE4_PS(s.c[0], s.c[1], s.c[2], s.c[3]);
    return s;
}

inline void storeFloatSquare(float* d, int64_t Q, int64_t p, const Square& s) {
    for (int t = 0; t < 4; ++t) _mm_storeu_ps(d + kR2[t] * Q + 4 * p, s.c[t]);
}

void floatBlockInPlace(float* d, int64_t n, const int32_t* table) {
    if (n == 8) {
        std::swap(d[1], d[4]);
        std::swap(d[3], d[6]);
        return;
    }
    const int64_t Q = n / 4, B = n / 16;
    for (int64_t k = B - 1; k >= 0; --k) {
        const int64_t p = table[k] / 8;
        if (p < k) continue;
        const Square a = loadFloatSquare(d, Q, k);
        if (p > k) storeFloatSquare(d, Q, k, loadFloatSquare(d, Q, p));
        storeFloatSquare(d, Q, p, a);
    }
}

void floatBlockCopy(const float* s, float* d, int64_t n, const int32_t* table) {
    if (n == 8) {
        static const int kPerm[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (int i = 0; i < 8; ++i) d[i] = s[kPerm[i]];
        return;
    }
    const int64_t Q = n / 4, B = n / 16;
    for (int64_t k = B - 1; k >= 0; --k) storeFloatSquare(d, Q, table[k] / 8, loadFloatSquare(s, Q, k));
}

template <size_t E>
void pairsInPlace(void* data, int64_t n, const int32_t* list) {
    if (n < 4) return;
    Elem<E>* d = static_cast<Elem<E>*>(data);
    const int64_t h = n / 2;
    const int32_t* w = list;
    for (; w[0] != 0; w += 2) {
        const int64_t a = w[0] / 2, b = w[1] / 2;
        std::swap(d[a], d[b]);
        std::swap(d[a + 1], d[h + b]);
        std::swap(d[h + a], d[b + 1]);
        std::swap(d[h + a + 1], d[h + b + 1]);
    }
    do {
        const int64_t a = w[0] / 2;
        std::swap(d[a + 1], d[h + a]);
        ++w;
    } while (w[0] != 0);
}

}  // namespace
}  // namespace fft_l1_bitrev
}  // namespace tvx

using namespace tvx::fft_l1_bitrev;

extern "C" {

void dspFftBitRevInPlace_f32_L1(float* data, int64_t n, const int32_t* table) { floatBlockInPlace(data, n, table); }
void dspFftBitRevCopy_f32_L1(const float* src, float* dst, int64_t n, const int32_t* table) {
    floatBlockCopy(src, dst, n, table);
}
void dspFftBitRevInPlace_c32_L1(float* data, int64_t n, const int32_t* table) { blockInPlace<8>(data, n, table); }
void dspFftBitRevCopy_c32_L1(const float* src, float* dst, int64_t n, const int32_t* table) {
    blockCopy<8>(src, dst, n, table);
}
void dspFftBitRevInPlace_f64_L1(double* data, int64_t n, const int32_t* table) { blockInPlace<8>(data, n, table); }
void dspFftBitRevCopy_f64_L1(const double* src, double* dst, int64_t n, const int32_t* table) {
    blockCopy<8>(src, dst, n, table);
}
void dspFftBitRevSwap_f32_L1(float* data, int64_t n, const int32_t* list) { pairsInPlace<4>(data, n, list); }
void dspFftBitRevSwap_c32_L1(float* data, int64_t n, const int32_t* list) { pairsInPlace<8>(data, n, list); }
void dspFftBitRevSwap_f64_L1(double* data, int64_t n, const int32_t* list) { pairsInPlace<8>(data, n, list); }

}  // extern "C"
