// The WAVE stream parser: walks the chunks up to "data", builds the magic
// cookie the ADPCM decoders need, and hands the audio data to the generic
// packet loop, or MPEG layer III data to the MPEG audio stream parser.
#pragma once

#include "OvServices/AudioFile/AudioFileStream/AudioFileStreamObject.h"

#include <vector>

class WAVEAudioStream : public AudioFileStreamObject {
public:
    OSStatus ParseHeader(ParseStepOutcome& outcome) override;

private:
    enum : UInt32 { kStart = 0, kInRIFF, kNextChunk, kInChunkHeader, kInFormat, kInCookie };
    void NextChunk();
    // Builds the magic cookie from the format chunk and announces it.
    void MakeCookieFromFormat();
    OSStatus AtData(ParseStepOutcome& outcome);

    UInt8 mRIFF[12] = {};
    UInt8 mChunkHeader[8] = {};
    // The format chunk: its 8-byte header and its contents.
    std::vector<UInt8> mFormatRecord;
    std::vector<UInt8> mChunk;
    bool mNeedsCookie = false;
    UInt32 mChunkType = 0;
    UInt32 mChunkSize = 0;
    SInt64 mChunkDataStart = 0;
    SInt64 mNextChunkOffset = 0;
};
