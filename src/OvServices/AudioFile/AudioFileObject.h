// The base of every file reader and writer: the stream description of the
// audio data, its byte and packet counts and offset, the data source that
// reaches the bytes, an optional packet table, the byte and packet I/O, the
// translations between packets, frames and bytes, and the property table of
// the AudioFile API. Each container class overrides what it needs.
#pragma once

#include <Tonivex/AudioFile.h>

#include "OvServices/AudioFile/CompressedPacketTable.h"
#include "OvServices/AudioFile/DataSource.h"

#include <Pellan/Pellan.h>

#include <algorithm>
#include <cstring>
#include <memory>

// Keys of the info dictionary ('info'); values are Pellan strings.
extern const PlStringRef kAFInfoDictionary_Album;
extern const PlStringRef kAFInfoDictionary_Artist;
extern const PlStringRef kAFInfoDictionary_Comments;
extern const PlStringRef kAFInfoDictionary_Composer;
extern const PlStringRef kAFInfoDictionary_Copyright;
extern const PlStringRef kAFInfoDictionary_EncodingApplication;
extern const PlStringRef kAFInfoDictionary_Genre;
extern const PlStringRef kAFInfoDictionary_ISRC;
extern const PlStringRef kAFInfoDictionary_KeySignature;
extern const PlStringRef kAFInfoDictionary_Lyricist;
extern const PlStringRef kAFInfoDictionary_SourceBitDepth;
extern const PlStringRef kAFInfoDictionary_SubTitle;
extern const PlStringRef kAFInfoDictionary_Tempo;
extern const PlStringRef kAFInfoDictionary_Title;
extern const PlStringRef kAFInfoDictionary_TrackNumber;
extern const PlStringRef kAFInfoDictionary_Year;

// Permission bits of a file object.
enum : UInt8 { kAFPermissionRead = 1, kAFPermissionWrite = 2 };

// How far into a file of bare frames (ADTS, AC-3) the open looks for its
// first frame: a stream captured from a broadcast or cut from a longer file
// starts mid-frame.
constexpr SInt64 kFirstFrameSearchBytes = 65536;

class AudioFileObject {
public:
    explicit AudioFileObject(UInt32 fileType);
    virtual ~AudioFileObject();
    AudioFileObject(const AudioFileObject&) = delete;
    AudioFileObject& operator=(const AudioFileObject&) = delete;

    // ---- opening, creating, closing ----
    virtual OSStatus Create(PlURLRef url, const AudioStreamBasicDescription& format);
    virtual OSStatus Open(PlURLRef url, UInt8 permissions, int descriptor);
    virtual OSStatus CreateErasing(PlURLRef url, const AudioStreamBasicDescription& format, UInt32 flags);
    virtual OSStatus OpenFromDataSource() { return 0; }
    virtual OSStatus InitializeDataSource(const AudioStreamBasicDescription&, UInt32) { return 0; }
    virtual OSStatus Close();
    virtual OSStatus Optimize();

    // ---- byte and packet I/O ----
    virtual OSStatus ReadBytes(bool useCache, SInt64 startByte, UInt32* ioNumBytes, void* buffer);
    virtual OSStatus WriteBytes(bool useCache, SInt64 startByte, UInt32* ioNumBytes, const void* buffer);
    virtual OSStatus ReadPackets(bool useCache, UInt32* outNumBytes, AudioStreamPacketDescription* descriptions,
                                 SInt64 startPacket, UInt32* ioNumPackets, void* buffer);
    virtual OSStatus ReadPacketData(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                                    SInt64 startPacket, UInt32* ioNumPackets, void* buffer);
    virtual OSStatus ReadPacketDataVariable(bool useCache, UInt32* ioNumBytes,
                                            AudioStreamPacketDescription* descriptions, SInt64 startPacket,
                                            UInt32* ioNumPackets, void* buffer);
    virtual OSStatus ReadPacketDataConstant(bool useCache, UInt32* ioNumBytes, SInt64 startPacket,
                                            UInt32* ioNumPackets, void* buffer);
    virtual OSStatus FitPacketsToBuffer(UInt32* ioNumBytes, SInt64 startPacket, UInt32* ioNumPackets);
    virtual OSStatus ReadKnownPacketData(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                                         SInt64 startPacket, UInt32* ioNumPackets, void* buffer);
    virtual OSStatus WritePackets(bool useCache, UInt32 numBytes, const AudioStreamPacketDescription* descriptions,
                                  SInt64 startPacket, UInt32* ioNumPackets, const void* buffer);

