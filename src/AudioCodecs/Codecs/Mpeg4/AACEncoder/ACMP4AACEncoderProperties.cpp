// The AAC encoder components' properties: sizes, answers and the checks of
// every write.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ACMP4AACEncoder.h"

#include "AudioCodecs/Codecs/Base/ACCodecProperties.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ACMP4AACEncoderSettings.h"
#include "OvServices/AudioFormat/MP4AudioDescriptors.h"
#include "Utility/OvStreamDescription.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Dispatches codec properties by four-character code for the base AAC encoder and its HE variant.
// A client asks for a size, then reads or writes; ids not handled here go on to ACBaseCodec. Small
// helpers copy values with memcpy and enforce sizes, while the list methods filter the rate and
// bit rate tables by the current formats, control mode and requests. Writes other than the quality
// offset must come before initialization, and their order matters, because control mode, VBR
// quality, VBR bit rate and packet limit restrict each other. Failures are raised through ACThrow.
constexpr UInt32 P(char a, char b, char c, char d)
{
    return TVX_FOURCC(a, b, c, d);
}

// The codes the switches below dispatch on. kFormatList is the exception: the base encoder has no
// case for it and leaves it to ACBaseCodec, while the HE class answers it.
enum : UInt32 {
    kBitRate = P('b', 'r', 'a', 't'),
    kControlMode = P('a', 'c', 'b', 'f'),
    kVBRQuality = P('v', 'b', 'r', 'q'),
    kVBRBitRate = P('v', 'b', 'r', 'b'),
    kPacketLimit = P('p', 'a', 'k', 'l'),
    kPacketMinimum = P('p', 'a', 'k', 'm'),
    kQuality = P('s', 'r', 'c', 'q'),
    kBitstreamFormat = P('a', 'b', 's', 'f'),
    kWhrd = P('w', 'h', 'r', 'd'),
    kDelayMode = P('d', 'm', 'o', 'd'),
    kMinimumDelay = P('m', 'd', 'e', 'l'),
    kRatePriority = P('o', 'p', 'p', 'r'),
    kUsesRequestedRate = P('u', 'r', 's', 'r'),
    kInputRate = P('c', 'i', 's', 'r'),
    kOutputRate = P('c', 'o', 's', 'r'),
    kInputLayout = P('i', 'c', 'l', ' '),
    kOutputLayout = P('o', 'c', 'l', ' '),
    kFramesPerPacket = P('p', 'a', 'k', 'f'),
    kMaxPacketBytes = P('p', 'a', 'k', 'b'),
    kNeedsDescriptions = P('p', 'a', 'k', 'd'),
    kVariablePackets = P('v', 'p', 'k', '?'),
    kAcef = P('a', 'c', 'e', 'f'),
    kCode = P('c', 'o', 'd', 'e'),
    kPrime = P('p', 'r', 'i', 'm'),
    kPadding = P('p', 'a', 'd', '0'),
    kPrimeMethod = P('p', 'r', 'm', 'm'),
    kSpop = P('s', 'p', 'o', 'p'),
    kPgcm = P('p', 'g', 'c', 'm'),
    kErmd = P('e', 'r', 'm', 'd'),
    kEsad = P('e', 's', 'a', 'd'),
    kQualityAdjust = P('^', 'q', 'a', 'l'),
    kSettings = P('a', 'c', 's', ' '),
    kLoudness = P('s', 'c', 'd', 'c'),
    kGapAudio = P('d', 'g', 'a', 'p'),
    kInputRates = P('a', 'i', 's', 'r'),
    kOutputRates = P('a', 'o', 's', 'r'),
    kInputRatesForOutput = P('i', 's', 'r', 'a'),
    kOutputRatesForInput = P('o', 's', 'r', 'a'),
    kBitRates = P('a', 'b', 'r', 't'),
    kBitRateCount = P('b', 'r', 't', '#'),
    kApplicableBitRates = P('b', 'r', 't', 'a'),
    kRecommendedBitRates = P('b', 'r', 't', 'r'),
    kInputLayoutTags = P('a', 'i', 'c', 'l'),
    kOutputLayoutTags = P('a', 'o', 'c', 'l'),
    kChannelCounts = P('c', 'm', 'n', 'c'),
    kInputsForOutput = P('i', 'f', '4', 'o'),
    kOutputsForInput = P('o', 'f', '4', 'i'),
    kFormatInfo = P('a', 'c', 'f', 'i'),
    kName = P('l', 'n', 'a', 'm'),
    kFormatName = P('l', 'f', 'o', 'r'),
    kConverts = P('l', 'm', 'r', 'c'),
    kFormatList = P('a', 'c', 'f', 'l'),
};

constexpr UInt32 kRangeSize = sizeof(AudioValueRange);
constexpr UInt32 kFormatSize = sizeof(AudioStreamBasicDescription);

UInt32 ReadUInt32(UInt32 size, const void* data)
{
    // The size is checked before the copy, so a short buffer is not read. memcpy also spares the
    // caller from having to align the data.
    ACRequirePropertySize(size, 4);
    UInt32 v;
    std::memcpy(&v, data, 4);
    return v;
}

