/*
 * Recognises, reads and writes MPEG-4 family audio files. A table of rows by file type feeds the
 * format classes, which judge a file by its 'ftyp' box. Opening a file for reading goes from the
 * box list to the movie box, copies one sound track out of it and builds a packet provider over
 * that copy; packet positions, cookie, edit info and duration come from there. A file being
 * written keeps its tables in a movie template in memory while WritePackets appends audio behind a
 * reserved gap. Close then builds the movie box and puts it into that gap or behind the audio.
 * Most setters only record a value and mark the metadata as changed, so nothing of it is in the
 * file before Close.
 */
#include "MP4AudioFile.h"
#include "Utility/OvSaturate.h"

#include "MP4AudioStream.h"
#include "OvServices/AudioFile/FileMetadata.h"
#include "OvServices/AudioFile/FormatServicesLink.h"
#include "OvServices/AudioFile/MP4/MP4FormatLink.h"
#include "OvServices/AudioFile/MP4/MP4ImplicitSBR.h"
#include "OvServices/AudioFile/ScannedFileSupport.h"
#include "OvServices/AudioConverter/ConverterFactory.h"
#include "OvServices/AudioFormat/MP4AudioDescriptors.h"
#include "Utility/OvException.h"

#include "Utility/OvLogging.h"

#include <Tonivex/AudioFormat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace {

constexpr UInt32 kFormatList = 0x666c7374;  // 'flst'
constexpr UInt32 kFormatInfo = 0x666d7469;  // 'fmti'
constexpr UInt32 kLoudnessBox = 0x6c626c64; // 'lbld'

bool IsAMR(UInt32 id) { return id == MP4Type("samr") || id == MP4Type("sawb"); }

// 'dqcp': box header, vendor (4), decoder version (1), frames per sample (1).
constexpr UInt32 kQCELPSpecificBoxSize = 14;

// Copies through memcpy, so data needs no particular alignment. A larger buffer is accepted and
// *ioSize is lowered to the bytes stored; with a short buffer neither data nor *ioSize is touched.
template <typename T>
OSStatus Store(UInt32* ioSize, void* data, const T& value)
{
    if (*ioSize < sizeof(T))
        return kAudioFileBadPropertySizeError;
    std::memcpy(data, &value, sizeof(T));
    *ioSize = sizeof(T);
    return 0;
}

// The caller owns the returned reference. Running out of memory throws, so callers need no null
// check.
PlMutableDictionaryRef NewDictionary()
{
    PlMutableDictionaryRef d =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    if (d == nullptr)
        throw std::bad_alloc();
    return d;
}

// Makes slot own a reference to value; a null value just empties the slot. The new value is
// retained before the old one is released, because both may be the same object and its last
// reference may be the one in the slot.
void Replace(PlDictionaryRef& slot, PlDictionaryRef value)
{
    if (value != nullptr)
        PlRetain(value);
    if (slot != nullptr)
        PlRelease(slot);
    slot = value;
}

// Adds to what the target already holds; it is not emptied first. Keys and values are fetched into
// parallel arrays, so entry i of one belongs to entry i of the other.
void CopyEntries(PlDictionaryRef from, PlMutableDictionaryRef to)
{
    const PlIndex n = PlDictionaryGetCount(from);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    PlDictionaryGetKeysAndValues(from, keys.data(), values.data());
    for (PlIndex i = 0; i < n; ++i)
        PlDictionarySetValue(to, keys[size_t(i)], values[size_t(i)]);
}

// What the format classes answer for one file type. The lists are plain pointers without a length,
// so each needs its count beside it.
struct FamilyRow {
    UInt32 fileType;
    const char* const* extensions;
    size_t extensionCount;
    const char* const* identifiers;
    size_t identifierCount;
    const char* const* mimeTypes;
    size_t mimeCount;
    // The single code that GetFileTypeCodes answers.
    UInt32 code;
    // Handed to CopyFileTypeName together with the fallback text.
    const char* nameKey;
    const char* fallback;
};

const char* const kMP4Ext[] = {"mp4"};
const char* const kM4AExt[] = {"m4a", "m4r"};
const char* const kM4BExt[] = {"m4b"};
const char* const k3GPExt[] = {"3gp"};
const char* const k3G2Ext[] = {"3g2"};
const char* const kMP4Ids[] = {"public.mpeg-4"};
const char* const kM4AIds[] = {"public.mpeg-4-audio", "org.tonivex.m4a-audio"};
const char* const kM4BIds[] = {"public.mpeg-4-audiobooks"};
const char* const k3GPIds[] = {"public.3gpp"};
const char* const k3G2Ids[] = {"public.3gpp2"};
const char* const kMP4Mime[] = {"mpg4", ".mp4"};
const char* const kM4AMime[] = {"M4A ", ".m4a"};
const char* const kM4BMime[] = {"M4B ", ".m4b"};
const char* const k3GPMime[] = {".3gp", ".3gpp", "3gpp", "audio/3gpp"};
const char* const k3G2Mime[] = {".3g2", ".3gp2", "3gp2", "audio/3gpp2"};

// The counts are written by hand and have to match the arrays above: too large a count reads past
// the array. The first row also serves as RowOf's answer for a type that is not listed.
const FamilyRow kRows[] = {
    {kAudioFileMPEG4Type, kMP4Ext, 1, kMP4Ids, 1, kMP4Mime, 2, MP4Type("mpg4"), "MPEG-4 Audio", "MPEG-4"},
    {kAudioFileM4AType, kM4AExt, 2, kM4AIds, 2, kM4AMime, 2, MP4Type("M4A "), "Norlo MPEG-4 Audio", "Norlo MPEG-4"},
    {kAudioFileM4BType, kM4BExt, 1, kM4BIds, 1, kM4BMime, 2, MP4Type("M4B "), "Norlo MPEG-4 AudioBooks",
     "Norlo MPEG-4"},
    {kAudioFile3GPType, k3GPExt, 1, k3GPIds, 1, k3GPMime, 4, MP4Type("3gpp"), "3GP Audio", "3GPP"},
    {kAudioFile3GP2Type, k3G2Ext, 1, k3G2Ids, 1, k3G2Mime, 4, MP4Type("3gp2"), "3GPP-2 Audio", "3GPP-2"},
};

// Answers a reference into the static table and falls back to the first row, so callers can use
// the result without a check.
const FamilyRow& RowOf(UInt32 fileType)
{
    for (const FamilyRow& r : kRows)
        if (r.fileType == fileType)
            return r;
    return kRows[0];
}

// Seconds from 1904 to 1970.
constexpr UInt64 kSeconds1904To1970 = 2082844800ull;

} // namespace

// ---------------------------------------------------------------------------
// Brands and format sets

bool IsAACFamilyFormat(UInt32 id) { return (id >> 8) == ((UInt32('a') << 16) | (UInt32('a') << 8) | UInt32('c')); }

// Decides both which formats the format classes list and which ones MP4AudioFile accepts in
// Create, so a format added here also needs a branch in BuildSampleEntry, or Close fails for it.
bool IsWritableFormatForFileType(UInt32 fileType, UInt32 id)
{
    // The family test compares only the upper three characters, so 'aac ' and any other code that
    // starts with "aac" pass alike, for the five file types here.
    if (IsAACFamilyFormat(id))
        return fileType == kAudioFile3GPType || fileType == kAudioFile3GP2Type || fileType == kAudioFileM4AType ||
               fileType == kAudioFileM4BType || fileType == kAudioFileMPEG4Type;
    switch (fileType) {
    case kAudioFile3GPType:
    case kAudioFile3GP2Type:
        return id == MP4Type("Qclp") || id == MP4Type("samr") || id == MP4Type("sawb");
    case kAudioFileM4AType:
        return id == MP4Type("ac-3") || id == MP4Type("nlls") || id == MP4Type("ec-3");
    // Audiobook files take the AAC family only, which was answered above.
    case kAudioFileM4BType:
        return false;
    case kAudioFileMPEG4Type:
        return id == MP4Type("slsc") || id == MP4Type("ac-3") || id == MP4Type("celp") || id == MP4Type("hvxc") ||
               id == MP4Type("slsn") || id == MP4Type("twvq");
    default:
        return false;
    }
}

// Sorts a file by the brands in its 'ftyp' box. The classes are ranked: a 3GPP2 brand overrules
// 3GPP, and both overrule the "M4A " and "M4B " brands, so a file that lists several kinds is not
// claimed by all the types at once.
bool IsMP4FileOfType(DataSource* source, UInt32 fileType, UInt64 offset)
{
    if (source == nullptr)
        return false;
    // The box is read here: a bare 16-byte box (no compatible brands) is a
    // valid 'ftyp' too.
    UInt8 box[256];
    // Only the header is read first, since the stated size has to be checked before the rest goes
    // into the fixed buffer.
    if (mp4::ReadExactly(source, offset, 8, box) != 0 || mp4::BE32(box + 4) != MP4Type("ftyp"))
        return false;
    const UInt32 boxSize = mp4::BE32(box);
    // 16 bytes are the header, the major brand and the minor version. The buffer's 256 bytes leave
    // room for (256 - 16) / 4 = 60 compatible brands; a longer box is refused rather than read in
    // part.
    if (boxSize < 16 || boxSize > sizeof box || mp4::ReadExactly(source, offset + 8, boxSize - 8, box + 8) != 0)
        return false;
    // A view of the brand list inside the buffer. The count rounds down, so stray bytes at the end
    // are ignored: a box of 30 bytes has 14 / 4 = 3 brands.
    struct {
        const UInt8* b;
        UInt32 count;
        UInt32 GetCompatibleBrandCount() const { return count; }
        UInt32 GetCompatibleBrand(UInt32 i) const { return mp4::BE32(b + 16 + 4 * i); }
    } ftyp{box, (boxSize - 16) / 4};
    const UInt32 major = mp4::BE32(box + 8);
    // A QuickTime movie is refused for all types, whatever compatible brands it lists.
    if (major == MP4Type("qt  "))
        return false;
    bool is3GPP = false, is3GPP2 = false, isM4A = false, isM4B = false;
    const bool hasBrands = ftyp.GetCompatibleBrandCount() != 0;
    // Applied to the major brand and to each compatible brand, while the 3GPP flags below come
    // from the compatible brands alone.
    auto player = [&](UInt32 brand) {
        if (brand == MP4Type("M4A ") || brand == MP4Type("M4V "))
            isM4A = true;
        if (brand == MP4Type("M4B "))
            isM4B = true;
    };
    player(major);
    for (UInt32 i = 0; i < ftyp.GetCompatibleBrandCount(); ++i) {
        const UInt32 b = ftyp.GetCompatibleBrand(i);
        // The codes are big-endian text, so they compare in character order and the range holds
        // exactly '3gp4', '3gp5' and '3gp6'.
        if (b >= MP4Type("3gp4") && b <= MP4Type("3gp6"))
            is3GPP = true;
        if (b == MP4Type("3g2a"))
            is3GPP2 = true;
        player(b);
    }
    switch (fileType) {
    case kAudioFile3GP2Type: return is3GPP2;
    // A 3GPP2 file may list 3GPP brands too. The one WriteFileTypeBox makes has '3gp4', '3gp5' and
    // '3g2a', which sets both flags, so 3GPP has to exclude 3GPP2.
    case kAudioFile3GPType: return is3GPP && !is3GPP2;
    case kAudioFileM4AType: return !is3GPP && !is3GPP2 && isM4A;
    case kAudioFileM4BType: return !is3GPP && !is3GPP2 && isM4B;
    case kAudioFileMPEG4Type:
        if (is3GPP || is3GPP2 || isM4A)
            return false;
        // Any compatible brand is enough here; a bare box of 16 bytes needs the major brand
        // 'mp42'.
        return major == MP4Type("mp42") || hasBrands;
    default: return false;
    }
}

// Answers 0 when there is no source, no 'ftyp' box at offset or a box too small for its fixed
// fields. The brand is not checked against a file type, and the size has no upper limit, since
// only 12 bytes are read.
UInt32 GetMajorBrand(DataSource* source, UInt64 offset)
{
    if (source == nullptr)
        return 0;
    UInt8 box[12];
    if (mp4::ReadExactly(source, offset, 12, box) != 0 || mp4::BE32(box + 4) != MP4Type("ftyp") ||
        mp4::BE32(box) < 16)
        return 0;
    return mp4::BE32(box + 8);
}

// ---------------------------------------------------------------------------
// Format classes

bool MP4FamilyAudioFormat::ExtensionIsThisFormat(PlStringRef extension)
{
    const FamilyRow& r = RowOf(GetFileType());
    return ExtensionInList(extension, r.extensions, r.extensionCount);
}

// Wraps the bytes in a data source so that they go through the same test as a file. That test
// reads the whole 'ftyp' box, so the bytes must reach to the end of the box.
UInt32 MP4FamilyAudioFormat::FileDataIsThisFormat(UInt32 byteCount, const void* bytes)
{
    if (bytes == nullptr || byteCount < 8)
        return kFormatDataIsNot;
    Buffer_DataSource source(bytes, byteCount, 0);
    return IsMP4FileOfType(&source, GetFileType(), 0) ? kFormatDataIs : kFormatDataIsNot;
}

void MP4FamilyAudioFormat::GetExtensions(PlArrayRef* outArray)
{
    const FamilyRow& r = RowOf(GetFileType());
    *outArray = NewStringArray(r.extensions, r.extensionCount);
}

void MP4FamilyAudioFormat::GetTypeIdentifiers(PlArrayRef* outArray)
{
    const FamilyRow& r = RowOf(GetFileType());
    *outArray = NewStringArray(r.identifiers, r.identifierCount);
}

void MP4FamilyAudioFormat::GetMIMETypes(PlArrayRef* outArray)
{
    const FamilyRow& r = RowOf(GetFileType());
    *outArray = NewStringArray(r.mimeTypes, r.mimeCount);
}

void MP4FamilyAudioFormat::GetFileTypeName(PlStringRef* outName)
{
    const FamilyRow& r = RowOf(GetFileType());
    *outName = CopyFileTypeName(r.nameKey, r.fallback);
}

// Keeps those of the decodable formats that the file type can hold. A null outFormatIDs asks for
// the size only; otherwise as many IDs as fit are copied and the list is cut without an error.
OSStatus MP4FamilyAudioFormat::GetAvailableFormatIDs(UInt32* ioSize, UInt32* outFormatIDs)
{
    if (ioSize == nullptr)
        return kAudioFileParamError;
    UInt32 size = 0;
    OSStatus st = DecodableFormatsInfo(size);
    if (st != 0)
        return st;
    std::vector<UInt32> all(size / 4), ids;
    if (!all.empty()) {
        st = DecodableFormats(size, all.data());
        if (st != 0)
            return st;
        // The second call may fill less than the first one announced; only what it filled is
        // looked at.
        all.resize(size / 4);
    }
    for (UInt32 id : all)
        if (IsWritableFormatForFileType(GetFileType(), id))
            ids.push_back(id);
    if (outFormatIDs == nullptr) {
        *ioSize = UInt32(ids.size() * 4);
        return 0;
    }
    // Whole IDs only: with room for 10 bytes and five IDs, n is 2 and *ioSize becomes 8.
    const UInt32 n = std::min<UInt32>(*ioSize / 4, UInt32(ids.size()));
    if (n != 0)
        std::memcpy(outFormatIDs, ids.data(), size_t(n) * 4);
    *ioSize = n * 4;
    return 0;
}

