// Spectral Huffman decoding and inverse quantisation of AAC.
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACSpectralData.h"

#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACHuffman.h"

#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACCodebooks.h"

#include <emmintrin.h>

#include <cstring>
#include <vector>

namespace {

struct InverseQuantTable {
    float values[4 + 1024];
    InverseQuantTable()
    {
        for (int q = -4; q < 1024; ++q) {
            const double m = std::pow(double(q < 0 ? -q : q), 4.0 / 3.0);
            values[q + 4] = static_cast<float>(q < 0 ? -m : m);
        }
    }
};

// sign(q)·|q|^(4/3) for q from -16 to 16 through the q = 0 entry: the
// values the direct lookup below gives (negatives are the exact negations
// of the positive table values).
struct SmallSignedTable {
    float values[33];
    SmallSignedTable()
    {
        for (int q = -16; q <= 16; ++q) {
            const double m = std::pow(double(q < 0 ? -q : q), 4.0 / 3.0);
            values[q + 16] = static_cast<float>(q < 0 ? -m : m);
        }
    }
};

// A 64-bit window of the next bits, left-aligned, over a WordBitReader. The
// valid bits number at least 32 after Fill; the room below them is zero.
struct SpectralBits {
    WordBitReader& reader;
    uint64_t window = 0;
    int count = 0;

