// The AudioFileStream parser of the MP4 family. It walks the top-level boxes
// as they stream past: the 'ftyp' (brand test of the stream's file type), the
// 'moov' (time scale, the first sound track as a packet provider, gapless
// and normalisation items), 'moof' fragments (their runs added to the
// provider), and each 'mdat', whose packets it hands out in the order of the
// sample tables. The 'moov' must come before the 'mdat'.
//
// What the stream may make the parser hold is bounded: a box copied into
// memory ('trak', 'udta', 'moof') grows only with the bytes that arrive and
// may not pass kMaxStreamBoxCopy, and the provider takes at most
// kMaxStreamPackets packets.
#pragma once

#include "MP4BoxParsers.h"

#include "OvServices/AudioFile/AudioFileStream/AudioFileStreamObject.h"

#include <Pellan/Pellan.h>

#include <memory>
#include <utility>
#include <vector>

class MP4AudioStream : public AudioFileStreamObject {
public:
    static constexpr UInt32 kMaxStreamBoxCopy = 64u << 20;
    static constexpr UInt64 kMaxStreamPackets = UInt64(1) << 23;

    explicit MP4AudioStream(UInt32 fileType);
    ~MP4AudioStream() override;

    OSStatus ParseHeader(ParseStepOutcome& outcome) override;
    OSStatus ParseAudioData(ParseStepOutcome& outcome) override;
    OSStatus Seek(SInt64 packet, SInt64* outByteOffset, UInt32* outFlags) override;
    OSStatus GetPropertyInfo(UInt32 propertyID, UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetProperty(UInt32 propertyID, UInt32* ioSize, void* outData) override;
    OSStatus GetPacketOffsetAndSize(SInt64 packet, SInt64* outOffset, UInt32* outSize) override;
    OSStatus GetWholePacketsInByteRange(SInt64 streamOffset, UInt32* ioByteCount, SInt64* outFirstPacket,
                                        UInt32* outPacketCount) override;
    bool HandleDiscontinuity() override { return false; }

private:
    enum HeaderState : UInt32 {
        kFtypHeader,
        kFtypBody,
        kTopHeader,
        kTopHeaderWait,
        kMoovChild,
        kMoovChildHeader,
        kMvhdBody,
        kTrakBody,
        kUdtaBody,
        kMoofBody,
        kFailed,
    };
    enum DataState : UInt32 { kDataStart, kDataLocate, kDataDeliver, kDataGather };

    OSStatus Fail(OSStatus status, bool invalid = false);
    OSStatus TakeTrack();
    void TakeSampleTable();
    void TakeUserData();
    void AddFragment(SInt64 moofPosition);
    void UpdateLoudness();
    UInt32 PacketCount() const { return mProvider ? mProvider->GetPacketCount() : 0; }

    UInt32 mHeaderState = kFtypHeader;
    UInt32 mDataState = kDataStart;
    UInt8 mBoxHeader[8] = {};
    UInt8 mChildHeader[8] = {};
    UInt8 mSmallBox[256] = {};
    UInt32 mSmallBoxSize = 0;
    SInt64 mBoxStart = 0, mBoxEnd = 0;
    SInt64 mMoovEnd = 0, mChildStart = 0, mChildEnd = 0;
    SInt64 mMdatEnd = 0;
    UInt32 mMajorBrand = 0;
    bool mLookingForTrack = false, mWantSMPB = false, mWantNORM = false;
    bool mFragmentAdded = false, mPacketsRanOut = false;
    bool mFragmentTaken = false;
    UInt32 mLastSequence = 0;
    std::vector<UInt8> mGathered;
    std::vector<UInt8> mTrackCopy; // lives as long as the provider
    std::unique_ptr<MP4Parser_PacketProvider> mProvider;
    // The media data boxes so far (offset and size of each) and the end of
    // the last; whether the first one took the sample table.
    std::vector<std::pair<UInt64, UInt64>> mMediaData;
    UInt64 mMediaDataEnd = 0;
    bool mSampleTableTaken = false;
    UInt32 mTrackID = 0;
    UInt32 mTimeScale = 0;
    double mDuration = 0;
    UInt32 mPacketBound = 0;
    UInt32 mMediaKind = 0;
    PlMutableDictionaryRef mTovelle = nullptr;
    PlMutableDictionaryRef mLoudness = nullptr;
    UInt32 mIndex = 0;
    UInt32 mPacketSize = 0;
    SInt64 mPacketOffset = 0;
    std::vector<UInt8> mPacketBuffer;
    std::vector<AudioStreamPacketDescription> mRun;
};
