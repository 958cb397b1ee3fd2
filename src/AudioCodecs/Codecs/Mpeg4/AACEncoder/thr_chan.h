// The per-channel threshold record: the band thresholds and energies of the
// frame, and the working buffers and histories that the threshold
// computation keeps (made by CreatePsyChannelBuffers).
#pragma once

#include <cstdint>

struct ErrorRecord;
struct FloatFifo;

struct ThresholdChannel {
    float threshold[120]; // long: one per band; short: 15 per window
    float energy[120];
    // Working buffers of the threshold computation.
    float* lineEnergy;          // energy per line of the long transform
    float* shortLineEnergy[8];  // energy per line of each short window
    float* partitionSum;        // per partition (a multiple of 4 entries)
    float* partitionLevel;      // per partition (a multiple of 4 entries)
    float* partitionSpread;     // per partition
    float* partitionThreshold;  // per partition
    float* longBandWork[2];     // per long band, a multiple of 4 entries
    float* shortOffset;         // per short band
    float* shortWindowWork[2][8]; // per short window, per short band (a multiple of 4)
    FloatFifo* longCurves;      // long-band curves of the last three frames
    FloatFifo* shortCurves;     // short-band curves of the last three windows
    FloatFifo* sampleHistory;   // the last three frames of samples
    float levelValue;           // -30 after the set-up
    float lowBandState;
    int32_t lastBlockType;
    uint8_t lastShortAnalysed;
};

// Zeroed record; "out of memory" (source `thr_chan`).
ErrorRecord* CreateThresholdChannel(ThresholdChannel** out);
// Frees the working buffers and histories (null entries skipped) and nulls
// them.
void ReleaseThresholdBuffers(ThresholdChannel* channel);
void DeleteThresholdChannel(ThresholdChannel* channel);
