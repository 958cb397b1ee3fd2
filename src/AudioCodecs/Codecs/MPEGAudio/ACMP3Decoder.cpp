/*
 * Puts an MPEG Layer 1, 2 or 3 decoder behind the codec component interface; the decoding itself
 * is left to mStream. Property calls are tried in ACMP3Decoder first, then ACMPACodec, then
 * ACBaseCodec. Formats and cookie are settled while the codec is uninitialized, with the input and
 * output setters filling gaps from each other. Initialize then hands the agreed formats to
 * mStream, after which input is appended and PCM output is pulled through it until Uninitialize.
 */
#include "AudioCodecs/Codecs/MPEGAudio/ACMP3Decoder.h"

#include "AudioCodecs/Codecs/Base/ACBuiltInCodecs.h"
#include "AudioCodecs/Codecs/Base/ACCodecDispatch.h"
#include "OvServices/AudioConverter/PCMKernels.h"
#include "Utility/OvStreamDescription.h"

#include <cstring>

namespace {

constexpr UInt32 kMp1 = TVX_FOURCC('.', 'm', 'p', '1');
constexpr UInt32 kMp2 = TVX_FOURCC('.', 'm', 'p', '2');
constexpr UInt32 kMp3 = TVX_FOURCC('.', 'm', 'p', '3');
constexpr UInt32 kLpcm = TVX_FOURCC('l', 'p', 'c', 'm');
constexpr UInt32 kFloatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
constexpr UInt32 kIntFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
constexpr UInt32 kFormatSize = sizeof(AudioStreamBasicDescription);
// In a layout tag the low 16 bits are the channel count: 0x640001 is (100 << 16) | 1 and 0x650002
// is (101 << 16) | 2.
constexpr UInt32 kMonoTag = 0x640001;
constexpr UInt32 kStereoTag = 0x650002;
constexpr UInt32 kLargestPacket = 8192;
// Limits mBytesPerPacket of an input format. It is separate from kLargestPacket, which is only the
// size reported to callers.
constexpr UInt32 kMaxBytesPerPacket = 4608;

enum : UInt32 {
    kPropFormatInfo = kACPropertyFormatInfo,
    kPropInputLayoutTags = kACPropertyInputLayoutTags,
    kPropOutputLayoutTags = kACPropertyOutputLayoutTags,
    kPropVariablePackets = kACPropertyVariablePackets,
    kPropInputRate = kACPropertyInputRate,
    kPropOutputRate = kACPropertyOutputRate,
    kPropInputLayout = kACPropertyInputLayout,
    kPropOutputLayout = kACPropertyOutputLayout,
};

using FormatInfo = ACFormatInfo;

constexpr UInt32 kLayoutSize = 32; // a layout with room for one description
// The layout properties report kLayoutSize but copy sizeof(AudioChannelLayout) bytes, so the two
// must stay equal or the copy would not match the caller's buffer.
static_assert(sizeof(AudioChannelLayout) == kLayoutSize, "channel layout record");

// Answers a 4-byte property; the memcpy means data need not be aligned for a UInt32.
void PutUInt32(UInt32& ioSize, void* data, UInt32 value)
{
    ACRequirePropertySize(ioSize, 4);
    std::memcpy(data, &value, 4);
}

// Rates are compared exactly, so 44100.5 is refused, and so is NaN, which equals nothing. Zero is
// accepted as "not given"; SetCurrentOutputFormat then replaces it with the input rate.
bool IsOutputRate(Float64 rate)
{
    static const Float64 kRates[] = {0, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    for (Float64 r : kRates)
        if (rate == r)
            return true;
    return false;
}

// Channel count and byte sizes stay zero, because one entry stands for a layer and rate whatever
// the channels. SetCurrentInputFormat looks entries up by rate and format ID alone.
AudioStreamBasicDescription InputEntry(UInt32 formatID, Float64 rate, UInt32 framesPerPacket)
{
    AudioStreamBasicDescription d{};
    d.mFormatID = formatID;
    d.mSampleRate = rate;
    d.mFramesPerPacket = framesPerPacket;
    return d;
}

// Rate, channels and byte sizes stay zero here; whoever turns the entry into a real format has to
// fill them in.
AudioStreamBasicDescription OutputEntry(UInt32 flags, UInt32 bits)
{
    AudioStreamBasicDescription d{};
    d.mFormatID = kLpcm;
    d.mFormatFlags = flags;
    d.mBitsPerChannel = bits;
    d.mFramesPerPacket = 1;
    return d;
}

// Any subtype other than Layer 1 or 2 gets the Layer 3 delay, the same split the constructor uses
// to choose its input formats.
UInt32 DelayFor(UInt32 subtype)
{
    return subtype == kMp1 || subtype == kMp2 ? kMPALayer12DecoderDelay : kMPALayer3DecoderDelay;
}

// Has the plain function signature that mStream takes as its 16-bit converter in Initialize.
void ToInt16(const float* in, int16_t* out, uint32_t count)
{
    ConvertFloat32ToInt16(in, out, count);
}

} // namespace

// ACMPACodec

void ACMPACodec::GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable)
{
    // These sizes must agree with the ones GetProperty requires. The 8 covers one string reference
    // or two 4-byte layout tags.
    switch (id) {
    case kAudioCodecPropertyFormatName:
    case kPropInputLayoutTags:
    case kPropOutputLayoutTags:
        outSize = 8;
        outWritable = false;
        return;
    case kPropFormatInfo:
        outSize = sizeof(FormatInfo);
        outWritable = false;
        return;
    case kAudioCodecPropertyPacketFrameSize:
    case kPropVariablePackets:
        outSize = 4;
        outWritable = false;
        return;
    default:
        ACBaseCodec::GetPropertyInfo(id, outSize, outWritable);
    }
}

