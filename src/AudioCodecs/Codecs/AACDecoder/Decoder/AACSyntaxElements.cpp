// Decoding order of the AAC channel syntax elements over the channel-stream
// readers and the spectral tools.
#include "AudioCodecs/Codecs/AACDecoder/Decoder/AACSyntaxElements.h"
#include "Utility/OvMemory.h"

#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACTns.h"

#include <cstdlib>
#include <new>

void* AllocateAligned16OrThrow(size_t size)
{
    void* p = OvAlignedAlloc(16, size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void FreeAligned16(void* p) noexcept { OvAlignedFree(p); }

namespace {

void InitIcsInfo(AACIcsInfo& ics, const AACFrameInfo* frameInfo)
{
    if (frameInfo != nullptr && frameInfo->bandTable != nullptr) {
        ics.mLongBandCount = static_cast<uint8_t>(frameInfo->bandTable->longBandCount);
        ics.mShortBandCount = static_cast<uint8_t>(frameInfo->bandTable->shortBandCount);
    }
}

int32_t ApplyChannelTns(AACChannelStream& channel, const AACIcsInfo& ics)
{
    return ApplyTns(channel.mTnsData, ics, channel.BandOffsets(ics), channel.Spectrum());
}

} // namespace

AACSyntaxElement::AACSyntaxElement(uint32_t elementType, const AACFrameInfo* frameInfo)
    : mElementType(elementType), mChannel(frameInfo, true)
{
    InitIcsInfo(mIcsInfo, frameInfo);
}

AACSingleChannelElement::AACSingleChannelElement(const AACFrameInfo* frameInfo)
    : AACSyntaxElement(kAACSingleChannelElementType, frameInfo)
{
}

int32_t AACSingleChannelElement::Decode(WordBitReader& reader)
{
    int32_t status = mChannel.Read(reader, mIcsInfo, false);
    if (status == 0)
        status = mChannel.ApplyNoise(mIcsInfo);
    if (status == 0)
        status = ApplyChannelTns(mChannel, mIcsInfo);
    return status;
}

AACLfeChannelElement::AACLfeChannelElement(const AACFrameInfo* frameInfo)
    : AACSyntaxElement(kAACLfeChannelElementType, frameInfo)
{
}

int32_t AACLfeChannelElement::Decode(WordBitReader& reader) { return mChannel.Read(reader, mIcsInfo, false); }

AACChannelPairElement::AACChannelPairElement(const AACFrameInfo* frameInfo)
    : AACSyntaxElement(kAACChannelPairElementType, frameInfo), mFrameInfo(frameInfo), mChannel2(frameInfo, false)
{
    InitIcsInfo(mIcsInfo2, frameInfo);
}

int32_t AACChannelPairElement::Decode(WordBitReader& reader)
{
    const bool commonWindow = reader.ReadBits(1) != 0;
    int32_t status;
    if (commonWindow) {
        status = mIcsInfo.Read(reader);
        if (status != 0)
            return status;
        mIcsInfo2.Assign(mIcsInfo);
        if ((status = mMsMask.Read(reader, mIcsInfo)) != 0 || (status = mChannel.Read(reader, mIcsInfo, true)) != 0 ||
            (status = mChannel2.Read(reader, mIcsInfo, true)) != 0 ||
            (status = ApplyMidSide(mMsMask, mIcsInfo, mChannel, mChannel2)) != 0)
            return status;
    } else {
        mMsMask.mPresent = 0;
        if ((status = mChannel.Read(reader, mIcsInfo, false)) != 0 ||
            (status = mChannel2.Read(reader, mIcsInfo2, false)) != 0)
            return status;
    }
    if ((status = mChannel.ApplyNoise(mIcsInfo)) != 0)
        return status;
    if (commonWindow) {
        if ((status = mChannel2.ApplyNoise(mIcsInfo)) != 0 ||
            (status = ApplyIntensity(mMsMask, mIcsInfo, mChannel, mChannel2)) != 0)
            return status;
    } else if ((status = mChannel2.ApplyNoise(mIcsInfo2)) != 0) {
        return status;
    }
    if ((status = ApplyChannelTns(mChannel, mIcsInfo)) != 0)
        return status;
    return ApplyChannelTns(mChannel2, mIcsInfo2);
}

AACProgramConfigElement::AACProgramConfigElement(const AACFrameInfo* frameInfo)
    : AACSyntaxElement(kAACSingleChannelElementType, frameInfo)
{
}

int32_t AACProgramConfigElement::Decode(WordBitReader& reader)
{
    // object_type 2, sampling_frequency_index 4, front, side and back counts
    // 4 each, LFE 2, associated data 3, valid coupling elements 4.
    const uint32_t head = reader.ReadBits(27);
    const uint32_t front = (head >> 17) & 15, side = (head >> 13) & 15, back = (head >> 9) & 15;
    const uint32_t lfe = (head >> 7) & 3, assoc = (head >> 4) & 7, coupling = head & 15;
    if (reader.ReadBits(1) != 0) // mono_mixdown_present
        reader.ReadBits(4);
    if (reader.ReadBits(1) != 0) // stereo_mixdown_present
        reader.ReadBits(4);
    mMatrixMixdownPresent = static_cast<uint8_t>(reader.ReadBits(1));
    if (mMatrixMixdownPresent != 0)
        mMatrixMixdownIndex = static_cast<uint8_t>(reader.ReadBits(3) >> 1);
    reader.SkipBits(5 * int64_t(front + side + back) + 4 * int64_t(lfe + assoc) + 5 * int64_t(coupling));
    reader.SkipBits((8 - reader.BitPosition() % 8) % 8);
    reader.SkipBits(8 * int64_t(reader.ReadBits(8)));
    return 0;
}
