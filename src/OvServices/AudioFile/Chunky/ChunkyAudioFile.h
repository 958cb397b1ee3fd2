// The common base of the chunk-structured containers (RIFF and IFF): the
// list of the file's chunks in file order, chunk reads and writes through
// the data source, reuse of filler chunks, the user-data calls mapped onto
// chunks, and optimizing, which moves the audio chunk behind every other one.
#pragma once

#include "OvServices/AudioFile/AudioFileObject.h"

#include <vector>

struct ChunkRecord {
    UInt32 mType;
    UInt32 mSize;   // header included, pad byte excluded
    SInt64 mOffset; // file position of the header
};

constexpr UInt32 kChunkFiller = 0x464C4C52; // "FLLR"

// Byte order helpers for the chunk formats.
namespace chunky {
inline UInt16 GetLE16(const UInt8* p) { return UInt16(p[0] | (p[1] << 8)); }
inline UInt32 GetLE32(const UInt8* p) { return UInt32(p[0]) | (UInt32(p[1]) << 8) | (UInt32(p[2]) << 16) | (UInt32(p[3]) << 24); }
inline UInt64 GetLE64(const UInt8* p) { return UInt64(GetLE32(p)) | (UInt64(GetLE32(p + 4)) << 32); }
inline UInt16 GetBE16(const UInt8* p) { return UInt16((p[0] << 8) | p[1]); }
inline UInt32 GetBE32(const UInt8* p) { return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]); }
inline void PutLE16(UInt8* p, UInt32 v) { p[0] = UInt8(v); p[1] = UInt8(v >> 8); }
inline void PutLE32(UInt8* p, UInt32 v) { PutLE16(p, v); PutLE16(p + 2, v >> 16); }
inline void PutBE16(UInt8* p, UInt32 v) { p[0] = UInt8(v >> 8); p[1] = UInt8(v); }
inline void PutBE32(UInt8* p, UInt32 v) { PutBE16(p, v >> 16); PutBE16(p + 2, v); }
inline UInt64 Padded(UInt64 size) { return (size + 1) & ~UInt64(1); }

// The format questions of the chunk containers, asked of the audio format
// services; each answers the services' status ('prop' while they are not
// loaded).
constexpr UInt32 kLayoutTagUseBitmap = 0x00010000;
constexpr UInt32 kLayoutTagStereo = 0x00650002;
// Flags, packet sizes and bits from the format ID, channels and cookie
// ('fmti'); a failure leaves the description as it was.
OSStatus CompleteStreamDescription(AudioStreamBasicDescription& format, const void* cookie, UInt32 cookieSize);
// The channel count of a layout given as size bytes ('nchm').
OSStatus LayoutChannelCount(const AudioChannelLayout* layout, UInt32 size, UInt32& channels);
// The channel bitmap of a layout tag ('bmtg').
OSStatus LayoutTagToBitmap(UInt32 tag, UInt32& bitmap);
// The layout tag of a channel bitmap; the bitmap tag when no tag matches.
UInt32 ChannelBitmapToLayoutTag(UInt32 bitmap);
// The channel mask of a layout of that many channels whose speakers all have
// a mask bit and come in the order of their bits (a bitmap layout gives its
// bitmap); -50 for a layout a mask cannot hold in its channel order.
OSStatus LayoutMaskInChannelOrder(const AudioChannelLayout* layout, UInt32 size, UInt32 channels, UInt32& mask);
} // namespace chunky

// 80-bit extended numbers (10 bytes, big-endian), the sample rate of AIFF.
double Extended80ToDouble(const UInt8 bytes[10]);
void DoubleToExtended80(double value, UInt8 bytes[10]);

class ChunkyAudioFile : public AudioFileObject {
public:
    ChunkyAudioFile(UInt32 fileType, UInt32 containerType, UInt32 audioType, UInt32 containerHeaderSize,
                    UInt32 audioHeaderSize, bool bigEndian);

