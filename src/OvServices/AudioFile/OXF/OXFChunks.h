// Byte layouts of OXF chunks: big-endian readers and writers of the file
// header, the audio description, format-list records, the packet-table
// header and its variable-length integers, and the string table that names
// markers and regions.
#pragma once

#include <Tonivex/AudioFile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr UInt32 kOXFFileType = 0x6F786666;    // 'oxff'
constexpr UInt32 kOXFChunk_Desc = 0x64657363;  // 'desc'
constexpr UInt32 kOXFChunk_Data = 0x64617461;  // 'data'
constexpr UInt32 kOXFChunk_Pakt = 0x70616B74;  // 'pakt'
constexpr UInt32 kOXFChunk_Kuki = 0x6B756B69;  // 'kuki'
constexpr UInt32 kOXFChunk_Chan = 0x6368616E;  // 'chan'
constexpr UInt32 kOXFChunk_Ldsc = 0x6C647363;  // 'ldsc'
constexpr UInt32 kOXFChunk_Strg = 0x73747267;  // 'strg'
constexpr UInt32 kOXFChunk_Mark = 0x6D61726B;  // 'mark'
constexpr UInt32 kOXFChunk_Regn = 0x7265676E;  // 'regn'
constexpr UInt32 kOXFChunk_Info = 0x696E666F;  // 'info'
constexpr UInt32 kOXFChunk_Loud = 0x6C6F7564;  // 'loud'
constexpr UInt32 kOXFChunk_Hash = 0x68617368;  // 'hash'
constexpr UInt32 kOXFChunk_Free = 0x66726565;  // 'free'

constexpr UInt32 kOXFFileHeaderSize = 8;
constexpr UInt32 kOXFChunkHeaderSize = 12;
constexpr UInt32 kOXFDescSize = 32;
constexpr UInt32 kOXFFormatRecordSize = 36;
constexpr UInt32 kOXFPacketTableHeaderSize = 24;
constexpr UInt32 kOXFMarkerSize = 28;

namespace oxf {

inline void Put16(UInt8* p, UInt16 v) { p[0] = UInt8(v >> 8); p[1] = UInt8(v); }
inline void Put32(UInt8* p, UInt32 v) { for (int i = 0; i < 4; ++i) p[i] = UInt8(v >> (24 - 8 * i)); }
inline void Put64(UInt8* p, UInt64 v) { for (int i = 0; i < 8; ++i) p[i] = UInt8(v >> (56 - 8 * i)); }
inline UInt16 Get16(const UInt8* p) { return UInt16((p[0] << 8) | p[1]); }
inline UInt32 Get32(const UInt8* p)
{
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
}
inline UInt64 Get64(const UInt8* p) { return (UInt64(Get32(p)) << 32) | Get32(p + 4); }
void PutFloat64(UInt8* p, Float64 v);
Float64 GetFloat64(const UInt8* p);

// The 8-byte file header.
struct FileHeader {
    UInt32 mFileType = kOXFFileType;
    UInt16 mFileVersion = 1;
    UInt16 mFileFlags = 0;
};
void WriteFileHeader(const FileHeader& header, UInt8* out);
FileHeader ReadFileHeader(const UInt8* in);

// 'desc' data (32 bytes) and format-list records (36 bytes).
void WriteDescription(const AudioStreamBasicDescription& format, UInt8* out);
AudioStreamBasicDescription ReadDescription(const UInt8* in);
void WriteFormatRecord(const AudioFormatListItem& item, UInt8* out);
AudioFormatListItem ReadFormatRecord(const UInt8* in);

// The 24-byte packet-table header.
struct PacketTableHeader {
    SInt64 mNumberPackets = 0;
    SInt64 mNumberValidFrames = 0;
    SInt32 mPrimingFrames = 0;
    SInt32 mRemainderFrames = 0;
};
void WritePacketTableHeader(const PacketTableHeader& header, UInt8* out);
PacketTableHeader ReadPacketTableHeader(const UInt8* in);

// Variable-length integers of packet-table entries: 7-bit groups, most
// significant first, bit 7 set on every byte but the last, at most 5 bytes.
void AppendVarInt(std::vector<UInt8>& out, UInt32 value);
enum class VarIntResult { kOK, kTruncated, kTooLong };
// Decodes at position ioPos of [data, data + size); ioPos moves past it.
VarIntResult ReadVarInt(const UInt8* data, size_t size, size_t& ioPos, UInt32& outValue);

// One marker as stored (28 bytes).
struct Marker {
    UInt32 mType = 0;
    Float64 mFramePosition = 0;
    UInt32 mMarkerID = 0;
    UInt8 mHours = 0, mMinutes = 0, mSeconds = 0, mFrames = 0;
    UInt32 mSubFrameSampleOffset = 0;
    UInt32 mChannel = 0;
};
void WriteMarker(const Marker& marker, UInt8* out);
Marker ReadMarker(const UInt8* in);

struct MarkerChunk {
    UInt32 mSMPTETimeType = 0;
    std::vector<Marker> mMarkers;
};
// The count read is clamped to what the data holds.
MarkerChunk ReadMarkerChunk(const UInt8* data, size_t size);
std::vector<UInt8> WriteMarkerChunk(const MarkerChunk& chunk);

struct Region {
    UInt32 mRegionID = 0;
    UInt32 mFlags = 0;
    std::vector<Marker> mMarkers;
};
struct RegionChunk {
    UInt32 mSMPTETimeType = 0;
    std::vector<Region> mRegions;
};
// Regions are taken while they fit whole; the first that does not ends the
// walk.
RegionChunk ReadRegionChunk(const UInt8* data, size_t size);
std::vector<UInt8> WriteRegionChunk(const RegionChunk& chunk);

} // namespace oxf

// String ID to UTF-8 text, in the 'strg' layout.
class OXFStringTable {
public:
    OXFStringTable() = default;
    // Fills from a 'strg' chunk's data. Entries whose offset lies outside the
    // string area or whose text has no terminating zero inside the chunk are
    // skipped.
    void Fill(const UInt8* data, size_t size);
    // The text of the first entry with the ID, or null.
    const std::string* Lookup(UInt32 stringID) const;
    void Set(UInt32 stringID, const std::string& text);
    std::vector<UInt8> Serialize() const;
    size_t Count() const { return mEntries.size(); }

private:
    std::vector<std::pair<UInt32, std::string>> mEntries;
};
