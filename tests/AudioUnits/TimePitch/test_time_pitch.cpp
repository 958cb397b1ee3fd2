// The time-pitch unit through the registry and the AudioUnit calls: the
// signal at rate 1 and pitch 0, pitch shifts and rate changes measured with
// numpy, the bypass and its crossfade, the parameter couplings, the render
// quality rules, the channel mask and pairing, the effect form's blend, and
// bad property values.
#include "TimePitchHarness.h"
#include "ToolSupport.h"

#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "AudioUnits/TimePitch/AUPitch.h"

#include <Tonivex/AudioUnitEntries.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tptest;

namespace {

constexpr OSType kTest = TVX_FOURCC('t', 'e', 's', 't');

// The same factory under the effect and offline types.
AudioUnit OpenForm(OSType type)
{
    if (type == kConverterType)
        return unittest::OpenUnit(type, kTimePitchSubtype);
    const AudioComponentDescription desc{type, kTimePitchSubtype, kTest, 0, 0};
    if (AudioComponentFindNext(nullptr, &desc) == nullptr)
        AudioComponentRegister(&desc, __PlStringMakeConstantString("test: time pitch form"), 1, AUPitchFactory);
    AudioComponent c = AudioComponentFindNext(nullptr, &desc);
    AudioComponentInstance instance = nullptr;
    if (c == nullptr || AudioComponentInstanceNew(c, &instance) != 0)
        return nullptr;
    return instance;
}

struct Unit {
    explicit Unit(OSType type = kConverterType) : unit(OpenForm(type)) {}
    ~Unit()
    {
        if (unit != nullptr)
            AudioComponentInstanceDispose(unit);
    }
    AUPitch* Object() { return unittest::UnitObject<AUPitch>(unit); }
    AudioUnit unit = nullptr;
};

struct Samples {
    std::vector<std::pair<Float64, Float64>> calls;
    static void Proc(void* refCon, const AudioTimeStamp*, Float64 first, Float64 count)
    {
        static_cast<Samples*>(refCon)->calls.emplace_back(first, count);
    }
};

std::vector<float> Slice(const std::vector<float>& v, size_t from, size_t to)
{
    return std::vector<float>(v.begin() + std::min(from, v.size()), v.begin() + std::min(to, v.size()));
}

} // namespace

TEST(TimePitch, RateOnePitchZeroGivesTheInputDelayed)
{
    TVX_SKIP_UNLESS_TOOLS("python3:numpy,scipy");
    tvxtools::ScratchDir dir("tvx_timepitch");
    Unit u;
    ASSERT_NE(u.unit, nullptr);
    ASSERT_EQ(Configure(u.unit, 44100, 1), 0);
    // Band-limited below 0.4 fs.
    SequentialSource src;
    src.channels = {Tones(120000, 44100, {220.0, 1000.0, 3300.0, 7900.0, 12500.0, 17000.0}, 0.12)};
    ASSERT_EQ(Attach(u.unit, src), 0);
    OSStatus s = -1;
    const Channels out = RenderFrames(u.unit, 1, 100000, 512, 0.0, &s);
    ASSERT_EQ(s, 0);
    const double snr = AlignedSnr(dir.Path(), out[0], Slice(src.channels[0], 0, 100000), 64);
    std::printf("rate 1, pitch 0: %.1f dB beside the delayed input\n", snr);
    EXPECT_GE(snr, 90.0);
}

