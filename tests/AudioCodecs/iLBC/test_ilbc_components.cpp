// The iLBC decoder and encoder components through the AudioCodec calls:
// priming, reset, cookies, formats, properties, settings, the end-of-stream
// zero fill, and the shared table sets they hold.
#include "AudioCodecs/Codecs/iLBC/ACILBCCodec.h"
#include "AudioCodecs/KitCodecSupport.h"
#include "ILBCTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kittest;

namespace {

constexpr UInt32 kILBC = TVX_FOURCC('i', 'l', 'b', 'c');
constexpr OSType kDecType = TVX_FOURCC('a', 'd', 'e', 'c');
constexpr OSType kEncType = TVX_FOURCC('a', 'e', 'n', 'c');
constexpr OSStatus kStt = kAudioCodecStateError;
constexpr OSStatus kDat = kAudioCodecUnsupportedFormatError;
constexpr OSStatus kSiz = kAudioCodecBadPropertySizeError;
constexpr OSStatus kNope = kAudioCodecIllegalOperationError;
constexpr OSStatus kBuf = kAudioCodecNotEnoughBufferSpaceError;
constexpr UInt32 kPrim = TVX_FOURCC('p', 'r', 'i', 'm');

AudioStreamBasicDescription ILBCFormat(UInt32 bytes, UInt32 frames)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = 8000;
    d.mFormatID = kILBC;
    d.mBytesPerPacket = bytes;
    d.mFramesPerPacket = frames;
    d.mChannelsPerFrame = 1;
    return d;
}

Bytes Cookie(UInt32 frames)
{
    Bytes c;
    PutBE32(c, frames);
    PutBE32(c, 0);
    return c;
}

// Packets of the encoder core for count frames of a tone.
std::vector<Bytes> TonePackets(unsigned mode, unsigned count)
{
    auto enc = CreateILBCEncoderCore(mode);
    const uint32_t B = enc->FrameLength();
    std::vector<Bytes> out;
    std::vector<float> frame(B);
    for (unsigned f = 0; f < count; ++f) {
        for (uint32_t i = 0; i < B; ++i)
            frame[i] = 4000.0f * std::sin(0.05f * float(f * B + i));
        Bytes p(enc->PacketBytes());
        ILBCEncodeFrame(*enc, p.data(), frame.data());
        out.push_back(p);
    }
    return out;
}

UInt32 FramesOf(AudioCodec codec, const Bytes& packet, UInt32 room = 2 * 240, UInt32* status = nullptr)
{
    const Appended a = Append(codec, packet.data(), UInt32(packet.size()), 1);
    EXPECT_EQ(a.result, 0);
    const Produced p = ProduceOnce(codec, 1, room);
    EXPECT_EQ(p.result, 0);
    if (status != nullptr)
        *status = p.status;
    return p.packets;
}

} // namespace

TEST(ILBCDecoderComponent, PrimingDropsTheEnhancerDelay)
{
    struct Case {
        unsigned mode;
        bool setPrime;
        UInt32 prime[2];
        UInt32 first, second, third;
    };
    const Case cases[] = {
        {20, false, {0, 0}, 120, 160, 160}, {30, false, {0, 0}, 160, 240, 240},
        {20, true, {0, 0}, 160, 160, 160},  {20, true, {200, 0}, 0, 120, 160},
    };
    for (const Case& c : cases) {
        Codec codec(kDecType, kILBC);
        ASSERT_NE(codec, nullptr);
        if (c.setPrime) {
            ASSERT_EQ(AudioCodecSetProperty(codec, kPrim, 8, c.prime), 0);
        }
        const Bytes cookie = Cookie(c.mode == 20 ? 160 : 240);
        ASSERT_EQ(AudioCodecInitialize(codec, nullptr, nullptr, cookie.data(), 8), 0);
        const std::vector<Bytes> packets = TonePackets(c.mode, 3);
        UInt32 status = 0;
        EXPECT_EQ(FramesOf(codec, packets[0], 480, &status), c.first);
        EXPECT_EQ(status, c.first == 0 ? 4u : 2u);
        EXPECT_EQ(FramesOf(codec, packets[1]), c.second);
        EXPECT_EQ(FramesOf(codec, packets[2]), c.third);
    }
    // Reset cancels the remaining drop and keeps the signal state.
    Codec codec(kDecType, kILBC);
    ASSERT_EQ(AudioCodecInitialize(codec, nullptr, nullptr, nullptr, 0), 0);
    ASSERT_EQ(AudioCodecReset(codec), 0);
    EXPECT_EQ(FramesOf(codec, TonePackets(20, 1)[0]), 160u);
}

