// Format information and codec queries against codecs registered by the
// test: 'fmti', 'flst', 'ofls', 'fpfl', 'fvbr', 'drct' and the
// codec-availability answers.
#include "AudioFormatTestSupport.h"

#include "OvServices/AudioComponents/ComponentBase.h"
#include "OvServices/AudioFormat/AudioFormatInternal.h"

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioFile.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace aftest;

namespace {

// Goes up in the TestCodec constructor and down in its destructor, so it holds the number of codec
// instances alive at the moment. The fixture's TearDown expects zero after each test, which pins
// an undisposed instance on the test that left it behind.
std::atomic<int> gLiveCodecs{0};

// A decoder of 'tstd' and 'aac ', an encoder of 'tste': fixed answers to the
// format-service properties.
class TestCodec : public ComponentBase {
public:
    explicit TestCodec(AudioComponentInstance instance) : ComponentBase(instance) { ++gLiveCodecs; }
    ~TestCodec() override { --gLiveCodecs; }
};

// The rate and channel count are the parameters because the tests read them back to tell one list
// item from another. The frame and packet sizes stay zero.
AudioStreamBasicDescription PCMOut(double rate, UInt32 channels)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = Code("lpcm");
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = 32;
    return d;
}

// Announces sizes that must match what GetProp writes for the same property: three list items,
// three descriptions, one info record, two ranges. The expected size of six list items in
// FormatLists is this three counted once for each of two codecs.
OSStatus GetInfo(void*, AudioCodecPropertyID id, UInt32* size, Boolean*)
{
    switch (id) {
    case 0x6163666c: *size = 3 * sizeof(AudioFormatListItem); return 0; // 'acfl'
    case 0x6f663469: *size = 3 * sizeof(AudioStreamBasicDescription); return 0; // 'of4i'
    case 0x61636669: *size = sizeof(AudioFormatInfo); return 0; // 'acfi'
    case 0x61627274: *size = 2 * sizeof(AudioValueRange); return 0; // 'abrt'
    // 'vpk?' and 'drct' end here too: GetProp answers them, but no size can be asked for.
    default: return Code("who?");
    }
}

// The one buffer carries the request in and the answer out. Each case that needs something from
// the request therefore copies it to a local before writing the answer over it.
OSStatus GetProp(void*, AudioCodecPropertyID id, UInt32* size, void* data)
{
    switch (id) {
    case 0x6163666c: { // 'acfl': the request holds the cookie size and pointer
        UInt32 cookieSize;
        // Copied with memcpy because the buffer is a plain void pointer with no promise about
        // alignment or type. It has to happen before the items are written over the same bytes.
        std::memcpy(&cookieSize, data, 4);
        // This list is given whole or refused, unlike 'of4i' below, which shortens its answer.
        // FormatLists depends on the refusal when it offers room for two items.
        if (*size < 3 * sizeof(AudioFormatListItem))
            return Code("!siz");
        AudioFormatListItem items[3] = {};
        // Zero stands for "not specified" here. FormatLists expects 32000 Hz and 6 channels in
        // this item, the values of its own record, so the filling in is done by the service and
        // not by the codec.
        items[0].mASBD = PCMOut(0.0, 0); // takes the record's rate and channels
        items[1].mASBD = PCMOut(48000.0, 2);
        // The cookie size is returned as a sample rate: a cookie of 7 bytes comes back as 7.0 Hz
        // in the third item.
        items[2].mASBD = PCMOut(cookieSize, 1); // shows that the cookie arrived
        std::memcpy(data, items, sizeof(items));
        *size = sizeof(items);
        return 0;
    }
    // The output formats follow from the input rate: for 32000 Hz they are mono at 32000, stereo
    // at 32000 and stereo at 64000. The input's channel count is not used.
    case 0x6f663469: { // 'of4i': the input description comes first
        AudioStreamBasicDescription in;
        std::memcpy(&in, data, sizeof(in));
        AudioStreamBasicDescription out[3] = {PCMOut(in.mSampleRate, 1), PCMOut(in.mSampleRate, 2),
                                              PCMOut(in.mSampleRate * 2, 2)};
        // Gives as many whole descriptions as fit, at most three. With 40 bytes each, room for 40
        // gives one and room for 100 gives two; room for less than one gives none and a size of
        // zero.
        const UInt32 n = std::min<UInt32>(3, *size / sizeof(AudioStreamBasicDescription));
        std::memcpy(data, out, n * sizeof(AudioStreamBasicDescription));
        *size = n * sizeof(AudioStreamBasicDescription);
        return 0;
    }
    case 0x61636669: { // 'acfi'
        AudioFormatInfo request;
        std::memcpy(&request, data, sizeof(request));
        // Both values are markers the test can recognise. The frame count proves that the codec
        // completed the description, and the channel count repeats the cookie size, so a cookie of
        // 5 bytes yields 5 channels. The cookie's bytes are not read.
        request.mASBD.mFramesPerPacket = 4096;
        request.mASBD.mChannelsPerFrame = request.mMagicCookieSize;
        std::memcpy(data, &request, sizeof(request));
        return 0;
    }
    // A constant one, so the formats served by this codec count as variable in
    // PlayableVariableAndDirect, where linear PCM and mu-law give zero.
    case 0x76706b3f: // 'vpk?'
        *static_cast<UInt32*>(data) = 1;
        return 0;
    case 0x64726374: { // 'drct': the request points at the caller's specifier
        // The first 8 bytes of the buffer are a pointer and not the specifier itself. Offset 40 in
        // the specifier is the first byte after the 40-byte stream description, and the answer
        // goes to offset 8 of the buffer, just behind the pointer. The marker 0xC0FFEE travels
        // this way from the caller's bytes to the caller's answer.
        const void* spec;
        std::memcpy(&spec, data, sizeof(spec));
        UInt32 answer = 0;
        std::memcpy(&answer, static_cast<const UInt8*>(spec) + 40, 4);
        std::memcpy(static_cast<UInt8*>(data) + 8, &answer, 4);
        return 0;
    }
    case 0x61627274: { // 'abrt'
        // Minimum and maximum are equal, so each range names a single bit rate. CodecAvailability
        // checks the second one to see that the whole list came through.
        AudioValueRange r[2] = {{64000, 64000}, {128000, 128000}};
        std::memcpy(data, r, sizeof(r));
        *size = sizeof(r);
        return 0;
    }
    default: return Code("who?");
    }
}