// A rate written as a double (8 bytes) or a u32 (4 bytes; 16.16 fixed
// point above 0x1C000000).
double ReadRate(UInt32 size, const void* data)
{
    if (size == 8) {
        double v;
        std::memcpy(&v, data, 8);
        return v;
    }
    // A four-byte value above the threshold is taken as fixed point and loses its fraction. For
    // example 0xAC440000 is above it, and its upper half 0xAC44 gives 44100, while a plain 44100
    // is below it and is used as it stands.
    const UInt32 v = ReadUInt32(size, data);
    return v > 0x1C000000u ? double(v >> 16) : double(v);
}

void PutRate(UInt32& ioSize, void* data, double rate)
{
    // The caller's buffer size picks the form: eight bytes get the double, four get a whole number
    // with the fraction cut off. The four-byte form is written as a plain integer, not as 16.16,
    // and ReadRate reads it back as the same rate for ordinary audio rates.
    if (ioSize == 8) {
        std::memcpy(data, &rate, 8);
    } else {
        ACRequirePropertySize(ioSize, 4);
        const UInt32 v = UInt32(rate);
        std::memcpy(data, &v, 4);
    }
}

void PutRanges(UInt32& ioSize, void* data, const std::vector<AudioValueRange>& ranges)
{
    // The check is against the entries actually produced, so a buffer smaller than
    // GetPropertyInfo's figure is accepted if the filtered list fits. ioSize then shrinks to the
    // bytes used.
    const UInt32 bytes = UInt32(ranges.size()) * kRangeSize;
    if (ioSize < bytes)
        ACThrow(kAudioCodecBadPropertySizeError);
    // An empty vector may return a null data pointer, which memcpy must not be given; the result
    // is then just ioSize 0.
    if (bytes != 0)
        std::memcpy(data, ranges.data(), bytes);
    ioSize = bytes;
}

void PutFormats(UInt32& ioSize, void* data, const std::vector<AudioStreamBasicDescription>& formats)
{
    // Does no capacity check of its own. Both callers first compare ioSize with the full format
    // list, and their filtered result cannot be longer than that list.
    const UInt32 bytes = UInt32(formats.size()) * kFormatSize;
    if (bytes != 0)
        std::memcpy(data, formats.data(), bytes);
    ioSize = bytes;
}

} // namespace

// Builds the rates that fit the other side of the conversion. For inputs it keeps rates at or
// above the output rate; for outputs it keeps rates up to the input rate, and when a bit rate was
// requested outside mode 3, only those at which that bit rate is applicable. Each rate becomes a
// range with equal ends.
void ACMP4AACBaseEncoder::GetRateList(UInt32 id, UInt32& ioSize, void* outData)
{
    std::vector<AudioValueRange> out;
    const double inputRate = mInputFormat.mSampleRate;
    for (double r : mSampleRates) {
        if (id == kInputRatesForOutput) {
            // An output rate of 0, meaning not chosen, falls back to the lowest supported rate, so
            // every input rate passes. With an output rate of 32000, rates from 32000 upward
            // remain.
            const double floor = std::max(mOutputFormat.mSampleRate, mSampleRates.empty() ? 0.0 : mSampleRates[0]);
            if (r >= floor)
                out.push_back({r, r});
        } else if (mRequestedBitRate == 0 || mBitRateControlMode == 3) {
            // The encoder does not raise the sample rate, so the list ends at the input rate.
            // Leaving the loop here relies on the table being ascending; an input rate of 0 gives
            // an empty list.
            if (r > inputRate)
                break;
            out.push_back({r, r});
        } else {
            if (r > inputRate)
                break;
            AACBitRateRange range{0, 0};
            // Asks the encoder for the limits at this candidate rate with the current layout and
            // packet length. Both ends count as inside, so a bit rate equal to the minimum or
            // maximum keeps the rate in the list.
            mEncoder->GetApplicableBitRateRange(&range, r, mLayoutTag, mOutputFormat.mFramesPerPacket);
            if (range.minimum <= double(mBitRate) && double(mBitRate) <= range.maximum)
                out.push_back({r, r});
        }
    }
    PutRanges(ioSize, outData, out);
}