    virtual UInt32 GetContainerChunkID() { return mContainerType; }
    virtual OSStatus GetChunkSize(UInt32 type, UInt32 index, UInt64* outSize);
    virtual OSStatus ReadChunk(UInt32 type, UInt32 index, UInt32* ioSize, void* buffer);
    virtual OSStatus AddChunk(UInt32 type, UInt32 dataSize, const void* data);
    virtual OSStatus SetChunk(UInt32 type, UInt32 dataSize, const void* data);
    virtual OSStatus WriteChunkHeader(const ChunkRecord& record, UInt32* outWritten);
    virtual OSStatus WriteChunkData(const ChunkRecord& record, const void* data, UInt32* outWritten);
    virtual OSStatus ReadMarkers(UInt32* ioSize, void* markerList, bool withNames) = 0;

    OSStatus Optimize() override;
    OSStatus CountUserData(UInt32 type, UInt32* outCount) override;
    OSStatus GetUserDataSize(UInt32 type, UInt32 index, UInt32* outSize) override;
    OSStatus GetUserData(UInt32 type, UInt32 index, UInt32* ioSize, void* data) override;
    OSStatus SetUserData(UInt32 type, UInt32 index, UInt32 size, const void* data) override;
    OSStatus RemoveUserData(UInt32 type, UInt32 index) override;
    OSStatus GetPropertyInfo(UInt32 property, UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetProperty(UInt32 property, UInt32* ioSize, void* data) override;
    OSStatus SetProperty(UInt32 property, UInt32 size, const void* data) override;
    OSStatus GetMarkerList(UInt32* ioSize, void* data) override { return ReadMarkers(ioSize, data, true); }
    OSStatus GetGlouDictionary(PlMutableDictionaryRef) override { return 0; }
    // The loudness dictionary kept as an XML property list in a 'loud' chunk.
    OSStatus GetLoudnessInfo(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetLoudnessDictionary(PlMutableDictionaryRef dictionary) override;
    OSStatus SetLoudnessDictionary(PlDictionaryRef dictionary) override;

    ChunkRecord* FindChunk(UInt32 type, UInt32 index, size_t* outListIndex = nullptr);
    // kChunkAbsent when there is no index-th chunk of the type.
    static constexpr OSStatus kChunkAbsent = 0x7FFFFFFF;
    OSStatus ReplaceChunk(UInt32 type, UInt32 index, UInt32 dataSize, const void* data);
    void CoalesceFillers();
    // Moves every chunk behind the list position delta bytes toward the
    // start of the file (throws the status on failure).
    void ShiftChunksDown(size_t listIndex, SInt64 delta);

    const std::vector<ChunkRecord>& Chunks() const { return mChunks; }

protected:
    // IEC 61937 AC-3 carried in 16-bit PCM: five 6144-byte blocks, each with
    // an AC-3 sync frame 8 bytes in. Sets the 'cac3' description when all
    // five parse; a failed probe leaves the file as it is.
    void ProbeAC3InPCM();
    UInt32 mAC3LayoutTag = 0;
    // The 'dac3' box of the first AC-3 sync frame of a 'cac3' file (10 bytes
    // at data offset + 8), written only when the given size holds it.
    OSStatus GetAC3MagicCookie(UInt32* ioSize, void* data);
    // The checks every layout setter makes first: a layout is given, the file
    // may be written, the layout is well formed for its size and names as many
    // channels as the data has.
    OSStatus CheckLayoutToSet(UInt32 size, const AudioChannelLayout* layout);

    OSStatus WriteBytesAt(SInt64 offset, UInt32 count, const void* data);
    OSStatus ReadBytesAt(SInt64 offset, UInt32 count, void* data, UInt32* outActual = nullptr);
    void PutLength(UInt8* p, UInt32 v) const
    {
        if (mBigEndian)
            chunky::PutBE32(p, v);
        else
            chunky::PutLE32(p, v);
    }
    UInt32 GetLength(const UInt8* p) const { return mBigEndian ? chunky::GetBE32(p) : chunky::GetLE32(p); }

    std::vector<ChunkRecord> mChunks;
    UInt32 mContainerType;
    UInt32 mAudioType;
    UInt32 mContainerHeaderSize;
    UInt32 mAudioHeaderSize;
    bool mBigEndian;
};
