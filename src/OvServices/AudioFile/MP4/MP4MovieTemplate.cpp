/*
 * Builds the 'moov' of a one-track audio movie in memory and writes it out in one piece. The fixed
 * headers live in a byte image whose fields are patched in place, while the table entries collect
 * in vectors beside it. Each entry added also raises the size of its table box and of all the
 * boxes around it, so the image describes the finished movie at any moment. InitMovieTemplate must
 * run first, and the sample-size box must be chosen before the first sample. WriteMovieBox then
 * works on a copy, adds the sizes of the inserted parts and interleaves image and tables in file
 * order.
 */
#include "MP4MovieTemplate.h"

#include "MP4BoxParsers.h"

#include <Tonivex/AudioFile.h>

#include <cstring>

namespace {

// Offsets of the fields in the image.
enum : UInt32 {
    // Each of the last four tables has 8 bytes of room beyond its header: 'stts' at 374 has 16
    // header bytes, yet 'stsc' starts at 398. That room is never written to the file.
    kMoov = 0,
    kMvhd = 8,
    kTrak = 116,
    kTkhd = 124,
    kMdia = 216,
    kMdhd = 224,
    kHdlr = 256,
    kMinf = 290,
    kSmhd = 298,
    kDinf = 314,
    kDref = 322,
    kUrl = 338,
    kStbl = 350,
    kStsd = 358,
    kStts = 374,
    kStsc = 398,
    kStsz = 422,
    kStco = 450,
};

UInt32 Get(const MP4MovieTemplate& t, UInt32 at) { return mp4::BE32(t.image + at); }
void Set(MP4MovieTemplate& t, UInt32 at, UInt32 v) { mp4::PutBE32(t.image + at, v); }
void Set16(MP4MovieTemplate& t, UInt32 at, UInt16 v) { mp4::PutBE16(t.image + at, v); }
void Box(MP4MovieTemplate& t, UInt32 at, UInt32 size, const char (&type)[5])
{
    Set(t, at, size);
    Set(t, at + 4, MP4Type(type));
}
void Add(MP4MovieTemplate& t, UInt32 at, UInt32 delta) { Set(t, at, Get(t, at) + delta); }

// Grows a table box and every box that holds it.
void Grow(MP4MovieTemplate& t, UInt32 box, UInt32 delta)
{
    Add(t, box, delta);
    for (UInt32 at : {UInt32(kStbl), UInt32(kMinf), UInt32(kMdia), UInt32(kTrak), UInt32(kMoov)})
        Add(t, at, delta);
}

void Matrix(MP4MovieTemplate& t, UInt32 at)
{
    // The identity matrix: the diagonal holds 1.0 as 16.16 fixed point twice, then 1.0 as 2.30.
    // The other entries rely on the image having been zeroed.
    Set(t, at, 0x10000);
    Set(t, at + 16, 0x10000);
    Set(t, at + 32, 0x40000000);
}

// The box type in the image is the only record of which size format is in use, so every size
// function asks here.
bool IsCompact(const MP4MovieTemplate& t) { return Get(t, kStsz + 4) == MP4Type("stz2"); }

// A byte writer that never passes the end of its buffer.
struct Writer {
    std::vector<UInt8>& out;
    size_t at = 0;
    bool overflow = false;
    void Bytes(const void* p, size_t n)
    {
        if (n == 0)
            return;
        // The position never exceeds the buffer size, so the subtraction cannot wrap. A write that
        // does not fit is dropped whole and only sets the flag, which WriteMovieBox checks at the
        // end.
        if (n > out.size() - at) {
            overflow = true;
            return;
        }
        std::memcpy(out.data() + at, p, n);
        at += n;
    }
    void U16(UInt16 v)
    {
        UInt8 b[2];
        mp4::PutBE16(b, v);
        Bytes(b, 2);
    }
    void U32(UInt32 v)
    {
        UInt8 b[4];
        mp4::PutBE32(b, v);
        Bytes(b, 4);
    }
    void U64(UInt64 v)
    {
        UInt8 b[8];
        mp4::PutBE64(b, v);
        Bytes(b, 8);
    }
};

} // namespace

