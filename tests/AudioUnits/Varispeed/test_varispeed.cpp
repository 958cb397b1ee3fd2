// The varispeed unit through the registry and the AudioUnit calls: rate and
// pitch, sox's speed effect at fixed rates, ramps, the offline protocol,
// the resampler layout, and bad property values.
#include "TimePitchHarness.h"

#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "AudioUnits/Varispeed/AUVarispeed.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tptest;

namespace {

struct Unit {
    explicit Unit(OSType type = kConverterType)
    {
        unit = unittest::OpenUnit(type, kVarispeedSubtype);
    }
    ~Unit()
    {
        if (unit != nullptr)
            AudioComponentInstanceDispose(unit);
    }
    AUVarispeed* Object() { return unittest::UnitObject<AUVarispeed>(unit); }
    AudioUnit unit = nullptr;
};

// The offline form: the same factory under the offline-effect type.
AudioUnit OpenOffline()
{
    static bool registered = false;
    const AudioComponentDescription desc{TVX_FOURCC('a', 'u', 'o', 'l'), kVarispeedSubtype,
                                         TVX_FOURCC('t', 'e', 's', 't'), 0, 0};
    if (!registered) {
        AudioComponentRegister(&desc, __PlStringMakeConstantString("test: offline varispeed"), 1,
                               AUVarispeedFactory);
        registered = true;
    }
    AudioComponent c = AudioComponentFindNext(nullptr, &desc);
    AudioComponentInstance instance = nullptr;
    if (c == nullptr || AudioComponentInstanceNew(c, &instance) != 0)
        return nullptr;
    return instance;
}

struct Samples {
    std::vector<std::pair<Float64, Float64>> calls;
    static void Proc(void* refCon, const AudioTimeStamp*, Float64 first, Float64 count)
    {
        static_cast<Samples*>(refCon)->calls.emplace_back(first, count);
    }
};

} // namespace

TEST(Varispeed, OpensByDescriptionAndCouplesRateAndPitch)
{
    Unit u;
    ASSERT_NE(u.unit, nullptr);
    EXPECT_EQ(SetGlobal(u.unit, kVarispeedParam_PlaybackRate, 2.0f), 0);
    EXPECT_NEAR(GetGlobal(u.unit, kVarispeedParam_PlaybackCents), 1200.0f, 1e-3);
    EXPECT_EQ(SetGlobal(u.unit, kVarispeedParam_PlaybackCents, -1200.0f), 0);
    EXPECT_NEAR(GetGlobal(u.unit, kVarispeedParam_PlaybackRate), 0.5f, 1e-6);
    EXPECT_EQ(AudioUnitSetParameter(u.unit, 0, kAudioUnitScope_Input, 0, 1.0f, 0), kStatusInvalidScope);
    EXPECT_EQ(SetGlobal(u.unit, 2, 1.0f), kStatusInvalidParameter);

    AudioUnitParameterInfo info{};
    UInt32 size = sizeof(info);
    ASSERT_EQ(AudioUnitGetProperty(u.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 0, &info, &size),
              0);
    EXPECT_STREQ(info.name, "playback rate");
    EXPECT_EQ(info.flags, 0xC8000000u | 0x10000000u | 0x00800000u | 0x00400000u);
    EXPECT_EQ(info.minValue, 0.25f);
    EXPECT_EQ(info.maxValue, 4.0f);
    UInt32 view[4];
    EXPECT_EQ(GetProp(u.unit, kTPProperty_ViewLocation, view), kTPStatusNoBundle);
}

