/*
 * Implements the container-independent part of an open audio file: byte and packet I/O,
 * translations between units, property access and helpers for file classes. Byte positions given
 * by callers count from the start of the audio data, and mDataOffset is added just before the data
 * source is called. Packet calls multiply when the packet size is constant and otherwise consult
 * mPacketTable, in some cases after asking ScanForPackets to extend it. Size changes reach the
 * header through UpdateSizes, either at once or, while mDeferSizeUpdates is set, later through
 * mHeaderDirty and UpdateSizesIfDirty. A data source must be installed before bytes can move.
 */
#include "OvServices/AudioFile/AudioFileObject.h"
#include "Utility/OvSaturate.h"

#include "Utility/OvPlValues.h"

#include <PosixFile/PosixFile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// Key texts of the info dictionary. Entries are found by their text, so changing one cuts off
// whatever was stored under the old spelling; ISRC is the one key in capitals.
const PlStringRef kAFInfoDictionary_Album = PLSTR("album");
const PlStringRef kAFInfoDictionary_Artist = PLSTR("artist");
const PlStringRef kAFInfoDictionary_Comments = PLSTR("comments");
const PlStringRef kAFInfoDictionary_Composer = PLSTR("composer");
const PlStringRef kAFInfoDictionary_Copyright = PLSTR("copyright");
const PlStringRef kAFInfoDictionary_EncodingApplication = PLSTR("encoding application");
const PlStringRef kAFInfoDictionary_Genre = PLSTR("genre");
const PlStringRef kAFInfoDictionary_ISRC = PLSTR("ISRC");
const PlStringRef kAFInfoDictionary_KeySignature = PLSTR("key signature");
const PlStringRef kAFInfoDictionary_Lyricist = PLSTR("lyricist");
const PlStringRef kAFInfoDictionary_SourceBitDepth = PLSTR("source bit depth");
const PlStringRef kAFInfoDictionary_SubTitle = PLSTR("subtitle");
const PlStringRef kAFInfoDictionary_Tempo = PLSTR("tempo");
const PlStringRef kAFInfoDictionary_Title = PLSTR("title");
const PlStringRef kAFInfoDictionary_TrackNumber = PLSTR("track number");
const PlStringRef kAFInfoDictionary_Year = PLSTR("year");

namespace {

// MoveData copies this much per step, 1 MiB, so its memory use stays fixed however much data has
// to move.
constexpr UInt32 kMoveBufferSize = 1048576;
// GetProperty accepts translation records of exactly these sizes. The assertion below ties them to
// the 24 that GetPropertyInfo reports as a plain number.
constexpr UInt32 kFrameToPacketRecordSize = sizeof(AudioFramePacketTranslation);
constexpr UInt32 kBytePacketRecordSize = sizeof(AudioBytePacketTranslation);
static_assert(sizeof(AudioFramePacketTranslation) == 24 && sizeof(AudioBytePacketTranslation) == 24,
              "translation records are 24 bytes");
// GetFormatList copies one whole item to the caller, so this size is part of what callers rely on.
static_assert(sizeof(AudioFormatListItem) == 48, "a format list item is 48 bytes");

// Builds the positioning mode for a data source call. Both modes position from the start of the
// source; bypassing the cache adds kPosNoCache as a further flag.
UInt16 CacheMode(bool useCache)
{
    return static_cast<UInt16>(useCache ? UInt16(kPosFromStart) : UInt16(kPosFromStart | kPosNoCache));
}

// Hands a fixed-size property to the caller. The size must match exactly, so a larger buffer is
// refused as well, and a mismatch leaves the buffer untouched. Copying with memcpy puts no
// alignment demand on data.
template <typename T>
OSStatus StoreValue(UInt32* ioSize, void* data, T value)
{
    if (*ioSize != sizeof(T))
        return kAudioFileBadPropertySizeError;
    std::memcpy(data, &value, sizeof(T));
    return 0;
}

// Clears the size and writable outputs of unsupported queries, so that a caller who overlooks the
// status sees an empty property. Either pointer may be null.
void ZeroOut(UInt32* a, UInt32* b)
{
    if (a != nullptr)
        *a = 0;
    if (b != nullptr)
        *b = 0;
}

} // namespace

AudioFileObject::AudioFileObject(UInt32 fileType) : mFileType(fileType) {}

// The data source goes first, then the packet table. The URL is released by hand because SetURL
// took a reference to it.
AudioFileObject::~AudioFileObject()
{
    mDataSource.reset();
    mPacketTable.reset();
    if (mURL != nullptr)
        PlRelease(mURL);
}

void AudioFileObject::SetURL(PlURLRef url)
{
    // The same URL again needs no change of references.
    if (url == mURL)
        return;
    // The new URL is retained before the old one is released, so it stays valid even if the old
    // one was all that kept it alive.
    if (url != nullptr)
        PlRetain(url);
    if (mURL != nullptr)
        PlRelease(mURL);
    mURL = url;
}

// Takes ownership and destroys the previous source. Null leaves the object without a source, which
// ReadBytes and WriteBytes answer with a not-open error.
void AudioFileObject::SetDataSource(DataSource* source)
{
    mDataSource.reset(source);
}

// Writes the path of the URL into the caller's buffer, whose capacity is size. A null URL gives
// false without touching the buffer, and the create methods turn false into a file-not-found
// error.
bool AudioFileObject::GetFilePath(PlURLRef url, char* path, size_t size)
{
    return url != nullptr &&
           PlURLGetFileSystemRepresentation(url, true, reinterpret_cast<uint8_t*>(path), static_cast<PlIndex>(size));
}

// ---------------------------------------------------------------------------
// Opening and creating

OSStatus AudioFileObject::InstallFileDataSource(UInt8 permissions, int descriptor)
{
    // Puts a caching source on top of the one for the descriptor, so the byte calls of this class
    // reach the file through the caching layer.
    auto* file = new UnixFile_DataSource(descriptor, permissions, true);
    SetDataSource(new Cached_DataSource(file, true));
    mFileDescriptor = descriptor;
    mPermissions = permissions;
    return 0;
}

// Binds an already open descriptor and leaves the interpretation of the content to
// OpenFromDataSource, which needs the source in place.
OSStatus AudioFileObject::Open(PlURLRef url, UInt8 permissions, int descriptor)
{
    // Write-only access is refused here, before any member changes.
    if ((permissions & kAFPermissionRead) == 0)
        return kAudioFilePermissionsError;
    SetURL(url);
    OSStatus status = InstallFileDataSource(permissions, descriptor);
    if (status != 0)
        return status;
    return OpenFromDataSource();
}

// Creates a file at a path that must still be free; an existing one gives a permissions error.
// Other creation failures are translated by StatusForFileOpenFailure.
OSStatus AudioFileObject::Create(PlURLRef url, const AudioStreamBasicDescription& format)
{
    char path[260];
    if (!GetFilePath(url, path, sizeof path))
        return kAudioFileFileNotFoundError;
    if (PfPathExists(path))
        return kAudioFilePermissionsError;
    int descriptor = -1;
    PfResult result = PfCreateExclusive(path, &descriptor);
    if (result != kPfOK)
        return StatusForFileOpenFailure(result);
    SetURL(url);
    // The source and permissions must be in place before SetDataFormat, which may already call
    // UpdateSizes on a writable file.
    InstallFileDataSource(kAFPermissionRead | kAFPermissionWrite, descriptor);
    return SetDataFormat(format);
}

// Differs from Create in that an existing path is no obstacle and InitializeDataSource runs once
// the format is accepted. The format is checked only after PfCreateErasing has run.
OSStatus AudioFileObject::CreateErasing(PlURLRef url, const AudioStreamBasicDescription& format, UInt32 flags)
{
    char path[260];
    if (!GetFilePath(url, path, sizeof path))
        return kAudioFileFileNotFoundError;
    int descriptor = -1;
    PfResult result = PfCreateErasing(path, &descriptor);
    if (result != kPfOK)
        return StatusForFileOpenFailure(result);
    InstallFileDataSource(kAFPermissionRead | kAFPermissionWrite, descriptor);
    OSStatus status = SetDataFormat(format);
    if (status != 0)
        return status;
    return InitializeDataSource(format, flags);
}

// Gives up the data source only; format, sizes and packet table remain until the object is
// destroyed. A second call does nothing, since resetting an empty pointer has no effect.
OSStatus AudioFileObject::Close()
{
    mDataSource.reset();
    return 0;
}

