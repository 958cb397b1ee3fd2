// The converter asks the channel-layout engine, which it shares with the
// format services.
#include "OvServices/AudioConverter/ChannelLayoutServices.h"

#include "OvServices/ChannelLayout/ChannelLayoutEngine.h"

// The engine's status goes back unchanged; the codec stage's layout queries depend on it to tell a
// usable layout from one they must pass over.
OSStatus GetChannelCountForLayout(const AudioChannelLayout& layout, UInt32& channels)
{
    return ChannelLayoutEngine::GetChannelCountForLayout(layout, channels);
}

OSStatus ChannelMapFromLayouts(const AudioChannelLayout& input, const AudioChannelLayout& output, UInt32& count,
                               SInt32* map)
{
    // The caller's map must have room for the count it passes in.
    return ChannelLayoutEngine::ChannelMapForLayouts(input, output, count, map);
}

OSStatus NearestSpeakerMapFromLayouts(const AudioChannelLayout& input, const AudioChannelLayout& output, UInt32& count,
                                      SInt32* map, UInt32& unplaced)
{
    // ChooseOutputLayoutFor takes a layout only if this gives 0 and unplaced is 0.
    return ChannelLayoutEngine::NearestSpeakerChannelMap(input, output, count, map, unplaced);
}
