// AIFF and AIFC files: the common sample formats as linear PCM, compressed
// types through the format services, markers, channel layout, codec data
// and the text chunks.
#pragma once

#include "OvServices/AudioFile/AudioFileFormat.h"
#include "OvServices/AudioFile/Chunky/ChunkyAudioFile.h"

#include <vector>

// The fields of a common chunk, in native order.
struct AIFFCommonChunk {
    UInt16 mChannels = 0;
    UInt32 mSampleFrames = 0;
    UInt16 mBitsPerSample = 0;
    UInt8 mSampleRate[10] = {};
    UInt32 mCompressionType = 0x4E4F4E45; // 'NONE'
};

// The stream description of a common chunk (the "wave" chunk's data as the
// cookie); 'fmt?' for a type the container does not read.
OSStatus CommToStreamDescription(const AIFFCommonChunk& comm, UInt32 cookieSize, const void* cookie,
                                 AudioStreamBasicDescription& out);
// The AIFC compression type of a description.
UInt32 StreamDescriptionToCompressionType(const AudioStreamBasicDescription& format);

class AIFFAudioFile : public ChunkyAudioFile {
public:
    explicit AIFFAudioFile(UInt32 fileType);
    ~AIFFAudioFile() override;

    OSStatus Create(PlURLRef url, const AudioStreamBasicDescription& format) override;
    OSStatus InitializeDataSource(const AudioStreamBasicDescription& format, UInt32 flags) override;
    OSStatus OpenFromDataSource() override;
    OSStatus Close() override;
    OSStatus UpdateDataFormat(const AudioStreamBasicDescription& format) override;
    OSStatus UpdateSizes() override;
    bool IsDataFormatSupported(const AudioStreamBasicDescription& format) override;
    OSStatus CheckWriteRange(SInt64 end, SInt64, UInt32) override;

    OSStatus ReadMarkers(UInt32* ioSize, void* markerList, bool withNames) override;
    OSStatus GetMarkerListSize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus SetMarkerList(UInt32 size, const void* data) override;
    OSStatus GetChannelLayoutSize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetChannelLayout(UInt32* ioSize, AudioChannelLayout* layout) override;
    OSStatus SetChannelLayout(UInt32 size, const AudioChannelLayout* layout) override;
    OSStatus GetMagicCookieDataSize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetMagicCookieData(UInt32* ioSize, void* data) override;
    OSStatus SetMagicCookieData(UInt32 size, const void* data) override;
    OSStatus GetInfoDictionary(PlMutableDictionaryRef info) override;

    UInt32 GetSSNDOffsetField() const { return mSSNDOffsetField; }

private:
    OSStatus ReadAIFFHeader();
    OSStatus WriteAIFFHeader();
    OSStatus RewriteCommonChunk(const AudioStreamBasicDescription& format);
    std::vector<UInt8> BuildCommonChunk(const AudioStreamBasicDescription& format, UInt32 frames);
    OSStatus ReadWholeChunk(UInt32 type, std::vector<UInt8>& out);

    static OSStatus ReadTagBytes(void* client, UInt32 operation, UInt32 offset, UInt32 count, const void** outBytes,
                                 UInt32* outAvailable);
    void ReleaseID3Tag();

    // The tag of an "ID3 " chunk, kept in memory while the file is open.
    std::vector<UInt8> mID3Bytes;
    UInt32 mID3Parser = 0;
    SInt64 mID3DataOffset = 0;
    SInt64 mSSNDChunkOffset = 0;
    UInt32 mSSNDOffsetField = 0; // bytes between the SSND head and the first audio byte
};

class AIFFAudioFormat : public AudioFileFormat {
public:
    explicit AIFFAudioFormat(UInt32 fileType = kAudioFileAIFFType) : AudioFileFormat(fileType) {}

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
    AudioFileObject* NewFileObject() override { return new AIFFAudioFile(GetFileType()); }
    AudioFileStreamObject* NewStream() override;

private:
    bool IsAIFC() { return GetFileType() == kAudioFileAIFCType; }
};

class AIFCAudioFormat : public AIFFAudioFormat {
public:
    AIFCAudioFormat() : AIFFAudioFormat(kAudioFileAIFCType) {}
};