// The codec can be asked about its properties and nothing more: any other selector has no method.
// The casts drop the real signatures, so GetInfo and GetProp must keep the parameter lists that
// callers of these two selectors use.
AudioComponentMethod Lookup(SInt16 selector)
{
    if (selector == kAudioCodecGetPropertyInfoSelect)
        return reinterpret_cast<AudioComponentMethod>(GetInfo);
    if (selector == kAudioCodecGetPropertySelect)
        return reinterpret_cast<AudioComponentMethod>(GetProp);
    return nullptr;
}

// One factory serves the four registrations and ignores the description it is given. Decoder,
// encoder and unity codec thus answer alike, and differences between them in the tests come from
// the type and subtype they are registered under.
AudioComponentPlugInInterface* Factory(const AudioComponentDescription*)
{
    return &MakePlugInInterfaceRecord<TestCodec>(Lookup)->mInterface;
}

// The codecs are registered once for the whole suite and stay registered, so the tests share them
// and must not depend on their absence. The check for live instances runs after each single test.
class FormatInfo : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // 'tstd' is registered both as a decoder and as a unity codec, which gives FormatLists two
        // codecs to merge. 'tste' has an encoder and no decoder, and 'aac ' is there to receive
        // the 'drct' request.
        for (auto [type, subtype] : {std::pair<const char*, const char*>{"adec", "tstd"},
                                     {"adec", "aac "},
                                     {"aenc", "tste"},
                                     {"acdc", "tstd"}}) {
            const AudioComponentDescription d{Code(type), Code(subtype), Code("test"), 0, 0};
            // This name reappears in FormatNamesFromTheConverterFactories, so changing it here
            // means changing the expected texts there.
            PlStringRef name = PlStringCreateWithCString(nullptr, "Test codec", kPlStringEncodingUTF8);
            ASSERT_NE(AudioComponentRegister(&d, name, 1, Factory), nullptr);
            PlRelease(name);
        }
    }
    void TearDown() override { EXPECT_EQ(gLiveCodecs.load(), 0) << "an instance was not disposed"; }
};

// Leaves the bytes per packet, frames per packet and bytes per frame at zero, since these are the
// fields the service is expected to fill in.
AudioStreamBasicDescription Described(const char* format, UInt32 channels, UInt32 bits, UInt32 flags)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = 44100;
    d.mFormatID = Code(format);
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = bits;
    d.mFormatFlags = flags;
    return d;
}

} // namespace