TEST(Varispeed, RenderQualityAndBadPropertySizes)
{
    Unit u;
    ASSERT_EQ(Configure(u.unit, 44100, 1), 0);
    AUVarispeed* v = u.Object();
    const UInt32 builds = v->ResamplerBuilds();
    UInt32 q = 128;
    EXPECT_EQ(SetProp(u.unit, kAudioUnitProperty_RenderQuality, q), kStatusParamError);
    q = 127;
    EXPECT_EQ(SetProp(u.unit, kAudioUnitProperty_RenderQuality, q), 0);
    EXPECT_EQ(v->ResamplerBuilds(), builds) << "the same quality again does not rebuild";
    q = 64;
    EXPECT_EQ(SetProp(u.unit, kAudioUnitProperty_RenderQuality, q), 0);
    EXPECT_EQ(v->ResamplerBuilds(), builds + 1);
    EXPECT_EQ(v->HeldFilterQuality(), 64);

    // Values smaller than what the property reads are refused.
    const UInt8 bytes[16] = {};
    struct Case {
        AudioUnitPropertyID id;
        UInt32 size;
    } cases[] = {{kAudioUnitProperty_BypassEffect, 3}, {kAudioUnitProperty_RenderQuality, 2},
                 {kTPProperty_InputSamplesInOutput, 15}, {kTPProperty_OfflineInputSize, 7},
                 {kTPProperty_OfflineStartOffset, 3}, {kTPProperty_RampOrigin, 7}, {kTPProperty_RampOrigin, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(AudioUnitSetProperty(u.unit, c.id, kAudioUnitScope_Global, 0, bytes, c.size),
                  kStatusInvalidPropertyValue)
            << c.id << " with " << c.size;
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kTPProperty_OfflinePreflightName, kAudioUnitScope_Global, 0, bytes, 4),
              kStatusInvalidProperty);
}

TEST(Varispeed, ResamplersPerChannelLayout)
{
    for (UInt32 channels : {1u, 2u, 3u}) {
        Unit u;
        ASSERT_EQ(Configure(u.unit, 44100, channels), 0);
        EXPECT_EQ(u.Object()->ResamplerCount(), channels == 2 ? 1u : channels);
        SequentialSource src;
        for (UInt32 c = 0; c < channels; ++c)
            src.channels.push_back(Tones(20000, 44100, {300.0 * (c + 1)}));
        ASSERT_EQ(Attach(u.unit, src), 0);
        OSStatus s = -1;
        const Channels out = RenderFrames(u.unit, channels, 8192, 512, 0.0, &s);
        ASSERT_EQ(s, 0);
        // Each channel carries its own tone (rate 1: a copy delayed by about
        // the resampler's leading window).
        UInt32 before = 0, after = 0;
        u.Object()->FirstResampler()->GetInputWindow(before, after);
        for (UInt32 c = 0; c < channels; ++c) {
            double bestCorrelation = -1.0;
            for (int lag = int(before) - 3; lag <= int(before) + 3; ++lag) {
                double dot = 0, e1 = 0, e2 = 0;
                for (size_t i = 1000; i < 8000; ++i) {
                    const double a = out[c][i], b = src.channels[c][i - lag];
                    dot += a * b;
                    e1 += a * a;
                    e2 += b * b;
                }
                bestCorrelation = std::max(bestCorrelation, dot / std::sqrt(e1 * e2));
            }
            EXPECT_GT(bestCorrelation, 0.99999) << "channel " << c << " of " << channels;
        }
    }
}

TEST(Varispeed, AgreesWithSoxSpeed)
{
    TVX_SKIP_UNLESS_TOOLS("sox", "python3:numpy,scipy");
    tvxtools::ScratchDir dir("tvx_varispeed");
    const Float64 sr = 44100;
    const std::vector<float> in = Tones(88200, sr, {440.0, 1234.0, 3100.0, 5200.0});
    for (Float64 rate : {0.5, 0.8, 1.25, 2.0}) {
        Unit u;
        ASSERT_EQ(Configure(u.unit, sr, 1), 0);
        ASSERT_EQ(SetGlobal(u.unit, kVarispeedParam_PlaybackRate, static_cast<Float32>(rate)), 0);
        SequentialSource src;
        src.channels = {in};
        ASSERT_EQ(Attach(u.unit, src), 0);
        const size_t frames = static_cast<size_t>(in.size() / rate) - 2000;
        OSStatus s = -1;
        const Channels out = RenderFrames(u.unit, 1, frames, 512, 0.0, &s);
        ASSERT_EQ(s, 0);
        std::vector<float> ref;
        ASSERT_TRUE(SoxSpeed(dir.Path(), in, sr, rate, ref));
        const double snr = AlignedSnr(dir.Path(), out[0], ref);
        // Floors from the first run (78-96 dB), a few dB under.
        EXPECT_GE(snr, 60.0) << "rate " << rate;
        RecordProperty("snr_rate_" + std::to_string(rate), std::to_string(snr));
        std::printf("rate %.2f: %.1f dB beside sox speed\n", rate, snr);
    }
}

