// The stream parser of MPEG audio (and of the MPEG data of WAVE streams).
#pragma once

#include "OvServices/AudioFile/ScannedFrameStream.h"

class MP3AudioStream : public ScannedFrameStream {
public:
    MP3AudioStream();
    OSStatus GetPropertyInfo(UInt32 propertyID, UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetProperty(UInt32 propertyID, UInt32* ioSize, void* outData) override;
    OSStatus SetProperty(UInt32 propertyID, UInt32 size, const void* data) override;
    OSStatus GetBitRate(UInt32* outBitRate) override;

protected:
    Check CheckFrame(const UInt8* p, UInt32 n, Frame& out) override;
    bool SameStream(const Frame& candidate, const Frame& next) const override;
    OSStatus OnFirstFrame(const UInt8* frame, const Frame& info, SInt64 streamOffset, bool& skipFrame) override;

private:
    bool mAnyFormat = false;  // 'alfc'
    UInt32 mHeaderBitRate = 0; // bit/s from an encoder header
};

constexpr UInt32 kMP3PropertyAllowFormatChange = 0x616C6663; // 'alfc'
