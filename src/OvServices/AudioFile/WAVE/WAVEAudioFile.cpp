/*
 * Reads and writes WAVE files, both RIFF and RF64, through a list of chunk records. Creating a
 * file writes a header and then parses it with ReadWAVEHeader, the same walk that opens an
 * existing file. FormatStep turns the format chunk into a stream description and splits the
 * channels into tracks where the speaker mask allows it; SelectTrack and ReadPackets work with
 * that split. UpdateSizes brings the lengths in the file up to date. The remaining methods map
 * channel layout, codec cookie, markers and INFO texts to their chunks, and the format class
 * answers questions about the file type.
 */
#include "OvServices/AudioFile/WAVE/WAVEAudioFile.h"
#include "Utility/OvSaturate.h"

#include "OvServices/AudioFile/MPEG/MPEGAudioHeader.h"
#include "OvServices/AudioFormat/AC3Headers.h"
#include "Utility/LocalizedStrings.h"
#include "Utility/OvLogging.h"

#include <algorithm>
#include <cstring>
#include <limits>

using namespace chunky;

namespace {

constexpr UInt32 kRIFF = 0x52494646;     // "RIFF"
constexpr UInt32 kRF64 = 0x52463634;     // "RF64"
constexpr UInt32 kWAVE = 0x57415645;     // "WAVE"
constexpr UInt32 kDS64 = 0x64733634;     // "ds64"
constexpr UInt32 kFmt = 0x666D7420;      // "fmt "
constexpr UInt32 kData = 0x64617461;     // "data"
constexpr UInt32 kFact = 0x66616374;     // "fact"
constexpr UInt32 kCue = 0x63756520;      // "cue "
constexpr UInt32 kList = 0x4C495354;     // "LIST"
constexpr UInt32 kAdtl = 0x6164746C;     // "adtl"
constexpr UInt32 kInfo = 0x494E464F;     // "INFO"
constexpr UInt32 kLabl = 0x6C61626C;     // "labl"
constexpr UInt32 kNote = 0x6E6F7465;     // "note"
constexpr UInt32 kFormatAC3 = 0x63616333; // 'cac3'
// The low 16 bits of these three are the WAVE tag itself, so 0x6D730011 goes with tag 0x11 in both
// mappings below.
constexpr UInt32 kFormatMS2 = 0x6D730002;
constexpr UInt32 kFormatMS11 = 0x6D730011;
constexpr UInt32 kFormatMS31 = 0x6D730031;
constexpr UInt32 kFormatMP1 = 0x2E6D7031, kFormatMP2 = 0x2E6D7032, kFormatMP3 = 0x2E6D7033;
constexpr UInt16 kTagExtensible = 0xFFFE;
constexpr UInt32 kPropertyTrackCount = 0x61746374; // 'atct'
// The largest length that still fits 32 bits together with the 8-byte chunk header: 0xFFFFFFF7 + 8
// = 0xFFFFFFFF. ReadWAVEHeader stops at a longer one unless it is the placeholder of a data chunk.
constexpr UInt32 kMaxChunkLength = 0xFFFFFFF7u;

// The last 14 bytes of the sub-format of an extensible format chunk.
const UInt8 kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Gives 0 for a tag not known here. Tags 1 and 3 share one format ID, so the caller must carry the
// float distinction beside it.
UInt32 FormatIDForTag(UInt16 tag)
{
    switch (tag) {
    case 1:
    case 3: return kAudioFormatLinearPCM;
    case 2: return kFormatMS2;
    case 6: return kAudioFormatALaw;
    case 7: return kAudioFormatULaw;
    case 0x11: return kFormatMS11;
    case 0x31: return kFormatMS31;
    case 0x55: return kFormatMP3;
    default: return 0;
    }
}

// The way back, for the formats a header can be written in. The MPEG formats have no case, so
// BuildFormatChunk fails for them; tag is left as it was on failure.
OSStatus TagForFormat(const AudioStreamBasicDescription& f, UInt16& tag)
{
    switch (f.mFormatID) {
    case kAudioFormatALaw: tag = 6; return 0;
    case kAudioFormatLinearPCM: tag = (f.mFormatFlags & kAudioFormatFlagIsFloat) ? 3 : 1; return 0;
    case kFormatMS2: tag = 2; return 0;
    case kFormatMS11: tag = 0x11; return 0;
    case kFormatMS31: tag = 0x31; return 0;
    case kAudioFormatULaw: tag = 7; return 0;
    default: return kAudioFileUnsupportedDataFormatError;
    }
}

// The bits of the main speaker group and the three extra stereo pairs.
UInt32 TrackCountOfMask(UInt32 mask)
{
    // The low 18 bits together count as one track, and a pair counts only with both of its bits:
    // 0x180003F has six main bits and the pair at bit 23, which gives 2.
    UInt32 count = (mask & 0x3FFFF) != 0 ? 1 : 0;
    for (UInt32 pair : {23u, 25u, 29u})
        if (((mask >> pair) & 3) == 3)
            ++count;
    return count;
}

UInt32 CountBits(UInt32 v)
{
    UInt32 n = 0;
    // v & (v - 1) clears the lowest set bit, so the loop runs once for each speaker: 0x3F takes
    // six rounds.
    for (; v != 0; v &= v - 1)
        ++n;
    return n;
}

// The description of the fields of a format chunk (part of the format step).
OSStatus DescribeFormat(UInt16 tag, UInt32 channels, UInt32 rate, UInt32 bits, UInt32 blockAlign,
                        UInt32 samplesPerBlock, bool isFloat, const void* cookie, UInt32 cookieSize,
                        AudioStreamBasicDescription& f)
{
    std::memset(&f, 0, sizeof f);
    f.mFormatID = FormatIDForTag(tag);
    // MP3 is refused because the chunk fields do not describe its frames; ReadWAVEHeader takes the
    // description from the frame headers instead.
    if (f.mFormatID == 0 || f.mFormatID == kFormatMP3)
        return kAudioFileUnsupportedDataFormatError;
    // A rate whose upper half is all ones is treated as a 16-bit value that was sign-extended:
    // 0xFFFFAC44 becomes 0xAC44, which is 44100.
    if ((rate & 0xFFFF0000u) == 0xFFFF0000u)
        rate &= 0xFFFF;
    f.mSampleRate = rate;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    if (f.mFormatID == kAudioFormatLinearPCM) {
        if (bits == 0 || bits > 64)
            return kAudioFileUnsupportedDataFormatError;
        // Samples take whole bytes: 12 bits occupy 2 and 20 bits occupy 3.
        UInt32 bytes = (bits + 7) / 8;
        // WAVE stores 8-bit samples unsigned, hence no signed flag. Widths that do not fill their
        // bytes are marked as aligned high.
        if (bits == 8)
            f.mFormatFlags = kAudioFormatFlagIsPacked;
        else if ((bits & 7) != 0)
            f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsAlignedHigh;
        else if (isFloat)
            f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
        else
            f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
        // Float samples exist only at 32 and 64 bits, so a float tag with 16 or 20 bits is refused
        // although flags were chosen above.
        if (isFloat && bits != 32 && bits != 64)
            return kAudioFileUnsupportedDataFormatError;
        UInt64 frame = UInt64(channels) * bytes;
        if (frame > 0xFFFFFFFFu)
            return kAudioFileUnsupportedDataFormatError;
        // A PCM packet is one frame: 16-bit stereo gives 4 bytes for both.
        f.mBytesPerFrame = f.mBytesPerPacket = UInt32(frame);
        f.mFramesPerPacket = 1;
        return 0;
    }
    if (f.mFormatID == kAudioFormatULaw || f.mFormatID == kAudioFormatALaw)
        return CompleteStreamDescription(f, cookie, cookieSize);
    // Block codecs: one block is one packet of the given samples per block.
    f.mBytesPerPacket = blockAlign;
    f.mFramesPerPacket = samplesPerBlock;
    f.mBitsPerChannel = 0;
    // A zero in either field would leave packets without a size or a duration, so the format is
    // refused.
    return blockAlign != 0 && samplesPerBlock != 0 ? 0 : kAudioFileUnsupportedDataFormatError;
}

PlStringRef NewLatin1String(const UInt8* bytes, size_t length)
{
    // An empty text gives null instead of an empty string. Otherwise the caller owns the result
    // and must release it or hand it on.
    if (length == 0)
        return nullptr;
    return PlStringCreateWithBytes(nullptr, bytes, PlIndex(length), kPlStringEncodingWindowsLatin1, false);
}

// The text of a terminated field bounded by its length.
size_t BoundedTextLength(const UInt8* bytes, size_t length)
{
    // A field without a zero byte is text to its end, so a writer that leaves out the terminator
    // is read too.
    const void* zero = std::memchr(bytes, 0, length);
    return zero != nullptr ? size_t(static_cast<const UInt8*>(zero) - bytes) : length;
}

} // namespace

