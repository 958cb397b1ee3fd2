// The legacy decoder stage driven through AudioConverter, with the older
// architecture's libraries stood in for: the fake audio-support library's
// decompressors decode two simple test formats (FakeBrevoDecoder.h), and
// every output is compared with the samples the test encoded.
#include "FakeBrevoDecoder.h"

#include "OvServices/AudioConverter/BrevoDecoder.h"
#include "Utility/LegacyComponentBridge.h"

#include <Tonivex/AudioConverter.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" int FakeVidmoraCore();

namespace {

using namespace fakebrevo;

constexpr OSStatus Code(const char (&s)[5])
{
    return static_cast<OSStatus>(TVX_FOURCC(s[0], s[1], s[2], s[3]));
}
const OSStatus kFmt = Code("fmt?");
const OSStatus kProp = Code("prop");
const OSStatus kOtsz = Code("otsz");

// A description the caller gives: format, rate and channels; the packet
// sizes come from the decompressor.
AudioStreamBasicDescription Coded(UInt32 format, UInt32 channels, Float64 rate = 22050)
{
    AudioStreamBasicDescription d{};
    d.mFormatID = format;
    d.mSampleRate = rate;
    d.mChannelsPerFrame = channels;
    return d;
}

enum class Output { Int16BigEndian, Int16Native, Float32 };

AudioStreamBasicDescription PCM(Output kind, UInt32 channels, Float64 rate = 22050)
{
    AudioStreamBasicDescription d{};
    d.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    d.mSampleRate = rate;
    d.mChannelsPerFrame = channels;
    d.mFramesPerPacket = 1;
    const bool isFloat = kind == Output::Float32;
    d.mBitsPerChannel = isFloat ? 32 : 16;
    d.mBytesPerFrame = d.mBytesPerPacket = d.mBitsPerChannel / 8 * channels;
    d.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) | kAudioFormatFlagIsPacked |
                     (kind == Output::Int16BigEndian ? UInt32(kAudioFormatFlagIsBigEndian) : 0u);
    return d;
}

// Samples of a test signal: a ramp with a few runs of held frames, so that
// the variable-size format uses both of its packet kinds.
std::vector<int8_t> Signal(UInt32 frames, UInt32 channels)
{
    std::vector<int8_t> s(static_cast<size_t>(frames) * channels);
    for (UInt32 f = 0; f < frames; ++f)
        for (UInt32 c = 0; c < channels; ++c)
            s[f * channels + c] = static_cast<int8_t>((f / 8) % 3 == 1 ? 40 + 7 * c : (f * 5 + c * 61) % 256 - 128);
    return s;
}

// What the caller's input procedure hands over: the packets and their
// descriptions, and how it answers a request.
struct Input {
    enum Mode { AsAsked, AllAtOnce, AllReversed };
    std::vector<uint8_t> data;
    std::vector<AudioStreamPacketDescription> packets; // into data
    UInt32 fixedPacketBytes = 0;                       // fixed-size packets: no descriptions
    Mode mode = AsAsked;
    size_t next = 0;
    std::vector<uint8_t> delivered;
    std::vector<AudioStreamPacketDescription> deliveredPackets;
    UInt32 calls = 0;
    UInt32 deliveries = 0; // calls that supplied packets

    size_t PacketCount() const { return fixedPacketBytes != 0 ? data.size() / fixedPacketBytes : packets.size(); }
};

Input FixedInput(const std::vector<int8_t>& samples, UInt32 channels, UInt32 frames = kFixedFrames)
{
    Input in;
    in.data.assign(samples.begin(), samples.end());
    in.fixedPacketBytes = frames * channels;
    return in;
}

