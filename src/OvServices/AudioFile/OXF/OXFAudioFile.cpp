/*
 * Reads, edits and lays out OXF audio files, which are a short file header followed by typed,
 * sized chunks. mChunks mirrors the chunks in file order, and the metadata methods go through it
 * to find, replace or add a chunk. Opening walks the file to fill that list, the data format and
 * the packet table; creating writes the description, padding and an audio chunk of open size.
 * Packet writes then extend the audio and the in-memory table, and UpdateSizes later stores the
 * final sizes and table. Replaced or removed chunks become free space that later additions can
 * reuse.
 */
#include "OvServices/AudioFile/OXF/OXFAudioFile.h"
#include "Utility/OvSaturate.h"

#include "OvServices/AudioFile/FileMetadata.h"
#include "OvServices/AudioFile/FormatServicesLink.h"
#include "Utility/LocalizedStrings.h"
#include "Utility/OvAudioChannelLayout.h"

#include <Tonivex/AudioFormat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace {

constexpr UInt32 kPropertyChunkIDs = 0x63686964;       // 'chid'
constexpr UInt32 kPropertyHash = 0x68617368;           // 'hash'
constexpr UInt32 kPropertyReserveDuration = 0x72737276; // 'rsrv'
// ComputeAudioAlignment returns multiples of this, and the 16 bytes that open the audio chunk are
// placed just before such a multiple, so that the first audio byte falls on it.
constexpr SInt64 kPageSize = 4096;
constexpr UInt32 kFormatInfo = 0x666d7469;        // 'fmti'
constexpr UInt32 kFormatList = 0x666c7374;        // 'flst'
constexpr UInt32 kDecodeFormatIDs = 0x61636966;   // 'acif'
constexpr UInt32 kEncodeFormatIDs = 0x61636f66;   // 'acof'
constexpr UInt32 kChannelsForLayout = 0x6e63686d; // 'nchm'

// The format IDs of one of the converters' lists ('acif' or 'acof'); a
// failing query gives none.
void AddConverterFormatIDs(UInt32 property, std::vector<UInt32>& ids)
{
    UInt32 size = 0;
    // The first query gives the size of the list in bytes; under 4 bytes there is not one whole ID
    // to fetch.
    if (FormatServicesGetPropertyInfo(property, 0, nullptr, &size) != 0 || size < 4)
        return;
    std::vector<UInt32> got(size / 4);
    size = UInt32(got.size() * 4);
    if (FormatServicesGetProperty(property, 0, nullptr, &size, got.data()) != 0)
        return;
    // The second call may return fewer bytes than the first one announced, so the copy is cut to
    // the smaller count.
    ids.insert(ids.end(), got.begin(), got.begin() + std::min<size_t>(got.size(), size / 4));
}


const char* const kExtensions[] = {"oxf"};
// The longer spelling is accepted when a file is recognised, but GetExtensions reports just the
// entry of kExtensions.
const char* const kAcceptedExtensions[] = {"oxf", "oxff"};
const char* const kTypeIdentifiers[] = {"org.tonivex.oxf-audio"};
const char* const kMIMETypes[] = {"audio/x-oxf"};

// The keys that GetNormalizationDictionary picks out of the info dictionary. Other info entries
// are left out of its answer.
const char* const kLoudnessInfoKeys[] = {
    "tl ave perceived power coeff", "tl max perceived power coeff", "tl max perceived power msec",
    "tl peak amplitude", "tl peak amplitude msec", "aa version", "aa bit depth pcm master", "aa itu loudness",
    "aa ebu loudness range", "aa ebu top of loudness range", "aa itu true peak", "aa ebu max momentary loudness",
    "aa ebu max short-term loudness", "aa headroom master", "aa noise floor master", "aa source bandwidth master"};

// A failure inside a chunk move; turned into the status at the API edge.

std::string UTF8Of(PlStringRef text)
{
    // A null string and a failed conversion both come back as an empty string, so callers can't
    // tell them from text that is empty.
    if (text == nullptr)
        return std::string();
    PlIndex length = PlStringGetLength(text);
    // The extra byte makes room for the closing zero. The buffer is one byte longer still and
    // starts zeroed, so it ends in a zero whatever the conversion writes within room.
    PlIndex room = PlStringGetMaximumSizeForEncoding(length, kPlStringEncodingUTF8) + 1;
    std::vector<char> buffer(size_t(room) + 1);
    if (!PlStringGetCString(text, buffer.data(), room, kPlStringEncodingUTF8))
        return std::string();
    return std::string(buffer.data());
}

// Builds the string from the byte count and not from a closing zero. The result is a new reference
// that the receiver has to release, and it is null when the string can't be made, so callers check
// it.
PlStringRef NewString(const std::string& text)
{
    return PlStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(text.data()), PlIndex(text.size()),
                                   kPlStringEncodingUTF8, false);
}

} // namespace

// Page alignment is on from the start; InitializeDataSource sets it again from its flags before it
// lays out the header.
OXFAudioFile::OXFAudioFile() : AudioFileObject(kAudioFileOXFType)
{
    SetDeferSizeUpdates(1);
    SetPageAlignAudio(true);
}

// ---------------------------------------------------------------------------
// Chunk records

OXFChunkRecord* OXFAudioFile::Find(UInt32 type, UInt32 index)
{
    // The index counts chunks of the same type: with the types A, B, A, index 1 of A is the third
    // record. The counter moves only on a type match, because the && skips it otherwise. The
    // returned pointer points into mChunks and is dead once a chunk is inserted, appended or the
    // list is swapped, as AddChunk and CoalesceFreeChunks do.
    UInt32 seen = 0;
    for (auto& record : mChunks)
        if (record.mType == type && seen++ == index)
            return &record;
    return nullptr;
}

// Takes the total size, header included, while the file stores the size of the data alone: a total
// of 44 is stored as 32. A negative total is stored unchanged, which is how WriteOXFHeader marks
// an audio chunk of open size with -1.
OSStatus OXFAudioFile::WriteHeaderAt(UInt32 type, SInt64 total, SInt64 offset)
{
    UInt8 bytes[kOXFChunkHeaderSize];
    oxf::Put32(bytes, type);
    oxf::Put64(bytes + 4, UInt64(total < 0 ? total : total - kOXFChunkHeaderSize));
    UInt32 written = 0;
    return mDataSource->WriteBytes(kPosFromStart, offset, kOXFChunkHeaderSize, bytes, &written);
}

OSStatus OXFAudioFile::WriteChunkHeader(const OXFChunkRecord& record, UInt32* outWritten)
{
    OSStatus status = WriteHeaderAt(record.mType, record.mTotalSize, record.mOffset);
    if (outWritten != nullptr)
        *outWritten = status == 0 ? kOXFChunkHeaderSize : 0;
    return status;
}

// Writes as many bytes as the record's total size leaves after the 12-byte header. The record must
// therefore carry its final size already, and the data must be at least that long.
OSStatus OXFAudioFile::WriteChunkData(const OXFChunkRecord& record, const void* data, UInt32* outWritten)
{
    UInt32 written = 0;
    OSStatus status = mDataSource->WriteBytes(kPosFromStart, record.mOffset + kOXFChunkHeaderSize,
                                              UInt32(record.mTotalSize - kOXFChunkHeaderSize), data, &written);
    if (outWritten != nullptr)
        *outWritten = written;
    return status;
}

// Gives the size of the data without the header. It is the size as recorded in mChunks, so the
// file isn't read.
OSStatus OXFAudioFile::GetChunkSize(UInt32 type, UInt32 index, SInt64* outSize)
{
    OXFChunkRecord* record = Find(type, index);
    if (record == nullptr)
        return kAudioFileInvalidChunkError;
    *outSize = record->mTotalSize - kOXFChunkHeaderSize;
    return 0;
}

OSStatus OXFAudioFile::ReadChunk(UInt32 type, UInt32 index, UInt32* ioSize, void* buffer)
{
    OXFChunkRecord* record = Find(type, index);
    if (record == nullptr)
        return kAudioFileInvalidChunkError;
    // A buffer of zero bytes is an error even for an empty chunk. GetMagicCookieData answers empty
    // cookies itself for this reason.
    if (*ioSize == 0)
        return kAudioFileBadPropertySizeError;
    SInt64 dataSize = record->mTotalSize - kOXFChunkHeaderSize;
    // Reads the smaller of the caller's room and the chunk's data, so a short buffer gets the
    // beginning of the chunk without an error. A chunk of 100 data bytes read with room for 40
    // returns 40.
    UInt32 count = UInt32(std::min<SInt64>(*ioSize, std::max<SInt64>(dataSize, 0)));
    UInt32 got = 0;
    OSStatus status = mDataSource->ReadBytes(kPosFromStart, record->mOffset + kOXFChunkHeaderSize, count, buffer, &got);
    *ioSize = got;
    return status;
}

// Loads the data of a chunk, without its header, for the parsers below. The output may be shorter
// than the header claims, so callers must go by its size and check that it holds their fixed
// fields.
OSStatus OXFAudioFile::ReadWholeChunk(const OXFChunkRecord& record, std::vector<UInt8>& out)
{
    SInt64 dataSize = record.mTotalSize - kOXFChunkHeaderSize;
    // The upper bound keeps the later cast to a 32-bit byte count from losing bits.
    if (dataSize < 0 || dataSize > 0x7FFFFFFF)
        return kAudioFileInvalidChunkError;
    // A header may claim more than the file holds (a cut or damaged file):
    // the buffer is sized to the bytes that can be read, never to the claim.
    SInt64 fileSize = 0;
    if (mDataSource->CanGetSize() && mDataSource->GetSize(fileSize) == 0)
        dataSize = std::min(dataSize, std::max<SInt64>(fileSize - record.mOffset - kOXFChunkHeaderSize, 0));
    out.assign(size_t(dataSize), 0);
    UInt32 got = 0;
    OSStatus status = dataSize == 0 ? 0
                                    : mDataSource->ReadBytes(kPosFromStart, record.mOffset + kOXFChunkHeaderSize,
                                                             UInt32(dataSize), out.data(), &got);
    // Reaching the end of the file isn't a failure here: the output is cut to the bytes that did
    // arrive.
    if (status != 0 && status != kAudioFileEndOfFileError)
        return status;
    out.resize(got);
    return 0;
}

// Puts a new chunk into the free chunk that leaves the least space over, or else at the end of the
// file. The new record is placed in mChunks where it lies in the file, because CoalesceFreeChunks,
// ComputeAudioAlignment and UpdateSizes depend on the list being in file order.
OSStatus OXFAudioFile::AddChunk(UInt32 type, UInt32 dataSize, const void* data)
{
    SInt64 needed = SInt64(dataSize) + kOXFChunkHeaderSize;
    size_t best = mChunks.size();
    SInt64 bestExcess = 0;
    for (size_t i = 0; i < mChunks.size(); ++i) {
        const OXFChunkRecord& r = mChunks[i];
        if (r.mType != kOXFChunk_Free)
            continue;
        SInt64 excess = r.mTotalSize - needed;
        // Space left over must hold a free chunk header and at least one byte, or it couldn't be
        // described as a chunk. With 112 bytes needed, a free chunk of 112 fits exactly, those of
        // 113 to 124 are passed over, and one of 125 leaves a free chunk of 13. Negative excess, a
        // chunk that is too small, is skipped here too.
        if (excess != 0 && excess <= SInt64(kOXFChunkHeaderSize))
            continue;
        if (excess < 0)
            continue;
        // Best fit: the smallest excess wins, and the first chunk wins a tie because the
        // comparison is strict.
        if (best == mChunks.size() || excess < bestExcess) {
            best = i;
            bestExcess = excess;
        }
    }
    OXFChunkRecord record{type, needed, 0};
    OSStatus status;
    if (best != mChunks.size() && bestExcess == 0) {
        // An exact fit changes the type in place. Copying the record back afterwards picks up the
        // free chunk's offset for the writes below.
        mChunks[best].mType = type;
        record = mChunks[best];
    } else if (best != mChunks.size()) {
        OXFChunkRecord& freeRecord = mChunks[best];
        // The new chunk takes the front of the free one, whose header moves up behind it. A need
        // of 112 in a free chunk of 500 at offset 1000 puts the new chunk at 1000 and leaves 388
        // free bytes at 1112.
        record.mOffset = freeRecord.mOffset;
        freeRecord.mOffset += needed;
        freeRecord.mTotalSize -= needed;
        status = WriteChunkHeader(freeRecord, nullptr);
        if (status != 0)
            return status;
        // Inserting before the free record keeps the list in file order. It may also move the
        // vector's storage, so freeRecord can't be used after this.
        mChunks.insert(mChunks.begin() + SInt64(best), record);
    } else {
        // Nothing fits, so the chunk goes to the current end of the file. That leaves it behind
        // the audio chunk, which is why the optimized mark is taken away.
        status = mDataSource->GetSize(record.mOffset);
        if (status != 0)
            return status;
        mChunks.push_back(record);
        SetIsOptimized(0);
    }
    status = WriteChunkHeader(record, nullptr);
    if (status != 0)
        return status;
    return dataSize == 0 ? 0 : WriteChunkData(record, data, nullptr);
}