TEST(TimePitch, PitchShiftsMoveTheFrequency)
{
    TVX_SKIP_UNLESS_TOOLS("python3:numpy,scipy");
    tvxtools::ScratchDir dir("tvx_timepitch");
    // Downward shifts read faster than they play; the peak search aligns
    // their splices at every render quality.
    struct Case {
        Float32 cents;
        double expected;
        UInt32 quality;
    } cases[] = {{700.0f, 659.2551, 0}, {-1200.0f, 220.0, 0}, {1200.0f, 880.0, 0}, {-500.0f, 329.6276, 0},
                 {300.0f, 523.2511, 127}};
    for (const Case& c : cases) {
        Unit u;
        ASSERT_EQ(Configure(u.unit, 44100, 1), 0);
        ASSERT_EQ(SetGlobal(u.unit, kPitchParam_Pitch, c.cents), 0);
        ASSERT_EQ(SetProp(u.unit, kAudioUnitProperty_RenderQuality, c.quality), 0);
        SequentialSource src;
        src.channels = {Tones(200000, 44100, {440.0}, 0.5)};
        ASSERT_EQ(Attach(u.unit, src), 0);
        OSStatus s = -1;
        const Channels out = RenderFrames(u.unit, 1, 88200, 512, 0.0, &s);
        ASSERT_EQ(s, 0);
        const double f = DominantFrequency(dir.Path(), Slice(out[0], 22050, 88200), 44100);
        EXPECT_NEAR(f, c.expected, c.expected * 0.005) << c.cents << " cents";
        // The input runs at rate 1 whatever the pitch.
        EXPECT_NEAR(double(src.position), 88200.0, 88200.0 * 0.01 + 20000);
    }
}

TEST(TimePitch, RateChangesTheDurationAndKeepsThePitch)
{
    TVX_SKIP_UNLESS_TOOLS("python3:numpy,scipy");
    tvxtools::ScratchDir dir("tvx_timepitch");
    for (Float32 rate : {2.0f, 0.5f, 1.25f}) {
        Unit u;
        ASSERT_EQ(Configure(u.unit, 44100, 1), 0);
        ASSERT_EQ(SetGlobal(u.unit, kPitchParam_Rate, rate), 0);
        SequentialSource src;
        src.channels = {Tones(400000, 44100, {440.0}, 0.5)};
        ASSERT_EQ(Attach(u.unit, src), 0);
        OSStatus s = -1;
        RenderFrames(u.unit, 1, 22050, 512, 0.0, &s);
        ASSERT_EQ(s, 0);
        const size_t first = src.position;
        const Channels out = RenderFrames(u.unit, 1, 88200, 512, 22050.0, &s);
        ASSERT_EQ(s, 0);
        // The input taken per output frame is the rate: rate 2 halves the
        // duration.
        EXPECT_NEAR(double(src.position - first) / 88200.0, rate, rate * 0.01) << rate;
        const double f = DominantFrequency(dir.Path(), out[0], 44100);
        EXPECT_NEAR(f, 440.0, 440.0 * 0.005) << rate;
    }
}

TEST(TimePitch, BypassDelaysByTheLatencyAndCrossfadesBack)
{
    Unit u;
    ASSERT_EQ(Configure(u.unit, 44100, 2), 0);
    SequentialSource src;
    src.channels = {Tones(200000, 44100, {440.0}, 0.5), Tones(200000, 44100, {550.0}, 0.5)};
    ASSERT_EQ(Attach(u.unit, src), 0);
    Samples samples;
    const TPInputSamplesCallback cb{Samples::Proc, &samples};
    ASSERT_EQ(SetProp(u.unit, kTPProperty_InputSamplesInOutput, cb), 0);
    const UInt32 on = 1;
    ASSERT_EQ(SetProp(u.unit, kAudioUnitProperty_BypassEffect, on), 0);
    Float64 latency = 0;
    ASSERT_EQ(GetProp(u.unit, kAudioUnitProperty_Latency, latency), 0);
    const UInt32 delay = UInt32(latency * 44100);
    EXPECT_EQ(delay, 8u);
    OSStatus s = -1;
    const Channels out = RenderFrames(u.unit, 2, 4096, 512, 0.0, &s);
    ASSERT_EQ(s, 0);
    for (UInt32 c = 0; c < 2; ++c)
        for (size_t i = 0; i < out[c].size(); ++i)
            ASSERT_EQ(out[c][i], i < delay ? 0.0f : src.channels[c][i - delay]) << c << " " << i;
    ASSERT_EQ(samples.calls.size(), 8u);
    for (size_t i = 1; i < samples.calls.size(); ++i)
        EXPECT_EQ(samples.calls[i].second, 512.0);

    // Off again: the delayed input goes on for the latency, then fades over
    // 100 frames into the processed signal.
    const UInt32 off = 0;
    ASSERT_EQ(SetProp(u.unit, kAudioUnitProperty_BypassEffect, off), 0);
    ASSERT_EQ(GetProp(u.unit, kAudioUnitProperty_Latency, latency), 0);
    const UInt32 hold = UInt32(latency * 44100);
    const Channels next = RenderFrames(u.unit, 2, 1024, 512, 4096.0, &s);
    ASSERT_EQ(s, 0);
    for (size_t i = 0; i < hold; ++i)
        ASSERT_EQ(next[0][i], src.channels[0][4096 + i - delay]) << i;
    double worst = 0;
    for (size_t i = 0; i < 1024; ++i)
        worst = std::max(worst, std::fabs(double(next[0][i])));
    EXPECT_LT(worst, 0.6) << "no jump on the way back";
}

