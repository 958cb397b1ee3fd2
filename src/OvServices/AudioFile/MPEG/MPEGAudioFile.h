// Raw MPEG audio files (layers I, II and III) with optional ID3 tags. The
// first trustworthy frame behind the ID3v2 tags gives the description; a
// "Xing"/"Info" or "VBRI" header in it gives counts and duration; the packet
// table is built by walking frame headers when something needs it. Written
// files get a placeholder encoder-header frame that is filled in at close.
#pragma once

#include "OvServices/AudioFile/AudioFileFormat.h"
#include "OvServices/AudioFile/AudioFileObject.h"
#include "OvServices/AudioFile/ID3Tag.h"
#include "OvServices/AudioFile/MPEG/MPEGAudioHeader.h"

#include <map>
#include <memory>
#include <vector>

constexpr UInt32 kAudioFilePropertyID3Tag = 0x69643374; // 'id3t'

// A new MP3AudioStream (null when memory runs out).
AudioFileStreamObject* NewMP3AudioStream();

// A frame found by the search: where it is and what its header says.
struct MPEGFoundFrame {
    SInt64 mPosition = 0;
    MPEGAudioHeaderInfo mInfo{};
};

class MPEGAudioFile : public AudioFileObject {
public:
    MPEGAudioFile(UInt32 fileType, UInt32 formatID) : AudioFileObject(fileType), mFormatID(formatID) {}
    ~MPEGAudioFile() override;

    OSStatus Create(PlURLRef url, const AudioStreamBasicDescription& format) override;
    OSStatus InitializeDataSource(const AudioStreamBasicDescription& format, UInt32 flags) override;
    OSStatus OpenFromDataSource() override;
    OSStatus Close() override;

    OSStatus ReadPackets(bool useCache, UInt32* outNumBytes, AudioStreamPacketDescription* descriptions,
                         SInt64 startPacket, UInt32* ioNumPackets, void* buffer) override;
    OSStatus ReadPacketData(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                            SInt64 startPacket, UInt32* ioNumPackets, void* buffer) override;
    OSStatus WritePackets(bool useCache, UInt32 numBytes, const AudioStreamPacketDescription* descriptions,
                          SInt64 startPacket, UInt32* ioNumPackets, const void* buffer) override;

    OSStatus GetPropertyInfo(UInt32 property, UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetProperty(UInt32 property, UInt32* ioSize, void* data) override;
    OSStatus SetProperty(UInt32 property, UInt32 size, const void* data) override;

    SInt64 GetNumBytes() override;
    SInt64 GetNumPackets() override;
    UInt32 GetPacketSizeUpperBound() override { return mMaxPacketBound; }
    OSStatus GetEstimatedDuration(Float64* outSeconds) override;
    OSStatus GetBitRate(UInt32* outBitRate) override;
    OSStatus ScanForPackets(SInt64 packetCount, DataSource* source, bool flag) override;
    bool IsDataFormatSupported(const AudioStreamBasicDescription& format) override;

    OSStatus GetInfoDictionary(PlMutableDictionaryRef info) override;
    OSStatus GetLoudnessInfo(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetLoudnessDictionary(PlMutableDictionaryRef dictionary) override;
    OSStatus GetNormalizationDictionarySize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetNormalizationDictionary(PlMutableDictionaryRef dictionary) override;
    OSStatus GetLyrics(PlStringRef* outText) override;

    const AudioFilePacketTableInfo& PacketTableInfo() const { return mPacketTableInfo; }
    bool IsFullyScanned() const { return mFullyScanned; }

    // The frame searches over a source whose audio ends at dataEnd (the
    // file size, less a trailing ID3v1 block). -39 when the data run out.
    static OSStatus FindNextFrame(DataSource& source, SInt64 dataEnd, bool hasID3v1, SInt64 position,
                                  MPEGFoundFrame& out);
    static OSStatus FindMatchingFrame(DataSource& source, SInt64 dataEnd, bool hasID3v1,
                                      const MPEGAudioHeaderInfo& model, SInt64& ioPosition);
    static OSStatus FindFirstFrame(DataSource& source, SInt64 dataEnd, bool hasID3v1, SInt64& ioPosition);
    // The first frame of the model's stream in [from, to) that another frame
    // of it follows (or the data's end); -1 when there is none.
    static SInt64 FrameChainedInside(DataSource& source, SInt64 dataEnd, bool hasID3v1, const MPEGAudioHeaderInfo& model,
                                     SInt64 from, SInt64 to);
    // Whether the frame at a place holds an encoder header ("Xing", "Info", "VBRI").
    static bool IsEncoderHeaderFrame(DataSource& source, SInt64 position, UInt32 frameSize);
    // Whether frames of the model's stream go on from a place: two in a row.
    static bool StreamGoesOnAt(DataSource& source, SInt64 dataEnd, bool hasID3v1, const MPEGAudioHeaderInfo& model,
                               SInt64 position);

private:
    OSStatus ReadMPEGFile();
    OSStatus ScanPackets(SInt64 count, DataSource* source);
    // Records the frames lost before the packet about to be appended at
    // offset (from the data offset).
    void NoteFramesLost(DataSource& source, SInt64 offset);
    OSStatus ReadMPEGPackets(bool useCache, UInt32* ioNumBytes, bool bounded, AudioStreamPacketDescription* d,
                             SInt64 startPacket, UInt32* ioNumPackets, void* buffer);
    OSStatus SettleID3v1();
    SInt64 DataEnd(SInt64 fileSize) const { return fileSize - (mID3v1State == 1 ? 128 : 0); }
    OSStatus SetID3Tag(UInt32 size, const void* data);
    void CloseID3Parser();
    static OSStatus ID3Read(void* client, UInt32 operation, UInt32 offset, UInt32 count, const void** outBytes,
                            UInt32* outAvailable);

    UInt32 mFormatID;
    bool mFullyScanned = false;
    UInt32 mVersion = 0;
    UInt32 mLayer = 0;
    ID3ParserID mID3Parser = 0;
    std::unique_ptr<ID3Creator> mID3Creator;
    SInt64 mID3DataOffset = 0;
    bool mHasID3v2 = false;
    UInt32 mID3v1State = 0xFFFF;
    Float64 mEstimatedDuration = 0.0;
    UInt64 mBitRateSum = 0;
    UInt32 mMaxPacketBound = 1448;
    SInt64 mHeaderPacketCount = 0;
    SInt64 mHeaderByteCount = 0;
    Float64 mAverageBitRate = 0.0; // kbit/s
    bool mLongerThanStated = false; // frames go on past the encoder header's byte count, or it states more than is there
    // Frames of audio lost before a packet (by its index) in a stretch the
    // scan passed over, and the bytes passed over since the last packet that
    // held none (encoder header frames of joined files).
    std::map<SInt64, UInt32> mFramesLostBefore;
    SInt64 mNotAudioBytes = 0;
    AudioFilePacketTableInfo mPacketTableInfo{-1, 0, 0};
    SInt64 mEncoderHeaderPosition = 0;
    UInt32 mEncoderHeaderOffset = 0;
    bool mEncoderFrameWritten = false;
    bool mAllSizesEqual = true;
    UInt32 mFirstPacketSize = 0;
    std::vector<UInt8> mID3ReadBuffer;
};

class MPEGAudioFormat : public AudioFileFormat {
public:
    explicit MPEGAudioFormat(UInt32 fileType);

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
    AudioFileObject* NewFileObject() override { return new MPEGAudioFile(GetFileType(), mFormatID); }
    AudioFileStreamObject* NewStream() override;

private:
    UInt32 mFormatID;
    UInt32 mLayer;
};