    // ---- properties ----
    virtual OSStatus GetPropertyInfo(UInt32 property, UInt32* outSize, UInt32* outWritable);
    virtual OSStatus GetProperty(UInt32 property, UInt32* ioSize, void* data);
    virtual OSStatus SetProperty(UInt32 property, UInt32 size, const void* data);

    virtual OSStatus SetDataFormat(const AudioStreamBasicDescription& format);
    virtual OSStatus UpdateDataFormat(const AudioStreamBasicDescription& format) { return SetDataFormat(format); }
    virtual OSStatus GetFormatListInfo(UInt32& outSize, UInt32& outWritable);
    virtual OSStatus GetFormatList(UInt32* ioSize, AudioFormatListItem* items);
    virtual OSStatus SetFormatList(UInt32, const AudioFormatListItem*) { return kAudioFileOperationNotSupportedError; }
    virtual OSStatus UpdateSizes() { return 0; }

    virtual SInt64 GetNumBytes() { return mAudioDataByteCount; }
    virtual void SetNumBytes(SInt64 n) { mAudioDataByteCount = n; }
    virtual SInt64 GetNumPackets() { return mPacketCount; }
    virtual void SetNumPackets(SInt64 n) { mPacketCount = n; }

    virtual OSStatus PacketToFrame(SInt64 packet, SInt64& outFrame);
    virtual OSStatus FrameToPacket(SInt64 frame, SInt64& outPacket, UInt32& outFrameOffset);
    virtual OSStatus PacketToByte(AudioBytePacketTranslation& translation);
    virtual OSStatus ByteToPacket(AudioBytePacketTranslation& translation);
    virtual OSStatus GetBitRate(UInt32* outBitRate);

    virtual OSStatus GetMagicCookieDataSize(UInt32* outSize, UInt32* outWritable);
    virtual OSStatus GetMagicCookieData(UInt32* ioSize, void* data);
    virtual OSStatus SetMagicCookieData(UInt32, const void*) { return kAudioFileInvalidChunkError; }
    virtual OSStatus GetMarkerListSize(UInt32* outSize, UInt32* outWritable);
    virtual OSStatus GetMarkerList(UInt32* ioSize, void* data);
    virtual OSStatus SetMarkerList(UInt32, const void*) { return kAudioFileUnsupportedPropertyError; }
    virtual OSStatus GetRegionListSize(UInt32* outSize, UInt32* outWritable);
    virtual OSStatus GetRegionList(UInt32* ioSize, void* data);
    virtual OSStatus SetRegionList(UInt32, const void*) { return kAudioFileUnsupportedPropertyError; }
    virtual OSStatus GetChannelLayoutSize(UInt32* outSize, UInt32* outWritable);
    virtual OSStatus GetChannelLayout(UInt32* ioSize, AudioChannelLayout* layout);
    virtual OSStatus SetChannelLayout(UInt32, const AudioChannelLayout*) { return kAudioFileUnsupportedPropertyError; }
    virtual OSStatus GetInfoDictionarySize(UInt32* outSize, UInt32* outWritable);
    virtual OSStatus GetInfoDictionary(PlMutableDictionaryRef info);
    virtual OSStatus SetInfoDictionary(PlDictionaryRef) { return kAudioFileUnsupportedPropertyError; }
    virtual OSStatus GetNormalizationDictionarySize(UInt32* outSize, UInt32* outWritable);
    virtual OSStatus GetNormalizationDictionary(PlMutableDictionaryRef) { return kAudioFileUnsupportedPropertyError; }
    virtual OSStatus SetNormalizationDictionary(PlDictionaryRef) { return kAudioFileUnsupportedPropertyError; }
    virtual OSStatus GetLoudnessDictionary(PlMutableDictionaryRef) { return kAudioFileUnsupportedPropertyError; }
    virtual OSStatus DeriveNormalizationDictionary(PlMutableDictionaryRef) { return kAudioFileUnsupportedPropertyError; }
    virtual OSStatus DeriveLoudnessDictionary(PlMutableDictionaryRef) { return kAudioFileUnsupportedPropertyError; }
    virtual OSStatus SetLoudnessDictionary(PlDictionaryRef) { return kAudioFileUnsupportedPropertyError; }
    virtual OSStatus GetLoudnessInfo(UInt32* outSize, UInt32* outWritable);
    virtual OSStatus GetGlouDictionary(PlMutableDictionaryRef) { return kAudioFileUnsupportedPropertyError; }
    virtual OSStatus GetEstimatedDuration(Float64* outSeconds);

