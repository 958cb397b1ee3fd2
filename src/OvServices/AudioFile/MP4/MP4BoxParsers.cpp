// The box parser framework, the movie and track boxes, the sample tables and
// the packet provider, edit lists and roll groups, and movie fragments.
#include "MP4BoxParsers.h"

#include "MP4SampleDescription.h"
#include "OvServices/AudioFile/FileMetadata.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Reads MP4 boxes through a DataSource and turns a sound track's tables into a list of packets
// with offsets and sizes. A parser reads its header once, clips the box to the end of the source
// and keeps its field reads inside the box; a container also lists its children, which later
// lookups walk by type. The packet provider works on a block holding one track, prepares itself on
// the first query, and extends its packet table chunk by chunk from a saved cursor as higher
// indices are asked for. Packets of movie fragments go into a second table and are numbered after
// those of the sample tables.
constexpr OSStatus kWhat = kAudioFileUnspecifiedError;
constexpr OSStatus kChunk = kAudioFileInvalidChunkError;
constexpr OSStatus kPacket = kAudioFileInvalidPacketOffsetError;
constexpr OSStatus kFail = 0x6661696C; // 'fail'

// A type listed here has its payload walked as child boxes when a list is built with descend set.
// A type that is not listed stays a leaf: its entry has no children list, so a lookup below it
// finds nothing.
constexpr UInt32 kContainerTypes[] = {
    MP4Type("moov"), MP4Type("trak"), MP4Type("mdia"), MP4Type("minf"), MP4Type("dinf"), MP4Type("stbl"),
    MP4Type("edts"), MP4Type("udta"), MP4Type("meta"), MP4Type("ilst"), MP4Type("ipro"), MP4Type("sinf"),
    MP4Type("mvex"), MP4Type("moof"), MP4Type("traf"), MP4Type("mfra")};

// Bytes from a position to an end, 0 when the position is past it.
inline UInt64 Remaining(UInt64 position, UInt64 end) { return position < end ? end - position : 0; }

// The entry of a box met at a position while walking a list.
MP4BoxEntry EntryAt(const MP4BoxParser& header, UInt64 position)
{
    // The size is the one ReadHeader settled on, with a 64-bit size resolved and a size past the
    // source cut down, so offset plus size never reaches beyond the source.
    MP4BoxEntry entry;
    entry.type = header.GetType();
    entry.size = header.GetSize();
    entry.offset = position;
    return entry;
}

// What a parser of the box at an entry reads (through get), or 0 when there
// is no entry or the box cannot be used.
template <class Parser, class Value>
Value ValueOfBox(DataSource* source, const MP4BoxEntry* entry, Value (Parser::*get)() const)
{
    // The parser's Init checks the box type, so a missing box, a box of another type and a box too
    // short for its fields all give 0. Callers cannot tell these from a stored 0 and have to treat
    // 0 as "not known".
    if (entry == nullptr)
        return 0;
    Parser parser(source, entry->offset);
    return parser.Init() == 0 ? (parser.*get)() : 0;
}

// A sample-table box of either of two types (the first preferred).
MP4BoxEntry* FindEitherSampleTableBox(MP4BoxParser_Track& track, UInt32 type, UInt32 otherType)
{
    MP4BoxEntry* e = track.FindSampleTableBox(type);
    return e != nullptr ? e : track.FindSampleTableBox(otherType);
}

// Copies bytes a property holds into a caller's buffer of ioSize bytes.
OSStatus CopyPropertyBytes(const std::vector<UInt8>& bytes, void* buffer, UInt32& ioSize)
{
    // On failure ioSize keeps the caller's value; on success it shrinks to the bytes copied. An
    // empty property still needs a buffer that is not null.
    if (buffer == nullptr || ioSize < bytes.size())
        return kAudioFileBadPropertySizeError;
    if (!bytes.empty())
        std::memcpy(buffer, bytes.data(), bytes.size());
    ioSize = UInt32(bytes.size());
    return 0;
}

// The packets of a table from first (below end) that follow one another in
// the file, up to wanted of them, and their bytes. With overlapAllowed a
// packet may begin anywhere up to the end of the one before it; without, it
// must begin exactly there.
void CountContiguousPackets(const CompressedPacketTable& table, UInt32 first, SInt64 end, UInt32 wanted,
                            bool overlapAllowed, UInt32& outCount, UInt64& outBytes)
{
    // The first packet is counted without a test, so callers must handle a wanted count of 0
    // themselves. With packets at 100 (50 bytes), 150 (20 bytes) and 200, and three wanted, the
    // result is 2 packets and 70 bytes, because 200 lies past 170. Sizes are simply added, so
    // bytes shared by overlapping packets count twice.
    PacketTableEntry prev = table.GetEntry(first);
    UInt32 n = 1;
    UInt64 bytes = prev.mDataByteSize;
    while (n < wanted && SInt64(first) + n < end) {
        const PacketTableEntry next = table.GetEntry(first + n);
        const UInt64 at = UInt64(next.mStartOffset), after = UInt64(prev.mStartOffset) + prev.mDataByteSize;
        // A damaged packet has 0 bytes in the table, so the packet placed after it begins past its
        // end and the run stops there.
        if (overlapAllowed ? at > after : at != after)
            break;
        bytes += next.mDataByteSize;
        prev = next;
        ++n;
    }
    outCount = n;
    outBytes = bytes;
}

} // namespace

// ------------------------------------------------------------ helpers

OSStatus mp4::ReadExactly(DataSource* source, UInt64 position, UInt32 count, void* buffer)
{
    // A short read is turned into an end-of-file error, so success means that the whole buffer was
    // filled. A count of 0 succeeds without touching the source, but a null source fails even
    // then.
    if (source == nullptr)
        return -1;
    if (count == 0)
        return 0;
    // ReadBytes takes a signed position, so a larger unsigned one would arrive there as a negative
    // number.
    if (position > UInt64(INT64_MAX))
        return kAudioFilePositionError;
    UInt32 actual = 0;
    const OSStatus st = source->ReadBytes(kPosFromStart, SInt64(position), count, buffer, &actual);
    if (st != 0)
        return st;
    return actual == count ? 0 : kAudioFileEndOfFileError;
}

// ------------------------------------------------------------ box lists

bool IsMP4ContainerType(UInt32 type)
{
    for (UInt32 t : kContainerTypes)
        if (t == type)
            return true;
    return false;
}

// Lists the boxes between start and start + length and, with descend, the boxes inside containers
// by calling itself. A child is clipped to the end of the source and not to that of its parent; a
// child that reaches past the parent simply ends the walk of that level.
OSStatus BuildMP4BoxList(DataSource* source, UInt64 start, UInt64 length, MP4BoxList& list, bool descend,
                         int depth)
{
    if (depth > mp4::kMaxBoxDepth)
        return -1;
    // A length so large that the sum wraps is taken as "to the end of the address range"; the
    // header reads then stop the walk at the end of the source.
    const UInt64 end = start + length < start ? UINT64_MAX : start + length;
    UInt64 position = start;
    // The test on length keeps end - 8 from wrapping below zero. A remainder of 8 bytes or less
    // ends the level. The walk always advances, because ReadHeader refuses a box smaller than its
    // own header.
    while (length > 8 && position < end - 8) {
        MP4BoxParser header(source, position);
        // A bad first header gives -1 and a bad later one gives -2. In the second case the entries
        // found so far stay in the list for the caller to use.
        if (header.ReadHeader() != 0)
            return position == start ? -1 : -2;
        MP4BoxEntry entry = EntryAt(header, position);
        bool failed = false;
        if (descend && IsMP4ContainerType(entry.type) && position + header.GetHeaderSize() < end) {
            entry.children.reset(new MP4BoxList);
            const OSStatus st = BuildMP4BoxList(source, position + header.GetHeaderSize(),
                                                entry.size - header.GetHeaderSize(), *entry.children, descend,
                                                depth + 1);
            if (st == 0)
                entry.childrenListed = true;
            else
                failed = true;
        }
        // A container whose children could not all be read is still listed, with the children
        // found up to the failure and childrenListed left false. The level then stops but returns
        // 0, so damage deep inside a box does not make the lists above it fail.
        list.entries.push_back(std::move(entry));
        position += header.GetSize();
        if (position - start >= length || failed)
            return 0;
    }
    return 0;
}

// The index counts only boxes of the wanted type, from 0: in a list of 'trak', 'udta', 'trak',
// index 1 of 'trak' is the third entry. The result points into the list, which keeps ownership of
// it.
MP4BoxEntry* FindMP4Box(MP4BoxList* list, UInt32 type, UInt32 index)
{
    if (list == nullptr)
        return nullptr;
    for (MP4BoxEntry& e : list->entries)
        if (e.type == type) {
            if (index == 0)
                return &e;
            --index;
        }
    return nullptr;
}

UInt32 CountMP4Boxes(const MP4BoxList* list, UInt32 type)
{
    if (list == nullptr)
        return 0;
    UInt32 n = 0;
    for (const MP4BoxEntry& e : list->entries)
        n += e.type == type ? 1 : 0;
    return n;
}

// Uses the list as a cache of a flat walk. With one box of 32 bytes at 0 already listed, a request
// for another type reads on from 32 and adds each box it passes. No end is passed in, so the loop
// finishes with the wanted box or with the first header that cannot be read. Entries added here
// have no children.
MP4BoxEntry* FindOrReadMP4Box(DataSource* source, UInt64 start, UInt32 type, UInt32 index, MP4BoxList& list)
{
    if (MP4BoxEntry* e = FindMP4Box(&list, type, index))
        return e;
    UInt64 position = list.entries.empty() ? start : list.entries.back().offset + list.entries.back().size;
    for (;;) {
        MP4BoxParser header(source, position);
        if (header.ReadHeader() != 0)
            return nullptr;
        list.entries.push_back(EntryAt(header, position));
        position += header.GetSize();
        if (MP4BoxEntry* e = FindMP4Box(&list, type, index))
            return e;
    }
}