    void Fill()
    {
        if (count < 32) {
            window |= static_cast<uint64_t>(reader.ReadBits(32)) << (32 - count);
            count += 32;
        }
    }
    uint32_t Top() const { return static_cast<uint32_t>(window >> 32); }
    void Consume(int n)
    {
        window <<= n;
        count -= n;
    }
    // n (1 to 16) bits; the window must hold them.
    uint32_t Take(int n)
    {
        const uint32_t v = static_cast<uint32_t>(window >> (64 - n));
        Consume(n);
        return v;
    }
    void Finish() { reader.UnreadBits(count); }
};

// Direct lookup: the top `bits` bits of the window index a table whose
// entries resolve the codeword there together with its sign bits and, for
// the pair codebooks, often the codeword after it too. An entry:
// - bits 0-4: bits consumed by everything it resolves;
// - bits 5-9: bits of its first codeword and that codeword's signs;
// - bit 10: it resolves two pair codewords (four values);
// - bit 11: not resolved here (a longer codeword, too many sign bits or an
//   escape): the codeword is read through the leading-ones table instead;
// - bits 12-31: four signed 5-bit values, the first in the top bits.
constexpr uint32_t kDirectDouble = 1u << 10;
constexpr uint32_t kDirectSlow = 1u << 11;

struct DirectTable {
    std::vector<uint32_t> entries;
    unsigned bits = 0;
};

inline int DirectValue(uint32_t entry, unsigned k) { return static_cast<int32_t>(entry << (5 * k)) >> 27; }

// The values of one codebook index (signed values, or magnitudes of an
// unsigned codebook), first value first.
void IndexValues(const AACCodebookData& data, unsigned index, int* values)
{
    const int largest = data.largestValue;
    const int low = data.isSigned ? -largest : 0;
    const unsigned radix = static_cast<unsigned>(largest - low + 1);
    unsigned rest = index;
    for (int i = data.dimension - 1; i >= 0; --i) {
        values[i] = static_cast<int>(rest % radix) + low;
        rest /= radix;
    }
}

void BuildDirect(unsigned codebook, unsigned bits, DirectTable& out)
{
    const AACCodebookData& data = *GetAACCodebookData(codebook);
    const size_t size = size_t(1) << bits;
    out.bits = bits;
    out.entries.assign(size, kDirectSlow);
    for (unsigned i = 0; i < data.count; ++i) {
        int values[4] = {};
        IndexValues(data, i, values);
        bool escape = false;
        unsigned nonzero = 0;
        for (unsigned k = 0; k < data.dimension; ++k) {
            escape = escape || (codebook == kAACEscapeCodebook && values[k] == 16);
            nonzero += values[k] != 0;
        }
        const unsigned signBits = data.isSigned ? 0 : nonzero;
        const unsigned length = data.lengths[i] + signBits;
        if (escape || length > bits)
            continue;
        for (uint32_t signs = 0; signs < (1u << signBits); ++signs) {
            // The sign bits follow the codeword, one per nonzero value in
            // value order, 1 meaning negative.
            uint32_t entry = length | (length << 5);
            unsigned seen = 0;
            for (unsigned k = 0; k < data.dimension; ++k) {
                int v = values[k];
                if (!data.isSigned && v != 0) {
                    if ((signs >> (signBits - 1 - seen)) & 1u)
                        v = -v;
                    ++seen;
                }
                entry |= (static_cast<uint32_t>(v) & 31u) << (27 - 5 * k);
            }
            const uint32_t prefix = (data.codes[i] << signBits) | signs;
            const size_t first = size_t(prefix) << (bits - length);
            for (size_t k = 0; k < (size_t(1) << (bits - length)); ++k)
                out.entries[first + k] = entry;
        }
    }
    if (data.dimension != 2)
        return;
    // A pair codeword whose successor is resolved by the bits left after it.
    const std::vector<uint32_t> single = out.entries;
    for (size_t p = 0; p < size; ++p) {
        const uint32_t first = single[p];
        if (first & kDirectSlow)
            continue;
        const unsigned firstLength = first & 31u;
        const uint32_t second = single[(p << firstLength) & (size - 1)];
        if ((second & kDirectSlow) || (second & 31u) > bits - firstLength)
            continue;
        out.entries[p] = (first & 0xFFC003E0u) | (firstLength + (second & 31u)) | kDirectDouble |
                         ((second >> 10) & 0x003FF000u);
    }
}

// Primary table widths by codebook: wide enough that the common codewords
// with their signs resolve in one lookup, small enough to stay in cache.
constexpr unsigned kDirectBits[12] = {0, 9, 9, 10, 10, 10, 10, 10, 10, 10, 10, 10};

struct DirectTables {
    DirectTable tables[12];
    DirectTables()
    {
        for (unsigned cb = 1; cb <= 11; ++cb)
            BuildDirect(cb, kDirectBits[cb], tables[cb]);
    }
};

const DirectTables& Direct()
{
    static const DirectTables tables;
    return tables;
}

// The magnitude of an escape sequence: N leading ones (at most 8), the bit
// after them, then N + 4 bits w: 2^(N+4) + w.
inline int EscapeMagnitude(SpectralBits& bits)
{
    bits.Fill();
    int ones = __builtin_clz(~bits.Top() | 1u);
    if (ones > 8)
        ones = 8;
    bits.Consume(ones + 1);
    return (1 << (ones + 4)) + static_cast<int>(bits.Take(ones + 4));
}

inline float SignedMagnitude(SpectralBits& bits, const float* iq, int magnitude)
{
    if (magnitude == 0)
        return 0.0f;
    const uint32_t negative = bits.Top() >> 31;
    bits.Consume(1);
    return negative ? -iq[magnitude] : iq[magnitude];
}

// One codeword (with its signs and escapes) through the leading-ones table,
// unscaled values to out. The window holds at least 32 bits.
template <unsigned Codebook>
void DecodeSlow(SpectralBits& bits, const AACHuffmanTable& table, const float* iq, float* out)
{
    constexpr bool kQuad = Codebook <= 4;
    constexpr bool kSigned = Codebook == 1 || Codebook == 2 || Codebook == 5 || Codebook == 6;
    const uint16_t entry = AACHuffmanLookup(table, bits.Top());
    bits.Consume(entry & kAACHuffmanLengthMask);
    if (kQuad && kSigned) {
        for (unsigned k = 0; k < 4; ++k)
            out[k] = iq[static_cast<int16_t>(static_cast<uint16_t>(entry << (2 * k))) >> 14];
    } else if (kQuad) {
        for (unsigned k = 0; k < 4; ++k)
            out[k] = SignedMagnitude(bits, iq, (entry >> (14 - 2 * k)) & 3);
    } else if (kSigned) {
        out[0] = iq[static_cast<int16_t>(static_cast<uint16_t>(entry << 1)) >> 12];
        out[1] = iq[static_cast<int16_t>(static_cast<uint16_t>(entry << 6)) >> 12];
    } else if (Codebook != kAACEscapeCodebook) {
        out[0] = SignedMagnitude(bits, iq, (entry >> 11) & 15);
        out[1] = SignedMagnitude(bits, iq, (entry >> 6) & 15);
    } else {
        const int m[2] = {(entry >> 11) & 31, (entry >> 6) & 31};
        // Both sign bits come before the escape sequences.
        bool negative[2];
        for (unsigned k = 0; k < 2; ++k) {
            negative[k] = false;
            if (m[k] != 0) {
                negative[k] = (bits.Top() >> 31) != 0;
                bits.Consume(1);
            }
        }
        for (unsigned k = 0; k < 2; ++k) {
            const float v = AACInverseQuantise(m[k] == 16 ? EscapeMagnitude(bits) : m[k]);
            out[k] = negative[k] ? -v : v;
        }
    }
}

// Decodes `count` values (a multiple of 4) of one section in bitstream
// order into out, unscaled. out has room for 4 values past count.
template <unsigned Codebook>
void DecodeSection(SpectralBits& bits, const AACHuffmanTable& table, const DirectTable& direct, const float* iq,
                   const float* small, float* out, unsigned count)
{
    constexpr bool kQuad = Codebook <= 4;
    const uint32_t* entries = direct.entries.data();
    const unsigned shift = 64 - direct.bits;
    unsigned i = 0;
    // Pairs: every step decodes one or two codewords while four values
    // remain; the last pair of an odd run is decoded alone below.
    while (count - i >= 4) {
        bits.Fill();
        const uint32_t entry = entries[bits.window >> shift];
        if (entry & kDirectSlow) {
            DecodeSlow<Codebook>(bits, table, iq, out + i);
            i += kQuad ? 4 : 2;
            continue;
        }
        bits.Consume(entry & 31u);
        out[i] = small[DirectValue(entry, 0)];
        out[i + 1] = small[DirectValue(entry, 1)];
        out[i + 2] = small[DirectValue(entry, 2)];
        out[i + 3] = small[DirectValue(entry, 3)];
        i += kQuad ? 4 : 2 + ((entry >> 9) & 2u);
    }
    if (!kQuad && i < count) {
        bits.Fill();
        const uint32_t entry = entries[bits.window >> shift];
        if (entry & kDirectSlow) {
            DecodeSlow<Codebook>(bits, table, iq, out + i);
        } else {
            bits.Consume((entry >> 5) & 31u);
            out[i] = small[DirectValue(entry, 0)];
            out[i + 1] = small[DirectValue(entry, 1)];
        }
    }
}

using SectionDecoder = void (*)(SpectralBits&, const AACHuffmanTable&, const DirectTable&, const float*, const float*,
                                float*, unsigned);

const SectionDecoder kSectionDecoders[12] = {
    nullptr,           DecodeSection<1>, DecodeSection<2>, DecodeSection<3>, DecodeSection<4>,  DecodeSection<5>,
    DecodeSection<6>,  DecodeSection<7>, DecodeSection<8>, DecodeSection<9>, DecodeSection<10>, DecodeSection<11>,
};

// dst[k] = src[k] * gain for a multiple of 4 values.
inline void ScaleLines(float* dst, const float* src, unsigned count, float gain)
{
    const __m128 g = _mm_set1_ps(gain);
    for (unsigned k = 0; k < count; k += 4)
        _mm_storeu_ps(dst + k, _mm_mul_ps(_mm_loadu_ps(src + k), g));
}

const float* SmallSignedValues()
{
    static const SmallSignedTable table;
    return table.values + 16;
}

} // namespace

