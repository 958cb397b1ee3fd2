/*
 * Reads, writes and updates AIFF and AIFC audio files, and describes both file types to callers
 * that pick a format. A new file gets its FORM, COMM and SSND chunks from WriteAIFFHeader; an
 * existing one is walked chunk by chunk in ReadAIFFHeader, which fills mDataFormat, mDataOffset,
 * mAudioDataByteCount and the chunk list mChunks. The property methods for markers, layout, cookie
 * and texts find their chunk through that list, so the header must have been read or written
 * first. UpdateSizes and Close later bring the lengths in the file into line with the data.
 * AIFFAudioFormat holds no file state and answers from fixed tables.
 */
#include "OvServices/AudioFile/AIFF/AIFFAudioFile.h"

#include "OvServices/AudioFile/ID3Tag.h"
#include "OvServices/AudioFormat/AC3Headers.h"
#include "Utility/LocalizedStrings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace chunky;

namespace {

// The codes hold their four ASCII characters with the first in the top byte, so they compare
// directly with what GetBE32 returns and PutBE32 writes them in reading order.
constexpr UInt32 kFORM = 0x464F524D; // "FORM"
constexpr UInt32 kAIFF = 0x41494646;
constexpr UInt32 kAIFC = 0x41494643;
constexpr UInt32 kFVER = 0x46564552;
constexpr UInt32 kCOMM = 0x434F4D4D;
constexpr UInt32 kSSND = 0x53534E44;
constexpr UInt32 kMARK = 0x4D41524B;
constexpr UInt32 kCOMT = 0x434F4D54;
constexpr UInt32 kNAME = 0x4E414D45;
constexpr UInt32 kAUTH = 0x41555448;
constexpr UInt32 kCOPY = 0x28632920; // "(c) "
constexpr UInt32 kANNO = 0x414E4E4F;
constexpr UInt32 kID3 = 0x49443320;
constexpr UInt32 kCHAN = 0x4348414E;
constexpr UInt32 kWave = 0x77617665; // "wave"
constexpr UInt32 kFVERTimestamp = 0xA2805140;

constexpr UInt32 kNONE = 0x4E4F4E45, kTwos = 0x74776F73, kSowt = 0x736F7774, kRaw = 0x72617720,
                 kIn24 = 0x696E3234, kIn32 = 0x696E3332, kIn32Reversed = 0x32336E69, kFl32 = 0x666C3332,
                 kFL32 = 0x464C3332, kFl64 = 0x666C3634, kFL64 = 0x464C3634, kGSM = 0x47534D20,
                 kAgsm = 0x6167736D, kMPEG50 = 0x6D730050, kMPEG55 = 0x6D730055, kAC3 = 0x63616333,
                 kIma4 = 0x696D6134;

// The cookie says little-endian: at least 22 bytes and a non-zero
// big-endian 16-bit value at byte 20.
bool CookieSaysLittleEndian(UInt32 size, const void* cookie)
{
    // The size test covers the two bytes read at 20 and 21, so a shorter or absent cookie counts
    // as big-endian.
    return cookie != nullptr && size >= 22 && GetBE16(static_cast<const UInt8*>(cookie) + 20) != 0;
}

// Gives the compression name stored behind the type code in an AIFC COMM chunk. A null result
// makes BuildCommonChunk write "unknown" instead.
const char* FormatName(UInt32 formatID)
{
    switch (formatID) {
    case kAudioFormatLinearPCM: return "Linear PCM";
    case kAudioFormatULaw: return "uLaw 2:1";
    case kAudioFormatALaw: return "aLaw 2:1";
    case kIma4: return "IMA 4:1";
    default: return nullptr;
    }
}

} // namespace

// Turns the COMM fields into a stream description. Types known to be PCM are mapped to flags and a
// bit depth here; other types go to CompleteStreamDescription with only sample rate, channels and
// format ID filled in. The cookie matters for PCM too, because it can turn a big-endian type into
// a little-endian one.
OSStatus CommToStreamDescription(const AIFFCommonChunk& comm, UInt32 cookieSize, const void* cookie,
                                 AudioStreamBasicDescription& f)
{
    std::memset(&f, 0, sizeof f);
    f.mSampleRate = Extended80ToDouble(comm.mSampleRate);
    f.mChannelsPerFrame = comm.mChannels;
    UInt32 type = comm.mCompressionType;
    bool little = CookieSaysLittleEndian(cookieSize, cookie);
    UInt32 bits = comm.mBitsPerSample;
    UInt32 flags = 0;
    switch (type) {
    // The flag values are sums: 1 float, 2 big-endian, 4 signed integer, 8 packed, 16 aligned
    // high. Whole-byte depths are packed, others sit high in their bytes: 16 bits without a cookie
    // gives 12 | 2 = 14, while 12 bits gives 20 | 2 = 22.
    case kNONE: flags = ((bits & 7) == 0 ? 12 : 20) | (little ? 0 : 2); break;
    case kTwos: flags = 14; break;
    // The type alone fixes the depth at 16 bits, so the COMM value is overruled here, as it is in
    // the 24, 32 and 64-bit cases below.
    case kSowt: flags = 12; bits = 16; break;
    case kRaw: flags = 10; break;
    case kIn24: flags = 12 | (little ? 0 : 2); bits = 24; break;
    case kIn32: flags = 12 | (little ? 0 : 2); bits = 32; break;
    case kIn32Reversed: flags = 12; bits = 32; break;
    case kFl32:
    case kFL32: flags = 9 | (little ? 0 : 2); bits = 32; break;
    case kFl64:
    case kFL64: flags = 11; bits = 64; break;
    case kMPEG50:
    case kMPEG55: return kAudioFileUnsupportedDataFormatError;
    default: {
        // The file's code for GSM differs from the format ID used in stream descriptions; other
        // codes serve as both.
        f.mFormatID = type == kGSM ? kAgsm : type;
        return CompleteStreamDescription(f, cookie, cookieSize);
    }
    }
    // Only the PCM cases arrive here. The check guards the depths taken straight from COMM, namely
    // those of NONE, twos and raw.
    if (bits == 0 || bits > 64)
        return kAudioFileUnsupportedDataFormatError;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = flags;
    f.mBitsPerChannel = bits;
    f.mFramesPerPacket = 1;
    // Depths are rounded up to whole bytes: stereo at 12 bits gives 2 * ((12 + 7) / 8) = 4 bytes
    // per frame. One packet is one frame, so both sizes are equal.
    f.mBytesPerFrame = f.mBytesPerPacket = comm.mChannels * ((bits + 7) / 8);
    return 0;
}