    virtual OSStatus CountUserData(UInt32, UInt32*) { return kAudioFileOperationNotSupportedError; }
    virtual OSStatus GetUserDataSize(UInt32, UInt32, UInt32*) { return kAudioFileOperationNotSupportedError; }
    virtual OSStatus GetUserData(UInt32, UInt32, UInt32*, void*) { return kAudioFileOperationNotSupportedError; }
    virtual OSStatus SetUserData(UInt32, UInt32, UInt32, const void*) { return kAudioFileOperationNotSupportedError; }
    virtual OSStatus RemoveUserData(UInt32, UInt32) { return kAudioFileOperationNotSupportedError; }
    virtual OSStatus GetLyrics(PlStringRef* outText);

    virtual bool IsDataFormatSupported(const AudioStreamBasicDescription& format) = 0;
    virtual bool IsDataFormatValid(const AudioStreamBasicDescription& format);
    virtual OSStatus CheckWriteRange(SInt64, SInt64, UInt32) { return 0; }
    virtual UInt32 GetStoredMaximumPacketSize() { return mMaximumPacketSize; }
    virtual UInt32 GetMaximumPacketSize() { return mMaximumPacketSize; }
    virtual void SetMaximumPacketSize(UInt32 size) { mMaximumPacketSize = size; }
    virtual UInt32 GetPacketSizeUpperBound() { return GetStoredMaximumPacketSize(); }
    virtual OSStatus ScanForPackets(SInt64 packetCount, DataSource* source, bool flag);
    virtual OSStatus GetSourceBitDepth(SInt32* outDepth);
    virtual OSStatus SetSourceBitDepth(SInt32) { return kAudioFileUnsupportedPropertyError; }
    virtual OSStatus FormatSpecificQuery(UInt64* outValue);
    virtual OSStatus FormatSpecificCommand() { return kAudioFileUnsupportedPropertyError; }

    // ---- helpers ----
    // A cached source over the descriptor (closed when the source goes) in
    // place of the current one.
    OSStatus InstallFileDataSource(UInt8 permissions, int descriptor);
    // Replaces (deletes) the current data source.
    void SetDataSource(DataSource* source);
    OSStatus ApplyNumBytes(SInt64 newByteCount);
    OSStatus UpdateSizesIfDirty();
    OSStatus MoveData(SInt64 from, SInt64 to, SInt64 count);
    static bool PacketDescriptionsAreContiguous(UInt32 count, const AudioStreamPacketDescription* descriptions);
    static void ChannelLayoutFromBigEndian(AudioChannelLayout* layout, UInt32 size);
    static void ChannelLayoutToBigEndian(AudioChannelLayout* layout);
    static void AppendInfoComment(PlMutableDictionaryRef info, PlStringRef text);
    static OSStatus LoudnessDictionaryFromNormalization(PlDictionaryRef normalization, PlMutableDictionaryRef loudness);