// Overwrites a chunk of equal size in place. A change of size frees the old chunk and adds a new
// one, which may land elsewhere, so the indices of several chunks of one type can change. A
// missing chunk gives kChunkNotFound, which SetChunk and SetUserData turn into an addition.
OSStatus OXFAudioFile::ReplaceChunk(UInt32 type, UInt32 index, UInt32 dataSize, const void* data)
{
    OXFChunkRecord* record = Find(type, index);
    if (record == nullptr)
        return kChunkNotFound;
    if (SInt64(dataSize) + kOXFChunkHeaderSize == record->mTotalSize) {
        OSStatus status = WriteChunkHeader(*record, nullptr);
        if (status != 0)
            return status;
        return dataSize == 0 ? 0 : WriteChunkData(*record, data, nullptr);
    }
    // Freed and merged before the new chunk is placed, so that AddChunk can reuse this space
    // together with free neighbours. The record pointer is invalid after the merge, which swaps
    // the list.
    record->mType = kOXFChunk_Free;
    CoalesceFreeChunks();
    return AddChunk(type, dataSize, data);
}

// Replaces the first chunk of the type or adds one when there is none. It suits chunk types that
// are kept once per file.
OSStatus OXFAudioFile::SetChunk(UInt32 type, UInt32 dataSize, const void* data)
{
    OSStatus status = ReplaceChunk(type, 0, dataSize, data);
    if (status == kChunkNotFound)
        return AddChunk(type, dataSize, data);
    return status;
}

// Joins runs of free chunks into one, as with 100 bytes at offset 500 and 60 at 600, which become
// 160 at 500. Header bytes of the absorbed chunk turn into plain content of the free one. It
// relies on neighbours in mChunks also being neighbours in the file.
void OXFAudioFile::CoalesceFreeChunks()
{
    std::vector<OXFChunkRecord> walked;
    for (const OXFChunkRecord& r : mChunks) {
        if (r.mType == kOXFChunk_Free && !walked.empty() && walked.back().mType == kOXFChunk_Free)
            walked.back().mTotalSize += r.mTotalSize;
        else
            walked.push_back(r);
    }
    // This is also the step that marks a newly freed chunk as free in the file: ReplaceChunk and
    // RemoveUserData change the type in memory and leave the header to this loop.
    for (const OXFChunkRecord& r : walked)
        if (r.mType == kOXFChunk_Free)
            WriteChunkHeader(r, nullptr);
    mChunks.swap(walked);
}

// ---------------------------------------------------------------------------
// User data

OSStatus OXFAudioFile::CountUserData(UInt32 type, UInt32* outCount)
{
    *outCount = UInt32(std::count_if(mChunks.begin(), mChunks.end(),
                                     [type](const OXFChunkRecord& r) { return r.mType == type; }));
    return 0;
}

OSStatus OXFAudioFile::GetUserDataSize(UInt32 type, UInt32 index, UInt32* outSize)
{
    SInt64 size = 0;
    OSStatus status = GetChunkSize(type, index, &size);
    // The interface reports 32 bits, so a larger chunk is reported as 0xFFFFFFFF and not as a
    // wrapped small number.
    if (status == 0)
        *outSize = UInt32(std::min<SInt64>(size, 0xFFFFFFFF));
    return status;
}

OSStatus OXFAudioFile::GetUserData(UInt32 type, UInt32 index, UInt32* ioSize, void* data)
{
    return ReadChunk(type, index, ioSize, data);
}

// When the index names no existing chunk, the data is added as a further chunk. The index isn't
// kept, so the new chunk's own index follows from where it lands in mChunks.
OSStatus OXFAudioFile::SetUserData(UInt32 type, UInt32 index, UInt32 size, const void* data)
{
    OSStatus status = ReplaceChunk(type, index, size, data);
    if (status == kChunkNotFound)
        return AddChunk(type, size, data);
    return status;
}

// Turns the chunk into free space; the file doesn't get shorter until Optimize rewrites it. Later
// chunks of the same type move down by one index.
OSStatus OXFAudioFile::RemoveUserData(UInt32 type, UInt32 index)
{
    OXFChunkRecord* record = Find(type, index);
    if (record == nullptr)
        return kAudioFileInvalidChunkError;
    record->mType = kOXFChunk_Free;
    CoalesceFreeChunks();
    return 0;
}

// ---------------------------------------------------------------------------
// Header reading and writing

SInt64 OXFAudioFile::ComputeAudioAlignment()
{
    // The value is worked out once and then kept, so that later chunks don't shift the audio. Zero
    // means not yet known: WriteOXFHeader and a change of the reserve duration set it back to zero
    // to force a new calculation.
    if (mAlignedAudioStart != 0)
        return mAlignedAudioStart;
    // The description completed by the format services: a format whose
    // packets vary in size needs room for its packet table before the audio.
    AudioStreamBasicDescription f = mDataFormat;
    UInt32 size = sizeof f;
    bool completed = FormatServicesGetProperty(kFormatInfo, 0, nullptr, &size, &f) == 0;
    SInt64 start = kPageSize;
    // A format with constant packet size, or one that the format services can't complete, keeps
    // the default start of one page.
    if (completed && f.mBytesPerPacket == 0 && f.mFramesPerPacket != 0) {
        double k = f.mFormatID == 0x6E6C6C73 /* 'nlls' */ ? 3.0 : 2.0;
        // Estimates the packet table as 2 bytes for each packet expected in the reserved time, or
        // 3 for 'nlls'. For 600 seconds at 44100 Hz with 1024 frames a packet this is 2 * 43.066 *
        // 600, rounded up to 51680 bytes.
        SInt64 estimate = SaturatingCast<SInt64>(std::ceil(k * (f.mSampleRate / f.mFramesPerPacket) * mReserveDuration));
        SInt64 before = 0;
        // Adds up the chunks in use before the audio. Free chunks don't count, since theirs is the
        // space being planned.
        for (const OXFChunkRecord& r : mChunks) {
            if (r.mType == kOXFChunk_Data)
                break;
            if (r.mType != kOXFChunk_Free)
                before += r.mTotalSize;
        }
        // The sum is rounded down to a page, and 4120 is one page plus 24 bytes, so the start is
        // at least 4096 when nothing else needs room. With 44 bytes before and an estimate of
        // 51680, the sum 55844 gives 13 pages, or 53248.
        start = (before + 4120 + estimate) / kPageSize * kPageSize;
    }
    mAlignedAudioStart = start;
    return start;
}

// Lays out an empty file: file header, description, a free chunk when the audio is page-aligned,
// then an audio chunk of open size. It drops the chunk list first, so mDataFormat must already
// hold the format of the new file. The counters for audio bytes and packets start again from zero.
OSStatus OXFAudioFile::WriteOXFHeader()
{
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    mChunks.clear();
    UInt8 header[kOXFFileHeaderSize];
    oxf::WriteFileHeader(oxf::FileHeader(), header);
    UInt32 written = 0;
    OSStatus status = mDataSource->WriteBytes(kPosFromStart, 0, kOXFFileHeaderSize, header, &written);
    if (status != 0)
        return status;
    OXFChunkRecord desc{kOXFChunk_Desc, kOXFChunkHeaderSize + kOXFDescSize, kOXFFileHeaderSize};
    mChunks.push_back(desc);
    UInt8 descBytes[kOXFDescSize];
    oxf::WriteDescription(mDataFormat, descBytes);
    if ((status = WriteChunkHeader(desc, nullptr)) != 0 || (status = WriteChunkData(desc, descBytes, nullptr)) != 0)
        return status;
    SInt64 dataHeader = desc.mOffset + desc.mTotalSize;
    if (GetPageAlignAudio()) {
        // Cleared so that the start is worked out for the format being written and not taken from
        // an earlier layout.
        mAlignedAudioStart = 0;
        SInt64 aligned = ComputeAudioAlignment();
        // 68 is the 52 bytes of file header and description chunk plus the 16 that open the audio
        // chunk. For a start of 4096 the free chunk takes 4028 bytes from 52 to 4080, the audio
        // chunk begins at 4080, and its first audio byte is at 4096.
        OXFChunkRecord freeRecord{kOXFChunk_Free, aligned - 68, dataHeader};
        mChunks.push_back(freeRecord);
        if ((status = WriteChunkHeader(freeRecord, nullptr)) != 0)
            return status;
        dataHeader = aligned - 16;
    }
    // The stored size of -1 means that the audio runs to the end of the file, so ReadOXFHeader can
    // still open a file whose final size was not written. UpdateSizes replaces it with the real
    // one.
    OXFChunkRecord data{kOXFChunk_Data, -1, dataHeader};
    if ((status = WriteChunkHeader(data, nullptr)) != 0)
        return status;
    mDataChunkOpen = true;
    // In memory the chunk starts as 12 header bytes plus a 4-byte edit count. UpdateSizes compares
    // the audio byte count with this total less 16, so the -1 must not stay in the record.
    data.mTotalSize = 16;
    mChunks.push_back(data);
    UInt8 edit[4] = {};
    if ((status = mDataSource->WriteBytes(kPosFromStart, dataHeader + 12, 4, edit, &written)) != 0)
        return status;
    mEditCount = 0;
    mDataOffset = dataHeader + 16;
    SetIsOptimized(1);
    mAudioDataByteCount = 0;
    mPacketCount = 0;
    SetMaximumPacketSize(mDataFormat.mBytesPerPacket);
    return 0;
}

// Here the header is written only after the base class has succeeded, since it needs the data
// source that a failed creation may not have left behind.
OSStatus OXFAudioFile::Create(PlURLRef url, const AudioStreamBasicDescription& format)
{
    OSStatus status = AudioFileObject::Create(url, format);
    if (status != 0)
        return status;
    return WriteOXFHeader();
}

OSStatus OXFAudioFile::InitializeDataSource(const AudioStreamBasicDescription&, UInt32 flags)
{
    // Creation flag 2 asks that the audio data not be page-aligned.
    SetPageAlignAudio((flags & 2) == 0);
    return WriteOXFHeader();
}

OSStatus OXFAudioFile::OpenFromDataSource()
{
    return ReadOXFHeader();
}

