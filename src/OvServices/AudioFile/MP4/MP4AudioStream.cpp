/*
 * Parses an MP4-family file as its bytes arrive and hands the packets of one sound track to the
 * client. ParseHeader walks the boxes as a state machine: it copies the track box, builds the
 * packet provider on that copy and adds movie fragments to it. At a media data box it announces
 * the stream as ready and passes control to ParseAudioData, which delivers packets by the
 * provider's table and passes control back when that box has no more. Both work from mProvider and
 * mIndex, the next packet to deliver. Media data met before a usable track fails as not optimized.
 */
#include "MP4AudioStream.h"

#include "MP4AudioFile.h"
#include "MP4Metadata.h"

#include "OvServices/AudioFile/AudioFileStream/AudioFileStreamWrapper.h"
#include "OvServices/AudioFile/FileMetadata.h"
#include "OvServices/AudioFile/FormatServicesLink.h"

#include <Tonivex/AudioFormat.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr UInt32 kFormatList = 0x666c7374; // 'flst'
constexpr UInt32 kLoudnessProperty = 0x6c6f7564; // 'loud'
constexpr UInt32 kTovelleProperty = 0x73636463;  // 'scdc'
// Upper limit on the packets, and so on the descriptions, handed over in one call of the packets
// procedure.
constexpr UInt32 kMaxRunPackets = 4096;

// The caller owns the returned dictionary and must release it. A failed creation throws, so the
// result is never null.
PlMutableDictionaryRef NewDictionary()
{
    PlMutableDictionaryRef d =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    if (d == nullptr)
        throw std::bad_alloc();
    return d;
}

} // namespace

MP4AudioStream::MP4AudioStream(UInt32 fileType) { mFileType = fileType; }

MP4AudioStream::~MP4AudioStream()
{
    // The provider reads mTrackCopy in place, so it goes first, while that copy is still alive
    // whatever the order of the members.
    mProvider.reset();
    if (mTovelle != nullptr)
        PlRelease(mTovelle);
    if (mLoudness != nullptr)
        PlRelease(mLoudness);
}

// Ends parsing for good: with kFailed set, ParseHeader falls into its default case and
// ParseAudioData returns at once, so later input has no effect. The status is handed back so that
// callers can write "return Fail(...)".
OSStatus MP4AudioStream::Fail(OSStatus status, bool invalid)
{
    mHeaderState = kFailed;
    mStepState = kStepFinished;
    if (invalid || status == kAFSErr_Invalid)
        mInvalid = true;
    return status;
}

// The track's loudness, the normalization values and the media kind arrive in whatever order the
// boxes have. Values that come before mLoudness exists wait in their members, and TakeTrack calls
// this again once it has made the dictionary, so each place that changes one of them must call it.
void MP4AudioStream::UpdateLoudness()
{
    if (mLoudness == nullptr)
        return;
    if (mTovelle != nullptr)
        PlDictionarySetValue(mLoudness, PLSTR("tovelle info"), mTovelle);
    if (mMediaKind != 0) {
        if (PlStringRef text = MediaKindToString(mMediaKind)) {
            PlDictionarySetValue(mLoudness, PLSTR("media kind"), text);
            PlRelease(text);
        }
    }
}