// Linear PCM answers an empty list with success, while another format the file type cannot hold,
// or that is not decodable, is an error. A listed format gets one description with only its ID
// set; the zeros elsewhere leave the fields open.
OSStatus MP4FamilyAudioFormat::GetAvailableStreamDescriptions(UInt32 formatID, UInt32* ioSize,
                                                              AudioStreamBasicDescription* out)
{
    if (ioSize == nullptr)
        return kAudioFileParamError;
    if (formatID == kAudioFormatLinearPCM) {
        *ioSize = 0;
        return 0;
    }
    UInt32 size = 0;
    bool listed = false;
    if (IsWritableFormatForFileType(GetFileType(), formatID) && DecodableFormatsInfo(size) == 0 && size >= 4) {
        std::vector<UInt32> all(size / 4);
        // The search ends at size / 4 as the second call left it, so entries that were not filled
        // are not compared.
        if (DecodableFormats(size, all.data()) == 0)
            listed = std::find(all.begin(), all.begin() + size / 4, formatID) != all.begin() + size / 4;
    }
    if (!listed) {
        *ioSize = 0;
        return kAudioFileUnsupportedDataFormatError;
    }
    // A null out asks for the size of one description. A buffer that is too small is no error: it
    // gets zero bytes and a success status.
    if (*ioSize < sizeof(AudioStreamBasicDescription) || out == nullptr) {
        *ioSize = out == nullptr ? UInt32(sizeof(AudioStreamBasicDescription)) : 0;
        return 0;
    }
    AudioStreamBasicDescription d{};
    d.mFormatID = formatID;
    std::memcpy(out, &d, sizeof d);
    *ioSize = sizeof d;
    return 0;
}

OSStatus MP4FamilyAudioFormat::GetFileTypeCodes(UInt32* ioSize, UInt32* outCodes)
{
    const UInt32 code = RowOf(GetFileType()).code;
    return AnswerUInt32List(&code, 1, ioSize, outCodes);
}

AudioFileStreamObject* MP4FamilyAudioFormat::NewStream() { return new (std::nothrow) MP4AudioStream(GetFileType()); }

void AddMP4FamilyFormatsTo(AudioFileFormatRegistry& registry)
{
    registry.AddFormat(new MP4_AudioFormat());
    registry.AddFormat(new MP4_M4A_AudioFormat());
    registry.AddFormat(new MP4_M4B_AudioFormat());
    registry.AddFormat(new MP4_3GP_AudioFormat());
    registry.AddFormat(new MP4_3GP2_AudioFormat());
}

namespace {
// The constructor of the static object runs during static initialisation and only stores a
// function pointer; the format objects are made when AddMP4FamilyFormatsTo is called with a
// registry.
struct MP4FormatInstaller {
    MP4FormatInstaller() { SetMP4FamilyFormatMaker(AddMP4FamilyFormatsTo); }
} sMP4FormatInstaller;
} // namespace

// ---------------------------------------------------------------------------
// The file object

MP4AudioFile::MP4AudioFile(UInt32 fileType) : AudioFileObject(fileType) {}

// The provider was built over the bytes of mTrackBox, so it has to go before them. The
// dictionaries and the artwork each hold one reference of their own, given back here.
MP4AudioFile::~MP4AudioFile()
{
    mProvider.reset();
    mTrackBox.reset();
    Replace(mInfoDictionary, nullptr);
    Replace(mLoudnessDictionary, nullptr);
    Replace(mSampleEntryExtensions, nullptr);
    if (mAlbumArtwork != nullptr)
        PlRelease(mAlbumArtwork);
}

bool MP4AudioFile::IsDataFormatSupported(const AudioStreamBasicDescription& format)
{
    return IsWritableFormatForFileType(GetFileType(), format.mFormatID);
}

// An existing file can only be opened for reading. Writing starts from an empty file, through
// Create or InitializeDataSource, because the movie template is not filled from a file.
OSStatus MP4AudioFile::OpenFromDataSource()
{
    if (CanWriteFile())
        return kAudioFilePermissionsError;
    return ReadMP4File();
}

// Lists where the content of each 'udta' box of the movie begins. When the movie box is absent or
// does not parse, the answer is empty and is not remembered, so the next call tries again.
std::vector<UInt64> MP4AudioFile::UserDataMetaOffsets()
{
    // Listing them parses the whole movie box, which every metadata
    // property asks for.
    if (mMetaOffsetsListed && !CanWriteFile())
        return mMetaOffsets;
    std::vector<UInt64> out;
    MP4BoxEntry* moov = FindMovieBox();
    if (moov == nullptr)
        return out;
    MP4BoxParser_Movie movie(mDataSource.get(), moov->offset);
    if (movie.Init() != 0 || movie.GetBoxList() == nullptr)
        return out;
    // Adding 8 skips the header of the 'udta' box, so a box at 1000 gives 1008, the place of its
    // first child, where the metadata parsers start.
    for (const MP4BoxEntry& e : movie.GetBoxList()->entries)
        if (e.type == MP4Type("udta"))
            out.push_back(e.offset + 8);
    // Kept only for a file opened for reading, whose boxes stay put. ReadMP4File clears the flag
    // together with the box list.
    if (!CanWriteFile()) {
        mMetaOffsets = out;
        mMetaOffsetsListed = true;
    }
    return out;
}

// With several usable entries the last one wins. Nothing is reset here, so a caller that wants to
// forget earlier info has to set mNumberValidFrames to -1 first, as SwitchTrack does.
void MP4AudioFile::ReadGaplessInfo()
{
    for (UInt64 at : UserDataMetaOffsets()) {
        MP4BoxParser_JukonSMPBMeta meta(mDataSource.get(), at);
        if (meta.Init() == 0 && meta.GetPacketTableInfo().mNumberValidFrames >= 1)
            mGaplessInfo = meta.GetPacketTableInfo();
    }
}

namespace {

// Whether the movie box at offset runs past the end of the file (its size
// as its header states it; the box list holds it cut to the file): a cut
// movie box has lost part of the track's tables.
bool MovieBoxIsCut(DataSource* source, UInt64 offset, UInt64 fileSize)
{
    UInt8 h[16];
    // A header that cannot be read counts as cut.
    if (mp4::ReadExactly(source, offset, 8, h) != 0)
        return true;
    UInt64 size = mp4::BE32(h);
    // A 32-bit size of 1 says that the real size follows the type as 64 bits.
    if (size == 1) {
        if (mp4::ReadExactly(source, offset + 8, 8, h + 8) != 0)
            return true;
        size = mp4::BE64(h + 8);
    } else if (size == 0) {
        return false; // runs to the end of the file by definition
    }
    // Subtracting keeps the sum of offset and a huge 64-bit size from wrapping round. In a file of
    // 1000 bytes, a box at 900 that states 200 bytes is cut, as 200 is more than the 100 left.
    return offset > fileSize || size > fileSize - offset;
}

} // namespace

// Goes from the cheap tests to the dear ones: the 'ftyp' box, the box list, an uncut movie box, at
// least one sound track, then the track's tables. The provider and the track copy become members
// only at the end, after SetUpTrack has succeeded.
OSStatus MP4AudioFile::ReadMP4File()
{
    DataSource* source = mDataSource.get();
    if (source == nullptr)
        return kAudioFileNotOpenError;
    SInt64 fileSize = 0;
    OSStatus st = source->GetSize(fileSize);
    if (st != 0)
        return st;
    UInt8 head[8];
    st = mp4::ReadExactly(source, 0, 8, head);
    if (st != 0)
        return st;
    if (mp4::BE32(head + 4) != MP4Type("ftyp"))
        return kAudioFileInvalidFileError;
    if (!IsMP4FileOfType(source, GetFileType(), 0))
        return kAudioFileInvalidFileError;
    mMajorBrand = GetMajorBrand(source, 0);

    // The remembered 'udta' offsets belong to the old box list and have to go with it.
    mBoxList.entries.clear();
    mMetaOffsetsListed = false;
    st = BuildMP4BoxList(source, 0, UInt64(fileSize), mBoxList, false, 0);
    if (st == -1)
        return kAudioFileInvalidFileError;
    // Another error is tolerated when 'ftyp', the movie box and the first 'mdat' were all listed
    // and that 'mdat' ends inside the file: what is needed for reading packets was found before
    // the list broke off.
    if (st != 0) {
        MP4BoxEntry* mdat = FindMP4Box(&mBoxList, MP4Type("mdat"), 0);
        if (FindMP4Box(&mBoxList, MP4Type("ftyp"), 0) == nullptr || FindMovieBox() == nullptr || mdat == nullptr ||
            mdat->offset + mdat->size > UInt64(fileSize))
            return kAudioFileInvalidFileError;
    }
    MP4BoxEntry* moov = FindMovieBox();
    if (moov == nullptr || MovieBoxIsCut(source, moov->offset, UInt64(fileSize)))
        return kAudioFileInvalidFileError;
    MP4BoxParser_Movie movie(source, moov->offset);
    st = movie.Init();
    if (st != 0)
        return st;
    mSoundTrackCount = movie.CountSoundTracks();
    if (mSoundTrackCount == 0)
        return kAudioFileInvalidFileError;
    UInt32 trackSize = 0;
    // The copy belongs to this function until the provider built over it has proved usable. Index
    // 0 is the first sound track.
    std::unique_ptr<UInt8[]> track(movie.CopySoundTrack(0, trackSize));
    if (!track)
        return kAudioFileInvalidFileError;
    // Has to come before SetUpTrack, which passes the movie's time scale on to read the edit list.
    // A missing header or a scale of 0 leaves the member as it was.
    if (MP4BoxEntry* mvhd = FindMP4Box(movie.GetBoxList(), MP4Type("mvhd"), 0)) {
        MP4BoxParser_MovieHeader header(source, mvhd->offset);
        if (header.Init() == 0 && header.GetTimeScale() != 0)
            mMovieTimeScale = header.GetTimeScale();
    }
    // The first 'udta' whose metadata parses serves the info, artwork, content ID and date
    // properties. The gapless, normalisation and freeform readers look through all of them
    // instead.
    for (const MP4BoxEntry& e : movie.GetBoxList()->entries) {
        if (e.type != MP4Type("udta"))
            continue;
        std::unique_ptr<MP4BoxParser_JukonMeta> meta(new MP4BoxParser_JukonMeta(source, e.offset + 8));
        if (meta->Init() == 0) {
            mUserDataMeta = std::move(meta);
            break;
        }
    }
    // Comes before SetUpTrack, which falls back on the gapless info for the duration and trims it
    // when the file was cut short.
    ReadGaplessInfo();
    std::unique_ptr<MP4Parser_PacketProvider> provider = SetUpTrack(track.get(), trackSize, fileSize, st);
    // A track of a data format this build does not describe says so.
    if (!provider)
        return st == kAudioFileUnsupportedDataFormatError ? st : kAudioFileUnspecifiedError;
    mTrackBox = std::move(track);
    mTrackBoxSize = trackSize;
    mProvider = std::move(provider);
    mUsedSoundTrack = 0;
    mReserveDuration = mEstimatedDuration;
    return 0;
}

// Appends the packets of the file's 'moof' boxes to those of the sample table. Fragments that do
// not parse, and track fragments with another track ID, are passed over without an error.
void MP4AudioFile::AddMovieFragments(MP4Parser_PacketProvider& provider)
{
    DataSource* source = mDataSource.get();
    bool taken = false;
    UInt32 lastSequence = 0;
    const UInt32 trackID = provider.GetTrackID();
    AudioStreamBasicDescription format{};
    provider.GetStreamDescription(format);
    for (const MP4BoxEntry& e : mBoxList.entries) {
        if (e.type != MP4Type("moof"))
            continue;
        MP4BoxParser_MovieFragment moof(source, e.offset);
        if (moof.Init() != 0)
            continue;
        const UInt32 sequence = moof.GetSequenceNumber();
        // Sequence numbers must rise. At the first one that does not, the walk ends: with 1, 2, 2,
        // 3 only the first two fragments are taken.
        if (taken && sequence <= lastSequence)
            break;
        taken = true;
        lastSequence = sequence;
        for (MP4BoxEntry& t : moof.GetBoxList()->entries) {
            if (t.type != MP4Type("traf"))
                continue;
            MP4BoxParser_TrackFragment traf(source, t.offset, t.children.get(), e.offset,
                                            provider.GetConstantSampleSize());
            if (traf.InitWithFramesPerPacket(format.mFramesPerPacket) != 0 || traf.GetTrackID() != trackID)
                continue;
            // The size comes from the file, so it is limited before memory is reserved for it.
            if (traf.GetSize() > mp4::kMaxBoxCopySize)
                continue;
            std::vector<UInt8> block(size_t(traf.GetSize()), 0);
            if (mp4::ReadExactly(source, t.offset, UInt32(block.size()), block.data()) != 0)
                continue;
            provider.AddFragment(block.data(), UInt32(block.size()), e.offset);
        }
    }
}

namespace {
// The file's top-level media-data boxes: offset and the size each states
// (to the end of the file for size 0), which in a file cut short reaches
// past its end.
std::vector<std::pair<UInt64, UInt64>> MediaDataBoxes(DataSource* source, MP4BoxList& boxes, UInt64 fileSize)
{
    std::vector<std::pair<UInt64, UInt64>> out;
    const UInt32 count = CountMP4Boxes(&boxes, MP4Type("mdat"));
    for (UInt32 i = 0; i < count; ++i) {
        const MP4BoxEntry* box = FindMP4Box(&boxes, MP4Type("mdat"), i);
        UInt8 h[16];
        if (box == nullptr || mp4::ReadExactly(source, box->offset, 8, h) != 0)
            continue;
        UInt64 size = mp4::BE32(h);
        // When the 64-bit size cannot be read the size becomes 0, and the test below drops the
        // box.
        if (size == 1)
            size = mp4::ReadExactly(source, box->offset + 8, 8, h + 8) == 0 ? mp4::BE64(h + 8) : 0;
        else if (size == 0 && box->offset < fileSize)
            size = fileSize - box->offset;
        // A box cannot be smaller than its own header of 8 bytes.
        if (size >= 8)
            out.emplace_back(box->offset, size);
    }
    return out;
}
} // namespace

