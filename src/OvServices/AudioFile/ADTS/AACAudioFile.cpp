#include "OvServices/AudioFile/ADTS/AACAudioFile.h"

#include "OvServices/AudioFile/ADTS/ADTSAudioStream.h"

#include "OvServices/AudioConverter/ConverterFactory.h"
#include "OvServices/AudioFile/CodecFormatQueries.h"
#include "OvServices/AudioFile/MPEG/MPEGAudioHeader.h"
#include "OvServices/AudioFile/ScannedFileSupport.h"
#include "Utility/OvLogging.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr SInt64 kAllPackets = std::numeric_limits<SInt64>::max();

// Frames of the stream tried in turn for its description at open.
constexpr int kDescribingFrames = 8;

const char* const kExtensions[] = {"aac", "adts"};

// The fixed-header fields that stay the same over a stream: profile,
// sampling-rate index and channel configuration.
constexpr UInt32 kStreamFieldsMask = (3u << 10) | (15u << 6) | (7u << 2);

// The layout tag of a channel count, as the written headers state it.
UInt32 LayoutTagForChannels(UInt32 channels)
{
    switch (channels) {
    case 1: return 0x640001;
    case 2: return 0x650002;
    case 3: return 0x720003;
    case 4: return 0x740004;
    case 5: return 0x780005;
    case 6: return 0x7C0006;
    case 8: return 0x7F0008;
    default: return 0;
    }
}

} // namespace

bool IsADTSFormatID(UInt32 f)
{
    return f == kAACFormatLC || f == kAACFormatHE || f == kAACFormatHEv2 || f == kAACFormatAACS;
}

// ---------------------------------------------------------------------------
// Opening and creating

OSStatus AACAudioFile::Create(PlURLRef url, const AudioStreamBasicDescription& format)
{
    if (!IsADTSFormatID(format.mFormatID))
        return kAudioFileUnsupportedDataFormatError;
    OSStatus status = AudioFileObject::Create(url, format);
    if (status == 0)
        mScanComplete = true;
    return status;
}

OSStatus AACAudioFile::InitializeDataSource(const AudioStreamBasicDescription& format, UInt32)
{
    if (!IsADTSFormatID(format.mFormatID))
        return kAudioFileUnsupportedDataFormatError;
    mScanComplete = true;
    mPacketTable.reset();
    return 0;
}

OSStatus AACAudioFile::OpenFromDataSource()
{
    mDataOffset = 0;
    return ReadADTSHeader();
}