// Returns 0 for an unusable track too. The caller tells the cases apart by mProvider, which is set
// only once the handler, the tables and the stream description have all been accepted; until then
// a later track box can still be tried.
OSStatus MP4AudioStream::TakeTrack()
{
    // The copy holds the whole box; the provider reads it in place.
    std::unique_ptr<MP4Parser_PacketProvider> provider(
        new MP4Parser_PacketProvider(mTrackCopy.data(), UInt32(mTrackCopy.size()), 0));
    provider->SetPacketLimit(kMaxStreamPackets);
    if (provider->Init() != 0 || provider->GetHandlerType() != MP4Type("soun") || provider->Prepare() != 0)
        return 0; // not a usable sound track: the next one may be
    AudioStreamBasicDescription format{};
    if (provider->GetStreamDescription(format) != 0)
        return 0;
    // From here on mTrackCopy must not be changed or freed, because the provider points into it.
    mProvider = std::move(provider);
    mTrackID = mProvider->GetTrackID();
    SetDataFormat(format);
    CallPropertyListener(kAFSProp_DataFormat);
    UInt32 cookieSize = 0;
    // A cookie is optional. The second call may lower cookieSize, so the buffer is cut to what was
    // really written; if it fails, the zero-filled buffer is dropped rather than kept as a cookie.
    if (mProvider->GetMagicCookieSize(cookieSize) == 0 && cookieSize != 0) {
        mMagicCookie.assign(cookieSize, 0);
        if (mProvider->GetMagicCookie(mMagicCookie.data(), cookieSize) == 0) {
            mMagicCookie.resize(cookieSize);
            CallPropertyListener(kAFSProp_MagicCookie);
        } else {
            mMagicCookie.clear();
        }
    }
    {
        // Asks the format services which formats the cookie describes, so this has to follow the
        // reading of the cookie. The size must cover at least one item and stay below 1 MiB, and
        // it is rounded down to whole items: room for two and a half items asks for two.
        AudioFormatInfo info{};
        info.mASBD = format;
        info.mMagicCookie = mMagicCookie.data();
        info.mMagicCookieSize = UInt32(mMagicCookie.size());
        UInt32 size = 0;
        if (FormatServicesGetPropertyInfo(kFormatList, sizeof info, &info, &size) == 0 &&
            size >= sizeof(AudioFormatListItem) && size < (1u << 20)) {
            std::vector<AudioFormatListItem> items(size / sizeof(AudioFormatListItem));
            size = UInt32(items.size() * sizeof(AudioFormatListItem));
            if (FormatServicesGetProperty(kFormatList, sizeof info, &info, &size, items.data()) == 0 &&
                size >= sizeof(AudioFormatListItem)) {
                SetFormatList(size, items.data());
                CallPropertyListener(kAFSProp_FormatList);
            }
        }
    }
    // The packet table is built when the first media data box arrives (see
    // TakeSampleTable), not here: its sizes are checked against the media
    // data's extent, and a few hundred bytes of sample tables can claim
    // millions of packets, which only the bytes that then arrive can place.
    const UInt32 count = mProvider->GetPacketCount();
    // M4A and M4B take their packet count from the track now and get an exact packet bound in
    // TakeSampleTable. The other types keep a fixed upper bound by format, for example 768 * 2 =
    // 1536 bytes for a stereo track that is neither 'samr' nor 'sawb'.
    if (mFileType == kAudioFileM4AType || mFileType == kAudioFileM4BType)
        mAudioDataPacketCount = count;
    else if (format.mFormatID == MP4Type("samr"))
        mPacketBound = 480;
    else if (format.mFormatID == MP4Type("sawb"))
        mPacketBound = 915;
    else
        mPacketBound = 768 * std::max<UInt32>(1, format.mChannelsPerFrame);

    const SInt64 total = SInt64(format.mFramesPerPacket) * SInt64(mAudioDataPacketCount > 0 ? mAudioDataPacketCount : 0);
    // A valid frame count of -1 means that nothing is known about priming and padding. An edit
    // that can be read takes precedence over the gapless item in the user data, so it also ends
    // the search for that item.
    AudioFilePacketTableInfo info{-1, 0, 0};
    if (mProvider->HasEditInformation()) {
        if (mProvider->GetEditPacketTableInfo(info, mTimeScale))
            mWantSMPB = false;
        else
            info = AudioFilePacketTableInfo{-1, 0, 0};
    } else if (mMajorBrand == MP4Type("M4V ")) {
        // Without an edit, files of this brand get a fixed priming by codec. For AAC, a total of
        // 1,024,000 frames gives 1,024,000 - 2112 = 1,021,888 valid ones; a total below the
        // priming gives 0, not a negative count.
        SInt32 priming = -1;
        if (format.mFormatID == MP4Type("ac-3"))
            priming = 1275;
        else if (IsAACFamilyFormat(format.mFormatID))
            priming = 2112;
        if (priming >= 0) {
            info = AudioFilePacketTableInfo{std::max<SInt64>(total - priming, 0), UInt32(priming), 0};
            mWantSMPB = false;
        }
    }
    mPacketTableInfo = info;
    // Valid frames are preferred to the plain total, so priming does not count as playing time:
    // 1,021,888 frames at 44,100 Hz last about 23.17 seconds.
    if (format.mSampleRate > 0)
        mDuration = double(info.mNumberValidFrames >= 0 ? info.mNumberValidFrames : total) / format.mSampleRate;
    // The dictionary received here is copied into a mutable one, since UpdateLoudness adds entries
    // to it, and the received reference is then released.
    PlDictionaryRef loudness = nullptr;
    if (::GetLoudnessInfo(*mProvider, loudness) == 0 && loudness != nullptr) {
        if (mLoudness != nullptr)
            PlRelease(mLoudness);
        mLoudness = PlDictionaryCreateMutableCopy(nullptr, 0, loudness);
        UpdateLoudness();
    }
    if (loudness != nullptr)
        PlRelease(loudness);
    // While the movie header has not been read, the search flag stays set so that the walk through
    // the movie box goes on to reach it. No second track is taken meanwhile, because ParseHeader
    // also asks for an empty mProvider.
    if (mTimeScale != 0)
        mLookingForTrack = false;
    return 0;
}