// Builds a provider over a copy of a track box and sets the members that describe the track: data
// format, cookie, packet totals, edit info and duration. Needs mBoxList, mMovieTimeScale and
// mGaplessInfo to be set already. The caller installs the provider and must keep trackBox alive as
// long as it is used; null comes back with the reason in outStatus.
std::unique_ptr<MP4Parser_PacketProvider> MP4AudioFile::SetUpTrack(const UInt8* trackBox, UInt32 trackSize,
                                                                   SInt64 fileSize, OSStatus& outStatus)
{
    std::unique_ptr<MP4Parser_PacketProvider> provider(new MP4Parser_PacketProvider(trackBox, trackSize, 0));
    // Each sample size is checked against what its chunk and the file hold.
    provider->SetMediaData(MediaDataBoxes(mDataSource.get(), mBoxList, UInt64(fileSize)), UInt64(fileSize));
    outStatus = provider->Init();
    if (outStatus == 0)
        outStatus = provider->Prepare();
    if (outStatus != 0)
        return nullptr;
    AudioStreamBasicDescription format{};
    outStatus = provider->GetStreamDescription(format);
    UInt32 cookieSize = 0;
    // Each step runs only while the status is still 0, so the first error is the one reported. A
    // cookie of size 0 is no error; the track simply has none.
    if (outStatus == 0)
        outStatus = provider->GetMagicCookieSize(cookieSize);
    std::vector<UInt8> cookie(cookieSize);
    if (outStatus == 0 && cookieSize != 0)
        outStatus = provider->GetMagicCookie(cookie.data(), cookieSize);
    if (outStatus != 0)
        return nullptr;
    // Before the totals below are asked for, so that the packets in fragments are counted in them.
    AddMovieFragments(*provider);
    // The whole table is built first, so that damaged sizes count in no
    // total. Only listed sizes can be damaged one by one, and their count is
    // bounded by the bytes of their table; a constant size says nothing of
    // one packet, and the count it comes with may be any number the file
    // claims, so that table is built as packets are asked for.
    if (provider->GetSampleTablePacketCount() != 0 && provider->GetConstantSampleSize() == 0)
        provider->BuildPacketTable(provider->GetSampleTablePacketCount() - 1);
    UInt64 packets = provider->GetPacketCount();
    UInt64 bytes = provider->GetTotalBytes();
    UInt64 largest = provider->GetMaximumPacketSize();
    // More packets than the file has bytes cannot be real. The test also keeps a claimed count
    // from driving the table building and the loops below.
    if (packets > UInt64(fileSize)) {
        outStatus = kAudioFileUnspecifiedError;
        return nullptr;
    }
    // A file cut short (a download that stopped): the packets that lie
    // wholly inside it are the track.
    const UInt64 listed = packets;
    if (packets != 0 && !CutToWholePackets(*provider, UInt64(fileSize), packets, bytes, largest)) {
        outStatus = kAudioFileUnspecifiedError;
        return nullptr;
    }
    // CutToWholePackets lowers the count only when packets are missing, so a changed count is the
    // sign of a cut file.
    const bool cut = packets != listed;
    if (cut)
        OV_LOG(kLogLevelWarning, 0,
               "MP4 file: cut short at %lld bytes; %llu of its %llu packets are there and are read",
               static_cast<long long>(fileSize), static_cast<unsigned long long>(packets),
               static_cast<unsigned long long>(listed));
    outStatus = SetDataFormat(format);
    if (outStatus != 0)
        return nullptr;
    UInt64 firstOffset = provider->GetDataStartOffset();
    UInt32 firstSize = 0;
    if (packets != 0)
        provider->GetPacketDescription(0, firstSize, firstOffset);
    // Taken before the probe below moves firstOffset on: the member keeps the place of packet 0
    // even if a later packet is examined.
    mDataOffset = SInt64(firstOffset);
    // A first packet whose size entry is damaged has no bytes: the probe
    // below takes the first of the next few that has.
    for (UInt32 next = 1; firstSize == 0 && next < std::min<UInt64>(packets, 8); ++next)
        if (provider->GetPacketDescription(next, firstSize, firstOffset) != 0)
            firstSize = 0;
    // An AAC LC configuration whose packets carry SBR (and parametric
    // stereo) without saying so: the cookie is made to say so, so that the
    // format list offers the HE layers.
    if (format.mFormatID == MP4Type("aac ") && packets != 0 && firstSize != 0 &&
        firstSize <= kImplicitSBRProbeMaxPacket && CookieMayCarryImplicitSBR(cookie)) {
        // The packet size comes from the file; the limit in the condition above bounds this
        // buffer.
        std::vector<UInt8> first(firstSize);
        if (mp4::ReadExactly(mDataSource.get(), firstOffset, firstSize, first.data()) == 0)
            SignalImplicitSBRInCookie(cookie, first.data(), firstSize);
    }
    // Stored after the probe, so the cookie property and the format list see the amended bytes.
    mMagicCookie = cookie;
    mHasMagicCookie = !cookie.empty();
    mPacketCount = SInt64(packets);
    mAudioDataByteCount = SInt64(bytes);
    mMaximumPacketSize = UInt32(largest);

    // An mNumberValidFrames of -1 stands for "no edit info"; the branches below and the packet
    // table property test for it.
    mEditInfo = AudioFilePacketTableInfo{-1, 0, 0};
    const UInt32 fpp = format.mFramesPerPacket;
    const SInt64 total = SInt64(fpp) * SInt64(packets);
    const bool aac = IsAACFamilyFormat(format.mFormatID);
    // For the "M4V " brand the edit list is not consulted; the priming is fixed by the format
    // instead. 100 AAC packets of 1024 frames give 102400 - 2112 = 100288 valid frames.
    if (mMajorBrand == MP4Type("M4V ") && (format.mFormatID == MP4Type("ac-3") || aac)) {
        const SInt32 priming = format.mFormatID == MP4Type("ac-3") ? 1275 : 2112;
        mEditInfo = AudioFilePacketTableInfo{std::max<SInt64>(total - priming, 0), UInt32(priming), 0};
    } else {
        // Read into a local, so that a failed call leaves mEditInfo at "none".
        AudioFilePacketTableInfo edit{};
        if (provider->GetEditPacketTableInfo(edit, mMovieTimeScale))
            mEditInfo = edit;
    }

    // The provider's duration is only the starting value. It gives way, in this order, to the edit
    // info, the gapless info, the usual priming of the AAC kind in the cookie, or the short last
    // packet of an 'nlls' track. A rate of 0 keeps the provider's value, since nothing can be
    // divided by it.
    mEstimatedDuration = provider->GetDuration();
    const double rate = format.mSampleRate;
    if (mEditInfo.mNumberValidFrames != -1 && rate > 0) {
        mEstimatedDuration = double(mEditInfo.mNumberValidFrames) / rate;
    } else if (mGaplessInfo.mNumberValidFrames != -1 && rate > 0) {
        mEstimatedDuration = double(mGaplessInfo.mNumberValidFrames) / rate;
    } else if (aac && !cookie.empty()) {
        ScopedESDescriptor es;
        OSStatus parsed = -1;
        // Parsing a damaged cookie may throw. That counts as not parsed: the track still opens,
        // with the provider's duration and no edit info.
        try {
            BitStreamReader reader(cookie.data(), UInt32(cookie.size()));
            parsed = ParseESDescriptor(reader, es.d, nullptr);
        } catch (...) {
            parsed = -1;
        }
        if (parsed == 0) {
            const UInt32 type = es.d.config.audioObjectType.Get();
            const bool shortFrames = es.d.config.frameLengthFlag != 0;
            SInt32 priming = 0;
            // MPEG-4 audio object types: 2 is AAC LC, 5 and 29 are its SBR and parametric stereo
            // forms, 23 and 39 are the low-delay kinds, whose priming follows the frame length.
            // Other types get no priming, so all their frames count as valid.
            if (type == 2 || type == 5 || type == 29)
                priming = 2112;
            else if (type == 23)
                priming = shortFrames ? 480 : 512;
            else if (type == 39)
                priming = shortFrames ? 240 : 256;
            mEditInfo = AudioFilePacketTableInfo{std::max<SInt64>(total - priming, 0), UInt32(priming), 0};
            if (rate > 0)
                mEstimatedDuration = double(mEditInfo.mNumberValidFrames) / rate;
        }
    } else if (format.mFormatID == MP4Type("nlls") && packets != 0) {
        UInt32 size = 0;
        UInt64 at = 0;
        UInt8 frame[7];
        // The last packet of an 'nlls' track may hold fewer frames than the others; bit 0x10 of
        // its third byte says that it states its own count.
        if (provider->GetPacketDescription(UInt32(packets - 1), size, at) == 0 && size >= 7 &&
            mp4::ReadExactly(mDataSource.get(), at, 7, frame) == 0 && (frame[2] & 0x10) != 0) {
            // The 32-bit count is not byte aligned: it begins at the lowest bit of frame[2] and
            // ends above the lowest bit of frame[6]. The cast drops the upper bits of frame[2].
            // With frame[5] = 3, frame[6] = 0x20 and zeros before them it is 3 * 128 + 16 = 400.
            const UInt32 n = UInt32((UInt64(frame[2]) << 31) + (UInt64(frame[3]) << 23) + (UInt64(frame[4]) << 15) +
                                    (UInt64(frame[5]) << 7) + (frame[6] >> 1));
            // Only a count below the packet's full length shortens the track. With 10 packets of
            // 4096 frames and n = 400 the remainder is 3696, and 40960 - 3696 = 37264 frames are
            // valid.
            if (n != 0 && n < fpp) {
                const SInt32 remainder = SInt32(fpp - n);
                mEditInfo = AudioFilePacketTableInfo{total - remainder, 0, UInt32(remainder)};
                if (rate > 0)
                    mEstimatedDuration = double(mEditInfo.mNumberValidFrames) / rate;
            }
        }
    }
    if (cut) {
        // The valid frames end with the last whole packet.
        auto cutValid = [&](AudioFilePacketTableInfo& info) {
            // Info that is absent stays absent.
            if (info.mNumberValidFrames == -1)
                return;
            // With 50 packets of 1024 frames left and a priming of 2112, at most 51200 - 2112 =
            // 49088 frames are there. The remainder becomes 0, because the packet it was counted
            // in is gone.
            const SInt64 there = std::max<SInt64>(total - info.mPrimingFrames, 0);
            if (info.mNumberValidFrames > there) {
                info.mNumberValidFrames = there;
                info.mRemainderFrames = 0;
            }
        };
        cutValid(mEditInfo);
        cutValid(mGaplessInfo);
        // Worked out again from what is left: the trimmed edit info or, without any, all frames of
        // the remaining packets.
        if (rate > 0 && fpp != 0)
            mEstimatedDuration = double(mEditInfo.mNumberValidFrames != -1 ? mEditInfo.mNumberValidFrames : total) / rate;
    }
    // The test for 0 matters, as packets - 1 would wrap round.
    if (packets != 0)
        provider->BuildPacketTable(UInt32(packets - 1));
    return provider;
}

// Lowers the packet count and totals to the packets from the start of the track that lie wholly
// inside the file. Needs at least one packet. outBytes and outLargest are read as well as written,
// so they must hold the provider's totals on entry. False means that the last packet could not be
// described; a count that falls to 0 is still true.
bool MP4AudioFile::CutToWholePackets(MP4Parser_PacketProvider& provider, UInt64 fileSize, UInt64& ioPackets,
                                     UInt64& outBytes, UInt64& outLargest)
{
    UInt32 size = 0;
    UInt64 offset = 0;
    provider.BuildPacketTable(UInt32(ioPackets - 1));
    if (provider.GetPacketDescription(UInt32(ioPackets - 1), size, offset) != 0)
        return false;
    // The usual case ends here with everything unchanged: the last packet ends inside the file and
    // the totals are no larger than the file.
    if (offset + size <= fileSize && outBytes <= fileSize && outLargest <= fileSize)
        return true;
    UInt64 n = 0, bytes = 0, largest = 0;
    for (; n < ioPackets; ++n) {
        // Stops at the first packet that is not there, even if later ones are, because the packets
        // must stay numbered without gaps. In a file of 1000 bytes a packet of 100 at 950 ends the
        // walk. The offset is compared first so that the subtraction cannot wrap.
        if (provider.GetPacketDescription(UInt32(n), size, offset) != 0 || offset > fileSize ||
            size > fileSize - offset)
            break;
        bytes += size;
        largest = std::max<UInt64>(largest, size);
    }
    ioPackets = n;
    outBytes = bytes;
    outLargest = largest;
    return true;
}

// Changes the sound track in use while reading. The index has to be below mSoundTrackCount, which
// SetProperty checks. On failure the old track goes on answering and its info is restored.
OSStatus MP4AudioFile::SwitchTrack(UInt32 index)
{
    SInt64 fileSize = 0;
    OSStatus st = mDataSource->GetSize(fileSize);
    if (st != 0)
        return st;
    MP4BoxEntry* moov = FindMovieBox();
    if (moov == nullptr)
        return kAudioFileInvalidFileError;
    MP4BoxParser_Movie movie(mDataSource.get(), moov->offset);
    st = movie.Init();
    if (st != 0)
        return st;
    UInt32 trackSize = 0;
    std::unique_ptr<UInt8[]> track(movie.CopySoundTrack(index, trackSize));
    if (!track)
        return kAudioFileUnspecifiedError;
    // The gapless info stands in the movie's metadata and is applied to the first track only.
    // SetUpTrack uses it, so it has to be right for the new track before the call and is kept to
    // be put back on failure.
    const AudioFilePacketTableInfo savedGapless = mGaplessInfo;
    mGaplessInfo = AudioFilePacketTableInfo{-1, 0, 0};
    if (index == 0)
        ReadGaplessInfo();
    std::unique_ptr<MP4Parser_PacketProvider> provider = SetUpTrack(track.get(), trackSize, fileSize, st);
    if (!provider) {
        // The old track stays in use: its provider still answers, its facts
        // are set up again.
        mGaplessInfo = savedGapless;
        OSStatus ignored = 0;
        // Run for its effect on the members, which the failed attempt may have changed. The error
        // reported is that of the switch, so this status is dropped.
        std::unique_ptr<MP4Parser_PacketProvider> again = SetUpTrack(mTrackBox.get(), mTrackBoxSize, fileSize, ignored);
        if (again)
            mProvider = std::move(again);
        return kAudioFileUnspecifiedError;
    }
    // The old provider has to go before the old track copy it was built over, which the next line
    // frees.
    mProvider = std::move(provider);
    mTrackBox = std::move(track);
    mTrackBoxSize = trackSize;
    mUsedSoundTrack = index;
    return 0;
}

// ---------------------------------------------------------------------------
// Reading packets

OSStatus MP4AudioFile::ReadWrittenPackets(UInt32* outNumBytes, AudioStreamPacketDescription* descriptions,
                                          SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    // Reads back packets of a file still being written. One read is enough, since WritePackets
    // puts packets next to each other without gaps. ReadPackets has already limited the range and
    // made sure that there is a movie writer.
    const UInt32 count = *ioNumPackets;
    const UInt64 total = SumTemplateSampleSizes(*mMovieWriter, UInt32(startPacket), count);
    // The byte count has to fit the 32-bit counts of the read call and of outNumBytes.
    if (total > 0xFFFFFFFFu)
        return kAudioFileInvalidPacketOffsetError;
    if (buffer != nullptr && total != 0) {
        UInt32 got = 0;
        OSStatus st = mDataSource->ReadBytes(kPosFromStart, SInt64(mChunkOffsets[size_t(startPacket)]), UInt32(total),
                                             buffer, &got);
        if (st != 0 || got != total) {
            *ioNumPackets = 0;
            if (outNumBytes != nullptr)
                *outNumBytes = 0;
            return kAudioFileInvalidPacketOffsetError;
        }
    }
    // Offsets count from the start of the caller's buffer, not of the file.
    if (descriptions != nullptr) {
        SInt64 at = 0;
        for (UInt32 i = 0; i < count; ++i) {
            const UInt32 size = GetTemplateSampleSize(*mMovieWriter, UInt32(startPacket) + i);
            descriptions[i] = AudioStreamPacketDescription{at, 0, size};
            at += size;
        }
    }
    if (outNumBytes != nullptr)
        *outNumBytes = UInt32(total);
    return 0;
}