namespace {

enum class FrameAt { kEnd, kReadFailed, kNotAFrame, kCut, kWhole };

// What lies at position: the end of the data (fewer than a header's bytes
// left), a header that does not check out (no sync word or layer, a
// reserved rate, a length below its own header, more than one raw data
// block), a frame that runs past the end of the file, or a whole frame.
FrameAt ExamineFrame(DataSource& source, SInt64 position, SInt64 fileSize, ADTSHeader& out)
{
    if (position >= fileSize)
        return FrameAt::kEnd;
    UInt8 head[9];
    UInt32 got = 0;
    const OSStatus status = source.ReadBytes(kPosFromStart, position, 9, head, &got);
    if (status != 0 && status != kAudioFileEndOfFileError)
        return FrameAt::kReadFailed;
    if (got > 9)
        got = 9;
    if (got < 7)
        return FrameAt::kEnd;
    if (ParseADTSHeader(out, head, got) != 0 || out.RawBlocks() != 0)
        return FrameAt::kNotAFrame;
    return position + SInt64(out.FrameLength()) > fileSize ? FrameAt::kCut : FrameAt::kWhole;
}

// Whether what follows a frame ending at position confirms it: the end of
// the file, too few bytes for a header, or a header (of the same stream
// when model is given).
bool NextConfirms(DataSource& source, SInt64 position, SInt64 fileSize, const UInt32* model)
{
    ADTSHeader next{};
    switch (ExamineFrame(source, position, fileSize, next)) {
    case FrameAt::kEnd: return true;
    case FrameAt::kCut:
    case FrameAt::kWhole: return model == nullptr || (next.word1 & kStreamFieldsMask) == *model;
    default: return false;
    }
}

// The first position from `from` on (and before `limit`) where a whole
// frame starts whose successor confirms it; -1 when there is none. With a
// model, the frame and its successor must both be of that stream; without,
// the successor must be of the frame's own stream.
SInt64 FindNextFrame(DataSource& source, SInt64 from, SInt64 fileSize, const UInt32* model,
                     SInt64 limit = std::numeric_limits<SInt64>::max())
{
    UInt8 block[4096];
    SInt64 base = from;
    const SInt64 end = std::min(fileSize, limit);
    while (base + 1 < end) {
        UInt32 got = 0;
        const OSStatus status = source.ReadBytes(kPosFromStart, base, sizeof block, block, &got);
        if ((status != 0 && status != kAudioFileEndOfFileError) || got < 2)
            return -1;
        if (got > sizeof block)
            got = sizeof block;
        for (UInt32 i = 0; i + 1 < got && base + i < end; ++i) {
            if (block[i] != 0xFF || (block[i + 1] & 0xF6) != 0xF0)
                continue;
            ADTSHeader h{};
            const SInt64 at = base + i;
            if (ExamineFrame(source, at, fileSize, h) != FrameAt::kWhole)
                continue;
            const UInt32 fields = h.word1 & kStreamFieldsMask;
            if ((model == nullptr || fields == *model) && NextConfirms(source, at + h.FrameLength(), fileSize, &fields))
                return at;
        }
        base += got - 1; // the last byte may begin a sync word
    }
    return -1;
}

// Whether the bytes at position are a header of the stream with a few bits
// damaged: its 28 fixed bits (which every header of a stream repeats) differ
// from the first header's in at most three. The frame before such a header
// held its length; payload bytes hardly ever come that close.
bool LooksLikeDamagedHeader(DataSource& source, SInt64 position, SInt64 fileSize, UInt32 streamHeader)
{
    if (position + 7 > fileSize)
        return false;
    UInt8 head[4];
    UInt32 got = 0;
    if (ReadSourceBytes(source, position, 4, head, got) != 0 || got < 4)
        return false;
    const UInt32 fixed = ((UInt32(head[0]) << 20) | (UInt32(head[1]) << 12) | (UInt32(head[2]) << 4) | (head[3] >> 4));
    UInt32 diff = (fixed ^ streamHeader) & 0x0FFFFFFF;
    int bits = 0;
    for (; diff != 0; diff &= diff - 1)
        ++bits;
    return bits <= 3;
}

// Where the first frame of a file is: at 0 when a whole frame starts there
// that the next header (of its stream) or the end of the file confirms, or
// whose stream the first confirmed frame after it continues (its successor
// is damaged); else at the first confirmed frame within the search distance
// (a stream captured or cut mid-frame); at 0 for a lone whole frame there
// when none is found. -1 when there is no frame.
SInt64 FindFirstFrame(DataSource& source, SInt64 fileSize)
{
    ADTSHeader first{};
    const bool wholeAtStart = ExamineFrame(source, 0, fileSize, first) == FrameAt::kWhole;
    const UInt32 fields = first.word1 & kStreamFieldsMask;
    if (wholeAtStart && NextConfirms(source, first.FrameLength(), fileSize, &fields))
        return 0;
    const SInt64 next = FindNextFrame(source, 1, fileSize, nullptr, kFirstFrameSearchBytes);
    if (wholeAtStart && next >= 0) {
        ADTSHeader h{};
        if (ExamineFrame(source, next, fileSize, h) == FrameAt::kWhole && (h.word1 & kStreamFieldsMask) == fields)
            return 0;
    }
    if (next < 0 && wholeAtStart)
        return 0;
    return next;
}

} // namespace