// Runs at every media data box once there is a track. The list of media data extents grows each
// time, while the table, the properties and the data offset are handled at the first one only.
void MP4AudioStream::TakeSampleTable()
{
    // Sizes listed one by one can be damaged one by one. The provider checks
    // each against what its chunk can hold (to the next chunk's offset or
    // the end of its media data box) and against the end of the media data
    // known so far, as the file reader checks it against the file: a damaged
    // size gives its packet no bytes, the packets after it are placed from
    // their chunk's end or offset, and the parse goes on. Chunks the table
    // reaches before their media data box arrived have only the next
    // chunk's offset as their room. A constant size says nothing of one
    // packet, and the packets its table claims past the media data end that
    // media data, as before.
    const bool listed = mProvider->GetConstantSampleSize() == 0;
    if (listed) {
        mMediaData.emplace_back(UInt64(mBoxStart), UInt64(mBoxEnd - mBoxStart));
        mMediaDataEnd = std::max(mMediaDataEnd, UInt64(mBoxEnd));
        mProvider->SetMediaData(mMediaData, mMediaDataEnd);
    }
    if (mSampleTableTaken)
        return;
    mSampleTableTaken = true;
    // Listed sizes are bounded by their table's bytes: their table is built
    // whole, so that no damaged size counts in the byte count or the
    // largest packet.
    const UInt32 packets = mProvider->GetSampleTablePacketCount();
    // The index of the last packet makes the provider build the whole table. The test for 0
    // matters, as packets - 1 would wrap to the largest UInt32.
    if (listed && packets != 0)
        mProvider->BuildPacketTable(packets - 1);
    if (mFileType == kAudioFileM4AType || mFileType == kAudioFileM4BType) {
        mAudioDataByteCount = SInt64(mProvider->GetTotalBytes());
        CallPropertyListener(kAFSProp_ByteCount);
        CallPropertyListener(kAFSProp_PacketCount);
        mPacketBound = mProvider->GetMaximumPacketSize();
    }
    // The announced maximum never shrinks, since a client may already have sized its buffers by
    // it.
    mMaxPacketSize = std::max({mMaxPacketSize, mPacketBound, mProvider->GetMaximumPacketSize()});
    CallPropertyListener(kAFSProp_MaxPacketSize);
    UInt32 size = 0;
    UInt64 offset = 0;
    // A negative data offset means not yet known. A track whose packets all come in fragments has
    // no packet here, and AddFragment sets the offset later.
    if (mDataOffset < 0 && mProvider->GetPacketCount() != 0 && mProvider->GetPacketDescription(0, size, offset) == 0) {
        mDataOffset = SInt64(offset);
        CallPropertyListener(kAFSProp_DataOffset);
    }
}

// mGathered holds the 'udta' box without its own 8-byte header, so offset 0 is its first child.
// The gapless and normalization items are looked for in the first gathered box only, as their
// flags are cleared whether or not they parse; the media kind is read from each box gathered.
void MP4AudioStream::TakeUserData()
{
    const UInt8* block = mGathered.data();
    const UInt32 size = UInt32(mGathered.size());
    if (size < 8)
        return;
    if (mWantSMPB) {
        MP4BoxParser_JukonSMPBMeta smpb(block, size, 0);
        // An item without a positive frame count is ignored, which leaves the packet table
        // information and the duration as they were.
        if (smpb.Init() == 0 && smpb.GetPacketTableInfo().mNumberValidFrames > 0) {
            mPacketTableInfo = smpb.GetPacketTableInfo();
            if (mDataFormat.mSampleRate > 0)
                mDuration = double(mPacketTableInfo.mNumberValidFrames) / mDataFormat.mSampleRate;
        }
        mWantSMPB = false;
    }
    if (mWantNORM) {
        MP4BoxParser_JukonNORMMeta norm(block, size, 0, mDataFormat.mChannelsPerFrame);
        if (norm.Init() == 0) {
            if (mTovelle != nullptr)
                PlRelease(mTovelle);
            mTovelle = NewDictionary();
            norm.AddNormValues(mTovelle);
            CallPropertyListener(kTovelleProperty);
            UpdateLoudness();
        }
        mWantNORM = false;
    }
    MP4BoxParser_JukonMeta meta(block, size, 0);
    if (meta.Init() == 0) {
        const UInt32 kind = meta.GetMediaKind();
        if (kind != 0) {
            mMediaKind = kind;
            UpdateLoudness();
        }
    }
}

