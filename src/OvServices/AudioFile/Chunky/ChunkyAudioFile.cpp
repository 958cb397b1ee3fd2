/*
 * Keeps an audio file made of chunks, each a four-byte type, a four-byte length and its data, and
 * edits it in place through a list of records. Entry 0 of the list stands for the container; a
 * record's size counts the 8 header bytes, and its offset points at the header. Property and
 * user-data calls find a record, then read it or send changes through ReplaceChunk and AddChunk,
 * which try filler space before growing the file. Growth ends in Optimize, which rebuilds the disk
 * order and the list together. Layout, 80-bit number and AC-3 helpers complete the code.
 */
#include "OvServices/AudioFile/Chunky/ChunkyAudioFile.h"

#include "OvServices/AudioFile/FormatServicesLink.h"
#include "OvServices/AudioFormat/AC3Headers.h"

#include <Tonivex/AudioFormat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

using namespace chunky;

namespace {
constexpr UInt32 kPropertyChunkIDs = 0x63686964; // 'chid'
constexpr UInt32 kPropertyHash = 0x68617368;     // 'hash'
// The 'hash' property is refused at any other size, both when read and when set.
constexpr UInt32 kHashSize = 20;
// Optimize aligns the audio bytes, not the audio chunk's header, to a multiple of this.
constexpr UInt32 kPageSize = 4096;
} // namespace

// ---------------------------------------------------------------------------
// Format questions

namespace chunky {

// The format is both input and output: the caller sets the fields it knows and the services write
// back over the same struct. Without a cookie the size is passed as 0, whatever the caller gave.
OSStatus CompleteStreamDescription(AudioStreamBasicDescription& format, const void* cookie, UInt32 cookieSize)
{
    UInt32 size = sizeof format;
    return FormatServicesGetProperty(kAudioFormatProperty_FormatInfo, cookie != nullptr ? cookieSize : 0, cookie,
                                     &size, &format);
}

// The result is written only on success, so the caller's value survives a failure.
// LayoutTagToBitmap follows the same rule.
OSStatus LayoutChannelCount(const AudioChannelLayout* layout, UInt32 size, UInt32& channels)
{
    UInt32 value = 0;
    UInt32 valueSize = sizeof value;
    OSStatus status =
        FormatServicesGetProperty(kAudioFormatProperty_NumberOfChannelsForLayout, size, layout, &valueSize, &value);
    if (status == 0)
        channels = value;
    return status;
}

OSStatus LayoutTagToBitmap(UInt32 tag, UInt32& bitmap)
{
    UInt32 value = 0;
    UInt32 valueSize = sizeof value;
    OSStatus status = FormatServicesGetProperty(kAudioFormatProperty_BitmapForLayoutTag, sizeof tag, &tag,
                                                &valueSize, &value);
    if (status == 0)
        bitmap = value;
    return status;
}

// Gets one 20-byte description per channel, from the layout itself or from the services for a tag,
// then maps each label to a mask bit. It succeeds only if the channels already stand in bit order,
// because a mask cannot express any other order. The mask is written only on success.
OSStatus LayoutMaskInChannelOrder(const AudioChannelLayout* layout, UInt32 size, UInt32 channels, UInt32& mask)
{
    if (layout == nullptr || size < 12)
        return kAudioFileParamError;
    // A bitmap is handed back as it stands, before the channel count is looked at.
    if (layout->mChannelLayoutTag == kLayoutTagUseBitmap) {
        mask = layout->mChannelBitmap;
        return 0;
    }
    // The mask has 18 usable bits and each channel needs its own. The limit also keeps the size
    // sums below small.
    if (channels == 0 || channels > 18)
        return kAudioFileParamError;
    std::vector<UInt8> expanded;
    if (layout->mChannelLayoutTag == 0) {
        // A layout is 12 bytes plus 20 for each description, so 6 channels need 132 bytes. The
        // check comes before the copy, which would otherwise read past the caller's buffer.
        if (layout->mNumberChannelDescriptions != channels || size < 12 + 20 * UInt64(channels))
            return kAudioFileParamError;
        expanded.assign(reinterpret_cast<const UInt8*>(layout), reinterpret_cast<const UInt8*>(layout) + 12 + 20 * channels);
    } else {
        expanded.assign(12 + 20 * channels, 0);
        UInt32 valueSize = UInt32(expanded.size());
        const UInt32 tag = layout->mChannelLayoutTag;
        const OSStatus status = FormatServicesGetProperty(kAudioFormatProperty_ChannelLayoutForTag, sizeof tag, &tag,
                                                          &valueSize, expanded.data());
        if (status != 0)
            return status;
        // The tag may describe another number of channels than the caller has. The word at byte 8
        // is the description count, and it must agree before the labels are read.
        if (valueSize < 12 + 20 * channels || GetLE32(expanded.data() + 8) != channels)
            return kAudioFileParamError;
    }
    // Labels 1 to 18 are the mask's bits 0 to 17, and the channels must come
    // in the order of their bits. Beside a rear surround pair (labels 33,
    // 34) the surround pair is the mask's side pair and the rear pair its
    // back pair.
    enum { kSurroundL = 5, kSurroundR = 6, kRearL = 33, kRearR = 34 };
    std::vector<UInt32> labels(channels);
    bool rear = false;
    // This pass must end before any label is mapped: a rear label may come after the surround pair
    // and still changes which bits that pair takes.
    for (UInt32 i = 0; i < channels; ++i) {
        std::memcpy(&labels[i], expanded.data() + 12 + 20 * i, 4);
        rear |= labels[i] == kRearL || labels[i] == kRearR;
    }
    UInt32 bits = 0, last = 0;
    // Labels 1, 2, 3, 4, 33, 34, 5, 6 become bits 1 to 6, 10 and 11, which gives the mask 0x63F.
    // With the surround pair ahead of the rear pair, bit 5 would follow bit 11 and the layout is
    // refused.
    for (UInt32 label : labels) {
        UInt32 bit = label == kRearL ? 5 : label == kRearR ? 6 : label;
        if (rear && (label == kSurroundL || label == kSurroundR))
            bit = label == kSurroundL ? 10 : 11;
        // Asking for a strictly higher bit each time refuses duplicates as well as wrong order.
        // Labels with no place in the mask fail the range test.
        if (bit < 1 || bit > 18 || bit <= last)
            return kAudioFileParamError;
        bits |= 1u << (bit - 1);
        last = bit;
    }
    mask = bits;
    return 0;
}

UInt32 ChannelBitmapToLayoutTag(UInt32 bitmap)
{
    // The tag of a layout that names its channels by a bitmap; any failure
    // (no tag for the bitmap, no services) keeps the bitmap.
    AudioChannelLayout layout{};
    layout.mChannelLayoutTag = kLayoutTagUseBitmap;
    layout.mChannelBitmap = bitmap;
    UInt32 tag = 0;
    UInt32 size = sizeof tag;
    // Only the 12 bytes ahead of the descriptions are passed, since a bitmap layout has none.
    if (FormatServicesGetProperty(kAudioFormatProperty_TagForChannelLayout, 12, &layout, &size, &tag) != 0)
        return kLayoutTagUseBitmap;
    return tag;
}

} // namespace chunky

