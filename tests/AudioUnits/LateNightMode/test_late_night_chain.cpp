// The late-night unit with its whole chain registered (a program of its own,
// so that the shortened chain of the other program keeps its compressor
// missing): 29 parameters in four clumps, the presets of the first
// initialisation reaching the processors, and the output against the same
// three units chained by hand.
#include "LateNightHarness.h"

#include "AudioUnits/LateNightMode/AULittleLateNightMode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace latenight;

namespace {

// A processor of the unit's chain, through the chain handle (property 6600).
AudioUnit Processor(AudioUnit unit, UInt32 index)
{
    UInt64 handle = 0;
    if (tptest::GetProp(unit, kLateNightProperty_ChainHandle, handle) != 0)
        return nullptr;
    auto* node = reinterpret_cast<AULittleLateNightMode::ProcessorNode*>(uintptr_t(handle));
    for (UInt32 i = 0; node != nullptr && i < index; ++i)
        node = node->mNext;
    return node != nullptr ? node->mUnit.AU() : nullptr;
}

Float32 ProcessorParameter(AudioUnit unit, UInt32 index, AudioUnitParameterID id)
{
    Float32 v = -1234.0f;
    AudioUnitGetParameter(Processor(unit, index), id, kAudioUnitScope_Global, 0, &v);
    return v;
}

struct Chained {
    AudioUnit unit;
    AudioUnit upstream;
    static OSStatus Pull(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32,
                         UInt32 frames, AudioBufferList* data)
    {
        return AudioUnitRender(static_cast<AudioUnit>(refCon), flags, ts, 0, frames, data);
    }
};

} // namespace

TEST(LateNightChain, ParametersInFourClumps)
{
    RegisterDynamics();
    RegisterLateNight();
    Unit unit(kLateNight);
    ASSERT_NE(unit.unit, nullptr);
    EXPECT_EQ(ParameterCount(unit), 29u);
    for (AudioUnitParameterID id = 0; id < 29; ++id) {
        AudioUnitParameterInfo info;
        UInt32 size = sizeof info;
        ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info,
                                       &size),
                  0)
            << id;
        EXPECT_EQ(info.clumpID, id < 2 ? 0u : id < 4 ? 1u : id < 21 ? 2u : 3u) << id;
        if (id == 7) {
            EXPECT_STREQ(info.name, "Input Gain");
        } else if (id == 23) {
            EXPECT_STREQ(info.name, "InputGain");
        }
        if ((info.flags & 0x10u) != 0 && info.cfNameString != nullptr)
            PlRelease(info.cfNameString);
    }
    std::string name;
    ASSERT_EQ(ClumpName(unit, 2, name), 0);
    EXPECT_EQ(name, "Norlo: AUTesselCompressorSingleBand");
    ASSERT_EQ(ClumpName(unit, 3, name), 0);
    EXPECT_EQ(name, "Norlo: AUVivozorAzedi");
    EXPECT_EQ(ClumpName(unit, 4, name), -10868);
    // The processors' current values are the unit's from the start.
    EXPECT_EQ(tptest::GetGlobal(unit, 2), ProcessorParameter(unit, 0, 0));
    EXPECT_EQ(tptest::GetGlobal(unit, 15), ProcessorParameter(unit, 1, 11));
}