OSStatus AACAudioFile::ReadADTSHeader()
{
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    SInt64 fileSize = 0;
    if (mDataSource->GetSize(fileSize) != 0)
        return kAudioFileUnspecifiedError;
    const SInt64 start = FindFirstFrame(*mDataSource, fileSize);
    if (start < 0) {
        OV_LOG(kLogLevelWarning, 0, "ADTS file: no frame header that the next one confirms in the first %lld bytes",
               static_cast<long long>(std::min(fileSize, kFirstFrameSearchBytes)));
        return kAudioFileUnspecifiedError;
    }
    if (start > 0)
        OV_LOG(kLogLevelWarning, 0, "ADTS file: %lld bytes before the first frame header skipped",
               static_cast<long long>(start));
    UInt8 head[9];
    UInt32 got = 0;
    if (ReadSourceBytes(*mDataSource, start, 9, head, got) != 0 || got < 7)
        return kAudioFileUnspecifiedError;
    ADTSHeader header{};
    if (ParseADTSHeader(header, head, got) != 0)
        return kAudioFileUnspecifiedError;
    mHeaderSize = header.HeaderSize();
    mStreamHeader = header.word1;
    mDataOffset = start;

    // The stream is described by its first frame whose payload the decoder
    // reads, among the frames whose headers agree with the first one's: a
    // damaged payload in the first frames costs those frames (the decoder
    // refuses them as it refuses later ones), not the file. The first
    // frame's failure is the answer when none describes the stream.
    const UInt32 model = mStreamHeader & kStreamFieldsMask;
    OSStatus firstFailure = 0;
    SInt64 at = start;
    for (int tried = 0; tried < kDescribingFrames && at >= 0; ++tried) {
        ADTSHeader h{};
        if (ExamineFrame(*mDataSource, at, fileSize, h) != FrameAt::kWhole || (h.word1 & kStreamFieldsMask) != model) {
            at = FindNextFrame(*mDataSource, at + 1, fileSize, &model, start + kFirstFrameSearchBytes);
            continue;
        }
        const OSStatus status = DescribeFromFrame(at, h.FrameLength());
        if (status == 0) {
            if (at != start)
                OV_LOG(kLogLevelWarning, 0, "ADTS file: the stream is described by the frame at offset %lld; "
                       "the payloads before it do not parse", static_cast<long long>(at));
            return 0;
        }
        if (firstFailure == 0)
            firstFailure = status;
        at += h.FrameLength();
    }
    return firstFailure != 0 ? firstFailure : kAudioFileUnspecifiedError;
}

OSStatus AACAudioFile::DescribeFromFrame(SInt64 position, UInt32 frameLength)
{
    // The whole frame gives the configuration and the cookie.
    std::vector<UInt8> frame(frameLength);
    UInt32 got = 0;
    if (ReadSourceBytes(*mDataSource, position, frameLength, frame.data(), got) != 0 || got < frameLength)
        return kAudioFileUnspecifiedError;
    ScopedDecoderConfig config;
    UInt32 headerSize = 0, payload = 0;
    if (ADTSFrameToDecoderConfig(frame.data(), frameLength, headerSize, config.c, &payload) != 0 || payload == 0)
        return kAudioFileUnspecifiedError;

    // The AAC decoder's cookie, or without one in this build the cookie
    // that its 'm2sd' answers.
    if (DecoderCookieForADTSFrame(frame.data(), frameLength, mCookie) == kNoDecoderStatus)
        MagicCookieFromADTSFrame(frame.data(), frameLength, mCookie);
    if (mCookie.empty())
        return kAudioFileUnsupportedDataFormatError;

    AudioStreamBasicDescription format{};
    OSStatus status = AudioSpecificConfigToExtendedStreamDescription(config.c, format);
    if (status == 0)
        status = SetDataFormat(format);
    if (status == 0)
        status = ChannelConfigToLayoutTag(config.c, mLayoutTag);
    if (status != 0)
        mCookie.clear();
    return status;
}

// ---------------------------------------------------------------------------
// Scanning