void ACMPACodec::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    switch (id) {
    case kAudioCodecPropertyFormatName: {
        ACRequirePropertySize(ioSize, 8);
        const UInt32 subtype = GetComponentSubType();
        const char* key = subtype == kMp1 ? "MPEG Layer 1" : subtype == kMp2 ? "MPEG Layer 2" : "MPEG Layer 3";
        PlStringRef name = CopyCodecLocalizedString(key);
        // The reference itself is copied out, and it is not released here.
        std::memcpy(outData, &name, sizeof(name));
        return;
    }
    // A two-way property: the caller's partial format is read from outData and completed from the
    // first equivalent input entry. Only the leading kFormatSize bytes are written back, which
    // relies on mFormat being the first member of FormatInfo; the rest of the record stays as the
    // caller left it.
    case kPropFormatInfo: {
        ACRequirePropertySize(ioSize, sizeof(FormatInfo));
        FormatInfo info;
        std::memcpy(&info, outData, sizeof(info));
        for (const AudioStreamBasicDescription& entry : InputFormats()) {
            if (OvStreamDescription::IsEquivalent(entry, info.mFormat)) {
                OvStreamDescription completed(info.mFormat);
                completed.FillUnspecifiedFields(entry);
                std::memcpy(outData, &completed, kFormatSize);
                return;
            }
        }
        ACThrow(kAudioCodecUnsupportedFormatError);
    }
    case kPropInputLayoutTags:
    case kPropOutputLayoutTags: {
        const UInt32 tags[2] = {kMonoTag, kStereoTag};
        ACRequirePropertySize(ioSize, sizeof(tags));
        std::memcpy(outData, tags, sizeof(tags));
        return;
    }
    case kAudioCodecPropertyPacketFrameSize:
        PutUInt32(ioSize, outData, mInputFormat.mFramesPerPacket);
        return;
    case kPropVariablePackets:
        PutUInt32(ioSize, outData, 1);
        return;
    default:
        ACBaseCodec::GetProperty(id, ioSize, outData);
    }
}

