#include "OvServices/AudioFile/MPEG/MPEGAudioFile.h"
#include "Utility/OvSaturate.h"

#include "OvServices/AudioFile/FileMetadata.h"
#include "OvServices/AudioFile/MPEG/MPEGLostFrames.h"
#include "OvServices/AudioFile/ScannedFileSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr UInt32 kSearchBlock = 1027;
constexpr OSStatus kID3ReadPastEnd = -24;
constexpr UInt32 kMaxCandidates = 10;
constexpr SInt64 kAllPackets = std::numeric_limits<SInt64>::max();

void PutBE32(UInt8* p, UInt32 v)
{
    p[0] = UInt8(v >> 24);
    p[1] = UInt8(v >> 16);
    p[2] = UInt8(v >> 8);
    p[3] = UInt8(v);
}

bool SameStream(const MPEGAudioHeaderInfo& a, const MPEGAudioHeaderInfo& b)
{
    return a.mVersion == b.mVersion && a.mLayer == b.mLayer && a.mFormat.mSampleRate == b.mFormat.mSampleRate &&
           a.mFormat.mChannelsPerFrame == b.mFormat.mChannelsPerFrame;
}

// An MPEG-1 Layer II frame of a bit rate its mode does not allow (one
// channel above 192 kbit/s, two at 32, 48, 56 or 80 kbit/s): no decoder takes
// it.
bool ForbiddenLayer2(const MPEGAudioHeaderInfo& info)
{
    if (info.mVersion != 1 || info.mLayer != 2)
        return false;
    const UInt32 kbps = info.mKilobitRate;
    if (((info.mHeader >> 6) & 3) == 3)
        return kbps > 192;
    return kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80;
}

// Offset of the encoder tag inside the first frame.
UInt32 EncoderTagOffset(UInt32 version, UInt32 channels)
{
    if (version == 1)
        return channels == 1 ? 21 : 36;
    return channels == 1 ? 13 : 21;
}

// A packet that the reader reached by passing over bytes after the packet
// before it (a damaged frame, junk, a tag) begins with the last of them. A
// decoder that meets a byte before a frame's header knows that the frame
// does not follow the one before it, so it takes no main data from before
// the stretch, however its packets reach it: the byte travels with the
// packet where a caller copies packets and their sizes but not their file
// offsets. Packets that lie back to back are as they were.
void MarkPassedOverBytes(const CompressedPacketTable& table, AudioStreamPacketDescription& d)
{
    if (table.size() == 0)
        return;
    const PacketTableEntry last = table.GetEntry(table.size() - 1);
    if (last.mStartOffset + SInt64(last.mDataByteSize) < d.mStartOffset) {
        d.mStartOffset -= 1;
        d.mDataByteSize += 1;
    }
}

bool ReadHeaderAt(DataSource& source, SInt64 position, MPEGAudioHeaderInfo& info)
{
    UInt8 bytes[4];
    UInt32 got = 0;
    if (ReadSourceBytes(source, position, 4, bytes, got) != 0 || got < 4)
        return false;
    return DecodeMPEGAudioHeader(ReadBE32(bytes), info);
}

// Whether the four bytes at a place where a frame of the model's stream is
// due look like its header damaged in one of its first three bytes: two of
// them keep the stream's fields (the sync byte; the sync's last bits, the
// version and the layer; the sample rate). One flipped or overwritten byte
// keeps them; junk rarely does (about 3 in 1000).
bool DamagedHeaderAt(DataSource& source, SInt64 position, UInt32 model)
{
    UInt8 b[4];
    UInt32 got = 0;
    if (ReadSourceBytes(source, position, 4, b, got) != 0 || got < 4)
        return false;
    const int kept = int(b[0] == 0xFF) + int((b[1] & 0xFE) == ((model >> 16) & 0xFE)) +
                     int((b[2] & 0x0C) == ((model >> 8) & 0x0C));
    return kept >= 2;
}

} // namespace

// ---------------------------------------------------------------------------
// Frame searches

OSStatus MPEGAudioFile::FindNextFrame(DataSource& source, SInt64 dataEnd, bool hasID3v1, SInt64 position,
                                      MPEGFoundFrame& out)
{
    UInt8 block[kSearchBlock];
    for (;;) {
        if (position < 0 || position >= dataEnd)
            return kAudioFileEndOfFileError;
        UInt32 got = 0;
        OSStatus status = ReadSourceBytes(source, position, kSearchBlock, block, got);
        if (status != 0 && status != kAudioFileEndOfFileError)
            return status;
        if (got < 4)
            return kAudioFileEndOfFileError;
        // Headers are taken only inside the audio data.
        SInt64 room = dataEnd - position;
        UInt32 usable = SInt64(got) < room ? got : UInt32(room);
        for (UInt32 i = 0; i + 4 <= usable; ++i) {
            if (!HasMPEGSync(block + i))
                continue;
            MPEGAudioHeaderInfo info;
            if (!DecodeMPEGAudioHeader(ReadBE32(block + i), info))
                continue;
            out.mPosition = position + i;
            out.mInfo = info;
            if (hasID3v1 && out.mPosition + SInt64(info.mFrameSize) > dataEnd)
                return kAudioFileEndOfFileError;
            return 0;
        }
        if (usable < 4)
            return kAudioFileEndOfFileError;
        position += usable - 3;
    }
}

OSStatus MPEGAudioFile::FindMatchingFrame(DataSource& source, SInt64 dataEnd, bool hasID3v1,
                                          const MPEGAudioHeaderInfo& model, SInt64& ioPosition)
{
    SInt64 position = ioPosition;
    for (UInt32 misses = 0; misses < kMaxCandidates; ++misses) {
        MPEGFoundFrame f;
        OSStatus status = FindNextFrame(source, dataEnd, hasID3v1, position, f);
        if (status != 0)
            return status;
        if (SameStream(f.mInfo, model)) {
            ioPosition = f.mPosition;
            return 0;
        }
        position = f.mPosition + 1;
    }
    return kAudioFileInvalidFileError;
}