void FreeMP4BoxList(MP4BoxList* list) { delete list; }

// ------------------------------------------------------------ framework

MP4BoxParser::MP4BoxParser(DataSource* source, UInt64 boxOffset) : mSource(source), mOffset(boxOffset) {}

// The block is held by pointer and not copied here, so the caller must keep it alive as long as
// the parser. A null block leaves the source null, which makes ReadHeader fail. The box offset
// counts from the start of the block.
MP4BoxParser::MP4BoxParser(const void* block, UInt32 blockSize, UInt64 boxOffset)
    : mSource(nullptr), mOffset(boxOffset), mBlock(static_cast<const UInt8*>(block)), mBlockSize(blockSize)
{
    if (block != nullptr) {
        mOwnedSource.reset(new Buffer_DataSource(block, blockSize, 0));
        mSource = mOwnedSource.get();
    }
}

MP4BoxParser::~MP4BoxParser() = default;

OSStatus MP4BoxParser::Init() { return ReadHeader(); }

// Safe to call repeatedly: after a success later calls return at once, while a failure is not
// remembered and the next call reads again. That is why the header size is set back to 8 before
// the read.
OSStatus MP4BoxParser::ReadHeader()
{
    if (mHeaderRead)
        return 0;
    if (mSource == nullptr)
        return -1;
    UInt8 h[8];
    mHeaderSize = 8;
    OSStatus st = mp4::ReadExactly(mSource, mOffset, 8, h);
    if (st != 0)
        return st;
    mSize = mp4::BE32(h);
    mType = mp4::BE32(h + 4);
    // A 32-bit size of 1 says that the real size follows the type as 64 bits, which makes the
    // header 16 bytes long.
    if (mSize == 1) {
        st = mp4::ReadExactly(mSource, mOffset + 8, 8, h);
        if (st != 0)
            return st;
        mSize = mp4::BE64(h);
        mLargeSize = true;
        mHeaderSize = 16;
    }
    SInt64 sourceSize = 0;
    if (mSource->GetSize(sourceSize) != 0 || sourceSize < 0)
        return -1;
    const UInt64 total = UInt64(sourceSize);
    // Once sizes below the header are refused, subtracting the header size from the box size
    // cannot wrap, and a walk that adds box sizes always moves forward.
    if (mSize < mHeaderSize)
        return -1;
    if (mOffset > total || mHeaderSize > total - mOffset)
        return -1;
    // A box that claims more than the source holds is cut and not refused, so a truncated file can
    // still be read up to its end. A box of 500 bytes at 100 in a source of 400 becomes 300 bytes
    // long.
    if (mSize > total - mOffset)
        mSize = total - mOffset;
    if (mType == MP4Type("uuid")) {
        // The 16 bytes of extended type are counted as part of the header, so the payload of such
        // a box starts after them.
        if (mSize < UInt64(mHeaderSize) + 16)
            return -1;
        st = mp4::ReadExactly(mSource, mOffset + mHeaderSize, 16, mExtendedType);
        if (st != 0)
            return st;
        mHeaderSize += 16;
    }
    mHeaderRead = true;
    return 0;
}

// The count is compared with the room left and not added to the position, so a huge count from the
// file cannot wrap around and pass the test.
bool MP4BoxParser::InBox(UInt64 position, UInt64 count) const
{
    const UInt64 end = GetBoxEnd();
    return position >= mOffset && position <= end && count <= end - position;
}

OSStatus MP4BoxParser::ReadInBox(UInt64 position, UInt32 count, void* buffer) const
{
    if (!InBox(position, count))
        return -1;
    return mp4::ReadExactly(mSource, position, count, buffer);
}

// The output is written only on success. Parsers of optional fields depend on this: a field that
// cannot be read keeps its default.
OSStatus MP4BoxParser::ReadBE32InBox(UInt64 position, UInt32& out) const
{
    UInt8 b[4];
    const OSStatus st = ReadInBox(position, 4, b);
    if (st == 0)
        out = mp4::BE32(b);
    return st;
}

// A type of 0 accepts any box, and a second type of 0 means that there is no alternative. A
// mismatch gives -2, apart from the -1 of a header that cannot be used.
OSStatus MP4BoxParser::ReadHeaderOfType(UInt32 type, UInt32 otherType)
{
    const OSStatus st = ReadHeader();
    if (st != 0)
        return st;
    if (type != 0 && mType != type && (otherType == 0 || mType != otherType))
        return -2;
    return 0;
}

OSStatus MP4BoxParser_Full::Init() { return InitFull(0); }

// Reads the version byte and the three flag bytes that follow the header of a full box. They have
// to be read before any payload field, because the version and flags decide the layout of what
// follows.
OSStatus MP4BoxParser_Full::InitFull(UInt32 type, UInt32 otherType)
{
    OSStatus st = ReadHeaderOfType(type, otherType);
    if (st != 0)
        return st;
    UInt8 vf[4];
    st = ReadInBox(mOffset + mHeaderSize, 4, vf);
    if (st != 0)
        return st;
    mVersion = vf[0];
    std::memcpy(mFlags, vf + 1, 3);
    return 0;
}

// Cuts the stored entry count to the number of whole entries that fit between the count and the
// end of the box. A count of 1000 with 120 bytes of 12-byte entries becomes 10. Callers size their
// memory and loops by the result, so a false count in the file cannot inflate them.
OSStatus MP4BoxParser_Full::ReadBoundedEntryCount(UInt32 entrySize, UInt32& outCount) const
{
    UInt32 count = 0;
    const OSStatus st = ReadBE32InBox(GetFullPayloadStart(), count);
    if (st != 0)
        return st;
    const UInt64 room = Remaining(GetFullPayloadStart() + 4, GetBoxEnd()) / entrySize;
    outCount = UInt32(std::min<UInt64>(count, room));
    return 0;
}

// ------------------------------------------------------------ movie and tracks

OSStatus MP4BoxParser_FileType::Init()
{
    OSStatus st = ReadHeaderOfType(MP4Type("ftyp"));
    if (st != 0)
        return st;
    // With an 8-byte header the brands start at byte 16, so 20 bytes is the least that holds one
    // brand.
    if (mSize < 20 || mSize > 128)
        return -1;
    UInt8 b[8];
    st = ReadInBox(mOffset + mHeaderSize, 8, b);
    if (st != 0)
        return st;
    mMajorBrand = mp4::BE32(b);
    mMinorVersion = mp4::BE32(b + 4);
    // The brands run from after the minor version to the end of the box.
    const UInt64 brandStart = mOffset + mHeaderSize + 8;
    const UInt32 count = UInt32(Remaining(brandStart, GetBoxEnd()) / 4);
    if (count == 0)
        return st;
    // The local buffer holds 20 brands of 4 bytes. A box of 96 bytes has (96 - 16) / 4 = 20 and
    // just fits; one of 128 bytes passes the size test above but has 28 and is refused here.
    if (count > 20)
        return -1;
    UInt8 raw[80];
    st = ReadInBox(brandStart, count * 4, raw);
    if (st != 0)
        return st;
    mBrands.resize(count);
    for (UInt32 i = 0; i < count; ++i)
        mBrands[i] = mp4::BE32(raw + 4 * i);
    return 0;
}

OSStatus MP4BoxParser_MovieHeader::Init() { return InitTimes(MP4Type("mvhd")); }

// Version 1 stores two 64-bit times, a 32-bit time scale and a 64-bit duration, 28 of the 32 bytes
// read. Other versions store four 32-bit fields, 16 bytes. The box type is a parameter, so the
// same layout can be read from a box of another type.
OSStatus MP4BoxParser_MovieHeader::InitTimes(UInt32 type)
{
    OSStatus st = InitFull(type);
    if (st != 0)
        return st;
    UInt8 b[32];
    const UInt32 n = mVersion == 1 ? 32 : 16;
    st = ReadInBox(GetFullPayloadStart(), n, b);
    if (st != 0)
        return st;
    if (mVersion == 1) {
        mCreationTime = mp4::BE64(b);
        mModificationTime = mp4::BE64(b + 8);
        mTimeScale = mp4::BE32(b + 16);
        mDuration = mp4::BE64(b + 20);
    } else {
        mCreationTime = mp4::BE32(b);
        mModificationTime = mp4::BE32(b + 4);
        mTimeScale = mp4::BE32(b + 8);
        mDuration = mp4::BE32(b + 12);
    }
    return 0;
}

OSStatus MP4BoxParser_TrackHeader::Init()
{
    OSStatus st = InitFull(MP4Type("tkhd"));
    if (st != 0)
        return st;
    if (mVersion > 1)
        return -1;
    // The track ID follows the version and flags (4 bytes) and two times: 4 + 8 + 8 = 20 with
    // 64-bit times in version 1, 4 + 4 + 4 = 12 in version 0.
    return ReadBE32InBox(mOffset + mHeaderSize + (mVersion == 1 ? 20 : 12), mTrackID);
}

OSStatus MP4BoxParser_HandlerReference::Init()
{
    const OSStatus st = InitFull(MP4Type("hdlr"));
    if (st != 0)
        return st;
    // The handler type comes after the version and flags and one more 4-byte field, hence 8 bytes
    // past the header.
    return ReadBE32InBox(mOffset + mHeaderSize + 8, mHandlerType);
}

// A borrowed list was filled by its lender and is used as it stands. An own list is cleared first,
// so parsing again does not list the children twice.
OSStatus MP4ContainerList::Parse(MP4BoxParser& parser)
{
    if (!OwnsList())
        return 0;
    mOwned->entries.clear();
    return BuildMP4BoxList(parser.GetDataSource(), parser.GetPayloadStart(),
                           parser.GetSize() - parser.GetHeaderSize(), *mOwned, true, 0);
}

