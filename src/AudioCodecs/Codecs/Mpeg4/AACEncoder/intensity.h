// Intensity stereo of a channel pair: per frame the analysis of each band
// (intensity position, downmix, its threshold and error measures), the
// penalties from coherence and level spreads, a two-state dynamic programme
// over the bands that decides which bands use intensity stereo, and the
// rewrite of the pair's spectra, energies and thresholds. Spectra are laid
// out window after window (short window w from line w * lines / 8); band b of
// group g has index g * bandsPerWindow + b.
#pragma once

#include <cstdint>

struct ErrorRecord;
struct PsyConfig;
struct TnsChannel;

// One channel's psychoacoustic output as intensity stereo reads it.
struct IntensityChannelView {
    int32_t windowSequence;
    int32_t bandsPerWindow;
    int32_t codedBands;
    int32_t groupCount;
    const uint32_t* groupLength;
    const uint16_t* bandOffset;       // per-window band offsets of the window kind
    const float* lineEnergy;          // per line of the long transform
    const float* shortLineEnergy[8];  // per line of each short window
    uint8_t shortEnergiesValid;
    const float* spectrum[2];         // window after window; the second may be null
    const float* bandEnergy;
    const float* bandThreshold;
    const TnsChannel* tns;
};

struct IntensityState {
    float downmix[1024];
    float isThreshold[120];
    uint8_t isDecision[120];
    int32_t previousDecision[52];
    int32_t previousSequence;
    float downmixEnergy[120];
    float previousDownmixEnergy[52];
    float previousLeftEnergy[52];
    float previousRightEnergy[52];
    const float* minimumThreshold[2];
    float isEntropy[120];
    float levelSpread[15];
    float windowSpread[15];
    float rateFactor;
    uint8_t isCodebookSel[120];
    int32_t isPosition[120];
    float downmixGain[120];
    float incoherencePenalty[120];
    float errorMetric[120];
    float errorPenalty[120];
    float longErrorState[52];
    float shortErrorState[15];
    float isScale[120];
    uint16_t longToShort[52];
    int32_t longBandCount;
    const uint16_t* longOffsets;
    int32_t shortBandCount;
    const uint16_t* shortOffsets;
    float coherence[52];
    float shortCoherence[8][15];
    int32_t coherentBands;
    uint8_t* tnsMask;
    uint8_t* previousTnsMask;
    uint8_t lowDelay;
    uint8_t windowSpreadValid;
    int32_t lineCount;
};

constexpr int32_t kNoIntensityPosition = INT32_MIN;

// "out of memory" (source `pam`) or "invalid function parameters" (source
// `intensity`) for a configuration without band tables or a line count
// outside 1 to 1024.
ErrorRecord* CreateIntensityState(IntensityState** out, int32_t bitRate, int32_t lineCount, int32_t lowDelay,
                                  int32_t channelIndex, const PsyConfig* config);
void DeleteIntensityState(IntensityState** state);
// The intensity position of an energy ratio: the nearest integer of
// 2 log2 r, ties rounded down, within -30 .. 30.
int32_t IntensityPosition(float ratio);
ErrorRecord* AnalyseIntensity(IntensityState* state, const IntensityChannelView* left,
                              const IntensityChannelView* right);
// Previous decisions carried across a change of window kind: to long bands
// from their short band, or to short bands from their long bands (2 where
// those disagree, -1 where none counts).
void MapPreviousDecisions(IntensityState* state, int32_t toShort);
ErrorRecord* DecideIntensity(IntensityState* state, const float* leftEntropy, const float* rightEntropy,
                             const IntensityChannelView* left, const IntensityChannelView* right);
// The cheapest state sequence of n bands: local costs of state 0 and 1, and
// the cost of entering band b in a state other than band b - 1's.
void ChooseIntensityBands(int32_t n, const float* cost0, const float* cost1, const float* changeCost,
                          uint8_t* decision);
ErrorRecord* ApplyIntensity(IntensityState* state, float* leftSpectrum, float* rightSpectrum, float* leftEnergy,
                            float* rightEnergy, float* leftThreshold, float* rightThreshold, float* leftEntropy,
                            float* rightEntropy, const IntensityChannelView* left, uint32_t* leftFlags,
                            uint32_t* rightFlags);