// Packs the requested packets tightly into buffer, however they are spread over the file. A null
// buffer or null descriptions just leaves that part out. Starting at or behind the last packet is
// a success with 0 packets, which is how a reader notices the end.
OSStatus MP4AudioFile::ReadPackets(bool useCache, UInt32* outNumBytes, AudioStreamPacketDescription* descriptions,
                                   SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    if (ioNumPackets == nullptr)
        return kAudioFileParamError;
    if (startPacket < 0)
        return kAudioFileInvalidPacketOffsetError;
    if (startPacket >= mPacketCount) {
        *ioNumPackets = 0;
        if (outNumBytes != nullptr)
            *outNumBytes = 0;
        return 0;
    }
    // With 100 packets, a request for 10 from packet 95 is cut to 5.
    if (SInt64(*ioNumPackets) > mPacketCount - startPacket)
        *ioNumPackets = UInt32(mPacketCount - startPacket);
    if (CanWriteFile()) {
        if (!mMovieWriter)
            return kAudioFileNotOpenError;
        return ReadWrittenPackets(outNumBytes, descriptions, startPacket, ioNumPackets, buffer);
    }
    if (!mProvider)
        return kAudioFileNotOpenError;
    const UInt32 wanted = *ioNumPackets;
    mProvider->BuildPacketTable(UInt32(startPacket + wanted - 1));
    UInt64 byteAt = 0;
    UInt32 done = 0;
    OSStatus readStatus = 0;
    // Each pass takes the longest run of packets that lie next to each other in the file and reads
    // it at once. A track interleaved with others therefore needs about one read for each chunk.
    while (done < wanted) {
        UInt32 run = 0;
        UInt64 runBytes = 0;
        const UInt32 first = UInt32(startPacket) + done;
        OSStatus st = mProvider->GetContiguousPackets(first, wanted - done, run, runBytes);
        UInt32 firstSize = 0;
        UInt64 firstOffset = 0;
        if (st == 0 && run != 0)
            st = mProvider->GetPacketDescription(first, firstSize, firstOffset);
        // Packets of earlier runs stay valid: the counts tell how far the read got although the
        // call fails. The sum is limited to what the 32-bit byte count can hold.
        if (st != 0 || run == 0 || byteAt + runBytes > 0xFFFFFFFFu) {
            *ioNumPackets = done;
            if (outNumBytes != nullptr)
                *outNumBytes = UInt32(byteAt);
            return kAudioFileInvalidPacketOffsetError;
        }
        if (buffer != nullptr && runBytes != 0) {
            UInt32 got = 0;
            readStatus = mDataSource->ReadBytes(useCache ? UInt16(kPosFromStart) : UInt16(kPosFromStart | kPosNoCache),
                                                SInt64(firstOffset), UInt32(runBytes),
                                                static_cast<UInt8*>(buffer) + byteAt, &got);
            // A short read is turned into an error. The run it happened in is not counted in done,
            // so the counts cover whole runs only.
            if (readStatus == 0 && got != runBytes)
                readStatus = kAudioFileEndOfFileError;
            if (readStatus != 0) {
                *ioNumPackets = done;
                if (outNumBytes != nullptr)
                    *outNumBytes = UInt32(byteAt);
                return readStatus;
            }
        }
        if (descriptions != nullptr) {
            UInt64 inRun = 0;
            for (UInt32 i = 0; i < run; ++i) {
                UInt32 size = 0;
                UInt64 offset = 0;
                mProvider->GetPacketDescription(first + i, size, offset);
                // The offset is the packet's place in the buffer: the bytes of the earlier runs
                // plus those already passed in this one.
                descriptions[done + i] = AudioStreamPacketDescription{SInt64(byteAt + inRun), 0, size};
                inRun += size;
            }
        }
        byteAt += runBytes;
        done += run;
    }
    if (outNumBytes != nullptr)
        *outNumBytes = UInt32(byteAt);
    return readStatus;
}

// Like ReadPackets, but limited by the size of the buffer as well. It first counts how many whole
// packets fit and then lets ReadPackets fetch exactly those.
OSStatus MP4AudioFile::ReadPacketData(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                                      SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    if (ioNumPackets == nullptr || ioNumBytes == nullptr)
        return kAudioFileParamError;
    if (startPacket < 0)
        return kAudioFileInvalidPacketOffsetError;
    if (startPacket >= mPacketCount) {
        *ioNumPackets = 0;
        *ioNumBytes = 0;
        return 0;
    }
    if (SInt64(*ioNumPackets) > mPacketCount - startPacket)
        *ioNumPackets = UInt32(mPacketCount - startPacket);
    UInt64 sum = 0;
    UInt32 fit = 0;
    for (; fit < *ioNumPackets; ++fit) {
        UInt32 size = 0;
        if (CanWriteFile()) {
            if (!mMovieWriter)
                return kAudioFileNotOpenError;
            size = GetTemplateSampleSize(*mMovieWriter, UInt32(startPacket) + fit);
        } else {
            UInt64 offset = 0;
            if (!mProvider || mProvider->GetPacketDescription(UInt32(startPacket) + fit, size, offset) != 0)
                break;
        }
        // Sizes 300, 400 and 500 with room for 800 bytes give two packets, since 700 + 500 is too
        // much. The 64-bit sum cannot wrap.
        if (sum + size > *ioNumBytes)
            break;
        sum += size;
    }
    // A buffer too small even for the first packet gets 0 packets and a success status, just as at
    // the end of the track, so a caller tells the two apart by the packet count.
    if (fit == 0) {
        *ioNumPackets = 0;
        *ioNumBytes = 0;
        return 0;
    }
    *ioNumPackets = fit;
    UInt32 bytes = 0;
    OSStatus st = ReadPackets(useCache, &bytes, descriptions, startPacket, ioNumPackets, buffer);
    *ioNumBytes = bytes;
    return st;
}

// ---------------------------------------------------------------------------
// Cookie, format list, channel layout

OSStatus MP4AudioFile::GetMagicCookieDataSize(UInt32* outSize, UInt32* outWritable)
{
    if (outSize != nullptr)
        *outSize = UInt32(mMagicCookie.size());
    if (outWritable != nullptr)
        *outWritable = CanWriteFile() ? 1 : 0;
    return 0;
}

OSStatus MP4AudioFile::GetMagicCookieData(UInt32* ioSize, void* data)
{
    if (ioSize == nullptr)
        return kAudioFileBadPropertySizeError;
    // While writing, a cookie that has not been set is an error. In a file being read the answer
    // is simply 0 bytes.
    if (CanWriteFile() && !mHasMagicCookie)
        return kAudioFileUnspecifiedError;
    if (*ioSize < mMagicCookie.size())
        return kAudioFileBadPropertySizeError;
    if (data == nullptr)
        return kAudioFileUnspecifiedError;
    if (!mMagicCookie.empty())
        std::memcpy(data, mMagicCookie.data(), mMagicCookie.size());
    *ioSize = UInt32(mMagicCookie.size());
    return 0;
}

OSStatus MP4AudioFile::GetFormatListInfo(UInt32& outSize, UInt32& outWritable)
{
    outWritable = 0;
    if (!mHasMagicCookie)
        return kAudioFileUnspecifiedError;
    AudioFormatInfo info{};
    info.mASBD.mFormatID = mDataFormat.mFormatID;
    info.mMagicCookie = mMagicCookie.data();
    info.mMagicCookieSize = UInt32(mMagicCookie.size());
    UInt32 size = 0;
    // One item is the least GetFormatList answers, so that much room is announced when the format
    // services have no list for the cookie.
    if (FormatServicesGetPropertyInfo(kFormatList, sizeof info, &info, &size) != 0 || size == 0)
        size = sizeof(AudioFormatListItem);
    outSize = size;
    return 0;
}

// Answers the format services' list for the cookie or, failing that, one item made from the data
// format. There has to be room for at least one item; a longer list is cut to the room given.
OSStatus MP4AudioFile::GetFormatList(UInt32* ioSize, AudioFormatListItem* items)
{
    if (ioSize == nullptr || items == nullptr)
        return kAudioFileParamError;
    if (CanWriteFile() && !mHasMagicCookie)
        return kAudioFileUnspecifiedError;
    if (*ioSize < sizeof(AudioFormatListItem))
        return kAudioFileBadPropertySizeError;
    AudioFormatInfo info{};
    info.mASBD.mFormatID = mDataFormat.mFormatID;
    info.mMagicCookie = mMagicCookie.data();
    info.mMagicCookieSize = UInt32(mMagicCookie.size());
    // No more items than the format services have, whatever room is given.
    UInt32 size = 0;
    if (!mHasMagicCookie || FormatServicesGetPropertyInfo(kFormatList, sizeof info, &info, &size) != 0)
        size = 0;
    // Bounds the memory reserved below, whatever size the caller or the format services name.
    size = std::min<UInt32>(std::min<UInt32>(size, *ioSize), 256 * sizeof(AudioFormatListItem));
    // Holds at least one item even when size is 0, so that list[0] exists further down.
    std::vector<AudioFormatListItem> list(std::max<size_t>(1, size / sizeof(AudioFormatListItem)));
    size = UInt32(list.size() * sizeof(AudioFormatListItem));
    if (!mHasMagicCookie || FormatServicesGetProperty(kFormatList, sizeof info, &info, &size, list.data()) != 0 ||
        size < sizeof(AudioFormatListItem)) {
        AudioFormatListItem item{};
        item.mASBD = mDataFormat;
        // Without a known layout the tag carries the channel count in its lower half, 0xFFFF0002
        // for two channels. A tag the provider knows takes its place.
        item.mChannelLayoutTag = 0xFFFF0000u | mDataFormat.mChannelsPerFrame;
        if (mProvider) {
            const UInt32 tag = mProvider->GetChannelLayoutTag();
            if (tag != 0)
                item.mChannelLayoutTag = tag;
        }
        list.assign(1, item);
        size = sizeof(AudioFormatListItem);
    }
    const size_t n = size / sizeof(AudioFormatListItem);
    // A list item without a rate would be of no use to a caller, so the rate of the track is
    // filled in.
    if (list[0].mASBD.mFormatID == MP4Type("Qclp") && list[0].mASBD.mSampleRate == 0)
        list[0].mASBD.mSampleRate = mDataFormat.mSampleRate;
    // The track's packets vary in size, so the item must not promise a constant one.
    if (IsAMRFormatID(mDataFormat.mFormatID) && mDataFormat.mBytesPerPacket == 0 && list[0].mASBD.mBytesPerPacket != 0) {
        list[0].mASBD.mBytesPerPacket = 0;
        list[0].mASBD.mBytesPerFrame = 0;
    }
    std::memcpy(items, list.data(), n * sizeof(AudioFormatListItem));
    *ioSize = UInt32(n * sizeof(AudioFormatListItem));
    return 0;
}

namespace {
bool HasWrittenLayout(UInt32 id)
{
    return id == MP4Type("mp4a") || IsAACFamilyFormat(id) || id == MP4Type("ac-3") || id == MP4Type("nlls") ||
           id == MP4Type("m4ae") || IsAMR(id);
}
} // namespace

// For a file being written, formats outside HasWrittenLayout have no layout: size 0 and success.
// The others need the cookie first, since GetChannelLayout takes the tag from the format list made
// from it. Their 32 bytes hold a bare tag. For a file being read the provider answers.
OSStatus MP4AudioFile::GetChannelLayoutSize(UInt32* outSize, UInt32* outWritable)
{
    if (outSize == nullptr)
        return kAudioFileBadPropertySizeError;
    if (outWritable != nullptr)
        *outWritable = 0;
    if (CanWriteFile()) {
        if (!HasWrittenLayout(mDataFormat.mFormatID)) {
            *outSize = 0;
            return 0;
        }
        if (!mHasMagicCookie)
            return kAudioFileUnspecifiedError;
        *outSize = 32;
        return 0;
    }
    if (!mProvider)
        return kAudioFileNotOpenError;
    return mProvider->GetChannelLayoutSize(*outSize);
}

OSStatus MP4AudioFile::GetChannelLayout(UInt32* ioSize, AudioChannelLayout* layout)
{
    if (ioSize == nullptr || layout == nullptr)
        return kAudioFileBadPropertySizeError;
    if (CanWriteFile()) {
        UInt32 size = 0;
        OSStatus st = GetChannelLayoutSize(&size, nullptr);
        if (st != 0)
            return st;
        // Size 0 means that the format has no layout to give, which is an error here although it
        // was a success when only the size was asked.
        if (size == 0 || *ioSize < size)
            return kAudioFileBadPropertySizeError;
        UInt32 listSize = 0, writable = 0;
        if (GetFormatListInfo(listSize, writable) != 0)
            return kAudioFileUnspecifiedError;
        std::vector<AudioFormatListItem> items(std::max<UInt32>(1, listSize / sizeof(AudioFormatListItem)));
        listSize = UInt32(items.size() * sizeof(AudioFormatListItem));
        st = GetFormatList(&listSize, items.data());
        if (st != 0)
            return st;
        std::memset(layout, 0, size);
        // The tag comes from the last item of the list, the same item whose rate
        // PacketTableTimeFactor takes as the base.
        layout->mChannelLayoutTag = items[listSize / sizeof(AudioFormatListItem) - 1].mChannelLayoutTag;
        *ioSize = size;
        return 0;
    }
    if (!mProvider)
        return kAudioFileNotOpenError;
    return mProvider->GetChannelLayout(layout, *ioSize);
}

// ---------------------------------------------------------------------------
// Metadata, loudness

OSStatus MP4AudioFile::GetInfoDictionarySize(UInt32* outSize, UInt32* outWritable)
{
    // The size of one dictionary reference, not of its content.
    if (outSize != nullptr)
        *outSize = 8;
    if (outWritable != nullptr)
        *outWritable = CanWriteFile() ? 1 : 0;
    return 0;
}

// Answers the dictionary set by SetInfoDictionary while writing, otherwise what the file's
// metadata holds. A file without metadata leaves info as it is and is no error.
OSStatus MP4AudioFile::GetInfoDictionary(PlMutableDictionaryRef info)
{
    if (info == nullptr)
        return kAudioFileParamError;
    if (CanWriteFile() && mInfoDictionary != nullptr) {
        CopyEntries(mInfoDictionary, info);
        return 0;
    }
    if (!mUserDataMeta)
        return 0;
    // Some names are split in two literals because a hex escape takes in all hex digits that
    // follow: in "\xA9" "ART" the A would otherwise become part of the escape.
    static const char* const kItems[] = {"\xA9wrt", "\xA9" "ART", "\xA9" "alb", "\xA9too", "\xA9nam", "\xA9" "day",
                                         "\xA9" "cmt", "tmpo",    "cprt",    "\xA9" "aut", "trkn",    "\xA9gen"};
    bool genre = false;
    for (const char* item : kItems) {
        // The cast to UInt8 matters where char is signed: 0xA9 would widen to 0xFFFFFFA9 and spoil
        // the bits of the others.
        const UInt32 code = (UInt32(UInt8(item[0])) << 24) | (UInt32(UInt8(item[1])) << 16) |
                            (UInt32(UInt8(item[2])) << 8) | UInt32(UInt8(item[3]));
        const OSStatus st = mUserDataMeta->AddItemToInfoDictionary(code, info);
        if (code == MP4Type("\xA9gen") && st == 0)
            genre = true;
    }
    // The second genre item is only asked for when the text genre gave nothing, so it cannot take
    // that one's place.
    if (!genre)
        mUserDataMeta->AddItemToInfoDictionary(MP4Type("gnre"), info);
    return 0;
}

// Keeps its own reference; null removes the dictionary. It reaches the file through
// BuildMetadataBlock when the file is closed.
OSStatus MP4AudioFile::SetInfoDictionary(PlDictionaryRef info)
{
    if (!CanWriteFile())
        return kAudioFilePermissionsError;
    Replace(mInfoDictionary, info);
    mMetadataChanged = true;
    return 0;
}

OSStatus MP4AudioFile::GetNormalizationDictionarySize(UInt32* outSize, UInt32* outWritable)
{
    if (outSize != nullptr)
        *outSize = 8;
    if (outWritable != nullptr)
        *outWritable = CanWriteFile() && IsPlayerFileType() ? 1 : 0;
    return 0;
}

// Reads the normalisation item of each 'udta' and adds all their values to the same dictionary.
// Finding none is reported as an unsupported property, which GetLoudnessDictionary relies on to
// leave the entry out.
OSStatus MP4AudioFile::GetNormalizationDictionary(PlMutableDictionaryRef out)
{
    if (CanWriteFile())
        return kAudioFileUnsupportedPropertyError;
    if (FindMovieBox() == nullptr)
        return kAudioFileInvalidFileError;
    bool found = false;
    for (UInt64 at : UserDataMetaOffsets()) {
        MP4BoxParser_JukonNORMMeta meta(mDataSource.get(), at, mDataFormat.mChannelsPerFrame);
        if (meta.Init() == 0) {
            meta.AddNormValues(out);
            found = true;
        }
    }
    return found ? 0 : kAudioFileUnsupportedPropertyError;
}

