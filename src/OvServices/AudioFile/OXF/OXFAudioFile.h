// OXF files: a file header and a flat list of chunks with 64-bit sizes. The
// file object keeps one record per chunk in file order and keeps that list
// equal to the file's layout: removed or outgrown chunks become free space,
// free neighbours merge, and new chunks go into free space that fits before
// the end of the file.
#pragma once

#include "OvServices/AudioFile/AudioFileFormat.h"
#include "OvServices/AudioFile/AudioFileObject.h"
#include "OvServices/AudioFile/OXF/OXFChunks.h"

#include <vector>

struct OXFChunkRecord {
    UInt32 mType;
    SInt64 mTotalSize; // data size + 12; -1 for an open audio chunk being written
    SInt64 mOffset;
};

class OXFAudioFile : public AudioFileObject {
public:
    OXFAudioFile();
    ~OXFAudioFile() override = default;

    // ---- chunks ----
    virtual OSStatus GetChunkSize(UInt32 type, UInt32 index, SInt64* outSize);
    virtual OSStatus ReadChunk(UInt32 type, UInt32 index, UInt32* ioSize, void* buffer);
    virtual OSStatus AddChunk(UInt32 type, UInt32 dataSize, const void* data);
    virtual OSStatus SetChunk(UInt32 type, UInt32 dataSize, const void* data);
    virtual OSStatus WriteChunkHeader(const OXFChunkRecord& record, UInt32* outWritten);
    virtual OSStatus WriteChunkData(const OXFChunkRecord& record, const void* data, UInt32* outWritten);
    virtual OSStatus ReadOXFHeader();
    virtual OSStatus ReadMarkers(UInt32* ioSize, AudioFileMarkerList* list, bool withNames);
    virtual OSStatus ReadRegions(UInt32* ioSize, AudioFileRegionList* list, bool withNames);

    // Answer of ReplaceChunk when the chunk does not exist.
    static constexpr OSStatus kChunkNotFound = OSStatus(-1) ;
    OSStatus ReplaceChunk(UInt32 type, UInt32 index, UInt32 dataSize, const void* data);
    void CoalesceFreeChunks();

