/*
 * Opens an MP4-family file and answers questions about its first sound track and its metadata.
 * Open lists the top-level boxes, parses the movie box, copies the track into memory and hands
 * that copy to a packet provider, which fragments found later in the file then extend. The other
 * methods work from what Open left behind: packet timing and loudness come from the provider,
 * while the metadata queries parse the 'meta' boxes afresh from the source on each call. Called
 * without a successful Open, they find no provider or no movie and report that nothing was found.
 */
#include "MP4MovieReader.h"

#include "MP4Metadata.h"

#include <vector>

MP4MovieReader::MP4MovieReader(DataSource* source) : mSource(source) {}

MP4MovieReader::~MP4MovieReader()
{
    // The provider reads the track copy until it goes.
    mProvider.reset();
    mTrackCopy.reset();
}

OSStatus MP4MovieReader::Open()
{
    if (mSource == nullptr)
        return kTvxParamErr;
    SInt64 size = 0;
    if (mSource->GetSize(size) != 0 || size <= 0)
        return kAudioFileInvalidFileError;
    mTop.entries.clear();
    // A file cut inside a later box keeps the boxes listed before it.
    if (BuildMP4BoxList(mSource, 0, UInt64(size), mTop, false, 0) == -1)
        return kAudioFileInvalidFileError;
    // The 'ftyp' is optional here: without one the major brand stays 0, but one that fails to
    // parse rejects the file.
    if (MP4BoxEntry* ftyp = FindMP4Box(&mTop, MP4Type("ftyp"), 0)) {
        MP4BoxParser_FileType fileType(mSource, ftyp->offset);
        if (fileType.Init() != 0)
            return kAudioFileInvalidFileError;
        mMajorBrand = fileType.GetMajorBrand();
    }
    MP4BoxEntry* moov = FindMP4Box(&mTop, MP4Type("moov"), 0);
    if (moov == nullptr)
        return kAudioFileInvalidFileError;
    mMovie.reset(new MP4BoxParser_Movie(mSource, moov->offset));
    if (mMovie->Init() != 0)
        return kAudioFileInvalidFileError;
    // A missing or unparsable 'mvhd' does not fail the open; the movie time scale and duration
    // then stay 0.
    if (MP4BoxEntry* mvhd = FindMP4Box(mMovie->GetBoxList(), MP4Type("mvhd"), 0)) {
        MP4BoxParser_MovieHeader header(mSource, mvhd->offset);
        if (header.Init() == 0) {
            mTimeScale = header.GetTimeScale();
            mMovieDuration = header.GetDuration();
        }
    }
    UInt32 trackSize = 0;
    UInt8* copy = mMovie->CopySoundTrack(0, trackSize);
    if (copy == nullptr)
        return kAudioFileInvalidFileError;
    // From here mTrackCopy owns the array. The provider gets only the raw pointer, so the copy has
    // to outlive it.
    mTrackCopy.reset(copy);
    mProvider.reset(new MP4Parser_PacketProvider(copy, trackSize, 0));
    OSStatus st = mProvider->Init();
    if (st == 0)
        st = mProvider->Prepare();
    if (st != 0)
        return st;
    mTrackID = mProvider->GetTrackID();
    // Must come after Prepare and the track ID, because fragments are matched against mTrackID and
    // parsed with the provider's constant sample size.
    AddFragments();
    return 0;
}

void MP4MovieReader::AddFragments()
{
    bool taken = false;
    UInt32 lastSequence = 0;
    for (MP4BoxEntry& e : mTop.entries) {
        if (e.type != MP4Type("moof"))
            continue;
        MP4BoxParser_MovieFragment moof(mSource, e.offset);
        if (moof.Init() != 0)
            continue;
        const UInt32 sequence = moof.GetSequenceNumber();
        // Sequence numbers must rise strictly among the fragments taken: with 1, 2, 2, 3 the
        // second 2 is skipped. The taken flag lets a first fragment numbered 0 through, and a
        // 'moof' that adds nothing does not move lastSequence.
        if (taken && sequence <= lastSequence)
            continue;
        for (MP4BoxEntry& t : moof.GetBoxList()->entries) {
            if (t.type != MP4Type("traf"))
                continue;
            MP4BoxParser_TrackFragment traf(mSource, t.offset, t.children.get(), e.offset,
                                            mProvider->GetConstantSampleSize());
            if (traf.InitWithFramesPerPacket(0) != 0 || traf.GetTrackID() != mTrackID)
                continue;
            // An oversized or unreadable 'traf' ends the search in this 'moof' without counting
            // it; the outer loop goes on to the next one.
            if (traf.GetSize() > mp4::kMaxBoxCopySize)
                break;
            std::vector<UInt8> block(size_t(traf.GetSize()));
            if (mp4::ReadExactly(mSource, t.offset, UInt32(block.size()), block.data()) != 0)
                break;
            mProvider->AddFragment(block.data(), UInt32(block.size()), e.offset);
            taken = true;
            lastSequence = sequence;
            ++mFragmentCount;
            break;
        }
    }
}

