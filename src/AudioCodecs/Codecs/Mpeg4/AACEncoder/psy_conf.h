// The psychoacoustic configuration: per coded channel the bandwidth plan
// with its long and short band parameters, the block parameter record of the
// psychoacoustic model, the sample-rate class, the mean bandwidth ratio and
// the input gain-control state; and the element weights of the layouts.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyparam.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/scaling.h"

#include <cstdint>

struct ErrorRecord;
struct PsyParams;

constexpr uint32_t kMaxPsyChannels = 8;
constexpr uint32_t kMaxChannelElements = 16;

// Syntax element identifiers of the channel setup.
enum : uint32_t {
    kElementSCE = 0,
    kElementCPE = 1,
    kElementCCE = 2,
    kElementLFE = 3,
    kElementDSE = 4,
    kElementPCE = 5,
};

struct ChannelElement {
    uint32_t type;
    uint32_t tag;
    uint32_t firstChannel;
    uint32_t secondChannel; // pairs only
    uint8_t stereoFlags;    // pairs only: the common-window flag byte
};

struct ChannelElementList {
    uint32_t channelCount;
    int32_t elementCount;
    ChannelElement elements[kMaxChannelElements];
};

// The channel setup the encoder hands over: layout index 0 to 10 and the
// element list.
struct PsyChannelSetup {
    uint32_t layoutIndex;
    ChannelElementList list;
};

// One coded channel: its bandwidth plan, which holds the long and the short
// band parameters (the short one absent for the low-delay object types).
struct ChannelCodecParams {
    BandwidthPlan plan;
};

struct PsyConfig {
    uint32_t rateClass; // 0 above 24000 Hz, 1 above 12000 Hz, else 2
    PsyParams* blockParam;
    ChannelCodecParams channel[kMaxPsyChannels];
    float averageBandwidthRatio;
    uint32_t scalingMode; // the gain control runs below 2
    InputScalingState scaling;
    uint32_t frameLength;
    int32_t quality;
    int32_t lowDelay;
};

// The five element weights of a layout index; indices above 10 (or not in
// the table) read row 10.
const float* GetElementWeights(uint32_t layoutIndex);

ErrorRecord* CreatePsyConfig(PsyConfig** out, uint32_t frameLength, float sampleRate, int32_t bitRate,
                             int32_t coreSampleRate, const PsyChannelSetup* setup, uint32_t flags, uint16_t mode,
                             int32_t quality, uint32_t scalingMode, int32_t lowDelay, int32_t resample);
void DeletePsyConfig(PsyConfig* config);
PsyParams** GetPsyBlockParam(PsyConfig* config);