TEST(ILBCDecoderComponent, AppendProduceAndFormats)
{
    Codec codec(kDecType, kILBC);
    EXPECT_EQ(Get<UInt32>(codec, TVX_FOURCC('p', 'a', 'k', 'b')), 38u);
    ASSERT_EQ(AudioCodecInitialize(codec, nullptr, nullptr, nullptr, 0), 0);
    const std::vector<Bytes> packets = TonePackets(20, 3);
    Bytes big = packets[0];
    big.resize(100, 0);
    Appended a = Append(codec, big.data(), 100, 2);
    EXPECT_EQ(a.bytes, 38u);
    EXPECT_EQ(a.packets, 1u);
    a = Append(codec, big.data(), 100, 2);
    EXPECT_EQ(a.bytes, 0u);
    EXPECT_EQ(a.packets, 0u);
    Produced p = ProduceOnce(codec, 1, 318);
    EXPECT_EQ(p.status, 4u);
    EXPECT_EQ(p.packets, 0u);
    EXPECT_EQ(Get<UInt32>(codec, kAudioCodecPropertyUsedInputBufferSize), 38u);
    p = ProduceOnce(codec, 1, 320);
    EXPECT_EQ(p.status, 2u);
    EXPECT_EQ(p.packets, 120u);
    EXPECT_EQ(AudioCodecSetProperty(codec, kPrim, 8, "\0\0\0\0\0\0\0"), kStt);

    // The cookie wins over the input description.
    Codec second(kDecType, kILBC);
    const AudioStreamBasicDescription in20 = ILBCFormat(38, 160);
    const Bytes cookie = Cookie(240);
    ASSERT_EQ(AudioCodecInitialize(second, &in20, nullptr, cookie.data(), 8), 0);
    EXPECT_EQ(Get<UInt32>(second, TVX_FOURCC('p', 'a', 'k', 'f')), 240u);
    EXPECT_EQ(Get<UInt32>(second, TVX_FOURCC('b', 'r', 'a', 't')), 13333u);

    Codec third(kDecType, kILBC);
    const AudioStreamBasicDescription bytesOnly = ILBCFormat(50, 0);
    EXPECT_EQ(adpcmtest::SetFormat(third, kAudioCodecPropertyCurrentInputFormat, bytesOnly), 0);
    EXPECT_EQ(Get<UInt32>(third, TVX_FOURCC('p', 'a', 'k', 'f')), 240u);
    const AudioStreamBasicDescription mismatch = ILBCFormat(38, 240);
    EXPECT_EQ(adpcmtest::SetFormat(third, kAudioCodecPropertyCurrentInputFormat, mismatch), kDat);
    const Bytes bad = Cookie(161);
    EXPECT_EQ(AudioCodecInitialize(third, nullptr, nullptr, bad.data(), 8), kDat);
    EXPECT_EQ(AudioCodecInitialize(third, nullptr, nullptr, bad.data(), 4), kSiz);
}