// Shared by the applicable and recommended lists, which differ only in the encoder query made by
// rangeAt. The range first selects entries from mBitRates, then each selected entry is turned into
// the range the encoder gives for it under the current control mode.
void ACMP4AACBaseEncoder::GetBitRateList(UInt32 id, UInt32& ioSize, void* outData)
{
    const UInt32 fpp = mOutputFormat.mFramesPerPacket;
    const bool rateRequested = mRequestedOutputRate != 0;
    // With an output rate requested, the limits are taken at that rate. Without one the input rate
    // stands in, as the highest rate the output could have.
    const double r = rateRequested ? mOutputFormat.mSampleRate : mInputFormat.mSampleRate;
    auto rangeAt = [&](double rate) {
        AACBitRateRange range{0, 0};
        if (id == kApplicableBitRates)
            mEncoder->GetApplicableBitRateRange(&range, rate, mLayoutTag, fpp);
        else
            mEncoder->GetRecommendedBitRateRange(&range, rate, mLayoutTag, fpp);
        return range;
    };
    AACBitRateRange range = rangeAt(r);
    // While the output rate is open, a low bit rate may still work at a lower sample rate. The
    // minimum therefore comes from the lowest supported rate and the maximum from the input rate.
    // With a minimum of 8000 at the lowest rate and a maximum of 256000 at the input rate, entries
    // from 8000 to 256000 remain.
    if (!rateRequested && !mSampleRates.empty())
        range.minimum = rangeAt(mSampleRates.front()).minimum;
    std::vector<AudioValueRange> out;
    for (UInt32 b : mBitRates) {
        if (double(b) < range.minimum)
            continue;
        if (double(b) > range.maximum)
            break;
        AACBitRateRange item{0, 0};
        mEncoder->GetBitRateRangeForStrategy(&item, mBitRateControlMode, b, mLayoutTag);
        out.push_back({item.minimum, item.maximum});
    }
    PutRanges(ioSize, outData, out);
}

// Fills in a stream description either from the supported output formats or from a magic cookie.
// ioData is both question and answer: it is copied to a local and written back only at the end, so
// a failure leaves the caller's structure as it was.
void ACMP4AACBaseEncoder::GetFormatInfo(UInt32& ioSize, void* ioData) const
{
    ACRequirePropertySize(ioSize, sizeof(ACFormatInfo));
    ACFormatInfo info;
    std::memcpy(&info, ioData, sizeof(info));
    if (info.mCookie == nullptr || info.mCookieSize == 0) {
        // Keeps the caller's values, because completion overwrites info.mFormat. Where the
        // completed format has 0 for sample rate or channel count, the value first asked for is
        // put back.
        const AudioStreamBasicDescription asked = info.mFormat;
        if (!ACCompleteFromFormatList(mOutputFormats, info.mFormat))
            ACThrow(kAudioCodecUnsupportedFormatError);
        if (info.mFormat.mSampleRate == 0)
            info.mFormat.mSampleRate = asked.mSampleRate;
        if (info.mFormat.mChannelsPerFrame == 0)
            info.mFormat.mChannelsPerFrame = asked.mChannelsPerFrame;
    } else {
        // A cookie that does not parse describes no stream.
        ScopedESDescriptor record;
        // The parsed record lives in a scoped holder, so it is released on the throwing path as
        // well as on success.
        if (!ParseCookie(info.mCookie, info.mCookieSize, record.d) ||
            AACConfigToStreamDescription(record.d.config, info.mFormat) != 0)
            ACThrow(kAudioCodecUnsupportedFormatError);
    }
    std::memcpy(ioData, &info, sizeof(info));
}

// Takes two buffer list pointers, leading audio first and trailing second, and copies their bytes,
// so the caller may free its buffers after the call. Each write replaces both gaps: a null list, a
// list without exactly one buffer, or an empty buffer clears that side. Supplying both sides
// leaves mGapFlags at 3, trailing audio alone leaves it at 2.
void ACMP4AACBaseEncoder::SetGapAudio(UInt32 size, const void* data)
{
    ACRequirePropertySize(size, 2 * sizeof(void*));
    const AudioBufferList* lists[2];
    std::memcpy(lists, data, sizeof(lists));
    mGapFlags = 0;
    std::vector<UInt8>* gaps[2] = {&mLeadingGap, &mTrailingGap};
    for (int i = 0; i < 2; ++i) {
        gaps[i]->clear();
        const AudioBufferList* list = lists[i];
        if (list == nullptr || list->mNumberBuffers != 1 || list->mBuffers[0].mDataByteSize == 0 ||
            list->mBuffers[0].mData == nullptr)
            continue;
        const UInt8* bytes = static_cast<const UInt8*>(list->mBuffers[0].mData);
        gaps[i]->assign(bytes, bytes + list->mBuffers[0].mDataByteSize);
        mGapFlags |= 1u << i;
        if (i == 0)
            mLeadingGapBytes = list->mBuffers[0].mDataByteSize;
    }
    // The loop sets the leading size only when leading audio arrives, so a size left from an
    // earlier write has to be reset here.
    if ((mGapFlags & 1) == 0)
        mLeadingGapBytes = 0;
}

