#include "OvServices/AudioFile/MPEG/MP3AudioStream.h"
#include "Utility/OvSaturate.h"

#include "OvServices/AudioFile/FileMetadata.h"
#include "OvServices/AudioFile/MPEG/MPEGAudioFile.h"
#include "OvServices/AudioFile/MPEG/MPEGAudioHeader.h"

#include <cstring>
#include <new>

AudioFileStreamObject* NewMP3AudioStream() { return new (std::nothrow) MP3AudioStream(); }

MP3AudioStream::MP3AudioStream()
{
    mFileType = kAudioFileMP3Type;
}

ScannedFrameStream::Check MP3AudioStream::CheckFrame(const UInt8* p, UInt32 n, Frame& out)
{
    if (p[0] != 0xFF)
        return kNotAFrame;
    if (n < 2)
        return kNeedMore;
    if ((p[1] & 0xE0) != 0xE0)
        return kNotAFrame;
    if (n < 4)
        return kNeedMore;
    MPEGAudioHeaderInfo info;
    if (!DecodeMPEGAudioHeader(ReadBE32(p), info) || info.mFrameSize < 4)
        return kNotAFrame;
    if (!AnyFormatAllowed() && FormatAnnounced() &&
        (info.mFormat.mSampleRate != mDataFormat.mSampleRate ||
         info.mFormat.mFramesPerPacket != mDataFormat.mFramesPerPacket))
        return kNotAFrame;
    out.mSize = info.mFrameSize;
    out.mSkip = 0;
    out.mBitRate = info.mBitRate;
    out.mFormat = info.mFormat;
    return kFrame;
}

bool MP3AudioStream::SameStream(const Frame& a, const Frame& b) const
{
    return a.mFormat.mSampleRate == b.mFormat.mSampleRate && a.mFormat.mFormatID == b.mFormat.mFormatID &&
           a.mFormat.mFramesPerPacket == b.mFormat.mFramesPerPacket &&
           a.mFormat.mChannelsPerFrame == b.mFormat.mChannelsPerFrame;
}

OSStatus MP3AudioStream::OnFirstFrame(const UInt8* frame, const Frame& info, SInt64, bool& skipFrame)
{
    const UInt32 size = info.mSize;
    const double rate = info.mFormat.mSampleRate;
    const UInt32 fpp = info.mFormat.mFramesPerPacket;
    XingHeaderRecord xing;
    VBRIHeaderRecord vbri{};
    bool hasLAME = false;
    UInt32 frames = 0, bytes = 0;
    bool header = false;
    if (ParseVBRIHeader(frame, size, vbri)) {
        header = true;
        frames = vbri.frameCount;
        bytes = vbri.byteCount;
    } else if (ParseXingHeader(xing, frame, size, hasLAME)) {
        header = true;
        frames = xing.frameCount;
        bytes = xing.byteCount;
    }
    if (header) {
        skipFrame = true;
        // The header's byte count includes its own frame; its frame count
        // is the audio frames after it (what an encoder writes and a reader
        // of the file finds).
        SInt64 audioBytes = bytes > size ? SInt64(bytes) - size : 0;
        SInt64 packets = 0;
        if (frames != 0) {
            packets = frames;
            double seconds = double(packets) * fpp / rate;
            mHeaderBitRate = seconds > 0 ? SaturatingCast<UInt32>(double(audioBytes) * 8.0 / seconds) : 0;
        } else {
            // Without a frame count ("Info" is read so) the audio's bytes last
            // as long as the audio's bit rate says, which may be lower than
            // that of the header's frame (ffmpeg's low-rate files); the
            // frames' padding bytes make the quotient a little over the
            // packets, so it is rounded to the nearest, as the file class
            // rounds it.
            const Frame* audio = FrameAfterFirst();
            const UInt32 bitRate = audio != nullptr && audio->mBitRate != 0 ? audio->mBitRate : info.mBitRate;
            if (bitRate != 0) {
                double seconds = double(audioBytes) / (bitRate / 8.0);
                packets = SaturatingRound<SInt64>(seconds * rate / fpp);
                mHeaderBitRate = bitRate;
            }
        }
        mAudioDataByteCount = audioBytes;
        mAudioDataPacketCount = packets;
        CallPropertyListener(kAFSProp_BitRate);
        CallPropertyListener(kAFSProp_ByteCount);
        CallPropertyListener(kAFSProp_PacketCount);
    }
    CallPropertyListener(kAFSProp_FileFormat);
    SetDataFormat(info.mFormat);
    CallPropertyListener(kAFSProp_DataFormat);
    return 0;
}

OSStatus MP3AudioStream::GetBitRate(UInt32* outBitRate)
{
    if (mHeaderBitRate != 0) {
        *outBitRate = mHeaderBitRate;
        return 0;
    }
    return AudioFileStreamObject::GetBitRate(outBitRate);
}
