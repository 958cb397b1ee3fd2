/*
 * Reads and creates AMR narrow-band and wide-band files, which hold a magic string followed by
 * bare frames with no index. The packet table is therefore found by scanning: ScanForPackets
 * follows the frame sizes, groups mAMRFramesPerPacket frames into a packet and steps over damaged
 * bytes. Packet counts, durations and reads run it first, as far as they need. mDataOffset and
 * mWideBand must be set before a scan, and once mFullyScanned is set further scans return at once.
 * New files start with it set, and their packets are appended to the table as they are written.
 */
#include "OvServices/AudioFile/AMR/AMRAudioFile.h"

#include "OvServices/AudioFile/AMR/AMRAudioStream.h"

#include "OvServices/AudioFile/CodecFormatQueries.h"
#include "OvServices/AudioFile/ScannedFileSupport.h"
#include "Utility/OvLogging.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr SInt64 kAllPackets = std::numeric_limits<SInt64>::max();
const char kNarrowMagic[] = "#!AMR\n";
const char kWideMagic[] = "#!AMR-WB\n";

const UInt8 kNarrowSizes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 6, 6, 6, 0, 0, 0, 1};
const UInt8 kWideSizes[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 0, 0, 0, 0, 1, 1};

const char* const kExtensions[] = {"amr"};
const char* const kTypeIdentifiers[] = {"org.3gpp.adaptive-multi-rate-audio"};

void PutBE32(UInt8* p, UInt32 v)
{
    p[0] = UInt8(v >> 24);
    p[1] = UInt8(v >> 16);
    p[2] = UInt8(v >> 8);
    p[3] = UInt8(v);
}

} // namespace

// The size includes the first byte itself, and 0 marks a type that is not accepted. The type sits
// in bits 3 to 6: 0x3C gives type 7, so 32 bytes in narrow band and 59 in wide band.
UInt32 AMRFrameSize(bool wideBand, UInt8 firstByte)
{
    const UInt32 type = (firstByte >> 3) & 15;
    return wideBand ? kWideSizes[type] : kNarrowSizes[type];
}

// Four records of 12, 10, 17 and 8 bytes follow one another, each starting with its own big-endian
// size, so kAMRCookieSize must cover 47 bytes. The vector starts zeroed, and bytes not written
// here rely on that.
std::vector<UInt8> MakeAMRMagicCookie(bool wideBand, UInt32 framesPerSample)
{
    std::vector<UInt8> c(kAMRCookieSize, 0);
    const UInt32 format = wideBand ? kAMRFormatWideBand : kAMRFormatNarrowBand;
    PutBE32(&c[0], 12);
    std::memcpy(&c[4], "frma", 4);
    PutBE32(&c[8], format);
    PutBE32(&c[12], 10);
    std::memcpy(&c[16], "enda", 4);
    // bytes 20-21: 0
    PutBE32(&c[22], 17);
    std::memcpy(&c[26], "damr", 4);
    PutBE32(&c[30], 0x6E726C6F); // 'nrlo'
    c[34] = 1;
    const UInt16 modes = wideBand ? 0x83FF : 0x81FF;
    c[35] = UInt8(modes >> 8);
    c[36] = UInt8(modes);
    c[37] = 0;
    // An unknown frame count is written as 15, the same number ReadAMRFile falls back on.
    c[38] = UInt8(framesPerSample == 0 ? 15 : framesPerSample);
    PutBE32(&c[39], 8);
    PutBE32(&c[43], 0);
    return c;
}

// ---------------------------------------------------------------------------
// Opening and creating

OSStatus AMRAudioFile::TakeFramesPerPacket(const AudioStreamBasicDescription& format)
{
    if (format.mFramesPerPacket == 0)
        return 0;
    mAMRFramesPerPacket = format.mFramesPerPacket / FramesPerAMRFrame();
    return mAMRFramesPerPacket == 0 ? kAudioFileUnsupportedDataFormatError : 0;
}

// mWideBand must be set first, as it picks the string. On success the audio starts right after it,
// at offset 6 or 9; on failure mDataOffset stays unchanged.
OSStatus AMRAudioFile::WriteMagic()
{
    const char* magic = mWideBand ? kWideMagic : kNarrowMagic;
    UInt32 length = UInt32(std::strlen(magic)), written = 0;
    OSStatus status = mDataSource->WriteBytes(kPosFromStart, 0, length, magic, &written);
    if (status == 0)
        mDataOffset = length;
    return status;
}