// ---------------------------------------------------------------------------
// 80-bit extended numbers

double Extended80ToDouble(const UInt8 b[10])
{
    // The first two bytes hold the sign and a 15-bit exponent with a bias of 16383. The other
    // eight are a 64-bit mantissa whose top bit is the whole-number part.
    bool negative = (b[0] & 0x80) != 0;
    int exponent = ((b[0] & 0x7F) << 8) | b[1];
    UInt32 hi = GetBE32(b + 2);
    UInt32 lo = GetBE32(b + 6);
    // For 44100 the exponent is 0x400E, which is 15 above the bias, and hi is 0xAC440000. Scaling
    // hi by 2 to the power 15 - 31 gives 0xAC44, or 44100. The low word weighs 32 powers of two
    // less. The top exponent gives infinity whatever the mantissa holds, so a NaN is read as
    // infinity too.
    double value;
    if (exponent == 0x7FFF)
        value = HUGE_VAL;
    else if (exponent == 0 && hi == 0 && lo == 0)
        value = 0.0;
    else
        value = std::ldexp(double(hi), exponent - 16383 - 31) + std::ldexp(double(lo), exponent - 16383 - 63);
    return negative ? -value : value;
}

// The reverse of Extended80ToDouble: frexp splits the value, and the fraction becomes two 32-bit
// halves of the mantissa.
void DoubleToExtended80(double value, UInt8 b[10])
{
    std::memset(b, 0, 10);
    // Negative zero compares equal too, so it is stored without its sign.
    if (value == 0.0)
        return;
    UInt32 sign = std::signbit(value) ? 0x8000 : 0;
    double magnitude = std::fabs(value);
    int e = 0;
    // Infinity and NaN skip frexp, leaving e at 0 and the fraction at 0; the test below then gives
    // both the top exponent with an empty mantissa.
    double f = std::isfinite(magnitude) ? std::frexp(magnitude, &e) : 0.0;
    UInt32 exponent;
    UInt32 hi = 0, lo = 0;
    if (!std::isfinite(magnitude) || e >= 16385) {
        exponent = 0x7FFF;
    } else {
        // frexp returns a fraction from 0.5 up to 1, one power of two below the format's 1 to 2,
        // hence 16382 and not 16383. For 44100 e is 16, and 16 + 16382 is 0x400E.
        int biased = e + 16382;
        if (biased < 0) {
            f = std::ldexp(f, biased);
            biased = 0;
        }
        exponent = UInt32(biased);
        // The floor takes the top 32 bits of the fraction; what it cuts off is scaled up by
        // another 32 bits to make the low word.
        double top = std::floor(std::ldexp(f, 32));
        hi = UInt32(top);
        lo = UInt32(std::floor(std::ldexp(std::ldexp(f, 32) - top, 32)));
    }
    PutBE16(b, exponent | sign);
    PutBE32(b + 2, hi);
    PutBE32(b + 6, lo);
}