// Picks the AIFC compression type for a format, the reverse of CommToStreamDescription. For
// big-endian packed PCM the two agree: 16-bit signed with flags 14 becomes twos, which reads back
// as 14. A compressed format's ID is used as the type unchanged.
UInt32 StreamDescriptionToCompressionType(const AudioStreamBasicDescription& f)
{
    if (f.mFormatID != kAudioFormatLinearPCM)
        return f.mFormatID;
    UInt32 flags = f.mFormatFlags;
    // Byte order means nothing for single-byte samples, so only the sign decides. This must come
    // before the tests below, which demand the big-endian flag.
    if (f.mBitsPerChannel == 8)
        return (flags & kAudioFormatFlagIsSignedInteger) ? kNONE : kRaw;
    if ((flags & 14) == 14 && !(flags & kAudioFormatFlagIsFloat)) {
        switch (f.mBitsPerChannel) {
        case 16: return kTwos;
        case 24: return kIn24;
        case 32: return kIn32;
        default: break;
        }
    }
    // 11 is float, big-endian and packed together. PCM that matches none of these cases falls
    // through to the plain linear PCM ID.
    if ((flags & 11) == 11) {
        if (f.mBitsPerChannel == 32)
            return kFl32;
        if (f.mBitsPerChannel == 64)
            return kFl64;
    }
    return kAudioFormatLinearPCM;
}

// ---------------------------------------------------------------------------

AIFFAudioFile::AIFFAudioFile(UInt32 fileType) : ChunkyAudioFile(fileType, kFORM, kSSND, 12, 16, true) {}

AIFFAudioFile::~AIFFAudioFile()
{
    ReleaseID3Tag();
}

// Drops the ID3 parser and its bytes. The parser is closed first because it reads from mID3Bytes
// through ReadTagBytes. Calling this with no parser open is harmless, which the destructor and
// ReadAIFFHeader rely on.
void AIFFAudioFile::ReleaseID3Tag()
{
    if (mID3Parser != 0)
        ID3ParserClose(mID3Parser);
    mID3Parser = 0;
    mID3DataOffset = 0;
    mID3Bytes.clear();
}

// Callback through which the ID3 parser reads the tag held in memory. It hands out a pointer into
// mID3Bytes rather than a copy, so the pointer holds only until those bytes are resized or
// cleared. The requested length is ignored and the rest of the tag is offered: offset 10 in a
// 100-byte tag gives 90 bytes.
OSStatus AIFFAudioFile::ReadTagBytes(void* client, UInt32 operation, UInt32 offset, UInt32, const void** outBytes,
                                     UInt32* outAvailable)
{
    auto* self = static_cast<AIFFAudioFile*>(client);
    if (operation != kID3ReadBytes)
        return 0;
    if (offset >= self->mID3Bytes.size()) {
        *outBytes = nullptr;
        *outAvailable = 0;
        return kAudioFileEndOfFileError;
    }
    *outBytes = self->mID3Bytes.data() + offset;
    *outAvailable = UInt32(self->mID3Bytes.size() - offset);
    return 0;
}

// Decides whether a format fits the current file type. AC-3 passes for both types, before the PCM
// rules. For PCM the answer also depends on whether the file is writable.
bool AIFFAudioFile::IsDataFormatSupported(const AudioStreamBasicDescription& f)
{
    if (f.mFormatID == kAC3)
        return true;
    bool lpcm = f.mFormatID == kAudioFormatLinearPCM;
    // Little-endian PCM wider than 8 bits may be read but not written. ReadAIFFHeader applies the
    // same rule when it opens a file for writing, so the two must change together.
    if (lpcm && f.mBitsPerChannel > 8 && !(f.mFormatFlags & kAudioFormatFlagIsBigEndian) && CanWriteFile())
        return false;
    // Plain AIFF has no compression type field to tell encodings apart, so only signed integer PCM
    // is accepted; float and unsigned samples need AIFC.
    if (mFileType == kAIFF)
        return lpcm && (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) && !(f.mFormatFlags & kAudioFormatFlagIsFloat);
    switch (f.mFormatID) {
    case kAgsm:
    case 0x56584133: // 'VXA3'
    case 0x56584136: // 'VXA6'
    case 0x51444D32: // 'QDM2'
    case 0x51444D43: // 'QDMC'
    case 0x51636C70: // 'Qclp'
    case kAudioFormatALaw:
    case kIma4:
    case kAudioFormatLinearPCM:
    case kAudioFormatULaw: return true;
    default: return false;
    }
}

OSStatus AIFFAudioFile::CheckWriteRange(SInt64 end, SInt64, UInt32)
{
    // Chunk lengths are 32-bit fields, so a write may end at 0xFFFFFFFF at the latest; an end of
    // 0x100000000 is refused.
    return end > SInt64(0xFFFFFFFFu) ? kAudioFileDoesNotAllow64BitDataSizeError : 0;
}

OSStatus AIFFAudioFile::Create(PlURLRef url, const AudioStreamBasicDescription& format)
{
    // The base class goes first because WriteAIFFHeader needs an open data source and builds COMM
    // from mDataFormat.
    OSStatus status = AudioFileObject::Create(url, format);
    return status != 0 ? status : WriteAIFFHeader();
}

OSStatus AIFFAudioFile::InitializeDataSource(const AudioStreamBasicDescription&, UInt32)
{
    // The arguments are not used: the header is built from mDataFormat, which therefore has to be
    // set before this call.
    return WriteAIFFHeader();
}

OSStatus AIFFAudioFile::OpenFromDataSource()
{
    return ReadAIFFHeader();
}

// Evens out the file length before the base class closes the file, since chunks must cover an even
// number of bytes. A file of 101 bytes gets a zero at offset 101 and a FORM length of 101 + 1 - 8
// = 94. A read-only file is left as it is. If one of these writes fails, the base class Close is
// not reached.
OSStatus AIFFAudioFile::Close()
{
    if (CanWriteFile() && mDataSource != nullptr) {
        SInt64 size = 0;
        if (mDataSource->GetSize(size) == 0 && (size & 1) != 0) {
            UInt8 zero = 0;
            OSStatus status = WriteBytesAt(size, 1, &zero);
            if (status != 0)
                return status;
            // The pad byte belongs to the last chunk and so to the FORM.
            UInt8 length[4];
            PutBE32(length, UInt32(size + 1 - 8));
            status = WriteBytesAt(4, 4, length);
            if (status != 0)
                return status;
        }
    }
    return ChunkyAudioFile::Close();
}