void InitMovieTemplate(MP4MovieTemplate& t)
{
    std::memset(t.image, 0, sizeof(t.image));
    t.timeToSample.clear();
    t.sampleToChunk.clear();
    t.sampleSizes.clear();
    t.chunkOffsets.clear();
    t.wideChunkOffsets = false;
    // Box sizes count only what reaches the file: 442 is the 474-byte image less the four 8-byte
    // gaps after the tables.
    Box(t, kMoov, 442, "moov");
    Box(t, kMvhd, 108, "mvhd");
    Set(t, kMvhd + 28, 0x10000); // rate
    Set16(t, kMvhd + 32, 256);   // volume
    Matrix(t, kMvhd + 44);
    Set(t, kMvhd + 104, 2); // next track ID
    Box(t, kTrak, 326, "trak");
    Box(t, kTkhd, 92, "tkhd");
    Set(t, kTkhd + 8, 1); // version 0, enabled
    Set(t, kTkhd + 20, 1); // track ID
    // All ones marks the duration as unknown until SetMovieTimeScaleAndDuration replaces it.
    Set(t, kTkhd + 28, 0xFFFFFFFF);
    Set16(t, kTkhd + 44, 256); // volume
    Matrix(t, kTkhd + 48);
    Box(t, kMdia, 226, "mdia");
    Box(t, kMdhd, 32, "mdhd");
    Box(t, kHdlr, 34, "hdlr");
    Set(t, kHdlr + 16, MP4Type("soun"));
    Box(t, kMinf, 152, "minf");
    Box(t, kSmhd, 16, "smhd");
    Box(t, kDinf, 36, "dinf");
    Box(t, kDref, 28, "dref");
    Set(t, kDref + 12, 1);
    Box(t, kUrl, 12, "url ");
    Set(t, kUrl + 8, 1); // self-contained
    Box(t, kStbl, 92, "stbl");
    Box(t, kStsd, 16, "stsd");
    Set(t, kStsd + 12, 1);
    Box(t, kStts, 16, "stts");
    Box(t, kStsc, 16, "stsc");
    // The zeroed constant size makes this an 'stsz' with listed sizes unless
    // SetTemplateSampleSizeBox chooses otherwise.
    Box(t, kStsz, 20, "stsz");
    Box(t, kStco, 16, "stco");
}

OSStatus SetTemplateSampleSizeBox(MP4MovieTemplate& t, UInt32 boxType, UInt32 constantSize)
{
    // Entries already stored were sized for the current format, so a change after the first sample
    // would leave the box size wrong.
    if (Get(t, kStsz + 16) != 0)
        return -1;
    if (boxType == MP4Type("stsz")) {
        Set(t, kStsz + 4, boxType);
        Set(t, kStsz + 12, constantSize);
        return 0;
    }
    if (boxType == MP4Type("stz2")) {
        Set(t, kStsz + 4, boxType);
        Set(t, kStsz + 12, 16); // three reserved bytes and the field size
        return 0;
    }
    return -1;
}

void AddSampleSize(MP4MovieTemplate& t, UInt32 size)
{
    if (IsCompact(t)) {
        if ((Get(t, kStsz + 12) & 0xFF) == 16) {
            t.sampleSizes.push_back(size & 0xFFFF);
            Grow(t, kStsz, 2);
        }
    } else if (Get(t, kStsz + 12) == 0) {
        t.sampleSizes.push_back(size);
        Grow(t, kStsz, 4);
    }
    // The count rises in every mode. With a constant size it is the only thing that changes, since
    // no entry is stored.
    Add(t, kStsz + 16, 1);
}

