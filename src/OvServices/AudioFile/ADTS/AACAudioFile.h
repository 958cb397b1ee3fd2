// AAC ADTS files: a bare run of ADTS frames (a 7-byte header, 9 with a CRC,
// then one raw data block). Reading starts at the first frame that the next
// one confirms (within the first 64 KiB: a capture or a cut starts
// mid-frame) and scans the headers lazily into the packet table; a packet is
// a frame's payload. Writing puts a 7-byte header in front of every packet.
#pragma once

#include "OvServices/AudioFile/ADTS/ADTSHeaderRecord.h"
#include "OvServices/AudioFile/AudioFileFormat.h"
#include "OvServices/AudioFile/AudioFileObject.h"

#include <memory>
#include <vector>

enum : UInt32 {
    kAACFormatLC = 0x61616320,   // 'aac '
    kAACFormatHE = 0x61616368,   // 'aach'
    kAACFormatHEv2 = 0x61616370, // 'aacp'
    kAACFormatAACS = 0x61616373, // 'aacs'
};
bool IsADTSFormatID(UInt32 formatID);

class AACAudioFile : public AudioFileObject {
public:
    AACAudioFile() : AudioFileObject(kAudioFileAAC_ADTSType) {}

    OSStatus Create(PlURLRef url, const AudioStreamBasicDescription& format) override;
    OSStatus InitializeDataSource(const AudioStreamBasicDescription& format, UInt32 flags) override;
    OSStatus OpenFromDataSource() override;

    OSStatus ReadPackets(bool useCache, UInt32* outNumBytes, AudioStreamPacketDescription* descriptions,
                         SInt64 startPacket, UInt32* ioNumPackets, void* buffer) override;
    OSStatus ReadPacketData(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                            SInt64 startPacket, UInt32* ioNumPackets, void* buffer) override;
    OSStatus WritePackets(bool useCache, UInt32 numBytes, const AudioStreamPacketDescription* descriptions,
                          SInt64 startPacket, UInt32* ioNumPackets, const void* buffer) override;

    SInt64 GetNumBytes() override;
    SInt64 GetNumPackets() override;
    UInt32 GetMaximumPacketSize() override;
    UInt32 GetPacketSizeUpperBound() override { return mDataFormat.mChannelsPerFrame * 768; }
    OSStatus ScanForPackets(SInt64 packetCount, DataSource* source, bool markComplete) override;
    OSStatus GetEstimatedDuration(Float64* outSeconds) override;
    bool IsDataFormatSupported(const AudioStreamBasicDescription& format) override
    {
        return IsADTSFormatID(format.mFormatID);
    }

    // The packet table info of a file opened for reading: the frames its
    // packets hold, less the leading frames the AAC decoder drops when no
    // priming is stated, which are stated as priming so that a reader's
    // length is the frames it delivers.
    OSStatus GetPropertyInfo(UInt32 property, UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetProperty(UInt32 property, UInt32* ioSize, void* data) override;
    OSStatus SetProperty(UInt32 property, UInt32 size, const void* data) override;

    OSStatus GetMagicCookieDataSize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetMagicCookieData(UInt32* ioSize, void* data) override;
    OSStatus SetMagicCookieData(UInt32 size, const void* data) override;
    OSStatus GetChannelLayoutSize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetChannelLayout(UInt32* ioSize, AudioChannelLayout* layout) override;
    OSStatus GetFormatListInfo(UInt32& outSize, UInt32& outWritable) override;
    OSStatus GetFormatList(UInt32* ioSize, AudioFormatListItem* items) override;

    UInt32 GetLayoutTag() const { return mLayoutTag; }
    bool IsScanComplete() const { return mScanComplete; }

private:
    OSStatus ReadADTSHeader();
    // Takes the configuration, cookie, data format and layout from the
    // whole frame at position; a status when its payload does not parse.
    OSStatus DescribeFromFrame(SInt64 position, UInt32 frameLength);
    OSStatus ReadADTSPackets(bool useCache, UInt32* ioNumBytes, bool bounded, AudioStreamPacketDescription* d,
                             SInt64 startPacket, UInt32* ioNumPackets, void* buffer);
    std::vector<AudioFormatListItem> FormatListItems();

    UInt32 mLayoutTag = 0;
    std::vector<UInt8> mCookie;
    bool mScanComplete = false;
    UInt32 mHeaderSize = 7;
    UInt32 mStreamHeader = 0; // the first header's 28 fixed bits
    std::unique_ptr<ADTSHeader> mHeaderWriter;
};

class AACAudioFormat : public AudioFileFormat {
public:
    AACAudioFormat() : AudioFileFormat(kAudioFileAAC_ADTSType) {}

    bool ExtensionIsThisFormat(PlStringRef extension) override;
    UInt32 FileDataIsThisFormat(UInt32 byteCount, const void* bytes) override;
    void GetExtensions(PlArrayRef* outArray) override;
    void GetTypeIdentifiers(PlArrayRef* outArray) override { *outArray = nullptr; }
    void GetMIMETypes(PlArrayRef* outArray) override { *outArray = nullptr; }
    void GetFileTypeName(PlStringRef* outName) override;
    OSStatus GetAvailableFormatIDs(UInt32* ioSize, UInt32* outFormatIDs) override;
    OSStatus GetAvailableStreamDescriptions(UInt32 formatID, UInt32* ioSize,
                                            AudioStreamBasicDescription* outDescriptions) override;
    OSStatus GetFileTypeCodes(UInt32* ioSize, UInt32* outCodes) override;
    AudioFileObject* NewFileObject() override { return new AACAudioFile(); }
    AudioFileStreamObject* NewStream() override;
};