OSStatus MPEGAudioFile::FindFirstFrame(DataSource& source, SInt64 dataEnd, bool hasID3v1, SInt64& ioPosition)
{
    SInt64 position = ioPosition;
    // The first candidate that nothing follows: taken when no later one is
    // confirmed. Such a header past the start of the audio may well be a
    // sync inside junk put before it, its frame length running over the
    // real frames to the end of the data; taking it at once described the
    // file by it and left the audio behind it unread.
    SInt64 lone = -1;
    for (UInt32 candidate = 0; candidate < kMaxCandidates; ++candidate) {
        MPEGFoundFrame first;
        if (FindNextFrame(source, dataEnd, hasID3v1, position, first) != 0)
            break;
        MPEGAudioHeaderInfo info;
        if (!ReadHeaderAt(source, first.mPosition, info)) {
            ioPosition = first.mPosition;
            return 0;
        }
        // The frames that follow confirm the candidate as a chain, each at
        // the end of the one before. A frame of the chain whose header is
        // damaged (a flipped bit, an overwritten sync byte) is passed over:
        // within a frame's reach of where it was due, the chain goes on from
        // the next frame of the stream that the following header confirms,
        // when the chain already holds a match or the bytes where the frame
        // was due look like its damaged header; the false syncs of the
        // damaged frame's payload are passed over on the way. So one bad
        // header among the first frames costs that frame, not the stream's
        // first frame (and with it the encoder header's counts and trim) or
        // the whole open. A false header in junk confirms nothing this way:
        // what follows its end is neither a frame nor a damaged header.
        UInt32 matches = 0, misses = 0;
        SInt64 expected = first.mPosition + info.mFrameSize; // where the chain's next frame is due
        SInt64 from = expected;                              // where the search goes on
        SInt64 bridgeFor = -1;                               // the due place `bridge` was settled for
        bool bridge = false;
        bool ended = false;
        while (matches < 4 && misses < 4) {
            if (from >= dataEnd) {
                ended = true;
                break;
            }
            MPEGFoundFrame next;
            if (FindNextFrame(source, dataEnd, hasID3v1, from, next) != 0) {
                ended = true;
                break;
            }
            const bool same = SameStream(next.mInfo, info);
            if (same && next.mPosition == expected) {
                ++matches;
                expected = from = next.mPosition + next.mInfo.mFrameSize;
                continue;
            }
            if (next.mPosition > expected && next.mPosition - expected <= SInt64(info.mMaxFrameSize) + 1) {
                if (bridgeFor != expected) {
                    bridgeFor = expected;
                    bridge = matches > 0 || DamagedHeaderAt(source, expected, info.mHeader);
                }
                if (bridge) {
                    const SInt64 end = next.mPosition + next.mInfo.mFrameSize;
                    MPEGAudioHeaderInfo after;
                    if (same && (end >= dataEnd || (ReadHeaderAt(source, end, after) && SameStream(after, info))))
                        expected = from = end; // the chain goes on after the lost frame
                    else
                        from = next.mPosition + 1; // a false sync inside the lost frame
                    continue;
                }
            }
            ++misses;
            from = next.mPosition + 1;
        }
        // The data ending before four matches accepts a candidate that a
        // following frame confirmed; one followed only by frames that
        // contradict it is a damaged header among frames of another layer
        // or rate, and describing the file by it would leave those frames
        // unread.
        if (matches >= 4 || (ended && matches > 0)) {
            ioPosition = first.mPosition;
            return 0;
        }
        if (ended && misses == 0 && lone < 0)
            lone = first.mPosition;
        position = first.mPosition + 1;
    }
    if (lone >= 0) {
        ioPosition = lone;
        return 0;
    }
    return kAudioFileInvalidFileError;
}

// ---------------------------------------------------------------------------
// Opening

MPEGAudioFile::~MPEGAudioFile()
{
    CloseID3Parser();
}

void MPEGAudioFile::CloseID3Parser()
{
    if (mID3Parser != 0)
        ID3ParserClose(mID3Parser);
    mID3Parser = 0;
}

OSStatus MPEGAudioFile::ID3Read(void* client, UInt32 operation, UInt32 offset, UInt32 count, const void** outBytes,
                                UInt32* outAvailable)
{
    auto* self = static_cast<MPEGAudioFile*>(client);
    if (operation == kID3ReleaseBytes) {
        self->mID3ReadBuffer.clear();
        self->mID3ReadBuffer.shrink_to_fit();
        return 0;
    }
    if (outBytes == nullptr || outAvailable == nullptr || self->mDataSource == nullptr)
        return kAudioFileParamError;
    *outBytes = nullptr;
    *outAvailable = 0;
    SInt64 size = 0;
    if (self->mDataSource->GetSize(size) != 0)
        return kID3ReadPastEnd;
    SInt64 start = self->mID3DataOffset + SInt64(offset);
    if (start >= size)
        return kID3ReadPastEnd;
    UInt32 wanted = std::max<UInt32>(count, 1024);
    if (self->mID3Parser != 0) {
        UInt32 tagSize = 0, n = 4;
        if (ID3ParserGetProperty(self->mID3Parser, 0, nullptr, kID3PropertyTagSize, &n, &tagSize) == 0 &&
            tagSize != 0) {
            if (offset >= tagSize)
                return kID3ReadPastEnd;
            wanted = std::min(wanted, tagSize - offset);
        }
    }
    if (SInt64(wanted) > size - start)
        wanted = UInt32(size - start);
    self->mID3ReadBuffer.resize(wanted);
    UInt32 got = 0;
    OSStatus status = ReadSourceBytes(*self->mDataSource, start, wanted, self->mID3ReadBuffer.data(), got);
    if (status != 0)
        return status;
    *outBytes = self->mID3ReadBuffer.data();
    *outAvailable = got;
    return 0;
}

OSStatus MPEGAudioFile::SettleID3v1()
{
    if (mID3v1State != 0xFFFF)
        return 0;
    SInt64 size = 0;
    OSStatus status = mDataSource->GetSize(size);
    if (status != 0)
        return status;
    mID3v1State = 0;
    if (size >= 128) {
        UInt8 tag[3];
        UInt32 got = 0;
        if (ReadSourceBytes(*mDataSource, size - 128, 3, tag, got) == 0 && got == 3 && std::memcmp(tag, "TAG", 3) == 0)
            mID3v1State = 1;
    }
    return 0;
}

OSStatus MPEGAudioFile::OpenFromDataSource()
{
    return ReadMPEGFile();
}

namespace {

// Whether a frame of the stream that a decoder takes follows a first frame
// of a forbidden Layer II bit rate, among the next few frames of the
// stream: a file is refused at open only when none of its first frames
// decodes (a damaged first header, or a forbidden frame among allowed ones,
// leaves the rest to read).
bool AllowedLayer2FrameFollows(DataSource& source, SInt64 dataEnd, bool hasID3v1, const MPEGAudioHeaderInfo& first,
                               SInt64 position)
{
    constexpr int kFramesLooked = 16;
    for (int i = 0; i < kFramesLooked && position < dataEnd; ++i) {
        if (MPEGAudioFile::FindMatchingFrame(source, dataEnd, hasID3v1, first, position) != 0)
            return false;
        MPEGAudioHeaderInfo info;
        if (!ReadHeaderAt(source, position, info) || info.mFrameSize == 0)
            return false;
        if (!ForbiddenLayer2(info))
            return true;
        position += info.mFrameSize;
    }
    return false;
}

} // namespace

