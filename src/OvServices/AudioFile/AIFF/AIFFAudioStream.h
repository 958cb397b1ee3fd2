// The AIFF and AIFC stream parser: walks the chunks up to "SSND", then hands
// the audio data to the generic packet loop.
#pragma once

#include "OvServices/AudioFile/AudioFileStream/AudioFileStreamObject.h"

#include <vector>

class AIFFAudioStream : public AudioFileStreamObject {
public:
    OSStatus ParseHeader(ParseStepOutcome& outcome) override;

private:
    enum : UInt32 { kStart = 0, kInForm, kNextChunk, kInChunkHeader, kInComm, kInChan, kInCookie, kInSoundHeader };
    // Moves to the next chunk header.
    void NextChunk();

    UInt8 mForm[12] = {};
    UInt8 mChunkHeader[8] = {};
    UInt8 mComm[22] = {};
    UInt8 mSoundHeader[8] = {};
    std::vector<UInt8> mChunk;
    bool mIsAIFC = false;
    bool mHaveComm = false;
    UInt32 mChunkType = 0;
    UInt32 mChunkSize = 0;
    SInt64 mChunkDataStart = 0;
    SInt64 mNextChunkOffset = 0;
};
