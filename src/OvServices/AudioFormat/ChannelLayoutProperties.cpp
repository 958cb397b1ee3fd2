// The properties of the channel-layout engine, the channel maps and mixing
// coefficients, the localized names and the balance and panning gains. The
// front has checked each row's specifier and data sizes that it can check
// alone; the checks that need the layout engine (channel counts of a tag, a
// bitmap or a layout) and the answers belong to the engine, which lives
// beside this file.
#include "OvServices/AudioFormat/AudioFormatInternal.h"

OSStatus ChannelLayoutPropertyInfo(UInt32, UInt32, const void*, UInt32*)
{
    return kAudioFormatUnsupportedPropertyError;
}

OSStatus ChannelLayoutProperty(UInt32, UInt32, const void*, UInt32*, void*)
{
    return kAudioFormatUnsupportedPropertyError;
}
