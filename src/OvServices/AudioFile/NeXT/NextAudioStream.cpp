#include "OvServices/AudioFile/NeXT/NextAudioStream.h"

#include "OvServices/AudioFile/NeXT/NextAudioFile.h"

#include <new>

namespace {

UInt32 BE32(const UInt8* p) { return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | p[3]; }

constexpr UInt32 kHeaderWordsSize = 24;

} // namespace

AudioFileStreamObject* NextAudioFormat::NewStream() { return new (std::nothrow) NextAudioStream(); }

OSStatus NextAudioStream::ParseHeader(ParseStepOutcome& outcome)
{
    switch (mStepState) {
    case kStart:
        CallPropertyListener(kAFSProp_FileFormat);
        // The header's offsets count from its own start (which follows a
        // leading tag, when there is one).
        mHeaderStart = Position();
        // Only the six header words are read: the information field that may
        // follow is never needed, and a header without one (data at offset
        // 24) keeps its first audio bytes.
        BeginRead(mHeader, kHeaderWordsSize);
        mStepState = kInHeader;
        [[fallthrough]];
    case kInHeader: {
        if (!ContinueRead())
            return 0;
        NextHeader header;
        header.mMagic = BE32(mHeader);
        header.mDataOffset = BE32(mHeader + 4);
        header.mDataSize = BE32(mHeader + 8);
        header.mEncoding = BE32(mHeader + 12);
        header.mSampleRate = BE32(mHeader + 16);
        header.mChannels = BE32(mHeader + 20);
        if ((header.mSampleRate & 0xFFFF0000u) == 0xFFFF0000u)
            header.mSampleRate &= 0xFFFFu;
        AudioStreamBasicDescription format;
        OSStatus status = NextHeaderToStreamDescription(header, format);
        if (status == 0 && format.mBytesPerPacket == 0)
            status = kAFSErr_DataFormat; // no channels, or too many to count
        if (status == 0 && header.mDataOffset < kHeaderWordsSize)
            status = kAFSErr_Invalid; // the audio would begin inside the header
        if (status != 0)
            return StopWith(status);
        mFileType = kAudioFileNextType;
        SetDataFormat(format);
        mDataOffset = mHeaderStart + SInt64(header.mDataOffset);
        mAudioDataByteCount = SInt64(header.mDataSize);
        mAudioDataPacketCount = mAudioDataByteCount / format.mBytesPerPacket;
        mMaxPacketSize = format.mBytesPerPacket;
        CallPropertyListener(kAFSProp_DataFormat);
        CallPropertyListener(kAFSProp_ByteCount);
        CallPropertyListener(kAFSProp_DataOffset);
        SkipTo(mDataOffset);
        mStepState = kWaitForData;
        [[fallthrough]];
    }
    case kWaitForData:
        if (BytesAvailable() == 0)
            return 0;
        CallPropertyListener(kAFSProp_Ready);
        mStepState = kStepFinished;
        ContinueWithAudioData(outcome);
        return 0;
    default: return 0;
    }
}