// Builds the COMM body without its 8-byte chunk header. Channels are at 0, frames at 2, bits at 6
// and the 80-bit sample rate at 8; AIFC adds the compression type at 18 and a name with a leading
// length byte at 22. ReadAIFFHeader uses the same offsets, and UpdateSizes patches the frame count
// in place.
std::vector<UInt8> AIFFAudioFile::BuildCommonChunk(const AudioStreamBasicDescription& f, UInt32 frames)
{
    bool aifc = mFileType == kAIFC;
    std::vector<UInt8> comm(aifc ? 22 : 18, 0);
    PutBE16(comm.data(), f.mChannelsPerFrame);
    PutBE32(comm.data() + 2, frames);
    PutBE16(comm.data() + 6, f.mBitsPerChannel);
    DoubleToExtended80(f.mSampleRate, comm.data() + 8);
    if (aifc) {
        PutBE32(comm.data() + 18, StreamDescriptionToCompressionType(f));
        const char* name = FormatName(f.mFormatID);
        if (name == nullptr)
            name = "unknown";
        size_t length = std::min<size_t>(std::strlen(name), 255);
        comm.push_back(UInt8(length));
        comm.insert(comm.end(), name, name + length);
        // The pad byte is counted in the chunk length, so the body is always even and
        // WriteAIFFHeader can append the next chunk directly. "Linear PCM" gives 22 + 1 + 10 = 33
        // bytes, padded to 34.
        if (comm.size() & 1)
            comm.push_back(0);
    }
    return comm;
}

// Writes the header of an empty file and resets the audio state to match. The order is FORM, FVER
// for AIFC, COMM, an optional filler and SSND. SSND comes last so that audio can grow to the end
// of the file without moving other chunks.
OSStatus AIFFAudioFile::WriteAIFFHeader()
{
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    mChunks.clear();
    bool aifc = mFileType == kAIFC;
    std::vector<UInt8> comm = BuildCommonChunk(mDataFormat, 0);
    UInt32 commLength = UInt32(comm.size());
    bool filler = GetPageAlignAudio();
    // Chosen so that audio starts at byte 4096. For AIFF, COMM has 18 bytes and the filler 4068 -
    // 16 - 18 = 4034; it starts at 38, SSND follows at 38 + 8 + 4034 = 4080 and the data 16 bytes
    // later. AIFC also takes off the 12 bytes of its FVER chunk. A change to the chunks before the
    // filler has to be reflected here.
    UInt32 fillerLength = filler ? 4068 - 16 - commLength - (aifc ? 12 : 0) : 0;

    std::vector<UInt8> head(12);
    PutBE32(head.data(), kFORM);
    PutBE32(head.data() + 8, aifc ? kAIFC : kAIFF);
    // FORM is always the first record, which UpdateSizes relies on when it sets mChunks[0]. Its
    // size is filled in below once the layout is known. Record sizes include the 8-byte chunk
    // header, unlike the lengths stored in the file.
    mChunks.push_back(ChunkRecord{kFORM, 0, 0});
    auto append = [&](UInt32 type, const std::vector<UInt8>& data) {
        // The record has to be made before the bytes are inserted, because the current size of
        // head is the offset of the new chunk.
        mChunks.push_back(ChunkRecord{type, UInt32(data.size() + 8), SInt64(head.size())});
        UInt8 h[8];
        PutBE32(h, type);
        PutBE32(h + 4, UInt32(data.size()));
        head.insert(head.end(), h, h + 8);
        head.insert(head.end(), data.begin(), data.end());
    };
    if (aifc) {
        std::vector<UInt8> fver(4);
        PutBE32(fver.data(), kFVERTimestamp);
        append(kFVER, fver);
    }
    append(kCOMM, comm);
    SInt64 fillerAt = SInt64(head.size());
    if (filler) {
        mChunks.push_back(ChunkRecord{kChunkFiller, fillerLength + 8, fillerAt});
        UInt8 h[8];
        PutBE32(h, kChunkFiller);
        PutBE32(h + 4, fillerLength);
        head.insert(head.end(), h, h + 8);
    }
    SInt64 ssndAt = fillerAt + (filler ? 8 + fillerLength : 0);
    // The FORM length leaves out its own 8-byte header but counts the 16-byte SSND head. Without
    // filler an AIFF has SSND at 38, so the length is 38 + 16 - 8 = 46.
    UInt32 formLength = UInt32(ssndAt + 16 - 8);
    PutBE32(head.data() + 4, formLength);
    mChunks[0].mSize = formLength + 8;
    OSStatus status = WriteBytesAt(0, UInt32(head.size()), head.data());
    if (status != 0)
        return status;
    if (filler) {
        // Only the filler's header was written, so the file is extended over its body before SSND
        // is placed behind it.
        status = mDataSource->SetSize(ssndAt);
        if (status != 0)
            return status;
    }
    UInt8 ssnd[16] = {};
    PutBE32(ssnd, kSSND);
    // With no audio yet, the SSND length covers just its offset and block size fields, both left
    // at zero. The matching record below has 8 + 8 = 16 bytes.
    PutBE32(ssnd + 4, 8);
    status = WriteBytesAt(ssndAt, 16, ssnd);
    if (status != 0)
        return status;
    mChunks.push_back(ChunkRecord{kSSND, 16, ssndAt});
    mSSNDChunkOffset = ssndAt;
    mSSNDOffsetField = 0;
    mDataOffset = ssndAt + 16;
    mIsOptimized = 1;
    mAudioDataByteCount = 0;
    mPacketCount = 0;
    SetMaximumPacketSize(mDataFormat.mBytesPerPacket);
    return 0;
}