// Answers in two passes: the first switch covers ids reported as writable and returns, the second
// covers read-only ids. A new writable property belongs in the first switch, or clients will be
// told it cannot be set.
void ACMP4AACBaseEncoder::GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable)
{
    const UInt32 nr = UInt32(mSampleRates.size());
    const UInt32 nb = UInt32(mBitRates.size());
    outWritable = true;
    switch (id) {
    case kBitRate: case kControlMode: case kVBRQuality: case kVBRBitRate: case kPacketLimit: case kPacketMinimum:
    case kQuality: case kBitstreamFormat: case kDelayMode: case kMinimumDelay: case kRatePriority:
    case kFramesPerPacket: case kAcef: case kSpop: case kPgcm: case kErmd: case kEsad: case kQualityAdjust:
        outSize = 4;
        return;
    case kInputRate: case kOutputRate:
        outSize = 8;
        return;
    case kInputLayout:
        outSize = kACChannelLayoutSize;
        return;
    case kSettings: case kLoudness:
        outSize = sizeof(void*);
        return;
    case kGapAudio:
        outSize = 2 * sizeof(void*);
        return;
    default:
        break;
    }
    outWritable = false;
    switch (id) {
    case kUsesRequestedRate: case kMaxPacketBytes: case kNeedsDescriptions: case kVariablePackets: case kPadding:
    case kPrimeMethod: case kConverts:
        outSize = 4;
        return;
    case kOutputLayout:
        outSize = kACChannelLayoutSize;
        return;
    case kPrime:
        outSize = 8;
        return;
    // Sized for the full table, which is an upper limit for the filtered lists; the read returns
    // the true size. With 12 rates this is 12 ranges of two doubles, 192 bytes.
    case kInputRates: case kOutputRates: case kInputRatesForOutput: case kOutputRatesForInput:
        outSize = kRangeSize * nr;
        return;
    case kBitRates: case kApplicableBitRates: case kRecommendedBitRates:
        outSize = kRangeSize * nb;
        return;
    // Four bytes per entry, because the read returns the bit rates themselves and not a single
    // count.
    case kBitRateCount:
        outSize = 4 * nb;
        return;
    case kInputLayoutTags: case kOutputLayoutTags:
        outSize = 4 * mLayoutTagCount;
        return;
    case kChannelCounts:
        outSize = 4 * UInt32(mChannelCounts.size());
        return;
    // Also the smallest buffer the matching read accepts, even when few formats match.
    case kInputsForOutput:
        outSize = kFormatSize * GetNumberOfInputFormats();
        return;
    case kOutputsForInput:
        outSize = kFormatSize * GetNumberOfOutputFormats();
        return;
    case kFormatInfo:
        outSize = sizeof(ACFormatInfo);
        return;
    case kName: case kFormatName:
        outSize = sizeof(PlStringRef);
        return;
    case kWhrd: case kCode:
        ACThrow(kAudioCodecUnknownPropertyError);
    default:
        break;
    }
    // The '^' family is closed: ids with that first character and no case of their own are refused
    // here and do not reach the base class.
    if ((id >> 24) == '^')
        ACThrow(kAudioCodecUnknownPropertyError);
    ACBaseCodec::GetPropertyInfo(id, outSize, outWritable);
}