SInt64 AACAudioFile::GetNumBytes()
{
    if (mDataSource == nullptr)
        return mAudioDataByteCount;
    // The bytes from the first frame on (the whole file when it starts on
    // a frame).
    SInt64 size = 0;
    return mDataSource->GetSize(size) == 0 ? std::max<SInt64>(0, size - mDataOffset) : 0;
}

SInt64 AACAudioFile::GetNumPackets()
{
    if (!mScanComplete && ScanForPackets(kAllPackets, nullptr, true) != 0)
        return 0;
    return mPacketTable ? mPacketTable->size() : 0;
}

UInt32 AACAudioFile::GetMaximumPacketSize()
{
    if (!mScanComplete && ScanForPackets(kAllPackets, nullptr, true) != 0)
        return 0;
    return mMaximumPacketSize;
}

OSStatus AACAudioFile::ScanForPackets(SInt64 count, DataSource* given, bool markComplete)
{
    if (mScanComplete)
        return 0;
    if (!mPacketTable)
        mPacketTable = std::make_unique<CompressedPacketTable>(mDataFormat.mFramesPerPacket);
    if (count != -1 && count <= mPacketTable->size())
        return 0;
    DataSource* source = nullptr;
    SInt64 fileSize = 0;
    OSStatus status = ScanSourceAndSize(given, mDataSource, source, fileSize);
    if (status != 0)
        return status;
    SInt64 position = ScanResumePosition(*mPacketTable, 0, mDataOffset, mMaximumPacketSize);
    SInt64 wanted = count == -1 ? kAllPackets : count - mPacketTable->size();
    auto append = [&](SInt64 at, const ADTSHeader& h) {
        const UInt32 headerSize = h.HeaderSize();
        AudioStreamPacketDescription d{at + headerSize, 0, h.FrameLength() - headerSize};
        AppendPacketToTable(mPacketTable, mDataFormat.mFramesPerPacket, d, mMaximumPacketSize);
        if (count != -1)
            --wanted;
    };
    auto complete = [&]() {
        if (markComplete)
            mScanComplete = true;
        return OSStatus(0);
    };
    while (wanted > 0) {
        // A frame is taken when its header checks out and the bytes after
        // it are the next header (or the end of the file).
        ADTSHeader header{};
        const FrameAt what = ExamineFrame(*source, position, fileSize, header);
        if (what == FrameAt::kEnd)
            return complete();
        if (what == FrameAt::kReadFailed)
            return 0;
        const SInt64 frameEnd = position + header.FrameLength();
        if (what == FrameAt::kWhole && NextConfirms(*source, frameEnd, fileSize, nullptr)) {
            append(position, header);
            position = frameEnd;
            continue;
        }
        // A damaged header, a length that does not lead to the next header,
        // or bytes that are not frames: go on at the next frame of this
        // stream that the one after it confirms.
        const UInt32 model = mStreamHeader & kStreamFieldsMask;
        const SInt64 next = FindNextFrame(*source, position + 1, fileSize, &model);
        const bool keep = what == FrameAt::kWhole && (next < 0 || (next > frameEnd && LooksLikeDamagedHeader(
                                                                    *source, frameEnd, fileSize, mStreamHeader)));
        if (keep)
            append(position, header); // a whole frame with stray bytes after it
        if (next < 0) {
            if (!keep && what != FrameAt::kCut)
                OV_LOG(kLogLevelWarning, 0, "ADTS file: %lld bytes at offset %lld are not frames; the audio ends there",
                       static_cast<long long>(fileSize - position), static_cast<long long>(position));
            return complete();
        }
        const SInt64 skipFrom = keep ? frameEnd : position;
        OV_LOG(kLogLevelWarning, 0, "ADTS file: %lld damaged bytes skipped at offset %lld, frames go on at %lld",
               static_cast<long long>(next - skipFrom), static_cast<long long>(skipFrom),
               static_cast<long long>(next));
        position = next;
    }
    return 0;
}

