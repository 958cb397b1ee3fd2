// Temporal noise shaping of the encoder: the per-channel TNS record with its
// tuning by sample rate, frame length and bit rate, the per-window analysis
// (normalisation, autocorrelation, lag window, reflection coefficients), the
// decision with trial filtering and energy checks, the quantisation of the
// coefficients to the bitstream's coefficient grid, the analysis filter and
// the band weights handed to the threshold stage.
#pragma once

#include <cstdint>

struct ErrorRecord;
struct PsyChannel;
struct sfbParam;
struct BandPartition;

struct TnsFilter {
    int32_t startBand;
    int32_t stopBand;
    int32_t order;
    int32_t direction; // 0 upward in frequency, 1 downward
    float ratio;
    int16_t coefIndex[12];
};

struct TnsWindowInfo {
    float predictionGain;
    int32_t filterCount;
    int32_t coefResolution;
    TnsFilter filters[2];
    int32_t bandCount;
    int32_t maxOrder;
    int32_t bandBound;
    const uint16_t* bandStart;
    float parcor[12];
    float lpc[12];
};

struct TnsTuning {
    int32_t maxOrder;
    float minPredictionGain;
    float highResolutionGain;
    uint32_t startFrequency;
    uint32_t stopFrequency;
    uint32_t firstStartFrequency;
    int32_t startBand;
    int32_t stopBand;
    int32_t firstStartBand;
    int32_t bandCount;
    int32_t maxBand;
    int32_t weightStartBand;
    uint8_t inactive;
};

struct TnsRateTuning {
    uint16_t direction;
    uint8_t flags; // bit 1: band weights
    float longWidth;
    float shortWidth;
};

struct TnsChannel {
    uint8_t tnsPresent;
    int32_t maxBandsLong;
    int32_t maxBandsShort;
    int32_t windowCount;
    TnsWindowInfo window[8];
    TnsTuning* longTuning;
    TnsTuning* shortTuning;
    TnsRateTuning* rateTuning;
    float lagWindowLong[13];
    float lagWindowShort[13];
    float bandWeight[8][115];
    float* copy; // the internal copy of the unfiltered spectrum
    int32_t copyLength;
};

// TNS band limit (long, short) of a sample rate and frame length; -1 when
// not listed.
void LookUpTnsMaxBands(int32_t sampleRate, int32_t frameLength, int32_t* longBands, int32_t* shortBands);
// Leaves the record unchanged for a layout index above 10 or a bit rate
// outside 4000 to 320000.
void LookUpTnsRateTuning(TnsRateTuning* tuning, uint32_t layoutIndex, int32_t bitRate);

// "CreateTnsChannel() failed" (source `tns_enc`); *out stays null on
// failure.
ErrorRecord* CreateTnsChannel(TnsChannel** out, int32_t sampleRate, int32_t bitRate, uint32_t layoutIndex,
                              int32_t objectType, int32_t frameLength);
void DeleteTnsChannel(TnsChannel** record);
void AnalyseTnsChannel(TnsChannel* record, const float* spectrum, const sfbParam* param, int32_t windowSequence,
                       int32_t resolution, int32_t frameLength, int32_t quality);
// mode 0 or 1: an own decision; 2: follow the partner. copyBuffer (frame
// length floats) receives the unfiltered spectrum with keepCopy, else the
// record's own copy does.
void DecideTnsChannel(TnsChannel* record, const TnsChannel* partner, int32_t keepCopy, int32_t mode, float* spectrum,
                      float* copyBuffer, const sfbParam* param, int32_t windowSequence, int32_t frameLength,
                      const BandPartition* bands);
void ApplyTnsChannel(PsyChannel* channel, TnsChannel* record, int32_t windowSequence, int32_t frameLength);
void ApplyTnsBandWeights(const TnsChannel* record, int32_t window, int32_t count, float* values);
// Quantises count reflection coefficients (parcor in, dequantised out) at
// resolution bits into the filter's indices, trims the order, and filters the
// lines of the filter's bands in place.
void QuantiseTnsFilter(float* spectrum, int32_t bandBound, const uint16_t* bandStart, float* parcor, int32_t count,
                       int32_t resolution, TnsFilter* filter, float* lpc);
// e[n] = x[n] + sum a[k] x[n -+ k] (direction 0: lower lines, 1: higher
// lines), over the range in place; lines outside count as zero.
void TnsAnalysisFilter(float* lines, int32_t count, const float* lpc, int32_t order, int32_t direction);
// Reflection coefficients of r[0..order] and the prediction gain.
float TnsSchurRecursion(const float* r, int32_t order, float* parcor);
void TnsParcorToLpc(const float* parcor, int32_t order, float* lpc);
