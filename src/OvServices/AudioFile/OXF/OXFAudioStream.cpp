#include "OvServices/AudioFile/OXF/OXFAudioStream.h"

#include "OvServices/AudioFile/AudioFileObject.h"
#include "OvServices/AudioFile/FileMetadata.h"
#include "OvServices/AudioFile/OXF/OXFAudioFile.h"
#include "OvServices/AudioFile/OXF/OXFChunks.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace {

constexpr SInt64 kMaxSInt64 = std::numeric_limits<SInt64>::max();

// The pairs of an "info" chunk: a count, then key and value strings, each
// with its terminating zero inside the chunk. Empty keys or values are not
// stored.
void InfoChunkToDictionary(const UInt8* data, size_t size, PlMutableDictionaryRef dictionary)
{
    if (size < 4)
        return;
    UInt32 count = oxf::Get32(data);
    size_t pos = 4;
    auto next = [&](std::string& out) {
        if (pos >= size)
            return false;
        const void* zero = std::memchr(data + pos, 0, size - pos);
        if (zero == nullptr)
            return false;
        const char* start = reinterpret_cast<const char*>(data + pos);
        out.assign(start, size_t(static_cast<const char*>(zero) - start));
        pos += out.size() + 1;
        return true;
    };
    for (UInt32 i = 0; i < count; ++i) {
        std::string key, value;
        if (!next(key) || !next(value))
            break;
        if (key.empty() || value.empty())
            continue;
        PlStringRef k = PlStringCreateWithCString(nullptr, key.c_str(), kPlStringEncodingUTF8);
        PlStringRef v = PlStringCreateWithCString(nullptr, value.c_str(), kPlStringEncodingUTF8);
        if (k != nullptr && v != nullptr)
            PlDictionarySetValue(dictionary, k, v);
        if (k != nullptr)
            PlRelease(k);
        if (v != nullptr)
            PlRelease(v);
    }
}

constexpr UInt32 kPropInfo = kAudioFileStreamProperty_InfoDictionary;
constexpr UInt32 kPropLoud = kAudioFileStreamProperty_LoudnessDictionary;
constexpr UInt32 kPropNorm = kAudioFileStreamProperty_NormalizationDictionary;
constexpr UInt32 kPropBitDepth = kAudioFileStreamProperty_SourceBitDepth;

} // namespace

AudioFileStreamObject* OXFAudioFormat::NewStream() { return new (std::nothrow) OXFAudioStream(); }

OXFAudioStream::~OXFAudioStream()
{
    if (mInfo != nullptr)
        PlRelease(mInfo);
    if (mLoudness != nullptr)
        PlRelease(mLoudness);
}

void OXFAudioStream::NextChunk()
{
    mNextChunkOffset = SkipToChunkEnd(mChunkDataStart + mChunkSize);
    mStepState = kNextChunk;
}

OSStatus OXFAudioStream::ParseHeader(ParseStepOutcome& outcome)
{
    for (;;) {
        switch (mStepState) {
        case kStart:
            CallPropertyListener(kAFSProp_FileFormat);
            mNextChunkOffset = Position();
            BeginRead(mFileHeader, sizeof mFileHeader);
            mStepState = kInFileHeader;
            [[fallthrough]];
        case kInFileHeader: {
            if (!ContinueRead())
                return 0;
            oxf::FileHeader header = oxf::ReadFileHeader(mFileHeader);
            if (header.mFileType != kOXFFileType || header.mFileVersion != 1)
                return StopWith(kAFSErr_Invalid);
            mFileType = kOXFFileType;
            mNextChunkOffset += 8;
            mStepState = kNextChunk;
            break;
        }
        case kNextChunk:
            BeginRead(mChunkHeader, sizeof mChunkHeader);
            mStepState = kInChunkHeader;
            [[fallthrough]];
        case kInChunkHeader: {
            if (!ContinueRead())
                return 0;
            mChunkType = oxf::Get32(mChunkHeader);
            mChunkSize = SInt64(oxf::Get64(mChunkHeader + 4));
            // The previous chunk's size (from the stream) can put this header
            // at the end of the 64-bit offsets, where no data can follow it.
            if (mNextChunkOffset > kMaxSInt64 - SInt64(sizeof mChunkHeader))
                return StopWith(kAFSErr_Chunk);
            mChunkDataStart = mNextChunkOffset + SInt64(sizeof mChunkHeader);
            if (mChunkType == kOXFChunk_Data) {
                // The audio starts after the edit count.
                if (mChunkDataStart > kMaxSInt64 - SInt64(sizeof mEditCount))
                    return StopWith(kAFSErr_Chunk);
                // The size may be -1 (unknown); the edit count comes first.
                BeginRead(mEditCount, sizeof mEditCount);
                mStepState = kInEditCount;
                break;
            }
            // Any other chunk has a size that leads forward.
            if (mChunkSize < 0 || mChunkSize > kMaxSInt64 - mChunkDataStart)
                return StopWith(kAFSErr_Chunk);
            bool whole = false;
            switch (mChunkType) {
            case kOXFChunk_Desc:
                std::memset(mDesc, 0, sizeof mDesc);
                BeginRead(mDesc, UInt32(std::min<SInt64>(mChunkSize, sizeof mDesc)));
                mStepState = kInDesc;
                break;
            case kOXFChunk_Pakt:
            case kOXFChunk_Chan:
            case kOXFChunk_Ldsc:
            case kOXFChunk_Loud:
            case kOXFChunk_Kuki: whole = true; break;
            case kOXFChunk_Info: whole = IsCodeListed(kPropBitDepth); break;
            default: break;
            }
            if (whole) {
                if (mChunkSize > SInt64(0xFFFFFFFFu))
                    return StopWith(kAFSErr_Unspecified);
                BeginGather(mChunk, UInt32(mChunkSize));
                mStepState = kInWhole;
            } else if (mStepState == kInChunkHeader) {
                NextChunk();
            }
            break;
        }
        case kInDesc: {
            if (!ContinueRead())
                return 0;
            AudioStreamBasicDescription format = oxf::ReadDescription(mDesc);
            SetDataFormat(format);
            if (format.mBytesPerPacket != 0) {
                mMaxPacketSize = format.mBytesPerPacket;
                if (mAudioDataByteCount >= 0)
                    SetPacketCount(mAudioDataByteCount / format.mBytesPerPacket);
            }
            CallPropertyListener(kAFSProp_DataFormat);
            NextChunk();
            break;
        }
        case kInWhole: {
            if (!ContinueGather(mChunk))
                return 0;
            OSStatus status = ChunkRead(outcome);
            if (status != 0)
                return StopWith(status);
            NextChunk();
            break;
        }
        case kInEditCount:
            if (!ContinueRead())
                return 0;
            return AtData(outcome);
        default: return 0;
        }
    }
}