// mGathered must hold the whole 'moof' with its header, so that child offsets count from the box
// start; moofPosition is where that start lies in the stream.
void MP4AudioStream::AddFragment(SInt64 moofPosition)
{
    if (!mProvider || mGathered.empty())
        return;
    MP4BoxParser_MovieFragment moof(mGathered.data(), UInt32(mGathered.size()), 0);
    if (moof.Init() != 0 || moof.GetBoxList() == nullptr)
        return;
    const UInt32 sequence = moof.GetSequenceNumber();
    // Sequence numbers must rise. A fragment met again, for example after a seek backwards, would
    // otherwise add its packets twice. mFragmentTaken lets the first one through even if its
    // number is 0.
    if (mFragmentTaken && sequence <= mLastSequence)
        return;
    mFragmentTaken = true;
    mLastSequence = sequence;
    for (MP4BoxEntry& t : moof.GetBoxList()->entries) {
        if (t.type != MP4Type("traf") || t.offset + t.size > mGathered.size())
            continue;
        MP4BoxParser_TrackFragment traf(mGathered.data(), UInt32(mGathered.size()), t.offset, UInt64(moofPosition),
                                        mProvider->GetConstantSampleSize());
        if (traf.InitWithFramesPerPacket(mDataFormat.mFramesPerPacket) != 0 || traf.GetTrackID() != mTrackID)
            continue;
        std::vector<UInt8> copy(mGathered.begin() + long(t.offset), mGathered.begin() + long(t.offset + t.size));
        // A fragment that adds no packets does not set mFragmentAdded, so it cannot justify
        // another media data box after the known packets ran out.
        const UInt32 before = mProvider->GetPacketCount();
        mProvider->AddFragment(copy.data(), UInt32(copy.size()), UInt64(moofPosition));
        if (mProvider->GetPacketCount() != before)
            mFragmentAdded = true;
        // Before the first media data box the sample table is not built:
        // the data offset then waits for it (TakeSampleTable).
        if (mSampleTableTaken && mDataOffset < 0 && mProvider->GetPacketCount() != 0) {
            UInt32 size = 0;
            UInt64 offset = 0;
            if (mProvider->GetPacketDescription(0, size, offset) == 0) {
                mDataOffset = SInt64(offset);
                CallPropertyListener(kAFSProp_DataOffset);
            }
        }
        mMaxPacketSize = std::max(mMaxPacketSize, mProvider->GetMaximumPacketSize());
        // Only the first fragment of this track in the box is used; those of other tracks were
        // passed over above.
        break;
    }
}