OSStatus AMRAudioFile::Create(PlURLRef url, const AudioStreamBasicDescription& format)
{
    if (!IsDataFormatSupported(format))
        return kAudioFileUnsupportedDataFormatError;
    // The base class goes first because WriteMagic below writes through mDataSource.
    OSStatus status = AudioFileObject::Create(url, format);
    if (status != 0)
        return status;
    mWideBand = format.mFormatID == kAMRFormatWideBand;
    status = TakeFramesPerPacket(format);
    if (status != 0)
        return status;
    mMaximumPacketSize = format.mBytesPerFrame;
    // A new file has no frames to look for. With this set, ScanForPackets returns at once and the
    // table grows through WritePackets alone.
    mFullyScanned = true;
    return WriteMagic();
}

OSStatus AMRAudioFile::InitializeDataSource(const AudioStreamBasicDescription& format, UInt32)
{
    if (!IsDataFormatSupported(format))
        return kAudioFileUnsupportedDataFormatError;
    mWideBand = format.mFormatID == kAMRFormatWideBand;
    mFullyScanned = true;
    // Packets known from earlier contents no longer apply, and WritePackets takes the table's size
    // as the next packet to write.
    mPacketTable.reset();
    OSStatus status = WriteMagic();
    if (status != 0)
        return status;
    return TakeFramesPerPacket(format);
}

OSStatus AMRAudioFile::Open(PlURLRef url, UInt8 permissions, int descriptor)
{
    if (permissions & kAFPermissionWrite)
        return kAudioFilePermissionsError; // AMR files are not updated in place
    return AudioFileObject::Open(url, permissions, descriptor);
}

OSStatus AMRAudioFile::OpenFromDataSource()
{
    // The same rule as in Open, for a file that is handed over as a data source.
    if (CanWriteFile())
        return kAudioFilePermissionsError;
    return ReadAMRFile();
}

OSStatus AMRAudioFile::ReadAMRFile()
{
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    char magic[9];
    UInt32 got = 0;
    if (ReadSourceBytes(*mDataSource, 0, 9, magic, got) != 0)
        return kAudioFileUnsupportedDataFormatError;
    // A file may be shorter than the 9 bytes asked for, so each string is compared only when
    // enough bytes came back. Both strings differ at their sixth byte, so at most one can match.
    if (got >= 9 && std::memcmp(magic, kWideMagic, 9) == 0) {
        mWideBand = true;
        mDataOffset = 9;
    } else if (got >= 6 && std::memcmp(magic, kNarrowMagic, 6) == 0) {
        mWideBand = false;
        mDataOffset = 6;
    } else {
        return kAudioFileUnsupportedDataFormatError;
    }
    std::vector<UInt8> cookie = MakeAMRMagicCookie(mWideBand, 15);
    AudioStreamBasicDescription format{};
    format.mSampleRate = mWideBand ? 16000 : 8000;
    format.mFormatID = mWideBand ? kAMRFormatWideBand : kAMRFormatNarrowBand;
    format.mChannelsPerFrame = 1;
    // The decoder is asked for the packet length, with a cookie that names 15 frames. If it fails
    // or answers with less than one AMR frame, 15 frames are assumed, and the format and
    // mAMRFramesPerPacket are set together so that they agree.
    if (CompleteFormatFromDecoder(format, cookie.data(), UInt32(cookie.size())) != 0 ||
        format.mFramesPerPacket < FramesPerAMRFrame()) {
        format.mFramesPerPacket = 15 * FramesPerAMRFrame();
        mAMRFramesPerPacket = 15;
    } else {
        mAMRFramesPerPacket = format.mFramesPerPacket / FramesPerAMRFrame();
    }
    // Frame sizes vary with the mode, so packets have no fixed size. The zero also steers
    // ReadPackets, ReadPacketData and WritePackets away from the base class's fixed-size path.
    format.mBytesPerPacket = 0;
    format.mBytesPerFrame = 0;
    OSStatus status = SetDataFormat(format);
    if (status != 0)
        return status;
    // GetNumBytes subtracts mDataOffset, which the magic check above has set.
    mAudioDataByteCount = GetNumBytes();
    // One packet is enough to open the file; the rest is scanned when a caller needs it.
    return ScanForPackets(1, nullptr, false);
}

// ---------------------------------------------------------------------------
// Scanning

SInt64 AMRAudioFile::GetNumBytes()
{
    if (mDataSource == nullptr)
        return mAudioDataByteCount;
    SInt64 size = 0;
    if (mDataSource->GetSize(size) != 0)
        return 0;
    return std::max<SInt64>(0, size - mDataOffset);
}

SInt64 AMRAudioFile::GetNumPackets()
{
    // While writes are being counted the running total is the answer, and no scan is needed.
    if (CountsWrites())
        return mPacketCount;
    // Counting needs the whole file, including a short last packet. The status is dropped: after a
    // failure the answer is the number of packets found so far.
    ScanForPackets(-1, nullptr, true);
    return mPacketTable ? mPacketTable->size() : 0;
}

