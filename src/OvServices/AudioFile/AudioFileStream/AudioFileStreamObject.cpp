#include "OvServices/AudioFile/AudioFileStream/AudioFileStreamObject.h"
#include "Utility/OvSaturate.h"

#include "OvServices/AudioFile/AudioFileStream/AudioFileStreamWrapper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

template <typename T>
OSStatus StoreExactly(const T& value, UInt32* ioSize, void* out)
{
    if (*ioSize != sizeof(T))
        return kAFSErr_Size;
    std::memcpy(out, &value, sizeof(T));
    return 0;
}

template <typename T>
T LoadValue(const void* data)
{
    T value;
    std::memcpy(&value, data, sizeof(T));
    return value;
}

// Bytes whose size the caller must ask for exactly.
OSStatus StoreBytesExactly(const std::vector<UInt8>& bytes, UInt32* ioSize, void* out)
{
    if (*ioSize != bytes.size())
        return kAFSErr_Size;
    std::memcpy(out, bytes.data(), bytes.size());
    return 0;
}

// A translation record read from the caller's buffer, translated, and
// written back when the translation succeeds.
template <typename T, typename Translate>
OSStatus TranslateInPlace(UInt32* ioSize, void* data, Translate translate)
{
    if (*ioSize != sizeof(T))
        return kAFSErr_Size;
    T t = LoadValue<T>(data);
    const OSStatus status = translate(t);
    if (status == 0)
        std::memcpy(data, &t, sizeof t);
    return status;
}