void AddTimeToSample(MP4MovieTemplate& t, UInt32 delta)
{
    if (!t.timeToSample.empty() && t.timeToSample.back() == delta) {
        // Extends the last run by raising its count, the element before the delta. Deltas 1024,
        // 1024, 512 give the pairs (2, 1024) and (1, 512), and the box grows only when a new pair
        // starts.
        ++t.timeToSample[t.timeToSample.size() - 2];
        return;
    }
    t.timeToSample.push_back(1);
    t.timeToSample.push_back(delta);
    Add(t, kStts + 12, 1);
    Grow(t, kStts, 8);
}

void AddSampleToChunk(MP4MovieTemplate& t, UInt32 samplesPerChunk, UInt32 chunkIndex)
{
    // An entry holds until the next one, so a chunk like its predecessor needs none. chunkIndex
    // counts from 0 and the file from 1: chunks of 10, 10 and 4 samples give (1, 10, 1) and (3, 4,
    // 1). The first entry starts at chunk 1 whatever index is passed.
    if (!t.sampleToChunk.empty() && t.sampleToChunk[t.sampleToChunk.size() - 2] == samplesPerChunk)
        return;
    t.sampleToChunk.push_back(t.sampleToChunk.empty() ? 1 : chunkIndex + 1);
    t.sampleToChunk.push_back(samplesPerChunk);
    t.sampleToChunk.push_back(1);
    Add(t, kStsc + 12, 1);
    Grow(t, kStsc, 12);
}

void AddChunkOffset(MP4MovieTemplate& t, UInt64 offset, bool largeOffset)
{
    if (!t.wideChunkOffsets && (largeOffset || offset > 0xFFFFFFFFu)) {
        // Every entry becomes 8 bytes, those already there too.
        t.wideChunkOffsets = true;
        // Runs before the new offset is stored, so only older entries get their 4 extra bytes.
        // With three entries the box goes from 28 to 40 bytes, then to 48 with the fourth, which
        // is 16 + 4 * 8.
        Grow(t, kStco, UInt32(4 * t.chunkOffsets.size()));
    }
    t.chunkOffsets.push_back(offset);
    Add(t, kStco + 12, 1);
    Grow(t, kStco, t.wideChunkOffsets ? 8 : 4);
}

UInt32 GetTemplateSampleCount(const MP4MovieTemplate& t) { return Get(t, kStsz + 16); }

UInt32 GetTemplateSampleSize(const MP4MovieTemplate& t, UInt32 index)
{
    // A constant size answers for any index, even past the sample count; listed sizes give 0
    // there.
    if (!IsCompact(t) && Get(t, kStsz + 12) != 0)
        return Get(t, kStsz + 12);
    if (index >= t.sampleSizes.size())
        return 0;
    return t.sampleSizes[index];
}

UInt64 SumTemplateSampleSizes(const MP4MovieTemplate& t, UInt32 first, UInt32 count)
{
    if (!IsCompact(t) && Get(t, kStsz + 12) != 0)
        return UInt64(count) * Get(t, kStsz + 12);
    UInt64 sum = 0;
    // The 64-bit index keeps first + count from wrapping, and a range past the end adds only the
    // sizes that exist.
    for (UInt64 i = first; i < UInt64(first) + count && i < t.sampleSizes.size(); ++i)
        sum += t.sampleSizes[size_t(i)];
    return sum;
}

UInt64 GetTemplateTotalDuration(const MP4MovieTemplate& t)
{
    UInt64 sum = 0;
    // Sums count times delta over the runs, in the media time scale: (10, 1024) and (1, 500) give
    // 10740.
    for (size_t i = 0; i + 1 < t.timeToSample.size(); i += 2)
        sum += UInt64(t.timeToSample[i]) * t.timeToSample[i + 1];
    return sum;
}

void SetTemplateTimes(MP4MovieTemplate& t, UInt32 time)
{
    // Creation and modification time are neighbouring 32-bit fields at the same place in all three
    // headers, and both get the same value.
    for (UInt32 at : {UInt32(kMvhd + 12), UInt32(kTkhd + 12), UInt32(kMdhd + 12)}) {
        Set(t, at, time);
        Set(t, at + 4, time);
    }
}

