// The psychoacoustic parameter set-up: the partitions of the spectrum on the
// ERB scale with their spreading windows, thresholds in quiet, the offset
// curve, band weights and the limits of the bit-rate step, built once per
// encoder core for its rate, bit rate, channels and quality.
#pragma once

#include <cstdint>

struct ErrorRecord;
struct ThresholdChannel;
struct EncoderLoudnessInfo;

// The model configuration that the set-up writes: its flags word and the
// rates SetModelRate stores.
struct PsyModelConfig {
    uint32_t flags; // bit 0: wide spreading strategy; bit 1: high-quality analysis
    float sampleRate;
    int32_t bitRate;
};

struct PsyParams {
    int32_t frameLength;
    float sampleRate;
    int32_t numLongBands;
    int32_t* longBandOffsets;  // numLongBands + 1 line offsets
    int32_t numShortBands;
    int32_t* shortBandOffsets; // numShortBands + 1, times 8 (long-line units)
    int32_t numPartitions;     // P
    int32_t* partitionTable;   // P + 1 line edges
    float* partitionCentre;    // Hz
    float* partitionWidth;     // Hz
    float* widthErb;
    float* spacingErb;
    float* spacingLevel;       // 10 log10(spacingErb)
    float* lowFreqWeight;      // dB
    float* lowFreqWeightPower;
    float* erbDistance;        // P - 1 entries
    float* slopes[4];          // per boundary: -6 d, 12 d, -10 d, 14 d
    float* spreadingLower;     // A: A[p + 1] = 10^(-3 d[p]), A[0] = 0
    float* spreadingUpper;     // B: B[p] = 10^(-1.5 d[p]), B[P - 1] = 0
    int32_t* windowLeaving;    // partitions leaving the spreading window at its low edge
    int32_t* windowEntering;   // partitions entering it at its high edge
    float* windowNorm;         // 1 / window width in ERB
    int32_t* halfErbStart;
    int32_t* longBandPartitions;  // first and last partition per long band
    int32_t* shortBandPartitions; // first and last partition per short band
    float* longWidthLevel;        // 10 log10(width in lines)
    float* shortWidthLevel;       // short bands, in short lines
    float* shortWidthLevelLong;   // short bands, in long lines
    float* longQuiet;             // power
    float* shortQuiet;            // power
    float* partitionQuiet;        // dB
    float* bandWeights;
    int32_t weightFlag;
    int32_t band200Hz;
    int32_t band5000Hz;
    float constantA; // 0.5
    float constantB; // 1.1
    float loudnessBlend;
    float stepOffset;
    float thresholdOffset;
    float* offsetCurve; // per partition, dB
    int32_t stepLow;
    int32_t stepHigh;
    float spreading[6];
    float loudness[6];
    int32_t longWindowLength;
    int32_t shortWindowLength;
    float longWindowInverse;
    float shortWindowInverse;
    float* shortRamp; // per short band
    float curveFloat;
    int32_t curveInteger;
    float rateRatio;
    int32_t rateStep;
    PsyModelConfig* modelConfig;
    int32_t modelCount;      // 3
    uint8_t* modelBlock;     // 12 bytes
    // Set-up inputs kept for SetRateStep.
    int32_t channels;
    int32_t bitRate;
    int32_t quality;
};

// A zeroed aligned record; "out of memory" (source `paminit`).
ErrorRecord* CreatePsyParams(PsyParams** out);
// Frees the record with every array; null is ignored.
void DeletePsyParams(PsyParams* params);

// Fills the record and the channel records' buffers. channelRecords may be
// null (no buffers); levels (the loudness record of the component) may be
// null.
ErrorRecord* InitPsyParams(PsyParams* params, int32_t channels, int32_t frameLength, float sampleRate,
                           float inputRate, int32_t bitRate, const EncoderLoudnessInfo* levels, int32_t strategy,
                           int32_t quality, int32_t lowDelay, int32_t sbr, int32_t model,
                           ThresholdChannel* const* channelRecords, PsyModelConfig* modelConfig, uint32_t spop);
ErrorRecord* SetUpPartitions(PsyParams* params, int32_t frameLength, float sampleRate);
ErrorRecord* CreatePsyChannelBuffers(const PsyParams* params, ThresholdChannel* const* channels, int32_t count);
void FreePsyChannelBuffers(ThresholdChannel* const* channels, int32_t count);

// dB; 250 for f < 0.
float ThresholdInQuiet(float f, float sampleRate, int32_t bitRate, float offset);
float GetInputLevelOffset(int32_t channels, float sampleRate, int32_t bitRate, const EncoderLoudnessInfo* levels);
float GetThresholdOffset(int32_t bitRate, int32_t reserved, float sampleRate, float inputRate, int32_t channels,
                         float blend, uint32_t spop, int32_t quality, int32_t lowDelay, int32_t sbr);
void SetRateStepLimits(float sampleRate, int32_t bitRate, PsyParams* params);
void SetUpBandWeights(PsyParams* params, int32_t bitRate, float sampleRate, int32_t lowDelay);
void SetRateStep(float sampleRate, int32_t bitRate, uint32_t spop, int32_t lowDelay, int32_t sbr, int32_t channels,
                 int32_t step, PsyParams* params);
void SetModelRate(PsyModelConfig* config, float sampleRate, int32_t bitRate);