Input VariableInput(const std::vector<int8_t>& samples, UInt32 channels)
{
    Input in;
    const UInt32 packetSamples = kVariableFrames * channels;
    for (size_t at = 0; at < samples.size(); at += packetSamples) {
        bool held = true;
        for (UInt32 i = channels; i < packetSamples; ++i)
            held = held && samples[at + i] == samples[at + i % channels];
        AudioStreamPacketDescription d{static_cast<SInt64>(in.data.size()), 0, 0};
        in.data.push_back(held ? 1 : 0);
        in.data.insert(in.data.end(), samples.begin() + at, samples.begin() + at + (held ? channels : packetSamples));
        d.mDataByteSize = static_cast<UInt32>(in.data.size() - d.mStartOffset);
        in.packets.push_back(d);
    }
    return in;
}

OSStatus Supply(AudioConverterRef, UInt32* ioPackets, AudioBufferList* io, AudioStreamPacketDescription** out,
                void* user)
{
    auto& in = *static_cast<Input*>(user);
    ++in.calls;
    const size_t left = in.PacketCount() - in.next;
    const size_t n = in.mode == Input::AsAsked ? std::min<size_t>(*ioPackets, left) : left;
    *ioPackets = static_cast<UInt32>(n);
    if (n != 0)
        ++in.deliveries;
    if (in.fixedPacketBytes != 0) {
        io->mBuffers[0].mData = in.data.data() + in.next * in.fixedPacketBytes;
        io->mBuffers[0].mDataByteSize = static_cast<UInt32>(n * in.fixedPacketBytes);
        in.next += n;
        return 0;
    }
    // Variable-size packets with their descriptions; reversed, the packets
    // lie in the buffer last one first.
    in.delivered.clear();
    in.deliveredPackets.assign(n, {});
    for (size_t k = 0; k < n; ++k) {
        const size_t i = in.mode == Input::AllReversed ? in.next + n - 1 - k : in.next + k;
        const AudioStreamPacketDescription& p = in.packets[i];
        in.deliveredPackets[i - in.next] =
            AudioStreamPacketDescription{static_cast<SInt64>(in.delivered.size()), 0, p.mDataByteSize};
        in.delivered.insert(in.delivered.end(), in.data.begin() + p.mStartOffset,
                            in.data.begin() + p.mStartOffset + p.mDataByteSize);
    }
    in.next += n;
    io->mBuffers[0].mData = n != 0 ? in.delivered.data() : nullptr;
    io->mBuffers[0].mDataByteSize = static_cast<UInt32>(in.delivered.size());
    if (out != nullptr)
        *out = n != 0 ? in.deliveredPackets.data() : nullptr;
    return 0;
}

// The frames every fill call produced, and the output as 32-bit floats.
struct Drained {
    std::vector<UInt32> framesPerCall;
    std::vector<float> samples;
    OSStatus status = 0;
};

Drained Drain(AudioConverterRef c, Input& in, Output kind, UInt32 channels, UInt32 request, int extraEmptyCalls = 2)
{
    Drained d;
    const UInt32 bytesPerFrame = kind == Output::Float32 ? 4 * channels : 2 * channels;
    std::vector<uint8_t> buffer(static_cast<size_t>(request) * bytesPerFrame);
    int empty = 0;
    for (int guard = 0; guard < 10000 && empty <= extraEmptyCalls; ++guard) {
        AudioBufferList list{};
        list.mNumberBuffers = 1;
        list.mBuffers[0] = AudioBuffer{channels, static_cast<UInt32>(buffer.size()), buffer.data()};
        UInt32 packets = request;
        d.status = AudioConverterFillComplexBuffer(c, Supply, &in, &packets, &list, nullptr);
        if (d.status != 0)
            return d;
        // The byte size handed back covers exactly the frames produced.
        EXPECT_EQ(list.mBuffers[0].mDataByteSize, packets * bytesPerFrame) << "call " << guard;
        d.framesPerCall.push_back(packets);
        if (packets == 0)
            ++empty;
        for (UInt32 i = 0; i < packets * channels; ++i) {
            const uint8_t* p = buffer.data() + i * (bytesPerFrame / channels);
            switch (kind) {
            case Output::Int16BigEndian: d.samples.push_back(static_cast<int16_t>(p[0] << 8 | p[1])); break;
            case Output::Int16Native: {
                int16_t v;
                std::memcpy(&v, p, 2);
                d.samples.push_back(v);
                break;
            }
            case Output::Float32: {
                float v;
                std::memcpy(&v, p, 4);
                d.samples.push_back(v * 32768.0f);
                break;
            }
            }
        }
    }
    return d;
}

