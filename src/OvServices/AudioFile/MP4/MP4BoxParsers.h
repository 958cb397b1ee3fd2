// Box parsers of the MP4 family (MP4, M4A, M4B, 3GP, 3G2).
//
// Each parser reads one box through a DataSource, either borrowed (a file's
// source) or made over a memory block (a box copied into memory; positions
// are then positions in the block). A parser is built, Init() is called once
// and its results are read; container parsers list their children into an
// MP4BoxList. Every size, count and offset read from a box is checked
// against the box before it is used: no read leaves the box that holds it.
//
// What the file class and the stream parser use:
//   - BuildMP4BoxList / FindMP4Box / FindOrReadMP4Box: the box tree.
//   - MP4BoxParser_FileType, _Movie, _MovieHeader: brands, tracks, time scale.
//   - MP4Parser_PacketProvider: built over the in-memory copy of the first
//     sound 'trak' (MP4BoxParser_Movie::CopySoundTrack); yields the stream
//     description, magic cookie, channel layout, packet count, byte total,
//     largest packet, duration, every packet's offset and size (built lazily
//     chunk by chunk), the edit information as packet table information
//     (GetEditPacketTableInfo) and, through AddFragment, the packets of
//     movie fragments after those of the sample tables.
//   - MP4SampleDescription.h, MP4Metadata.h, MP4MovieTemplate.h and the
//     MP4MovieReader facade (MP4MovieReader.h) that ties them together.
//
// Statuses: -2 for a box of another type than the parser accepts, -1 for a
// header or body that cannot be used; the table statuses are those of the
// AudioFile interface ('chk?', 'wht?', 'pck?', '!siz').
#pragma once

#include "OvServices/AudioFile/CompressedPacketTable.h"
#include "OvServices/AudioFile/DataSource.h"

#include <Pellan/Pellan.h>
#include <Tonivex/AudioFile.h>

#include <cstdint>
#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

constexpr UInt32 MP4Type(const char (&s)[5])
{
    return (UInt32(UInt8(s[0])) << 24) | (UInt32(UInt8(s[1])) << 16) | (UInt32(UInt8(s[2])) << 8) |
           UInt32(UInt8(s[3]));
}

namespace mp4 {
inline UInt16 BE16(const void* p)
{
    const UInt8* b = static_cast<const UInt8*>(p);
    return UInt16((b[0] << 8) | b[1]);
}
inline UInt32 BE32(const void* p)
{
    const UInt8* b = static_cast<const UInt8*>(p);
    return (UInt32(b[0]) << 24) | (UInt32(b[1]) << 16) | (UInt32(b[2]) << 8) | UInt32(b[3]);
}
inline UInt64 BE64(const void* p)
{
    const UInt8* b = static_cast<const UInt8*>(p);
    return (UInt64(BE32(b)) << 32) | BE32(b + 4);
}
inline void PutBE16(void* p, UInt16 v)
{
    UInt8* b = static_cast<UInt8*>(p);
    b[0] = UInt8(v >> 8);
    b[1] = UInt8(v);
}
inline void PutBE32(void* p, UInt32 v)
{
    UInt8* b = static_cast<UInt8*>(p);
    b[0] = UInt8(v >> 24);
    b[1] = UInt8(v >> 16);
    b[2] = UInt8(v >> 8);
    b[3] = UInt8(v);
}
inline void PutBE64(void* p, UInt64 v)
{
    PutBE32(p, UInt32(v >> 32));
    PutBE32(static_cast<UInt8*>(p) + 4, UInt32(v));
}

// Reads exactly count bytes at an absolute position: the source's status on
// failure, kAudioFileEndOfFileError when fewer bytes came back.
OSStatus ReadExactly(DataSource* source, UInt64 position, UInt32 count, void* buffer);

// Nesting deeper than this is not listed (the walk would otherwise recurse
// once per 8 bytes of a hostile box).
constexpr int kMaxBoxDepth = 32;
// The largest box copied into memory as a whole ('trak', 'moof', 'traf').
constexpr UInt64 kMaxBoxCopySize = UInt64(1) << 30;
// The packets a provider accepts from sample tables and fragments together.
constexpr UInt64 kMaxPacketCount = UInt64(1) << 28;
// The packets of one track fragment taken from runs without per-sample
// records (every size from a default): nothing in the box bounds them.
constexpr UInt64 kMaxRecordlessPackets = UInt64(1) << 16;
// The packet lookups (offsets and descriptions asked of any provider) made
// on the calling thread so far: how a walk over the packets can be seen to
// stay in proportion to them.
UInt64 PacketLookups();
} // namespace mp4