// Walks the chunks, collects what they say and settles the format at the end. Turning COMM into a
// format waits until after the loop because the cookie chunk may come later. COMM and SSND are
// required; a damaged ID3 tag or an unreadable cookie is dropped without failing the open.
OSStatus AIFFAudioFile::ReadAIFFHeader()
{
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    mDataOffset = 0;
    mAudioDataByteCount = 0;
    mChunks.clear();
    SInt64 fileSize = 0;
    OSStatus status = mDataSource->GetSize(fileSize);
    if (status != 0)
        return status;
    UInt8 head[12];
    UInt32 got = 0;
    status = ReadBytesAt(0, 12, head, &got);
    // A short read is not an error yet; the byte count decides below, so a tiny file is reported
    // as invalid rather than as end of file.
    if (status != 0 && status != kAudioFileEndOfFileError)
        return status;
    if (got < 8 || GetBE32(head) != kFORM)
        return kAudioFileInvalidFileError;
    if (got < 12)
        return kAudioFileInvalidFileError;
    // Computed in 64 bits, since a FORM length near 0xFFFFFFFF would wrap when 8 is added. Parsing
    // stops at the smaller of this end and the real file size, so bytes behind the FORM are not
    // taken for chunks.
    UInt64 formEnd = UInt64(GetBE32(head + 4)) + 8;
    mChunks.push_back(ChunkRecord{kFORM, UInt32(std::min<UInt64>(formEnd, 0xFFFFFFFFu)), 0});
    UInt64 limit = std::min<UInt64>(UInt64(fileSize), formEnd);
    UInt32 formType = GetBE32(head + 8);
    if (formType != kAIFF && formType != kAIFC)
        return kAudioFileParamError;
    // The form type in the file replaces the one given at construction, so later choices between
    // AIFF and AIFC follow the content.
    mFileType = formType;

    bool haveComm = false, haveSSND = false, cutSSND = false, lastWasSSND = false, reachedEnd = false;
    AIFFCommonChunk comm;
    std::vector<UInt8> cookie;
    AudioStreamBasicDescription format{};
    UInt64 position = 12;
    bool previousOdd = false;
    while (position < limit) {
        UInt8 ch[8];
        status = ReadBytesAt(SInt64(position), 8, ch, &got);
        if (status != 0 && status != kAudioFileEndOfFileError)
            return status;
        if (got < 8) {
            reachedEnd = true;
            break;
        }
        UInt32 type = GetBE32(ch);
        // A missing pad byte behind an odd-length chunk: the header then
        // starts one byte earlier, still behind the previous chunk's data.
        if (previousOdd && type != kCOMM && type != kID3 && type != kSSND && type != kWave && ch[3] < 0x20) {
            --position;
            status = ReadBytesAt(SInt64(position), 8, ch, &got);
            if (status != 0 && status != kAudioFileEndOfFileError)
                return status;
            if (got < 8) {
                reachedEnd = true;
                break;
            }
            type = GetBE32(ch);
        }
        UInt64 length = GetBE32(ch + 4);
        UInt64 space = limit - position;
        lastWasSSND = false;
        // The chunk claims more bytes than are left. Only SSND is worth saving, as its audio can
        // be shortened to what is present; for other types the walk ends here.
        if (length + 8 > space) {
            if (type != kSSND || length <= 8)
                break;
            if (!haveComm)
                return kAudioFileInvalidFileError;
            // Shortening to whole packets needs the packet size now, so the format is worked out
            // early, from the cookie read so far. cutSSND then keeps the code after the loop from
            // doing it again.
            status = CommToStreamDescription(comm, UInt32(cookie.size()), cookie.empty() ? nullptr : cookie.data(),
                                             format);
            if (status != 0)
                return status;
            if (space < 16)
                break;
            // The 16 bytes are the chunk header plus the offset and block size fields. With 1016
            // bytes left and 6-byte packets, 1000 bytes of audio shrink to 996 and the length
            // becomes 1004. Without a fixed packet size no packet boundary is known, so no audio
            // is kept.
            UInt64 audio = space - 16;
            if (format.mBytesPerPacket != 0)
                audio -= audio % format.mBytesPerPacket;
            else
                audio = 0;
            length = audio + 8;
            cutSSND = true;
        }
        mChunks.push_back(ChunkRecord{type, UInt32(length + 8), SInt64(position)});
        if (type == kCOMM) {
            bool aifc = mFileType == kAIFC;
            if (length < 18)
                return kAudioFileInvalidFileError;
            UInt8 data[22] = {};
            // The compression type is read only from an AIFC chunk long enough to hold it.
            // Otherwise the samples count as uncompressed, as in plain AIFF.
            UInt32 want = aifc && length >= 22 ? 22 : 18;
            status = ReadBytesAt(SInt64(position) + 8, want, data);
            if (status != 0)
                return status;
            comm.mChannels = GetBE16(data);
            comm.mSampleFrames = GetBE32(data + 2);
            comm.mBitsPerSample = GetBE16(data + 6);
            std::memcpy(comm.mSampleRate, data + 8, 10);
            comm.mCompressionType = want == 22 ? GetBE32(data + 18) : kNONE;
            haveComm = true;
        } else if (type == kSSND) {
            if (length < 8)
                return kAudioFileInvalidFileError;
            UInt8 data[8];
            status = ReadBytesAt(SInt64(position) + 8, 8, data);
            if (status != 0)
                return status;
            UInt32 offset = GetBE32(data);
            // The offset field must leave the audio inside the chunk.
            if (offset > length - 8)
                return kAudioFileInvalidFileError;
            mSSNDChunkOffset = SInt64(position);
            mSSNDOffsetField = offset;
            // Audio starts behind the 16-byte head and the bytes skipped by the offset field. With
            // SSND at 38 and an offset of 4 it starts at 58, and the byte count is the chunk
            // length less 8 and 4.
            mDataOffset = SInt64(position) + 16 + offset;
            mAudioDataByteCount = SInt64(length - 8 - offset);
            haveSSND = true;
            lastWasSSND = true;
        } else if (type == kID3) {
            // A later tag replaces an earlier one. The bytes must be in place before the parser
            // opens, because it reads them through ReadTagBytes.
            ReleaseID3Tag();
            mID3Bytes.resize(size_t(length));
            if (length != 0 && ReadBytesAt(SInt64(position) + 8, UInt32(length), mID3Bytes.data()) == 0 &&
                ID3ParserOpen(this, ReadTagBytes, &mID3Parser) == 0)
                mID3DataOffset = SInt64(position) + 8;
            else
                ReleaseID3Tag();
        } else if (type == kWave) {
            cookie.assign(size_t(length), 0);
            if (length != 0 && ReadBytesAt(SInt64(position) + 8, UInt32(length), cookie.data()) != 0)
                cookie.clear();
        }
        // Uses the length after any shortening. An odd length means a pad byte should follow,
        // which Padded adds and the check for a missing pad byte looks for.
        previousOdd = (length & 1) != 0;
        position += 8 + Padded(length);
        if (position >= limit && position >= UInt64(fileSize))
            reachedEnd = true;
    }
    if (!haveComm)
        return kAudioFileInvalidFileError;
    if (!cutSSND) {
        status = CommToStreamDescription(comm, UInt32(cookie.size()), cookie.empty() ? nullptr : cookie.data(), format);
        if (status != 0)
            return status;
    }
    // Writable files must hold big-endian PCM, the same limit as in IsDataFormatSupported. The
    // file can still be opened for reading.
    if (CanWriteFile() && format.mFormatID == kAudioFormatLinearPCM && format.mBitsPerChannel > 8 &&
        !(format.mFormatFlags & kAudioFormatFlagIsBigEndian))
        return kAudioFilePermissionsError;
    SetMaximumPacketSize(format.mBytesPerPacket);
    mPacketCount = comm.mSampleFrames;
    mFormatChangeKeepsSizes = true;
    status = SetDataFormat(format);
    if (status != 0)
        return status;
    // With a fixed packet size the bytes really present outrank the COMM count, which may be stale
    // or too large for shortened audio. Otherwise the COMM value set above stays.
    if (format.mBytesPerPacket != 0)
        mPacketCount = mAudioDataByteCount / format.mBytesPerPacket;
    if (format.mFormatID == kAudioFormatLinearPCM && haveSSND)
        ProbeAC3InPCM();
    // The file counts as optimized when no chunk follows the audio, the layout WriteAIFFHeader
    // creates.
    mIsOptimized = lastWasSSND ? 1 : 0;
    if (reachedEnd && !(haveSSND && haveComm))
        return kAudioFileInvalidFileError;
    if (!haveSSND)
        return kAudioFileInvalidFileError;
    return 0;
}