// Walks the chunks from the file header to the end of the file, recording each whole one and
// taking the format and the audio position on the way. The packet table is remembered and read
// last, because it can stand before the chunks that it depends on.
OSStatus OXFAudioFile::ReadOXFHeader()
{
    mDataOffset = 0;
    mAudioDataByteCount = 0;
    mChunks.clear();
    SInt64 fileSize = 0;
    OSStatus status = mDataSource->GetSize(fileSize);
    if (status != 0)
        return status;
    UInt8 header[kOXFFileHeaderSize];
    UInt32 got = 0;
    status = mDataSource->ReadBytes(kPosFromStart, 0, kOXFFileHeaderSize, header, &got);
    if (status != 0 && status != kAudioFileEndOfFileError)
        return status;
    oxf::FileHeader fh = oxf::ReadFileHeader(header);
    // The end-of-file status is let through above so that a short file fails here as an invalid
    // one. A file that holds nothing beyond its header is refused too.
    if (got < kOXFFileHeaderSize || fh.mFileType != kOXFFileType || fh.mFileVersion != 1 ||
        fileSize <= SInt64(kOXFFileHeaderSize))
        return kAudioFileInvalidFileError;

    bool sawDesc = false, sawData = false, sawPakt = false, openData = false;
    UInt32 lastType = 0;
    OSStatus walkStatus = 0;
    SInt64 offset = kOXFFileHeaderSize;
    OXFChunkRecord paktRecord{};
    while (true) {
        UInt8 ch[kOXFChunkHeaderSize];
        got = 0;
        status = mDataSource->ReadBytes(kPosFromStart, offset, kOXFChunkHeaderSize, ch, &got);
        // Fewer bytes than a chunk header end the walk. If that is just the end of the file, the
        // chunks found so far are kept; another read error is remembered and returned after the
        // loop.
        if (got < kOXFChunkHeaderSize) {
            if (status != 0 && status != kAudioFileEndOfFileError)
                walkStatus = status;
            break;
        }
        UInt32 type = oxf::Get32(ch);
        SInt64 size = SInt64(oxf::Get64(ch + 4));
        // The size in the file excludes the header, so 12 is added after checking that the sum
        // fits in 64 bits. A negative or too large size becomes -1, which ends the walk below
        // unless this is an audio chunk of open size.
        SInt64 total = size >= 0 && size <= INT64_MAX - kOXFChunkHeaderSize ? size + kOXFChunkHeaderSize : -1;
        lastType = type;
        openData = false;
        if (type == kOXFChunk_Data) {
            UInt8 edit[4];
            got = 0;
            status = mDataSource->ReadBytes(kPosFromStart, offset + 12, 4, edit, &got);
            if (got < 4) {
                walkStatus = status != 0 ? status : kAudioFileEndOfFileError;
                break;
            }
            mEditCount = oxf::Get32(edit);
            mDataOffset = offset + 16;
            sawData = true;
            // An open audio chunk takes the rest of the file. With the chunk at 4080 in a file of
            // 10096 bytes, the audio is 6000 bytes, the total is 6016, and the walk ends with this
            // chunk.
            if (size < 0) {
                openData = true;
                mAudioDataByteCount = fileSize - (offset + 16);
                total = fileSize - offset;
            } else {
                mAudioDataByteCount = total < 16 ? 0 : total - 16;
                // An audio chunk cannot claim more bytes than the file holds.
                mAudioDataByteCount = std::min(mAudioDataByteCount, std::max<SInt64>(0, fileSize - mDataOffset));
            }
        } else if (type == kOXFChunk_Desc) {
            UInt8 desc[kOXFDescSize];
            got = 0;
            status = mDataSource->ReadBytes(kPosFromStart, offset + 12, kOXFDescSize, desc, &got);
            if (got < kOXFDescSize || size < SInt64(kOXFDescSize)) {
                walkStatus = status != 0 ? status : kAudioFileEndOfFileError;
                break;
            }
            AudioStreamBasicDescription format = oxf::ReadDescription(desc);
            // A format that can't be used ends the walk with its own error, which is returned
            // below, unlike a cut-off chunk.
            if (!IsDataFormatValid(format)) {
                walkStatus = kAudioFileUnsupportedDataFormatError;
                break;
            }
            StoreDataFormat(format);
            sawDesc = true;
        } else if (type == kOXFChunk_Pakt && !sawPakt) {
            sawPakt = true;
            paktRecord = OXFChunkRecord{type, total, offset};
        }
        // A chunk that ends past the file (its size near the 64-bit limit
        // included) ends the walk; offset is within the file here.
        if (total < 0 || total > fileSize - offset)
            break;
        SInt64 next = offset + total;
        mChunks.push_back(OXFChunkRecord{type, total, offset});
        if (next == fileSize)
            break;
        offset = next;
    }
    // The layout counts as optimized when the last chunk seen is the audio with a definite size.
    // With a chunk after the audio, or an open size, Optimize still has work to do.
    SetIsOptimized(lastType == kOXFChunk_Data && !openData ? 1 : 0);
    if (walkStatus != 0 && walkStatus != kAudioFileEndOfFileError)
        return walkStatus;
    // A file cut off inside its description or edit count also ends here, since neither flag was
    // set before the walk stopped.
    if (!sawDesc || !sawData)
        return kAudioFileInvalidFileError;
    // With constant packets the count follows from the bytes: 6000 bytes of 4-byte packets are
    // 1500. Other formats get their count from the packet table.
    if (mDataFormat.mBytesPerPacket != 0) {
        SetMaximumPacketSize(mDataFormat.mBytesPerPacket);
        mPacketCount = mAudioDataByteCount / mDataFormat.mBytesPerPacket;
    }
    if (sawPakt)
        return ReadPacketTableChunk(paktRecord);
    return 0;
}

// Takes the frame counts from the chunk's header and, for variable packets, rebuilds offsets and
// start frames by adding up the stored sizes. ReadOXFHeader must have set mDataFormat and
// mAudioDataByteCount before.
OSStatus OXFAudioFile::ReadPacketTableChunk(const OXFChunkRecord& record)
{
    SInt64 dataSize = record.mTotalSize - kOXFChunkHeaderSize;
    // This also catches a record whose total is -1, the mark of an unusable size. The same check
    // follows after reading, because the file may hold less than the header claims.
    if (dataSize < SInt64(kOXFPacketTableHeaderSize))
        return kAudioFileInvalidChunkError;
    SInt64 audioBytes = mAudioDataByteCount;
    SetPacketTable(new CompressedPacketTable(mDataFormat.mFramesPerPacket));
    std::vector<UInt8> data;
    OSStatus status = ReadWholeChunk(record, data);
    if (status != 0)
        return status;
    if (data.size() < kOXFPacketTableHeaderSize)
        return kAudioFileInvalidChunkError;
    oxf::PacketTableHeader h = oxf::ReadPacketTableHeader(data.data());
    mValidFrames = h.mNumberValidFrames;
    mPrimingFrames = h.mPrimingFrames;
    mRemainderFrames = h.mRemainderFrames;
    const AudioStreamBasicDescription& f = mDataFormat;
    UInt32 largest = GetMaximumPacketSize();
    if (f.mBytesPerPacket != 0 && f.mFramesPerPacket != 0) {
        // When both bytes and frames per packet are constant, the chunk carries just the valid,
        // priming and remainder frames, and a packet count other than zero makes it invalid.
        if (h.mNumberPackets != 0)
            return kAudioFileInvalidChunkError;
        SetMaximumPacketSize(largest);
        return 0;
    }
    // A packet takes at least one byte in the table, so a count above the bytes that follow the
    // header can't be right. A table with 50 such bytes can describe at most 50 packets.
    if (h.mNumberPackets < 0 || h.mNumberPackets > SInt64(data.size()) - SInt64(kOXFPacketTableHeaderSize))
        return kAudioFileInvalidChunkError;
    mPacketCount = h.mNumberPackets;
    CompressedPacketTable* table = GetPacketTable();
    size_t pos = kOXFPacketTableHeaderSize;
    SInt64 sum = 0, startFrame = 0;
    // Sizes of 300 and 200 bytes with 1024 frames a packet give the entries offset 0, frame 0 and
    // offset 300, frame 1024. The loop stops at the stored count, at the end of the data, or when
    // the sizes cover the audio.
    while (sum < audioBytes && pos < data.size() && table->size() < h.mNumberPackets) {
        UInt32 bytes = 0, frames = 0;
        oxf::VarIntResult r = oxf::ReadVarInt(data.data(), data.size(), pos, bytes);
        // The frame count follows the size only when the format leaves frames per packet at zero.
        // Reading it in other cases would take the next packet's size for it.
        if (r == oxf::VarIntResult::kOK && f.mFramesPerPacket == 0)
            r = oxf::ReadVarInt(data.data(), data.size(), pos, frames);
        if (r == oxf::VarIntResult::kTooLong)
            return kAudioFileInvalidPacketOffsetError;
        if (r == oxf::VarIntResult::kTruncated)
            return kAudioFileInvalidChunkError;
        table->Append(PacketTableEntry{sum, frames, bytes, startFrame});
        startFrame += f.mFramesPerPacket != 0 ? f.mFramesPerPacket : frames;
        sum += bytes;
        largest = std::max(largest, bytes);
    }
    // Stopping early for want of data or audio leaves fewer entries than the header promised, and
    // the file is then refused.
    if (table->size() != h.mNumberPackets)
        return kAudioFileInvalidChunkError;
    SetMaximumPacketSize(largest);
    return 0;
}

// Writes the frame counts and packet sizes back in the form that ReadPacketTableChunk expects.
// SetChunk replaces an existing table, and one that has changed in size may move to another place
// in the file.
OSStatus OXFAudioFile::WritePacketTableChunk()
{
    const AudioStreamBasicDescription& f = mDataFormat;
    // With constant packets and nothing to trim at either end, the counts follow from the audio
    // size, so no chunk is needed.
    if (f.mBytesPerPacket != 0 && mPrimingFrames == 0 && mRemainderFrames == 0)
        return 0;
    if (GetPacketTable() == nullptr && !(f.mBytesPerPacket != 0 && f.mFramesPerPacket != 0))
        SetPacketTable(new CompressedPacketTable(f.mFramesPerPacket));
    CompressedPacketTable* table = GetPacketTable();
    oxf::PacketTableHeader h;
    h.mNumberPackets = table != nullptr ? mPacketCount : 0;
    h.mNumberValidFrames = CurrentValidFrames();
    h.mPrimingFrames = mPrimingFrames;
    h.mRemainderFrames = mRemainderFrames;
    // The vector begins at the size of the fixed header, which is filled in first. The
    // variable-length numbers are then appended behind it, in the order size, then frames.
    std::vector<UInt8> bytes(kOXFPacketTableHeaderSize);
    oxf::WritePacketTableHeader(h, bytes.data());
    if (table != nullptr) {
        UInt32 largest = 0;
        for (SInt64 i = 0; i < table->size(); ++i) {
            PacketTableEntry e = table->GetEntry(i);
            oxf::AppendVarInt(bytes, e.mDataByteSize);
            if (f.mFramesPerPacket == 0)
                oxf::AppendVarInt(bytes, e.mVariableFramesInPacket);
            largest = std::max(largest, e.mDataByteSize);
        }
        if (table->size() > 0)
            SetMaximumPacketSize(largest);
    }
    return SetChunk(kOXFChunk_Pakt, UInt32(bytes.size()), bytes.data());
}

// A valid frame count that was stored or set wins. Otherwise it is what the packets hold less the
// frames to trim: 100 packets of 1024 frames with 2112 priming and 576 remainder give 99712. When
// the frames per packet vary and nothing was set, the negative value is returned as it is.
SInt64 OXFAudioFile::CurrentValidFrames() const
{
    if (mValidFrames >= 0 || mDataFormat.mFramesPerPacket == 0)
        return mValidFrames;
    // 64-bit arithmetic: a packet count times the frames per packet passes
    // 2^31 frames in long files.
    return mPacketCount * SInt64(mDataFormat.mFramesPerPacket) - mRemainderFrames - mPrimingFrames;
}

