// Processing chains and the mixer channel's processors: inserts feeding
// units, the converter insert, the processing-tap path, end of stream and
// silent slices; the stream client's input formats.
#include "AQMEHarness.h"
#include "AudioUnits/Output/UnitHarness.h"

#include <Tonivex/AudioConverter.h>
#include <Tonivex/AudioUnitProperties.h>

#include "Utility/OvHostTime.h"

#include <cstring>

using namespace aqmetest;

namespace {

// A source procedure writing frame numbers as 16-bit samples and recording
// how many frames each pull asked for.
struct CountingSource {
    std::vector<UInt32> pulls;
    SInt16 next = 0;
    static OSStatus Proc(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* data)
    {
        auto* s = static_cast<CountingSource*>(self);
        s->pulls.push_back(frames);
        auto* out = static_cast<SInt16*>(data->mBuffers[0].mData);
        for (UInt32 i = 0; i < frames; ++i) {
            out[2 * i] = s->next;
            out[2 * i + 1] = static_cast<SInt16>(-s->next);
            ++s->next;
        }
        return 0;
    }
};

// A client whose processing tap halves what it pulls.
class TapClient : public TestClient {
public:
    using TestClient::TestClient;
    OSStatus ProcessTap(AQTapSourceProc source, void* context, const AudioTimeStamp* timeStamp, UInt32* ioFrames,
                        AudioBufferList* data, UInt32* outFlags) override
    {
        ++mTaps;
        Float64 sampleTime = 0;
        UInt32 frames = 0;
        const OSStatus s = source(context, outFlags, timeStamp, *ioFrames, data, &sampleTime, &frames);
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
            for (UInt32 i = 0; i < *ioFrames; ++i)
                static_cast<Float32*>(data->mBuffers[b].mData)[i] *= 0.5f;
        return s;
    }
    int mTaps = 0;
};

std::vector<std::string> ChainNames(MEMixerChannel* channel)
{
    std::vector<std::string> names;
    for (XProcessingBase* node : channel->Chain())
        names.push_back(node->AsInsert() != nullptr ? node->AsInsert()->Name() : "unit");
    return names;
}

} // namespace

TEST(ProcessingChain, ConverterInsertAndUnitAfterTheSourceInsert)
{
    CountingSource source;
    XProcessingInsert head("Source", CountingSource::Proc, &source, 1);
    const AudioStreamBasicDescription in = unittest::Int16Format(48000, 2);
    head.SetFormat(true, &in);
    const AudioStreamBasicDescription fl = FloatNI(48000, 2);
    UInt32 failed = 7;
    XConverterInsert converter("Converter", in, fl, nullptr, &failed);
    EXPECT_EQ(failed, 0u);
    XAudioUnit unit;
    ASSERT_EQ(unit.Open(OvComponent(TVX_FOURCC('a', 'u', 'f', 'c'), TVX_FOURCC('c', 'o', 'n', 'v'),
                                    TVX_FOURCC('n', 'r', 'l', 'o'))),
              0);
    ASSERT_EQ(unit.SetStreamFormat(kAudioUnitScope_Output, 0, fl), 0);
    XProcessingChain chain;
    chain.addNode(&head);
    chain.addNode(std::vector<XProcessingBase*>{&converter, &unit});
    ASSERT_EQ(chain.mNodes.size(), 3u);
    EXPECT_EQ(converter.mFlag, 1);
    ASSERT_EQ(unit.Initialize(), 0);
    converter.SetMaxFrames(256);
    Buffers out(2, 1000);
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp t{};
    t.mFlags = kAudioTimeStampSampleTimeValid;
    ASSERT_EQ(unit.Render(&flags, &t, 0, 1000, out.List()), 0);
    // Pulls are cut to the converter's maximum; the samples arrive whole.
    UInt32 total = 0;
    for (UInt32 n : source.pulls) {
        EXPECT_LE(n, 256u);
        total += n;
    }
    EXPECT_GE(total, 1000u);
    for (UInt32 i = 0; i < 1000; ++i) {
        ASSERT_EQ(out.Channel(0)[i], static_cast<Float32>(i) / 32768.0f) << i;
        ASSERT_EQ(out.Channel(1)[i], -static_cast<Float32>(i) / 32768.0f) << i;
    }
    // A different format on either side is refused.
    EXPECT_THROW(converter.SetFormat(true, &fl), OvXException);
}