OSStatus AIFFAudioFile::UpdateDataFormat(const AudioStreamBasicDescription& format)
{
    return RewriteCommonChunk(format);
}

// Stores the format and writes a new COMM chunk from it. SetDataFormat has to come first because
// both the frame count and the chunk body are taken from mDataFormat.
OSStatus AIFFAudioFile::RewriteCommonChunk(const AudioStreamBasicDescription& format)
{
    OSStatus status = SetDataFormat(format);
    if (status != 0)
        return status;
    // 4000 bytes at 4 bytes per packet give 1000. Formats without a fixed packet size multiply
    // packets by frames per packet instead. The result is capped at the 32-bit field's maximum.
    UInt64 frames = mDataFormat.mBytesPerPacket != 0 ? UInt64(mAudioDataByteCount) / mDataFormat.mBytesPerPacket
                                                    : UInt64(mPacketCount) * mDataFormat.mFramesPerPacket;
    std::vector<UInt8> comm = BuildCommonChunk(mDataFormat, UInt32(std::min<UInt64>(frames, 0xFFFFFFFFu)));
    return SetChunk(kCOMM, UInt32(comm.size()), comm.data());
}

// Brings SSND, COMM and FORM into line with mAudioDataByteCount. If the audio shrank, the gap is
// closed by moving the chunks behind it. FORM comes last because its length is taken from the
// final file size. Without an SSND chunk there is nothing to do.
OSStatus AIFFAudioFile::UpdateSizes()
{
    size_t listIndex = 0;
    ChunkRecord* ssnd = FindChunk(kSSND, 0, &listIndex);
    if (ssnd == nullptr)
        return 0;
    // The chunk holds its 16-byte head, the bytes the offset field skips and
    // the audio.
    UInt64 n = UInt64(mAudioDataByteCount);
    UInt64 head = 16 + UInt64(mSSNDOffsetField);
    UInt64 current = ssnd->mSize >= head ? ssnd->mSize - head : 0;
    // Only shrinking moves chunks. If the record held 1000 bytes of audio and 600 remain, d is
    // 400. The old size must be taken before mSize is overwritten on the next line.
    UInt64 d = n < current ? current - n : 0;
    ssnd->mSize = UInt32(std::min<UInt64>(n + head, 0xFFFFFFFFu));
    UInt32 written = 0;
    OSStatus status = WriteChunkHeader(*ssnd, &written);
    if (status != 0)
        return status;
    if (d > 0) {
        ShiftChunksDown(listIndex, SInt64(d));
        SInt64 size = 0;
        status = mDataSource->GetSize(size);
        if (status != 0)
            return status;
        if (mDataSource->CanSetSize()) {
            // The file is cut only after the later chunks have moved down; the other way round
            // would lose their last bytes.
            status = mDataSource->SetSize(size - SInt64(d));
            if (status != 0)
                return status;
        }
    }
    if (ChunkRecord* comm = FindChunk(kCOMM, 0)) {
        UInt64 frames = mDataFormat.mBytesPerPacket != 0 ? n / mDataFormat.mBytesPerPacket
                                                        : UInt64(mPacketCount) * mDataFormat.mFramesPerPacket;
        UInt8 v[4];
        PutBE32(v, UInt32(std::min<UInt64>(frames, 0xFFFFFFFFu)));
        // 8 bytes of chunk header and 2 of channel count come before the frame count, so it can be
        // patched without rewriting COMM.
        status = WriteBytesAt(comm->mOffset + 10, 4, v);
        if (status != 0)
            return status;
    }
    SInt64 size = 0;
    status = mDataSource->GetSize(size);
    if (status != 0)
        return status;
    UInt8 v[4];
    PutBE32(v, UInt32(size - 8));
    status = WriteBytesAt(4, 4, v);
    if (status == 0 && !mChunks.empty())
        mChunks[0].mSize = UInt32(std::min<SInt64>(size, 0xFFFFFFFF));
    return status;
}

// Loads the body of the first chunk of a type, without its header. A missing chunk is an error, an
// empty one succeeds with an empty vector. The vector is resized on each successful lookup, so
// callers can reuse it.
OSStatus AIFFAudioFile::ReadWholeChunk(UInt32 type, std::vector<UInt8>& out)
{
    ChunkRecord* r = FindChunk(type, 0);
    if (r == nullptr)
        return kAudioFileInvalidChunkError;
    out.resize(r->mSize - 8);
    if (out.empty())
        return 0;
    return ReadBytesAt(r->mOffset + 8, UInt32(out.size()), out.data());
}