MP4BoxParser_Container::MP4BoxParser_Container(DataSource* source, UInt64 boxOffset,
                                               MP4BoxList* borrowedChildren)
    : MP4BoxParser(source, boxOffset), mList(borrowedChildren)
{
    // Without children from a parent's list the parser gets a list of its own, which Parse fills
    // when the box is initialised.
    if (borrowedChildren == nullptr)
        mList = MP4ContainerList();
}

OSStatus MP4BoxParser_Container::InitContainer(UInt32 type)
{
    const OSStatus st = ReadHeaderOfType(type);
    return st != 0 ? st : Parse();
}

OSStatus MP4BoxParser_Movie::Init() { return InitContainer(MP4Type("moov")); }

// The index counts only tracks whose handler is 'soun': with a video track and two sound tracks
// after it, index 1 is the third 'trak'. Each track parser borrows the children already listed
// under the entry, so the tree is not read again.
MP4BoxEntry* MP4BoxParser_Movie::FindSoundTrack(UInt32 index)
{
    MP4BoxList* list = mList.List();
    if (list == nullptr)
        return nullptr;
    for (MP4BoxEntry& e : list->entries) {
        if (e.type != MP4Type("trak"))
            continue;
        MP4BoxParser_Track track(mSource, e.offset, e.children.get());
        if (track.Init() != 0 || e.children == nullptr || track.GetHandlerType() != MP4Type("soun"))
            continue;
        if (index == 0)
            return &e;
        --index;
    }
    return nullptr;
}

// Each step searches from the first track again, so the cost grows with the square of the number
// of tracks.
UInt32 MP4BoxParser_Movie::CountSoundTracks()
{
    UInt32 n = 0;
    while (FindSoundTrack(n) != nullptr)
        ++n;
    return n;
}

// The caller owns the returned block and must free it with delete[]. It starts with the header of
// the 'trak' box, so a parser can be built on it with a box offset of 0. The size is checked
// against the limit before the allocation, and outSize is written only on success.
UInt8* MP4BoxParser_Movie::CopySoundTrack(UInt32 index, UInt32& outSize)
{
    MP4BoxEntry* e = FindSoundTrack(index);
    if (e == nullptr)
        return nullptr;
    MP4BoxParser_Track track(mSource, e->offset, e->children.get());
    if (track.Init() != 0 || track.GetSize() > mp4::kMaxBoxCopySize)
        return nullptr;
    const UInt32 size = UInt32(track.GetSize());
    UInt8* block = new UInt8[size]();
    if (mp4::ReadExactly(mSource, e->offset, size, block) != 0) {
        delete[] block;
        return nullptr;
    }
    outSize = size;
    return block;
}

MP4BoxParser_Track::MP4BoxParser_Track(DataSource* source, UInt64 boxOffset, MP4BoxList* borrowedChildren)
    : MP4BoxParser_Container(source, boxOffset, borrowedChildren)
{
}

MP4BoxParser_Track::MP4BoxParser_Track(const void* block, UInt32 blockSize, UInt64 boxOffset)
    : MP4BoxParser_Container(block, blockSize, boxOffset)
{
}

OSStatus MP4BoxParser_Track::Init() { return InitContainer(MP4Type("trak")); }

UInt32 MP4BoxParser_Track::GetHandlerType()
{
    MP4BoxEntry* mdia = FindMP4Box(mList.List(), MP4Type("mdia"), 0);
    if (mdia == nullptr || mdia->children == nullptr)
        return 0;
    return ValueOfBox(mSource, FindMP4Box(mdia->children.get(), MP4Type("hdlr"), 0),
                      &MP4BoxParser_HandlerReference::GetHandlerType);
}

UInt32 MP4BoxParser_Track::GetTrackID()
{
    return ValueOfBox(mSource, FindMP4Box(mList.List(), MP4Type("tkhd"), 0), &MP4BoxParser_TrackHeader::GetTrackID);
}

// Goes down through the first 'mdia' and the first 'minf' to the 'stbl'. Each level is tested for
// a children list as well as for the box, since an entry with an empty payload has none.
MP4BoxEntry* MP4BoxParser_Track::FindSampleTable()
{
    MP4BoxEntry* mdia = FindMP4Box(mList.List(), MP4Type("mdia"), 0);
    if (mdia == nullptr || mdia->children == nullptr)
        return nullptr;
    MP4BoxEntry* minf = FindMP4Box(mdia->children.get(), MP4Type("minf"), 0);
    if (minf == nullptr || minf->children == nullptr)
        return nullptr;
    return FindMP4Box(minf->children.get(), MP4Type("stbl"), 0);
}

MP4BoxEntry* MP4BoxParser_Track::FindSampleTableBox(UInt32 type)
{
    MP4BoxEntry* stbl = FindSampleTable();
    if (stbl == nullptr || stbl->children == nullptr)
        return nullptr;
    return FindMP4Box(stbl->children.get(), type, 0);
}

// ------------------------------------------------------------ sample tables

OSStatus MP4BoxParser_SampleSize::Init()
{
    OSStatus st = InitFull(MP4Type("stsz"), MP4Type("stz2"));
    if (st != 0)
        return st;
    UInt8 b[8];
    st = ReadInBox(GetFullPayloadStart(), 8, b);
    if (st != 0)
        return st;
    // A table of individual sizes must lie wholly inside the box: 1000 samples need 2000 bytes in
    // 'stz2' and 4000 in 'stsz'. With a constant size there is no table to test the count against,
    // so PrepareOnce bounds it by what the chunks can place.
    mSampleCount = mp4::BE32(b + 4);
    const UInt64 tableBytes = Remaining(GetFullPayloadStart() + 8, GetBoxEnd());
    if (mType == MP4Type("stz2")) {
        // The field size is the last byte of the first 32-bit word. Only 16-bit fields are
        // accepted.
        mFieldSize = b[3];
        if (mFieldSize != 16 || mSampleCount > tableBytes / 2)
            return kWhat;
    } else {
        mConstantSize = mp4::BE32(b);
        if (mConstantSize == 0 && mSampleCount > tableBytes / 4)
            return kWhat;
    }
    return 0;
}

OSStatus MP4BoxParser_SampleSize::GetSampleSize(UInt32 index, UInt32& outSize) const
{
    if (index >= mSampleCount)
        return kWhat;
    if (mConstantSize != 0) {
        outSize = mConstantSize;
        return 0;
    }
    const UInt32 width = GetFieldSize() / 8;
    UInt8 b[4];
    const OSStatus st = ReadInBox(GetFullPayloadStart() + 8 + UInt64(index) * width, width, b);
    if (st != 0)
        return st;
    outSize = width == 2 ? mp4::BE16(b) : mp4::BE32(b);
    return 0;
}

void MP4BoxParser_SampleSize::SumAndMaximum(UInt64& outSum, UInt32& outMax) const
{
    outSum = 0;
    outMax = 0;
    if (mConstantSize != 0) {
        outSum = UInt64(mConstantSize) * mSampleCount;
        outMax = mSampleCount != 0 ? mConstantSize : 0;
        return;
    }
    const UInt32 width = GetFieldSize() / 8;
    // Read the table in pieces rather than one size at a time.
    UInt8 chunk[4096];
    // One piece holds 1024 sizes of 4 bytes or 2048 of 2 bytes. A piece that cannot be read is
    // passed over and adds nothing to the sum or the maximum, and the loop still moves on.
    const UInt32 perPiece = sizeof(chunk) / width;
    for (UInt32 i = 0; i < mSampleCount;) {
        const UInt32 n = std::min(perPiece, mSampleCount - i);
        if (ReadInBox(GetFullPayloadStart() + 8 + UInt64(i) * width, n * width, chunk) == 0) {
            for (UInt32 k = 0; k < n; ++k) {
                const UInt32 s = width == 2 ? mp4::BE16(chunk + 2 * k) : mp4::BE32(chunk + 4 * k);
                outSum += s;
                outMax = std::max(outMax, s);
            }
        }
        i += n;
    }
}

OSStatus MP4BoxParser_SampleToChunk::Init()
{
    OSStatus st = InitFull(MP4Type("stsc"));
    if (st != 0)
        return st;
    UInt32 count = 0;
    st = ReadBoundedEntryCount(12, count);
    if (st != 0)
        return st;
    std::vector<UInt8> raw(size_t(count) * 12);
    st = ReadInBox(GetFullPayloadStart() + 4, UInt32(raw.size()), raw.data());
    if (st != 0)
        return st;
    mEntries.resize(count);
    for (UInt32 i = 0; i < count; ++i)
        mEntries[i] = {mp4::BE32(&raw[12 * i]), mp4::BE32(&raw[12 * i + 4]), mp4::BE32(&raw[12 * i + 8])};
    return 0;
}

// The chunk counts from 0 and the table's first chunks from 1. With entries starting at chunk 1
// (10 samples) and chunk 5 (4 samples), chunk 3 gives 10 and chunk 4 gives 4. The entry index is
// the caller's cursor and moves only forward, so chunks must be asked for in rising order; a pass
// over all of them then walks the table once.
UInt32 MP4BoxParser_SampleToChunk::SamplesInChunk(UInt64 chunk, UInt32& entryIndex) const
{
    const UInt32 n = GetEntryCount();
    if (n == 0)
        return 0;
    if (entryIndex >= n)
        entryIndex = n - 1;
    // An entry governs the chunks from its first chunk (counted from 1) to
    // the next entry's first chunk.
    while (entryIndex + 1 < n && SInt64(chunk) >= SInt64(mEntries[entryIndex + 1].firstChunk) - 1)
        ++entryIndex;
    // A chunk before the one where the current entry starts has no samples. This covers a table
    // whose first entry begins later than chunk 1.
    if (SInt64(chunk) < SInt64(mEntries[entryIndex].firstChunk) - 1)
        return 0;
    return mEntries[entryIndex].samplesPerChunk;
}

OSStatus MP4BoxParser_ChunkOffset::Init()
{
    OSStatus st = InitFull(MP4Type("stco"), MP4Type("co64"));
    if (st != 0)
        return st;
    // The width must be known before the count is read, since the count is cut to the entries of
    // that width that fit in the box.
    mWidth = mType == MP4Type("co64") ? 8 : 4;
    return ReadBoundedEntryCount(mWidth, mEntryCount);
}

