#include "OvServices/AudioFile/AC3/AC3AudioFile.h"

#include "OvServices/AudioFile/ScannedFileSupport.h"
#include "OvServices/AudioFormat/AC3Headers.h"
#include "Utility/OvLogging.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr UInt32 kAC3FormatID = 0x61632D33; // 'ac-3'
constexpr SInt64 kAllPackets = std::numeric_limits<SInt64>::max();
constexpr UInt32 kHeaderBytes = 10;

enum class FrameAt { kEnd, kNotAFrame, kCut, kWhole };

// What lies at position: the end of the data (fewer than a header's bytes
// left), no AC-3 sync frame header in network byte order, a frame that runs
// past the end of the file, or a whole frame (its size in outSize).
FrameAt ExamineFrame(DataSource& source, SInt64 position, SInt64 fileSize, UInt32& outSize)
{
    outSize = 0;
    UInt8 head[kHeaderBytes];
    UInt32 got = 0;
    if (position >= fileSize || ReadSourceBytes(source, position, kHeaderBytes, head, got) != 0 || got < kHeaderBytes)
        return FrameAt::kEnd;
    if (head[0] != 0x0B || head[1] != 0x77 ||
        ParseAC3SyncFrame(head, kHeaderBytes, nullptr, nullptr, &outSize, nullptr, nullptr) != 0 || outSize == 0)
        return FrameAt::kNotAFrame;
    return position + outSize > fileSize ? FrameAt::kCut : FrameAt::kWhole;
}

// Whether what follows a frame ending at position confirms it: the end of
// the data or another sync frame header.
bool NextConfirms(DataSource& source, SInt64 position, SInt64 fileSize)
{
    UInt32 size = 0;
    return ExamineFrame(source, position, fileSize, size) != FrameAt::kNotAFrame;
}

// The first position from `from` on (and before `limit`) where a whole
// frame starts whose successor confirms it; -1 when there is none.
SInt64 FindNextFrame(DataSource& source, SInt64 from, SInt64 fileSize,
                     SInt64 limit = std::numeric_limits<SInt64>::max())
{
    UInt8 block[4096];
    const SInt64 end = std::min(fileSize, limit);
    for (SInt64 base = from; base + 1 < end;) {
        UInt32 got = 0;
        if (ReadSourceBytes(source, base, sizeof block, block, got) != 0 || got < 2)
            return -1;
        for (UInt32 i = 0; i + 1 < got && base + i < end; ++i) {
            if (block[i] != 0x0B || block[i + 1] != 0x77)
                continue;
            UInt32 size = 0;
            if (ExamineFrame(source, base + i, fileSize, size) == FrameAt::kWhole &&
                NextConfirms(source, base + i + size, fileSize))
                return base + i;
        }
        base += got - 1;
    }
    return -1;
}

} // namespace

OSStatus AC3AudioFile::Open(PlURLRef url, UInt8 permissions, int descriptor)
{
    if (permissions & kAFPermissionWrite)
        return kAudioFilePermissionsError; // read only
    return AudioFileObject::Open(url, permissions, descriptor);
}