OSStatus MPEGAudioFile::ReadMPEGFile()
{
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    OSStatus status = SettleID3v1();
    if (status != 0)
        return status;
    SInt64 fileSize = 0;
    status = mDataSource->GetSize(fileSize);
    if (status != 0)
        return status;

    // 1. ID3 tags.
    mID3DataOffset = 0;
    SInt64 position = 0;
    if (ID3ParserOpen(this, ID3Read, &mID3Parser) != 0) {
        mID3Parser = 0;
        if (mID3v1State == 1) {
            mID3DataOffset = fileSize - 128;
            if (ID3ParserOpen(this, ID3Read, &mID3Parser) != 0) {
                mID3Parser = 0;
                mID3DataOffset = 0;
            }
        }
    } else {
        mHasID3v2 = true;
        UInt32 tagSize = 0, n = 4;
        if (ID3ParserGetProperty(mID3Parser, 0, nullptr, kID3PropertyTagSize, &n, &tagSize) == 0)
            position = tagSize;
    }
    if (mHasID3v2) {
        // Further tags that follow back to back.
        for (;;) {
            UInt8 header[10];
            UInt32 got = 0;
            if (ReadSourceBytes(*mDataSource, position, 10, header, got) != 0 || got < 10 ||
                !IsID3v2Tag(header, 10))
                break;
            UInt32 size = GetID3TagSize(10, header, nullptr);
            if (size == 0)
                break;
            position += size;
        }
    }

    // 2. The first frame that the following frames confirm.
    const SInt64 dataEnd = DataEnd(fileSize);
    const bool hasV1 = mID3v1State == 1;
    if (FindFirstFrame(*mDataSource, dataEnd, hasV1, position) != 0)
        return kAudioFileInvalidFileError;
    mDataOffset = position;

    // 3. Its header describes the data.
    MPEGAudioHeaderInfo first;
    if (!ReadHeaderAt(*mDataSource, mDataOffset, first) || first.mFrameSize == 0 ||
        mDataOffset + SInt64(first.mFrameSize) > dataEnd)
        return kAudioFileInvalidFileError; // no whole frame: nothing to describe the data
    if (ForbiddenLayer2(first) &&
        !AllowedLayer2FrameFollows(*mDataSource, dataEnd, hasV1, first, mDataOffset + first.mFrameSize))
        return kAudioFileUnsupportedDataFormatError;
    mVersion = first.mVersion;
    mLayer = first.mLayer;
    mMaxPacketBound = first.mMaxFrameSize + 8;
    if (first.mFormat.mSampleRate > 0) {
        status = SetDataFormat(first.mFormat);
        if (status != 0)
            return status;
    }

    // 4. Gapless info from the player's comment.
    if (mID3Parser != 0)
        ReadGaplessComment(mID3Parser, mPacketTableInfo);

    // 5. An encoder header in the first frame.
    std::vector<UInt8> frame(first.mFrameSize);
    UInt32 got = 0;
    status = ReadSourceBytes(*mDataSource, mDataOffset, first.mFrameSize, frame.data(), got);
    if (status != 0)
        return status;
    const double rate = first.mFormat.mSampleRate;
    const UInt32 fpp = first.mFormat.mFramesPerPacket;
    XingHeaderRecord xing;
    VBRIHeaderRecord vbri{};
    bool hasLAME = false;
    bool found = false;
    bool estimated = false; // the packet count comes from the header's byte count
    if (ParseXingHeader(xing, frame.data(), got, hasLAME)) {
        found = true;
        if (xing.frameCount == 0) {
            estimated = true;
            mHeaderByteCount = SInt64(xing.byteCount) - first.mFrameSize;
            // The audio's bytes last as long as the audio's bit rate says:
            // the frame holding the header may have a higher one than the
            // audio after it (ffmpeg gives its "Info" frame 56 kbit/s where
            // the audio runs at 32 to 48, to make room), and counting at its
            // rate cut the stated length short by up to ten frames.
            // That frame is the first one another frame follows: a damaged
            // header's bit rate (a flipped bit) miscounted the file.
            UInt32 bitRate = first.mBitRate;
            const SInt64 from = mDataOffset + first.mFrameSize;
            SInt64 audioAt = FrameChainedInside(*mDataSource, dataEnd, hasV1, first, from,
                                                std::min(dataEnd, from + 4 * (SInt64(first.mMaxFrameSize) + 1)));
            if (audioAt < 0)
                audioAt = from;
            MPEGAudioHeaderInfo audio;
            if (FindMatchingFrame(*mDataSource, dataEnd, hasV1, first, audioAt) == 0 &&
                ReadHeaderAt(*mDataSource, audioAt, audio) && audio.mBitRate != 0)
                bitRate = audio.mBitRate;
            mEstimatedDuration = bitRate != 0 ? double(mHeaderByteCount) / (bitRate / 8.0) : 0.0;
            mHeaderPacketCount = SaturatingRound<SInt64>(mEstimatedDuration * rate / fpp);
        } else {
            mHeaderPacketCount = xing.frameCount;
            mHeaderByteCount = SInt64(xing.byteCount) - first.mFrameSize;
            mEstimatedDuration = double(mHeaderPacketCount) * MPEGFrameDuration(mVersion, mLayer, rate);
        }
        UInt32 delay = 0, padding = 0;
        if (mPacketTableInfo.mNumberValidFrames == -1 && hasLAME &&
            ReadLAMEDelayAndPadding(frame.data(), got, xing.tagOffset, delay, padding)) {
            mPacketTableInfo.mPrimingFrames = delay;
            mPacketTableInfo.mRemainderFrames = padding;
            mPacketTableInfo.mNumberValidFrames = SInt64(fpp) * mHeaderPacketCount - delay - padding;
        }
    } else if (ParseVBRIHeader(frame.data(), got, vbri)) {
        found = true;
        // The count is of the audio frames after the header frame, as the
        // packets walked and the stream parser find them.
        mHeaderPacketCount = SInt64(vbri.frameCount);
        mHeaderByteCount = SInt64(vbri.byteCount) - first.mFrameSize;
        mEstimatedDuration = double(mHeaderPacketCount) * fpp / rate;
    }
    if (mHeaderByteCount < 0)
        mHeaderByteCount = 0;
    if (mHeaderPacketCount < 0)
        mHeaderPacketCount = 0;

    // 6. The header frame is not audio.
    if (found) {
        if (mEstimatedDuration > 0.0)
            mAverageBitRate = double(mHeaderByteCount) * 8.0 / mEstimatedDuration / 1000.0;
        const SInt64 headerFrameEnd = mDataOffset + first.mFrameSize;
        SInt64 next = headerFrameEnd;
        if (FindMatchingFrame(*mDataSource, dataEnd, hasV1, first, next) == 0)
            mDataOffset = next;
        else
            mDataOffset += first.mFrameSize;
        // 7. A stream that goes on past the end its header states (files
        // joined end to end, a stream spliced after another) is longer than
        // the header's counts say: they and the trim's end describe only its
        // first part. Its packets are then counted by walking them, and all
        // of them are read; the priming at its start still stands.
        // The same holds for a count estimated from a byte count that runs
        // past the data: that estimate (at the first audio frame's bit rate)
        // describes no stream that is there, and it may be short of the
        // frames that are.
        const bool estimatedPastTheData = estimated && headerFrameEnd + mHeaderByteCount > dataEnd;
        if (mHeaderByteCount > 0 && (estimatedPastTheData || StreamGoesOnAt(*mDataSource, dataEnd, hasV1, first,
                                                                            headerFrameEnd + mHeaderByteCount))) {
            mHeaderPacketCount = 0;
            mEstimatedDuration = 0.0;
            mAverageBitRate = 0.0;
            mLongerThanStated = true;
        }
    }
    return 0;
}