// ------------------------------------------------------------ box lists

struct MP4BoxList;

struct MP4BoxEntry {
    UInt32 type = 0;
    UInt64 size = 0;   // header included, after the clamping of ReadHeader
    UInt64 offset = 0; // absolute position in the data source
    bool childrenListed = false;
    std::unique_ptr<MP4BoxList> children; // container types only
};

// Entries in file order; a deque so that entries stay put when the list grows.
struct MP4BoxList {
    std::deque<MP4BoxEntry> entries;
};

bool IsMP4ContainerType(UInt32 type);
OSStatus BuildMP4BoxList(DataSource* source, UInt64 start, UInt64 length, MP4BoxList& list, bool descend,
                         int depth);
MP4BoxEntry* FindMP4Box(MP4BoxList* list, UInt32 type, UInt32 index);
UInt32 CountMP4Boxes(const MP4BoxList* list, UInt32 type);
MP4BoxEntry* FindOrReadMP4Box(DataSource* source, UInt64 start, UInt32 type, UInt32 index, MP4BoxList& list);
// Lists are freed by their owner (unique_ptr); this frees one made by hand.
void FreeMP4BoxList(MP4BoxList* list);

// ------------------------------------------------------------ framework

class MP4BoxParser {
public:
    MP4BoxParser(DataSource* source, UInt64 boxOffset);
    MP4BoxParser(const void* block, UInt32 blockSize, UInt64 boxOffset);
    virtual ~MP4BoxParser();
    MP4BoxParser(const MP4BoxParser&) = delete;
    MP4BoxParser& operator=(const MP4BoxParser&) = delete;

    virtual OSStatus Init();
    virtual bool IsContainer() const { return false; }
    virtual OSStatus Parse() { return -1; }

    OSStatus ReadHeader();

    UInt32 GetType() const { return mType; }
    UInt64 GetSize() const { return mSize; }
    UInt64 GetOffset() const { return mOffset; }
    UInt32 GetHeaderSize() const { return mHeaderSize; }
    bool IsLargeSize() const { return mLargeSize; }
    const UInt8* GetExtendedType() const { return mExtendedType; }
    DataSource* GetDataSource() const { return mSource; }
    const UInt8* GetMemoryBlock() const { return mBlock; }
    UInt32 GetMemoryBlockSize() const { return mBlockSize; }
    UInt64 GetBoxEnd() const { return mOffset + mSize; }
    // Position of the payload (after the header).
    UInt64 GetPayloadStart() const { return mOffset + mHeaderSize; }

protected:
    // Reads count bytes at an absolute position that lie wholly inside the
    // box: -1 when they do not, else as mp4::ReadExactly.
    OSStatus ReadInBox(UInt64 position, UInt32 count, void* buffer) const;
    // A big-endian 32-bit value at a position inside the box, as ReadInBox;
    // out is set only when the read succeeds.
    OSStatus ReadBE32InBox(UInt64 position, UInt32& out) const;
    // Whether [position, position + count) lies inside the box.
    bool InBox(UInt64 position, UInt64 count) const;
    // The header, then -2 when the type is neither type nor otherType (a
    // type of 0 accepts any box).
    OSStatus ReadHeaderOfType(UInt32 type, UInt32 otherType = 0);

    bool mHeaderRead = false;
    DataSource* mSource;
    UInt64 mOffset;
    UInt32 mType = 0;
    UInt64 mSize = 0;
    bool mLargeSize = false;
    UInt32 mHeaderSize = 0;
    UInt8 mExtendedType[16] = {};
    const UInt8* mBlock = nullptr;
    UInt32 mBlockSize = 0;

private:
    std::unique_ptr<DataSource> mOwnedSource;
};