namespace {

// The F bit and the two padding bits of a table-of-contents byte.
constexpr UInt8 kTocFixedBits = 0x83;

enum class FrameAt { kEnd, kNotAFrame, kCut, kWhole };

// What lies at position: the end of the data, a table-of-contents byte of
// an unaccepted type (size 0) or, when tocBits >= 0, with other fixed bits,
// a frame that runs past the end of the file, or a whole frame.
FrameAt ExamineFrame(DataSource& source, SInt64 position, SInt64 fileSize, bool wideBand, SInt32 tocBits,
                     UInt32& outSize)
{
    outSize = 0;
    UInt8 toc = 0;
    UInt32 got = 0;
    // A read that fails or returns nothing counts as the end, not as an error.
    if (position >= fileSize || source.ReadBytes(kPosFromStart, position, 1, &toc, &got) != 0 || got != 1)
        return FrameAt::kEnd;
    outSize = AMRFrameSize(wideBand, toc);
    if (outSize == 0 || (tocBits >= 0 && (toc & kTocFixedBits) != tocBits))
        return FrameAt::kNotAFrame;
    // A frame that ends exactly at the end of the file is whole: 32 bytes at position 968 of 1000
    // fit, at 969 they are cut.
    return position + outSize > fileSize ? FrameAt::kCut : FrameAt::kWhole;
}

// Whether the frames from position on chain for `depth` frames (or up to
// the end of the file).
bool FramesChain(DataSource& source, SInt64 position, SInt64 fileSize, bool wideBand, SInt32 tocBits, int depth)
{
    // Running into the end, or into a cut frame, counts as confirmation, since nothing is left
    // that could contradict the frames before.
    for (int i = 0; i < depth; ++i) {
        UInt32 size = 0;
        switch (ExamineFrame(source, position, fileSize, wideBand, tocBits, size)) {
        case FrameAt::kEnd:
        case FrameAt::kCut: return true;
        case FrameAt::kNotAFrame: return false;
        case FrameAt::kWhole: position += size; break;
        }
    }
    return true;
}

// The first position from `from` on where a frame starts that the three
// frames after it confirm; -1 when there is none. The search ends where the
// data does: a source of unknown size claims the largest size, and its
// reads end at its real end.
SInt64 FindNextFrame(DataSource& source, SInt64 from, SInt64 fileSize, bool wideBand, SInt32 tocBits)
{
    // Moves one byte at a time, as nothing after damage tells where a frame begins. A cut frame is
    // not accepted as a start, but the search goes on past it.
    for (SInt64 at = from; at < fileSize; ++at) {
        UInt32 size = 0;
        const FrameAt what = ExamineFrame(source, at, fileSize, wideBand, tocBits, size);
        if (what == FrameAt::kEnd)
            break;
        if (what == FrameAt::kWhole && FramesChain(source, at + size, fileSize, wideBand, tocBits, 3))
            return at;
    }
    return -1;
}

// The fixed bits of the stream's table-of-contents bytes: those that the
// first four frames (each found from the one before by its type's size,
// which a damaged fixed bit leaves alone) mostly share, the first frame's
// on a tie, so that a damaged first byte does not set them.
SInt32 StreamTocBits(DataSource& source, SInt64 dataOffset, SInt64 fileSize, bool wideBand)
{
    UInt8 bits[4];
    int count = 0;
    for (SInt64 at = dataOffset; count < 4 && at < fileSize; ++count) {
        UInt8 toc = 0;
        UInt32 got = 0;
        if (source.ReadBytes(kPosFromStart, at, 1, &toc, &got) != 0 || got != 1)
            break;
        bits[count] = toc & kTocFixedBits;
        const UInt32 size = AMRFrameSize(wideBand, toc);
        // Leaving here skips the count, so a byte of an unaccepted type has no vote, and the walk
        // stops because its size is unknown.
        if (size == 0)
            break;
        at += size;
    }
    // With no vote at all the result is -1, which turns off the fixed-bit check in ExamineFrame
    // and lets the next scan try again.
    if (count == 0)
        return -1;
    int best = 0, bestVotes = 0;
    for (int i = 0; i < count; ++i) {
        const int votes = int(std::count(bits, bits + count, bits[i]));
        // The strict comparison keeps the earliest frame on a tie. Bits of 0x80, 0, 0, 0 get 1 and
        // then 3 votes, so 0 wins over the damaged first byte.
        if (votes > bestVotes) {
            best = i;
            bestVotes = votes;
        }
    }
    return bits[best];
}

} // namespace