OSStatus MP4BoxParser_ChunkOffset::GetChunkOffset(UInt32 index, UInt64& outOffset) const
{
    if (index >= mEntryCount)
        return kChunk;
    UInt8 b[8];
    const OSStatus st = ReadInBox(GetFullPayloadStart() + 4 + UInt64(index) * mWidth, mWidth, b);
    if (st != 0)
        return st;
    outOffset = mWidth == 8 ? mp4::BE64(b) : mp4::BE32(b);
    return 0;
}

OSStatus MP4BoxParser_TimeToSample::Init()
{
    const OSStatus st = InitFull(MP4Type("stts"));
    if (st != 0)
        return st;
    return ReadBoundedEntryCount(8, mEntryCount);
}

OSStatus MP4BoxParser_TimeToSample::GetEntry(UInt32 index, UInt32& outCount, UInt32& outDelta) const
{
    if (index >= mEntryCount)
        return kWhat;
    UInt8 b[8];
    const OSStatus st = ReadInBox(GetFullPayloadStart() + 4 + UInt64(index) * 8, 8, b);
    if (st != 0)
        return st;
    outCount = mp4::BE32(b);
    outDelta = mp4::BE32(b + 4);
    return 0;
}

// One entry that cannot be read makes the whole sum 0, so a caller sees an unknown duration and
// not a partial one. Each product is formed in 64 bits.
UInt64 MP4BoxParser_TimeToSample::GetTotalDuration() const
{
    UInt64 sum = 0;
    for (UInt32 i = 0; i < mEntryCount; ++i) {
        UInt32 count = 0, delta = 0;
        if (GetEntry(i, count, delta) != 0)
            return 0;
        sum += UInt64(count) * delta;
    }
    return sum;
}

// ------------------------------------------------------------ edit lists and roll groups

OSStatus MP4BoxParser_SampleToGroup::Init()
{
    OSStatus st = InitFull(MP4Type("sbgp"));
    if (st != 0)
        return st;
    UInt8 b[8];
    st = ReadInBox(GetFullPayloadStart(), 8, b);
    if (st != 0)
        return st;
    mGroupingType = mp4::BE32(b);
    mEntryCount = mp4::BE32(b + 4);
    return 0;
}

// Any grouping other than 'roll' is an error here, which makes FindEdit leave the edit out of
// account.
OSStatus MP4BoxParser_SampleToGroup_PR::Init()
{
    const OSStatus st = MP4BoxParser_SampleToGroup::Init();
    if (st != 0)
        return st;
    return mGroupingType == MP4Type("roll") ? 0 : kFail;
}

OSStatus MP4BoxParser_SampleGroupDescription::Init()
{
    OSStatus st = InitFull(MP4Type("sgpd"));
    if (st != 0)
        return st;
    UInt8 b[12];
    // Version 1 has a default entry length between the grouping type and the entry count; other
    // versions do not, so the count sits 4 bytes earlier.
    if (mVersion == 1) {
        st = ReadInBox(GetFullPayloadStart(), 12, b);
        if (st != 0)
            return st;
        mGroupingType = mp4::BE32(b);
        mDefaultLength = mp4::BE32(b + 4);
        mEntryCount = mp4::BE32(b + 8);
    } else {
        st = ReadInBox(GetFullPayloadStart(), 8, b);
        if (st != 0)
            return st;
        mGroupingType = mp4::BE32(b);
        mEntryCount = mp4::BE32(b + 4);
    }
    return 0;
}

OSStatus MP4BoxParser_SampleGroupDescription_PR::Init() { return MP4BoxParser_SampleGroupDescription::Init(); }

bool MP4BoxParser_SampleGroupDescription_PR::HasRollDistanceMinusOne() const
{
    if (mEntryCount == 0)
        return false;
    // After version and flags, grouping type, default length and entry
    // count; past the entry's own length when there is no default.
    const UInt64 at = GetFullPayloadStart() + 12 + (mDefaultLength == 0 ? 4 : 0);
    UInt8 b[2];
    if (ReadInBox(at, 2, b) != 0)
        return false;
    return SInt16(mp4::BE16(b)) == -1;
}

OSStatus MP4BoxParser_EditList::Init()
{
    const OSStatus st = InitFull(MP4Type("elst"));
    if (st != 0)
        return st;
    return ReadBE32InBox(GetFullPayloadStart(), mEntryCount);
}

// The entry count is taken from the file as it is; the bounds test of the read stops an index that
// lies past the end of the box. Entries take 8 + 8 + 2 + 2 = 20 bytes in version 1 and 4 + 4 + 2 +
// 2 = 12 otherwise.
bool MP4BoxParser_EditList::ReadEdit(UInt32 index, MP4Edit& out) const
{
    if (index >= mEntryCount)
        return false;
    const UInt32 entrySize = mVersion == 1 ? 20 : 12;
    UInt8 b[20];
    if (ReadInBox(GetFullPayloadStart() + 4 + UInt64(index) * entrySize, entrySize, b) != 0)
        return false;
    if (mVersion == 1) {
        out.segmentDuration = mp4::BE64(b);
        out.mediaTime = SInt64(mp4::BE64(b + 8));
        out.mediaRateInteger = SInt16(mp4::BE16(b + 16));
        out.mediaRateFraction = SInt16(mp4::BE16(b + 18));
    } else {
        out.segmentDuration = mp4::BE32(b);
        // The cast to a signed 32-bit value comes first, so that a stored 0xFFFFFFFF becomes -1,
        // the mark of an empty edit, and not a large positive time.
        out.mediaTime = SInt32(mp4::BE32(b + 4));
        out.mediaRateInteger = SInt16(mp4::BE16(b + 8));
        out.mediaRateFraction = SInt16(mp4::BE16(b + 10));
    }
    return true;
}

OSStatus MP4BoxParser_EditList_PR::Init()
{
    const OSStatus st = MP4BoxParser_EditList::Init();
    if (st != 0)
        return st;
    // Only the first edit is used. A list with no readable edit is an error, so the provider then
    // works without edit information.
    MP4Edit edit;
    if (!ReadEdit(0, edit))
        return kFail;
    mSegmentDuration = UInt32(edit.segmentDuration);
    mMediaTime = SInt32(edit.mediaTime);
    mRateInteger = edit.mediaRateInteger;
    mRateFraction = edit.mediaRateFraction;
    return 0;
}

// ------------------------------------------------------------ movie fragments

OSStatus MP4BoxParser_MovieFragmentHeader::Init()
{
    const OSStatus st = InitFull(MP4Type("mfhd"));
    if (st != 0)
        return st;
    return ReadBE32InBox(GetFullPayloadStart(), mSequenceNumber);
}

OSStatus MP4BoxParser_TrackFragmentHeader::Init()
{
    OSStatus st = InitFull(MP4Type("tfhd"));
    if (st != 0)
        return st;
    const UInt32 flags = GetFlags();
    UInt64 at = GetFullPayloadStart();
    UInt8 b[8];
    st = ReadBE32InBox(at, mTrackID);
    at += 4;
    if (flags & 0x000001) {
        st = ReadInBox(at, 8, b);
        if (st == 0)
            mBaseDataOffset = mp4::BE64(b);
        at += 8;
    }
    // The optional fields are packed in this order with no gaps, so the two arrays must stay in
    // step and each present field must advance the position. With flags 0x18 the default duration
    // is 4 bytes into the payload, after the track ID, and the default size 8 bytes into it.
    UInt32* const fields[4] = {&mSampleDescriptionIndex, &mDefaultDuration, &mDefaultSize, &mDefaultFlags};
    const UInt32 bits[4] = {0x000002, 0x000008, 0x000010, 0x000020};
    for (int i = 0; i < 4; ++i) {
        if ((flags & bits[i]) == 0)
            continue;
        st = ReadBE32InBox(at, *fields[i]);
        at += 4;
    }
    // When this bit is set ReadRuns stops before the runs and the fragment contributes no packets.
    mHasDurations = (flags & 0x010000) == 0;
    return st;
}

OSStatus MP4BoxParser_TrackFragmentRun::Init()
{
    OSStatus st = InitFull(MP4Type("trun"));
    if (st != 0)
        return st;
    const UInt32 flags = GetFlags();
    UInt64 at = GetFullPayloadStart();
    UInt32 count = 0;
    st = ReadBE32InBox(at, count);
    const bool countRead = st == 0;
    at += 4;
    if (flags & 0x000001) {
        UInt32 offset = 0;
        st = ReadBE32InBox(at, offset);
        if (st == 0)
            mDataOffset = SInt32(offset);
        at += 4;
    }
    if (flags & 0x000004) {
        st = ReadBE32InBox(at, mFirstSampleFlags);
        at += 4;
    }
    mHasDuration = (flags & 0x000100) != 0;
    mHasSize = (flags & 0x000200) != 0;
    mHasFlags = (flags & 0x000400) != 0;
    mHasCompositionOffset = (flags & 0x000800) != 0;
    // Each present field adds 4 bytes to a sample's record. With flags 0x301 a record is 8 bytes,
    // a duration and then a size, and a 4-byte data offset precedes the records. A record size of
    // 0 means that the samples take their values from defaults; ReadRuns limits the count of such
    // runs.
    mRecordSize = 4 * (int(mHasDuration) + int(mHasSize) + int(mHasFlags) + int(mHasCompositionOffset));
    mRecordStart = at;
    // Samples with records must have their records inside the box.
    if (countRead && mRecordSize != 0)
        count = UInt32(std::min<UInt64>(count, Remaining(at, GetBoxEnd()) / mRecordSize));
    mSampleCount = count;
    return st;
}