OSStatus WaveFormatToStreamDescription(const UInt8* chunk, UInt32 size, UInt32 cookieSize, const void* cookie,
                                       bool trackSelected, AudioStreamBasicDescription& out)
{
    // chunk points at the 8-byte chunk header, so 24 bytes are the least that hold the 16 fixed
    // format bytes. The stated length is then cut to what the buffer holds, and the later field
    // tests use the cut value.
    if (chunk == nullptr || size < 24)
        return kAudioFileInvalidFileError;
    UInt32 length = std::min<UInt32>(GetLE32(chunk + 4), size - 8);
    const UInt8* d = chunk + 8;
    UInt16 tag = GetLE16(d);
    UInt32 channels = GetLE16(d + 2);
    UInt32 blockAlign = GetLE16(d + 12);
    UInt32 bits = GetLE16(d + 14);
    // Chunks of 16 or 18 bytes end before this field, which the block codecs need.
    UInt32 samplesPerBlock = length >= 20 ? GetLE16(d + 18) : 0;
    UInt32 mask = 0;
    if (tag == kTagExtensible) {
        if (length < 40)
            return kAudioFileUnsupportedDataFormatError;
        mask = GetLE32(d + 20);
        // The real tag is the first two bytes of the sub-format and counts only when the other 14
        // match. Otherwise it becomes 0, which FormatIDForTag does not know.
        tag = std::memcmp(d + 26, kSubFormatTail, 14) == 0 ? GetLE16(d + 24) : 0;
        // The signed test refuses an empty mask as well as one with bit 31 set. With 8 channels
        // and mask 0x180003F there are two tracks: a selected one gets 2 channels, the main one 8
        // - 2 = 6.
        if (SInt32(mask) >= 1 && CountBits(mask) == channels) {
            UInt32 tracks = TrackCountOfMask(mask);
            if (tracks >= 1 && 2 * (tracks - 1) < channels)
                channels = trackSelected ? 2 : channels - 2 * (tracks - 1);
        }
    }
    return DescribeFormat(tag, channels, GetLE32(d + 4), bits, blockAlign, samplesPerBlock, tag == 3, cookie,
                          cookieSize, out);
}

// ---------------------------------------------------------------------------

WAVEAudioFile::WAVEAudioFile() : ChunkyAudioFile(kAudioFileWAVEType, kRIFF, kData, 12, 8, false) {}

bool WAVEAudioFile::IsDataFormatSupported(const AudioStreamBasicDescription& f)
{
    switch (f.mFormatID) {
    case kFormatMS2:
    case kFormatMS11:
    case kFormatMS31:
    case kAudioFormatULaw:
    case kAudioFormatALaw:
    case kFormatMP1:
    case kFormatMP2:
    case kFormatMP3:
    case kFormatAC3: return true;
    case kAudioFormatLinearPCM: {
        UInt32 flags = f.mFormatFlags;
        // Byte order and alignment mean nothing for one-byte samples, so those two flags are
        // ignored; a signed flag still fails the comparison.
        if (f.mBitsPerChannel == 8 &&
            (flags & ~UInt32(kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsAlignedHigh)) == kAudioFormatFlagIsPacked)
            return true;
        // 9 is float and packed, 12 signed and packed, 20 signed and aligned high: the sets
        // DescribeFormat builds for wider samples. None has the big-endian flag, as the samples of
        // a WAVE file are little-endian.
        return flags == 9 || flags == 12 || flags == 20;
    }
    default: return false;
    }
}

OSStatus WAVEAudioFile::CheckWriteRange(SInt64 end, SInt64, UInt32)
{
    // The length fields in the header are 32 bits wide, so a write may end at 0xFFFFFFFF at the
    // latest.
    return end > SInt64(0xFFFFFFFFu) ? kAudioFileDoesNotAllow64BitDataSizeError : 0;
}

SInt64 WAVEAudioFile::GetNumBytes()
{
    // mAudioDataByteCount covers all channels of the file. While one track is delivered its share
    // is reported: 800 bytes with 6 of 8 channels give 600.
    if (mFileChannels != 0 && mDataFormat.mChannelsPerFrame < mFileChannels)
        return SaturatingCast<SInt64>(double(mAudioDataByteCount) * (double(mDataFormat.mChannelsPerFrame) / mFileChannels));
    return mAudioDataByteCount;
}

OSStatus WAVEAudioFile::Create(PlURLRef url, const AudioStreamBasicDescription& format)
{
    // Fewer formats can be created than read: the block codecs and MPEG audio that
    // IsDataFormatSupported accepts are refused here.
    if (format.mFormatID != kAudioFormatALaw && format.mFormatID != kAudioFormatLinearPCM &&
        format.mFormatID != kAudioFormatULaw)
        return kAudioFileUnsupportedDataFormatError;
    OSStatus status = AudioFileObject::Create(url, format);
    if (status != 0)
        return status;
    // Parsing the header just written fills mChunks, where the later chunk edits and size updates
    // look up their records.
    status = WriteWAVEHeader();
    return status != 0 ? status : ReadWAVEHeader();
}

OSStatus WAVEAudioFile::InitializeDataSource(const AudioStreamBasicDescription& format, UInt32)
{
    if (format.mFormatID != kAudioFormatALaw && format.mFormatID != kAudioFormatLinearPCM &&
        format.mFormatID != kAudioFormatULaw)
        return kAudioFileUnsupportedDataFormatError;
    // The header is built from mDataFormat, not from the argument, so mDataFormat has to hold the
    // format before this call.
    OSStatus status = WriteWAVEHeader();
    return status != 0 ? status : ReadWAVEHeader();
}

OSStatus WAVEAudioFile::OpenFromDataSource()
{
    return ReadWAVEHeader();
}

// Builds the body of the format chunk without its 8-byte header. The size follows from format and
// mask: 16 bytes for integer PCM, 18 for the other tags, and 40 for any of them once mChannelMask
// is set.
OSStatus WAVEAudioFile::BuildFormatChunk(const AudioStreamBasicDescription& f, std::vector<UInt8>& out)
{
    UInt16 tag = 0;
    OSStatus status = TagForFormat(f, tag);
    if (status != 0)
        return status;
    bool extensible = mChannelMask != 0;
    // Every tag but integer PCM carries the extra-size field (0 here).
    out.assign(extensible ? 40 : tag == 1 ? 16 : 18, 0);
    UInt8* d = out.data();
    // Converting a double outside the 32-bit range is undefined, and NaN fails both comparisons,
    // so such rates are written as 0.
    UInt32 rate = f.mSampleRate >= 0.0 && f.mSampleRate < 4294967296.0 ? UInt32(f.mSampleRate) : 0;
    PutLE16(d, extensible ? kTagExtensible : tag);
    PutLE16(d + 2, f.mChannelsPerFrame);
    PutLE32(d + 4, rate);
    // The average bytes per second: 44100 Hz with 4-byte packets of one frame gives 176400. The
    // product is formed in 64 bits and then capped to the field.
    UInt64 average = f.mFramesPerPacket == 0 ? 0 : UInt64(rate) * f.mBytesPerPacket / f.mFramesPerPacket;
    PutLE32(d + 8, UInt32(std::min<UInt64>(average, 0xFFFFFFFFu)));
    PutLE16(d + 12, f.mBytesPerPacket);
    PutLE16(d + 14, f.mBitsPerChannel);
    if (extensible) {
        // The number of extension bytes that follow this field, 40 - 18.
        PutLE16(d + 16, 22);
        PutLE16(d + 18, f.mBitsPerChannel);
        PutLE32(d + 20, mChannelMask);
        PutLE16(d + 24, tag);
        std::memcpy(d + 26, kSubFormatTail, 14);
    }
    return 0;
}

// True for a format chunk whose data is not integer PCM (by its tag, or the
// extensible form's sub-format tag).
bool WAVEAudioFile::NeedsFactChunk(const std::vector<UInt8>& fmt)
{
    if (fmt.size() < 16)
        return false;
    UInt32 tag = GetLE16(fmt.data());
    // An extensible chunk has 0xFFFE in its first field, so the sub-format tag at 24 decides;
    // integer PCM in that form needs no frame count either.
    if (tag == kTagExtensible && fmt.size() >= 26)
        tag = GetLE16(fmt.data() + 24);
    return tag != 1;
}