TEST(ILBCComponents, SharedProperties)
{
    for (OSType type : {kDecType, kEncType}) {
        Codec codec(type, kILBC);
        ASSERT_NE(codec, nullptr);
        UInt32 rate32 = 0, size = 4;
        EXPECT_EQ(AudioCodecGetProperty(codec, TVX_FOURCC('c', 'i', 's', 'r'), &size, &rate32), 0);
        EXPECT_EQ(rate32, 8000u);
        double rate64 = 0;
        size = 8;
        EXPECT_EQ(AudioCodecGetProperty(codec, TVX_FOURCC('c', 'i', 's', 'r'), &size, &rate64), 0);
        EXPECT_EQ(rate64, 8000.0);
        size = 2;
        EXPECT_EQ(AudioCodecGetProperty(codec, TVX_FOURCC('c', 'i', 's', 'r'), &size, &rate64), kSiz);
        double ranges[4] = {};
        size = 32;
        EXPECT_EQ(AudioCodecGetProperty(codec, TVX_FOURCC('a', 'i', 's', 'r'), &size, ranges), 0);
        EXPECT_EQ(size, 16u);
        EXPECT_EQ(ranges[0], 8000.0);
        EXPECT_EQ(ranges[1], 8000.0);
        size = 8;
        EXPECT_EQ(AudioCodecGetProperty(codec, TVX_FOURCC('a', 'i', 's', 'r'), &size, ranges), kSiz);
        const UInt32 one = 1;
        EXPECT_EQ(Set(codec, TVX_FOURCC('c', 'm', 'n', 'c'), one), kNope);
        // A cookie of fewer than four bytes is refused before it is read.
        ACFormatInfo info{};
        const UInt8 shortCookie[2] = {0, 0};
        info.mCookie = shortCookie;
        info.mCookieSize = 2;
        size = sizeof(info);
        EXPECT_EQ(AudioCodecGetProperty(codec, kACPropertyFormatInfo, &size, &info), kSiz);
        const Bytes cookie = Cookie(160);
        info.mCookie = cookie.data();
        info.mCookieSize = 8;
        EXPECT_EQ(AudioCodecGetProperty(codec, kACPropertyFormatInfo, &size, &info), 0);
        EXPECT_EQ(info.mFormat.mBytesPerPacket, 38u);
        EXPECT_EQ(info.mFormat.mFramesPerPacket, 160u);
        PlStringRef name = nullptr;
        size = sizeof(name);
        EXPECT_EQ(AudioCodecGetProperty(codec, TVX_FOURCC('l', 'f', 'o', 'r'), &size, &name), 0);
        ASSERT_NE(name, nullptr);
        PlRelease(name);
        ASSERT_EQ(AudioCodecInitialize(codec, nullptr, nullptr, nullptr, 0), 0);
        EXPECT_EQ(Set(codec, TVX_FOURCC('s', 'r', 'c', 'q'), one), kStt);
    }
}

namespace {

struct EncoderRun {
    std::vector<Bytes> packets;
    std::vector<UInt32> statuses;
    UInt32 prim[2] = {};
};

// Appends samples, then zero appends until the end of data; a produce call
// after every append.
EncoderRun Encode(AudioCodec codec, const std::vector<int16_t>& samples, UInt32 frameBytes)
{
    EncoderRun run;
    size_t pos = 0;
    for (int guard = 0; guard < 10000; ++guard) {
        const UInt32 left = UInt32((samples.size() - pos) * 2);
        Appended a = Append(codec, samples.data() + pos, left, left / 2);
        EXPECT_EQ(a.result, 0);
        if (left > 0)
            pos += a.bytes / 2;
        const Produced p = ProduceOnce(codec, 1, frameBytes);
        EXPECT_EQ(p.result, 0);
        if (p.packets == 1) {
            run.packets.push_back(p.bytes);
            run.statuses.push_back(p.status);
        }
        if (p.status == 5)
            break;
    }
    UInt32 size = 8;
    EXPECT_EQ(AudioCodecGetProperty(codec, kPrim, &size, run.prim), 0);
    return run;
}

} // namespace

TEST(ILBCEncoderComponent, EndOfStreamZeroFillAndPriming)
{
    struct Case {
        size_t samples;
        std::vector<UInt32> statuses;
        UInt32 trailing;
    };
    const Case cases[] = {{100, {5}, 20}, {160, {2, 5}, 120}, {140, {2, 5}, 140}};
    for (const Case& c : cases) {
        Codec codec(kEncType, kILBC);
        ASSERT_EQ(AudioCodecInitialize(codec, nullptr, nullptr, nullptr, 0), 0);
        const std::vector<int16_t> tone = ilbctest::Tone(300, 5000, c.samples);
        const EncoderRun run = Encode(codec, tone, 38);
        EXPECT_EQ(run.statuses, c.statuses) << c.samples;
        EXPECT_EQ(run.prim[0], 40u);
        EXPECT_EQ(run.prim[1], c.trailing);
        for (const Bytes& p : run.packets) {
            EXPECT_EQ(p.size(), 38u);
            EXPECT_EQ(p.back() & 1, 0);
        }
    }
    Codec codec(kEncType, kILBC);
    ASSERT_EQ(AudioCodecInitialize(codec, nullptr, nullptr, nullptr, 0), 0);
    const std::vector<int16_t> tone = ilbctest::Tone(300, 5000, 160);
    Append(codec, tone.data(), 320, 160);
    EXPECT_EQ(ProduceOnce(codec, 1, 37).result, kBuf);
}

