// Bit counts of quantised spectral lines over the spectral Huffman codebooks,
// and the quantiser's truncating kernels. Codeword lengths come from the AAC
// decoder's codebook data, so encoder and decoder share one set of tables.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_bits.h"

#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACCodebooks.h"

#include <algorithm>
#include <cstdlib>
#include <emmintrin.h>

namespace {

constexpr int32_t kMaxEscapeValue = 8191;

int32_t CodewordLength(unsigned codebook, int index)
{
    return GetAACCodebookData(codebook)->lengths[index];
}

// Length of a unit of values in a codebook, without sign bits. Values are
// clamped into the codebook's range so that no index leaves its table.
int32_t UnitLength(unsigned codebook, const int* values)
{
    const AACCodebookData* data = GetAACCodebookData(codebook);
    const int largest = data->largestValue;
    int v[4];
    for (int i = 0; i < data->dimension; ++i) {
        v[i] = data->isSigned ? std::max(-largest, std::min(largest, values[i]))
                              : std::min(largest, std::abs(values[i]));
    }
    return data->lengths[AACCodebookIndex(codebook, v)];
}

int32_t SignBits(const int* values, int count)
{
    int32_t s = 0;
    for (int i = 0; i < count; ++i) {
        s += values[i] != 0;
    }
    return s;
}

// The codeword lengths of spectral codebooks 1 to 11 by index.
const uint8_t* const* SpectralLengths()
{
    static const uint8_t* const* sLengths = [] {
        static const uint8_t* lengths[12] = {};
        for (unsigned cb = 1; cb <= 11; ++cb) {
            lengths[cb] = GetAACCodebookData(cb)->lengths;
        }
        return lengths;
    }();
    return sLengths;
}

// UnitLength with the codebook's shape as constants (dimension, signed
// values, largest value: those of the codebook data), for the counting loop.
template <int Dimension, bool Signed, int Largest>
inline int32_t UnitLengthOf(const uint8_t* lengths, const int* values)
{
    constexpr int low = Signed ? -Largest : 0;
    constexpr int radix = Largest - low + 1;
    int index = 0;
    for (int i = 0; i < Dimension; ++i) {
        const int c = Signed ? std::max(-Largest, std::min(Largest, values[i])) : std::min(Largest, std::abs(values[i]));
        index = index * radix + (c - low);
    }
    return lengths[index];
}

int32_t Saturate(int64_t bits)
{
    return bits >= kInvalidCodebookBits ? kInvalidCodebookBits : int32_t(bits);
}

// Value i of a stretch, zero past its end (a partial unit counts as padded).
inline int ValueAt(const int32_t* values, int32_t n, int32_t i)
{
    return i < n ? values[i] : 0;
}

// One search group of the combined table: the codebook pair it chooses
// between, unit size, range and the word offsets of its signed and
// magnitude blocks (centre of the signed block, strides per value).
struct SearchGroup {
    int32_t oddCodebook;
    int32_t dimension;
    int32_t range;
    int32_t signedCentre;
    int32_t signedStride[4];
    int32_t magnitudeBase;
    int32_t magnitudeStride[4];
};

constexpr SearchGroup kGroups[6] = {
    {1, 4, 1, 40, {27, 9, 3, 1}, 3359, {8, 4, 2, 1}},
    {3, 4, 2, 393, {125, 25, 5, 1}, 3375, {27, 9, 3, 1}},
    {5, 2, 4, 746, {9, 1, 0, 0}, 3456, {5, 1, 0, 0}},
    {7, 2, 7, 899, {15, 1, 0, 0}, 3481, {8, 1, 0, 0}},
    {9, 2, 12, 1324, {25, 1, 0, 0}, 3545, {13, 1, 0, 0}},
    {11, 2, 16, 2181, {33, 1, 0, 0}, 3714, {17, 1, 0, 0}},
};

int32_t GroupIndexForMagnitude(int32_t m)
{
    if (m <= 1) {
        return 0;
    }
    if (m == 2) {
        return 1;
    }
    if (m <= 4) {
        return 2;
    }
    if (m <= 7) {
        return 3;
    }
    if (m <= 12) {
        return 4;
    }
    return 5;
}

struct UnitSums {
    int64_t high = 0;
    int64_t low = 0;
    int64_t single = 0;
};

// The units of a stretch through one search group's block of the table, with
// the group's shape as constants so that the unit loop unrolls.
template <int G, bool Signed, bool Escapes>
UnitSums SumGroupUnits(const int32_t* table, const int32_t* values, int32_t n)
{
    constexpr SearchGroup g = kGroups[G];
    UnitSums sums;
    for (int32_t i = 0; i < n; i += g.dimension) {
        int32_t word = Signed ? g.signedCentre : g.magnitudeBase;
        for (int32_t k = 0; k < g.dimension; ++k) {
            const int v = ValueAt(values, n, i + k);
            const int a = std::abs(v);
            if (Escapes) {
                sums.single += EscapeBits(a);
            }
            const int c = Signed ? std::max(-g.range, std::min(g.range, v)) : std::min(g.range, a);
            word += c * (Signed ? g.signedStride[k] : g.magnitudeStride[k]);
        }
        const uint32_t w = uint32_t(table[word]);
        sums.high += w >> 16;
        sums.low += w & 0xFFFF;
        sums.single += w;
    }
    return sums;
}

template <bool Signed>
UnitSums SumUnits(int32_t group, bool escapes, const int32_t* table, const int32_t* values, int32_t n)
{
    switch (group) {
    case 0: return SumGroupUnits<0, Signed, false>(table, values, n);
    case 1: return SumGroupUnits<1, Signed, false>(table, values, n);
    case 2: return SumGroupUnits<2, Signed, false>(table, values, n);
    case 3: return SumGroupUnits<3, Signed, false>(table, values, n);
    case 4: return SumGroupUnits<4, Signed, false>(table, values, n);
    default:
        return escapes ? SumGroupUnits<5, Signed, true>(table, values, n)
                       : SumGroupUnits<5, Signed, false>(table, values, n);
    }
}

void SearchTable(const int32_t* table, const int32_t* values, int32_t n, int32_t m, bool isSigned, int32_t* bits,
                 int32_t* codebook)
{
    if (m <= 0) {
        *bits = 0;
        *codebook = 0;
        return;
    }
    *bits = kInvalidCodebookBits;
    const int32_t group = GroupIndexForMagnitude(m);
    const SearchGroup& g = kGroups[group];
    const bool escapes = m >= 16;
    if (n < 0 || (!isSigned && n % g.dimension != 0) || (g.oddCodebook == 11 && n % 2 != 0)) {
        return;
    }
    const UnitSums sums = isSigned ? SumUnits<true>(group, escapes, table, values, n)
                                   : SumUnits<false>(group, escapes, table, values, n);
    if (g.oddCodebook == 11) {
        *bits = Saturate(sums.single);
        *codebook = 11;
        return;
    }
    if (sums.high <= sums.low) {
        *bits = Saturate(sums.high);
        *codebook = g.oddCodebook;
    } else {
        *bits = Saturate(sums.low);
        *codebook = g.oddCodebook + 1;
    }
}

} // namespace

