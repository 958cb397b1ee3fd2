// What the scanned containers ask of a format's decoder component: a
// description completed from a magic cookie ('acfi'), the formats a cookie
// holds ('acfl') and, for ADTS, the cookie of a frame ('m2sd'). The
// components are reached through the registry, as the format services reach
// them; no answer means no codec or a codec that cannot tell.
#pragma once

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioComponent.h>

#include <vector>

// No decoder component of the format can be opened.
constexpr OSStatus kNoDecoderStatus = 0x3F636F64; // '?cod'

// A decoder instance of the format, the family's manufacturer first; null
// when none can be opened. Disposed with the holder.
class DecoderInstance {
public:
    explicit DecoderInstance(UInt32 formatID);
    ~DecoderInstance();
    DecoderInstance(const DecoderInstance&) = delete;
    DecoderInstance& operator=(const DecoderInstance&) = delete;
    AudioComponentInstance Get() const { return mInstance; }
    OSStatus OpenStatus() const { return mStatus; }

private:
    AudioComponentInstance mInstance = nullptr;
    OSStatus mStatus = 0;
};

// Completes format (sample rate, format ID and channels filled in) from the
// decoder's 'acfi'; a status when there is no decoder or it cannot.
OSStatus CompleteFormatFromDecoder(AudioStreamBasicDescription& format, const void* cookie, UInt32 cookieSize);
// The decoder's format list for a cookie ('acfl'); a status when none.
OSStatus FormatListFromDecoder(UInt32 formatID, const void* cookie, UInt32 cookieSize,
                               std::vector<AudioFormatListItem>& out);
// The AAC LC decoder's magic cookie for one whole ADTS frame ('m2sd', which
// also finds SBR and parametric stereo in the frame's data): 0 with the cookie
// filled; '?cod' when there is no AAC decoder; else the decoder's status (the
// cookie empty).
OSStatus DecoderCookieForADTSFrame(const UInt8* frame, UInt32 size, std::vector<UInt8>& cookie);