std::vector<float> Expected(const std::vector<int8_t>& samples, UInt32 shift = 8)
{
    std::vector<float> e;
    for (int8_t s : samples)
        e.push_back(static_cast<float>(s * (1 << shift)));
    return e;
}

std::string Name(Output kind)
{
    return kind == Output::Int16BigEndian ? "Int16BE" : kind == Output::Int16Native ? "Int16" : "Float32";
}

class LegacyDecoder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(FakeVidmoraCore(), 1);
        // As in a process that has used a legacy instance: the bridge's
        // table is loaded, so the registry finds the decompressors.
        LoadTavixProcAddresses();
        mOpenBefore = FakeBrevoOpenConverters();
    }
    void TearDown() override
    {
        // Every converter the stages opened was closed with them.
        EXPECT_EQ(FakeBrevoOpenConverters(), mOpenBefore);
    }
    int mOpenBefore = 0;
};

} // namespace

// Fixed-size input whose end falls inside a fill request: the last read is
// completed with copies of its first packet, their frames are not produced,
// and the converter then answers no packets until it is reset.
TEST_F(LegacyDecoder, FixedSizeInputEndingInsideARequest)
{
    struct Case {
        UInt32 channels;
        Output output;
        UInt32 packets;
        UInt32 request; // frames per fill call
    };
    for (const Case k : {Case{2, Output::Int16BigEndian, 10, 16}, Case{1, Output::Int16Native, 10, 16},
                         Case{2, Output::Float32, 10, 16}, Case{2, Output::Int16BigEndian, 9, 12},
                         Case{1, Output::Int16BigEndian, 8, 16}}) {
        SCOPED_TRACE(Name(k.output) + " " + std::to_string(k.channels) + " channels, " + std::to_string(k.packets) +
                     " packets by " + std::to_string(k.request));
        const std::vector<int8_t> samples = Signal(k.packets * kFixedFrames, k.channels);
        Input in = FixedInput(samples, k.channels);
        const AudioStreamBasicDescription coded = Coded(kFixedFormat, k.channels);
        const AudioStreamBasicDescription pcm = PCM(k.output, k.channels);
        AudioConverterRef c = 0;
        ASSERT_EQ(AudioConverterNew(&coded, &pcm, &c), 0);
        EXPECT_EQ(FakeBrevoOpenConverters(), mOpenBefore + 1);

        const int begins = FakeBrevoBegins();
        const Drained first = Drain(c, in, k.output, k.channels, k.request);
        ASSERT_EQ(first.status, 0);
        EXPECT_EQ(first.samples, Expected(samples));
        EXPECT_EQ(FakeBrevoBegins(), begins + 1);
        // After the end, only empty answers, and no more input is asked for.
        ASSERT_GE(first.framesPerCall.size(), 3u);
        EXPECT_EQ(first.framesPerCall.back(), 0u);
        const UInt32 calls = in.calls;
        const Drained after = Drain(c, in, k.output, k.channels, k.request, 1);
        EXPECT_TRUE(after.samples.empty());
        EXPECT_EQ(in.calls, calls);

        // A reset begins the conversion again.
        ASSERT_EQ(AudioConverterReset(c), 0);
        in.next = 0;
        const Drained again = Drain(c, in, k.output, k.channels, k.request);
        EXPECT_EQ(again.samples, first.samples);
        EXPECT_EQ(again.framesPerCall, first.framesPerCall);
        EXPECT_EQ(FakeBrevoBegins(), begins + 2);
        EXPECT_EQ(AudioConverterDispose(c), 0);
    }
}

