// Initialization, packet flow and magic cookie of the encoder components.
#include "ComponentSupport.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/LegacyHost.h"
#include "OvServices/AudioFormat/MP4AudioDescriptors.h"
#include "Utility/BitStreamReader.h"

#include <Pellan/PlBundle.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

using namespace aaccomp;

namespace {

constexpr UInt32 F(const char* s)
{
    return TVX_FOURCC(s[0], s[1], s[2], s[3]);
}

// The LC object, keeping the first input sample of every frame it encodes
// and how many frames gave bytes.
class RecordingEncoder : public AACLowComplexityEncoder {
public:
    uint32_t EncodeFrame(float* input, uint32_t sampleCount, uint32_t* outBytes, uint8_t* outPacket) override
    {
        frames.emplace_back(input, input + sampleCount);
        const uint32_t r = AACLowComplexityEncoder::EncodeFrame(input, sampleCount, outBytes, outPacket);
        if (r == 0 && *outBytes != 0)
            ++framesWithBytes;
        return r;
    }
    std::vector<std::vector<float>> frames;
    uint32_t framesWithBytes = 0;
};

struct Recorded {
    RecordingEncoder* object = nullptr;
    std::unique_ptr<ACMP4AACLowComplexityEncoder> codec;
    Recorded()
    {
        auto o = std::make_unique<RecordingEncoder>();
        object = o.get();
        codec = std::make_unique<ACMP4AACLowComplexityEncoder>(nullptr, std::move(o));
    }
};

struct Step {
    UInt32 status;
    UInt32 packets;
};

// Appends frames of input, then runs the end of the stream: produce after
// each empty append until the stream answers 5 twice.
std::vector<Step> RunStream(ACMP4AACBaseEncoder& codec, const std::vector<SInt16>& pcm, UInt32 channels,
                            std::vector<std::vector<UInt8>>* packets = nullptr)
{
    std::vector<Step> steps;
    std::vector<UInt8> out(8192);
    size_t at = 0;
    auto produce = [&]() {
        UInt32 bytes = UInt32(out.size()), count = 1;
        const UInt32 status = codec.ProduceOutputPackets(out.data(), bytes, count, nullptr);
        steps.push_back({status, count});
        if (packets != nullptr && count == 1)
            packets->emplace_back(out.begin(), out.begin() + bytes);
        return status;
    };
    while (at < pcm.size()) {
        UInt32 bytes = UInt32((pcm.size() - at) * 2), count = bytes / (2 * channels);
        codec.AppendInputData(pcm.data() + at, bytes, count, nullptr);
        at += bytes / 2;
        if (bytes == 0 || at == pcm.size())
            produce();
    }
    int fives = 0;
    for (int guard = 0; guard < 64 && fives < 2; ++guard) {
        UInt32 zero = 0, none = 0;
        codec.AppendInputData(nullptr, zero, none, nullptr);
        UInt32 status;
        do {
            status = produce();
            fives += status == 5;
        } while (status == 2 || status == 3);
    }
    return steps;
}

std::vector<SInt16> Tone(UInt32 frames, UInt32 channels, double amplitude = 8000)
{
    std::vector<SInt16> pcm(size_t(frames) * channels);
    for (UInt32 i = 0; i < frames; ++i)
        for (UInt32 c = 0; c < channels; ++c)
            pcm[size_t(i) * channels + c] = SInt16(amplitude * std::sin(0.05 * i * (c + 1)));
    return pcm;
}

TEST(AACEncoderComponentInit, Cases)
{
    {
        // No arguments: 44.1 kHz stereo float at the object's default rate.
        LCCodec codec;
        ASSERT_EQ(AudioCodecInitialize(codec, nullptr, nullptr, nullptr, 0), 0);
        AACLowComplexityEncoder reference;
        EXPECT_EQ(Get<UInt32>(codec, F("brat")), reference.GetDefaultBitRate(44100, 0x650002, 1024));
        const auto in = Get<AudioStreamBasicDescription>(codec, kAudioCodecPropertyCurrentInputFormat);
        EXPECT_EQ(in.mSampleRate, 44100.0);
        EXPECT_EQ(in.mFormatFlags, 9u);
        EXPECT_EQ(in.mChannelsPerFrame, 2u);
        EXPECT_EQ(AudioCodecInitialize(codec, nullptr, nullptr, nullptr, 0), kStt);
    }
    const AudioStreamBasicDescription in44 = PCM(44100, 2, false);
    {
        // Output above the input: refused; without an output format the
        // rate drops to the input's.
        LCCodec codec;
        const AudioStreamBasicDescription out48 = AAC(48000, 2);
        EXPECT_EQ(AudioCodecInitialize(codec, &in44, &out48, nullptr, 0), kDat);
        EXPECT_EQ(Get<UInt32>(codec, F("init")), 0u);
        const AudioStreamBasicDescription in32 = PCM(32000, 2, false);
        ASSERT_EQ(AudioCodecInitialize(codec, &in32, nullptr, nullptr, 0), 0);
        EXPECT_EQ(Get<double>(codec, F("cosr")), 32000.0);
    }
    {
        // A requested bit rate alone lets the object choose the rate.
        LCCodec codec;
        ASSERT_EQ(Set<UInt32>(codec, F("brat"), 32000), 0);
        const AudioStreamBasicDescription in48 = PCM(48000, 2, false);
        ASSERT_EQ(AudioCodecInitialize(codec, &in48, nullptr, nullptr, 0), 0);
        AACLowComplexityEncoder reference;
        EXPECT_EQ(Get<double>(codec, F("cosr")), reference.GetSampleRateForBitRate(48000, 32000, 0x650002, 1024));
        EXPECT_EQ(Get<UInt32>(codec, F("brat")), 32000u);
    }
    {
        // Variable bit rate: the object derives the bit rate; the cookie's
        // average is 0.
        LCCodec codec;
        ASSERT_EQ(Set<UInt32>(codec, F("vbrq"), 100), 0);
        ASSERT_EQ(AudioCodecInitialize(codec, &in44, nullptr, nullptr, 0), 0);
        EXPECT_EQ(Get<UInt32>(codec, F("acbf")), 3u);
        EXPECT_GT(Get<UInt32>(codec, F("brat")), 0u);
    }
    {
        // Variable bit rate under a packet limit past the 32-bit per-channel
        // bound (a mono limit of 2^32 - 1 bits): as under the largest limit
        // inside it. The per-channel limit was converted from float beyond
        // the range of int (a fuzz finding; undefined, and negative here).
        auto vbrUnder = [&](UInt32 limit, UInt32 channels) {
            LCCodec codec;
            EXPECT_EQ(Set<UInt32>(codec, F("pakl"), limit), 0);
            const AudioStreamBasicDescription in = PCM(44100, channels, false);
            EXPECT_EQ(AudioCodecInitialize(codec, &in, nullptr, nullptr, 0), 0) << limit;
            return std::make_pair(Get<UInt32>(codec, F("brat")), Get<double>(codec, F("cosr")));
        };
        for (UInt32 channels : {1u, 2u}) {
            const auto inside = vbrUnder(0x7FFFFF00u, channels);
            EXPECT_GT(inside.first, 0u);
            EXPECT_EQ(vbrUnder(0xFFFFFFFFu, channels), inside) << channels;
        }
    }
    {
        // A packet limit: every packet stays within it.
        Recorded r;
        const UInt32 limit = 6000;
        UInt32 v = limit;
        r.codec->SetProperty(F("pakl"), 4, &v);
        r.codec->Initialize(&in44, nullptr, nullptr, 0);
        std::vector<std::vector<UInt8>> packets;
        RunStream(*r.codec, Tone(44100 / 2, 2, 20000), 2, &packets);
        ASSERT_GT(packets.size(), 10u);
        for (const auto& p : packets)
            EXPECT_LE(p.size() * 8, limit);
    }
    {
        // Reset runs Initialize again: priming starts over.
        Recorded r;
        r.codec->Initialize(&in44, nullptr, nullptr, 0);
        const UInt32 buffered = r.codec->GetUsedInputBufferByteSize();
        std::vector<SInt16> pcm = Tone(1024, 2);
        UInt32 bytes = UInt32(pcm.size() * 2), count = 1024;
        r.codec->AppendInputData(pcm.data(), bytes, count, nullptr);
        EXPECT_NE(r.codec->GetUsedInputBufferByteSize(), buffered);
        r.codec->Reset();
        EXPECT_TRUE(r.codec->IsInitialized());
        EXPECT_EQ(r.codec->GetUsedInputBufferByteSize(), buffered);
    }
}

TEST(AACEncoderComponentFlow, AppendCountsAndScaling)
{
    Recorded r;
    const AudioStreamBasicDescription in16 = PCM(44100, 2, false);
    r.codec->Initialize(&in16, nullptr, nullptr, 0);
    ASSERT_EQ(r.codec->GetUsedInputBufferByteSize(), 0u);
    // Nothing buffered: produce needs input.
    std::vector<UInt8> out(8192);
    UInt32 bytes = UInt32(out.size()), count = 1;
    EXPECT_EQ(r.codec->ProduceOutputPackets(out.data(), bytes, count, nullptr), 4u);
    EXPECT_EQ(count, 0u);

    std::vector<SInt16> pcm(4096, -32768);
    bytes = 8192;
    count = 2048;
    r.codec->AppendInputData(pcm.data(), bytes, count, nullptr);
    EXPECT_EQ(bytes, 4096u);
    EXPECT_EQ(count, 1024u);
    bytes = 8192;
    count = 2048;
    r.codec->AppendInputData(pcm.data(), bytes, count, nullptr);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(count, 0u);
    // A frame waits: one byte less than the largest packet is refused.
    const UInt32 maxBytes = r.object->GetMaxFrameBits() / 8;
    bytes = maxBytes - 1;
    count = 1;
    EXPECT_THROW(r.codec->ProduceOutputPackets(out.data(), bytes, count, nullptr), SInt32);
    out.resize(maxBytes);
    bytes = maxBytes;
    count = 1;
    r.codec->ProduceOutputPackets(out.data(), bytes, count, nullptr);
    ASSERT_EQ(r.object->frames.size(), 1u);
    EXPECT_EQ(r.object->frames[0][0], -32768.0f);
    // Three bytes of 16-bit audio: one sample taken.
    bytes = 3;
    count = 1;
    r.codec->AppendInputData(pcm.data(), bytes, count, nullptr);
    EXPECT_EQ(bytes, 2u);

    // Float 0.5 enters as 16384.
    Recorded f;
    const AudioStreamBasicDescription inF = PCM(44100, 2, true);
    f.codec->Initialize(&inF, nullptr, nullptr, 0);
    std::vector<float> half(2048, 0.5f);
    bytes = 8192;
    count = 1024;
    f.codec->AppendInputData(half.data(), bytes, count, nullptr);
    bytes = UInt32(out.size());
    count = 1;
    f.codec->ProduceOutputPackets(out.data(), bytes, count, nullptr);
    ASSERT_EQ(f.object->frames.size(), 1u);
    EXPECT_EQ(f.object->frames[0][0], 16384.0f);
    // Not initialized: both operations refuse.
    ACMP4AACLowComplexityEncoder idle(nullptr);
    EXPECT_THROW(idle.AppendInputData(half.data(), bytes, count, nullptr), SInt32);
    EXPECT_THROW(idle.ProduceOutputPackets(out.data(), bytes, count, nullptr), SInt32);
}

TEST(AACEncoderComponentFlow, EndOfStreamSequence)
{
    Recorded r;
    const AudioStreamBasicDescription in16 = PCM(44100, 2, false);
    r.codec->Initialize(&in16, nullptr, nullptr, 0);
    const UInt32 inputFrames = 10 * 1024 + 300;
    std::vector<std::vector<UInt8>> packets;
    const std::vector<Step> steps = RunStream(*r.codec, Tone(inputFrames, 2), 2, &packets);
    // Every status is one of 2, 3, 4, 5; the first 5 carries the last
    // packet and the later ones none.
    size_t firstFive = steps.size();
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_TRUE(steps[i].status >= 2 && steps[i].status <= 5) << i;
        if (steps[i].status == 5 && firstFive == steps.size())
            firstFive = i;
    }
    ASSERT_LT(firstFive, steps.size());
    EXPECT_EQ(steps[firstFive].packets, 1u);
    for (size_t i = firstFive + 1; i < steps.size(); ++i)
        EXPECT_EQ(steps[i].packets, 0u);
    // The packets cover priming, input and the remainder exactly.
    AudioCodecPrimeInfo prime{};
    UInt32 size = 8;
    r.codec->GetProperty(F("prim"), size, &prime);
    EXPECT_EQ(packets.size() * 1024, prime.leadingFrames + inputFrames + prime.trailingFrames);
    EXPECT_LT(prime.trailingFrames, 1024u);
    // An empty append after the end pads and takes nothing.
    const size_t encoded = r.object->frames.size();
    UInt32 zero = 0, none = 0;
    r.codec->AppendInputData(nullptr, zero, none, nullptr);
    std::vector<UInt8> out(8192);
    UInt32 bytes = UInt32(out.size()), count = 1;
    EXPECT_EQ(r.codec->ProduceOutputPackets(out.data(), bytes, count, nullptr), 5u);
    EXPECT_EQ(r.object->frames.size(), encoded);
}