UInt32 MP4BoxParser_TrackFragmentRun::GetSampleSize(UInt32 index) const
{
    if (!mHasSize || index >= mSampleCount)
        return 0;
    // Within a record the size comes after the duration, if there is one.
    const UInt64 at = mRecordStart + UInt64(index) * mRecordSize + (mHasDuration ? 4 : 0);
    UInt32 size = 0;
    return ReadBE32InBox(at, size) == 0 ? size : 0;
}

OSStatus MP4BoxParser_MovieFragment::Init() { return InitContainer(MP4Type("moof")); }

UInt32 MP4BoxParser_MovieFragment::GetSequenceNumber()
{
    return ValueOfBox(mSource, FindMP4Box(mList.List(), MP4Type("mfhd"), 0),
                      &MP4BoxParser_MovieFragmentHeader::GetSequenceNumber);
}

MP4BoxParser_TrackFragment::MP4BoxParser_TrackFragment(DataSource* source, UInt64 boxOffset,
                                                       MP4BoxList* borrowedChildren, UInt64 defaultBaseOffset,
                                                       UInt32 defaultSampleSize)
    : MP4BoxParser_Container(source, boxOffset, borrowedChildren), mDefaultBaseOffset(defaultBaseOffset),
      mDefaultSampleSize(defaultSampleSize)
{
}

MP4BoxParser_TrackFragment::MP4BoxParser_TrackFragment(const void* block, UInt32 blockSize, UInt64 boxOffset,
                                                       UInt64 defaultBaseOffset, UInt32 defaultSampleSize)
    : MP4BoxParser_Container(block, blockSize, boxOffset), mDefaultBaseOffset(defaultBaseOffset),
      mDefaultSampleSize(defaultSampleSize)
{
}

// The list of packets is kept only for a fragment parsed from a block. Without a block the counts
// and byte totals still work, but GetFragmentPacket fails.
OSStatus MP4BoxParser_TrackFragment::InitWithFramesPerPacket(UInt32 framesPerPacket)
{
    OSStatus st = ReadHeaderOfType(MP4Type("traf"));
    if (st != 0)
        return st;
    st = Parse();
    if (mBlock != nullptr && mBlockSize != 0)
        mPacketTable.reset(new CompressedPacketTable(framesPerPacket));
    return st;
}

UInt32 MP4BoxParser_TrackFragment::GetTrackID()
{
    return ValueOfBox(mSource, FindMP4Box(mList.List(), MP4Type("tfhd"), 0),
                      &MP4BoxParser_TrackFragmentHeader::GetTrackID);
}

void MP4BoxParser_TrackFragment::ReadRuns()
{
    if (mRunsRead)
        return;
    // Set before the work starts, so a fragment that cannot be read is not tried again; its packet
    // count stays 0.
    mRunsRead = true;
    MP4BoxEntry* e = FindMP4Box(mList.List(), MP4Type("tfhd"), 0);
    if (e == nullptr)
        return;
    MP4BoxParser_TrackFragmentHeader tfhd(mSource, e->offset);
    if (tfhd.Init() != 0)
        return;
    // An explicit base offset in the fragment header wins; 0 stands for none, and the caller's
    // default is used.
    const UInt64 base = tfhd.GetBaseDataOffset() != 0 ? tfhd.GetBaseDataOffset() : mDefaultBaseOffset;
    const UInt32 tfhdSize = tfhd.GetDefaultSampleSize();
    if (tfhdSize != 0 && tfhdSize != 0xFFFFFFFF) {
        mDefaultSizeInUse = tfhdSize;
    } else {
        mDefaultSizeInUse = mDefaultSampleSize;
        mLargestPacket = mDefaultSampleSize;
    }
    if (!tfhd.HasDurations())
        return;
    // Positions wrap as unsigned values; a hostile base cannot overflow them.
    UInt64 position = base;
    UInt64 packets = 0, recordless = 0;
    for (MP4BoxEntry& run : mList.List()->entries) {
        if (run.type != MP4Type("trun"))
            continue;
        MP4BoxParser_TrackFragmentRun trun(mSource, run.offset);
        if (trun.Init() != 0)
            continue;
        // A run without a data offset begins where the run before it ended. With a base of 1000, a
        // first run at offset 200 with two packets of 50 bytes places them at 1200 and 1250, and a
        // second run without an offset starts at 1300.
        if (trun.HasDataOffset())
            position = base + UInt64(SInt64(trun.GetDataOffset()));
        UInt32 count = trun.GetSampleCount();
        // A run whose sizes all come from a default has no records to bound
        // its count; each of its packets takes at least one byte of the
        // fragment's data, and the provider takes no more than its limit.
        const UInt64 room = mp4::kMaxPacketCount - std::min(packets, mp4::kMaxPacketCount);
        if (count > room)
            count = UInt32(room);
        if (trun.GetRecordSize() == 0) {
            if (mDefaultSizeInUse == 0) {
                count = 0; // packets of no bytes
            } else {
                // The allowance for packets without records is shared by all runs of the fragment,
                // so many small runs cannot add up past it.
                const UInt64 left = mp4::kMaxRecordlessPackets - std::min(recordless, mp4::kMaxRecordlessPackets);
                count = UInt32(std::min<UInt64>(count, left));
                recordless += count;
            }
        }
        for (UInt32 i = 0; i < count; ++i) {
            // A size recorded for the sample overrides the default.
            const UInt32 size = trun.HasSampleSizes() ? trun.GetSampleSize(i) : mDefaultSizeInUse;
            mLargestPacket = std::max(mLargestPacket, size);
            mByteTotal += size;
            if (mPacketTable)
                mPacketTable->Append(PacketTableEntry{SInt64(position), 0, size, 0});
            position += size;
        }
        packets += count;
    }
    mPacketCount = UInt32(packets);
}

UInt32 MP4BoxParser_TrackFragment::GetPacketCount()
{
    ReadRuns();
    return mPacketCount;
}

UInt64 MP4BoxParser_TrackFragment::GetByteTotal()
{
    ReadRuns();
    return mByteTotal;
}

UInt32 MP4BoxParser_TrackFragment::GetLargestPacket()
{
    ReadRuns();
    return mLargestPacket;
}

OSStatus MP4BoxParser_TrackFragment::GetFragmentPacket(UInt32 index, AudioStreamPacketDescription& out)
{
    ReadRuns();
    if (!mPacketTable)
        return -1;
    if (SInt64(index) >= mPacketTable->size())
        return kPacket;
    const PacketTableEntry e = mPacketTable->GetEntry(index);
    out.mStartOffset = e.mStartOffset;
    out.mVariableFramesInPacket = 0;
    out.mDataByteSize = e.mDataByteSize;
    return 0;
}

// ------------------------------------------------------------ the packet provider

MP4Parser_PacketProvider::MP4Parser_PacketProvider(const void* block, UInt32 blockSize, UInt64 boxOffset)
    : MP4BoxParser_Track(block, blockSize, boxOffset)
{
}

MP4Parser_PacketProvider::~MP4Parser_PacketProvider() { PlRelease(mExtensionDictionary); }

// Called first by the property getters, which makes the order of queries free. A failure is not
// remembered: mPrepared stays false and the next query tries again.
OSStatus MP4Parser_PacketProvider::Prepare()
{
    if (mPrepared)
        return 0;
    if (mList.List() == nullptr)
        return -1;
    if (!mHeaderRead) {
        const OSStatus st = Init();
        if (st != 0)
            return st;
    }
    return PrepareOnce();
}

// Fills the fields from the chunk offsets, sample sizes, edit list and sample description. The
// flag mPrepared is set only at the end, so after a failure half way the fields may hold values;
// the counting getters therefore test the flag before they use them.
OSStatus MP4Parser_PacketProvider::PrepareOnce()
{
    MP4BoxEntry* co = FindEitherSampleTableBox(*this, MP4Type("stco"), MP4Type("co64"));
    if (co == nullptr)
        return -1;
    MP4BoxParser_ChunkOffset chunks(mSource, co->offset);
    OSStatus st = chunks.Init();
    if (st != 0)
        return st;
    UInt64 first = 0;
    mDataStartOffset = chunks.GetChunkOffset(0, first) == 0 ? first : 0;

    MP4BoxEntry* sz = FindEitherSampleTableBox(*this, MP4Type("stsz"), MP4Type("stz2"));
    if (sz == nullptr)
        return -1;
    MP4BoxParser_SampleSize sizes(mSource, sz->offset);
    st = sizes.Init();
    if (st != 0)
        return st;
    UInt32 count = sizes.GetSampleCount();
    // Only as many packets as the chunks can place: samples past the last
    // chunk have no offset.
    if (MP4BoxEntry* sc = FindSampleTableBox(MP4Type("stsc"))) {
        MP4BoxParser_SampleToChunk stsc(mSource, sc->offset);
        if (stsc.Init() == 0) {
            // Adds up the samples of the chunks until they cover the declared count. Two chunks of
            // 10 samples with 25 declared sizes give 20 packets. Stopping early keeps the loop
            // short when the chunks hold more than enough.
            UInt64 capacity = 0;
            UInt32 entry = 0;
            for (UInt32 c = 0; c < chunks.GetEntryCount() && capacity < count; ++c)
                capacity += stsc.SamplesInChunk(c, entry);
            count = UInt32(std::min<UInt64>(count, capacity));
        }
    }
    count = UInt32(std::min<UInt64>(count, mPacketLimit));
    mPacketCount = count;
    sizes.SumAndMaximum(mSampleTableBytes, mSampleTableMaxPacket);
    // A constant size was summed over the declared count, so it is worked out again for the
    // packets kept: 1000 declared samples of 4 bytes, of which 600 can be placed, make 2400 bytes.
    if (sizes.GetSampleCount() != count && sizes.GetConstantSize() != 0) {
        mSampleTableBytes = UInt64(sizes.GetConstantSize()) * count;
        mSampleTableMaxPacket = count != 0 ? sizes.GetConstantSize() : 0;
    }
    mConstantSampleSize = sizes.GetConstantSize();

    FindEdit();

    MP4BoxEntry* sd = FindSampleTableBox(MP4Type("stsd"));
    if (sd == nullptr)
        return -1;
    MP4BoxParser_SampleDescription desc(mSource, sd->offset);
    st = desc.Init();
    if (st != 0)
        return st;
    // An earlier attempt that failed further down may already have stored a dictionary, so it is
    // released before a new one is fetched.
    PlRelease(mExtensionDictionary);
    mExtensionDictionary = nullptr;
    desc.GetExtensionDictionary(mExtensionDictionary);
    mFormat = AudioStreamBasicDescription{};
    st = desc.GetStreamDescription(mFormat);
    if (st != 0)
        return st;
    mMagicCookie.assign(desc.GetMagicCookieBytes(), desc.GetMagicCookieBytes() + desc.GetMagicCookieSize());
    const UInt32 layoutSize = desc.GetChannelLayoutSize();
    mChannelLayout.assign(layoutSize, 0);
    if (layoutSize != 0) {
        UInt32 n = layoutSize;
        st = desc.GetChannelLayout(mChannelLayout.data(), n);
        if (st != 0)
            return st;
    }
    mSourceBitDepth = desc.GetSourceBitDepth();
    // AMR packets differ in size when the table lists individual sizes. The fixed size from the
    // description is then cleared, since 0 bytes per packet marks a variable size.
    if (IsAMRFormatID(mFormat.mFormatID) && mFormat.mBytesPerPacket != 0 && mConstantSampleSize == 0) {
        mFormat.mBytesPerPacket = 0;
        mFormat.mBytesPerFrame = 0;
    }
    mPrepared = true;
    return 0;
}

