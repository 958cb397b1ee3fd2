// The AAC decoder components over a fake decoder object that reports the
// frames, channels and added delay a test sets: format lists, properties and
// their edge cases, the cookie walk, format-list items, priming and delay
// cuts, failures, and the output-buffer rules.
#include "AACComponentTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace aaccomponents;

namespace {

// ---- format lists ----

TEST(AACComponentLists, InputAndOutputListsFollowTheLayoutCounts)
{
    // The fake's state is declared before the codecs built over it. Locals are destroyed in
    // reverse order, so it outlives them.
    FakeCoreState s;
    struct Case {
        const char* name;
        std::unique_ptr<ACMP4AACBaseDecoder> codec;
        std::vector<UInt32> counts;
        std::vector<UInt32> frames; // per count, in order
        UInt32 format;
    };
    // Each row holds a move-only unique_ptr. A plain array builds every row in place from its
    // braces, where a vector filled from an initializer list would have to copy the rows.
    Case cases[3] = {
        {"LC", MakeLC(s), {1, 2, 3, 4, 5, 6, 7, 8}, {1024}, kLCFormat},
        {"HE", MakeHE(s), {1, 2, 4, 6, 7, 8}, {2048, 1024}, kHEFormat},
        {"HE V2", MakeV2(s), {1, 2}, {2048}, kV2Format},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UInt32> counts(c.counts.size());
        // The size goes in as the room in bytes, four for each count: 32 for LC, 24 for HE and 8
        // for HE V2.
        UInt32 size = UInt32(4 * counts.size());
        c.codec->GetProperty(kAudioCodecPropertyAvailableChannelCounts, size, counts.data());
        EXPECT_EQ(counts, c.counts);

        const auto& in = c.codec->InputFormats();
        // One input entry stands for each pair of channel count and packet length: 8 x 1 for LC, 6
        // x 2 = 12 for HE and 2 x 1 for HE V2.
        ASSERT_EQ(in.size(), c.counts.size() * c.frames.size());
        const auto& out = c.codec->OutputFormats();
        // Each count has two output entries, float first and 16-bit integer second. LC therefore
        // has 16, the number behind the 40 * 16 bytes announced for the output-formats property in
        // the next test.
        ASSERT_EQ(out.size(), c.counts.size() * 2);
        for (size_t i = 0; i < c.counts.size(); ++i) {
            for (size_t k = 0; k < c.frames.size(); ++k) {
                // The channel count is the outer order and the packet length the inner one. For
                // HE, i = 1 and k = 1 give entry 3, which is 2 channels with 1024 frames. The
                // order matters because a lookup that leaves the packet length open takes the
                // first entry that fits.
                const AudioStreamBasicDescription& e = in[i * c.frames.size() + k];
                EXPECT_EQ(e.mFormatID, c.format);
                EXPECT_EQ(e.mChannelsPerFrame, c.counts[i]);
                EXPECT_EQ(e.mFramesPerPacket, c.frames[k]);
                // A rate of 0 in the list leaves the rate open, so one entry serves all rates.
                // FormatInfoFromCookieOrList matches a 44100 Hz description against such an entry
                // and keeps its 44100.
                EXPECT_EQ(e.mSampleRate, 0);
            }
            const AudioStreamBasicDescription& f = out[2 * i];
            const AudioStreamBasicDescription& n = out[2 * i + 1];
            // Flags 9 are float (1) plus packed (8), and 12 below are signed integer (4) plus
            // packed (8). The big-endian bit (2) is clear in both.
            EXPECT_EQ(f.mFormatFlags, 9u);
            EXPECT_EQ(f.mBitsPerChannel, 32u);
            EXPECT_EQ(f.mBytesPerFrame, 4 * c.counts[i]);
            // Linear PCM has one frame in a packet, so the packet is as large as the frame: 24
            // bytes for six float channels.
            EXPECT_EQ(f.mBytesPerPacket, 4 * c.counts[i]);
            EXPECT_EQ(n.mFormatFlags, 12u);
            EXPECT_EQ(n.mBitsPerChannel, 16u);
            EXPECT_EQ(n.mBytesPerFrame, 2 * c.counts[i]);
            EXPECT_EQ(n.mChannelsPerFrame, c.counts[i]);
        }
    }
}

// ---- properties ----

TEST(AACComponentProperties, SizesAndWritability)
{
    FakeCoreState s;
    auto lc = MakeLC(s);
    auto he = MakeHE(s);
    struct Row {
        UInt32 id;
        UInt32 size; // 0xFFFFFFFF: not answered
        bool writable;
    };
    // There are more layout tags than channel counts, 14 against 8 for LC and 8 against 6 for HE,
    // so the size of a tag list cannot be worked out from the list of counts.
    const UInt32 heTags = 8, lcTags = 14;
    // Several sizes are products: 192 is room for four format-list items of 48 bytes, and 40 * 16
    // is sixteen stream descriptions of 40 bytes. A change to the lists or to one of the
    // structures has to be followed here.
    const Row rows[] = {
        {kACPropertyFormatInfo, 56, false},
        {kAACPropertyFormatList, 192, false},
        {kACPropertyInputLayoutTags, 4 * lcTags, false},
        {kACPropertyOutputLayoutTags, 4 * lcTags, false},
        {kAACPropertyBitRate, 4, false},
        {kACPropertyInputRate, 8, true},
        {kAudioCodecPropertyAvailableChannelCounts, 4 * 8, false},
        {kACPropertyOutputRate, 8, false},
        {kACPropertyInputLayout, 32, true},
        {kACPropertyOutputLayout, 32, true},
        {kAudioCodecPropertyFormatName, 8, false},
        {kAudioCodecPropertyCodecName, 8, false},
        {kAudioCodecPropertyOutputFormatsForInputFormat, 40 * 16, false},
        {kAudioCodecPropertyMaximumPacketByteSize, 4, false},
        {kAudioCodecPropertyRequiresPacketDescription, 4, false},
        {kAudioCodecPropertyPacketFrameSize, 4, true},
        {kAudioCodecPropertyPrimeInfo, 8, true},
        {kAudioCodecPropertyPrimeMethod, 4, false},
        {kACPropertyVariablePackets, 4, false},
        {kAACPropertyADTSToCookie, 32, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(FourCCText(r.id));
        // The start values are chosen to show a missing answer. A size left at 0 fails every row,
        // and a writable left at true fails every read-only row.
        UInt32 size = 0;
        bool writable = true;
        ASSERT_EQ(Call([&] { lc->GetPropertyInfo(r.id, size, writable); }), 0);
        EXPECT_EQ(size, r.size);
        EXPECT_EQ(writable, r.writable);
    }
    UInt32 size = 0;
    bool writable = false;
    EXPECT_EQ(Call([&] { he->GetPropertyInfo(kACPropertyInputLayoutTags, size, writable); }), 0);
    EXPECT_EQ(size, 4 * heTags);
    EXPECT_EQ(Call([&] { he->GetPropertyInfo(kAudioCodecPropertyAvailableChannelCounts, size, writable); }), 0);
    // HE has no 3 and no 5 among its counts, which leaves 1, 2, 4, 6, 7 and 8.
    EXPECT_EQ(size, 4 * 6u);
    // 'm2sd' is the LC decoder's alone.
    EXPECT_EQ(Call([&] { he->GetPropertyInfo(kAACPropertyADTSToCookie, size, writable); }),
              kAudioCodecUnknownPropertyError);
}

// The refusals run first, on decoders that are not initialized. The accepted settings then change
// those same decoders, so the default values have to be read before them.
TEST(AACComponentProperties, ValuesAndRefusals)
{
    FakeCoreState s;
    auto lc = MakeLC(s);
    auto he = MakeHE(s);
    EXPECT_EQ(GetU32(*lc, kAudioCodecPropertyPrimeMethod), 0u);
    EXPECT_EQ(GetU32(*lc, kACPropertyVariablePackets), 1u);
    EXPECT_EQ(GetU32(*lc, kAudioCodecPropertyRequiresPacketDescription), 1u);
    // This is an announced size and not a limit on input: PacketsTakenOneAtATime hands an LC
    // decoder a packet of 3000 bytes and it is taken whole.
    EXPECT_EQ(GetU32(*lc, kAudioCodecPropertyMaximumPacketByteSize), 2048u);
    EXPECT_EQ(GetU32(*lc, kAudioCodecPropertyPacketFrameSize), 1024u);
    // HE lists 2048 ahead of 1024 for each channel count, and the default is the first of the two.
    EXPECT_EQ(GetU32(*he, kAudioCodecPropertyPacketFrameSize), 2048u);

    // Default priming: frames per packet / 16 + 2 x frames per packet.
    EXPECT_EQ(GetPrime(*lc).leadingFrames, 2112u);
    // For HE the sum is 128 + 4096 = 4224, and for LC it is 64 + 2048 = 2112. The decoder's own
    // delay is not part of this value; it is cut in addition when output is produced.
    EXPECT_EQ(GetPrime(*he).leadingFrames, 4224u);
    EXPECT_EQ(GetPrime(*he).trailingFrames, 0u);

    struct Refusal {
        const char* name;
        // This pointer is borrowed. The decoder belongs to lc or he above, which both outlive the
        // table.
        ACMP4AACBaseDecoder* codec;
        UInt32 id;
        std::vector<UInt8> value;
        OSStatus status;
    };
    // The length of the byte vector is later passed as the property size, so choosing u32 or f64
    // also chooses the size: u32 makes the 4-byte 'cisr' and f64 the 8-byte 'pakf'.
    auto u32 = [](UInt32 v) { return Bytes(&v, 4); };
    auto f64 = [](Float64 v) { return Bytes(&v, 8); };
    // The low 16 bits of a layout tag are its channel count, here 4. The tag below says 8, a count
    // LC does list, so its refusal must come from the tag itself and not from the number of
    // channels.
    AACChannelLayout quad{0x006C0004, 0, 0, {}};
    AACChannelLayout unknown{0x00930008, 0, 0, {}};
    // The rows separate the checks from one another. A layout of 11 bytes fails on its size, while
    // 12 bytes, the header without any channel description, pass that check and fail on the tag.
    // 'cosr' gets a value of the right 8 bytes, which leaves only its being read-only as a reason.
    const Refusal refusals[] = {
        {"read-only 'acfi'", lc.get(), kACPropertyFormatInfo, std::vector<UInt8>(56), kAudioCodecIllegalOperationError},
        {"read-only 'cmnc'", lc.get(), kAudioCodecPropertyAvailableChannelCounts, u32(1),
         kAudioCodecIllegalOperationError},
        {"read-only 'cosr'", lc.get(), kACPropertyOutputRate, f64(44100), kAudioCodecIllegalOperationError},
        {"'cisr' of 4 bytes", lc.get(), kACPropertyInputRate, u32(44100), kAudioCodecBadPropertySizeError},
        {"'icl ' of 11 bytes", lc.get(), kACPropertyInputLayout, Bytes(&quad, 11), kAudioCodecBadPropertySizeError},
        {"'icl ' tag not listed", lc.get(), kACPropertyInputLayout, Bytes(&unknown, 12),
         kAudioCodecUnsupportedFormatError},
        {"'ocl ' tag not listed", he.get(), kACPropertyOutputLayout, Bytes(&unknown, 32),
         kAudioCodecUnsupportedFormatError},
        {"'pakf' not listed", lc.get(), kAudioCodecPropertyPacketFrameSize, u32(2048),
         kAudioCodecUnsupportedFormatError},
        {"'pakf' of 8 bytes", he.get(), kAudioCodecPropertyPacketFrameSize, f64(1024), kAudioCodecBadPropertySizeError},
        {"'prim' of 4 bytes", he.get(), kAudioCodecPropertyPrimeInfo, u32(0), kAudioCodecBadPropertySizeError},
        {"unknown", he.get(), TVX_FOURCC('x', 'y', 'z', 'w'), u32(0), kAudioCodecUnknownPropertyError},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // These decoders must stay uninitialized. After Initialize each row would end in the state
        // error checked at the bottom of this test, whatever its own fault.
        EXPECT_EQ(Call([&] { r.codec->SetProperty(r.id, UInt32(r.value.size()), r.value.data()); }), r.status);
    }

    // Accepted settings.
    const Float64 rate = 32000;
    // Setting the input rate moves the output rate with it. The output rate cannot be set by
    // itself, as the 'cosr' row shows, and Initialize refuses two rates that differ.
    ASSERT_EQ(Call([&] { lc->SetProperty(kACPropertyInputRate, 8, &rate); }), 0);
    EXPECT_EQ(lc->CurrentInputFormat().mSampleRate, 32000);
    EXPECT_EQ(lc->CurrentOutputFormat().mSampleRate, 32000);
    ASSERT_EQ(Call([&] { lc->SetProperty(kACPropertyInputLayout, 12, &quad); }), 0);
    // The channel count follows from the tag alone: 0x006C0004 ends in 4, and the 12 bytes passed
    // hold no channel descriptions.
    EXPECT_EQ(lc->CurrentInputFormat().mChannelsPerFrame, 4u);
    AACChannelLayout kept{};
    UInt32 size = 32;
    lc->GetProperty(kACPropertyInputLayout, size, &kept);
    EXPECT_EQ(kept.mChannelLayoutTag, 0x006C0004u);
    // 1024 is the second packet length HE lists. The same call with 2048 on LC is one of the
    // refusals above, since LC lists 1024 alone.
    const UInt32 frames = 1024;
    ASSERT_EQ(Call([&] { he->SetProperty(kAudioCodecPropertyPacketFrameSize, 4, &frames); }), 0);
    EXPECT_EQ(he->CurrentInputFormat().mFramesPerPacket, 1024u);

    // Every setting is refused while initialized, even a well-formed one.
    FakeCoreState s2;
    auto init = MakeLC(s2);
    ASSERT_EQ(Call([&] { init->Initialize(nullptr, nullptr, nullptr, 0); }), 0);
    EXPECT_EQ(Call([&] { init->SetProperty(kACPropertyInputRate, 8, &rate); }), kAudioCodecStateError);
    // The format name is read-only, yet the answer is the state error and not the
    // illegal-operation one, so the state is checked first. The rate merely supplies eight
    // readable bytes.
    EXPECT_EQ(Call([&] { init->SetProperty(kAudioCodecPropertyFormatName, 8, &rate); }), kAudioCodecStateError);
}

// The rows hold keys, not the expected texts. Both sides go through a lookup, GetText on the codec
// and CodecNamesText on the key, so a text that differs from its key does not fail here.
TEST(AACComponentProperties, NamesAreTheCodecNamesTexts)
{
    FakeCoreState s;
    auto lc = MakeLC(s);
    auto he = MakeHE(s);
    auto v2 = MakeV2(s);
    const struct {
        ACMP4AACBaseDecoder* codec;
        UInt32 id;
        const char* key;
    } rows[] = {
        {lc.get(), kAudioCodecPropertyCodecName, "MPEG-4 AAC Decoder"},
        {lc.get(), kAudioCodecPropertyFormatName, "MPEG-4 AAC"},
        {he.get(), kAudioCodecPropertyCodecName, "MPEG-4 HE AAC Decoder"},
        {he.get(), kAudioCodecPropertyFormatName, "MPEG-4 HE AAC"},
        {v2.get(), kAudioCodecPropertyCodecName, "MPEG-4 HE AAC V2 Decoder"},
        {v2.get(), kAudioCodecPropertyFormatName, "MPEG-4 HE AAC V2"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(GetText(*r.codec, r.id), CodecNamesText(r.key));
    }
    EXPECT_EQ(lc->Version(), 0x10701);
    EXPECT_EQ(he->Version(), 0x10200);
    EXPECT_EQ(v2->Version(), 0x10000);
}

// ---- 'acfi' and 'of4i' ----

TEST(AACComponentFormats, FormatInfoFromCookieOrList)
{
    FakeCoreState s;
    auto lc = MakeLC(s);
    auto he = MakeHE(s);
    // The format in the request starts as all zeros, so every field checked after the call was
    // filled in from this cookie.
    const std::vector<UInt8> cookie = EsdsCookie(LCConfig(48000, 2));
    ACFormatInfo info{};
    // The request only points at the cookie bytes, so the vector has to stay alive and unchanged
    // until the call returns.
    info.mCookie = cookie.data();
    info.mCookieSize = UInt32(cookie.size());
    UInt32 size = sizeof(info);
    ASSERT_EQ(Call([&] { lc->GetProperty(kACPropertyFormatInfo, size, &info); }), 0);
    EXPECT_EQ(info.mFormat.mFormatID, kLCFormat);
    EXPECT_EQ(info.mFormat.mSampleRate, 48000);
    EXPECT_EQ(info.mFormat.mChannelsPerFrame, 2u);
    EXPECT_EQ(info.mFormat.mFramesPerPacket, 1024u);

    // Without a cookie the first equivalent input entry fills the fields.
    ACFormatInfo plain{};
    // The packet length is left at 0 and so matches any. Two HE entries fit two channels, and the
    // one with 2048 frames is listed first, which is why 2048 is expected below.
    plain.mFormat.mFormatID = kHEFormat;
    plain.mFormat.mSampleRate = 44100;
    plain.mFormat.mChannelsPerFrame = 2;
    ASSERT_EQ(Call([&] { he->GetProperty(kACPropertyFormatInfo, size, &plain); }), 0);
    EXPECT_EQ(plain.mFormat.mFramesPerPacket, 2048u);
    EXPECT_EQ(plain.mFormat.mSampleRate, 44100);
    ACFormatInfo other{};
    // HE lists only its own format ID as input, so a description with the LC ID finds no entry.
    other.mFormat.mFormatID = kLCFormat;
    EXPECT_EQ(Call([&] { he->GetProperty(kACPropertyFormatInfo, size, &other); }), kAudioCodecUnsupportedFormatError);
    // The property takes 56 bytes. The request itself is the one that succeeded above, which
    // leaves the short size as the only reason to refuse.
    size = 48;
    EXPECT_EQ(Call([&] { he->GetProperty(kACPropertyFormatInfo, size, &plain); }), kAudioCodecBadPropertySizeError);
}

// This property takes its input and gives its answer in the same buffer: the description to look
// up goes in the first element and the answers are written from there on.
TEST(AACComponentFormats, OutputFormatsForAnInput)
{
    FakeCoreState s;
    auto lc = MakeLC(s);
    struct Case {
        UInt32 channels;
        // Each count appears twice, once for float and once for 16-bit integer. These are the
        // pairs Initialize accepts in ChannelRulesWithoutCookie: mono and stereo only to
        // themselves, six channels to two or to six.
        std::vector<UInt32> answered; // channel counts of the answer, in order
    };
    const Case cases[] = {
        {1, {1, 1}},
        {2, {2, 2}},
        {6, {2, 2, 6, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        // Sixteen elements is the full output list, which is the room the property demands however
        // short the answer turns out. The buffer is made anew for each case because the answer
        // overwrites the question.
        std::vector<AudioStreamBasicDescription> buf(16);
        buf[0] = Description(kLCFormat, 32000, c.channels, 1024);
        buf[0].mFormatFlags = 7; // ignored
        UInt32 size = UInt32(40 * buf.size());
        ASSERT_EQ(Call([&] { lc->GetProperty(kAudioCodecPropertyOutputFormatsForInputFormat, size, buf.data()); }), 0);
        // The size comes back as the bytes filled in: 4 x 40 = 160 for six channels, 80 for mono
        // or stereo.
        ASSERT_EQ(size, 40 * c.answered.size());
        for (size_t i = 0; i < c.answered.size(); ++i) {
            EXPECT_EQ(buf[i].mChannelsPerFrame, c.answered[i]);
            // The rate asked about is carried into each answer.
            EXPECT_EQ(buf[i].mSampleRate, 32000);
            EXPECT_EQ(buf[i].mFormatID, kLpcm);
        }
    }
    // The input must be one of the list, so a description without a channel
    // count is refused too.
    std::vector<AudioStreamBasicDescription> buf(16);
    UInt32 size = 40 * 16;
    buf[0] = Description(kLCFormat, 32000, 0, 1024);
    EXPECT_EQ(Call([&] { lc->GetProperty(kAudioCodecPropertyOutputFormatsForInputFormat, size, buf.data()); }),
              kAudioCodecUnsupportedFormatError);
    buf[0] = Description(kHEFormat, 32000, 2, 1024);
    EXPECT_EQ(Call([&] { lc->GetProperty(kAudioCodecPropertyOutputFormatsForInputFormat, size, buf.data()); }),
              kAudioCodecUnsupportedFormatError);
    buf[0] = Description(kLCFormat, 32000, 2, 1024);
    // One byte short of the full list is refused, although the answer for stereo would need only
    // 80 of these 639 bytes.
    size = 40 * 16 - 1;
    EXPECT_EQ(Call([&] { lc->GetProperty(kAudioCodecPropertyOutputFormatsForInputFormat, size, buf.data()); }),
              kAudioCodecBadPropertySizeError);
}

// ---- the cookie walk ----

TEST(AACComponentCookies, AtomRunsAndBareDescriptors)
{
    // All the good cookies wrap these same descriptor bytes, so a single pair of expected values,
    // 44100 Hz and two channels, serves them all.
    const std::vector<UInt8> descriptor = EsdsDescriptor(LCConfig(44100, 2));
    struct Case {
        const char* name;
        std::vector<UInt8> cookie;
        OSStatus status;
    };
    // An atom is a 4-byte size, a 4-byte type and then its payload, and the size counts all three.
    // The zero-size case therefore needs the walk to step over the 8 header bytes to reach the
    // esds; adding the stated size of 0 would never move it. Where frma or mp4a is wrong the
    // cookie fails even though a good esds follows.
    const Case cases[] = {
        {"bare descriptor", descriptor, 0},
        {"esds with version word", Atom("esds", Concat({0, 0, 0, 0}, descriptor)), 0},
        {"esds without version word", Atom("esds", descriptor), 0},
        {"frma, mp4a, esds, end",
         Concat(Concat(Atom("frma", {'m', 'p', '4', 'a'}), Atom("mp4a", {0, 0, 0, 0})),
                Concat(Atom("esds", Concat({0, 0, 0, 0}, descriptor)), {0, 0, 0, 8, 0, 0, 0, 0})),
         0},
        {"zero-size atom skipped", Concat({0, 0, 0, 0, 'a', 'b', 'c', 'd'}, Atom("esds", descriptor)), 0},
        {"other atom skipped", Concat(Atom("wave", {1, 2, 3}), Atom("esds", descriptor)), 0},
        {"frma naming another format", Concat(Atom("frma", {'a', 'l', 'a', 'c'}), Atom("esds", descriptor)),
         kAudioCodecUnsupportedFormatError},
        {"mp4a of 20 bytes", Concat(Atom("mp4a", std::vector<UInt8>(12)), Atom("esds", descriptor)),
         kAudioCodecUnspecifiedError},
        {"mp4a whose word is not 0", Concat(Atom("mp4a", {0, 0, 0, 1}), Atom("esds", descriptor)),
         kAudioCodecUnspecifiedError},
        {"esds header only", Atom("esds", {}), kAudioCodecUnsupportedFormatError},
        {"not a descriptor", std::vector<UInt8>(40, 0x55), kAudioCodecUnsupportedFormatError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh decoder, so a configuration left by an earlier good cookie cannot
        // satisfy the checks of a later one.
        FakeCoreState s;
        auto lc = MakeLC(s);
        EXPECT_EQ(Call([&] { lc->SetMagicCookie(c.cookie.data(), UInt32(c.cookie.size())); }), c.status);
        if (c.status == 0) {
            EXPECT_EQ(lc->DecoderConfig().samplingFrequency.Get(), 44100u);
            EXPECT_EQ(lc->DecoderConfig().channelConfiguration, 2u);
        }
    }
}

// The LC and HE decoders read the same SBR cookie differently. LC takes the core alone, 1024
// frames at 24000 Hz, while HE takes the extended stream, 2048 frames at 48000 Hz. Both describe
// packets of the same duration, since rate and length double together.
TEST(AACComponentCookies, CookieSetsFormatsAndIsReturnedWhole)
{
    struct Case {
        const char* name;
        MP4DecoderConfig config;
        bool he;
        UInt32 inRate, outRate, frames, channels;
    };
    const Case cases[] = {
        {"LC stereo 48k to LC", LCConfig(48000, 2), false, 48000, 48000, 1024, 2},
        {"LC mono 22.05k to LC", LCConfig(22050, 1), false, 22050, 22050, 1024, 1},
        {"HE stereo to LC (core only)", SBRConfig(24000, 48000, 2, false), false, 24000, 24000, 1024, 2},
        {"HE stereo to HE", SBRConfig(24000, 48000, 2, false), true, 48000, 48000, 2048, 2},
        {"HE 5.1 to HE", SBRConfig(22050, 44100, 6, false), true, 44100, 44100, 2048, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCoreState s;
        auto codec = c.he ? MakeHE(s) : MakeLC(s);
        const std::vector<UInt8> cookie = EsdsCookie(c.config);
        ASSERT_EQ(Call([&] { codec->SetMagicCookie(cookie.data(), UInt32(cookie.size())); }), 0);
        EXPECT_EQ(codec->CurrentInputFormat().mSampleRate, c.inRate);
        EXPECT_EQ(codec->CurrentOutputFormat().mSampleRate, c.outRate);
        EXPECT_EQ(codec->CurrentInputFormat().mFramesPerPacket, c.frames);
        EXPECT_EQ(codec->CurrentInputFormat().mChannelsPerFrame, c.channels);
        // A fresh decoder (2 in, 2 out) takes the stream's channel count.
        EXPECT_EQ(codec->CurrentOutputFormat().mChannelsPerFrame, c.channels);
        // A cookie changes the channel count but leaves the output as 32-bit float, so a 5.1
        // stream has frames of 24 bytes.
        EXPECT_EQ(codec->CurrentOutputFormat().mBytesPerFrame, 4 * c.channels);

        // The descriptor comes back as far as it was read (the sync-layer
        // descriptor after the decoder configuration is not read), and its
        // size is announced.
        const std::vector<UInt8> written = EsdsDescriptor(c.config);
        const std::vector<UInt8> descriptor(written.begin(), written.end() - kSLConfigBytes);
        const UInt32 announced = codec->GetMagicCookieByteSize();
        // The announced size is an upper bound. Callers allocate by it and then have to go by the
        // size GetMagicCookie returns.
        EXPECT_GE(announced, descriptor.size());
        // Eight bytes more than announced are offered and filled with a marker, so the check at
        // the end can show that nothing was written past the size returned.
        std::vector<UInt8> back(announced + 8, 0xAB);
        UInt32 size = UInt32(back.size());
        codec->GetMagicCookie(back.data(), size);
        ASSERT_EQ(size, descriptor.size());
        EXPECT_EQ(std::vector<UInt8>(back.begin(), back.begin() + size), descriptor);
        EXPECT_EQ(back[size], 0xAB);
    }
}

// GetMagicCookieByteSize has to cover two cases: a descriptor stored from a cookie, which may be
// longer than a written one, and no cookie at all. Too small an answer would make callers allocate
// a buffer that cuts the descriptor short.
TEST(AACComponentCookies, LongStoredDescriptorIsAnnouncedAndCopiedAsWritten)
{
    // An ES descriptor with a URL is longer than the one the writer would
    // make for its configuration: the size announced covers it, and the
    // size returned is what was copied.
    FakeCoreState s;
    auto lc = MakeLC(s);
    const std::vector<UInt8> written = EsdsDescriptorWithUrl(LCConfig(44100, 2), 40);
    ASSERT_EQ(Call([&] { lc->SetMagicCookie(written.data(), UInt32(written.size())); }), 0);
    const std::vector<UInt8> descriptor(written.begin(), written.end() - kSLConfigBytes);
    // This guards the test itself. If the URL did not make the descriptor longer than the plain
    // one, the size check below would prove nothing about long descriptors.
    ASSERT_GT(descriptor.size(), EsdsDescriptor(LCConfig(44100, 2)).size());
    EXPECT_EQ(lc->GetMagicCookieByteSize(), descriptor.size());
    std::vector<UInt8> back(descriptor.size());
    UInt32 size = UInt32(back.size());
    UInt32 kuki = size;
    // The property route must give the same bytes and size as GetMagicCookie does in the test
    // above.
    ASSERT_EQ(Call([&] { lc->GetProperty(kAudioCodecPropertyMagicCookie, kuki, back.data()); }), 0);
    EXPECT_EQ(kuki, descriptor.size());
    EXPECT_EQ(back, descriptor);
    // Less room: only that much is copied and reported.
    size = 10;
    // Short room is not an error. Only the returned size of 10, set against the announced one,
    // tells the caller that the cookie is incomplete.
    lc->GetMagicCookie(back.data(), size);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(lc->GetMagicCookieByteSize(), descriptor.size());
    // Without a cookie: 1024 announced, nothing returned.
    auto fresh = MakeLC(s);
    // The 1024 is only room to reserve. The call below reports 0 bytes, so a caller must not take
    // the announced size as proof that a cookie exists.
    EXPECT_EQ(fresh->GetMagicCookieByteSize(), 1024u);
    size = 100;
    fresh->GetMagicCookie(back.data(), size);
    EXPECT_EQ(size, 0u);
}

// ---- 'acfl' ----

struct ItemCase {
    const char* name;
    int decoder; // 0 LC, 1 HE, 2 V2
    MP4DecoderConfig config;
    OSStatus status;
    // The order is part of the expectation, because items are compared position by position. The
    // fullest decoding comes first and the plain LC core last.
    std::vector<Item> items;
};

// The same configuration gives different lists on different decoders, and the differences are
// deliberate expectations. For a mono core with parametric stereo, LC offers HE mono as its second
// item, where V2 offers its own format with one channel.
TEST(AACComponentFormatList, ItemsPerDecoderAndConfiguration)
{
    // SBR normally doubles both rate and length: a 22050 Hz core with 1024 frames becomes 44100 Hz
    // with 2048. At a single rate nothing doubles, so HE stays at 1024 frames, and V2 offers just
    // the LC core. Parametric stereo turns the mono core into two channels, and a stereo core that
    // claims it is refused.
    const ItemCase cases[] = {
        {"LC, mono PS", 0, SBRConfig(24000, 48000, 1, true), 0,
         {{kV2Format, 48000, 2048, 2, kStereoTag}, {kHEFormat, 48000, 2048, 1, kMonoTag},
          {kLCFormat, 24000, 1024, 1, kMonoTag}}},
        {"LC, stereo PS", 0, SBRConfig(24000, 48000, 2, true), kAudioCodecUnsupportedFormatError, {}},
        {"LC, stereo SBR", 0, SBRConfig(22050, 44100, 2, false), 0,
         {{kHEFormat, 44100, 2048, 2, kStereoTag}, {kLCFormat, 22050, 1024, 2, kStereoTag}}},
        {"LC, plain", 0, LCConfig(44100, 2), 0, {{kLCFormat, 44100, 1024, 2, kStereoTag}}},
        {"HE, stereo SBR", 1, SBRConfig(22050, 44100, 2, false), 0,
         {{kHEFormat, 44100, 2048, 2, kStereoTag}, {kLCFormat, 22050, 1024, 2, kStereoTag}}},
        {"HE, single-rate SBR", 1, SBRConfig(44100, 44100, 2, false), 0,
         {{kHEFormat, 44100, 1024, 2, kStereoTag}, {kLCFormat, 44100, 1024, 2, kStereoTag}}},
        {"HE, plain LC", 1, LCConfig(44100, 2), kAudioCodecUnsupportedFormatError, {}},
        {"V2, 24k core to 48k", 2, SBRConfig(24000, 48000, 1, true), 0,
         {{kV2Format, 48000, 2048, 2, kStereoTag}, {kV2Format, 48000, 2048, 1, kMonoTag},
          {kLCFormat, 24000, 1024, 1, kMonoTag}}},
        {"V2, single rate", 2, SBRConfig(48000, 48000, 1, true), 0, {{kLCFormat, 48000, 1024, 1, kMonoTag}}},
        {"V2, plain LC", 2, LCConfig(48000, 1), kAudioCodecUnsupportedFormatError, {}},
    };
    for (const ItemCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCoreState s;
        auto codec = c.decoder == 0 ? MakeLC(s) : c.decoder == 1 ? MakeHE(s) : MakeV2(s);
        const std::vector<UInt8> cookie = EsdsCookie(c.config);
        std::vector<Item> items;
        EXPECT_EQ(GetFormatList(*codec, cookie, items), c.status);
        if (c.status != 0)
            continue;
        ASSERT_EQ(items.size(), c.items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(i);
            // Item compares format, rate, frames, channels and layout tag together, so a right
            // format with a wrong tag still fails.
            EXPECT_EQ(items[i], c.items[i]);
        }
    }
}

// The request and the answer share one buffer. The request lies at its start, and the items then
// replace it.
TEST(AACComponentFormatList, EmptyCookieAndShortRoom)
{
    FakeCoreState s;
    auto lc = MakeLC(s);
    // The zeroed buffer reads as a request with a cookie size of 0 and a null pointer. That is
    // answered with an empty list and no error.
    UInt8 buf[256] = {};
    UInt32 size = 192;
    ASSERT_EQ(Call([&] { lc->GetProperty(kAACPropertyFormatList, size, buf); }), 0);
    EXPECT_EQ(size, 0u);
    const std::vector<UInt8> cookie = EsdsCookie(LCConfig(44100, 2));
    AACFormatListRequest request{UInt32(cookie.size()), 0, cookie.data()};
    std::memcpy(buf, &request, sizeof(request));
    // The room must hold four items of 48 bytes, 192 in all, even though this cookie yields just
    // one. One byte less is refused.
    size = 191;
    EXPECT_EQ(Call([&] { lc->GetProperty(kAACPropertyFormatList, size, buf); }), kAudioCodecBadPropertySizeError);
    // A larger room is answered within the 192 bytes.
    std::memset(buf, 0xCD, sizeof(buf));
    // The fill above wiped the request out, so it has to be copied in again before the call.
    std::memcpy(buf, &request, sizeof(request));
    size = sizeof(buf);
    ASSERT_EQ(Call([&] { lc->GetProperty(kAACPropertyFormatList, size, buf); }), 0);
    EXPECT_EQ(size, 48u);
    // Only 48 bytes are reported, yet the last of the 192 bytes has gone from 0xCD to 0: the whole
    // fixed room is cleared, not just the part the items use. Byte 192 is the first one beyond it
    // and keeps its marker.
    EXPECT_EQ(buf[191], 0);
    EXPECT_EQ(buf[192], 0xCD);
}

// ---- initialization ----

TEST(AACComponentInitialize, ChannelRulesWithoutCookie)
{
    struct Case {
        UInt32 in, out;
        OSStatus status;
    };
    // Mono and stereo must come out as they went in. More channels may come out unchanged or mixed
    // down to two, and nothing between: 6 to 4 is refused although 4 is a count LC lists for
    // output.
    const Case cases[] = {
        {1, 1, 0}, {2, 2, 0}, {1, 2, kAudioCodecUnsupportedFormatError}, {2, 1, kAudioCodecUnsupportedFormatError},
        {6, 2, 0}, {6, 6, 0}, {6, 4, kAudioCodecUnsupportedFormatError}, {8, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " to " + std::to_string(c.out));
        FakeCoreState s;
        auto lc = MakeLC(s);
        const AudioStreamBasicDescription in = Description(kLCFormat, 44100, c.in, 1024);
        const AudioStreamBasicDescription out = FloatOutput(44100, c.out);
        EXPECT_EQ(Call([&] { lc->Initialize(&in, &out, nullptr, 0); }), c.status);
        if (c.status == 0) {
            // A successful Initialize configures the core exactly once.
            EXPECT_EQ(s.configures, 1);
            // The expected value goes through the layout tag because an MPEG-4 channel
            // configuration is not always the channel count: 7.1, with eight channels, is
            // configuration 7.
            EXPECT_EQ(s.lastConfig.channelConfiguration, LayoutTagToChannelConfig(FindTag(c.in)));
            // Audio object type 2 is AAC LC in MPEG-4.
            EXPECT_EQ(s.lastConfig.audioObjectType.Get(), 2u);
            EXPECT_EQ(s.lastConfig.samplingFrequency.Get(), 44100u);
        }
    }
    // Rates must agree.
    FakeCoreState s;
    auto lc = MakeLC(s);
    const AudioStreamBasicDescription in = Description(kLCFormat, 44100, 2, 1024);
    const AudioStreamBasicDescription out = FloatOutput(48000, 2);
    EXPECT_EQ(Call([&] { lc->Initialize(&in, &out, nullptr, 0); }), kAudioCodecUnsupportedFormatError);
    // A rate without an MPEG-4 index is refused.
    const AudioStreamBasicDescription odd = Description(kLCFormat, 44000, 2, 1024);
    // The output rate equals the input rate here, so the rule tested just before cannot be the one
    // that refuses it.
    const AudioStreamBasicDescription oddOut = FloatOutput(44000, 2);
    EXPECT_EQ(Call([&] { lc->Initialize(&odd, &oddOut, nullptr, 0); }), kAudioCodecUnsupportedFormatError);
    // A core that refuses the configuration makes Initialize fail.
    FakeCoreState refusing;
    // The core's own status is not passed on. The caller sees an unsupported format whatever
    // number the core returned, and the decoder stays uninitialized.
    refusing.configureStatus = -1;
    auto bad = MakeLC(refusing);
    EXPECT_EQ(Call([&] { bad->Initialize(nullptr, nullptr, nullptr, 0); }), kAudioCodecUnsupportedFormatError);
    EXPECT_FALSE(bad->IsInitialized());
}

// Without a cookie the decoder has to build the core's configuration from its formats. The stream
// formats state the extended rate, so the core gets half of it. Parametric stereo also changes the
// channel count, since two output channels then come from a mono core.
TEST(AACComponentInitialize, DefaultConfigurations)
{
    // HE without a cookie at 44100 Hz: an LC core at 22050 Hz with SBR to
    // 44100 Hz; V2 adds mono with parametric stereo.
    FakeCoreState s;
    auto he = MakeHE(s);
    ASSERT_EQ(Call([&] { he->Initialize(nullptr, nullptr, nullptr, 0); }), 0);
    EXPECT_EQ(s.lastConfig.audioObjectType.Get(), 2u);
    EXPECT_EQ(s.lastConfig.samplingFrequency.Get(), 22050u);
    EXPECT_EQ(s.lastConfig.extensionSamplingFrequency.Get(), 44100u);
    // Object type 5 is SBR. Together with the extension rate it tells the core that the 22050 Hz
    // stream extends to 44100 Hz.
    EXPECT_EQ(s.lastConfig.extensionObjectType.Get(), 5u);
    EXPECT_EQ(s.lastConfig.sbrPresent, 1);
    // The program config element carries a rate of its own, which must be that of the core and not
    // the extended 44100 Hz.
    EXPECT_EQ(s.lastConfig.pce.samplingFrequency.Get(), 22050u);
    // The delay is counted in output frames. PrimingAndDelayCuts adds it to the default priming:
    // 4224 + 962 = 5186 frames cut before the first sound.
    EXPECT_EQ(he->GetDecoderDelayFrames(), 962u);

    FakeCoreState s2;
    auto v2 = MakeV2(s2);
    const AudioStreamBasicDescription in = Description(kV2Format, 48000, 2, 2048);
    const AudioStreamBasicDescription out = FloatOutput(48000, 2);
    ASSERT_EQ(Call([&] { v2->Initialize(&in, &out, nullptr, 0); }), 0);
    // Both formats say two channels, but the core is set up as mono: parametric stereo makes the
    // second channel.
    EXPECT_EQ(s2.lastConfig.channelConfiguration, 1u);
    EXPECT_EQ(s2.lastConfig.psPresent, 1);
    EXPECT_EQ(s2.lastConfig.samplingFrequency.Get(), 24000u);

    // The HE decoder hides parametric stereo from its core; V2 keeps it.
    FakeCoreState s3;
    auto he2 = MakeHE(s3);
    // One cookie goes to both decoders, so the difference in psPresent comes from the decoder and
    // not from the stream.
    const std::vector<UInt8> cookie = EsdsCookie(SBRConfig(24000, 48000, 1, true));
    ASSERT_EQ(Call([&] { he2->Initialize(nullptr, nullptr, cookie.data(), UInt32(cookie.size())); }), 0);
    EXPECT_EQ(s3.lastConfig.psPresent, 0);
    FakeCoreState s4;
    auto v2b = MakeV2(s4);
    ASSERT_EQ(Call([&] { v2b->Initialize(nullptr, nullptr, cookie.data(), UInt32(cookie.size())); }), 0);
    EXPECT_EQ(s4.lastConfig.psPresent, 1);
    // The cookie describes a mono core, yet the V2 input format says 2, because it counts channels
    // after parametric stereo.
    EXPECT_EQ(v2b->CurrentInputFormat().mChannelsPerFrame, 2u);
    EXPECT_EQ(v2b->CurrentOutputFormat().mSampleRate, 48000);
}

// ---- the data path ----

TEST(AACComponentOutput, PrimingAndDelayCuts)
{
    struct Case {
        const char* name;
        int decoder;
        UInt32 frames;     // per packet from the core
        UInt32 addedDelay; // reported by the core each packet
        bool zeroPrime;
        std::vector<UInt32> produced; // per packet
        UInt32 firstFrame;            // of the stream, in the first output
    };
    // For LC, 2112 frames of priming take packets one and two whole, 2048 frames, and 64 of the
    // third, which leaves 960. HE owes 4224 + 962 = 5186, so after 4096 it cuts 1090 and leaves
    // 958. With 100 frames of added delay reported on each of the first three packets the cut
    // grows by 300 to 5486, leaving 658; the fourth packet is no longer cut.
    const Case cases[] = {
        {"LC default priming", 0, 1024, 0, false, {0, 0, 960, 1024}, 2112},
        {"LC 'prim' 0", 0, 1024, 0, true, {1024, 1024}, 0},
        {"HE priming and delay", 1, 2048, 0, false, {0, 0, 958, 2048}, 5186},
        {"HE with added delay", 1, 2048, 100, false, {0, 0, 658, 2048}, 5486},
        {"HE 'prim' 0 keeps the delay", 1, 2048, 0, true, {1086, 2048}, 962},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCoreState s;
        s.frames = c.frames;
        s.addedDelay = c.addedDelay;
        auto codec = c.decoder == 0 ? MakeLC(s) : MakeHE(s);
        if (c.zeroPrime) {
            // The priming has to be set before Initialize, because an initialized decoder refuses
            // every setting. The 962 frames of HE delay are no part of this property and are still
            // cut, so the first packet gives 2048 - 962 = 1086.
            const AudioCodecPrimeInfo none{0, 0};
            ASSERT_EQ(Call([&] { codec->SetProperty(kAudioCodecPropertyPrimeInfo, 8, &none); }), 0);
        }
        ASSERT_EQ(Call([&] { codec->Initialize(nullptr, nullptr, nullptr, 0); }), 0);
        bool first = true;
        for (UInt32 expected : c.produced) {
            Output out;
            const UInt32 status = DecodeOne(*codec, out);
            // Status 2 means output was produced and 4 that more input is needed. A packet cut
            // away entirely is no error: it gives 0 frames and asks for the next one.
            EXPECT_EQ(status, expected != 0 ? 2u : 4u);
            ASSERT_EQ(out.frames, expected);
            if (expected != 0) {
                // The expected samples are frame numbers of the stream, so the first value shows
                // directly how much was cut: 2112 after the default LC priming.
                EXPECT_EQ(out.samples[0], float(first ? c.firstFrame : out.samples[0]));
                first = false;
                // Frames stay consecutive.
                EXPECT_EQ(out.samples[2 * (expected - 1)], out.samples[0] + float(expected - 1));
            }
        }
    }
}

// No input is appended in this test. The HE decoder still gives out its delay as silence, 962
// frames, the first time it is asked, and then reports that it needs input until Reset makes the
// silence due again.
TEST(AACComponentOutput, DelaySilenceOncePerInitializeOrReset)
{
    FakeCoreState s;
    auto he = MakeHE(s);
    ASSERT_EQ(Call([&] { he->Initialize(nullptr, nullptr, nullptr, 0); }), 0);
    std::vector<float> buf(2 * 4096, 1.0f);
    struct Step {
        bool reset;
        UInt32 status, packets, frames;
    };
    const Step steps[] = {{false, 2, 1, 962}, {false, 4, 0, 0}, {false, 4, 0, 0}, {true, 2, 1, 962}, {false, 4, 0, 0}};
    for (const Step& st : steps) {
        if (st.reset)
            he->Reset();
        // Refilling with ones lets the checks tell written zeros from untouched memory, both
        // inside the silence and at the first sample after it.
        std::fill(buf.begin(), buf.end(), 1.0f);
        // Both values are room on the way in and results on the way out. A step that produces
        // nothing sets them to 0, so they must be given anew for the next one.
        UInt32 bytes = UInt32(buf.size() * 4), packets = 1;
        EXPECT_EQ(he->ProduceOutputPackets(buf.data(), bytes, packets, nullptr), st.status);
        EXPECT_EQ(packets, st.packets);
        // A stereo float frame takes 8 bytes, so 962 frames of silence are 7696 bytes.
        EXPECT_EQ(bytes, st.frames * 8);
        for (UInt32 i = 0; i < 2 * st.frames; ++i)
            ASSERT_EQ(buf[i], 0.0f);
        EXPECT_EQ(buf[2 * st.frames], 1.0f);
    }
    // LC has no delay: status 4 at once.
    FakeCoreState s2;
    auto lc = MakeLC(s2);
    ASSERT_EQ(Call([&] { lc->Initialize(nullptr, nullptr, nullptr, 0); }), 0);
    UInt32 bytes = UInt32(buf.size() * 4), packets = 1;
    EXPECT_EQ(lc->ProduceOutputPackets(buf.data(), bytes, packets, nullptr), 4u);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(packets, 0u);
}

// The silence is cut to the whole frames that fit, so a buffer smaller than the delay must not be
// overrun.
TEST(AACComponentOutput, DelaySilenceStaysInsideSmallBuffers)
{
    // 100 frames of room: 100 frames of silence, the bytes after untouched.
    FakeCoreState s;
    auto he = MakeHE(s);
    ASSERT_EQ(Call([&] { he->Initialize(nullptr, nullptr, nullptr, 0); }), 0);
    std::vector<float> buf(2 * 200, 1.0f);
    // The 806 bytes hold 100 stereo float frames of 8 bytes and 6 bytes that cannot make another.
    // Those 6 reach into samples 200 and 201, which is why both are checked to be untouched.
    UInt32 bytes = 2 * 100 * 4 + 6, packets = 1;
    EXPECT_EQ(he->ProduceOutputPackets(buf.data(), bytes, packets, nullptr), 2u);
    EXPECT_EQ(bytes, 800u);
    EXPECT_EQ(buf[199], 0.0f);
    EXPECT_EQ(buf[200], 1.0f);
    EXPECT_EQ(buf[201], 1.0f);
}

// A core failure resets the core; the priming still owed is cut from the
// packets that follow (a refused packet while priming), and once the priming
// is done, nothing is cut again.
TEST(AACComponentOutput, CoreFailureResetsWithoutPrimingCut)
{
    // The counters in this state show what the decoder does to its core: resets counts both those
    // made after a failure and those from a caller's Reset.
    FakeCoreState s;
    auto lc = MakeLC(s);
    ASSERT_EQ(Call([&] { lc->Initialize(nullptr, nullptr, nullptr, 0); }), 0);
    Output out;
    EXPECT_EQ(DecodeOne(*lc, out), 4u); // priming: 1024 of 2112 cut
    // A packet the core refuses gives status 1 and no frames. It also does not pay off any
    // priming: 1088 frames were owed before it, and the next two packets cut 1024 and 64 of them.
    EXPECT_EQ(DecodeOne(*lc, out, true), 1u);
    EXPECT_EQ(out.frames, 0u);
    EXPECT_EQ(s.resets, 1);
    // The refused packet is dropped, not held for another try. If it stayed, the next packet could
    // not be appended.
    EXPECT_EQ(lc->GetUsedInputBufferByteSize(), 0u);
    // The rest of the priming is cut from the packets after it.
    EXPECT_EQ(DecodeOne(*lc, out), 4u);
    EXPECT_EQ(DecodeOne(*lc, out), 2u);
    EXPECT_EQ(out.frames, 960u);
    // A failure after the priming: the next good packet comes out whole.
    EXPECT_EQ(DecodeOne(*lc, out, true), 1u);
    // The decoder resets its core again here, but unlike a caller's Reset this does not make the
    // priming due again.
    EXPECT_EQ(s.resets, 2);
    EXPECT_EQ(DecodeOne(*lc, out), 2u);
    EXPECT_EQ(out.frames, 1024u);
    // A user's Reset cuts the priming again.
    lc->Reset();
    EXPECT_EQ(s.resets, 3);
    EXPECT_EQ(DecodeOne(*lc, out), 4u);
    EXPECT_EQ(DecodeOne(*lc, out), 4u);
    EXPECT_EQ(DecodeOne(*lc, out), 2u);
    EXPECT_EQ(out.frames, 960u);
}

// Output that cannot be delivered must leave things as they were: a buffer list out of range is
// refused with its data and sizes untouched, and a packet without room stays held and undecoded.
TEST(AACComponentOutput, BufferListRules)
{
    FakeCoreState s;
    auto lc = MakeLC(s);
    ASSERT_EQ(Call([&] { lc->Initialize(nullptr, nullptr, nullptr, 0); }), 0);

    // Thirteen buffers are refused before anything is written.
    std::vector<UInt8> list(sizeof(AudioBufferList) + 12 * sizeof(AudioBuffer));
    // AudioBufferList declares one buffer in itself, so the storage above adds twelve more to make
    // thirteen.
    auto* bl = reinterpret_cast<AudioBufferList*>(list.data());
    std::vector<std::vector<float>> data(13, std::vector<float>(2048, 1.0f));
    bl->mNumberBuffers = 13;
    for (UInt32 i = 0; i < 13; ++i)
        bl->mBuffers[i] = {1, 8192, data[i].data()};
    UInt32 packets = 1;
    EXPECT_EQ(Call([&] { lc->ProduceOutputBufferList(bl, packets, nullptr); }), kTvxParamErr);
    for (const auto& d : data)
        EXPECT_EQ(d[0], 1.0f);
    // The byte sizes in the list are outputs too, so a refused call must leave them as the caller
    // set them.
    EXPECT_EQ(bl->mBuffers[0].mDataByteSize, 8192u);
    bl->mNumberBuffers = 0;
    EXPECT_EQ(Call([&] { lc->ProduceOutputBufferList(bl, packets, nullptr); }), kTvxParamErr);
    EXPECT_EQ(Call([&] { lc->ProduceOutputBufferList(nullptr, packets, nullptr); }), kTvxParamErr);

    // Too little room for a packet: it stays held.
    const AudioCodecPrimeInfo none{0, 0};
    FakeCoreState s2;
    auto lc2 = MakeLC(s2);
    // With no priming the first packet gives output. Otherwise the status 4 expected below could
    // come from priming and would say nothing about the room.
    lc2->SetProperty(kAudioCodecPropertyPrimeInfo, 8, &none);
    ASSERT_EQ(Call([&] { lc2->Initialize(nullptr, nullptr, nullptr, 0); }), 0);
    AppendPacket(*lc2, false);
    std::vector<float> out(2048);
    // This is one stereo float frame short of a packet: 8184 bytes against the 8192 it needs.
    UInt32 bytes = 1023 * 8;
    packets = 1;
    // Status 4 comes back although a packet is held, so here it stands for too little room. A
    // caller that answers it with more input gets nowhere; it has to offer a larger buffer.
    EXPECT_EQ(lc2->ProduceOutputPackets(out.data(), bytes, packets, nullptr), 4u);
    EXPECT_EQ(bytes, 0u);
    // The room is checked before the core is called. Decoding first would use the packet up with
    // nowhere to put its frames.
    EXPECT_EQ(s2.decodes, 0);
    bytes = 1024 * 8;
    packets = 1;
    // No packet was appended in between: this output comes from the one held since the call that
    // failed for room.
    EXPECT_EQ(lc2->ProduceOutputPackets(out.data(), bytes, packets, nullptr), 2u);
    EXPECT_EQ(bytes, 1024u * 8);

    // Not initialized.
    FakeCoreState s3;
    auto idle = MakeLC(s3);
    EXPECT_EQ(Call([&] { idle->ProduceOutputPackets(out.data(), bytes, packets, nullptr); }), kAudioCodecStateError);
}

// The decoder holds one packet at a time. AppendInputData reports how many descriptions and bytes
// it took, and the caller offers the rest again once the held packet has been decoded.
TEST(AACComponentInput, PacketsTakenOneAtATime)
{
    FakeCoreState s;
    auto lc = MakeLC(s);
    ASSERT_EQ(Call([&] { lc->Initialize(nullptr, nullptr, nullptr, 0); }), 0);
    std::vector<UInt8> bytes(600, 1);
    // Empty descriptions before the first packet are consumed with it.
    const AudioStreamPacketDescription d[] = {{0, 0, 0}, {0, 0, 0}, {10, 0, 200}, {210, 0, 300}};
    UInt32 size = 600, packets = 4;
    ASSERT_EQ(Call([&] { lc->AppendInputData(bytes.data(), size, packets, d); }), 0);
    // Three descriptions are used up, the two empty ones and the first with data; the fourth is
    // left for later.
    EXPECT_EQ(packets, 3u);
    // The bytes taken run from the start of the buffer to the end of the packet, 10 + 200. Only
    // the packet's 200 are stored, as the next check shows.
    EXPECT_EQ(size, 210u);
    EXPECT_EQ(lc->GetUsedInputBufferByteSize(), 200u);
    // A packet is held: nothing more is taken.
    size = 390;
    packets = 1;
    // The held packet ends the call before the description is checked: offset 210 plus 300 bytes
    // is 510, past the 390 offered, and the result is still zero taken and no error.
    ASSERT_EQ(Call([&] { lc->AppendInputData(bytes.data() + 210, size, packets, d + 3); }), 0);
    EXPECT_EQ(packets, 0u);
    EXPECT_EQ(size, 0u);

    struct Bad {
        const char* name;
        AudioStreamPacketDescription d;
        UInt32 offered;
        OSStatus status;
    };
    // Each row defeats a simpler range check. The packet at -4 ends at byte 96, so a test of its
    // end alone would pass it. For the huge offset, adding the 100 bytes would overflow 64 bits,
    // so the check cannot rely on that sum.
    const Bad bad[] = {
        {"beyond the bytes", {500, 0, 200}, 600, kAudioCodecNotEnoughBufferSpaceError},
        {"negative offset", {-4, 0, 100}, 600, kAudioCodecNotEnoughBufferSpaceError},
        {"huge offset", {INT64_MAX - 10, 0, 100}, 600, kAudioCodecNotEnoughBufferSpaceError},
    };
    std::vector<UInt8> big(4096);
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        FakeCoreState fs;
        auto c = MakeLC(fs);
        ASSERT_EQ(Call([&] { c->Initialize(nullptr, nullptr, nullptr, 0); }), 0);
        // The memory behind the pointer is 4096 bytes but only 600 are offered, so the refusal
        // depends on the offered size and a missed check would still read valid memory.
        UInt32 n = b.offered, p = 1;
        EXPECT_EQ(Call([&] { c->AppendInputData(big.data(), n, p, &b.d); }), b.status);
        // After a refusal nothing is held, so a good packet can still be appended.
        EXPECT_EQ(c->GetUsedInputBufferByteSize(), 0u);
    }
    // A packet larger than the input buffer's size is taken whole: streams
    // hold packets past what an encoder may write.
    {
        FakeCoreState fs;
        auto c = MakeLC(fs);
        ASSERT_EQ(Call([&] { c->Initialize(nullptr, nullptr, nullptr, 0); }), 0);
        const AudioStreamPacketDescription large{0, 0, 3000};
        UInt32 n = 4096, p = 1;
        EXPECT_EQ(Call([&] { c->AppendInputData(big.data(), n, p, &large); }), 0);
        EXPECT_EQ(n, 3000u);
        EXPECT_EQ(c->GetUsedInputBufferByteSize(), 3000u);
    }
    FakeCoreState fs;
    auto c = MakeLC(fs);
    UInt32 n = 10, p = 1;
    EXPECT_EQ(Call([&] { c->AppendInputData(big.data(), n, p, d); }), kAudioCodecStateError);
    ASSERT_EQ(Call([&] { c->Initialize(nullptr, nullptr, nullptr, 0); }), 0);
    // The null checks need an initialized decoder, since the call just before Initialize gave the
    // state error instead.
    EXPECT_EQ(Call([&] { c->AppendInputData(nullptr, n, p, d); }), kTvxParamErr);
    EXPECT_EQ(Call([&] { c->AppendInputData(big.data(), n, p, nullptr); }), kTvxParamErr);
}

// ---- 'm2sd' ----

TEST(AACComponentADTS, FrameToCookie)
{
    // The same frame is used three ways: with a byte too many it is refused, as it stands it gives
    // a cookie, and that cookie then sets up a second decoder.
    const std::vector<UInt8> frame = AdtsSilentMonoFrame(44100);
    FakeCoreState s;
    auto lc = MakeLC(s);
    // One byte more than the header says.
    std::vector<UInt8> longer = frame;
    longer.push_back(0);
    std::vector<UInt8> cookie(256, 0xEE);
    // The request carries pointers to both the frame and the cookie buffer, so the two vectors
    // must stay alive and unmoved during the call. mCookieRoom is the room going in and the
    // cookie's size coming out.
    AACADTSCookieRequest r{UInt32(longer.size()), 0, longer.data(), UInt32(cookie.size()), 0, cookie.data()};
    UInt32 size = sizeof(r);
    EXPECT_EQ(Call([&] { lc->GetProperty(kAACPropertyADTSToCookie, size, &r); }), kAudioCodecUnsupportedFormatError);
    size = 31;
    EXPECT_EQ(Call([&] { lc->GetProperty(kAACPropertyADTSToCookie, size, &r); }), kAudioCodecBadPropertySizeError);
    // Not ADTS at all.
    std::vector<UInt8> junk(20, 0x12);
    // An ADTS frame starts with twelve set bits, which bytes of 0x12 do not have.
    r = {UInt32(junk.size()), 0, junk.data(), 0, 0, cookie.data()};
    size = sizeof(r);
    EXPECT_EQ(Call([&] { lc->GetProperty(kAACPropertyADTSToCookie, size, &r); }), kAudioCodecUnsupportedFormatError);

    // No room: the size needed, nothing written; then the cookie.
    r = {UInt32(frame.size()), 0, frame.data(), 0, 0, cookie.data()};
    ASSERT_EQ(Call([&] { lc->GetProperty(kAACPropertyADTSToCookie, size, &r); }), 0);
    // Asking with a room of 0 succeeds and replaces mCookieRoom with the size needed. The field
    // must then be set to the real room before the second call.
    const UInt32 needed = r.mCookieRoom;
    EXPECT_GT(needed, 20u);
    EXPECT_EQ(cookie[0], 0xEE);
    r.mCookieRoom = needed;
    ASSERT_EQ(Call([&] { lc->GetProperty(kAACPropertyADTSToCookie, size, &r); }), 0);
    EXPECT_EQ(r.mCookieRoom, needed);
    EXPECT_EQ(cookie[0], 3); // the ES descriptor tag
    // The room given was exactly the size needed, so the next byte must still hold its marker.
    EXPECT_EQ(cookie[needed], 0xEE);

    // The cookie configures a decoder for the frame's stream.
    FakeCoreState s2;
    auto other = MakeLC(s2);
    // This closes the circle: the bytes written from an ADTS header must be accepted by the same
    // cookie walk that reads esds descriptors.
    ASSERT_EQ(Call([&] { other->Initialize(nullptr, nullptr, cookie.data(), needed); }), 0);
    EXPECT_EQ(s2.lastConfig.samplingFrequency.Get(), 44100u);
    EXPECT_EQ(s2.lastConfig.channelConfiguration, 1u);
    EXPECT_EQ(s2.lastConfig.audioObjectType.Get(), 2u);
    EXPECT_EQ(other->CurrentOutputFormat().mChannelsPerFrame, 1u);
}

// The frame is a silent mono one whose header is altered to say configuration 0. Its payload is
// unchanged and starts with a channel's data, so there is no program config element to take the
// layout from and no cookie can be made.
TEST(AACComponentADTS, ProgramConfigElementMustLead)
{
    // Channel configuration 0: the payload must start with a program config
    // element.
    FakeCoreState s;
    auto lc = MakeLC(s);
    std::vector<UInt8> frame = AdtsSilentMonoFrame(44100);
    frame[2] &= ~0x01; // channel configuration bits 0..: clear the top bit
    // The 3-bit channel configuration spans two bytes: its top bit is the lowest of byte 2 and the
    // other two are the highest of byte 3. For mono, 001, the set bit is in byte 3. The mask keeps
    // the six bits below, which include the start of the frame length, so the length still
    // matches.
    frame[3] &= 0x3F;
    UInt8 cookie[256];
    // With 256 bytes of room for the cookie, lack of space cannot be the reason for the refusal.
    AACADTSCookieRequest r{UInt32(frame.size()), 0, frame.data(), sizeof(cookie), 0, cookie};
    UInt32 size = sizeof(r);
    EXPECT_EQ(Call([&] { lc->GetProperty(kAACPropertyADTSToCookie, size, &r); }), kAudioCodecUnsupportedFormatError);
}

} // namespace
