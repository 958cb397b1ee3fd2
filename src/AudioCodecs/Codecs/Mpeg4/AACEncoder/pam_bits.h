// Noiseless-coding bit counts of quantised spectral lines: the cost of every
// spectral Huffman codebook for one band, the cheapest codebook of a stretch
// of lines, and the combined length table those searches read.
#pragma once

#include <cstdint>

// Cost of a codebook that cannot code a stretch; sums saturate here.
constexpr int32_t kInvalidCodebookBits = 0x1FFFFFFF;

// Word counts and offsets of the combined length table.
constexpr int32_t kHuffmanBitTableWords = 4003;
constexpr int32_t kScaleFactorLengthOffset = 2726; // 121 words, delta + 60
constexpr int32_t kEscapeBitsOffset = 2847;        // 512 words, magnitude >> 4

// Fills `table` (kHuffmanBitTableWords words): codeword lengths of codebooks
// 1 to 11 paired (odd codebook high 16 bits, even low), sign bits included
// for the unsigned codebooks, then scale-factor lengths, escape bits and the
// magnitude blocks.
void BuildHuffmanBitTable(int32_t* table);

// The shared table, built once on first use.
const int32_t* GetHuffmanBitTable();

// Escape bits of a magnitude in codebook 11: 0 below 16, else 2 floor(log2 v) - 3
// (magnitudes above 8191 count as 8191).
int32_t EscapeBits(int32_t magnitude);

// Cost of codebooks 0 to 11 for one band of n signed values whose largest
// magnitude is m; returns the codebook-11 cost.
int32_t CountBandCodebookBits(const int32_t* values, int32_t n, int32_t m, int32_t* cost);

// Cheapest codebook and its bits for n magnitudes with largest magnitude m.
// Codebooks 1, 2, 5 and 6 are counted at their longest sign pattern (an
// upper bound). n must be a multiple of 4 (codebooks 1-4) or even (5-11);
// otherwise nothing is written.
void FindBestCodebook(const int32_t* table, const int32_t* magnitudes, int32_t n, int32_t m, int32_t* bits,
                      int32_t* codebook);

// The same from signed values, exact for every codebook. An odd n with
// codebook 11 writes nothing; a partial quadruple or pair is counted as if
// padded with zeros.
void FindBestCodebookSigned(const int32_t* table, const int32_t* values, int32_t n, int32_t m, int32_t* bits,
                            int32_t* codebook);

// destination[i] = truncation toward zero of gain * source[i] + offset, in
// float, kept within -8191..8191 (a NaN gives 8191).
void QuantizeLines(float offset, float gain, const float* source, int32_t* destination, int32_t n);
void QuantizeLinesVector(float offset, float gain, const float* source, int32_t* destination, int32_t n);