// ---------------------------------------------------------------------------
// Markers

OSStatus AIFFAudioFile::GetMarkerListSize(UInt32* outSize, UInt32* outWritable)
{
    // Gives the buffer size for the marker count stored in the file: 8 bytes of list head plus 40
    // per marker, so 3 markers need 128. ReadMarkers may fill fewer if the chunk ends early. A
    // missing chunk, or one too short for its count, gives size 0 and no error.
    if (outWritable != nullptr)
        *outWritable = 1;
    if (outSize == nullptr)
        return kAudioFileParamError;
    *outSize = 0;
    ChunkRecord* mark = FindChunk(kMARK, 0);
    if (mark == nullptr)
        return 0;
    UInt8 count[2] = {};
    if (mark->mSize < 10)
        return 0;
    OSStatus status = ReadBytesAt(mark->mOffset + 8, 2, count);
    if (status != 0)
        return status;
    *outSize = 8 + 40 * UInt32(GetBE16(count));
    return 0;
}

// Converts the MARK chunk into a marker list, as far as the buffer and the chunk allow. On return
// *ioSize covers only the filled markers. Names are created as new strings and not released here,
// so they pass to the receiver with the list; withNames false leaves them null.
OSStatus AIFFAudioFile::ReadMarkers(UInt32* ioSize, void* data, bool withNames)
{
    if (ioSize == nullptr || data == nullptr)
        return kAudioFileParamError;
    UInt32 given = *ioSize;
    *ioSize = 0;
    std::vector<UInt8> mark;
    if (FindChunk(kMARK, 0) == nullptr)
        return 0;
    OSStatus status = ReadWholeChunk(kMARK, mark);
    if (status != 0)
        return status;
    if (mark.size() < 2)
        return kAudioFileInvalidChunkError;
    std::memset(data, 0, given);
    auto* list = static_cast<AudioFileMarkerList*>(data);
    // The smaller of the stored count and the buffer's room: 100 bytes hold (100 - 8) / 40 = 2
    // markers.
    UInt32 count = std::min<UInt32>(GetBE16(mark.data()), given < 8 ? 0 : (given - 8) / 40);
    size_t at = 2;
    UInt32 filled = 0;
    for (; filled < count; ++filled) {
        // ID, position and the name's length byte must lie inside the chunk,
        // and so must the name.
        if (at + 7 > mark.size())
            break;
        AudioFileMarker& m = list->mMarkers[filled];
        m.mMarkerID = SInt16(GetBE16(mark.data() + at));
        m.mFramePosition = double(GetBE32(mark.data() + at + 2));
        size_t nameLength = mark[at + 6];
        // Leaving here keeps the marker out of filled, so a half-read entry is not reported.
        if (at + 7 + nameLength > mark.size())
            break;
        m.mName = withNames ? PlStringCreateWithBytes(nullptr, mark.data() + at + 7, PlIndex(nameLength),
                                                      kPlStringEncodingUTF8, false)
                            : nullptr;
        at += 7 + nameLength;
        // The length byte and the name together take an even number of bytes: a 4-character name
        // uses 5 and is followed by a pad byte.
        if (((1 + nameLength) & 1) != 0)
            ++at;
    }
    if (given >= 8) {
        list->mSMPTE_TimeType = 0;
        list->mNumberMarkers = filled;
    }
    *ioSize = 8 + 40 * filled;
    return 0;
}

// Replaces the MARK chunk with the caller's list, in the layout ReadMarkers expects. The list is
// checked before its entries are touched.
OSStatus AIFFAudioFile::SetMarkerList(UInt32 size, const void* data)
{
    if (!CanWriteFile())
        return kAudioFilePermissionsError;
    if (data == nullptr || size < 8)
        return kAudioFileBadPropertySizeError;
    const auto* list = static_cast<const AudioFileMarkerList*>(data);
    UInt32 count = list->mNumberMarkers;
    // The product is formed in 64 bits so that a huge count cannot wrap and pass. The second limit
    // comes from the 16-bit count field in the chunk.
    if (UInt64(count) * 40 + 8 > size || count > 0xFFFF)
        return kAudioFileBadPropertySizeError;
    std::vector<UInt8> mark(2);
    PutBE16(mark.data(), count);
    for (UInt32 i = 0; i < count; ++i) {
        const AudioFileMarker& m = list->mMarkers[i];
        UInt8 fixed[6];
        PutBE16(fixed, UInt32(m.mMarkerID));
        // Positions are rounded to the nearest frame, 10.5 becoming 11. Values that do not fit an
        // unsigned 32-bit field are stored as 0.
        double position = std::floor(m.mFramePosition + 0.5);
        PutBE32(fixed + 2, position >= 0 && position < 4294967296.0 ? UInt32(position) : 0);
        mark.insert(mark.end(), fixed, fixed + 6);
        char text[256] = "?";
        // A marker with no name, an empty name or one that fails to convert is stored as "?". The
        // 256-byte buffer limits the text to 255 bytes, the most its length byte can express.
        if (m.mName == nullptr ||
            !PlStringGetCString(static_cast<PlStringRef>(m.mName), text, sizeof text, kPlStringEncodingUTF8) ||
            text[0] == 0)
            std::strcpy(text, "?");
        size_t length = std::strlen(text);
        mark.push_back(UInt8(length));
        mark.insert(mark.end(), text, text + length);
        if (((1 + length) & 1) != 0)
            mark.push_back(0);
    }
    return SetChunk(kMARK, UInt32(mark.size()), mark.data());
}

// ---------------------------------------------------------------------------
// Channel layout and codec data

OSStatus AIFFAudioFile::GetChannelLayoutSize(UInt32* outSize, UInt32* outWritable)
{
    if (outWritable != nullptr)
        *outWritable = 1;
    UInt32 size = 0;
    OSStatus status = 0;
    // AC-3 needs no CHAN chunk, because GetChannelLayout builds its answer from mAC3LayoutTag. The
    // 32 bytes here must match what it writes.
    if (mDataFormat.mFormatID == kAC3) {
        size = 32;
    } else if (ChunkRecord* chan = FindChunk(kCHAN, 0)) {
        size = chan->mSize - 8;
    } else {
        status = kAudioFileInvalidChunkError;
    }
    if (outSize != nullptr)
        *outSize = size;
    return status;
}