// Extends the packet table until it holds count packets in total, not count more; -1 asks for all.
// Each round gathers one packet's frames, deals with damage, appends the packet and then goes on,
// resumes after the damage or stops at the end. Reaching the end early still returns 0, so callers
// must check the table's size. acceptPartial lets a packet with fewer frames than usual into the
// table.
OSStatus AMRAudioFile::ScanForPackets(SInt64 count, DataSource* given, bool acceptPartial)
{
    if (mFullyScanned)
        return 0;
    if (!mPacketTable)
        mPacketTable = std::make_unique<CompressedPacketTable>(mDataFormat.mFramesPerPacket);
    const SInt64 target = count == -1 ? kAllPackets : count;
    if (mPacketTable->size() >= target)
        return 0;
    DataSource* source = nullptr;
    SInt64 fileSize = 0;
    OSStatus status = ScanSourceAndSize(given, mDataSource, source, fileSize);
    if (status != 0)
        return status;
    // The scan picks up behind the packets already in the table, so repeated calls with growing
    // counts do not start over.
    SInt64 position = ScanResumePosition(*mPacketTable, mDataOffset, mDataOffset, mMaximumPacketSize);
    if (mTocBits < 0)
        mTocBits = StreamTocBits(*source, mDataOffset, fileSize, mWideBand);
    // The scan reads to the end of the file only over the file's own source;
    // over a caller's window the end it meets is the window's.
    const bool ownSource = given == nullptr || given == mDataSource.get();
    // With zero frames to a packet, every round would count as complete without moving on, and a
    // scan for all packets would append empty ones endlessly.
    const UInt32 perPacket = std::max<UInt32>(1, mAMRFramesPerPacket);
    // Starts at 0 in each call, so the first frame has no neighbour to be compared with and needs
    // just one confirming frame.
    UInt32 previousSize = 0; // of the last frame taken
    while (mPacketTable->size() < target) {
        const SInt64 start = position;
        UInt32 frames = 0, bytes = 0;
        bool ended = false, resume = false;
        SInt64 next = -1;
        while (frames < perPacket) {
            UInt32 size = 0;
            // Its fixed bits must be the stream's too: the frames before
            // checked those of every frame but the first.
            const FrameAt what = ExamineFrame(*source, position, fileSize, mWideBand, mTocBits, size);
            if (what == FrameAt::kEnd) {
                ended = true;
                break;
            }
            // A frame is taken when the next one follows it; one whose size
            // differs from the frame before it (a mode change, or the start
            // of a pause) when the next three do.
            const int depth = previousSize != 0 && size != previousSize ? 3 : 1;
            // The frames behind are examined again when their own turn comes; nothing is taken
            // here but the frame at position.
            if (what == FrameAt::kWhole && FramesChain(*source, position + size, fileSize, mWideBand, mTocBits, depth)) {
                previousSize = size;
                position += size;
                bytes += size;
                ++frames;
                continue;
            }
            // A damaged table-of-contents byte (an unaccepted type, or a
            // size that does not lead to the next frame), or a frame cut by
            // the end of the file: the packet ends here, and the scan goes on
            // at the next frame that the ones after it confirm. A damaged
            // byte most likely kept its frame's size, which is most likely
            // that of its neighbours: those places are tried first.
            bool keep = false;
            // Stricter than the normal path: a guessed place must hold a whole frame and be
            // followed by three more, because a stray byte can easily look like a frame's first
            // byte.
            auto confirmed = [&](SInt64 at) {
                UInt32 atSize = 0;
                return ExamineFrame(*source, at, fileSize, mWideBand, mTocBits, atSize) == FrameAt::kWhole &&
                       FramesChain(*source, at + atSize, fileSize, mWideBand, mTocBits, 3);
            };
            const bool sizeChanged = what != FrameAt::kWhole || (previousSize != 0 && size != previousSize);
            // Say frames of 32 bytes run up to position 1000, and the byte there reads as a 6-byte
            // type. If frames go on at 1032, the one at 1000 is dropped and the scan resumes at
            // 1032.
            if (sizeChanged && previousSize != 0 && confirmed(position + previousSize)) {
                next = position + previousSize; // this frame's byte is the damaged one
            } else if (what == FrameAt::kWhole && confirmed(position + 2 * SInt64(size))) {
                // Here the frame at position is sound and its follower is not: with 32 bytes at
                // 1000 and frames confirmed at 1064, the frame at 1000 is kept and 1032 to 1063
                // are skipped.
                next = position + 2 * SInt64(size); // the next frame's byte is
                keep = true;
            } else {
                // Neither likely place held, so the rest is searched byte by byte. The current
                // frame is kept if no later frame turns up, or if the next one starts beyond its
                // end and the byte right behind it still carries the stream's fixed bits.
                next = FindNextFrame(*source, position + 1, fileSize, mWideBand, mTocBits);
                UInt8 after = 0;
                UInt32 got = 0;
                keep = what == FrameAt::kWhole &&
                       (next < 0 || (next > position + SInt64(size) &&
                                     source->ReadBytes(kPosFromStart, position + size, 1, &after, &got) == 0 &&
                                     got == 1 && (after & kTocFixedBits) == mTocBits));
            }
            if (keep) {
                // This frame held its size: stray bytes or a damaged header
                // follow it.
                position += size;
                bytes += size;
                ++frames;
            }
            // A scan that stops before a packet it cannot finish passes the
            // same damage again later: each stretch is logged once.
            const bool unlogged = position >= mDamageLoggedTo;
            // Nothing further can be confirmed, so the audio ends here. A last frame that is
            // merely cut by the end of the file gives no warning, unlike bytes that are no frame.
            if (next < 0) {
                if (unlogged && (what == FrameAt::kNotAFrame || (what == FrameAt::kWhole && position < fileSize)))
                    OV_LOG(kLogLevelWarning, 0, "AMR file: %lld bytes at offset %lld are not frames; the audio ends there",
                           static_cast<long long>(fileSize - position), static_cast<long long>(position));
                mDamageLoggedTo = std::max(mDamageLoggedTo, fileSize);
                ended = true;
            } else {
                if (unlogged)
                    OV_LOG(kLogLevelWarning, 0, "AMR file: %lld damaged bytes skipped at offset %lld, frames go on at %lld",
                           static_cast<long long>(next - position), static_cast<long long>(position),
                           static_cast<long long>(next));
                mDamageLoggedTo = std::max(mDamageLoggedTo, next);
                resume = true;
            }
            break;
        }
        // Catches a packet that fills up just as the data ends, so that its frame count is
        // recorded and the scan is closed in this round rather than in another.
        if (position >= fileSize)
            ended = true;
        const bool complete = frames == perPacket;
        // The file's last packet may hold fewer frames, and so may the one
        // before damaged bytes.
        if (complete || (frames > 0 && (acceptPartial || (ownSource && (ended || resume))))) {
            // Table offsets count from the first audio byte, so readers must add mDataOffset back.
            AudioStreamPacketDescription d{start - mDataOffset, 0, bytes};
            // The first packet starts a new table, and frames counted for an earlier one must not
            // be carried over.
            if (mPacketTable->size() == 0)
                mScannedFrames = 0;
            AppendPacketToTable(mPacketTable, mDataFormat.mFramesPerPacket, d, mMaximumPacketSize);
            mScannedFrames += SInt64(frames) * FramesPerAMRFrame();
            if (ended)
                mFramesInLastPacket = frames * FramesPerAMRFrame();
        }
        if (resume) {
            // The next packet starts behind the gap, so the skipped bytes belong to no packet, and
            // neighbouring table entries need not touch.
            position = next;
            continue;
        }
        if (ended) {
            // The end of a caller's window says nothing about the end of the file, so it must not
            // close the scan.
            if (ownSource)
                mFullyScanned = true;
            return 0;
        }
        if (!complete) {
            if (ownSource)
                mFullyScanned = acceptPartial || frames == 0;
            return 0;
        }
    }
    return 0;
}