void ACMP4AACBaseEncoder::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    switch (id) {
    case kBitRate: ACPutUInt32Property(ioSize, outData, mBitRate); return;
    case kControlMode: ACPutUInt32Property(ioSize, outData, mBitRateControlMode); return;
    case kVBRQuality: ACPutUInt32Property(ioSize, outData, UInt32(mVBRQuality)); return;
    // Reading this is a calculation, not a plain lookup: the encoder resolves quality and bit rate
    // together from the current rates, packet limit and layout. The reported bit rate is not
    // stored.
    case kVBRBitRate: {
        ACRequirePropertySize(ioSize, 4);
        double rate = mRequestedOutputRate;
        uint32_t bits = mVBRBitRate;
        // The quality passes through 16 bits and back. An unset -1 goes in as 0xFFFF, and the
        // SInt16 cast below turns 0xFFFF back into -1 if the encoder leaves it alone.
        uint16_t quality = uint16_t(mVBRQuality);
        if (!mEncoder->ConfigureVBR(&quality, mInputFormat.mSampleRate, &rate, 0.0, &bits, mPacketSizeLimit,
                                    mEncoder->GetRateRatio(), mOutputFormat.mFramesPerPacket, mLayoutTag))
            ACThrow(kAudioCodecUnsupportedFormatError);
        // The read changes state: the resolved quality is kept. If it is no longer -1, a later
        // write of the packet limit is refused until the quality is reset.
        mVBRQuality = SInt16(quality);
        ACPutUInt32Property(ioSize, outData, bits);
        return;
    }
    case kPacketLimit: ACPutUInt32Property(ioSize, outData, mPacketSizeLimit); return;
    case kPacketMinimum: ACPutUInt32Property(ioSize, outData, mPakm); return;
    case kQuality: ACPutUInt32Property(ioSize, outData, mQuality); return;
    case kBitstreamFormat: ACPutUInt32Property(ioSize, outData, mAbsf); return;
    case kDelayMode: ACPutUInt32Property(ioSize, outData, mDelayMode); return;
    // Shares mDelayMode with kDelayMode but reports only mode 1 as 1; mode 2 reads as 0.
    case kMinimumDelay: ACPutUInt32Property(ioSize, outData, mDelayMode == 1 ? 1 : 0); return;
    case kRatePriority:
        // A requested bit rate wins over a requested output rate: with both set the answer is 1,
        // with only the output rate 2, with neither 0.
        ACPutUInt32Property(ioSize, outData, mRequestedBitRate != 0 ? 1 : (mRequestedOutputRate != 0 ? 2 : 0));
        return;
    // Reads 1 while no output rate has been requested and 0 once one has.
    case kUsesRequestedRate: ACPutUInt32Property(ioSize, outData, mRequestedOutputRate == 0 ? 1 : 0); return;
    case kInputRate: PutRate(ioSize, outData, mInputFormat.mSampleRate); return;
    case kOutputRate: PutRate(ioSize, outData, mOutputFormat.mSampleRate); return;
    case kInputLayout:
    // Input and output report the same tag. The structure is zeroed first, so the fields besides
    // the tag go out as 0.
    case kOutputLayout: {
        ACRequirePropertySize(ioSize, kACChannelLayoutSize);
        AudioChannelLayout layout{};
        layout.mChannelLayoutTag = mLayoutTag;
        std::memcpy(outData, &layout, sizeof(layout));
        return;
    }
    case kFramesPerPacket: ACPutUInt32Property(ioSize, outData, mOutputFormat.mFramesPerPacket); return;
    // Grows with the channel count alone: 1536 for two channels, whatever the bit rate or packet
    // limit.
    case kMaxPacketBytes: ACPutUInt32Property(ioSize, outData, mOutputFormat.mChannelsPerFrame * 768); return;
    // Fixed answers. A write to kAcef is accepted and its value dropped, so it still reads 1
    // afterwards.
    case kNeedsDescriptions:
    case kVariablePackets:
    case kAcef:
    case kConverts: ACPutUInt32Property(ioSize, outData, 1); return;
    case kCode: ACPutUInt32Property(ioSize, outData, mPrimingFrames); return;
    case kPrime: {
        ACRequirePropertySize(ioSize, 8);
        const AudioCodecPrimeInfo info = {mPrimingFrames, mTrailingFrames};
        std::memcpy(outData, &info, 8);
        return;
    }
    case kPadding: ACPutUInt32Property(ioSize, outData, mTrailingFrames); return;
    case kPrimeMethod: ACPutUInt32Property(ioSize, outData, 0); return;
    case kSpop: ACPutUInt32Property(ioSize, outData, mSpop); return;
    case kErmd: ACPutUInt32Property(ioSize, outData, mEncoder->GetERMDFlag() ? 1 : 0); return;
    case kEsad: ACPutUInt32Property(ioSize, outData, mEncoder->mEsadFlag ? 1 : 0); return;
    // A negative offset goes out as its two's complement bits: -3 is returned as 0xFFFFFFFD, and
    // SetProperty casts it back to signed.
    case kQualityAdjust: ACPutUInt32Property(ioSize, outData, UInt32(mEncoder->mQualOffset)); return;
    case kSettings: {
        ACRequirePropertySize(ioSize, sizeof(PlDictionaryRef));
        PlDictionaryRef settings = nullptr;
        if (CopyEncoderSettings(mSettings, &settings) != 0 || settings == nullptr)
            ACThrow(kAudioCodecUnsupportedFormatError);
        std::memcpy(outData, &settings, sizeof(settings));
        return;
    }
    case kInputRates:
    case kOutputRates: {
        std::vector<AudioValueRange> all;
        for (double r : mSampleRates)
            all.push_back({r, r});
        PutRanges(ioSize, outData, all);
        return;
    }
    case kInputRatesForOutput:
    case kOutputRatesForInput: GetRateList(id, ioSize, outData); return;
    case kBitRates: {
        std::vector<AudioValueRange> all;
        for (UInt32 b : mBitRates)
            all.push_back({double(b), double(b)});
        PutRanges(ioSize, outData, all);
        return;
    }
    // Returns the whole table of bit rates, one UInt32 each.
    case kBitRateCount: CopyUInt32ArrayProperty(ioSize, outData, mBitRates.data(), UInt32(mBitRates.size())); return;
    case kApplicableBitRates:
    case kRecommendedBitRates: GetBitRateList(id, ioSize, outData); return;
    case kInputLayoutTags:
    case kOutputLayoutTags: CopyUInt32ArrayProperty(ioSize, outData, mLayoutTags, mLayoutTagCount); return;
    case kChannelCounts:
        CopyUInt32ArrayProperty(ioSize, outData, mChannelCounts.data(), UInt32(mChannelCounts.size()));
        return;
    case kInputsForOutput: {
        // The buffer carries the question in and the answer out. It must hold the full list up
        // front, and the second test keeps the read of the first format within bounds when the
        // list is empty.
        if (ioSize < kFormatSize * GetNumberOfInputFormats() || ioSize < kFormatSize)
            ACThrow(kAudioCodecBadPropertySizeError);
        AudioStreamBasicDescription given;
        std::memcpy(&given, outData, kFormatSize);
        std::vector<AudioStreamBasicDescription> out;
        // Channel counts must match and the input rate may not be below the given output rate. A
        // given rate of 0 matches any. For a two-channel 32000 Hz output, two-channel inputs at
        // 32000 and above are returned.
        for (const AudioStreamBasicDescription& e : mInputFormats)
            if (e.mChannelsPerFrame == given.mChannelsPerFrame &&
                (given.mSampleRate == 0 || e.mSampleRate >= given.mSampleRate))
                out.push_back(e);
        PutFormats(ioSize, outData, out);
        return;
    }
    case kOutputsForInput: {
        if (ioSize < kFormatSize * GetNumberOfOutputFormats() || ioSize < kFormatSize)
            ACThrow(kAudioCodecBadPropertySizeError);
        AudioStreamBasicDescription given;
        std::memcpy(&given, outData, kFormatSize);
        std::vector<AudioStreamBasicDescription> out;
        // The mirror case: output rates may not exceed the given input rate, so a 32000 Hz input
        // yields outputs at 32000 and below. A given rate of 0 again matches any.
        for (const AudioStreamBasicDescription& e : mOutputFormats)
            if (e.mChannelsPerFrame == given.mChannelsPerFrame &&
                (given.mSampleRate == 0 || e.mSampleRate <= given.mSampleRate))
                out.push_back(e);
        PutFormats(ioSize, outData, out);
        return;
    }
    case kFormatInfo: GetFormatInfo(ioSize, outData); return;
    case kName: ACPutStringProperty(ioSize, outData, GetNameKey()); return;
    case kFormatName: ACPutStringProperty(ioSize, outData, GetFormatNameKey()); return;
    // These can be written but not read back, so a read is answered as an unknown property.
    case kWhrd:
    case kPgcm:
    case kLoudness:
    case kGapAudio: ACThrow(kAudioCodecUnknownPropertyError);
    default:
        break;
    }
    if ((id >> 24) == '^')
        ACThrow(kAudioCodecUnknownPropertyError);
    ACBaseCodec::GetProperty(id, ioSize, outData);
}