// Each state either completes its read and moves on or returns 0 while bytes are missing. The
// state is kept on return, so the next call resumes the same read with the new input. A new state
// must therefore begin its read once, before the state that waits for it.
OSStatus MP4AudioStream::ParseHeader(ParseStepOutcome& outcome)
{
    for (;;) {
        switch (mHeaderState) {
        case kFtypHeader:
            // This first state both begins and waits for its read, so mStepState keeps a second
            // call from starting the read over.
            if (mStepState == kStepStart) {
                BeginRead(mBoxHeader, 8);
                mStepState = 1;
            }
            if (!ContinueRead())
                return 0;
            if (mp4::BE32(mBoxHeader + 4) != MP4Type("ftyp"))
                return Fail(kAFSErr_Invalid);
            CallPropertyListener(kAFSProp_FileFormat);
            mSmallBoxSize = mp4::BE32(mBoxHeader);
            // The box must have room for its header and fit the fixed buffer. A box of 32 bytes
            // leaves 24 to read after the 8 already copied.
            if (mSmallBoxSize < 8 || mSmallBoxSize > sizeof mSmallBox)
                return Fail(kAFSErr_Invalid);
            std::memcpy(mSmallBox, mBoxHeader, 8);
            BeginRead(mSmallBox + 8, mSmallBoxSize - 8);
            mHeaderState = kFtypBody;
            break;
        case kFtypBody: {
            if (!ContinueRead())
                return 0;
            Buffer_DataSource source(mSmallBox, mSmallBoxSize, 0);
            if (!IsMP4FileOfType(&source, mFileType, 0))
                return Fail(kAFSErr_Invalid);
            mMajorBrand = GetMajorBrand(&source, 0);
            mBoxEnd = Position();
            mHeaderState = kTopHeader;
            break;
        }
        case kTopHeader:
            SkipTo(mBoxEnd);
            // The next box starts where the last one ended, or at the current position if that is
            // already further on.
            mBoxStart = std::max(Position(), mBoxEnd);
            BeginRead(mBoxHeader, 8);
            mHeaderState = kTopHeaderWait;
            [[fallthrough]];
        case kTopHeaderWait: {
            if (!ContinueRead())
                return 0;
            const UInt32 size = mp4::BE32(mBoxHeader);
            const UInt32 type = mp4::BE32(mBoxHeader + 4);
            // Sizes 0 and 1, which the format uses for "to the end of the file" and for a 64-bit
            // size, fail here as well.
            if (size < 8)
                return Fail(kAFSErr_Invalid);
            mBoxEnd = mBoxStart + SInt64(size);
            if (type == MP4Type("moov")) {
                // Only these two types look for the gapless and normalization items; for the
                // others both flags keep their value.
                if (mFileType == kAudioFileM4AType || mFileType == kAudioFileM4BType) {
                    mWantSMPB = true;
                    mWantNORM = true;
                }
                mLookingForTrack = true;
                mMoovEnd = mBoxEnd;
                mHeaderState = kMoovChild;
            } else if (type == MP4Type("moof")) {
                if (size > kMaxStreamBoxCopy || !mProvider) {
                    // A fragment too large to hold (or before any track) is
                    // skipped; its packets are not announced.
                    mHeaderState = kTopHeader;
                } else {
                    BeginGather(mGathered, size - 8);
                    mHeaderState = kMoofBody;
                }
            } else if (type == MP4Type("mdat")) {
                // Metadata has to precede the media data to be used. The table is taken before the
                // ready notice, so sizes and offsets are announced by the time the client hears
                // that the stream is ready.
                mWantSMPB = false;
                mWantNORM = false;
                if (mProvider)
                    TakeSampleTable();
                if (mPacketTableInfo.mNumberValidFrames >= 0)
                    CallPropertyListener(kAFSProp_PacketTableInfo);
                // Packets cannot be placed without a track, nor is the header complete without a
                // time scale.
                if (!mProvider || mTimeScale == 0)
                    return Fail(kAFSErr_NotOptimized);
                if (mPacketsRanOut && !mFragmentAdded)
                    return Fail(kAFSErr_NotOptimized);
                // Each media data after this one needs a fragment of its own
                // once the packets known so far run out.
                mPacketsRanOut = false;
                mFragmentAdded = false;
                mMdatEnd = mBoxEnd;
                CallPropertyListener(kAFSProp_Ready);
                // The header state is set for the return trip: when ParseAudioData hands control
                // back, parsing goes on with the box after this media data.
                mHeaderState = kTopHeader;
                mDataState = kDataStart;
                ContinueWithAudioData(outcome);
                return 0;
            } else {
                mHeaderState = kTopHeader;
            }
            break;
        }
        case kMoofBody: {
            if (!ContinueGather(mGathered))
                return 0;
            // The header goes back in front, as AddFragment counts offsets from the start of the
            // box.
            mGathered.insert(mGathered.begin(), mBoxHeader, mBoxHeader + 8);
            AddFragment(mBoxStart);
            mGathered.clear();
            mGathered.shrink_to_fit();
            if (mLoudness != nullptr)
                CallPropertyListener(kLoudnessProperty);
            mHeaderState = kTopHeader;
            break;
        }
        case kMoovChild:
            // The walk stops as soon as nothing more is wanted, and setting mBoxEnd to the end of
            // the movie box makes kTopHeader skip the rest. Reaching the end without a usable
            // track is an error.
            if (!(mLookingForTrack || mWantSMPB || mWantNORM) || Position() >= mMoovEnd) {
                if (mLookingForTrack && !mProvider)
                    return Fail(kAFSErr_Invalid);
                mBoxEnd = mMoovEnd;
                if (mLoudness != nullptr)
                    CallPropertyListener(kLoudnessProperty);
                mHeaderState = kTopHeader;
                break;
            }
            mChildStart = Position();
            BeginRead(mChildHeader, 8);
            mHeaderState = kMoovChildHeader;
            [[fallthrough]];
        case kMoovChildHeader: {
            if (!ContinueRead())
                return 0;
            const UInt32 size = mp4::BE32(mChildHeader);
            const UInt32 type = mp4::BE32(mChildHeader + 4);
            // A child that reaches past its movie box would put every later box position out of
            // step, so it fails.
            if (size < 8 || mChildStart + SInt64(size) > mMoovEnd)
                return Fail(kAFSErr_Invalid);
            mChildEnd = mChildStart + SInt64(size);
            // The usual next step is another child; the cases below that read a body replace it.
            mHeaderState = kMoovChild;
            if (type == MP4Type("mvhd")) {
                // The limit of 120 bytes is the size of a version 1 movie header, the longer of
                // the two versions.
                if (size > 120)
                    return Fail(kAFSErr_Invalid);
                std::memcpy(mSmallBox, mChildHeader, 8);
                mSmallBoxSize = size;
                BeginRead(mSmallBox + 8, size - 8);
                mHeaderState = kMvhdBody;
            } else if (type == MP4Type("trak") && mLookingForTrack && !mProvider && size <= kMaxStreamBoxCopy) {
                BeginGather(mGathered, size - 8);
                mHeaderState = kTrakBody;
            } else if (type == MP4Type("udta") && size <= kMaxStreamBoxCopy && (mWantSMPB || mWantNORM || mProvider)) {
                BeginGather(mGathered, size - 8);
                mHeaderState = kUdtaBody;
            } else {
                SkipTo(mChildEnd);
            }
            break;
        }
        case kMvhdBody: {
            if (!ContinueRead())
                return 0;
            MP4BoxParser_MovieHeader header(mSmallBox, mSmallBoxSize, 0);
            if (header.Init() == 0)
                mTimeScale = header.GetTimeScale();
            if (mProvider && mTimeScale != 0) {
                mLookingForTrack = false;
                // The edit needs the movie time scale: a track taken before
                // the header gets its packet table information now.
                AudioFilePacketTableInfo info{};
                if (mProvider->GetEditPacketTableInfo(info, mTimeScale)) {
                    mPacketTableInfo = info;
                    mWantSMPB = false;
                    if (mDataFormat.mSampleRate > 0)
                        mDuration = double(info.mNumberValidFrames) / mDataFormat.mSampleRate;
                }
            }
            SkipTo(mChildEnd);
            mHeaderState = kMoovChild;
            break;
        }
        case kTrakBody: {
            if (!ContinueGather(mGathered))
                return 0;
            // The provider expects a complete track box, so header and body are joined. The
            // gathered bytes are freed before TakeTrack runs, so a large track is not held twice.
            mTrackCopy.assign(mChildHeader, mChildHeader + 8);
            mTrackCopy.insert(mTrackCopy.end(), mGathered.begin(), mGathered.end());
            mGathered.clear();
            mGathered.shrink_to_fit();
            const OSStatus st = TakeTrack();
            // The copy is freed only when no provider was made from it.
            if (!mProvider) {
                mTrackCopy.clear();
                mTrackCopy.shrink_to_fit();
            }
            if (st != 0)
                return Fail(st);
            mHeaderState = kMoovChild;
            break;
        }
        case kUdtaBody: {
            if (!ContinueGather(mGathered))
                return 0;
            TakeUserData();
            mGathered.clear();
            mGathered.shrink_to_fit();
            mHeaderState = kMoovChild;
            break;
        }
        // Reached after a failure: the step is marked finished and further input is ignored.
        default:
            mStepState = kStepFinished;
            return 0;
        }
    }
}

