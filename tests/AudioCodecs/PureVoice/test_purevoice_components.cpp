// The PureVoice decoder and encoder components: variants and cookies,
// packet consumption, priming and end of stream, properties and settings,
// the mended faults, and hostile packets.
#include "AudioCodecs/KitCodecSupport.h"
#include "PureVoiceFuzz.h"
#include "PureVoiceTestSupport.h"

#include "AudioCodecs/Codecs/PureVoice/ACPureVoiceCodec.h"

#include <random>

using namespace kittest;
using namespace pvtest;

namespace {

constexpr UInt32 kQclp = TVX_FOURCC('Q', 'c', 'l', 'p');
constexpr UInt32 kQclq = TVX_FOURCC('Q', 'c', 'l', 'q');
constexpr OSStatus kStt = kAudioCodecStateError;
constexpr OSStatus kDat = kAudioCodecUnsupportedFormatError;
const uint8_t kEmpty[1] = {};

UInt32 FC(const char* s)
{
    return (UInt32(UInt8(s[0])) << 24) | (UInt32(UInt8(s[1])) << 16) | (UInt32(UInt8(s[2])) << 8) | UInt8(s[3]);
}

Bytes Cookie(UInt32 formatID, UInt32 flags)
{
    Bytes c;
    for (UInt32 w : {12u, FC("frma"), kQclp, 20u, kQclp, 12u, formatID, flags, 8u, 0u})
        PutBE32(c, w);
    return c;
}

// Encodes PCM through an encoder component; answers the packets.
std::vector<Packet> EncodeWith(AudioCodec enc, const std::vector<int16_t>& pcm)
{
    std::vector<Packet> packets;
    size_t at = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        Produced p = ProduceOnce(enc, 1, 64);
        EXPECT_EQ(p.result, 0);
        if (p.status == kAudioCodecProduceOutputPacketNeedsMoreInputData) {
            const UInt32 bytes = UInt32(std::min<size_t>(pcm.size() - at, 800) * 2);
            Appended a = Append(enc, pcm.data() + at, bytes, bytes / 2);
            EXPECT_EQ(a.result, 0);
            at += a.bytes / 2;
            continue;
        }
        if (p.status == kAudioCodecProduceOutputPacketAtEOF)
            break;
        packets.emplace_back(p.bytes.begin(), p.bytes.end());
    }
    return packets;
}

void SetCookie(AudioCodec codec, const Bytes& cookie)
{
    EXPECT_EQ(AudioCodecSetProperty(codec, kAudioCodecPropertyMagicCookie, UInt32(cookie.size()), cookie.data()), 0);
}

#define NEW_ENCODER(name) Codec name(kAudioEncoderComponentType, kQclp)

Bytes GetCookie(AudioCodec c)
{
    Bytes b(40);
    UInt32 size = 40;
    EXPECT_EQ(AudioCodecGetProperty(c, kAudioCodecPropertyMagicCookie, &size, b.data()), 0);
    return b;
}

