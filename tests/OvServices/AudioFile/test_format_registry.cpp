// The format registry: the choice of a format by type hint, extension and
// data, the on-demand addition, and the global-info answers.
#include "OvServices/AudioFile/AudioFileFormat.h"
#include "OvServices/AudioFile/AudioFileHandle.h"

#include "AudioFileApiSupport.h"
#include "FakeFileFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace tvxtest;

namespace {

// The buffer starts zeroed, so a conversion that writes nothing yields an empty string. Names in
// these tests must fit in 256 bytes with their terminating zero.
std::string Text(PlStringRef s)
{
    char buffer[256] = {};
    PlStringGetCString(s, buffer, sizeof buffer, kPlStringEncodingUTF8);
    return buffer;
}

// Copies each element into a std::string, so the result stays usable after the caller releases the
// array. The cast trusts that the array holds strings.
std::vector<std::string> Texts(PlArrayRef a)
{
    std::vector<std::string> out;
    for (PlIndex i = 0; i < PlArrayGetCount(a); ++i)
        out.push_back(Text(static_cast<PlStringRef>(PlArrayGetValueAtIndex(a, i))));
    return out;
}

// AIFF-like, three MPEG-like entries that are undecided about "MPGX" data,
// and WAVE-like, in that order.
void AddSampleFormats(AudioFileFormatRegistry& r)
{
    // The registry gets a bare pointer and the tests do not delete it afterwards. The first string
    // is the magic the format claims, and the last list holds its file type codes.
    r.AddFormat(new FakeFileFormat('AIFF', {"aif", "aiff"}, "FORM", kFormatDataIsNot, {'AIFF', 'AIFC'}));
    // Three entries share extensions and code, so order of addition and removal of duplicates
    // become visible in the answers.
    for (UInt32 type : {UInt32('MPG1'), UInt32('MPG2'), UInt32('MPG3')})
        r.AddFormat(new FakeFileFormat(type, {"mpa", "mpeg"}, "", kFormatDataIsNot, {'MPEG'}, "MPGX"));
    // The code 'AIFF' is listed a second time here on purpose: a list of all codes must keep the
    // one from the AIFF entry and drop this one.
    r.AddFormat(new FakeFileFormat('WAVE', {"wav"}, "RIFF", kFormatDataIsNot, {'WAVE', 'AIFF'}));
}

// Gives 64 bytes with the magic at the front and zeros behind. The length comes from strlen, so a
// magic cannot contain a zero byte, and it must not be longer than 64 bytes.
std::vector<uint8_t> Bytes(const char* magic)
{
    std::vector<uint8_t> v(64, 0);
    std::memcpy(v.data(), magic, std::strlen(magic));
    return v;
}

} // namespace

TEST(FormatRegistry, ChoiceByHintExtensionAndData)
{
    AudioFileFormatRegistry registry;
    AddSampleFormats(registry);
    // Each row sets the path's extension, the type hint (0 for none) and the data against each
    // other, so that the expected type shows which of them wins.
    struct Case {
        const char* name;
        UInt32 hint;
        const char* magic;
        UInt32 expected; // 0: none
    };
    const Case cases[] = {
        {"/tmp/a.wav", 0, "FORM", 'AIFF'},     // the extension's format refuses the data: the data decide
        {"/tmp/a.mpa", 0, "MPGX", 'MPG1'},     // undecided data: the first format with the extension
        {"/tmp/a.xyz", 'WAVE', "RIFF", 'WAVE'}, // a hint whose data check answers yes
        {"/tmp/a.aif", 'MPG2', "MPGX", 'MPG2'}, // an undecided hint is the last resort
        {"/tmp/a.WAV", 'AIFF', "RIFF", 'WAVE'}, // the hint refuses; the extension (any case) decides
        {"/tmp/a.wav", 0, "MPGX", 0},           // nothing claims the data and there is no hint
        {"/tmp/noextension", 0, "RIFF", 'WAVE'},
        {"/tmp/a.mpa", 'AIFF', "FORM", 'AIFF'},
    };
    for (const Case& c : cases) {
        PlURLRef url = URLForPath(c.name);
        std::vector<uint8_t> bytes = Bytes(c.magic);
        // The data are passed in beside the URL, and the test creates no file under these names,
        // so the choice rests on the path text, the hint and the 64 bytes.
        AudioFileFormatBase* f = registry.FindFormatForURL(url, c.hint, UInt32(bytes.size()), bytes.data());
        // A null result is turned into 0, which is what the row without a match expects.
        EXPECT_EQ(f ? f->GetFileType() : 0u, c.expected) << c.name << " " << c.magic;
        PlRelease(url);
    }
    std::vector<uint8_t> riff = Bytes("RIFF");
    // Zero length and null data each mean that there is nothing to check, and both give no format
    // even where the other argument is usable.
    EXPECT_EQ(registry.FindFormatForData(0, riff.data()), nullptr);
    EXPECT_EQ(registry.FindFormatForData(4, nullptr), nullptr);
    // All three MPEG-like entries are undecided about this data, so the hint picks the third
    // instead of the first. The temporary vector lives until the end of the full expression, which
    // covers the call.
    AudioFileFormatBase* hinted = registry.FindFormatForDataWithHint('MPG3', 64, Bytes("MPGX").data());
    ASSERT_NE(hinted, nullptr);
    EXPECT_EQ(hinted->GetFileType(), UInt32('MPG3'));
}