TEST(ILBCEncoderComponent, CookiesSettingsAndReset)
{
    {
        Codec codec(kEncType, kILBC);
        const UInt8 f0[8] = {0, 0, 0, 0xF0, 0, 0, 0, 0};
        const UInt8 a1[8] = {0, 0, 0, 0xA1, 0, 0, 0, 0};
        EXPECT_EQ(AudioCodecSetProperty(codec, kAudioCodecPropertyMagicCookie, 8, a1), kDat);
        ASSERT_EQ(AudioCodecInitialize(codec, nullptr, nullptr, f0, 8), 0);
        EXPECT_EQ(Get<UInt32>(codec, TVX_FOURCC('p', 'a', 'k', 'f')), 240u);
        EXPECT_EQ(Get<UInt32>(codec, TVX_FOURCC('b', 'r', 'a', 't')), 13333u);
    }
    {
        // Settings: "current value" 0 of "Bit Rate" is the 30 ms mode.
        Codec codec(kEncType, kILBC);
        const UInt32 quality = 127;
        EXPECT_EQ(Set(codec, TVX_FOURCC('s', 'r', 'c', 'q'), quality), 0);
        PlDictionaryRef settings = nullptr;
        UInt32 size = 8;
        ASSERT_EQ(AudioCodecGetProperty(codec, TVX_FOURCC('a', 'c', 's', ' '), &size, &settings), 0);
        ASSERT_NE(settings, nullptr);
        PlArrayRef params = static_cast<PlArrayRef>(PlDictionaryGetValue(settings, PLSTR("parameters")));
        ASSERT_NE(params, nullptr);
        PlDictionaryRef bitRate = static_cast<PlDictionaryRef>(PlArrayGetValueAtIndex(params, 0));
        SInt32 current = -1;
        PlNumberGetValue(static_cast<PlNumberRef>(PlDictionaryGetValue(bitRate, PLSTR("current value"))),
                         kPlNumberSInt32Type, &current);
        EXPECT_EQ(current, 1);
        PlMutableDictionaryRef changed = PlDictionaryCreateMutableCopy(nullptr, 0, settings);
        PlMutableArrayRef newParams = PlArrayCreateMutableCopy(nullptr, 0, params);
        PlMutableDictionaryRef newRate = PlDictionaryCreateMutableCopy(nullptr, 0, bitRate);
        const SInt32 zero = 0;
        PlNumberRef zeroNumber = PlNumberCreate(nullptr, kPlNumberSInt32Type, &zero);
        PlDictionarySetValue(newRate, PLSTR("current value"), zeroNumber);
        PlArraySetValueAtIndex(newParams, 0, newRate);
        PlDictionarySetValue(changed, PLSTR("parameters"), newParams);
        PlDictionaryRef asConst = changed;
        EXPECT_EQ(AudioCodecSetProperty(codec, TVX_FOURCC('a', 'c', 's', ' '), 8, &asConst), 0);
        EXPECT_EQ(Get<UInt32>(codec, TVX_FOURCC('p', 'a', 'k', 'f')), 240u);
        PlDictionaryRef after = nullptr;
        ASSERT_EQ(AudioCodecGetProperty(codec, TVX_FOURCC('a', 'c', 's', ' '), &size, &after), 0);
        PlArrayRef p2 = static_cast<PlArrayRef>(PlDictionaryGetValue(after, PLSTR("parameters")));
        PlDictionaryRef r2 = static_cast<PlDictionaryRef>(PlArrayGetValueAtIndex(p2, 0));
        PlNumberGetValue(static_cast<PlNumberRef>(PlDictionaryGetValue(r2, PLSTR("current value"))),
                         kPlNumberSInt32Type, &current);
        EXPECT_EQ(current, 0);
        PlArrayRef available = static_cast<PlArrayRef>(PlDictionaryGetValue(r2, PLSTR("available values")));
        ASSERT_EQ(PlArrayGetCount(available), 2);
        SInt32 first = 0, second = 0;
        PlNumberGetValue(static_cast<PlNumberRef>(PlArrayGetValueAtIndex(available, 0)), kPlNumberSInt32Type, &first);
        PlNumberGetValue(static_cast<PlNumberRef>(PlArrayGetValueAtIndex(available, 1)), kPlNumberSInt32Type, &second);
        EXPECT_EQ(first, 13333);
        EXPECT_EQ(second, 15200);
        for (PlTypeRef r : {PlTypeRef(settings), PlTypeRef(after), PlTypeRef(changed), PlTypeRef(newParams),
                            PlTypeRef(newRate), PlTypeRef(zeroNumber)})
            PlRelease(r);
        ASSERT_EQ(AudioCodecInitialize(codec, nullptr, nullptr, nullptr, 0), 0);
        EXPECT_EQ(Set(codec, TVX_FOURCC('s', 'r', 'c', 'q'), quality), kStt);
    }
    {
        // Reset starts a new stream on the initialized codec: the packets
        // equal those of a fresh encoder.
        const std::vector<int16_t> tone = ilbctest::Tone(440, 6000, 800);
        Codec fresh(kEncType, kILBC), reused(kEncType, kILBC);
        ASSERT_EQ(AudioCodecInitialize(fresh, nullptr, nullptr, nullptr, 0), 0);
        ASSERT_EQ(AudioCodecInitialize(reused, nullptr, nullptr, nullptr, 0), 0);
        const EncoderRun expected = Encode(fresh, tone, 38);
        Encode(reused, ilbctest::Tone(700, 3000, 500), 38);
        ASSERT_EQ(AudioCodecReset(reused), 0);
        const EncoderRun again = Encode(reused, tone, 38);
        EXPECT_EQ(again.packets, expected.packets);
        EXPECT_EQ(again.prim[1], expected.prim[1]);
    }
}