// Finds the next packet, skips to it and delivers it, over and over until bytes run short or the
// media data ends. It is entered from ParseHeader at kDataStart, and after a seek at kDataLocate,
// where mIndex is already exact.
OSStatus MP4AudioStream::ParseAudioData(ParseStepOutcome& outcome)
{
    if (mHeaderState == kFailed || !mProvider)
        return 0;
    for (;;) {
        switch (mDataState) {
        case kDataStart: {
            // The search starts at the stream's next packet: the packets
            // before it were passed already, and a search from the first
            // packet at each media data walked every earlier fragment again.
            UInt32 index = mIndex;
            // The result is used only if it lies ahead of mIndex, so a packet already delivered is
            // not delivered again.
            if (mProvider->FindPacketAtOrAfterOffset(UInt64(std::max<SInt64>(Position(), 0)), index) == 0 &&
                index > mIndex)
                mIndex = index;
            mDataState = kDataLocate;
            break;
        }
        case kDataLocate: {
            const UInt32 count = mProvider->GetPacketCount();
            UInt32 size = 0;
            UInt64 offset = 0;
            // Packets the stream already passed (overlapping tables) are
            // skipped; a packet outside this media data ends it.
            while (mIndex < count && mProvider->GetPacketDescription(mIndex, size, offset) == 0 &&
                   SInt64(offset) < Position())
                ++mIndex;
            const bool none = mIndex >= count || mProvider->GetPacketDescription(mIndex, size, offset) != 0;
            // With mMdatEnd at 5300, a packet at 5000 with 400 bytes ends at 5400 and closes this
            // media data. mIndex stays on it for a later box. Running out of packets altogether is
            // recorded separately, since the next media data then needs a new fragment.
            if (none || SInt64(offset + size) > mMdatEnd) {
                if (none)
                    mPacketsRanOut = true;
                mHeaderState = kTopHeader;
                mBoxEnd = std::max(mBoxEnd, mMdatEnd);
                // Hands control back to ParseHeader, which skips to the end of this media data and
                // reads the next box header.
                outcome.mNextParser = this;
                outcome.mNextStep = &AudioFileStreamObject::ParseHeader;
                outcome.mStateWord = 0;
                return 0;
            }
            mPacketOffset = SInt64(offset);
            mPacketSize = size;
            SkipTo(mPacketOffset);
            mDataState = kDataDeliver;
            break;
        }
        case kDataDeliver: {
            // The skip may have stopped for lack of input, so it is repeated until the packet's
            // first byte is reached.
            if (Position() < mPacketOffset)
                SkipTo(mPacketOffset);
            // A packet of no bytes (its size damaged) needs none to be
            // delivered: it is described with a size of 0 in its place.
            const UInt32 available = BytesAvailable();
            if (available == 0 && mPacketSize != 0)
                return 0;
            const bool constant = mDataFormat.mBytesPerPacket != 0;
            if (available >= mPacketSize) {
                // A run of packets that follow each other in the bytes there.
                const UInt32 count = mProvider->GetPacketCount();
                mRun.clear();
                UInt64 end = UInt64(mPacketOffset);
                UInt32 index = mIndex;
                // With 600 bytes there and packets of 200, 300 and 250 bytes in a row, the first
                // two end at 500 and fit, while the third would end at 750. The run is then 2
                // packets and 500 bytes, with descriptions starting at 0 and 200.
                while (index < count && mRun.size() < kMaxRunPackets) {
                    UInt32 size = 0;
                    UInt64 offset = 0;
                    if (mProvider->GetPacketDescription(index, size, offset) != 0 || offset != end ||
                        offset + size > UInt64(mPacketOffset) + available || SInt64(offset + size) > mMdatEnd)
                        break;
                    mRun.push_back(AudioStreamPacketDescription{SInt64(offset - UInt64(mPacketOffset)), 0, size});
                    end = offset + size;
                    ++index;
                }
                // Without this stop, an empty run would deliver nothing and leave mIndex where it
                // is, repeating forever.
                if (mRun.empty())
                    return Fail(kAFSErr_Unspecified);
                const UInt32 bytes = UInt32(end - UInt64(mPacketOffset));
                const UInt32 n = UInt32(mRun.size());
                // Gives the packets procedure a valid pointer even when the run has only packets
                // of no bytes.
                static const UInt8 kNoBytes[1] = {};
                const UInt8* data = available != 0 ? AvailableBytes() : kNoBytes;
                // The packets are passed straight from the input without a copy, so Advance must
                // come after the call. Formats with a constant packet size need no descriptions.
                CallPacketsProc(bytes, n, data, constant ? nullptr : mRun.data(), true);
                Advance(bytes);
                mIndex += n;
                mDataState = kDataLocate;
                break;
            }
            // The packet is split across pieces of input, so it is collected in a buffer of its
            // own and delivered alone.
            mPacketBuffer.clear();
            BeginGather(mPacketBuffer, mPacketSize);
            mDataState = kDataGather;
            [[fallthrough]];
        }
        case kDataGather: {
            if (!ContinueGather(mPacketBuffer))
                return 0;
            AudioStreamPacketDescription d{0, 0, mPacketSize};
            CallPacketsProc(mPacketSize, 1, mPacketBuffer.data(), mDataFormat.mBytesPerPacket != 0 ? nullptr : &d,
                            true);
            ++mIndex;
            mDataState = kDataLocate;
            break;
        }
        default:
            return 0;
        }
    }
}