// ---------------------------------------------------------------------------

ChunkyAudioFile::ChunkyAudioFile(UInt32 fileType, UInt32 containerType, UInt32 audioType,
                                 UInt32 containerHeaderSize, UInt32 audioHeaderSize, bool bigEndian)
    : AudioFileObject(fileType), mContainerType(containerType), mAudioType(audioType),
      mContainerHeaderSize(containerHeaderSize), mAudioHeaderSize(audioHeaderSize), mBigEndian(bigEndian)
{
}

OSStatus ChunkyAudioFile::WriteBytesAt(SInt64 offset, UInt32 count, const void* data)
{
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    UInt32 written = 0;
    return mDataSource->WriteBytes(kPosFromStart, offset, count, data, &written);
}

// A caller that passes outActual sees the real count and judges a short read itself. With null, a
// short read turns into an end-of-file error, so success means the whole buffer was filled.
OSStatus ChunkyAudioFile::ReadBytesAt(SInt64 offset, UInt32 count, void* data, UInt32* outActual)
{
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    UInt32 got = 0;
    OSStatus status = mDataSource->ReadBytes(kPosFromStart, offset, count, data, &got);
    if (outActual != nullptr)
        *outActual = got;
    else if (status == 0 && got != count)
        status = kAudioFileEndOfFileError;
    return status;
}

// The index counts only chunks of the given type, from 0. The pointer leads into mChunks, so any
// insert, append or swap of the list makes it invalid. Returns null when there are too few such
// chunks.
ChunkRecord* ChunkyAudioFile::FindChunk(UInt32 type, UInt32 index, size_t* outListIndex)
{
    for (size_t i = 0; i < mChunks.size(); ++i) {
        if (mChunks[i].mType != type)
            continue;
        if (index-- == 0) {
            if (outListIndex != nullptr)
                *outListIndex = i;
            return &mChunks[i];
        }
    }
    return nullptr;
}

OSStatus ChunkyAudioFile::GetChunkSize(UInt32 type, UInt32 index, UInt64* outSize)
{
    ChunkRecord* record = FindChunk(type, index);
    if (record == nullptr)
        return kAudioFileInvalidChunkError;
    *outSize = record->mSize - 8;
    return 0;
}

OSStatus ChunkyAudioFile::ReadChunk(UInt32 type, UInt32 index, UInt32* ioSize, void* buffer)
{
    ChunkRecord* record = FindChunk(type, index);
    if (record == nullptr)
        return kAudioFileInvalidChunkError;
    if (*ioSize == 0)
        return kAudioFileBadPropertySizeError;
    // The smaller of the buffer and the chunk's data is read, so a short buffer gets the start of
    // the chunk without an error.
    UInt32 count = std::min(*ioSize, record->mSize - 8);
    UInt32 got = 0;
    OSStatus status = ReadBytesAt(record->mOffset + 8, count, buffer, &got);
    *ioSize = got;
    return status;
}

// Writes only the type and length. The length on disk leaves out the 8 header bytes that the
// record's size includes, in the byte order PutLength applies.
OSStatus ChunkyAudioFile::WriteChunkHeader(const ChunkRecord& record, UInt32* outWritten)
{
    UInt8 header[8];
    PutBE32(header, record.mType);
    PutLength(header + 4, record.mSize - 8);
    if (outWritten != nullptr)
        *outWritten = 0;
    OSStatus status = WriteBytesAt(record.mOffset, 8, header);
    if (status == 0 && outWritten != nullptr)
        *outWritten = 8;
    return status;
}

OSStatus ChunkyAudioFile::WriteChunkData(const ChunkRecord& record, const void* data, UInt32* outWritten)
{
    UInt32 length = record.mSize - 8;
    if (outWritten != nullptr)
        *outWritten = 0;
    OSStatus status = length == 0 ? 0 : WriteBytesAt(record.mOffset + 8, length, data);
    // An odd length is followed by one zero byte, so that the next chunk starts at an even
    // distance. The pad is counted neither in the chunk's length nor in outWritten.
    if (status == 0 && (length & 1) != 0) {
        UInt8 zero = 0;
        status = WriteBytesAt(record.mOffset + 8 + length, 1, &zero);
    }
    if (status == 0 && outWritten != nullptr)
        *outWritten = length;
    return status;
}

