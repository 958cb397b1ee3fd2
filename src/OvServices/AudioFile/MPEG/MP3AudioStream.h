// The stream parser of MPEG audio (and of the MPEG data of WAVE streams).
#pragma once

#include "OvServices/AudioFile/ScannedFrameStream.h"

class MP3AudioStream : public ScannedFrameStream {
public:
    MP3AudioStream();
    OSStatus GetBitRate(UInt32* outBitRate) override;

protected:
    Check CheckFrame(const UInt8* p, UInt32 n, Frame& out) override;
    bool SameStream(const Frame& candidate, const Frame& next) const override;
    OSStatus OnFirstFrame(const UInt8* frame, const Frame& info, SInt64 streamOffset, bool& skipFrame) override;
    bool OffersFormatChange() const override { return true; }
    bool MarksPassedOverBytes() const override { return true; }

private:
    UInt32 mHeaderBitRate = 0; // bit/s from an encoder header
};