OSStatus AC3AudioFile::OpenFromDataSource()
{
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    if (CanWriteFile())
        return kAudioFilePermissionsError;
    UInt8 head[kHeaderBytes];
    UInt32 got = 0;
    if (ReadSourceBytes(*mDataSource, 0, kHeaderBytes, head, got) != 0 || got < kHeaderBytes)
        return kAudioFileInvalidFileError;
    // A byte-swapped stream (0x77 0x0B) is read through the stream API,
    // which turns its words around.
    if (head[0] == 0x77 && head[1] == 0x0B)
        return kAudioFileUnsupportedDataFormatError;
    SInt64 fileSize = 0;
    if (mDataSource->GetSize(fileSize) != 0)
        return kAudioFileInvalidFileError;
    // The first sync frame: at 0 when one starts there (the scan skips a
    // damaged successor), else the first whole frame within the search
    // distance that the next one confirms.
    UInt32 firstSize = 0;
    SInt64 start = 0;
    if (ExamineFrame(*mDataSource, 0, fileSize, firstSize) == FrameAt::kNotAFrame) {
        start = FindNextFrame(*mDataSource, 1, fileSize, kFirstFrameSearchBytes);
        if (start < 0) {
            OV_LOG(kLogLevelWarning, 0, "AC-3 file: no sync frame that the next one confirms in the first %lld bytes",
                   static_cast<long long>(std::min(fileSize, kFirstFrameSearchBytes)));
            return kAudioFileInvalidFileError;
        }
        OV_LOG(kLogLevelWarning, 0, "AC-3 file: %lld bytes before the first sync frame skipped",
               static_cast<long long>(start));
        if (ReadSourceBytes(*mDataSource, start, kHeaderBytes, head, got) != 0 || got < kHeaderBytes)
            return kAudioFileInvalidFileError;
    }
    AudioStreamBasicDescription format{};
    UInt32 frameBytes = 0;
    if (ParseAC3SyncFrame(head, kHeaderBytes, &format, &mLayoutTag, &frameBytes, nullptr, nullptr) != 0 ||
        format.mFormatID != kAC3FormatID)
        return kAudioFileUnsupportedDataFormatError;
    AC3HeaderInfo info(head, kHeaderBytes);
    mCookie.assign(GetAC3CookieSize(), 0);
    UInt32 cookieSize = UInt32(mCookie.size());
    if (!info.Parse() || info.GetMagicCookie(mCookie.data(), &cookieSize) != 0)
        return kAudioFileUnsupportedDataFormatError;
    mCookie.resize(cookieSize);
    // Frames at 44.1 kHz differ in size by their padding word: the packet
    // table holds each one.
    format.mBytesPerPacket = 0;
    format.mBytesPerFrame = 0;
    mDataOffset = start;
    OSStatus status = SetDataFormat(format);
    if (status != 0)
        return status;
    return ScanForPackets(1, nullptr, true);
}

bool AC3AudioFile::IsDataFormatSupported(const AudioStreamBasicDescription& format)
{
    return format.mFormatID == kAC3FormatID;
}

SInt64 AC3AudioFile::GetNumBytes()
{
    SInt64 size = 0;
    return mDataSource != nullptr && mDataSource->GetSize(size) == 0 ? std::max<SInt64>(0, size - mDataOffset) : 0;
}

SInt64 AC3AudioFile::GetNumPackets()
{
    if (!mScanComplete && ScanForPackets(kAllPackets, nullptr, true) != 0)
        return 0;
    return mPacketTable ? mPacketTable->size() : 0;
}

UInt32 AC3AudioFile::GetMaximumPacketSize()
{
    if (!mScanComplete && ScanForPackets(kAllPackets, nullptr, true) != 0)
        return 0;
    return mMaximumPacketSize;
}