// Looks for the filler that leaves the least space over. An exact fit is turned into the new
// chunk, a larger one is split, and with none the chunk goes to the end of the file and Optimize
// runs.
OSStatus ChunkyAudioFile::AddChunk(UInt32 type, UInt32 dataSize, const void* data)
{
    // With the 8 header bytes the largest size accepted is 0xFFFFFFFE, which is even and still
    // fits the record's 32-bit field.
    if (dataSize > 0xFFFFFFF6u)
        return kAudioFileBadPropertySizeError;
    UInt64 needed = Padded(UInt64(dataSize) + 8);
    size_t best = mChunks.size();
    UInt64 bestExcess = 0;
    for (size_t i = 0; i < mChunks.size(); ++i) {
        if (mChunks[i].mType != kChunkFiller)
            continue;
        UInt64 extent = Padded(mChunks[i].mSize);
        // Either the fit is exact or the rest must hold a filler header and some data. For 5 data
        // bytes needed is 14: a filler of 14 is used whole, one of 22 is passed over, and one of
        // 24 leaves a filler of 10.
        if (extent != needed && extent < needed + 9)
            continue;
        UInt64 excess = extent - needed;
        if (best == mChunks.size() || excess < bestExcess) {
            best = i;
            bestExcess = excess;
        }
    }
    ChunkRecord record{type, dataSize + 8, 0};
    UInt32 written = 0;
    if (best < mChunks.size()) {
        ChunkRecord& filler = mChunks[best];
        if (bestExcess == 0) {
            // The record stays at its place in the list; only its type and size change. For an odd
            // size the old extent still covers the pad byte.
            filler.mType = type;
            filler.mSize = dataSize + 8;
            OSStatus status = WriteChunkHeader(filler, &written);
            return status != 0 ? status : WriteChunkData(filler, data, &written);
        }
        // The new chunk takes the front of the filler, and the filler shrinks to the space behind
        // it.
        record.mOffset = filler.mOffset;
        filler.mOffset += SInt64(needed);
        filler.mSize = UInt32(Padded(filler.mSize) - needed);
        // The insert below can move the list's storage and shifts the entries from here on, so the
        // filler is copied before its reference goes stale.
        ChunkRecord fillerCopy = filler;
        mChunks.insert(mChunks.begin() + SInt64(best), record);
        OSStatus status = WriteChunkHeader(fillerCopy, &written);
        if (status == 0)
            status = WriteChunkHeader(record, &written);
        if (status == 0)
            status = WriteChunkData(record, data, &written);
        return status;
    }
    SInt64 end = 0;
    OSStatus status = mDataSource == nullptr ? kAudioFileNotOpenError : mDataSource->GetSize(end);
    if (status != 0)
        return status;
    // The new record's offset is the old end of the file, taken before anything is written.
    record.mOffset = end;
    mChunks.push_back(record);
    status = WriteChunkHeader(record, &written);
    if (status == 0)
        status = WriteChunkData(record, data, &written);
    if (status != 0)
        return status;
    // Chunks now lie behind the audio. The result of Optimize is dropped, so a status it returns
    // does not make the add fail, though what it throws still passes through.
    mIsOptimized = 0;
    (void)Optimize();
    return status;
}

// Returns kChunkAbsent when there is nothing to replace, which callers use as the sign to add
// instead.
OSStatus ChunkyAudioFile::ReplaceChunk(UInt32 type, UInt32 index, UInt32 dataSize, const void* data)
{
    ChunkRecord* record = FindChunk(type, index);
    if (record == nullptr)
        return kChunkAbsent;
    // Only an equal length, not just an equal padded one, is written over in place.
    if (UInt64(dataSize) + 8 == record->mSize) {
        UInt32 written = 0;
        OSStatus status = WriteChunkHeader(*record, &written);
        return status != 0 ? status : WriteChunkData(*record, data, &written);
    }
    // The old chunk becomes filler and joins its filler neighbours first, so that AddChunk can
    // choose that space. The new chunk may therefore land elsewhere, and its index among chunks of
    // its type can change.
    record->mType = kChunkFiller;
    CoalesceFillers();
    return AddChunk(type, dataSize, data);
}

OSStatus ChunkyAudioFile::SetChunk(UInt32 type, UInt32 dataSize, const void* data)
{
    OSStatus status = ReplaceChunk(type, 0, dataSize, data);
    if (status == kChunkAbsent)
        status = AddChunk(type, dataSize, data);
    return status;
}