// Variable-size packets: pulled with their descriptions; packets beyond the
// request stay pending for the next reads, in whatever order the caller's
// buffer holds them.
TEST_F(LegacyDecoder, VariableSizeInputWithPendingPackets)
{
    struct Case {
        Input::Mode mode;
        UInt32 channels;
        UInt32 request;
        const char* name;
    };
    for (const Case k : {Case{Input::AsAsked, 2, 16, "as asked"}, Case{Input::AllAtOnce, 2, 16, "all at once"},
                         Case{Input::AllAtOnce, 1, 20, "all at once, requests not whole packets"},
                         Case{Input::AllReversed, 2, 24, "all at once, stored last first"}}) {
        SCOPED_TRACE(k.name);
        const std::vector<int8_t> samples = Signal(12 * kVariableFrames, k.channels);
        Input in = VariableInput(samples, k.channels);
        in.mode = k.mode;
        const AudioStreamBasicDescription coded = Coded(kVariableFormat, k.channels);
        const AudioStreamBasicDescription pcm = PCM(Output::Int16Native, k.channels);
        AudioConverterRef c = 0;
        ASSERT_EQ(AudioConverterNew(&coded, &pcm, &c), 0);
        const Drained d = Drain(c, in, Output::Int16Native, k.channels, k.request);
        ASSERT_EQ(d.status, 0);
        EXPECT_EQ(d.samples, Expected(samples));
        if (k.mode != Input::AsAsked) {
            EXPECT_EQ(in.deliveries, 1u);
        }

        // The reset drops what was pending: the stream starts again whole.
        in.next = 0;
        Drained part{};
        {
            std::vector<uint8_t> buffer(k.request * 2 * k.channels);
            AudioBufferList list{};
            list.mNumberBuffers = 1;
            list.mBuffers[0] = AudioBuffer{k.channels, static_cast<UInt32>(buffer.size()), buffer.data()};
            ASSERT_EQ(AudioConverterReset(c), 0);
            UInt32 packets = k.request;
            ASSERT_EQ(AudioConverterFillComplexBuffer(c, Supply, &in, &packets, &list, nullptr), 0);
            EXPECT_EQ(packets, k.request);
        }
        ASSERT_EQ(AudioConverterReset(c), 0);
        in.next = 0;
        EXPECT_EQ(Drain(c, in, Output::Int16Native, k.channels, k.request).samples, Expected(samples));
        EXPECT_EQ(AudioConverterDispose(c), 0);
    }
}

// The input description is completed from the decompressor's format
// information; a cookie changes the decoding and the packet sizes.
TEST_F(LegacyDecoder, InputDescriptionAndCookie)
{
    const AudioStreamBasicDescription coded = Coded(kFixedFormat, 2);
    const AudioStreamBasicDescription pcm = PCM(Output::Int16Native, 2);
    AudioConverterRef c = 0;
    ASSERT_EQ(AudioConverterNew(&coded, &pcm, &c), 0);
    const int openInstances = FakeOpenInstances();

    const int queries = FakeBrevoInfoQueries();
    AudioStreamBasicDescription d{};
    UInt32 size = sizeof(d);
    ASSERT_EQ(AudioConverterGetProperty(c, Code("acid"), &size, &d), 0);
    EXPECT_EQ(FakeBrevoInfoQueries(), queries + 1);
    EXPECT_EQ(d.mFormatID, kFixedFormat);
    EXPECT_EQ(d.mFramesPerPacket, kFixedFrames);
    EXPECT_EQ(d.mBytesPerPacket, kFixedFrames * 2);
    EXPECT_EQ(d.mBytesPerFrame, 0u);
    EXPECT_EQ(d.mChannelsPerFrame, 2u);
    size = 39;
    EXPECT_EQ(AudioConverterGetProperty(c, Code("acid"), &size, &d), Code("!siz"));

    // Shift 4, two frames per packet.
    const uint8_t cookie[2] = {4, 2};
    ASSERT_EQ(AudioConverterSetProperty(c, Code("dmgc"), sizeof(cookie), cookie), 0);
    size = sizeof(d);
    ASSERT_EQ(AudioConverterGetProperty(c, Code("acid"), &size, &d), 0);
    EXPECT_EQ(d.mFramesPerPacket, 2u);
    EXPECT_EQ(d.mBytesPerPacket, 4u);
    // Each component opened for a query was closed again.
    EXPECT_EQ(FakeOpenInstances(), openInstances);

    const std::vector<int8_t> samples = Signal(2 * 21, 2);
    Input in = FixedInput(samples, 2, 2);
    const Drained out = Drain(c, in, Output::Int16Native, 2, 8);
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(out.samples, Expected(samples, 4));
    EXPECT_EQ(AudioConverterDispose(c), 0);
}