TEST(Varispeed, RatesOutsideTheRangeAreClampedWhereUsed)
{
    // Input pulled per output frame follows the clamped rate.
    struct Case {
        Float32 parameter;
        double rendered;
    } cases[] = {{64.0f, 32.0}, {0.01f, 0.03125}, {0.0f, 0.03125}, {-3.0f, 0.03125}};
    for (const Case& c : cases) {
        Unit u;
        ASSERT_EQ(Configure(u.unit, 44100, 1, 4096), 0);
        // Set through the unit directly: the parameter is stored unchanged.
        ASSERT_EQ(SetGlobal(u.unit, kVarispeedParam_PlaybackRate, c.parameter), 0);
        SequentialSource src;
        src.channels = {Tones(400000, 44100, {200.0})};
        ASSERT_EQ(Attach(u.unit, src), 0);
        OSStatus s = -1;
        RenderFrames(u.unit, 1, 512, 512, 0.0, &s);
        ASSERT_EQ(s, 0);
        const size_t first = src.position;
        const Channels out = RenderFrames(u.unit, 1, 2048, 512, 512.0, &s);
        ASSERT_EQ(s, 0);
        EXPECT_NEAR(double(src.position - first) / 2048.0, c.rendered, c.rendered * 0.02 + 0.01) << c.parameter;
        for (float x : out[0])
            ASSERT_TRUE(std::isfinite(x));
        UInt64 outputSize = 1;
        UInt64 inputSize = 1000;
        ASSERT_EQ(SetProp(u.unit, kTPProperty_OfflineInputSize, inputSize), 0);
        ASSERT_EQ(GetProp(u.unit, kTPProperty_OfflineOutputSize, outputSize), 0);
        EXPECT_EQ(outputSize, UInt64(1000.0 / c.rendered)) << c.parameter;
    }
}

TEST(Varispeed, SliceBelowTheRatioStillEnds)
{
    // A largest slice of 16 frames at rate 32: less than one output frame of
    // input per slice, and still every render finishes.
    Unit u;
    ASSERT_EQ(Configure(u.unit, 44100, 2, 16), 0);
    ASSERT_EQ(SetGlobal(u.unit, kVarispeedParam_PlaybackRate, 32.0f), 0);
    SequentialSource src;
    src.channels = {Tones(100000, 44100, {100.0}), Tones(100000, 44100, {150.0})};
    ASSERT_EQ(Attach(u.unit, src), 0);
    OSStatus s = -1;
    const Channels out = RenderFrames(u.unit, 2, 64, 16, 0.0, &s);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(out[0].size(), 64u);
}