namespace {

// The offsets of the 'meta' boxes found 8 bytes into each 'udta' of the movie.
std::vector<UInt64> MetaOffsets(MP4BoxParser_Movie* movie)
{
    std::vector<UInt64> out;
    if (movie == nullptr || movie->GetBoxList() == nullptr)
        return out;
    // Eight bytes is the plain box header, so only a 'meta' that is the first child of its 'udta'
    // is found. The position is not checked here; callers skip it when their parser's Init fails.
    for (const MP4BoxEntry& e : movie->GetBoxList()->entries)
        if (e.type == MP4Type("udta"))
            out.push_back(e.offset + 8);
    return out;
}

} // namespace

bool MP4MovieReader::GetPacketTableInfo(AudioFilePacketTableInfo& out)
{
    if (!mProvider)
        return false;
    // The edit list wins over the text item. Its durations count in the movie time scale, hence
    // the argument.
    if (mProvider->GetEditPacketTableInfo(out, mTimeScale))
        return true;
    for (UInt64 at : MetaOffsets(mMovie.get())) {
        MP4BoxParser_JukonSMPBMeta meta(mSource, at);
        // An item that gives no valid frames is passed over, and the next 'udta' is tried.
        if (meta.Init() == 0 && meta.GetPacketTableInfo().mNumberValidFrames > 0) {
            out = meta.GetPacketTableInfo();
            return true;
        }
    }
    return false;
}

OSStatus MP4MovieReader::CopyInfoDictionary(PlMutableDictionaryRef* out)
{
    if (out == nullptr)
        return kTvxParamErr;
    *out = PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    for (UInt64 at : MetaOffsets(mMovie.get())) {
        MP4BoxParser_JukonMeta meta(mSource, at);
        if (meta.Init() != 0)
            continue;
        // Only the first 'meta' that parses fills the dictionary; later ones are ignored. The
        // caller gets a dictionary to release even when none was found.
        meta.AddItemsToInfoDictionary(*out);
        break;
    }
    return 0;
}

PlMutableDictionaryRef MP4MovieReader::CopyNormalizationDictionary()
{
    AudioStreamBasicDescription format{};
    if (!mProvider || mProvider->GetStreamDescription(format) != 0)
        return nullptr;
    for (UInt64 at : MetaOffsets(mMovie.get())) {
        // The parser needs the channel count, which is why the stream description is fetched
        // before any 'meta' is opened.
        MP4BoxParser_JukonNORMMeta meta(mSource, at, format.mChannelsPerFrame);
        if (meta.Init() != 0)
            continue;
        PlMutableDictionaryRef d =
            PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
        meta.AddNormValues(d);
        return d;
    }
    return nullptr;
}

PlDictionaryRef MP4MovieReader::CopyLoudnessDictionary()
{
    if (!mProvider)
        return nullptr;
    PlDictionaryRef d = nullptr;
    if (GetLoudnessInfo(*mProvider, d) != 0) {
        PlRelease(d);
        return nullptr;
    }
    return d;
}

UInt32 MP4MovieReader::GetMediaKind()
{
    for (UInt64 at : MetaOffsets(mMovie.get())) {
        MP4BoxParser_JukonMeta meta(mSource, at);
        // The first 'meta' that parses decides, even if its answer is 0.
        if (meta.Init() == 0)
            return meta.GetMediaKind();
    }
    return 0;
}
