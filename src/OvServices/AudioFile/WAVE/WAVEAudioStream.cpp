#include "OvServices/AudioFile/WAVE/WAVEAudioStream.h"

#include "OvServices/AudioFile/AudioFileFormat.h"
#include "OvServices/AudioFile/WAVE/WAVEAudioFile.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

UInt32 BE32(const UInt8* p) { return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | p[3]; }
UInt32 LE32(const UInt8* p) { return (UInt32(p[3]) << 24) | (UInt32(p[2]) << 16) | (UInt32(p[1]) << 8) | p[0]; }
void PutBE32(UInt8* p, UInt32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = UInt8(v >> (24 - 8 * i));
}

constexpr UInt32 kRIFF = 0x52494646;
constexpr UInt32 kWAVE = 0x57415645;
constexpr UInt32 kFmt = 0x666D7420;
constexpr UInt32 kWave = 0x77617665; // 'wave': the magic cookie
constexpr UInt32 kData = 0x64617461;
constexpr UInt32 kFrma = 0x66726D61;
constexpr UInt32 kFormatMP3 = 0x2E6D7033;
constexpr UInt32 kMPG3 = 0x4D504733;
// The fields of a format chunk that the description reads (the tag to the
// bits per sample); a shorter chunk reads as zeros there.
constexpr UInt32 kBasicFormatSize = 16;

} // namespace

AudioFileStreamObject* WAVEAudioFormat::NewStream() { return new (std::nothrow) WAVEAudioStream(); }

void WAVEAudioStream::NextChunk()
{
    // Sizes are unsigned.
    mNextChunkOffset = SkipToChunkEnd(mChunkDataStart + SInt64(mChunkSize));
    mStepState = kNextChunk;
}

void WAVEAudioStream::MakeCookieFromFormat()
{
    UInt32 n = mChunkSize;
    UInt32 formatID = 0x6D730000u | UInt32(mFormatRecord[8] | (mFormatRecord[9] << 8));
    std::vector<UInt8> cookie(size_t(n) + 28, 0);
    PutBE32(&cookie[0], 12);
    PutBE32(&cookie[4], kFrma);
    PutBE32(&cookie[8], formatID);
    PutBE32(&cookie[12], n + 8);
    PutBE32(&cookie[16], formatID);
    std::memcpy(&cookie[20], mFormatRecord.data() + 8, n);
    PutBE32(&cookie[20 + n], 8);
    PutBE32(&cookie[24 + n], 0);
    TakeMagicCookie(std::move(cookie));
}

OSStatus WAVEAudioStream::ParseHeader(ParseStepOutcome& outcome)
{
    for (;;) {
        switch (mStepState) {
        case kStart:
            CallPropertyListener(kAFSProp_FileFormat);
            mNextChunkOffset = Position();
            BeginRead(mRIFF, sizeof mRIFF);
            mStepState = kInRIFF;
            [[fallthrough]];
        case kInRIFF:
            if (!ContinueRead())
                return 0;
            if (BE32(mRIFF) != kRIFF || BE32(mRIFF + 8) != kWAVE)
                return StopWith(kAFSErr_Invalid);
            mFileType = kAudioFileWAVEType;
            mNextChunkOffset += 12;
            mStepState = kNextChunk;
            break;
        case kNextChunk:
            BeginRead(mChunkHeader, sizeof mChunkHeader);
            mStepState = kInChunkHeader;
            [[fallthrough]];
        case kInChunkHeader:
            if (!ContinueRead())
                return 0;
            mChunkType = BE32(mChunkHeader);
            mChunkSize = LE32(mChunkHeader + 4);
            mChunkDataStart = mNextChunkOffset + 8;
            switch (mChunkType) {
            case kFmt: BeginGather(mChunk, mChunkSize); mStepState = kInFormat; break;
            case kWave: BeginGather(mChunk, mChunkSize); mStepState = kInCookie; break;
            case kData: return AtData(outcome);
            default: NextChunk(); break;
            }
            break;
        case kInFormat: {
            if (!ContinueGather(mChunk))
                return 0;
            // The record holds the header and exactly the chunk's bytes,
            // padded with zeros to the fields the description reads.
            mFormatRecord.assign(8 + std::max<size_t>(mChunk.size(), kBasicFormatSize), 0);
            std::memcpy(mFormatRecord.data(), mChunkHeader, 8);
            if (!mChunk.empty())
                std::memcpy(mFormatRecord.data() + 8, mChunk.data(), mChunk.size());
            UInt8* d = mFormatRecord.data() + 8;
            UInt32 tag = UInt32(d[0] | (d[1] << 8));
            mNeedsCookie = tag == 2 || (tag == 0x11 && mChunkSize >= 15);
            if (d[6] == 0xFF && d[7] == 0xFF)
                d[6] = d[7] = 0; // the top 16 bits of the sample rate
            if (mNeedsCookie)
                MakeCookieFromFormat();
            NextChunk();
            break;
        }
        case kInCookie:
            if (!ContinueGather(mChunk))
                return 0;
            TakeMagicCookie(mChunk);
            NextChunk();
            break;
        default: return 0;
        }
    }
}

OSStatus WAVEAudioStream::AtData(ParseStepOutcome& outcome)
{
    mStepState = kStepFinished;
    if (mFormatRecord.empty())
        return kAFSErr_NotOptimized; // the audio comes before its description
    mDataOffset = mChunkDataStart;
    SetDataByteCount(mChunkSize);
    AudioStreamBasicDescription format{};
    WaveFormatToStreamDescription(mFormatRecord.data(), UInt32(mFormatRecord.size()), UInt32(mMagicCookie.size()),
                                  mMagicCookie.empty() ? nullptr : mMagicCookie.data(), false, format);
    if (format.mFormatID == kFormatMP3) {
        // MPEG layer III: from here the stream is MPEG audio.
        AudioFileFormatBase* mpeg = GetAudioFileFormatRegistry().FindFormatByType(kMPG3);
        AudioFileFormat* full = mpeg != nullptr ? mpeg->AsAudioFileFormat() : nullptr;
        AudioFileStreamObject* parser = full != nullptr ? full->NewStream() : nullptr;
        if (parser == nullptr)
            return kAFSErr_TypeUnknown;
        parser->SetFileType(kAudioFileWAVEType);
        outcome.mNextParser = parser;
        outcome.mNextStep = &AudioFileStreamObject::ParseHeader;
        outcome.mStateWord = 0;
        return 0;
    }
    AnnounceAudioData(format);
    ContinueWithAudioData(outcome);
    return 0;
}