TEST_F(FormatInfo, CompleteDescriptions)
{
    // Each row gives an input and the completed fields. 16-bit stereo takes 2 x 2 = 4 bytes per
    // frame with flags 12, but 2 bytes with flags 44, where the added 32 puts each channel in a
    // buffer of its own. 'ima4' packs 64 frames into 34 bytes per channel, so 68 for two. For
    // 'ulaw' and 'alaw', flags 12 and 3 are expected to be cleared, while 10 and 8 stay.
    struct Case {
        AudioStreamBasicDescription in;
        OSStatus status;
        UInt32 bytesPerFrame, bytesPerPacket, framesPerPacket, flags;
    } cases[] = {
        {Described("lpcm", 2, 16, 12), 0, 4, 4, 1, 12},
        {Described("lpcm", 2, 16, 44), 0, 2, 2, 1, 44},
        {Described("lpcm", 2, 12, 12), kAudioFormatUnsupportedDataFormatError, 0, 0, 1, 12},
        {Described("ima4", 2, 0, 0), 0, 0, 68, 64, 0},
        {Described("ulaw", 2, 0, 12), 0, 2, 2, 1, 0},
        {Described("alaw", 1, 0, 3), 0, 1, 1, 1, 0},
        {Described("ulaw", 1, 0, 10), 0, 1, 1, 1, 10}, // as the NeXT readers report it
        {Described("ulaw", 2, 0, 8), 0, 2, 2, 1, 8},
        {Described("alaw", 2, 0, 0), 0, 2, 2, 1, 0},
    };
    for (const Case& k : cases) {
        // The property works in place, with the description as input and output, so each case runs
        // on a copy and the row stays intact for the comparisons.
        AudioStreamBasicDescription d = k.in;
        UInt32 size = sizeof(d);
        EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &d), k.status);
        // After an expected error the remaining columns of the row are not compared.
        if (k.status != 0)
            continue;
        EXPECT_EQ(d.mBytesPerFrame, k.bytesPerFrame) << CodeText(k.in.mFormatID);
        EXPECT_EQ(d.mBytesPerPacket, k.bytesPerPacket);
        EXPECT_EQ(d.mFramesPerPacket, k.framesPerPacket);
        EXPECT_EQ(d.mFormatFlags, k.flags);
    }
    // A codec completes its own format, seeing the cookie.
    AudioStreamBasicDescription d = Described("tstd", 0, 0, 0);
    // Only the length matters, as TestCodec reports it back as the channel count. The description
    // starts with 0 channels, so the 5 below can't be left over from the input.
    const uint8_t cookie[5] = {};
    UInt32 size = sizeof(d);
    // The cookie is passed as the specifier, with its length as the specifier size. The calls
    // above pass none.
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 5, cookie, &size, &d), 0);
    EXPECT_EQ(d.mFramesPerPacket, 4096u);
    EXPECT_EQ(d.mChannelsPerFrame, 5u);
    // No codec and no converter.
    d = Described("none", 2, 0, 0);
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &d),
              kAudioFormatUnsupportedDataFormatError);
}

// What the container readers report for 8-bit companded audio, 'fmti'
// leaves as it is: sox's NeXT mu-law and WAVE mu-law and A-law files.
TEST_F(FormatInfo, CompandedDescriptionsOfTheReadersStand)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    for (const char* kind : {"au -e mu-law", "wav -e mu-law", "wav -e a-law"}) {
        SCOPED_TRACE(kind);
        // The part before the space is the file type: "au -e mu-law" gives "au" and a file ending
        // in ".au". The whole text goes to sox after -t, so the rest of it acts as further
        // options.
        const std::string type(kind, 0, std::string(kind).find(' '));
        TempPath file(("." + type).c_str());
        Shell("sox -n -r 8000 -c 1 -t " + std::string(kind) + " " + file.path + " synth 0.1 sine 400");
        PlURLRef url = PlURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const uint8_t*>(file.path.c_str()), PlIndex(file.path.size()), false);
        // The type hint is 0, so the caller doesn't tell the reader which container to expect.
        AudioFileID f = nullptr;
        ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &f), 0);
        PlRelease(url);
        AudioStreamBasicDescription read{};
        UInt32 size = sizeof read;
        ASSERT_EQ(AudioFileGetProperty(f, kAudioFilePropertyDataFormat, &size, &read), 0);
        AudioFileClose(f);
        // Starts from the reader's finished description and not from a bare format ID, because the
        // test is that completion changes nothing.
        AudioStreamBasicDescription completed = read;
        size = sizeof completed;
        ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &completed), 0);
        // Compares the whole structure, so a change to any field fails, not just one to the flags.
        // The two flag values are printed because they are the likeliest to differ.
        EXPECT_EQ(std::memcmp(&completed, &read, sizeof read), 0) << read.mFormatFlags << " " << completed.mFormatFlags;
    }
}

