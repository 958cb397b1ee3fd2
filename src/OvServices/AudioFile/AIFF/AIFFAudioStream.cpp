/*
 * Parses an AIFF or AIFC stream that arrives in pieces. ParseHeader is a state machine: one state
 * starts a read or a gather and the next finishes it, so a call that runs out of data returns 0
 * and a later one resumes in the same case. Channel layout and cookie are handed on as their
 * chunks pass, while the raw common chunk waits in mComm. The sound chunk ends the walk: the
 * format is built from what came before it, and the generic packet loop takes over.
 */
#include "OvServices/AudioFile/AIFF/AIFFAudioStream.h"

#include "OvServices/AudioFile/AIFF/AIFFAudioFile.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

UInt32 BE32(const UInt8* p) { return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | p[3]; }
UInt16 BE16(const UInt8* p) { return UInt16((p[0] << 8) | p[1]); }

constexpr UInt32 kAIFF = 0x41494646;
constexpr UInt32 kAIFC = 0x41494643;
constexpr UInt32 kCOMM = 0x434F4D4D;
constexpr UInt32 kCHAN = 0x4348414E;
constexpr UInt32 kWave = 0x77617665; // 'wave': the magic cookie
constexpr UInt32 kSSND = 0x53534E44;
constexpr UInt32 kNONE = 0x4E4F4E45;

} // namespace

AudioFileStreamObject* AIFFAudioFormat::NewStream() { return new (std::nothrow) AIFFAudioStream(); }

// Works from the current chunk's start and size rather than from what was read, so the chunk may
// have been read in full, in part or not at all.
void AIFFAudioStream::NextChunk()
{
    // Sizes are taken as unsigned.
    mNextChunkOffset = SkipToChunkEnd(mChunkDataStart + SInt64(mChunkSize));
    mStepState = kNextChunk;
}

OSStatus AIFFAudioStream::ParseHeader(ParseStepOutcome& outcome)
{
    for (;;) {
        switch (mStepState) {
        case kStart:
            CallPropertyListener(kAFSProp_FileFormat);
            // The 12 bytes of the form header are added once they have been read, which makes this
            // the first chunk's offset.
            mNextChunkOffset = Position();
            BeginRead(mForm, sizeof mForm);
            mStepState = kInForm;
            [[fallthrough]];
        case kInForm: {
            if (!ContinueRead())
                return 0;
            UInt32 formType = BE32(mForm + 8);
            if (formType != kAIFF && formType != kAIFC)
                return StopWith(kAFSErr_Invalid);
            mIsAIFC = formType == kAIFC;
            mFileType = formType;
            mNextChunkOffset += 12;
            mStepState = kNextChunk;
            break;
        }
        case kNextChunk:
            BeginRead(mChunkHeader, sizeof mChunkHeader);
            mStepState = kInChunkHeader;
            [[fallthrough]];
        case kInChunkHeader:
            if (!ContinueRead())
                return 0;
            mChunkType = BE32(mChunkHeader);
            mChunkSize = BE32(mChunkHeader + 4);
            mChunkDataStart = mNextChunkOffset + 8;
            switch (mChunkType) {
            case kCOMM:
                // Only what the chunk holds is read; the rest of the record
                // stays zero.
                std::memset(mComm, 0, sizeof mComm);
                // Channels, frames, bits and rate take 2 + 4 + 2 + 10 = 18 bytes; AIFC adds the 4
                // of its compression type. The limit also keeps a longer chunk from overrunning
                // mComm.
                BeginRead(mComm, std::min<UInt32>(mChunkSize, mIsAIFC ? 22 : 18));
                mStepState = kInComm;
                break;
            case kCHAN:
                BeginGather(mChunk, mChunkSize);
                mStepState = kInChan;
                break;
            case kWave:
                BeginGather(mChunk, mChunkSize);
                mStepState = kInCookie;
                break;
            case kSSND:
                BeginRead(mSoundHeader, sizeof mSoundHeader);
                mStepState = kInSoundHeader;
                break;
            default: NextChunk(); break;
            }
            break;
        case kInComm:
            if (!ContinueRead())
                return 0;
            // A common chunk with no channels counts as missing, so the sound chunk will stop the
            // parse.
            mHaveComm = BE16(mComm) != 0;
            NextChunk();
            break;
        case kInChan:
            if (!ContinueGather(mChunk))
                return 0;
            TakeChannelLayout(mChunk);
            NextChunk();
            break;
        case kInCookie:
            if (!ContinueGather(mChunk))
                return 0;
            TakeMagicCookie(mChunk);
            NextChunk();
            break;
        case kInSoundHeader: {
            if (!ContinueRead())
                return 0;
            UInt32 offset = BE32(mSoundHeader);
            mDataOffset = mChunkDataStart + 8 + SInt64(offset);
            // The chunk size includes these 8 header bytes and the offset gap: size 1008 with
            // offset 0 leaves 1000 audio bytes, while size 0 gives -8, which is passed on as -1.
            SInt64 bytes = SInt64(mChunkSize) - 8 - SInt64(offset);
            // The parser does not go back, so a common chunk placed after the sound data comes too
            // late to describe it.
            if (!mHaveComm)
                return StopWith(kAFSErr_NotOptimized);
            AIFFCommonChunk comm;
            comm.mChannels = BE16(mComm);
            comm.mSampleFrames = BE32(mComm + 2);
            comm.mBitsPerSample = BE16(mComm + 6);
            std::memcpy(comm.mSampleRate, mComm + 8, 10);
            comm.mCompressionType = mIsAIFC ? BE32(mComm + 18) : kNONE;
            AudioStreamBasicDescription format{};
            CommToStreamDescription(comm, UInt32(mMagicCookie.size()),
                                    mMagicCookie.empty() ? nullptr : mMagicCookie.data(), format);
            // A size too small for its offset (a stream written before its
            // length was known) leaves the byte count unknown.
            SetDataByteCount(bytes >= 0 ? bytes : -1);
            AnnounceAudioData(format);
            SkipTo(mDataOffset);
            mStepState = kStepFinished;
            ContinueWithAudioData(outcome);
            return 0;
        }
        default: return 0;
        }
    }
}
