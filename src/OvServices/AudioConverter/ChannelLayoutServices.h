// The channel-layout questions the converter asks: the channel count of a
// layout and a channel map between two layouts, answered by the shared
// channel-layout engine.
#pragma once

#include <Tonivex/TonivexBase.h>

enum : OSStatus {
    kChannelLayoutUnknownTagErr = static_cast<OSStatus>(TVX_FOURCC('!', 'f', 'm', 't'))
};

// Tag 0: the description count; the bitmap tag: the set bits; a known tag:
// its low 16 bits; an unknown tag: '!fmt'.
OSStatus GetChannelCountForLayout(const AudioChannelLayout& layout, UInt32& channels);

// For every output channel (at most count entries, capped at the output
// layout's channel count) the index of the input channel of the same label,
// or -1. The mono tag feeds every real output channel; the stereo tag to the
// mono tag takes the left channel. No match at all gives 'fmt?'.
OSStatus ChannelMapFromLayouts(const AudioChannelLayout& input, const AudioChannelLayout& output, UInt32& count,
                               SInt32* map);

// The map the converter's channel stage uses: ChannelMapFromLayouts, with
// each input speaker that the output lacks put on the nearest speaker the
// output has free (a side pair on the surround pair, a surround pair on the
// rear pair and the reverse, a lone channel on a lone channel). unplaced
// receives the input channels of real speakers that still feed no output.
OSStatus NearestSpeakerMapFromLayouts(const AudioChannelLayout& input, const AudioChannelLayout& output, UInt32& count,
                                      SInt32* map, UInt32& unplaced);