// Brings the file in line with what was written: the audio chunk's size, the place of the chunks
// behind it, the edit count and the packet table. Close and Optimize depend on it.
OSStatus OXFAudioFile::UpdateSizes()
{
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    auto it = std::find_if(mChunks.begin(), mChunks.end(),
                           [](const OXFChunkRecord& r) { return r.mType == kOXFChunk_Data; });
    if (it == mChunks.end())
        return 0;
    // Works out how much shorter the audio is than its chunk says. A chunk of 1016 bytes holds
    // 1000 audio bytes; if 600 remain, shrink is 400. It must be taken before the record gets its
    // new size below.
    SInt64 shrink = 0;
    if (mAudioDataByteCount < it->mTotalSize - 16)
        shrink = it->mTotalSize - 16 - mAudioDataByteCount;
    it->mTotalSize = mAudioDataByteCount + 16;
    OSStatus status = WriteChunkHeader(*it, nullptr);
    if (status != 0)
        return status;
    // The real size is now in the header, so Close needn't finish the chunk again.
    mDataChunkOpen = false;
    size_t dataIndex = size_t(it - mChunks.begin());
    if (shrink >= 1) {
        // Chunks behind the audio move down by the same amount, front to back. The front one must
        // go first, because moving a later one down could overwrite a chunk that hasn't moved yet.
        for (size_t i = dataIndex + 1; i < mChunks.size(); ++i) {
            OXFChunkRecord& r = mChunks[i];
            status = MoveData(r.mOffset, r.mOffset - shrink, r.mTotalSize);
            if (status != 0)
                return status;
            r.mOffset -= shrink;
        }
        SInt64 size = 0;
        // The tail of the file holds leftovers of the moved chunks, so it is cut only after the
        // last move.
        if ((status = mDataSource->GetSize(size)) != 0 || (status = mDataSource->SetSize(size - shrink)) != 0)
            return status;
    }
    // The stored count goes up when packets were written through this object. mEditCount itself
    // isn't changed here, so a second call stores the same number: a file read with 4 gets 5 both
    // times.
    if (mPacketsWritten) {
        UInt8 edit[4];
        oxf::Put32(edit, mEditCount + 1);
        UInt32 written = 0;
        mDataSource->WriteBytes(kPosFromStart, mChunks[dataIndex].mOffset + 12, 4, edit, &written);
    }
    WritePacketTableChunk();
    return 0;
}

// Rewrites the file as header, metadata chunks, one free chunk if aligned, then audio, dropping
// other free space. The metadata is held in memory while the audio moves, so the order of steps
// below matters.
OSStatus OXFAudioFile::Optimize()
{
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    // Sizes and the packet table must be current first, as the chunks are copied by their recorded
    // sizes.
    OSStatus status = UpdateSizesIfDirty();
    if (status != 0)
        return status;
    std::vector<UInt8> head(kOXFFileHeaderSize);
    oxf::WriteFileHeader(oxf::FileHeader(), head.data());
    std::vector<OXFChunkRecord> list;
    for (const OXFChunkRecord& r : mChunks) {
        if (r.mType == kOXFChunk_Free || r.mType == kOXFChunk_Data)
            continue;
        // Chunks are copied with their headers, since the read starts at the chunk and not at its
        // data. The place in the buffer is also the new offset in the file, because the buffer is
        // written back at offset 0.
        size_t at = head.size();
        head.resize(at + size_t(r.mTotalSize));
        UInt32 got = 0;
        status = mDataSource->ReadBytes(kPosFromStart, r.mOffset, UInt32(r.mTotalSize), head.data() + at, &got);
        if (got != r.mTotalSize)
            return status != 0 ? status : kAudioFileUnspecifiedError;
        list.push_back(OXFChunkRecord{r.mType, r.mTotalSize, SInt64(at)});
    }
    auto dataIt = std::find_if(mChunks.begin(), mChunks.end(),
                               [](const OXFChunkRecord& r) { return r.mType == kOXFChunk_Data; });
    if (dataIt == mChunks.end())
        return 0;
    OXFChunkRecord data = *dataIt;
    SInt64 H = SInt64(head.size());
    SInt64 N = H;
    if (GetPageAlignAudio()) {
        N = ComputeAudioAlignment() - 16;
        // A free chunk must fit between metadata and audio, and it needs 12 bytes at least. With
        // 5000 bytes of metadata and a first guess of 4080, the audio chunk goes one page up to
        // 8176 and its first byte to 8192.
        if (N < H + 12)
            N += (H + 12 - N + kPageSize - 1) / kPageSize * kPageSize;
    }
    // When the audio moves up or stays, the size is set first, so that the file is long enough for
    // the move. As N isn't below the old offset, this can't cut off audio; it does drop chunks
    // behind it, which are already in memory.
    if (N >= data.mOffset && (status = mDataSource->SetSize(N + data.mTotalSize)) != 0)
        return status;
    if (N != data.mOffset) {
        status = MoveData(data.mOffset, N, data.mTotalSize);
        if (status != 0)
            return status;
        // When the audio moves down, the file is cut only after the move, or the end of the audio
        // would be lost.
        if (N < data.mOffset && (status = mDataSource->SetSize(N + data.mTotalSize)) != 0)
            return status;
    }
    mDataOffset = N + 16;
    UInt32 written = 0;
    // The metadata is written after the audio has moved, as its new place may overlap the old
    // place of the audio.
    status = mDataSource->WriteBytes(kPosFromStart, 0, UInt32(head.size()), head.data(), &written);
    if (status != 0)
        return status;
    // Without alignment N equals H and there is no gap. With alignment the gap becomes one free
    // chunk, which later additions can use without moving the audio.
    if (GetPageAlignAudio() && N - H >= 12) {
        OXFChunkRecord freeRecord{kOXFChunk_Free, N - H, H};
        list.push_back(freeRecord);
        if ((status = WriteChunkHeader(freeRecord, nullptr)) != 0)
            return status;
    }
    data.mOffset = N;
    list.push_back(data);
    // The new list replaces the old one only after the metadata and the audio are in place, and
    // its order is again that of the file.
    mChunks.swap(list);
    status = WriteChunkHeader(data, nullptr);
    SetIsOptimized(1);
    return status;
}

// Finishes the sizes, applies a sample rate that a magic cookie asked for, then lets the base
// class close. The file must still be open for the first two, so the base call comes last.
OSStatus OXFAudioFile::Close()
{
    // A file closed with its audio chunk still open (nothing was written)
    // gets its sizes too: an empty stream then reads back as 0 packets.
    if (mDataSource != nullptr && (IsHeaderDirty() || mDataChunkOpen) && CanWriteFile()) {
        OSStatus status = UpdateSizes();
        if (status == 0)
            SetHeaderDirty(false);
    }
    const AudioStreamBasicDescription& f = mDataFormat;
    SInt64 valid = CurrentValidFrames();
    // The pending format comes from SetMagicCookieData. Frame counts are rescaled only when both
    // rates are known and differ and there are valid frames to convert.
    if (mDataSource != nullptr && mPendingDataFormat.mSampleRate != 0 && f.mSampleRate != 0 &&
        mPendingDataFormat.mSampleRate != f.mSampleRate && valid > 0) {
        double r = mPendingDataFormat.mSampleRate / f.mSampleRate;
        SInt64 priming = SaturatingCast<SInt64>(std::floor(mPrimingFrames * r + 0.5));
        SInt64 remainder = SaturatingCast<SInt64>(std::floor(mRemainderFrames * r + 0.5));
        // The total is rounded as a whole and the valid frames take what is left, so the three
        // counts still add up to it. From 48000 to 24000 Hz, 1025 priming, 1000 valid and 101
        // remainder frames give 513, 51 and a total of 1063, hence 499 valid ones and not 500.
        SInt64 total = SaturatingCast<SInt64>(std::floor(double(mPrimingFrames + valid + mRemainderFrames) * r + 0.5));
        mPrimingFrames = SInt32(priming);
        mRemainderFrames = SInt32(remainder);
        mValidFrames = total - remainder - priming;
        WritePacketTableChunk();
        RewriteDescriptionChunk(mPendingDataFormat);
    }
    return AudioFileObject::Close();
}

// ---------------------------------------------------------------------------
// Data format

bool OXFAudioFile::IsDataFormatSupported(const AudioStreamBasicDescription& f)
{
    // Formats other than linear PCM pass without a look at their fields.
    if (f.mFormatID != kAudioFormatLinearPCM)
        return true;
    if (f.mBitsPerChannel <= 8 && (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) == 0)
        return false;
    if (f.mFormatFlags & 0x1F80)
        return false;
    // Without interleaving a frame holds a single channel's sample, so the channel count doesn't
    // enter the frame size.
    UInt64 channels = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) ? 1 : f.mChannelsPerFrame;
    // Samples must fill the frame without padding unless the aligned-high flag is set. Stereo at
    // 24 bits needs 6 bytes a frame; the same samples in 8 bytes pass only with that flag.
    if ((f.mBitsPerChannel + 7) / 8 * channels != f.mBytesPerFrame && (f.mFormatFlags & kAudioFormatFlagIsAlignedHigh) == 0)
        return false;
    return true;
}

// Changes the format in memory and patches the description where it stands. The description has a
// fixed size, so no other chunk moves. The base class is asked first, and if it refuses the format
// the file stays as it was.
OSStatus OXFAudioFile::RewriteDescriptionChunk(const AudioStreamBasicDescription& format)
{
    OSStatus status = AudioFileObject::SetDataFormat(format);
    if (status != 0)
        return status;
    OXFChunkRecord* desc = Find(kOXFChunk_Desc, 0);
    if (desc == nullptr)
        return kAudioFileInvalidFileError;
    UInt8 bytes[kOXFDescSize];
    oxf::WriteDescription(format, bytes);
    UInt32 written = 0;
    return mDataSource->WriteBytes(kPosFromStart, desc->mOffset + 12, kOXFDescSize, bytes, &written);
}

OSStatus OXFAudioFile::UpdateDataFormat(const AudioStreamBasicDescription& format)
{
    return RewriteDescriptionChunk(format);
}

OSStatus OXFAudioFile::CheckWriteRange(SInt64 end, SInt64, UInt32)
{
    return end < 0 ? kAudioFileParamError : 0;
}

// ---------------------------------------------------------------------------
// Packets

OSStatus OXFAudioFile::ReadPackets(bool useCache, UInt32* outNumBytes, AudioStreamPacketDescription* descriptions,
                                   SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    if (mDataFormat.mBytesPerPacket != 0)
        return AudioFileObject::ReadPackets(useCache, outNumBytes, descriptions, startPacket, ioNumPackets, buffer);
    return ReadVariablePackets(useCache, outNumBytes, descriptions, startPacket, ioNumPackets, buffer);
}

// Cuts the request down to the packets that fit the caller's bytes, then hands it to
// ReadVariablePackets. Unlike ReadPackets, the byte count is an input here as well.
OSStatus OXFAudioFile::ReadPacketData(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                                      SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    if (mDataFormat.mBytesPerPacket != 0)
        return AudioFileObject::ReadPacketData(useCache, ioNumBytes, descriptions, startPacket, ioNumPackets, buffer);
    // Only as many packets as the caller's buffer holds.
    if (ioNumPackets == nullptr || ioNumBytes == nullptr || *ioNumPackets == 0)
        return kAudioFileParamError;
    CompressedPacketTable* table = GetPacketTable();
    if (table == nullptr)
        return kAudioFileInvalidFileError;
    if (startPacket < 0 || startPacket >= table->size()) {
        *ioNumBytes = 0;
        *ioNumPackets = 0;
        return kAudioFileEndOfFileError;
    }
    UInt32 room = *ioNumBytes;
    UInt32 n = UInt32(std::min<SInt64>(*ioNumPackets, table->size() - startPacket));
    SInt64 first = table->GetEntry(startPacket).mStartOffset;
    UInt32 fit = 0;
    // Adds packets while the end of the next one still fits. With sizes of 300, 200 and 400 and
    // room for 600 bytes, two fit: the third would end at 900.
    while (fit < n) {
        PacketTableEntry e = table->GetEntry(startPacket + fit);
        if (e.mStartOffset + e.mDataByteSize - first > room)
            break;
        ++fit;
    }
    // Not even the first packet fits. This is an error with both counts at zero, so that it can't
    // be taken for the end of the file.
    if (fit == 0) {
        *ioNumBytes = 0;
        *ioNumPackets = 0;
        return kAudioFileBadPropertySizeError;
    }
    *ioNumPackets = fit;
    return ReadVariablePackets(useCache, ioNumBytes, descriptions, startPacket, ioNumPackets, buffer);
}

