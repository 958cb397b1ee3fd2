// The encoder components' registration, entries and property table.
#include "ComponentSupport.h"

#include "Utility/LegacyComponentBridge.h"

#include <string>

using namespace aaccomp;

namespace {

// Drives the LC and HE encoder components through the C codec calls, through the older
// parameter-block entries and directly on the C++ objects, checking names, versions, property
// sizes, writes and format lists. Most checks turn a four-letter id into a code, then compare a
// status and, where it matters, the value read back. Each block opens its own codec, so settings
// do not leak between blocks, but the steps inside a block share one codec and depend on their
// order. Calls through the C interface report errors as a status, while calls on the objects throw
// SInt32.
constexpr UInt32 F(const char* s)
{
    return TVX_FOURCC(s[0], s[1], s[2], s[3]);
}

// Gives an empty string when the name cannot be fetched, so the caller's comparison fails with a
// readable message. The copied string belongs to the caller and is released once its text is in
// the local buffer.
std::string NameOf(AudioComponent c)
{
    PlStringRef name = nullptr;
    if (AudioComponentCopyName(c, &name) != 0 || name == nullptr)
        return {};
    char text[64] = {};
    PlStringGetCString(name, text, sizeof(text), kPlStringEncodingUTF8);
    PlRelease(name);
    return text;
}

TEST(AACEncoderComponent, RegisteredEncodersAndEntries)
{
    const struct {
        UInt32 subtype;
        const char* name;
        UInt32 version;
    } rows[] = {{kLC, "MPEG-4 AAC Encoder", 0x10701}, {kHE, "MPEG-4 HE AAC Encoder", 0x10200}};
    for (const auto& row : rows) {
        const AudioComponentDescription desc = {kEncoder, row.subtype, TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
        AudioComponent c = AudioComponentFindNext(nullptr, &desc);
        ASSERT_NE(c, nullptr) << row.name;
        EXPECT_EQ(NameOf(c), row.name);
        UInt32 version = 0;
        EXPECT_EQ(AudioComponentGetVersion(c, &version), 0);
        EXPECT_EQ(version, row.version);
    }
    // The HE component opens over its own encoder object and lists its
    // subtype first among its outputs.
    const AudioComponentDescription he = {kEncoder, kHE, TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
    AudioComponentInstance instance = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &he), &instance), 0);
    AudioStreamBasicDescription first{};
    // The size tells the call how much room there is. With space for a single format the list must
    // be cut to its first entry and still succeed.
    UInt32 firstSize = sizeof(first);
    EXPECT_EQ(AudioCodecGetProperty(instance, TVX_FOURCC('o', 'f', 'm', '#'), &firstSize, &first), 0);
    EXPECT_EQ(first.mFormatID, kHE);
    EXPECT_EQ(AudioComponentInstanceDispose(instance), 0);

    LCCodec codec;
    ASSERT_NE(codec.get(), nullptr);
    EXPECT_EQ(AudioCodecAppendInputBufferList(codec, nullptr, nullptr, nullptr, nullptr), -4);
    EXPECT_EQ(AudioCodecProduceOutputBufferList(codec, nullptr, nullptr, nullptr, nullptr), -4);

    // The older call form reaches the same object.
    ACMP4AACLowComplexityEncoder object(nullptr);
    LegacyParamBlock block;
    block.mWhat = kLegacyVersionSelect;
    // The cast passes the address of the ComponentBase part, which in C++ may differ from the
    // address of the whole object.
    EXPECT_EQ(ACMP4AACLowComplexityEncoderEntry(&block, static_cast<ComponentBase*>(&object)), 0x10701);
    UInt32 value = 0, size = 4;
    block.mWhat = kAudioCodecGetPropertySelect;
    // The slots are plain integers, in the order id, pointer to size, pointer to value. The size
    // must hold 4 beforehand because it is read as the room available.
    block.mParams[0] = F("srcq");
    block.mParams[1] = reinterpret_cast<uintptr_t>(&size);
    block.mParams[2] = reinterpret_cast<uintptr_t>(&value);
    EXPECT_EQ(ACMP4AACLowComplexityEncoderEntry(&block, static_cast<ComponentBase*>(&object)), 0);
    EXPECT_EQ(value, 64u);
    ACMP4AACHighEfficiencyEncoder he2(nullptr, std::make_unique<HEStandInEncoder>());
    block.mWhat = kLegacyVersionSelect;
    EXPECT_EQ(ACMP4AACHighEfficiencyEncoderEntry(&block, static_cast<ComponentBase*>(&he2)), 0x10200);
}