class MP4BoxParser_Full : public MP4BoxParser {
public:
    using MP4BoxParser::MP4BoxParser;
    OSStatus Init() override;
    UInt8 GetVersion() const { return mVersion; }
    UInt32 GetFlags() const { return (UInt32(mFlags[0]) << 16) | (UInt32(mFlags[1]) << 8) | mFlags[2]; }
    // Position of the payload of a full box (after version and flags).
    UInt64 GetFullPayloadStart() const { return mOffset + mHeaderSize + 4; }

protected:
    // Full-box header and a type check (-2 when the type is neither).
    OSStatus InitFull(UInt32 type, UInt32 otherType = 0);
    // The entry count at the start of the payload, lowered to the entries
    // of entrySize bytes that the rest of the box holds.
    OSStatus ReadBoundedEntryCount(UInt32 entrySize, UInt32& outCount) const;
    UInt8 mVersion = 0;
    UInt8 mFlags[3] = {};
};

// ------------------------------------------------------------ movie and tracks

class MP4BoxParser_FileType : public MP4BoxParser {
public:
    using MP4BoxParser::MP4BoxParser;
    OSStatus Init() override;
    UInt32 GetMajorBrand() const { return mMajorBrand; }
    UInt32 GetMinorVersion() const { return mMinorVersion; }
    UInt32 GetCompatibleBrandCount() const { return UInt32(mBrands.size()); }
    UInt32 GetCompatibleBrand(UInt32 index) const { return index < mBrands.size() ? mBrands[index] : 0; }

private:
    UInt32 mMajorBrand = 0;
    UInt32 mMinorVersion = 0;
    std::vector<UInt32> mBrands;
};

class MP4BoxParser_MovieHeader : public MP4BoxParser_Full {
public:
    using MP4BoxParser_Full::MP4BoxParser_Full;
    OSStatus Init() override;
    UInt32 GetTimeScale() const { return mTimeScale; }
    UInt64 GetDuration() const { return mDuration; }
    UInt64 GetCreationTime() const { return mCreationTime; }
    UInt64 GetModificationTime() const { return mModificationTime; }

protected:
    // The times and time scale of a header box of this layout ('mvhd' and
    // 'mdhd' start alike).
    OSStatus InitTimes(UInt32 type);

private:
    UInt64 mCreationTime = 0, mModificationTime = 0;
    UInt32 mTimeScale = 0;
    UInt64 mDuration = 0;
};

// The media header 'mdhd': the track's time scale and duration.
class MP4BoxParser_MediaHeader : public MP4BoxParser_MovieHeader {
public:
    using MP4BoxParser_MovieHeader::MP4BoxParser_MovieHeader;
    OSStatus Init() override { return InitTimes(MP4Type("mdhd")); }
};

class MP4BoxParser_TrackHeader : public MP4BoxParser_Full {
public:
    using MP4BoxParser_Full::MP4BoxParser_Full;
    OSStatus Init() override;
    UInt32 GetTrackID() const { return mTrackID; }

private:
    UInt32 mTrackID = 0;
};

class MP4BoxParser_HandlerReference : public MP4BoxParser_Full {
public:
    using MP4BoxParser_Full::MP4BoxParser_Full;
    OSStatus Init() override;
    UInt32 GetHandlerType() const { return mHandlerType; }

private:
    UInt32 mHandlerType = 0;
};

// The list handling shared by the container parsers: an owned list built by
// Parse, or an entry's children borrowed from an enclosing list.
class MP4ContainerList {
public:
    MP4ContainerList() : mOwned(new MP4BoxList), mList(mOwned.get()) {}
    explicit MP4ContainerList(MP4BoxList* borrowed) : mList(borrowed) {}
    bool OwnsList() const { return mOwned != nullptr; }
    MP4BoxList* List() const { return mList; }
    OSStatus Parse(MP4BoxParser& parser);

private:
    std::unique_ptr<MP4BoxList> mOwned;
    MP4BoxList* mList;
};

// What the parsers of the container boxes share: their list of children
// and an Init that checks the type and lists them.
class MP4BoxParser_Container : public MP4BoxParser {
public:
    using MP4BoxParser::MP4BoxParser;
    bool IsContainer() const override { return true; }
    OSStatus Parse() override { return mList.Parse(*this); }
    MP4BoxList* GetBoxList() const { return mList.List(); }

protected:
    // Over a data source, borrowing the children of an enclosing list's
    // entry (or, with none, building its own list).
    MP4BoxParser_Container(DataSource* source, UInt64 boxOffset, MP4BoxList* borrowedChildren);
    // The header, the type check (-2 for another type), then Parse.
    OSStatus InitContainer(UInt32 type);

    MP4ContainerList mList;
};

class MP4BoxParser_Movie : public MP4BoxParser_Container {
public:
    using MP4BoxParser_Container::MP4BoxParser_Container;
    OSStatus Init() override;