// Reads the packets as one run of bytes, since neighbours in the table are neighbours in the file,
// and then describes those that arrived whole. With a null buffer it reads nothing and just fills
// in the descriptions.
OSStatus OXFAudioFile::ReadVariablePackets(bool useCache, UInt32* outNumBytes,
                                           AudioStreamPacketDescription* descriptions, SInt64 startPacket,
                                           UInt32* ioNumPackets, void* buffer)
{
    if (ioNumPackets == nullptr || *ioNumPackets == 0)
        return kAudioFileParamError;
    CompressedPacketTable* table = GetPacketTable();
    if (table == nullptr)
        return kAudioFileInvalidFileError;
    if (startPacket < 0 || startPacket >= table->size()) {
        if (outNumBytes != nullptr)
            *outNumBytes = 0;
        *ioNumPackets = 0;
        return kAudioFileEndOfFileError;
    }
    // The checks above make this at least 1, so the lookup of the last packet stays inside the
    // table.
    UInt32 n = UInt32(std::min<SInt64>(*ioNumPackets, table->size() - startPacket));
    PacketTableEntry first = table->GetEntry(startPacket);
    PacketTableEntry last = table->GetEntry(startPacket + n - 1);
    SInt64 span = last.mStartOffset + last.mDataByteSize - first.mStartOffset;
    // Byte counts are 32 bits wide in this interface, so a run of 4 GiB or more can't be reported
    // and is refused.
    if (span < 0 || span >= (SInt64(1) << 32))
        return kAudioFileParamError;
    UInt32 bytes = UInt32(span);
    OSStatus status = 0;
    if (buffer != nullptr) {
        status = ReadBytes(useCache, first.mStartOffset, &bytes, buffer);
        if (status != 0 && status != kAudioFileEndOfFileError) {
            if (outNumBytes != nullptr)
                *outNumBytes = 0;
            *ioNumPackets = 0;
            return status;
        }
    }
    UInt32 whole = 0;
    // After a short read the loop stops at the first packet whose bytes aren't all there. If sizes
    // of 300 and 200 were asked for and 400 bytes came, one packet is counted.
    for (; whole < n; ++whole) {
        PacketTableEntry e = table->GetEntry(startPacket + whole);
        SInt64 rel = e.mStartOffset - first.mStartOffset;
        if (rel + e.mDataByteSize > bytes)
            break;
        if (descriptions != nullptr) {
            // With a buffer the offsets count from its beginning. Without one they count from the
            // start of the audio data, as there is no buffer for them to refer to.
            descriptions[whole].mStartOffset = buffer != nullptr ? rel : e.mStartOffset;
            descriptions[whole].mVariableFramesInPacket = e.mVariableFramesInPacket;
            descriptions[whole].mDataByteSize = e.mDataByteSize;
        }
    }
    if (outNumBytes != nullptr)
        *outNumBytes = bytes;
    *ioNumPackets = whole;
    return status;
}

OSStatus OXFAudioFile::WritePackets(bool useCache, UInt32 numBytes, const AudioStreamPacketDescription* descriptions,
                                    SInt64 startPacket, UInt32* ioNumPackets, const void* buffer)
{
    // Tells UpdateSizes that the stored edit count has to go up.
    mPacketsWritten = true;
    if (mDataFormat.mBytesPerPacket != 0)
        return AudioFileObject::WritePackets(useCache, numBytes, descriptions, startPacket, ioNumPackets, buffer);
    return WriteVariablePackets(useCache, numBytes, descriptions, startPacket, ioNumPackets, buffer);
}

// Appends packets of varying size: bytes go to the file first, then entries to the packet table.
// Existing packets can't be overwritten, because a different size would shift those behind them.
OSStatus OXFAudioFile::WriteVariablePackets(bool useCache, UInt32 numBytes,
                                            const AudioStreamPacketDescription* descriptions, SInt64 startPacket,
                                            UInt32* ioNumPackets, const void* buffer)
{
    if (ioNumPackets == nullptr || buffer == nullptr)
        return kAudioFileParamError;
    CompressedPacketTable* table = GetPacketTable();
    SInt64 have = table != nullptr ? table->size() : 0;
    UInt32 n = *ioNumPackets;
    // Packets must follow directly on the last one in the table, so with 10 entries the start has
    // to be 10. A file without a table starts at 0.
    if (startPacket != have || descriptions == nullptr)
        return kAudioFileInvalidPacketOffsetError;
    for (UInt32 i = 0; i < n; ++i) {
        const AudioStreamPacketDescription& d = descriptions[i];
        // Checked for the whole batch before anything is written, so a bad description can't leave
        // half a batch behind. The sum is made in 64 bits, where a large offset plus a size
        // doesn't wrap.
        if (d.mStartOffset < 0 || UInt64(d.mStartOffset) + d.mDataByteSize > numBytes)
            return kAudioFileInvalidPacketOffsetError;
    }
    if (table == nullptr) {
        SetPacketTable(new CompressedPacketTable(mDataFormat.mFramesPerPacket));
        table = GetPacketTable();
    }
    SInt64 next = 0, startFrame = 0;
    // The new run begins where the last packet ends, in bytes and in frames. If the last entry has
    // offset 300, size 200 and start frame 1024 at 1024 frames a packet, the next packet gets
    // offset 500 and frame 2048.
    if (table->size() > 0) {
        PacketTableEntry lastEntry = table->GetEntry(table->size() - 1);
        next = lastEntry.mStartOffset + lastEntry.mDataByteSize;
        startFrame = lastEntry.mStartFrame +
                     (mDataFormat.mFramesPerPacket != 0 ? mDataFormat.mFramesPerPacket
                                                        : lastEntry.mVariableFramesInPacket);
    }
    const UInt8* bytes = static_cast<const UInt8*>(buffer);
    // Only packets whose bytes reached the file enter the packet table: a
    // failed write leaves the table and the counts at the last packet that
    // was written whole.
    UInt32 written = 0;
    SInt64 writtenBytes = 0;
    OSStatus status = 0;
    // Descriptions without gaps allow a single write for the batch. Otherwise packets are written
    // one by one, which leaves out the gaps and packs them closely in the file.
    if (PacketDescriptionsAreContiguous(n, descriptions)) {
        SInt64 span = n == 0 ? 0 : descriptions[n - 1].mStartOffset + descriptions[n - 1].mDataByteSize -
                                       descriptions[0].mStartOffset;
        UInt32 count = UInt32(span);
        status = n == 0 ? 0 : WriteBytes(useCache, next, &count, bytes + descriptions[0].mStartOffset);
        if (status == 0)
            written = n;
    } else {
        for (UInt32 i = 0; i < n; ++i) {
            UInt32 count = descriptions[i].mDataByteSize;
            status = WriteBytes(useCache, next + writtenBytes, &count, bytes + descriptions[i].mStartOffset);
            if (status != 0 || count != descriptions[i].mDataByteSize) {
                // A short write without an error code still has to stop the batch, so it gets one.
                if (status == 0)
                    status = kAudioFilePositionError;
                break;
            }
            writtenBytes += count;
            ++written;
        }
    }
    UInt32 largest = GetMaximumPacketSize();
    SInt64 frames = 0, offset = next;
    for (UInt32 i = 0; i < written; ++i) {
        const AudioStreamPacketDescription& d = descriptions[i];
        table->Append(PacketTableEntry{offset, d.mVariableFramesInPacket, d.mDataByteSize, startFrame + frames});
        offset += d.mDataByteSize;
        frames += mDataFormat.mFramesPerPacket != 0 ? mDataFormat.mFramesPerPacket : d.mVariableFramesInPacket;
        largest = std::max(largest, d.mDataByteSize);
    }
    mPacketCount = startPacket + written;
    SetMaximumPacketSize(largest);
    // A negative count means that none was known, so counting starts with this batch. Later
    // batches add to it.
    mValidFrames = mValidFrames < 0 ? frames : mValidFrames + frames;
    SetHeaderDirty(true);
    *ioNumPackets = written;

    return status;
}

// ---------------------------------------------------------------------------
// Properties

OSStatus OXFAudioFile::GetPropertyInfo(UInt32 property, UInt32* outSize, UInt32* outWritable)
{
    UInt32 size = 0, writable = 0;
    switch (property) {
    case kPropertyChunkIDs: {
        // The set counts a type once however many chunks have it: desc, free, data, free gives
        // three IDs, or 12 bytes.
        std::set<UInt32> types;
        for (const OXFChunkRecord& r : mChunks)
            types.insert(r.mType);
        size = UInt32(4 * types.size());
        break;
    }
    case kPropertyHash: size = 20; writable = 1; break;
    case kAudioFilePropertyPacketTableInfo: size = 16; writable = 1; break;
    case kPropertyReserveDuration: size = 8; writable = CanWriteFile() ? 1 : 0; break;
    default: return AudioFileObject::GetPropertyInfo(property, outSize, outWritable);
    }
    if (outSize != nullptr)
        *outSize = size;
    if (outWritable != nullptr)
        *outWritable = writable;
    return 0;
}

OSStatus OXFAudioFile::GetProperty(UInt32 property, UInt32* ioSize, void* data)
{
    switch (property) {
    case kPropertyChunkIDs: {
        std::set<UInt32> types;
        for (const OXFChunkRecord& r : mChunks)
            types.insert(r.mType);
        UInt32 room = *ioSize / 4, i = 0;
        // The set yields the IDs in ascending order, not in file order. A buffer that is too small
        // gets as many whole IDs as fit.
        for (UInt32 type : types) {
            if (i == room)
                break;
            std::memcpy(static_cast<UInt8*>(data) + 4 * i++, &type, 4);
        }
        return 0;
    }
    case kPropertyHash:
        if (*ioSize != 20)
            return kAudioFileBadPropertySizeError;
        return GetUserData(kOXFChunk_Hash, 0, ioSize, data);
    case kAudioFilePropertyPacketTableInfo: {
        if (*ioSize < 16)
            return kAudioFileBadPropertySizeError;
        AudioFilePacketTableInfo info{CurrentValidFrames(), UInt32(mPrimingFrames), UInt32(mRemainderFrames)};
        std::memcpy(data, &info, 16);
        *ioSize = 16;
        return 0;
    }
    case kPropertyReserveDuration:
        if (!CanWriteFile())
            return kAudioFileOperationNotSupportedError;
        if (*ioSize != 8)
            return kAudioFileBadPropertySizeError;
        std::memcpy(data, &mReserveDuration, 8);
        return 0;
    default: return AudioFileObject::GetProperty(property, ioSize, data);
    }
}

OSStatus OXFAudioFile::SetProperty(UInt32 property, UInt32 size, const void* data)
{
    switch (property) {
    case kPropertyHash:
        if (size != 20)
            return kAudioFileBadPropertySizeError;
        return SetUserData(kOXFChunk_Hash, 0, 20, data);
    case kAudioFilePropertyPacketTableInfo: {
        if (size < 16)
            return kAudioFileBadPropertySizeError;
        AudioFilePacketTableInfo info;
        std::memcpy(&info, data, 16);
        // The caller may share the frames out differently but not change their sum. With 2112
        // priming, 99712 valid and 576 remainder frames, a change to 1824, 100000 and 576 is
        // accepted, as both make 102400.
        if (info.mNumberValidFrames + info.mPrimingFrames + info.mRemainderFrames !=
            mPrimingFrames + CurrentValidFrames() + mRemainderFrames)
            return kAudioFileParamError;
        mValidFrames = info.mNumberValidFrames;
        mPrimingFrames = info.mPrimingFrames;
        mRemainderFrames = info.mRemainderFrames;
        // The new counts are in memory; marking the header dirty makes Close write them through
        // UpdateSizes.
        SetHeaderDirty(true);
        return 0;
    }
    case kPropertyReserveDuration: {
        // The reserve can be changed only before packets are in the table, as it decides where the
        // audio begins.
        if (!CanWriteFile() || (GetPacketTable() != nullptr && GetPacketTable()->size() > 0))
            return kAudioFileOperationNotSupportedError;
        if (size < 8)
            return kAudioFileBadPropertySizeError;
        Float64 value;
        std::memcpy(&value, data, 8);
        if (value == mReserveDuration)
            return 0;
        mReserveDuration = value;
        // Without clearing the kept value, ComputeAudioAlignment would return the old start.
        // Optimize then uses the new one to move the audio chunk.
        mAlignedAudioStart = 0;
        ComputeAudioAlignment();
        return Optimize();
    }
    default: return AudioFileObject::SetProperty(property, size, data);
    }
}