namespace {

// The narrow-band decoder's output runs this many frames behind its input
// (its default leading frames, which it drops).
constexpr SInt64 kNarrowBandDecoderDelay = 40;

} // namespace

// Answered here only for a file that is being read, where the scan supplies the numbers.
// GetProperty splits the cases the same way, and the two must stay in step.
OSStatus AMRAudioFile::GetPropertyInfo(UInt32 property, UInt32* outSize, UInt32* outWritable)
{
    if (property != kAudioFilePropertyPacketTableInfo || CanWriteFile())
        return AudioFileObject::GetPropertyInfo(property, outSize, outWritable);
    return ScannedPacketTableInfoSize(outSize, outWritable);
}

OSStatus AMRAudioFile::GetProperty(UInt32 property, UInt32* ioSize, void* data)
{
    if (property != kAudioFilePropertyPacketTableInfo || CanWriteFile())
        return AudioFileObject::GetProperty(property, ioSize, data);
    // The frames the packets hold (the last one and those before damaged
    // bytes may hold fewer than a packet's frames).
    const SInt64 delay = mWideBand ? 0 : kNarrowBandDecoderDelay;
    // GetNumPackets has to run before mScannedFrames is read, because it completes the scan that
    // fills it. Two packets of 2400 frames, the second holding only 640, give 4800 packet frames
    // but 3040 scanned ones.
    return AnswerScannedPacketTableInfo(ioSize, data, delay, [&](SInt64& packetFrames) {
        packetFrames = GetNumPackets() * SInt64(mDataFormat.mFramesPerPacket);
        return mScannedFrames;
    });
}