void MP4Parser_PacketProvider::FindEdit()
{
    // A duration of -1 means "no edit", and it holds until all the conditions below are met: a
    // 'roll' sample grouping, a version 1 group description with a roll distance of -1, and a
    // readable edit list. An edit list alone is not taken as a statement about priming.
    mEditSegmentDuration = -1;
    MP4BoxEntry* sbgp = FindSampleTableBox(MP4Type("sbgp"));
    if (sbgp == nullptr)
        return;
    MP4BoxParser_SampleToGroup_PR toGroup(mSource, sbgp->offset);
    if (toGroup.Init() != 0)
        return;
    MP4BoxEntry* sgpd = FindSampleTableBox(MP4Type("sgpd"));
    if (sgpd == nullptr)
        return;
    MP4BoxParser_SampleGroupDescription_PR group(mSource, sgpd->offset);
    if (group.Init() != 0 || group.GetVersion() != 1 || group.GetGroupingType() != MP4Type("roll") ||
        !group.HasRollDistanceMinusOne())
        return;
    MP4BoxEntry* edts = FindMP4Box(mList.List(), MP4Type("edts"), 0);
    if (edts == nullptr)
        return;
    // Skips the 8-byte header of 'edts' and expects the edit list as its first child. Any other
    // box there fails the type check, and the edit is ignored.
    MP4BoxParser_EditList_PR elst(mSource, edts->offset + 8);
    if (elst.Init() != 0)
        return;
    mEditSegmentDuration = elst.GetSegmentDuration();
    mEditMediaTime = elst.GetMediaTime();
    mMediaTimeScale = 0;
    MP4BoxEntry* mdia = FindMP4Box(mList.List(), MP4Type("mdia"), 0);
    MP4BoxEntry* mdhd = mdia != nullptr && mdia->children != nullptr
                            ? FindMP4Box(mdia->children.get(), MP4Type("mdhd"), 0)
                            : nullptr;
    if (mdhd != nullptr) {
        MP4BoxParser_MediaHeader header(mSource, mdhd->offset);
        if (header.Init() == 0)
            mMediaTimeScale = header.GetTimeScale();
    }
}

bool MP4Parser_PacketProvider::GetEditPacketTableInfo(AudioFilePacketTableInfo& out, UInt32 movieTimeScale)
{
    if (mEditSegmentDuration < 0 || movieTimeScale == 0)
        return false;
    // An edit that starts at no media time (an empty edit) says nothing
    // about priming.
    if (mEditMediaTime < 0)
        return false;
    const SInt64 total = SInt64(mFormat.mFramesPerPacket) * SInt64(mPacketCount);
    // The media time counts the track's time units; the packet table counts
    // the stream's frames, which an HE-AAC track (its format the core's, the
    // time scale the output's rate) has half as many of.
    SInt64 priming = mEditMediaTime;
    // A media time of 4224 at a time scale of 44100 becomes 2112 frames for a format of 22050 Hz.
    // Adding 0.5 rounds to the nearest frame. With equal rates, or an unknown time scale, the
    // value is used unchanged.
    if (mMediaTimeScale != 0 && mFormat.mSampleRate > 0 && double(mMediaTimeScale) != mFormat.mSampleRate)
        priming = SInt64(double(mEditMediaTime) * mFormat.mSampleRate / double(mMediaTimeScale) + 0.5);
    out.mPrimingFrames = UInt32(priming);
    out.mNumberValidFrames = total - priming;
    // The segment duration counts in the movie's time scale, not in the track's. For 100 packets
    // of 1024 frames and a priming of 2112, 102400 - 2112 = 100288 frames remain; an edit worth
    // 100000 frames then leaves 100000 valid frames and a remainder of 288.
    const double editFrames = double(mEditSegmentDuration) * mFormat.mSampleRate / double(movieTimeScale);
    // Compared before it is converted, so that no value out of range (or a
    // NaN) is turned into an integer.
    if (editFrames >= 0 && editFrames < double(out.mNumberValidFrames)) {
        const SInt64 edit = SInt64(editFrames);
        out.mRemainderFrames = SInt32(out.mNumberValidFrames - edit);
        out.mNumberValidFrames = edit;
    } else {
        out.mRemainderFrames = 0;
    }
    return true;
}

OSStatus MP4Parser_PacketProvider::GetStreamDescription(AudioStreamBasicDescription& out)
{
    const OSStatus st = Prepare();
    if (st == 0)
        out = mFormat;
    return st;
}

OSStatus MP4Parser_PacketProvider::GetMagicCookieSize(UInt32& outSize)
{
    const OSStatus st = Prepare();
    if (st == 0)
        outSize = UInt32(mMagicCookie.size());
    return st;
}

OSStatus MP4Parser_PacketProvider::GetMagicCookie(void* buffer, UInt32& ioSize)
{
    const OSStatus st = Prepare();
    return st != 0 ? st : CopyPropertyBytes(mMagicCookie, buffer, ioSize);
}

OSStatus MP4Parser_PacketProvider::GetChannelLayoutSize(UInt32& outSize)
{
    const OSStatus st = Prepare();
    if (st == 0)
        outSize = UInt32(mChannelLayout.size());
    return st;
}

OSStatus MP4Parser_PacketProvider::GetChannelLayout(void* buffer, UInt32& ioSize)
{
    const OSStatus st = Prepare();
    return st != 0 ? st : CopyPropertyBytes(mChannelLayout, buffer, ioSize);
}

UInt32 MP4Parser_PacketProvider::GetChannelLayoutTag()
{
    const OSStatus st = Prepare();
    if (st != 0)
        return UInt32(st);
    if (mChannelLayout.size() < 4)
        return 0;
    UInt32 tag;
    std::memcpy(&tag, mChannelLayout.data(), 4);
    return tag;
}

// A track that cannot be prepared counts no table packets. Indices run through the sample tables
// first and then through the fragments, in the order in which these were added.
UInt32 MP4Parser_PacketProvider::GetPacketCount()
{
    Prepare();
    return mFragmentPacketCount + (mPrepared ? mPacketCount : 0);
}

UInt64 MP4Parser_PacketProvider::GetTotalBytes()
{
    Prepare();
    // The sum from the size table includes the sizes of damaged entries, which are taken off as
    // BuildPacketTable meets them. The total can therefore shrink while the table grows.
    const UInt64 table = mSampleTableBytes - std::min(mSampleTableBytes, mDamagedBytes);
    return mFragmentBytes + (mPrepared ? table : 0);
}

UInt32 MP4Parser_PacketProvider::GetMaximumPacketSize()
{
    Prepare();
    // Once the whole table is built, damaged sizes are no packet's.
    UInt32 table = mSampleTableMaxPacket;
    if (mDamagedPackets != 0 && mPacketTable && mPacketTable->size() >= SInt64(mPacketCount))
        table = mLargestIntactPacket;
    return std::max(mFragmentMaxPacket, mPrepared && mBlock != nullptr ? table : 0u);
}

double MP4Parser_PacketProvider::GetDuration()
{
    if (Prepare() != 0 || mFormat.mSampleRate <= 0)
        return 0;
    // With a fixed number of frames per packet the duration follows from the packet count: 430
    // packets of 1024 frames at 44100 Hz last about 9.98 seconds. Otherwise the time-to-sample
    // table is added up. Packets of fragments are not included.
    if (mFormat.mFramesPerPacket != 0) {
        const UInt64 frames = UInt64(mFormat.mFramesPerPacket) * mPacketCount;
        return frames == 0 ? 0 : double(frames) / mFormat.mSampleRate;
    }
    MP4BoxEntry* e = FindSampleTableBox(MP4Type("stts"));
    if (e == nullptr)
        return 0;
    MP4BoxParser_TimeToSample stts(mSource, e->offset);
    if (stts.Init() != 0)
        return 0;
    return double(stts.GetTotalDuration()) / mFormat.mSampleRate;
}

