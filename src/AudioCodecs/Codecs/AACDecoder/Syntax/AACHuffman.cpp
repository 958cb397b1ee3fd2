// Builds the leading-ones lookup tables of the AAC codebooks from their
// codewords and lengths, once, on first use.
#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACHuffman.h"

#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACCodebooks.h"

#include <algorithm>
#include <vector>

namespace {

// The entry value bits (above the length) of one codebook index.
uint16_t EntryValue(unsigned codebook, const AACCodebookData& data, unsigned index)
{
    if (codebook == 0) {
        const int delta = static_cast<int>(index) - 60;
        return static_cast<uint16_t>(static_cast<unsigned>(delta) << 6);
    }
    const int largest = data.largestValue;
    const int low = data.isSigned ? -largest : 0;
    const unsigned radix = static_cast<unsigned>(largest - low + 1);
    int values[4];
    unsigned rest = index;
    for (int i = data.dimension - 1; i >= 0; --i) {
        values[i] = static_cast<int>(rest % radix) + low;
        rest /= radix;
    }
    unsigned bits = 0;
    if (data.dimension == 4) {
        for (int i = 0; i < 4; ++i)
            bits |= (static_cast<unsigned>(values[i]) & 3u) << (14 - 2 * i);
    } else if (codebook == 11) {
        bits = (static_cast<unsigned>(values[0]) << 11) | (static_cast<unsigned>(values[1]) << 6);
    } else {
        bits = ((static_cast<unsigned>(values[0]) & 15u) << 11) | ((static_cast<unsigned>(values[1]) & 15u) << 6);
    }
    return static_cast<uint16_t>(bits);
}

unsigned LeadingOnes(uint32_t code, unsigned length)
{
    unsigned n = 0;
    while (n < length && ((code >> (length - 1 - n)) & 1u) != 0)
        ++n;
    return n;
}

struct BuiltTable {
    std::vector<std::vector<uint16_t>> subTables;
    std::vector<AACHuffmanDirectoryEntry> directory;
    AACHuffmanTable table{};
};

void Build(unsigned codebook, BuiltTable& out)
{
    const AACCodebookData& data = *GetAACCodebookData(codebook);
    const unsigned maxLength = data.maxLength;
    // The length of the all-ones codeword: counts at or above it all lead
    // to that codeword (the bits after it belong to the next one).
    unsigned allOnesLength = maxLength;
    for (unsigned i = 0; i < data.count; ++i)
        if (LeadingOnes(data.codes[i], data.lengths[i]) == data.lengths[i])
            allOnesLength = data.lengths[i];

    out.subTables.resize(maxLength + 1);
    out.directory.resize(maxLength + 1);
    for (unsigned ones = 0; ones <= maxLength; ++ones) {
        std::vector<uint16_t>& sub = out.subTables[ones];
        if (ones >= allOnesLength) {
            for (unsigned i = 0; i < data.count; ++i)
                if (data.lengths[i] == allOnesLength && LeadingOnes(data.codes[i], data.lengths[i]) == allOnesLength)
                    sub.assign(1, static_cast<uint16_t>(EntryValue(codebook, data, i) | data.lengths[i]));
            out.directory[ones] = {32, nullptr};
            continue;
        }
        // Codewords of `ones` leading ones and a zero: indexed by the bits
        // from that zero on, as many as the longest of them has.
        unsigned width = 1;
        for (unsigned i = 0; i < data.count; ++i)
            if (data.lengths[i] > ones && LeadingOnes(data.codes[i], data.lengths[i]) == ones)
                width = std::max(width, data.lengths[i] - ones);
        // Slots no codeword reaches (none in a complete code) still consume
        // bits, so that a decoder always moves on.
        sub.assign(size_t(1) << width, static_cast<uint16_t>(ones + width));
        for (unsigned i = 0; i < data.count; ++i) {
            const unsigned length = data.lengths[i];
            if (length <= ones || LeadingOnes(data.codes[i], length) != ones)
                continue;
            const unsigned tail = length - ones;
            const uint32_t tailBits = data.codes[i] & ((1u << tail) - 1u);
            const size_t first = size_t(tailBits) << (width - tail);
            const uint16_t entry = static_cast<uint16_t>(EntryValue(codebook, data, i) | length);
            for (size_t k = 0; k < (size_t(1) << (width - tail)); ++k)
                sub[first + k] = entry;
        }
        out.directory[ones] = {32 - width, nullptr};
    }
    for (unsigned ones = 0; ones <= maxLength; ++ones)
        out.directory[ones].entries = out.subTables[ones].data();
    out.table.directory = out.directory.data();
    out.table.maxLength = maxLength;
}

struct AllTables {
    BuiltTable built[12];
    const AACHuffmanTable* pointers[12];
    uint16_t scaleFactorDirect[1u << kAACScaleFactorDirectBits] = {};
    AllTables()
    {
        for (unsigned cb = 0; cb < 12; ++cb) {
            Build(cb, built[cb]);
            pointers[cb] = &built[cb].table;
        }
        const AACCodebookData& data = *GetAACCodebookData(0);
        constexpr unsigned kBits = kAACScaleFactorDirectBits;
        for (unsigned i = 0; i < data.count; ++i) {
            const unsigned length = data.lengths[i];
            if (length > kBits)
                continue;
            const uint16_t entry = static_cast<uint16_t>(EntryValue(0, data, i) | length);
            const size_t first = size_t(data.codes[i]) << (kBits - length);
            for (size_t k = 0; k < (size_t(1) << (kBits - length)); ++k)
                scaleFactorDirect[first + k] = entry;
        }
    }
};

const AllTables& Tables()
{
    static const AllTables tables;
    return tables;
}

} // namespace

const AACHuffmanTable* const* GetAACHuffmanTables() { return Tables().pointers; }

const AACHuffmanTable* GetScaleFactorHuffmanTable() { return Tables().pointers[0]; }

const uint16_t* GetScaleFactorDirectTable() { return Tables().scaleFactorDirect; }

const AACHuffmanTable* GetSpectralHuffmanTable(unsigned codebook)
{
    return codebook >= 1 && codebook <= 11 ? Tables().pointers[codebook] : nullptr;
}