// Writes the header of an empty file in a fixed order: RIFF and format, the frame count if needed,
// the optional filler, then the data header. The length of the audio starts at 0 and is filled in
// by UpdateSizes.
OSStatus WAVEAudioFile::WriteWAVEHeader()
{
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    std::vector<UInt8> fmt;
    OSStatus status = BuildFormatChunk(mDataFormat, fmt);
    if (status != 0)
        return status;
    UInt32 fmtLength = UInt32(fmt.size());
    // Data other than integer PCM is followed by a "fact" chunk with the
    // frame count, which the size updates keep current.
    const UInt32 factBytes = NeedsFactChunk(fmt) ? 12 : 0;
    bool filler = GetPageAlignAudio();
    // Sized so that the audio starts at byte 4096. With a 16-byte format chunk and no "fact" the
    // filler holds 4044, and 12 + 24 + 8 + 4044 + 8 = 4096.
    UInt32 fillerLength = filler ? 4068 - 8 - fmtLength - factBytes : 0;
    // Counts everything behind the first 8 bytes up to the end of the data header: 36 for plain
    // PCM whose audio starts at 44, 4088 with the filler.
    UInt32 riffLength = (filler ? 28 + fmtLength + fillerLength : 20 + fmtLength) + factBytes;
    // The vector starts zeroed, so the frame count of the "fact" chunk, which is not set below,
    // stays 0 until the first size update.
    std::vector<UInt8> head(12 + 8 + fmtLength + factBytes);
    PutBE32(head.data(), kRIFF);
    PutLE32(head.data() + 4, riffLength);
    PutBE32(head.data() + 8, kWAVE);
    PutBE32(head.data() + 12, kFmt);
    PutLE32(head.data() + 16, fmtLength);
    std::memcpy(head.data() + 20, fmt.data(), fmtLength);
    if (factBytes != 0) {
        PutBE32(head.data() + 20 + fmtLength, kFact);
        PutLE32(head.data() + 24 + fmtLength, 4);
    }
    status = WriteBytesAt(0, UInt32(head.size()), head.data());
    if (status != 0)
        return status;
    SInt64 at = SInt64(head.size());
    if (filler) {
        UInt8 fh[8];
        PutBE32(fh, kChunkFiller);
        PutLE32(fh + 4, fillerLength);
        status = WriteBytesAt(at, 8, fh);
        if (status != 0)
            return status;
        at += 8 + fillerLength;
        // Only the filler's header is written. Growing the file makes room for its body, and the
        // data header then goes at the new end.
        status = mDataSource->SetSize(at);
        if (status != 0)
            return status;
    }
    UInt8 dh[8];
    PutBE32(dh, kData);
    PutLE32(dh + 4, 0);
    status = WriteBytesAt(at, 8, dh);
    if (status != 0)
        return status;
    mDataOffset = at + 8;
    // The same value ReadWAVEHeader gives a file whose data chunk is the last one, as it is here.
    mIsOptimized = 1;
    return 0;
}

OSStatus WAVEAudioFile::FormatStep(SInt64 offset, UInt32 length, UInt16& outTag)
{
    // The fixed fields, the extension and the extensible part: at most 48
    // bytes with the header, never more than the chunk holds.
    if (length < 16)
        return kAudioFileInvalidFileError;
    // The read includes the chunk header, so the fields of the body begin 8 bytes into
    // mFormatChunk.
    UInt32 want = 8 + std::min<UInt32>(length, 40);
    mFormatChunk.assign(want, 0);
    OSStatus status = ReadBytesAt(offset, want, mFormatChunk.data());
    if (status != 0)
        return status;
    const UInt8* d = mFormatChunk.data() + 8;
    UInt16 tag = GetLE16(d);
    UInt32 channels = GetLE16(d + 2);
    UInt32 rate = GetLE32(d + 4);
    UInt32 blockAlign = GetLE16(d + 12);
    UInt32 bits = GetLE16(d + 14);
    UInt32 samplesPerBlock = length >= 20 ? GetLE16(d + 18) : 0;
    // These are set afresh for each format chunk, so nothing from a header parsed earlier, such as
    // its mask, carries over.
    mFileChannels = channels;
    mFileBlockAlign = blockAlign;
    mChannelMask = 0;
    mTrackCount = 1;
    mHasCookie = false;
    if (tag == kTagExtensible) {
        if (length < 40)
            return kAudioFileUnsupportedDataFormatError;
        mChannelMask = GetLE32(d + 20);
        tag = std::memcmp(d + 26, kSubFormatTail, 14) == 0 ? GetLE16(d + 24) : 0;
        // A mask that names more or fewer speakers than the file has
        // channels says nothing usable about them: the channels are taken
        // as unlabelled, as in a file without a mask.
        if (SInt32(mChannelMask) >= 1 && CountBits(mChannelMask) != channels) {
            OV_LOG(kLogLevelWarning, 0, "WAVE file: channel mask 0x%X names %u speakers for %u channels; ignored",
                   unsigned(mChannelMask), unsigned(CountBits(mChannelMask)), unsigned(channels));
            mChannelMask = 0;
        }
        mTrackCount = TrackCountOfMask(mChannelMask);
    } else if ((tag == 2 || tag == 0x11) && length > 14) {
        // For these two codecs the format chunk itself serves as the cookie; the flag lets
        // GetMagicCookieData wrap it.
        mHasCookie = true;
    }
    outTag = tag;
    mFloatTag = tag == 3;
    // The tag alone does not describe MPEG audio, so the format is left alone here and
    // ReadWAVEHeader sets it after looking at the frames.
    if (tag == 0x50 || tag == 0x55)
        return 0;

    // The channels of the delivered track. The split that the mask describes
    // must fit the file's frames: every extra pair takes two of the file's
    // channels and the main group keeps at least one; otherwise the file reads
    // as one track of all its channels.
    UInt32 bytesPerSample = (bits + 7) / 8;
    if (SInt32(mChannelMask) < 1) {
        mTrackCount = 1;
    } else if (mTrackCount != 1) {
        // Eight 16-bit channels in 16-byte frames with one extra pair fit: 2 < 8 and 8 * 2 <= 16.
        // ReadPackets copies by this split, so a frame too small for its channels must not get
        // one.
        bool fits = mTrackCount >= 2 && 2 * UInt64(mTrackCount - 1) < channels &&
                    UInt64(channels) * bytesPerSample <= blockAlign && bytesPerSample != 0;
        if (!fits)
            mTrackCount = 1;
    }
    UInt32 described = channels;
    // In that example track 0 is described with 6 channels and the other track with 2.
    if (SInt32(mChannelMask) >= 1 && mTrackCount != 1)
        described = mSelectedTrack != 0 ? 2 : channels - 2 * (mTrackCount - 1);

    std::vector<UInt8> cookie;
    if (mHasCookie) {
        UInt32 cookieSize = 0, writable = 0;
        cookie.resize(0);
        // Looks the format chunk up by its record, so ReadWAVEHeader must have added that record
        // to mChunks before it calls this step.
        if (GetMagicCookieDataSize(&cookieSize, &writable) == 0 && cookieSize != 0) {
            cookie.resize(cookieSize);
            if (GetMagicCookieData(&cookieSize, cookie.data()) != 0)
                cookie.clear();
        }
    }
    AudioStreamBasicDescription f;
    status = DescribeFormat(tag, described, rate, bits, blockAlign, samplesPerBlock, mFloatTag,
                            cookie.empty() ? nullptr : cookie.data(), UInt32(cookie.size()), f);
    if (status != 0)
        return kAudioFileUnsupportedDataFormatError;
    if (!IsDataFormatValid(f) || !IsDataFormatSupported(f))
        return kAudioFileUnsupportedDataFormatError;
    SetMaximumPacketSize(f.mBytesPerPacket);
    status = SetDataFormat(f);
    if (status != 0)
        return status;
    // The share of the file's audio bytes that belongs to the delivered track, 0.75 for 6 channels
    // of 8.
    if (mFileChannels != 0)
        mByteRatio = double(f.mChannelsPerFrame) / mFileChannels;
    return 0;
}