TEST(ProcessingChain, ConverterInsertBuffersAndPriming)
{
    UInt32 failed = 0;
    XConverterInsert six("Converter", FloatNI(48000, 6), FloatNI(48000, 2), nullptr, &failed);
    EXPECT_EQ(six.NumberInputBuffers(), 6u);
    EXPECT_GE(six.InputBufferBytes(), 4096u * 4);
    UInt32 method = 99, size = 4;
    XConverterInsert resampling("Converter", FloatNI(44100, 2), FloatNI(48000, 2), nullptr, &failed);
    ASSERT_EQ(AudioConverterGetProperty(resampling.Converter(), kAudioConverterPrimeMethod, &size, &method), 0);
    EXPECT_EQ(method, 2u);
    // No converter between these formats: a status, the out flag set.
    AudioStreamBasicDescription bogus = FloatNI(48000, 2);
    bogus.mFormatID = TVX_FOURCC('x', 'x', 'x', 'x');
    failed = 0;
    EXPECT_THROW(XConverterInsert("Converter", bogus, FloatNI(48000, 2), nullptr, &failed), OvException);
    EXPECT_EQ(failed, 1u);
}

TEST(ProcessingChain, InsertWithoutItsOwnProcedureIsRenderedThroughTheGenericOne)
{
    CountingSource source;
    XProcessingInsert first("First", nullptr, nullptr, 1);
    XProcessingInsert second("Second", nullptr, nullptr, 0);
    XProcessingChain chain;
    chain.addNode(&first);
    chain.addNode(&second);
    EXPECT_EQ(second.mFlag, 1);
    // The second insert pulls the first one, which has nothing to render.
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp t{};
    Buffers b(1, 16);
    EXPECT_EQ(second.PullInput(&flags, &t, 16, b.List()), kTvxMethodNotFoundErr);
    // An insert with neither source nor input procedure.
    EXPECT_EQ(first.PullInput(&flags, &t, 16, b.List()), kTvxParamErr);
}

TEST(MixerChannel, PostEffectsTapRunsInlineOfflineAndTheTapChannelCountAddsAConverter)
{
    Offline off;
    TapClient client([](UInt64, UInt32 c) { return c == 0 ? 0.5f : -0.25f; });
    ASSERT_EQ(off.mEngine.AddIOClient(&client), 0);
    AudioStreamBasicDescription tapFormat{};
    ASSERT_EQ(off.mEngine.EnableProcessor(&client, kMEProcessor_TapPost, true, &tapFormat), 0);
    EXPECT_EQ(off.mEngine.EnableProcessor(&client, kMEProcessor_TapPost, true, nullptr), 0);
    // Already float: no converter; offline the tap unit is not in the chain.
    EXPECT_EQ(ChainNames(client.Channel()), (std::vector<std::string>{"Source", "TapDownstream"}));
    UInt32 enabled = 0;
    ASSERT_EQ(off.mEngine.IsProcessorEnabled(&client, kMEProcessor_TapPre, &enabled), 0);
    EXPECT_EQ(enabled, 1u);
    ASSERT_EQ(off.mEngine.AddRunningClient(&client, false), 0);
    Buffers out(2, 256);
    ASSERT_EQ(off.Render(out), 0);
    EXPECT_GT(client.mTaps, 0);
    EXPECT_EQ(out.Channel(0)[100], 0.25f);
    EXPECT_EQ(out.Channel(1)[100], -0.125f);
    // A tap that wants one channel gets a converter in front of it.
    const UInt32 one = 1;
    UInt32 size = 4;
    ASSERT_EQ(off.mEngine.AccessProcessorProperty(&client, kMEProcessor_TapPost, TVX_FOURCC('_', 't', 'n', 'c'), true,
                                                  &size, const_cast<UInt32*>(&one)),
              0);
    EXPECT_EQ(ChainNames(client.Channel()), (std::vector<std::string>{"Source", "Converter", "TapDownstream"}));
    // A short value is refused.
    size = 2;
    EXPECT_EQ(off.mEngine.AccessProcessorProperty(&client, kMEProcessor_TapPost, TVX_FOURCC('_', 't', 'n', 'c'), true,
                                                  &size, const_cast<UInt32*>(&one)),
              kTvxParamErr);
    ASSERT_EQ(off.mEngine.EnableProcessor(&client, kMEProcessor_TapPost, false, nullptr), 0);
    EXPECT_EQ(ChainNames(client.Channel()), (std::vector<std::string>{"Source"}));
    off.mEngine.RemoveIOClient(&client);
}