void SetMediaTimeScaleAndDuration(MP4MovieTemplate& t, UInt32 timeScale, UInt32 duration)
{
    Set(t, kMdhd + 20, timeScale);
    Set(t, kMdhd + 24, duration);
}

void SetMovieTimeScaleAndDuration(MP4MovieTemplate& t, UInt32 timeScale, UInt32 duration)
{
    Set(t, kMvhd + 20, timeScale);
    Set(t, kMvhd + 24, duration);
    // A track header has no time scale of its own; its duration counts in the movie's.
    Set(t, kTkhd + 28, duration);
}

void SetFirstSampleDelta(MP4MovieTemplate& t, UInt32 flag, UInt32 delta)
{
    // The delta belongs to the whole first run, so every sample counted in that run takes the new
    // value.
    if (flag == 0 && t.timeToSample.size() >= 2)
        t.timeToSample[1] = delta;
}

UInt32 GetMovieSize(const MP4MovieTemplate& t) { return Get(t, kMoov); }

UInt64 PredictMovieSize(const MP4MovieTemplate& t, UInt32 packetCount, UInt32 packetsPerChunk, UInt32 extra,
                        UInt32 moreExtra, bool largeOffsets)
{
    UInt64 size = UInt64(GetMovieSize(t)) + extra + moreExtra;
    if (packetsPerChunk == 0)
        return size;
    const bool wide = largeOffsets || t.wideChunkOffsets;
    const UInt64 e = wide ? 8 : 4;
    // Stored offsets would widen too, at 4 more bytes each.
    if (wide && !t.wideChunkOffsets)
        size += 4 * t.chunkOffsets.size();
    const UInt64 chunks = packetCount / packetsPerChunk;
    // Allows one offset per chunk and one 12-byte 'stsc' entry for the full chunks, plus another
    // for a shorter last chunk. Ten packets at 4 per chunk with 4-byte offsets add 2 * 4 + 12,
    // then 4 + 12, so 36 bytes. Sample sizes and time entries are not included.
    size += chunks * e + 12;
    if (packetCount % packetsPerChunk != 0)
        size += e + 12;
    return size;
}

void MakeRollAndEditRecord(void* record90, UInt32 segmentDuration, SInt32 mediaTime, UInt32 sampleCount)
{
    UInt8* b = static_cast<UInt8*>(record90);
    // Versions, flags and other fields not set below rely on this clearing. The parts are 36 bytes
    // of 'edts', 26 of 'sgpd' and 28 of 'sbgp'; WriteMovieBox splits the record after byte 36.
    std::memset(b, 0, kMP4RollAndEditRecordSize);
    mp4::PutBE32(b, 36);
    mp4::PutBE32(b + 4, MP4Type("edts"));
    mp4::PutBE32(b + 8, 28);
    mp4::PutBE32(b + 12, MP4Type("elst"));
    mp4::PutBE32(b + 20, 1);
    mp4::PutBE32(b + 24, segmentDuration);
    mp4::PutBE32(b + 28, UInt32(mediaTime));
    mp4::PutBE32(b + 32, 0x10000); // rate 1.0
    UInt8* g = b + 36;
    mp4::PutBE32(g, 26);
    mp4::PutBE32(g + 4, MP4Type("sgpd"));
    g[8] = 1; // version 1
    mp4::PutBE32(g + 12, MP4Type("roll"));
    mp4::PutBE32(g + 16, 2); // default length
    mp4::PutBE32(g + 20, 1);
    mp4::PutBE16(g + 24, 0xFFFF); // roll distance -1
    UInt8* s = b + 62;
    mp4::PutBE32(s, 28);
    mp4::PutBE32(s + 4, MP4Type("sbgp"));
    mp4::PutBE32(s + 12, MP4Type("roll"));
    mp4::PutBE32(s + 16, 1);
    mp4::PutBE32(s + 20, sampleCount);
    mp4::PutBE32(s + 24, 1);
}