SInt64 MPEGAudioFile::FrameChainedInside(DataSource& source, SInt64 dataEnd, bool hasID3v1,
                                        const MPEGAudioHeaderInfo& model, SInt64 from, SInt64 to)
{
    for (SInt64 q = from; q < to; ++q) {
        if (FindMatchingFrame(source, dataEnd, hasID3v1, model, q) != 0 || q >= to)
            return -1;
        MPEGAudioHeaderInfo frame, after;
        if (!ReadHeaderAt(source, q, frame) || frame.mFrameSize == 0)
            continue;
        const SInt64 end = q + frame.mFrameSize;
        if (end == dataEnd || (end < dataEnd && ReadHeaderAt(source, end, after) && SameStream(after, model)))
            return q;
    }
    return -1;
}

bool MPEGAudioFile::IsEncoderHeaderFrame(DataSource& source, SInt64 position, UInt32 frameSize)
{
    std::vector<UInt8> frame(frameSize);
    UInt32 got = 0;
    if (ReadSourceBytes(source, position, frameSize, frame.data(), got) != 0 || got != frameSize)
        return false;
    XingHeaderRecord xing;
    VBRIHeaderRecord vbri{};
    bool hasLAME = false;
    return ParseXingHeader(xing, frame.data(), got, hasLAME) || ParseVBRIHeader(frame.data(), got, vbri);
}

bool MPEGAudioFile::StreamGoesOnAt(DataSource& source, SInt64 dataEnd, bool hasID3v1,
                                   const MPEGAudioHeaderInfo& model, SInt64 position)
{
    // Two frames of the stream in a row from the place on. One frame there
    // is not enough: some encoders leave the header frame out of the byte
    // count, which puts the stated end at the start of the last frame.
    if (position >= dataEnd || FindMatchingFrame(source, dataEnd, hasID3v1, model, position) != 0)
        return false;
    MPEGAudioHeaderInfo frame, after;
    if (!ReadHeaderAt(source, position, frame) || frame.mFrameSize == 0)
        return false;
    const SInt64 end = position + frame.mFrameSize;
    return end + 4 <= dataEnd && ReadHeaderAt(source, end, after) && SameStream(after, model);
}

// ---------------------------------------------------------------------------
// Creating and closing

bool MPEGAudioFile::IsDataFormatSupported(const AudioStreamBasicDescription& f)
{
    return f.mFormatID == kMPEGFormatLayer1 || f.mFormatID == kMPEGFormatLayer2 || f.mFormatID == kMPEGFormatLayer3;
}

OSStatus MPEGAudioFile::Create(PlURLRef url, const AudioStreamBasicDescription& format)
{
    if (format.mFormatID != mFormatID)
        return kAudioFileUnsupportedDataFormatError;
    OSStatus status = AudioFileObject::Create(url, format);
    if (status != 0)
        return status;
    mFullyScanned = true;
    mID3v1State = 0;
    return 0;
}

OSStatus MPEGAudioFile::InitializeDataSource(const AudioStreamBasicDescription& format, UInt32)
{
    if (format.mFormatID != mFormatID)
        return kAudioFileUnsupportedDataFormatError;
    mFullyScanned = true;
    mID3v1State = 0;
    mDataOffset = 0;
    mPacketTable.reset();
    return 0;
}

OSStatus MPEGAudioFile::Close()
{
    OSStatus status = 0;
    if (CanWriteFile() && mEncoderFrameWritten && mDataSource != nullptr) {
        UInt8 header[16];
        // The byte count covers the header frame too, as readers expect.
        const SInt64 bytes = GetNumBytes() + (mDataOffset - mEncoderHeaderPosition);
        if (mAllSizesEqual) {
            std::memcpy(header, "Info", 4);
            PutBE32(header + 4, 2);
            PutBE32(header + 8, UInt32(std::min<SInt64>(bytes, 0xFFFFFFFF)));
            PutBE32(header + 12, 0);
        } else {
            std::memcpy(header, "Xing", 4);
            PutBE32(header + 4, 3);
            PutBE32(header + 8, UInt32(std::min<SInt64>(mPacketTable ? mPacketTable->size() : 0, 0xFFFFFFFF)));
            PutBE32(header + 12, UInt32(std::min<SInt64>(bytes, 0xFFFFFFFF)));
        }
        UInt32 written = 0;
        status = mDataSource->WriteBytes(kPosFromStart, mEncoderHeaderPosition + mEncoderHeaderOffset, 16, header,
                                         &written);
    }
    OSStatus closed = AudioFileObject::Close();
    return status != 0 ? status : closed;
}

// ---------------------------------------------------------------------------
// Counts

SInt64 MPEGAudioFile::GetNumBytes()
{
    if (mDataSource == nullptr)
        return mAudioDataByteCount;
    SInt64 size = 0;
    if (mDataSource->GetSize(size) != 0)
        return 0;
    SInt64 n = DataEnd(size) - mDataOffset;
    return n > 0 ? n : 0;
}

SInt64 MPEGAudioFile::GetNumPackets()
{
    if (mDataFormat.mBytesPerPacket != 0)
        return GetNumBytes() / mDataFormat.mBytesPerPacket;
    // A header's count is taken while it could be true: a packet holds at
    // least one byte, so a count beyond the audio's bytes is scanned instead.
    if (mHeaderPacketCount > 0 && !mFullyScanned && mHeaderPacketCount <= GetNumBytes())
        return mHeaderPacketCount;
    if (!mFullyScanned)
        ScanPackets(kAllPackets, nullptr);
    return mPacketTable ? mPacketTable->size() : 0;
}

OSStatus MPEGAudioFile::ScanForPackets(SInt64 packetCount, DataSource* source, bool)
{
    return ScanPackets(packetCount, source);
}