// Extends the packet table until it holds the target index. The boxes are parsed anew on each
// call, while the place reached (chunk, sample, byte and table entry) stays in the mCursor fields.
// If chunks hold 10 packets, a first request for index 3 builds 10, and one for index 9 then
// returns at once. The result is also 0 when the chunks run out before the target, so callers must
// check the size of the table.
OSStatus MP4Parser_PacketProvider::BuildPacketTable(UInt32 target)
{
    if (mPacketTable && mPacketTable->size() > SInt64(target))
        return 0;
    MP4BoxEntry* sc = FindSampleTableBox(MP4Type("stsc"));
    if (sc == nullptr)
        return kChunk;
    MP4BoxParser_SampleToChunk stsc(mSource, sc->offset);
    OSStatus st = stsc.Init();
    if (st != 0)
        return st;
    MP4BoxEntry* sz = FindEitherSampleTableBox(*this, MP4Type("stsz"), MP4Type("stz2"));
    if (sz == nullptr)
        return kChunk;
    MP4BoxParser_SampleSize sizes(mSource, sz->offset);
    st = sizes.Init();
    if (st != 0)
        return st;
    MP4BoxEntry* co = FindEitherSampleTableBox(*this, MP4Type("stco"), MP4Type("co64"));
    if (co == nullptr)
        return kChunk;
    MP4BoxParser_ChunkOffset chunks(mSource, co->offset);
    st = chunks.Init();
    if (st != 0)
        return st;
    if (!mPacketTable) {
        if (Prepare() != 0)
            return kWhat;
        mPacketTable.reset(new CompressedPacketTable(mFormat.mFramesPerPacket));
    }
    const UInt32 count = mPrepared ? mPacketCount : std::min(sizes.GetSampleCount(), UInt32(mp4::kMaxPacketCount));
    if (count == 0)
        return 0;
    target = std::min(target, count - 1);
    const UInt32 fpp = mFormat.mFramesPerPacket;
    // Whole chunks, from the cursor, until the table holds the target; a
    // chunk once begun is completed, up to 2^16 packets past the target: a
    // chunk's sample count comes from the file unchecked, and beyond that the
    // cursor keeps its place inside the chunk for the next build. Chunks past
    // the offset table hold no packets that could be found, so the build ends
    // there.
    //
    // With the file's media data known (SetMediaData), a size entry of 0, one
    // larger than the file, or one that runs past its chunk's room (to the
    // next chunk's start or the end of its media-data box) is damaged: its
    // packet gets no bytes, so that a reader passes over it as a lost packet.
    // The packets after it in its chunk are placed back from the chunk's end
    // when the track's chunks lie back to back; otherwise their places are
    // unknown and they get no bytes either. The next chunk is found from its
    // own offset whatever came before.
    const bool checked = mFileSize != 0;
    const SInt64 stopAt = SInt64(target) + SInt64(mp4::kMaxRecordlessPackets);
    while (mPacketTable->size() <= SInt64(target) && mCursorChunk < chunks.GetEntryCount()) {
        // The cursor's entry index is passed by reference and moves on with the chunks, so chunks
        // have to be visited in rising order and never restarted without resetting it.
        const UInt32 samples = stsc.SamplesInChunk(mCursorChunk, mCursorEntry);
        UInt64 chunkOffset = 0;
        if (samples > mCursorSample && chunks.GetChunkOffset(mCursorChunk, chunkOffset) != 0)
            chunkOffset = 0;
        ChunkRoom room;
        if (checked && samples > mCursorSample) {
            room = RoomOfChunk(chunks, mCursorChunk, chunkOffset);
            // The search needs the sizes of the whole chunk, so it is made once, at its start. The
            // result stays in mCursorOversize in case the build stops inside the chunk and is
            // resumed later.
            if (mCursorSample == 0) {
                const UInt32 first = UInt32(mPacketTable->size());
                mCursorOversize = FindOversizeEntry(sizes, first, std::min(samples, count - first), chunkOffset, room);
            }
        }
        while (mCursorSample < samples && mPacketTable->size() < SInt64(count) &&
               mPacketTable->size() <= stopAt) {
            const UInt32 index = UInt32(mPacketTable->size());
            UInt32 size = 0;
            if (sizes.GetSampleSize(index, size) != 0)
                size = 0;
            const UInt64 at = chunkOffset + mCursorByte;
            const SInt64 start = SInt64(at);
            // The position is compared with the end of the room before the subtraction, which
            // would otherwise wrap. The entry picked by FindOversizeEntry counts as damaged even
            // when it would fit in the room by itself.
            if (checked && (mCursorLost || size == 0 || size > mFileSize || index == mCursorOversize ||
                            (room.known && (at > room.end || size > room.end - at)))) {
                // The damaged packet keeps its place in the table, so that the indices and frame
                // positions of all packets after it stay right.
                mPacketTable->Append(PacketTableEntry{start, 0, 0, SInt64(index) * fpp});
                ++mDamagedPackets;
                mDamagedBytes += size;
                if (!mCursorLost) {
                    mCursorChunkDamaged = true;
                    // Three signs that the chunk's packets reach the end of its room: the chunk
                    // before it ended exactly where this one starts, this chunk alone takes up its
                    // media-data box, or the next chunk fills its own room. The index minus the
                    // samples already done plus the chunk's samples is the first sample of the
                    // next chunk. The table entry is passed by value there, so looking ahead does
                    // not move the cursor.
                    const bool backToBack =
                        (mPreviousChunkEnd != 0 && mPreviousChunkEnd == chunkOffset) ||
                        (room.boxStart && room.boxEnd) ||
                        ChunkFillsItsRoom(stsc, sizes, chunks, mCursorChunk + 1, index - mCursorSample + samples,
                                          mCursorEntry);
                    // A chunk that claims more packets than the table has
                    // has no end its packets are known to reach.
                    const UInt32 left = samples - mCursorSample - 1;
                    const bool whole = left <= count - index - 1;
                    const UInt64 next = PlaceAfterDamage(sizes, index + 1, left, at, room, backToBack && whole);
                    // A result of 0 means that the place is unknown. The packets left in the chunk
                    // are then entered without bytes, and no further placing is tried until the
                    // next chunk resets the flag.
                    if (next != 0)
                        mCursorByte = next - chunkOffset;
                    else
                        mCursorLost = true;
                }
            } else {
                mPacketTable->Append(PacketTableEntry{start, 0, size, SInt64(index) * fpp});
                mCursorByte += size;
                mLargestIntactPacket = std::max(mLargestIntactPacket, size);
            }
            ++mCursorSample;
        }
        // The cursor is left as it is, so that the next build goes on with the following sample of
        // this chunk.
        if (mCursorSample < samples)
            break; // the sample table ends, or the build stops, inside this chunk
        // Only a chunk without damage has an end that can vouch for the layout of the next one; 0
        // stands for an unknown end.
        mPreviousChunkEnd = samples != 0 && !mCursorChunkDamaged ? chunkOffset + mCursorByte : 0;
        ++mCursorChunk;
        mCursorSample = 0;
        mCursorByte = 0;
        mCursorLost = false;
        mCursorChunkDamaged = false;
        mCursorOversize = UINT32_MAX;
    }
    return 0;
}

// The one entry of a chunk whose size alone can explain why the chunk's
// sizes run past its room (a size grown by damage that still fits the
// room); UINT32_MAX when they fit, or when more than one size could.
UInt32 MP4Parser_PacketProvider::FindOversizeEntry(const MP4BoxParser_SampleSize& sizes, UInt32 firstSample,
                                                   UInt32 samples, UInt64 offset, const ChunkRoom& room) const
{
    // Without a known end there is nothing to compare the sizes with. The second test also keeps
    // the subtraction below from wrapping.
    if (!room.known || offset > room.end)
        return UINT32_MAX;
    UInt64 bytes = 0;
    for (UInt32 i = 0; i < samples; ++i) {
        UInt32 size = 0;
        if (sizes.GetSampleSize(firstSample + i, size) == 0)
            bytes += size;
    }
    if (bytes <= room.end - offset)
        return UINT32_MAX;
    // The excess is what the damage must have added, so the true size of the entry would be its
    // size less the excess, and that has to be above 0. For a chunk at 1000 with room to 1600 and
    // sizes 100, 500, 100 and 100, the sum is 800 and the excess 200; only 500 is larger, so that
    // entry is picked. A second candidate makes the choice uncertain and nothing is picked.
    const UInt64 excess = bytes - (room.end - offset);
    UInt32 found = UINT32_MAX;
    for (UInt32 i = 0; i < samples; ++i) {
        UInt32 size = 0;
        if (sizes.GetSampleSize(firstSample + i, size) != 0 || size <= excess)
            continue;
        if (found != UINT32_MAX)
            return UINT32_MAX;
        found = firstSample + i;
    }
    return found;
}

MP4Parser_PacketProvider::ChunkRoom MP4Parser_PacketProvider::RoomOfChunk(const MP4BoxParser_ChunkOffset& chunks,
                                                                          UInt32 chunk, UInt64 offset) const
{
    ChunkRoom room;
    for (const std::pair<UInt64, UInt64>& box : mMediaDataBoxes) {
        // Looks for the media-data box that holds the chunk. A chunk 8 or 16 bytes into the box
        // lies right behind a header with a 32-bit or a 64-bit size, so it is the first data of
        // the box.
        if (offset >= box.first && offset - box.first < box.second) {
            room.end = box.first + box.second;
            room.known = room.boxEnd = true;
            room.boxStart = offset - box.first == 8 || offset - box.first == 16;
            break;
        }
    }
    UInt64 next = 0;
    // The next chunk narrows the room only when it lies after this one and before the end found so
    // far. In a box from 5000 to 8000, a chunk at 5008 followed by one at 6000 has room to 6000
    // and no longer ends with the box. A chunk stored earlier in the file is no bound.
    if (chunk + 1 < chunks.GetEntryCount() && chunks.GetChunkOffset(chunk + 1, next) == 0 && next > offset &&
        next < room.end) {
        room.end = next;
        room.known = true;
        room.boxEnd = false;
    }
    return room;
}