// A file without a priming record loses the AAC decoder's default leading
// frames (two packets and a sixteenth of one: 2112 frames of 1024-frame
// packets) at the start of every decode.
OSStatus AACAudioFile::GetPropertyInfo(UInt32 property, UInt32* outSize, UInt32* outWritable)
{
    if (property != kAudioFilePropertyPacketTableInfo || CanWriteFile())
        return AudioFileObject::GetPropertyInfo(property, outSize, outWritable);
    return ScannedPacketTableInfoSize(outSize, outWritable);
}

OSStatus AACAudioFile::GetProperty(UInt32 property, UInt32* ioSize, void* data)
{
    if (property != kAudioFilePropertyPacketTableInfo || CanWriteFile())
        return AudioFileObject::GetProperty(property, ioSize, data);
    const SInt64 perPacket = mDataFormat.mFramesPerPacket;
    return AnswerScannedPacketTableInfo(ioSize, data, perPacket / 16 + 2 * perPacket, [&](SInt64& packetFrames) {
        packetFrames = GetNumPackets() * perPacket;
        return packetFrames;
    });
}

OSStatus AACAudioFile::SetProperty(UInt32 property, UInt32 size, const void* data)
{
    if (property == kAudioFilePropertyPacketTableInfo && !CanWriteFile())
        return kAudioFileOperationNotSupportedError;
    return AudioFileObject::SetProperty(property, size, data);
}

OSStatus AACAudioFile::GetEstimatedDuration(Float64* outSeconds)
{
    if (outSeconds == nullptr)
        return kAudioFileParamError;
    if (mScanComplete)
        return AudioFileObject::GetEstimatedDuration(outSeconds);
    *outSeconds = 0.0;
    if (ScanForPackets(16, nullptr, true) != 0 || !mPacketTable)
        return 0;
    if (mScanComplete)
        return AudioFileObject::GetEstimatedDuration(outSeconds);
    const SInt64 n = mPacketTable->size();
    const SInt64 s = std::min<SInt64>(8, n / 2);
    if (n < 2 || mDataFormat.mSampleRate == 0.0)
        return 0;
    PacketTableEntry last = mPacketTable->GetEntry(n - 1);
    PacketTableEntry first = mPacketTable->GetEntry(s);
    const double span = double(last.mStartOffset + last.mDataByteSize - first.mStartOffset);
    if (span <= 0.0)
        return 0;
    *outSeconds = double(n - 1 - s) * mDataFormat.mFramesPerPacket * (double(GetNumBytes()) / span) /
                  mDataFormat.mSampleRate;
    return 0;
}

// ---------------------------------------------------------------------------
// Reading

OSStatus AACAudioFile::ReadPackets(bool useCache, UInt32* outNumBytes, AudioStreamPacketDescription* descriptions,
                                   SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    return ReadScannedPackets(outNumBytes, ioNumPackets, [&](UInt32* ioBytes, bool bounded) {
        return ReadADTSPackets(useCache, ioBytes, bounded, descriptions, startPacket, ioNumPackets, buffer);
    });
}

OSStatus AACAudioFile::ReadPacketData(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                                      SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    return ReadScannedPacketData(ioNumBytes, descriptions, ioNumPackets, buffer, [&](UInt32* ioBytes, bool bounded) {
        return ReadADTSPackets(useCache, ioBytes, bounded, descriptions, startPacket, ioNumPackets, buffer);
    });
}

OSStatus AACAudioFile::ReadADTSPackets(bool useCache, UInt32* ioNumBytes, bool bounded,
                                       AudioStreamPacketDescription* d, SInt64 startPacket, UInt32* ioNumPackets,
                                       void* buffer)
{
    if (startPacket < 0)
        return kAudioFileInvalidPacketOffsetError;
    const UInt32 capacity = bounded ? *ioNumBytes : std::numeric_limits<UInt32>::max();
    if (*ioNumPackets != 0) {
        OSStatus status = ScanForPackets(startPacket + *ioNumPackets, nullptr, true);
        if (status != 0)
            return status;
    }
    return ReadTablePackets(mDataSource.get(), kPosFromStart | (useCache ? 0 : kPosNoCache), mPacketTable.get(),
                            startPacket, capacity, mDataOffset, ioNumBytes, d, ioNumPackets, buffer);
}