TEST(LateNightChain, FirstInitialisationAppliesTheConfigurationsText)
{
    RegisterDynamics();
    RegisterLateNight();
    struct Case {
        UInt32 channels;
        Float32 compressorInput, limiterInput;
    } cases[] = {{1, 11.0f, -8.0f}, {2, 11.0f, -8.0f}, {6, 5.0f, -10.0f}, {8, 5.0f, -10.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        Unit unit(kLateNight);
        Input source(Noise(c.channels, 64, 0.1f));
        ASSERT_EQ(tptest::Attach(unit, source), 0);
        ASSERT_EQ(tptest::Configure(unit, 48000.0, c.channels), 0);
        EXPECT_EQ(tptest::GetGlobal(unit, 7), c.compressorInput);
        EXPECT_EQ(tptest::GetGlobal(unit, 23), c.limiterInput);
        EXPECT_EQ(ProcessorParameter(unit, 1, 3), c.compressorInput);
        EXPECT_EQ(ProcessorParameter(unit, 2, 2), c.limiterInput);
        EXPECT_EQ(tptest::GetGlobal(unit, 1), -12.0f);
        // A second initialisation applies nothing.
        ASSERT_EQ(tptest::SetGlobal(unit, 7, 2.5f), 0);
        EXPECT_EQ(ProcessorParameter(unit, 1, 3), 2.5f);
        ASSERT_EQ(AudioUnitUninitialize(unit), 0);
        ASSERT_EQ(AudioUnitInitialize(unit), 0);
        EXPECT_EQ(tptest::GetGlobal(unit, 7), 2.5f);
        EXPECT_EQ(ProcessorParameter(unit, 1, 3), 2.5f);
    }
}

TEST(LateNightChain, OutputEqualsTheChainBuiltByHand)
{
    RegisterDynamics();
    RegisterLateNight();
    const Float64 rate = 48000.0;
    const size_t frames = 48000;
    Unit unit(kLateNight);
    Input source(Noise(2, frames, 0.4f));
    for (size_t i = 0; i < frames; ++i) // a loud middle for the dynamics to work on
        if (i > 16000 && i < 32000)
            for (auto& ch : source.channels)
                ch[i] *= 2.5f;
    ASSERT_EQ(tptest::Attach(unit, source), 0);
    ASSERT_EQ(tptest::Configure(unit, rate, 2, 512), 0);
    ASSERT_EQ(tptest::SetGlobal(unit, 0, 3.0f), 0);
    ASSERT_EQ(tptest::SetGlobal(unit, 3, 6.0f), 0); // the shelf's gain
    const tptest::Channels out = tptest::RenderFrames(unit, 2, frames, 512);

    // The same units with the same values, each pulling the one before it.
    Unit shelf(kLowShelf), compressor(kCompressor), limiter(kLimiter);
    const AudioUnit units[3] = {shelf.unit, compressor.unit, limiter.unit};
    const AudioUnitParameterID first[3] = {2, 4, 21}, counts[3] = {2, 17, 8};
    for (int u = 0; u < 3; ++u)
        for (AudioUnitParameterID id = 0; id < counts[u]; ++id)
            ASSERT_EQ(tptest::SetGlobal(units[u], id, tptest::GetGlobal(unit, first[u] + id)), 0);
    const Float32 in = Float32(std::exp(3.0 * 0.115129255));
    const Float32 gainOut = Float32(std::exp(-12.0 * 0.115129255));
    Input gained(source.channels);
    for (auto& ch : gained.channels)
        for (float& v : ch)
            v *= in;
    ASSERT_EQ(tptest::Attach(shelf, gained), 0);
    for (int u = 1; u < 3; ++u) {
        AURenderCallbackStruct cb{Chained::Pull, units[u - 1]};
        ASSERT_EQ(AudioUnitSetProperty(units[u], kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb,
                                       sizeof cb),
                  0);
    }
    for (AudioUnit u : units)
        ASSERT_EQ(tptest::Configure(u, rate, 2, 512), 0);
    const tptest::Channels expected = tptest::RenderFrames(limiter, 2, frames, 512);
    double level = 0.0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < frames; ++i) {
            ASSERT_EQ(out[c][i], expected[c][i] * gainOut) << c << " " << i;
            level = std::max(level, double(std::fabs(out[c][i])));
        }
    EXPECT_GT(level, 0.01); // not silence
    // The chain's latency and tail are its processors' sums.
    Float64 latency = -1.0, sum = 0.0;
    ASSERT_EQ(tptest::GetProp(unit, kAudioUnitProperty_Latency, latency), 0);
    for (AudioUnit u : units) {
        Float64 l = 0.0;
        tptest::GetProp(u, kAudioUnitProperty_Latency, l);
        sum += l;
    }
    EXPECT_EQ(latency, sum);
}

TEST(LateNightChain, SavedStateNamesTheWholeChain)
{
    RegisterDynamics();
    RegisterLateNight();
    Unit unit(kLateNight);
    ASSERT_EQ(tptest::SetGlobal(unit, 26, 3.0f), 0);
    PlDictionaryRef state = nullptr;
    ASSERT_EQ(tptest::GetProp(unit, kAudioUnitProperty_ClassInfo, state), 0);
    auto chain = static_cast<PlDictionaryRef>(PlDictionaryGetValue(state, __PlStringMakeConstantString("DSPchain")));
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(PlDictionaryGetCount(chain), 3);
    char text[16] = {};
    PlStringGetCString(static_cast<PlStringRef>(PlDictionaryGetValue(chain, __PlStringMakeConstantString("Processor_2"))),
                       text, sizeof text, kPlStringEncodingUTF8);
    EXPECT_STREQ(text, "'cfrk'");
    Unit other(kLateNight);
    ASSERT_EQ(tptest::SetProp(other, kAudioUnitProperty_ClassInfo, state), 0);
    EXPECT_EQ(tptest::GetGlobal(other, 26), 3.0f);
    EXPECT_EQ(ProcessorParameter(other, 2, 5), 3.0f);
    PlRelease(state);
}