const float* AACInverseQuantTable()
{
    static const InverseQuantTable table;
    return table.values + 4;
}

int DecodeSpectralData(WordBitReader& reader, const AACIcsInfo& ics, const AACSectionData& sections,
                       const AACScaleFactors& scaleFactors, const AACBandOffsets& bands, float* spectrum)
{
    const unsigned maxSfb = ics.MaxSfb();
    const unsigned windowLength = bands.offsets[bands.count];
    const unsigned windows = ics.IsEightShort() ? 8 : 1;
    if (maxSfb == 0) {
        std::memset(spectrum, 0, sizeof(float) * windowLength * windows);
        return 0;
    }
    if (maxSfb > bands.count)
        return -1;
    const uint16_t* offsets = bands.offsets;
    const float* iq = AACInverseQuantTable();
    const float* small = SmallSignedValues();
    const DirectTables& direct = Direct();
    // One section's values in bitstream order before they are scaled to
    // their places (4 values of room for the last step's stores).
    float values[1024 + 4];
    SpectralBits window{reader};
    unsigned firstWindow = 0;
    const unsigned groups = ics.GroupCount();
    for (unsigned g = 0; g < groups; ++g) {
        const unsigned groupLength = ics.GroupLength(g);
        if (firstWindow + groupLength > windows) {
            window.Finish();
            return -1;
        }
        float* base = spectrum + firstWindow * windowLength;
        const uint16_t* words = sections.mSections + g * kAACGroupStride;
        const float* gains = scaleFactors.mGains + g * kAACGroupStride;
        unsigned band = 0;
        for (unsigned s = 0; s < sections.mSectionCounts[g]; ++s) {
            const uint8_t codebook = AACSectionData::Codebook(words[s]);
            const unsigned end = band + AACSectionData::Length(words[s]);
            if (codebook == kAACReservedCodebook || end > maxSfb) {
                window.Finish();
                return -1;
            }
            if (codebook == kAACZeroCodebook || codebook > kAACReservedCodebook) {
                for (unsigned w = 0; w < groupLength; ++w)
                    std::memset(base + w * windowLength + offsets[band], 0,
                                sizeof(float) * (offsets[end] - offsets[band]));
                band = end;
                continue;
            }
            // The standard's order within a group: band by band, and within
            // a band its lines of every window, window after window (band
            // widths are multiples of 4, so no codeword spans two windows).
            const unsigned count = (offsets[end] - offsets[band]) * groupLength;
            kSectionDecoders[codebook](window, *GetSpectralHuffmanTable(codebook), direct.tables[codebook], iq, small,
                                       values, count);
            const float* next = values;
            for (; band < end; ++band) {
                const unsigned width = offsets[band + 1] - offsets[band];
                for (unsigned w = 0; w < groupLength; ++w, next += width)
                    ScaleLines(base + w * windowLength + offsets[band], next, width, gains[band]);
            }
        }
        for (unsigned w = 0; w < groupLength; ++w)
            std::memset(base + w * windowLength + offsets[band], 0, sizeof(float) * (windowLength - offsets[band]));
        firstWindow += groupLength;
    }
    window.Finish();
    return 0;
}