OSStatus AIFFAudioFile::GetChannelLayout(UInt32* ioSize, AudioChannelLayout* layout)
{
    if (ioSize == nullptr || layout == nullptr)
        return kAudioFileParamError;
    if (mDataFormat.mFormatID == kAC3) {
        if (*ioSize < 32)
            return kAudioFileBadPropertySizeError;
        std::memset(layout, 0, 32);
        layout->mChannelLayoutTag = mAC3LayoutTag;
        *ioSize = 32;
        return 0;
    }
    ChunkRecord* chan = FindChunk(kCHAN, 0);
    if (chan == nullptr) {
        *ioSize = 0;
        return kAudioFileInvalidChunkError;
    }
    UInt32 length = chan->mSize - 8;
    if (*ioSize < length)
        return kAudioFileBadPropertySizeError;
    // 12 bytes are the fixed part of a layout: tag, bitmap and description count. A smaller chunk
    // could not be converted by ChannelLayoutFromBigEndian below.
    if (length < 12)
        return kAudioFileInvalidChunkError;
    OSStatus status = ReadBytesAt(chan->mOffset + 8, length, layout);
    if (status != 0)
        return status;
    ChannelLayoutFromBigEndian(layout, length);
    *ioSize = length;
    return 0;
}

OSStatus AIFFAudioFile::SetChannelLayout(UInt32 size, const AudioChannelLayout* layout)
{
    OSStatus status = CheckLayoutToSet(size, layout);
    if (status != 0)
        return status;
    // 12 bytes of fixed part plus 20 per description, so two descriptions need 52. With a tag
    // other than 0 the size is also held to what the caller passed, but never below 12.
    UInt32 wanted = 12 + 20 * layout->mNumberChannelDescriptions;
    if (layout->mChannelLayoutTag != 0)
        wanted = std::max<UInt32>(12, std::min(size, wanted));
    // Works on a copy so that the byte swap leaves the caller's layout alone. The copy starts
    // zeroed and takes no more than size bytes from the source.
    std::vector<UInt8> copy(std::max<UInt32>(wanted, 12), 0);
    std::memcpy(copy.data(), layout, std::min<size_t>(copy.size(), size));
    ChannelLayoutToBigEndian(reinterpret_cast<AudioChannelLayout*>(copy.data()));
    return SetChunk(kCHAN, UInt32(copy.size()), copy.data());
}

// For AC-3 the cookie is generated and read-only; otherwise it is the body of the wave chunk and
// can be set. A missing chunk counts as size 0 here, whereas GetMagicCookieData reports an error
// for it.
OSStatus AIFFAudioFile::GetMagicCookieDataSize(UInt32* outSize, UInt32* outWritable)
{
    if (mDataFormat.mFormatID == kAC3) {
        if (outSize != nullptr)
            *outSize = GetAC3CookieSize();
        if (outWritable != nullptr)
            *outWritable = 0;
        return 0;
    }
    if (outWritable != nullptr)
        *outWritable = 1;
    ChunkRecord* wave = FindChunk(kWave, 0);
    if (outSize != nullptr)
        *outSize = wave != nullptr ? wave->mSize - 8 : 0;
    return 0;
}

OSStatus AIFFAudioFile::GetMagicCookieData(UInt32* ioSize, void* data)
{
    if (ioSize == nullptr || data == nullptr)
        return kAudioFileUnspecifiedError;
    if (mDataFormat.mFormatID == kAC3)
        return GetAC3MagicCookie(ioSize, data);
    ChunkRecord* wave = FindChunk(kWave, 0);
    if (wave == nullptr) {
        *ioSize = 0;
        return kAudioFileInvalidChunkError;
    }
    UInt32 length = wave->mSize - 8;
    if (*ioSize < length)
        return kAudioFileBadPropertySizeError;
    OSStatus status = length == 0 ? 0 : ReadBytesAt(wave->mOffset + 8, length, data);
    if (status == 0)
        *ioSize = length;
    return status;
}

OSStatus AIFFAudioFile::SetMagicCookieData(UInt32 size, const void* data)
{
    if (!CanWriteFile())
        return kAudioFilePermissionsError;
    if (data == nullptr && size != 0)
        return kAudioFileParamError;
    OSStatus status = SetChunk(kWave, size, data);
    if (status != 0)
        return status;
    // The cookie may complete or change the format, so a copy is tried first and mDataFormat
    // changes only through RewriteCommonChunk.
    AudioStreamBasicDescription f = mDataFormat;
    status = CompleteStreamDescription(f, data, size);
    bool plausible = f.mChannelsPerFrame != 0 && f.mSampleRate > 0 && f.mBytesPerPacket != 0;
    // If the cookie does not yield a format, two of the errors are still accepted as long as
    // channels, sample rate and packet size are known. COMM is then written again from the current
    // format.
    if (status == 0 || ((status == 0x21666D74 || status == kAudioFileUnsupportedDataFormatError) && plausible))
        (void)RewriteCommonChunk(status == 0 ? f : mDataFormat);
    else
        return status;
    return 0;
}

// ---------------------------------------------------------------------------
// Texts

OSStatus AIFFAudioFile::GetInfoDictionary(PlMutableDictionaryRef info)
{
    if (info == nullptr)
        return kAudioFileParamError;
    const struct {
        UInt32 mType;
        const PlStringRef* mKey;
    } kTexts[] = {{kNAME, &kAFInfoDictionary_Title},
                  {kAUTH, &kAFInfoDictionary_Artist},
                  {kCOPY, &kAFInfoDictionary_Copyright}};
    std::vector<UInt8> data;
    for (const auto& t : kTexts) {
        if (ReadWholeChunk(t.mType, data) != 0 || data.empty())
            continue;
        if (PlStringRef text = PlStringCreateWithBytes(nullptr, data.data(), PlIndex(data.size()),
                                                       kPlStringEncodingASCII, false)) {
            if (PlStringGetLength(text) > 0)
                PlDictionarySetValue(info, *t.mKey, text);
            // The string is released whether or not it was added; the dictionary is expected to
            // hold its own reference.
            PlRelease(text);
        }
    }
    if (ReadWholeChunk(kANNO, data) == 0 && !data.empty()) {
        if (PlStringRef text = PlStringCreateWithBytes(nullptr, data.data(), PlIndex(data.size()),
                                                       kPlStringEncodingASCII, false)) {
            AppendInfoComment(info, text);
            PlRelease(text);
        }
    }
    // The first comment, when it belongs to no marker.
    if (ReadWholeChunk(kCOMT, data) == 0 && data.size() > 10 && GetBE16(data.data()) >= 1 &&
        GetBE16(data.data() + 6) == 0) {
        size_t length = GetBE16(data.data() + 8);
        const UInt8* text = data.data() + 10;
        size_t room = data.size() - 10;
        // A zero 16-bit length is taken to mean a one-byte length in front of the text: 0 followed
        // by a byte of 5 gives five characters starting at offset 11. The result is cut to the
        // bytes that remain.
        if (length == 0) {
            length = text[0];
            ++text;
            --room;
        }
        length = std::min(length, room);
        if (length != 0) {
            if (PlStringRef s = PlStringCreateWithBytes(nullptr, text, PlIndex(length), kPlStringEncodingASCII, false)) {
                AppendInfoComment(info, s);
                PlRelease(s);
            }
        }
    }
    if (mID3Parser != 0)
        (void)ID3TagToInfoDictionary(info, mID3Parser);
    return 0;
}

