// Huffman lookup by leading ones for the AAC scale-factor and spectral
// codebooks, and the 32-bit bit window through which their decoders read.
#pragma once

#include "AudioCodecs/Codecs/Base/ACBitStream.h"

#include <cstdint>

// One directory entry per count of leading one bits (0 to maxLength): the
// window, shifted left by that count, shifted right by `shift`, indexes
// `entries`. Each entry holds the codeword's total length in bits 0-5 and
// the value above them:
// - scale factors: the signed delta (index - 60) in bits 6-15;
// - codebooks 1, 2: four 2-bit two's-complement values in bits 15-8;
// - codebooks 3, 4: four 2-bit magnitudes in bits 15-8;
// - codebooks 5, 6: two 4-bit two's-complement values in bits 14-11, 9-6;
// - codebooks 7 to 10: two 4-bit magnitudes in bits 14-11, 9-6;
// - codebook 11: two 5-bit magnitudes in bits 15-11, 10-6 (16: escape).
struct AACHuffmanDirectoryEntry {
    uint64_t shift;
    const uint16_t* entries;
};

struct AACHuffmanTable {
    const AACHuffmanDirectoryEntry* directory;
    uint32_t maxLength;
};

constexpr uint32_t kAACHuffmanLengthMask = 0x3F;

// Index 0 the scale-factor table, 1 to 11 the spectral codebooks. Built on
// first use from the codebook data.
const AACHuffmanTable* const* GetAACHuffmanTables();
const AACHuffmanTable* GetScaleFactorHuffmanTable();
// Codebooks 1 to 11; null for any other.
const AACHuffmanTable* GetSpectralHuffmanTable(unsigned codebook);

// The scale-factor codewords of at most kAACScaleFactorDirectBits bits,
// looked up directly by the window's top bits: entries in the leading-ones
// tables' form (length in bits 0-5, signed delta above), 0 where the codeword
// is longer and the leading-ones lookup must be used.
constexpr unsigned kAACScaleFactorDirectBits = 10;
const uint16_t* GetScaleFactorDirectTable();

// The codebook entry for the codeword at the top of a left-aligned window
// that holds at least table.maxLength valid bits.
inline uint16_t AACHuffmanLookup(const AACHuffmanTable& table, uint32_t window)
{
    uint32_t ones = static_cast<uint32_t>(__builtin_clz(~window | 1u));
    if (ones > table.maxLength)
        ones = table.maxLength;
    const AACHuffmanDirectoryEntry& d = table.directory[ones];
    const uint64_t shifted = static_cast<uint32_t>(window << ones);
    return d.entries[shifted >> d.shift];
}

// The next bits of a WordBitReader, left-aligned in 32 bits with a count of
// valid bits. Refilled from the reader only when a caller needs more bits
// than it holds; Finish hands the unused bits back to the reader.
class AACBitWindow {
public:
    explicit AACBitWindow(WordBitReader& reader) : mReader(reader) {}
    AACBitWindow(const AACBitWindow&) = delete;
    AACBitWindow& operator=(const AACBitWindow&) = delete;

    // Makes sure at least `need` (at most 32) bits are valid.
    void Need(int need)
    {
        if (mCount >= need)
            return;
        // The room below the valid bits is zero: the new bits fill it.
        mWindow |= mReader.ReadBits(32 - mCount);
        mCount = 32;
    }
    uint32_t Peek() const { return mWindow; }
    void Consume(int n)
    {
        mWindow = n >= 32 ? 0 : mWindow << n;
        mCount -= n;
    }
    // Takes n (1 to 24) bits from the window, refilling it first.
    uint32_t Take(int n)
    {
        Need(n);
        const uint32_t v = mWindow >> (32 - n);
        Consume(n);
        return v;
    }
    void Finish()
    {
        mReader.UnreadBits(mCount);
        mWindow = 0;
        mCount = 0;
    }

private:
    WordBitReader& mReader;
    uint32_t mWindow = 0;
    int mCount = 0;
};