TEST(Varispeed, InputFramesPropertyMatchesTheNextRender)
{
    Unit u;
    ASSERT_EQ(Configure(u.unit, 44100, 1, 4096), 0);
    SequentialSource src;
    src.channels = {Tones(400000, 44100, {300.0})};
    ASSERT_EQ(Attach(u.unit, src), 0);
    UInt32 ask[2] = {512, 0};
    EXPECT_EQ(GetProp(u.unit, kTPProperty_InputFramesForOutput, ask), 0);
    // At rate 1 n frames, and at most the resampler's window more (its
    // history starts primed).
    UInt32 before = 0, after = 0;
    u.Object()->FirstResampler()->GetInputWindow(before, after);
    EXPECT_GE(ask[1], 512u);
    EXPECT_LE(ask[1], 512u + before + after);

    Float64 t = 0;
    for (Float32 rate : {1.0f, 1.7f, 0.6f, 3.0f}) {
        ASSERT_EQ(SetGlobal(u.unit, kVarispeedParam_PlaybackRate, rate), 0);
        for (UInt32 n : {512u, 100u, 1000u}) {
            UInt32 pair[2] = {n, 0};
            ASSERT_EQ(GetProp(u.unit, kTPProperty_InputFramesForOutput, pair), 0);
            const size_t before = src.position;
            OSStatus s = -1;
            RenderFrames(u.unit, 1, n, n, t, &s);
            ASSERT_EQ(s, 0);
            EXPECT_EQ(src.position - before, pair[1]) << "rate " << rate << " frames " << n;
            t += n;
        }
    }
    // Not initialised: -10867.
    Unit fresh;
    UInt32 pair[2] = {512, 0};
    EXPECT_EQ(GetProp(fresh.unit, kTPProperty_InputFramesForOutput, pair), kStatusUninitialized);
}

TEST(Varispeed, RampsFollowTheirIntegral)
{
    Unit u;
    ASSERT_EQ(Configure(u.unit, 44100, 1, 4096), 0);
    SequentialSource src;
    src.channels = {Tones(400000, 44100, {300.0})};
    ASSERT_EQ(Attach(u.unit, src), 0);
    Samples samples;
    const TPInputSamplesCallback cb{Samples::Proc, &samples};
    ASSERT_EQ(SetProp(u.unit, kTPProperty_InputSamplesInOutput, cb), 0);

    // 1.0 to 2.0 over 20000 input frames, then 2.0 to 0.5 over 30000.
    RateRampRecord ramps[2] = {{1.0, 2.0, 0.0, 20000.0, 0.0, 0.0}, {2.0, 0.5, 20000.0, 50000.0, 0.0, 0.0}};
    ASSERT_EQ(AudioUnitSetProperty(u.unit, kTPProperty_RateRamps, kAudioUnitScope_Global, 0, ramps, sizeof(ramps)), 0);
    // Written back with their scheduled times.
    EXPECT_EQ(ramps[0].mStartTime, 0.0);
    EXPECT_NEAR(ramps[0].mEndTime, 20000.0 / 1.5, 1e-9);
    EXPECT_NEAR(ramps[1].mEndTime, ramps[0].mEndTime + 30000.0 / 1.25, 1e-9);

    const RateRamp first(1.0, 2.0, 0.0, 20000.0, 0.0);
    const RateRamp second(2.0, 0.5, 20000.0, 50000.0, first.mEndOutputTime);
    auto integral = [&](Float64 t) {
        return t < first.mEndOutputTime ? first.InputPositionAtTime(t) : second.InputPositionAtTime(t);
    };
    Float64 t = 0;
    for (int i = 0; i < 80; ++i) {
        const UInt32 n = 300 + 97 * (i % 5);
        UInt32 pair[2] = {n, 0};
        ASSERT_EQ(GetProp(u.unit, kTPProperty_InputFramesForOutput, pair), 0);
        const size_t before = src.position;
        OSStatus s = -1;
        RenderFrames(u.unit, 1, n, n, t, &s);
        ASSERT_EQ(s, 0);
        EXPECT_EQ(src.position - before, pair[1]) << "render " << i;
        ASSERT_FALSE(samples.calls.empty());
        EXPECT_NEAR(samples.calls.back().first, integral(t), 1e-6) << t;
        EXPECT_NEAR(samples.calls.back().first + samples.calls.back().second, integral(t + n), 1e-6) << t;
        t += n;
    }
    // The ramps read back, in the caller's units.
    RateRampRecord back[3] = {};
    UInt32 size = sizeof(back);
    ASSERT_EQ(AudioUnitGetProperty(u.unit, kTPProperty_RateRamps, kAudioUnitScope_Global, 0, back, &size), 0);
    EXPECT_EQ(back[1].mEndRate, 0.5);
}