// Gives the packet's offset relative to the first packet and restarts delivery there: a packet at
// 5000 with the data offset at 1200 yields 3800. A packet equal to the count passes the range test
// but must still be described by the provider. The source is expected to supply bytes from the new
// position next.
OSStatus MP4AudioStream::Seek(SInt64 packet, SInt64* outByteOffset, UInt32* outFlags)
{
    if (!mProvider || packet < 0 || packet > SInt64(PacketCount()))
        return kAFSErr_More;
    UInt32 size = 0;
    UInt64 offset = 0;
    OSStatus st = mProvider->GetPacketDescription(UInt32(packet), size, offset);
    if (st != 0)
        return st;
    *outByteOffset = SInt64(offset) - std::max<SInt64>(mDataOffset, 0);
    *outFlags = 0;
    mIndex = UInt32(packet);
    mDataState = kDataLocate;
    mPacketsRanOut = false;
    // The target lies past the media data whose end is known, and its own box header was not read,
    // so the end is left open; otherwise kDataLocate would reject the packet at once.
    if (SInt64(offset) >= mMdatEnd)
        mMdatEnd = std::numeric_limits<SInt64>::max();
    if (mWrapper != nullptr) {
        // Input still held belongs to the old position, so the window is emptied, and the position
        // is set in absolute stream terms, not relative to the data offset.
        mWrapper->SetWindow(nullptr, 0, SInt64(offset));
        mWrapper->SetPosition(SInt64(offset));
    }
    SetNextStep(&AudioFileStreamObject::ParseAudioData, 0);
    mStepState = kStepStart;
    return 0;
}

