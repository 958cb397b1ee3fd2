// The stream parser of AMR storage-format files: the magic line, then
// frames grouped into packets of the frames per packet the decoder names
// (one frame without a decoder), a last partial packet handed out when the
// stream ends.
#pragma once

#include "OvServices/AudioFile/AudioFileStream/AudioFileStreamObject.h"

#include <vector>

class AMRAudioStream : public AudioFileStreamObject {
public:
    AMRAudioStream();
    OSStatus ParseHeader(ParseStepOutcome& outcome) override;
    OSStatus ParseAudioData(ParseStepOutcome& outcome) override;
    OSStatus Flush() override;
    bool HandleDiscontinuity() override;

private:
    enum : UInt32 { kStart = 0, kMagic6 = 1, kMagic9 = 2 };
    OSStatus CutPackets(const UInt8* bytes, UInt32 n);

    UInt8 mMagic[9] = {};
    bool mWideBand = false;
    UInt32 mFramesPerPacket = 1;
    bool mFailed = false;
    std::vector<UInt8> mHold; // the packet being gathered
    UInt32 mHoldFrames = 0;   // whole frames in it
    UInt32 mFrameNeed = 0;    // bytes still missing of its last frame
};

AudioFileStreamObject* NewAMRAudioStream();