    UInt32 CountSoundTracks();
    // A new copy of the index-th sound track's whole 'trak' box (the caller
    // frees it with delete[]), or null.
    UInt8* CopySoundTrack(UInt32 index, UInt32& outSize);
    // The entry of the index-th sound track, or null.
    MP4BoxEntry* FindSoundTrack(UInt32 index);
    UInt32 CountUserData() const { return CountMP4Boxes(mList.List(), MP4Type("udta")); }
};

class MP4BoxParser_Track : public MP4BoxParser_Container {
public:
    // Over a data source, borrowing the children of an enclosing list's
    // entry (or, with none, building its own list).
    MP4BoxParser_Track(DataSource* source, UInt64 boxOffset, MP4BoxList* borrowedChildren);
    // Over memory: owns its list.
    MP4BoxParser_Track(const void* block, UInt32 blockSize, UInt64 boxOffset);
    OSStatus Init() override;

    UInt32 GetHandlerType();
    UInt32 GetTrackID();
    MP4BoxEntry* FindSampleTable();
    MP4BoxEntry* FindSampleTableBox(UInt32 type);
};

// ------------------------------------------------------------ sample tables

class MP4BoxParser_SampleSize : public MP4BoxParser_Full {
public:
    using MP4BoxParser_Full::MP4BoxParser_Full;
    OSStatus Init() override;
    UInt32 GetFieldSize() const { return mFieldSize == 0 ? 32 : mFieldSize; }
    UInt32 GetConstantSize() const { return mConstantSize; }
    UInt32 GetSampleCount() const { return mSampleCount; }
    OSStatus GetSampleSize(UInt32 index, UInt32& outSize) const;
    // Sum (64-bit) and largest of all sizes; unreadable sizes count 0.
    void SumAndMaximum(UInt64& outSum, UInt32& outMax) const;

private:
    UInt32 mFieldSize = 0; // 0 for 'stsz'
    UInt32 mConstantSize = 0;
    UInt32 mSampleCount = 0;
};

class MP4BoxParser_SampleToChunk : public MP4BoxParser_Full {
public:
    struct Entry {
        UInt32 firstChunk, samplesPerChunk, descriptionIndex;
    };
    using MP4BoxParser_Full::MP4BoxParser_Full;
    OSStatus Init() override;
    UInt32 GetEntryCount() const { return UInt32(mEntries.size()); }
    const Entry* GetEntries() const { return mEntries.data(); }
    // Samples of a chunk; entryIndex only moves forward over calls with
    // rising chunk indices.
    UInt32 SamplesInChunk(UInt64 chunk, UInt32& entryIndex) const;

private:
    std::vector<Entry> mEntries; // as many as the box holds
};

class MP4BoxParser_ChunkOffset : public MP4BoxParser_Full {
public:
    using MP4BoxParser_Full::MP4BoxParser_Full;
    OSStatus Init() override;
    UInt32 GetEntryCount() const { return mEntryCount; }
    OSStatus GetChunkOffset(UInt32 index, UInt64& outOffset) const;

private:
    UInt32 mEntryCount = 0; // as many as the box holds
    UInt32 mWidth = 4;
};

class MP4BoxParser_TimeToSample : public MP4BoxParser_Full {
public:
    using MP4BoxParser_Full::MP4BoxParser_Full;
    OSStatus Init() override;
    UInt32 GetEntryCount() const { return mEntryCount; }
    OSStatus GetEntry(UInt32 index, UInt32& outCount, UInt32& outDelta) const;
    // Sum of count x delta over the entries, at 64 bits.
    UInt64 GetTotalDuration() const;

private:
    UInt32 mEntryCount = 0; // as many as the box holds
};

// ------------------------------------------------------------ edit lists and roll groups

class MP4BoxParser_SampleToGroup : public MP4BoxParser_Full {
public:
    using MP4BoxParser_Full::MP4BoxParser_Full;
    OSStatus Init() override;
    UInt32 GetGroupingType() const { return mGroupingType; }
    UInt32 GetEntryCount() const { return mEntryCount; }

protected:
    UInt32 mGroupingType = 0;
    UInt32 mEntryCount = 0;
};

class MP4BoxParser_SampleToGroup_PR : public MP4BoxParser_SampleToGroup {
public:
    using MP4BoxParser_SampleToGroup::MP4BoxParser_SampleToGroup;
    OSStatus Init() override; // 'fail' unless the grouping type is 'roll'
};

