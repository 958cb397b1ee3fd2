// File formats and their registry. Each container the library knows is one
// format object: what its files are called, whether given bytes look like
// it, which data formats it can hold, and how to make a file object or a
// stream parser for it. The registry is the one process-wide list of them.
#pragma once

#include <Tonivex/AudioFile.h>

#include <Pellan/Pellan.h>

#include <memory>
#include <mutex>
#include <vector>

class AudioFileFormat;
class AudioFileObject;
class AudioFileObjectHandle;
class AudioFileStreamObject;

// Answers of the data check.
enum : UInt32 { kFormatDataIsNot = 0, kFormatDataIs = 1, kFormatDataUndecided = 2 };

class AudioFileFormatBase {
public:
    explicit AudioFileFormatBase(UInt32 fileType) : mFileType(fileType) {}
    virtual ~AudioFileFormatBase() = default;
    AudioFileFormatBase(const AudioFileFormatBase&) = delete;
    AudioFileFormatBase& operator=(const AudioFileFormatBase&) = delete;

    UInt32 GetFileType() const { return mFileType; }

    virtual bool ExtensionIsThisFormat(PlStringRef extension) = 0;
    // 1 = the bytes are this format, 0 = they are not, other = undecided.
    virtual UInt32 FileDataIsThisFormat(UInt32 byteCount, const void* bytes) = 0;
    virtual bool ReservedFlag() { return false; }
    virtual bool CanRead() { return true; }
    virtual bool CanWrite() { return true; }
    virtual UInt32 ReservedValue() { return 0; }
    // New arrays (or null) that the caller releases.
    virtual void GetExtensions(PlArrayRef* outArray) = 0;
    virtual void GetTypeIdentifiers(PlArrayRef* outArray) = 0;
    virtual void GetMIMETypes(PlArrayRef* outArray) = 0;
    // A new string (or null) that the caller releases.
    virtual void GetFileTypeName(PlStringRef* outName) = 0;
    // With a null array: the byte size of the whole answer. With an array:
    // at most as many entries as the size holds; the size becomes the bytes
    // stored.
    virtual OSStatus GetAvailableFormatIDs(UInt32* ioSize, UInt32* outFormatIDs) = 0;
    virtual OSStatus GetAvailableStreamDescriptions(UInt32 formatID, UInt32* ioSize,
                                                    AudioStreamBasicDescription* outDescriptions) = 0;
    virtual OSStatus GetFileTypeCodes(UInt32* ioSize, UInt32* outCodes);
    virtual AudioFileFormat* AsAudioFileFormat() { return nullptr; }
    virtual void* ReservedView() { return nullptr; }

private:
    UInt32 mFileType;
};

class AudioFileFormat : public AudioFileFormatBase {
public:
    using AudioFileFormatBase::AudioFileFormatBase;
    AudioFileFormat* AsAudioFileFormat() override { return this; }
    virtual AudioFileObject* NewFileObject() = 0;
    virtual AudioFileStreamObject* NewStream() { return nullptr; }
};

// Helpers for format classes.
// Stores a list of 32-bit values under the size convention above.
OSStatus AnswerUInt32List(const UInt32* values, UInt32 count, UInt32* ioSize, UInt32* out);

// One entry of a format's list of available stream descriptions: a
// one-frame packet of the given format, flags and bits, other fields open.
inline AudioStreamBasicDescription AvailableStreamDescription(UInt32 formatID, UInt32 flags, UInt32 bits)
{
    AudioStreamBasicDescription d{};
    d.mFormatID = formatID;
    d.mFormatFlags = flags;
    d.mFramesPerPacket = 1;
    d.mBitsPerChannel = bits;
    return d;
}
OSStatus AnswerDescriptionList(const AudioStreamBasicDescription* values, UInt32 count, UInt32* ioSize,
                               AudioStreamBasicDescription* out);
// A new array of constant strings.
PlArrayRef NewStringArray(const char* const* texts, size_t count);
// Case-insensitive comparison of an extension with a list.
bool ExtensionInList(PlStringRef extension, const char* const* texts, size_t count);

class AudioFileFormatRegistry {
public:
    struct Record {
        UInt32 mFileType;
        AudioFileFormatBase* mFormat;
    };
    using RecordList = std::vector<Record>;
    using FormatMaker = AudioFileFormatBase* (*)();

    AudioFileFormatRegistry() = default;
    ~AudioFileFormatRegistry();
    AudioFileFormatRegistry(const AudioFileFormatRegistry&) = delete;
    AudioFileFormatRegistry& operator=(const AudioFileFormatRegistry&) = delete;

    // Takes ownership. Lookups that run meanwhile keep seeing the lists as
    // they were before the addition.
    void AddFormat(AudioFileFormatBase* format);
    // The formats of the library in the order they are asked.
    void AddBuiltInFormats();
    // What the on-demand addition makes (none: nothing is added).
    void SetDeferredFormatMaker(FormatMaker maker) { mDeferredMaker = maker; }
    // Adds the on-demand format once; true when this call added it.
    bool AddDeferredFormats();
    // The ID3 format, kept apart from the lists (owned).
    void SetID3Format(AudioFileFormatBase* format) { mID3Format.reset(format); }
    AudioFileFormatBase* GetID3Format() const { return mID3Format.get(); }

    AudioFileFormatBase* FindFormatByType(UInt32 fileType);
    AudioFileFormatBase* FindFormatForData(UInt32 byteCount, const void* bytes);
    AudioFileFormatBase* FindFormatForURL(PlURLRef url, UInt32 hint, UInt32 byteCount, const void* bytes);
    // The choice for data without a name: the data check, then the hint as a
    // last resort.
    AudioFileFormatBase* FindFormatForDataWithHint(UInt32 hint, UInt32 byteCount, const void* bytes);
    static AudioFileObjectHandle* NewFileHandle(AudioFileFormatBase* format);

    OSStatus GetGlobalInfoSize(UInt32 property, UInt32 specifierSize, const void* specifier, UInt32* outSize);
    OSStatus GetGlobalInfo(UInt32 property, UInt32 specifierSize, const void* specifier, UInt32* ioSize, void* data);

    // Snapshots of the two lists; a snapshot stays valid while the registry
    // lives, whatever is added later.
    std::shared_ptr<const RecordList> List() const;
    std::shared_ptr<const RecordList> Sorted() const;

private:
    // The first format of the list whose data check answers exactly 1.
    AudioFileFormatBase* FirstClaiming(const RecordList& list, UInt32 byteCount, const void* bytes);
    AudioFileFormatBase* SearchSorted(UInt32 fileType) const;
    OSStatus StringArrayQuery(UInt32 property, UInt32 specifierSize, const void* specifier, UInt32* ioSize,
                              void* data);

    mutable std::mutex mListLock; // guards the two pointers below, never held across a format call
    std::shared_ptr<const RecordList> mList = std::make_shared<RecordList>();
    std::shared_ptr<const RecordList> mSorted = std::make_shared<RecordList>();
    std::vector<std::unique_ptr<AudioFileFormatBase>> mOwned;
    bool mDeferredAdded = false;
    FormatMaker mDeferredMaker = nullptr;
    std::unique_ptr<AudioFileFormatBase> mID3Format;
};

// The process-wide registry, made on first use with the built-in formats.
AudioFileFormatRegistry& GetAudioFileFormatRegistry();
