/*
 * Turns OXF chunk data into structs and back, field by field at fixed offsets, so neither the
 * padding of the structs nor the byte order of the machine reaches the file. The fixed-size
 * readers and writers take a bare pointer and check no length; their caller must supply the full
 * record. The marker, region and string readers do get a size, and they limit stored counts by it
 * before touching the entries. Region chunks are built from the marker records, format records
 * from the description. The string table keeps its entries in a vector in file order, which Fill
 * replaces, Set edits and Serialize lays out again.
 */
#include "OvServices/AudioFile/OXF/OXFChunks.h"

#include <cstring>

namespace oxf {

namespace {
constexpr UInt32 kFileFlagFloat = 1;
constexpr UInt32 kFileFlagLittleEndian = 2;
} // namespace

void PutFloat64(UInt8* p, Float64 v)
{
    // The bits are moved with memcpy because reading a Float64 through an integer pointer would
    // break the aliasing rules; the integer can then be stored big-endian like any other.
    UInt64 bits;
    std::memcpy(&bits, &v, 8);
    Put64(p, bits);
}

Float64 GetFloat64(const UInt8* p)
{
    UInt64 bits = Get64(p);
    Float64 v;
    std::memcpy(&v, &bits, 8);
    return v;
}

void WriteFileHeader(const FileHeader& header, UInt8* out)
{
    Put32(out, header.mFileType);
    Put16(out + 4, header.mFileVersion);
    Put16(out + 6, header.mFileFlags);
}

FileHeader ReadFileHeader(const UInt8* in)
{
    FileHeader header;
    header.mFileType = Get32(in);
    header.mFileVersion = Get16(in + 4);
    header.mFileFlags = Get16(in + 6);
    return header;
}

void WriteDescription(const AudioStreamBasicDescription& f, UInt8* out)
{
    UInt32 flags = f.mFormatFlags;
    // For linear PCM the file has its own two flag bits, and the byte-order bit has the opposite
    // sense: set means little-endian. Signedness and packing have no bit here; ReadDescription
    // derives them again. Other formats store their flags unchanged.
    if (f.mFormatID == kAudioFormatLinearPCM) {
        flags = 0;
        if ((f.mFormatFlags & kAudioFormatFlagIsBigEndian) == 0)
            flags |= kFileFlagLittleEndian;
        if (f.mFormatFlags & kAudioFormatFlagIsFloat)
            flags |= kFileFlagFloat;
    }
    PutFloat64(out, f.mSampleRate);
    Put32(out + 8, f.mFormatID);
    Put32(out + 12, flags);
    Put32(out + 16, f.mBytesPerPacket);
    Put32(out + 20, f.mFramesPerPacket);
    Put32(out + 24, f.mChannelsPerFrame);
    Put32(out + 28, f.mBitsPerChannel);
}

AudioStreamBasicDescription ReadDescription(const UInt8* in)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = GetFloat64(in);
    f.mFormatID = Get32(in + 8);
    UInt32 fileFlags = Get32(in + 12);
    f.mBytesPerPacket = Get32(in + 16);
    f.mFramesPerPacket = Get32(in + 20);
    f.mChannelsPerFrame = Get32(in + 24);
    f.mBitsPerChannel = Get32(in + 28);
    // Bytes per frame is not stored. It equals the packet size when a packet is one frame, and is
    // 0 otherwise.
    f.mBytesPerFrame = f.mFramesPerPacket == 1 ? f.mBytesPerPacket : 0;
    if (f.mFormatID == kAudioFormatLinearPCM) {
        UInt32 flags = 0;
        if ((fileFlags & kFileFlagLittleEndian) == 0)
            flags |= kAudioFormatFlagIsBigEndian;
        flags |= (fileFlags & kFileFlagFloat) ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger;
        // Packed means the sample bytes fill the packet exactly: 24 bits and 2 channels give 3 * 2
        // = 6, so a 6-byte packet is packed and an 8-byte one is aligned high. A depth such as 20
        // bits is not a whole number of bytes and is aligned high too. The product is taken in 64
        // bits so that large values from a file cannot wrap into a match.
        if (f.mBitsPerChannel % 8 == 0 && UInt64(f.mBitsPerChannel / 8) * f.mChannelsPerFrame == f.mBytesPerPacket)
            flags |= kAudioFormatFlagIsPacked;
        else
            flags |= kAudioFormatFlagIsAlignedHigh;
        f.mFormatFlags = flags;
    } else {
        f.mFormatFlags = fileFlags;
    }
    return f;
}

void WriteFormatRecord(const AudioFormatListItem& item, UInt8* out)
{
    WriteDescription(item.mASBD, out);
    // The layout tag follows directly after the 32 description bytes, which makes the record 36
    // bytes.
    Put32(out + 32, item.mChannelLayoutTag);
}