OSStatus WAVEAudioFile::ReadWAVEHeader()
{
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    // The walk appends to mChunks and sets the offsets only when it meets a data chunk, so the
    // results of an earlier pass have to go first.
    mDataOffset = 0;
    mAudioDataByteCount = 0;
    mChunks.clear();
    mIsRF64 = false;
    SInt64 fileSize = 0;
    OSStatus status = mDataSource->GetSize(fileSize);
    if (status != 0)
        return status;

    // A leading ID3v2 tag or ID3v1 block is skipped.
    SInt64 start = 0;
    UInt8 head[12];
    UInt32 got = 0;
    status = ReadBytesAt(0, 12, head, &got);
    // A file shorter than 12 bytes is not a read error at this point: got tells how much came, and
    // the tests below decide on that.
    if (status != 0 && status != kAudioFileEndOfFileError)
        return status;
    // The four size bytes carry 7 bits each and leave out the 10-byte header: 00 00 02 01 is 2 *
    // 128 + 1 = 257, so the RIFF header is looked for at 267.
    if (got >= 10 && std::memcmp(head, "ID3", 3) == 0)
        start = 10 + ((SInt64(head[6] & 0x7F) << 21) | (SInt64(head[7] & 0x7F) << 14) | (SInt64(head[8] & 0x7F) << 7) |
                      SInt64(head[9] & 0x7F));
    else if (got >= 3 && std::memcmp(head, "TAG", 3) == 0)
        start = 128;

    status = ReadBytesAt(start, 12, head, &got);
    if (status != 0 && status != kAudioFileEndOfFileError)
        return status;
    if (got < 12)
        return kAudioFileInvalidFileError;
    UInt32 type = GetBE32(head);
    if (type != kRIFF && type != kRF64)
        return kAudioFileInvalidFileError;
    if (type == kRF64) {
        UInt8 next[8];
        status = ReadBytesAt(start + 12, 8, next, &got);
        if (status != 0 && status != kAudioFileEndOfFileError)
            return status;
        if (got < 8)
            return kAudioFileInvalidFileError;
        // The 64-bit sizes come from "ds64", so the file is treated as RF64 only when that chunk
        // comes first.
        mIsRF64 = GetBE32(next) == kDS64;
    }
    if (GetBE32(head + 8) != kWAVE)
        return kAudioFileUnspecifiedError;
    UInt32 riffLength = GetLE32(head + 4);
    // Record 0 stands for the container itself, its size counted with the 8 header bytes and
    // capped at 32 bits. The searches for LIST chunks therefore start at index 1.
    mChunks.push_back(ChunkRecord{type, type == kRF64 ? 0xFFFFFFFFu : UInt32(std::min<UInt64>(UInt64(riffLength) + 8, 0xFFFFFFFFu)), start});

    SInt64 position = start + 12;
    if (position >= fileSize)
        return kAudioFileInvalidFileError;
    bool foundData = false;
    bool lastWasData = false;
    bool reachedEnd = false;
    UInt16 formatTag = 0;
    bool haveFormat = false;
    for (;;) {
        UInt8 ch[8];
        status = ReadBytesAt(position, 8, ch, &got);
        if (status != 0 && status != kAudioFileEndOfFileError)
            return status;
        // Fewer than 8 bytes cannot be a chunk header, so a few stray bytes at the end of the file
        // end the walk without an error.
        if (got < 8) {
            reachedEnd = true;
            break;
        }
        UInt32 chunkType = GetBE32(ch);
        UInt32 length = GetLE32(ch + 4);
        // Taken as an empty chunk, eight zero bytes would let the walk creep through zeroed space,
        // adding a record every 8 bytes.
        if (chunkType == 0 && length == 0)
            break;
        lastWasData = false;
        // Kept in 64 bits because the data size of an RF64 file may exceed the 32-bit length
        // field.
        UInt64 extent = length;
        bool rf64Data = mIsRF64 && chunkType == kData && length == 0xFFFFFFFFu;
        if (rf64Data)
            extent = mRF64DataSize;
        else if (length > kMaxChunkLength && !(chunkType == kData && length == 0xFFFFFFFFu))
            break;
        if (chunkType == kDS64) {
            UInt8 ds[36];
            // 36 bytes are the chunk header and 28 fixed bytes: RIFF size, data size and sample
            // count in 64 bits each, and the table length in 32. They have to be read before the
            // data chunk is met, whose extent comes from them.
            if (length < 28 || ReadBytesAt(position, 36, ds) != 0)
                break;
            mRF64RiffSize = GetLE64(ds + 8);
            mRF64DataSize = GetLE64(ds + 16);
            mRF64SampleCount = GetLE64(ds + 24);
            mRF64TableLength = GetLE32(ds + 32);
            // With only record 0 in the list this is the first chunk, and the real size of the
            // container replaces the placeholder recorded above.
            if (mIsRF64 && chunkType == kDS64 && mChunks.size() == 1)
                mChunks[0].mSize = UInt32(std::min<UInt64>(mRF64RiffSize + 8, 0xFFFFFFFFu));
        }
        // The "ds64" size also wins when the chunk's own 32-bit length is not the placeholder.
        if (mIsRF64 && chunkType == kData)
            extent = mRF64DataSize;
        // A writer that cannot seek back (ffmpeg to a pipe) leaves the data
        // length at its placeholder: 0xFFFFFFFF in a RIFF file, or in an
        // RF64 file a "ds64" of zeros (no RIFF size either). The audio then
        // runs to the end of the file, in whole packets.
        const bool unknownLength = chunkType == kData && length == 0xFFFFFFFFu &&
                                   (!mIsRF64 || (mRF64DataSize == 0 && mRF64RiffSize == 0));
        UInt64 end = UInt64(position) + 8 + extent;
        if (unknownLength) {
            const UInt32 bpp = mDataFormat.mBytesPerPacket;
            // What is left of the file less the chunk header, never below zero: a 1047-byte file
            // with the chunk at 36 leaves 1003, and 4-byte packets cut that to 1000. If no format
            // was read yet there is no packet size and no rounding.
            extent = UInt64(fileSize - position) - std::min<UInt64>(8, UInt64(fileSize - position));
            if (bpp != 0)
                extent -= extent % bpp;
        } else if (end > UInt64(fileSize)) {
            // A chunk that runs past the end of the file stops the walk. The exception is audio in
            // a file that cannot be written, which is shortened to the whole packets present.
            if (CanWriteFile() || chunkType != kData)
                break;
            UInt32 bpp = mDataFormat.mBytesPerPacket;
            UInt64 remaining = UInt64(fileSize - position);
            // Not even one packet follows the chunk header, so the data chunk is not recorded.
            if (remaining < UInt64(bpp) + 8)
                break;
            extent = remaining - 8;
            if (bpp != 0)
                extent -= extent % bpp;
        }
        // The recorded size includes the chunk header and is capped at 32 bits; the true length of
        // long audio is in mAudioDataByteCount.
        mChunks.push_back(ChunkRecord{chunkType, UInt32(std::min<UInt64>(extent + 8, 0xFFFFFFFFu)), position});
        if (chunkType == kData) {
            mDataOffset = position + 8;
            mAudioDataByteCount = SInt64(extent);
            foundData = true;
            lastWasData = true;
        } else if (chunkType == kFmt) {
            status = FormatStep(position, length, formatTag);
            if (status != 0)
                return status;
            haveFormat = true;
        }
        // An odd-length chunk is followed by a pad byte its length does not count: after a 5-byte
        // body the next header is at position + 14.
        UInt64 next = UInt64(position) + 8 + Padded(extent);
        if (next >= UInt64(fileSize)) {
            reachedEnd = true;
            break;
        }
        position = SInt64(next);
    }
    if (!haveFormat && foundData)
        return kAudioFileInvalidFileError;
    if (haveFormat && formatTag == 1 && foundData)
        ProbeAC3InPCM();
    if ((formatTag == 0x50 || formatTag == 0x55) && haveFormat && foundData) {
        // MPEG audio: the first frame header describes the stream, and the
        // frames of about a second behind it must be valid too.
        UInt8 bytes[4];
        status = ReadBytesAt(mDataOffset, 4, bytes);
        if (status != 0 && status != kAudioFileEndOfFileError)
            return status;
        MPEGAudioHeaderRecord first;
        ReadMPEGAudioHeader(bytes, status == 0 ? 4 : 0, first);
        if (!first.mValid || first.mInfo.mFrameSize == 0)
            return kAudioFileInvalidFileError;
        const UInt32 frameSize = first.mInfo.mFrameSize;
        // The number of frames in about a second: 44100 / 1152 gives 38 after truncation.
        UInt32 more = UInt32(first.mInfo.mFormat.mSampleRate / first.mInfo.mFormat.mFramesPerPacket);
        SInt64 at = mDataOffset;
        UInt32 length = frameSize;
        for (UInt32 i = 0; i < more; ++i) {
            // Each header is looked for where the size of the previous frame puts it, so frames of
            // differing length are followed too.
            at += length;
            status = ReadBytesAt(at, 4, bytes);
            // Audio that ends before all of these headers were seen is refused.
            if (status == kAudioFileEndOfFileError)
                return kAudioFileInvalidFileError;
            if (status != 0)
                return status;
            MPEGAudioHeaderRecord next;
            ReadMPEGAudioHeader(bytes, 4, next);
            if (!next.mValid || next.mInfo.mFrameSize == 0)
                return kAudioFileInvalidFileError;
            length = next.mInfo.mFrameSize;
        }
        AudioStreamBasicDescription f = first.mInfo.mFormat;
        // The size of the first frame stands for every packet: with 417 bytes, 41700 bytes of
        // audio count as 100 packets.
        f.mBytesPerPacket = frameSize;
        status = SetDataFormat(f);
        if (status != 0)
            return status;
        SetMaximumPacketSize(frameSize);
        mPacketCount = mAudioDataByteCount / frameSize;
        if (mFileChannels != 0)
            mByteRatio = double(f.mChannelsPerFrame) / mFileChannels;
    }
    if (mDataFormat.mBytesPerPacket != 0)
        mPacketCount = mAudioDataByteCount / mDataFormat.mBytesPerPacket;
    // Only a data chunk that was the last one met counts as optimized.
    mIsOptimized = lastWasData ? 1 : 0;
    // Without a data chunk there is no place for the audio: a writable file
    // whose walk stopped early would otherwise take its header as the audio.
    if (!foundData || !haveFormat)
        return kAudioFileInvalidFileError;
    (void)reachedEnd;
    return 0;
}