TEST(AACEncoderComponentFlow, GapAudio)
{
    const AudioStreamBasicDescription in16 = PCM(44100, 2, false);
    const std::vector<SInt16> input = Tone(8 * 1024, 2);
    Recorded plain;
    plain.codec->Initialize(&in16, nullptr, nullptr, 0);
    std::vector<std::vector<UInt8>> plainPackets;
    RunStream(*plain.codec, input, 2, &plainPackets);

    // Leading gap audio is encoded ahead of the input; the first packet is
    // dropped. Trailing gap audio takes the place of the padding's zeros.
    Recorded gapped;
    std::vector<SInt16> leading(2 * 1024, 1234), trailing(2 * 256, 777);
    AudioBufferList lead{1, {{2, UInt32(leading.size() * 2), leading.data()}}};
    AudioBufferList trail{1, {{2, UInt32(trailing.size() * 2), trailing.data()}}};
    const AudioBufferList* gaps[2] = {&lead, &trail};
    gapped.codec->SetProperty(F("dgap"), sizeof(gaps), gaps);
    gapped.codec->Initialize(&in16, nullptr, nullptr, 0);
    std::vector<std::vector<UInt8>> gappedPackets;
    RunStream(*gapped.codec, input, 2, &gappedPackets);
    EXPECT_EQ(gappedPackets.size() + 1, gapped.object->framesWithBytes);
    ASSERT_FALSE(gapped.object->frames.empty());
    EXPECT_EQ(gapped.object->frames[0][0], 1234.0f);
    // The first padded frame starts with the trailing audio, then zeros.
    bool sawTrailing = false;
    for (const auto& frame : gapped.object->frames) {
        if (frame[0] == 777.0f) {
            sawTrailing = true;
            EXPECT_EQ(frame[2 * 256 - 1], 777.0f);
            EXPECT_EQ(frame[2 * 256], 0.0f);
        }
    }
    EXPECT_TRUE(sawTrailing);
    EXPECT_GE(plainPackets.size(), 8u);
}