OSStatus MPEGAudioFile::ScanPackets(SInt64 count, DataSource* given)
{
    if (mFullyScanned || (mPacketTable && mPacketTable->size() >= count))
        return 0;
    DataSource* source = nullptr;
    SInt64 fileSize = 0;
    OSStatus status = ScanSourceAndSize(given, mDataSource, source, fileSize);
    if (status != 0)
        return status;
    const SInt64 dataEnd = DataEnd(fileSize);
    const bool hasV1 = mID3v1State == 1;
    if (!mPacketTable)
        mPacketTable = std::make_unique<CompressedPacketTable>(mDataFormat.mFramesPerPacket);

    MPEGAudioHeaderInfo model{};
    model.mVersion = UInt8(mVersion);
    model.mLayer = UInt8(mLayer);
    model.mFormat = mDataFormat;
    SInt64 position = ScanResumePosition(*mPacketTable, mDataOffset, mDataOffset, mMaximumPacketSize);
    // The stream ends where no frame of it follows: at the end of the data,
    // or past ten headers of other streams (another file joined after it, or
    // junk). However few packets come before that, they are the stream's: the
    // open confirmed its first frames.
    if (mPacketTable->size() > 0) {
        status = FindMatchingFrame(*source, dataEnd, hasV1, model, position);
        if (status != 0) {
            mFullyScanned = true;
            return 0;
        }
    }
    while (mPacketTable->size() < count) {
        MPEGAudioHeaderInfo info;
        if (!ReadHeaderAt(*source, position, info))
            return 0;
        // A frame whose end is no frame of the stream, while a frame inside
        // it is followed by one, has a damaged length (a flipped bit-rate or
        // padding bit): it is passed over, and the frames it would have
        // swallowed are read.
        const SInt64 end = position + SInt64(info.mFrameSize);
        MPEGAudioHeaderInfo after;
        if (end != dataEnd && !(end < dataEnd && ReadHeaderAt(*source, end, after) && SameStream(after, model))) {
            const SInt64 inner = FrameChainedInside(*source, dataEnd, hasV1, model, position + 1, std::min(end, dataEnd));
            if (inner >= 0) {
                position = inner;
                continue;
            }
        }
        if (info.mFrameSize > mMaximumPacketSize)
            mMaximumPacketSize = info.mFrameSize;
        if (position + SInt64(info.mFrameSize) > dataEnd) {
            mFullyScanned = true;
            return 0;
        }
        SInt64 next = position + info.mFrameSize;
        bool last = false;
        if (next >= dataEnd) {
            last = true;
        } else {
            status = FindMatchingFrame(*source, dataEnd, hasV1, model, next);
            last = status != 0;
        }
        // In a stream longer than its header states, the encoder header
        // frames of the files joined after the first are no more audio than
        // the first one is (the decoder gives them no samples): counted as
        // packets, they made the length run past what a read gives.
        if (mLongerThanStated && IsEncoderHeaderFrame(*source, position, info.mFrameSize)) {
            mNotAudioBytes += info.mFrameSize;
        } else {
            mBitRateSum += info.mKilobitRate;
            AudioStreamPacketDescription d{position - mDataOffset, 0, info.mFrameSize};
            NoteFramesLost(*source, position - mDataOffset);
            MarkPassedOverBytes(*mPacketTable, d);
            mNotAudioBytes = 0;
            AppendPacketToTable(mPacketTable, mDataFormat.mFramesPerPacket, d, mMaximumPacketSize);
        }
        if (last) {
            // A scan over a caller's window ends there, not at the file's end.
            if (given == nullptr || given == mDataSource.get() || next >= dataEnd)
                mFullyScanned = given == nullptr || given == mDataSource.get();
            return 0;
        }
        position = next;
    }
    return 0;
}

void MPEGAudioFile::NoteFramesLost(DataSource& source, SInt64 offset)
{
    // The stretch between the last packet and this one held as many frames
    // as frames of the last one's size fit in it, less what was no audio;
    // a few bytes of junk hold none, a tag at its start none at all.
    if (!mPacketTable || mPacketTable->size() == 0)
        return;
    const PacketTableEntry last = mPacketTable->GetEntry(mPacketTable->size() - 1);
    const SInt64 end = last.mStartOffset + SInt64(last.mDataByteSize);
    const SInt64 stretch = offset - end - mNotAudioBytes;
    const SInt64 frameBytes = std::max<SInt64>(1, last.mDataByteSize);
    if (stretch * 2 < frameBytes)
        return;
    UInt8 head[3] = {};
    UInt32 got = 0;
    if (ReadSourceBytes(source, mDataOffset + end, 3, head, got) == 0 && got == 3 &&
        ((head[0] == 'I' && head[1] == 'D' && head[2] == '3') || (head[0] == 'T' && head[1] == 'A' && head[2] == 'G')))
        return;
    const SInt64 frames = (stretch + frameBytes / 2) / frameBytes * SInt64(mDataFormat.mFramesPerPacket);
    if (frames > 0)
        mFramesLostBefore[mPacketTable->size()] = UInt32(std::min<SInt64>(frames, 0x7FFFFFFF));
}

// ---------------------------------------------------------------------------
// Reading

OSStatus MPEGAudioFile::ReadPackets(bool useCache, UInt32* outNumBytes, AudioStreamPacketDescription* descriptions,
                                    SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    if (mDataFormat.mBytesPerPacket != 0)
        return AudioFileObject::ReadPackets(useCache, outNumBytes, descriptions, startPacket, ioNumPackets, buffer);
    return ReadScannedPackets(outNumBytes, ioNumPackets, [&](UInt32* ioBytes, bool bounded) {
        return ReadMPEGPackets(useCache, ioBytes, bounded, descriptions, startPacket, ioNumPackets, buffer);
    });
}

OSStatus MPEGAudioFile::ReadPacketData(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                                       SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    if (mDataFormat.mBytesPerPacket != 0)
        return AudioFileObject::ReadPacketData(useCache, ioNumBytes, descriptions, startPacket, ioNumPackets, buffer);
    return ReadScannedPacketData(ioNumBytes, descriptions, ioNumPackets, buffer, [&](UInt32* ioBytes, bool bounded) {
        return ReadMPEGPackets(useCache, ioBytes, bounded, descriptions, startPacket, ioNumPackets, buffer);
    });
}