OSStatus WAVEAudioFile::UpdateDataFormat(const AudioStreamBasicDescription& format)
{
    return RewriteFormatChunk(format);
}

// Writes mDataFormat and mChannelMask back into the format chunk. SetChannelLayout uses this with
// the format unchanged after it has set a new mask.
OSStatus WAVEAudioFile::RewriteFormatChunk(const AudioStreamBasicDescription& format)
{
    OSStatus status = SetDataFormat(format);
    if (status != 0)
        return status;
    std::vector<UInt8> fmt;
    status = BuildFormatChunk(mDataFormat, fmt);
    if (status != 0)
        return status;
    ChunkRecord* record = FindChunk(kFmt, 0);
    if (record == nullptr)
        return kAudioFileInvalidFileError;
    // Worked out before ReplaceChunk, while the record still tells the old size. Giving a 16-byte
    // PCM chunk a speaker mask makes it 40 bytes, so that change is not in place.
    bool inPlace = record->mSize == fmt.size() + 8;
    status = ReplaceChunk(kFmt, 0, UInt32(fmt.size()), fmt.data());
    if (status != 0)
        return status;
    // The chunk now describes these values, so the copies kept from the last parse have to follow.
    mFileChannels = mDataFormat.mChannelsPerFrame;
    mFileBlockAlign = mDataFormat.mBytesPerPacket;
    if (inPlace && mChannelMask != 0 && mIsOptimized == 0)
        return Optimize();
    return 0;
}

OSStatus WAVEAudioFile::UpdateSizes()
{
    size_t listIndex = 0;
    ChunkRecord* record = FindChunk(kData, 0, &listIndex);
    // Without a data chunk there is nothing to bring up to date, and that is not an error.
    if (record == nullptr)
        return 0;
    SInt64 n = mAudioDataByteCount;
    ChunkRecord* fact = FindChunk(kFact, 0);
    // The record must cover the 4-byte count behind its header, and the packet size is a divisor.
    // 4000 bytes in 2-byte packets of one frame make 2000 frames.
    if (fact != nullptr && fact->mSize >= 12 && mDataFormat.mBytesPerPacket != 0) {
        const UInt64 frames = UInt64(n) / mDataFormat.mBytesPerPacket * mDataFormat.mFramesPerPacket;
        UInt8 v[4];
        PutLE32(v, UInt32(std::min<UInt64>(frames, 0xFFFFFFFFu)));
        OSStatus factStatus = WriteBytesAt(fact->mOffset + 8, 4, v);
        if (factStatus != 0)
            return factStatus;
    }
    // The old length has to be taken from the record before it is overwritten below: 4000 recorded
    // with n = 3000 gives d = 1000, the amount by which the file is shortened. Audio that grew
    // gives 0.
    SInt64 current = SInt64(record->mSize) - 8;
    SInt64 d = n < current ? current - n : 0;
    record->mSize = UInt32(std::min<SInt64>(n + 8, 0xFFFFFFFF));
    UInt32 written = 0;
    OSStatus status;
    ChunkRecord* ds64 = mIsRF64 ? FindChunk(kDS64, 0) : nullptr;
    if (ds64 != nullptr) {
        // An RF64 file keeps its 32-bit lengths at 0xFFFFFFFF; the sizes
        // live in "ds64", which readers take instead.
        mRF64DataSize = UInt64(n);
        UInt8 v[8];
        // Low byte first, at the offset where ReadWAVEHeader reads the data size.
        for (int i = 0; i < 8; ++i)
            v[i] = UInt8(UInt64(n) >> (8 * i));
        status = WriteBytesAt(ds64->mOffset + 16, 8, v);
    } else {
        status = WriteChunkHeader(*record, &written);
    }
    if (status != 0)
        return status;
    if (d > 0) {
        ShiftChunksDown(listIndex, d);
        SInt64 size = 0;
        status = mDataSource->GetSize(size);
        if (status != 0)
            return status;
        // A source that cannot change its size keeps its old end, and the container size written
        // below follows that real size.
        if (mDataSource->CanSetSize()) {
            status = mDataSource->SetSize(size - d);
            if (status != 0)
                return status;
        }
    }
    SInt64 size = 0;
    // Asked again because the file may just have been shortened.
    status = mDataSource->GetSize(size);
    if (status != 0)
        return status;
    if (ds64 != nullptr) {
        UInt8 v[8];
        // The RF64 container size leaves out its own 8 header bytes and whatever lies before the
        // container.
        for (int i = 0; i < 8; ++i)
            v[i] = UInt8(UInt64(size - 8 - mChunks[0].mOffset) >> (8 * i));
        return WriteBytesAt(ds64->mOffset + 8, 8, v);
    }
    UInt8 length[4];
    PutLE32(length, UInt32(size - 8));
    status = WriteBytesAt(mChunks.empty() ? 4 : mChunks[0].mOffset + 4, 4, length);
    if (status == 0 && !mChunks.empty())
        mChunks[0].mSize = UInt32(std::min<SInt64>(size, 0xFFFFFFFF));
    return status;
}

OSStatus WAVEAudioFile::ReadPackets(bool useCache, UInt32* outNumBytes, AudioStreamPacketDescription* descriptions,
                                    SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    // Only PCM with several tracks needs its frames taken apart; everything else is read as it
    // lies in the file.
    if (mTrackCount == 1 || mDataFormat.mFormatID != kAudioFormatLinearPCM)
        return AudioFileObject::ReadPackets(useCache, outNumBytes, descriptions, startPacket, ioNumPackets, buffer);
    if (buffer == nullptr || ioNumPackets == nullptr || *ioNumPackets == 0)
        return kAudioFileParamError;
    if (startPacket < 0)
        return kAudioFilePositionError;
    // bpp is one frame of the selected track, frame one frame of the file with all its channels.
    // The caller's buffer has to hold *ioNumPackets times bpp bytes.
    UInt32 bpp = mDataFormat.mBytesPerPacket;
    UInt32 frame = mFileBlockAlign;
    // Checked when the format chunk was read; kept here as the copy's bound.
    if (frame == 0 || UInt64(mTrackOffset) + bpp > frame)
        return kAudioFileInvalidFileError;
    UInt64 framesInFile = UInt64(mAudioDataByteCount) / frame;
    // A start at or past the end is not an error: it gives no packets and success.
    if (UInt64(startPacket) >= framesInFile) {
        *ioNumPackets = 0;
        if (outNumBytes != nullptr)
            *outNumBytes = 0;
        return 0;
    }
    // The last limit keeps count * frame within the 32-bit size that is passed to ReadBytes.
    UInt64 count = std::min<UInt64>({*ioNumPackets, framesInFile - UInt64(startPacket), 0xFFFFFFFFu / frame});
    size_t need = size_t(count) * frame;
    // The staging buffer grows to the largest request so far and is reused by later reads.
    if (mStaging.size() < need)
        mStaging.resize(need);
    UInt32 got = 0;
    OSStatus status = mDataSource->ReadBytes(kPosFromStart | (useCache ? 0 : kPosNoCache),
                                             mDataOffset + startPacket * SInt64(frame), UInt32(need), mStaging.data(),
                                             &got);
    if (status != 0 && status != kAudioFileEndOfFileError)
        return status;
    // The end of the file may cut a frame short; the division drops such a remainder.
    UInt32 frames = got / frame;
    auto* out = static_cast<UInt8*>(buffer);
    // With 16-byte frames and the track at offset 12, frame i is copied from i * 16 + 12 to i * 4,
    // which packs the pair without gaps.
    for (UInt32 i = 0; i < frames; ++i)
        std::memcpy(out + size_t(i) * bpp, mStaging.data() + size_t(i) * frame + mTrackOffset, bpp);
    *ioNumPackets = frames;
    if (outNumBytes != nullptr)
        *outNumBytes = frames * bpp;
    return 0;
}