// ---- cookie ----

std::vector<UInt8> CookieOf(AudioCodec codec)
{
    UInt32 size = 0;
    Boolean writable = false;
    if (AudioCodecGetPropertyInfo(codec, kAudioCodecPropertyMagicCookie, &size, &writable) != 0)
        return {};
    std::vector<UInt8> cookie(size);
    if (AudioCodecGetProperty(codec, kAudioCodecPropertyMagicCookie, &size, cookie.data()) != 0)
        return {};
    cookie.resize(size);
    return cookie;
}

std::vector<UInt8> CookieOf(ACMP4AACBaseEncoder& codec)
{
    std::vector<UInt8> cookie(codec.GetMagicCookieByteSize());
    UInt32 size = UInt32(cookie.size());
    codec.GetMagicCookie(cookie.data(), size);
    cookie.resize(size);
    return cookie;
}

struct ParsedCookie {
    ScopedESDescriptor record;
    OSStatus status = -1;
    explicit ParsedCookie(const std::vector<UInt8>& bytes)
    {
        try {
            BitStreamReader reader(bytes.data(), UInt32(bytes.size()));
            status = ParseESDescriptor(reader, record.d, nullptr);
        } catch (const MP4ValueError&) {
            status = -2;
        }
    }
    const AACDecoderConfig& c() const { return record.d.config; }
};

