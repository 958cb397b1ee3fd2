// The per-channel masking threshold computation: band levels of the frame's
// line energies, a smoothed envelope, tonal peaks and their weighting,
// spreading, level offsets, the per-band minimum, the pre-echo correction of
// the long thresholds from the short windows, the combination with the two
// previous frames, and the conversion to power.
#pragma once

#include <cstdint>

struct PsyBlockParam;

struct PsyChannel;
struct ThresholdChannel;

// The masking thresholds (power) and band energies of one channel and frame
// into the threshold record: long bands, or 15 per short window for block
// type 2. Always returns 0.
int32_t ComputeChannelThresholds(PsyChannel* channel, int32_t blockType, int32_t unused, const PsyBlockParam* block,
                                 ThresholdChannel* thresholds, int32_t quality);
// The pre-echo correction of long thresholds (dB) from the short windows'
// thresholds (dB, 15 per window): info bit 1 selects the stronger form.
void ApplyPreEchoControl(float* longThresholds, const float* shortThresholds, int32_t longBands, int32_t shortBands,
                         const int32_t* sfbStartLine, const int32_t* shortSfbEndLine, uint16_t info);
// Per long band the smallest threshold of its partitions (first and last
// partition per band), at least the band's threshold in quiet; dB values
// compared as floats, negative ones included.
void LongBandThresholds(const float* partitionThresholds, int32_t partitions, const int32_t* bandPartitions,
                        const float* quiet, int32_t bands, float* out);