// ---------------------------------------------------------------------------
// Writing

std::vector<AudioFormatListItem> AACAudioFile::FormatListItems()
{
    std::vector<AudioFormatListItem> items;
    if (mCookie.empty() ||
        FormatListFromDecoder(mDataFormat.mFormatID, mCookie.data(), UInt32(mCookie.size()), items) != 0) {
        AudioFormatListItem item{};
        item.mASBD = mDataFormat;
        item.mChannelLayoutTag = mLayoutTag;
        items.assign(1, item);
    }
    return items;
}

OSStatus AACAudioFile::WritePackets(bool useCache, UInt32 numBytes, const AudioStreamPacketDescription* descriptions,
                                    SInt64 startPacket, UInt32* ioNumPackets, const void* buffer)
{
    if (ioNumPackets == nullptr || *ioNumPackets == 0)
        return 0;
    if (!CanWriteFile())
        return kAudioFilePermissionsError;
    if (buffer == nullptr)
        return kAudioFileUnspecifiedError;
    const SInt64 written = mPacketTable ? mPacketTable->size() : 0;
    if (startPacket != written || descriptions == nullptr)
        return kAudioFileInvalidPacketOffsetError;
    const UInt8* bytes = static_cast<const UInt8*>(buffer);

    if (!mHeaderWriter) {
        // The layout from the channel count, or from the first block's
        // program config element.
        const UInt32 channels = mDataFormat.mChannelsPerFrame;
        if (channels == 1 || channels == 2) {
            mLayoutTag = LayoutTagForChannels(channels);
        } else {
            UInt32 tag = 0;
            const AudioStreamPacketDescription& p = descriptions[0];
            if (p.mStartOffset >= 0 && SInt64(p.mDataByteSize) <= SInt64(numBytes) - p.mStartOffset &&
                p.mDataByteSize > 0) {
                BitStreamReader reader(bytes + p.mStartOffset, p.mDataByteSize);
                MP4ProgramConfig pce{};
                if (reader.ReadBits(3) == 5) {
                    ParseProgramConfigElement(reader, pce);
                    MP4DecoderConfig c;
                    ClearDecoderConfig(c);
                    c.pce = pce;
                    if (ChannelConfigToLayoutTag(c, tag) != 0)
                        tag = 0;
                }
            }
            mLayoutTag = tag != 0 ? tag : LayoutTagForChannels(channels);
        }
        double rate = mDataFormat.mSampleRate;
        UInt32 tag = mLayoutTag;
        if (mDataFormat.mFormatID != kAACFormatLC) {
            if (mCookie.empty())
                return kAudioFileUnspecifiedError;
            std::vector<AudioFormatListItem> items = FormatListItems();
            rate = items.back().mASBD.mSampleRate;
            tag = items.back().mChannelLayoutTag;
        }
        try {
            mHeaderWriter = std::make_unique<ADTSHeader>(
                MakeADTSHeader(UInt32(rate), LayoutTagToChannelConfig(tag), false, true, 1, false));
        } catch (const MP4ValueError&) {
            return kAudioFileUnsupportedDataFormatError;
        }
        mHeaderSize = mHeaderWriter->HeaderSize();
    }

    SInt64 position = mDataOffset + mHeaderSize;
    if (written > 0) {
        PacketTableEntry last = mPacketTable->GetEntry(written - 1);
        position = last.mStartOffset + last.mDataByteSize + mHeaderSize;
    }
    const UInt16 mode = kPosFromStart | (useCache ? 0 : kPosNoCache);
    UInt32 done = 0;
    for (; done < *ioNumPackets; ++done) {
        const AudioStreamPacketDescription& p = descriptions[done];
        if (p.mStartOffset < 0 || SInt64(p.mDataByteSize) > SInt64(numBytes) - p.mStartOffset)
            break; // a description outside the caller's bytes
        if (!SetADTSFrameLength(*mHeaderWriter, p.mDataByteSize))
            break; // a frame of 8192 bytes or more cannot be described
        UInt8 header[9];
        UInt32 headerSize = sizeof header;
        if (!WriteADTSHeader(*mHeaderWriter, header, headerSize))
            break;
        UInt32 n = 0;
        OSStatus status = mDataSource->WriteBytes(mode, position - headerSize, headerSize, header, &n);
        if (status == 0)
            status = mDataSource->WriteBytes(mode, position, p.mDataByteSize, bytes + p.mStartOffset, &n);
        if (status != 0) {
            *ioNumPackets = done;
            return status;
        }
        AudioStreamPacketDescription entry{position, 0, p.mDataByteSize};
        AppendPacketToTable(mPacketTable, mDataFormat.mFramesPerPacket, entry, mMaximumPacketSize);
        position += p.mDataByteSize + mHeaderSize;
    }
    if (done == 0)
        return kAudioFileInvalidPacketOffsetError;
    *ioNumPackets = done;
    return 0;
}