// The first entry of the table whose field is at or above the value (the
// table's size when none); the field rises along the table.
SInt64 FirstEntryAtOrAbove(const CompressedPacketTable& table, SInt64 PacketTableEntry::*field, SInt64 value)
{
    SInt64 lo = 0, hi = table.size();
    while (lo < hi) {
        SInt64 mid = lo + (hi - lo) / 2;
        if (table.GetEntry(mid).*field < value)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

constexpr SInt64 kMaxSInt64 = std::numeric_limits<SInt64>::max();

// packet x unit into out: kAFSErr_Packet for a negative packet or a product
// past the 64-bit range.
OSStatus ScalePacket(SInt64 packet, UInt32 unit, SInt64& out)
{
    if (packet < 0 || packet > kMaxSInt64 / unit)
        return kAFSErr_Packet;
    out = packet * SInt64(unit);
    return 0;
}

// A packet's entry: kAFSErr_Unknown without a table, kAFSErr_Packet for a
// packet outside it.
OSStatus TableEntry(const std::unique_ptr<CompressedPacketTable>& table, SInt64 packet, PacketTableEntry& out)
{
    if (!table)
        return kAFSErr_Unknown;
    if (packet < 0 || packet >= table->size())
        return kAFSErr_Packet;
    out = table->GetEntry(packet);
    return 0;
}

} // namespace

AudioFileStreamObject::AudioFileStreamObject() : mNextStep(&AudioFileStreamObject::ParseHeader) {}

AudioFileStreamObject::~AudioFileStreamObject() = default;

void AudioFileStreamObject::Print(FILE* stream) const { std::fprintf(stream, "AudioFileStreamObject %p\n", (const void*)this); }

// ---------------------------------------------------------------------------
// Services

void AudioFileStreamObject::CallPropertyListener(UInt32 propertyID, UInt32 flags)
{
    if (mWrapper != nullptr)
        mWrapper->CallPropertyListener(propertyID, flags);
}

void AudioFileStreamObject::CallPacketsProc(UInt32 byteCount, UInt32 packetCount, const void* data,
                                            AudioStreamPacketDescription* descriptions, bool countIt)
{
    if (mWrapper != nullptr) {
        mWrapper->CallPacketsProc(byteCount, packetCount, data, descriptions, countIt);
        return;
    }
    if (countIt) {
        SInt64 bytes = byteCount;
        if (descriptions != nullptr && packetCount != 0)
            bytes = SInt64(UInt32(descriptions[packetCount - 1].mStartOffset + descriptions[packetCount - 1].mDataByteSize -
                                  descriptions[0].mStartOffset));
        CountDelivery(packetCount, bytes);
    }
}

bool AudioFileStreamObject::IsCodeListed(UInt32 code) const { return mWrapper != nullptr && mWrapper->IsCodeListed(code); }

bool AudioFileStreamObject::WasAnnounced(UInt32 propertyID) const
{
    return mWrapper != nullptr && mWrapper->WasAnnounced(propertyID);
}

SInt64 AudioFileStreamObject::Position() const { return mWrapper != nullptr ? mWrapper->Position() : 0; }

void AudioFileStreamObject::SetPosition(SInt64 position)
{
    if (mWrapper != nullptr)
        mWrapper->SetPosition(position);
}

void AudioFileStreamObject::SkipTo(SInt64 offset)
{
    if (offset > Position())
        SetPosition(offset);
}

UInt32 AudioFileStreamObject::BytesAvailable() const { return mWrapper != nullptr ? mWrapper->BytesAvailable() : 0; }

const UInt8* AudioFileStreamObject::AvailableBytes() const
{
    return mWrapper != nullptr ? mWrapper->AvailableBytes() : nullptr;
}

void AudioFileStreamObject::Advance(UInt32 count) { SetPosition(Position() + SInt64(count)); }

void AudioFileStreamObject::BeginRead(void* destination, UInt32 size)
{
    mWritePoint = static_cast<UInt8*>(destination);
    mBytesNeeded = size;
}

bool AudioFileStreamObject::ContinueRead()
{
    UInt32 n = std::min(BytesAvailable(), mBytesNeeded);
    if (n != 0) {
        std::memcpy(mWritePoint, AvailableBytes(), n);
        Advance(n);
        mWritePoint += n;
        mBytesNeeded -= n;
    }
    return mBytesNeeded == 0;
}

void AudioFileStreamObject::BeginGather(std::vector<UInt8>& buffer, UInt32 size)
{
    buffer.clear();
    buffer.reserve(std::min<UInt32>(size, 1u << 16));
    mBytesNeeded = size;
}

bool AudioFileStreamObject::ContinueGather(std::vector<UInt8>& buffer)
{
    UInt32 n = std::min(BytesAvailable(), mBytesNeeded);
    if (n != 0) {
        const UInt8* p = AvailableBytes();
        buffer.insert(buffer.end(), p, p + n);
        Advance(n);
        mBytesNeeded -= n;
    }
    return mBytesNeeded == 0;
}

void AudioFileStreamObject::AppendPacket(const AudioStreamPacketDescription& packet)
{
    if (!mPacketTable) {
        if (!WasAnnounced(kAFSProp_DataFormat))
            return;
        mPacketTable.reset(new CompressedPacketTable(mDataFormat.mFramesPerPacket));
    }
    PacketTableEntry entry{packet.mStartOffset, packet.mVariableFramesInPacket, packet.mDataByteSize, 0};
    if (mPacketTable->size() != 0) {
        PacketTableEntry previous = mPacketTable->GetEntry(mPacketTable->size() - 1);
        UInt32 frames = mDataFormat.mFramesPerPacket != 0 ? mDataFormat.mFramesPerPacket
                                                          : previous.mVariableFramesInPacket;
        entry.mStartFrame = previous.mStartFrame + SInt64(frames);
    }
    mPacketTable->Append(entry);
    mMaxPacketSize = std::max(mMaxPacketSize, packet.mDataByteSize);
}

void AudioFileStreamObject::ResetPacketTable()
{
    mPacketTable.reset();
    if (WasAnnounced(kAFSProp_DataFormat))
        mPacketTable.reset(new CompressedPacketTable(mDataFormat.mFramesPerPacket));
}

void AudioFileStreamObject::ReservePacketDescriptions(UInt32 count)
{
    if (mPacketDescriptions.size() >= count)
        return;
    size_t size = 1;
    while (size < count)
        size <<= 1;
    mPacketDescriptions.resize(size);
}

void AudioFileStreamObject::EnsureScratch(UInt32 size)
{
    if (mScratch.size() < size) {
        mScratch.clear();
        mScratch.shrink_to_fit();
        mScratch.resize(size);
    }
}

bool AudioFileStreamObject::ChannelLayoutFromBigEndian(std::vector<UInt8>& layout)
{
    if (layout.size() < 12)
        return false;
    auto swap32 = [&](size_t at) {
        UInt8* p = layout.data() + at;
        UInt32 v = (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | p[3];
        std::memcpy(p, &v, 4);
    };
    for (size_t at = 0; at < 12; at += 4)
        swap32(at);
    UInt32 count;
    std::memcpy(&count, layout.data() + 8, 4);
    UInt32 fit = UInt32((layout.size() - 12) / 20);
    if (count > fit) {
        count = fit;
        std::memcpy(layout.data() + 8, &count, 4);
    }
    for (size_t at = 12; at < 12 + size_t(count) * 20; at += 4)
        swap32(at);
    return true;
}

OSStatus AudioFileStreamObject::StopWith(OSStatus status)
{
    if (status == kAFSErr_Invalid)
        mInvalid = true;
    mStepState = kStepFinished;
    return status;
}

SInt64 AudioFileStreamObject::SkipToChunkEnd(SInt64 chunkEnd)
{
    const SInt64 next = std::max(chunkEnd, Position());
    SkipTo(next);
    return next;
}

void AudioFileStreamObject::TakeMagicCookie(std::vector<UInt8> cookie)
{
    mMagicCookie = std::move(cookie);
    CallPropertyListener(kAFSProp_MagicCookie);
}

void AudioFileStreamObject::TakeChannelLayout(std::vector<UInt8>& bigEndianLayout)
{
    if (!ChannelLayoutFromBigEndian(bigEndianLayout))
        return;
    mChannelLayout = bigEndianLayout;
    CallPropertyListener(kAFSProp_ChannelLayout);
}

void AudioFileStreamObject::AnnounceAudioData(const AudioStreamBasicDescription& format)
{
    SetDataFormat(format);
    CallPropertyListener(kAFSProp_DataFormat);
    if (mAudioDataByteCount >= 0)
        CallPropertyListener(kAFSProp_ByteCount);
    CallPropertyListener(kAFSProp_DataOffset);
    if (format.mBytesPerPacket != 0) {
        mMaxPacketSize = format.mBytesPerPacket;
        if (mAudioDataByteCount >= 0) {
            SetPacketCount(mAudioDataByteCount / format.mBytesPerPacket);
            CallPropertyListener(kAFSProp_PacketCount);
        }
    }
    CallPropertyListener(kAFSProp_Ready);
}

void AudioFileStreamObject::SetDataFormat(const AudioStreamBasicDescription& format) { mDataFormat = format; }

void AudioFileStreamObject::SetFormatList(UInt32 byteSize, const AudioFormatListItem* items)
{
    UInt32 n = items != nullptr ? byteSize / UInt32(sizeof(AudioFormatListItem)) : 0;
    mFormatList.assign(items, items + n);
}

// ---------------------------------------------------------------------------
// Properties

OSStatus AudioFileStreamObject::NotYetKnown() const
{
    return mWrapper != nullptr && mWrapper->IsReady() ? kAFSErr_Unknown : kAFSErr_More;
}

OSStatus AudioFileStreamObject::GetPropertyInfo(UInt32 propertyID, UInt32* outSize, UInt32* outWritable)
{
    if (outWritable != nullptr)
        *outWritable = 0;
    if (mInvalid)
        return kAFSErr_Invalid;
    UInt32 size = 0;
    switch (propertyID) {
    case kAFSProp_FileFormat: size = 4; break;
    case kAFSProp_DataFormat:
        if (!WasAnnounced(kAFSProp_DataFormat))
            return NotYetKnown();
        size = sizeof(AudioStreamBasicDescription);
        break;
    case kAFSProp_FormatList: size = UInt32(mFormatList.size() * sizeof(AudioFormatListItem)); break;
    case kAFSProp_MagicCookie: size = UInt32(mMagicCookie.size()); break;
    case kAFSProp_ChannelLayout: size = UInt32(mChannelLayout.size()); break;
    case kAFSProp_DataOffset:
        if (mDataOffset == -1)
            return NotYetKnown();
        size = 8;
        break;
    case kAFSProp_ByteCount:
    case kAFSProp_PacketCount:
    case kAudioFileStreamProperty_AverageBytesPerPacket: size = 8; break;
    case kAFSProp_MaxPacketSize:
    case kAFSProp_BitRate:
    case kAudioFileStreamProperty_PacketSizeUpperBound:
    case kAFSProp_Ready: size = 4; break;
    case kAFSProp_PacketTableInfo: size = sizeof(AudioFilePacketTableInfo); break;
    case kAudioFileStreamProperty_ByteToPacket:
    case kAudioFileStreamProperty_PacketToByte: size = sizeof(AudioBytePacketTranslation); break;
    case kAudioFileStreamProperty_FrameToPacket:
    case kAudioFileStreamProperty_PacketToFrame: size = sizeof(AudioFramePacketTranslation); break;
    default:
        if (outSize != nullptr)
            *outSize = 0;
        return kAFSErr_Property;
    }
    if (outSize != nullptr)
        *outSize = size;
    return 0;
}

OSStatus AudioFileStreamObject::GetProperty(UInt32 propertyID, UInt32* ioSize, void* outData)
{
    if (ioSize == nullptr || outData == nullptr)
        return kAudioFileParamError;
    if (mInvalid)
        return kAFSErr_Invalid;
    switch (propertyID) {
    case kAFSProp_FileFormat:
        if (!WasAnnounced(kAFSProp_FileFormat))
            return NotYetKnown();
        return StoreExactly(mFileType, ioSize, outData);
    case kAFSProp_DataFormat:
        if (!WasAnnounced(kAFSProp_DataFormat))
            return NotYetKnown();
        return StoreExactly(mDataFormat, ioSize, outData);
    case kAFSProp_FormatList: {
        if (!WasAnnounced(kAFSProp_FormatList) || mFormatList.empty())
            return NotYetKnown();
        UInt32 size = UInt32(mFormatList.size() * sizeof(AudioFormatListItem));
        if (*ioSize < size)
            return kAFSErr_Size;
        std::memcpy(outData, mFormatList.data(), size);
        *ioSize = size;
        return 0;
    }
    case kAFSProp_MagicCookie:
        if (!WasAnnounced(kAFSProp_MagicCookie) || mMagicCookie.empty())
            return NotYetKnown();
        return StoreBytesExactly(mMagicCookie, ioSize, outData);
    case kAFSProp_ChannelLayout:
        if (!WasAnnounced(kAFSProp_ChannelLayout) || mChannelLayout.empty())
            return NotYetKnown();
        return StoreBytesExactly(mChannelLayout, ioSize, outData);
    case kAFSProp_DataOffset:
        if (mDataOffset == -1)
            return NotYetKnown();
        return StoreExactly(mDataOffset, ioSize, outData);
    case kAFSProp_ByteCount: {
        SInt64 count = GetDataByteCount();
        if (count == -1)
            return NotYetKnown();
        return StoreExactly(count, ioSize, outData);
    }
    case kAFSProp_PacketCount: {
        SInt64 count = GetPacketCount();
        if (count == -1)
            return NotYetKnown();
        return StoreExactly(count, ioSize, outData);
    }
    case kAFSProp_MaxPacketSize: return StoreExactly(mMaxPacketSize, ioSize, outData);
    case kAFSProp_PacketTableInfo:
        if (!WasAnnounced(kAFSProp_PacketTableInfo))
            return NotYetKnown();
        if (*ioSize < sizeof(AudioFilePacketTableInfo))
            return kAFSErr_Size;
        std::memcpy(outData, &mPacketTableInfo, sizeof mPacketTableInfo);
        *ioSize = sizeof(AudioFilePacketTableInfo);
        return 0;
    case kAudioFileStreamProperty_AverageBytesPerPacket: {
        if (*ioSize != 8)
            return kAFSErr_Size;
        double average;
        if (mDataFormat.mBytesPerPacket != 0) {
            average = mDataFormat.mBytesPerPacket;
        } else if (mPacketTable && mPacketTable->size() >= 1) {
            PacketTableEntry last = mPacketTable->GetEntry(mPacketTable->size() - 1);
            average = double(last.mStartOffset + SInt64(last.mDataByteSize)) / double(mPacketTable->size());
        } else if (mPacketsCounted >= 1) {
            average = double(mBytesCounted) / double(mPacketsCounted);
        } else {
            return kAFSErr_More;
        }
        std::memcpy(outData, &average, 8);
        return 0;
    }
    case kAFSProp_BitRate: {
        if (*ioSize != 4)
            return kAFSErr_Size;
        UInt32 rate = 0;
        OSStatus status = GetBitRate(&rate);
        if (status == 0)
            std::memcpy(outData, &rate, 4);
        return status;
    }
    case kAudioFileStreamProperty_ByteToPacket:
    case kAudioFileStreamProperty_PacketToByte:
        return TranslateInPlace<AudioBytePacketTranslation>(ioSize, outData, [&](AudioBytePacketTranslation& t) {
            return propertyID == kAudioFileStreamProperty_ByteToPacket ? ByteToPacket(t) : PacketToByte(t);
        });
    case kAudioFileStreamProperty_FrameToPacket:
        return TranslateInPlace<AudioFramePacketTranslation>(ioSize, outData, [&](AudioFramePacketTranslation& t) {
            return FrameToPacket(t.mFrame, &t.mPacket, &t.mFrameOffsetInPacket);
        });
    case kAudioFileStreamProperty_PacketToFrame:
        return TranslateInPlace<AudioFramePacketTranslation>(
            ioSize, outData, [&](AudioFramePacketTranslation& t) { return PacketToFrame(t.mPacket, &t.mFrame); });
    case kAudioFileStreamProperty_PacketSizeUpperBound:
        if (*ioSize != 4)
            return kAFSErr_Size;
        return NotYetKnown();
    case kAFSProp_Ready: {
        UInt32 ready = mWrapper != nullptr && mWrapper->IsReady() ? 1 : 0;
        return StoreExactly(ready, ioSize, outData);
    }
    default: return kAFSErr_Property;
    }
}

OSStatus AudioFileStreamObject::SetProperty(UInt32, UInt32, const void*) { return kAFSErr_Property; }

OSStatus AudioFileStreamObject::GetBitRate(UInt32* outBitRate)
{
    if (mBitRateSum == 0 || mPacketsCounted == 0)
        return kAFSErr_More;
    *outBitRate = UInt32(mBitRateSum / mPacketsCounted);
    return 0;
}

// ---------------------------------------------------------------------------
// Translations

bool AudioFileStreamObject::EstimateAverage(double& outAverage) const
{
    if (mAudioDataByteCount > 0 && mAudioDataPacketCount > 0) {
        outAverage = double(mAudioDataByteCount) / double(mAudioDataPacketCount);
        return true;
    }
    if (mPacketsCounted != 0 && mBytesCounted >= 1) {
        outAverage = double(mBytesCounted) / double(mPacketsCounted);
        return true;
    }
    return false;
}

SInt64 AudioFileStreamObject::FirstPacketAtOrAfter(SInt64 byte) const
{
    return FirstEntryAtOrAbove(*mPacketTable, &PacketTableEntry::mStartOffset, byte);
}

OSStatus AudioFileStreamObject::GetPacketOffsetAndSize(SInt64 packet, SInt64* outOffset, UInt32* outSize)
{
    UInt32 b = mDataFormat.mBytesPerPacket;
    if (b != 0) {
        const OSStatus status = ScalePacket(packet, b, *outOffset);
        if (status == 0)
            *outSize = b;
        return status;
    }
    PacketTableEntry e;
    const OSStatus status = TableEntry(mPacketTable, packet, e);
    if (status == 0) {
        *outOffset = e.mStartOffset;
        *outSize = e.mDataByteSize;
    }
    return status;
}

OSStatus AudioFileStreamObject::PacketToFrame(SInt64 packet, SInt64* outFrame)
{
    UInt32 f = mDataFormat.mFramesPerPacket;
    if (f != 0)
        return ScalePacket(packet, f, *outFrame);
    PacketTableEntry e;
    const OSStatus status = TableEntry(mPacketTable, packet, e);
    if (status == 0)
        *outFrame = e.mStartFrame;
    return status;
}

OSStatus AudioFileStreamObject::FrameToPacket(SInt64 frame, SInt64* outPacket, UInt32* outFrameOffset)
{
    UInt32 f = mDataFormat.mFramesPerPacket;
    if (f != 0) {
        if (frame < 0)
            return kAFSErr_Packet;
        *outPacket = frame / f;
        *outFrameOffset = UInt32(frame % f);
        return 0;
    }
    if (!mPacketTable)
        return kAFSErr_Unknown;
    if (frame < 0)
        return kAFSErr_Packet;
    const SInt64 lo = FirstEntryAtOrAbove(*mPacketTable, &PacketTableEntry::mStartFrame, frame);
    if (lo >= mPacketTable->size())
        return kAFSErr_Packet;
    PacketTableEntry e = mPacketTable->GetEntry(lo);
    if (e.mStartFrame == frame) {
        *outPacket = lo;
        *outFrameOffset = 0;
        return 0;
    }
    if (lo == 0)
        return kAFSErr_Packet;
    PacketTableEntry before = mPacketTable->GetEntry(lo - 1);
    *outPacket = lo - 1;
    *outFrameOffset = UInt32(frame - before.mStartFrame);
    return 0;
}

OSStatus AudioFileStreamObject::PacketToByte(AudioBytePacketTranslation& t)
{
    if (t.mPacket < 0)
        return kAFSErr_Packet;
    UInt32 b = mDataFormat.mBytesPerPacket;
    if (b != 0) {
        if (t.mPacket > kMaxSInt64 / b)
            return kAFSErr_Packet;
        t.mByte = t.mPacket * SInt64(b);
        t.mFlags = 0;
        return 0;
    }
    if (mPacketTable) {
        if (t.mPacket >= mPacketTable->size())
            return kAFSErr_Packet;
        t.mByte = mPacketTable->GetEntry(t.mPacket).mStartOffset;
        t.mFlags = 0;
        return 0;
    }
    double average;
    if (!EstimateAverage(average))
        return kAFSErr_More;
    double byte = std::floor(double(t.mPacket) * average);
    if (!(byte < 9.2e18))
        return kAFSErr_Packet;
    t.mByte = SInt64(byte);
    t.mFlags = kBytePacketTranslationFlag_IsEstimate;
    return 0;
}

namespace {

OSStatus EstimatePacketOfByte(AudioBytePacketTranslation& t, double average)
{
    if (!(average > 0))
        return kAFSErr_More;
    double q = double(t.mByte) / average;
    double packet = std::floor(q);
    t.mPacket = SaturatingCast<SInt64>(packet);
    t.mByteOffsetInPacket = SaturatingCast<UInt32>(std::floor((q - packet) * average));
    t.mFlags = kBytePacketTranslationFlag_IsEstimate;
    return 0;
}

} // namespace

OSStatus AudioFileStreamObject::ByteToPacket(AudioBytePacketTranslation& t)
{
    if (t.mByte < 0)
        return kAFSErr_Packet;
    UInt32 b = mDataFormat.mBytesPerPacket;
    if (b != 0) {
        t.mPacket = t.mByte / b;
        t.mByteOffsetInPacket = UInt32(t.mByte % b);
        t.mFlags = 0;
        return 0;
    }
    if (mPacketTable) {
        SInt64 n = mPacketTable->size();
        if (n == 0)
            return kAFSErr_Packet;
        SInt64 i = FirstPacketAtOrAfter(t.mByte);
        if (i < n) {
            PacketTableEntry e = mPacketTable->GetEntry(i);
            if (e.mStartOffset == t.mByte) {
                t.mPacket = i;
                t.mByteOffsetInPacket = 0;
            } else {
                if (i == 0)
                    return kAFSErr_Packet; // before the first packet
                PacketTableEntry before = mPacketTable->GetEntry(i - 1);
                t.mPacket = i - 1;
                t.mByteOffsetInPacket = UInt32(t.mByte - before.mStartOffset);
            }
            t.mFlags = 0;
            return 0;
        }
        PacketTableEntry last = mPacketTable->GetEntry(n - 1);
        SInt64 end = last.mStartOffset + SInt64(last.mDataByteSize);
        if (t.mByte < end) {
            t.mPacket = n - 1;
            t.mByteOffsetInPacket = UInt32(t.mByte - last.mStartOffset);
            t.mFlags = 0;
            return 0;
        }
        return EstimatePacketOfByte(t, double(end) / double(n));
    }
    double average;
    if (!EstimateAverage(average))
        return kAFSErr_More;
    return EstimatePacketOfByte(t, average);
}

OSStatus AudioFileStreamObject::GetWholePacketsInByteRange(SInt64 streamOffset, UInt32* ioByteCount,
                                                           SInt64* outFirstPacket, UInt32* outPacketCount)
{
    SInt64 r = streamOffset - mDataOffset;
    UInt32 b = mDataFormat.mBytesPerPacket;
    if (b != 0) {
        SInt64 first = (r + SInt64(b) - 1) / SInt64(b);
        SInt64 last = (r + SInt64(*ioByteCount)) / SInt64(b);
        SInt64 count = std::max<SInt64>(0, last - first);
        *outFirstPacket = first;
        *outPacketCount = UInt32(count);
        *ioByteCount = UInt32(count * SInt64(b));
        return 0;
    }
    if (!mPacketTable)
        return kAFSErr_Unknown;
    SInt64 n = mPacketTable->size();
    SInt64 first = FirstPacketAtOrAfter(r);
    *outFirstPacket = first;
    if (first >= n) {
        *outPacketCount = 0;
        *ioByteCount = 0;
        return 0;
    }
    SInt64 end = r + SInt64(*ioByteCount);
    SInt64 start = mPacketTable->GetEntry(first).mStartOffset;
    SInt64 i = first;
    SInt64 lastEnd = start;
    while (i < n && i - first < SInt64(0xFFFFFFFFu)) {
        PacketTableEntry e = mPacketTable->GetEntry(i);
        SInt64 packetEnd = e.mStartOffset + SInt64(e.mDataByteSize);
        if (packetEnd > end)
            break;
        lastEnd = packetEnd;
        ++i;
    }
    *outPacketCount = UInt32(i - first);
    *ioByteCount = i == first ? 0 : UInt32(lastEnd - start);
    return 0;
}

// ---------------------------------------------------------------------------
// Seeking

OSStatus AudioFileStreamObject::Seek(SInt64 packet, SInt64* outByteOffset, UInt32* outFlags)
{
    if (!WasAnnounced(kAFSProp_DataFormat) || mDataOffset < 0)
        return kAFSErr_More;
    if (packet < 0)
        return kAFSErr_EndOfFile;
    SInt64 byteOffset = 0;
    UInt32 flags = 0;
    UInt32 b = mDataFormat.mBytesPerPacket;
    if (b != 0) {
        if (packet > (kMaxSInt64 - mDataOffset) / b)
            return kAFSErr_EndOfFile;
        byteOffset = SInt64(b) * packet;
    } else if (mPacketTable) {
        if (packet >= mPacketTable->size())
            return kAFSErr_EndOfFile;
        byteOffset = mPacketTable->GetEntry(packet).mStartOffset;
    } else {
        double average;
        if (!EstimateAverage(average))
            return kAFSErr_More;
        double estimate = average * double(packet);
        if (!(estimate < 9.0e18))
            return kAFSErr_EndOfFile;
        byteOffset = SInt64(estimate);
        flags = kAudioFileStreamSeekFlag_OffsetIsEstimated;
        mDiscontinuity = true;
    }
    mStepState = kStepStart;
    mCurrentPacket = packet;
    SInt64 position = mDataOffset + byteOffset;
    if (mWrapper != nullptr) {
        mWrapper->SetWindow(nullptr, 0, position);
        mWrapper->SetPosition(position);
    }
    *outByteOffset = byteOffset;
    *outFlags = flags;
    return 0;
}

// ---------------------------------------------------------------------------
// The generic packet loop

OSStatus AudioFileStreamObject::DeliverWholePackets()
{
    UInt32 span = BytesAvailable();
    if (mAudioDataByteCount >= 0) {
        // The bytes of audio data left from the position (computed without
        // adding the offset and count, which may be as large as they like).
        SInt64 left = mAudioDataByteCount - (Position() - mDataOffset);
        if (left < SInt64(span))
            span = UInt32(std::max<SInt64>(0, left));
    }
    SInt64 first = 0;
    UInt32 count = 0;
    OSStatus status = GetWholePacketsInByteRange(Position(), &span, &first, &count);
    if (status != 0) {
        if (status == kAFSErr_Invalid)
            mInvalid = true;
        return status;
    }
    if (count == 0 || first != mCurrentPacket || span > BytesAvailable())
        return kAFSErr_Unspecified;
    const UInt8* data = AvailableBytes();
    if (mDataFormat.mBytesPerPacket != 0 || !mPacketTable) {
        CallPacketsProc(span, count, data, nullptr, true);
    } else {
        if (mCurrentPacket >= mPacketTable->size() || SInt64(count) > mPacketTable->size() - mCurrentPacket)
            return kAFSErr_Unspecified;
        ReservePacketDescriptions(count);
        SInt64 base = mPacketTable->GetEntry(mCurrentPacket).mStartOffset;
        for (UInt32 i = 0; i < count; ++i) {
            PacketTableEntry e = mPacketTable->GetEntry(mCurrentPacket + i);
            mPacketDescriptions[i] = {e.mStartOffset - base, e.mVariableFramesInPacket, e.mDataByteSize};
        }
        CallPacketsProc(span, count, data, mPacketDescriptions.data(), true);
    }
    Advance(span);
    mCurrentPacket += count;
    return 0;
}

OSStatus AudioFileStreamObject::ParseAudioData(ParseStepOutcome&)
{
    for (;;) {
        switch (mStepState) {
        case kLocate: {
            SInt64 offset = 0;
            UInt32 size = 0;
            if (GetPacketOffsetAndSize(mCurrentPacket, &offset, &size) != 0 || mDataOffset < 0 ||
                offset > kMaxSInt64 - mDataOffset - SInt64(size)) {
                mStepState = kStepFinished;
                return 0;
            }
            if (mAudioDataByteCount >= 0 && offset + SInt64(size) > mAudioDataByteCount) {
                mStepState = kStepFinished; // the audio data is finished
                return 0;
            }
            mCurrentPacketOffset = mDataOffset + offset;
            mCurrentPacketSize = size;
            SetPosition(mCurrentPacketOffset);
            mStepState = kDeliver;
            break;
        }
        case kDeliver: {
            UInt32 available = BytesAvailable();
            if (available == 0)
                return 0;
            if (available >= mCurrentPacketSize) {
                OSStatus status = DeliverWholePackets();
                if (status != 0) {
                    mStepState = kStepFinished;
                    return status;
                }
                mStepState = kLocate;
                break;
            }
            // The packet is split between calls: gather it. The scratch grows
            // with the bytes that arrive, not with the size the header claims.
            mScratchFill = 0;
            mBytesNeeded = mCurrentPacketSize;
            mStepState = kGather;
            [[fallthrough]];
        }
        case kGather: {
            UInt32 n = std::min(BytesAvailable(), mBytesNeeded);
            if (n != 0) {
                if (mScratch.size() < size_t(mScratchFill) + n)
                    mScratch.resize(std::max<size_t>(size_t(mScratchFill) + n,
                                                     std::min<size_t>(mCurrentPacketSize, 2 * mScratch.size())));
                std::memcpy(mScratch.data() + mScratchFill, AvailableBytes(), n);
                mScratchFill += n;
                mBytesNeeded -= n;
                Advance(n);
            }
            if (mBytesNeeded != 0)
                return 0;
            if (mDataFormat.mBytesPerPacket != 0 || !mPacketTable) {
                CallPacketsProc(mCurrentPacketSize, 1, mScratch.data(), nullptr, true);
            } else {
                PacketTableEntry e = mPacketTable->GetEntry(mCurrentPacket);
                ReservePacketDescriptions(1);
                mPacketDescriptions[0] = {0, e.mVariableFramesInPacket, e.mDataByteSize};
                CallPacketsProc(mCurrentPacketSize, 1, mScratch.data(), mPacketDescriptions.data(), true);
            }
            mCurrentPacket += 1;
            mStepState = kLocate;
            break;
        }
        default: return 0; // finished
        }
    }
}