// A file without a cookie is reported as size 0 with success, so callers needn't treat it as an
// error. GetMagicCookieData does return an error in that case.
OSStatus OXFAudioFile::GetMagicCookieDataSize(UInt32* outSize, UInt32* outWritable)
{
    SInt64 size = 0;
    if (outWritable != nullptr)
        *outWritable = 1;
    if (outSize != nullptr)
        *outSize = GetChunkSize(kOXFChunk_Kuki, 0, &size) == 0 ? UInt32(size) : 0;
    return 0;
}

OSStatus OXFAudioFile::GetMagicCookieData(UInt32* ioSize, void* data)
{
    SInt64 size = 0;
    if (GetChunkSize(kOXFChunk_Kuki, 0, &size) != 0) {
        *ioSize = 0;
        return kAudioFileInvalidChunkError;
    }
    if (SInt64(*ioSize) < size)
        return kAudioFileBadPropertySizeError;
    // Answered here because ReadChunk refuses a size of zero, which is what a caller passes after
    // being told that the cookie is empty.
    if (size == 0) {
        *ioSize = 0;
        return 0;
    }
    return ReadChunk(kOXFChunk_Kuki, 0, ioSize, data);
}

// Stores the cookie, then uses it to complete the description and to find the layers of the
// format. The format services may know nothing about the cookie; that isn't an error, and the
// stored cookie stays.
OSStatus OXFAudioFile::SetMagicCookieData(UInt32 size, const void* data)
{
    OSStatus status = SetChunk(kOXFChunk_Kuki, size, data);
    if (status != 0)
        return status;
    // The cookie may complete the description.
    AudioStreamBasicDescription completed = mDataFormat;
    UInt32 formatSize = sizeof completed;
    // The call starts from the current description and changes it with the help of the cookie.
    // Doing this before the list query below lets that query start from the format as it now
    // stands.
    if (FormatServicesGetProperty(kFormatInfo, size, data, &formatSize, &completed) == 0)
        RewriteDescriptionChunk(completed);
    // A cookie of a layered format lists its layers: they are kept as the
    // file's format list, and the last (the base layer) is the data format
    // that the file takes at close.
    AudioFormatInfo info{};
    info.mASBD = mDataFormat;
    // The query borrows the caller's cookie bytes; they aren't copied into the structure.
    info.mMagicCookie = data;
    info.mMagicCookieSize = size;
    UInt32 listSize = 0;
    if (FormatServicesGetPropertyInfo(kFormatList, sizeof info, &info, &listSize) != 0)
        return 0;
    if (listSize < sizeof(AudioFormatListItem))
        return kAudioFileUnspecifiedError;
    std::vector<AudioFormatListItem> items(listSize / sizeof(AudioFormatListItem));
    listSize = UInt32(items.size() * sizeof(AudioFormatListItem));
    if (FormatServicesGetProperty(kFormatList, sizeof info, &info, &listSize, items.data()) != 0)
        return 0;
    size_t count = std::min<size_t>(items.size(), listSize / sizeof(AudioFormatListItem));
    if (count < 1)
        return kAudioFileUnspecifiedError;
    if (count > 1)
        SetFormatList(UInt32(count * sizeof(AudioFormatListItem)), items.data());
    // Kept apart from the current format. Close compares its sample rate with that of the data
    // format and converts the frame counts if they differ.
    mPendingDataFormat = items[count - 1].mASBD;
    return 0;
}

// A missing layout sets the size to 0 and also returns the error, unlike the cookie's size query.
OSStatus OXFAudioFile::GetChannelLayoutSize(UInt32* outSize, UInt32* outWritable)
{
    SInt64 size = 0;
    if (outWritable != nullptr)
        *outWritable = 1;
    OSStatus status = GetChunkSize(kOXFChunk_Chan, 0, &size);
    if (outSize != nullptr)
        *outSize = status == 0 ? UInt32(size) : 0;
    return status;
}

OSStatus OXFAudioFile::GetChannelLayout(UInt32* ioSize, AudioChannelLayout* layout)
{
    SInt64 size = 0;
    if (GetChunkSize(kOXFChunk_Chan, 0, &size) != 0) {
        *ioSize = 0;
        return kAudioFileInvalidChunkError;
    }
    // A layout has at least its three 4-byte fields ahead of the descriptions, so a chunk under 12
    // bytes can't be one.
    if (SInt64(*ioSize) < size || size < 12)
        return kAudioFileBadPropertySizeError;
    UInt32 count = UInt32(size);
    OSStatus status = ReadChunk(kOXFChunk_Chan, 0, &count, layout);
    if (status != 0)
        return status;
    // The file holds the layout in big-endian order, so it is converted in the caller's buffer
    // after reading.
    ChannelLayoutFromBigEndian(layout, count);
    *ioSize = UInt32(size);
    return 0;
}

OSStatus OXFAudioFile::SetChannelLayout(UInt32 size, const AudioChannelLayout* layout)
{
    if (layout == nullptr || size < 12)
        return kAudioFileParamError;
    // A layout is 12 bytes plus 20 for each description, so six descriptions need 132. The count
    // comes from the caller and is multiplied in 64 bits, or a large one could wrap and pass the
    // size check.
    UInt64 needed = 12 + UInt64(layout->mNumberChannelDescriptions) * 20;
    if (needed > size)
        return kAudioFileBadPropertySizeError;
    UInt32 channels = 0;
    UInt32 channelsSize = 4;
    OSStatus status = FormatServicesGetProperty(kChannelsForLayout, UInt32(needed), layout, &channelsSize, &channels);
    if (status != 0)
        return status;
    // The layout has to describe as many channels as the audio has, or it is refused before
    // anything is written.
    if (channels != mDataFormat.mChannelsPerFrame)
        return kAudioFileParamError;
    // The conversion to big-endian changes the bytes in place, so it works on a copy of the
    // caller's constant layout. Bytes beyond the needed size aren't stored.
    std::vector<UInt8> copy(static_cast<const UInt8*>(static_cast<const void*>(layout)),
                            static_cast<const UInt8*>(static_cast<const void*>(layout)) + needed);
    ChannelLayoutToBigEndian(reinterpret_cast<AudioChannelLayout*>(copy.data()));
    return SetChunk(kOXFChunk_Chan, UInt32(needed), copy.data());
}

OSStatus OXFAudioFile::GetFormatListInfo(UInt32& outSize, UInt32& outWritable)
{
    SInt64 size = 0;
    if (GetChunkSize(kOXFChunk_Ldsc, 0, &size) != 0)
        return AudioFileObject::GetFormatListInfo(outSize, outWritable);
    if (size % kOXFFormatRecordSize != 0)
        return kAudioFileInvalidChunkError;
    // Sizes are converted between the record in the file and the structure in memory, which are
    // laid out differently. The division leaves no rest, as that was checked above.
    outSize = UInt32(size / kOXFFormatRecordSize * sizeof(AudioFormatListItem));
    outWritable = 1;
    return 0;
}

OSStatus OXFAudioFile::GetFormatList(UInt32* ioSize, AudioFormatListItem* items)
{
    OXFChunkRecord* record = Find(kOXFChunk_Ldsc, 0);
    if (record == nullptr)
        return AudioFileObject::GetFormatList(ioSize, items);
    if (*ioSize < sizeof(AudioFormatListItem))
        return kAudioFileBadPropertySizeError;
    if ((record->mTotalSize - kOXFChunkHeaderSize) % kOXFFormatRecordSize != 0)
        return kAudioFileInvalidChunkError;
    std::memset(items, 0, *ioSize);
    std::vector<UInt8> data;
    OSStatus status = ReadWholeChunk(*record, data);
    if (status != 0)
        return status;
    // The number of items is limited by both the records that were read and the caller's room. The
    // rest of the buffer stays zeroed.
    size_t count = std::min<size_t>(data.size() / kOXFFormatRecordSize, *ioSize / sizeof(AudioFormatListItem));
    for (size_t i = 0; i < count; ++i)
        items[i] = oxf::ReadFormatRecord(data.data() + i * kOXFFormatRecordSize);
    *ioSize = UInt32(count * sizeof(AudioFormatListItem));
    return 0;
}

// Bytes beyond the last whole item are ignored by the division. The list replaces an existing one,
// and GetFormatList then prefers it to the answer of the base class.
OSStatus OXFAudioFile::SetFormatList(UInt32 size, const AudioFormatListItem* items)
{
    size_t count = size / sizeof(AudioFormatListItem);
    std::vector<UInt8> data(count * kOXFFormatRecordSize);
    for (size_t i = 0; i < count; ++i)
        oxf::WriteFormatRecord(items[i], data.data() + i * kOXFFormatRecordSize);
    return SetUserData(kOXFChunk_Ldsc, 0, UInt32(data.size()), data.data());
}

// ---- markers and regions ----

OSStatus OXFAudioFile::ReadStringTable(OXFStringTable& table)
{
    // Names of markers and regions live in one shared chunk. The error for a missing chunk is
    // taken by the readers as having no names, while the setters ignore it and start with an empty
    // table.
    OXFChunkRecord* record = Find(kOXFChunk_Strg, 0);
    if (record == nullptr)
        return kAudioFileInvalidChunkError;
    std::vector<UInt8> data;
    OSStatus status = ReadWholeChunk(*record, data);
    if (status == 0)
        table.Fill(data.data(), data.size());
    return status;
}

namespace {
// The name becomes a new string that isn't released here, so it passes to whoever receives the
// list. It is null when names aren't wanted or the ID has none.
void FillMarker(const oxf::Marker& m, const OXFStringTable* names, AudioFileMarker& out)
{
    std::memset(&out, 0, sizeof out);
    out.mFramePosition = m.mFramePosition;
    const std::string* name = names != nullptr ? names->Lookup(m.mMarkerID) : nullptr;
    out.mName = name != nullptr ? NewString(*name) : nullptr;
    out.mMarkerID = SInt32(m.mMarkerID);
    out.mSMPTETime.mHours = SInt8(m.mHours);
    out.mSMPTETime.mMinutes = m.mMinutes;
    out.mSMPTETime.mSeconds = m.mSeconds;
    out.mSMPTETime.mFrames = m.mFrames;
    out.mSMPTETime.mSubFrameSampleOffset = m.mSubFrameSampleOffset;
    out.mType = m.mType;
    out.mChannel = UInt16(m.mChannel);
}

// The reverse of FillMarker, but without the name: that goes into the string table under the
// marker's ID, which the caller sees to.
oxf::Marker StoredMarker(const AudioFileMarker& m)
{
    oxf::Marker out;
    out.mType = m.mType;
    out.mFramePosition = m.mFramePosition;
    out.mMarkerID = UInt32(m.mMarkerID);
    out.mHours = UInt8(m.mSMPTETime.mHours);
    out.mMinutes = m.mSMPTETime.mMinutes;
    out.mSeconds = m.mSMPTETime.mSeconds;
    out.mFrames = m.mSMPTETime.mFrames;
    out.mSubFrameSampleOffset = m.mSMPTETime.mSubFrameSampleOffset;
    out.mChannel = m.mChannel;
    return out;
}
} // namespace