OSStatus WAVEAudioFile::SelectTrack(UInt32 track)
{
    if (track >= mTrackCount)
        return kAudioFileUnspecifiedError;
    // Selecting the current track again changes nothing, and a file read as one track has no
    // other.
    if (track == mSelectedTrack || mTrackCount < 2)
        return 0;
    UInt32 channels = track != 0 ? 2 : mFileChannels - 2 * (mTrackCount - 1);
    UInt32 bits = mDataFormat.mBitsPerChannel;
    AudioStreamBasicDescription f;
    // Block size and samples per block play no part for PCM. The rate passes through an integer
    // here, so the exact value is put back afterwards.
    OSStatus status = DescribeFormat(mFloatTag ? 3 : 1, channels, UInt32(mDataFormat.mSampleRate), bits, 0, 0,
                                     mFloatTag, nullptr, 0, f);
    if (status != 0)
        return status;
    f.mSampleRate = mDataFormat.mSampleRate;
    // The pairs lie at the end of the frame in track order. For 8 channels in 2 tracks, track 1
    // starts at channel 8 + 2 * (1 - 2) = 6, which is byte 12 with 16-bit samples. The unsigned
    // difference wraps, but the sum comes out right.
    UInt32 offset = track != 0 ? (mFileChannels + 2 * (track - mTrackCount)) * (bits / 8) : 0;
    if (UInt64(offset) + f.mBytesPerPacket > mFileBlockAlign)
        return kAudioFileInvalidFileError;
    // The track members change only after the format was accepted, so a failure leaves the earlier
    // track in force.
    status = SetDataFormat(f);
    if (status != 0)
        return status;
    mTrackOffset = offset;
    mByteRatio = double(f.mChannelsPerFrame) / mFileChannels;
    mSelectedTrack = track;
    return 0;
}

// ---------------------------------------------------------------------------
// Properties

OSStatus WAVEAudioFile::GetPropertyInfo(UInt32 property, UInt32* outSize, UInt32* outWritable)
{
    // The user attribute property carries the index of the selected track here, which is why it is
    // reported as 4 writable bytes.
    if (property == kPropertyTrackCount || property == kAudioFilePropertyUserAttribute) {
        if (outSize != nullptr)
            *outSize = 4;
        if (outWritable != nullptr)
            *outWritable = property == kAudioFilePropertyUserAttribute ? 1 : 0;
        return 0;
    }
    return ChunkyAudioFile::GetPropertyInfo(property, outSize, outWritable);
}

OSStatus WAVEAudioFile::GetProperty(UInt32 property, UInt32* ioSize, void* data)
{
    if (property == kPropertyTrackCount || property == kAudioFilePropertyUserAttribute) {
        if (ioSize == nullptr || data == nullptr)
            return kAudioFileParamError;
        // A larger buffer is accepted, and the size is then set to the 4 bytes written.
        if (*ioSize < 4)
            return kAudioFileBadPropertySizeError;
        UInt32 v = property == kPropertyTrackCount ? mTrackCount : mSelectedTrack;
        std::memcpy(data, &v, 4);
        *ioSize = 4;
        return 0;
    }
    return ChunkyAudioFile::GetProperty(property, ioSize, data);
}

OSStatus WAVEAudioFile::SetProperty(UInt32 property, UInt32 size, const void* data)
{
    // A track is chosen only where the file cannot be written; otherwise the property goes to the
    // base class.
    if (property == kAudioFilePropertyUserAttribute && !CanWriteFile()) {
        if (size < 4 || data == nullptr)
            return kAudioFileBadPropertySizeError;
        UInt32 track;
        std::memcpy(&track, data, 4);
        return SelectTrack(track);
    }
    return ChunkyAudioFile::SetProperty(property, size, data);
}

OSStatus WAVEAudioFile::GetChannelLayoutSize(UInt32* outSize, UInt32* outWritable)
{
    if (outWritable != nullptr)
        *outWritable = 1;
    // A layout exists only where the file has a speaker mask or holds AC-3, which has a layout tag
    // of its own. The 32 bytes are a fixed part of 12 and one channel description of 20.
    bool has = mChannelMask != 0 || mDataFormat.mFormatID == kFormatAC3;
    if (outSize != nullptr)
        *outSize = has ? 32 : 0;
    return has ? 0 : kAudioFileInvalidChunkError;
}

OSStatus WAVEAudioFile::GetChannelLayout(UInt32* ioSize, AudioChannelLayout* layout)
{
    if (ioSize == nullptr || layout == nullptr)
        return kAudioFileParamError;
    if (*ioSize < 32)
        return kAudioFileBadPropertySizeError;
    // Only the first 12 bytes, which are tag, bitmap and description count, are filled in below,
    // so the description behind them reaches the client as zeros.
    UInt8 bytes[32] = {};
    AudioChannelLayout value{};
    if (mDataFormat.mFormatID == kFormatAC3) {
        value.mChannelLayoutTag = mAC3LayoutTag;
    } else if (mChannelMask == 0) {
        *ioSize = 0;
        return kAudioFileInvalidChunkError;
    } else if (mSelectedTrack != 0) {
        // A track other than the main one is a stereo pair, so its layout does not depend on the
        // mask.
        value.mChannelLayoutTag = kLayoutTagStereo;
    } else {
        // Just the 18 bits of the main group: the extra pairs in the mask belong to other tracks.
        value.mChannelBitmap = mChannelMask & 0x3FFFF;
        value.mChannelLayoutTag = ChannelBitmapToLayoutTag(value.mChannelBitmap);
    }
    std::memcpy(bytes, &value, 12);
    std::memcpy(layout, bytes, 32);
    *ioSize = 32;
    return 0;
}

OSStatus WAVEAudioFile::SetChannelLayout(UInt32 size, const AudioChannelLayout* layout)
{
    OSStatus status = CheckLayoutToSet(size, layout);
    if (status != 0)
        return status;
    // The mask names the channels in the order of its bits: a layout in
    // another order (C L R Ls Rs LFE, say) would be read back with its
    // speakers swapped, so it is refused.
    UInt32 bitmap = 0;
    status = LayoutMaskInChannelOrder(layout, size, mDataFormat.mChannelsPerFrame, bitmap);
    if (status != 0)
        return status;
    // FormatStep ignores a mask whose speaker count differs from the channels, so a layout naming
    // 5 speakers for 6 channels would be lost on the next read.
    if (CountBits(bitmap) != mDataFormat.mChannelsPerFrame)
        return kAudioFileParamError;
    // Set before the rewrite, because BuildFormatChunk chooses the extensible form by this member.
    mChannelMask = bitmap;
    return RewriteFormatChunk(mDataFormat);
}

OSStatus WAVEAudioFile::GetMagicCookieDataSize(UInt32* outSize, UInt32* outWritable)
{
    if (outWritable != nullptr)
        *outWritable = 0;
    if (mDataFormat.mFormatID == kFormatAC3) {
        if (outSize != nullptr)
            *outSize = GetAC3CookieSize();
        return 0;
    }
    if (outSize == nullptr)
        return kAudioFileUnspecifiedError;
    // FormatStep sets this for tags 2 and 0x11 only.
    if (!mHasCookie)
        return kAudioFileUnsupportedPropertyError;
    // 28 bytes go around the format body: 12 for "frma", 8 for the header in front of the body and
    // 8 for the closing atom. A 50-byte body needs 78.
    ChunkRecord* fmt = FindChunk(kFmt, 0);
    if (fmt == nullptr)
        return kAudioFileUnsupportedPropertyError;
    *outSize = fmt->mSize - 8 + 28;
    return 0;
}

OSStatus WAVEAudioFile::GetMagicCookieData(UInt32* ioSize, void* data)
{
    if (mDataFormat.mFormatID == kFormatAC3) {
        if (ioSize == nullptr || data == nullptr)
            return kAudioFileParamError;
        return GetAC3MagicCookie(ioSize, data);
    }
    if (ioSize == nullptr || data == nullptr)
        return kAudioFileUnspecifiedError;
    if (!mHasCookie)
        return kAudioFileBadPropertySizeError;
    ChunkRecord* fmt = FindChunk(kFmt, 0);
    if (fmt == nullptr)
        return kAudioFileBadPropertySizeError;
    UInt32 length = fmt->mSize - 8;
    UInt64 total = UInt64(length) + 28;
    // Checked before the first byte is written, so a buffer that is too small stays untouched.
    if (*ioSize < total)
        return kAudioFileBadPropertySizeError;
    auto* out = static_cast<UInt8*>(data);
    UInt32 id = mDataFormat.mFormatID;
    // Three atoms with big-endian headers, each size counting its own header: "frma" at 0, the
    // format body at 12 and an empty one at the end. For a 50-byte body the second has size 58 and
    // the last begins at 70. The copied body keeps its little-endian fields.
    PutBE32(out, 12);
    PutBE32(out + 4, 0x66726D61); // "frma"
    PutBE32(out + 8, id);
    PutBE32(out + 12, length + 8);
    PutBE32(out + 16, id);
    // Starts behind the chunk header in the file, whose place the atom header at 12 takes.
    OSStatus status = ReadBytesAt(fmt->mOffset + 8, length, out + 20);
    if (status != 0)
        return status;
    PutBE32(out + 20 + length, 8);
    PutBE32(out + 24 + length, 0);
    *ioSize = UInt32(total);
    return 0;
}