OSStatus MP4AudioFile::SetNormalizationDictionary(PlDictionaryRef dictionary)
{
    if (!CanWriteFile() || !IsPlayerFileType())
        return kAudioFileUnsupportedPropertyError;
    const UInt32 channels = mDataFormat.mChannelsPerFrame;
    // Converted into a local, so a dictionary that is refused leaves the earlier values in place.
    // The size function answers bytes, hence the division by 4.
    std::vector<UInt32> values(TovelleNormDataSize(channels) / 4, 0);
    OSStatus st = TovelleInfoToNormValues(dictionary, values.data(), channels);
    if (st != 0)
        return st;
    mNormValues = values;
    mMetadataChanged = true;
    return 0;
}

OSStatus MP4AudioFile::GetLoudnessInfo(UInt32* outSize, UInt32* outWritable)
{
    if (outSize != nullptr)
        *outSize = 8;
    if (outWritable != nullptr)
        *outWritable = CanWriteFile() ? 1 : 0;
    return 0;
}

// Gathers up to three things: the track's own loudness entries, the normalisation values as a
// nested dictionary and the media kind as text. While writing, a dictionary that was set is
// answered alone.
OSStatus MP4AudioFile::GetLoudnessDictionary(PlMutableDictionaryRef out)
{
    if (CanWriteFile() && mLoudnessDictionary != nullptr) {
        CopyEntries(mLoudnessDictionary, out);
        return 0;
    }
    bool trackLoudness = false;
    if (mProvider) {
        PlDictionaryRef track = nullptr;
        // The leading :: picks the free function; the member of the same name would hide it.
        const OSStatus st = ::GetLoudnessInfo(*mProvider, track);
        if (st == 0 && track != nullptr) {
            CopyEntries(track, out);
            trackLoudness = PlDictionaryGetCount(track) != 0;
        }
        // Released whatever the status was, since a reference may have been handed out in either
        // case.
        if (track != nullptr)
            PlRelease(track);
    }
    bool found = false;
    if (!CanWriteFile()) {
        // Built apart from out, so that an empty nested dictionary is not left in the answer when
        // the file has no normalisation values.
        PlMutableDictionaryRef norm = NewDictionary();
        if (GetNormalizationDictionary(norm) == 0) {
            PlDictionarySetValue(out, PLSTR("tovelle info"), norm);
            found = true;
        }
        PlRelease(norm);
        if (mUserDataMeta) {
            const UInt32 kind = mUserDataMeta->GetMediaKind();
            if (kind != 0) {
                if (PlStringRef text = MediaKindToString(kind)) {
                    PlDictionarySetValue(out, PLSTR("media kind"), text);
                    PlRelease(text);
                    found = true;
                }
            }
        }
    }
    // A track whose loudness is all there is still answers with it.
    return found || trackLoudness ? 0 : kAudioFileUnsupportedPropertyError;
}

OSStatus MP4AudioFile::SetLoudnessDictionary(PlDictionaryRef dictionary)
{
    if (!CanWriteFile())
        return kAudioFilePermissionsError;
    if (dictionary == nullptr)
        return kAudioFileParamError;
    // The dictionary is kept only if it has at least one of the entries that the loudness box is
    // made from. One that brings just normalisation values or a media kind leaves an earlier one
    // in place.
    if (PlDictionaryContainsKey(dictionary, PLSTR("main loudness parameters")) ||
        PlDictionaryContainsKey(dictionary, PLSTR("dialogue anchor parameters")) ||
        PlDictionaryContainsKey(dictionary, PLSTR("ISO loudness box")))
        Replace(mLoudnessDictionary, dictionary);
    if (IsPlayerFileType()) {
        const void* tovelle = PlDictionaryGetValue(dictionary, PLSTR("tovelle info"));
        // The value comes from the caller, so its type is checked before the cast.
        if (tovelle != nullptr && PlGetTypeID(tovelle) == PlDictionaryGetTypeID()) {
            OSStatus st = SetNormalizationDictionary(static_cast<PlDictionaryRef>(tovelle));
            if (st != 0)
                return st;
        }
        const UInt32 kind = MediaKindFromDictionary(dictionary);
        if (kind != 0)
            mMediaKind = UInt8(kind);
    }
    // The media kind is kept only next to normalisation values or a loudness dictionary.
    if (mNormValues.empty() && mLoudnessDictionary == nullptr)
        mMediaKind = 0;
    mMetadataChanged = true;
    return 0;
}

OSStatus MP4AudioFile::GetSourceBitDepth(SInt32* outDepth)
{
    if (outDepth == nullptr)
        return kAudioFileParamError;
    *outDepth = CanWriteFile() ? mSourceBitDepth : (mProvider ? mProvider->GetSourceBitDepth() : 0);
    return 0;
}

OSStatus MP4AudioFile::SetSourceBitDepth(SInt32 depth)
{
    // Limited to the AAC family because BuildSampleEntry writes the depth only into that kind of
    // entry, as an 'sbtd' box.
    if (!CanWriteFile() || !IsPlayerFileType() || !IsAACFamilyFormat(mDataFormat.mFormatID))
        return kAudioFileUnsupportedPropertyError;
    mSourceBitDepth = depth;
    return 0;
}

OSStatus MP4AudioFile::GetEstimatedDuration(Float64* outSeconds)
{
    if (outSeconds == nullptr)
        return kAudioFileParamError;
    // While writing, the template's total duration counts sample frames, so dividing by the rate
    // gives seconds. Without a movie writer or a rate the answer is 0.
    if (CanWriteFile()) {
        const double rate = mDataFormat.mSampleRate;
        *outSeconds = mMovieWriter && rate > 0 ? double(GetTemplateTotalDuration(*mMovieWriter)) / rate : 0;
        return 0;
    }
    *outSeconds = mEstimatedDuration;
    return 0;
}

// Looks for a named item in all 'udta' boxes; when several have it, the last one wins. The names
// used are 8 characters long, which is the 8 passed on. The status is 0 even when nothing turns
// up, so callers have to look at found.
OSStatus MP4AudioFile::ReadFreeformItem(const char* name, std::vector<UInt8>& out, bool& found)
{
    found = false;
    for (UInt64 at : UserDataMetaOffsets()) {
        MP4BoxParser_JukonMeta meta(mDataSource.get(), at);
        if (meta.Init() != 0)
            continue;
        const UInt32 size = meta.GetMeaningItemSize(name, 8);
        if (size == 0)
            continue;
        std::vector<UInt8> data(size);
        UInt32 n = size;
        if (meta.ReadMeaningItem(name, 8, data.data(), n) == 0) {
            // The item may turn out shorter than announced. The count is limited to size so that
            // nothing is added to the data.
            data.resize(std::min<UInt32>(n, size));
            out = data;
            found = true;
        }
    }
    return 0;
}

// A file counts as optimised when its first 'mdat' ends exactly at the end of the file, so that
// the movie box must lie ahead of the audio. An 'mdat' at 4096 with 96000 bytes in a file of
// 100096 gives 1.
OSStatus MP4AudioFile::GetIsOptimizedValue(UInt32& out)
{
    out = 0;
    MP4BoxEntry* mdat = FindMP4Box(&mBoxList, MP4Type("mdat"), 0);
    if (mdat == nullptr)
        return kAudioFileUnspecifiedError;
    SInt64 size = 0;
    mDataSource->GetSize(size);
    out = mdat->offset + mdat->size == UInt64(size) ? 1 : 0;
    mIsOptimized = out;
    return 0;
}

// ---------------------------------------------------------------------------
// Properties

OSStatus MP4AudioFile::GetPropertyInfo(UInt32 property, UInt32* outSize, UInt32* outWritable)
{
    UInt32 size = 0, writable = 0;
    const UInt32 write = CanWriteFile() ? 1 : 0;
    OSStatus st = 0;
    switch (property) {
    case kMP4PropertyAlbumArtwork: size = 8; writable = write; break;
    case kMP4PropertyContentID: size = 8; break;
    case kMP4PropertyTrackCount: size = 4; break;
    case kMP4PropertyCompactSampleSizes:
        size = 4;
        writable = write && IsPlayerFileType() && IsAACFamilyFormat(mDataFormat.mFormatID) ? 1 : 0;
        break;
    case kMP4PropertyEncodingCheck:
        if (!IsPlayerFileType())
            return kAudioFileOperationNotSupportedError;
        size = 4;
        writable = write;
        break;
    // The only property here with a variable size. When reading, the item has to be fetched just
    // to learn its length.
    case kMP4PropertyFileHash: {
        if (!IsPlayerFileType())
            return kAudioFileOperationNotSupportedError;
        writable = write;
        if (write) {
            size = UInt32(mFileHash.size());
        } else {
            std::vector<UInt8> data;
            bool found = false;
            ReadFreeformItem("JuknHASH", data, found);
            size = UInt32(data.size());
        }
        break;
    }
    case kAudioFilePropertyIsOptimized: size = 4; break;
    case kMP4PropertyPurchaseDate: size = 8; break;
    case kAudioFilePropertyPacketTableInfo: size = 16; writable = write; break;
    case kMP4PropertyReserveDuration: size = 8; writable = write; break;
    // The reverse of the other properties: the track can be chosen when reading, while a file
    // being written has only one.
    case kMP4PropertyUsedTrack: size = 4; writable = write ? 0 : 1; break;
    default: return AudioFileObject::GetPropertyInfo(property, outSize, outWritable);
    }
    if (outSize != nullptr)
        *outSize = size;
    if (outWritable != nullptr)
        *outWritable = writable;
    return st;
}

// The first switch sends properties not handled here to the base class and makes the null checks
// once for all the others. The second one can therefore use ioSize and, except for the file hash,
// data without asking again.
OSStatus MP4AudioFile::GetProperty(UInt32 property, UInt32* ioSize, void* data)
{
    switch (property) {
    case kMP4PropertyAlbumArtwork: case kMP4PropertyContentID: case kMP4PropertyTrackCount:
    case kMP4PropertyCompactSampleSizes: case kMP4PropertyEncodingCheck: case kMP4PropertyFileHash:
    case kAudioFilePropertyIsOptimized: case kMP4PropertyPurchaseDate: case kAudioFilePropertyPacketTableInfo:
    case kMP4PropertyReserveDuration: case kMP4PropertyUsedTrack:
        // The file hash may be asked with null data, because an empty hash needs no buffer; its
        // own case checks data once there are bytes to copy.
        if (ioSize == nullptr || (data == nullptr && property != kMP4PropertyFileHash))
            return kAudioFileBadPropertySizeError;
        break;
    default: return AudioFileObject::GetProperty(property, ioSize, data);
    }
    switch (property) {
    case kMP4PropertyAlbumArtwork: {
        if (*ioSize < 8)
            return kAudioFileBadPropertySizeError;
        PlTypeRef art = nullptr;
        // The caller gets a reference of its own and has to release it; without the retain it
        // would release the one the member holds.
        if (mAlbumArtwork != nullptr)
            art = PlRetain(mAlbumArtwork);
        else if (mUserDataMeta)
            art = mUserDataMeta->GetArtwork();
        // A null reference is stored too, so that data is defined even though the call then fails.
        std::memcpy(data, &art, 8);
        *ioSize = 8;
        return art != nullptr ? 0 : kAudioFileInvalidChunkError;
    }
    case kMP4PropertyContentID: {
        if (*ioSize < 8)
            return kAudioFileBadPropertySizeError;
        if (!mUserDataMeta)
            return kAudioFileUnsupportedPropertyError;
        PlTypeRef id = mUserDataMeta->GetContentID();
        if (id == nullptr)
            return kAudioFileUnspecifiedError;
        std::memcpy(data, &id, 8);
        *ioSize = 8;
        return 0;
    }
    case kMP4PropertyTrackCount:
        return Store(ioSize, data, mSoundTrackCount);
    case kMP4PropertyCompactSampleSizes: {
        if (*ioSize < 4)
            return kAudioFileBadPropertySizeError;
        if (CanWriteFile()) {
            if (!mCompactSampleSizes)
                return kAudioFileUnspecifiedError;
            // Written files use 16-bit entries or none of the compact kind, see SetProperty.
            return Store(ioSize, data, UInt32(16));
        }
        MP4BoxEntry* e = mProvider ? mProvider->FindSampleTableBox(MP4Type("stz2")) : nullptr;
        if (e == nullptr)
            return kAudioFileUnspecifiedError;
        // The box was found through the provider, so its offset is read against the provider's
        // data source and not against the file's.
        MP4BoxParser_SampleSize sizes(mProvider->GetDataSource(), e->offset);
        if (sizes.Init() != 0)
            return kAudioFileUnspecifiedError;
        return Store(ioSize, data, sizes.GetFieldSize());
    }
    case kMP4PropertyEncodingCheck: {
        if (!IsPlayerFileType())
            return kAudioFileOperationNotSupportedError;
        if (*ioSize < 4)
            return kAudioFileBadPropertySizeError;
        if (CanWriteFile())
            return Store(ioSize, data, mEncodingCheck);
        std::vector<UInt8> item;
        bool found = false;
        ReadFreeformItem("JuknECCH", item, found);
        if (!found || item.size() < 4)
            return 0;
        return Store(ioSize, data, mp4::BE32(item.data()));
    }
    case kMP4PropertyFileHash: {
        if (!IsPlayerFileType())
            return kAudioFileOperationNotSupportedError;
        std::vector<UInt8> item = mFileHash;
        bool found = CanWriteFile();
        if (!CanWriteFile())
            ReadFreeformItem("JuknHASH", item, found);
        if (*ioSize < item.size())
            return kAudioFileBadPropertySizeError;
        if (!item.empty()) {
            // Only reached with bytes to copy, so an empty hash succeeds even with null data.
            if (data == nullptr)
                return kAudioFileBadPropertySizeError;
            std::memcpy(data, item.data(), item.size());
        }
        *ioSize = UInt32(item.size());
        return 0;
    }
    case kAudioFilePropertyIsOptimized: {
        if (*ioSize < 4)
            return kAudioFileBadPropertySizeError;
        if (CanWriteFile())
            return Store(ioSize, data, mIsOptimized);
        // The value is set to 0 before anything can fail, so data is defined even when an error
        // comes back.
        UInt32 value = 0;
        const OSStatus st = GetIsOptimizedValue(value);
        std::memcpy(data, &value, 4);
        *ioSize = 4;
        return st;
    }
    case kMP4PropertyPurchaseDate: {
        if (*ioSize < 8)
            return kAudioFileBadPropertySizeError;
        if (!mUserDataMeta)
            return kAudioFileUnsupportedPropertyError;
        PlTypeRef text = mUserDataMeta->GetPurchaseDate();
        if (text == nullptr)
            return kAudioFileInvalidChunkError;
        // Only a string can be turned into a date. The text and the date are each released as soon
        // as they have been used, on the failing paths as well.
        PlDateRef date = nullptr;
        if (PlGetTypeID(text) == PlStringGetTypeID())
            date = DateFromText(static_cast<PlStringRef>(text));
        PlRelease(text);
        if (date == nullptr)
            return kAudioFileInvalidChunkError;
        const Float64 at = PlDateGetAbsoluteTime(date);
        PlRelease(date);
        return Store(ioSize, data, at);
    }
    case kAudioFilePropertyPacketTableInfo: {
        if (*ioSize < 16)
            return kAudioFileBadPropertySizeError;
        // The edit info goes first and the gapless info is the fallback, the same order as for the
        // duration in SetUpTrack.
        if (mEditInfo.mNumberValidFrames != -1)
            return Store(ioSize, data, mEditInfo);
        if (mGaplessInfo.mNumberValidFrames != -1)
            return Store(ioSize, data, mGaplessInfo);
        *ioSize = 0;
        return kAudioFileInvalidChunkError;
    }
    case kMP4PropertyReserveDuration:
        return Store(ioSize, data, mReserveDuration);
    case kMP4PropertyUsedTrack:
        return Store(ioSize, data, mUsedSoundTrack);
    default:
        return kAudioFileUnsupportedPropertyError;
    }
}