void ACMPACodec::SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data)
{
    // Comes before the switch, so the state check applies even to ids that are refused anyway.
    RequireUninitialized();
    switch (id) {
    case kAudioCodecPropertyFormatName:
    case kPropFormatInfo:
    case kPropInputLayoutTags:
    case kPropOutputLayoutTags:
    case kAudioCodecPropertyPacketFrameSize:
    case kPropVariablePackets:
        // The throw leaves the function, so these read-only ids do not run on into the default
        // case.
        ACThrow(kAudioCodecIllegalOperationError);
    default:
        ACBaseCodec::SetProperty(id, size, data);
    }
}

void ACMPACodec::Initialize(const AudioStreamBasicDescription* inputFormat,
                            const AudioStreamBasicDescription* outputFormat, const void* cookie, UInt32 cookieSize)
{
    InitializeWithFormats(inputFormat, outputFormat, cookie, cookieSize);
}

// With no cookie stored this gives the capacity, an upper bound for the caller's buffer;
// GetMagicCookie then reports a size of 0.
UInt32 ACMPACodec::GetMagicCookieByteSize() const
{
    return mCookieSize != 0 ? mCookieSize : kMaxCookieSize;
}

void ACMPACodec::GetMagicCookie(void* outData, UInt32& ioSize) const
{
    // A short buffer gets nothing written, and ioSize is zeroed before the throw so that the
    // caller does not take the buffer as filled.
    if (ioSize < mCookieSize) {
        ioSize = 0;
        ACThrow(kAudioCodecBadPropertySizeError);
    }
    if (mCookieSize > 0)
        std::memcpy(outData, mCookie, mCookieSize);
    ioSize = mCookieSize;
}

void ACMPACodec::SetMagicCookie(const void* data, UInt32 size)
{
    RequireUninitialized();
    // Checked before the copy, since mCookie has a fixed capacity. A size of 0 is valid: data is
    // then not read and the stored cookie counts as empty.
    if (size > kMaxCookieSize)
        ACThrow(kAudioCodecBadPropertySizeError);
    if (size > 0)
        std::memcpy(mCookie, data, size);
    mCookieSize = size;
    // Must follow the update of mCookieSize, so that the block size is worked out from the new
    // cookie and its own length.
    mFramesPerBlock = MPAFramesPerBlockFromCookie(mCookie, mCookieSize, mFramesPerBlock);
}

// ACMP3Decoder

ACMP3Decoder::ACMP3Decoder(AudioComponentInstance instance)
    : ACMPACodec(instance), mStream(DelayFor(GetComponentSubType()))
{
    const UInt32 subtype = GetComponentSubType();
    if (subtype == kMp1 || subtype == kMp2) {
        // Samples per packet are fixed by the layer: 384 for Layer 1 and 1152 for Layer 2 at each
        // of these rates.
        const UInt32 frames = subtype == kMp1 ? 384 : 1152;
        for (Float64 rate : {16000.0, 22050.0, 24000.0, 32000.0, 44100.0, 48000.0})
            AddInputFormat(InputEntry(subtype, rate, frames));
    } else {
        // Layer 3 packets hold 576 samples at the rates up to 24000 and 1152 from 32000 up.
        // SetCurrentInputFormat also picks its packet limit by this number.
        for (Float64 rate : {8000.0, 11025.0, 12000.0, 16000.0, 22050.0, 24000.0})
            AddInputFormat(InputEntry(kMp3, rate, 576));
        for (Float64 rate : {32000.0, 44100.0, 48000.0})
            AddInputFormat(InputEntry(kMp3, rate, 1152));
    }
    AddOutputFormat(OutputEntry(kFloatFlags, 32));
    AddOutputFormat(OutputEntry(kIntFlags, 16));

    // Both branches above add a 44100 entry, so a default input format is found for each layer.
    for (const AudioStreamBasicDescription& entry : InputFormats())
        if (entry.mSampleRate == 44100)
            mInputFormat = entry;
    mInputFormat.mChannelsPerFrame = 2;
    mOutputFormat = OutputEntry(kFloatFlags, 32);
    mOutputFormat.mSampleRate = mInputFormat.mSampleRate;
    mOutputFormat.mChannelsPerFrame = 2;
    // Two channels of 4-byte floats make 8 bytes a frame, and a PCM packet is one frame.
    mOutputFormat.mBytesPerPacket = mOutputFormat.mBytesPerFrame = 8;
}