// ---------------------------------------------------------------------------
// Markers

OSStatus WAVEAudioFile::ReadLabelList(std::vector<UInt8>& out, bool& present, size_t* outListIndex)
{
    // A file without such a list is a success with present false. -1 comes back only when a list
    // is there but its content cannot be read, and present is then true.
    present = false;
    out.clear();
    for (size_t i = 1; i < mChunks.size(); ++i) {
        const ChunkRecord& r = mChunks[i];
        // 12 bytes are the chunk header and the list type. Anything smaller has no type to
        // compare, and the subtraction of 12 below would wrap.
        if (r.mType != kList || r.mSize < 12)
            continue;
        UInt8 listType[4];
        // A file may have several LIST chunks, INFO among them; the first of type "adtl" is used.
        if (ReadBytesAt(r.mOffset + 8, 4, listType) != 0 || GetBE32(listType) != kAdtl)
            continue;
        present = true;
        if (outListIndex != nullptr)
            *outListIndex = i;
        out.resize(r.mSize - 12);
        if (!out.empty() && ReadBytesAt(r.mOffset + 12, UInt32(out.size()), out.data()) != 0) {
            out.clear();
            return -1;
        }
        return 0;
    }
    return 0;
}

OSStatus WAVEAudioFile::GetMarkerListSize(UInt32* outSize, UInt32* outWritable)
{
    if (outWritable != nullptr)
        *outWritable = 1;
    if (outSize == nullptr)
        return kAudioFileParamError;
    *outSize = 0;
    ChunkRecord* cue = FindChunk(kCue, 0);
    // No cue chunk means a size of 0 and success.
    if (cue == nullptr)
        return 0;
    // The chunk header is read along with the count behind it, so the count is at offset 8. Three
    // cue points need 8 + 3 * 40 = 128 bytes.
    UInt8 head[12];
    OSStatus status = ReadBytesAt(cue->mOffset, 12, head);
    if (status != 0)
        return status;
    // Only the cue points the chunk actually holds count.
    UInt32 count = std::min<UInt32>(GetLE32(head + 8), (cue->mSize >= 12 ? cue->mSize - 12 : 0) / 24);
    *outSize = UInt32(std::min<UInt64>(8 + 40ull * count, 0xFFFFFFF8u));
    return 0;
}

OSStatus WAVEAudioFile::ReadMarkers(UInt32* ioSize, void* data, bool withNames)
{
    if (ioSize == nullptr || data == nullptr)
        return kAudioFileParamError;
    ChunkRecord* cue = FindChunk(kCue, 0);
    if (cue == nullptr) {
        *ioSize = 0;
        return 0;
    }
    // Clears the whole buffer, so marker fields that are not set below read as 0. *ioSize keeps
    // the caller's value when a cue chunk is there.
    std::memset(data, 0, *ioSize);
    auto* list = static_cast<AudioFileMarkerList*>(data);
    UInt8 head[12];
    OSStatus status = ReadBytesAt(cue->mOffset, 12, head);
    if (status != 0)
        return status;
    UInt32 present = (cue->mSize >= 12 ? cue->mSize - 12 : 0) / 24;
    // The least of what the chunk claims, what its size can hold and what the buffer has room for:
    // 88 bytes take (88 - 8) / 40 = 2 markers.
    UInt32 count = std::min({GetLE32(head + 8), present, *ioSize < 8 ? 0u : (*ioSize - 8) / 40});
    if (*ioSize >= 8) {
        list->mSMPTE_TimeType = 0;
        list->mNumberMarkers = count;
    }
    std::vector<UInt8> labels;
    bool hasLabels = false;
    // The list is read once and searched again for each cue point. If it cannot be read the call
    // fails with no markers instead of returning them unnamed.
    if (withNames && ReadLabelList(labels, hasLabels, nullptr) != 0) {
        list->mNumberMarkers = 0;
        return -1;
    }
    for (UInt32 i = 0; i < count; ++i) {
        UInt8 point[24];
        status = ReadBytesAt(cue->mOffset + 12 + SInt64(i) * 24, 24, point);
        if (status != 0) {
            // The markers before this one are complete, so the count is cut to them.
            list->mNumberMarkers = i;
            return status;
        }
        AudioFileMarker& m = list->mMarkers[i];
        UInt32 id = GetLE32(point);
        m.mMarkerID = SInt32(id);
        // The position comes from the last field of the point, at 20, not from the one at 4.
        m.mFramePosition = double(SInt32(GetLE32(point + 20)));
        m.mName = nullptr;
        // The first labl or note sub-chunk of the cue ID; every length is
        // checked against the list, and the text is bounded by its sub-chunk.
        for (size_t at = 0; withNames && at + 8 <= labels.size();) {
            UInt32 subType = GetBE32(labels.data() + at);
            UInt32 subLength = GetLE32(labels.data() + at + 4);
            // The loop condition guarantees at + 8 <= size, so the subtraction cannot wrap.
            if (subLength > labels.size() - at - 8)
                break;
            if ((subType == kLabl || subType == kNote) && subLength >= 4 && GetLE32(labels.data() + at + 8) == id) {
                const UInt8* text = labels.data() + at + 12;
                size_t textLength = BoundedTextLength(text, subLength - 4);
                // The string passes to the caller with its reference, so the caller has to release
                // it.
                m.mName = NewLatin1String(text, textLength);
                break;
            }
            at += 8 + size_t(Padded(subLength));
        }
    }
    return 0;
}

OSStatus WAVEAudioFile::SetMarkerList(UInt32 size, const void* data)
{
    if (!CanWriteFile())
        return kAudioFilePermissionsError;
    if (data == nullptr || size < 8)
        return kAudioFileBadPropertySizeError;
    const auto* list = static_cast<const AudioFileMarkerList*>(data);
    UInt32 count = list->mNumberMarkers;
    // Multiplied in 64 bits, so a huge count cannot wrap to a small size. Two markers need 88
    // bytes.
    if (UInt64(count) * 40 + 8 > size)
        return kAudioFileBadPropertySizeError;
    std::vector<UInt8> labels;
    bool hasLabels = false;
    size_t listIndex = 0;
    // Read before anything is written, so a failure here leaves the file as it was.
    if (ReadLabelList(labels, hasLabels, &listIndex) != 0)
        return -1;
    std::vector<UInt8> cue(4 + size_t(count) * 24);
    PutLE32(cue.data(), count);
    std::vector<UInt8> newLabels;
    bool madeLabel = false;
    for (UInt32 i = 0; i < count; ++i) {
        const AudioFileMarker& m = list->mMarkers[i];
        UInt8* p = cue.data() + 4 + size_t(i) * 24;
        // A position a cue point cannot hold (NaN, infinite, negative or
        // past 32 bits) is written at frame 0, as the AIFF writer does.
        const Float64 at = m.mFramePosition;
        const UInt32 position = at >= 0.0 && at < 4294967296.0 ? UInt32(at) : 0;
        PutLE32(p, UInt32(m.mMarkerID));
        // The position goes in twice, here and at 20, where ReadMarkers takes it from.
        PutLE32(p + 4, position);
        PutBE32(p + 8, kData);
        PutLE32(p + 12, 0);
        PutLE32(p + 16, 0);
        PutLE32(p + 20, position);
        // A marker without a name keeps whatever labels the file already has for its ID.
        if (m.mName == nullptr)
            continue;
        char text[1024];
        // A name that cannot be converted into the buffer is treated like no name, and the cue
        // point is still written.
        if (!PlStringGetCString(static_cast<PlStringRef>(m.mName), text, sizeof text, kPlStringEncodingWindowsLatin1))
            continue;
        size_t textLength = std::strlen(text) + 1;
        // The 4 bytes are the cue ID. "Chorus" is 7 bytes with its terminator, so the length is 11
        // and the entry takes 8 + 12 = 20 bytes; the pad byte is zeroed by the resize.
        size_t subLength = 4 + textLength;
        size_t start = newLabels.size();
        newLabels.resize(start + 8 + Padded(subLength));
        PutBE32(newLabels.data() + start, kLabl);
        PutLE32(newLabels.data() + start + 4, UInt32(subLength));
        PutLE32(newLabels.data() + start + 8, UInt32(m.mMarkerID));
        std::memcpy(newLabels.data() + start + 12, text, textLength);
        madeLabel = true;
        // Older labels and notes of this cue ID go.
        std::vector<UInt8> kept;
        for (size_t at = 0; at + 8 <= labels.size();) {
            UInt32 subType = GetBE32(labels.data() + at);
            UInt32 len = GetLE32(labels.data() + at + 4);
            // A length beyond the end of the list ends the walk, and what lies behind it is not
            // carried over.
            if (len > labels.size() - at - 8)
                break;
            // The last entry may lack its pad byte, so the copy is bounded by the end of the list.
            size_t whole = std::min<size_t>(8 + size_t(Padded(len)), labels.size() - at);
            // Only labels and notes of this ID go; sub-chunks of other types stay, whatever they
            // hold.
            bool drop = (subType == kLabl || subType == kNote) && len >= 4 &&
                        GetLE32(labels.data() + at + 8) == UInt32(m.mMarkerID);
            if (!drop)
                kept.insert(kept.end(), labels.begin() + SInt64(at), labels.begin() + SInt64(at + whole));
            at += whole;
        }
        labels.swap(kept);
    }
    OSStatus status = SetChunk(kCue, UInt32(cue.size()), cue.data());
    // If no label was made, the existing list stays in the file as it is.
    if (status != 0 || !madeLabel)
        return status;
    if (hasLabels) {
        ChunkRecord& old = mChunks[listIndex];
        old.mType = kChunkFiller;
        UInt32 written = 0;
        (void)WriteChunkHeader(old, &written);
        CoalesceFillers();
    }
    std::vector<UInt8> adtl(4);
    PutBE32(adtl.data(), kAdtl);
    // The new labels come first and the entries kept from the old list follow, so names of cue
    // points that were not renamed survive the rewrite.
    adtl.insert(adtl.end(), newLabels.begin(), newLabels.end());
    adtl.insert(adtl.end(), labels.begin(), labels.end());
    (void)AddChunk(kList, UInt32(adtl.size()), adtl.data());
    return status;
}