// ---------------------------------------------------------------------------
// Properties

OSStatus AACAudioFile::GetMagicCookieDataSize(UInt32* outSize, UInt32* outWritable)
{
    if (outSize != nullptr)
        *outSize = UInt32(mCookie.size());
    if (outWritable != nullptr)
        *outWritable = CanWriteFile() ? 1 : 0;
    // A file being written has no cookie until its writer sets one (the HE
    // forms need it for their headers), so the size query answers then.
    return mCookie.empty() && !CanWriteFile() ? kAudioFileUnspecifiedError : 0;
}

OSStatus AACAudioFile::GetMagicCookieData(UInt32* ioSize, void* data)
{
    if (data == nullptr || mCookie.empty())
        return kAudioFileUnspecifiedError;
    if (ioSize == nullptr || *ioSize < mCookie.size())
        return kAudioFileBadPropertySizeError;
    std::memcpy(data, mCookie.data(), mCookie.size());
    *ioSize = UInt32(mCookie.size());
    return 0;
}

OSStatus AACAudioFile::SetMagicCookieData(UInt32 size, const void* data)
{
    if (data == nullptr && size != 0)
        return kAudioFileParamError;
    const UInt8* p = static_cast<const UInt8*>(data);
    mCookie.assign(p, p + size);
    return 0;
}

OSStatus AACAudioFile::GetChannelLayoutSize(UInt32* outSize, UInt32* outWritable)
{
    if (outSize != nullptr)
        *outSize = 32;
    if (outWritable != nullptr)
        *outWritable = 0;
    return 0;
}

OSStatus AACAudioFile::GetChannelLayout(UInt32* ioSize, AudioChannelLayout* layout)
{
    if (ioSize == nullptr || layout == nullptr)
        return kAudioFileParamError;
    if (*ioSize < 12)
        return kAudioFileBadPropertySizeError;
    *ioSize = std::min<UInt32>(*ioSize, 32);
    std::memset(layout, 0, *ioSize);
    layout->mChannelLayoutTag = mLayoutTag;
    return 0;
}

OSStatus AACAudioFile::GetFormatListInfo(UInt32& outSize, UInt32& outWritable)
{
    outSize = UInt32(FormatListItems().size() * sizeof(AudioFormatListItem));
    outWritable = 0;
    return 0;
}

OSStatus AACAudioFile::GetFormatList(UInt32* ioSize, AudioFormatListItem* items)
{
    if (ioSize == nullptr || items == nullptr)
        return kAudioFileParamError;
    std::vector<AudioFormatListItem> list = FormatListItems();
    UInt32 n = std::min<UInt32>(UInt32(list.size()), *ioSize / sizeof(AudioFormatListItem));
    if (n == 0)
        return kAudioFileBadPropertySizeError;
    std::memcpy(items, list.data(), n * sizeof(AudioFormatListItem));
    *ioSize = n * sizeof(AudioFormatListItem);
    return 0;
}

// ---------------------------------------------------------------------------
// Format class