TEST(TimePitch, ParameterCouplingsAndPresets)
{
    Unit u;
    auto p = [&](AudioUnitParameterID id) { return GetGlobal(u.unit, id); };
    // Construction stores the construction column and preset 0.
    EXPECT_EQ(p(7), 2.0f);
    EXPECT_EQ(p(21), 0.0f);
    EXPECT_EQ(p(16), 0.1f);
    struct Case {
        Float32 tightness;
        Float32 id14, id15, id16, id7, peaks;
    } cases[] = {
        {0.0f, 0.25f, 0.0f, 1.0f, 3.0f, 0.0f},
        {20.0f, 0.55f, 20.0f, 0.3981072f, 3.0f, 1.0f},
        {50.0f, 1.0f, 50.0f, 0.1f, 2.0f, 1.0f},
        {70.0f, 1.0f, 70.0f, 0.0398107f, 1.0f, 1.0f},
        {100.0f, 1.0f, 100.0f, 0.01f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(SetGlobal(u.unit, kPitchParam_Tightness, c.tightness), 0);
        EXPECT_EQ(p(13), 1.5f);
        EXPECT_NEAR(p(14), c.id14, 1e-6) << c.tightness;
        EXPECT_NEAR(p(15), c.id15, 1e-4) << c.tightness;
        EXPECT_NEAR(p(16), c.id16, 1e-6) << c.tightness;
        EXPECT_EQ(p(7), c.id7) << c.tightness;
        EXPECT_EQ(p(22), c.peaks);
        EXPECT_EQ(p(23), c.peaks);
    }
    for (Float32 smooth : {0.0f, 50.0f, 100.0f}) {
        ASSERT_EQ(SetGlobal(u.unit, kPitchParam_Smoothness, smooth), 0);
        EXPECT_NEAR(p(kPitchParam_AnalysisSize), smooth * 0.6f + 30.0f, 1e-4);
    }
    // Preset 2 (tightness 100 through its couplings, then Resynth Window 0).
    AUPreset preset{2, nullptr};
    ASSERT_EQ(SetProp(u.unit, kAudioUnitProperty_PresentPreset, preset), 0);
    EXPECT_NEAR(p(16), 0.01f, 1e-7);
    EXPECT_EQ(p(7), 0.0f);
    EXPECT_EQ(p(kPitchParam_Smoothness), 50.0f);
    preset.presetNumber = 1;
    ASSERT_EQ(SetProp(u.unit, kAudioUnitProperty_PresentPreset, preset), 0);
    EXPECT_EQ(p(kPitchParam_Smoothness), 75.0f);
    EXPECT_EQ(p(kPitchParam_AnalysisSize), 75.0f);
    EXPECT_EQ(p(7), 3.0f);
    EXPECT_EQ(p(kPitchParam_Tightness), 50.0f);

    // The list leaves out the effect blend in the converter form.
    AudioUnitParameterID ids[32];
    UInt32 size = sizeof(ids);
    ASSERT_EQ(AudioUnitGetProperty(u.unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids, &size),
              0);
    ASSERT_EQ(size, 24u * 4);
    EXPECT_EQ(ids[2], 3u);
    AudioUnitParameterInfo info{};
    size = sizeof(info);
    ASSERT_EQ(AudioUnitGetProperty(u.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 21, &info, &size),
              0);
    EXPECT_STREQ(info.name, "Selection Freq");
    EXPECT_EQ(info.defaultValue, 2000.0f);
    EXPECT_EQ(info.flags, 0xC8000000u | 0x04400000u);
    size = sizeof(info);
    EXPECT_EQ(AudioUnitGetProperty(u.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 25, &info, &size),
              kStatusInvalidParameter);
    PlArrayRef names = nullptr;
    size = sizeof(names);
    ASSERT_EQ(AudioUnitGetProperty(u.unit, kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, 8, &names,
                                   &size),
              0);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(PlArrayGetCount(names), 11);
    PlRelease(names);
    PlArrayRef presets = nullptr;
    size = sizeof(presets);
    ASSERT_EQ(AudioUnitGetProperty(u.unit, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, &presets,
                                   &size),
              0);
    ASSERT_NE(presets, nullptr);
    EXPECT_EQ(PlArrayGetCount(presets), 3);
    PlRelease(presets);
}

TEST(TimePitch, RenderQualityRules)
{
    struct Case {
        OSType type;
        UInt32 channels;
        UInt32 asked;
        OSStatus status;
        UInt32 effective;
    } cases[] = {
        {kConverterType, 6, 100, 0, 32},
        {kConverterType, 6, 40, 0, 40},
        {kConverterType, 2, 100, 0, 100},
        {TVX_FOURCC('a', 'u', 'o', 'l'), 2, 10, 0, 64},
        {TVX_FOURCC('a', 'u', 'o', 'l'), 2, 90, 0, 90},
        {kConverterType, 2, 128, kStatusParamError, 0},
    };
    for (const Case& c : cases) {
        Unit u(c.type);
        ASSERT_NE(u.unit, nullptr);
        ASSERT_EQ(Configure(u.unit, 44100, c.channels), 0);
        EXPECT_EQ(SetProp(u.unit, kAudioUnitProperty_RenderQuality, c.asked), c.status);
        UInt32 q = 999;
        ASSERT_EQ(GetProp(u.unit, kAudioUnitProperty_RenderQuality, q), 0);
        EXPECT_EQ(q, c.effective) << c.channels << " channels asked " << c.asked;
    }
}

TEST(TimePitch, ExclusionMaskAndPairs)
{
    Unit u;
    ASSERT_EQ(Configure(u.unit, 44100, 4), 0);
    AUPitch* pitch = u.Object();
    ASSERT_EQ(pitch->ShifterCount(), 4u);
    // All excluded: channel 0 comes back.
    UInt8 mask[4] = {1, 1, 1, 1};
    ASSERT_EQ(AudioUnitSetProperty(u.unit, kTPProperty_ChannelExclusionMask, kAudioUnitScope_Global, 0, mask, 4), 0);
    EXPECT_EQ(pitch->ExclusionMask()[0], 0);
    EXPECT_TRUE(pitch->Shifter(0)->IsActive());
    EXPECT_FALSE(pitch->Shifter(1)->IsActive());
    // Two included among four run as one pair, in the first one's shifter.
    UInt8 two[4] = {1, 0, 1, 0};
    ASSERT_EQ(AudioUnitSetProperty(u.unit, kTPProperty_ChannelExclusionMask, kAudioUnitScope_Global, 0, two, 4), 0);
    EXPECT_TRUE(pitch->Shifter(1)->IsStereoPair());
    EXPECT_FALSE(pitch->Shifter(3)->IsStereoPair());
    EXPECT_TRUE(pitch->Shifter(3)->IsActive());
    // The excluded channels are silent; the pair carries both its tones.
    SequentialSource src;
    for (int c = 0; c < 4; ++c)
        src.channels.push_back(Tones(100000, 44100, {300.0 + 100 * c}, 0.4));
    ASSERT_EQ(Attach(u.unit, src), 0);
    OSStatus s = -1;
    const Channels out = RenderFrames(u.unit, 4, 8192, 512, 0.0, &s);
    ASSERT_EQ(s, 0);
    auto energy = [&](int c) {
        double e = 0;
        for (size_t i = 4096; i < 8192; ++i)
            e += double(out[c][i]) * out[c][i];
        return e / 4096;
    };
    EXPECT_EQ(energy(0), 0.0);
    EXPECT_EQ(energy(2), 0.0);
    EXPECT_NEAR(energy(1), 0.08, 0.01);
    EXPECT_NEAR(energy(3), 0.08, 0.01);
    // The mask must have one byte per channel.
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kTPProperty_ChannelExclusionMask, kAudioUnitScope_Global, 0, two, 3),
              kStatusInvalidPropertyValue);
}