// ---------------------------------------------------------------------------
// INFO texts

OSStatus WAVEAudioFile::GetInfoDictionary(PlMutableDictionaryRef info)
{
    if (info == nullptr)
        return kAudioFileParamError;
    for (size_t i = 1; i < mChunks.size(); ++i) {
        const ChunkRecord& r = mChunks[i];
        if (r.mType != kList || r.mSize < 12)
            continue;
        UInt8 listType[4];
        if (ReadBytesAt(r.mOffset + 8, 4, listType) != 0 || GetBE32(listType) != kInfo)
            continue;
        std::vector<UInt8> data(r.mSize - 12);
        // A list that cannot be read leaves the dictionary as it is and still counts as success.
        if (!data.empty() && ReadBytesAt(r.mOffset + 12, UInt32(data.size()), data.data()) != 0)
            return 0;
        static const struct {
            UInt32 mType;
            const PlStringRef* mKey;
        } kKeys[] = {{0x49434F50, &kAFInfoDictionary_Copyright}, {0x494E414D, &kAFInfoDictionary_Title},
                     {0x49415254, &kAFInfoDictionary_Artist},    {0x49434D54, &kAFInfoDictionary_Comments},
                     {0x49474E52, &kAFInfoDictionary_Genre},     {0x49534654, &kAFInfoDictionary_EncodingApplication}};
        for (const auto& key : kKeys) {
            // Each key walks the list from its start and stops at the first match, so of several
            // entries the first one counts, even if its text is empty.
            for (size_t at = 0; at + 8 <= data.size();) {
                UInt32 subType = GetBE32(data.data() + at);
                UInt32 len = GetLE32(data.data() + at + 4);
                if (len > data.size() - at - 8)
                    break;
                if (subType == key.mType) {
                    size_t textLength = BoundedTextLength(data.data() + at + 8, len);
                    if (PlStringRef text = NewLatin1String(data.data() + at + 8, textLength)) {
                        PlDictionarySetValue(info, *key.mKey, text);
                        // The dictionary keeps its own reference, so the one from creation is
                        // given up here.
                        PlRelease(text);
                    }
                    break;
                }
                at += 8 + len;
                // The pad byte is skipped only when a zero is really there, so lists whose writer
                // left it out are read as well. A 5-byte text at 0 puts at on 13, and a zero there
                // moves it to 14.
                if (at < data.size() && data[at] == 0)
                    ++at;
            }
        }
        // Only the first INFO list is used; later ones are not looked at.
        return 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Format

namespace {
const char* const kExtensions[] = {"wav"};
const char* const kTypeIdentifiers[] = {"com.tonivex.waveform-audio"};
const char* const kMIMETypes[] = {"audio/wav", "audio/wave", "audio/x-wav"};
} // namespace

bool WAVEAudioFormat::ExtensionIsThisFormat(PlStringRef extension)
{
    return ExtensionInList(extension, kExtensions, 1);
}

UInt32 WAVEAudioFormat::FileDataIsThisFormat(UInt32 byteCount, const void* bytes)
{
    // The container type is at 0 and the form type at 8, so 12 bytes are the least that can
    // decide.
    if (byteCount < 12 || bytes == nullptr)
        return kFormatDataIsNot;
    const auto* b = static_cast<const UInt8*>(bytes);
    UInt32 type = GetBE32(b);
    return (type == kRIFF || type == kRF64) && GetBE32(b + 8) == kWAVE ? kFormatDataIs : kFormatDataIsNot;
}

void WAVEAudioFormat::GetExtensions(PlArrayRef* outArray) { *outArray = NewStringArray(kExtensions, 1); }
void WAVEAudioFormat::GetTypeIdentifiers(PlArrayRef* outArray) { *outArray = NewStringArray(kTypeIdentifiers, 1); }
void WAVEAudioFormat::GetMIMETypes(PlArrayRef* outArray) { *outArray = NewStringArray(kMIMETypes, 3); }

void WAVEAudioFormat::GetFileTypeName(PlStringRef* outName)
{
    PlStringRef key = PLSTR("WAVE");
    PlDictionaryRef tables = GetLocalizationTables();
    // Without tables the key itself is the name. It is retained because the other path returns a
    // copy, and the caller can then release the result in either case.
    if (tables == nullptr) {
        *outName = static_cast<PlStringRef>(PlRetain(key));
        return;
    }
    *outName = CopyLocalizedStringFromTable(key, PLSTR("FileTypeNames"), tables, PLSTR("A file type name."));
}

OSStatus WAVEAudioFormat::GetAvailableFormatIDs(UInt32* ioSize, UInt32* outFormatIDs)
{
    // The same three formats that Create accepts.
    static const UInt32 kIDs[] = {kAudioFormatLinearPCM, kAudioFormatULaw, kAudioFormatALaw};
    return AnswerUInt32List(kIDs, 3, ioSize, outFormatIDs);
}

OSStatus WAVEAudioFormat::GetAvailableStreamDescriptions(UInt32 formatID, UInt32* ioSize,
                                                         AudioStreamBasicDescription* out)
{
    if (ioSize == nullptr)
        return kAudioFileParamError;
    const auto make = AvailableStreamDescription;
    if (formatID == kAudioFormatLinearPCM) {
        // Flags 8 stand for unsigned 8-bit, 12 for signed and 9 for float samples, all packed.
        // Widths aligned high, such as 20 bits, can be read but are not offered.
        const AudioStreamBasicDescription list[] = {
            make(formatID, 8, 8), make(formatID, 12, 16), make(formatID, 12, 24),
            make(formatID, 12, 32), make(formatID, 9, 32), make(formatID, 9, 64)};
        return AnswerDescriptionList(list, 6, ioSize, out);
    }
    if (formatID == kAudioFormatULaw || formatID == kAudioFormatALaw) {
        AudioStreamBasicDescription d{};
        d.mFormatID = formatID;
        // These two formats have one fixed shape, so the description is completed from the format
        // ID alone.
        CompleteStreamDescription(d, nullptr, 0);
        return AnswerDescriptionList(&d, 1, ioSize, out);
    }
    *ioSize = 0;
    return kAudioFileUnsupportedDataFormatError;
}

OSStatus WAVEAudioFormat::GetFileTypeCodes(UInt32* ioSize, UInt32* outCodes)
{
    // RF64 is listed beside the plain type because the same reader handles both.
    static const UInt32 kCodes[] = {0x57415645 /* 'WAVE' */, 0x2E574156 /* '.WAV' */, 0x52463634 /* 'RF64' */};
    return AnswerUInt32List(kCodes, 3, ioSize, outCodes);
}