void ACMP3Decoder::GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable)
{
    // Set once for the cases below; only the prime info turns it back on, and the default case
    // lets ACMPACodec decide.
    outWritable = false;
    switch (id) {
    case kAudioCodecPropertyMaximumPacketByteSize:
    case kAudioCodecPropertyRequiresPacketDescription:
    case kAudioCodecPropertyPrimeMethod:
    case kAudioCodecPropertyDoesSampleRateConversion:
        outSize = 4;
        return;
    case kAudioCodecPropertyPrimeInfo:
        outSize = sizeof(AudioCodecPrimeInfo);
        outWritable = true;
        return;
    case kPropInputRate:
    case kPropOutputRate:
    case kAudioCodecPropertyCodecName:
        outSize = 8;
        return;
    case kPropInputLayout:
    case kPropOutputLayout:
        outSize = kLayoutSize;
        return;
    case kAudioCodecPropertyOutputFormatsForInputFormat:
        // The whole list is returned at once: with the two formats added by the constructor and
        // 40-byte records, 80 bytes.
        outSize = kFormatSize * GetNumberOfOutputFormats();
        return;
    default:
        ACMPACodec::GetPropertyInfo(id, outSize, outWritable);
    }
}

void ACMP3Decoder::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    switch (id) {
    case kAudioCodecPropertyMaximumPacketByteSize:
        PutUInt32(ioSize, outData, kLargestPacket);
        return;
    case kAudioCodecPropertyRequiresPacketDescription:
    case kAudioCodecPropertyDoesSampleRateConversion:
        // Initialize refuses differing input and output rates, which is why no rate conversion is
        // reported.
        PutUInt32(ioSize, outData, 0);
        return;
    case kAudioCodecPropertyPrimeMethod:
        PutUInt32(ioSize, outData, 2);
        return;
    case kAudioCodecPropertyPrimeInfo: {
        ACRequirePropertySize(ioSize, sizeof(AudioCodecPrimeInfo));
        // The leading count comes from the stream, which was constructed with the layer's delay;
        // the trailing count is fixed at 0.
        const AudioCodecPrimeInfo info = {mStream.LeadingFrames(), 0};
        std::memcpy(outData, &info, sizeof(info));
        return;
    }
    case kPropInputRate:
    case kPropOutputRate: {
        ACRequirePropertySize(ioSize, 8);
        const Float64 rate = id == kPropInputRate ? mInputFormat.mSampleRate : mOutputFormat.mSampleRate;
        std::memcpy(outData, &rate, 8);
        return;
    }
    case kPropInputLayout:
    case kPropOutputLayout: {
        ACRequirePropertySize(ioSize, kLayoutSize);
        AudioChannelLayout layout;
        // Clears the whole record, so no leftover stack bytes reach the caller in the fields not
        // set below.
        std::memset(&layout, 0, sizeof(layout));
        layout.mChannelLayoutTag = mOutputFormat.mChannelsPerFrame == 1 ? kMonoTag : kStereoTag;
        std::memcpy(outData, &layout, sizeof(layout));
        return;
    }
    case kAudioCodecPropertyCodecName: {
        ACRequirePropertySize(ioSize, 8);
        PlStringRef name = CopyCodecLocalizedString("MPEG Layer 3 Decoder");
        std::memcpy(outData, &name, sizeof(name));
        return;
    }
    case kAudioCodecPropertyOutputFormatsForInputFormat: {
        const UInt32 needed = kFormatSize * GetNumberOfOutputFormats();
        // The buffer must hold the full output list even though the caller fills in only one
        // format. A larger buffer is accepted, and ioSize is cut to the bytes used at the end.
        if (ioSize < needed)
            ACThrow(kAudioCodecBadPropertySizeError);
        if (outData == nullptr)
            ACThrow(kAudioCodecNotEnoughBufferSpaceError);
        // The input format sits at the start of the buffer the results go into, so it has to be
        // copied out before the first write.
        AudioStreamBasicDescription given;
        std::memcpy(&given, outData, kFormatSize);
        bool known = false;
        for (const AudioStreamBasicDescription& entry : InputFormats())
            known = known || OvStreamDescription::IsEquivalent(entry, given);
        if (!known)
            ACThrow(kAudioCodecUnsupportedFormatError);
        auto* out = static_cast<UInt8*>(outData);
        // Taken by value: the caller's rate and channels are filled into a copy and the listed
        // entry stays generic. For 16-bit stereo the frame size becomes 16 / 8 * 2 = 4 bytes.
        for (AudioStreamBasicDescription f : OutputFormats()) {
            f.mSampleRate = given.mSampleRate;
            f.mChannelsPerFrame = given.mChannelsPerFrame;
            f.mBytesPerPacket = f.mBytesPerFrame = f.mBitsPerChannel / 8 * f.mChannelsPerFrame;
            std::memcpy(out, &f, kFormatSize);
            out += kFormatSize;
        }
        ioSize = needed;
        return;
    }
    default:
        ACMPACodec::GetProperty(id, ioSize, outData);
    }
}

