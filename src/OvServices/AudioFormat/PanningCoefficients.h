// Balance, fade and panning gains: one gain per channel of an output layout.
#pragma once

#include "OvServices/AudioFormat/AudioFormatInternal.h"

struct BalanceFadeRecord {
    Float32 leftRightBalance; // -1 full left .. 1 full right
    Float32 backFrontFade;    // -1 full back .. 1 full front
    UInt32 type;              // 0 linear with unity maximum, 1 equal power
    const AudioChannelLayout* channelLayout;
};
static_assert(sizeof(BalanceFadeRecord) == 24, "balance record layout");

struct PanningRecord {
    UInt32 panningMode; // 3 sound field, 4 pairwise
    UInt32 coordinateFlags;
    Float32 coordinates[3];
    Float32 gainScale;
    const AudioChannelLayout* outputChannelLayout;
};
static_assert(sizeof(PanningRecord) == 32, "panning record layout");

// ioCount: the capacity in, min(capacity, channels) out.
OSStatus BalanceFadeCoefficients(const BalanceFadeRecord& record, UInt32& ioCount, Float32* gains);
// gains: one per output channel.
OSStatus PanningCoefficients(const PanningRecord& record, Float32* gains);
