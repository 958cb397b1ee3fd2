// The stream parser of AAC ADTS: packets are the frames' payloads.
#pragma once

#include "OvServices/AudioFile/ScannedFrameStream.h"

class ADTSAudioStream : public ScannedFrameStream {
public:
    ADTSAudioStream();

protected:
    Check CheckFrame(const UInt8* p, UInt32 n, Frame& out) override;
    bool SameStream(const Frame& candidate, const Frame& next) const override;
    OSStatus OnFirstFrame(const UInt8* frame, const Frame& info, SInt64 streamOffset, bool& skipFrame) override;

private:
    UInt32 mFixedHeader = 0; // of the first frame; every later frame has the same
    bool mHaveFixed = false;
};

AudioFileStreamObject* NewADTSAudioStream();
