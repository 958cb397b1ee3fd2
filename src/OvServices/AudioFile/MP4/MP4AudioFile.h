// Files of the MP4 family (MP4, M4A, M4B, 3GP, 3G2): the five format classes
// of the registry, the brand test they share, and MP4AudioFile, which reads
// a file's first sound track through the box parsers and writes new files
// with one audio track (packets appended, the movie box laid out at close).
#pragma once

#include "MP4BoxParsers.h"
#include "MP4Metadata.h"
#include "MP4MovieTemplate.h"

#include "OvServices/AudioFile/AudioFileFormat.h"
#include "OvServices/AudioFile/AudioFileObject.h"

#include <memory>
#include <vector>

// Properties of the MP4 family beyond the common table.
enum : UInt32 {
    kMP4PropertyAlbumArtwork = 0x61617274,     // 'aart'
    kMP4PropertyContentID = 0x6164616D,        // 'adam'
    kMP4PropertyTrackCount = 0x61746374,       // 'atct'
    kMP4PropertyCompactSampleSizes = 0x636E7066, // 'cnpf'
    kMP4PropertyEncodingCheck = 0x65636368,    // 'ecch'
    kMP4PropertyFileHash = 0x68617368,         // 'hash'
    kMP4PropertyPurchaseDate = 0x70646174,     // 'pdat'
    kMP4PropertyReserveDuration = 0x72737276,  // 'rsrv'
    kMP4PropertyUsedTrack = 0x7561746B,        // 'uatk'
};

// The brand test of the 'ftyp' box at the offset for one of the five file
// types.
bool IsMP4FileOfType(DataSource* source, UInt32 fileType, UInt64 offset);
// Whether the format ID belongs to the set of formats a file type holds.
bool IsWritableFormatForFileType(UInt32 fileType, UInt32 formatID);
// Format IDs whose first three characters are "aac".
bool IsAACFamilyFormat(UInt32 formatID);
// The major brand of the 'ftyp' at the offset, 0 when it does not parse.
UInt32 GetMajorBrand(DataSource* source, UInt64 offset);

class MP4AudioFile : public AudioFileObject {
public:
    explicit MP4AudioFile(UInt32 fileType);
    ~MP4AudioFile() override;

    // ---- opening, creating, closing ----
    OSStatus Create(PlURLRef url, const AudioStreamBasicDescription& format) override;
    OSStatus InitializeDataSource(const AudioStreamBasicDescription& format, UInt32 flags) override;
    OSStatus OpenFromDataSource() override;
    OSStatus Close() override;
    OSStatus Optimize() override;

    // ---- packets ----
    OSStatus ReadPackets(bool useCache, UInt32* outNumBytes, AudioStreamPacketDescription* descriptions,
                         SInt64 startPacket, UInt32* ioNumPackets, void* buffer) override;
    OSStatus ReadPacketData(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                            SInt64 startPacket, UInt32* ioNumPackets, void* buffer) override;
    OSStatus WritePackets(bool useCache, UInt32 numBytes, const AudioStreamPacketDescription* descriptions,
                          SInt64 startPacket, UInt32* ioNumPackets, const void* buffer) override;