OSStatus MP4AudioFile::SetProperty(UInt32 property, UInt32 size, const void* data)
{
    const bool write = CanWriteFile();
    switch (property) {
    case kMP4PropertyUsedTrack: {
        if (data == nullptr || size < 4)
            return kAudioFileBadPropertySizeError;
        // A file being written holds its one track: there is nothing to
        // switch to.
        if (write)
            return kAudioFileOperationNotSupportedError;
        UInt32 index;
        std::memcpy(&index, data, 4);
        // SwitchTrack does not check the index itself.
        if (index >= mSoundTrackCount)
            return kAudioFileUnspecifiedError;
        // Choosing the current track again succeeds without setting everything up anew.
        if (index == mUsedSoundTrack)
            return 0;
        return SwitchTrack(index);
    }
    // An empty hash is accepted and ignored, before permissions are looked at; it does not clear a
    // hash set earlier.
    case kMP4PropertyFileHash:
        if (size == 0)
            return 0;
        if (!write || !IsPlayerFileType())
            return kAudioFileUnsupportedPropertyError;
        if (data == nullptr)
            return kAudioFileParamError;
        mFileHash.assign(static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + size);
        mMetadataChanged = true;
        return 0;
    case kMP4PropertyAlbumArtwork: {
        if (!write || !IsPlayerFileType())
            return kAudioFileUnsupportedPropertyError;
        if (data == nullptr || size < 8)
            return kAudioFileBadPropertySizeError;
        PlDataRef art;
        std::memcpy(&art, data, 8);
        if (art == nullptr || PlGetTypeID(art) != PlDataGetTypeID())
            return kAudioFileParamError;
        // Retained before the old one is released, since the same object may be set twice.
        PlRetain(art);
        if (mAlbumArtwork != nullptr)
            PlRelease(mAlbumArtwork);
        mAlbumArtwork = art;
        mMetadataChanged = true;
        return 0;
    }
    case kMP4PropertyCompactSampleSizes: {
        if (!write || !IsPlayerFileType() || !IsAACFamilyFormat(mDataFormat.mFormatID))
            return kAudioFileOperationNotSupportedError;
        if (data == nullptr || size < 4)
            return kAudioFileBadPropertySizeError;
        UInt32 value;
        std::memcpy(&value, data, 4);
        // The kind of size table can only be chosen before the first packet, because entries
        // already added have the other form. It makes sense only for packets of varying size; a
        // constant size needs no table entries.
        if (!mMovieWriter || GetTemplateSampleCount(*mMovieWriter) != 0 || mDataFormat.mBytesPerPacket != 0 ||
            value != 16)
            return kAudioFileUnspecifiedError;
        if (SetTemplateSampleSizeBox(*mMovieWriter, MP4Type("stz2"), 16) != 0)
            return kAudioFileUnspecifiedError;
        mCompactSampleSizes = true;
        return 0;
    }
    case kAudioFilePropertyDataFormat: {
        if (data == nullptr || size != sizeof(AudioStreamBasicDescription))
            return kAudioFileBadPropertySizeError;
        AudioStreamBasicDescription format;
        std::memcpy(&format, data, sizeof format);
        const OSStatus st = AudioFileObject::SetProperty(property, size, data);
        // The time scale is the sample rate, so it has to follow a changed format.
        if (st == 0 && write)
            SetTimeScales(SaturatingCast<UInt32>(format.mSampleRate));
        return st;
    }
    case kMP4PropertyEncodingCheck:
        if (!write || !IsPlayerFileType())
            return kAudioFileUnsupportedPropertyError;
        if (data == nullptr || size < 4)
            return kAudioFileBadPropertySizeError;
        std::memcpy(&mEncodingCheck, data, 4);
        mMetadataChanged = true;
        return 0;
    case kAudioFilePropertyPacketTableInfo: {
        if (!write)
            return kAudioFilePermissionsError;
        if (data == nullptr || size < 16)
            return kAudioFileBadPropertySizeError;
        AudioFilePacketTableInfo info;
        std::memcpy(&info, data, 16);
        // Both members are set, as they reach the file by different ways: the gapless info as a
        // metadata item, the edit info as an edit list in the file types that are not player
        // types.
        mEditInfo = info;
        mGaplessInfo = info;
        mMetadataChanged = true;
        return 0;
    }
    case kMP4PropertyReserveDuration:
        // The duration decides how much room is left ahead of the audio. The first packet fixes
        // that place, so a later change would have no effect and is refused.
        if (!write || (mPacketTable && mPacketTable->size() != 0) || mPacketCount != 0)
            return kAudioFileOperationNotSupportedError;
        if (data == nullptr || size < 8)
            return kAudioFileBadPropertySizeError;
        std::memcpy(&mReserveDuration, data, 8);
        // Written with a negated comparison so that NaN is caught as well. Such values, negative
        // ones and those above 1e7 seconds are replaced by 300 seconds.
        if (!(mReserveDuration >= 0) || mReserveDuration > 1e7)
            mReserveDuration = 300.0;
        return 0;
    default:
        return AudioFileObject::SetProperty(property, size, data);
    }
}

// ---------------------------------------------------------------------------
// Writing

OSStatus MP4AudioFile::WriteFileTypeBox()
{
    // Room for the 16 fixed bytes and three brands, the longest list below. The minor version at
    // offset 12 stays 0.
    UInt8 b[28] = {};
    UInt32 size = 28;
    auto set = [&](UInt32 major, std::initializer_list<UInt32> brands) {
        size = 16 + UInt32(brands.size()) * 4;
        mp4::PutBE32(b, size);
        mp4::PutBE32(b + 4, MP4Type("ftyp"));
        mp4::PutBE32(b + 8, major);
        UInt32 at = 16;
        for (UInt32 brand : brands) {
            mp4::PutBE32(b + at, brand);
            at += 4;
        }
    };
    // Each set is built so that IsMP4FileOfType finds the same file type again. For 3GP2 that
    // takes '3g2a' among the compatible brands, since the major brand alone does not set its flag.
    switch (GetFileType()) {
    case kAudioFileM4AType: set(MP4Type("M4A "), {MP4Type("M4A "), MP4Type("mp42"), MP4Type("isom")}); break;
    case kAudioFileM4BType: set(MP4Type("M4B "), {MP4Type("M4B "), MP4Type("mp42"), MP4Type("isom")}); break;
    case kAudioFile3GPType: set(MP4Type("3gp5"), {MP4Type("3gp4"), MP4Type("3gp5")}); break;
    case kAudioFile3GP2Type: set(MP4Type("3g2a"), {MP4Type("3gp4"), MP4Type("3gp5"), MP4Type("3g2a")}); break;
    default: set(MP4Type("mp42"), {MP4Type("mp42"), MP4Type("isom")}); break;
    }
    UInt32 written = 0;
    return mDataSource->WriteBytes(kPosFromStart, 0, size, b, &written);
}

void MP4AudioFile::SetTimeScales(UInt32 rate)
{
    mMovieTimeScale = rate;
}

// Needs mDataFormat to be set, as the time scale and the choice of size table come from it.
void MP4AudioFile::InitMovieWriter()
{
    mMovieWriter.reset(new MP4MovieTemplate);
    InitMovieTemplate(*mMovieWriter);
    SetTimeScales(SaturatingCast<UInt32>(mDataFormat.mSampleRate));
    mChunkOffsets.clear();
    // A constant packet size is stated once in the table instead of once per packet.
    if (mDataFormat.mBytesPerPacket != 0)
        SetTemplateSampleSizeBox(*mMovieWriter, MP4Type("stsz"), mDataFormat.mBytesPerPacket);
}

OSStatus MP4AudioFile::Create(PlURLRef url, const AudioStreamBasicDescription& format)
{
    // Tested before the base class creates the file, so an unsupported format leaves no file
    // behind.
    if (!IsDataFormatSupported(format))
        return kAudioFileInvalidFileError;
    OSStatus st = AudioFileObject::Create(url, format);
    if (st != 0)
        return st;
    return InitializeDataSource(format, 0);
}

OSStatus MP4AudioFile::InitializeDataSource(const AudioStreamBasicDescription& format, UInt32)
{
    if (!IsDataFormatSupported(format))
        return kAudioFileInvalidFileError;
    OSStatus st = WriteFileTypeBox();
    if (st != 0)
        return st;
    st = SetDataFormat(format);
    if (st != 0)
        return st;
    InitMovieWriter();
    mIsOptimized = 0;
    // 0 means that the place of the audio is not chosen yet; the first WritePackets call sets it,
    // or FinishMP4File if no packet ever comes.
    mDataOffset = 0;
    return 0;
}

// Moves nothing yet. The flag lets FinishMP4File shift the audio when the movie box does not fit
// ahead of it, and the property already answers 1 from here on.
OSStatus MP4AudioFile::Optimize()
{
    if (!CanWriteFile())
        return kAudioFileUnspecifiedError;
    mIsOptimized = 1;
    mOptimizeRequested = true;
    return 0;
}

// Takes the cookie for a file being written and checks its shape for the formats whose sample
// entry is cut out of it at fixed offsets. The cookie is stored last, so a refused one leaves the
// earlier one in use.
OSStatus MP4AudioFile::SetMagicCookieData(UInt32 size, const void* data)
{
    if (!CanWriteFile())
        return kAudioFilePermissionsError;
    if (data == nullptr || size == 0)
        return kAudioFileInvalidChunkError;
    std::vector<UInt8> cookie(static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + size);
    const UInt32 id = mDataFormat.mFormatID;
    if (id == MP4Type("nlls")) {
        const bool framed = size >= 8 && mp4::BE32(cookie.data() + 4) == MP4Type("frma");
        // Two shapes are taken: one that has 'frma' at byte 4 and at least 56 bytes, or a bare
        // configuration of 24 bytes, with a layout of 24 more behind it or without.
        // BuildSampleEntry tells them apart by the same test.
        if (framed ? size < 56 : (size != 24 && size != 48))
            return kAudioFileInvalidChunkError;
    } else if (IsAMR(id)) {
        if (size != 47)
            return kAudioFileInvalidChunkError;
        // BuildSampleEntry copies 17 bytes from offset 22 as a box, so offset 26 is where the type
        // of that box stands.
        mp4::PutBE32(cookie.data() + 26, MP4Type("damr"));
    }
    AudioStreamBasicDescription format = mDataFormat;
    UInt32 formatSize = sizeof format;
    // The cookie may describe the format more exactly than the caller did, with another rate for
    // instance. Its description is used only if it names the same format, and a channel count of 0
    // does not overwrite a known one.
    if (FormatServicesGetProperty(kFormatInfo, size, data, &formatSize, &format) == 0 &&
        format.mFormatID == mDataFormat.mFormatID) {
        const double oldRate = mDataFormat.mSampleRate;
        if (format.mChannelsPerFrame == 0)
            format.mChannelsPerFrame = mDataFormat.mChannelsPerFrame;
        OSStatus st = SetDataFormat(format);
        if (st != 0)
            return st;
        if (format.mSampleRate != oldRate) {
            SetTimeScales(SaturatingCast<UInt32>(format.mSampleRate));
            if (mMovieWriter && mMovieWriter->timeToSample.size() == 2)
                SetFirstSampleDelta(*mMovieWriter, 0, format.mFramesPerPacket);
        }
    }
    mMagicCookie = cookie;
    mHasMagicCookie = true;
    return 0;
}

// How many track time units one frame of the packet table stands for. Packet table counts may be
// in frames of the base layer while the track runs at a doubled rate; without an AAC cookie or a
// rate the answer is 1.
UInt32 MP4AudioFile::PacketTableTimeFactor()
{
    if (!mHasMagicCookie || !IsAACFamilyFormat(mDataFormat.mFormatID) || !(mDataFormat.mSampleRate > 0))
        return 1;
    AudioFormatListItem items[4];
    UInt32 size = sizeof items;
    if (GetFormatList(&size, items) != 0 || size < sizeof(AudioFormatListItem))
        return 1;
    const double base = items[size / sizeof(AudioFormatListItem) - 1].mASBD.mSampleRate;
    // A track at 44100 over a base of 22050 gives 2, so 1000 packet table frames become 2000 time
    // units. A ratio below 1.5 or above 8.5 counts as 1.
    const double factor = base > 0 ? mDataFormat.mSampleRate / base : 1.0;
    // Only whole ratios (a dual-rate layer doubles the rate).
    return factor >= 1.5 && factor <= 8.5 ? UInt32(factor + 0.5) : 1;
}

// Estimates how many bytes to leave ahead of the audio so that the movie box for the given
// duration fits there. An estimate that is too small costs no data: FinishMP4File then puts the
// movie behind the audio or moves the audio.
UInt32 MP4AudioFile::EstimateMovieSpace(double seconds)
{
    const double rate = mDataFormat.mSampleRate;
    const UInt32 fpp = mDataFormat.mFramesPerPacket;
    if (fpp == 0 || !(rate > 0))
        return 4096;
    const double frames = (seconds + 1.0) * rate;
    const UInt64 packets = UInt64(frames / fpp);
    // Chunk offsets need 8 bytes each once the last one passes 4 GB.
    const UInt64 entry = !mChunkOffsets.empty() && mChunkOffsets.back() > 0xFFFFFFFFu ? 8 : 4;
    // Packets in a chunk of about half a second, by the same rule as in FinishMP4File: at 44100
    // and 1024 frames a packet it is 43 / 2 + 1 = 22. With 300 seconds that makes 12962 packets,
    // 589 chunks and (12962 + 589) * 4 = 54204 bytes of tables.
    const UInt64 divisor = UInt64(UInt64(rate / fpp) / 2 + 1);
    const UInt64 chunks = packets / divisor;
    const UInt64 fixed = mMovieWriter ? GetMovieSize(*mMovieWriter) : kMP4MovieTemplateSize;
    // 4103 is 4095 + 8: rounding down to a multiple of 4096 takes away at most 4095 bytes, so at
    // least 8 are left over the sum for the header of a free box.
    UInt64 space = MetadataSize() + 1000 + 4103 + chunks * entry + packets * entry + fixed;
    space -= space % 4096;
    return UInt32(std::min<UInt64>(space, 0x7FFFF000u));
}

// Adds up the room BuildMetadataBlock will need, item by item, so the two have to be changed
// together. Without any item the result is 0; otherwise 62 bytes for the enclosing boxes are
// added.
UInt32 MP4AudioFile::MetadataSize()
{
    if (!IsPlayerFileType())
        return 0;
    UInt64 sum = 0;
    // 72 bytes for the head of a freeform item and 116 characters of text: 9 for the leading zero
    // word, 9 and 9 for priming and remainder, 17 for the frame count and 8 * 9 for the trailing
    // words.
    if (mGaplessInfo.mNumberValidFrames != -1)
        sum += 188;
    if (!mNormValues.empty())
        sum += 45 * mDataFormat.mChannelsPerFrame + 72;
    if (mInfoDictionary != nullptr) {
        static const char* const kItems[] = {"\xA9" "ART", "\xA9" "alb", "\xA9" "day", "\xA9wrt", "\xA9gen",
                                             "\xA9nam", "\xA9st3", "isrc", "\xA9" "cmt", "\xA9too",
                                             "\xA9" "aut", "tmpo", "cprt", "trkn"};
        for (const char* item : kItems) {
            UInt32 n = 0;
            const UInt32 code = (UInt32(UInt8(item[0])) << 24) | (UInt32(UInt8(item[1])) << 16) |
                                (UInt32(UInt8(item[2])) << 8) | UInt32(UInt8(item[3]));
            // Without a buffer the call only reports the size of the item.
            if (MakeMetadataItem(nullptr, 0, mInfoDictionary, code, n) == 0)
                sum += n;
        }
    }
    if (mMediaKind != 0)
        sum += 25;
    if (mAlbumArtwork != nullptr) {
        const PlIndex n = PlDataGetLength(mAlbumArtwork);
        const UInt8* p = PlDataGetBytePtr(mAlbumArtwork);
        // Only PNG and JFIF pictures are written, so others must not be counted either. 'JFIF'
        // stands at byte 6 of such a file, which is why at least 10 bytes are asked for.
        const bool png = n >= 4 && p[0] == 0x89 && std::memcmp(p + 1, "PNG", 3) == 0;
        const bool jpeg = n >= 10 && std::memcmp(p + 6, "JFIF", 4) == 0;
        if (png || jpeg)
            sum += UInt64(n) + 24;
    }
    if (!mFileHash.empty())
        sum += mFileHash.size() + 72;
    if (mEncodingCheck != 0)
        sum += 76;
    return sum == 0 ? 0 : UInt32(std::min<UInt64>(sum + 62, 0x7FFFFFFFu));
}

