// The formats on the decoding side of an output queue: what the codec can
// give for the client's format (its output-format list), the I/O format the
// queue proposes to its node from that list, the decoder made for the I/O
// format the node settled on, and a change of the device's bit depth before
// anything was scheduled.
#include "AudioQueue/AudioQueueObject.h"

#include "AQME/AQMEIO.h"
#include "Utility/OvLogging.h"
#include "Utility/OvStreamDescription.h"

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioFormat.h>

namespace {
constexpr UInt32 kConverterPrimeInfo = TVX_FOURCC('p', 'r', 'i', 'm');
constexpr UInt32 kConverterDecompressionCookie = TVX_FOURCC('d', 'm', 'g', 'c');
constexpr UInt32 kConverterOutputFormat = TVX_FOURCC('a', 'c', 'o', 'd');

// The formats named here skip the codec query: GetCodecOutputFormats returns 0 with an empty list
// for them, and ProposeIOFormat keeps the client's own channel count and the rate already chosen.
bool IsUncompressed(UInt32 formatID)
{
    return formatID == kAudioFormatLinearPCM || formatID == TVX_FOURCC('u', 'l', 'a', 'w') ||
           formatID == TVX_FOURCC('a', 'l', 'a', 'w');
}

} // namespace

// Only rate and channel count vary, which is why AdaptDecoderToIOFormat compares just those two.
// The format is non-interleaved, so the byte sizes describe one channel's buffer: stereo still has
// 4 bytes per frame, in each of two buffers.
AudioStreamBasicDescription AudioQueueObject::DecodedFormat(Float64 rate, UInt32 channels)
{
    return AudioStreamBasicDescription{rate, kAudioFormatLinearPCM,
                                       kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked |
                                           kAudioFormatFlagIsNonInterleaved,
                                       4, 1, 4, channels, 32, 0};
}

OSStatus AudioQueueObject::GetCodecOutputFormats()
{
    // Cleared before anything can return, so a failed query leaves an empty list and not the
    // entries of an earlier one.
    mCodecOutputFormats.clear();
    if (!Decodes() || IsUncompressed(mClientFormat.mFormatID))
        return 0;
    AudioFormatInfoWithCodec specifier{};
    specifier.mASBD = mClientFormat;
    const auto cookie = static_cast<PlDataRef>(mMagicCookie.Get());
    if (cookie != nullptr) {
        // The specifier borrows the cookie's bytes without copying them, so the cookie has to stay
        // in place until both property calls below are done.
        specifier.mMagicCookie = PlDataGetBytePtr(cookie);
        specifier.mMagicCookieSize = UInt32(PlDataGetLength(cookie));
    }
    specifier.mCodec = CodecClassRecord{kAudioDecoderComponentType, mClientFormat.mFormatID, mPreferredManufacturer};
    OV_LOG(kLogLevelDetails, 0, "Querying output formats for 0x%x, using codec 0x%x", unsigned(mClientFormat.mFormatID),
           unsigned(mPreferredManufacturer));
    UInt32 size = 0;
    OSStatus status = AudioFormatGetPropertyInfo(kAudioFormatProperty_OutputFormatList, sizeof specifier, &specifier,
                                                 &size);
    // The size is in bytes. An answer of no entries skips the second call and still returns 0,
    // with the list left empty.
    std::vector<AudioFormatListItem> list(size / sizeof(AudioFormatListItem));
    if (status == 0 && !list.empty()) {
        size = UInt32(list.size() * sizeof(AudioFormatListItem));
        status = AudioFormatGetProperty(kAudioFormatProperty_OutputFormatList, sizeof specifier, &specifier, &size,
                                        list.data());
        // The second call writes back how many bytes it filled, so entries beyond that are
        // dropped.
        list.resize(size / sizeof(AudioFormatListItem));
    }
    if (status != 0) {
        OV_LOG(kLogLevelDetails, 0, "  fetching kAudioFormatProperty_OutputFormatList failed (%d) cookieSize %d",
               int(status), int(specifier.mMagicCookieSize));
        return status;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        char text[160];
        OV_LOG(kLogLevelDetails, 0, "  [%d] %s", int(i), OvStreamDescription(list[i].mASBD).AsString(text, sizeof text));
    }
    mCodecOutputFormats = std::move(list);
    return 0;
}

