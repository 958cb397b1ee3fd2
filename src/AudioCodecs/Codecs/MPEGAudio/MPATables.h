// Tables shared by every MPEG audio decoder instance: the constant tables of
// the standards (bit rates, sample rates, band boundaries, Layer II allocation
// and quantisation classes, Huffman codes) and the tables computed once per
// process (synthesis window and matrixing, Layer III requantisation, stereo,
// alias-reduction and IMDCT tables, Huffman lookup tables).
#pragma once

#include <cstdint>

// ---- constant tables -------------------------------------------------------

struct MPAHuffmanCodeTable {
    uint8_t dimension;   // values per coordinate (0: the table carries no code)
    uint8_t linbits;     // extra bits after a value of 15
    const uint16_t* codes;
    const uint8_t* lengths;
};
extern const MPAHuffmanCodeTable kMPAHuffmanCodeTables[32];
extern const uint8_t kMPACount1Codes[2][16];
extern const uint8_t kMPACount1Lengths[2][16];

// Bit rates in kbit/s: rows MPEG-1 Layer I, II, III, then LSF Layer I, II,
// III; index 15 is not a bit rate (0 here, rejected by the header check).
extern const uint16_t kMPABitRates[6][16];
// Sample rates by rate row (MPEG-1, MPEG-2, MPEG-2.5) and frequency index.
extern const uint32_t kMPASampleRates[3][3];

// Layer III scalefactor band boundaries, row 3 * rateRow + frequency index.
extern const uint16_t kMPALongBands[9][23];
extern const uint16_t kMPAShortBands[9][14];
extern const uint8_t kMPAPretab[22];
extern const uint8_t kMPASlenTable[2][16];
extern const uint8_t kMPALsfBandCounts[6][3][4];


struct MPAQuantClass {
    uint32_t steps;
    uint8_t bits;    // bits per sample, or per group of three when grouped
    uint8_t grouped;
    uint32_t msb;    // most significant bit of an ungrouped sample code
    float c;
    float d;
};
extern const MPAQuantClass kMPAQuantClasses[17];

constexpr uint8_t kMPANoClass = 0xFF;
struct MPAAllocTable {
    uint8_t sblimit;
    uint8_t nbal[32];
    // class index by subband and allocation value (allocation 0: kMPANoClass)
    uint8_t classOf[32][16];
};
// 0-3: the MPEG-1 tables, 4: the table of the lower sampling frequencies.
const MPAAllocTable& MPAGetAllocTable(uint32_t index);

// ---- computed tables -------------------------------------------------------

// One entry of a Huffman lookup: the pair read with the next w bits, in 16
// bits so that a 12-bit lookup takes 8 KB of the first-level cache: bits 0-3
// the bits to advance (0: the code is longer, walk the tree), bit 4 set when
// the signs are included, bits 5-9 and 10-14 x and y in two's complement.
struct MPAHuffLookup {
    uint16_t bits;
    unsigned Length() const { return bits & 15u; }
    bool SignsIncluded() const { return (bits & 16u) != 0; }
    int X() const { return static_cast<int16_t>(static_cast<uint16_t>(bits << 6)) >> 11; }
    int Y() const { return static_cast<int16_t>(static_cast<uint16_t>(bits << 1)) >> 11; }
    static MPAHuffLookup Make(int x, int y, unsigned length, bool signsIncluded)
    {
        return {static_cast<uint16_t>((length & 15u) | (signsIncluded ? 16u : 0u) | ((unsigned(x) & 31u) << 5) |
                                      ((unsigned(y) & 31u) << 10))};
    }
};

struct MPAHuffDecoder {
    uint8_t lookupBits;
    const MPAHuffLookup* lookup;   // 1 << lookupBits entries
    const int16_t* tree;           // pairs of children; < 0: leaf -1 - symbol
    uint8_t dimension;
    uint8_t linbits;
};

// One entry of a count1 lookup: the signed quadruple v, w, x, y.
struct MPACount1Lookup {
    int8_t value[4];
    uint8_t length;
};

struct MPAComputedTables {
    float layer12Scale[64];     // Layer I/II scalefactors 2 * 2^(-i/3), 63: 0
    // True when the DSP library reports vector support: decoders then take
    // the vector forms of their kernels (MPAKernels.h).
    bool vectorLayout;
    alignas(16) float window[512];   // synthesis window D[i]
    // Factors 1 / (2 cos((2k + 1) pi / 2N)) of the 32-point DCT's butterfly
    // stages: N = 32 at 0 (16), 16 at 16 (8), 8 at 24 (4), 4 at 28 (2), 2 at
    // 30 (1).
    alignas(16) float dctTwiddle[32];
    float cs[8];
    float ca[8];
    // sign(v) |v|^(4/3) for v = -8206..8206, at index v + 8206: the mirrored
    // negative half saves the sign test per line.
    float pow43[2 * 8206 + 1];
    float gain[256];            // 2^((g - 210) / 4)
    float longScale[2][2][32][4];   // [scalefac_scale][preflag][sf][pretab]
    float shortScale[2][8][32];     // [scalefac_scale][subblock_gain][sf]
    float isRatio[7][2];        // MPEG-1 intensity: left, right factor
    float lsfIs[2][32][2];      // LSF intensity: [scale][position] left, right
    float imdctWindow[4][36];
    float imdctLong[18][18];    // -cos((2i + 1)(2k + 1) pi / 72), [i][k]
    alignas(16) float imdctLongVector[18][20];   // the same, [k][i], rows padded with zeros
    float imdctShort[6][6];     // -cos((2i + 1)(2k + 1) pi / 24), [i][k]
    float shortWindow[12];
    MPAHuffDecoder huff[32];
    MPACount1Lookup count1[2][1024];   // next 10 bits, sign bits included
};

// Builds the computed tables once per process and returns them.
const MPAComputedTables& MPAGetTables();
void BuildMPATables();
