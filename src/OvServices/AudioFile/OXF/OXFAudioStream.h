// The OXF stream parser: the file header and the chunks up to "data"
// (description, packet table, layout, format list, loudness, cookie, and the
// information strings when the client asked for the source bit depth), then
// the generic packet loop. A discontinuity does not stop it.
#pragma once

#include "OvServices/AudioFile/AudioFileStream/AudioFileStreamObject.h"

#include <Pellan/Pellan.h>

#include <vector>

class OXFAudioStream : public AudioFileStreamObject {
public:
    ~OXFAudioStream() override;

    OSStatus ParseHeader(ParseStepOutcome& outcome) override;
    OSStatus GetPropertyInfo(UInt32 propertyID, UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetProperty(UInt32 propertyID, UInt32* ioSize, void* outData) override;
    bool HandleDiscontinuity() override { return false; }

    // Parses "pakt" data into the packet table and the packet table
    // information.
    OSStatus ParsePacketTable(const UInt8* data, size_t size);

private:
    enum : UInt32 {
        kStart = 0,
        kInFileHeader,
        kNextChunk,
        kInChunkHeader,
        kInDesc,
        kInWhole,
        kInEditCount,
    };
    void NextChunk();
    OSStatus ChunkRead(ParseStepOutcome& outcome);
    OSStatus AtData(ParseStepOutcome& outcome);

    UInt8 mFileHeader[8] = {};
    UInt8 mChunkHeader[12] = {};
    UInt8 mDesc[32] = {};
    UInt8 mEditCount[4] = {};
    std::vector<UInt8> mChunk;
    UInt32 mChunkType = 0;
    SInt64 mChunkSize = 0;
    SInt64 mChunkDataStart = 0;
    SInt64 mNextChunkOffset = 0;
    PlMutableDictionaryRef mInfo = nullptr;
    PlMutableDictionaryRef mLoudness = nullptr;
    UInt32 mLayerCount = 0;
    SInt32 mSourceBitDepth = 0;
};