AudioFormatListItem ReadFormatRecord(const UInt8* in)
{
    AudioFormatListItem item{};
    item.mASBD = ReadDescription(in);
    item.mChannelLayoutTag = Get32(in + 32);
    return item;
}

void WritePacketTableHeader(const PacketTableHeader& h, UInt8* out)
{
    Put64(out, UInt64(h.mNumberPackets));
    Put64(out + 8, UInt64(h.mNumberValidFrames));
    Put32(out + 16, UInt32(h.mPrimingFrames));
    Put32(out + 20, UInt32(h.mRemainderFrames));
}

PacketTableHeader ReadPacketTableHeader(const UInt8* in)
{
    PacketTableHeader h;
    h.mNumberPackets = SInt64(Get64(in));
    h.mNumberValidFrames = SInt64(Get64(in + 8));
    h.mPrimingFrames = SInt32(Get32(in + 16));
    h.mRemainderFrames = SInt32(Get32(in + 20));
    return h;
}

void AppendVarInt(std::vector<UInt8>& out, UInt32 value)
{
    // Counts the 7-bit groups needed, at least one, so 0 still yields a byte. The limit of 5 also
    // keeps the shift below 32. For example 300 needs two groups and is written as 0x82 0x2C.
    int groups = 1;
    while (groups < 5 && (value >> (7 * groups)) != 0)
        ++groups;
    for (int g = groups - 1; g >= 0; --g) {
        UInt8 byte = UInt8((value >> (7 * g)) & 0x7F);
        if (g != 0)
            byte |= 0x80;
        out.push_back(byte);
    }
}

VarIntResult ReadVarInt(const UInt8* data, size_t size, size_t& ioPos, UInt32& outValue)
{
    // Each byte shifts the earlier groups up by 7: 0x82 gives 2, then 0x2C gives 2 * 128 + 44 =
    // 300. Five groups make 35 bits, hence the 64-bit accumulator. On failure outValue is left
    // alone, but ioPos has already moved past the bytes consumed.
    UInt64 value = 0;
    for (int n = 0; n < 5; ++n) {
        if (ioPos >= size)
            return VarIntResult::kTruncated;
        UInt8 byte = data[ioPos++];
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) {
            outValue = UInt32(value);
            return VarIntResult::kOK;
        }
    }
    return VarIntResult::kTooLong;
}

void WriteMarker(const Marker& m, UInt8* out)
{
    Put32(out, m.mType);
    PutFloat64(out + 4, m.mFramePosition);
    Put32(out + 12, m.mMarkerID);
    out[16] = m.mHours;
    out[17] = m.mMinutes;
    out[18] = m.mSeconds;
    out[19] = m.mFrames;
    Put32(out + 20, m.mSubFrameSampleOffset);
    Put32(out + 24, m.mChannel);
}

Marker ReadMarker(const UInt8* in)
{
    Marker m;
    m.mType = Get32(in);
    m.mFramePosition = GetFloat64(in + 4);
    m.mMarkerID = Get32(in + 12);
    m.mHours = in[16];
    m.mMinutes = in[17];
    m.mSeconds = in[18];
    m.mFrames = in[19];
    m.mSubFrameSampleOffset = Get32(in + 20);
    m.mChannel = Get32(in + 24);
    return m;
}

MarkerChunk ReadMarkerChunk(const UInt8* data, size_t size)
{
    MarkerChunk chunk;
    if (size < 8)
        return chunk;
    chunk.mSMPTETimeType = Get32(data);
    size_t count = Get32(data + 4);
    // Whole markers that fit after the 8-byte head: 64 bytes of data hold (64 - 8) / 28 = 2,
    // whatever larger count is stored. This bounds both the reads and the memory used.
    size_t fit = (size - 8) / kOXFMarkerSize;
    if (count > fit)
        count = fit;
    for (size_t i = 0; i < count; ++i)
        chunk.mMarkers.push_back(ReadMarker(data + 8 + i * kOXFMarkerSize));
    return chunk;
}

std::vector<UInt8> WriteMarkerChunk(const MarkerChunk& chunk)
{
    std::vector<UInt8> out(8 + kOXFMarkerSize * chunk.mMarkers.size());
    Put32(out.data(), chunk.mSMPTETimeType);
    Put32(out.data() + 4, UInt32(chunk.mMarkers.size()));
    for (size_t i = 0; i < chunk.mMarkers.size(); ++i)
        WriteMarker(chunk.mMarkers[i], out.data() + 8 + i * kOXFMarkerSize);
    return out;
}