OSStatus OXFAudioStream::ChunkRead(ParseStepOutcome&)
{
    const UInt8* data = mChunk.data();
    size_t size = mChunk.size();
    switch (mChunkType) {
    case kOXFChunk_Pakt: {
        OSStatus status = ParsePacketTable(data, size);
        if (status != 0)
            return status;
        CallPropertyListener(kAFSProp_PacketTableInfo);
        CallPropertyListener(kAFSProp_MaxPacketSize);
        return 0;
    }
    case kOXFChunk_Chan:
        TakeChannelLayout(mChunk);
        return 0;
    case kOXFChunk_Ldsc: {
        mLayerCount = UInt32(size / kOXFFormatRecordSize);
        mFormatList.resize(mLayerCount);
        for (UInt32 i = 0; i < mLayerCount; ++i)
            mFormatList[i] = oxf::ReadFormatRecord(data + size_t(i) * kOXFFormatRecordSize);
        CallPropertyListener(kAFSProp_FormatList, 0);
        return 0;
    }
    case kOXFChunk_Loud: {
        PlDataRef bytes = PlDataCreate(nullptr, data, PlIndex(size));
        PlPropertyListRef plist =
            bytes != nullptr ? PlPropertyListCreateWithData(nullptr, bytes, 0, nullptr, nullptr) : nullptr;
        if (bytes != nullptr)
            PlRelease(bytes);
        if (plist == nullptr)
            return kAFSErr_Chunk;
        if (PlGetTypeID(plist) != PlDictionaryGetTypeID()) {
            PlRelease(plist);
            return kAFSErr_Chunk;
        }
        PlMutableDictionaryRef copy =
            PlDictionaryCreateMutableCopy(nullptr, 0, static_cast<PlDictionaryRef>(plist));
        PlRelease(plist);
        if (copy == nullptr)
            throw std::bad_alloc();
        if (mLoudness != nullptr)
            PlRelease(mLoudness);
        mLoudness = copy;
        CallPropertyListener(kPropLoud);
        return 0;
    }
    case kOXFChunk_Kuki:
        TakeMagicCookie(mChunk);
        return 0;
    case kOXFChunk_Info: {
        PlMutableDictionaryRef info =
            PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
        if (info == nullptr)
            throw std::bad_alloc();
        InfoChunkToDictionary(data, size, info);
        if (mInfo != nullptr)
            PlRelease(mInfo);
        mInfo = info;
        const void* value = nullptr;
        if (PlDictionaryGetValueIfPresent(mInfo, kAFInfoDictionary_SourceBitDepth, &value) && value != nullptr &&
            PlGetTypeID(value) == PlStringGetTypeID()) {
            mSourceBitDepth = SourceBitDepthFromString(static_cast<PlStringRef>(value));
            if (mSourceBitDepth != 0)
                CallPropertyListener(kPropBitDepth);
        }
        return 0;
    }
    default: return 0;
    }
}

