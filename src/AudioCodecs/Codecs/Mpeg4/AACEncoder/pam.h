// The quantiser's per-channel state and its operations: scale factors applied
// to the 3/4-power spectrum, quantisation at a global gain, the noise of each
// band against its threshold, signs restored for the bitstream and the scale
// factors made relative to the first coded band.
//
// Step convention: a band's quantiser step is governed by globalGain - sf[b];
// one unit is a factor 2^(1/4) in amplitude.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"

#include <cstddef>
#include <cstdint>

constexpr int32_t kPamMaxBands = 120;
constexpr int32_t kPamMaxLines = 1024;
constexpr int32_t kPamMaxChannels = 8;
constexpr int32_t kPamMaxQuant = 8191;
constexpr float kPamRoundingOffset = 0.4054f;

// One section: bands sharing a codebook, with its costs under every codebook.
struct SectionInfo {
    int32_t codebook; // 0 to 11, 14 and 15 for intensity
    int32_t startBand; // g * sfbPerGroup + b
    int32_t numBands;
    int32_t sideBits;
    int32_t bits;
    int32_t cbBits[12];
};

struct SectionMerge {
    int32_t gain;
    int32_t codebook;
    int32_t sideBits;
    int32_t spectralBits;
};

struct SectionData {
    int32_t blockType;
    int32_t sfbPerGroup;
    int32_t maxSfb;
    int32_t numGroups;
    int32_t numSections;
    SectionInfo entries[kPamMaxBands];
    int32_t sideBits;
    int32_t spectralBits;
    int32_t sfBits;
    int32_t isBits;
    SectionMerge merges[kPamMaxBands];
    const int32_t* longSideInfo;
    const int32_t* shortSideInfo;
};

struct PamBandInfo {
    int32_t start;
    int32_t width;
    int32_t peak;
    float threshold;
    const float* absLines;
    const float* powLines;
    float invThreshold;
    float energy;
};

struct PamScaleRecord {
    int32_t configWord;
    int32_t blockType;
    int32_t sf[kPamMaxBands];
    int32_t sfChanged[kPamMaxBands];
    int32_t globalGain;
    int32_t gainFloor;
    int32_t lastGain;
    int32_t savedSf[kPamMaxBands];
    int32_t hasIntensity;
    int32_t isPosition[kPamMaxBands];
    int32_t isCodebookSel[kPamMaxBands];
    SectionData sections;
};

struct alignas(16) PamChannel {
    uint32_t quant[kPamMaxLines];
    float absSpec[kPamMaxLines];
    int8_t sign[kPamMaxLines];
    float powSpec[kPamMaxLines];
    float scaledPowSpec[kPamMaxLines];
    int32_t groupLength[8];
    PamBandInfo bands[kPamMaxBands];
    int32_t hasSkippedBands;
    int32_t configWord;
    int32_t blockType;
    int32_t psyWord0;
    int32_t numGroups;
    int32_t sfbOffset[kPamMaxBands];
    int32_t sfbWidth[kPamMaxBands];
    int32_t sfbPeak[kPamMaxBands];
    float sfbThreshold[kPamMaxBands];
    float sfbInvThreshold[kPamMaxBands];
    int32_t numLines;
    int32_t numBandRecords;
    int32_t numSfb;
    int32_t sfbPerGroup;
    int32_t maxSfb;
    const int32_t* bandFlags;
    const void* psyArrays[2];
    int32_t channelActive;
    PamScaleRecord scale;
    float bandNoise[kPamMaxBands];
};

struct PamState {
    float* scratch[2][kPamMaxChannels];
    int32_t numChannels;
    int32_t frameLength;
    PamChannel* channels[kPamMaxChannels];
    int32_t longSideInfoBits[53];
    int32_t shortSideInfoBits[16];
    int32_t* huffmanBitTable;
    int32_t quality;
    PamScaleRecord* scaleRecords[kPamMaxChannels];
    float pow43[kPamMaxQuant + 1];
};

// Powers of two for the quantiser: 2^k and 2^-k for k = 0..63 (offsets moved
// by the gain limits reach index 47), 2^(k/4), 2^(-k/4) for k = 0..3 and
// 2^(k/16), 2^(-k/16) for k = 0..15.
extern const float kPow2Int[64];
extern const float kPow2NegInt[64];
extern const float kPow2Quarter[4];
extern const float kPow2NegQuarter[4];
extern const float kPow2Sixteenth[16];
extern const float kPow2NegSixteenth[16];

// 2^(3 sf / 16) from the tables.
float ScaleFactorGain(int32_t sf);
// 2^(e / 4) from the tables.
float QuarterStepGain(int32_t e);

// A 16-byte aligned zeroed block; null and an "out of memory" record on failure.
void* PamAlloc(size_t size, ErrorRecord** error);
// A new channel with configWord copied and lastGain -100, or null.
PamChannel* CreatePamChannel(const int32_t* configWord);
void DeletePamChannel(PamChannel* channel);

// Rescales the 3/4-power lines of every band flagged in sfChanged by
// 2^(3 sf / 16); the flags stay set. Lines outside 0..1023 are left alone.
void ApplyScaleFactors(int32_t sfbPerGroup, int32_t numGroups, int32_t maxSfb, const int32_t* sfbOffset,
                       const int32_t* sfbWidth, float* destination, const float* powSpec, const int32_t* sf, const int32_t* sfChanged);
void ApplyChannelScaleFactors(PamChannel* channel);

// quant[k] = trunc(scaledPowSpec[k] * 2^(-3 globalGain / 16) + 0.4054), at most 8191.
void QuantizeSpectrum(int32_t globalGain, int32_t numLines, const float* scaledPowSpec, uint32_t* quant);

// Noise-to-threshold ratio of every coded band: the squared error of the
// dequantised lines against absSpec, times the band's inverse threshold.
void CalcBandNoise(const float* absSpec, const uint32_t* quant, const float* pow43, const PamBandInfo* bands,
                   int32_t globalGain, const int32_t* sf, float* out, int32_t maxSfb, int32_t sfbPerGroup,
                   int32_t numGroups);
// The same with the form chosen by the caller: the vector form keeps four
// partial sums per band (results within rounding of the plain form's).
void CalcBandNoiseForm(const float* absSpec, const uint32_t* quant, const float* pow43, const PamBandInfo* bands,
                       int32_t globalGain, const int32_t* sf, float* out, int32_t maxSfb, int32_t sfbPerGroup,
                       int32_t numGroups, bool vector);
void CalcChannelNoise(PamChannel* channel, const float* pow43);
void StepGlobalGain(PamChannel* channel, int32_t delta, const float* pow43);

// out[i] = sign[i] * quant[i].
void RestoreSigns(const int8_t* sign, const uint32_t* quant, int32_t* out, int32_t count);

// Makes the first coded band's offset 0, keeping every band's step.
void NormalizeScaleFactors(const SectionData* sections, int32_t* sf, int32_t* globalGain);

// The side-information tables and the combined Huffman bit table.
ErrorRecord* InitPamTables(PamState* state);
void FreePamTables(PamState* state);