// Unlike Seek, the packet must be below the count. The offset returned is likewise relative to the
// first packet's.
OSStatus MP4AudioStream::GetPacketOffsetAndSize(SInt64 packet, SInt64* outOffset, UInt32* outSize)
{
    if (!mProvider || packet < 0 || packet >= SInt64(PacketCount()))
        return kAFSErr_Packet;
    UInt32 size = 0;
    UInt64 offset = 0;
    const OSStatus st = mProvider->GetPacketDescription(UInt32(packet), size, offset);
    if (st != 0)
        return st;
    *outOffset = SInt64(offset) - std::max<SInt64>(mDataOffset, 0);
    *outSize = size;
    return 0;
}

// Answers with whole packets that follow each other in the file from the first one at or after the
// offset. The byte count is replaced by the bytes those packets really take, and a count of 0 is a
// valid answer.
OSStatus MP4AudioStream::GetWholePacketsInByteRange(SInt64 streamOffset, UInt32* ioByteCount, SInt64* outFirstPacket,
                                                    UInt32* outPacketCount)
{
    if (!mProvider || ioByteCount == nullptr || outFirstPacket == nullptr || outPacketCount == nullptr)
        return kAFSErr_Unspecified;
    // Before a track has set the bound there is nothing to estimate with, and the division below
    // would be by zero.
    if (mPacketBound == 0)
        return kAFSErr_Unspecified;
    UInt32 index = 0;
    if (mProvider->FindPacketAtOrAfterOffset(UInt64(std::max<SInt64>(streamOffset, 0)), index) != 0)
        return kAFSErr_Unspecified;
    // The worst-case size decides how many packets surely fit: 10,000 bytes at a bound of 1536 ask
    // for 6. A range shorter than one bound may still hold a small packet, so that packet's real
    // size is then tested.
    UInt32 wanted = *ioByteCount / mPacketBound;
    if (wanted == 0) {
        UInt32 size = 0;
        UInt64 offset = 0;
        wanted = mProvider->GetPacketDescription(index, size, offset) == 0 && size <= *ioByteCount ? 1 : 0;
    }
    UInt32 count = 0;
    UInt64 bytes = 0;
    const OSStatus st = wanted != 0 ? mProvider->GetContiguousPackets(index, wanted, count, bytes) : 0;
    if (st != 0)
        return st;
    *outFirstPacket = index;
    *outPacketCount = count;
    *ioByteCount = UInt32(bytes);
    return 0;
}

OSStatus MP4AudioStream::GetPropertyInfo(UInt32 propertyID, UInt32* outSize, UInt32* outWritable)
{
    // Both values are dictionary references of 8 bytes and cannot be written. The size is given
    // even while the dictionary does not exist; GetProperty then returns kAFSErr_More.
    if (propertyID == kLoudnessProperty || propertyID == kTovelleProperty) {
        if (outSize != nullptr)
            *outSize = 8;
        if (outWritable != nullptr)
            *outWritable = 0;
        return 0;
    }
    return AudioFileStreamObject::GetPropertyInfo(propertyID, outSize, outWritable);
}

OSStatus MP4AudioStream::GetProperty(UInt32 propertyID, UInt32* ioSize, void* outData)
{
    if (propertyID == kLoudnessProperty || propertyID == kTovelleProperty) {
        if (ioSize == nullptr || *ioSize != 8 || outData == nullptr)
            return kAFSErr_Size;
        PlDictionaryRef d = propertyID == kLoudnessProperty ? mLoudness : mTovelle;
        if (d == nullptr)
            return kAFSErr_More;
        // The caller receives a reference of its own and must release it, which keeps the
        // dictionary valid after this stream is gone.
        PlRetain(d);
        std::memcpy(outData, &d, 8);
        return 0;
    }
    return AudioFileStreamObject::GetProperty(propertyID, ioSize, outData);
}