OSStatus OXFAudioStream::ParsePacketTable(const UInt8* data, size_t size)
{
    if (size < kOXFPacketTableHeaderSize)
        return kAFSErr_Chunk;
    // The entries need the description's packet layout.
    if (!WasAnnounced(kAFSProp_DataFormat))
        return kAFSErr_NotOptimized;
    ResetPacketTable();
    oxf::PacketTableHeader header = oxf::ReadPacketTableHeader(data);
    mPacketTableInfo.mNumberValidFrames = header.mNumberValidFrames;
    mPacketTableInfo.mPrimingFrames = header.mPrimingFrames;
    mPacketTableInfo.mRemainderFrames = header.mRemainderFrames;
    UInt32 b = mDataFormat.mBytesPerPacket;
    UInt32 f = mDataFormat.mFramesPerPacket;
    if (b != 0 && f != 0)
        return 0;
    // Every entry takes at least one byte after the header.
    size_t entryBytes = size - kOXFPacketTableHeaderSize;
    if (header.mNumberPackets < 0 || UInt64(header.mNumberPackets) > entryBytes)
        return kAFSErr_Chunk;
    SetPacketCount(header.mNumberPackets);
    size_t pos = kOXFPacketTableHeaderSize;
    SInt64 offset = 0;
    UInt32 largest = 0;
    for (SInt64 i = 0; i < header.mNumberPackets && pos < size; ++i) {
        if (mAudioDataByteCount >= 0 && offset >= mAudioDataByteCount)
            break;
        UInt32 bytes = b;
        UInt32 frames = 0;
        for (int field = 0; field < 2; ++field) {
            bool wanted = field == 0 ? b == 0 : f == 0;
            if (!wanted)
                continue;
            UInt32 value = 0;
            switch (oxf::ReadVarInt(data, size, pos, value)) {
            case oxf::VarIntResult::kOK: break;
            case oxf::VarIntResult::kTooLong: return kAFSErr_Packet;
            case oxf::VarIntResult::kTruncated: return kAFSErr_Chunk;
            }
            (field == 0 ? bytes : frames) = value;
        }
        AppendPacket({offset, frames, bytes});
        offset += bytes;
        largest = std::max(largest, bytes);
    }
    mMaxPacketSize = std::max(mMaxPacketSize, largest);
    return 0;
}

OSStatus OXFAudioStream::AtData(ParseStepOutcome& outcome)
{
    mStepState = kStepFinished;
    mDataOffset = mChunkDataStart + SInt64(sizeof mEditCount);
    if (mChunkSize > 4) {
        SetDataByteCount(mChunkSize - 4);
        if (mDataFormat.mBytesPerPacket != 0)
            SetPacketCount(mAudioDataByteCount / mDataFormat.mBytesPerPacket);
        CallPropertyListener(kAFSProp_ByteCount);
    } else {
        SetDataByteCount(-1);
    }
    CallPropertyListener(kAFSProp_DataOffset);
    if (mDataFormat.mBytesPerPacket == 0 && !WasAnnounced(kAFSProp_PacketTableInfo))
        return kAFSErr_NotOptimized;
    CallPropertyListener(kAFSProp_Ready);
    ContinueWithAudioData(outcome);
    return 0;
}

OSStatus OXFAudioStream::GetPropertyInfo(UInt32 propertyID, UInt32* outSize, UInt32* outWritable)
{
    switch (propertyID) {
    case kPropInfo:
    case kPropLoud:
    case kPropNorm:
    case kPropBitDepth:
        if (outWritable != nullptr)
            *outWritable = 0;
        if (mInvalid)
            return kAFSErr_Invalid;
        if (outSize != nullptr)
            *outSize = propertyID == kPropBitDepth ? 4 : 8;
        return 0;
    default: return AudioFileStreamObject::GetPropertyInfo(propertyID, outSize, outWritable);
    }
}

OSStatus OXFAudioStream::GetProperty(UInt32 propertyID, UInt32* ioSize, void* outData)
{
    auto handOver = [&](PlTypeRef value) {
        PlRetain(value);
        std::memcpy(outData, &value, sizeof value);
        return OSStatus(0);
    };
    switch (propertyID) {
    case kPropInfo:
    case kPropLoud:
    case kPropNorm: {
        if (mInvalid)
            return kAFSErr_Invalid;
        if (*ioSize != 8)
            return kAFSErr_Size;
        if (propertyID == kPropInfo)
            return mInfo != nullptr ? handOver(mInfo) : kAFSErr_More;
        if (propertyID == kPropLoud)
            return mLoudness != nullptr ? handOver(mLoudness) : kAFSErr_More;
        if (mLoudness == nullptr)
            return kAFSErr_More;
        const void* tovelle = nullptr;
        if (!PlDictionaryGetValueIfPresent(mLoudness, kLoudnessKeyTovelleInfo, &tovelle) || tovelle == nullptr ||
            PlGetTypeID(tovelle) != PlDictionaryGetTypeID())
            return kAFSErr_Chunk;
        PlMutableDictionaryRef out =
            PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
        if (out == nullptr)
            throw std::bad_alloc();
        CopyTovelleInfo(mLoudness, out);
        std::memcpy(outData, &out, sizeof out);
        return 0;
    }
    case kPropBitDepth:
        if (mInvalid)
            return kAFSErr_Invalid;
        if (*ioSize != 4)
            return kAFSErr_Size;
        std::memcpy(outData, &mSourceBitDepth, 4);
        return 0;
    default: return AudioFileStreamObject::GetProperty(propertyID, ioSize, outData);
    }
}