TEST_F(LegacyDecoder, Properties)
{
    const AudioStreamBasicDescription coded = Coded(kFixedFormat, 1);
    const AudioStreamBasicDescription pcm = PCM(Output::Int16BigEndian, 1);
    AudioConverterRef c = 0;
    ASSERT_EQ(AudioConverterNew(&coded, &pcm, &c), 0);

    // 'dcfg' reaches the legacy converter, with its status.
    UInt32 config = 0x1234;
    EXPECT_EQ(AudioConverterSetProperty(c, Code("dcfg"), 4, &config), 0);
    EXPECT_EQ(FakeBrevoLastConfig(), 0x1234u);
    config = kRefusedConfig;
    EXPECT_EQ(AudioConverterSetProperty(c, Code("dcfg"), 4, &config), kRefusedConfigStatus);
    EXPECT_EQ(FakeBrevoLastConfig(), kRefusedConfig);

    // 'xips' is listed but not answered; 'xops' is the 16-bit frame.
    UInt32 size = 0;
    Boolean writable = true;
    EXPECT_EQ(AudioConverterGetPropertyInfo(c, Code("xips"), &size, &writable), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_FALSE(writable);
    UInt32 value = 0;
    size = 4;
    EXPECT_EQ(AudioConverterGetProperty(c, Code("xips"), &size, &value), kProp);
    size = 4;
    EXPECT_EQ(AudioConverterGetProperty(c, Code("xops"), &size, &value), 0);
    EXPECT_EQ(value, 2u);
    void* handle = nullptr;
    size = sizeof(handle);
    EXPECT_EQ(AudioConverterGetProperty(c, Code("gdsc"), &size, &handle), 0);
    EXPECT_NE(handle, nullptr);

    EXPECT_EQ(AudioConverterDispose(c), 0);
}

// The stage itself refuses a request larger than its output buffer (the
// converter's own functions never ask for more than fits), before it takes
// any input.
TEST_F(LegacyDecoder, RequestLargerThanTheOutputBuffer)
{
    BrevoDecoder stage(Coded(kFixedFormat, 1), PCM(Output::Int16BigEndian, 1));
    ASSERT_EQ(stage.Setup(), 0);
    std::vector<uint8_t> buffer(8 * 2);
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0] = AudioBuffer{1, static_cast<UInt32>(buffer.size()), buffer.data()};
    UInt32 produced = 1;
    EXPECT_EQ(stage.RenderOutput(list, 9, produced, nullptr), kOtsz);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(list.mBuffers[0].mDataByteSize, 16u);
    EXPECT_EQ(list.mBuffers[0].mData, buffer.data());
}

// Three channels and rates above 65535 Hz are refused before a converter is
// opened.
TEST_F(LegacyDecoder, RefusedFormats)
{
    struct Case {
        UInt32 format, channels;
        Float64 rate;
    };
    for (const Case k : {Case{kFixedFormat, 3, 22050}, Case{kFixedFormat, 2, 96000}, Case{kVariableFormat, 3, 8000},
                         Case{kVariableFormat, 1, 96000}}) {
        const AudioStreamBasicDescription coded = Coded(k.format, k.channels, k.rate);
        const AudioStreamBasicDescription pcm = PCM(Output::Int16Native, k.channels, k.rate);
        AudioConverterRef c = 0;
        EXPECT_EQ(AudioConverterNew(&coded, &pcm, &c), kFmt) << k.channels << " channels at " << k.rate;
        EXPECT_EQ(c, 0u);
        EXPECT_EQ(FakeBrevoOpenConverters(), mOpenBefore);
    }
}