TEST(TimePitch, EffectFormBlendsAtEqualPower)
{
    // Two effect units, fed the same input: blend 50 gives
    // cos(pi/4) x dry + sin(pi/4) x the wet signal of blend 100.
    Unit wet(kTPTypeEffect), half(kTPTypeEffect);
    ASSERT_NE(wet.unit, nullptr);
    ASSERT_EQ(Configure(wet.unit, 44100, 1), 0);
    ASSERT_EQ(Configure(half.unit, 44100, 1), 0);
    AudioUnitParameterInfo info{};
    UInt32 size = sizeof(info);
    EXPECT_EQ(AudioUnitGetProperty(wet.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 0, &info, &size),
              kStatusInvalidParameter);
    ASSERT_EQ(SetGlobal(wet.unit, kPitchParam_Pitch, 300.0f), 0);
    ASSERT_EQ(SetGlobal(half.unit, kPitchParam_Pitch, 300.0f), 0);
    ASSERT_EQ(SetGlobal(half.unit, kPitchParam_EffectBlend, 50.0f), 0);
    SequentialSource a, b;
    a.channels = b.channels = {Tones(100000, 44100, {440.0, 1300.0}, 0.3)};
    ASSERT_EQ(Attach(wet.unit, a), 0);
    ASSERT_EQ(Attach(half.unit, b), 0);
    OSStatus s = -1;
    const Channels w = RenderFrames(wet.unit, 1, 16384, 512, 0.0, &s);
    ASSERT_EQ(s, 0);
    const Channels h = RenderFrames(half.unit, 1, 16384, 512, 0.0, &s);
    ASSERT_EQ(s, 0);
    EXPECT_EQ(a.position, 16384u) << "as many frames in as out";
    const double c = std::cos(M_PI / 4), sn = std::sin(M_PI / 4);
    double worst = 0;
    for (size_t i = 4096; i < 16384; ++i)
        worst = std::max(worst, std::fabs(h[0][i] - (c * a.channels[0][i] + sn * w[0][i])));
    EXPECT_LT(worst, 1e-5);
}

