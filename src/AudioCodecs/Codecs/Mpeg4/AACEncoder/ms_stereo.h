// The mid/side decision of a channel pair: per band and per frame, from the
// perceptual entropies of L, R, M and S, with the thresholds of M and S
// optionally derived from the inter-channel correlation; the chosen M/S
// bands are then written over the L and R records.
#pragma once

#include <cstdint>

struct ErrorRecord;
struct PsyConfig;

// One channel as the stereo tools see it (L, R, M or S).
struct StereoChannelView {
    float* spectrum;
    float* energy;    // per band, index g * bandsPerGroup + b
    float* threshold; // per band
    float* pe;        // per band
    int32_t blockType;
    int32_t bandsPerGroup;
    int32_t maxBand; // coded bands per group
    int32_t groupCount;
    const uint32_t* groupLength;
    const uint32_t* bandWidth; // per band over the groups
    const uint32_t* bandStart; // per band over the groups (interleaved lines)
    uint32_t* bandFlags;       // bit 0: M/S
    const float* power[8];     // power spectrum: [0] long, [w] short window w
};

struct MsState {
    float peWeight;
    int32_t debugMode;
    int32_t allOrNothing;
    int32_t bandFlag[120];
    int32_t corrModel;
    const float* longFloor;
    const float* shortFloor;
    const float* corrTables[4]; // M long, S long, M short, S short
};

struct MsFrequencyRecord {
    float longCentre[120];
    float shortCentre[120];
    float sampleRate;
    float shortLimitBand;
    float longLimitBand;
};

// "out of memory" (source `pam`). noRecord is cleared when the correlation
// model is on (the caller then builds the frequency record).
ErrorRecord* CreateMsState(MsState** out, int32_t quality, int32_t debugMode, int32_t frameRuleOff,
                           const PsyConfig* config, float sampleRate, int32_t bitRate, int32_t* noRecord);
// "tried to free a zero handle" (source `ms_stereo`) for a null state.
ErrorRecord* FreeMsState(MsState** state);
ErrorRecord* BuildMsFrequencyRecord(MsFrequencyRecord** out, float sampleRate, int32_t frameLength,
                                    int32_t longOnly);
void FreeMsFrequencyRecord(MsFrequencyRecord* record);
ErrorRecord* MsStereoDecision(MsState* state, StereoChannelView* l, StereoChannelView* r, StereoChannelView* m,
                              StereoChannelView* s, const MsFrequencyRecord* frequencies, int32_t startBand,
                              int32_t quality);

// The correlation threshold model.
const float* GetMsCorrelationTable(int32_t sampleRate48k, int32_t side);
float CorrelationWeight(float c);
// The correlation weight of a band for M/S: clamp(1.33 w - 0.33, 0, 1).
float MsCorrelationWeight(float c);
void BandCorrelation(int32_t first, int32_t end, const float* a, const float* b, float* out);
void BandCorrelationPlain(int32_t first, int32_t end, const float* a, const float* b, float* out);
void MsThresholdInterp(float thrL, float thrR, float* thrM, float* thrS, float x, float y, const float* mTable,
                       const float* sTable, float floor, float scale);
void MsThresholdsLong(const float* thrL, const float* thrR, float* thrM, float* thrS, const float* powerL,
                      const float* powerR, const float* floor, int32_t maxBand, const uint32_t* bandStart,
                      const MsFrequencyRecord* frequencies, const float* const* tables);
void MsThresholdsShort(const float* thrL, const float* thrR, float* thrM, float* thrS, const float* const* powerL,
                       const float* const* powerR, const float* floor, int32_t maxBand, int32_t bandsPerGroup,
                       int32_t groupCount, const uint32_t* groupLength, const uint32_t* bandStart,
                       const MsFrequencyRecord* frequencies, const float* const* tables);