// Appends packets and enters them in the movie template. The bytes are written first and the
// tables grow afterwards. *ioNumPackets may come back smaller than it was given.
OSStatus MP4AudioFile::WritePackets(bool, UInt32 numBytes, const AudioStreamPacketDescription* descriptions,
                                    SInt64 startPacket, UInt32* ioNumPackets, const void* buffer)
{
    if (ioNumPackets == nullptr)
        return kAudioFileParamError;
    if (*ioNumPackets == 0)
        return 0;
    if (!CanWriteFile() || !mMovieWriter)
        return kAudioFilePermissionsError;
    if (buffer == nullptr)
        return kAudioFileParamError;
    // Packets can only be added at the end; those already written are not replaced.
    if (startPacket != mPacketCount)
        return kAudioFileInvalidPacketOffsetError;
    const UInt32 bpp = mDataFormat.mBytesPerPacket;
    if (descriptions == nullptr && bpp == 0)
        return kAudioFileInvalidPacketOffsetError;
    UInt32 count = *ioNumPackets;
    UInt64 total = 0;
    bool contiguous = true;
    // With a constant packet size the descriptions are not needed and are dropped, so a null
    // pointer further down means "all packets have bpp bytes". bpp cannot be 0 in this branch, as
    // the test above has returned for that case.
    if (descriptions == nullptr || bpp != 0) {
        // A last AMR packet that is incomplete is left off: 3 packets of 32 bytes announced with
        // 100 bytes of data become 2 packets and 64 bytes.
        if (IsAMR(mDataFormat.mFormatID) && numBytes % bpp != 0) {
            if (count == 1) {
                *ioNumPackets = 1;
                return 0;
            }
            --count;
        }
        total = UInt64(count) * bpp;
        descriptions = nullptr;
    } else {
        contiguous = PacketDescriptionsAreContiguous(count, descriptions);
        for (UInt32 i = 0; i < count; ++i) {
            // A packet has to lie wholly inside the caller's buffer. The sum is made in 64 bits so
            // that it cannot wrap.
            if (descriptions[i].mStartOffset < 0 ||
                UInt64(descriptions[i].mStartOffset) + descriptions[i].mDataByteSize > numBytes)
                return kAudioFileBadPropertySizeError;
            total += descriptions[i].mDataByteSize;
        }
        // The span from the first packet to the end of the last, which is what the single write
        // below takes.
        if (contiguous && count != 0)
            total = UInt64(descriptions[count - 1].mStartOffset) + descriptions[count - 1].mDataByteSize -
                    UInt64(descriptions[0].mStartOffset);
    }
    if (numBytes < total)
        return kAudioFileBadPropertySizeError;
    if (mPacketCount + SInt64(count) > SInt64(mp4::kMaxPacketCount))
        return kAudioFileInvalidPacketOffsetError;

    SInt64 position;
    // The first packet fixes where the audio begins: AMR files leave 1024 bytes, others the room
    // estimated for the reserve duration.
    if (mChunkOffsets.empty()) {
        mDataOffset = IsAMR(mDataFormat.mFormatID) ? 1024 : SInt64(EstimateMovieSpace(mReserveDuration));
        position = mDataOffset;
    } else {
        // Right behind the last packet. ReadWrittenPackets and FinishMP4File both count on audio
        // without gaps.
        position = SInt64(mChunkOffsets.back()) + GetTemplateSampleSize(*mMovieWriter, UInt32(mPacketCount - 1));
    }
    const UInt8* bytes = static_cast<const UInt8*>(buffer);
    UInt32 written = 0;
    // The first packet need not start at byte 0 of the buffer, so its offset is added to the
    // source address.
    if (descriptions == nullptr || contiguous) {
        const UInt64 first = descriptions != nullptr ? UInt64(descriptions[0].mStartOffset) : 0;
        OSStatus st = mDataSource->WriteBytes(kPosFromStart, position, UInt32(total), bytes + first, &written);
        if (st != 0)
            return st;
    } else {
        // Packets scattered over the buffer are written one by one but still land next to each
        // other in the file.
        SInt64 at = position;
        for (UInt32 i = 0; i < count; ++i) {
            OSStatus st = mDataSource->WriteBytes(kPosFromStart, at, descriptions[i].mDataByteSize,
                                                  bytes + descriptions[i].mStartOffset, &written);
            if (st != 0)
                return st;
            at += descriptions[i].mDataByteSize;
        }
    }
    // The tables are touched only now, after all bytes were written. A failed write leaves the
    // counts as they were, and a new attempt starts at the same place.
    SInt64 at = position;
    const UInt32 fpp = mDataFormat.mFramesPerPacket;
    for (UInt32 i = 0; i < count; ++i) {
        const UInt32 size = descriptions != nullptr ? descriptions[i].mDataByteSize : bpp;
        UInt32 frames = descriptions != nullptr ? descriptions[i].mVariableFramesInPacket : 0;
        // A description that states no frame count stands for a packet of the usual length.
        if (frames == 0)
            frames = fpp;
        // Each packet's offset is kept, not just those of chunks: chunks are formed in
        // FinishMP4File, and reading back needs the places of single packets.
        mChunkOffsets.push_back(UInt64(at));
        AddSampleSize(*mMovieWriter, size);
        AddTimeToSample(*mMovieWriter, frames);
        mMaximumPacketSize = std::max(mMaximumPacketSize, size);
        at += size;
    }
    mPacketCount += count;
    mAudioDataByteCount += SInt64(total);
    *ioNumPackets = count;
    return 0;
}

// Builds the sample entry for the format, the 36 common bytes followed by the box or boxes that
// carry the decoder's configuration. A cookie is required for all formats, even where its bytes
// are not copied.
OSStatus MP4AudioFile::BuildSampleEntry(std::vector<UInt8>& out)
{
    const UInt32 id = mDataFormat.mFormatID;
    const UInt32 rate = SaturatingCast<UInt32>(mDataFormat.mSampleRate);
    // Fills the 36 bytes that audio sample entries share: data reference 1 at 14, then 2 channels
    // and 16 bits, the standard's template values whatever the audio has, and the rate in the
    // upper half of a 16.16 number at 32.
    auto header = [&](UInt32 type, UInt32 size, UInt32 fixedRate) {
        out.assign(size, 0);
        mp4::PutBE32(out.data(), size);
        mp4::PutBE32(out.data() + 4, type);
        mp4::PutBE16(out.data() + 14, 1);
        mp4::PutBE16(out.data() + 24, 2);
        mp4::PutBE16(out.data() + 26, 16);
        mp4::PutBE32(out.data() + 32, (fixedRate & 0xFFFF) << 16);
    };
    if (!mHasMagicCookie)
        return kAudioFileUnspecifiedError;
    const std::vector<UInt8>& c = mMagicCookie;
    if (IsAACFamilyFormat(id) || id == MP4Type("celp") || id == MP4Type("hvxc") || id == MP4Type("twvq") ||
        id == MP4Type("slsc") || id == MP4Type("slsn")) {
        std::vector<UInt8> extra;
        if (mSampleEntryExtensions != nullptr) {
            const PlIndex n = PlDictionaryGetCount(mSampleEntryExtensions);
            std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
            PlDictionaryGetKeysAndValues(mSampleEntryExtensions, keys.data(), values.data());
            for (PlIndex i = 0; i < n; ++i) {
                // Entries whose key is not a string of at least four characters are skipped; the
                // first four are taken as the box type.
                if (PlGetTypeID(keys[size_t(i)]) != PlStringGetTypeID())
                    continue;
                char type[8] = {};
                if (!PlStringGetCString(static_cast<PlStringRef>(keys[size_t(i)]), type, sizeof type,
                                        kPlStringEncodingUTF8) &&
                    std::strlen(type) < 4)
                    continue;
                if (std::strlen(type) < 4)
                    continue;
                auto addBox = [&](const void* v) {
                    if (v == nullptr || PlGetTypeID(v) != PlDataGetTypeID())
                        return;
                    const PlIndex len = PlDataGetLength(static_cast<PlDataRef>(v));
                    // Kept as an index, because resize may move the bytes and would leave a
                    // pointer dangling.
                    const size_t at = extra.size();
                    extra.resize(at + 8 + size_t(len));
                    mp4::PutBE32(extra.data() + at, UInt32(len + 8));
                    std::memcpy(extra.data() + at + 4, type, 4);
                    if (len != 0)
                        std::memcpy(extra.data() + at + 8, PlDataGetBytePtr(static_cast<PlDataRef>(v)), size_t(len));
                };
                const void* v = values[size_t(i)];
                // An array stands for several boxes of the same type, one for each data item in
                // it.
                if (PlGetTypeID(v) == PlArrayGetTypeID()) {
                    for (PlIndex j = 0; j < PlArrayGetCount(static_cast<PlArrayRef>(v)); ++j)
                        addBox(PlArrayGetValueAtIndex(static_cast<PlArrayRef>(v), j));
                } else {
                    addBox(v);
                }
            }
        }
        // The depth goes in as text without a terminator, behind a header of 8 bytes and 4 zero
        // bytes.
        if (mSourceBitDepth != 0) {
            if (PlStringRef text = SourceBitDepthToString(mSourceBitDepth)) {
                char buf[32] = {};
                PlStringGetCString(text, buf, sizeof buf, kPlStringEncodingUTF8);
                PlRelease(text);
                const size_t len = std::strlen(buf);
                if (len != 0) {
                    const size_t at = extra.size();
                    extra.resize(at + 12 + len, 0);
                    mp4::PutBE32(extra.data() + at, UInt32(len + 12));
                    mp4::PutBE32(extra.data() + at + 4, MP4Type("sbtd"));
                    std::memcpy(extra.data() + at + 12, buf, len);
                }
            }
        }
        // 48 is the common part of 36 plus 12 for the head of the 'esds' box: size, type and 4
        // bytes of version and flags. The extra boxes follow behind 'esds' and count in the size
        // of the entry only.
        header(MP4Type("mp4a"), UInt32(48 + c.size() + extra.size()), rate);
        mp4::PutBE32(out.data() + 36, UInt32(c.size() + 12));
        mp4::PutBE32(out.data() + 40, MP4Type("esds"));
        std::memcpy(out.data() + 48, c.data(), c.size());
        if (!extra.empty())
            std::memcpy(out.data() + 48 + c.size(), extra.data(), extra.size());
        return 0;
    }
    if (id == MP4Type("ac-3")) {
        if (c.size() != 11)
            return kAudioFileUnspecifiedError;
        header(MP4Type("ac-3"), 47, rate);
        // The 11 bytes of the cookie go in unchanged behind the common part: 36 + 11 = 47.
        std::memcpy(out.data() + 36, c.data(), 11);
        return 0;
    }
    if (IsAMR(id)) {
        if (c.size() != 47)
            return kAudioFileUnspecifiedError;
        header(id, 53, id == MP4Type("samr") ? 8000 : 16000);
        // The 17 bytes from offset 22 include the 'damr' type that SetMagicCookieData wrote at 26;
        // 36 + 17 = 53. The rate depends on the format alone.
        std::memcpy(out.data() + 36, c.data() + 22, 17);
        return 0;
    }
    if (id == MP4Type("Qclp")) {
        // The 3GPP2 QCELP entry: 'sqcp' with its 'dqcp' box (vendor, decoder
        // version 0, frames per sample). The packets are the coder's own
        // (rate byte first), one sample per packet of 160 frames or a whole
        // number of such frames.
        const UInt32 fpp = mDataFormat.mFramesPerPacket;
        // A packet of 320 frames makes 2. The field is one byte, hence the limit of 255.
        const UInt32 framesPerSample = fpp >= 160 ? std::min<UInt32>(fpp / 160, 255) : 1;
        header(MP4Type("sqcp"), 36 + kQCELPSpecificBoxSize, rate);
        mp4::PutBE32(out.data() + 36, kQCELPSpecificBoxSize);
        mp4::PutBE32(out.data() + 40, MP4Type("dqcp"));
        mp4::PutBE32(out.data() + 44, MP4Type("nrlo"));
        out[48] = 0;
        out[49] = UInt8(framesPerSample);
        return 0;
    }
    // Finds the 24-byte configuration in either shape of the cookie, at 24 behind the 'frma' form
    // or at the start of the bare one. A layout is present only when the whole length is 80 or 48.
    if (id == MP4Type("nlls")) {
        const UInt8* config = nullptr;
        const UInt8* layout = nullptr;
        if (c.size() >= 8 && mp4::BE32(c.data() + 4) == MP4Type("frma")) {
            if (c.size() < 48)
                return kAudioFileUnspecifiedError;
            config = c.data() + 24;
            if (c.size() == 80)
                layout = c.data() + 48;
        } else {
            if (c.size() < 24)
                return kAudioFileUnspecifiedError;
            config = c.data();
            if (c.size() == 48)
                layout = c.data() + 24;
        }
        header(MP4Type("nlls"), layout != nullptr ? 96 : 72, 44100);
        // The inner box counts 12 + 24 = 36 bytes, so the layout, when there is one, stands behind
        // it and not inside. That gives 72 bytes for the entry without it and 96 with it.
        mp4::PutBE32(out.data() + 36, 36);
        mp4::PutBE32(out.data() + 40, MP4Type("nlls"));
        std::memcpy(out.data() + 48, config, 24);
        if (layout != nullptr)
            std::memcpy(out.data() + 72, layout, 24);
        return 0;
    }
    return kAudioFileUnspecifiedError;
}