TEST(ILBCComponents, EncoderIntoDecoderMatchesTheCores)
{
    for (unsigned mode : {20u, 30u}) {
        const Bytes cookie = Cookie(mode == 20 ? 160 : 240);
        Codec enc(kEncType, kILBC), dec(kDecType, kILBC);
        ASSERT_EQ(AudioCodecInitialize(enc, nullptr, nullptr, cookie.data(), 8), 0);
        ASSERT_EQ(AudioCodecInitialize(dec, nullptr, nullptr, cookie.data(), 8), 0);
        std::vector<int16_t> tone = ilbctest::Tone(523, 7000, 2400);
        const EncoderRun run = Encode(enc, tone, mode == 20 ? 38 : 50);
        const std::vector<Bytes> core = [&] {
            std::vector<int16_t> padded = tone;
            padded.resize((run.packets.size()) * (mode == 20 ? 160 : 240), 0);
            auto e = CreateILBCEncoderCore(mode);
            std::vector<Bytes> out;
            std::vector<float> f(e->FrameLength());
            for (size_t pos = 0; pos < padded.size(); pos += f.size()) {
                for (size_t i = 0; i < f.size(); ++i)
                    f[i] = padded[pos + i];
                Bytes p(e->PacketBytes());
                ILBCEncodeFrame(*e, p.data(), f.data());
                out.push_back(p);
            }
            return out;
        }();
        EXPECT_EQ(run.packets, core);
        size_t frames = 0;
        for (const Bytes& p : run.packets)
            frames += FramesOf(dec, p);
        // Leading and trailing priming removed, the input's length remains.
        EXPECT_EQ(frames - run.prim[1], tone.size());
    }
}