TEST(AACEncoderComponent, PropertySizesAndWritability)
{
    LCCodec codec;
    ASSERT_NE(codec.get(), nullptr);
    UInt32 size = 0;
    Boolean writable = false;
    ASSERT_EQ(AudioCodecGetPropertyInfo(codec, F("aisr"), &size, &writable), 0);
    // Each range is two doubles, 16 bytes, so the division gives the number of entries. The
    // expected list sizes below are built from these counts instead of fixed numbers.
    const UInt32 nr = size / 16;
    ASSERT_EQ(AudioCodecGetPropertyInfo(codec, F("abrt"), &size, &writable), 0);
    const UInt32 nb = size / 16;
    // Without these lower bounds, empty tables would give counts of 0 and the list rows below
    // would pass with sizes of 0.
    EXPECT_GT(nr, 5u);
    EXPECT_GT(nb, 10u);
    const struct {
        const char* id;
        OSStatus status;
        UInt32 size;
        bool writable;
    } rows[] = {
        {"brat", 0, 4, true},      {"acbf", 0, 4, true},        {"vbrq", 0, 4, true},
        {"pakl", 0, 4, true},      {"pakm", 0, 4, true},        {"srcq", 0, 4, true},
        {"absf", 0, 4, true},      {"whrd", kWho, 0, false},    {"code", kWho, 0, false},
        {"cisr", 0, 8, true},      {"cosr", 0, 8, true},        {"icl ", 0, 32, true},
        {"ocl ", 0, 32, false},    {"pakb", 0, 4, false},       {"prim", 0, 8, false},
        {"acs ", 0, 8, true},      {"scdc", 0, 8, true},        {"dgap", 0, 16, true},
        {"aisr", 0, 16 * nr, false}, {"brt#", 0, 4 * nb, false}, {"aicl", 0, 48, false},
        {"cmnc", 0, 4 * 8, false}, {"acfi", 0, 56, false},      {"lnam", 0, 8, false},
        {"lmrc", 0, 4, false},     {"^foo", kWho, 0, false},    {"^qal", 0, 4, true},
        {"zzzz", kWho, 0, false},  {"ifm#", 0, 40 * 2 * nr * 8, false},
    };
    for (const auto& row : rows) {
        // Cleared for every row so that a call that writes nothing cannot pass on the previous
        // row's answer.
        size = 0;
        writable = false;
        EXPECT_EQ(AudioCodecGetPropertyInfo(codec, F(row.id), &size, &writable),
                  row.status)
            << row.id;
        if (row.status == 0) {
            EXPECT_EQ(size, row.size) << row.id;
            EXPECT_EQ(bool(writable), row.writable) << row.id;
        }
    }
}

// One write: the status, then (when given) the value read back.
struct WriteRow {
    const char* id;
    UInt32 value;
    OSStatus status;
    // Wider than the property value so that -1 stays distinct from 0xFFFFFFFF, which is itself an
    // expected reading in one 'vbrq' row.
    SInt64 readBack; // -1: not read
};

// Rows run in order on the same codec, so each one sees what the earlier ones left. A refused row
// that names a read-back value checks that the old value survived.
void RunWrites(AudioCodec codec, const std::vector<WriteRow>& rows, const char* what)
{
    for (const WriteRow& row : rows) {
        const UInt32 id = F(row.id);
        EXPECT_EQ(Set(codec, id, row.value), row.status) << what << ": " << row.id << " = " << row.value;
        if (row.readBack >= 0) {
            EXPECT_EQ(Get<UInt32>(codec, id), UInt32(row.readBack)) << what << ": " << row.id;
        }
    }
}