OSStatus MPEGAudioFile::ReadMPEGPackets(bool useCache, UInt32* ioNumBytes, bool bounded,
                                        AudioStreamPacketDescription* d, SInt64 startPacket, UInt32* ioNumPackets,
                                        void* buffer)
{
    if (startPacket < 0)
        return kAudioFileInvalidPacketOffsetError;
    const UInt32 capacity = bounded ? *ioNumBytes : std::numeric_limits<UInt32>::max();
    OSStatus status = ScanPackets(startPacket + *ioNumPackets, nullptr);
    if (status != 0)
        return status;
    SInt64 known = mPacketTable ? mPacketTable->size() : 0;
    if (startPacket >= known) {
        *ioNumBytes = 0;
        *ioNumPackets = 0;
        return 0;
    }
    UInt32 count = UInt32(std::min<SInt64>(*ioNumPackets, known - startPacket));
    // Only the packets that fit the caller's buffer.
    UInt64 total = 0;
    UInt32 taken = 0;
    for (; taken < count; ++taken) {
        PacketTableEntry e = mPacketTable->GetEntry(startPacket + taken);
        if (total + e.mDataByteSize > capacity)
            break;
        total += e.mDataByteSize;
    }
    if (taken == 0) {
        *ioNumBytes = 0;
        *ioNumPackets = 0;
        return kAudioFileParamError; // the buffer holds not even one packet
    }
    const UInt16 mode = kPosFromStart | (useCache ? 0 : kPosNoCache);
    UInt8* out = static_cast<UInt8*>(buffer);
    UInt32 filled = 0;
    UInt32 i = 0;
    while (i < taken) {
        PacketTableEntry first = mPacketTable->GetEntry(startPacket + i);
        UInt32 runBytes = first.mDataByteSize;
        UInt32 j = i + 1;
        SInt64 end = first.mStartOffset + first.mDataByteSize;
        for (; j < taken; ++j) {
            PacketTableEntry e = mPacketTable->GetEntry(startPacket + j);
            if (e.mStartOffset != end)
                break;
            runBytes += e.mDataByteSize;
            end += e.mDataByteSize;
        }
        if (out != nullptr) {
            UInt32 got = 0;
            status = mDataSource->ReadBytes(mode, mDataOffset + first.mStartOffset, runBytes, out + filled, &got);
            if (status != 0 && status != kAudioFileEndOfFileError)
                return status;
            if (got < runBytes) {
                // The file ends inside the run: deliver the whole packets that are there.
                UInt32 whole = 0;
                for (UInt32 k = i; k < j; ++k) {
                    UInt32 s = mPacketTable->GetEntry(startPacket + k).mDataByteSize;
                    if (whole + s > got)
                        break;
                    if (d != nullptr)
                        d[k] = AudioStreamPacketDescription{SInt64(filled + whole), 0, s};
                    whole += s;
                    i = k + 1;
                }
                *ioNumBytes = filled + whole;
                *ioNumPackets = i;
                return 0;
            }
        }
        for (UInt32 k = i; k < j; ++k) {
            PacketTableEntry e = mPacketTable->GetEntry(startPacket + k);
            if (d != nullptr)
                d[k] = AudioStreamPacketDescription{SInt64(filled), 0, e.mDataByteSize};
            filled += e.mDataByteSize;
        }
        i = j;
    }
    *ioNumBytes = out != nullptr ? filled : 0;
    *ioNumPackets = taken;
    return 0;
}

// ---------------------------------------------------------------------------
// Writing

OSStatus MPEGAudioFile::WritePackets(bool useCache, UInt32 numBytes, const AudioStreamPacketDescription* descriptions,
                                     SInt64 startPacket, UInt32* ioNumPackets, const void* buffer)
{
    if (!CanWriteFile())
        return kAudioFilePermissionsError;
    if (ioNumPackets == nullptr || buffer == nullptr)
        return kAudioFileUnspecifiedError;
    if (*ioNumPackets == 0)
        return 0;
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    const UInt8* bytes = static_cast<const UInt8*>(buffer);
    const bool constant = mDataFormat.mBytesPerPacket != 0;
    const SInt64 existing = constant ? GetNumPackets() : (mPacketTable ? mPacketTable->size() : 0);

    // The placeholder encoder frame goes in front of the first packet.
    if (!mEncoderFrameWritten && existing == 0 && startPacket == 0) {
        UInt32 firstSize = constant ? mDataFormat.mBytesPerPacket : (descriptions ? descriptions[0].mDataByteSize : 0);
        SInt64 firstStart = constant ? 0 : (descriptions ? descriptions[0].mStartOffset : 0);
        MPEGAudioHeaderRecord record;
        if (firstStart >= 0 && SInt64(firstSize) <= SInt64(numBytes) - firstStart)
            ReadMPEGAudioHeader(bytes + firstStart, firstSize, record);
        else
            record.mValid = false;
        const UInt32 tagOffset =
            record.mValid ? EncoderTagOffset(record.mInfo.mVersion, record.mInfo.mFormat.mChannelsPerFrame) : 0;
        if (record.mValid && firstSize >= tagOffset + 16 && firstSize >= 8) {
            std::vector<UInt8> frame(firstSize, 0);
            std::memcpy(frame.data(), bytes + firstStart, 8);
            std::memcpy(frame.data() + tagOffset, constant ? "Info" : "Xing", 4);
            mEncoderHeaderPosition = mDataOffset;
            mEncoderHeaderOffset = tagOffset;
            UInt32 written = 0;
            OSStatus status = mDataSource->WriteBytes(kPosFromStart, mDataOffset, firstSize, frame.data(), &written);
            if (status != 0)
                return status;
            mDataOffset += firstSize;
            mEncoderFrameWritten = true;
            mFirstPacketSize = firstSize;
        }
    }

    if (constant)
        return AudioFileObject::WritePackets(useCache, numBytes, descriptions, startPacket, ioNumPackets, buffer);

    if (descriptions == nullptr)
        return kAudioFileInvalidPacketOffsetError;
    if (!mFullyScanned)
        ScanPackets(kAllPackets, nullptr);
    const SInt64 count = mPacketTable ? mPacketTable->size() : 0;
    if (startPacket != count)
        return kAudioFileInvalidPacketOffsetError; // only appending is possible
    return AppendScannedPackets(mDataSource.get(), kPosFromStart | (useCache ? 0 : kPosNoCache), mDataOffset,
                                mPacketTable, mDataFormat.mFramesPerPacket, mMaximumPacketSize, numBytes, descriptions,
                                ioNumPackets, bytes, [this](UInt32 size) {
                                    // Whether every packet has the first one's size.
                                    if (mFirstPacketSize == 0)
                                        mFirstPacketSize = size;
                                    if (size != mFirstPacketSize)
                                        mAllSizesEqual = false;
                                });
}

// ---------------------------------------------------------------------------
// Duration, bit rate, properties

OSStatus MPEGAudioFile::GetEstimatedDuration(Float64* outSeconds)
{
    if (outSeconds == nullptr)
        return kAudioFileParamError;
    if (mFullyScanned)
        return AudioFileObject::GetEstimatedDuration(outSeconds);
    if (mHeaderPacketCount == 0) {
        ScanPackets(10, nullptr);
        SInt64 n = mPacketTable ? mPacketTable->size() : 0;
        if (mFullyScanned)
            return AudioFileObject::GetEstimatedDuration(outSeconds);
        double kbps = n > 0 ? double(mBitRateSum) / double(n) : 0.0;
        double rate = mDataFormat.mSampleRate;
        double frameBytes = MPEGFrameBytes(int(mVersion), int(mLayer), rate, kbps);
        mEstimatedDuration =
            frameBytes > 0.0 ? double(GetNumBytes()) / frameBytes * MPEGFrameDuration(int(mVersion), int(mLayer), rate)
                             : 0.0;
    }
    *outSeconds = mEstimatedDuration;
    return 0;
}