// Converts as many markers as the caller's buffer holds behind the 8 bytes that open the list. A
// file without markers, or a buffer under 8 bytes, gives success with a size of zero.
OSStatus OXFAudioFile::ReadMarkers(UInt32* ioSize, AudioFileMarkerList* list, bool withNames)
{
    UInt32 given = *ioSize;
    *ioSize = 0;
    OXFChunkRecord* record = Find(kOXFChunk_Mark, 0);
    if (record == nullptr)
        return 0;
    std::vector<UInt8> data;
    OSStatus status = ReadWholeChunk(*record, data);
    if (status != 0)
        return status;
    oxf::MarkerChunk chunk = oxf::ReadMarkerChunk(data.data(), data.size());
    size_t count = given < 8 ? 0 : std::min<size_t>(chunk.mMarkers.size(), (given - 8) / sizeof(AudioFileMarker));
    if (given < 8)
        return 0;
    list->mSMPTE_TimeType = chunk.mSMPTETimeType;
    list->mNumberMarkers = UInt32(count);
    OXFStringTable names;
    // A string table that can't be read doesn't fail the call; the markers come back without
    // names.
    bool haveNames = withNames && ReadStringTable(names) == 0;
    for (size_t i = 0; i < count; ++i)
        FillMarker(chunk.mMarkers[i], haveNames ? &names : nullptr, list->mMarkers[i]);
    *ioSize = UInt32(8 + count * sizeof(AudioFileMarker));
    return 0;
}

OSStatus OXFAudioFile::GetMarkerListSize(UInt32* outSize, UInt32* outWritable)
{
    if (outWritable != nullptr)
        *outWritable = 1;
    UInt32 size = 0;
    if (OXFChunkRecord* record = Find(kOXFChunk_Mark, 0)) {
        std::vector<UInt8> data;
        OSStatus status = ReadWholeChunk(*record, data);
        if (status != 0)
            return status;
        // The size is worked out from the parsed markers and not from the chunk's size, since the
        // structure in memory differs from the stored form.
        size = UInt32(oxf::ReadMarkerChunk(data.data(), data.size()).mMarkers.size() * sizeof(AudioFileMarker) + 8);
    }
    if (outSize != nullptr)
        *outSize = size;
    return 0;
}

OSStatus OXFAudioFile::GetMarkerList(UInt32* ioSize, void* data)
{
    return ReadMarkers(ioSize, static_cast<AudioFileMarkerList*>(data), true);
}

OSStatus OXFAudioFile::SetMarkerList(UInt32 size, const void* data)
{
    if (data == nullptr || size < 8)
        return kAudioFileBadPropertySizeError;
    const auto* list = static_cast<const AudioFileMarkerList*>(data);
    OXFStringTable names;
    // The existing names are loaded first because the string chunk is replaced as a whole below.
    // Starting from an empty table would lose the names of the regions.
    ReadStringTable(names);
    size_t count = std::min<size_t>(list->mNumberMarkers, size / sizeof(AudioFileMarker));
    oxf::MarkerChunk chunk;
    chunk.mSMPTETimeType = list->mSMPTE_TimeType;
    for (size_t i = 0; i < count; ++i) {
        const AudioFileMarker& m = list->mMarkers[i];
        if (m.mName != nullptr)
            names.Set(UInt32(m.mMarkerID), UTF8Of(static_cast<PlStringRef>(m.mName)));
        chunk.mMarkers.push_back(StoredMarker(m));
    }
    std::vector<UInt8> strg = names.Serialize();
    // Names are stored before the markers that refer to them, and a failure here leaves the old
    // markers in place.
    OSStatus status = SetChunk(kOXFChunk_Strg, UInt32(strg.size()), strg.data());
    if (status != 0)
        return status;
    std::vector<UInt8> mark = oxf::WriteMarkerChunk(chunk);
    return SetChunk(kOXFChunk_Mark, UInt32(mark.size()), mark.data());
}

// Fills the caller's buffer with regions of different lengths, one behind the other. Each takes 24
// bytes plus its markers, so the next can be found only by adding up the sizes, and the list can't
// be indexed like an array.
OSStatus OXFAudioFile::ReadRegions(UInt32* ioSize, AudioFileRegionList* list, bool withNames)
{
    UInt32 given = *ioSize;
    *ioSize = 0;
    OXFChunkRecord* record = Find(kOXFChunk_Regn, 0);
    if (record == nullptr || given < 8)
        return 0;
    std::vector<UInt8> data;
    OSStatus status = ReadWholeChunk(*record, data);
    if (status != 0)
        return status;
    oxf::RegionChunk chunk = oxf::ReadRegionChunk(data.data(), data.size());
    OXFStringTable names;
    bool haveNames = withNames && ReadStringTable(names) == 0;
    list->mSMPTE_TimeType = chunk.mSMPTETimeType;
    UInt8* out = reinterpret_cast<UInt8*>(list);
    size_t pos = 8;
    UInt32 regions = 0;
    for (const oxf::Region& region : chunk.mRegions) {
        size_t bytes = 24 + sizeof(AudioFileMarker) * region.mMarkers.size();
        // A region that doesn't fit whole ends the loop, and the count written below covers just
        // those that were copied.
        if (pos + bytes > given)
            break;
        auto* r = reinterpret_cast<AudioFileRegion*>(out + pos);
        r->mRegionID = region.mRegionID;
        const std::string* name = haveNames ? names.Lookup(region.mRegionID) : nullptr;
        r->mName = name != nullptr ? NewString(*name) : nullptr;
        r->mFlags = region.mFlags;
        r->mNumberMarkers = UInt32(region.mMarkers.size());
        for (size_t i = 0; i < region.mMarkers.size(); ++i)
            FillMarker(region.mMarkers[i], haveNames ? &names : nullptr, r->mMarkers[i]);
        pos += bytes;
        ++regions;
    }
    list->mNumberRegions = regions;
    *ioSize = UInt32(pos);
    return 0;
}

OSStatus OXFAudioFile::GetRegionListSize(UInt32* outSize, UInt32* outWritable)
{
    if (outWritable != nullptr)
        *outWritable = 1;
    UInt32 size = 0;
    if (OXFChunkRecord* record = Find(kOXFChunk_Regn, 0)) {
        std::vector<UInt8> data;
        OSStatus status = ReadWholeChunk(*record, data);
        if (status != 0)
            return status;
        size = 8;
        // Adds the same 24 bytes plus markers for each region that ReadRegions will use, so a
        // buffer of this size holds the full list.
        for (const oxf::Region& r : oxf::ReadRegionChunk(data.data(), data.size()).mRegions)
            size += UInt32(24 + sizeof(AudioFileMarker) * r.mMarkers.size());
    }
    if (outSize != nullptr)
        *outSize = size;
    return 0;
}

OSStatus OXFAudioFile::GetRegionList(UInt32* ioSize, void* data)
{
    return ReadRegions(ioSize, static_cast<AudioFileRegionList*>(data), true);
}

// Walks the caller's regions by their lengths, collects region and marker names in the shared
// string table, then stores names and regions in that order. As with markers, the names already in
// the file are read first and kept.
OSStatus OXFAudioFile::SetRegionList(UInt32 size, const void* data)
{
    if (data == nullptr || size < 8)
        return kAudioFileBadPropertySizeError;
    const auto* list = static_cast<const AudioFileRegionList*>(data);
    OXFStringTable names;
    ReadStringTable(names);
    oxf::RegionChunk chunk;
    chunk.mSMPTETimeType = list->mSMPTE_TimeType;
    const UInt8* in = reinterpret_cast<const UInt8*>(list);
    size_t pos = 8;
    for (UInt32 n = 0; n < list->mNumberRegions; ++n) {
        // Regions are read only while they lie whole inside the given size.
        if (pos + 24 > size)
            break;
        const auto* r = reinterpret_cast<const AudioFileRegion*>(in + pos);
        size_t bytes = 24 + sizeof(AudioFileMarker) * size_t(r->mNumberMarkers);
        // The marker count comes from the caller's data, so it is bounded by the given size as
        // well. That way a product that wrapped in a narrow size_t couldn't pass the second check.
        if (r->mNumberMarkers > size / sizeof(AudioFileMarker) || pos + bytes > size)
            break;
        oxf::Region region;
        region.mRegionID = r->mRegionID;
        region.mFlags = r->mFlags;
        if (r->mName != nullptr)
            names.Set(r->mRegionID, UTF8Of(static_cast<PlStringRef>(r->mName)));
        for (UInt32 i = 0; i < r->mNumberMarkers; ++i) {
            if (r->mMarkers[i].mName != nullptr)
                names.Set(UInt32(r->mMarkers[i].mMarkerID), UTF8Of(static_cast<PlStringRef>(r->mMarkers[i].mName)));
            region.mMarkers.push_back(StoredMarker(r->mMarkers[i]));
        }
        chunk.mRegions.push_back(std::move(region));
        pos += bytes;
    }
    std::vector<UInt8> strg = names.Serialize();
    OSStatus status = SetChunk(kOXFChunk_Strg, UInt32(strg.size()), strg.data());
    if (status != 0)
        return status;
    std::vector<UInt8> regn = oxf::WriteRegionChunk(chunk);
    return SetChunk(kOXFChunk_Regn, UInt32(regn.size()), regn.data());
}

// ---- info, normalisation, loudness, source bit depth ----

OSStatus OXFAudioFile::GetInfoDictionarySize(UInt32* outSize, UInt32* outWritable)
{
    if (outSize != nullptr)
        *outSize = 8;
    if (outWritable != nullptr)
        *outWritable = 1;
    return 0;
}

OSStatus OXFAudioFile::GetInfoDictionary(PlMutableDictionaryRef info)
{
    // The pairs of the 'info' chunk, read as far as they lie whole inside it.
    OXFChunkRecord* record = Find(kOXFChunk_Info, 0);
    if (record == nullptr)
        return 0;
    std::vector<UInt8> data;
    OSStatus status = ReadWholeChunk(*record, data);
    if (status != 0)
        return status;
    if (data.size() < 4)
        return 0;
    // The chunk is a 4-byte count followed by pairs of zero-terminated strings, key then value.
    // The count is an upper limit: the loop also ends when the text runs out.
    UInt32 count = oxf::Get32(data.data());
    size_t pos = 4;
    // Takes one string and moves past its zero. With the pair title and Song behind the count, pos
    // goes from 4 to 10 and then to 15. It returns false when no closing zero is left, so a
    // cut-off string isn't used.
    auto next = [&](std::string& out) {
        if (pos >= data.size())
            return false;
        const void* zero = std::memchr(data.data() + pos, 0, data.size() - pos);
        if (zero == nullptr)
            return false;
        const char* start = reinterpret_cast<const char*>(data.data() + pos);
        out.assign(start, static_cast<const char*>(zero) - start);
        pos += out.size() + 1;
        return true;
    };
    for (UInt32 i = 0; i < count; ++i) {
        std::string key, value;
        if (!next(key) || !next(value))
            break;
        PlStringRef k = NewString(key), v = NewString(value);
        if (k != nullptr && v != nullptr)
            PlDictionarySetValue(info, k, v);
        // The dictionary was made with the type callbacks, or passed in by the caller, and the
        // loop keeps no use for its own references, so it gives them up whether or not the pair
        // was stored.
        if (k != nullptr)
            PlRelease(k);
        if (v != nullptr)
            PlRelease(v);
    }
    return 0;
}

// Writes the dictionary as the chunk that GetInfoDictionary reads. A null dictionary gives a chunk
// with a count of zero.
OSStatus OXFAudioFile::StoreInfoDictionary(PlDictionaryRef info)
{
    // The first 4 bytes are held free for the count, which is known only after pairs that aren't
    // strings on both sides have been left out.
    std::vector<UInt8> data(4);
    PlIndex count = info != nullptr ? PlDictionaryGetCount(info) : 0;
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    if (count > 0)
        PlDictionaryGetKeysAndValues(info, keys.data(), values.data());
    UInt32 pairs = 0;
    for (PlIndex i = 0; i < count; ++i) {
        if (PlGetTypeID(keys[size_t(i)]) != PlStringGetTypeID() || PlGetTypeID(values[size_t(i)]) != PlStringGetTypeID())
            continue;
        std::string k = UTF8Of(static_cast<PlStringRef>(keys[size_t(i)]));
        std::string v = UTF8Of(static_cast<PlStringRef>(values[size_t(i)]));
        data.insert(data.end(), k.begin(), k.end());
        data.push_back(0);
        data.insert(data.end(), v.begin(), v.end());
        data.push_back(0);
        ++pairs;
    }
    oxf::Put32(data.data(), pairs);
    // The old chunk is freed first so that its space can take the new one. Having no old chunk
    // isn't an error, so the status isn't looked at.
    RemoveUserData(kOXFChunk_Info, 0);
    return AddChunk(kOXFChunk_Info, UInt32(data.size()), data.data());
}

