// Formats made up for the tests: a name, extensions, a magic text that the
// data check answers yes to (and one it is undecided about), file type codes,
// and a file object that takes the whole data as 16-bit mono audio.
#pragma once

#include "OvServices/AudioFile/AudioFileFormat.h"
#include "OvServices/AudioFile/AudioFileObject.h"

#include <cstring>
#include <string>
#include <vector>

namespace tvxtest {

// Answers a format's questions from values the test hands to the constructor, so nothing depends
// on a real container. The full format compares extensions and leading bytes with those values and
// makes file objects. Such an object reads no header: it sets a fixed PCM description and derives
// its packet count from the size of its data source, which must be set before it is opened. The
// base-only format refuses every extension and all data, and has no method that makes a file
// object.
class FakeFileObject : public AudioFileObject {
public:
    explicit FakeFileObject(UInt32 type) : AudioFileObject(type) {}
    bool IsDataFormatSupported(const AudioStreamBasicDescription&) override { return true; }
    OSStatus OpenFromDataSource() override
    {
        AudioStreamBasicDescription f{};
        f.mSampleRate = 8000;
        f.mFormatID = kAudioFormatLinearPCM;
        f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsBigEndian;
        f.mFramesPerPacket = 1;
        f.mChannelsPerFrame = 1;
        f.mBitsPerChannel = 16;
        // One mono sample of 16 bits takes 2 bytes, and a PCM packet here is one frame, so both
        // sizes are 2.
        f.mBytesPerFrame = f.mBytesPerPacket = 2;
        // The description goes in first; if it is refused, the counts below stay untouched.
        OSStatus status = SetDataFormat(f);
        if (status != 0)
            return status;
        SInt64 size = 0;
        GetDataSource()->GetSize(size);
        mAudioDataByteCount = size;
        // The division rounds down: a source of 5 bytes gives a byte count of 5 but 2 packets.
        mPacketCount = size / 2;
        return 0;
    }
};

class FakeFileFormat : public AudioFileFormat {
public:
    FakeFileFormat(UInt32 type, std::vector<std::string> extensions, std::string magic, UInt32 otherAnswer,
                   std::vector<UInt32> codes, std::string undecidedMagic = "")
        : AudioFileFormat(type), mExtensions(std::move(extensions)), mMagic(std::move(magic)),
          mUndecidedMagic(std::move(undecidedMagic)), mOtherAnswer(otherAnswer), mCodes(std::move(codes))
    {
    }

    bool ExtensionIsThisFormat(PlStringRef extension) override
    {
        // The pointers borrow from mExtensions, so they hold only while that vector is unchanged,
        // which covers this call.
        std::vector<const char*> texts;
        for (auto& e : mExtensions)
            texts.push_back(e.c_str());
        return ExtensionInList(extension, texts.data(), texts.size());
    }
    UInt32 FileDataIsThisFormat(UInt32 byteCount, const void* bytes) override
    {
        auto starts = [&](const std::string& m) {
            // An empty magic matches nothing, and data shorter than the magic fails before memcmp
            // could read past its end.
            return !m.empty() && bytes != nullptr && byteCount >= m.size() && std::memcmp(bytes, m.data(), m.size()) == 0;
        };
        // The sure magic is tried first, so it wins when data begins with both texts.
        if (starts(mMagic))
            return kFormatDataIs;
        if (starts(mUndecidedMagic))
            return kFormatDataUndecided;
        // Reached by null or too short data as well as by a mismatch; the test chose this answer
        // in the constructor.
        return mOtherAnswer;
    }
    bool CanWrite() override { return mCanWrite; }
    void GetExtensions(PlArrayRef* out) override
    {
        std::vector<const char*> texts;
        for (auto& e : mExtensions)
            texts.push_back(e.c_str());
        *out = NewStringArray(texts.data(), texts.size());
    }
    void GetTypeIdentifiers(PlArrayRef* out) override { *out = nullptr; }
    void GetMIMETypes(PlArrayRef* out) override { *out = nullptr; }
    void GetFileTypeName(PlStringRef* out) override { *out = nullptr; }
    OSStatus GetAvailableFormatIDs(UInt32* ioSize, UInt32* out) override
    {
        // Linear PCM is the one format offered, matching what the file object sets when opened.
        static const UInt32 kIDs[] = {kAudioFormatLinearPCM};
        return AnswerUInt32List(kIDs, 1, ioSize, out);
    }
    OSStatus GetAvailableStreamDescriptions(UInt32, UInt32* ioSize, AudioStreamBasicDescription*) override
    {
        *ioSize = 0;
        // Success with a size of 0 means an empty list; the output array is not written.
        return 0;
    }
    OSStatus GetFileTypeCodes(UInt32* ioSize, UInt32* out) override
    {
        // Without codes from the test, the base class's own answer is used, so both paths can be
        // exercised.
        if (mCodes.empty())
            return AudioFileFormatBase::GetFileTypeCodes(ioSize, out);
        return AnswerUInt32List(mCodes.data(), UInt32(mCodes.size()), ioSize, out);
    }
    // The object comes from new and no pointer to it is kept here, so its lifetime is the caller's
    // matter.
    AudioFileObject* NewFileObject() override { return new FakeFileObject(GetFileType()); }

    // Public so that a test can turn writing off after construction.
    bool mCanWrite = true;

private:
    std::vector<std::string> mExtensions;
    std::string mMagic, mUndecidedMagic;
    UInt32 mOtherAnswer;
    std::vector<UInt32> mCodes;
};

// A format without a full view: it can answer questions but makes no files.
class FakeFormatBaseOnly : public AudioFileFormatBase {
public:
    FakeFormatBaseOnly() : AudioFileFormatBase('base') {}
    bool ExtensionIsThisFormat(PlStringRef) override { return false; }
    // With the extension check also refusing, neither a name nor content can match this format.
    UInt32 FileDataIsThisFormat(UInt32, const void*) override { return kFormatDataIsNot; }
    void GetExtensions(PlArrayRef* out) override { *out = nullptr; }
    void GetTypeIdentifiers(PlArrayRef* out) override { *out = nullptr; }
    void GetMIMETypes(PlArrayRef* out) override { *out = nullptr; }
    void GetFileTypeName(PlStringRef* out) override { *out = nullptr; }
    OSStatus GetAvailableFormatIDs(UInt32* ioSize, UInt32*) override
    {
        *ioSize = 0;
        return 0;
    }
    OSStatus GetAvailableStreamDescriptions(UInt32, UInt32* ioSize, AudioStreamBasicDescription*) override
    {
        *ioSize = 0;
        return 0;
    }
};

} // namespace tvxtest