OSStatus MPEGAudioFile::GetBitRate(UInt32* outBitRate)
{
    if (outBitRate == nullptr)
        return kAudioFileParamError;
    if (mAverageBitRate > 0.0 && !mFullyScanned) {
        *outBitRate = SaturatingCast<UInt32>(mAverageBitRate * 1000.0);
        return 0;
    }
    ScanPackets(10, nullptr);
    SInt64 n = mPacketTable ? mPacketTable->size() : 0;
    *outBitRate = n > 0 ? SaturatingCast<UInt32>(double(mBitRateSum) / double(n) * 1000.0) : 0;
    return 0;
}

OSStatus MPEGAudioFile::GetPropertyInfo(UInt32 property, UInt32* outSize, UInt32* outWritable)
{
    UInt32 size = 0, writable = 0;
    switch (property) {
    case kAudioFilePropertyID3Tag: {
        UInt32 n = 4;
        if (mID3Parser != 0)
            ID3ParserGetProperty(mID3Parser, 0, nullptr, kID3PropertyTagSize, &n, &size);
        else if (mID3v1State == 1)
            size = 128;
        writable = CanWriteFile() && GetNumPackets() == 0 ? 1 : 0;
        break;
    }
    case kAudioFilePropertyPacketTableInfo: size = sizeof(AudioFilePacketTableInfo); break;
    case kMPEGPropertyFramesLostBeforePacket: size = sizeof(MPEGFramesLostBeforePacket); break;
    default: return AudioFileObject::GetPropertyInfo(property, outSize, outWritable);
    }
    if (outSize != nullptr)
        *outSize = size;
    if (outWritable != nullptr)
        *outWritable = writable;
    return 0;
}

OSStatus MPEGAudioFile::GetProperty(UInt32 property, UInt32* ioSize, void* data)
{
    if (ioSize == nullptr || data == nullptr)
        return kAudioFileParamError;
    switch (property) {
    case kMPEGPropertyFramesLostBeforePacket: {
        if (*ioSize != sizeof(MPEGFramesLostBeforePacket))
            return kAudioFileBadPropertySizeError;
        auto* q = static_cast<MPEGFramesLostBeforePacket*>(data);
        const auto found = mFramesLostBefore.find(q->mPacket);
        q->mFrames = found != mFramesLostBefore.end() ? found->second : 0;
        return 0;
    }
    case kAudioFilePropertyID3Tag: {
        if (mID3Parser != 0) {
            UInt32 tagSize = 0, n = 4;
            OSStatus status = ID3ParserGetProperty(mID3Parser, 0, nullptr, kID3PropertyTagSize, &n, &tagSize);
            if (status != 0)
                return status;
            if (*ioSize < tagSize)
                return kAudioFileBadPropertySizeError;
            UInt32 got = 0;
            status = ReadSourceBytes(*mDataSource, mID3DataOffset, tagSize, data, got);
            if (status != 0)
                return status;
            *ioSize = got;
            return 0;
        }
        if (mID3v1State == 1) {
            if (*ioSize < 128)
                return kAudioFileBadPropertySizeError;
            SInt64 size = 0;
            mDataSource->GetSize(size);
            UInt32 got = 0;
            OSStatus status = ReadSourceBytes(*mDataSource, size - 128, 128, data, got);
            if (status != 0)
                return status;
            *ioSize = got;
            return 0;
        }
        return kAudioFileUnspecifiedError;
    }
    case kAudioFilePropertyPacketTableInfo:
        if (*ioSize < sizeof(AudioFilePacketTableInfo))
            return kAudioFileBadPropertySizeError;
        if (mPacketTableInfo.mNumberValidFrames == -1)
            return kAudioFileInvalidChunkError;
        if (mLongerThanStated) {
            // The stated trim's end lies inside the stream: every packet
            // after the priming is valid.
            AudioFilePacketTableInfo info = mPacketTableInfo;
            const SInt64 total = SInt64(mDataFormat.mFramesPerPacket) * GetNumPackets();
            info.mRemainderFrames = 0;
            info.mNumberValidFrames = std::max<SInt64>(0, total - SInt32(info.mPrimingFrames));
            std::memcpy(data, &info, sizeof info);
            *ioSize = sizeof info;
            return 0;
        }
        std::memcpy(data, &mPacketTableInfo, sizeof mPacketTableInfo);
        *ioSize = sizeof mPacketTableInfo;
        return 0;
    case kAudioFilePropertyMaximumPacketSize: {
        if (*ioSize < 4)
            return kAudioFileBadPropertySizeError;
        if (mDataFormat.mBytesPerPacket == 0 && !mFullyScanned)
            ScanPackets(kAllPackets, nullptr);
        UInt32 size = GetMaximumPacketSize();
        std::memcpy(data, &size, 4);
        *ioSize = 4;
        return 0;
    }
    default: return AudioFileObject::GetProperty(property, ioSize, data);
    }
}

OSStatus MPEGAudioFile::SetProperty(UInt32 property, UInt32 size, const void* data)
{
    if (property == kAudioFilePropertyID3Tag)
        return SetID3Tag(size, data);
    if (property == kAudioFilePropertyPacketTableInfo)
        return kAudioFileOperationNotSupportedError;
    return AudioFileObject::SetProperty(property, size, data);
}

OSStatus MPEGAudioFile::SetID3Tag(UInt32 size, const void* data)
{
    if (data == nullptr)
        return kAudioFileParamError;
    if ((mPacketTable && mPacketTable->size() > 0) || mEncoderFrameWritten)
        return kAudioFileNotOptimizedError;
    if (!CanWriteFile())
        return kAudioFilePermissionsError;
    if (size < 10 || !IsID3v2Tag(data, size))
        return kAudioFileUnspecifiedError;
    auto creator = std::make_unique<ID3Creator>(data, size);
    if (!creator->IsValid())
        return kAudioFileUnspecifiedError;
    CloseID3Parser();
    std::vector<UInt8> tag(creator->GetSize());
    OSStatus status = creator->GetTagBytes(tag.data(), UInt32(tag.size()));
    if (status != 0)
        return status;
    mID3Creator = std::move(creator);
    UInt32 written = 0;
    status = mDataSource->WriteBytes(kPosFromStart, 0, UInt32(tag.size()), tag.data(), &written);
    if (status != 0)
        return status;
    mDataOffset = SInt64(tag.size());
    mID3DataOffset = 0;
    if (ID3ParserOpen(this, ID3Read, &mID3Parser) != 0)
        mID3Parser = 0;
    else
        mHasID3v2 = true;
    return 0;
}

OSStatus MPEGAudioFile::GetInfoDictionary(PlMutableDictionaryRef info)
{
    if (mID3Parser != 0)
        ID3TagToInfoDictionary(info, mID3Parser);
    return AudioFileObject::GetInfoDictionary(info);
}