// On entry ioFormat carries the device's rate; on return its rate and channel count are the
// proposal, and its other fields are untouched.
void AudioQueueObject::ProposeIOFormat(AudioStreamBasicDescription& ioFormat)
{
    // A client without a rate plays at the device's, or 44.1 kHz.
    const Float64 deviceRate = ioFormat.mSampleRate;
    Float64 rate = mClientFormat.mSampleRate;
    if (rate <= 0)
        rate = deviceRate > 0 ? deviceRate : 44100.0;
    UInt32 channels = mClientFormat.mChannelsPerFrame;
    if (Decodes() && !IsUncompressed(mClientFormat.mFormatID)) {
        // What the codec gives at most: a decoder that doubles the rate or
        // the channels of what it reads plays them on.
        GetCodecOutputFormats();
        // An empty list is no failure here: both maxima stay 0, the range checks below reject
        // them, and the client's values stand.
        if (mCodecOutputFormats.empty())
            OV_LOG(kLogLevelDetails, 0, "no codec output formats!");
        Float64 highest = 0;
        UInt32 most = 0;
        // The two maxima are taken separately and may come from different entries: 48000 Hz mono
        // and 24000 Hz stereo together propose 48000 Hz stereo.
        for (const AudioFormatListItem& item : mCodecOutputFormats) {
            highest = std::max(highest, item.mASBD.mSampleRate);
            most = std::max(most, item.mASBD.mChannelsPerFrame);
        }
        // A rate of 10 MHz or more, or a channel count above 64, is not believed; the value chosen
        // before the query is kept instead.
        if (highest > 0 && highest < 1e7)
            rate = highest;
        if (most != 0 && most <= 64)
            channels = most;
    }
    ioFormat.mSampleRate = rate;
    ioFormat.mChannelsPerFrame = channels;
}

OSStatus AudioQueueObject::AdaptDecoderToIOFormat()
{
    if (!Decodes() || mIOFormat.mSampleRate <= 0 || mIOFormat.mChannelsPerFrame == 0)
        return 0;
    // Recorded ahead of the early return below, so CheckChangeDecodeFormat has a depth to compare
    // with even when the decoder stays as it is.
    RecordHardwareBitDepth();
    if (mIOFormat.mSampleRate == mPCMFormat.mSampleRate && mIOFormat.mChannelsPerFrame == mPCMFormat.mChannelsPerFrame)
        return 0;
    // The decoder gives the I/O format's rate and channels itself.
    const AudioStreamBasicDescription pcm = DecodedFormat(mIOFormat.mSampleRate, mIOFormat.mChannelsPerFrame);
    // The new decoder is built beside the old one, which is replaced only once the cookie is
    // accepted. A failure before that leaves mDecoder and mPCMFormat as they were.
    AudioConverterRef decoder = 0;
    OSStatus status = AudioConverterNew(&mClientFormat, &pcm, &decoder);
    if (status != 0) {
        OV_LOG(kLogLevelError, 0, "AudioConverterNew returned %d", int(status));
        return status;
    }
    // CheckChangeDecodeFormat changes mDecoder under the same mutex, so the swap and the format
    // that describes it are seen together there.
    std::lock_guard<std::mutex> lock(mConverterResetMutex);
    if (const auto cookie = static_cast<PlDataRef>(mMagicCookie.Get())) {
        status = AudioConverterSetProperty(decoder, kConverterDecompressionCookie, UInt32(PlDataGetLength(cookie)),
                                           PlDataGetBytePtr(cookie));
        if (status != 0) {
            AudioConverterDispose(decoder);
            return status;
        }
    }
    // Asks for no leading and no trailing priming frames. The result is not checked, so a decoder
    // that refuses this is used all the same.
    const AudioConverterPrimeInfo none{0, 0};
    AudioConverterSetProperty(decoder, kConverterPrimeInfo, sizeof none, &none);
    AudioConverterDispose(mDecoder);
    mDecoder = decoder;
    mPCMFormat = pcm;
    mDecodedRate.store(pcm.mSampleRate);
    char text[160];
    OV_LOG(kLogLevelDetails, 0, "aq@%p: decoding to %s", static_cast<void*>(this),
           OvStreamDescription(mPCMFormat).AsString(text, sizeof text));
    return 0;
}

