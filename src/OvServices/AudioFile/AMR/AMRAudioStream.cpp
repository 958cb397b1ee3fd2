#include "OvServices/AudioFile/AMR/AMRAudioStream.h"

#include "OvServices/AudioFile/AMR/AMRAudioFile.h"
#include "OvServices/AudioFile/CodecFormatQueries.h"

#include <algorithm>
#include <cstring>
#include <new>

AudioFileStreamObject* NewAMRAudioStream() { return new (std::nothrow) AMRAudioStream(); }

AMRAudioStream::AMRAudioStream()
{
    mFileType = kAudioFileAMRType;
}

OSStatus AMRAudioStream::ParseHeader(ParseStepOutcome& outcome)
{
    switch (mStepState) {
    case kStart:
        CallPropertyListener(kAFSProp_FileFormat);
        BeginRead(mMagic, 6);
        mStepState = kMagic6;
        [[fallthrough]];
    case kMagic6:
        if (!ContinueRead())
            return 0;
        if (std::memcmp(mMagic, "#!AMR\n", 6) == 0) {
            mWideBand = false;
            break;
        }
        BeginRead(mMagic + 6, 3);
        mStepState = kMagic9;
        [[fallthrough]];
    case kMagic9:
        if (!ContinueRead())
            return 0;
        if (std::memcmp(mMagic, "#!AMR-WB\n", 9) != 0) {
            mInvalid = true;
            mStepState = kStepFinished;
            return kAFSErr_Invalid;
        }
        mWideBand = true;
        break;
    default: return 0;
    }
    {
    const UInt32 perFrame = mWideBand ? 320 : 160;
    mDataOffset = Position();
    mMagicCookie = MakeAMRMagicCookie(mWideBand, 1);
    AudioStreamBasicDescription format{};
    format.mSampleRate = mWideBand ? 16000 : 8000;
    format.mFormatID = mWideBand ? kAMRFormatWideBand : kAMRFormatNarrowBand;
    format.mChannelsPerFrame = 1;
    CompleteFormatFromDecoder(format, mMagicCookie.data(), UInt32(mMagicCookie.size()));
    mFramesPerPacket = std::min<UInt32>(15, std::max<UInt32>(1, format.mFramesPerPacket / perFrame));
    format.mFramesPerPacket = mFramesPerPacket * perFrame;
    format.mBytesPerPacket = 0;
    SetDataFormat(format);
    CallPropertyListener(kAFSProp_DataFormat);
    CallPropertyListener(kAFSProp_DataOffset);
    CallPropertyListener(kAFSProp_MagicCookie);
    CallPropertyListener(kAFSProp_Ready);
    mStepState = kStepFinished;
    ContinueWithAudioData(outcome);
    return 0;
}
}

OSStatus AMRAudioStream::ParseAudioData(ParseStepOutcome&)
{
    const UInt32 n = BytesAvailable();
    if (n == 0 || mFailed) {
        Advance(n);
        return 0;
    }
    OSStatus status = CutPackets(AvailableBytes(), n);
    Advance(n);
    if (status != 0) {
        mFailed = true;
        mInvalid = true;
    }
    return status;
}

OSStatus AMRAudioStream::CutPackets(const UInt8* bytes, UInt32 n)
{
    UInt32 i = 0;
    // 1. The packet gathered across inputs.
    while (!mHold.empty() || mFrameNeed > 0) {
        if (mFrameNeed == 0) {
            if (i >= n)
                return 0;
            UInt32 size = AMRFrameSize(mWideBand, bytes[i]);
            if (size == 0)
                return kAFSErr_Invalid;
            mFrameNeed = size;
        }
        const UInt32 take = std::min(mFrameNeed, n - i);
        mHold.insert(mHold.end(), bytes + i, bytes + i + take);
        i += take;
        mFrameNeed -= take;
        if (mFrameNeed > 0)
            return 0;
        if (++mHoldFrames == mFramesPerPacket) {
            AudioStreamPacketDescription d{0, 0, UInt32(mHold.size())};
            CallPacketsProc(UInt32(mHold.size()), 1, mHold.data(), &d, true);
            ++mCurrentPacket;
            mHold.clear();
            mHoldFrames = 0;
            break;
        }
    }
    // 2. The whole packets of this input, in one delivery.
    std::vector<AudioStreamPacketDescription>& batch = mPacketDescriptions;
    batch.clear();
    const UInt32 start = i;
    UInt32 packetStart = i, frames = 0;
    OSStatus status = 0;
    while (i < n) {
        UInt32 size = AMRFrameSize(mWideBand, bytes[i]);
        if (size == 0) {
            status = kAFSErr_Invalid;
            break;
        }
        if (UInt64(i) + size > n) {
            mFrameNeed = UInt32(UInt64(i) + size - n);
            i = n;
            break;
        }
        i += size;
        if (++frames == mFramesPerPacket) {
            batch.push_back({SInt64(packetStart - start), 0, i - packetStart});
            packetStart = i;
            frames = 0;
        }
    }
    if (!batch.empty()) {
        const AudioStreamPacketDescription& last = batch.back();
        CallPacketsProc(UInt32(last.mStartOffset + last.mDataByteSize), UInt32(batch.size()), bytes + start,
                        batch.data(), true);
        mCurrentPacket += SInt64(batch.size());
        batch.clear();
    }
    if (status != 0)
        return status;
    // 3. What is left starts the next packet.
    if (packetStart < n) {
        mHold.assign(bytes + packetStart, bytes + n);
        mHoldFrames = frames;
    }
    return 0;
}

OSStatus AMRAudioStream::Flush()
{
    if (mHoldFrames > 0) {
        // The whole frames gathered; a frame still missing bytes is left out.
        UInt32 size = UInt32(mHold.size());
        if (mFrameNeed > 0) {
            size = 0;
            for (UInt32 k = 0, at = 0; k < mHoldFrames; ++k) {
                UInt32 s = AMRFrameSize(mWideBand, mHold[at]);
                at += s;
                size = at;
            }
        }
        AudioStreamPacketDescription d{0, 0, size};
        CallPacketsProc(size, 1, mHold.data(), &d, false);
    }
    mHold.clear();
    mHoldFrames = 0;
    mFrameNeed = 0;
    return 0;
}

bool AMRAudioStream::HandleDiscontinuity()
{
    // The packet gathered so far is kept: the next frames complete it.
    return false;
}
