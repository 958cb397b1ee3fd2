// The NeXT/Sun stream parser: one fixed header, then audio data of a
// constant packet size that the generic packet loop cuts.
#pragma once

#include "OvServices/AudioFile/AudioFileStream/AudioFileStreamObject.h"

class NextAudioStream : public AudioFileStreamObject {
public:
    OSStatus ParseHeader(ParseStepOutcome& outcome) override;

private:
    enum : UInt32 { kStart = 0, kInHeader, kWaitForData };
    // The six header words as read (big-endian).
    UInt8 mHeader[24] = {};
    SInt64 mHeaderStart = 0;
};