// A format the name table does not know is named after the converter
// factory that decodes it, else the one that encodes it.
TEST_F(FormatInfo, FormatNamesFromTheConverterFactories)
{
    // 'tste' has no decoder, so its name can only come from the encoder. The channel count and
    // rate in the expected texts are those that Described sets.
    struct Case {
        const char* format;
        OSStatus status;
        const char* name;
    } cases[] = {
        {"tstd", 0, "Test codec, 2 channels, 44100 Hz"},
        {"tste", 0, "Test codec, 2 channels, 44100 Hz"},
        {"none", kAudioFormatUnsupportedDataFormatError, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        AudioStreamBasicDescription d = Described(c.format, 2, 0, 0);
        PlStringRef name = nullptr;
        UInt32 size = sizeof(name);
        // The status is asserted before the string is touched, as the string is read and released
        // for successful rows only.
        ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatName, sizeof(d), &d, &size, &name), c.status);
        if (c.status != 0)
            continue;
        ASSERT_NE(name, nullptr);
        char text[256] = {};
        ASSERT_TRUE(PlStringGetCString(name, text, sizeof text, kPlStringEncodingUTF8));
        EXPECT_STREQ(text, c.name);
        PlRelease(name);
    }
}

TEST_F(FormatInfo, FormatLists)
{
    AudioFormatInfo record{};
    record.mASBD = Described("tstd", 6, 0, 0);
    // Differs from the 44100 that Described sets and from the rates the codec states itself, so a
    // 32000 in the results can only come from this record.
    record.mASBD.mSampleRate = 32000;
    const uint8_t cookie[7] = {};
    record.mMagicCookie = cookie;
    record.mMagicCookieSize = 7;

    // The decoder's three items and the unity codec's three.
    UInt32 size = 0;
    ASSERT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_FormatList, sizeof(record), &record, &size), 0);
    EXPECT_EQ(size, 6 * sizeof(AudioFormatListItem));
    std::vector<AudioFormatListItem> items(6);
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatList, sizeof(record), &record, &size, items.data()), 0);
    ASSERT_EQ(size, 6 * sizeof(AudioFormatListItem));
    // The decoder's items come first, in the codec's own order. Item 3 is the first item of the
    // second codec, with its unspecified rate filled in from the record again.
    EXPECT_EQ(items[0].mASBD.mSampleRate, 32000.0); // defaults filled in
    EXPECT_EQ(items[0].mASBD.mChannelsPerFrame, 6u);
    EXPECT_EQ(items[1].mASBD.mSampleRate, 48000.0);
    EXPECT_EQ(items[2].mASBD.mSampleRate, 7.0);
    EXPECT_EQ(items[3].mASBD.mSampleRate, 32000.0);

    // The best item only, although the codecs' lists are longer.
    AudioFormatListItem best{};
    size = sizeof(best);
    // TestCodec refuses this list when offered room for fewer than three items. Success here
    // therefore means that the service asked with more room than the caller gave and passed on the
    // first item.
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatList, sizeof(record), &record, &size, &best), 0);
    EXPECT_EQ(size, sizeof(best));
    EXPECT_EQ(std::memcmp(&best, &items[0], sizeof(best)), 0);
    // Room for two items is too little for the decoder's list.
    size = 2 * sizeof(AudioFormatListItem);
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatList, sizeof(record), &record, &size, items.data()),
              kAudioFormatBadPropertySizeError);

    // A named codec answers alone.
    AudioFormatInfoWithCodec named{};
    // The larger structure has to begin with the same fields as AudioFormatInfo for this copy to
    // work. The specifier size passed in the calls is that of the larger one.
    std::memcpy(&named, &record, sizeof(record));
    named.mCodec = {Code("acdc"), Code("tstd"), Code("test")};
    size = 0;
    ASSERT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_FormatList, sizeof(named), &named, &size), 0);
    EXPECT_EQ(size, 3 * sizeof(AudioFormatListItem));
    // A manufacturer that nobody registered leaves the named codec unfound. The service must
    // report that and not fall back to the codecs that do handle 'tstd'.
    named.mCodec.mManufacturer = Code("nobo");
    EXPECT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_FormatList, sizeof(named), &named, &size),
              kAudioFormatNoCodecError);

    // Output formats: one item when there is room for one.
    size = sizeof(best);
    // The first output description of TestCodec is the mono one, hence the single channel,
    // although the record asks for 6.
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_OutputFormatList, sizeof(record), &record, &size, &best), 0);
    EXPECT_EQ(size, sizeof(best));
    EXPECT_EQ(best.mASBD.mChannelsPerFrame, 1u);
    size = 0;
    ASSERT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_OutputFormatList, sizeof(record), &record, &size), 0);
    EXPECT_EQ(size, 6 * sizeof(AudioFormatListItem));

    // No codec for the format.
    record.mASBD.mFormatID = Code("none");
    size = sizeof(best);
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatList, sizeof(record), &record, &size, &best),
              kAudioFormatNoCodecError);
    // The size went in as one item, so the zero shows that it is written on failure as well.
    EXPECT_EQ(size, 0u);
    // 'mp4a' with a cookie that is no ES descriptor.
    record.mASBD.mFormatID = Code("mp4a");
    size = sizeof(best);
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatList, sizeof(record), &record, &size, &best),
              kAudioFormatUnknownFormatError);
}