TEST(AACEncoderComponentCookie, LowComplexityAndHighEfficiency)
{
    LCCodec codec;
    const std::vector<UInt8> cookie = CookieOf(codec);
    ASSERT_EQ(cookie.size(), 39u);
    const UInt8 head[] = {0x03, 0x80, 0x80, 0x80, 0x22, 0x00, 0x00, 0x00, 0x04, 0x80, 0x80, 0x80, 0x14, 0x40, 0x15};
    EXPECT_EQ(std::vector<UInt8>(cookie.begin(), cookie.begin() + 15), std::vector<UInt8>(head, head + 15));
    ParsedCookie lc(cookie);
    ASSERT_EQ(lc.status, 0);
    EXPECT_EQ(lc.c().audioObjectType.Get(), 2u);
    EXPECT_EQ(lc.c().samplingFrequency.Get(), 44100u);
    EXPECT_EQ(lc.c().channelConfiguration, 2u);
    EXPECT_EQ(lc.c().bufferSize, 6144u);
    EXPECT_EQ(lc.c().avgBitRate, 0u);
    EXPECT_EQ(lc.c().maxBitRate, 0u);

    // The layout decides the channel configuration; without one the
    // cookie carries the program config element the encoder fills.
    for (const auto& row : {std::pair<UInt32, UInt32>{(144u << 16) | 8, 0}, {(127u << 16) | 8, 7}}) {
        LCCodec c;
        AudioChannelLayout layout{};
        layout.mChannelLayoutTag = row.first;
        ASSERT_EQ(Set(c.get(), F("icl "), layout), 0);
        const AudioStreamBasicDescription in8 = PCM(44100, 8, true);
        ASSERT_EQ(AudioCodecInitialize(c, &in8, nullptr, nullptr, 0), 0) << std::hex << row.first;
        ParsedCookie parsed(CookieOf(c.get()));
        ASSERT_EQ(parsed.status, 0) << std::hex << row.first;
        EXPECT_EQ(parsed.c().channelConfiguration, row.second);
        if (row.second == 0) {
            EXPECT_EQ(CountProgramConfigChannels(parsed.c().pce), 8u);
        }
    }

    // HE: the SBR extension, the core at half the output rate with 2048
    // frames per packet; an LC cookie is refused.
    ACMP4AACHighEfficiencyEncoder he(nullptr, std::make_unique<HEStandInEncoder>());
    ParsedCookie hc(CookieOf(he));
    ASSERT_EQ(hc.status, 0);
    EXPECT_EQ(hc.c().audioObjectType.Get(), 2u);
    EXPECT_EQ(hc.c().syncExtensionType, 0x2B7u);
    EXPECT_EQ(hc.c().extensionObjectType.Get(), 5u);
    EXPECT_EQ(hc.c().sbrPresent, 1);
    EXPECT_EQ(hc.c().samplingFrequency.Get(), 22050u);
    EXPECT_EQ(hc.c().extensionSamplingFrequency.Get(), 44100u);
    EXPECT_THROW(he.SetMagicCookie(cookie.data(), UInt32(cookie.size())), SInt32);
    EXPECT_NO_THROW(he.SetMagicCookie(CookieOf(he).data(), UInt32(CookieOf(he).size())));
}