OSStatus WriteMovieBox(const MP4MovieTemplate& tmpl, DataSource* source, SInt64 position, const void* d,
                       UInt32 nd, const void* movieBoxes, UInt32 nt, const void* x, const void* trackBoxes,
                       UInt32 ny, bool sixteen)
{
    if (source == nullptr || (nd != 0 && d == nullptr) || (nt != 0 && movieBoxes == nullptr) ||
        (ny != 0 && trackBoxes == nullptr))
        return kTvxParamErr;
    // The entry width of the sizes follows the box; the caller's flag must
    // agree with it.
    const bool compact = IsCompact(tmpl);
    if (sixteen != compact || (compact && (Get(tmpl, kStsz + 12) & 0xFF) != 16))
        return -2;

    // Sizes are grown at 64 bits and must still fit the 32-bit box sizes.
    const UInt64 rollPart = x != nullptr ? 54 : 0, editPart = x != nullptr ? 36 : 0;
    const UInt64 moov = UInt64(Get(tmpl, kMoov)) + nd + ny + nt + rollPart + editPart;
    if (moov > 0xFFFFFFFFu)
        return kAudioFileDoesNotAllow64BitDataSizeError;
    // The caller's template stays as it was; the sizes of the inserted parts go only into this
    // copy.
    MP4MovieTemplate t = tmpl;
    Add(t, kStsd, nd);
    // Each box grows by what lands inside it. With a 50-byte description, the 90-byte record and
    // no trailing boxes, 'stsd' grows by 50, 'stbl', 'minf' and 'mdia' by 104, and 'trak' and
    // 'moov' by 140.
    for (UInt32 at : {UInt32(kStbl), UInt32(kMinf), UInt32(kMdia)})
        Add(t, at, nd + UInt32(rollPart));
    Add(t, kTrak, nd + ny + UInt32(rollPart + editPart));
    Set(t, kMoov, UInt32(moov));
    if (t.wideChunkOffsets)
        Set(t, kStco + 4, MP4Type("co64"));

    std::vector<UInt8> buffer(size_t(moov), 0);
    Writer w{buffer};
    const UInt8* xb = static_cast<const UInt8*>(x);
    w.Bytes(t.image, kMdia);
    if (xb != nullptr)
        w.Bytes(xb, 36);
    w.Bytes(t.image + kMdia, kStts - kMdia);
    w.Bytes(d, nd);
    if (xb != nullptr)
        w.Bytes(xb + 36, 54);
    // Only the header is copied from the image, leaving out the spare bytes; the entries follow
    // from the vector. The other three tables work the same way.
    w.Bytes(t.image + kStts, 16);
    for (UInt32 v : t.timeToSample)
        w.U32(v);
    w.Bytes(t.image + kStsc, 16);
    for (UInt32 v : t.sampleToChunk)
        w.U32(v);
    w.Bytes(t.image + kStsz, 20);
    for (UInt32 v : t.sampleSizes) {
        if (compact)
            w.U16(UInt16(v));
        else
            w.U32(v);
    }
    w.Bytes(t.image + kStco, 16);
    for (UInt64 v : t.chunkOffsets) {
        if (t.wideChunkOffsets)
            w.U64(v);
        else
            w.U32(UInt32(v));
    }
    // Track boxes come first because they close 'trak'; the movie boxes after them are direct
    // children of 'moov'.
    w.Bytes(trackBoxes, ny);
    w.Bytes(movieBoxes, nt);
    // The bytes laid out must match the size in the 'moov' header exactly; on a mismatch nothing
    // reaches the source.
    if (w.overflow || w.at != buffer.size())
        return -1;
    UInt32 written = 0;
    return source->WriteBytes(kPosFromStart, position, UInt32(buffer.size()), buffer.data(), &written);
}