// Whether a chunk's packets, their sizes intact, fill its room exactly: a
// sign that the track's chunks lie back to back.
bool MP4Parser_PacketProvider::ChunkFillsItsRoom(const MP4BoxParser_SampleToChunk& stsc,
                                                 const MP4BoxParser_SampleSize& sizes,
                                                 const MP4BoxParser_ChunkOffset& chunks, UInt32 chunk,
                                                 UInt32 firstSample, UInt32 entry) const
{
    if (chunk >= chunks.GetEntryCount())
        return false;
    const UInt32 samples = stsc.SamplesInChunk(chunk, entry);
    UInt64 offset = 0;
    // All samples of the chunk must have an entry in the size table; the sum is formed in 64 bits
    // so that it cannot wrap.
    if (samples == 0 || UInt64(firstSample) + samples > sizes.GetSampleCount() ||
        chunks.GetChunkOffset(chunk, offset) != 0)
        return false;
    const ChunkRoom room = RoomOfChunk(chunks, chunk, offset);
    if (!room.known || offset > room.end)
        return false;
    UInt64 bytes = 0;
    for (UInt32 i = 0; i < samples; ++i) {
        UInt32 size = 0;
        if (sizes.GetSampleSize(firstSample + i, size) != 0 || size == 0)
            return false;
        bytes += size;
        if (bytes > room.end - offset)
            return false;
    }
    // Only an exact fit counts. Bytes left over could be padding or the data of another track,
    // which would make placing packets back from a chunk's end wrong.
    return offset + bytes == room.end;
}

// Where the packet after a damaged one starts when the left packets after it
// in its chunk, their sizes intact, are placed back from the chunk's end;
// 0 when they cannot be: the chunk's end is not known to be where its
// packets end, another of its sizes is damaged, or what is left for the
// damaged packet is no packet's size (none, or more than four times the
// largest packet around it).
UInt64 MP4Parser_PacketProvider::PlaceAfterDamage(const MP4BoxParser_SampleSize& sizes, UInt32 index, UInt32 left,
                                                  UInt64 start, const ChunkRoom& room, bool laidBackToBack) const
{
    // With no packets left after the damaged one there is nothing to place, and the next chunk is
    // found by its own offset.
    if (left == 0 || !laidBackToBack || !room.known || start > room.end)
        return 0;
    UInt64 rest = 0;
    UInt32 largest = mLargestIntactPacket;
    for (UInt32 i = 0; i < left; ++i) {
        UInt32 size = 0;
        if (sizes.GetSampleSize(index + i, size) != 0 || size == 0)
            return 0;
        rest += size;
        largest = std::max(largest, size);
        if (rest > room.end - start)
            return 0;
    }
    // For a damaged packet at 1100, room to 1600 and two intact packets of 100 bytes after it, the
    // next packet starts at 1600 - 200 = 1400. That leaves 300 bytes for the damaged one, which is
    // accepted because it is not more than 4 * 100.
    const UInt64 next = room.end - rest;
    const UInt64 damaged = next - start;
    if (damaged == 0 || damaged > 4 * UInt64(largest))
        return 0;
    return next;
}

namespace {
// Counted separately for each thread. GetPacketDescription adds two for a packet of the sample
// tables, as it calls GetPacketOffset for it.
thread_local UInt64 tPacketLookups = 0;
} // namespace

UInt64 mp4::PacketLookups() { return tPacketLookups; }

// The offset of a sample-table packet is worked out on demand by extending the table up to its
// index, so a first request for a high index costs more than later ones.
OSStatus MP4Parser_PacketProvider::GetPacketOffset(UInt32 index, UInt64& outOffset)
{
    ++tPacketLookups;
    if (index >= GetPacketCount())
        return kPacket;
    if (mBlock == nullptr)
        return -1;
    if (mPrepared && index < mPacketCount) {
        const OSStatus st = BuildPacketTable(index);
        if (st != 0)
            return st;
        // A build can succeed and still end short of the index when the chunks run out, so the
        // size is tested before the entry is read.
        if (!mPacketTable || mPacketTable->size() <= SInt64(index))
            return -1;
        outOffset = UInt64(mPacketTable->GetEntry(index).mStartOffset);
        return 0;
    }
    const UInt32 f = index - (mPrepared ? mPacketCount : 0);
    if (mFragmentTable && SInt64(f) < mFragmentTable->size())
        outOffset = UInt64(mFragmentTable->GetEntry(f).mStartOffset);
    return 0;
}

OSStatus MP4Parser_PacketProvider::GetPacketDescription(UInt32 index, UInt32& outByteSize, UInt64& outOffset)
{
    ++tPacketLookups;
    if (index >= GetPacketCount())
        return kPacket;
    if (mPrepared && index < mPacketCount) {
        if (mBlock == nullptr)
            return -1;
        const OSStatus st = GetPacketOffset(index, outOffset);
        if (st != 0)
            return st;
        // The call above succeeds only when the table reaches this index, so the entry can be read
        // without another test.
        outByteSize = UInt32(mPacketTable->GetEntry(index).mDataByteSize);
        return 0;
    }
    // The fragments have a table of their own that starts at 0: with 100 packets in the sample
    // tables, index 103 is entry 3 there.
    const UInt32 f = index - (mPrepared ? mPacketCount : 0);
    if (!mFragmentTable || SInt64(f) >= mFragmentTable->size())
        return kPacket;
    const PacketTableEntry e = mFragmentTable->GetEntry(f);
    outOffset = UInt64(e.mStartOffset);
    outByteSize = e.mDataByteSize;
    return 0;
}

OSStatus MP4Parser_PacketProvider::GetContiguousPackets(UInt32 first, UInt32 wanted, UInt32& outCount,
                                                        UInt64& outBytes)
{
    outCount = 0;
    outBytes = 0;
    Prepare();
    const UInt32 tablePackets = mPrepared ? mPacketCount : 0;
    if (first < tablePackets) {
        if (wanted == 0)
            return 0;
        // The run is cut at the last packet of the sample tables, so it never crosses into the
        // fragments; a caller asks again from there. The sum is formed in 64 bits because first
        // plus wanted may exceed 32.
        const UInt64 last = std::min<UInt64>(UInt64(first) + wanted, tablePackets) - 1;
        OSStatus st = BuildPacketTable(UInt32(last));
        if (st != 0)
            return st;
        // The build may stop before the last packet asked for, so counting goes no further than
        // the entries that exist.
        const SInt64 built = mPacketTable ? mPacketTable->size() : 0;
        if (SInt64(first) >= built)
            return kPacket;
        CountContiguousPackets(*mPacketTable, first, built, wanted, true, outCount, outBytes);
        return 0;
    }
    const UInt32 f = first - tablePackets;
    if (!mFragmentTable || SInt64(f) >= mFragmentTable->size())
        return kPacket;
    if (wanted == 0)
        return 0;
    CountContiguousPackets(*mFragmentTable, f, mFragmentTable->size(), wanted, false, outCount, outBytes);
    return 0;
}

// Searches forward, one packet at a time, from the index passed in and takes the first packet that
// starts at or after the offset. When none does, the result is still 0 and the index keeps its
// value. The search builds the packet table as it goes, so a far offset can build all of it.
OSStatus MP4Parser_PacketProvider::FindPacketAtOrAfterOffset(UInt64 offset, UInt32& ioIndex)
{
    if (mBlock == nullptr)
        return -1;
    const UInt32 total = GetPacketCount();
    // A first chunk is built here because the test that follows would otherwise take a track with
    // no table yet for one without packets.
    if (total != 0 && !mPacketTable && mPacketCount != 0 && BuildPacketTable(0) != 0)
        return -1;
    if (!mPacketTable && !mFragmentTable)
        return -1;
    for (UInt32 i = ioIndex; i < total; ++i) {
        UInt64 at = 0;
        if (GetPacketOffset(i, at) != 0)
            return -1;
        if (at >= offset) {
            ioIndex = i;
            return 0;
        }
    }
    return 0;
}

// Adds the packets of one 'traf' block behind those already known. The block is needed only during
// the call, since offsets and sizes are copied into the fragment table. The track must be able to
// prepare first, because its constant sample size serves as the default and its packet count fixes
// where fragment packets are numbered from. A fragment that cannot be used adds nothing and
// reports nothing.
void MP4Parser_PacketProvider::AddFragment(const void* block, UInt32 blockSize, UInt64 defaultBaseOffset)
{
    if (Prepare() != 0)
        return;
    MP4BoxParser_TrackFragment traf(block, blockSize, 0, defaultBaseOffset, mConstantSampleSize);
    if (traf.InitWithFramesPerPacket(mFormat.mFramesPerPacket) != 0)
        return;
    // The packets of all fragments and of the sample tables stay within the
    // provider's limit, so that the 32-bit packet count never wraps.
    const UInt64 have = UInt64(mPacketCount) + mFragmentPacketCount;
    const UInt64 room = have < mPacketLimit ? mPacketLimit - have : 0;
    const UInt32 count = UInt32(std::min<UInt64>(traf.GetPacketCount(), room));
    if (count == 0)
        return;
    if (!mFragmentTable)
        mFragmentTable.reset(new CompressedPacketTable(mFormat.mFramesPerPacket));
    const UInt32 fpp = mFormat.mFramesPerPacket;
    UInt64 bytes = 0;
    UInt32 largest = 0;
    for (UInt32 i = 0; i < count; ++i) {
        AudioStreamPacketDescription p;
        if (traf.GetFragmentPacket(i, p) != 0)
            break;
        const SInt64 index = mFragmentTable->size();
        // The frame position continues from the sample tables: with 100 packets there and 1024
        // frames per packet, the first fragment packet starts at frame 102400.
        mFragmentTable->Append(PacketTableEntry{p.mStartOffset, 0, p.mDataByteSize, (mPacketCount + index) * fpp});
        bytes += p.mDataByteSize;
        largest = std::max(largest, p.mDataByteSize);
        ++mFragmentPacketCount;
    }
    mFragmentBytes += bytes;
    // The fragment's own maximum also covers packets left out by the limit, so the result can be
    // larger than any packet added.
    mFragmentMaxPacket = std::max({mFragmentMaxPacket, largest, traf.GetLargestPacket()});
}