OSStatus AMRAudioFile::SetProperty(UInt32 property, UInt32 size, const void* data)
{
    // The value is derived from the frames in the file, so a caller cannot set it.
    if (property == kAudioFilePropertyPacketTableInfo)
        return kAudioFileOperationNotSupportedError;
    return AudioFileObject::SetProperty(property, size, data);
}

OSStatus AMRAudioFile::GetEstimatedDuration(Float64* outSeconds)
{
    if (outSeconds == nullptr)
        return kAudioFileParamError;
    *outSeconds = 0.0;
    const double rate = mDataFormat.mSampleRate;
    const double fpp = mDataFormat.mFramesPerPacket;
    // Without a sample rate there is nothing to divide by; the answer is zero seconds and no
    // error.
    if (rate == 0.0)
        return 0;
    if (mFullyScanned) {
        SInt64 n = mPacketTable ? mPacketTable->size() : 0;
        // Counts every packet but the last as full. Three packets of 2400 at 8000 Hz, the last
        // with 800 frames, last (2 * 2400 + 800) / 8000 = 0.7 seconds.
        if (n > 0)
            *outSeconds = (double(n - 1) * fpp + mFramesInLastPacket) / rate;
        return 0;
    }
    ScanForPackets(1, nullptr, false);
    // A short file may be finished by that one packet. The second call then takes the branch
    // above, so this recurses once at most.
    if (mFullyScanned)
        return GetEstimatedDuration(outSeconds);
    SInt64 n = mPacketTable ? mPacketTable->size() : 0;
    if (n == 0)
        return 0;
    PacketTableEntry last = mPacketTable->GetEntry(n - 1);
    double covered = double(last.mStartOffset + last.mDataByteSize);
    // Scales the packets known so far to the whole data. One packet of 2400 frames covering 480 of
    // 48000 bytes stands for 100 packets, or 30 seconds at 8000 Hz.
    if (covered > 0.0)
        *outSeconds = fpp * double(n) * (double(GetNumBytes()) / covered) / rate;
    return 0;
}

// ---------------------------------------------------------------------------
// Reading and writing

OSStatus AMRAudioFile::ReadPackets(bool useCache, UInt32* outNumBytes, AudioStreamPacketDescription* descriptions,
                                   SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    if (mDataFormat.mBytesPerPacket != 0)
        return AudioFileObject::ReadPackets(useCache, outNumBytes, descriptions, startPacket, ioNumPackets, buffer);
    // The shared helper calls back with a byte count and a flag that says whether that count is a
    // limit on the buffer.
    return ReadScannedPackets(outNumBytes, ioNumPackets, [&](UInt32* ioBytes, bool bounded) {
        return ReadAMRPackets(useCache, ioBytes, bounded, descriptions, startPacket, ioNumPackets, buffer);
    });
}

OSStatus AMRAudioFile::ReadPacketData(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                                      SInt64 startPacket, UInt32* ioNumPackets, void* buffer)
{
    if (mDataFormat.mBytesPerPacket != 0)
        return AudioFileObject::ReadPacketData(useCache, ioNumBytes, descriptions, startPacket, ioNumPackets, buffer);
    return ReadScannedPacketData(ioNumBytes, descriptions, ioNumPackets, buffer, [&](UInt32* ioBytes, bool bounded) {
        return ReadAMRPackets(useCache, ioBytes, bounded, descriptions, startPacket, ioNumPackets, buffer);
    });
}