class MP4BoxParser_SampleGroupDescription : public MP4BoxParser_Full {
public:
    using MP4BoxParser_Full::MP4BoxParser_Full;
    OSStatus Init() override;
    UInt32 GetGroupingType() const { return mGroupingType; }
    UInt32 GetEntryCount() const { return mEntryCount; }
    UInt32 GetDefaultLength() const { return mDefaultLength; }

protected:
    UInt32 mGroupingType = 0;
    UInt32 mEntryCount = 0;
    UInt32 mDefaultLength = 0;
};

class MP4BoxParser_SampleGroupDescription_PR : public MP4BoxParser_SampleGroupDescription {
public:
    using MP4BoxParser_SampleGroupDescription::MP4BoxParser_SampleGroupDescription;
    OSStatus Init() override;
    bool HasRollDistanceMinusOne() const;
};

struct MP4Edit {
    UInt64 segmentDuration;
    SInt64 mediaTime;
    SInt16 mediaRateInteger;
    SInt16 mediaRateFraction;
};

class MP4BoxParser_EditList : public MP4BoxParser_Full {
public:
    using MP4BoxParser_Full::MP4BoxParser_Full;
    OSStatus Init() override;
    UInt32 GetEntryCount() const { return mEntryCount; }
    bool ReadEdit(UInt32 index, MP4Edit& outEdit) const;

protected:
    UInt32 mEntryCount = 0;
};

class MP4BoxParser_EditList_PR : public MP4BoxParser_EditList {
public:
    using MP4BoxParser_EditList::MP4BoxParser_EditList;
    OSStatus Init() override; // 'fail' when edit 0 cannot be had
    UInt32 GetSegmentDuration() const { return mSegmentDuration; }
    SInt32 GetMediaTime() const { return mMediaTime; }
    SInt16 GetMediaRateInteger() const { return mRateInteger; }
    SInt16 GetMediaRateFraction() const { return mRateFraction; }

private:
    UInt32 mSegmentDuration = 0;
    SInt32 mMediaTime = 0;
    SInt16 mRateInteger = 0, mRateFraction = 0;
};

// ------------------------------------------------------------ movie fragments

class MP4BoxParser_MovieFragmentHeader : public MP4BoxParser_Full {
public:
    using MP4BoxParser_Full::MP4BoxParser_Full;
    OSStatus Init() override;
    UInt32 GetSequenceNumber() const { return mSequenceNumber; }

private:
    UInt32 mSequenceNumber = 0;
};

class MP4BoxParser_TrackFragmentHeader : public MP4BoxParser_Full {
public:
    using MP4BoxParser_Full::MP4BoxParser_Full;
    OSStatus Init() override;
    UInt32 GetTrackID() const { return mTrackID; }
    UInt64 GetBaseDataOffset() const { return mBaseDataOffset; }
    UInt32 GetSampleDescriptionIndex() const { return mSampleDescriptionIndex; }
    UInt32 GetDefaultSampleDuration() const { return mDefaultDuration; }
    UInt32 GetDefaultSampleSize() const { return mDefaultSize; }
    UInt32 GetDefaultSampleFlags() const { return mDefaultFlags; }
    bool HasDurations() const { return mHasDurations; }

private:
    UInt32 mTrackID = 0;
    UInt64 mBaseDataOffset = 0;
    UInt32 mSampleDescriptionIndex = 0xFFFFFFFF, mDefaultDuration = 0xFFFFFFFF, mDefaultSize = 0xFFFFFFFF,
           mDefaultFlags = 0xFFFFFFFF;
    bool mHasDurations = true;
};

class MP4BoxParser_TrackFragmentRun : public MP4BoxParser_Full {
public:
    using MP4BoxParser_Full::MP4BoxParser_Full;
    OSStatus Init() override;
    UInt32 GetSampleCount() const { return mSampleCount; }
    SInt32 GetDataOffset() const { return mDataOffset; }
    bool HasDataOffset() const { return (GetFlags() & 0x000001) != 0; }
    bool HasSampleSizes() const { return mHasSize; }
    UInt32 GetRecordSize() const { return mRecordSize; }
    UInt32 GetSampleSize(UInt32 index) const;

private:
    UInt64 mRecordStart = 0;
    UInt32 mRecordSize = 0;
    UInt32 mSampleCount = 0;
    SInt32 mDataOffset = -1;
    UInt32 mFirstSampleFlags = 0xFFFFFFFF;
    bool mHasDuration = false, mHasSize = false, mHasFlags = false, mHasCompositionOffset = false;
};

