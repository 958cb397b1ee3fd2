// Audio bandwidth and low-pass planning: the bandwidth a channel is coded to,
// the edges of the matching low-pass filter, and the weight of the band that
// the cut-off cuts in two.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyparam.h"

#include <cstdint>

struct ChannelElementList;
struct ChannelCodecParams;

// The planning's rate divisor tables by layout index (0 to 10).
extern const float kDivisorLowRate[11];
extern const float kDivisorHighRate[11];
extern const float kDivisorHighRateQ32[11];
extern const float kDivisorCore[11];
extern const float kDivisorCoreQ32[11];
extern const float kDivisorCoreMode0Q32[11];

float ShapeBandwidth(float bandwidth, float factor, int32_t sampleRate);
float RawBandwidth(int32_t rate, float sampleRate, uint32_t layout, uint32_t flags, int32_t smallRate,
                   int32_t lowDelay);
float ElementBandwidth(int32_t rate, float sampleRate, uint32_t layout, uint32_t element, uint32_t flags,
                       int32_t smallRate, int32_t lowDelay);
// Fills the plan (sampleRate and bitRate set by the caller). A bit rate of 0
// or less leaves cutoff 0: no valid plan.
void PlanCoreBandwidth(BandwidthPlan* plan, int32_t coreSampleRate, uint32_t layout, float factor, uint32_t flags,
                       uint16_t mode, int32_t quality, int32_t lowDelay, int32_t resample);
// Returns the resample switch, 0 when the wide rule removed the filter.
int32_t PlanBandwidthEdges(BandwidthPlan* plan, float bandwidth, float rawBandwidth, int32_t coreSampleRate,
                           int32_t resample, int32_t wide);
void SetCutoffBand(const BandwidthPlan* plan, sfbParam* record);
void ApplyCutoffBandWeight(const sfbParam* record, float* values);
// Mean bandwidthRatio over the channels of the single and pair elements; 1.0
// when there are none.
void AverageBandwidthRatio(const ChannelCodecParams* channels, const ChannelElementList* elements, float* average);