// A failed GetIOFormat is reported as depth 0; callers get no separate error.
UInt32 AudioQueueObject::HardwareBitDepth()
{
    return WithIOUnit(UInt32(0), [this](AQMEIO_Base& io) {
        AudioStreamBasicDescription format{};
        OvAudioChannelLayout layout;
        UInt32 tag = 0;
        return io.GetIOFormat(mNode->GetStreamUsage(this), format, layout, tag) == 0 ? format.mBitsPerChannel : 0;
    });
}

void AudioQueueObject::RecordHardwareBitDepth()
{
    mHardwareBitDepth = HardwareBitDepth();
}

void AudioQueueObject::CheckChangeDecodeFormat()
{
    // The node is tested first because HardwareBitDepth goes through mNode to find the stream
    // usage.
    if (!Decodes() || mNode == nullptr || mOfflineRender)
        return;
    const UInt32 depth = HardwareBitDepth();
    if (depth == mHardwareBitDepth)
        return;
    OV_LOG(kLogLevelDetails, 0, "### aq@%p: hardware bit depth was %d; now %d ###", static_cast<void*>(this),
           int(mHardwareBitDepth), int(depth));
    // The decoder gives the queue's present I/O format, in its float form.
    const AudioStreamBasicDescription pcm = DecodedFormat(mIOFormat.mSampleRate, mIOFormat.mChannelsPerFrame);
    OSStatus status;
    {
        std::lock_guard<std::mutex> lock(mConverterResetMutex);
        // Unlike AdaptDecoderToIOFormat, this keeps the decoder and changes its output format in
        // place, so the cookie need not be set again.
        status = AudioConverterSetProperty(mDecoder, kConverterOutputFormat, sizeof pcm, &pcm);
        if (status == 0) {
            mPCMFormat = pcm;
            mDecodedRate.store(pcm.mSampleRate);
            // Drops whatever the decoder still buffers from before the change.
            AudioConverterReset(mDecoder);
        }
    }
    if (status != 0) {
        OV_LOG(kLogLevelWarning, 0, "aq@%p: unable to dynamically change converter output format (%d)",
               static_cast<void*>(this), int(status));
        return;
    }
    // Stored only after success: after a refusal the old depth stays, so the next call sees the
    // difference and tries again.
    mHardwareBitDepth = depth;
    // Runs after the lock's scope has closed and once mPCMFormat holds the new format.
    MakeConverterConnection();
}

namespace {
// Negative counts become 0 and large ones stop at 2147483647, which also fits a signed 32-bit
// value: -5 gives 0, 4096 stays 4096, 3000000000 gives 2147483647.
UInt32 HeldTo32Bits(SInt64 frames)
{
    return UInt32(std::max<SInt64>(0, std::min<SInt64>(frames, 0x7FFFFFFF)));
}
} // namespace

// The member counts client frames; this and the two methods below convert on each call, so their
// results share one unit and can be compared.
UInt32 AudioQueueObject::DecodeRingFrames() const
{
    return HeldTo32Bits(ClientToSliceFrames(mDecodeBufferFrames));
}

UInt32 AudioQueueObject::DecodeLowWaterSliceFrames() const
{
    return HeldTo32Bits(ClientToSliceFrames(mDecodeLowWaterFrames));
}

UInt32 AudioQueueObject::MaxSliceFramesToConvert() const
{
    return HeldTo32Bits(ClientToSliceFrames(mMaxFramesToConvert));
}