    // ---- AudioFileObject ----
    OSStatus Create(PlURLRef url, const AudioStreamBasicDescription& format) override;
    OSStatus InitializeDataSource(const AudioStreamBasicDescription& format, UInt32 flags) override;
    OSStatus OpenFromDataSource() override;
    OSStatus Close() override;
    OSStatus Optimize() override;
    OSStatus ReadPackets(bool useCache, UInt32* outNumBytes, AudioStreamPacketDescription* descriptions,
                         SInt64 startPacket, UInt32* ioNumPackets, void* buffer) override;
    OSStatus ReadPacketData(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                            SInt64 startPacket, UInt32* ioNumPackets, void* buffer) override;
    OSStatus WritePackets(bool useCache, UInt32 numBytes, const AudioStreamPacketDescription* descriptions,
                          SInt64 startPacket, UInt32* ioNumPackets, const void* buffer) override;
    OSStatus GetPropertyInfo(UInt32 property, UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetProperty(UInt32 property, UInt32* ioSize, void* data) override;
    OSStatus SetProperty(UInt32 property, UInt32 size, const void* data) override;
    OSStatus UpdateDataFormat(const AudioStreamBasicDescription& format) override;
    OSStatus UpdateSizes() override;
    bool IsDataFormatSupported(const AudioStreamBasicDescription& format) override;
    OSStatus CheckWriteRange(SInt64 end, SInt64 start, UInt32 count) override;

    OSStatus CountUserData(UInt32 type, UInt32* outCount) override;
    OSStatus GetUserDataSize(UInt32 type, UInt32 index, UInt32* outSize) override;
    OSStatus GetUserData(UInt32 type, UInt32 index, UInt32* ioSize, void* data) override;
    OSStatus SetUserData(UInt32 type, UInt32 index, UInt32 size, const void* data) override;
    OSStatus RemoveUserData(UInt32 type, UInt32 index) override;

    OSStatus GetMagicCookieDataSize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetMagicCookieData(UInt32* ioSize, void* data) override;
    OSStatus SetMagicCookieData(UInt32 size, const void* data) override;
    OSStatus GetChannelLayoutSize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetChannelLayout(UInt32* ioSize, AudioChannelLayout* layout) override;
    OSStatus SetChannelLayout(UInt32 size, const AudioChannelLayout* layout) override;
    OSStatus GetFormatListInfo(UInt32& outSize, UInt32& outWritable) override;
    OSStatus GetFormatList(UInt32* ioSize, AudioFormatListItem* items) override;
    OSStatus SetFormatList(UInt32 size, const AudioFormatListItem* items) override;
    OSStatus GetMarkerListSize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetMarkerList(UInt32* ioSize, void* data) override;
    OSStatus SetMarkerList(UInt32 size, const void* data) override;
    OSStatus GetRegionListSize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetRegionList(UInt32* ioSize, void* data) override;
    OSStatus SetRegionList(UInt32 size, const void* data) override;
    OSStatus GetInfoDictionarySize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetInfoDictionary(PlMutableDictionaryRef info) override;
    OSStatus SetInfoDictionary(PlDictionaryRef info) override;
    OSStatus GetNormalizationDictionarySize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetNormalizationDictionary(PlMutableDictionaryRef out) override;
    OSStatus SetNormalizationDictionary(PlDictionaryRef dictionary) override;
    OSStatus GetLoudnessInfo(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetLoudnessDictionary(PlMutableDictionaryRef out) override;
    OSStatus SetLoudnessDictionary(PlDictionaryRef dictionary) override;
    OSStatus GetSourceBitDepth(SInt32* outDepth) override;
    OSStatus SetSourceBitDepth(SInt32 depth) override;
    OSStatus GetEstimatedDuration(Float64* outSeconds) override;
    OSStatus GetGlouDictionary(PlMutableDictionaryRef) override { return 0; }

    // ---- inspection ----
    const std::vector<OXFChunkRecord>& Chunks() const { return mChunks; }
    SInt64 ComputeAudioAlignment();
    SInt64 CurrentValidFrames() const;

private:
    OSStatus WriteOXFHeader();
    OSStatus ReadPacketTableChunk(const OXFChunkRecord& record);
    OSStatus WritePacketTableChunk();
    OSStatus RewriteDescriptionChunk(const AudioStreamBasicDescription& format);
    OSStatus ReadWholeChunk(const OXFChunkRecord& record, std::vector<UInt8>& out);
    OSStatus WriteHeaderAt(UInt32 type, SInt64 total, SInt64 offset);
    OSStatus StoreInfoDictionary(PlDictionaryRef info);
    OXFChunkRecord* Find(UInt32 type, UInt32 index);
    OSStatus ReadStringTable(OXFStringTable& table);
    OSStatus WriteVariablePackets(bool useCache, UInt32 numBytes, const AudioStreamPacketDescription* descriptions,
                                  SInt64 startPacket, UInt32* ioNumPackets, const void* buffer);
    OSStatus ReadVariablePackets(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                                 SInt64 startPacket, UInt32* ioNumPackets, void* buffer);

    std::vector<OXFChunkRecord> mChunks;
    UInt32 mEditCount = 0;
    bool mDataChunkOpen = false; // the audio chunk's size field on disk is still -1
    SInt64 mValidFrames = -1;
    SInt32 mPrimingFrames = 0;
    SInt32 mRemainderFrames = 0;
    SInt64 mAlignedAudioStart = 0;
    Float64 mReserveDuration = 300.0;
    bool mPacketsWritten = false;
    AudioStreamBasicDescription mPendingDataFormat{};
};

class OXFAudioFormat : public AudioFileFormat {
public:
    OXFAudioFormat() : AudioFileFormat(kAudioFileOXFType) {}

    bool ExtensionIsThisFormat(PlStringRef extension) override;
    UInt32 FileDataIsThisFormat(UInt32 byteCount, const void* bytes) override;
    void GetExtensions(PlArrayRef* outArray) override;
    void GetTypeIdentifiers(PlArrayRef* outArray) override;
    void GetMIMETypes(PlArrayRef* outArray) override;
    void GetFileTypeName(PlStringRef* outName) override;
    OSStatus GetAvailableFormatIDs(UInt32* ioSize, UInt32* outFormatIDs) override;
    OSStatus GetAvailableStreamDescriptions(UInt32 formatID, UInt32* ioSize,
                                            AudioStreamBasicDescription* outDescriptions) override;
    OSStatus GetFileTypeCodes(UInt32* ioSize, UInt32* outCodes) override;
    AudioFileObject* NewFileObject() override { return new OXFAudioFile(); }
    AudioFileStreamObject* NewStream() override;
};