// Joins the metadata items and puts the 62-byte head of the enclosing boxes in front. An item that
// cannot be made is left out without an error, and with no items at all out stays empty, so that
// no empty box is written.
void MP4AudioFile::BuildMetadataBlock(std::vector<UInt8>& out)
{
    out.clear();
    std::vector<UInt8> items;
    // Reserves 72 bytes for the head, lets MakeMeaningItemHeader say how many it used and then
    // cuts the item to its real length.
    auto freeform = [&](const char* name, const void* bytes, UInt32 n) {
        const size_t at = items.size();
        items.resize(at + 72 + n);
        const UInt32 head = MakeMeaningItemHeader(items.data() + at, name, 8, n);
        if (n != 0)
            std::memcpy(items.data() + at + head, bytes, n);
        items.resize(at + head + n);
    };
    if (mEncodingCheck != 0) {
        UInt8 v[4];
        mp4::PutBE32(v, mEncodingCheck);
        freeform("JuknECCH", v, 4);
    }
    if (!mFileHash.empty())
        freeform("JuknHASH", mFileHash.data(), UInt32(mFileHash.size()));
    if (mMediaKind != 0) {
        const size_t at = items.size();
        items.resize(at + 25);
        UInt32 n = 0;
        // On failure the list is cut back to where it was, so no half-made item stays in it.
        if (MakeMediaKindItem(items.data() + at, 25, mMediaKind, MP4Type("stik"), n) != 0)
            items.resize(at);
        else
            items.resize(at + n);
    }
    if (mInfoDictionary != nullptr) {
        static const char* const kItems[] = {"\xA9" "ART", "\xA9" "alb", "\xA9" "day", "\xA9wrt", "\xA9gen",
                                             "\xA9nam", "\xA9st3", "isrc", "\xA9" "cmt", "\xA9too",
                                             "\xA9" "aut", "tmpo", "cprt", "trkn"};
        for (const char* item : kItems) {
            const UInt32 code = (UInt32(UInt8(item[0])) << 24) | (UInt32(UInt8(item[1])) << 16) |
                                (UInt32(UInt8(item[2])) << 8) | UInt32(UInt8(item[3]));
            UInt32 n = 0;
            // The first call only asks for the size; the second one writes into exactly that much
            // room.
            if (MakeMetadataItem(nullptr, 0, mInfoDictionary, code, n) != 0 || n == 0)
                continue;
            const size_t at = items.size();
            items.resize(at + n);
            UInt32 m = 0;
            if (MakeMetadataItem(items.data() + at, n, mInfoDictionary, code, m) != 0)
                items.resize(at);
            else
                items.resize(at + std::min(m, n));
        }
    }
    if (mGaplessInfo.mNumberValidFrames != -1) {
        char text[160];
        // One zero word, the priming, the remainder and the 64-bit frame count in hex, followed by
        // eight zero words. Together they are 116 characters, the figure MetadataSize counts, and
        // fit the buffer with their terminator.
        int len = std::snprintf(text, sizeof text, " 00000000 %08X %08X %016llX", unsigned(mGaplessInfo.mPrimingFrames),
                                unsigned(mGaplessInfo.mRemainderFrames),
                                static_cast<unsigned long long>(mGaplessInfo.mNumberValidFrames));
        for (int i = 0; i < 8 && len > 0; ++i)
            len += std::snprintf(text + len, sizeof text - size_t(len), " 00000000");
        freeform("JuknSMPB", text, UInt32(std::strlen(text)));
    }
    if (!mNormValues.empty()) {
        const UInt32 channels = mDataFormat.mChannelsPerFrame;
        std::vector<char> text(size_t(45) * channels + 16, 0);
        FormatHexWordsText(mNormValues.data(), channels, text.data());
        freeform("JuknNORM", text.data(), UInt32(std::strlen(text.data())));
    }
    if (mAlbumArtwork != nullptr) {
        const PlIndex n = PlDataGetLength(mAlbumArtwork);
        const UInt8* p = PlDataGetBytePtr(mAlbumArtwork);
        const bool png = n >= 4 && p[0] == 0x89 && std::memcmp(p + 1, "PNG", 3) == 0;
        const bool jpeg = n >= 10 && std::memcmp(p + 6, "JFIF", 4) == 0;
        // Keeps the whole block inside what its 32-bit box sizes can state.
        if ((png || jpeg) && UInt64(n) + 24 + items.size() < 0x7FFFFF00u) {
            const size_t at = items.size();
            items.resize(at + size_t(n) + 24, 0);
            UInt8* b = items.data() + at;
            // 'covr' encloses a 'data' box that is 8 bytes smaller. The data type at offset 16 is
            // 14 for PNG and 13 for JPEG, of which only the lowest byte needs setting, and the
            // picture starts at 24.
            mp4::PutBE32(b, UInt32(n + 24));
            mp4::PutBE32(b + 4, MP4Type("covr"));
            mp4::PutBE32(b + 8, UInt32(n + 16));
            mp4::PutBE32(b + 12, MP4Type("data"));
            b[19] = png ? 14 : 13;
            std::memcpy(b + 24, p, size_t(n));
        }
    }
    if (items.empty())
        return;
    out.assign(62 + items.size(), 0);
    MakeUserDataMetaHeader(out.data(), UInt32(items.size()));
    std::memcpy(out.data() + 62, items.data(), items.size());
}

// Has the format services turn the loudness dictionary into its ISO box. Having no dictionary is a
// success with an empty result.
OSStatus MP4AudioFile::BuildLoudnessBlock(std::vector<UInt8>& out)
{
    out.clear();
    if (mLoudnessDictionary == nullptr)
        return 0;
    PlDataRef box = nullptr;
    UInt32 size = sizeof box;
    PlDictionaryRef dictionary = mLoudnessDictionary;
    OSStatus st = FormatServicesGetProperty(kLoudnessBox, sizeof dictionary, &dictionary, &size, &box);
    if (st != 0)
        return st;
    if (box == nullptr)
        return kAudioFileUnspecifiedError;
    const PlIndex n = PlDataGetLength(box);
    // The limit leaves room for the 16 bytes of the two enclosing headers in the 32-bit sizes.
    if (n == 0 || n > 0x7FFF0000) {
        PlRelease(box);
        return kAudioFileUnspecifiedError;
    }
    // The ISO box goes into the track's 'udta' as the child of a 'ludt', where
    // readers look for ISO loudness boxes.
    out.assign(size_t(n) + 16, 0);
    mp4::PutBE32(out.data(), UInt32(n + 16));
    mp4::PutBE32(out.data() + 4, MP4Type("udta"));
    mp4::PutBE32(out.data() + 8, UInt32(n + 8));
    mp4::PutBE32(out.data() + 12, MP4Type("ludt"));
    std::memcpy(out.data() + 16, PlDataGetBytePtr(box), size_t(n));
    PlRelease(box);
    return 0;
}

// Works out the size of the movie box before writing anything, because that size decides whether
// it goes ahead of the audio or behind it. Chunk tables are filled only after a possible move of
// the audio, since they hold file positions. Then the 'mdat' header, a 'free' box for unused room
// and the movie box are written.
OSStatus MP4AudioFile::FinishMP4File()
{
    MP4MovieTemplate& t = *mMovieWriter;
    const UInt32 rate = SaturatingCast<UInt32>(mDataFormat.mSampleRate);
    // MP4 times count from 1904, the system's from 1970.
    const UInt64 now = UInt64(std::time(nullptr)) + kSeconds1904To1970;
    SetTemplateTimes(t, UInt32(now));
    const UInt64 mediaDuration = GetTemplateTotalDuration(t);
    SetMediaTimeScaleAndDuration(t, rate, UInt32(std::min<UInt64>(mediaDuration, 0xFFFFFFFFu)));
    UInt64 movieDuration = mediaDuration;
    // The packet table's frames in the track's time units (the movie's time
    // scale is the track's).
    const UInt32 timeFactor = PacketTableTimeFactor();
    // With an edit list the movie lasts only as long as its valid frames, without priming and
    // remainder. Player types get no edit list here, so their movie keeps the full media duration.
    if (!IsPlayerFileType() && mEditInfo.mNumberValidFrames >= 0)
        movieDuration = UInt64(mEditInfo.mNumberValidFrames) * timeFactor;
    SetMovieTimeScaleAndDuration(t, mMovieTimeScale, UInt32(std::min<UInt64>(movieDuration, 0xFFFFFFFFu)));

    std::vector<UInt8> metadata;
    if (IsPlayerFileType() && mMetadataChanged)
        BuildMetadataBlock(metadata);

    UInt8 head[4];
    // The size of the 'ftyp' box is read back from the file; the movie or a free box starts right
    // behind it.
    OSStatus st = mp4::ReadExactly(mDataSource.get(), 0, 4, head);
    if (st != 0)
        return st;
    const UInt64 ftypEnd = mp4::BE32(head);

    std::vector<UInt8> entry;
    st = BuildSampleEntry(entry);
    if (st != 0)
        return st;

    // A file closed before its first packet still gets its layout.
    if (mChunkOffsets.empty() && mDataOffset == 0)
        mDataOffset = IsAMR(mDataFormat.mFormatID) ? 1024 : SInt64(EstimateMovieSpace(mReserveDuration));

    std::vector<UInt8> loudness;
    // A loudness box that cannot be made does not stop the file from being finished. It is left
    // out, and its status is returned at the very end.
    const OSStatus loudnessStatus = BuildLoudnessBlock(loudness);
    if (loudnessStatus != 0)
        loudness.clear();

    const UInt64 packets = mChunkOffsets.size();
    // Without a fixed packet length the average is used, at least 1 because it is a divisor.
    UInt32 fpp = mDataFormat.mFramesPerPacket;
    if (fpp == 0 && packets != 0)
        fpp = UInt32(std::max<UInt64>(1, mediaDuration / packets));
    UInt64 perChunk = fpp != 0 ? UInt64((rate / fpp) / 2 + 1) : 1;
    if (perChunk == 0)
        perChunk = 1;

    unsigned char edit[kMP4RollAndEditRecordSize];
    const bool withEdit = !IsPlayerFileType() && mEditInfo.mNumberValidFrames >= 0 &&
                          (mEditInfo.mPrimingFrames != 0 || mEditInfo.mRemainderFrames != 0);
    if (withEdit)
        MakeRollAndEditRecord(edit, UInt32(std::min<UInt64>(movieDuration, 0xFFFFFFFFu)),
                              SInt32(std::min<UInt64>(UInt64(mEditInfo.mPrimingFrames) * timeFactor, 0x7FFFFFFF)),
                              UInt32(packets));

    // Rounded up, so a last chunk may be short. 50 packets at 22 a chunk give 3 chunks.
    const UInt64 chunks = (packets + perChunk - 1) / perChunk;
    // Equal chunks share one table entry and a short last chunk needs its own: 22, 22 and 6
    // packets take two entries, 22 and 22 take one.
    const UInt64 stscEntries = chunks == 0 ? 0 : (packets % perChunk != 0 && chunks > 1 ? 2 : 1);
    // Offsets only rise, so the last one decides for all. This and the next two are lambdas
    // because the answers can change when the audio is moved.
    auto lastOffsetLarge = [&]() { return !mChunkOffsets.empty() && mChunkOffsets.back() > 0xFFFFFFFFu; };
    auto mdatHeaderSize = [&]() -> UInt64 {
        // A 32-bit size has to hold the audio and the 8 header bytes; otherwise the 16-byte header
        // is used.
        return lastOffsetLarge() || UInt64(mAudioDataByteCount) + 8 > 0xFFFFFFFFu ? 16 : 8;
    };
    auto movieSize = [&]() -> UInt64 {
        const UInt64 e = lastOffsetLarge() ? 8 : 4;
        // Has to agree to the byte with what WriteMovieBox writes, as the free box is placed at
        // the end of this size.
        return UInt64(GetMovieSize(t)) + stscEntries * 12 + chunks * e + entry.size() + metadata.size() +
               loudness.size() + (withEdit ? kMP4RollAndEditRecordSize : 0);
    };

    UInt64 movie = movieSize();
    SInt64 room = mDataOffset - SInt64(mdatHeaderSize()) - SInt64(ftypEnd);
    // The movie fits if it fills the gap exactly or leaves at least the 8 bytes that a free box
    // needs. A movie of 3995 bytes does not fit a gap of 4000: 5 spare bytes could not be
    // described by any box.
    bool before = SInt64(movie) == room || SInt64(movie) + 8 <= room;
    if (!before && mOptimizeRequested) {
        // The audio moves forward far enough for the movie and a free box.
        UInt64 wanted = EstimateMovieSpace(double(mediaDuration) / std::max<UInt32>(rate, 1));
        // The 'ftyp' box, the larger 'mdat' header, the movie and a free box header are the least
        // that has to fit ahead of the audio.
        const UInt64 needed = ftypEnd + 16 + movie + 8;
        // Rounded up to a multiple of 4096: 5000 bytes needed become 8192.
        if (wanted < needed)
            wanted = (needed + 4095) / 4096 * 4096;
        const SInt64 shift = SInt64(wanted) - mDataOffset;
        if (shift > 0) {
            st = MoveData(mDataOffset, SInt64(wanted), mAudioDataByteCount);
            if (st != 0)
                return st;
            // The recorded offsets have to follow the audio, as the chunk table below is made from
            // them.
            for (UInt64& o : mChunkOffsets)
                o += UInt64(shift);
            mDataOffset = SInt64(wanted);
        }
        // Measured again, because moved offsets may now need 8 bytes each and a larger 'mdat'
        // header.
        movie = movieSize();
        room = mDataOffset - SInt64(mdatHeaderSize()) - SInt64(ftypEnd);
        before = SInt64(movie) == room || SInt64(movie) + 8 <= room;
    }
    // Even when the movie goes behind the audio, the gap has to hold the header of a free box.
    if (room < 8)
        return kAudioFileUnspecifiedError;

    const bool large = lastOffsetLarge();
    // Only the first packet of each chunk gives an offset; the rest follow from the packet sizes.
    // 50 packets at 22 a chunk start chunks at 0, 22 and 44, the last with 6.
    for (UInt64 c = 0; c < chunks; ++c) {
        const UInt64 first = c * perChunk;
        const UInt32 n = UInt32(std::min<UInt64>(perChunk, packets - first));
        AddSampleToChunk(t, n, UInt32(c));
        AddChunkOffset(t, mChunkOffsets[size_t(first)], large);
    }

    // The media-data header just before the audio.
    UInt8 mdat[16] = {};
    const UInt64 headerSize = mdatHeaderSize();
    if (headerSize == 16) {
        // A size field of 1 announces the 64-bit size behind the type.
        mp4::PutBE32(mdat, 1);
        mp4::PutBE32(mdat + 4, MP4Type("mdat"));
        mp4::PutBE64(mdat + 8, UInt64(mAudioDataByteCount) + 16);
    } else {
        mp4::PutBE32(mdat, UInt32(mAudioDataByteCount + 8));
        mp4::PutBE32(mdat + 4, MP4Type("mdat"));
    }
    UInt32 written = 0;
    st = mDataSource->WriteBytes(kPosFromStart, mDataOffset - SInt64(headerSize), UInt32(headerSize), mdat, &written);
    if (st != 0)
        return st;

    UInt8 freeBox[8];
    mp4::PutBE32(freeBox + 4, MP4Type("free"));
    SInt64 moviePosition;
    if (before) {
        moviePosition = SInt64(ftypEnd);
        if (SInt64(movie) != room) {
            // The free box covers exactly what the movie leaves, so the next box begins at the
            // 'mdat' header.
            mp4::PutBE32(freeBox, UInt32(room - SInt64(movie)));
            st = mDataSource->WriteBytes(kPosFromStart, SInt64(ftypEnd + movie), 8, freeBox, &written);
            if (st != 0)
                return st;
        }
    } else {
        // The unused gap becomes one free box, so that a reader stepping from box to box gets from
        // 'ftyp' to 'mdat'.
        mp4::PutBE32(freeBox, UInt32(room));
        st = mDataSource->WriteBytes(kPosFromStart, SInt64(ftypEnd), 8, freeBox, &written);
        if (st != 0)
            return st;
        moviePosition = mDataOffset + mAudioDataByteCount;
    }
    // Optional parts are passed as null when there is nothing to write.
    st = WriteMovieBox(t, mDataSource.get(), moviePosition, entry.data(), UInt32(entry.size()),
                       metadata.empty() ? nullptr : metadata.data(), UInt32(metadata.size()),
                       withEdit ? edit : nullptr, loudness.empty() ? nullptr : loudness.data(),
                       UInt32(loudness.size()), mCompactSampleSizes);
    if (st != 0)
        return st;
    return loudnessStatus;
}

// Finishes a file being written and closes it in any case. An error from finishing outranks one
// from closing.
OSStatus MP4AudioFile::Close()
{
    OSStatus st = 0;
    if (CanWriteFile() && mMovieWriter && mDataSource) {
        try {
            st = FinishMP4File();
        } catch (...) {
            // The base class still closes when finishing throws, so the file does not stay open;
            // the exception then goes on to the caller.
            AudioFileObject::Close();
            throw;
        }
        // Without a writer a second Close has nothing to finish and does not write the movie box
        // again.
        mMovieWriter.reset();
    }
    const OSStatus closed = AudioFileObject::Close();
    return st != 0 ? st : closed;
}