TEST(MixerChannel, EndOfStreamWithoutProcessorsReachesTheLastStageAtOnce)
{
    Offline off;
    struct Ending : TestClient {
        using TestClient::TestClient;
        UInt32 DequeueOutput(const QueueTimeStamp& t, UInt32 frames, AudioBufferList* data, bool f) override
        {
            return TestClient::DequeueOutput(t, frames, data, f) | 0x200;
        }
    } client([](UInt64, UInt32) { return 0.5f; });
    ASSERT_EQ(off.Start(client), 0);
    Buffers out(2, 256);
    ASSERT_EQ(off.Render(out), 0);
    EXPECT_EQ(client.Channel()->mEndOfStreamStage, 4);
    // Offline: no device latency, 50 ms after the slice's host time.
    const QueueTimeStamp first = client.mTimes.at(0);
    const UInt64 expected = first.mHostTime + static_cast<UInt64>(0.05 * HostTimeBase::GetFrequency());
    EXPECT_EQ(client.mEndOfStreamHostTime.load(), expected);
}

TEST(MixerChannel, SilentSliceIsZeroedOnlyWithinEachBuffer)
{
    Offline off;
    TestClient client; // no data
    ASSERT_EQ(off.Start(client), 0);
    // Two buffers of 100 frames' bytes, asked for 128 frames.
    std::vector<Float32> memory(2 * 128, 1.0f);
    std::vector<UInt8> header(sizeof(AudioBufferList) + sizeof(AudioBuffer));
    auto* list = reinterpret_cast<AudioBufferList*>(header.data());
    list->mNumberBuffers = 2;
    list->mBuffers[0] = AudioBuffer{1, 100 * 4, memory.data()};
    list->mBuffers[1] = AudioBuffer{1, 100 * 4, memory.data() + 128};
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp t{};
    t.mFlags = kAudioTimeStampSampleTimeValid;
    EXPECT_EQ(MEMixerChannel::MixInputProc(client.Channel(), &flags, &t, 0, 128, list), 0);
    EXPECT_NE(flags & kAudioUnitRenderAction_OutputIsSilence, 0u);
    for (UInt32 b = 0; b < 2; ++b)
        for (UInt32 i = 0; i < 128; ++i)
            ASSERT_EQ(memory[b * 128 + i], i < 100 ? 0.0f : 1.0f) << b << " " << i;
}

TEST(StreamClient, CanonicalInputFormats)
{
    auto pcm = [](UInt32 flags, UInt32 bits, UInt32 bytesPerFrame, UInt32 channels) {
        AudioStreamBasicDescription f{};
        f.mSampleRate = 48000;
        f.mFormatID = kAudioFormatLinearPCM;
        f.mFormatFlags = flags;
        f.mFramesPerPacket = 1;
        f.mBitsPerChannel = bits;
        f.mBytesPerFrame = f.mBytesPerPacket = bytesPerFrame;
        f.mChannelsPerFrame = channels;
        return f;
    };
    struct Case {
        const char* name;
        AudioStreamBasicDescription hw;
        UInt32 flags, bytesPerFrame, bits;
    };
    const std::vector<Case> cases = {
        {"16-bit interleaved stays", pcm(12, 16, 4, 2), 12, 4, 16},
        {"24-bit packed in 3 bytes becomes 8.24", pcm(12, 24, 6, 2), 3084 | 32, 4, 32},
        {"float interleaved becomes non-interleaved", pcm(9, 32, 8, 2), 9 | 32, 4, 32},
        {"32-bit integer interleaved becomes non-interleaved", pcm(12, 32, 8, 2), 12 | 32, 4, 32},
        {"8-bit integer becomes 16-bit interleaved", pcm(12, 8, 2, 2), 12, 4, 16},
        {"non-interleaved float stays", pcm(9 | 32, 32, 4, 2), 9 | 32, 4, 32},
        {"uneven interleaved width becomes 8.24", pcm(12, 24, 7, 2), 3084 | 32, 4, 32},
    };
    for (const Case& c : cases) {
        const AudioStreamBasicDescription f = MEDeviceStreamClient::CanonicalInputFormat(c.hw);
        EXPECT_EQ(f.mFormatFlags, c.flags) << c.name;
        EXPECT_EQ(f.mBytesPerFrame, c.bytesPerFrame) << c.name;
        EXPECT_EQ(f.mBitsPerChannel, c.bits) << c.name;
        EXPECT_EQ(f.mChannelsPerFrame, 2u) << c.name;
        EXPECT_EQ(f.mSampleRate, 48000.0) << c.name;
    }
    AudioStreamBasicDescription ac3 = pcm(0, 0, 0, 2);
    ac3.mFormatID = TVX_FOURCC('a', 'c', '-', '3');
    EXPECT_EQ(MEDeviceStreamClient::CanonicalInputFormat(ac3).mFormatID, 0u);
}