void ACMP3Decoder::SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data)
{
    // Handled ahead of the state check because a break in the input is reported while decoding is
    // under way; below that check an initialized codec would refuse it.
    if (id == kPropertyInputBreak) {
        mStream.NoteInputBreak();
        return;
    }
    RequireUninitialized();
    switch (id) {
    case kAudioCodecPropertyMaximumPacketByteSize:
    case kAudioCodecPropertyRequiresPacketDescription:
    case kAudioCodecPropertyPrimeMethod:
    case kPropInputRate:
    case kPropOutputRate:
    case kPropInputLayout:
    case kPropOutputLayout:
    case kPropFormatInfo:
    case kPropInputLayoutTags:
    case kPropOutputLayoutTags:
    case kAudioCodecPropertyDoesSampleRateConversion:
    case kAudioCodecPropertyPacketFrameSize:
    case kPropVariablePackets:
        ACThrow(kAudioCodecIllegalOperationError);
    case kAudioCodecPropertyPrimeInfo: {
        ACRequirePropertySize(size, sizeof(AudioCodecPrimeInfo));
        AudioCodecPrimeInfo info;
        std::memcpy(&info, data, sizeof(info));
        // Only the leading count is used; a trailing count passed by the caller is ignored.
        mStream.SetLeadingFrames(info.leadingFrames);
        return;
    }
    default:
        ACMPACodec::SetProperty(id, size, data);
    }
}