TEST(TimePitch, BadPropertyValues)
{
    Unit u;
    ASSERT_EQ(Configure(u.unit, 44100, 2), 0);
    const UInt8 bytes[300] = {};
    struct Case {
        AudioUnitPropertyID id;
        UInt32 size;
        OSStatus status;
    } cases[] = {
        {kAudioUnitProperty_BypassEffect, 3, kStatusInvalidPropertyValue},
        {kAudioUnitProperty_RenderQuality, 3, kStatusInvalidPropertyValue},
        {kTPProperty_PrimingDisabled, 2, kStatusInvalidPropertyValue},
        {kTPProperty_InputSamplesInOutput, 8, kStatusInvalidPropertyValue},
        {kTPProperty_OfflineInputSize, 4, kStatusInvalidPropertyValue},
        {kTPProperty_TimeStampGeneratorState, 255, kStatusInvalidPropertyValue},
        {kTPProperty_TimeStampGeneratorState, 257, kStatusInvalidPropertyValue},
        {kTPProperty_TimeStampGeneratorState, 256, 0},
        {kTPProperty_ChannelExclusionMask, 1, kStatusInvalidPropertyValue},
        {kTPProperty_ChannelExclusionMask, 2, 0},
        {kTPProperty_OfflinePreflightName, 4, kStatusInvalidProperty},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AudioUnitSetProperty(u.unit, c.id, kAudioUnitScope_Global, 0, bytes, c.size), c.status)
            << c.id << " with " << c.size;
    UInt8 state[256];
    UInt32 size = sizeof(state);
    EXPECT_EQ(AudioUnitGetProperty(u.unit, kTPProperty_TimeStampGeneratorState, kAudioUnitScope_Global, 0, state, &size),
              0);
    EXPECT_EQ(size, 256u);
}