namespace {

// A 440 Hz tone of the amplitude (-20 dBFS unless given) on two channels,
// with a stretch of 100 samples of `bad` at one second when bad is not 0.
tptest::Channels ToneWithStretch(size_t frames, float bad, float amplitude = 0.1f)
{
    tptest::Channels c(2, std::vector<float>(frames));
    for (auto& ch : c)
        for (size_t i = 0; i < frames; ++i)
            ch[i] = amplitude * float(std::sin(2.0 * 3.14159265358979 * 440.0 * double(i) / 48000.0));
    if (bad != 0.0f)
        for (auto& ch : c)
            for (size_t i = 48000; i < 48100; ++i)
                ch[i] = bad;
    return c;
}

// The level in dB of frames [from, from + 2400) of both channels; NaN when a
// sample there is not finite.
double LevelDb(const tptest::Channels& c, size_t from)
{
    double sum = 0.0;
    for (const auto& ch : c)
        for (size_t i = from; i < from + 2400; ++i) {
            if (!std::isfinite(ch[i]))
                return std::nan("");
            sum += double(ch[i]) * ch[i];
        }
    return 10.0 * std::log10(sum / 4800.0 + 1e-30);
}

tptest::Channels Render(OSType subtype, const tptest::Channels& in)
{
    Unit unit(subtype);
    Input source(in);
    EXPECT_EQ(tptest::Attach(unit, source), 0);
    EXPECT_EQ(tptest::Configure(unit, 48000.0, 2, 512), 0);
    return tptest::RenderFrames(unit, 2, in[0].size(), 512);
}

} // namespace

// A stretch of NaN, infinities or huge samples in a tone. From a tenth of a
// second after it the output follows the clean tone's within 0.1 dB, in the
// compressor (once 1e30 left it silent for good, and a NaN froze its gain)
// and in the late-night chain (its shelf rang on from half its state, or on
// the samples lost against 1e30 in its sums, and its limiter held the full
// 60 dB of reduction of the overload for the slow release, tens of
// seconds). The compressor plays a stretch that is not NaN as silence; the
// late-night chain plays it at most at its limiter's threshold after its
// output gain, and a NaN stretch within the stretch and the chain's delay.
TEST(LateNightChain, StretchesOfNaNAndHugeSamplesLeaveTheStateToRecover)
{
    RegisterDynamics();
    RegisterLateNight();
    const size_t frames = 4 * 48000;
    const float inf = std::numeric_limits<float>::infinity();
    // The stereo text's limiter threshold (-0.1 dB) and output gain (-12 dB).
    const double ceiling = std::pow(10.0, (-0.1 - 12.0) / 20.0) * (1.0 + 1e-5);
    for (OSType subtype : {kCompressor, kLateNight}) {
        const tptest::Channels clean = Render(subtype, ToneWithStretch(frames, 0.0f));
        for (float bad : {std::nanf(""), inf, -inf, 1e30f, -1e30f, 3.4e38f}) {
            SCOPED_TRACE(testing::Message() << (subtype == kCompressor ? "compressor " : "late-night ") << bad);
            const tptest::Channels out = Render(subtype, ToneWithStretch(frames, bad));
            for (const auto& ch : out) {
                for (size_t i = 0; i < frames; ++i) {
                    if (!std::isnan(bad) || i < 48000 || i >= 52800) {
                        ASSERT_TRUE(std::isfinite(ch[i])) << i;
                    }
                    if (subtype == kLateNight && !std::isnan(ch[i])) {
                        ASSERT_LE(std::fabs(ch[i]), ceiling) << i;
                    }
                }
            }
            for (size_t from = 52800; from + 2400 <= frames; from += 2400) {
                ASSERT_NEAR(LevelDb(out, from), LevelDb(clean, from), 0.1) << "at " << from;
            }
        }
    }
}

// The same at every ordinary level, from -26 to -1 dBFS, and for values that
// are huge but finite (1e10, and 1000, which the compressor's input gain of
// +11 dB takes past what any audio reaches): such a stretch is one fault of
// the input, not a programme peak 60 dB over. A tenth of a second after it
// the chain's output is within 1 dB of the clean render's, where once its
// compressor passed the stretch on clamped and its limiter held 13 to 25 dB
// of reduction for seconds (at levels of 0.2 and above).
TEST(LateNightChain, HugeStretchesAtEveryOrdinaryLevelLeaveTheOutputWithinADecibelATenthOfASecondOn)
{
    RegisterDynamics();
    RegisterLateNight();
    const size_t frames = 2 * 48000;
    const float inf = std::numeric_limits<float>::infinity();
    for (float level : {0.05f, 0.1f, 0.2f, 0.3f, 0.5f, 0.9f}) {
        const tptest::Channels clean = Render(kLateNight, ToneWithStretch(frames, 0.0f, level));
        for (float bad : {1e30f, inf, -inf, 1e10f, 1000.0f, -1000.0f}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << bad);
            const tptest::Channels out = Render(kLateNight, ToneWithStretch(frames, bad, level));
            for (size_t from = 52800; from + 2400 <= frames; from += 2400) {
                ASSERT_NEAR(LevelDb(out, from), LevelDb(clean, from), 1.0) << "at " << from;
            }
        }
    }
}