    // ---- fields the handle and the file classes use ----
    const AudioStreamBasicDescription& GetDataFormat() const { return mDataFormat; }
    SInt64 GetDataOffset() const { return mDataOffset; }
    void SetDataOffset(SInt64 offset) { mDataOffset = offset; }
    UInt32 GetFileType() const { return mFileType; }
    UInt8 GetPermissions() const { return mPermissions; }
    void SetPermissions(UInt8 permissions) { mPermissions = permissions; }
    bool CanWriteFile() const { return (mPermissions & kAFPermissionWrite) != 0; }
    DataSource* GetDataSource() const { return mDataSource.get(); }
    void SetURL(PlURLRef url);
    PlURLRef GetURL() const { return mURL; }
    UInt32 GetIsOptimized() const { return mIsOptimized; }
    void SetIsOptimized(UInt32 value) { mIsOptimized = value; }
    bool IsHeaderDirty() const { return mHeaderDirty; }
    void SetHeaderDirty(bool dirty) { mHeaderDirty = dirty; }
    UInt32 GetDeferSizeUpdates() const { return mDeferSizeUpdates; }
    void SetDeferSizeUpdates(UInt32 value) { mDeferSizeUpdates = value; }
    bool GetPageAlignAudio() const { return mPageAlignAudio; }
    void SetPageAlignAudio(bool value) { mPageAlignAudio = value; }
    CompressedPacketTable* GetPacketTable() const { return mPacketTable.get(); }
    void SetPacketTable(CompressedPacketTable* table) { mPacketTable.reset(table); }

protected:
    // Sets the description without the checks and size rules of
    // SetDataFormat (file classes parsing their own header use SetDataFormat).
    void StoreDataFormat(const AudioStreamBasicDescription& format) { mDataFormat = format; }
    // The file's 8-bit path (at most 260 bytes); false when it has none.
    static bool GetFilePath(PlURLRef url, char* path, size_t size);

    // The packet table info of a file read by scanning its packets (ADTS,
    // AMR), which holds no priming record of its own: read-only, and made
    // from the frames the packets hold and the decoder's leading frames
    // (capped at those frames). A caller's buffer is checked before the
    // frames are counted, since counting scans the file.
    static OSStatus ScannedPacketTableInfoSize(UInt32* outSize, UInt32* outWritable);
    template <class HeldFrames>
    static OSStatus AnswerScannedPacketTableInfo(UInt32* ioSize, void* data, SInt64 decoderDelay,
                                                 HeldFrames heldFrames);

    SInt64 mAudioDataByteCount = 0;
    SInt64 mPacketCount = 0;
    AudioStreamBasicDescription mDataFormat{};
    SInt64 mDataOffset = 0;
    UInt32 mIsOptimized = 1;
    UInt32 mFileType;
    PlURLRef mURL = nullptr;
    int mFileDescriptor = -1;
    UInt8 mPermissions = 0;
    std::unique_ptr<DataSource> mDataSource;
    UInt32 mMaximumPacketSize = 0;
    std::unique_ptr<CompressedPacketTable> mPacketTable;
    UInt32 mDeferSizeUpdates = 1;
    bool mHeaderDirty = false;
    bool mFormatChangeKeepsSizes = true;
    bool mPageAlignAudio = true;
};

template <class HeldFrames>
OSStatus AudioFileObject::AnswerScannedPacketTableInfo(UInt32* ioSize, void* data, SInt64 decoderDelay,
                                                       HeldFrames heldFrames)
{
    if (ioSize == nullptr || data == nullptr)
        return kAudioFileParamError;
    if (*ioSize < sizeof(AudioFilePacketTableInfo))
        return kAudioFileBadPropertySizeError;
    SInt64 packetFrames = 0;
    const SInt64 held = heldFrames(packetFrames);
    AudioFilePacketTableInfo info{};
    info.mPrimingFrames = SInt32(std::min(decoderDelay, held));
    info.mNumberValidFrames = held - info.mPrimingFrames;
    info.mRemainderFrames = SInt32(std::max<SInt64>(0, packetFrames - held));
    std::memcpy(data, &info, sizeof info);
    *ioSize = sizeof info;
    return 0;
}
