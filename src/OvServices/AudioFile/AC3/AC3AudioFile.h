// Raw AC-3 files (back-to-back sync frames in network byte order), read
// only: each sync frame is a packet, found by walking the frame headers
// lazily into the packet table from the first one (within the first 64 KiB,
// confirmed by the next, when the file starts mid-frame); a damaged header
// is skipped to the next sync frame that the one after it confirms. The
// magic cookie is the 'dac3' box made from the first frame.
#pragma once

#include "OvServices/AudioFile/AudioFileObject.h"

#include <vector>

class AC3AudioFile : public AudioFileObject {
public:
    AC3AudioFile() : AudioFileObject(kAudioFileAC3Type) {}

    // Such files are only read.
    OSStatus Create(PlURLRef, const AudioStreamBasicDescription&) override
    {
        return kAudioFileOperationNotSupportedError;
    }
    OSStatus InitializeDataSource(const AudioStreamBasicDescription&, UInt32) override
    {
        return kAudioFileOperationNotSupportedError;
    }
    OSStatus Open(PlURLRef url, UInt8 permissions, int descriptor) override;
    OSStatus OpenFromDataSource() override;

    OSStatus ReadPackets(bool useCache, UInt32* outNumBytes, AudioStreamPacketDescription* descriptions,
                         SInt64 startPacket, UInt32* ioNumPackets, void* buffer) override;
    OSStatus ReadPacketData(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                            SInt64 startPacket, UInt32* ioNumPackets, void* buffer) override;
    OSStatus WritePackets(bool, UInt32, const AudioStreamPacketDescription*, SInt64, UInt32*, const void*) override
    {
        return kAudioFilePermissionsError;
    }

    SInt64 GetNumBytes() override;
    SInt64 GetNumPackets() override;
    UInt32 GetMaximumPacketSize() override;
    UInt32 GetPacketSizeUpperBound() override { return 3840; } // the largest AC-3 sync frame
    OSStatus ScanForPackets(SInt64 packetCount, DataSource* source, bool markComplete) override;
    bool IsDataFormatSupported(const AudioStreamBasicDescription& format) override;

    OSStatus GetMagicCookieDataSize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetMagicCookieData(UInt32* ioSize, void* data) override;
    OSStatus GetChannelLayoutSize(UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetChannelLayout(UInt32* ioSize, AudioChannelLayout* layout) override;

private:
    OSStatus ReadAC3Packets(bool useCache, UInt32* ioNumBytes, bool bounded, AudioStreamPacketDescription* d,
                            SInt64 startPacket, UInt32* ioNumPackets, void* buffer);

    std::vector<UInt8> mCookie;
    UInt32 mLayoutTag = 0;
    bool mScanComplete = false;
};