// Joins each run of neighbouring fillers into one record. The header of every filler is written,
// even one that stands alone, because this is also what puts a type just changed to filler on
// disk. Write errors are ignored.
void ChunkyAudioFile::CoalesceFillers()
{
    std::vector<ChunkRecord> walked;
    for (size_t i = 0; i < mChunks.size(); ++i) {
        ChunkRecord record = mChunks[i];
        if (record.mType == kChunkFiller) {
            UInt64 total = Padded(record.mSize);
            size_t j = i + 1;
            while (j < mChunks.size() && mChunks[j].mType == kChunkFiller)
                total += Padded(mChunks[j++].mSize);
            // Fillers of 14 and 24 bytes become one of 38. The sum is capped at 0xFFFFFFFE, the
            // largest even value the size field holds.
            if (j > i + 1)
                record.mSize = UInt32(std::min<UInt64>(total, 0xFFFFFFFEu));
            i = j - 1;
            UInt32 written = 0;
            (void)WriteChunkHeader(record, &written);
        }
        walked.push_back(record);
    }
    mChunks.swap(walked);
}

// Moves every chunk after listIndex towards the start by delta bytes, header included, and updates
// its offset. Going from front to back matters: each write lands in space whose chunk has already
// been moved. Failures are thrown as OSStatus values, not returned.
void ChunkyAudioFile::ShiftChunksDown(size_t listIndex, SInt64 delta)
{
    for (size_t i = listIndex + 1; i < mChunks.size(); ++i) {
        ChunkRecord& record = mChunks[i];
        std::vector<UInt8> buffer(record.mSize);
        UInt32 got = 0;
        OSStatus status = ReadBytesAt(record.mOffset, record.mSize, buffer.data(), &got);
        if (status != 0 && status != kAudioFileEndOfFileError)
            throw status;
        if (got != record.mSize)
            throw OSStatus(kAudioFileUnspecifiedError);
        record.mOffset -= delta;
        status = WriteBytesAt(record.mOffset, record.mSize, buffer.data());
        if (status != 0)
            throw status;
    }
}

