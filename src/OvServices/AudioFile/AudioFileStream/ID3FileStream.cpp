#include "OvServices/AudioFile/AudioFileStream/ID3FileStream.h"

#include "OvServices/AudioFile/AudioFileStream/AudioFileStreamWrapper.h"
#include "OvServices/AudioFile/FileMetadata.h"
#include "OvServices/AudioFile/ID3Tag.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

const char kID3AudioSetupOwner[] = "org.tonivex.audio-setup";

namespace {

constexpr UInt32 kOptLyrics = kAudioFileStreamProperty_Lyrics;
constexpr UInt32 kOptPrivate = kAudioFileStreamProperty_PrivateFrame;
constexpr UInt32 kOptPacketInfo = kAudioFileStreamProperty_PacketTableInfo;
constexpr UInt32 kOptNorm = kAudioFileStreamProperty_NormalizationDictionary;
constexpr UInt32 kOptInfo = kAudioFileStreamProperty_InfoDictionary;
constexpr UInt32 kOptLoud = kAudioFileStreamProperty_LoudnessDictionary;
constexpr UInt32 kOptTagOffset = kAudioFileStreamProperty_ID3TagOffset;

constexpr UInt32 FourCC(const char* s)
{
    return (UInt32(UInt8(s[0])) << 24) | (UInt32(UInt8(s[1])) << 16) | (UInt32(UInt8(s[2])) << 8) | UInt8(s[3]);
}
constexpr UInt32 ThreeCC(const char* s) { return (UInt32(UInt8(s[0])) << 16) | (UInt32(UInt8(s[1])) << 8) | UInt8(s[2]); }

// Text frames that go into the info dictionary, by their 2.3 and 2.2 IDs.
const struct {
    const char* v23;
    const char* v22;
    const char* key;
} kTextKeys[] = {
    {"TALB", "TAL", "album"},       {"TBPM", "TBP", "tempo"},         {"TCOM", "TCM", "composer"},
    {"TCON", "TCO", "genre"},       {"TCOP", "TCR", "copyright"},     {"TENC", "TEN", "encoding application"},
    {"TEXT", "TXT", "lyricist"},    {"TIT2", "TT2", "title"},         {"TIT3", "TT3", "subtitle"},
    {"TKEY", "TKE", "key signature"}, {"TPE1", "TP1", "artist"},      {"TRCK", "TRK", "track number"},
    {"TSRC", "TRC", "ISRC"},        {"TYER", "TYE", "year"},
};

PlMutableDictionaryRef NewDictionary()
{
    PlMutableDictionaryRef d =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    if (d == nullptr)
        throw std::bad_alloc();
    return d;
}

const void* DictValue(PlTypeRef dictionary, const char* key)
{
    if (dictionary == nullptr || PlGetTypeID(dictionary) != PlDictionaryGetTypeID())
        return nullptr;
    return PlDictionaryGetValue(static_cast<PlDictionaryRef>(dictionary), __PlStringMakeConstantString(key));
}

PlStringRef DictString(PlTypeRef dictionary, const char* key)
{
    const void* v = DictValue(dictionary, key);
    return v != nullptr && PlGetTypeID(v) == PlStringGetTypeID() ? static_cast<PlStringRef>(v) : nullptr;
}

std::string Latin1(PlStringRef text, size_t maxBytes)
{
    std::string out(maxBytes, '\0');
    PlIndex used = 0;
    PlStringGetBytes(text, PlRangeMake(0, PlStringGetLength(text)), kPlStringEncodingISOLatin1, '?', false,
                     reinterpret_cast<uint8_t*>(&out[0]), PlIndex(maxBytes), &used);
    out.resize(size_t(used));
    return out;
}

std::string UTF8(PlStringRef text)
{
    PlIndex length = PlStringGetLength(text);
    std::string out(size_t(length) * 4 + 1, '\0');
    PlIndex used = 0;
    PlStringGetBytes(text, PlRangeMake(0, length), kPlStringEncodingUTF8, '?', false,
                     reinterpret_cast<uint8_t*>(&out[0]), PlIndex(out.size()), &used);
    out.resize(size_t(used));
    return out;
}

// The ID3 parser reads the gathered tag from memory.
struct TagBytes {
    const std::vector<UInt8>* bytes;
    static OSStatus Read(void* client, UInt32 operation, UInt32 offset, UInt32, const void** outBytes,
                         UInt32* outAvailable)
    {
        if (operation != kID3ReadBytes)
            return 0;
        const auto& b = *static_cast<TagBytes*>(client)->bytes;
        if (offset >= b.size()) {
            *outBytes = nullptr;
            *outAvailable = 0;
            return kAudioFileEndOfFileError;
        }
        *outBytes = b.data() + offset;
        *outAvailable = UInt32(b.size() - offset);
        return 0;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// The format

UInt32 ID3FileFormat::FileDataIsThisFormat(UInt32 byteCount, const void* bytes)
{
    if (bytes == nullptr || byteCount < 3)
        return kFormatDataUndecided;
    return std::memcmp(bytes, "ID3", 3) == 0 || std::memcmp(bytes, "TAG", 3) == 0 ? kFormatDataIs : kFormatDataIsNot;
}

OSStatus ID3FileFormat::GetAvailableFormatIDs(UInt32* ioSize, UInt32*)
{
    *ioSize = 0;
    return 0;
}

OSStatus ID3FileFormat::GetAvailableStreamDescriptions(UInt32, UInt32* ioSize, AudioStreamBasicDescription*)
{
    *ioSize = 0;
    return 0;
}

OSStatus ID3FileFormat::GetFileTypeCodes(UInt32* ioSize, UInt32*)
{
    *ioSize = 0;
    return 0;
}

AudioFileStreamObject* ID3FileFormat::NewStream() { return new (std::nothrow) ID3FileStream(); }

// ---------------------------------------------------------------------------
// The stream

ID3FileStream::~ID3FileStream()
{
    for (PlTypeRef* v : {&mInfo, &mNorm, &mLoudness, &mLyrics})
        Release(*v);
}

void ID3FileStream::Release(PlTypeRef& value)
{
    if (value != nullptr)
        PlRelease(value);
    value = nullptr;
}

OSStatus ID3FileStream::ParseHeader(ParseStepOutcome& outcome)
{
    switch (mStepState) {
    case kStart: {
        mStartPosition = Position();
        SInt64 windowSize = mWrapper->WindowEnd() - mWrapper->WindowStart();
        SInt64 inWindow = Position() - mWrapper->WindowStart();
        mTagOffsetInWindow = UInt32(inWindow >= 0 && inWindow < windowSize ? inWindow : windowSize);
        if (IsCodeListed(kOptTagOffset))
            CallPropertyListener(kOptTagOffset, 0);
        BeginRead(mHeader, sizeof mHeader);
        mStepState = kInHeader;
        [[fallthrough]];
    }
    case kInHeader: {
        if (!ContinueRead())
            return 0;
        UInt32 kind = kID3TagKindNone;
        mTagSize = GetID3TagSize(sizeof mHeader, mHeader, &kind);
        if (mTagSize == 0) {
            mInvalid = true;
            mStepState = kStepFinished;
            return kAFSErr_Invalid;
        }
        if (kind == kID3TagKindV1)
            return Finish(outcome);
        // A tag too small for one frame header is skipped.
        UInt32 smallest = mHeader[3] < 3 ? 17 : 21;
        if (mTagSize < smallest)
            return Finish(outcome);
        mWantLyrics = IsCodeListed(kOptLyrics);
        mWantPrivate = IsCodeListed(kOptPrivate);
        mWantPacketInfo = IsCodeListed(kOptPacketInfo);
        mWantNorm = IsCodeListed(kOptNorm);
        mWantInfo = IsCodeListed(kOptInfo);
        mWantLoud = IsCodeListed(kOptLoud);
        if (!AnyWanted())
            return Finish(outcome); // skipped whole, no frame read
        // Something of the tag is wanted: it is gathered as it arrives (the
        // buffer grows with the bytes received, not with the size claimed).
        BeginGather(mTag, mTagSize - UInt32(sizeof mHeader));
        mStepState = kInTag;
        [[fallthrough]];
    }
    case kInTag: {
        if (!ContinueGather(mTag))
            return 0;
        mTag.insert(mTag.begin(), mHeader, mHeader + sizeof mHeader);
        ReadFrames();
        mTag.clear();
        mTag.shrink_to_fit();
        if (mInfo != nullptr && PlDictionaryGetCount(static_cast<PlDictionaryRef>(mInfo)) > 0)
            CallPropertyListener(kOptInfo, 0);
        Release(mInfo);
        if (mLoudness != nullptr)
            CallPropertyListener(kOptLoud, 0);
        return Finish(outcome);
    }
    default: return 0;
    }
}

OSStatus ID3FileStream::Finish(ParseStepOutcome& outcome)
{
    mStepState = kStepFinished;
    SkipTo(mStartPosition + SInt64(mTagSize));
    outcome.mNextParser = new AudioFileStreamRecognizer();
    outcome.mNextStep = &AudioFileStreamObject::ParseHeader;
    outcome.mStateWord = 0;
    return 0;
}

void ID3FileStream::ReadFrames()
{
    TagBytes source{&mTag};
    ID3ParserID parser = 0;
    if (ID3ParserOpen(&source, TagBytes::Read, &parser) != 0)
        return;
    UInt32 major = 0, size = 4;
    ID3ParserGetProperty(parser, 0, nullptr, kID3PropertyTagVersion, &size, &major);
    if (mWantInfo)
        mInfo = NewDictionary();
    for (UInt32 index = 0; AnyWanted(); ++index) {
        UInt32 specifier[2] = {0, index};
        ID3FrameInfo frame{};
        size = sizeof frame;
        if (ID3ParserGetProperty(parser, sizeof specifier, specifier, kID3PropertyFrameInfo, &size, &frame) != 0)
            break; // the end of the frames, or a frame the tag refuses
        UInt32 id = frame.frameID;
        bool text = mWantInfo && ID3IsTextFrame(id, major);
        bool comment = (mWantPacketInfo || mWantNorm || mWantInfo || mWantLoud) && ID3IsCommentFrame(id, major);
        bool lyrics = mWantLyrics && ID3IsLyricsFrame(id, major);
        bool priv = mWantPrivate && major != 2 && id == FourCC("PRIV");
        if (!text && !comment && !lyrics && !priv)
            continue;
        PlTypeRef value = nullptr;
        size = sizeof value;
        UInt32 offset = frame.offset;
        if (ID3ParserGetProperty(parser, sizeof offset, &offset, kID3PropertyFrameData, &size, &value) != 0 ||
            value == nullptr)
            continue;
        if (text) {
            HandleText(id, major, value);
        } else if (comment) {
            HandleComment(value);
        } else if (lyrics) {
            if (PlStringRef t = DictString(value, "text")) {
                Release(mLyrics);
                mLyrics = PlRetain(t);
                mWantLyrics = false;
                CallPropertyListener(kOptLyrics, 0);
                Release(mLyrics); // the value lives only during the announcement
            }
        } else {
            HandlePrivate(value);
        }
        PlRelease(value);
    }
    ID3ParserClose(parser);
}

void ID3FileStream::HandleText(UInt32 frameID, UInt32 major, PlTypeRef value)
{
    if (PlGetTypeID(value) != PlStringGetTypeID() || PlStringGetLength(static_cast<PlStringRef>(value)) == 0)
        return;
    for (const auto& row : kTextKeys) {
        if (frameID != (major == 2 ? ThreeCC(row.v22) : FourCC(row.v23)))
            continue;
        PlStringRef key = __PlStringMakeConstantString(row.key);
        auto info = static_cast<PlMutableDictionaryRef>(const_cast<void*>(static_cast<const void*>(mInfo)));
        if (!PlDictionaryContainsKey(info, key))
            PlDictionarySetValue(info, key, value);
        return;
    }
}

void ID3FileStream::HandleComment(PlTypeRef value)
{
    PlStringRef description = DictString(value, "identifier");
    PlStringRef text = DictString(value, "text");
    if (text == nullptr)
        return;
    bool player = description != nullptr && PlStringHasPrefix(description, PLSTR("Jukn"));
    if (!player) {
        if (mWantInfo) {
            auto info = static_cast<PlMutableDictionaryRef>(const_cast<void*>(static_cast<const void*>(mInfo)));
            if (PlStringGetLength(text) > 0 && !PlDictionaryContainsKey(info, PLSTR("comments")))
                PlDictionarySetValue(info, PLSTR("comments"), text);
        }
        return;
    }
    std::string latin1 = Latin1(text, 127);
    auto is = [&](const char* name) {
        return PlStringCompare(description, __PlStringMakeConstantString(name), 0) == kPlCompareEqualTo;
    };
    if (is("JuknSMPB") && mWantPacketInfo) {
        AudioFilePacketTableInfo info = mPacketTableInfo;
        if (latin1.size() > 9 && ParsePacketTableInfoText(latin1.c_str() + 9, latin1.size() - 9, info) == 0) {
            mPacketTableInfo = info;
            mWrapper->mHasTagPacketTableInfo = true;
            mWrapper->mTagPacketTableInfo = info;
            mWantPacketInfo = false;
            CallPropertyListener(kOptPacketInfo, 0);
        }
    } else if (is("JuknNORM") && (mWantNorm || mWantLoud)) {
        PlMutableDictionaryRef norm = NewDictionary();
        if (ParseNormText(latin1.c_str(), latin1.size(), norm) != 0) {
            PlRelease(norm);
            return;
        }
        Release(mNorm);
        mNorm = norm;
        if (mLoudness != nullptr)
            PlDictionarySetValue(static_cast<PlMutableDictionaryRef>(const_cast<void*>(mLoudness)),
                                 kLoudnessKeyTovelleInfo, mNorm);
        if (mWantNorm) {
            mWantNorm = false;
            CallPropertyListener(kOptNorm, 0);
        }
    } else if (is("JuknLOUD") && mWantLoud) {
        PlMutableDictionaryRef loud = NewDictionary();
        if (ParseLoudnessText(latin1.c_str(), latin1.size(), loud) != 0) {
            PlRelease(loud);
            return;
        }
        if (mNorm != nullptr)
            PlDictionarySetValue(loud, kLoudnessKeyTovelleInfo, mNorm);
        Release(mLoudness);
        mLoudness = loud;
    }
}

void ID3FileStream::HandlePrivate(PlTypeRef value)
{
    PlStringRef owner = DictString(value, "identifier");
    const void* data = DictValue(value, "data");
    if (owner == nullptr || data == nullptr || PlGetTypeID(data) != PlDataGetTypeID())
        return;
    if (UTF8(owner).find(kID3AudioSetupOwner) == std::string::npos)
        return;
    auto bytes = static_cast<PlDataRef>(data);
    PlIndex length = PlDataGetLength(bytes);
    if (length < 8)
        return;
    const UInt8* p = PlDataGetBytePtr(bytes);
    mWrapper->mKeptTagBytes.assign(p, p + length);
    mWantPrivate = false;
}

OSStatus ID3FileStream::GetPropertyInfo(UInt32 propertyID, UInt32* outSize, UInt32* outWritable)
{
    switch (propertyID) {
    case kOptTagOffset:
    case kOptInfo:
    case kOptLyrics:
    case kOptNorm:
    case kOptLoud:
        if (outWritable != nullptr)
            *outWritable = 0;
        if (outSize != nullptr)
            *outSize = propertyID == kOptTagOffset ? 4 : 8;
        return 0;
    default: return AudioFileStreamObject::GetPropertyInfo(propertyID, outSize, outWritable);
    }
}

OSStatus ID3FileStream::GetProperty(UInt32 propertyID, UInt32* ioSize, void* outData)
{
    auto handOver = [&](PlTypeRef value) -> OSStatus {
        if (value == nullptr)
            return kAFSErr_More;
        PlRetain(value);
        std::memcpy(outData, &value, sizeof value);
        return OSStatus(0);
    };
    switch (propertyID) {
    case kOptTagOffset:
        if (*ioSize != 4)
            return kAFSErr_Size;
        std::memcpy(outData, &mTagOffsetInWindow, 4);
        return 0;
    case kOptInfo:
    case kOptLyrics:
    case kOptNorm:
        if (*ioSize != 8)
            return kAFSErr_Size;
        return handOver(propertyID == kOptInfo ? mInfo : propertyID == kOptLyrics ? mLyrics : mNorm);
    case kOptLoud: {
        if (*ioSize != 8)
            return kAFSErr_Size;
        if (mLoudness != nullptr)
            return handOver(mLoudness);
        if (mNorm == nullptr)
            return kAFSErr_More;
        // A loudness dictionary made from the normalisation values.
        PlMutableDictionaryRef loud = NewDictionary();
        PlDictionarySetValue(loud, kLoudnessKeyTovelleInfo, mNorm);
        std::memcpy(outData, &loud, sizeof loud);
        return 0;
    }
    default: return AudioFileStreamObject::GetProperty(propertyID, ioSize, outData);
    }
}