TEST(Varispeed, RampRatesAreClampedAndResetClearsTheSchedule)
{
    Unit u;
    RateRampRecord r[1] = {{100.0, 0.001, 0.0, 1000.0, 0.0, 0.0}};
    ASSERT_EQ(AudioUnitSetProperty(u.unit, kTPProperty_RateRamps, kAudioUnitScope_Global, 0, r, sizeof(r)), 0);
    EXPECT_EQ(r[0].mStartRate, 32.0);
    EXPECT_EQ(r[0].mEndRate, 0.03125);
    EXPECT_NEAR(r[0].mEndTime, 1000.0 / ((32.0 + 0.03125) / 2), 1e-9);
    // Initialize keeps the schedule and converts its rates (44.1 to 48 kHz).
    ASSERT_EQ(Configure(u.unit, 44100, 1, 4096, 48000), 0);
    RateRampRecord back[1] = {};
    UInt32 size = sizeof(back);
    ASSERT_EQ(AudioUnitGetProperty(u.unit, kTPProperty_RateRamps, kAudioUnitScope_Global, 0, back, &size), 0);
    EXPECT_NEAR(back[0].mStartRate, 32.0, 1e-12);
    EXPECT_EQ(u.Object()->Schedule().Count(), 1u);
    ASSERT_EQ(AudioUnitReset(u.unit, kAudioUnitScope_Global, 0), 0);
    EXPECT_EQ(u.Object()->Schedule().Count(), 0u);
    EXPECT_TRUE(u.Object()->PrerollPending());
}

TEST(Varispeed, OfflinePrerollPreflightAndCompletion)
{
    AudioUnit unit = OpenOffline();
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(Configure(unit, 44100, 2, 1024), 0);
    SequentialSource src;
    src.channels = {Tones(50000, 44100, {440.0}), Tones(50000, 44100, {660.0})};
    ASSERT_EQ(Attach(unit, src), 0);
    const UInt64 size = 3000;
    ASSERT_EQ(SetProp(unit, kTPProperty_OfflineInputSize, size), 0);
    UInt64 outSize = 0;
    ASSERT_EQ(GetProp(unit, kTPProperty_OfflineOutputSize, outSize), 0);
    EXPECT_EQ(outSize, 3000u);
    Float64 latency = -1;
    ASSERT_EQ(GetProp(unit, kAudioUnitProperty_Latency, latency), 0);
    EXPECT_EQ(latency, 0.0);

    // A preflight renders the pre-roll once, then answers 128 with no output.
    unittest::OutputBuffers b(unittest::FloatFormat(44100, 2), 512);
    AudioUnitRenderActionFlags flags = kTPRenderAction_Preflight;
    EXPECT_EQ(unittest::Render(unit, b, 512, 0.0, &flags), 128);
    const size_t afterPreroll = src.position;
    EXPECT_GT(afterPreroll, 0u);
    flags = 0;
    EXPECT_EQ(unittest::Render(unit, b, 512, 1.0, &flags), kTPStatusOfflineNotRendering);
    EXPECT_EQ(src.position, afterPreroll) << "one pre-roll per reset";

    // Renders up to the end: the complete bit and shortened buffers, also
    // for a render that starts at or past the end.
    Float64 t = 0;
    bool complete = false;
    for (int i = 0; i < 8 && !complete; ++i) {
        unittest::OutputBuffers o(unittest::FloatFormat(44100, 2), 512);
        flags = kTPRenderAction_Render;
        ASSERT_EQ(unittest::Render(unit, o, 512, t, &flags), 0);
        complete = (flags & kTPRenderAction_Complete) != 0;
        if (complete) {
            EXPECT_EQ(o.list()->mBuffers[0].mDataByteSize, UInt32(3000 - t) * 4);
            EXPECT_EQ(o.list()->mBuffers[1].mDataByteSize, UInt32(3000 - t) * 4);
        }
        t += 512;
    }
    EXPECT_TRUE(complete);
    unittest::OutputBuffers past(unittest::FloatFormat(44100, 2), 512);
    flags = kTPRenderAction_Render;
    ASSERT_EQ(unittest::Render(unit, past, 512, 4096.0, &flags), 0);
    EXPECT_TRUE(flags & kTPRenderAction_Complete);
    EXPECT_EQ(past.list()->mBuffers[0].mDataByteSize, 0u);

    // Reset re-arms the pre-roll.
    ASSERT_EQ(AudioUnitReset(unit, kAudioUnitScope_Global, 0), 0);
    const size_t beforeSecond = src.position;
    flags = kTPRenderAction_Preflight;
    EXPECT_EQ(unittest::Render(unit, b, 512, 0.0, &flags), 128);
    EXPECT_GT(src.position, beforeSecond);
    AudioComponentInstanceDispose(unit);
}