TEST(ILBCTableSets, SharedPerModeBuiltOnceFreedWithTheLastHolder)
{
    const uint32_t built = ILBCTableSetsBuilt(), freed = ILBCTableSetsFreed();
    const Bytes c20 = Cookie(160), c30 = Cookie(240);
    {
        Codec dec(kDecType, kILBC), enc(kEncType, kILBC), dec30(kDecType, kILBC);
        ASSERT_EQ(AudioCodecInitialize(dec, nullptr, nullptr, c20.data(), 8), 0);
        EXPECT_EQ(ILBCTableSetsBuilt(), built + 1);
        ASSERT_EQ(AudioCodecInitialize(enc, nullptr, nullptr, c20.data(), 8), 0);
        EXPECT_EQ(ILBCTableSetsBuilt(), built + 1);
        ASSERT_EQ(AudioCodecInitialize(dec30, nullptr, nullptr, c30.data(), 8), 0);
        EXPECT_EQ(ILBCTableSetsBuilt(), built + 2);
        // Uninitialize and Initialize again build nothing.
        ASSERT_EQ(AudioCodecUninitialize(dec), 0);
        ASSERT_EQ(AudioCodecInitialize(dec, nullptr, nullptr, c20.data(), 8), 0);
        EXPECT_EQ(ILBCTableSetsBuilt(), built + 2);
        EXPECT_EQ(ILBCTableReferenceCount(1), 4u); // two coders, two components
        EXPECT_EQ(ILBCTableSetsFreed(), freed);
    }
    EXPECT_EQ(ILBCTableSetsFreed(), freed + 2);
    EXPECT_EQ(ILBCTableReferenceCount(1), 0u);
    EXPECT_EQ(ILBCTableReferenceCount(0), 0u);
}

#ifdef TVX_TVCONVERT
// tvconvert writes both modes into OXF files and decodes them back: the
// length survives (both primings removed) and the speech stays aligned.
TEST(ILBCTvconvert, BothModesThroughOXFAndBack)
{
    tvxtools::ScratchDir dir("ilbc_tvconvert");
    const std::vector<int16_t> speech = ilbctest::Speech(dir, "Four score and seven years ago.");
    TVX_SKIP_UNLESS_TOOLS("espeak-ng", "ffmpeg");
    if (speech.empty())
        GTEST_SKIP() << "espeak-ng or ffmpeg missing";
    const std::string wav = dir.Path() + "/in.wav";
    {
        FILE* f = popen(("ffmpeg -v error -y -f s16le -ar 8000 -ac 1 -i - '" + wav + "' 2>/dev/null").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(speech.data(), 2, speech.size(), f);
        pclose(f);
    }
    for (const char* mode : {"ilbc", "ilbc30"}) {
        SCOPED_TRACE(mode);
        const std::string oxf = dir.Path() + "/" + mode + ".oxf";
        const std::string back = dir.Path() + "/" + mode + ".wav";
        ASSERT_TRUE(tvxtools::RunTool(std::string(TVX_TVCONVERT) + " -q -d " + mode + " '" + wav + "' '" + oxf + "'"));
        ASSERT_TRUE(tvxtools::RunTool(std::string(TVX_TVCONVERT) + " -q '" + oxf + "' '" + back + "'"));
        std::vector<uint8_t> raw;
        ASSERT_TRUE(tvxtools::RunTool("ffmpeg -v error -i '" + back + "' -f s16le - 2>/dev/null", &raw));
        std::vector<int16_t> decoded(raw.size() / 2);
        std::memcpy(decoded.data(), raw.data(), decoded.size() * 2);
        EXPECT_EQ(decoded.size(), speech.size());
        EXPECT_GT(ilbctest::SnrAt(speech, decoded, 0), 3.0);
        const std::vector<uint8_t> file = tvxtools::ReadFile(oxf);
        // The description's frames per packet (160 or 240, big-endian).
        const uint8_t word[4] = {0, 0, 0, uint8_t(std::string(mode) == "ilbc" ? 0xA0 : 0xF0)};
        ASSERT_GE(file.size(), 48u);
        EXPECT_TRUE(std::equal(word, word + 4, file.begin() + 40));
    }
}
#endif