TEST(AACEncoderComponentCookie, BitRatesSetBackAndRefused)
{
    {
        // VBR: average 0; the peak once measured.
        Recorded r;
        UInt32 q = 100;
        r.codec->SetProperty(F("vbrq"), 4, &q);
        const AudioStreamBasicDescription in16 = PCM(44100, 2, false);
        r.codec->Initialize(&in16, nullptr, nullptr, 0);
        RunStream(*r.codec, Tone(20 * 1024, 2, 20000), 2);
        ParsedCookie parsed(CookieOf(*r.codec));
        ASSERT_EQ(parsed.status, 0);
        EXPECT_EQ(parsed.c().avgBitRate, 0u);
        ASSERT_NE(r.object->HasPeakBitRate(), 0u);
        EXPECT_EQ(parsed.c().maxBitRate, r.object->GetPeakBitRate());
        EXPECT_GT(parsed.c().maxBitRate, 0u);
    }
    // A 48 kHz mono cookie at 64 kbit/s set on a fresh component is read
    // back unchanged and sets the output format.
    LCCodec source;
    ASSERT_EQ(Set(source.get(), kAudioCodecPropertyCurrentOutputFormat, AAC(48000, 1)), 0);
    AudioChannelLayout mono{};
    mono.mChannelLayoutTag = 0x640001;
    ASSERT_EQ(Set(source.get(), F("icl "), mono), 0);
    ASSERT_EQ(Set<UInt32>(source, F("brat"), 64000), 0);
    const std::vector<UInt8> cookie = CookieOf(source);
    ASSERT_FALSE(cookie.empty());
    LCCodec target;
    ASSERT_EQ(AudioCodecSetProperty(target, kAudioCodecPropertyMagicCookie, UInt32(cookie.size()), cookie.data()), 0);
    EXPECT_EQ(CookieOf(target), cookie);
    const auto out = Get<AudioStreamBasicDescription>(target, kAudioCodecPropertyCurrentOutputFormat);
    EXPECT_EQ(out.mSampleRate, 48000.0);
    EXPECT_EQ(out.mChannelsPerFrame, 1u);
    EXPECT_EQ(Get<UInt32>(target, F("brat")), 64000u);

    // A cookie that does not parse is refused and changes nothing; so is
    // one naming another stream type.
    std::vector<UInt8> broken(cookie.begin(), cookie.begin() + 12);
    EXPECT_EQ(AudioCodecSetProperty(target, kAudioCodecPropertyMagicCookie, UInt32(broken.size()), broken.data()),
              kDat);
    EXPECT_EQ(CookieOf(target), cookie);
    std::vector<UInt8> other = cookie;
    other[13] = 0xE1;
    EXPECT_EQ(AudioCodecSetProperty(target, kAudioCodecPropertyMagicCookie, UInt32(other.size()), other.data()), kDat);
    EXPECT_EQ(CookieOf(target), cookie);

    // 'acfi': a good cookie describes its stream; a broken one is refused.
    ACFormatInfo info{};
    info.mCookie = cookie.data();
    info.mCookieSize = UInt32(cookie.size());
    UInt32 size = sizeof(info);
    ASSERT_EQ(AudioCodecGetProperty(target, F("acfi"), &size, &info), 0);
    EXPECT_EQ(info.mFormat.mSampleRate, 48000.0);
    EXPECT_EQ(info.mFormat.mChannelsPerFrame, 1u);
    info = ACFormatInfo{};
    info.mCookie = broken.data();
    info.mCookieSize = UInt32(broken.size());
    EXPECT_EQ(AudioCodecGetProperty(target, F("acfi"), &size, &info), kDat);
    // Without a cookie the format list completes the description.
    info = ACFormatInfo{};
    info.mFormat.mFormatID = kLC;
    info.mFormat.mSampleRate = 32000;
    info.mFormat.mChannelsPerFrame = 2;
    ASSERT_EQ(AudioCodecGetProperty(target, F("acfi"), &size, &info), 0);
    EXPECT_EQ(info.mFormat.mFramesPerPacket, 1024u);
    info.mFormat.mFormatID = F("zzzz");
    EXPECT_EQ(AudioCodecGetProperty(target, F("acfi"), &size, &info), kDat);
}

} // namespace