// The base moves no data and merely sets the flag, without which WriteBytes refuses to grow the
// audio data.
OSStatus AudioFileObject::Optimize()
{
    mIsOptimized = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Data format

bool AudioFileObject::IsDataFormatValid(const AudioStreamBasicDescription& f)
{
    // Phrased as a negated range so that a NaN rate, for which both comparisons are false, is
    // refused. A rate of zero passes.
    if (!(f.mSampleRate >= 0.0 && f.mSampleRate <= 3000000.0))
        return false;
    if (f.mChannelsPerFrame < 1 || f.mChannelsPerFrame > 0xFFFFF)
        return false;
    // Other formats need only a valid rate and channel count; the packet rules below apply to
    // linear PCM alone.
    if (f.mFormatID != kAudioFormatLinearPCM)
        return true;
    if (f.mBitsPerChannel < 1 || f.mBitsPerChannel > 64)
        return false;
    // A PCM packet is a single frame, which is why bytes per packet and bytes per frame must agree
    // below.
    if (f.mFramesPerPacket != 1)
        return false;
    if (f.mBytesPerPacket == 0 || f.mBytesPerPacket != f.mBytesPerFrame)
        return false;
    // The fewest bytes that hold one frame, rounded up: 2 channels of 20 bits make 40 bits, and
    // (40 + 7) / 8 = 5 bytes. Larger packets pass, so samples may be padded.
    UInt64 needed = (UInt64(f.mBitsPerChannel) * f.mChannelsPerFrame + 7) / 8;
    return f.mBytesPerPacket >= needed;
}

// Adopts a format and recomputes what depends on its packet size. A refused format leaves the
// previous one and the sizes as they were.
OSStatus AudioFileObject::SetDataFormat(const AudioStreamBasicDescription& format)
{
    if (!IsDataFormatValid(format) || !IsDataFormatSupported(format))
        return kAudioFileUnsupportedDataFormatError;
    // Saved before the assignment below overwrites it, since only a changed packet size calls for
    // a new packet count.
    UInt32 previousBytesPerPacket = mDataFormat.mBytesPerPacket;
    mDataFormat = format;
    OSStatus status = 0;
    // With 1000 bytes of audio data, a new packet size of 4 gives 250 packets. A format with
    // variable packets, whose size is 0, keeps the count it had.
    if (format.mBytesPerPacket != 0 && format.mBytesPerPacket != previousBytesPerPacket) {
        mPacketCount = mAudioDataByteCount / format.mBytesPerPacket;
        SetMaximumPacketSize(format.mBytesPerPacket);
        // When mFormatChangeKeepsSizes is set, the counts in memory still change but the header is
        // neither written nor marked as stale.
        if (!mFormatChangeKeepsSizes && CanWriteFile()) {
            if (mDeferSizeUpdates != 0)
                mHeaderDirty = true;
            else
                status = UpdateSizes();
        }
    }
    // The flag covers a single accepted format change and is used up even when the packet size
    // stayed the same.
    mFormatChangeKeepsSizes = false;
    return status;
}

// ---------------------------------------------------------------------------
// Sizes

OSStatus AudioFileObject::ApplyNumBytes(SInt64 n)
{
    // An unchanged byte count costs no header write.
    if (n == GetNumBytes())
        return 0;
    // The byte count is set first and the packet count follows from it, rounded down: 1003 bytes
    // at 4 per packet are 250 packets.
    SetNumBytes(n);
    // A format without constant packet sizes keeps its packet count: it
    // counts packets from its packet table, not from the byte count.
    if (mDataFormat.mBytesPerPacket != 0)
        SetNumPackets(n / mDataFormat.mBytesPerPacket);
    // The sizes in memory have changed even for a file that cannot be written; only the header is
    // left alone.
    if (!CanWriteFile())
        return 0;
    // While updates are deferred, the header is only marked here, and UpdateSizesIfDirty writes it
    // later.
    if (mDeferSizeUpdates != 0) {
        mHeaderDirty = true;
        return 0;
    }
    return UpdateSizes();
}

// Writes postponed sizes, if there are any. The mark is cleared only after success, so a failed
// update is tried again by the next call.
OSStatus AudioFileObject::UpdateSizesIfDirty()
{
    if (!mHeaderDirty)
        return 0;
    OSStatus status = UpdateSizes();
    if (status == 0)
        mHeaderDirty = false;
    return status;
}

// ---------------------------------------------------------------------------
// Byte I/O

OSStatus AudioFileObject::ReadBytes(bool useCache, SInt64 startByte, UInt32* ioNumBytes, void* buffer)
{
    // Without a count there is nowhere to report the bytes read, so this refusal comes before all
    // others.
    if (ioNumBytes == nullptr)
        return kAudioFileParamError;
    // Every refusal reads nothing, and the count says so.
    if (buffer == nullptr) {
        *ioNumBytes = 0;
        return kAudioFileParamError;
    }
    if (mDataSource == nullptr) {
        *ioNumBytes = 0;
        return kAudioFileNotOpenError;
    }
    SInt64 byteCount = GetNumBytes();
    // With no audio data at all, position 0 already ends up here.
    if (startByte >= byteCount) {
        *ioNumBytes = 0;
        return kAudioFileEndOfFileError;
    }
    // Subtracting on the right side keeps the sum mDataOffset + startByte, formed further down,
    // from overflowing.
    if (startByte < 0 || startByte > std::numeric_limits<SInt64>::max() - mDataOffset) {
        *ioNumBytes = 0;
        return kAudioFilePositionError;
    }
    OSStatus endStatus = 0;
    // Trims a request that crosses the end: 200 bytes at position 900 of 1000 become 100 with an
    // end-of-file status. The remainder is smaller than the 32-bit request, so the cast loses
    // nothing.
    if (SInt64(*ioNumBytes) > byteCount - startByte) {
        *ioNumBytes = static_cast<UInt32>(byteCount - startByte);
        endStatus = kAudioFileEndOfFileError;
    }
    UInt32 actual = 0;
    OSStatus status = mDataSource->ReadBytes(CacheMode(useCache), mDataOffset + startByte, *ioNumBytes, buffer, &actual);
    *ioNumBytes = actual;
    // An error of the source outranks the end-of-file note. Otherwise kAudioFileEndOfFileError may
    // accompany valid data, and the packet readers rely on that by not treating it as a failure.
    if (status != 0)
        return status;
    return endStatus;
}

// Overwrites audio data or extends it. The checks run before the source is touched, and the sizes
// follow only after a successful write.
OSStatus AudioFileObject::WriteBytes(bool useCache, SInt64 startByte, UInt32* ioNumBytes, const void* buffer)
{
    if (!CanWriteFile())
        return kAudioFilePermissionsError;
    if (ioNumBytes == nullptr || buffer == nullptr)
        return kAudioFileUnspecifiedError;
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    // Offset and length are subtracted from the maximum, so neither the file position nor the end
    // of the write can overflow.
    if (startByte < 0 || startByte > std::numeric_limits<SInt64>::max() - mDataOffset - SInt64(*ioNumBytes))
        return kAudioFilePositionError;
    // Gets the end, the start and the length of the write, and its refusal stops the write before
    // any byte is stored.
    OSStatus status = CheckWriteRange(startByte + *ioNumBytes, startByte, *ioNumBytes);
    if (status != 0)
        return status;
    SInt64 oldCount = GetNumBytes();
    // Only writes past the current end need mIsOptimized: with 1000 bytes present, 100 bytes at
    // 900 overwrite, while 101 bytes at 900 grow the data.
    bool grows = startByte + SInt64(*ioNumBytes) > oldCount;
    if (grows && mIsOptimized == 0)
        return kAudioFileNotOptimizedError;
    UInt32 actual = 0;
    status = mDataSource->WriteBytes(CacheMode(useCache), mDataOffset + startByte, *ioNumBytes, buffer, &actual);
    *ioNumBytes = actual;
    if (status != 0)
        return status;
    // Goes by the bytes actually written. The new count comes from the size of the source, so it
    // covers everything from mDataOffset to the end of the source.
    if (startByte + SInt64(actual) > oldCount) {
        SInt64 size = 0;
        status = mDataSource->GetSize(size);
        if (status != 0)
            return status;
        return ApplyNumBytes(size - mDataOffset);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Packet I/O

OSStatus AudioFileObject::ReadPackets(bool useCache, UInt32* outNumBytes, AudioStreamPacketDescription*,
                                      SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    // Turns a request for constant-size packets into one byte read. The description parameter is
    // unnamed because such packets need none.
    if (buffer == nullptr || ioNumPackets == nullptr || *ioNumPackets == 0)
        return kAudioFileParamError;
    UInt32 bytesPerPacket = mDataFormat.mBytesPerPacket;
    if (bytesPerPacket == 0)
        return kAudioFileOperationNotSupportedError; // variable packets: the file class reads them
    // Keep the byte count of the request within 32 bits.
    UInt64 maxPackets = 0xFFFFFFFFull / bytesPerPacket;
    // At 4 bytes per packet the limit is 1073741823 packets. The reduced number is what the caller
    // sees, and without it the 32-bit product below could wrap.
    if (*ioNumPackets > maxPackets)
        *ioNumPackets = static_cast<UInt32>(maxPackets);
    UInt32 byteCount = *ioNumPackets * bytesPerPacket;
    OSStatus status = ReadBytes(useCache, startPacket * SInt64(bytesPerPacket), &byteCount, buffer);
    // End of file is let through, because the bytes before the end were delivered and have to be
    // counted.
    if (status != 0 && status != kAudioFileEndOfFileError) {
        if (outNumBytes != nullptr)
            *outNumBytes = 0;
        *ioNumPackets = 0;
        return status;
    }
    // Reports whole packets only: 10 bytes at 4 per packet become 2 packets and 8 bytes, although
    // the buffer received all 10.
    if (byteCount < *ioNumPackets * bytesPerPacket) {
        *ioNumPackets = byteCount / bytesPerPacket;
        byteCount = *ioNumPackets * bytesPerPacket;
    }
    if (outNumBytes != nullptr)
        *outNumBytes = byteCount;
    return status;
}

// Picks the method by whether the packet size is constant. Descriptions are ignored for constant
// packets and required for variable ones.
OSStatus AudioFileObject::ReadPacketData(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                                         SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    if (ioNumPackets == nullptr || *ioNumPackets == 0)
        return kAudioFileParamError;
    if (mDataFormat.mBytesPerPacket != 0)
        return ReadPacketDataConstant(useCache, ioNumBytes, startPacket, ioNumPackets, buffer);
    if (descriptions == nullptr)
        return kAudioFileParamError;
    return ReadPacketDataVariable(useCache, ioNumBytes, descriptions, startPacket, ioNumPackets, buffer);
}

OSStatus AudioFileObject::ReadPacketDataConstant(bool useCache, UInt32* ioNumBytes, SInt64 startPacket,
                                                 UInt32* ioNumPackets, void* buffer)
{
    if (ioNumBytes == nullptr || *ioNumBytes == 0 || buffer == nullptr)
        return kAudioFileParamError;
    // Limits the request to whole packets that fit the buffer: 1000 bytes at 300 per packet hold
    // 3.
    UInt32 fit = *ioNumBytes / mDataFormat.mBytesPerPacket;
    if (*ioNumPackets > fit)
        *ioNumPackets = fit;
    if (*ioNumPackets == 0) {
        *ioNumBytes = 0;
        return kAudioFileParamError; // the buffer holds not even one packet
    }
    UInt32 delivered = 0;
    // ReadPackets corrects the packet count itself, so only the byte count is carried over below.
    OSStatus status = ReadPackets(useCache, &delivered, nullptr, startPacket, ioNumPackets, buffer);
    *ioNumBytes = delivered;
    return status;
}

OSStatus AudioFileObject::ReadPacketDataVariable(bool useCache, UInt32* ioNumBytes,
                                                 AudioStreamPacketDescription* descriptions, SInt64 startPacket,
                                                 UInt32* ioNumPackets, void* buffer)
{
    // With neither a buffer nor a byte count, only descriptions are wanted. The request goes on to
    // ReadPackets with a null buffer, which the base version refuses, so it takes an override in
    // the file class to answer it.
    if (buffer == nullptr && ioNumBytes == nullptr) {
        if (descriptions == nullptr)
            return kAudioFileParamError;
        return ReadPackets(useCache, nullptr, descriptions, startPacket, ioNumPackets, nullptr);
    }
    if (ioNumBytes == nullptr || *ioNumBytes == 0)
        return kAudioFileParamError;
    if (startPacket < 0)
        return kAudioFileInvalidPacketOffsetError;

    // The scan expects a number of packets and not an index: reaching packet 7 takes 8 packets.
    // End of file is tolerated because the size test below settles whether the packet exists.
    OSStatus status = ScanForPackets(startPacket + 1, nullptr, true);
    if (status != 0 && status != kAudioFileEndOfFileError)
        return status;
    // Fetched only after the scan, so a table that the scan installed is seen.
    CompressedPacketTable* table = mPacketTable.get();
    if (table == nullptr)
        return kAudioFileInvalidFileError;
    if (startPacket >= table->size()) {
        *ioNumBytes = 0;
        *ioNumPackets = 0;
        return kAudioFileEndOfFileError;
    }
    // Every requested packet is in the table already, so its offsets suffice and no further scan
    // is needed.
    if (startPacket + SInt64(*ioNumPackets) <= table->size())
        return ReadKnownPacketData(useCache, ioNumBytes, descriptions, startPacket, ioNumPackets, buffer);

    // The request runs past the packets known so far: read what the buffer
    // holds from the first packet on and let the scan find the packets in it.
    if (buffer == nullptr)
        return kAudioFileParamError;
    SInt64 firstStart = table->GetEntry(startPacket).mStartOffset;
    SInt64 sourceSize = 0;
    status = mDataSource->GetSize(sourceSize);
    if (status != 0)
        return status;
    // Table offsets count from the start of the audio data, so mDataOffset is subtracted too. With
    // a source of 10000 bytes, an offset of 44 and a first packet at 5000, 4956 bytes are
    // available.
    SInt64 available = sourceSize - firstStart - mDataOffset;
    if (available < 0)
        available = 0;
    if (SInt64(*ioNumBytes) > available)
        *ioNumBytes = static_cast<UInt32>(available);
    UInt32 bytesRead = *ioNumBytes;
    // With nothing left in the source, the result is end of file and no read is attempted.
    // ReadBytes can shorten the request again, since it stops at the known byte count.
    OSStatus readStatus = bytesRead == 0 ? kAudioFileEndOfFileError
                                         : ReadBytes(useCache, firstStart, &bytesRead, buffer);
    if (readStatus != 0 && readStatus != kAudioFileEndOfFileError) {
        *ioNumBytes = 0;
        *ioNumPackets = 0;
        return readStatus;
    }
    if (bytesRead > 0) {
        // Wraps the bytes just read as a source that starts at their position in the file, so the
        // scan can work from memory instead of reading them a second time.
        Buffer_DataSource scanned(buffer, bytesRead, mDataOffset + firstStart);
        // The largest possible count asks for as many packets as the bytes yield. Running out of
        // bytes is therefore expected, and end of file is no failure.
        status = ScanForPackets(std::numeric_limits<SInt64>::max(), &scanned, false);
        if (status != 0 && status != kAudioFileEndOfFileError)
            return status;
    }
    UInt32 taken = 0;
    UInt32 endOfTaken = 0;
    // The table may hold more packets than were asked for after the scan, hence the two limits.
    // taken counts the descriptions filled so far.
    for (SInt64 p = startPacket; taken < *ioNumPackets && p < table->size(); ++p, ++taken) {
        PacketTableEntry e = table->GetEntry(p);
        // The end of the packet within the buffer: with firstStart 5000, a packet at 5400 of 300
        // bytes ends at 700.
        SInt64 end = e.mStartOffset - firstStart + SInt64(e.mDataByteSize);
        // A packet that is not completely in the buffer ends the list, so the reported bytes stop
        // at the last whole packet.
        if (e.mStartOffset < firstStart || end > SInt64(bytesRead))
            break;
        // Offsets handed out are relative to the caller's buffer, so the first packet starts at 0.
        descriptions[taken].mStartOffset = e.mStartOffset - firstStart;
        descriptions[taken].mVariableFramesInPacket = e.mVariableFramesInPacket;
        descriptions[taken].mDataByteSize = e.mDataByteSize;
        endOfTaken = static_cast<UInt32>(end);
    }
    *ioNumBytes = endOfTaken;
    *ioNumPackets = taken;
    // An end-of-file status from the read is returned along with the packets found, so callers
    // should look at the counts as well.
    return readStatus;
}

// Serves packets that all have table entries. Both counts are first narrowed to whole packets that
// fit, after which a single read covers the run.
OSStatus AudioFileObject::ReadKnownPacketData(bool useCache, UInt32* ioNumBytes,
                                              AudioStreamPacketDescription* descriptions, SInt64 startPacket,
                                              UInt32* ioNumPackets, void* buffer)
{
    CompressedPacketTable* table = mPacketTable.get();
    if (table == nullptr)
        return kAudioFileInvalidFileError;
    OSStatus status = FitPacketsToBuffer(ioNumBytes, startPacket, ioNumPackets);
    if (status != 0)
        return status;
    // No packets without an error means that the start lies outside the table; this counts as
    // success with nothing delivered.
    if (*ioNumPackets == 0)
        return 0;
    SInt64 firstStart = table->GetEntry(startPacket).mStartOffset;
    OSStatus readStatus = 0;
    // A null buffer skips the read, and the caller still learns the byte total and, if wanted, the
    // descriptions.
    if (buffer != nullptr) {
        UInt32 n = *ioNumBytes;
        readStatus = ReadBytes(useCache, firstStart, &n, buffer);
        if (readStatus != 0 && readStatus != kAudioFileEndOfFileError) {
            *ioNumBytes = 0;
            *ioNumPackets = 0;
            return readStatus;
        }
        *ioNumBytes = n;
    }
    if (descriptions != nullptr) {
        for (UInt32 i = 0; i < *ioNumPackets; ++i) {
            PacketTableEntry e = table->GetEntry(startPacket + i);
            // Made relative to the first packet, because that is where the caller's buffer begins.
            descriptions[i].mStartOffset = e.mStartOffset - firstStart;
            descriptions[i].mVariableFramesInPacket = e.mVariableFramesInPacket;
            descriptions[i].mDataByteSize = e.mDataByteSize;
        }
    }
    return readStatus;
}

// Reduces the packet count until the run from the first packet's start to the last one's end fits
// into ioNumBytes, then stores the length of that run. The search requires that the ends of the
// packets never decrease along the table.
OSStatus AudioFileObject::FitPacketsToBuffer(UInt32* ioNumBytes, SInt64 startPacket, UInt32* ioNumPackets)
{
    SInt64 entries = mPacketTable ? mPacketTable->size() : 0;
    SInt64 left = entries - startPacket;
    // A start outside the table clears both counts but is no error, in contrast to a first packet
    // that is too large for the buffer.
    if (startPacket < 0 || left <= 0) {
        *ioNumPackets = 0;
        *ioNumBytes = 0;
        return 0;
    }
    if (SInt64(*ioNumPackets) > left)
        *ioNumPackets = static_cast<UInt32>(left);
    const CompressedPacketTable& table = *mPacketTable;
    PacketTableEntry first = table.GetEntry(startPacket);
    if (first.mDataByteSize > *ioNumBytes) {
        *ioNumBytes = 0;
        *ioNumPackets = 0;
        return kAudioFileParamError;
    }
    // Measures from the start of the first packet to the end of the given one, so gaps between
    // packets count as well.
    auto spanTo = [&](SInt64 last) {
        PacketTableEntry e = table.GetEntry(last);
        return e.mStartOffset + SInt64(e.mDataByteSize) - first.mStartOffset;
    };
    SInt64 lastAsked = startPacket + *ioNumPackets - 1;
    SInt64 whole = spanTo(lastAsked);
    // The whole request fits, so the search is skipped and the packet count stays as it is.
    if (whole <= SInt64(*ioNumBytes)) {
        *ioNumBytes = static_cast<UInt32>(whole);
        return 0;
    }
    // The largest end packet whose span fits, by halving.
    SInt64 lo = startPacket, hi = lastAsked, best = startPacket;
    // The first packet is known to fit, which gives the search a valid answer to start from.
    SInt64 bestSpan = spanTo(startPacket);
    // Packets of 100, 200 and 300 bytes with room for 350: the middle one ends at 300 and fits, so
    // the search moves up; the last ends at 600 and does not. The result is 2 packets and 300
    // bytes.
    while (lo <= hi) {
        SInt64 mid = lo + (hi - lo) / 2;
        SInt64 span = spanTo(mid);
        if (span <= SInt64(*ioNumBytes)) {
            best = mid;
            bestSpan = span;
            if (span == SInt64(*ioNumBytes))
                break;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    *ioNumPackets = static_cast<UInt32>(std::min<SInt64>(best - startPacket + 1, *ioNumPackets));
    *ioNumBytes = static_cast<UInt32>(bestSpan);
    return 0;
}

OSStatus AudioFileObject::WritePackets(bool useCache, UInt32, const AudioStreamPacketDescription*, SInt64 startPacket,
                                       UInt32* ioNumPackets, const void* buffer)
{
    // Starting exactly at the packet count appends. Starting beyond it would leave a hole in the
    // data and is refused.
    if (startPacket > GetNumPackets())
        return kAudioFileInvalidPacketOffsetError;
    if (ioNumPackets == nullptr || buffer == nullptr)
        return kAudioFileUnspecifiedError;
    UInt32 bytesPerPacket = mDataFormat.mBytesPerPacket;
    if (bytesPerPacket == 0)
        return kAudioFileOperationNotSupportedError; // variable packets: the file class writes them
    if (startPacket < 0)
        return kAudioFileInvalidPacketOffsetError;
    // The same 32-bit limit as in ReadPackets; the caller finds the reduced number in
    // ioNumPackets.
    UInt64 maxPackets = 0xFFFFFFFFull / bytesPerPacket;
    if (*ioNumPackets > maxPackets)
        *ioNumPackets = static_cast<UInt32>(maxPackets);
    UInt32 byteCount = *ioNumPackets * bytesPerPacket;
    // An empty write succeeds without reaching WriteBytes and its checks.
    if (byteCount == 0)
        return 0;
    UInt32 written = byteCount;
    OSStatus status = WriteBytes(useCache, startPacket * SInt64(bytesPerPacket), &written, buffer);
    if (status != 0)
        return status;
    // After a short write only complete packets are reported: 10 bytes written at 4 per packet
    // count as 2.
    if (written < byteCount)
        *ioNumPackets = written / bytesPerPacket;
    return 0;
}

// ---------------------------------------------------------------------------
// Translations

OSStatus AudioFileObject::ScanForPackets(SInt64 packetCount, DataSource*, bool)
{
    // The base parses nothing and only tells whether that many packets are known already.
    // Extending mPacketTable is left to an override in the file class.
    return packetCount > GetNumPackets() ? kAudioFileEndOfFileError : 0;
}

// A constant number of frames per packet makes this a product. Otherwise the start frame is taken
// from the packet table, which may be extended by a scan first. On failure outFrame keeps its
// value.
OSStatus AudioFileObject::PacketToFrame(SInt64 packet, SInt64& outFrame)
{
    if (mDataFormat.mFramesPerPacket != 0) {
        outFrame = packet * SInt64(mDataFormat.mFramesPerPacket);
        return 0;
    }
    if (packet < 0)
        return kAudioFileInvalidPacketOffsetError;
    OSStatus status = ScanForPackets(packet + 1, nullptr, true);
    if (status != 0 && status != kAudioFileEndOfFileError)
        return status;
    if (mPacketTable == nullptr)
        return kAudioFileInvalidPacketOffsetError;
    // End of file was tolerated after the scan, so a packet that was not found is caught here,
    // before the table is indexed.
    if (packet >= mPacketTable->size())
        return kAudioFileEndOfFileError;
    outFrame = mPacketTable->GetEntry(packet).mStartFrame;
    return 0;
}

OSStatus AudioFileObject::FrameToPacket(SInt64 frame, SInt64& outPacket, UInt32& outFrameOffset)
{
    UInt32 fpp = mDataFormat.mFramesPerPacket;
    if (fpp != 0) {
        if (frame < 0)
            return kAudioFileInvalidPacketOffsetError;
        // Frame 2500 at 1024 frames per packet is packet 2 with offset 452.
        outPacket = frame / fpp;
        outFrameOffset = static_cast<UInt32>(frame % fpp);
        return 0;
    }
    // No scan is started here, in contrast to PacketToFrame; the answer depends on what the table
    // holds already.
    if (mPacketTable == nullptr)
        return kAudioFileInvalidPacketOffsetError;
    const CompressedPacketTable& table = *mPacketTable;
    // The first entry whose start frame is not below the frame.
    SInt64 lo = 0, hi = table.size();
    while (lo < hi) {
        SInt64 mid = lo + (hi - lo) / 2;
        if (table.GetEntry(mid).mStartFrame < frame)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo >= table.size())
        return kAudioFileInvalidPacketOffsetError;
    // Steps back to the entry before the one found: with start frames 0, 1024 and 2048, frame 1500
    // finds entry 2 and yields packet 1 with offset 476. Frame 0 finds entry 0 and stays there.
    SInt64 packet = lo > 0 ? lo - 1 : 0;
    outPacket = packet;
    SInt64 offset = frame - table.GetEntry(packet).mStartFrame;
    outFrameOffset = static_cast<UInt32>(offset < 0 ? 0 : offset);
    return 0;
}

// Exact for constant packets and for those in the table. Packets beyond the table get an
// extrapolated position, marked by the estimate flag.
OSStatus AudioFileObject::PacketToByte(AudioBytePacketTranslation& t)
{
    if (t.mPacket < 0)
        return kAudioFileInvalidPacketOffsetError;
    UInt32 bpp = mDataFormat.mBytesPerPacket;
    if (bpp != 0) {
        t.mByte = t.mPacket * SInt64(bpp);
        t.mFlags = 0;
        return 0;
    }
    if (mPacketTable == nullptr)
        return kAudioFileInvalidPacketOffsetError;
    const CompressedPacketTable& table = *mPacketTable;
    if (t.mPacket < table.size()) {
        t.mByte = table.GetEntry(t.mPacket).mStartOffset;
        t.mFlags = 0;
        return 0;
    }
    // Fewer than eight known packets are not taken as a basis for an average, and the caller is
    // told to supply more data.
    if (table.size() < 8)
        return kAudioFileStreamMoreDataNeeded;
    // Entry offsets are relative to the audio data already: the bytes known
    // are the end of the last packet.
    PacketTableEntry last = table.GetEntry(table.size() - 1);
    double known = double(last.mStartOffset + SInt64(last.mDataByteSize));
    // Ten packets that end at byte 4000 average 400 bytes, so packet 25 is placed at 10000.
    // SaturatingCast takes care of products beyond the 64-bit range.
    t.mByte = SaturatingCast<SInt64>(std::floor(known / double(table.size()) * double(t.mPacket)));
    t.mFlags = kBytePacketTranslationFlag_IsEstimate;
    return 0;
}

// The reverse of PacketToByte, with the same order of attempts: constant size, table, then
// estimate. It also reports how far into the packet the byte lies.
OSStatus AudioFileObject::ByteToPacket(AudioBytePacketTranslation& t)
{
    if (t.mByte < 0)
        return kAudioFileInvalidPacketOffsetError;
    UInt32 bpp = mDataFormat.mBytesPerPacket;
    if (bpp != 0) {
        // Byte 1030 at 4 bytes per packet is packet 257 with offset 2.
        t.mPacket = t.mByte / bpp;
        t.mByteOffsetInPacket = static_cast<UInt32>(t.mByte % bpp);
        t.mFlags = 0;
        return 0;
    }
    if (mPacketTable == nullptr)
        return kAudioFileInvalidPacketOffsetError;
    const CompressedPacketTable& table = *mPacketTable;
    SInt64 lo = 0, hi = table.size();
    // Finds the first entry whose start offset is not below the byte, which requires the offsets
    // in the table to be in ascending order.
    while (lo < hi) {
        SInt64 mid = lo + (hi - lo) / 2;
        if (table.GetEntry(mid).mStartOffset < t.mByte)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The table answers up to the start of its last packet; later bytes go on to the estimate
    // below.
    if (lo < table.size()) {
        // With packets starting at 0, 400 and 900, byte 500 finds entry 2 and yields packet 1 with
        // offset 100.
        SInt64 packet = lo > 0 ? lo - 1 : 0;
        t.mPacket = packet;
        SInt64 offset = t.mByte - table.GetEntry(packet).mStartOffset;
        t.mByteOffsetInPacket = static_cast<UInt32>(offset < 0 ? 0 : offset);
        t.mFlags = 0;
        return 0;
    }
    if (table.size() < 8)
        return kAudioFileStreamMoreDataNeeded;
    PacketTableEntry last = table.GetEntry(table.size() - 1);
    double average = double(last.mStartOffset + SInt64(last.mDataByteSize)) / double(table.size());
    // A table of empty packets has an average of zero, by which the division below could not work.
    // The negated test catches NaN too.
    if (!(average > 0.0))
        return kAudioFileInvalidFileError;
    // At an average of 400 bytes, byte 10100 gives 25.25: packet 25, and the remaining quarter of
    // a packet becomes an offset of 100.
    double packets = double(t.mByte) / average;
    t.mPacket = SaturatingCast<SInt64>(std::floor(packets));
    t.mByteOffsetInPacket = SaturatingCast<UInt32>(std::floor((packets - double(t.mPacket)) * average));
    t.mFlags = kBytePacketTranslationFlag_IsEstimate;
    return 0;
}

// Uses the format alone if packets are constant in bytes and frames, and otherwise divides the
// total bits by the playing time.
OSStatus AudioFileObject::GetBitRate(UInt32* outBitRate)
{
    if (outBitRate == nullptr)
        return kAudioFileUnspecifiedError;
    const AudioStreamBasicDescription& f = mDataFormat;
    // For 4 bytes and 1 frame per packet at 44100 Hz this gives 4 * 8 * 44100 = 1411200 bits per
    // second.
    if (f.mBytesPerPacket != 0 && f.mFramesPerPacket != 0) {
        *outBitRate = SaturatingCast<UInt32>(double(f.mBytesPerPacket) * 8.0 * f.mSampleRate / f.mFramesPerPacket);
        return 0;
    }
    SInt64 packets = GetNumPackets();
    SInt64 bytes = GetNumBytes();
    double frames = 0.0;
    if (f.mFramesPerPacket != 0) {
        frames = double(packets) * f.mFramesPerPacket;
    } else {
        if (mPacketTable == nullptr)
            return kAudioFileUnsupportedPropertyError;
        // The frames summed below must belong to the same packets as the byte count, or the ratio
        // would mix different stretches of audio.
        if (mPacketTable->size() != packets)
            return kAudioFileInvalidFileError;
        if (packets < 1) {
            *outBitRate = 0;
            return 0;
        }
        for (SInt64 i = 0; i < packets; ++i)
            frames += mPacketTable->GetEntry(i).mVariableFramesInPacket;
    }
    // 40000 bytes over 441000 frames at 44100 Hz last 10 seconds, which makes 32000 bits per
    // second. Without frames or a rate the answer is 0, which avoids a division by zero.
    if (frames != 0.0 && f.mSampleRate != 0.0)
        *outBitRate = SaturatingCast<UInt32>(double(bytes) * 8.0 / (frames / f.mSampleRate));
    else
        *outBitRate = 0;
    return 0;
}

// Multiplies packets by their constant frame count: 375 packets of 1024 frames at 48000 Hz last 8
// seconds. A variable frame count or a zero rate gives 0 with a success status, so 0 can also mean
// unknown.
OSStatus AudioFileObject::GetEstimatedDuration(Float64* outSeconds)
{
    if (outSeconds == nullptr)
        return kAudioFileParamError;
    const AudioStreamBasicDescription& f = mDataFormat;
    if (f.mFramesPerPacket == 0 || f.mSampleRate == 0.0)
        *outSeconds = 0.0;
    else
        *outSeconds = double(GetNumPackets()) * f.mFramesPerPacket / f.mSampleRate;
    return 0;
}

// ---------------------------------------------------------------------------
// Operations the base does not answer

OSStatus AudioFileObject::GetMagicCookieDataSize(UInt32* s, UInt32* w)
{
    ZeroOut(s, w);
    return kAudioFileUnsupportedPropertyError;
}
// The data queries of the base leave the caller's size and buffer alone, whereas the size queries
// clear their outputs. A file class that supports such an item has to override both halves.
OSStatus AudioFileObject::GetMagicCookieData(UInt32*, void*) { return kAudioFileUnsupportedPropertyError; }
OSStatus AudioFileObject::GetMarkerListSize(UInt32* s, UInt32* w)
{
    ZeroOut(s, w);
    return kAudioFileUnsupportedPropertyError;
}
OSStatus AudioFileObject::GetMarkerList(UInt32*, void*) { return kAudioFileUnsupportedPropertyError; }
OSStatus AudioFileObject::GetRegionListSize(UInt32* s, UInt32* w)
{
    ZeroOut(s, w);
    return kAudioFileUnsupportedPropertyError;
}
OSStatus AudioFileObject::GetRegionList(UInt32*, void*) { return kAudioFileUnsupportedPropertyError; }
// GetFormatList depends on this failing status: it then keeps a tag derived from the channel
// count.
OSStatus AudioFileObject::GetChannelLayoutSize(UInt32* s, UInt32* w)
{
    ZeroOut(s, w);
    return kAudioFileUnsupportedPropertyError;
}
OSStatus AudioFileObject::GetChannelLayout(UInt32*, AudioChannelLayout*) { return kAudioFileUnsupportedPropertyError; }
// Succeeds where the other size queries fail. The 8 is the size of the one dictionary reference
// that GetProperty stores, not of the dictionary's content.
OSStatus AudioFileObject::GetInfoDictionarySize(UInt32* s, UInt32* w)
{
    if (s != nullptr)
        *s = 8;
    if (w != nullptr)
        *w = 0;
    return 0;
}
// Adds no entries of its own. If the duration can be determined, the dictionary passed in counts
// as the answer, even when empty.
OSStatus AudioFileObject::GetInfoDictionary(PlMutableDictionaryRef)
{
    Float64 seconds = 0.0;
    return GetEstimatedDuration(&seconds) == 0 ? 0 : kAudioFileUnsupportedPropertyError;
}
OSStatus AudioFileObject::GetNormalizationDictionarySize(UInt32* s, UInt32* w)
{
    ZeroOut(s, w);
    return kAudioFileUnsupportedPropertyError;
}
OSStatus AudioFileObject::GetLoudnessInfo(UInt32* s, UInt32* w)
{
    ZeroOut(s, w);
    return kAudioFileUnsupportedPropertyError;
}
// The text is cleared explicitly because GetProperty copies it to the caller even when the status
// is an error.
OSStatus AudioFileObject::GetLyrics(PlStringRef* outText)
{
    if (outText != nullptr)
        *outText = nullptr;
    return kAudioFileUnsupportedPropertyError;
}
// The failure reported here lets GetProperty fall back on the bit depth of a PCM format.
OSStatus AudioFileObject::GetSourceBitDepth(SInt32* outDepth)
{
    if (outDepth != nullptr)
        *outDepth = 0;
    return kAudioFileUnsupportedPropertyError;
}
OSStatus AudioFileObject::FormatSpecificQuery(UInt64* outValue)
{
    if (outValue != nullptr)
        *outValue = 0;
    return kAudioFileUnsupportedPropertyError;
}

// The base describes a file by a single format, so the list has one item and cannot be set.
OSStatus AudioFileObject::GetFormatListInfo(UInt32& outSize, UInt32& outWritable)
{
    outSize = sizeof(AudioFormatListItem);
    outWritable = 0;
    return 0;
}

OSStatus AudioFileObject::GetFormatList(UInt32* ioSize, AudioFormatListItem* items)
{
    if (ioSize == nullptr || items == nullptr)
        return kAudioFileParamError;
    // A larger buffer is fine here; the size handed back is that of the one item stored.
    if (*ioSize < sizeof(AudioFormatListItem))
        return kAudioFileBadPropertySizeError;
    AudioFormatListItem item{};
    item.mASBD = mDataFormat;
    // A default tag with the channel count in its low bits, 0xFFFF0002 for two channels. It stands
    // unless a channel layout can be read below.
    item.mChannelLayoutTag = 0xFFFF0000u | mDataFormat.mChannelsPerFrame;
    UInt32 layoutSize = 0, writable = 0;
    // The first 12 bytes of a layout are the three 32-bit fields ahead of its descriptions; a
    // shorter answer is not used.
    if (GetChannelLayoutSize(&layoutSize, &writable) == 0 && layoutSize >= 12) {
        std::vector<UInt8> layout(layoutSize);
        UInt32 size = layoutSize;
        if (GetChannelLayout(&size, reinterpret_cast<AudioChannelLayout*>(layout.data())) == 0) {
            UInt32 tag;
            // The tag is the first field of the layout. Copying it out avoids reading a 32-bit
            // value directly from a byte vector.
            std::memcpy(&tag, layout.data(), 4);
            item.mChannelLayoutTag = tag;
        }
    }
    std::memcpy(items, &item, sizeof item);
    *ioSize = sizeof(AudioFormatListItem);
    return 0;
}

// ---------------------------------------------------------------------------
// Properties

OSStatus AudioFileObject::GetPropertyInfo(UInt32 property, UInt32* outSize, UInt32* outWritable)
{
    // Collected in locals, so the methods called below get valid pointers even if the caller
    // passed null for either output.
    UInt32 size = 0, writable = 0;
    OSStatus status = 0;
    switch (property) {
    case kAudioFilePropertyDataFormat: size = sizeof(AudioStreamBasicDescription); writable = 1; break;
    case kAudioFilePropertyFileFormat: size = 4; break;
    case kAudioFilePropertyDataOffset: size = 8; break;
    case kAudioFilePropertyAudioDataByteCount: size = 8; writable = 1; break;
    case kAudioFilePropertyAudioDataPacketCount: size = 8; writable = 1; break;
    case kAudioFilePropertyMaximumPacketSize: size = 4; break;
    case kAudioFilePropertyPacketSizeUpperBound: size = 4; break;
    case kAudioFilePropertyBitRate: size = 4; break;
    case kAudioFilePropertyEstimatedDuration: size = 8; break;
    case kAudioFilePropertyIsOptimized: size = 4; break;
    case kAudioFilePropertyDeferSizeUpdates: size = 4; writable = 1; break;
    case kAudioFilePropertyAtEndOfData: size = 4; break;
    case kAudioFilePropertySourceBitDepth: size = 4; break;
    // One record carries the question in and the answer out, so a single size serves both
    // directions.
    case kAudioFilePropertyPacketToFrame:
    case kAudioFilePropertyFrameToPacket:
    case kAudioFilePropertyPacketToByte:
    case kAudioFilePropertyByteToPacket: size = 24; break;
    case kAudioFilePropertyMagicCookieData: status = GetMagicCookieDataSize(&size, &writable); break;
    case kAudioFilePropertyMarkerList: status = GetMarkerListSize(&size, &writable); break;
    case kAudioFilePropertyRegionList: status = GetRegionListSize(&size, &writable); break;
    case kAudioFilePropertyChannelLayout: status = GetChannelLayoutSize(&size, &writable); break;
    case kAudioFilePropertyFormatList: status = GetFormatListInfo(size, writable); break;
    case kAudioFilePropertyInfoDictionary: status = GetInfoDictionarySize(&size, &writable); break;
    case kAudioFilePropertyNormalizationDictionary: status = GetNormalizationDictionarySize(&size, &writable); break;
    case kAudioFilePropertyLoudnessDictionary: status = GetLoudnessInfo(&size, &writable); break;
    // Shares the size query of the loudness dictionary but is reported as not writable, in line
    // with SetProperty, which refuses it.
    case kAudioFilePropertyGlobalLoudnessDictionary:
        status = GetLoudnessInfo(&size, &writable);
        writable = 0;
        break;
    case kAudioFilePropertyLyrics: size = 8; break;
    // An unknown property returns without touching the outputs. A failed size query above, by
    // contrast, still passes on the values it left.
    default: return kAudioFileUnsupportedPropertyError;
    }
    if (outSize != nullptr)
        *outSize = size;
    if (outWritable != nullptr)
        *outWritable = writable;
    return status;
}

// Describes one packet table record that cannot be set; either output may be null.
OSStatus AudioFileObject::ScannedPacketTableInfoSize(UInt32* outSize, UInt32* outWritable)
{
    if (outSize != nullptr)
        *outSize = sizeof(AudioFilePacketTableInfo);
    if (outWritable != nullptr)
        *outWritable = 0;
    return 0;
}

// Plain values go through StoreValue, which insists on the exact size, while computed ones check
// the size before doing the work. Optional items are delegated to methods that a file class can
// replace.
OSStatus AudioFileObject::GetProperty(UInt32 property, UInt32* ioSize, void* data)
{
    if (ioSize == nullptr || data == nullptr)
        return kAudioFileParamError;
    switch (property) {
    case kAudioFilePropertyDataFormat:
        return StoreValue(ioSize, data, mDataFormat);
    case kAudioFilePropertyFileFormat:
        return StoreValue(ioSize, data, mFileType);
    case kAudioFilePropertyDataOffset:
        return StoreValue(ioSize, data, mDataOffset);
    case kAudioFilePropertyAudioDataByteCount:
        return StoreValue(ioSize, data, GetNumBytes());
    case kAudioFilePropertyAudioDataPacketCount:
        return StoreValue(ioSize, data, GetNumPackets());
    case kAudioFilePropertyMaximumPacketSize:
        return StoreValue(ioSize, data, GetMaximumPacketSize());
    case kAudioFilePropertyPacketSizeUpperBound:
        return StoreValue(ioSize, data, GetPacketSizeUpperBound());
    // The size is checked first because GetBitRate may walk the entire packet table. The buffer is
    // written only on success.
    case kAudioFilePropertyBitRate: {
        if (*ioSize != 4)
            return kAudioFileBadPropertySizeError;
        UInt32 rate = 0;
        OSStatus status = GetBitRate(&rate);
        if (status == 0)
            std::memcpy(data, &rate, 4);
        return status;
    }
    case kAudioFilePropertyEstimatedDuration: {
        if (*ioSize != 8)
            return kAudioFileBadPropertySizeError;
        Float64 seconds = 0.0;
        OSStatus status = GetEstimatedDuration(&seconds);
        if (status == 0)
            std::memcpy(data, &seconds, 8);
        return status;
    }
    case kAudioFilePropertyIsOptimized:
        return StoreValue(ioSize, data, mIsOptimized);
    case kAudioFilePropertyDeferSizeUpdates:
        return StoreValue(ioSize, data, mDeferSizeUpdates);
    case kAudioFilePropertyAtEndOfData: {
        if (*ioSize != 4)
            return kAudioFileBadPropertySizeError;
        // Without a data source the position counts as 0.
        SInt64 position = 0;
        if (mDataSource != nullptr)
            mDataSource->GetPos(position);
        // Both sides are positions in the source: with an offset of 44 and 1000 bytes of audio
        // data, the end is reached at 1044.
        UInt32 atEnd = position >= mDataOffset + GetNumBytes() ? 1 : 0;
        std::memcpy(data, &atEnd, 4);
        return 0;
    }
    case kAudioFilePropertySourceBitDepth: {
        if (*ioSize != 4)
            return kAudioFileBadPropertySizeError;
        SInt32 depth = 0;
        OSStatus status = GetSourceBitDepth(&depth);
        // A nonzero depth from GetSourceBitDepth wins. Otherwise PCM answers from its own format
        // and clears the error; other formats report 0 if the query succeeded, or else pass its
        // error on.
        if (!(status == 0 && depth != 0)) {
            if (mDataFormat.mFormatID == kAudioFormatLinearPCM) {
                depth = SInt32(mDataFormat.mBitsPerChannel);
                // The sign tells float from integer: 32-bit float samples are reported as -32,
                // 32-bit integers as 32.
                if (mDataFormat.mFormatFlags & kAudioFormatFlagIsFloat)
                    depth = -depth;
                status = 0;
            } else if (status == 0) {
                depth = 0;
            } else {
                return status;
            }
        }
        std::memcpy(data, &depth, 4);
        return status;
    }
    case kAudioFilePropertyPacketToFrame:
    case kAudioFilePropertyFrameToPacket: {
        if (*ioSize != kFrameToPacketRecordSize)
            return kAudioFileBadPropertySizeError;
        AudioFramePacketTranslation t;
        // The record is copied in because it holds the value to translate, and copied back
        // whatever the status, so fields the translation did not set return as they came.
        std::memcpy(&t, data, sizeof t);
        OSStatus status = property == kAudioFilePropertyPacketToFrame
                              ? PacketToFrame(t.mPacket, t.mFrame)
                              : FrameToPacket(t.mFrame, t.mPacket, t.mFrameOffsetInPacket);
        std::memcpy(data, &t, sizeof t);
        return status;
    }
    case kAudioFilePropertyPacketToByte:
    case kAudioFilePropertyByteToPacket: {
        if (*ioSize != kBytePacketRecordSize)
            return kAudioFileBadPropertySizeError;
        AudioBytePacketTranslation t;
        std::memcpy(&t, data, sizeof t);
        OSStatus status = property == kAudioFilePropertyPacketToByte ? PacketToByte(t) : ByteToPacket(t);
        std::memcpy(data, &t, sizeof t);
        return status;
    }
    case kAudioFilePropertyMagicCookieData:
        return GetMagicCookieData(ioSize, data);
    case kAudioFilePropertyMarkerList:
        return GetMarkerList(ioSize, data);
    case kAudioFilePropertyRegionList:
        // The buffer is cleared first, so anything GetRegionList does not fill in reads as zero.
        std::memset(data, 0, *ioSize);
        return GetRegionList(ioSize, data);
    case kAudioFilePropertyChannelLayout: {
        // The current size is asked for first, because the caller's size must equal it exactly
        // before the buffer is treated as a layout.
        UInt32 size = 0, writable = 0;
        OSStatus status = GetChannelLayoutSize(&size, &writable);
        if (status != 0)
            return status;
        if (*ioSize != size)
            return kAudioFileBadPropertySizeError;
        return GetChannelLayout(ioSize, static_cast<AudioChannelLayout*>(data));
    }
    case kAudioFilePropertyFormatList:
        return GetFormatList(ioSize, static_cast<AudioFormatListItem*>(data));
    case kAudioFilePropertyInfoDictionary:
    case kAudioFilePropertyNormalizationDictionary:
    case kAudioFilePropertyLoudnessDictionary:
    case kAudioFilePropertyGlobalLoudnessDictionary: {
        if (*ioSize != 8)
            return kAudioFileBadPropertySizeError;
        // Each query builds a new dictionary. On success its reference passes to the caller, who
        // has to release it; on failure it is released here.
        PlMutableDictionaryRef dictionary = PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks,
                                                                      &kPlTypeDictionaryValueCallBacks);
        if (dictionary == nullptr)
            throw std::bad_alloc();
        OSStatus status;
        if (property == kAudioFilePropertyInfoDictionary) {
            status = GetInfoDictionary(dictionary);
        } else if (property == kAudioFilePropertyGlobalLoudnessDictionary) {
            status = GetGlouDictionary(dictionary);
        } else {
            bool normalization = property == kAudioFilePropertyNormalizationDictionary;
            status = normalization ? GetNormalizationDictionary(dictionary) : GetLoudnessDictionary(dictionary);
            // If the file class has no such dictionary, the same one is offered to the deriving
            // method. Should that fail too, the caller gets the first error and not the second.
            if (status != 0) {
                OSStatus derived = normalization ? DeriveNormalizationDictionary(dictionary)
                                                 : DeriveLoudnessDictionary(dictionary);
                if (derived == 0)
                    status = 0;
            }
        }
        if (status != 0) {
            PlRelease(dictionary);
            return status;
        }
        PlDictionaryRef result = dictionary;
        std::memcpy(data, &result, sizeof result);
        return 0;
    }
    case kAudioFilePropertyLyrics: {
        // Accepts a larger buffer, unlike the dictionaries above, and reports back the 8 bytes of
        // the one string reference.
        if (*ioSize < 8)
            return kAudioFileBadPropertySizeError;
        *ioSize = 8;
        PlStringRef text = nullptr;
        OSStatus status = GetLyrics(&text);
        std::memcpy(data, &text, sizeof text);
        return status;
    }
    default:
        return kAudioFileUnsupportedPropertyError;
    }
}

// Fixed-size values are checked for size and copied out of the caller's memory before use. Items
// of variable size are passed on with their size, so those setters have to check it.
OSStatus AudioFileObject::SetProperty(UInt32 property, UInt32 size, const void* data)
{
    if (data == nullptr)
        return kAudioFileParamError;
    switch (property) {
    case kAudioFilePropertyDataFormat: {
        if (size != sizeof(AudioStreamBasicDescription))
            return kAudioFileBadPropertySizeError;
        AudioStreamBasicDescription format;
        std::memcpy(&format, data, sizeof format);
        return UpdateDataFormat(format);
    }
    case kAudioFilePropertyAudioDataByteCount: {
        if (size != 8)
            return kAudioFileBadPropertySizeError;
        SInt64 value;
        std::memcpy(&value, data, 8);
        // The byte count can only be lowered this way; it grows through WriteBytes.
        if (value > GetNumBytes() || value < 0)
            return kAudioFileOperationNotSupportedError;
        // Deferral is switched off for this call, so ApplyNumBytes brings a writable file's header
        // up to date at once. The caller's setting is restored whatever the status.
        UInt32 saved = mDeferSizeUpdates;
        mDeferSizeUpdates = 0;
        OSStatus status = ApplyNumBytes(value);
        mDeferSizeUpdates = saved;
        return status;
    }
    case kAudioFilePropertyAudioDataPacketCount: {
        if (size != 8)
            return kAudioFileBadPropertySizeError;
        SInt64 value;
        std::memcpy(&value, data, 8);
        if (value > GetNumPackets() || value < 0)
            return kAudioFileOperationNotSupportedError;
        if (value == GetNumPackets())
            return 0;
        // Marking the header forces an update with the old sizes first. If it fails, the counts
        // have not been changed yet.
        mHeaderDirty = true;
        OSStatus status = UpdateSizesIfDirty();
        if (status != 0)
            return status;
        // The byte count follows the packet count: shortening to 100 packets of 4 bytes leaves 400
        // bytes.
        SetNumPackets(value);
        SetNumBytes(value * SInt64(mDataFormat.mBytesPerPacket));
        if (!CanWriteFile())
            return 0;
        if (mDeferSizeUpdates != 0) {
            mHeaderDirty = true;
            return 0;
        }
        return UpdateSizes();
    }
    case kAudioFilePropertyDeferSizeUpdates:
        if (size != 4)
            return kAudioFileBadPropertySizeError;
        // Only stores the setting. Turning deferral off writes no postponed header here; that is
        // the work of UpdateSizesIfDirty.
        std::memcpy(&mDeferSizeUpdates, data, 4);
        return 0;
    case kAudioFilePropertySourceBitDepth: {
        if (size != 4)
            return kAudioFileBadPropertySizeError;
        SInt32 depth;
        std::memcpy(&depth, data, 4);
        return SetSourceBitDepth(depth);
    }
    case kAudioFilePropertyMagicCookieData:
        return SetMagicCookieData(size, data);
    case kAudioFilePropertyMarkerList:
        return SetMarkerList(size, data);
    case kAudioFilePropertyRegionList:
        return SetRegionList(size, data);
    case kAudioFilePropertyChannelLayout:
        return SetChannelLayout(size, static_cast<const AudioChannelLayout*>(data));
    case kAudioFilePropertyFormatList:
        return SetFormatList(size, static_cast<const AudioFormatListItem*>(data));
    case kAudioFilePropertyInfoDictionary:
    case kAudioFilePropertyNormalizationDictionary:
    case kAudioFilePropertyLoudnessDictionary: {
        if (size != 8)
            return kAudioFileBadPropertySizeError;
        // The data holds a reference to a dictionary and not its content. It is passed on without
        // being retained or released here.
        PlDictionaryRef dictionary;
        std::memcpy(&dictionary, data, sizeof dictionary);
        if (property == kAudioFilePropertyInfoDictionary)
            return SetInfoDictionary(dictionary);
        if (property == kAudioFilePropertyNormalizationDictionary)
            return SetNormalizationDictionary(dictionary);
        return SetLoudnessDictionary(dictionary);
    }
    // These properties exist but cannot be set, and their error differs from that for an unknown
    // property, so callers can tell the two apart.
    case kAudioFilePropertyFileFormat:
    case kAudioFilePropertyDataOffset:
    case kAudioFilePropertyMaximumPacketSize:
    case kAudioFilePropertyPacketSizeUpperBound:
    case kAudioFilePropertyBitRate:
    case kAudioFilePropertyEstimatedDuration:
    case kAudioFilePropertyIsOptimized:
    case kAudioFilePropertyAtEndOfData:
    case kAudioFilePropertyPacketToFrame:
    case kAudioFilePropertyFrameToPacket:
    case kAudioFilePropertyPacketToByte:
    case kAudioFilePropertyByteToPacket:
    case kAudioFilePropertyGlobalLoudnessDictionary:
    case kAudioFilePropertyLyrics:
        return kAudioFileOperationNotSupportedError;
    default:
        return kAudioFileUnsupportedPropertyError;
    }
}

// ---------------------------------------------------------------------------
// Helpers

OSStatus AudioFileObject::MoveData(SInt64 from, SInt64 to, SInt64 count)
{
    // Positions are those of the source itself; mDataOffset is not added. Nothing to move counts
    // as success, even without a source.
    if (from == to || count <= 0)
        return 0;
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    std::vector<UInt8> buffer(kMoveBufferSize, 0);
    // Copies one chunk and insists on full transfers, since a short one would leave a gap in the
    // moved data. A failure stops the move with earlier chunks already in their new place.
    auto copy = [&](SInt64 source, SInt64 destination, UInt32 n) -> OSStatus {
        UInt32 got = 0;
        OSStatus status = mDataSource->ReadBytes(kPosFromStart, source, n, buffer.data(), &got);
        if (status != 0)
            return status;
        if (got != n)
            return kAudioFileEndOfFileError;
        UInt32 put = 0;
        status = mDataSource->WriteBytes(kPosFromStart, destination, n, buffer.data(), &put);
        if (status != 0)
            return status;
        return put == n ? 0 : kAudioFilePositionError;
    };
    // Moving towards the start copies front to back. If the ranges overlap, each chunk then
    // overwrites only bytes that have been read already.
    if (from > to) {
        for (SInt64 done = 0; done < count;) {
            UInt32 n = static_cast<UInt32>(std::min<SInt64>(kMoveBufferSize, count - done));
            OSStatus status = copy(from + done, to + done, n);
            if (status != 0)
                return status;
            done += n;
        }
    } else {
        // Moving towards the end copies back to front for the same reason. A move of 2.5 MiB
        // copies the last 1 MiB first, then the one before it, and finally the first half MiB.
        for (SInt64 remaining = count; remaining > 0;) {
            UInt32 n = static_cast<UInt32>(std::min<SInt64>(kMoveBufferSize, remaining));
            // Reduced before the copy, so that remaining is the offset at which this chunk starts.
            remaining -= n;
            OSStatus status = copy(from + remaining, to + remaining, n);
            if (status != 0)
                return status;
        }
    }
    return 0;
}

// Tells whether each packet starts where the one before it ends. The first may start anywhere:
// starts 100 and 150 with sizes 50 and 20 are contiguous. An empty list counts as contiguous.
bool AudioFileObject::PacketDescriptionsAreContiguous(UInt32 count, const AudioStreamPacketDescription* d)
{
    if (count == 0)
        return true;
    SInt64 next = d[0].mStartOffset;
    for (UInt32 i = 0; i < count; ++i) {
        if (d[i].mStartOffset != next)
            return false;
        next += d[i].mDataByteSize;
    }
    return true;
}

namespace {
// Reverses the bytes of one 32-bit field in place. Going through memcpy allows any offset,
// whatever its alignment.
void Swap32At(void* base, size_t offset)
{
    UInt32 v;
    std::memcpy(&v, static_cast<UInt8*>(base) + offset, 4);
    v = __builtin_bswap32(v);
    std::memcpy(static_cast<UInt8*>(base) + offset, &v, 4);
}
void SwapDescription(void* layout, UInt32 index)
{
    // Descriptions of 20 bytes follow the 12 header bytes, so number 1 starts at byte 32. All five
    // fields are 32 bits wide and are swapped alike.
    size_t base = 12 + size_t(index) * 20;
    for (size_t field = 0; field < 5; ++field)
        Swap32At(layout, base + field * 4);
}
} // namespace

// Converts a layout in place from big-endian to the byte order of the machine. The header has to
// be swapped first, since the number of descriptions is needed in native order.
void AudioFileObject::ChannelLayoutFromBigEndian(AudioChannelLayout* layout, UInt32 size)
{
    if (layout == nullptr || size < 12)
        return;
    Swap32At(layout, 0);
    Swap32At(layout, 4);
    Swap32At(layout, 8);
    // 32 bytes are the header and one description; below that there is no whole description to
    // convert.
    if (size < 32)
        return;
    // Limits the count to what the buffer holds, so the loop stays inside it: 60 bytes leave room
    // for (60 - 12) / 20 = 2 descriptions.
    UInt32 fit = (size - 12) / 20;
    if (layout->mNumberChannelDescriptions > fit)
        layout->mNumberChannelDescriptions = fit;
    for (UInt32 i = 0; i < layout->mNumberChannelDescriptions; ++i)
        SwapDescription(layout, i);
}

void AudioFileObject::ChannelLayoutToBigEndian(AudioChannelLayout* layout)
{
    if (layout == nullptr)
        return;
    // Read before the header is swapped, as afterwards the field no longer holds a usable number.
    // No size is passed, so the caller must make sure that this many descriptions are present.
    UInt32 count = layout->mNumberChannelDescriptions;
    Swap32At(layout, 0);
    Swap32At(layout, 4);
    Swap32At(layout, 8);
    for (UInt32 i = 0; i < count; ++i)
        SwapDescription(layout, i);
}

// Adds a text to the comments entry, separated from earlier text by a blank line. Null or empty
// text changes nothing.
void AudioFileObject::AppendInfoComment(PlMutableDictionaryRef info, PlStringRef text)
{
    if (info == nullptr || text == nullptr || PlStringGetLength(text) == 0)
        return;
    const void* existing = nullptr;
    // A missing entry, or one that is not a string, is replaced by the new text, because only
    // strings can be joined below.
    if (!PlDictionaryGetValueIfPresent(info, kAFInfoDictionary_Comments, &existing) || existing == nullptr ||
        PlGetTypeID(existing) != PlStringGetTypeID()) {
        PlDictionarySetValue(info, kAFInfoDictionary_Comments, text);
        return;
    }
    PlStringRef joined =
        PlStringCreateWithFormat(nullptr, nullptr, PLSTR("%@\n\n%@"), static_cast<PlStringRef>(existing), text);
    if (joined == nullptr)
        throw std::bad_alloc();
    if (PlStringGetLength(joined) != 0)
        PlDictionarySetValue(info, kAFInfoDictionary_Comments, joined);
    // Gives up the reference obtained from creating the joined string.
    PlRelease(joined);
}

namespace {

// The caller owns the result and must release it. A failed allocation throws, so callers need no
// null test.
PlMutableDictionaryRef NewMutableDictionary()
{
    PlMutableDictionaryRef d =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    if (d == nullptr)
        throw std::bad_alloc();
    return d;
}

// Boxes a number and stores it under the key. The type must match what value points to, as a void
// pointer cannot be checked. The local reference is given up once the number is stored.
void SetNumber(PlMutableDictionaryRef d, PlStringRef key, PlNumberType type, const void* value)
{
    PlNumberRef n = PlNumberCreate(nullptr, type, value);
    if (n == nullptr)
        throw std::bad_alloc();
    PlDictionarySetValue(d, key, n);
    PlRelease(n);
}

} // namespace

// Sorts the entries of a normalization dictionary, whose numbers are read from strings, into the
// groups of a loudness dictionary. Recognized values become numbers in the main or additional
// group, and what remains is kept together as it was.
OSStatus AudioFileObject::LoudnessDictionaryFromNormalization(PlDictionaryRef normalization,
                                                              PlMutableDictionaryRef loudness)
{
    if (normalization == nullptr || loudness == nullptr)
        return kAudioFileParamError;
    // Entries are removed as they are sorted, so the work is done on a copy and the caller's
    // dictionary stays unchanged.
    PlMutableDictionaryRef copy = PlDictionaryCreateMutableCopy(nullptr, 0, normalization);
    if (copy == nullptr)
        throw std::bad_alloc();
    OvPlDictionary reader(copy, true, true); // releases the copy
    uint32_t bitDepth = 0;
    // This value goes to the top level of the result. Its key is not removed from the copy, so it
    // also appears among the leftovers.
    if (reader.GetUInt32FromString(PLSTR("aa bit depth pcm master"), bitDepth)) {
        SInt32 v = SInt32(bitDepth);
        SetNumber(loudness, PLSTR("bit depth pcm master"), kPlNumberSInt32Type, &v);
    }
    PlMutableDictionaryRef main = NewMutableDictionary();
    static const char* const kMainKeys[] = {"aa itu loudness",        "aa ebu loudness range",
                                            "aa ebu top of loudness range", "aa itu true peak",
                                            "aa ebu max momentary loudness", "aa ebu max short-term loudness"};
    for (const char* name : kMainKeys) {
        PlStringRef key = __PlStringMakeConstantString(name);
        float value = 0;
        // Only an entry that can be read as a number is moved. One that cannot stays in the copy
        // and is not lost.
        if (reader.GetFloat32FromString(key, value)) {
            SetNumber(main, key, kPlNumberFloat32Type, &value);
            PlDictionaryRemoveValue(copy, key);
        }
    }
    PlMutableDictionaryRef additional = NewMutableDictionary();
    for (const char* name : {"aa headroom master", "aa noise floor master"}) {
        PlStringRef key = __PlStringMakeConstantString(name);
        float value = 0;
        if (reader.GetFloat32FromString(key, value)) {
            // Converting a float outside the 32-bit integer range is undefined in C++, so NaN,
            // infinities and magnitudes from 2.1e9 up become 0. Other values lose their fraction:
            // -90.7 becomes -90.
            SInt32 truncated = std::isfinite(value) && std::fabs(value) < 2.1e9f ? SInt32(value) : 0;
            SetNumber(additional, key, kPlNumberSInt32Type, &truncated);
            PlDictionaryRemoveValue(copy, key);
        }
    }
    {
        PlStringRef key = PLSTR("aa source bandwidth master");
        uint32_t value = 0;
        if (reader.GetUInt32FromString(key, value)) {
            SInt32 v = SInt32(value);
            SetNumber(additional, key, kPlNumberSInt32Type, &v);
            PlDictionaryRemoveValue(copy, key);
        }
    }
    // Whatever was not moved out of the copy is kept under its own key. Empty groups are left out
    // of the result altogether.
    if (PlDictionaryGetCount(copy) != 0)
        PlDictionarySetValue(loudness, PLSTR("tovelle info"), copy);
    if (PlDictionaryGetCount(main) != 0)
        PlDictionarySetValue(loudness, PLSTR("main loudness parameters"), main);
    if (PlDictionaryGetCount(additional) != 0)
        PlDictionarySetValue(loudness, PLSTR("additional loudness parameters"), additional);
    // Only the two groups are released by hand; the copy belongs to the reader declared above.
    PlRelease(main);
    PlRelease(additional);
    return 0;
}