TEST(FormatRegistry, OnDemandFormatIsAddedOnce)
{
    // Being static, the counter can be used in the lambda without a capture. It also survives a
    // repeated run of the test in one process, hence the explicit reset.
    static int sMade;
    sMade = 0;
    auto maker = []() -> AudioFileFormatBase* {
        ++sMade;
        return new FakeFileFormat('ac-3', {"ac3"}, "\x0b\x77", kFormatDataIsNot, {});
    };
    {
        AudioFileFormatRegistry registry;
        AddSampleFormats(registry);
        registry.SetDeferredFormatMaker(maker);
        // None of the five sample formats has this type, so the lookup has to call the maker. The
        // second lookup finds the entry already added.
        ASSERT_NE(registry.FindFormatByType('ac-3'), nullptr);
        EXPECT_EQ(sMade, 1);
        ASSERT_NE(registry.FindFormatByType('ac-3'), nullptr);
        // An unknown type asked for after the addition must not run the maker again, so the count
        // stays at 1.
        EXPECT_EQ(registry.FindFormatByType('zzzz'), nullptr);
        EXPECT_EQ(sMade, 1);
        // The list keeps the order of addition, so the new format is at its end. The sorted view
        // holds the same 5 + 1 entries.
        EXPECT_EQ(registry.List()->back().mFileType, UInt32('ac-3'));
        EXPECT_EQ(registry.Sorted()->size(), 6u);
        // The order is that of the numeric type codes. 'ac-3' therefore comes after 'WAVE',
        // because lower-case letters have higher codes than capitals.
        EXPECT_TRUE(std::is_sorted(registry.Sorted()->begin(), registry.Sorted()->end(),
                                   [](auto& a, auto& b) { return a.mFileType < b.mFileType; }));
    }
    {
        // The first data check that finds nothing adds it too.
        AudioFileFormatRegistry registry;
        AddSampleFormats(registry);
        // This is a fresh registry, so it calls the maker once more and the shared counter goes
        // from 1 to 2.
        registry.SetDeferredFormatMaker(maker);
        std::vector<uint8_t> bytes = Bytes("\x0b\x77");
        AudioFileFormatBase* f = registry.FindFormatForData(UInt32(bytes.size()), bytes.data());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->GetFileType(), UInt32('ac-3'));
        EXPECT_EQ(sMade, 2);
    }
}