// ---------------------------------------------------------------------------
// Formats

namespace {
const char* const kAIFFExtensions[] = {"aiff", "aif"};
// Includes the plain AIFF extensions, so an extension alone does not separate the two types.
// FileDataIsThisFormat does, by the form type.
const char* const kAIFCExtensions[] = {"aifc", "aiff", "aif"};
const char* const kMIMETypes[] = {"audio/aiff", "audio/x-aiff"};
} // namespace

bool AIFFAudioFormat::ExtensionIsThisFormat(PlStringRef extension)
{
    return IsAIFC() ? ExtensionInList(extension, kAIFCExtensions, 3) : ExtensionInList(extension, kAIFFExtensions, 2);
}

UInt32 AIFFAudioFormat::FileDataIsThisFormat(UInt32 byteCount, const void* bytes)
{
    if (byteCount < 12 || bytes == nullptr)
        return kFormatDataIsNot;
    const auto* b = static_cast<const UInt8*>(bytes);
    // The form type sits at byte 8, behind FORM and its length, hence the 12-byte minimum. Each
    // format accepts only its own type.
    return GetBE32(b) == kFORM && GetBE32(b + 8) == (IsAIFC() ? kAIFC : kAIFF) ? kFormatDataIs : kFormatDataIsNot;
}

void AIFFAudioFormat::GetExtensions(PlArrayRef* outArray)
{
    *outArray = IsAIFC() ? NewStringArray(kAIFCExtensions, 3) : NewStringArray(kAIFFExtensions, 2);
}

void AIFFAudioFormat::GetTypeIdentifiers(PlArrayRef* outArray)
{
    const char* const ids[] = {IsAIFC() ? "public.aifc-audio" : "public.aiff-audio"};
    *outArray = NewStringArray(ids, 1);
}

void AIFFAudioFormat::GetMIMETypes(PlArrayRef* outArray) { *outArray = NewStringArray(kMIMETypes, 2); }

void AIFFAudioFormat::GetFileTypeName(PlStringRef* outName)
{
    PlStringRef key = IsAIFC() ? PLSTR("AIFC") : PLSTR("AIFF");
    PlDictionaryRef tables = GetLocalizationTables();
    if (tables == nullptr) {
        *outName = static_cast<PlStringRef>(PlRetain(key));
        return;
    }
    *outName = CopyLocalizedStringFromTable(key, PLSTR("FileTypeNames"), tables, PLSTR("A file type name."));
}

OSStatus AIFFAudioFormat::GetAvailableFormatIDs(UInt32* ioSize, UInt32* outFormatIDs)
{
    static const UInt32 kAIFFIDs[] = {kAudioFormatLinearPCM};
    static const UInt32 kAIFCIDs[] = {kAudioFormatLinearPCM, kAudioFormatULaw, kAudioFormatALaw, 0x56584133,
                                      0x56584136,            kIma4,            0x51444D43,       0x51444D32,
                                      0x51636C70,            kAgsm};
    // The literal counts must match the tables above, 10 entries and 1.
    return IsAIFC() ? AnswerUInt32List(kAIFCIDs, 10, ioSize, outFormatIDs)
                    : AnswerUInt32List(kAIFFIDs, 1, ioSize, outFormatIDs);
}

OSStatus AIFFAudioFormat::GetAvailableStreamDescriptions(UInt32 formatID, UInt32* ioSize,
                                                         AudioStreamBasicDescription* out)
{
    if (ioSize == nullptr)
        return kAudioFileParamError;
    const auto make = AvailableStreamDescription;
    if (formatID == kAudioFormatLinearPCM) {
        // The order matters: AIFF offers only the first 4 entries, the signed big-endian integers,
        // while AIFC offers all 7 with float and unsigned 8-bit. New AIFF formats belong in front,
        // and both counts must follow.
        const AudioStreamBasicDescription list[] = {make(formatID, 14, 8),  make(formatID, 14, 16),
                                                    make(formatID, 14, 24), make(formatID, 14, 32),
                                                    make(formatID, 11, 32), make(formatID, 11, 64),
                                                    make(formatID, 10, 8)};
        return AnswerDescriptionList(list, IsAIFC() ? 7 : 4, ioSize, out);
    }
    if (IsAIFC()) {
        if (formatID == kAudioFormatALaw || formatID == kAudioFormatULaw || formatID == kIma4) {
            AudioStreamBasicDescription d{};
            d.mFormatID = formatID;
            CompleteStreamDescription(d, nullptr, 0);
            return AnswerDescriptionList(&d, 1, ioSize, out);
        }
        // For these codecs only the format ID is filled in; the zeros in the other fields leave
        // them open.
        for (UInt32 id : {kAgsm, 0x56584133u, 0x56584136u, 0x51444D32u, 0x51444D43u, 0x51636C70u})
            if (formatID == id) {
                AudioStreamBasicDescription d{};
                d.mFormatID = formatID;
                return AnswerDescriptionList(&d, 1, ioSize, out);
            }
    }
    *ioSize = 0;
    return kAudioFileUnsupportedDataFormatError;
}

OSStatus AIFFAudioFormat::GetFileTypeCodes(UInt32* ioSize, UInt32* outCodes)
{
    const UInt32 code = GetFileType();
    return AnswerUInt32List(&code, 1, ioSize, outCodes);
}