class MP4BoxParser_MovieFragment : public MP4BoxParser_Container {
public:
    using MP4BoxParser_Container::MP4BoxParser_Container;
    OSStatus Init() override;
    UInt32 GetSequenceNumber();
    UInt32 CountTrackFragments() const { return CountMP4Boxes(mList.List(), MP4Type("traf")); }
};

class MP4BoxParser_TrackFragment : public MP4BoxParser_Container {
public:
    MP4BoxParser_TrackFragment(DataSource* source, UInt64 boxOffset, MP4BoxList* borrowedChildren,
                               UInt64 defaultBaseOffset, UInt32 defaultSampleSize);
    MP4BoxParser_TrackFragment(const void* block, UInt32 blockSize, UInt64 boxOffset, UInt64 defaultBaseOffset,
                               UInt32 defaultSampleSize);
    virtual OSStatus InitWithFramesPerPacket(UInt32 framesPerPacket);

    UInt32 GetTrackID();
    UInt32 GetPacketCount();
    UInt64 GetByteTotal();
    UInt32 GetLargestPacket();
    OSStatus GetFragmentPacket(UInt32 index, AudioStreamPacketDescription& outPacket);

private:
    void ReadRuns();

    std::unique_ptr<CompressedPacketTable> mPacketTable;
    bool mRunsRead = false;
    UInt32 mPacketCount = 0;
    UInt64 mByteTotal = 0;
    UInt32 mLargestPacket = 0;
    UInt32 mDefaultSizeInUse = 0;
    UInt64 mDefaultBaseOffset;
    UInt32 mDefaultSampleSize;
};

// ------------------------------------------------------------ the packet provider

class MP4BoxParser_SampleDescription;

class MP4Parser_PacketProvider : public MP4BoxParser_Track {
public:
    // Over the in-memory copy of a 'trak' box (the block is not owned and
    // must outlive the provider).
    MP4Parser_PacketProvider(const void* block, UInt32 blockSize, UInt64 boxOffset);
    ~MP4Parser_PacketProvider() override;

    OSStatus Prepare();
    bool IsPrepared() const { return mPrepared; }

    OSStatus GetStreamDescription(AudioStreamBasicDescription& out);
    OSStatus GetMagicCookieSize(UInt32& outSize);
    OSStatus GetMagicCookie(void* buffer, UInt32& ioSize);
    OSStatus GetChannelLayoutSize(UInt32& outSize);
    OSStatus GetChannelLayout(void* buffer, UInt32& ioSize);
    // The layout's tag, or the preparation's failing status.
    UInt32 GetChannelLayoutTag();
    // The sample entry's other children (unretained; may be null).
    PlDictionaryRef GetExtensionDictionary() const { return mExtensionDictionary; }
    SInt32 GetSourceBitDepth() const { return mSourceBitDepth; }
    UInt32 GetConstantSampleSize() const { return mConstantSampleSize; }
    UInt64 GetDataStartOffset() const { return mDataStartOffset; }

    UInt32 GetPacketCount();
    UInt32 GetSampleTablePacketCount() const { return mPrepared ? mPacketCount : 0; }
    UInt64 GetTotalBytes();
    UInt32 GetMaximumPacketSize();
    double GetDuration();
    OSStatus GetPacketOffset(UInt32 index, UInt64& outOffset);
    OSStatus GetPacketDescription(UInt32 index, UInt32& outByteSize, UInt64& outOffset);
    OSStatus GetContiguousPackets(UInt32 first, UInt32 wanted, UInt32& outCount, UInt64& outBytes);
    OSStatus FindPacketAtOrAfterOffset(UInt64 offset, UInt32& ioIndex);
    OSStatus BuildPacketTable(UInt32 index);
    // Packets in the sample-table packet table so far.
    UInt32 GetBuiltPacketCount() const { return mPacketTable ? UInt32(mPacketTable->size()) : 0; }

    // Edit information (part of the preparation): false without it.
    bool HasEditInformation() const { return mEditSegmentDuration >= 0; }
    bool GetEditPacketTableInfo(AudioFilePacketTableInfo& out, UInt32 movieTimeScale);