void ACMP4AACBaseEncoder::SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data)
{
    // Handled ahead of RequireUninitialized, so the offset can be changed while the encoder is
    // running. The value is read as signed: 0xFFFFFFFB means -5.
    if (id == kQualityAdjust) {
        const SInt32 v = SInt32(ReadUInt32(size, data));
        if (v < -128 || v > 127)
            ACThrow(kAudioCodecUnsupportedFormatError);
        mEncoder->mQualOffset = v;
        return;
    }
    if ((id >> 24) == '^')
        ACThrow(kAudioCodecUnknownPropertyError);
    // From here on a write needs an uninitialized component. Keep new settings below this line
    // unless the encoder can take them in the middle of a stream.
    RequireUninitialized();
    if (data == nullptr && size != 0)
        ACThrow(kTvxParamErr);
    // True until the client writes a control mode. While it is true, the VBR and packet limit
    // writes select mode 3 by themselves, without marking the mode as chosen by the client.
    const bool noControlModeYet = mBitRateControlModeSet < 0;
    switch (id) {
    case kBitRate:
        // Both fields move together: mBitRate is the value in use, mRequestedBitRate records that
        // the client asked for it.
        mRequestedBitRate = mBitRate = ReadUInt32(size, data);
        return;
    case kControlMode: {
        UInt32 v = 0;
        // The value is looked at before its size is checked, so an out-of-range mode is reported
        // as unsupported even in a buffer of the wrong size. A short buffer counts as 0 here and
        // is left to ReadUInt32. With a packet limit set, just mode 3 passes.
        if (size >= 4)
            std::memcpy(&v, data, 4);
        if (v >= 4 || (mPacketSizeLimit != 0 && v != 3))
            ACThrow(kAudioCodecUnsupportedFormatError);
        v = ReadUInt32(size, data);
        mBitRateControlModeSet = SInt32(v);
        mBitRateControlMode = v;
        return;
    }
    case kVBRQuality: {
        if (mPacketSizeLimit != 0)
            ACThrow(kAudioCodecUnsupportedFormatError);
        const UInt32 v = ReadUInt32(size, data);
        if (noControlModeYet)
            mBitRateControlMode = 3;
        // Under an explicitly chosen mode other than 3 the write succeeds, but the value is not
        // kept and both VBR fields return to unset.
        if (mBitRateControlMode == 3) {
            mVBRQuality = SInt32(v);
        } else {
            mVBRBitRate = 0;
            mVBRQuality = -1;
        }
        return;
    }
    case kVBRBitRate:
        if (mPacketSizeLimit != 0)
            ACThrow(kAudioCodecUnsupportedFormatError);
        // Quality and bit rate are alternative ways to steer VBR, so asking for a bit rate drops a
        // quality chosen earlier. Outside mode 3 the new value is ignored.
        mVBRQuality = -1;
        if (noControlModeYet)
            mBitRateControlMode = 3;
        if (mBitRateControlMode == 3)
            mVBRBitRate = ReadUInt32(size, data);
        return;
    case kPacketLimit: {
        const UInt32 v = ReadUInt32(size, data);
        if (noControlModeYet)
            mBitRateControlMode = 3;
        // A limit needs mode 3 and no VBR quality. A client that has set a quality can write the
        // VBR bit rate first, which resets the quality to -1, and then set the limit. Writing 0
        // lifts the limit again.
        if (mBitRateControlMode != 3 || mVBRQuality != -1)
            ACThrow(kAudioCodecUnsupportedFormatError);
        mPacketSizeLimit = v;
        return;
    }
    case kPacketMinimum: {
        const UInt32 v = ReadUInt32(size, data);
        // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16. Values above 0xFFFFFFF8
        // are clamped first, because adding 7 to them would wrap around and give 0.
        mPakm = v > 0xFFFFFFF8u ? 0xFFFFFFF8u : (v + 7) & ~7u;
        return;
    }
    case kQuality: {
        const UInt32 v = ReadUInt32(size, data);
        if (v > 127)
            ACThrow(kAudioCodecUnsupportedFormatError);
        // Snaps to three steps: 0 to 47 gives 32, 48 to 79 gives 64, 80 to 127 gives 96. A read
        // returns the step, so writing 100 reads back as 96.
        mQuality = v >= 80 ? 96 : (v >= 48 ? 64 : 32);
        return;
    }
    case kBitstreamFormat: {
        const UInt32 v = ReadUInt32(size, data);
        if (v > 2)
            ACThrow(kAudioCodecUnsupportedFormatError);
        mAbsf = v;
        return;
    }
    case kWhrd:
        mAbsf = ReadUInt32(size, data);
        mWhrdSet = true;
        return;
    case kDelayMode:
    case kMinimumDelay: {
        const UInt32 v = ReadUInt32(size, data);
        // Both ids write the same field, with different upper limits: 2 for kDelayMode and 1 for
        // kMinimumDelay. The later write wins.
        if (v > (id == kDelayMode ? 2u : 1u))
            ACThrow(kAudioCodecUnsupportedFormatError);
        mDelayMode = v;
        return;
    }
    case kRatePriority: {
        const UInt32 v = ReadUInt32(size, data);
        if (v > 2)
            ACThrow(kAudioCodecUnsupportedFormatError);
        // Keeps the request that has priority and forgets the other: 1 keeps the bit rate, 2 keeps
        // the output rate, 0 clears both. Only the request marks are cleared; mBitRate and the
        // output format's rate keep their values.
        if (v != 2)
            mRequestedOutputRate = 0;
        if (v != 1)
            mRequestedBitRate = 0;
        return;
    }
    case kInputRate: {
        if (size != 4 && size != 8)
            ACThrow(kAudioCodecBadPropertySizeError);
        const double rate = ReadRate(size, data);
        // The comparison is exact, so the rate has to equal a table entry. Nothing is rounded to
        // the nearest supported rate.
        if (std::find(mSampleRates.begin(), mSampleRates.end(), rate) == mSampleRates.end())
            ACThrow(kAudioCodecUnsupportedFormatError);
        mInputFormat.mSampleRate = rate;
        return;
    }
    case kOutputRate: {
        if (size != 4 && size != 8)
            ACThrow(kAudioCodecBadPropertySizeError);
        const double rate = ReadRate(size, data);
        // Unlike the input rate, 0 is allowed here: it withdraws the request and leaves the output
        // rate open, which widens the range used by GetBitRateList.
        if (rate != 0 && std::find(mSampleRates.begin(), mSampleRates.end(), rate) == mSampleRates.end())
            ACThrow(kAudioCodecUnsupportedFormatError);
        mOutputFormat.mSampleRate = rate;
        mRequestedOutputRate = rate;
        return;
    }
    case kInputLayout: {
        // Twelve bytes are required, but only the tag in the first four is used. A layout
        // described by other fields is therefore judged by its tag alone, which must be in the
        // component's table.
        if (size < 12)
            ACThrow(kAudioCodecBadPropertySizeError);
        UInt32 tag;
        std::memcpy(&tag, data, 4);
        if (std::find(mLayoutTags, mLayoutTags + mLayoutTagCount, tag) == mLayoutTags + mLayoutTagCount)
            ACThrow(kAudioCodecUnsupportedFormatError);
        mLayoutTag = tag;
        return;
    }
    case kFramesPerPacket: {
        const UInt32 v = ReadUInt32(size, data);
        // Accepts just the packet lengths that occur in the output format list, so the list
        // decides which values a subclass supports.
        if (std::none_of(mOutputFormats.begin(), mOutputFormats.end(),
                         [&](const auto& e) { return e.mFramesPerPacket == v; }))
            ACThrow(kAudioCodecUnsupportedFormatError);
        mOutputFormat.mFramesPerPacket = v;
        return;
    }
    case kAcef:
        ReadUInt32(size, data);
        return;
    case kSpop:
        mSpop = ReadUInt32(size, data);
        return;
    case kPgcm:
        // Goes straight to the encoder object and is not kept in a field here, as with the next
        // two cases; the encoder must therefore exist before initialization.
        mEncoder->SetParameterPGCM(SInt32(ReadUInt32(size, data)));
        return;
    case kErmd: {
        const UInt32 v = ReadUInt32(size, data);
        if (v > 1)
            ACThrow(kAudioCodecUnsupportedFormatError);
        mEncoder->SetERMDFlag(v);
        return;
    }
    case kEsad:
        // Any nonzero value turns the flag on, whereas kErmd refuses values above 1.
        mEncoder->mEsadFlag = ReadUInt32(size, data) != 0;
        return;
    case kSettings: {
        ACRequirePropertySize(size, sizeof(PlDictionaryRef));
        PlDictionaryRef settings;
        std::memcpy(&settings, data, sizeof(settings));
        // A null dictionary is refused before the settings code sees it, and any nonzero result
        // from that code is reported as an unsupported format.
        if (settings == nullptr || ApplyEncoderSettings(mSettings, settings) != 0)
            ACThrow(kAudioCodecUnsupportedFormatError);
        return;
    }
    case kLoudness: {
        ACRequirePropertySize(size, sizeof(PlDictionaryRef));
        PlDictionaryRef info;
        std::memcpy(&info, data, sizeof(info));
        if (info == nullptr || ApplyLoudnessInfo(mSettingsParameters, info) != 0)
            ACThrow(kAudioCodecUnsupportedFormatError);
        return;
    }
    case kGapAudio:
        SetGapAudio(size, data);
        return;
    // Known but read-only ids. They are listed so that a write reports an illegal operation
    // instead of passing to the base class; a new read-only property needs an entry here.
    case kUsesRequestedRate: case kOutputLayout: case kMaxPacketBytes: case kNeedsDescriptions:
    case kVariablePackets: case kPrime: case kPadding: case kPrimeMethod: case kInputRates: case kOutputRates:
    case kInputRatesForOutput: case kOutputRatesForInput: case kBitRates: case kBitRateCount:
    case kApplicableBitRates: case kRecommendedBitRates: case kInputLayoutTags: case kOutputLayoutTags:
    case kChannelCounts: case kInputsForOutput: case kOutputsForInput: case kFormatInfo: case kName:
    case kFormatName: case kConverts:
        ACThrow(kAudioCodecIllegalOperationError);
    case kCode:
        ACThrow(kAudioCodecUnknownPropertyError);
    default:
        break;
    }
    ACBaseCodec::SetProperty(id, size, data);
}