RegionChunk ReadRegionChunk(const UInt8* data, size_t size)
{
    RegionChunk chunk;
    if (size < 8)
        return chunk;
    chunk.mSMPTETimeType = Get32(data);
    size_t count = Get32(data + 4);
    size_t pos = 8;
    // pos never passes size, so the unsigned subtraction cannot wrap. Twelve bytes are the fixed
    // head of a region: ID, flags and marker count.
    for (size_t r = 0; r < count && size - pos >= 12; ++r) {
        Region region;
        region.mRegionID = Get32(data + pos);
        region.mFlags = Get32(data + pos + 4);
        size_t markers = Get32(data + pos + 8);
        // Dividing the remaining bytes, rather than multiplying the stored count, avoids overflow.
        // Regions differ in length, so once one does not fit there is no way to find the next, and
        // the walk stops with those already taken.
        if (markers > (size - pos - 12) / kOXFMarkerSize)
            break;
        pos += 12;
        for (size_t i = 0; i < markers; ++i, pos += kOXFMarkerSize)
            region.mMarkers.push_back(ReadMarker(data + pos));
        chunk.mRegions.push_back(std::move(region));
    }
    return chunk;
}

std::vector<UInt8> WriteRegionChunk(const RegionChunk& chunk)
{
    std::vector<UInt8> out(8);
    Put32(out.data(), chunk.mSMPTETimeType);
    Put32(out.data() + 4, UInt32(chunk.mRegions.size()));
    for (const Region& region : chunk.mRegions) {
        // The position is kept as an index because resize may move the buffer; pointers are taken
        // from out.data() again afterwards.
        size_t pos = out.size();
        out.resize(pos + 12 + kOXFMarkerSize * region.mMarkers.size());
        Put32(out.data() + pos, region.mRegionID);
        Put32(out.data() + pos + 4, region.mFlags);
        Put32(out.data() + pos + 8, UInt32(region.mMarkers.size()));
        for (size_t i = 0; i < region.mMarkers.size(); ++i)
            WriteMarker(region.mMarkers[i], out.data() + pos + 12 + i * kOXFMarkerSize);
    }
    return out;
}

} // namespace oxf

void OXFStringTable::Fill(const UInt8* data, size_t size)
{
    // Earlier entries are dropped first, so data that is null or too short leaves an empty table.
    mEntries.clear();
    if (data == nullptr || size < 4)
        return;
    size_t count = oxf::Get32(data);
    size_t fit = (size - 4) / 12;
    if (count > fit)
        count = fit;
    // The text area starts after the clamped number of 12-byte entries, and the stored offsets
    // count from there. area is at most size, so the subtractions below cannot wrap.
    size_t area = 4 + 12 * count;
    for (size_t i = 0; i < count; ++i) {
        const UInt8* entry = data + 4 + 12 * i;
        UInt32 id = oxf::Get32(entry);
        SInt64 offset = SInt64(oxf::Get64(entry + 4));
        if (offset < 0 || UInt64(offset) >= size - area)
            continue;
        const UInt8* start = data + area + offset;
        // The search is limited to the bytes left in the chunk, so a text without its zero cannot
        // lead the read past the end.
        const void* zero = std::memchr(start, 0, size - area - size_t(offset));
        if (zero == nullptr)
            continue;
        mEntries.emplace_back(id, std::string(reinterpret_cast<const char*>(start),
                                              static_cast<const UInt8*>(zero) - start));
    }
}

const std::string* OXFStringTable::Lookup(UInt32 stringID) const
{
    for (const auto& entry : mEntries)
        if (entry.first == stringID)
            return &entry.second;
    return nullptr;
}

void OXFStringTable::Set(UInt32 stringID, const std::string& text)
{
    // Replaces the first entry with the ID, the same one Lookup finds, and appends when there is
    // none.
    for (auto& entry : mEntries)
        if (entry.first == stringID) {
            entry.second = text;
            return;
        }
    mEntries.emplace_back(stringID, text);
}

std::vector<UInt8> OXFStringTable::Serialize() const
{
    std::vector<UInt8> out(4 + 12 * mEntries.size());
    oxf::Put32(out.data(), UInt32(mEntries.size()));
    // Offsets run over the texts with their zeros: "A" and "BC" get 0 and 2, and the whole chunk
    // is 4 + 24 + 2 + 3 = 33 bytes. The second loop must append the texts in the same order for
    // the offsets to hold.
    UInt64 offset = 0;
    for (size_t i = 0; i < mEntries.size(); ++i) {
        oxf::Put32(out.data() + 4 + 12 * i, mEntries[i].first);
        oxf::Put64(out.data() + 8 + 12 * i, offset);
        offset += mEntries[i].second.size() + 1;
    }
    for (const auto& entry : mEntries) {
        out.insert(out.end(), entry.second.begin(), entry.second.end());
        out.push_back(0);
    }
    return out;
}
