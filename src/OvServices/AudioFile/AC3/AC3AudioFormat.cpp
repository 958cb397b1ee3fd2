#include "OvServices/AudioFile/AC3/AC3AudioFormat.h"

#include "OvServices/AudioFile/AC3/AC3AudioFile.h"
#include "OvServices/AudioFile/AC3/AC3AudioStream.h"

#include "OvServices/AudioFile/DataSource.h"
#include "OvServices/AudioFile/ScannedFileSupport.h"
#include "OvServices/AudioFormat/AC3Headers.h"

namespace {

constexpr UInt32 kAC3FormatID = 0x61632D33; // 'ac-3'
const char* const kExtensions[] = {"ac3"};
const char* const kTypeIdentifiers[] = {"public.ac3-audio"};
const char* const kMIMETypes[] = {"audio/ac3", "audio/x-ac3"};

} // namespace

bool AC3AudioFormat::ExtensionIsThisFormat(PlStringRef extension)
{
    return ExtensionInList(extension, kExtensions, 1);
}

UInt32 AC3AudioFormat::FileDataIsThisFormat(UInt32 byteCount, const void* bytes)
{
    const UInt32 kUndecided = UInt32(-1);
    if (bytes == nullptr || byteCount < 10)
        return kUndecided;
    Buffer_DataSource source(bytes, byteCount, 0);
    UInt8 head[40];
    UInt32 got = 0;
    if (ReadSourceBytes(source, 0, 10, head, got) != 0 || got < 10)
        return kUndecided;
    if (ReadSourceBytes(source, 0, 40, head, got) != 0 || got < 40)
        return kUndecided;
    for (UInt32 offset = 0; offset <= 30; ++offset) {
        AC3HeaderInfo reader(head + offset, 40 - offset);
        if (reader.Parse())
            return kFormatDataIs;
    }
    // Data that starts mid-frame: a sync frame further on whose successor,
    // within the bytes, is another sync frame in the same byte order.
    const UInt8* b = static_cast<const UInt8*>(bytes);
    for (UInt32 i = 31; i + 10 <= byteCount; ++i) {
        const bool network = b[i] == 0x0B && b[i + 1] == 0x77;
        if (!network && !(b[i] == 0x77 && b[i + 1] == 0x0B))
            continue;
        AC3HeaderInfo frame(b + i, byteCount - i);
        if (!frame.Parse() || frame.GetFrameSize() == 0)
            continue;
        const UInt64 next = UInt64(i) + frame.GetFrameSize();
        if (next + 10 > byteCount || b[next] != b[i] || b[next + 1] != b[i + 1])
            continue;
        AC3HeaderInfo successor(b + next, UInt32(byteCount - next));
        if (successor.Parse())
            return kFormatDataIs;
    }
    return kUndecided;
}

void AC3AudioFormat::GetExtensions(PlArrayRef* outArray)
{
    *outArray = NewStringArray(kExtensions, 1);
}

void AC3AudioFormat::GetTypeIdentifiers(PlArrayRef* outArray)
{
    *outArray = NewStringArray(kTypeIdentifiers, 1);
}

void AC3AudioFormat::GetMIMETypes(PlArrayRef* outArray)
{
    *outArray = NewStringArray(kMIMETypes, 2);
}

void AC3AudioFormat::GetFileTypeName(PlStringRef* outName)
{
    *outName = CopyFileTypeName("AC3", "AC3");
}

OSStatus AC3AudioFormat::GetAvailableFormatIDs(UInt32* ioSize, UInt32* outFormatIDs)
{
    return AnswerUInt32List(&kAC3FormatID, 1, ioSize, outFormatIDs);
}

OSStatus AC3AudioFormat::GetAvailableStreamDescriptions(UInt32 formatID, UInt32* ioSize,
                                                        AudioStreamBasicDescription* out)
{
    if (ioSize == nullptr)
        return kAudioFileParamError;
    if (formatID != kAC3FormatID) {
        *ioSize = 0;
        return kAudioFileUnsupportedDataFormatError;
    }
    AudioStreamBasicDescription d{};
    d.mFormatID = kAC3FormatID;
    return AnswerDescriptionList(&d, 1, ioSize, out);
}

OSStatus AC3AudioFormat::GetFileTypeCodes(UInt32* ioSize, UInt32* outCodes)
{
    return AnswerUInt32List(&kAC3FormatID, 1, ioSize, outCodes);
}

AudioFileFormatBase* MakeAC3AudioFormat()
{
    return new AC3AudioFormat();
}

AudioFileStreamObject* AC3AudioFormat::NewStream()
{
    return NewAC3AudioStream();
}

AudioFileObject* AC3AudioFormat::NewFileObject()
{
    return new AC3AudioFile();
}