// ---- HE answers ----

void ACMP4AACHighEfficiencyEncoder::GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable)
{
    // Always two entries, matching the two layers GetProperty writes.
    if (id == kFormatList) {
        outSize = 2 * sizeof(AudioFormatListItem);
        outWritable = false;
        return;
    }
    ACMP4AACBaseEncoder::GetPropertyInfo(id, outSize, outWritable);
}

void ACMP4AACHighEfficiencyEncoder::GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData)
{
    // The ratio is held at 1 or more because it is used as a divisor below.
    const UInt32 ratio = std::max<UInt32>(mEncoder->GetRateRatio(), 1);
    if (id == kFormatList) {
        if (ioSize < 2 * sizeof(AudioFormatListItem))
            ACThrow(kAudioCodecBadPropertySizeError);
        AudioFormatListItem items[2] = {};
        items[0].mASBD = mOutputFormat;
        items[0].mChannelLayoutTag = mLayoutTag;
        // Describes the same stream a second time, as plain AAC at half the sample rate. With
        // 44100 Hz, 2048 frames per packet and a ratio of 2, the second entry is 22050 Hz with
        // 1024 frames. The fuller description comes first.
        items[1] = items[0];
        items[1].mASBD.mFormatID = TVX_FOURCC('a', 'a', 'c', ' ');
        items[1].mASBD.mSampleRate = mOutputFormat.mSampleRate * 0.5;
        items[1].mASBD.mFramesPerPacket = mOutputFormat.mFramesPerPacket / ratio;
        std::memcpy(outData, items, sizeof(items));
        ioSize = sizeof(items);
        return;
    }
    if (id == kPrime) {
        ACRequirePropertySize(ioSize, 8);
        // Priming and trailing counts are given at the lower rate, unlike the base class, which
        // reports them unscaled. The extra delay is added before dividing: 1000 trailing frames
        // plus 962 extra at a ratio of 2 gives 981. Integer division drops any remainder.
        const AudioCodecPrimeInfo info = {mPrimingFrames / ratio,
                                          (mTrailingFrames + mEncoder->GetExtraDelayFrames()) / ratio};
        std::memcpy(outData, &info, 8);
        return;
    }
    ACMP4AACBaseEncoder::GetProperty(id, ioSize, outData);
}

void ACMP4AACHighEfficiencyEncoder::SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data)
{
    // Refused before the base class is called, so the error is the same whether or not the
    // component is initialized.
    if (id == kFormatList)
        ACThrow(kAudioCodecIllegalOperationError);
    ACMP4AACBaseEncoder::SetProperty(id, size, data);
}