void ACMP3Decoder::SetCurrentInputFormat(const AudioStreamBasicDescription& format)
{
    RequireUninitialized();
    const AudioStreamBasicDescription* entry = nullptr;
    for (const AudioStreamBasicDescription& e : InputFormats())
        if (e.mSampleRate == format.mSampleRate && e.mFormatID == format.mFormatID)
            entry = &e;
    if (entry == nullptr)
        ACThrow(kAudioCodecUnsupportedFormatError);
    AudioStreamBasicDescription stored = format;
    const UInt32 frames = entry->mFramesPerPacket;
    // A caller may describe several MPEG frames as one packet: whole multiples, up to 8 times 576
    // or 4 times the other counts. With 1152, a value of 2304 passes, 1728 fails as no multiple,
    // and 5760 exceeds the limit of 4608. Zero means not given and skips the test.
    if (stored.mFramesPerPacket != 0) {
        const UInt32 limit = frames * (frames == 576 ? 8 : 4);
        if (stored.mFramesPerPacket % frames != 0 || stored.mFramesPerPacket > limit)
            ACThrow(kAudioCodecUnsupportedFormatError);
    }
    // The multiple is only validated, not kept: 2304 is stored as 1152, which is also what the
    // packet frame size property and the stream then see.
    stored.mFramesPerPacket = frames;
    if (stored.mBytesPerPacket > kMaxBytesPerPacket || stored.mChannelsPerFrame > 2)
        ACThrow(kAudioCodecUnsupportedFormatError);
    ACMPACodec::SetCurrentInputFormat(stored);
    // A missing channel count is taken from the output; otherwise the output follows the input.
    // The output's byte sizes are not recomputed here, only in SetCurrentOutputFormat.
    if (mInputFormat.mChannelsPerFrame == 0)
        mInputFormat.mChannelsPerFrame = mOutputFormat.mChannelsPerFrame;
    else
        mOutputFormat.mChannelsPerFrame = mInputFormat.mChannelsPerFrame;
    mInputFormat.mBytesPerFrame = 0;
    mInputFormat.mBitsPerChannel = 0;
    mInputFormat.mReserved = 0;
    mInputFormat.mFormatFlags = 0;
    // Overwrites any output rate set earlier, so an output format has to be set after the input
    // format.
    mOutputFormat.mSampleRate = mInputFormat.mSampleRate;
}

void ACMP3Decoder::SetCurrentOutputFormat(const AudioStreamBasicDescription& format)
{
    RequireUninitialized();
    bool listed = false;
    for (const AudioStreamBasicDescription& e : OutputFormats())
        listed = listed || (e.mFormatID == format.mFormatID && e.mFormatFlags == format.mFormatFlags &&
                            e.mBitsPerChannel == format.mBitsPerChannel);
    // Format ID, flags and bit depth must all match one listed entry; a channel count of 0 passes
    // and is filled in below.
    if (!listed || !IsOutputRate(format.mSampleRate) || format.mChannelsPerFrame > 2)
        ACThrow(kAudioCodecUnsupportedFormatError);
    ACMPACodec::SetCurrentOutputFormat(format);
    if (mOutputFormat.mSampleRate == 0)
        mOutputFormat.mSampleRate = mInputFormat.mSampleRate;
    if (mOutputFormat.mChannelsPerFrame == 0)
        mOutputFormat.mChannelsPerFrame = mInputFormat.mChannelsPerFrame;
    // The caller's packet and frame sizes are discarded and derived again, for example 32 / 8 * 1
    // = 4 bytes for mono float.
    mOutputFormat.mFramesPerPacket = 1;
    mOutputFormat.mReserved = 0;
    mOutputFormat.mBytesPerPacket = mOutputFormat.mBytesPerFrame =
        mOutputFormat.mBitsPerChannel / 8 * mOutputFormat.mChannelsPerFrame;
}