OSStatus AC3AudioFile::ScanForPackets(SInt64 count, DataSource* given, bool markComplete)
{
    if (mScanComplete)
        return 0;
    if (!mPacketTable)
        mPacketTable = std::make_unique<CompressedPacketTable>(mDataFormat.mFramesPerPacket);
    if (count != -1 && count <= mPacketTable->size())
        return 0;
    DataSource* source = nullptr;
    SInt64 fileSize = 0;
    OSStatus status = ScanSourceAndSize(given, mDataSource, source, fileSize);
    if (status != 0)
        return status;
    SInt64 position = ScanResumePosition(*mPacketTable, 0, mDataOffset, mMaximumPacketSize);
    const SInt64 target = count == -1 ? kAllPackets : count;
    auto complete = [&]() {
        if (markComplete)
            mScanComplete = true;
        return OSStatus(0);
    };
    while (mPacketTable->size() < target) {
        UInt32 size = 0;
        const FrameAt what = ExamineFrame(*source, position, fileSize, size);
        if (what == FrameAt::kEnd)
            return complete();
        if (what == FrameAt::kWhole && NextConfirms(*source, position + size, fileSize)) {
            AudioStreamPacketDescription d{position, 0, size};
            AppendPacketToTable(mPacketTable, mDataFormat.mFramesPerPacket, d, mMaximumPacketSize);
            position += size;
            continue;
        }
        // A damaged header, or a size that does not lead to the next one:
        // go on at the next sync frame that the one after it confirms.
        const SInt64 next = FindNextFrame(*source, position + 1, fileSize);
        if (next < 0) {
            if (what == FrameAt::kWhole) {
                // The last frame, with stray bytes after it.
                AudioStreamPacketDescription d{position, 0, size};
                AppendPacketToTable(mPacketTable, mDataFormat.mFramesPerPacket, d, mMaximumPacketSize);
            }
            return complete();
        }
        OV_LOG(kLogLevelWarning, 0, "AC-3 file: %lld damaged bytes skipped at offset %lld, frames go on at %lld",
               static_cast<long long>(next - position), static_cast<long long>(position),
               static_cast<long long>(next));
        position = next;
    }
    return 0;
}

OSStatus AC3AudioFile::ReadPackets(bool useCache, UInt32* outNumBytes, AudioStreamPacketDescription* descriptions,
                                   SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    return ReadScannedPackets(outNumBytes, ioNumPackets, [&](UInt32* ioBytes, bool bounded) {
        return ReadAC3Packets(useCache, ioBytes, bounded, descriptions, startPacket, ioNumPackets, buffer);
    });
}

OSStatus AC3AudioFile::ReadPacketData(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                                      SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    return ReadScannedPacketData(ioNumBytes, descriptions, ioNumPackets, buffer, [&](UInt32* ioBytes, bool bounded) {
        return ReadAC3Packets(useCache, ioBytes, bounded, descriptions, startPacket, ioNumPackets, buffer);
    });
}

OSStatus AC3AudioFile::ReadAC3Packets(bool useCache, UInt32* ioNumBytes, bool bounded, AudioStreamPacketDescription* d,
                                      SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    if (startPacket < 0)
        return kAudioFileInvalidPacketOffsetError;
    const UInt32 capacity = bounded ? *ioNumBytes : std::numeric_limits<UInt32>::max();
    if (*ioNumPackets != 0) {
        const OSStatus status = ScanForPackets(startPacket + *ioNumPackets, nullptr, true);
        if (status != 0)
            return status;
    }
    return ReadTablePackets(mDataSource.get(), kPosFromStart | (useCache ? 0 : kPosNoCache), mPacketTable.get(),
                            startPacket, capacity, mDataOffset, ioNumBytes, d, ioNumPackets, buffer);
}

OSStatus AC3AudioFile::GetMagicCookieDataSize(UInt32* outSize, UInt32* outWritable)
{
    if (outSize != nullptr)
        *outSize = UInt32(mCookie.size());
    if (outWritable != nullptr)
        *outWritable = 0;
    return 0;
}

OSStatus AC3AudioFile::GetMagicCookieData(UInt32* ioSize, void* data)
{
    return CopyPropertyValue(ioSize, data, mCookie.data(), UInt32(mCookie.size()));
}

OSStatus AC3AudioFile::GetChannelLayoutSize(UInt32* outSize, UInt32* outWritable)
{
    if (outSize != nullptr)
        *outSize = 12;
    if (outWritable != nullptr)
        *outWritable = 0;
    return 0;
}

OSStatus AC3AudioFile::GetChannelLayout(UInt32* ioSize, AudioChannelLayout* layout)
{
    // The layout's tag, with no bitmap and no channel descriptions.
    const UInt32 header[3] = {mLayoutTag, 0, 0};
    return CopyPropertyValue(ioSize, layout, header, sizeof header);
}