TEST(TimePitch, PrimingWrapsWithinTheRing)
{
    // Priming on and smoothness 0: the ideal lead is 0 frames, less than any
    // render; the writer starts within the ring and the latency stays under
    // the ring's 0.75 s.
    Unit u;
    const UInt32 priming = 0;
    ASSERT_EQ(SetProp(u.unit, kTPProperty_PrimingDisabled, priming), 0);
    ASSERT_EQ(SetGlobal(u.unit, kPitchParam_Smoothness, 0.0f), 0);
    ASSERT_EQ(Configure(u.unit, 44100, 1), 0);
    SequentialSource src;
    src.channels = {Tones(100000, 44100, {440.0}, 0.4)};
    ASSERT_EQ(Attach(u.unit, src), 0);
    OSStatus s = -1;
    const Channels out = RenderFrames(u.unit, 1, 4096, 512, 0.0, &s);
    ASSERT_EQ(s, 0);
    // The first priming works from the shifter's initial smoothness; after a
    // reset it uses the stored 0.
    ASSERT_EQ(AudioUnitReset(u.unit, kAudioUnitScope_Global, 0), 0);
    RenderFrames(u.unit, 1, 4096, 512, 0.0, &s);
    ASSERT_EQ(s, 0);
    const PitchShifter3* shifter = u.Object()->Shifter(0);
    EXPECT_FALSE(shifter->NeedsPriming());
    EXPECT_LT(shifter->PrimedFrames(), UInt32(0.75 * 44100));
    EXPECT_EQ(shifter->PrimedFrames(), UInt32(0.75 * 44100) - 512);
    Float64 latency = 0;
    ASSERT_EQ(GetProp(u.unit, kAudioUnitProperty_Latency, latency), 0);
    EXPECT_LT(latency, 0.75);
    for (float x : out[0])
        ASSERT_TRUE(std::isfinite(x));
}

TEST(TimePitch, OfflinePrerollAndPreflight)
{
    Unit u(TVX_FOURCC('a', 'u', 'o', 'l'));
    ASSERT_NE(u.unit, nullptr);
    ASSERT_EQ(Configure(u.unit, 44100, 1), 0);
    SequentialSource src;
    src.channels = {Tones(100000, 44100, {440.0}, 0.4)};
    ASSERT_EQ(Attach(u.unit, src), 0);
    unittest::OutputBuffers b(unittest::FloatFormat(44100, 1), 512);
    for (UInt32 i = 0; i < 512; ++i)
        b.memory[i] = 7.0f;
    AudioUnitRenderActionFlags flags = kTPRenderAction_Preflight;
    ASSERT_EQ(unittest::Render(u.unit, b, 512, 0.0, &flags), 0);
    EXPECT_TRUE(u.Object()->PrerollPending() == false);
    const size_t afterPreroll = src.position;
    EXPECT_GT(afterPreroll, 0u) << "the pre-roll renders the latency's worth";
    flags = kTPRenderAction_Preflight;
    ASSERT_EQ(unittest::Render(u.unit, b, 512, 512.0, &flags), 0);
    EXPECT_EQ(src.position, afterPreroll) << "a preflight pulls nothing";
    flags = kTPRenderAction_Render;
    ASSERT_EQ(unittest::Render(u.unit, b, 512, 1024.0, &flags), 0);
    EXPECT_GT(src.position, afterPreroll);
    UInt64 size = 1000, outSize = 0;
    ASSERT_EQ(SetGlobal(u.unit, kPitchParam_Rate, 2.0f), 0);
    ASSERT_EQ(SetProp(u.unit, kTPProperty_OfflineInputSize, size), 0);
    ASSERT_EQ(GetProp(u.unit, kTPProperty_OfflineOutputSize, outSize), 0);
    EXPECT_EQ(outSize, 500u);
}