TEST(AACEncoderComponent, PropertyWritesAndStatuses)
{
    {
        LCCodec codec;
        // 'srcq' goes to the nearest multiple of 32, halves upward, with 96 as the top: 47 gives
        // 32, 48 gives 64, 80 gives 96, and 127 still gives 96. 'pakm' rounds up to a multiple of
        // 8, so 9 gives 16 and 0 stays 0. Refused values such as 'srcq' 128 leave the previous
        // setting.
        RunWrites(codec,
                  {{"srcq", 47, 0, 32},      {"srcq", 48, 0, 64},     {"srcq", 79, 0, 64},  {"srcq", 80, 0, 96},
                   {"srcq", 127, 0, 96},     {"srcq", 128, kDat, 96}, {"pakm", 1, 0, 8},    {"pakm", 8, 0, 8},
                   {"pakm", 9, 0, 16},       {"pakm", 0, 0, 0},       {"absf", 3, kDat, 0}, {"absf", 2, 0, 2},
                   {"dmod", 3, kDat, 0},     {"mdel", 1, 0, 1},       {"oppr", 3, kDat, -1},
                   {"pakb", 1, kNope, -1},   {"ursr", 1, kNope, -1},  {"lmrc", 1, kNope, -1},
                   {"code", 1, kWho, -1},    {"^abc", 1, kWho, -1},   {"ermd", 2, kDat, -1},
                   {"pakf", 960, kDat, 1024}},
                  "LC");
        // 'cosr' as 16.16 and as an integer; 0 clears the request.
        EXPECT_EQ(Set<UInt32>(codec, F("cosr"), 0xAC440000u), 0);
        // 0xAC44 is 44100, here in the upper sixteen bits with a zero fraction.
        EXPECT_EQ(Get<double>(codec, F("cosr")), 44100.0);
        // 'ursr' follows the rate request: 0 while a rate is set, 1 again after 'cosr' is cleared
        // with 0.
        EXPECT_EQ(Get<UInt32>(codec, F("ursr")), 0u);
        EXPECT_EQ(Set<UInt32>(codec, F("cosr"), 44100u), 0);
        EXPECT_EQ(Get<UInt32>(codec, F("cosr")), 44100u);
        EXPECT_EQ(Set<UInt32>(codec, F("cosr"), 44101u), kDat);
        EXPECT_EQ(Set<UInt32>(codec, F("cosr"), 0u), 0);
        EXPECT_EQ(Get<UInt32>(codec, F("ursr")), 1u);
        // Two bytes for a four-byte property is a size error, reported whatever the value.
        EXPECT_EQ(Set<UInt16>(codec, F("srcq"), 1), kSiz);
    }
    {
        // A packet limit forces the variable mode; 'acbf' 1 is refused
        // with it and 3 accepted; 'vbrq' is refused with a limit.
        LCCodec codec;
        RunWrites(codec,
                  {{"pakl", 4000, 0, 4000}, {"acbf", 3, 0, 3}, {"acbf", 1, kDat, 3}, {"acbf", 4, kDat, 3},
                   {"vbrq", 50, kDat, -1}},
                  "limit");
    }
    {
        // 'vbrq' before any 'acbf' selects the variable mode; after 'acbf' 1
        // the value is dropped.
        LCCodec codec;
        // The last write returns 0 although its value is dropped, so only the read-back of
        // 0xFFFFFFFF shows that 70 was not stored.
        RunWrites(codec, {{"vbrq", 90, 0, 90}, {"acbf", 1, 0, 1}, {"vbrq", 70, 0, 0xFFFFFFFFu}}, "vbr");
        EXPECT_EQ(Get<UInt32>(codec, F("acbf")), 1u);
    }
    {
        // 'isra' from an output rate of 32000; 'of4i' for a stereo input
        // lists stereo entries only; 'pakb' for six channels.
        LCCodec codec;
        EXPECT_EQ(Set<UInt32>(codec, F("cosr"), 32000u), 0);
        std::vector<AudioValueRange> isra(32);
        UInt32 size = UInt32(isra.size() * sizeof(AudioValueRange));
        ASSERT_EQ(AudioCodecGetProperty(codec, F("isra"), &size, isra.data()), 0);
        isra.resize(size / sizeof(AudioValueRange));
        // Must stop the test here, since front and back on an empty vector are undefined.
        ASSERT_FALSE(isra.empty());
        EXPECT_EQ(isra.front().mMinimum, 32000.0);
        EXPECT_EQ(isra.back().mMinimum, 48000.0);
        for (const auto& r : isra)
            EXPECT_GE(r.mMinimum, 32000.0);

        UInt32 infoSize = 0;
        Boolean writable = false;
        ASSERT_EQ(AudioCodecGetPropertyInfo(codec, F("of4i"), &infoSize, &writable), 0);
        std::vector<AudioStreamBasicDescription> formats(infoSize / 40);
        // The buffer works both ways: its first element carries the input format in, and the
        // matching output formats come back over it.
        formats[0] = PCM(44100, 2, true);
        // One byte short of a 40-byte format. The refused call must leave the first element
        // intact, because the next call asks with it again.
        size = 39;
        EXPECT_EQ(AudioCodecGetProperty(codec, F("of4i"), &size, formats.data()), kSiz);
        size = infoSize;
        ASSERT_EQ(AudioCodecGetProperty(codec, F("of4i"), &size, formats.data()), 0);
        formats.resize(size / 40);
        ASSERT_FALSE(formats.empty());
        for (const auto& f : formats) {
            EXPECT_EQ(f.mChannelsPerFrame, 2u);
            EXPECT_LE(f.mSampleRate, 44100.0);
            EXPECT_EQ(f.mFormatID, kLC);
        }

        AudioStreamBasicDescription six = AAC(48000, 6);
        ASSERT_EQ(Set(codec, kAudioCodecPropertyCurrentOutputFormat, six), 0);
        // Six channels at 6144 bits each make 36864 bits, which is 4608 bytes.
        EXPECT_EQ(Get<UInt32>(codec, F("pakb")), 4608u);
    }
    {
        // Writes while initialized: '!stt', except '^qal'.
        LCCodec codec;
        ASSERT_EQ(AudioCodecInitialize(codec, nullptr, nullptr, nullptr, 0), 0);
        // 'pakb' answers '!stt' here but kNope on an uninitialized codec, so the state check comes
        // before the read-only check.
        RunWrites(codec,
                  {{"brat", 128000, kStt, -1}, {"^qal", 5, 0, 5}, {"^qal", 200, kDat, 5}, {"pakb", 1, kStt, -1}},
                  "initialized");
        EXPECT_EQ(Get<UInt32>(codec, F("init")), 1u);
    }
}