namespace {

// The host answer is made once per process: the legacy player runs in a
// child, whose exit code reports the checks (0 all held).
int LegacyHostChild()
{
    PlStringRef id = PlStringCreateWithCString(nullptr, kLegacyJukonBundleIdentifier, kPlStringEncodingUTF8);
    PlBundleSetMainBundleIdentity(id, 0x7400000);
    PlRelease(id);
    if (!IsLegacyJukonHost())
        return 10;
    ACMP4AACLowComplexityEncoder codec(nullptr);
    const AudioStreamBasicDescription in16 = PCM(44100, 2, false);
    codec.Initialize(&in16, nullptr, nullptr, 0);
    // The buffer holds two frames and their slack.
    if (codec.GetInputBufferByteSize() != 2 * (2048 + 2) * 2)
        return 11;
    // An append takes what fits, past one frame.
    std::vector<SInt16> pcm = Tone(3000, 2);
    UInt32 bytes = UInt32(pcm.size() * 2), count = 3000;
    codec.AppendInputData(pcm.data(), bytes, count, nullptr);
    if (bytes != 2 * (2 * (2048 + 2)))
        return 12;
    // Producing keeps the second frame buffered.
    std::vector<UInt8> out(8192);
    UInt32 room = UInt32(out.size()), packets = 1;
    codec.ProduceOutputPackets(out.data(), room, packets, nullptr);
    if (codec.GetUsedInputBufferByteSize() != 2 * (2 * (2048 + 2) - 2048))
        return 13;
    return 0;
}

// The host answer is kept for the process, so the checks run in a fresh
// copy of this program, started with TVX_AAC_LEGACY_HOST_CHILD set; it runs
// them before any test and exits with their code.
const bool sLegacyHostChild = [] {
    if (std::getenv("TVX_AAC_LEGACY_HOST_CHILD") == nullptr)
        return false;
    int code = 20;
    try {
        code = LegacyHostChild();
    } catch (...) {
    }
    _exit(code);
}();

TEST(AACEncoderComponentFlow, LegacyHostBuffering)
{
    EXPECT_FALSE(sLegacyHostChild);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("TVX_AAC_LEGACY_HOST_CHILD", "1", 1);
        execl("/proc/self/exe", "tvx_aac_encoder_component_tests", static_cast<char*>(nullptr));
        _exit(30);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