TEST(TimePitch, CrossfadeBackReadsAroundTheRingEnd)
{
    // The shifter's reader still plays the silence it held before the
    // bypass, so after bypass the output is the ring's delayed input: the
    // latency's frames as they are, then 100 frames fading out. The fade
    // here starts 50 frames before the ring's end and must go on from its
    // start.
    Unit u;
    ASSERT_EQ(Configure(u.unit, 44100, 1), 0);
    SequentialSource src;
    src.channels = {std::vector<float>(600000, 0.0f)};
    ASSERT_EQ(Attach(u.unit, src), 0);
    OSStatus s = -1;
    Float64 t = 0;
    RenderFrames(u.unit, 1, 16384, 512, t, &s);
    ASSERT_EQ(s, 0);
    t += 16384;
    const std::vector<float> tone = Tones(600000, 44100, {440.0, 1900.0}, 0.3);
    for (size_t i = src.position; i < tone.size(); ++i)
        src.channels[0][i] = tone[i];

    const UInt32 on = 1, off = 0;
    ASSERT_EQ(SetProp(u.unit, kAudioUnitProperty_BypassEffect, on), 0);
    const UInt32 cap = u.Object()->RingCapacity();
    size_t toEnd = (cap - 50 - src.position % cap + cap) % cap;
    if (toEnd < 1024)
        toEnd += cap;
    RenderFrames(u.unit, 1, toEnd, 512, t, &s);
    ASSERT_EQ(s, 0);
    t += toEnd;
    ASSERT_EQ(src.position % cap, cap - 50);

    ASSERT_EQ(SetProp(u.unit, kAudioUnitProperty_BypassEffect, off), 0);
    Float64 latency = 0;
    ASSERT_EQ(GetProp(u.unit, kAudioUnitProperty_Latency, latency), 0);
    const UInt32 hold = UInt32(latency * 44100);
    const size_t pos = src.position;
    const Channels out = RenderFrames(u.unit, 1, 512, 512, t, &s);
    ASSERT_EQ(s, 0);
    for (UInt32 i = 0; i < hold; ++i)
        ASSERT_EQ(out[0][i], src.channels[0][pos - hold + i]) << i;
    for (UInt32 i = 0; i < 100; ++i)
        ASSERT_NEAR(out[0][hold + i], (1.0f - i / 100.0f) * src.channels[0][pos + i], 1e-6) << i;
}

TEST(TimePitch, EveryFadeLastsAFrameAtLowSampleRates)
{
    // Below about 125 Hz the fade constants round to 0 frames; the shifter
    // still moves on (every render finishes) and stays within its ring.
    for (Float64 rate : {100.0, 20.0, 8.0}) {
        for (Float32 cents : {-700.0f, 500.0f}) {
            Unit u;
            ASSERT_EQ(Configure(u.unit, rate, 2, 512), 0) << rate;
            ASSERT_EQ(SetGlobal(u.unit, kPitchParam_Pitch, cents), 0);
            ASSERT_EQ(SetGlobal(u.unit, kPitchParam_Rate, 1.5f), 0);
            const UInt32 quality = 127;
            ASSERT_EQ(SetProp(u.unit, kAudioUnitProperty_RenderQuality, quality), 0);
            SequentialSource src;
            src.channels = {Tones(20000, rate, {rate / 7}, 0.4), Tones(20000, rate, {rate / 5}, 0.4)};
            ASSERT_EQ(Attach(u.unit, src), 0);
            OSStatus s = -1;
            const Channels out = RenderFrames(u.unit, 2, 2048, 256, 0.0, &s);
            ASSERT_EQ(s, 0) << rate;
            for (float x : out[0])
                ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 4.0f) << rate;
        }
    }
}

TEST(TimePitch, LegacyEntryOpensTheUnit)
{
    // The exported entry constructs the unit for an instance handed to it
    // and serves the other selectors through the shared dispatcher.
    Unit u;
    ASSERT_NE(u.unit, nullptr);
    Float64 latency = -1;
    ASSERT_EQ(GetProp(u.unit, kAudioUnitProperty_Latency, latency), 0);
    EXPECT_NEAR(latency, 8.0 / 44100.0, 1e-9);
    Float64 tail = -1;
    ASSERT_EQ(GetProp(u.unit, kAudioUnitProperty_TailTime, tail), 0);
    EXPECT_EQ(tail, 0.0);
    EXPECT_EQ(AUPitchEntry(nullptr, nullptr), kStatusParamError);
    EXPECT_EQ(AUVarispeedEntry(nullptr, nullptr), kStatusParamError);
}