bool AACAudioFormat::ExtensionIsThisFormat(PlStringRef extension)
{
    return ExtensionInList(extension, kExtensions, 2);
}

UInt32 AACAudioFormat::FileDataIsThisFormat(UInt32 byteCount, const void* bytes)
{
    if (bytes == nullptr)
        return UInt32(-1);
    const UInt8* b = static_cast<const UInt8*>(bytes);
    ADTSHeader header{};
    if (ParseADTSHeader(header, b, byteCount) == 0)
        return kFormatDataIs;
    // Data that starts mid-frame: a header whose frame is followed, within
    // the bytes, by another header of the same stream. MPEG audio frames
    // that chain before any such pair make the bytes MPEG audio (after a
    // damaged tag, say) with a chance or spliced ADTS pair further on: no
    // claim then, so a caller's hint or the extension decides.
    for (UInt32 i = 1; i + 7 <= byteCount; ++i) {
        if (b[i] != 0xFF)
            continue;
        if ((b[i + 1] & 0xF6) != 0xF0) {
            if (MPEGFramePairAt(b + i, byteCount - i))
                return UInt32(-1);
            continue;
        }
        ADTSHeader h{}, next{};
        if (ParseADTSHeader(h, b + i, byteCount - i) != 0 || h.RawBlocks() != 0)
            continue;
        const UInt64 at = UInt64(i) + h.FrameLength();
        if (at + 7 <= byteCount && ParseADTSHeader(next, b + at, UInt32(byteCount - at)) == 0 &&
            (next.word1 & kStreamFieldsMask) == (h.word1 & kStreamFieldsMask))
            return kFormatDataIs;
    }
    return UInt32(-1);
}

void AACAudioFormat::GetExtensions(PlArrayRef* outArray)
{
    *outArray = NewStringArray(kExtensions, 2);
}

void AACAudioFormat::GetFileTypeName(PlStringRef* outName)
{
    *outName = CopyFileTypeName("AAC ADTS", "AAC ADTS");
}

OSStatus AACAudioFormat::GetAvailableFormatIDs(UInt32* ioSize, UInt32* outFormatIDs)
{
    if (ioSize == nullptr)
        return kAudioFileParamError;
    UInt32 size = 0;
    std::vector<UInt32> ids;
    if (DecodableFormatsInfo(size) == 0 && size >= 4) {
        std::vector<UInt32> all(size / 4);
        if (DecodableFormats(size, all.data()) == 0) {
            all.resize(size / 4);
            for (UInt32 id : all)
                if (IsADTSFormatID(id))
                    ids.push_back(id);
        }
    }
    return AnswerUInt32List(ids.data(), UInt32(ids.size()), ioSize, outFormatIDs);
}

OSStatus AACAudioFormat::GetAvailableStreamDescriptions(UInt32 formatID, UInt32* ioSize,
                                                        AudioStreamBasicDescription* out)
{
    if (ioSize == nullptr)
        return kAudioFileParamError;
    UInt32 size = 0;
    bool listed = false;
    if (IsADTSFormatID(formatID) && DecodableFormatsInfo(size) == 0 && size >= 4) {
        std::vector<UInt32> all(size / 4);
        if (DecodableFormats(size, all.data()) == 0)
            listed = std::find(all.begin(), all.begin() + size / 4, formatID) != all.begin() + size / 4;
    }
    if (!listed) {
        *ioSize = 0;
        return kAudioFileUnsupportedDataFormatError;
    }
    AudioStreamBasicDescription d{};
    d.mFormatID = formatID;
    CompleteFormatFromDecoder(d, nullptr, 0); // its failure leaves the bare description
    return AnswerDescriptionList(&d, 1, ioSize, out);
}

OSStatus AACAudioFormat::GetFileTypeCodes(UInt32* ioSize, UInt32* outCodes)
{
    static const UInt32 kCodes[] = {kAACFormatLC};
    return AnswerUInt32List(kCodes, 1, ioSize, outCodes);
}

AudioFileStreamObject* AACAudioFormat::NewStream()
{
    return NewADTSAudioStream();
}