TEST(AACEncoderComponent, FormatChecksAndLists)
{
    ACMP4AACLowComplexityEncoder lc(nullptr);
    // 44100.4 Hz is accepted as 44100 and kept as given.
    AudioStreamBasicDescription in = PCM(44100.4, 2, false);
    EXPECT_NO_THROW(lc.SetCurrentInputFormat(in));
    EXPECT_EQ(lc.CurrentInputFormat().mSampleRate, 44100.4);
    in.mFramesPerPacket = 0;
    EXPECT_NO_THROW(lc.SetCurrentInputFormat(in));
    EXPECT_EQ(lc.CurrentInputFormat().mFramesPerPacket, 0u);
    // 44000 is refused while 44100.4 passes, so only a small deviation from a listed rate is
    // tolerated.
    EXPECT_THROW(lc.SetCurrentInputFormat(PCM(44000, 2, false)), SInt32);
    EXPECT_NO_THROW(lc.SetCurrentInputFormat(PCM(44100, 3, true)));
    // LC ignores the client's output flags and takes its frames per packet.
    AudioStreamBasicDescription out = AAC(32000, 2, kLC, 0);
    out.mFormatFlags = 7;
    EXPECT_NO_THROW(lc.SetCurrentOutputFormat(out));
    EXPECT_EQ(lc.CurrentOutputFormat().mFormatFlags, 0u);
    EXPECT_EQ(lc.CurrentOutputFormat().mFramesPerPacket, 1024u);

    // HE over the stand-in object: 1024-frame formats only up to 48 kHz;
    // no 3-channel input; output flags must match.
    ACMP4AACHighEfficiencyEncoder he(nullptr, std::make_unique<HEStandInEncoder>());
    EXPECT_EQ(he.CurrentOutputFormat().mFramesPerPacket, 2048u);
    // The two flags expected true also prove that the list holds entries of both packet sizes; an
    // empty list would satisfy the first flag alone.
    bool any1024Above48k = false, has2048At96k = false, has1024At48k = false;
    for (const auto& f : he.OutputFormats()) {
        EXPECT_EQ(f.mFormatID, kHE);
        EXPECT_GE(f.mSampleRate, 16000.0);
        any1024Above48k = any1024Above48k || (f.mFramesPerPacket == 1024 && f.mSampleRate > 48000);
        has2048At96k = has2048At96k || (f.mFramesPerPacket == 2048 && f.mSampleRate == 96000);
        has1024At48k = has1024At48k || (f.mFramesPerPacket == 1024 && f.mSampleRate == 48000);
    }
    EXPECT_FALSE(any1024Above48k);
    EXPECT_TRUE(has2048At96k);
    EXPECT_TRUE(has1024At48k);
    EXPECT_THROW(he.SetCurrentInputFormat(PCM(44100, 3, true)), SInt32);
    AudioStreamBasicDescription heOut = AAC(44100, 2, kHE, 0);
    heOut.mFormatFlags = 1;
    EXPECT_THROW(he.SetCurrentOutputFormat(heOut), SInt32);

    // 'acfl': the HE format and its LC core at half the rate; 'prim' by
    // the rate ratio.
    UInt32 size = 96;
    // Two items of 48 bytes each fill the 96 bytes. The refused output format above must have left
    // the default 44100 Hz in place, as the 22050 Hz core below depends on it.
    AudioFormatListItem items[2] = {};
    he.GetProperty(F("acfl"), size, items);
    EXPECT_EQ(size, 96u);
    EXPECT_EQ(items[0].mASBD.mFormatID, kHE);
    EXPECT_EQ(items[0].mChannelLayoutTag, 0x650002u);
    EXPECT_EQ(items[1].mASBD.mFormatID, kLC);
    EXPECT_EQ(items[1].mASBD.mSampleRate, 22050.0);
    // 1024 frames at 22050 Hz last as long as 2048 at 44100 Hz, so one core packet spans one HE
    // packet.
    EXPECT_EQ(items[1].mASBD.mFramesPerPacket, 1024u);
    EXPECT_THROW(he.SetProperty(F("acfl"), 96, items), SInt32);
    AudioCodecPrimeInfo prime{};
    size = 8;
    he.GetProperty(F("prim"), size, &prime);
    // The core runs at half the output rate, so 482 becomes 241.
    EXPECT_EQ(prime.trailingFrames, 482u / 2);
}

} // namespace