TEST_F(FormatInfo, PlayableVariableAndDirect)
{
    AudioFormatListItem list[2] = {};
    list[0].mASBD.mFormatID = Code("none");
    list[1].mASBD.mFormatID = Code("tstd");
    // The index starts at a value that no list here can produce, so the expected 1 has to have
    // been written by the call.
    UInt32 index = 9, size = 4;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FirstPlayableFormatFromList, sizeof(list), list, &size, &index), 0);
    EXPECT_EQ(index, 1u);
    list[1].mASBD.mFormatID = Code("nope");
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FirstPlayableFormatFromList, sizeof(list), list, &size, &index),
              kAudioFormatUnsupportedDataFormatError);
    // The index is written on failure too: all bits set means that no item is playable.
    EXPECT_EQ(index, 0xFFFFFFFFu);
    list[0].mASBD.mFormatID = Code("lpcm");
    // The specifier size decides how many items are looked at. With the size of one item, the
    // second is not part of the list.
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FirstPlayableFormatFromList, sizeof(list[0]), list, &size,
                                     &index),
              0);
    EXPECT_EQ(index, 0u);

    // The same question is put either with a bare 4-byte format ID or with a 40-byte description,
    // as asDescription selects. The 77 in the last row is the value the answer starts with, so a
    // failing call must leave the answer alone.
    struct Variable {
        const char* format;
        bool asDescription;
        OSStatus status;
        UInt32 answer;
    } variable[] = {{"lpcm", false, 0, 0}, {"ulaw", true, 0, 0}, {"tstd", false, 0, 1}, {"tste", true, 0, 1},
                    {"none", false, kAudioFormatUnsupportedDataFormatError, 77}};
    for (const Variable& v : variable) {
        // Both properties are expected to agree for each format in the table.
        for (UInt32 id : {kAudioFormatProperty_FormatIsVBR, kAudioFormatProperty_FormatIsExternallyFramed}) {
            AudioStreamBasicDescription d = Described(v.format, 2, 0, 0);
            const UInt32 format = Code(v.format);
            UInt32 answer = 77;
            size = 4;
            EXPECT_EQ(AudioFormatGetProperty(id, v.asDescription ? 40 : 4, v.asDescription ? static_cast<const void*>(&d)
                                                                                             : &format,
                                             &size, &answer),
                      v.status)
                << v.format;
            EXPECT_EQ(answer, v.answer) << v.format;
        }
    }

    // 'drct': any AAC kind reaches the 'aac ' decoder, which reads the
    // caller's specifier.
    uint8_t spec[72] = {};
    AudioStreamBasicDescription d = Described("aach", 2, 0, 0);
    std::memcpy(spec, &d, sizeof(d));
    const UInt32 marker = 0xC0FFEE;
    std::memcpy(spec + 40, &marker, 4);
    UInt32 answer = 0;
    size = 4;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_DecoderDirect, 72, spec, &size, &answer), 0);
    EXPECT_EQ(answer, marker);
    d.mFormatID = Code("mp3 ");
    // The specifier holds a copy of the description, so a changed format ID has to be copied in
    // again before the call.
    std::memcpy(spec, &d, sizeof(d));
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_DecoderDirect, 72, spec, &size, &answer),
              kAudioFormatUnsupportedDataFormatError);
    d.mFormatID = Code("nlls");
    std::memcpy(spec, &d, sizeof(d));
    // 'mp3 ' is turned down as an unsupported format, while 'nlls' is answered with a missing
    // codec. Keep the two errors apart when changing the format check.
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_DecoderDirect, 72, spec, &size, &answer),
              kAudioFormatNoCodecError);
}