// Serves both read calls: scans far enough, clips the request to the packets that exist and fit,
// fills the descriptions and then reads the whole stretch at once.
OSStatus AMRAudioFile::ReadAMRPackets(bool useCache, UInt32* ioNumBytes, bool bounded,
                                      AudioStreamPacketDescription* d, SInt64 startPacket, UInt32* ioNumPackets,
                                      void* buffer)
{
    if (startPacket < 0)
        return kAudioFileInvalidPacketOffsetError;
    // Without a bound the incoming byte count is no limit and is not looked at.
    const UInt32 capacity = bounded ? *ioNumBytes : std::numeric_limits<UInt32>::max();
    // Scans no further than the last packet asked for, so reading from the start does not cost a
    // pass over the whole file. A short packet is accepted, as the last one may be.
    OSStatus status = ScanForPackets(startPacket + *ioNumPackets, nullptr, true);
    if (status != 0)
        return status;
    if (!mPacketTable)
        return kAudioFileInvalidFileError;
    if (startPacket >= mPacketTable->size()) {
        *ioNumBytes = 0;
        *ioNumPackets = 0;
        return kAudioFileEndOfFileError;
    }
    // A request that runs past the end is shortened rather than refused: 10 packets from packet 95
    // of 100 become 5.
    const UInt32 count = UInt32(std::min<SInt64>(*ioNumPackets, mPacketTable->size() - startPacket));
    const PacketTableEntry first = mPacketTable->GetEntry(startPacket);
    SInt64 span = 0;
    const UInt32 taken = PacketsInSpan(*mPacketTable, startPacket, count, capacity, span);
    // Not even the first packet fits the buffer, which is an error rather than an empty success.
    if (taken == 0) {
        *ioNumBytes = 0;
        *ioNumPackets = 0;
        return kAudioFileParamError;
    }
    if (d != nullptr)
        for (UInt32 i = 0; i < taken; ++i) {
            PacketTableEntry e = mPacketTable->GetEntry(startPacket + i);
            // Offsets are relative to the first packet returned. The single read below also brings
            // in damaged bytes lying between packets, so the differences in the file are right for
            // the buffer too.
            d[i] = AudioStreamPacketDescription{e.mStartOffset - first.mStartOffset, 0, e.mDataByteSize};
        }
    *ioNumPackets = taken;
    // A caller may ask for the descriptions and the packet count alone; no data is read then.
    if (buffer == nullptr) {
        *ioNumBytes = 0;
        return 0;
    }
    UInt32 got = 0;
    status = mDataSource->ReadBytes(kPosFromStart | (useCache ? 0 : kPosNoCache), mDataOffset + first.mStartOffset,
                                    UInt32(span), buffer, &got);
    *ioNumBytes = UInt32(span);
    if (status != 0 && status != kAudioFileEndOfFileError)
        return status;
    return 0;
}

OSStatus AMRAudioFile::WritePackets(bool useCache, UInt32 numBytes, const AudioStreamPacketDescription* descriptions,
                                    SInt64 startPacket, UInt32* ioNumPackets, const void* buffer)
{
    if (mDataFormat.mBytesPerPacket != 0)
        return AudioFileObject::WritePackets(useCache, numBytes, descriptions, startPacket, ioNumPackets, buffer);
    if (!CanWriteFile())
        return kAudioFilePermissionsError;
    if (ioNumPackets == nullptr || buffer == nullptr)
        return kAudioFileUnspecifiedError;
    const UInt8* bytes = static_cast<const UInt8*>(buffer);
    // The format may have left the packet length open. It is tried once more, and then the frames
    // of the first packet are counted; later writes keep the result.
    if (mAMRFramesPerPacket == 0) {
        mAMRFramesPerPacket = mDataFormat.mFramesPerPacket / FramesPerAMRFrame();
        if (mAMRFramesPerPacket == 0 && descriptions != nullptr && *ioNumPackets > 0) {
            // Walk the first packet's frames.
            const AudioStreamPacketDescription& p = descriptions[0];
            UInt32 frames = 0;
            // The packet must lie inside the caller's bytes before its frames are walked.
            // Subtracting in 64 bits cannot wrap: an offset beyond numBytes makes the right side
            // negative and fails the test.
            if (p.mStartOffset >= 0 && SInt64(p.mDataByteSize) <= SInt64(numBytes) - p.mStartOffset) {
                for (UInt32 at = 0; at < p.mDataByteSize;) {
                    UInt32 size = AMRFrameSize(mWideBand, bytes[p.mStartOffset + at]);
                    if (size == 0) {
                        // One unaccepted type makes the whole count worthless, and the zero turns
                        // into an error below.
                        frames = 0;
                        break;
                    }
                    at += size;
                    ++frames;
                }
            }
            mAMRFramesPerPacket = frames;
        }
        if (mAMRFramesPerPacket == 0)
            return kAudioFileUnspecifiedError;
    }
    if (*ioNumPackets == 0)
        return 0;
    ScanForPackets(-1, nullptr, true);
    const SInt64 known = mPacketTable ? mPacketTable->size() : 0;
    // Packets can only be appended: with 20 in the table, the next write must start at packet 20.
    // Descriptions are required, as nothing else gives the packet sizes.
    if (startPacket != known || descriptions == nullptr)
        return kAudioFileInvalidPacketOffsetError;
    return AppendScannedPackets(mDataSource.get(), kPosFromStart | (useCache ? 0 : kPosNoCache), mDataOffset,
                                mPacketTable, mDataFormat.mFramesPerPacket, mMaximumPacketSize, numBytes, descriptions,
                                ioNumPackets, bytes, nullptr);
}