int32_t EscapeBits(int32_t magnitude)
{
    const int32_t v = std::min(std::abs(magnitude), kMaxEscapeValue);
    if (v < 16) {
        return 0;
    }
    const int32_t log2v = 31 - __builtin_clz(uint32_t(v));
    return 2 * log2v - 3;
}

void BuildHuffmanBitTable(int32_t* table)
{
    auto pairWord = [](unsigned odd, const int* v, int32_t extra) {
        return int32_t(uint32_t(UnitLength(odd, v) + extra) << 16 | uint32_t(UnitLength(odd + 1, v) + extra));
    };
    int32_t w = 0;
    int v[4];
    // Signed quadruples in -1..1 (codebooks 1, 2) and -2..2 (3, 4 with signs).
    for (int range = 1; range <= 2; ++range) {
        const unsigned odd = range == 1 ? 1 : 3;
        for (v[0] = -range; v[0] <= range; ++v[0])
            for (v[1] = -range; v[1] <= range; ++v[1])
                for (v[2] = -range; v[2] <= range; ++v[2])
                    for (v[3] = -range; v[3] <= range; ++v[3]) {
                        table[w++] = pairWord(odd, v, odd == 1 ? 0 : SignBits(v, 4));
                    }
    }
    // Signed pairs in -4..4 (5, 6), -7..7 (7, 8), -12..12 (9, 10), -16..16 (11).
    const int pairRanges[4] = {4, 7, 12, 16};
    for (int p = 0; p < 4; ++p) {
        const int range = pairRanges[p];
        const unsigned odd = unsigned(5 + 2 * p);
        for (v[0] = -range; v[0] <= range; ++v[0])
            for (v[1] = -range; v[1] <= range; ++v[1]) {
                if (odd == 11) {
                    table[w++] = UnitLength(11, v) + SignBits(v, 2);
                } else {
                    table[w++] = pairWord(odd, v, odd == 5 ? 0 : SignBits(v, 2));
                }
            }
    }
    // Scale-factor deltas -60..60.
    for (int d = 0; d < 121; ++d) {
        table[w++] = CodewordLength(0, d);
    }
    // Escape bits by magnitude / 16.
    for (int k = 0; k < 512; ++k) {
        table[w++] = EscapeBits(16 * k);
    }
    // Magnitude quadruples 0..1: the longest codebook 1 and 2 lengths over
    // the sign patterns.
    for (int bitsOfQuad = 0; bitsOfQuad < 16; ++bitsOfQuad) {
        int32_t longest1 = 0, longest2 = 0;
        for (int signs = 0; signs < 16; ++signs) {
            for (int k = 0; k < 4; ++k) {
                const int a = (bitsOfQuad >> (3 - k)) & 1;
                v[k] = ((signs >> k) & 1) ? -a : a;
            }
            longest1 = std::max(longest1, UnitLength(1, v));
            longest2 = std::max(longest2, UnitLength(2, v));
        }
        table[w++] = int32_t(uint32_t(longest1) << 16 | uint32_t(longest2));
    }
    // Magnitude quadruples 0..2 (3, 4 with signs).
    for (v[0] = 0; v[0] <= 2; ++v[0])
        for (v[1] = 0; v[1] <= 2; ++v[1])
            for (v[2] = 0; v[2] <= 2; ++v[2])
                for (v[3] = 0; v[3] <= 2; ++v[3]) {
                    table[w++] = pairWord(3, v, SignBits(v, 4));
                }
    // Magnitude pairs 0..4: the longest codebook 5 and 6 lengths over signs.
    for (int a = 0; a <= 4; ++a)
        for (int b = 0; b <= 4; ++b) {
            int32_t longest5 = 0, longest6 = 0;
            for (int signs = 0; signs < 4; ++signs) {
                v[0] = (signs & 1) ? -a : a;
                v[1] = (signs & 2) ? -b : b;
                longest5 = std::max(longest5, UnitLength(5, v));
                longest6 = std::max(longest6, UnitLength(6, v));
            }
            table[w++] = int32_t(uint32_t(longest5) << 16 | uint32_t(longest6));
        }
    // Magnitude pairs 0..7 (7, 8), 0..12 (9, 10), 0..16 (11), with signs.
    const int magnitudeRanges[3] = {7, 12, 16};
    for (int p = 0; p < 3; ++p) {
        const int range = magnitudeRanges[p];
        const unsigned odd = unsigned(7 + 2 * p);
        for (v[0] = 0; v[0] <= range; ++v[0])
            for (v[1] = 0; v[1] <= range; ++v[1]) {
                table[w++] = odd == 11 ? UnitLength(11, v) + SignBits(v, 2) : pairWord(odd, v, SignBits(v, 2));
            }
    }
}