// Rewrites the file as container header, other chunks in their old order, an optional filler and
// the audio chunk last; old fillers are dropped. Some failures are returned and others thrown as
// OSStatus, so a caller must expect both. A file with no audio chunk is left in its order and
// gives 0.
OSStatus ChunkyAudioFile::Optimize()
{
    if (mDataSource == nullptr)
        return kAudioFileNotOpenError;
    // Sizes are brought up to date first, since the work below copies chunk headers from disk.
    if (IsHeaderDirty()) {
        (void)UpdateSizes();
        SetHeaderDirty(false);
    }
    size_t audioIndex = mChunks.size();
    for (size_t i = 0; i < mChunks.size(); ++i)
        if (mChunks[i].mType == mAudioType && i != 0) {
            audioIndex = i;
            break;
        }
    if (audioIndex == mChunks.size())
        return 0;

    // This sum must follow the same choice of chunks as the copy loop below, because it sets the
    // size of the buffer that loop fills.
    UInt64 headerTotal = 0;
    for (size_t i = 0; i < mChunks.size(); ++i) {
        const ChunkRecord& r = mChunks[i];
        if (i == 0)
            headerTotal += mContainerHeaderSize;
        else if (r.mType != kChunkFiller && r.mType != mAudioType)
            headerTotal += Padded(r.mSize);
    }
    // Every chunk that is kept goes into memory before anything moves. Chunks behind the audio
    // would otherwise be cut off or written over.
    std::vector<UInt8> buffer(headerTotal);
    std::vector<ChunkRecord> list;
    UInt64 at = 0;
    for (size_t i = 0; i < mChunks.size(); ++i) {
        const ChunkRecord& r = mChunks[i];
        UInt32 count;
        if (i == 0)
            count = mContainerHeaderSize;
        else if (r.mType != kChunkFiller && r.mType != mAudioType)
            count = UInt32(Padded(r.mSize));
        else
            continue;
        UInt32 got = 0;
        OSStatus status = ReadBytesAt(r.mOffset, count, buffer.data() + at, &got);
        if (status != 0 && status != kAudioFileEndOfFileError)
            throw status;
        if (got < count) {
            // The pad byte of a last chunk may be missing.
            if (got + 1 != count || (r.mSize & 1) == 0)
                throw OSStatus(kAudioFileInvalidFileError);
            // The space for the pad was counted in the total, so it is filled with zero here
            // instead of being read.
            buffer[at + got] = 0;
        }
        list.push_back(ChunkRecord{r.mType, i == 0 ? r.mSize : r.mSize, SInt64(at)});
        at += count;
    }
    ChunkRecord audio = mChunks[audioIndex];
    UInt64 newOffset = headerTotal;
    if (GetPageAlignAudio()) {
        // The chunk must start mAudioHeaderSize bytes before a page boundary. With a 16-byte
        // header the target is 4080 within the page; a headerTotal of 100 gives offset 4080, and
        // the audio begins at 4096.
        UInt64 target = (kPageSize - mAudioHeaderSize % kPageSize) % kPageSize;
        newOffset = headerTotal + (target + kPageSize - headerTotal % kPageSize) % kPageSize;
        // The gap is to be covered by a filler chunk, and its header alone takes 8 bytes, so a
        // smaller gap, zero included, grows by a page.
        if (newOffset - headerTotal < 8)
            newOffset += kPageSize;
    }
    SInt64 oldOffset = audio.mOffset;
    // The audio chunk's own bytes: its header and the audio behind it.
    SInt64 audioBytes = SInt64(audio.mSize);
    // When the audio stays or moves up, the file gets its final size before the move, so the
    // target range exists. This also cuts off whatever lay behind an audio chunk that stays.
    if (SInt64(newOffset) >= oldOffset) {
        OSStatus status = mDataSource->SetSize(SInt64(newOffset) + audioBytes);
        if (status != 0)
            return status;
    }
    if (SInt64(newOffset) != oldOffset) {
        OSStatus status = MoveData(oldOffset, SInt64(newOffset), audioBytes);
        if (status != 0)
            return status;
        // The distance from the chunk header to the first audio byte is kept, so only the chunk's
        // own shift is applied.
        mDataOffset = SInt64(newOffset) + (mDataOffset - oldOffset);
        // When the audio moves down, the end is cut only after the move, because until then it
        // still holds audio not yet copied.
        if (SInt64(newOffset) < oldOffset) {
            status = mDataSource->SetSize(SInt64(newOffset) + audioBytes);
            if (status != 0)
                return status;
        }
    }
    // The headers go to the front only now: written before the move, they could cover audio at its
    // old place.
    OSStatus status = WriteBytesAt(0, UInt32(buffer.size()), buffer.data());
    if (status != 0)
        return status;
    UInt64 headersEnd = Padded(headerTotal);
    // Only the filler's header is written; the bytes behind it keep whatever they held.
    if (GetPageAlignAudio() && newOffset >= headersEnd + 8) {
        ChunkRecord filler{kChunkFiller, UInt32(newOffset - headersEnd), SInt64(headersEnd)};
        UInt32 written = 0;
        status = WriteChunkHeader(filler, &written);
        if (status != 0)
            throw status;
        list.push_back(filler);
    }
    audio.mOffset = SInt64(newOffset);
    list.push_back(audio);
    mChunks.swap(list);

    SInt64 size = 0;
    status = mDataSource->GetSize(size);
    if (status != 0)
        throw status;
    UInt8 length[4];
    // The container's length field at byte 4 counts what follows the first 8 bytes. It is set from
    // the final size of the file, after every move.
    PutLength(length, UInt32(size - 8));
    status = WriteBytesAt(4, 4, length);
    if (status != 0)
        throw status;
    // The container's record takes the size of the whole file, held at the 32-bit limit if it is
    // larger.
    if (!mChunks.empty())
        mChunks[0].mSize = UInt32(std::min<SInt64>(size, 0xFFFFFFFF));
    mIsOptimized = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// User data

OSStatus ChunkyAudioFile::CountUserData(UInt32 type, UInt32* outCount)
{
    if (outCount == nullptr)
        return kAudioFileParamError;
    *outCount = 0;
    if (type == GetContainerChunkID())
        return kAudioFileInvalidChunkError;
    // Starts at 1 because entry 0 is the container. Fillers are counted if their type is asked
    // for.
    for (size_t i = 1; i < mChunks.size(); ++i)
        if (mChunks[i].mType == type)
            ++*outCount;
    return 0;
}

OSStatus ChunkyAudioFile::GetUserDataSize(UInt32 type, UInt32 index, UInt32* outSize)
{
    if (outSize == nullptr)
        return kAudioFileParamError;
    *outSize = 0;
    if (type == GetContainerChunkID())
        return kAudioFileInvalidChunkError;
    UInt64 size = 0;
    OSStatus status = GetChunkSize(type, index, &size);
    if (status == 0)
        *outSize = UInt32(size);
    return status;
}

OSStatus ChunkyAudioFile::GetUserData(UInt32 type, UInt32 index, UInt32* ioSize, void* data)
{
    if (ioSize == nullptr || data == nullptr)
        return kAudioFileParamError;
    // Asking for the container's data gives an empty result without an error, whereas the size and
    // count calls return kAudioFileInvalidChunkError.
    if (type == GetContainerChunkID()) {
        *ioSize = 0;
        return 0;
    }
    return ReadChunk(type, index, ioSize, data);
}

// An index past the existing chunks of this type adds a new one, so the new chunk need not end up
// at that index.
OSStatus ChunkyAudioFile::SetUserData(UInt32 type, UInt32 index, UInt32 size, const void* data)
{
    if (type == GetContainerChunkID())
        return kAudioFileInvalidChunkError;
    if (!CanWriteFile())
        return kAudioFilePermissionsError;
    // Null data is accepted only for an empty chunk, which is a header with nothing behind it.
    if (data == nullptr && size != 0)
        return kAudioFileParamError;
    OSStatus status = ReplaceChunk(type, index, size, data);
    if (status == kChunkAbsent)
        status = AddChunk(type, size, data);
    return status;
}

OSStatus ChunkyAudioFile::RemoveUserData(UInt32 type, UInt32 index)
{
    if (type == GetContainerChunkID())
        return kAudioFileInvalidChunkError;
    if (!CanWriteFile())
        return kAudioFilePermissionsError;
    ChunkRecord* record = FindChunk(type, index);
    if (record == nullptr)
        return kAudioFileInvalidChunkError;
    // The space stays in the file as filler, where a later AddChunk can use it. The file does not
    // shrink here.
    record->mType = kChunkFiller;
    CoalesceFillers();
    return 0;
}

// ---------------------------------------------------------------------------
// Properties

OSStatus ChunkyAudioFile::GetPropertyInfo(UInt32 property, UInt32* outSize, UInt32* outWritable)
{
    if (property == kPropertyChunkIDs) {
        // Lists each type once and leaves out the container. Fillers are in the list, as
        // GetProperty uses the same test and the two must agree.
        std::vector<UInt32> types;
        for (size_t i = 0; i < mChunks.size(); ++i)
            if (mChunks[i].mType != GetContainerChunkID() &&
                std::find(types.begin(), types.end(), mChunks[i].mType) == types.end())
                types.push_back(mChunks[i].mType);
        if (outSize != nullptr)
            *outSize = UInt32(types.size() * 4);
        if (outWritable != nullptr)
            *outWritable = 0;
        return 0;
    }
    if (property == kPropertyHash) {
        if (outSize != nullptr)
            *outSize = kHashSize;
        if (outWritable != nullptr)
            *outWritable = 1;
        return 0;
    }
    return AudioFileObject::GetPropertyInfo(property, outSize, outWritable);
}

OSStatus ChunkyAudioFile::GetProperty(UInt32 property, UInt32* ioSize, void* data)
{
    if (property == kPropertyChunkIDs) {
        if (ioSize == nullptr || data == nullptr)
            return kAudioFileParamError;
        std::vector<UInt32> types;
        for (size_t i = 0; i < mChunks.size(); ++i)
            if (mChunks[i].mType != GetContainerChunkID() &&
                std::find(types.begin(), types.end(), mChunks[i].mType) == types.end())
                types.push_back(mChunks[i].mType);
        // The ids are given in rising numeric order, not in file order. A short buffer gets as
        // many whole ids as fit: 10 bytes take two.
        std::sort(types.begin(), types.end());
        size_t fit = std::min<size_t>(*ioSize / 4, types.size());
        std::memcpy(data, types.data(), fit * 4);
        return 0;
    }
    if (property == kPropertyHash) {
        if (ioSize == nullptr || data == nullptr)
            return kAudioFileParamError;
        if (*ioSize != kHashSize)
            return kAudioFileBadPropertySizeError;
        // The hash is the first 'hash' chunk, so a file without one gives the error for a missing
        // chunk.
        return GetUserData(kPropertyHash, 0, ioSize, data);
    }
    return AudioFileObject::GetProperty(property, ioSize, data);
}

OSStatus ChunkyAudioFile::SetProperty(UInt32 property, UInt32 size, const void* data)
{
    if (property == kPropertyHash) {
        if (size != kHashSize)
            return kAudioFileBadPropertySizeError;
        // Goes through SetUserData, which checks write permission and rejects null data, and adds
        // the chunk if the file has none.
        return SetUserData(kPropertyHash, 0, kHashSize, data);
    }
    if (property == kPropertyChunkIDs)
        return kAudioFileUnsupportedPropertyError;
    return AudioFileObject::SetProperty(property, size, data);
}

// Tests whether PCM audio really carries AC-3: a header must parse 8 bytes into each of the first
// five 6144-byte blocks. Any miss returns with the data format untouched. Only when all pass does
// the file take on the 'cac3' format, with one block as a packet.
void ChunkyAudioFile::ProbeAC3InPCM()
{
    constexpr UInt32 kBlock = 6144;
    AudioStreamBasicDescription f{};
    UInt32 layoutTag = 0;
    bool networkOrder = true;
    for (UInt32 k = 0; k < 5; ++k) {
        UInt8 bytes[10];
        // The fifth header ends at 4 * 6144 + 18, so fewer than 24594 bytes of audio are never
        // taken for AC-3.
        if (SInt64(kBlock) * k + 8 + 10 > mAudioDataByteCount)
            return;
        if (ReadBytesAt(mDataOffset + 8 + SInt64(kBlock) * k, 10, bytes) != 0)
            return;
        AC3HeaderInfo header(bytes, 10);
        if (!header.Parse())
            return;
        // These are overwritten on each turn, so the format, layout and byte order come from the
        // fifth block.
        header.GetFormat(f);
        layoutTag = header.GetLayoutTag();
        networkOrder = header.IsNetworkOrder();
    }
    f.mFormatID = 0x63616333; // 'cac3'
    // The two values differ only by 2, which is set for network order.
    f.mFormatFlags = networkOrder ? 14 : 12;
    f.mBytesPerPacket = kBlock;
    if (SetDataFormat(f) == 0) {
        SetMaximumPacketSize(kBlock);
        // Only whole blocks count: 24594 bytes make 4 packets. Packet size, count and layout
        // change only after the new format is accepted.
        mPacketCount = mAudioDataByteCount / kBlock;
        mAC3LayoutTag = layoutTag;
    }
}

// Shared checks before a layout is stored: the file must be writable, and the layout must describe
// as many channels as the data format has.
OSStatus ChunkyAudioFile::CheckLayoutToSet(UInt32 size, const AudioChannelLayout* layout)
{
    if (layout == nullptr)
        return kAudioFileParamError;
    if (!CanWriteFile())
        return kAudioFilePermissionsError;
    UInt32 channels = 0;
    OSStatus status = chunky::LayoutChannelCount(layout, size, channels);
    if (status != 0)
        return status;
    return channels == mDataFormat.mChannelsPerFrame ? 0 : kAudioFileParamError;
}

OSStatus ChunkyAudioFile::GetAC3MagicCookie(UInt32* ioSize, void* data)
{
    UInt8 bytes[10];
    // Reads the same place as the first block in ProbeAC3InPCM, 8 bytes into the audio. With no
    // count asked for, a short read is an error.
    OSStatus status = ReadBytesAt(mDataOffset + 8, 10, bytes);
    if (status != 0)
        return status;
    AC3HeaderInfo header(bytes, 10);
    if (!header.Parse())
        return kAudioFileInvalidFileError;
    if (*ioSize < header.GetMagicCookieSize())
        return 0;
    return header.GetMagicCookie(data, ioSize);
}

// ---------------------------------------------------------------------------
// Loudness

namespace {
// The chunk holds a property list whose top level is a dictionary; SetLoudnessDictionary writes it
// as XML.
constexpr UInt32 kChunkLoudness = 0x6C6F7564; // 'loud'
}

OSStatus ChunkyAudioFile::GetLoudnessInfo(UInt32* outSize, UInt32* outWritable)
{
    if (outSize != nullptr)
        *outSize = sizeof(PlDictionaryRef);
    if (outWritable != nullptr)
        *outWritable = CanWriteFile() ? 1 : 0;
    return 0;
}

// Merges the entries of the 'loud' chunk into the caller's dictionary and removes nothing from it.
// A missing chunk, an empty one or one that holds no dictionary gives an error, with no entry set.
OSStatus ChunkyAudioFile::GetLoudnessDictionary(PlMutableDictionaryRef dictionary)
{
    UInt64 size = 0;
    OSStatus status = GetChunkSize(kChunkLoudness, 0, &size);
    if (status != 0)
        return status;
    if (size == 0)
        return kAudioFileInvalidChunkError;
    std::vector<UInt8> bytes(size);
    UInt32 got = UInt32(size);
    status = ReadChunk(kChunkLoudness, 0, &got, bytes.data());
    // A chunk cut short by the end of the file is still tried: the bytes that were read go to the
    // parser, which decides.
    if (status != 0 && status != kAudioFileEndOfFileError)
        return status;
    PlDataRef data = PlDataCreate(nullptr, bytes.data(), PlIndex(got));
    if (data == nullptr)
        throw std::bad_alloc();
    PlPropertyListRef plist = PlPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    PlRelease(data);
    if (plist == nullptr || PlGetTypeID(plist) != PlDictionaryGetTypeID()) {
        PlRelease(plist);
        return kAudioFileInvalidChunkError;
    }
    auto source = static_cast<PlDictionaryRef>(plist);
    PlIndex count = PlDictionaryGetCount(source);
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    PlDictionaryGetKeysAndValues(source, keys.data(), values.data());
    for (PlIndex i = 0; i < count; ++i)
        PlDictionarySetValue(dictionary, keys[size_t(i)], values[size_t(i)]);
    // Released only after the loop, because the key and value arrays were filled from it.
    PlRelease(plist);
    return 0;
}

OSStatus ChunkyAudioFile::SetLoudnessDictionary(PlDictionaryRef dictionary)
{
    if (dictionary == nullptr)
        return kAudioFileParamError;
    if (!CanWriteFile())
        return kAudioFilePermissionsError;
    PlDataRef data = PlPropertyListCreateXMLData(nullptr, dictionary);
    if (data == nullptr)
        return kAudioFileUnspecifiedError;
    // Replaces the first 'loud' chunk or adds one. The data object must live until this returns,
    // as its bytes are passed by pointer.
    OSStatus status = SetChunk(kChunkLoudness, UInt32(PlDataGetLength(data)), PlDataGetBytePtr(data));
    PlRelease(data);
    return status;
}