// ---------------------------------------------------------------------------
// Cookie

OSStatus AMRAudioFile::GetMagicCookieDataSize(UInt32* outSize, UInt32* outWritable)
{
    // The size is the same for both bands and does not depend on the frames per packet.
    if (outSize != nullptr)
        *outSize = kAMRCookieSize;
    if (outWritable != nullptr)
        *outWritable = 1;
    return 0;
}

OSStatus AMRAudioFile::GetMagicCookieData(UInt32* ioSize, void* data)
{
    // The cookie is not stored but built on each call, so it follows the current band and packet
    // length.
    const std::vector<UInt8> cookie = MakeAMRMagicCookie(mWideBand, mAMRFramesPerPacket);
    return CopyPropertyValue(ioSize, data, cookie.data(), kAMRCookieSize);
}

// Nothing of the cookie is kept except the packet length the decoder reads from it, which later
// calls put into the cookie they build.
OSStatus AMRAudioFile::SetMagicCookieData(UInt32 size, const void* data)
{
    if (data == nullptr)
        return kAudioFileParamError;
    // The decoder fills in a copy, so a cookie it refuses leaves the file's format alone.
    AudioStreamBasicDescription format = mDataFormat;
    OSStatus status = CompleteFormatFromDecoder(format, data, size);
    if (status != 0)
        return status;
    const UInt32 perPacket = format.mFramesPerPacket / FramesPerAMRFrame();
    // Once the packet length is known it cannot change, because the packets in the table were
    // grouped by it. A cookie that agrees with it is accepted.
    if (perPacket == 0 || (mAMRFramesPerPacket != 0 && perPacket != mAMRFramesPerPacket))
        return kAudioFileUnsupportedDataFormatError;
    mAMRFramesPerPacket = perPacket;
    return 0;
}

// ---------------------------------------------------------------------------
// Format class

bool AMRAudioFormat::ExtensionIsThisFormat(PlStringRef extension)
{
    return ExtensionInList(extension, kExtensions, 1);
}

UInt32 AMRAudioFormat::FileDataIsThisFormat(UInt32 byteCount, const void* bytes)
{
    // Nine bytes are required so that both comparisons stay inside the data.
    if (bytes == nullptr || byteCount < 9)
        return kFormatDataIsNot;
    const char* p = static_cast<const char*>(bytes);
    return std::memcmp(p, kNarrowMagic, 6) == 0 || std::memcmp(p, kWideMagic, 9) == 0 ? kFormatDataIs
                                                                                         : kFormatDataIsNot;
}

void AMRAudioFormat::GetExtensions(PlArrayRef* outArray)
{
    *outArray = NewStringArray(kExtensions, 1);
}

void AMRAudioFormat::GetTypeIdentifiers(PlArrayRef* outArray)
{
    *outArray = NewStringArray(kTypeIdentifiers, 1);
}

void AMRAudioFormat::GetFileTypeName(PlStringRef* outName)
{
    *outName = CopyFileTypeName("AMR", "AMR");
}

OSStatus AMRAudioFormat::GetAvailableFormatIDs(UInt32* ioSize, UInt32* outFormatIDs)
{
    static const UInt32 kIDs[] = {kAMRFormatNarrowBand, kAMRFormatWideBand};
    return AnswerUInt32List(kIDs, 2, ioSize, outFormatIDs);
}

OSStatus AMRAudioFormat::GetAvailableStreamDescriptions(UInt32 formatID, UInt32* ioSize,
                                                        AudioStreamBasicDescription* out)
{
    if (ioSize == nullptr)
        return kAudioFileParamError;
    // The size is cleared as well, so a caller that ignores the status sees an empty list.
    if (formatID != kAMRFormatNarrowBand && formatID != kAMRFormatWideBand) {
        *ioSize = 0;
        return kAudioFileUnsupportedDataFormatError;
    }
    // Only the format ID is filled in; the zeros leave rate, channels and packet length open.
    AudioStreamBasicDescription d{};
    d.mFormatID = formatID;
    return AnswerDescriptionList(&d, 1, ioSize, out);
}

OSStatus AMRAudioFormat::GetFileTypeCodes(UInt32* ioSize, UInt32* outCodes)
{
    static const UInt32 kCodes[] = {kAMRFormatNarrowBand, kAMRFormatWideBand};
    return AnswerUInt32List(kCodes, 2, ioSize, outCodes);
}

AudioFileStreamObject* AMRAudioFormat::NewStream()
{
    return NewAMRAudioStream();
}