const int32_t* GetHuffmanBitTable()
{
    static const int32_t* sTable = [] {
        static int32_t words[kHuffmanBitTableWords];
        BuildHuffmanBitTable(words);
        return words;
    }();
    return sTable;
}

int32_t CountBandCodebookBits(const int32_t* values, int32_t n, int32_t m, int32_t* cost)
{
    cost[0] = m <= 0 ? 0 : kInvalidCodebookBits;
    for (int cb = 1; cb <= 11; ++cb) {
        cost[cb] = kInvalidCodebookBits;
    }
    if (n < 0) {
        n = 0;
    }
    if (m <= 0) {
        static const int32_t kZeroQuadCost[12] = {0, 1, 3, 1, 4, 2, 8, 2, 10, 2, 12, 8};
        const int32_t q = n >> 2;
        for (int cb = 1; cb <= 11; ++cb) {
            cost[cb] = kZeroQuadCost[cb] * q;
        }
        return cost[11];
    }
    // The lowest codebook able to code the largest magnitude, and the lines
    // counted: whole quadruples only for m = 1, padded units otherwise.
    int first;
    int32_t lines;
    if (m == 1) {
        first = 1;
        lines = n & ~3;
    } else if (m == 2) {
        first = 3;
        lines = (n + 3) & ~3;
    } else {
        first = m <= 4 ? 5 : m <= 7 ? 7 : m <= 12 ? 9 : 11;
        lines = (n + 1) & ~1;
    }
    // Only the codebooks from the first one are counted: the others cannot
    // code the band and keep their invalid cost.
    const uint8_t* const* len = SpectralLengths();
    int64_t sums[12] = {0};
    int v[4];
    for (int32_t i = 0; i < lines; i += 4) {
        for (int k = 0; k < 4; ++k) {
            v[k] = ValueAt(values, n, i + k);
        }
        const int unitsOfPairs = i + 2 < lines ? 2 : 1;
        if (first <= 4) {
            const int32_t signs = SignBits(v, 2 * unitsOfPairs);
            if (first == 1) {
                sums[1] += UnitLengthOf<4, true, 1>(len[1], v);
                sums[2] += UnitLengthOf<4, true, 1>(len[2], v);
            }
            sums[3] += UnitLengthOf<4, false, 2>(len[3], v) + signs;
            sums[4] += UnitLengthOf<4, false, 2>(len[4], v) + signs;
        }
        for (int p = 0; p < unitsOfPairs; ++p) {
            const int* pv = v + 2 * p;
            const int32_t pairSigns = SignBits(pv, 2);
            if (first <= 5) {
                sums[5] += UnitLengthOf<2, true, 4>(len[5], pv);
                sums[6] += UnitLengthOf<2, true, 4>(len[6], pv);
            }
            if (first <= 7) {
                sums[7] += UnitLengthOf<2, false, 7>(len[7], pv) + pairSigns;
                sums[8] += UnitLengthOf<2, false, 7>(len[8], pv) + pairSigns;
            }
            if (first <= 9) {
                sums[9] += UnitLengthOf<2, false, 12>(len[9], pv) + pairSigns;
                sums[10] += UnitLengthOf<2, false, 12>(len[10], pv) + pairSigns;
            }
            sums[11] += UnitLengthOf<2, false, 16>(len[11], pv) + pairSigns + EscapeBits(pv[0]) + EscapeBits(pv[1]);
        }
    }
    for (int cb = first; cb <= 11; ++cb) {
        cost[cb] = Saturate(sums[cb]);
    }
    return cost[11];
}