TEST(FormatRegistry, GlobalInfoOverManyFormats)
{
    AudioFileFormatRegistry registry;
    AddSampleFormats(registry);
    // The pointer is kept just long enough to clear the write flag before the format is added. The
    // entry then counts as readable but not as writable.
    auto* readOnly = new FakeFileFormat('rdon', {"ro"}, "RDON", kFormatDataIsNot, {'WAVE'});
    readOnly->mCanWrite = false;
    registry.AddFormat(readOnly);

    // Room for two types: two are stored, the size tells all of them.
    UInt32 types[8] = {};
    UInt32 size = 8;
    // Five writable types make 5 * 4 = 20 bytes, although 8 were offered. A returned size above
    // the offered one tells the caller that the list was cut; the third slot staying 0 shows that
    // nothing was written past the room given.
    ASSERT_EQ(registry.GetGlobalInfo(kAudioFileGlobalInfo_WritableTypes, 0, nullptr, &size, types), 0);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(types[0], UInt32('AIFF'));
    EXPECT_EQ(types[1], UInt32('MPG1'));
    EXPECT_EQ(types[2], 0u);
    ASSERT_EQ(registry.GetGlobalInfoSize(kAudioFileGlobalInfo_ReadableTypes, 0, nullptr, &size), 0);
    // The read-only format counts here: 6 * 4 = 24 bytes.
    EXPECT_EQ(size, 24u);

    PlArrayRef all = nullptr;
    size = 8;
    ASSERT_EQ(registry.GetGlobalInfo(kAudioFileGlobalInfo_AllExtensions, 0, nullptr, &size, &all), 0);
    std::vector<std::string> extensions = Texts(all);
    // The caller owns the returned array and releases it once the texts are copied out.
    PlRelease(all);
    EXPECT_EQ(std::count(extensions.begin(), extensions.end(), "mpeg"), 1);
    // The distinct extensions are aif, aiff, mpa, mpeg, wav and ro; the three entries that share
    // mpa and mpeg add them once.
    EXPECT_EQ(extensions.size(), 6u);

    PlStringRef extension = PLSTR("MPA");
    size = sizeof types;
    // The specifier is the address of the string reference, with the size of a reference and not
    // of the text. The capitals show that the match ignores case.
    ASSERT_EQ(registry.GetGlobalInfo(kAudioFileGlobalInfo_TypesForExtension, sizeof extension, &extension, &size,
                                     types),
              0);
    ASSERT_EQ(size, 12u);
    EXPECT_EQ(types[2], UInt32('MPG3'));

    // File type codes: each once, first occurrence kept, in type order.
    size = sizeof types;
    ASSERT_EQ(registry.GetGlobalInfo(kAudioFileGlobalInfo_AllFileTypeCodes, 0, nullptr, &size, types), 0);
    ASSERT_EQ(size, 16u);
    // Walking the formats in type order meets AIFF, AIFC, MPEG three times, WAVE, AIFF again, and
    // WAVE again from the read-only entry, which leaves four codes.
    EXPECT_EQ(std::vector<UInt32>(types, types + 4), (std::vector<UInt32>{'AIFF', 'AIFC', 'MPEG', 'WAVE'}));
    UInt32 code = 'WAVE';
    size = sizeof types;
    // Two formats list this code, so both types come back, ordered by type: 'W' is below 'r'.
    ASSERT_EQ(registry.GetGlobalInfo(kAudioFileGlobalInfo_TypesForFileTypeCode, 4, &code, &size, types), 0);
    ASSERT_EQ(size, 8u);
    EXPECT_EQ(types[0], UInt32('WAVE'));
    EXPECT_EQ(types[1], UInt32('rdon'));

    // Statuses.
    UInt32 unknownType = 'zzzz';
    PlArrayRef array = nullptr;
    size = 8;
    EXPECT_EQ(registry.GetGlobalInfo(kAudioFileGlobalInfo_ExtensionsForType, 4, &unknownType, &size, &array),
              kAudioFileUnsupportedFileTypeError);
    // An unknown type also clears the size, so a caller that ignores the status sees no data.
    EXPECT_EQ(size, 0u);
    size = 8;
    // The type is unknown here too, but the specifier's wrong size of 3 is what gets reported, so
    // that check comes first.
    EXPECT_EQ(registry.GetGlobalInfo(kAudioFileGlobalInfo_ExtensionsForType, 3, &unknownType, &size, &array),
              kAudioFileBadPropertySizeError);
    // Four bytes cannot hold an array reference where pointers take eight, so even a known type is
    // refused.
    size = 4;
    UInt32 wave = 'WAVE';
    EXPECT_EQ(registry.GetGlobalInfo(kAudioFileGlobalInfo_ExtensionsForType, 4, &wave, &size, &array),
              kAudioFileBadPropertySizeError);
    UInt32 untouched[2] = {0xAAAAAAAA, 0xAAAAAAAA};
    size = 8;
    EXPECT_EQ(registry.GetGlobalInfo('zzzz', 0, nullptr, &size, untouched), kAudioFileUnsupportedPropertyError);
    EXPECT_EQ(untouched[0], 0xAAAAAAAAu);
    // The size query answers an unknown property with a different status from the one the data
    // query gives.
    EXPECT_EQ(registry.GetGlobalInfoSize('zzzz', 0, nullptr, &size), kAudioFileUnspecifiedError);
}

TEST(FormatRegistry, HandlesNeedAFullFormat)
{
    FakeFormatBaseOnly base;
    // A format that has just the base interface cannot supply a file object, so it gets the same
    // null answer as no format at all.
    EXPECT_EQ(AudioFileFormatRegistry::NewFileHandle(&base), nullptr);
    EXPECT_EQ(AudioFileFormatRegistry::NewFileHandle(nullptr), nullptr);
    FakeFileFormat full('tst1', {}, "TST1", kFormatDataIsNot, {});
    // The format sits on the stack and is declared before the handle is made, so it outlives the
    // handle, which the test deletes itself.
    AudioFileObjectHandle* handle = AudioFileFormatRegistry::NewFileHandle(&full);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(handle->GetOpaqueID(), 0u);
    EXPECT_EQ(handle->mInUseCount, 0u);
    delete handle;
}