    // ---- properties ----
    OSStatus GetPropertyInfo(UInt32 property, UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetProperty(UInt32 property, UInt32* ioSize, void* data) override;
    OSStatus SetProperty(UInt32 property, UInt32 size, const void* data) override;
    bool IsDataFormatSupported(const AudioStreamBasicDescription& format) override;

    OSStatus GetMagicCookieDataSize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetMagicCookieData(UInt32* ioSize, void* data) override;
    OSStatus SetMagicCookieData(UInt32 size, const void* data) override;
    OSStatus GetFormatListInfo(UInt32& outSize, UInt32& outWritable) override;
    OSStatus GetFormatList(UInt32* ioSize, AudioFormatListItem* items) override;
    OSStatus GetChannelLayoutSize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetChannelLayout(UInt32* ioSize, AudioChannelLayout* layout) override;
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

    // ---- inspection (tests and tools) ----
    UInt32 GetSoundTrackCount() const { return mSoundTrackCount; }
    UInt32 GetUsedSoundTrack() const { return mUsedSoundTrack; }
    const AudioFilePacketTableInfo& GetEditPacketTableInfo() const { return mEditInfo; }
    const AudioFilePacketTableInfo& GetGaplessPacketTableInfo() const { return mGaplessInfo; }
    MP4Parser_PacketProvider* Provider() const { return mProvider.get(); }

private:
    // ---- reading ----
    OSStatus ReadMP4File();
    // Lowers ioPackets to the leading packets that lie wholly inside a file
    // of fileSize bytes (a file cut short), with their byte count and the
    // largest of them; false when the packet table cannot be read.
    static bool CutToWholePackets(MP4Parser_PacketProvider& provider, UInt64 fileSize, UInt64& ioPackets,
                                  UInt64& outBytes, UInt64& outLargest);
    std::unique_ptr<MP4Parser_PacketProvider> SetUpTrack(const UInt8* trackBox, UInt32 trackSize, SInt64 fileSize,
                                                         OSStatus& outStatus);
    void AddMovieFragments(MP4Parser_PacketProvider& provider);
    void ReadGaplessInfo();
    OSStatus SwitchTrack(UInt32 index);
    MP4BoxEntry* FindMovieBox() { return FindMP4Box(&mBoxList, MP4Type("moov"), 0); }
    // The positions of the 'meta' boxes 8 bytes into each 'udta' of the movie.
    std::vector<UInt64> UserDataMetaOffsets();
    OSStatus ReadFreeformItem(const char* name, std::vector<UInt8>& out, bool& found);
    OSStatus ReadWrittenPackets(UInt32* outNumBytes, AudioStreamPacketDescription* descriptions, SInt64 startPacket,
                                UInt32* ioNumPackets, void* buffer);
    OSStatus GetIsOptimizedValue(UInt32& out);

    // ---- writing ----
    OSStatus WriteFileTypeBox();
    void InitMovieWriter();
    UInt32 EstimateMovieSpace(double seconds);
    // Media time units per packet-table frame: the packet table counts the
    // frames of the base layer (an HE-AAC core's, at half the rate the
    // track's time scale counts), 1 for a format of one layer.
    UInt32 PacketTableTimeFactor();
    UInt32 MetadataSize();
    OSStatus FinishMP4File();
    OSStatus BuildSampleEntry(std::vector<UInt8>& out);
    void BuildMetadataBlock(std::vector<UInt8>& out);
    OSStatus BuildLoudnessBlock(std::vector<UInt8>& out);
    bool IsPlayerFileType() const { return GetFileType() == kAudioFileM4AType || GetFileType() == kAudioFileM4BType; }
    void SetTimeScales(UInt32 rate);

    MP4BoxList mBoxList;
    // The user data offsets of a file opened for reading, listed once (its
    // movie box does not change); a writable file lists them on every ask.
    std::vector<UInt64> mMetaOffsets;
    bool mMetaOffsetsListed = false;
    std::unique_ptr<UInt8[]> mTrackBox;
    UInt32 mTrackBoxSize = 0;
    std::unique_ptr<MP4Parser_PacketProvider> mProvider;
    std::unique_ptr<MP4MovieTemplate> mMovieWriter;
    std::vector<UInt64> mChunkOffsets;
    std::vector<UInt8> mMagicCookie;
    bool mHasMagicCookie = false;
    double mReserveDuration = 300.0;
    double mEstimatedDuration = 0;
    UInt32 mMovieTimeScale = 600;
    AudioFilePacketTableInfo mEditInfo{-1, 0, 0};
    AudioFilePacketTableInfo mGaplessInfo{-1, 0, 0};
    UInt32 mSoundTrackCount = 0;
    UInt32 mUsedSoundTrack = 0;
    UInt32 mMajorBrand = 0;
    std::vector<UInt32> mNormValues;
    bool mOptimizeRequested = false;
    SInt32 mSourceBitDepth = 0;
    bool mMetadataChanged = false;
    PlDictionaryRef mInfoDictionary = nullptr;
    PlDataRef mAlbumArtwork = nullptr;
    bool mCompactSampleSizes = false;
    std::vector<UInt8> mFileHash;
    UInt32 mEncodingCheck = 0;
    UInt8 mMediaKind = 0;
    PlDictionaryRef mLoudnessDictionary = nullptr;
    PlDictionaryRef mSampleEntryExtensions = nullptr;
    std::unique_ptr<MP4BoxParser_JukonMeta> mUserDataMeta;
};

// One format class for the whole family, specialised by the file type.
class MP4FamilyAudioFormat : public AudioFileFormat {
public:
    explicit MP4FamilyAudioFormat(UInt32 fileType) : AudioFileFormat(fileType) {}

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
    AudioFileObject* NewFileObject() override { return new MP4AudioFile(GetFileType()); }
    AudioFileStreamObject* NewStream() override;
    // The brand test on a data source for this file type.
    bool DataSourceIsThisFormat(DataSource* source) { return IsMP4FileOfType(source, GetFileType(), 0); }
};

class MP4_AudioFormat : public MP4FamilyAudioFormat {
public:
    MP4_AudioFormat() : MP4FamilyAudioFormat(kAudioFileMPEG4Type) {}
};
class MP4_M4A_AudioFormat : public MP4FamilyAudioFormat {
public:
    MP4_M4A_AudioFormat() : MP4FamilyAudioFormat(kAudioFileM4AType) {}
};
class MP4_M4B_AudioFormat : public MP4FamilyAudioFormat {
public:
    MP4_M4B_AudioFormat() : MP4FamilyAudioFormat(kAudioFileM4BType) {}
};
class MP4_3GP_AudioFormat : public MP4FamilyAudioFormat {
public:
    MP4_3GP_AudioFormat() : MP4FamilyAudioFormat(kAudioFile3GPType) {}
};
class MP4_3GP2_AudioFormat : public MP4FamilyAudioFormat {
public:
    MP4_3GP2_AudioFormat() : MP4FamilyAudioFormat(kAudioFile3GP2Type) {}
};

// Adds the five classes to a registry in the family's order; installed as
// the registry's MP4-family maker when this library is linked.
void AddMP4FamilyFormatsTo(AudioFileFormatRegistry& registry);
