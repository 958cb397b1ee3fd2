// AMR narrow-band and wide-band files in the storage format: a magic line,
// then frames that each begin with a table-of-contents byte whose frame type
// gives the frame's size. A packet is a group of consecutive frames (15
// unless the description says otherwise).
#pragma once

#include "OvServices/AudioFile/AudioFileFormat.h"
#include "OvServices/AudioFile/AudioFileObject.h"

#include <vector>

enum : UInt32 {
    kAMRFormatNarrowBand = 0x73616D72, // 'samr'
    kAMRFormatWideBand = 0x73617762,   // 'sawb'
};
constexpr UInt32 kAMRCookieSize = 47;

// The frame's whole size (first byte included) by frame type; 0 for a type
// that is not accepted.
UInt32 AMRFrameSize(bool wideBand, UInt8 firstByte);
// The 47-byte magic cookie; frames per sample 15 when 0.
std::vector<UInt8> MakeAMRMagicCookie(bool wideBand, UInt32 framesPerSample);

class AMRAudioFile : public AudioFileObject {
public:
    AMRAudioFile() : AudioFileObject(kAudioFileAMRType) {}

    OSStatus Create(PlURLRef url, const AudioStreamBasicDescription& format) override;
    OSStatus InitializeDataSource(const AudioStreamBasicDescription& format, UInt32 flags) override;
    OSStatus Open(PlURLRef url, UInt8 permissions, int descriptor) override;
    OSStatus OpenFromDataSource() override;

    OSStatus ReadPackets(bool useCache, UInt32* outNumBytes, AudioStreamPacketDescription* descriptions,
                         SInt64 startPacket, UInt32* ioNumPackets, void* buffer) override;
    OSStatus ReadPacketData(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                            SInt64 startPacket, UInt32* ioNumPackets, void* buffer) override;
    OSStatus WritePackets(bool useCache, UInt32 numBytes, const AudioStreamPacketDescription* descriptions,
                          SInt64 startPacket, UInt32* ioNumPackets, const void* buffer) override;

    SInt64 GetNumBytes() override;
    SInt64 GetNumPackets() override;
    OSStatus ScanForPackets(SInt64 packetCount, DataSource* source, bool acceptPartial) override;
    OSStatus GetEstimatedDuration(Float64* outSeconds) override;
    bool IsDataFormatSupported(const AudioStreamBasicDescription& format) override
    {
        return format.mFormatID == kAMRFormatNarrowBand || format.mFormatID == kAMRFormatWideBand;
    }
    // The packet table info of a file opened for reading: the frames its
    // packets hold, less the narrow-band decoder's delay, which is stated
    // as priming so that a reader's length is the frames it delivers.
    OSStatus GetPropertyInfo(UInt32 property, UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetProperty(UInt32 property, UInt32* ioSize, void* data) override;
    OSStatus SetProperty(UInt32 property, UInt32 size, const void* data) override;

    OSStatus GetMagicCookieDataSize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetMagicCookieData(UInt32* ioSize, void* data) override;
    OSStatus SetMagicCookieData(UInt32 size, const void* data) override;

    bool IsWideBand() const { return mWideBand; }
    UInt32 FramesPerPacketAMR() const { return mAMRFramesPerPacket; }

private:
    OSStatus ReadAMRFile();
    OSStatus WriteMagic();
    OSStatus TakeFramesPerPacket(const AudioStreamBasicDescription& format);
    OSStatus ReadAMRPackets(bool useCache, UInt32* ioNumBytes, bool bounded, AudioStreamPacketDescription* d,
                            SInt64 startPacket, UInt32* ioNumPackets, void* buffer);
    UInt32 FramesPerAMRFrame() const { return mWideBand ? 320 : 160; }
    bool CountsWrites() const { return CanWriteFile() && mDataFormat.mBytesPerPacket != 0; }

    bool mFullyScanned = false;
    UInt32 mAMRFramesPerPacket = 0;
    UInt32 mFramesInLastPacket = 15;
    bool mWideBand = false;
    SInt32 mTocBits = -1; // the F and padding bits that every frame of the stream repeats
    SInt64 mDamageLoggedTo = -1; // the scan's damage warnings cover the bytes before this
    SInt64 mScannedFrames = 0; // sample frames of the packets in the table
};

class AMRAudioFormat : public AudioFileFormat {
public:
    AMRAudioFormat() : AudioFileFormat(kAudioFileAMRType) {}

    bool ExtensionIsThisFormat(PlStringRef extension) override;
    UInt32 FileDataIsThisFormat(UInt32 byteCount, const void* bytes) override;
    void GetExtensions(PlArrayRef* outArray) override;
    void GetTypeIdentifiers(PlArrayRef* outArray) override;
    void GetMIMETypes(PlArrayRef* outArray) override { *outArray = nullptr; }
    void GetFileTypeName(PlStringRef* outName) override;
    OSStatus GetAvailableFormatIDs(UInt32* ioSize, UInt32* outFormatIDs) override;
    OSStatus GetAvailableStreamDescriptions(UInt32 formatID, UInt32* ioSize,
                                            AudioStreamBasicDescription* outDescriptions) override;
    OSStatus GetFileTypeCodes(UInt32* ioSize, UInt32* outCodes) override;
    AudioFileObject* NewFileObject() override { return new AMRAudioFile(); }
    AudioFileStreamObject* NewStream() override;
};
