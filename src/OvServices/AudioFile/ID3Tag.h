// ID3 tags: a lazy parser of version 1 and version 2.2, 2.3 and 2.4 tags
// reached through a read callback and named by an opaque ID, helpers that
// copy common frames into an info dictionary and read the player's comment
// texts, and a creator that builds or updates a tag with comment frames.
#pragma once

#include <Tonivex/AudioFile.h>

#include <Pellan/Pellan.h>

#include <cstdint>
#include <memory>
#include <vector>

// Statuses of the parser.
enum : OSStatus {
    kID3SizeError = 0x73697A3F,          // 'siz?' value size below the property's minimum
    kID3SpecifierError = 0x7370663F,     // 'spf?' missing or short specifier
    kID3NoFrameError = 0x6E6F663F,       // 'nof?' no such frame
    kID3InvalidFrameIndexError = 0x6966723F, // 'ifr?' a second instance of a frame that occurs once
    kID3PropertyError = 0x7072703F,      // 'prp?' unknown property
};

// Parser properties.
enum : UInt32 {
    kID3PropertyTagVersion = 0x74766572, // 'tver'
    kID3PropertyTagSize = 0x7473697A,    // 'tsiz'
    kID3PropertyFrameCount = 0x66636E74, // 'fcnt'
    kID3PropertyFrameInfo = 0x66696E66,  // 'finf'
    kID3PropertyFrameData = 0x66646174,  // 'fdat'
};

// Read callback: operation 0 asks for count bytes at offset (from the start
// of the tag) and answers a pointer and the number of bytes available there
// (which may be fewer or more than asked); operation 1, with the same offset
// and count, releases them.
enum : UInt32 { kID3ReadBytes = 0, kID3ReleaseBytes = 1 };
typedef OSStatus (*ID3ParserReadCallback)(void* clientData, UInt32 operation, UInt32 offset, UInt32 count,
                                          const void** outBytes, UInt32* outAvailable);

typedef UInt32 ID3ParserID;

// The 'finf' answer.
struct ID3FrameInfo {
    UInt32 frameID;
    UInt32 totalSize;
    UInt32 offset;
};

OSStatus ID3ParserOpen(void* clientData, ID3ParserReadCallback callback, ID3ParserID* outParser);
OSStatus ID3ParserGetProperty(ID3ParserID parser, UInt32 specifierSize, const void* specifier, UInt32 propertyID,
                              UInt32* ioSize, void* outValue);
OSStatus ID3ParserClose(ID3ParserID parser);

// ---- helpers over a parser ----

// The common text frames under their info keys, and the first comment that
// is not one of the player's under "comments".
OSStatus ID3TagToInfoDictionary(PlMutableDictionaryRef info, ID3ParserID parser);
OSStatus ReadNormalisationComment(ID3ParserID parser, PlMutableDictionaryRef dictionary, UInt32* outFrameOffset);
OSStatus ReadGaplessComment(ID3ParserID parser, AudioFilePacketTableInfo& info);
OSStatus ID3LoudnessToInfoDictionary(ID3ParserID parser, PlMutableDictionaryRef info);
OSStatus FindLoudnessComment(ID3ParserID parser, UInt32* outFrameOffset, UInt32* outTextLengthPlusOne);

// ---- tags in memory ----

// 1 for "TAG", 2 for "ID3".
enum : UInt32 { kID3TagKindNone = 0, kID3TagKindV1 = 1, kID3TagKindV2 = 2 };
// The whole size of the tag at the start of the bytes (a footer included),
// 0 when there is none.
UInt32 GetID3TagSize(UInt32 byteCount, const void* bytes, UInt32* outKind);
bool IsID3v1Tag(const void* bytes, UInt32 byteCount);
bool IsID3v2Tag(const void* bytes, UInt32 byteCount);

// Frame-ID tests by major version (a 3-character ID is held in the low 24
// bits).
bool ID3IsCommentFrame(UInt32 frameID, UInt32 majorVersion);
bool ID3IsLyricsFrame(UInt32 frameID, UInt32 majorVersion);
bool ID3IsTextFrame(UInt32 frameID, UInt32 majorVersion);
bool ID3IsURLFrame(UInt32 frameID, UInt32 majorVersion);
// Whether the ID is in the frame list of the major version.
bool ID3IsKnownFrameID(UInt32 frameID, UInt32 majorVersion);

// Genre names of the version 1 list: by index ("Blues" for 148 or more) and
// the index of an exact name (-1 when none).
const char* ID3GenreName(UInt32 index);
int ID3GenreIndex(const char* name);
constexpr UInt32 kID3GenreCount = 148;
// Picture-type descriptions; "Other" for 21 or more.
const char* ID3PictureTypeName(UInt32 type);

// A growable tag buffer that can hold comment frames.
class ID3Creator {
public:
    explicit ID3Creator(UInt32 majorVersion);
    ID3Creator(const void* tagBytes, UInt32 size);
    virtual ~ID3Creator();
    ID3Creator(const ID3Creator&) = delete;
    ID3Creator& operator=(const ID3Creator&) = delete;

    bool IsValid() const { return mValid; }
    UInt32 GetSize() const { return static_cast<UInt32>(mBuffer.size()); }
    UInt32 GetPadding() const { return mPadding; }
    UInt32 GetNormalizationCommentOffset() const { return mNormCommentOffset; }
    UInt32 GetLoudnessCommentOffset() const { return mLoudCommentOffset; }

    OSStatus AddCommentFrame(const char* text, UInt32 textLength, UInt8 encoding, const char* description,
                             UInt32 descriptionLength);
    OSStatus WriteCommentText(const char* text, UInt32 length, UInt8 encoding);
    OSStatus OverwriteCommentText(const char* text, UInt32 length, UInt8 encoding);
    OSStatus GetTagBytes(void* destination, UInt32 capacity) const;

private:
    static OSStatus Reader(void* client, UInt32 operation, UInt32 offset, UInt32 count, const void** outBytes,
                           UInt32* outAvailable);
    // The place of a recorded comment's text: its start and the bytes to the
    // frame's end; false when the frame no longer lies inside the buffer.
    bool CommentTextRange(UInt32 frameOffset, UInt8 encoding, UInt32& start, UInt32& room) const;

    bool mValid = false;
    std::vector<UInt8> mBuffer;
    UInt32 mMajorVersion = 3;
    UInt32 mFrameHeaderSize = 10;
    UInt32 mPadding = 0;
    UInt32 mNormCommentOffset = 0;
    UInt32 mLoudCommentOffset = 0;
    UInt32 mLoudTextLengthPlusOne = 0;
};