// The library's own registry through the exported global-info functions.
TEST(FormatRegistry, NeXTGlobalInfoThroughTheAPI)
{
    UInt32 next = kAudioFileNextType;
    PlArrayRef array = nullptr;
    UInt32 size = 8;
    ASSERT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_ExtensionsForType, 4, &next, &size, &array), 0);
    EXPECT_EQ(Texts(array), (std::vector<std::string>{"snd", "au"}));
    // The same variable receives the next array, so this one must be released first or its
    // reference is lost.
    PlRelease(array);
    size = 8;
    ASSERT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_MIMETypesForType, 4, &next, &size, &array), 0);
    EXPECT_EQ(Texts(array), (std::vector<std::string>{"audio/basic", "audio/au", "audio/snd"}));
    PlRelease(array);
    size = 8;
    ASSERT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_UTIsForType, 4, &next, &size, &array), 0);
    EXPECT_EQ(Texts(array), (std::vector<std::string>{"public.au-audio", "public.ulaw-audio"}));
    PlRelease(array);
    PlStringRef name = nullptr;
    size = 8;
    ASSERT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_FileTypeName, 4, &next, &size, &name), 0);
    EXPECT_EQ(Text(name), "NeXT/Sun");
    PlRelease(name);

    UInt32 ids[4] = {};
    ASSERT_EQ(AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_AvailableFormatIDs, 4, &next, &size), 0);
    EXPECT_EQ(size, 8u);
    size = 4;
    ASSERT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_AvailableFormatIDs, 4, &next, &size, ids), 0);
    // Two IDs are available (8 bytes), but room for one yields 4. Unlike the list of writable
    // types, this property reports what was stored and not the full size.
    EXPECT_EQ(size, 4u) << "as many as fit";
    EXPECT_EQ(ids[0], UInt32(kAudioFormatLinearPCM));

    AudioFileTypeAndFormatID pair{kAudioFileNextType, kAudioFormatLinearPCM};
    ASSERT_EQ(AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat, sizeof pair, &pair,
                                         &size),
              0);
    EXPECT_EQ(size, 6 * sizeof(AudioStreamBasicDescription));
    // The vector has the six elements that the size query has just reported, and size still holds
    // that byte count for the next call.
    std::vector<AudioStreamBasicDescription> d(6);
    ASSERT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat, sizeof pair, &pair,
                                     &size, d.data()),
              0);
    EXPECT_EQ(d[4].mFormatFlags, 11u);
    EXPECT_EQ(d[5].mBitsPerChannel, 64u);
    // The file type stays valid and just the data format changes, so the status is about the
    // format within the type.
    pair.mFormatID = 'aac ';
    EXPECT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat, sizeof pair, &pair,
                                     &size, d.data()),
              kAudioFileUnsupportedDataFormatError);

    PlStringRef au = PLSTR("AU");
    size = sizeof ids;
    ASSERT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_TypesForExtension, sizeof au, &au, &size, ids), 0);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(ids[0], UInt32(kAudioFileNextType));
    UInt32 code = 'NxTS';
    size = sizeof ids;
    ASSERT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_TypesForFileTypeCode, 4, &code, &size, ids), 0);
    EXPECT_EQ(size, 4u);
    PlStringRef mime = PLSTR("audio/snd");
    size = sizeof ids;
    ASSERT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_TypesForMIMEType, sizeof mime, &mime, &size, ids), 0);
    EXPECT_EQ(size, 4u);

    // A missing size pointer and a missing data pointer are both parameter errors, even for a
    // property that exists.
    EXPECT_EQ(AudioFileGetGlobalInfoSize(kAudioFileGlobalInfo_ReadableTypes, 0, nullptr, nullptr), kAudioFileParamError);
    EXPECT_EQ(AudioFileGetGlobalInfo(kAudioFileGlobalInfo_ReadableTypes, 0, nullptr, &size, nullptr),
              kAudioFileParamError);
    // A recognisable value in the buffer shows that an unsupported property leaves the caller's
    // memory alone.
    UInt32 before = 0x12345678;
    size = 4;
    EXPECT_EQ(AudioFileGetGlobalInfo('nope', 0, nullptr, &size, &before), kAudioFileUnsupportedPropertyError);
    EXPECT_EQ(before, 0x12345678u);
}
