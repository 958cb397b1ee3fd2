#include "OvServices/AudioFile/CodecFormatQueries.h"

#include "OvServices/AudioFile/ADTS/AACAudioFile.h"
#include "OvServices/AudioFile/ADTS/ADTSHeaderRecord.h"
#include "OvServices/AudioFile/FormatServicesLink.h"

#include <Tonivex/AudioFormat.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr UInt32 kManufacturer = 0x6E726C6F; // 'nrlo'
constexpr UInt32 kFormatInfoProperty = 0x61636669; // 'acfi'
constexpr UInt32 kFormatListProperty = 0x6163666C; // 'acfl'
constexpr UInt32 kFormatInfoQuery = 0x666D7469; // 'fmti'
constexpr UInt32 kFormatListQuery = 0x666C7374; // 'flst'

} // namespace

DecoderInstance::DecoderInstance(UInt32 formatID)
{
    AudioComponentDescription d{kAudioDecoderComponentType, formatID, kManufacturer, 0, 0};
    AudioComponent c = AudioComponentFindNext(nullptr, &d);
    if (c == nullptr) {
        d.componentManufacturer = 0;
        c = AudioComponentFindNext(nullptr, &d);
    }
    if (c == nullptr) {
        mStatus = kNoDecoderStatus;
        return;
    }
    if (AudioComponentInstanceNew(c, &mInstance) != 0 || mInstance == nullptr) {
        mInstance = nullptr;
        mStatus = kNoDecoderStatus;
    }
}

DecoderInstance::~DecoderInstance()
{
    if (mInstance != nullptr)
        AudioComponentInstanceDispose(mInstance);
}

OSStatus CompleteFormatFromDecoder(AudioStreamBasicDescription& format, const void* cookie, UInt32 cookieSize)
{
    // The format services' answer when they are loaded (they ask the same
    // decoder), else the decoder directly.
    if (HaveFormatServices()) {
        AudioStreamBasicDescription completed = format;
        UInt32 size = sizeof completed;
        OSStatus status = FormatServicesGetProperty(kFormatInfoQuery, cookieSize, cookie, &size, &completed);
        if (status == 0)
            format = completed;
        return status;
    }
    DecoderInstance codec(format.mFormatID);
    if (codec.Get() == nullptr)
        return codec.OpenStatus();
    AudioFormatInfo request{};
    request.mASBD = format;
    request.mMagicCookie = cookie;
    request.mMagicCookieSize = cookieSize;
    UInt32 size = sizeof request;
    OSStatus status = AudioCodecGetProperty(codec.Get(), kFormatInfoProperty, &size, &request);
    if (status == 0)
        format = request.mASBD;
    return status;
}

OSStatus FormatListFromDecoder(UInt32 formatID, const void* cookie, UInt32 cookieSize,
                               std::vector<AudioFormatListItem>& out)
{
    out.clear();
    if (HaveFormatServices()) {
        AudioFormatInfo spec{};
        spec.mASBD.mFormatID = formatID;
        spec.mMagicCookie = cookie;
        spec.mMagicCookieSize = cookieSize;
        UInt32 size = 0;
        if (FormatServicesGetPropertyInfo(kFormatListQuery, sizeof spec, &spec, &size) != 0 ||
            size < sizeof(AudioFormatListItem))
            return kAudioFormatUnspecifiedError;
        std::vector<AudioFormatListItem> items(size / sizeof(AudioFormatListItem));
        size = UInt32(items.size() * sizeof(AudioFormatListItem));
        OSStatus status = FormatServicesGetProperty(kFormatListQuery, sizeof spec, &spec, &size, items.data());
        if (status != 0)
            return status;
        items.resize(size / sizeof(AudioFormatListItem));
        if (items.empty())
            return kAudioFormatUnspecifiedError;
        out = std::move(items);
        return 0;
    }
    DecoderInstance codec(formatID);
    if (codec.Get() == nullptr)
        return codec.OpenStatus();
    UInt32 size = 0;
    OSStatus status = AudioCodecGetPropertyInfo(codec.Get(), kFormatListProperty, &size, nullptr);
    if (status != 0)
        return status;
    if (size < sizeof(AudioFormatListItem))
        return kAudioFormatUnspecifiedError;
    std::vector<AudioFormatListItem> items(size / sizeof(AudioFormatListItem));
    size = UInt32(items.size() * sizeof(AudioFormatListItem));
    // The request the codec replaces with its list: the cookie's size and
    // where it is.
    UInt8* request = reinterpret_cast<UInt8*>(items.data());
    std::memcpy(request, &cookieSize, 4);
    std::memcpy(request + 8, &cookie, sizeof cookie);
    status = AudioCodecGetProperty(codec.Get(), kFormatListProperty, &size, items.data());
    if (status != 0)
        return status;
    items.resize(size / sizeof(AudioFormatListItem));
    if (items.empty())
        return kAudioFormatUnspecifiedError;
    out = std::move(items);
    return 0;
}

OSStatus DecoderCookieForADTSFrame(const UInt8* frame, UInt32 size, std::vector<UInt8>& cookie)
{
    cookie.clear();
    DecoderInstance decoder(kAACFormatLC);
    if (decoder.Get() == nullptr)
        return decoder.OpenStatus();
    // The first call reads the frame and answers the room needed; the
    // second writes the cookie.
    ADTSCookieRequest r{size, frame, 0, nullptr};
    UInt32 recordSize = sizeof r;
    OSStatus status = AudioCodecGetProperty(decoder.Get(), kADTSCookieProperty, &recordSize, &r);
    if (status != 0)
        return status;
    if (r.mOutputSize == 0)
        return kAudioFormatUnspecifiedError;
    cookie.resize(r.mOutputSize);
    r.mOutput = cookie.data();
    recordSize = sizeof r;
    status = AudioCodecGetProperty(decoder.Get(), kADTSCookieProperty, &recordSize, &r);
    if (status != 0 || r.mOutputSize == 0) {
        cookie.clear();
        return status != 0 ? status : kAudioFormatUnspecifiedError;
    }
    cookie.resize(std::min<size_t>(r.mOutputSize, cookie.size()));
    return 0;
}