    // Adds the packets of one 'traf' box at offset 0 of the block.
    void AddFragment(const void* block, UInt32 blockSize, UInt64 defaultBaseOffset);
    UInt32 GetFragmentPacketCount() const { return mFragmentPacketCount; }
    // The packets the provider takes from sample tables and fragments
    // together (mp4::kMaxPacketCount unless lowered); set before the first
    // Prepare, so that the sample tables' count is held to it too.
    void SetPacketLimit(UInt64 limit) { mPacketLimit = std::min(limit, mp4::kMaxPacketCount); }
    // The file's size and its media-data boxes (offset and whole size of
    // each), set before the first packet-table build: with them the build
    // checks every sample size against what its chunk and the file hold (see
    // BuildPacketTable). A stream sets them again as its media-data boxes
    // arrive (the end of the last as the size); chunks built before then
    // keep the checks they had.
    void SetMediaData(std::vector<std::pair<UInt64, UInt64>> boxes, UInt64 fileSize)
    {
        mMediaDataBoxes = std::move(boxes);
        mFileSize = fileSize;
    }

private:
    OSStatus PrepareOnce();
    void FindEdit();
    struct ChunkRoom {
        UInt64 end = UINT64_MAX; // where the chunk's bytes end at the latest
        bool known = false;      // end is the next chunk's start or its box's end
        bool boxEnd = false;     // end is its box's end
        bool boxStart = false;   // the chunk starts its box's payload
    };
    ChunkRoom RoomOfChunk(const MP4BoxParser_ChunkOffset& chunks, UInt32 chunk, UInt64 offset) const;
    bool ChunkFillsItsRoom(const MP4BoxParser_SampleToChunk& stsc, const MP4BoxParser_SampleSize& sizes,
                           const MP4BoxParser_ChunkOffset& chunks, UInt32 chunk, UInt32 firstSample,
                           UInt32 entry) const;
    UInt32 FindOversizeEntry(const MP4BoxParser_SampleSize& sizes, UInt32 firstSample, UInt32 samples,
                             UInt64 offset, const ChunkRoom& room) const;
    UInt64 PlaceAfterDamage(const MP4BoxParser_SampleSize& sizes, UInt32 index, UInt32 left, UInt64 start,
                            const ChunkRoom& room, bool laidBackToBack) const;

    bool mPrepared = false;
    UInt64 mDataStartOffset = 0;
    UInt32 mPacketCount = 0;
    UInt64 mSampleTableBytes = 0;
    UInt32 mSampleTableMaxPacket = 0;
    std::unique_ptr<CompressedPacketTable> mPacketTable;
    AudioStreamBasicDescription mFormat{};
    UInt32 mConstantSampleSize = 0;
    std::vector<UInt8> mChannelLayout;
    std::vector<UInt8> mMagicCookie;
    // Cursor of the packet-table build.
    UInt32 mCursorChunk = 0, mCursorEntry = 0, mCursorSample = 0;
    UInt64 mCursorByte = 0;
    // The damage checks (SetMediaData): the media-data boxes, the file's size
    // (0: unchecked), and the build's state: the end of the last chunk laid
    // out whole (0: none), whether the current chunk's remaining packets are
    // unplaceable, the largest intact packet so far, the damaged packets.
    std::vector<std::pair<UInt64, UInt64>> mMediaDataBoxes;
    UInt64 mFileSize = 0;
    UInt64 mPreviousChunkEnd = 0;
    bool mCursorLost = false;
    bool mCursorChunkDamaged = false;
    UInt32 mCursorOversize = UINT32_MAX; // the entry found to overfill its chunk
    UInt32 mLargestIntactPacket = 0;
    UInt32 mDamagedPackets = 0;
    UInt64 mDamagedBytes = 0; // the damaged entries' stated sizes
    SInt32 mEditMediaTime = 0;
    SInt64 mEditSegmentDuration = -1; // -1: no edit information
    UInt32 mMediaTimeScale = 0;       // the track's 'mdhd' time scale, 0 when unread
    SInt32 mSourceBitDepth = 0;
    PlDictionaryRef mExtensionDictionary = nullptr;

    UInt64 mPacketLimit = mp4::kMaxPacketCount;
    UInt32 mFragmentPacketCount = 0;
    UInt64 mFragmentBytes = 0;
    UInt32 mFragmentMaxPacket = 0;
    std::unique_ptr<CompressedPacketTable> mFragmentTable;
};