// The pitch parameter is stored as set, and played within three octaves
// either way: a pitch so large that its ratio overflows (once an infinite
// rate that the resampler turned into a position that is not a number), an
// infinite one or one that is not a number renders what the nearest playable
// pitch renders, with finite samples and latency.
TEST(TimePitch, PitchesBeyondThreeOctavesPlayAtTheLimit)
{
    const Float32 inf = std::numeric_limits<Float32>::infinity();
    struct Case {
        Float32 set, played;
    } cases[] = {{3.48e32f, 3600.0f}, {1.0e6f, 3600.0f}, {-inf, -3600.0f}, {std::nanf(""), 0.0f}};
    auto render = [](Float32 cents, Float64& latency) {
        Unit u;
        EXPECT_EQ(Configure(u.unit, 22050, 2, 1024), 0);
        EXPECT_EQ(SetGlobal(u.unit, kPitchParam_Pitch, cents), 0);
        SequentialSource src;
        src.channels = {Tones(40000, 22050, {440.0}, 0.5), Tones(40000, 22050, {650.0}, 0.5)};
        EXPECT_EQ(Attach(u.unit, src), 0);
        OSStatus s = -1;
        const Channels out = RenderFrames(u.unit, 2, 12000, 777, 0.0, &s);
        EXPECT_EQ(s, 0);
        latency = -1.0;
        EXPECT_EQ(GetProp(u.unit, kAudioUnitProperty_Latency, latency), 0);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        Float64 latency = 0.0, expectedLatency = 0.0;
        const Channels out = render(c.set, latency);
        const Channels expected = render(c.played, expectedLatency);
        EXPECT_TRUE(std::isfinite(latency));
        EXPECT_EQ(latency, expectedLatency);
        ASSERT_EQ(out.size(), expected.size());
        for (size_t ch = 0; ch < out.size(); ++ch) {
            ASSERT_EQ(out[ch].size(), expected[ch].size());
            size_t differing = 0, notFinite = 0;
            for (size_t i = 0; i < out[ch].size(); ++i) {
                differing += out[ch][i] != expected[ch][i];
                notFinite += !std::isfinite(out[ch][i]);
            }
            EXPECT_EQ(differing, 0u) << "channel " << ch;
            EXPECT_EQ(notFinite, 0u) << "channel " << ch;
        }
    }
}

// Smoothness, likewise stored as set, is played within 0 to 100: one of
// 2.8e29 once sized the splice search past any integer.
TEST(TimePitch, SmoothnessBeyondItsRangePlaysAtItsEnd)
{
    const Float32 inf = std::numeric_limits<Float32>::infinity();
    struct Case {
        Float32 set, played;
    } cases[] = {{2.8e29f, 100.0f}, {inf, 100.0f}, {-1.0e9f, 0.0f}};
    auto render = [](Float32 smoothness) {
        Unit u;
        EXPECT_EQ(Configure(u.unit, 22050, 1, 1024), 0);
        EXPECT_EQ(SetGlobal(u.unit, kPitchParam_Pitch, -700.0f), 0);
        EXPECT_EQ(SetGlobal(u.unit, kPitchParam_Smoothness, smoothness), 0);
        const UInt32 quality = 127;
        EXPECT_EQ(SetProp(u.unit, kAudioUnitProperty_RenderQuality, quality), 0);
        SequentialSource src;
        src.channels = {Tones(40000, 22050, {440.0, 1250.0}, 0.4)};
        EXPECT_EQ(Attach(u.unit, src), 0);
        OSStatus s = -1;
        const Channels out = RenderFrames(u.unit, 1, 12000, 777, 0.0, &s);
        EXPECT_EQ(s, 0);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        const Channels out = render(c.set);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], render(c.played)[0]);
    }
}
