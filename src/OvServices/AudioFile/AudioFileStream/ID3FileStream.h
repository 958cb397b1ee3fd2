// A stream that begins with an ID3 tag: the ID3 format ('ID3 ', kept apart
// from the registry's list) and its stream parser, which hands the client
// the parts of the tag it asked for in 'optp' (info dictionary, lyrics,
// gapless information, normalisation and loudness values, the private audio
// description), skips the rest, and hands the stream to a fresh recognizer
// for the format behind the tag.
#pragma once

#include "OvServices/AudioFile/AudioFileFormat.h"
#include "OvServices/AudioFile/AudioFileStream/AudioFileStreamObject.h"

#include <Pellan/Pellan.h>

#include <vector>

constexpr UInt32 kID3FileType = 0x49443320; // 'ID3 '

// The owner text of the private frame that carries an audio description for
// the parser after the tag.
extern const char kID3AudioSetupOwner[];

class ID3FileFormat : public AudioFileFormat {
public:
    ID3FileFormat() : AudioFileFormat(kID3FileType) {}

    bool ExtensionIsThisFormat(PlStringRef) override { return false; }
    // Undecided below 3 bytes; yes for "ID3" and "TAG".
    UInt32 FileDataIsThisFormat(UInt32 byteCount, const void* bytes) override;
    void GetExtensions(PlArrayRef* outArray) override { *outArray = nullptr; }
    void GetTypeIdentifiers(PlArrayRef* outArray) override { *outArray = nullptr; }
    void GetMIMETypes(PlArrayRef* outArray) override { *outArray = nullptr; }
    void GetFileTypeName(PlStringRef* outName) override { *outName = nullptr; }
    OSStatus GetAvailableFormatIDs(UInt32* ioSize, UInt32*) override;
    OSStatus GetAvailableStreamDescriptions(UInt32, UInt32* ioSize, AudioStreamBasicDescription*) override;
    OSStatus GetFileTypeCodes(UInt32* ioSize, UInt32*) override;
    AudioFileObject* NewFileObject() override { return nullptr; }
    AudioFileStreamObject* NewStream() override;
};

class ID3FileStream : public AudioFileStreamObject {
public:
    ~ID3FileStream() override;

    OSStatus ParseHeader(ParseStepOutcome& outcome) override;
    OSStatus GetPropertyInfo(UInt32 propertyID, UInt32* outSize, UInt32* outWritable) override;
    OSStatus GetProperty(UInt32 propertyID, UInt32* ioSize, void* outData) override;

private:
    enum : UInt32 { kStart = 0, kInHeader, kInTag };
    bool AnyWanted() const { return mWantLyrics || mWantPrivate || mWantPacketInfo || mWantNorm || mWantInfo || mWantLoud; }
    void ReadFrames();
    void HandleText(UInt32 frameID, UInt32 major, PlTypeRef value);
    void HandleComment(PlTypeRef value);
    void HandlePrivate(PlTypeRef value);
    void Release(PlTypeRef& value);
    OSStatus Finish(ParseStepOutcome& outcome);

    UInt8 mHeader[10] = {};
    std::vector<UInt8> mTag;
    SInt64 mStartPosition = 0;
    UInt32 mTagSize = 0;
    UInt32 mTagOffsetInWindow = 0;
    bool mWantLyrics = false, mWantPrivate = false, mWantPacketInfo = false;
    bool mWantNorm = false, mWantInfo = false, mWantLoud = false;
    PlTypeRef mInfo = nullptr;     // mutable dictionary
    PlTypeRef mNorm = nullptr;     // mutable dictionary
    PlTypeRef mLoudness = nullptr; // mutable dictionary
    PlTypeRef mLyrics = nullptr;   // the current lyrics text
};
