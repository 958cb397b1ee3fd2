// The psychoacoustic channel record: input history and delayed input,
// spectrum buffers, attack filters and detectors and the block-switching
// state, with the per-frame block-switching pass over all channels.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/attack_detect.h"

#include <cstdint>

struct ErrorRecord;
struct FloatModuloBuffer;
struct BlockSwitchState;

struct PsyChannel {
    float filterCoefficients[2][4];
    float filterState[2][4];
    AttackDetectorState detector;
    uint8_t noBlockSwitching; // the low-frequency-effects channel
    uint8_t pairStereoFlag;
    uint32_t frameLength;
    FloatModuloBuffer* history; // frameLength / 16 + 2 frameLength samples
    float* delayedInput;        // frameLength samples
    float* spectrum[2];         // the second is the first unless quality > 64
    float* shortSpectrum[8][2];
    float* shortSpectrumBuffer;
    float* workSpectrum;
    float* shortWorkSpectrum[8];
    float* shortWorkBuffer;
    uint32_t analysisValue;
    int32_t spectralMode;
    uint32_t blockWord;
    uint16_t previousInfo;
    BlockSwitchState* blockState; // null for the low-frequency-effects channel
    uint16_t attackInfo[32];
};

// A channel pair of the block-switching pass.
struct PsyChannelPair {
    uint32_t first;
    uint32_t second;
};

// frameLength: a multiple of 32 from 32 to 2048.
ErrorRecord* CreatePsyChannel(PsyChannel** out, uint32_t frameLength, uint8_t noBlockSwitching, int32_t bitRate,
                              uint8_t pairStereoFlag, int32_t quality);
void DeletePsyChannel(PsyChannel* channel);

// The per-frame block-switching pass; input holds frameLength samples per
// channel, channel after channel. Always returns 0.
int32_t DecideWindowSequences(PsyChannel* const* channels, uint32_t channelCount, uint32_t frameLength,
                              const float* input, int32_t detectionEnabled, const AttackTuning* tuning,
                              int32_t detectorMode, const PsyChannelPair* pairs, uint32_t pairCount,
                              int32_t* windowSequences, const uint8_t* keepFlags);

// The window sequence both channels of a pair agree on.
int32_t AgreeWindowSequences(int32_t a, int32_t b);
