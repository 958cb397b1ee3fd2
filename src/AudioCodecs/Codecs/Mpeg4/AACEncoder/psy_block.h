// The block parameter record of the psychoacoustic threshold model: the band
// partitions, level references, spreading factors, slopes, offsets and
// thresholds in quiet that the threshold kernels and the per-channel
// threshold computation read, derived from the parameter set-up (PsyParams).
// Arrays that the set-up owns are referenced, so that a new bit-rate step
// (SetRateStep) reaches the model without a rebuild; the derived arrays and
// the work arrays are owned here.
#pragma once

#include <cstdint>

struct ErrorRecord;
struct PsyParams;

// A band partition: count bands, band b covering lines edge[b] .. edge[b+1]-1.
struct BandPartition {
    int32_t count;
    const int32_t* edge;
};

struct PsyBlockParam {
    const PsyParams* params;
    // Kernels.
    BandPartition first;  // the model's partitions
    BandPartition second; // long scale-factor bands
    BandPartition third;  // short scale-factor bands in long lines
    const float* longReference;  // per short band, 10 log10 of its width in long lines
    const float* shortReference; // per short band, 10 log10 of its width in short lines
    const float* spreadUp;       // per partition, the factor towards the next partition
    const float* spreadDown;     // per partition, the factor towards the one below
    const int32_t* lowestDirect; // per partition, the lowest partition summed unattenuated
    int32_t upperShortBands;     // upper short bands grouped by their minimum
    BandPartition tnsLong;       // TNS band weights of long windows
    BandPartition tnsShort;      // TNS band weights of a short window
    // The per-channel computation.
    int32_t numPartitions;
    int32_t numSfb;
    int32_t numShortSfb;
    const int32_t* sfbPartitions;      // first, last partition per long band
    const int32_t* shortSfbPartitions; // first, last partition per short band
    const int32_t* sfbStartLine;       // numSfb + 1 entries
    int32_t* shortSfbEndLine;          // per short band, its last line in long lines
    float* partitionWeight;            // low-frequency weight per line of the partition
    int32_t envelopeWidth1;
    int32_t envelopeWidth2;
    float envelopeNorm1;
    float envelopeNorm2;
    const float* slopeUp;
    const float* slopeDown;
    const int32_t* tonalLeft;
    const int32_t* tonalRight;
    const float* tonalScale;
    float tonalGain;
    float excessSlope;
    float excessOffset;
    const float* spreadReference;
    const float* accumIncrement;
    const float* accumDecrement;
    float accumStep;
    const float* levelOffsetA;
    float* levelOffsetB;
    float highBandLift;
    float lowBandSmoothing;
    float* longQuiet;  // dB per long band
    float* shortQuiet; // dB per short band
    float shortLevelOffset;
    int32_t lowRangeFirst;
    int32_t lowRangeEnd;
    float longCombineOffset[3];
    float shortCombineOffset[3];
    float* longFinalOffset;
    float* shortFinalOffsetA;
    const float* shortFinalOffsetB;
    int32_t useEnergyFloor;
    const float* energyFloorRatio;
    // Work arrays, each of kPsyWorkLength floats.
    float* work[20];
};

constexpr int32_t kPsyWorkLength = 1024;

// Builds the record over a filled parameter set-up; "out of memory" or
// "invalid function parameters" (source `psy_conf`). *out stays null on
// failure.
ErrorRecord* CreatePsyBlockParam(PsyBlockParam** out, const PsyParams* params);
// Takes the step-dependent values (combination offsets, envelope widths,
// excess and accumulation parameters) again after SetRateStep.
void RefreshPsyBlockParam(PsyBlockParam* block);
void DeletePsyBlockParam(PsyBlockParam* block);