void FindBestCodebook(const int32_t* table, const int32_t* magnitudes, int32_t n, int32_t m, int32_t* bits,
                      int32_t* codebook)
{
    SearchTable(table, magnitudes, n, m, false, bits, codebook);
}

void FindBestCodebookSigned(const int32_t* table, const int32_t* values, int32_t n, int32_t m, int32_t* bits,
                            int32_t* codebook)
{
    SearchTable(table, values, n, m, true, bits, codebook);
}

namespace {

inline int32_t QuantizeOne(float offset, float gain, float s)
{
    const float x = gain * s + offset;
    if (!(x < 8191.0f)) {
        return kMaxEscapeValue;
    }
    if (!(x > -8191.0f)) {
        return -kMaxEscapeValue;
    }
    return int32_t(x);
}

} // namespace

namespace aacenc_l0 {

// Four lines per step: min and max keep the value in range (min returns its
// second operand for a NaN, as the plain form), then truncation.
inline void Quantize4(__m128 offset, __m128 gain, const float* source, int32_t* destination)
{
    __m128 x = _mm_add_ps(_mm_mul_ps(gain, _mm_loadu_ps(source)), offset);
    x = _mm_min_ps(x, _mm_set1_ps(8191.0f));
    x = _mm_max_ps(x, _mm_set1_ps(-8191.0f));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), _mm_cvttps_epi32(x));
}

} // namespace aacenc_l0

void QuantizeLines(float offset, float gain, const float* source, int32_t* destination, int32_t n)
{
    if (n <= 0) {
        return;
    }
    const int32_t head = n & 3;
    for (int32_t i = 0; i < head; ++i) {
        destination[i] = QuantizeOne(offset, gain, source[i]);
    }
    for (int32_t i = head; i < n; i += 4) {
        for (int32_t k = 0; k < 4; ++k) {
            destination[i + k] = QuantizeOne(offset, gain, source[i + k]);
        }
    }
}

void QuantizeLinesVector(float offset, float gain, const float* source, int32_t* destination, int32_t n)
{
    if (n <= 0) {
        return;
    }
    const __m128 o = _mm_set1_ps(offset), g = _mm_set1_ps(gain);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        aacenc_l0::Quantize4(o, g, source + i, destination + i);
    }
    for (; i < n; ++i) {
        destination[i] = QuantizeOne(offset, gain, source[i]);
    }
}
