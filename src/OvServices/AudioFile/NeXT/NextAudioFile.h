// NeXT/Sun ".snd" files: a 28-byte big-endian header followed by mu-law or
// big-endian linear PCM.
#pragma once

#include "OvServices/AudioFile/AudioFileFormat.h"
#include "OvServices/AudioFile/AudioFileObject.h"

// The header's numeric fields in native order.
struct NextHeader {
    UInt32 mMagic = 0;
    UInt32 mDataOffset = 0;
    UInt32 mDataSize = 0;
    UInt32 mEncoding = 0;
    UInt32 mSampleRate = 0;
    UInt32 mChannels = 0;
};

constexpr UInt32 kNextMagic = 0x2E736E64;          // ".snd"
constexpr UInt32 kNextHeaderSize = 28;
constexpr UInt32 kNextDataSizeUnknown = 0xFFFFFFFFu; // the audio runs to the end of the file

enum : UInt32 {
    kNextEncodingULaw8 = 1,
    kNextEncodingLinear8 = 2,
    kNextEncodingLinear16 = 3,
    kNextEncodingLinear24 = 4,
    kNextEncodingLinear32 = 5,
    kNextEncodingFloat = 6,
    kNextEncodingDouble = 7
};

// The header of a description: 'fmt?' when the container cannot hold it.
OSStatus StreamDescriptionToNextHeader(const AudioStreamBasicDescription& format, NextHeader& header);
// The description of a header (sample rate used as it stands); 'fmt?' for an
// encoding outside the table.
OSStatus NextHeaderToStreamDescription(const NextHeader& header, AudioStreamBasicDescription& format);

class NextAudioFile : public AudioFileObject {
public:
    NextAudioFile() : AudioFileObject(kAudioFileNextType) {}

    OSStatus Create(PlURLRef url, const AudioStreamBasicDescription& format) override;
    OSStatus InitializeDataSource(const AudioStreamBasicDescription& format, UInt32 flags) override;
    OSStatus OpenFromDataSource() override;
    OSStatus UpdateDataFormat(const AudioStreamBasicDescription& format) override;
    OSStatus UpdateSizes() override;
    bool IsDataFormatSupported(const AudioStreamBasicDescription& format) override;
    OSStatus GetGlouDictionary(PlMutableDictionaryRef) override { return 0; }

    const NextHeader& Header() const { return mHeader; }

private:
    OSStatus WriteNextHeader();
    OSStatus ReadNextHeader();

    NextHeader mHeader;
};

class NextAudioFormat : public AudioFileFormat {
public:
    NextAudioFormat() : AudioFileFormat(kAudioFileNextType) {}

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
    AudioFileObject* NewFileObject() override { return new NextAudioFile(); }
    AudioFileStreamObject* NewStream() override;
};
