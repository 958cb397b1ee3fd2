// Mid/side analysis of a channel pair: mid and side band energies from the
// pair's complex spectra, one common threshold for both, the mid and side
// spectra, and their coding records. Mid is (L + R) / 2, side (L - R) / 2.
#pragma once

#include <cstdint>

struct ErrorRecord;
struct PsyConfig;
struct PsyChannel;
struct ThresholdChannel;
struct CodingChannel;
struct ChannelCodecParams;
struct PsyBlockParam;

struct MidSideChannel {
    float midThreshold[120];
    float midEnergy[120];
    float sideThreshold[120];
    float sideEnergy[120];
    CodingChannel* midCoding;
    CodingChannel* sideCoding;
};

// "out of memory" (source `ms_chan`) or the coding records' errors; *out
// stays null on failure.
ErrorRecord* CreateMidSideChannel(PsyConfig* config, MidSideChannel** out);
void DeleteMidSideChannel(MidSideChannel* record);
// Returns 0. Band layouts past 120 entries (15 per short window) are cut.
int32_t AnalyseMidSide(MidSideChannel* record, const PsyChannel* left, const PsyChannel* right,
                       const ThresholdChannel* leftThr, const ThresholdChannel* rightThr, const float* leftSpectrum,
                       const float* rightSpectrum, float* midSpectrum, float* sideSpectrum, int32_t windowSequence,
                       const ChannelCodecParams* params, int32_t correlationModel, const PsyBlockParam* block);
// Band energies of mid and side from the four spectra over bandCount bands
// of boundary (line numbers divided by divisor 8 for a short window).
void MeasureMidSideBands(const float* leftFirst, const float* leftSecond, const float* rightFirst,
                         const float* rightSecond, int32_t bandCount, const int32_t* boundary, int32_t divisor,
                         float* midEnergy, float* sideEnergy, float* minimum, float* maximum);
void CombineMidSideThresholds(const float* minimum, const float* maximum, int32_t bandCount,
                              const float* leftThreshold, const float* rightThreshold, float* midThreshold,
                              float* sideThreshold);
void FormMidSide(int32_t lineCount, const float* left, const float* right, float* mid, float* side);