TEST(Varispeed, SamplesCallbackStartsAtTheFirstInput)
{
    Unit u;
    ASSERT_EQ(Configure(u.unit, 44100, 1), 0);
    SequentialSource src;
    src.channels = {Tones(100000, 44100, {300.0})};
    ASSERT_EQ(Attach(u.unit, src), 0);
    Samples samples;
    const TPInputSamplesCallback cb{Samples::Proc, &samples};
    ASSERT_EQ(SetProp(u.unit, kTPProperty_InputSamplesInOutput, cb), 0);
    ASSERT_EQ(SetGlobal(u.unit, kVarispeedParam_PlaybackRate, 1.5f), 0);
    OSStatus s = -1;
    RenderFrames(u.unit, 1, 4096, 512, 1000.0, &s);
    ASSERT_EQ(s, 0);
    ASSERT_EQ(samples.calls.size(), 8u);
    EXPECT_EQ(samples.calls[0].first, 1000.0);
    for (size_t i = 1; i < samples.calls.size(); ++i) {
        EXPECT_NEAR(samples.calls[i].first, samples.calls[i - 1].first + samples.calls[i - 1].second, 1e-9);
        EXPECT_NEAR(samples.calls[i].second, 512 * 1.5, 1e-6);
    }
}

TEST(Varispeed, LatencyAndTailFollowTheWindowAndTheRate)
{
    Unit u;
    Float64 latency = -1, tail = -1;
    ASSERT_EQ(GetProp(u.unit, kAudioUnitProperty_Latency, latency), 0);
    EXPECT_EQ(latency, 0.0) << "not initialised";
    ASSERT_EQ(Configure(u.unit, 44100, 1), 0);
    UInt32 before = 0, after = 0;
    u.Object()->FirstResampler()->GetInputWindow(before, after);
    ASSERT_GT(before, 0u);
    ASSERT_EQ(SetGlobal(u.unit, kVarispeedParam_PlaybackRate, 2.0f), 0);
    ASSERT_EQ(GetProp(u.unit, kAudioUnitProperty_Latency, latency), 0);
    EXPECT_DOUBLE_EQ(latency, before / 44100.0 / 2.0);
    ASSERT_EQ(GetProp(u.unit, kAudioUnitProperty_TailTime, tail), 0);
    EXPECT_DOUBLE_EQ(tail, (before + after) / 44100.0 / 2.0);
    const UInt32 on = 1;
    ASSERT_EQ(SetProp(u.unit, kAudioUnitProperty_BypassEffect, on), 0);
    ASSERT_EQ(GetProp(u.unit, kAudioUnitProperty_Latency, latency), 0);
    EXPECT_DOUBLE_EQ(latency, before / 44100.0);
    // A stored rate of 0 is used as 0.03125.
    ASSERT_EQ(SetGlobal(u.unit, kVarispeedParam_PlaybackRate, 0.0f), 0);
    ASSERT_EQ(GetProp(u.unit, kAudioUnitProperty_TailTime, tail), 0);
    EXPECT_DOUBLE_EQ(tail, (before + after) / 44100.0 / 0.03125);
}