TEST_F(FormatInfo, CodecAvailability)
{
    // 'tstd' counts one decoder although it is also registered as a unity codec, which appears in
    // neither list. 'alaw' is not registered by this test, so its two codecs come from elsewhere.
    struct Case {
        const char* format;
        UInt32 decoders, encoders;
    } cases[] = {{"tstd", 1, 0}, {"tste", 0, 1}, {"alaw", 1, 1}, {"none", 0, 0}};
    for (const Case& k : cases) {
        const UInt32 format = Code(k.format);
        for (bool decode : {true, false}) {
            const UInt32 listID = decode ? kAudioFormatProperty_Decoders : kAudioFormatProperty_Encoders;
            const UInt32 hasID = decode ? kAudioFormatProperty_HardwareDecoderCapable
                                        : kAudioFormatProperty_HardwareEncoderCapable;
            const UInt32 n = decode ? k.decoders : k.encoders;
            UInt32 size = 0;
            ASSERT_EQ(AudioFormatGetPropertyInfo(listID, 4, &format, &size), 0);
            // A record takes 12 bytes. A format without codecs is no error for the list
            // properties: the call succeeds with a size of zero.
            EXPECT_EQ(size, 12 * n) << k.format;
            CodecClassRecord records[4] = {};
            size = sizeof(records);
            ASSERT_EQ(AudioFormatGetProperty(listID, 4, &format, &size, records), 0);
            ASSERT_EQ(size, 12 * n);
            if (n != 0) {
                EXPECT_EQ(records[0].mSubType, format);
            }
            // The status alone is the answer, so no output buffer is passed. Here a format without
            // codecs does give an error, unlike in the list above.
            EXPECT_EQ(AudioFormatGetProperty(hasID, 4, &format, nullptr, nullptr),
                      n != 0 ? 0 : kAudioFormatUnsupportedDataFormatError);
        }
    }
    // The decodable and encodable formats include the registered codecs.
    for (auto [id, format] : {std::pair<UInt32, const char*>{kAudioFormatProperty_DecodeFormatIDs, "tstd"},
                              {kAudioFormatProperty_EncodeFormatIDs, "tste"}}) {
        UInt32 size = 0;
        ASSERT_EQ(AudioFormatGetPropertyInfo(id, 0, nullptr, &size), 0);
        std::vector<UInt32> ids(size / 4);
        ASSERT_EQ(AudioFormatGetProperty(id, 0, nullptr, &size, ids.data()), 0);
        EXPECT_NE(std::find(ids.begin(), ids.end(), Code(format)), ids.end());
        EXPECT_NE(std::find(ids.begin(), ids.end(), Code("lpcm")), ids.end());
    }
    // Encoder questions: the codec's bit rates; linear PCM's fixed answers.
    const UInt32 tste = Code("tste"), lpcm = Code("lpcm");
    AudioValueRange ranges[4] = {};
    UInt32 size = 0;
    ASSERT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_AvailableEncodeBitRates, 4, &tste, &size), 0);
    EXPECT_EQ(size, 2 * sizeof(AudioValueRange));
    // The size still holds the 32 bytes from the info call, which is the room for both ranges.
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_AvailableEncodeBitRates, 4, &tste, &size, ranges), 0);
    EXPECT_EQ(ranges[1].mMinimum, 128000.0);
    // Room for exactly one range.
    size = 16;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_AvailableEncodeSampleRates, 4, &lpcm, &size, ranges), 0);
    // The element held 64000 from the bit rate call before, so the zero shows that linear PCM's
    // answer was written over it.
    EXPECT_EQ(ranges[0].mMaximum, 0.0);
    AudioStreamBasicDescription pcm = Described("lpcm", 2, 16, 12);
    UInt32 channels = 0;
    size = 4;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_AvailableEncodeNumberChannels, 40, &pcm, &size, &channels), 0);
    // The count started at zero. All bits set is the answer for linear PCM, where a single channel
    // count would not do.
    EXPECT_EQ(channels, 0xFFFFFFFFu);
    const UInt32 none = Code("none");
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_AvailableEncodeBitRates, 4, &none, &size, ranges),
              kAudioFormatUnsupportedDataFormatError);
}
