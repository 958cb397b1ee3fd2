// Raw AC-3 elementary streams (back-to-back sync frames): opened and read
// as files (AC3AudioFile) and parsed by the AudioFileStream API. The
// registry adds this format only when content recognition has failed with
// every other format, so its data check is the last one tried.
#pragma once

#include "OvServices/AudioFile/AudioFileFormat.h"

class AC3AudioFormat : public AudioFileFormat {
public:
    AC3AudioFormat() : AudioFileFormat(kAudioFileAC3Type) {}

    bool ExtensionIsThisFormat(PlStringRef extension) override;
    // 1 when a sync frame (either byte order) starts at one of the offsets 0
    // to 30 of the first 40 bytes; -1 otherwise (also for fewer than 40).
    UInt32 FileDataIsThisFormat(UInt32 byteCount, const void* bytes) override;
    void GetExtensions(PlArrayRef* outArray) override;
    void GetTypeIdentifiers(PlArrayRef* outArray) override;
    void GetMIMETypes(PlArrayRef* outArray) override;
    void GetFileTypeName(PlStringRef* outName) override;
    OSStatus GetAvailableFormatIDs(UInt32* ioSize, UInt32* outFormatIDs) override;
    OSStatus GetAvailableStreamDescriptions(UInt32 formatID, UInt32* ioSize,
                                            AudioStreamBasicDescription* outDescriptions) override;
    OSStatus GetFileTypeCodes(UInt32* ioSize, UInt32* outCodes) override;
    AudioFileObject* NewFileObject() override;
    AudioFileStreamObject* NewStream() override;
};

// The registry's maker of the on-demand format.
AudioFileFormatBase* MakeAC3AudioFormat();