void ACMP3Decoder::Initialize(const AudioStreamBasicDescription* inputFormat,
                              const AudioStreamBasicDescription* outputFormat, const void* cookie, UInt32 cookieSize)
{
    RequireUninitialized();
    if (inputFormat == nullptr) {
        // Sends the stored format through the setter again to normalize it. A temporary copy is
        // passed because the setter writes mInputFormat while still holding a reference to its
        // argument.
        SetCurrentInputFormat(AudioStreamBasicDescription(mInputFormat));
        if (outputFormat == nullptr)
            SetCurrentOutputFormat(AudioStreamBasicDescription(mOutputFormat));
    } else if (outputFormat == nullptr) {
        // With only an input given, the output keeps its sample type and takes the input's rate
        // and channels. This also computes the byte sizes for the new channel count, which
        // SetCurrentInputFormat would leave as they were.
        AudioStreamBasicDescription output = mOutputFormat;
        output.mSampleRate = inputFormat->mSampleRate;
        output.mChannelsPerFrame = inputFormat->mChannelsPerFrame;
        SetCurrentOutputFormat(output);
    }
    const Float64 inRate = inputFormat != nullptr ? inputFormat->mSampleRate : mInputFormat.mSampleRate;
    const Float64 outRate = outputFormat != nullptr ? outputFormat->mSampleRate : mOutputFormat.mSampleRate;
    // Written as a negated range test so that NaN fails too, and placed first so that only values
    // in range reach the integer casts. Fractions are dropped in the comparison, but the setters
    // still need exact rates. An explicit output rate of 0 does not match an input of 44100 and is
    // refused here.
    if (!(inRate >= 0 && inRate <= 48000 && outRate >= 0 && outRate <= 48000) ||
        static_cast<SInt64>(inRate) != static_cast<SInt64>(outRate))
        ACThrow(kAudioCodecUnsupportedFormatError);

    // The formats and cookie go through their setters; the codec is marked
    // initialized only once the decoder state exists.
    if (inputFormat != nullptr)
        SetCurrentInputFormat(*inputFormat);
    // Has to follow the input setter, which overwrites the output's rate and channels and supplies
    // the values for fields given as 0.
    if (outputFormat != nullptr)
        SetCurrentOutputFormat(*outputFormat);
    // A null cookie leaves one set earlier through SetMagicCookie in force.
    if (cookie != nullptr)
        SetMagicCookie(cookie, cookieSize);
    // The stream is given at least one frame per block, also when no cookie has set a count.
    if (mFramesPerBlock == 0)
        mFramesPerBlock = 1;

    MPAStreamFormat format;
    format.inputBytesPerPacket = mInputFormat.mBytesPerPacket;
    format.inputFramesPerPacket = mInputFormat.mFramesPerPacket;
    format.inputChannels = mInputFormat.mChannelsPerFrame;
    format.outputBytesPerFrame = mOutputFormat.mBytesPerFrame;
    format.outputBitsPerChannel = mOutputFormat.mBitsPerChannel;
    mStream.Initialize(format, mFramesPerBlock);
    mStream.SetInt16Converter(ToInt16);
    // Goes straight to ACBaseCodec, past ACMPACodec::Initialize, since formats and cookie are
    // already applied. It must come after the setters, which require an uninitialized codec.
    ACBaseCodec::Initialize(inputFormat, outputFormat, cookie, cookieSize);
    Reset();
}

void ACMP3Decoder::Uninitialize()
{
    mStream.Uninitialize();
    ACMPACodec::Uninitialize();
}

void ACMP3Decoder::Reset()
{
    mStream.Reset();
    ACMPACodec::Reset();
}

void ACMP3Decoder::AppendInputData(const void* data, UInt32& ioByteSize, UInt32& ioPackets,
                                   const AudioStreamPacketDescription* packetDescriptions)
{
    mStream.AppendInputData(data, ioByteSize, ioPackets, packetDescriptions);
}

// The description argument is unnamed and unused: each output packet is one PCM frame of constant
// size. Both counts are passed by reference, so the stream can report back what it produced.
UInt32 ACMP3Decoder::ProduceOutputPackets(void* outData, UInt32& ioByteSize, UInt32& ioPackets,
                                          AudioStreamPacketDescription*)
{
    if (!mIsInitialized)
        ACThrow(kAudioCodecStateError);
    return mStream.ProduceOutputPackets(outData, ioByteSize, ioPackets);
}

AudioComponentPlugInInterface* ACMP3DecoderFactory(const AudioComponentDescription* desc)
{
    return ACCodecFactory<ACMP3Decoder>(desc);
}

OSStatus ACMP3DecoderEntry(void* params, void* storage)
{
    return ACCodecEntry<ACMP3Decoder>(params, storage);
}

// This entry and the next lead to the same class as the MP3 one. The layer is chosen by the
// component subtype read in the constructor, not by the entry point called.
OSStatus ACMPADecoderEntry(void* params, void* storage)
{
    return ACMP3DecoderEntry(params, storage);
}

OSStatus MPADecoderEntry(void* params, void* storage)
{
    return ACMP3DecoderEntry(params, storage);
}