OSStatus OXFAudioFile::SetInfoDictionary(PlDictionaryRef info)
{
    return StoreInfoDictionary(info);
}

OSStatus OXFAudioFile::GetNormalizationDictionarySize(UInt32* outSize, UInt32* outWritable)
{
    if (outSize != nullptr)
        *outSize = 8;
    if (outWritable != nullptr)
        *outWritable = 1;
    return 0;
}

// The values have no chunk of their own: they are entries of the info dictionary, picked out by
// the keys of kLoudnessInfoKeys. If none of them is present the result is an error, though the
// file may hold other info.
OSStatus OXFAudioFile::GetNormalizationDictionary(PlMutableDictionaryRef out)
{
    PlMutableDictionaryRef info = PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks,
                                                            &kPlTypeDictionaryValueCallBacks);
    OSStatus status = GetInfoDictionary(info);
    bool found = false;
    if (status == 0) {
        for (const char* key : kLoudnessInfoKeys) {
            PlStringRef k = PlStringCreateWithCString(nullptr, key, kPlStringEncodingUTF8);
            const void* value = nullptr;
            if (PlDictionaryGetValueIfPresent(info, k, &value) && value != nullptr) {
                PlDictionarySetValue(out, k, value);
                found = true;
            }
            PlRelease(k);
        }
    }
    PlRelease(info);
    if (status != 0)
        return status;
    return found ? 0 : kAudioFileInvalidChunkError;
}

// An empty or null dictionary changes nothing. Otherwise new values replace those with the same
// key, and the whole info chunk is stored again; StoreInfoDictionary leaves out values that aren't
// strings.
OSStatus OXFAudioFile::SetNormalizationDictionary(PlDictionaryRef dictionary)
{
    if (dictionary == nullptr || PlDictionaryGetCount(dictionary) == 0)
        return 0;
    // The existing info entries are kept: the pairs are merged into them.
    PlMutableDictionaryRef info = PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks,
                                                            &kPlTypeDictionaryValueCallBacks);
    GetInfoDictionary(info);
    PlIndex count = PlDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    PlDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    for (PlIndex i = 0; i < count; ++i)
        PlDictionarySetValue(info, keys[size_t(i)], values[size_t(i)]);
    OSStatus status = StoreInfoDictionary(info);
    PlRelease(info);
    return status;
}

OSStatus OXFAudioFile::GetLoudnessInfo(UInt32* outSize, UInt32* outWritable)
{
    if (outSize != nullptr)
        *outSize = 8;
    if (outWritable != nullptr)
        *outWritable = 1;
    return 0;
}

// The chunk holds a serialized property list, which must turn out to be a dictionary. Its entries
// are added to the caller's dictionary, replacing those with equal keys.
OSStatus OXFAudioFile::GetLoudnessDictionary(PlMutableDictionaryRef out)
{
    OXFChunkRecord* record = Find(kOXFChunk_Loud, 0);
    if (record == nullptr)
        return kAudioFileInvalidChunkError;
    std::vector<UInt8> bytes;
    OSStatus status = ReadWholeChunk(*record, bytes);
    if (status != 0)
        return status;
    PlDataRef data = PlDataCreate(nullptr, bytes.data(), PlIndex(bytes.size()));
    PlPropertyListRef plist = PlPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    PlRelease(data);
    if (plist == nullptr)
        return kAudioFileInvalidChunkError;
    if (PlGetTypeID(plist) != PlDictionaryGetTypeID()) {
        PlRelease(plist);
        return kAudioFileInvalidChunkError;
    }
    auto dictionary = static_cast<PlDictionaryRef>(plist);
    PlIndex count = PlDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    PlDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    for (PlIndex i = 0; i < count; ++i)
        PlDictionarySetValue(out, keys[size_t(i)], values[size_t(i)]);
    PlRelease(plist);
    return 0;
}

// Stores the dictionary as an XML property list, the form that GetLoudnessDictionary parses. What
// can't be expressed that way gives no data and leaves the file unchanged.
OSStatus OXFAudioFile::SetLoudnessDictionary(PlDictionaryRef dictionary)
{
    if (dictionary == nullptr)
        return kAudioFileInvalidChunkError;
    PlDataRef data = PlPropertyListCreateXMLData(nullptr, dictionary);
    if (data == nullptr)
        return kAudioFileInvalidChunkError;
    OSStatus status = SetChunk(kOXFChunk_Loud, UInt32(PlDataGetLength(data)), PlDataGetBytePtr(data));
    PlRelease(data);
    return status;
}

// The format's own bit depth comes first, and the info entry is consulted only when that is zero.
// An unknown depth is 0 with success, not an error.
OSStatus OXFAudioFile::GetSourceBitDepth(SInt32* outDepth)
{
    UInt32 nlls = NLLSBitDepth(mDataFormat);
    if (nlls != 0) {
        *outDepth = SInt32(nlls);
        return 0;
    }
    *outDepth = 0;
    PlMutableDictionaryRef info = PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks,
                                                            &kPlTypeDictionaryValueCallBacks);
    if (GetInfoDictionary(info) == 0) {
        const void* value = nullptr;
        if (PlDictionaryGetValueIfPresent(info, kAFInfoDictionary_SourceBitDepth, &value) && value != nullptr &&
            PlGetTypeID(value) == PlStringGetTypeID())
            *outDepth = SourceBitDepthFromString(static_cast<PlStringRef>(value));
    }
    PlRelease(info);
    return 0;
}

OSStatus OXFAudioFile::SetSourceBitDepth(SInt32 depth)
{
    // Zero stands for unknown here, so there is nothing to store, and an entry that is already in
    // the file stays.
    if (depth == 0)
        return 0;
    PlMutableDictionaryRef info = PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks,
                                                            &kPlTypeDictionaryValueCallBacks);
    // Loaded first because the info chunk is stored as a whole: the other entries would be lost
    // otherwise.
    GetInfoDictionary(info);
    PlStringRef text = SourceBitDepthToString(depth);
    if (text == nullptr) {
        PlRelease(info);
        return kAudioFileUnspecifiedError;
    }
    PlDictionarySetValue(info, kAFInfoDictionary_SourceBitDepth, text);
    PlRelease(text);
    OSStatus status = StoreInfoDictionary(info);
    PlRelease(info);
    return status;
}

// With a packet table chunk the priming and remainder frames are left out. At 44100 Hz, 99712
// valid frames give about 2.26 seconds, while the 102400 frames of the packets would give 2.32. A
// sample rate that isn't positive gives 0, which avoids the division.
OSStatus OXFAudioFile::GetEstimatedDuration(Float64* outSeconds)
{
    *outSeconds = 0;
    if (mDataFormat.mSampleRate <= 0)
        return 0;
    if (Find(kOXFChunk_Pakt, 0) != nullptr)
        *outSeconds = double(CurrentValidFrames()) / mDataFormat.mSampleRate;
    else
        *outSeconds = double(mPacketCount) * mDataFormat.mFramesPerPacket / mDataFormat.mSampleRate;
    return 0;
}

// ---------------------------------------------------------------------------
// Format

bool OXFAudioFormat::ExtensionIsThisFormat(PlStringRef extension)
{
    return ExtensionInList(extension, kAcceptedExtensions, 2);
}

// Looks at the first four bytes alone. The version and the chunks are checked when ReadOXFHeader
// opens the file, so a match here doesn't mean that the file will open.
UInt32 OXFAudioFormat::FileDataIsThisFormat(UInt32 byteCount, const void* bytes)
{
    if (byteCount < 4 || bytes == nullptr)
        return kFormatDataIsNot;
    return oxf::Get32(static_cast<const UInt8*>(bytes)) == kOXFFileType ? kFormatDataIs : kFormatDataIsNot;
}

void OXFAudioFormat::GetExtensions(PlArrayRef* outArray) { *outArray = NewStringArray(kExtensions, 1); }
void OXFAudioFormat::GetTypeIdentifiers(PlArrayRef* outArray) { *outArray = NewStringArray(kTypeIdentifiers, 1); }
void OXFAudioFormat::GetMIMETypes(PlArrayRef* outArray) { *outArray = NewStringArray(kMIMETypes, 1); }

void OXFAudioFormat::GetFileTypeName(PlStringRef* outName)
{
    // The key doubles as the fallback name. It is retained so that the caller can release the
    // result the same way in both cases.
    PlStringRef key = PLSTR("OXF");
    PlDictionaryRef tables = GetLocalizationTables();
    if (tables == nullptr) {
        *outName = static_cast<PlStringRef>(PlRetain(key));
        return;
    }
    *outName = CopyLocalizedStringFromTable(key, PLSTR("AudioUnits"), tables, PLSTR("A file type name."));
}

OSStatus OXFAudioFormat::GetAvailableFormatIDs(UInt32* ioSize, UInt32* outFormatIDs)
{
    // Every format a converter reads or writes, once, in ascending order.
    std::vector<UInt32> ids;
    AddConverterFormatIDs(kDecodeFormatIDs, ids);
    AddConverterFormatIDs(kEncodeFormatIDs, ids);
    // unique drops only neighbours that are equal, so the list has to be sorted first. A format
    // that can be both decoded and encoded appears in both queries.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // An empty vector may have no storage to point to, so a valid address goes with the count of
    // zero.
    static const UInt32 kNone = 0;
    return AnswerUInt32List(ids.empty() ? &kNone : ids.data(), UInt32(ids.size()), ioSize, outFormatIDs);
}

OSStatus OXFAudioFormat::GetAvailableStreamDescriptions(UInt32 formatID, UInt32* ioSize,
                                                        AudioStreamBasicDescription* out)
{
    if (ioSize == nullptr)
        return kAudioFileParamError;
    // Sample rate, channel count and the byte sizes stay zero, as the list states which sample
    // layouts are possible and not one concrete stream.
    auto make = [](UInt32 flags, UInt32 bits) {
        AudioStreamBasicDescription d{};
        d.mFormatID = kAudioFormatLinearPCM;
        d.mFormatFlags = flags;
        d.mFramesPerPacket = 1;
        d.mBitsPerChannel = bits;
        return d;
    };
    if (formatID == kAudioFormatLinearPCM) {
        const AudioStreamBasicDescription list[] = {make(14, 8),  make(14, 16), make(14, 24), make(14, 32),
                                                    make(11, 32), make(11, 64), make(12, 16), make(12, 24),
                                                    make(12, 32), make(9, 32),  make(9, 64)};
        // The count must match the number of entries in the array above.
        return AnswerDescriptionList(list, 11, ioSize, out);
    }
    UInt32 size = 0;
    GetAvailableFormatIDs(&size, nullptr);
    std::vector<UInt32> ids(size / 4);
    GetAvailableFormatIDs(&size, ids.data());
    if (std::find(ids.begin(), ids.end(), formatID) != ids.end()) {
        // For a compressed format the ID is all that can be said in general, so the other fields
        // are zero.
        AudioStreamBasicDescription d{};
        d.mFormatID = formatID;
        return AnswerDescriptionList(&d, 1, ioSize, out);
    }
    *ioSize = 0;
    return kAudioFileUnsupportedDataFormatError;
}

// OXF has no file type codes to offer, which is reported as an empty list with success.
OSStatus OXFAudioFormat::GetFileTypeCodes(UInt32* ioSize, UInt32*)
{
    if (ioSize != nullptr)
        *ioSize = 0;
    return 0;
}