// Decodes packets one by one with packet descriptions.
std::vector<int16_t> DecodeWith(AudioCodec dec, const std::vector<Packet>& packets, std::vector<UInt32>* sizes = nullptr)
{
    std::vector<int16_t> out;
    for (const Packet& p : packets) {
        const Appended a = AppendPacket(dec, p.data(), UInt32(p.size()));
        EXPECT_EQ(a.result, 0);
        const Produced r = ProduceOnce(dec, 160, 320);
        EXPECT_EQ(r.result, 0);
        if (sizes != nullptr)
            sizes->push_back(r.packets);
        const std::vector<int16_t> s = AsSamples(r.bytes);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

struct TestDecoder : ACPureVoiceDecoder {
    TestDecoder() : ACPureVoiceDecoder(nullptr) {}
    void SetID(UInt32 f) { mFormatID = f; }
};

} // namespace

TEST(PureVoiceComponents, CookieOfEveryIdReadsBackToTheSameVariant)
{
    std::vector<UInt32> ids = {FC("Qclp"), FC("Qclh"), FC("Qcls"), FC("Qclv"), FC("Qclf"),
                               FC("Fclp"), FC("Hclp"), FC("Hclf"), FC("Qpkt")};
    for (UInt32 f = FC("Qcp0"); f <= FC("QcpS"); ++f)
        ids.push_back(f);
    for (UInt32 id : ids) {
        TestDecoder writer;
        writer.SetID(id);
        Bytes cookie(40);
        UInt32 size = 40;
        writer.GetMagicCookie(cookie.data(), size);
        TestDecoder reader;
        reader.SetMagicCookie(cookie.data(), size);
        EXPECT_EQ(reader.FormatID(), id) << std::hex << id;
    }
    TestDecoder w;
    w.SetID(FC("Qclh"));
    Bytes c(40);
    UInt32 size = 40;
    w.GetMagicCookie(c.data(), size);
    EXPECT_EQ(c, Cookie(FC("Hclp"), 0x300));
    w.SetID(FC("Hclf"));
    w.GetMagicCookie(c.data(), size);
    EXPECT_EQ(c, Cookie(FC("Hclp"), 0x100));
    // 39 bytes refused; a first atom of size 0 or an unknown ID changes nothing.
    TestDecoder r;
    EXPECT_THROW(r.SetMagicCookie(c.data(), 39), int32_t);
    Bytes empty(40, 0);
    r.SetMagicCookie(empty.data(), 40);
    EXPECT_EQ(r.FormatID(), FC("Fclp"));
    const Bytes foreign = Cookie(FC("abcd"), 0);
    r.SetMagicCookie(foreign.data(), 40);
    EXPECT_EQ(r.FormatID(), FC("Fclp"));
    // A hostile atom size never walks outside the cookie.
    Bytes hostile = Cookie(FC("Qclh"), 0x200);
    hostile[3] = 0xF0;
    r.SetMagicCookie(hostile.data(), 40);
    EXPECT_EQ(r.FormatID(), FC("Fclp"));
    // Rate helpers.
    for (UInt16 rate = 0; rate < 300; ++rate)
        EXPECT_EQ(IsValidPureVoiceRate(rate), rate <= 4 || rate == 14) << rate;
    // Sample conversions both ways.
    EXPECT_EQ(PureVoiceSampleToPCM(-8192.5f), -32768);
    EXPECT_EQ(PureVoiceSampleToPCM(8191.0f), 32764);
    EXPECT_EQ(PureVoiceSampleToPCM(-3.7f), -12);
    EXPECT_EQ(PureVoicePCMToSample(-5), -1.0f);
    EXPECT_EQ(PureVoicePCMToSample(7), 1.0f);
    const UInt32 sizes[8] = {0, 35, 0, 36, 0, 17, 0, 18};
    for (UInt8 flags = 0; flags < 8; ++flags)
        EXPECT_EQ(PureVoicePacketSizeForFlags(flags), sizes[flags]) << int(flags);
}

TEST(PureVoiceComponents, VariantsEncodeAndDecodeWithTheirPacketSizes)
{
    const std::vector<int16_t>& speech = Speech();
    TVX_SKIP_UNLESS_TOOLS("espeak-ng", "ffmpeg");
    if (speech.empty())
        GTEST_SKIP() << "espeak-ng or ffmpeg not installed";
    const std::vector<int16_t> pcm(speech.begin(), speech.begin() + long(std::min<size_t>(speech.size(), 8000 * 4)));
    struct Case {
        const char* id;
        UInt32 flags;
        std::vector<size_t> allowed; // packet sizes
    };
    const Case cases[] = {
        {"Qclp", 0x200, {4, 8, 17, 35}}, {"Hclp", 0x300, {4, 8, 17}} /* 'Qclh' */, {"Fclp", 0, {35}},
        {"Hclp", 0, {17}},               {"Qpkt", 0, {36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Bytes cookie = Cookie(FC(c.id), c.flags);
        NEW_ENCODER(enc);
    SetCookie(enc, cookie);
        ASSERT_EQ(AudioCodecInitialize(enc, nullptr, nullptr, nullptr, 0), 0);
        EXPECT_EQ(GetCookie(enc), cookie);
        const std::vector<Packet> packets = EncodeWith(enc, pcm);
        ASSERT_GT(packets.size(), 150u);
        for (const Packet& p : packets)
            ASSERT_NE(std::find(c.allowed.begin(), c.allowed.end(), p.size()), c.allowed.end()) << p.size();
        if (std::string(c.id) == "Qpkt") {
            EXPECT_EQ(packets[0][0], 4);
            EXPECT_EQ(packets[0][1], 0);
        }
        // Decoded through the component with the same cookie.
        Codec dec(kAudioDecoderComponentType, kQclp);
        ASSERT_EQ(AudioCodecSetProperty(dec, kAudioCodecPropertyMagicCookie, 40, cookie.data()), 0);
        ASSERT_EQ(AudioCodecInitialize(dec, nullptr, nullptr, nullptr, 0), 0);
        std::vector<UInt32> frames;
        const std::vector<int16_t> out = DecodeWith(dec, packets, &frames);
        EXPECT_EQ(frames[0], 100u);
        EXPECT_EQ(frames[1], 160u);
        std::vector<float> a, b;
        for (size_t k = 0; k + 160 < out.size() && k < pcm.size(); ++k) {
            a.push_back(float(pcm[k]));
            b.push_back(float(out[k]));
        }
        EXPECT_GT(SegmentalSnr(a, b, 1.6e5), 3.0);
    }
}

TEST(PureVoiceComponents, DecoderConsumptionPrimingAndFaults)
{
    // 'prim' before the first Initialize: all bits set.
    {
        Codec dec(kAudioDecoderComponentType, kQclp);
        const AudioCodecPrimeInfo prim = Get<AudioCodecPrimeInfo>(dec, kAudioCodecPropertyPrimeInfo);
        EXPECT_EQ(prim.leadingFrames, 0xFFFFFFFFu);
    }
    // 'Qclp' packets back to back without descriptions are refused ('!stt').
    Codec dec(kAudioDecoderComponentType, kQclq);
    const Bytes qclp = Cookie(kQclp, 0x200);
    ASSERT_EQ(AudioCodecSetProperty(dec, kAudioCodecPropertyMagicCookie, 40, qclp.data()), 0);
    ASSERT_EQ(AudioCodecInitialize(dec, nullptr, nullptr, nullptr, 0), 0);
    uint8_t stream[64] = {};
    EXPECT_EQ(Append(dec, stream, 64, 4).result, kStt);
    // Packets taken by rate byte: 1, 4, 8, 17, 35; a rate byte that names
    // no rate takes one byte and is an erasure.
    const int rates[] = {0, 1, 2, 3, 4, 9, 14};
    const UInt32 sizes[] = {1, 4, 8, 17, 35, 1, 1};
    for (int k = 0; k < 7; ++k) {
        Bytes packet(sizes[k], 0);
        packet[0] = uint8_t(rates[k]);
        ASSERT_EQ(AppendPacket(dec, packet.data(), sizes[k]).packets, 1u);
        const Produced p = ProduceOnce(dec, 160, 320);
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(Get<UInt32>(dec, kAudioCodecPropertyUsedInputBufferSize), 0u) << k;
        EXPECT_EQ(p.packets, k == 0 ? 100u : 160u);
        EXPECT_EQ(p.status, UInt32(kAudioCodecProduceOutputPacketSuccess));
    }
    // Two eighth-rate packets in one buffer: the first call says more.
    const uint8_t two[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(AppendPacket(dec, two, 8).packets, 1u);
    EXPECT_EQ(ProduceOnce(dec, 160, 320).status, UInt32(kAudioCodecProduceOutputPacketSuccessHasMore));
    EXPECT_EQ(ProduceOnce(dec, 160, 320).status, UInt32(kAudioCodecProduceOutputPacketSuccess));
    // A truncated packet: nothing decoded from stale bytes, status 4, and
    // the rest completes it.
    const uint8_t head[10] = {4, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    AudioStreamPacketDescription hd = {0, 0, 10};
    ASSERT_EQ(Append(dec, head, 10, 1, &hd).packets, 1u);
    Produced p = ProduceOnce(dec, 160, 320);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.status, UInt32(kAudioCodecProduceOutputPacketNeedsMoreInputData));
    EXPECT_EQ(p.packets, 0u);
    const uint8_t tail[25] = {};
    AudioStreamPacketDescription td = {0, 0, 25};
    ASSERT_EQ(Append(dec, tail, 25, 1, &td).packets, 1u);
    p = ProduceOnce(dec, 160, 320);
    EXPECT_EQ(p.status, UInt32(kAudioCodecProduceOutputPacketSuccess));
    EXPECT_EQ(p.packets, 160u);
    EXPECT_EQ(Get<UInt32>(dec, kAudioCodecPropertyUsedInputBufferSize), 0u);

    // 'Hclp': 17 bytes per call whatever the rate byte; whole packets only
    // when the input does not fit.
    Codec half(kAudioDecoderComponentType, kQclp);
    const Bytes hclp = Cookie(FC("Hclp"), 0);
    ASSERT_EQ(AudioCodecSetProperty(half, kAudioCodecPropertyMagicCookie, 40, hclp.data()), 0);
    // Leading frames beyond one frame drop over as many frames as needed.
    const AudioCodecPrimeInfo prim = {400, 0};
    ASSERT_EQ(Set(half, kAudioCodecPropertyPrimeInfo, prim), 0);
    ASSERT_EQ(AudioCodecInitialize(half, nullptr, nullptr, nullptr, 0), 0);
    Bytes fixed(17 * 4, 0);
    fixed[0] = 4;
    fixed[17] = 1;
    ASSERT_EQ(Append(half, fixed.data(), UInt32(fixed.size()), 4).result, 0);
    const UInt32 expect[4] = {0, 0, 80, 160};
    for (int k = 0; k < 4; ++k) {
        p = ProduceOnce(half, 160, 320);
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(p.packets, expect[k]) << k;
        EXPECT_EQ(Get<UInt32>(half, kAudioCodecPropertyUsedInputBufferSize), UInt32(17 * (3 - k)));
        if (k < 2) {
            EXPECT_EQ(p.status, UInt32(kAudioCodecProduceOutputPacketNeedsMoreInputData));
        }
    }
    Bytes big(9000, 0);
    Appended a = Append(half, big.data(), UInt32(big.size()), 9000 / 17);
    EXPECT_EQ(a.bytes, 8177u); // 481 whole packets of 17 bytes
    EXPECT_EQ(a.packets, 481u);
}

TEST(PureVoiceComponents, DecoderZeroPacketSizeCutIsRefused)
{
    // Before Initialize a fixed variant can hold 0 bytes per packet; the
    // whole-packet cut must not divide by it.
    ACPureVoiceDecoder dec(nullptr);
    const Bytes variable = Cookie(kQclp, 0x200);
    dec.SetMagicCookie(variable.data(), 40);
    AudioStreamBasicDescription in{};
    in.mFormatID = kQclp;
    in.mChannelsPerFrame = 1;
    dec.SetCurrentInputFormat(in);
    std::vector<uint8_t> big(9000, 0);
    UInt32 bytes = 9000, packets = 1;
    EXPECT_THROW(dec.AppendInputData(big.data(), bytes, packets, nullptr), int32_t);
    EXPECT_EQ(dec.GetUsedInputBufferByteSize(), 0u);
    bytes = 100;
    EXPECT_NO_THROW(dec.AppendInputData(big.data(), bytes, packets, nullptr));
    EXPECT_EQ(dec.GetUsedInputBufferByteSize(), 100u);
}

TEST(PureVoiceComponents, EncoderEndOfStreamPrimingAndProperties)
{
    {
        // End of stream before any sample: one zero frame, then 5.
        NEW_ENCODER(enc);
        ASSERT_EQ(AudioCodecInitialize(enc, nullptr, nullptr, nullptr, 0), 0);
        EXPECT_EQ(Append(enc, kEmpty, 0, 0).result, 0);
        Produced p = ProduceOnce(enc, 1, 64);
        EXPECT_EQ(p.status, UInt32(kAudioCodecProduceOutputPacketSuccess));
        EXPECT_EQ(p.bytes.size(), 35u);
        EXPECT_EQ(ProduceOnce(enc, 1, 64).status, UInt32(kAudioCodecProduceOutputPacketAtEOF));
        const AudioCodecPrimeInfo prim = Get<AudioCodecPrimeInfo>(enc, kAudioCodecPropertyPrimeInfo);
        EXPECT_EQ(prim.leadingFrames, 60u);
        EXPECT_EQ(prim.trailingFrames, 100u);
    }
    {
        // 100 samples held: 4 until the end-of-stream signal, which pads 60
        // and reaches the end at once.
        NEW_ENCODER(enc);
        ASSERT_EQ(AudioCodecInitialize(enc, nullptr, nullptr, nullptr, 0), 0);
        std::vector<int16_t> s(100, 1000);
        EXPECT_EQ(Append(enc, s.data(), 200, 100).packets, 100u);
        EXPECT_EQ(ProduceOnce(enc, 1, 64).status, UInt32(kAudioCodecProduceOutputPacketNeedsMoreInputData));
        EXPECT_EQ(Append(enc, kEmpty, 0, 0).result, 0);
        EXPECT_EQ(Get<UInt32>(enc, TVX_FOURCC('p', 'a', 'd', '0')), 0u);
        EXPECT_EQ(ProduceOnce(enc, 1, 64).status, UInt32(kAudioCodecProduceOutputPacketSuccess));
        EXPECT_EQ(ProduceOnce(enc, 1, 64).status, UInt32(kAudioCodecProduceOutputPacketAtEOF));
    }
    NEW_ENCODER(enc);
    // 'pakf' outside 160..8000 is refused.
    for (UInt32 bad : {0u, 159u, 8001u, 100000u})
        EXPECT_EQ(Set(enc, kAudioCodecPropertyPacketFrameSize, bad), kDat) << bad;
    EXPECT_EQ(Set(enc, kAudioCodecPropertyPacketFrameSize, 160u), 0);
    // 'acbf' takes 0 or 3; 'vpk?' switches to variable packets.
    EXPECT_EQ(Set(enc, TVX_FOURCC('a', 'c', 'b', 'f'), 1u), kDat);
    EXPECT_EQ(Set(enc, TVX_FOURCC('b', 'r', 'a', 't'), 7000u), 0);
    EXPECT_EQ(GetCookie(enc), Cookie(FC("Hclp"), 0));
    EXPECT_EQ(Set(enc, TVX_FOURCC('v', 'p', 'k', '?'), 1u), 0);
    EXPECT_EQ(GetCookie(enc), Cookie(FC("Hclp"), 0x300)); // 'Qclh'
    EXPECT_EQ(Set(enc, TVX_FOURCC('b', 'r', 'a', 't'), 13000u), 0);
    EXPECT_EQ(GetCookie(enc), Cookie(kQclp, 0x200));
    EXPECT_EQ(Set(enc, TVX_FOURCC('b', 'r', 'a', 't'), 8000u), kDat);
    EXPECT_EQ(Get<UInt32>(enc, TVX_FOURCC('a', 'c', 'b', 'f')), 3u);
    // 'acs ': the settings dictionary names the rate index; applying index 0
    // selects fixed half rate.
    PlDictionaryRef settings = Get<PlDictionaryRef>(enc, TVX_FOURCC('a', 'c', 's', ' '));
    ASSERT_NE(settings, nullptr);
    const void* params = PlDictionaryGetValue(settings, PLSTR("parameters"));
    ASSERT_NE(params, nullptr);
    const void* first = PlArrayGetValueAtIndex(static_cast<PlArrayRef>(params), 0);
    const void* current = PlDictionaryGetValue(static_cast<PlDictionaryRef>(first), PLSTR("current value"));
    SInt32 index = -1;
    PlNumberGetValue(static_cast<PlNumberRef>(current), kPlNumberSInt32Type, &index);
    EXPECT_EQ(index, 1);
    PlRelease(settings);
    NEW_ENCODER(other);
    EXPECT_EQ(Set(other, TVX_FOURCC('b', 'r', 'a', 't'), 7000u), 0);
    PlDictionaryRef half = Get<PlDictionaryRef>(other, TVX_FOURCC('a', 'c', 's', ' '));
    EXPECT_EQ(Set(enc, TVX_FOURCC('a', 'c', 's', ' '), half), 0);
    PlRelease(half);
    EXPECT_EQ(GetCookie(enc), Cookie(FC("Hclp"), 0));
    EXPECT_EQ(Get<UInt32>(enc, TVX_FOURCC('b', 'r', 'a', 't')), 7000u);
    // Read-only properties and the initialized state.
    EXPECT_EQ(Set(enc, kAudioCodecPropertyPrimeInfo, AudioCodecPrimeInfo{1, 1}), kAudioCodecIllegalOperationError);
    ASSERT_EQ(AudioCodecInitialize(enc, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(Set(enc, TVX_FOURCC('b', 'r', 'a', 't'), 7000u), kStt);
}

TEST(PureVoiceComponents, TwoEncodersAreIndependentAndOutputIsClipped)
{
    const std::vector<int16_t>& speech = Speech();
    TVX_SKIP_UNLESS_TOOLS("espeak-ng", "ffmpeg");
    if (speech.empty())
        GTEST_SKIP() << "espeak-ng or ffmpeg not installed";
    const std::vector<int16_t> pcm(speech.begin(), speech.begin() + long(std::min<size_t>(speech.size(), 16000)));
    const Bytes cookie = Cookie(kQclp, 0x200);
    NEW_ENCODER(single);
    SetCookie(single, cookie);
    ASSERT_EQ(AudioCodecInitialize(single, nullptr, nullptr, nullptr, 0), 0);
    const std::vector<Packet> alone = EncodeWith(single, pcm);
    NEW_ENCODER(a);
    NEW_ENCODER(b);
    SetCookie(a, cookie);
    SetCookie(b, cookie);
    ASSERT_EQ(AudioCodecInitialize(a, nullptr, nullptr, nullptr, 0), 0);
    ASSERT_EQ(AudioCodecInitialize(b, nullptr, nullptr, nullptr, 0), 0);
    // Interleaved: b gets other input between a's calls.
    std::vector<Packet> fromA;
    std::vector<int16_t> noise(pcm.size());
    std::mt19937 rng(3);
    for (int16_t& s : noise)
        s = int16_t(rng() % 20000) - 10000;
    size_t at = 0, bt = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        Produced p = ProduceOnce(a, 1, 64);
        if (p.status == kAudioCodecProduceOutputPacketNeedsMoreInputData) {
            const UInt32 bytes = UInt32(std::min<size_t>(pcm.size() - at, 320) * 2);
            at += Append(a, pcm.data() + at, bytes, bytes / 2).bytes / 2;
        } else if (p.status == kAudioCodecProduceOutputPacketAtEOF) {
            break;
        } else {
            fromA.emplace_back(p.bytes.begin(), p.bytes.end());
        }
        Produced q = ProduceOnce(b, 1, 64);
        if (q.status == kAudioCodecProduceOutputPacketNeedsMoreInputData && bt < noise.size()) {
            const UInt32 bytes = UInt32(std::min<size_t>(noise.size() - bt, 320) * 2);
            bt += Append(b, noise.data() + bt, bytes, bytes / 2).bytes / 2;
        }
    }
    EXPECT_EQ(fromA, alone);
}

TEST(PureVoiceComponents, HostilePacketsAreConcealedOrRefused)
{
    Codec dec(kAudioDecoderComponentType, kQclp);
    const Bytes cookie = Cookie(kQclp, 0x200);
    ASSERT_EQ(AudioCodecSetProperty(dec, kAudioCodecPropertyMagicCookie, 40, cookie.data()), 0);
    ASSERT_EQ(AudioCodecInitialize(dec, nullptr, nullptr, nullptr, 0), 0);
    std::mt19937 rng(5);
    for (int n = 0; n < 3000; ++n) {
        Bytes packet(size_t(rng() % 40));
        for (uint8_t& b : packet)
            b = uint8_t(rng());
        if (!packet.empty() && rng() % 2 == 0)
            packet[0] = uint8_t(rng() % 5);
        AudioStreamPacketDescription d = {SInt64(rng() % 3), 0, UInt32(rng() % 45)};
        Append(dec, packet.data(), UInt32(packet.size()), 1, &d);
        const Produced p = ProduceOnce(dec, 160, 320);
        ASSERT_EQ(p.result, 0);
        ASSERT_LE(p.bytes.size(), 320u);
        if (rng() % 50 == 0) {
            EXPECT_EQ(AudioCodecReset(dec), 0);
        }
    }
}

// The fuzz entry over seeds of real packets of every rate in every variant
// and a fixed number of deterministic mutations of them.
TEST(PureVoiceComponents, BoundedFuzzRunOfTheDecoder)
{
    std::vector<int16_t> pcm(160 * 40);
    std::mt19937 rng(17);
    for (size_t k = 0; k < pcm.size(); ++k)
        pcm[k] = int16_t(6000.0 * std::sin(0.05 * double(k)) * (k / 800 % 2) + double(int(rng() % 400) - 200));
    const std::vector<Packet> packets = [&] {
        const Bytes cookie = Cookie(kQclp, 0x200);
        NEW_ENCODER(enc);
        SetCookie(enc, cookie);
        EXPECT_EQ(AudioCodecInitialize(enc, nullptr, nullptr, nullptr, 0), 0);
        return EncodeWith(enc, pcm);
    }();
    size_t total = 0;
    for (int trial = 0; trial < 400; ++trial) {
        Bytes input = {uint8_t(rng())};
        for (const Packet& p : packets) {
            input.push_back(uint8_t(p.size()));
            input.insert(input.end(), p.begin(), p.end());
        }
        const int mutations = int(rng() % 40);
        for (int m = 0; m < mutations; ++m)
            input[1 + rng() % (input.size() - 1)] = uint8_t(rng());
        if (rng() % 4 == 0)
            input.resize(1 + rng() % (input.size() - 1));
        total += FuzzPureVoiceDecoder(input.data(), input.size());
    }
    EXPECT_GT(total, 0u);
}

#ifdef TVX_TVCONVERT
// tvconvert writes PureVoice into AIFC and OXF files and decodes them back;
// ffmpeg decodes the AIFC file to nearly the same samples.
TEST(PureVoiceComponents, TvconvertWritesAndReadsQclp)
{
    const std::vector<int16_t>& speech = Speech();
    TVX_SKIP_UNLESS_TOOLS("espeak-ng", "ffmpeg");
    if (speech.empty())
        GTEST_SKIP() << "espeak-ng or ffmpeg not installed";
    tvxtools::ScratchDir dir("tvx_purevoice_tvconvert");
    const std::string wav = dir.Path() + "/in.wav";
    {
        // A WAVE file of the speech, written by ffmpeg from raw samples.
        const std::string raw = dir.Path() + "/in.raw";
        FILE* f = std::fopen(raw.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(speech.data(), 2, speech.size(), f);
        std::fclose(f);
        ASSERT_TRUE(tvxtools::RunTool("ffmpeg -v error -y -f s16le -ar 8000 -ac 1 -i '" + raw + "' '" + wav + "'"));
    }
    for (const char* ext : {"aifc", "oxf"}) {
        SCOPED_TRACE(ext);
        const std::string coded = dir.Path() + "/speech." + ext;
        const std::string back = dir.Path() + "/back." + std::string(ext) + ".wav";
        ASSERT_TRUE(tvxtools::RunTool(std::string(TVX_TVCONVERT) + " -q -d qclp '" + wav + "' '" + coded + "'"));
        ASSERT_TRUE(tvxtools::RunTool(std::string(TVX_TVCONVERT) + " -q -d s16 '" + coded + "' '" + back + "'"));
        Bytes ours;
        ASSERT_TRUE(tvxtools::RunTool("ffmpeg -v error -i '" + back + "' -f s16le -", &ours));
        const std::vector<int16_t> decoded = AsSamples(ours);
        EXPECT_GE(decoded.size(), speech.size());
        EXPECT_LE(decoded.size(), speech.size() + 160);
        std::vector<float> a(speech.begin(), speech.end()), b(decoded.begin(), decoded.begin() + long(std::min(decoded.size(), speech.size())));
        EXPECT_GT(SegmentalSnr(a, b, 1.6e5), 3.0);
        if (std::string(ext) == "aifc") {
            Bytes theirs;
            ASSERT_TRUE(tvxtools::RunTool("ffmpeg -v error -i '" + coded + "' -f s16le -", &theirs));
            const std::vector<int16_t> t = AsSamples(theirs);
            // ffmpeg keeps the 60 leading samples that the decoder drops.
            std::vector<float> x, y;
            for (size_t k = 0; k + 60 < t.size() && k < decoded.size(); ++k) {
                x.push_back(float(decoded[k]));
                y.push_back(float(t[k + 60]));
            }
            EXPECT_GT(SegmentalSnr(x, y, 1.6e5), 10.0);
        }
    }
}
#endif