OSStatus MPEGAudioFile::GetLoudnessInfo(UInt32* outSize, UInt32* outWritable)
{
    if (outSize != nullptr)
        *outSize = 8;
    if (outWritable != nullptr)
        *outWritable = 0;
    return 0;
}

OSStatus MPEGAudioFile::GetLoudnessDictionary(PlMutableDictionaryRef dictionary)
{
    if (mID3Parser == 0)
        return kAudioFileUnsupportedPropertyError;
    return ID3LoudnessToInfoDictionary(mID3Parser, dictionary);
}

OSStatus MPEGAudioFile::GetNormalizationDictionarySize(UInt32* outSize, UInt32* outWritable)
{
    if (outSize != nullptr)
        *outSize = 8;
    if (outWritable != nullptr)
        *outWritable = 0;
    return 0;
}

OSStatus MPEGAudioFile::GetNormalizationDictionary(PlMutableDictionaryRef dictionary)
{
    if (mID3Parser == 0)
        return kAudioFileUnsupportedPropertyError;
    return ReadNormalisationComment(mID3Parser, dictionary, nullptr);
}

OSStatus MPEGAudioFile::GetLyrics(PlStringRef* outText)
{
    if (outText == nullptr)
        return kAudioFileParamError;
    *outText = nullptr;
    if (mID3Parser == 0)
        return kAudioFileInvalidChunkError;
    UInt32 version = 0, size = 4;
    ID3ParserGetProperty(mID3Parser, 0, nullptr, kID3PropertyTagVersion, &size, &version);
    // The unsynchronised-lyrics frame: 'USLT', or 'ULT' in version 2.2 tags.
    const UInt32 frameID = version == 2 ? 0x554C54 : 0x55534C54;
    UInt32 spec[2] = {frameID, 0};
    ID3FrameInfo info{};
    size = sizeof info;
    if (ID3ParserGetProperty(mID3Parser, sizeof spec, spec, kID3PropertyFrameInfo, &size, &info) != 0)
        return kAudioFileInvalidChunkError;
    PlTypeRef value = nullptr;
    size = sizeof value;
    UInt32 offset = info.offset;
    if (ID3ParserGetProperty(mID3Parser, sizeof offset, &offset, kID3PropertyFrameData, &size, &value) != 0 ||
        value == nullptr)
        return kAudioFileInvalidChunkError;
    OSStatus status = kAudioFileInvalidChunkError;
    if (PlGetTypeID(value) == PlDictionaryGetTypeID()) {
        const void* text = PlDictionaryGetValue(static_cast<PlDictionaryRef>(value), PLSTR("text"));
        if (text != nullptr && PlGetTypeID(text) == PlStringGetTypeID()) {
            *outText = static_cast<PlStringRef>(PlRetain(text));
            status = 0;
        }
    }
    PlRelease(value);
    return status;
}

// ---------------------------------------------------------------------------
// Format class

namespace {

struct MPEGTypeText {
    const char* checked[3];
    const char* extensions[3];
    const char* name;
    UInt32 codes[2];
};

const MPEGTypeText kTexts[3] = {
    {{"mpeg", "mp1", "mpa"}, {"mp1", "mpeg", "mpa"}, "MPEG Layer 1", {0x4D703120 /* 'Mp1 ' */, kAudioFileMP1Type}},
    {{"mpeg", "mp2", "mpa"}, {"mp2", "mpeg", "mpa"}, "MPEG Layer 2", {0x4D703220 /* 'Mp2 ' */, kAudioFileMP2Type}},
    {{"mpeg", "mp3", "mpa"}, {"mp3", "mpeg", "mpa"}, "MPEG Layer 3", {0x4D703320 /* 'Mp3 ' */, kAudioFileMP3Type}},
};

const char* const kMP2MIME[] = {"audio/mpeg", "audio/x-mpeg"};
const char* const kMP3MIME[] = {"audio/mp3", "audio/x-mp3", "audio/x-mpeg3", "audio/x-mpeg", "audio/mpeg"};
const char* const kMP3UTI[] = {"public.mp3"};

} // namespace

MPEGAudioFormat::MPEGAudioFormat(UInt32 fileType) : AudioFileFormat(fileType)
{
    mLayer = fileType == kAudioFileMP1Type ? 1 : fileType == kAudioFileMP2Type ? 2 : 3;
    mFormatID = kMPEGFormatLayer1 + (mLayer - 1);
}

bool MPEGAudioFormat::ExtensionIsThisFormat(PlStringRef extension)
{
    return ExtensionInList(extension, kTexts[mLayer - 1].checked, 3);
}

UInt32 MPEGAudioFormat::FileDataIsThisFormat(UInt32 byteCount, const void* bytes)
{
    MPEGAudioHeaderRecord record;
    ReadMPEGAudioHeader(bytes, byteCount, record);
    if (record.mValid && MPEGAudioFormatID(record) == mFormatID)
        return kFormatDataIs;
    return UInt32(-1); // undecided: the extension may still choose this format
}

void MPEGAudioFormat::GetExtensions(PlArrayRef* outArray)
{
    *outArray = NewStringArray(kTexts[mLayer - 1].extensions, 3);
}

void MPEGAudioFormat::GetTypeIdentifiers(PlArrayRef* outArray)
{
    *outArray = mLayer == 3 ? NewStringArray(kMP3UTI, 1) : nullptr;
}

void MPEGAudioFormat::GetMIMETypes(PlArrayRef* outArray)
{
    if (mLayer == 2)
        *outArray = NewStringArray(kMP2MIME, 2);
    else if (mLayer == 3)
        *outArray = NewStringArray(kMP3MIME, 5);
    else
        *outArray = nullptr;
}

void MPEGAudioFormat::GetFileTypeName(PlStringRef* outName)
{
    *outName = CopyFileTypeName(kTexts[mLayer - 1].name, "MPEG");
}

OSStatus MPEGAudioFormat::GetAvailableFormatIDs(UInt32* ioSize, UInt32* outFormatIDs)
{
    return AnswerUInt32List(&mFormatID, 1, ioSize, outFormatIDs);
}

OSStatus MPEGAudioFormat::GetAvailableStreamDescriptions(UInt32 formatID, UInt32* ioSize,
                                                         AudioStreamBasicDescription* out)
{
    if (ioSize == nullptr)
        return kAudioFileParamError;
    if (formatID != mFormatID) {
        *ioSize = 0;
        return kAudioFileUnsupportedDataFormatError;
    }
    AudioStreamBasicDescription d{};
    d.mFormatID = mFormatID;
    return AnswerDescriptionList(&d, 1, ioSize, out);
}

OSStatus MPEGAudioFormat::GetFileTypeCodes(UInt32* ioSize, UInt32* outCodes)
{
    return AnswerUInt32List(kTexts[mLayer - 1].codes, 2, ioSize, outCodes);
}

AudioFileStreamObject* MPEGAudioFormat::NewStream()
{
    return NewMP3AudioStream();
}
