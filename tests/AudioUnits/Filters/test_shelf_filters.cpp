// The high- and low-shelf units through the registry: their responses, the
// corner limits, rendering against sox's bass and treble effects on every
// channel, the formats they take, parameter info and the parameter-list
// announcement of a sample-rate change.
#include "FilterTestSupport.h"

#include "AudioUnits/Filters/AUShelfFilters.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace filtertest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The source is attached first and its channel count sets the stream format, so the two agree. The
// first nonzero status is returned, and a failed Attach leaves the unit unconfigured.
OSStatus Initialize(AudioUnit unit, tptest::SequentialSource& source, Float64 rate)
{
    OSStatus s = tptest::Attach(unit, source);
    return s != 0 ? s : tptest::Configure(unit, rate, UInt32(source.channels.size()));
}

} // namespace

TEST(ShelfFilters, LowShelfResponse)
{
    Unit low(kLowShelf);
    ASSERT_NE(low.unit, nullptr);
    OSStatus status = 0;
    // The response is asked for before the unit is initialised, which must give the Audio Unit
    // status for an uninitialised unit.
    Response(low, {20.0}, &status);
    EXPECT_EQ(status, -10867);
    Input source{{std::vector<float>(8)}};
    ASSERT_EQ(Initialize(low, source, 48000.0), 0);
    EXPECT_EQ(tptest::GetGlobal(low, kShelfParam_CutoffFrequency), 80.0f);
    ASSERT_EQ(tptest::SetGlobal(low, kShelfParam_Gain, 12.0f), 0);
    // 20 Hz lies two octaves below the default 80 Hz corner and 1000 Hz more than three above it,
    // so they read the full 12 dB and none. 0 Hz is a case of its own: a low shelf lifts it by the
    // full gain too, yet exactly -200 is expected.
    const std::vector<double> db = Response(low, {20.0, 1000.0, 0.0}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(db[0], 12.0, 0.5);
    EXPECT_NEAR(db[1], 0.0, 0.1);
    EXPECT_EQ(db[2], -200.0);
}

TEST(ShelfFilters, HighShelfCornerAboveNyquistDesignsAtTheLimits)
{
    // 30000 Hz at 48 kHz: 0.999 of Nyquist, then 0.99 pi.
    Unit high(kHighShelf);
    Input source{{std::vector<float>(8)}};
    ASSERT_EQ(Initialize(high, source, 48000.0), 0);
    // The set succeeds even above Nyquist, so the limiting has to happen when the filter is
    // designed.
    ASSERT_EQ(tptest::SetGlobal(high, kShelfParam_CutoffFrequency, 30000.0f), 0);
    ASSERT_EQ(tptest::SetGlobal(high, kShelfParam_Gain, 9.0f), 0);
    double c[5];
    // The first limit gives 0.999 * 24000 = 23976 Hz and the second, 0.99 pi, is 23760 Hz, so the
    // lower one decides the corner.
    ASSERT_EQ(DesignBiquadWithQ(c, BiquadFilter::kBiquadHighShelf, 0.99 * kPi, 0.7071067811865476, 9.0), 0);
    std::vector<double> freqs = {1000.0, 12000.0, 20000.0, 23500.0};
    std::vector<double> points;
    for (double f : freqs)
        points.insert(points.end(), {f, 0.0});
    // points holds pairs of frequency and decibels; the call fills the second of each pair, read
    // back below as 2 * i + 1. The literal 4 must follow the length of freqs.
    BiquadFrequencyResponse(4, points.data(), 1, c, 48000.0);
    const std::vector<double> db = Response(high, freqs);
    for (size_t i = 0; i < freqs.size(); ++i)
        EXPECT_EQ(db[i], points[2 * i + 1]) << freqs[i];
}

TEST(ShelfFilters, RenderingMatchesSoxOnEveryChannel)
{
    TVX_REQUIRE_SOX();
    const double rate = 48000.0;
    // Corner and gain stand twice in each row, as unit parameters and inside the sox string (gain,
    // corner, Q), and have to change together.
    struct Case {
        OSType subtype;
        Float32 corner, gain;
        const char* sox;
    } cases[] = {
        {kLowShelf, 80.0f, 12.0f, "bass 12 80 0.7071067811865476q"},
        {kHighShelf, 10000.0f, -8.0f, "treble -8 10000 0.7071067811865476q"},
        {kHighShelf, 12000.0f, 6.0f, "treble 6 12000 0.7071067811865476q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sox);
        Unit unit(c.subtype);
        ASSERT_EQ(tptest::SetGlobal(unit, kShelfParam_CutoffFrequency, c.corner), 0);
        ASSERT_EQ(tptest::SetGlobal(unit, kShelfParam_Gain, c.gain), 0);
        // Three channels, each its own signal: a kernel stepping by the
        // stream's channel count would leave its one-channel buffer.
        Input source{
            {dsptest::Noise(6000, 11, 0.1f), dsptest::Noise(6000, 12, 0.05f), tptest::Tones(6000, rate, {60, 9000}, 0.04)}};
        const Channels out = RenderThrough(unit, source, rate, 512);
        // Sox filters each channel alone, so filter state shared between the unit's channels would
        // show up as a difference.
        for (size_t ch = 0; ch < 3; ++ch)
            EXPECT_LT(MaxAbsDifference(out[ch], Sox(source.channels[ch], rate, c.sox)), 1e-5) << "channel " << ch;
    }
}

TEST(ShelfFilters, ZeroGainPassesAudioUnchanged)
{
    for (OSType subtype : {kLowShelf, kHighShelf}) {
        // No parameter is set: the default gain is 0 dB, at which a shelf is flat whatever its
        // corner.
        Unit unit(subtype);
        Input source{{dsptest::Noise(3000, 8, 0.7f), dsptest::Noise(3000, 9, 0.7f)}};
        const Channels out = RenderThrough(unit, source, 44100.0, 256);
        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_LT(MaxAbsDifference(out[ch], source.channels[ch]), 1e-6);
    }
}

TEST(ShelfFilters, FormatsAndParameterInfo)
{
    for (OSType subtype : {kLowShelf, kHighShelf}) {
        Unit unit(subtype);
        // Stereo is refused with the last argument true and taken with it false, while mono passes
        // with it true: the refusal depends on the channel count as well. 16-bit integers are
        // refused even in mono.
        EXPECT_NE(unittest::SetFormat(unit, kAudioUnitScope_Input, 0, unittest::FloatFormat(44100, 2, true)), 0);
        EXPECT_EQ(unittest::SetFormat(unit, kAudioUnitScope_Input, 0, unittest::FloatFormat(44100, 2, false)), 0);
        EXPECT_EQ(unittest::SetFormat(unit, kAudioUnitScope_Input, 0, unittest::FloatFormat(44100, 1, true)), 0);
        EXPECT_NE(unittest::SetFormat(unit, kAudioUnitScope_Input, 0, unittest::Int16Format(44100, 1)), 0);
        UInt32 size = 0;
        Boolean writable = true;
        // The property is announced as 16 read-only bytes, yet fetching it fails with -43, so a
        // good answer here does not promise a value.
        EXPECT_EQ(AudioUnitGetPropertyInfo(unit, 31, kAudioUnitScope_Global, 0, &size, &writable), 0);
        EXPECT_EQ(size, 16u);
        EXPECT_FALSE(writable);
        UInt8 view[16];
        size = sizeof view;
        EXPECT_EQ(AudioUnitGetProperty(unit, 31, kAudioUnitScope_Global, 0, view, &size), -43);
    }
    struct Row {
        OSType subtype;
        AudioUnitParameterID id;
        const char* name;
        UInt32 unit;
        Float32 min, max, def;
        UInt32 flags;
    } rows[] = {
        {kHighShelf, 0, "cutoff frequency", 8, 10000.0f, 16000.0f, 10000.0f, 0xC8400000u},
        {kHighShelf, 1, "gain", 13, -40.0f, 40.0f, 0.0f, 0xC8000000u},
        {kLowShelf, 0, "cutoff frequency", 8, 10.0f, 200.0f, 80.0f, 0xC8400000u},
        {kLowShelf, 1, "gain", 13, -40.0f, 40.0f, 0.0f, 0xC8000000u},
    };
    for (const Row& r : rows) {
        Unit unit(r.subtype);
        // The high shelf's expected maximum of 16000 Hz is half of this 32000 Hz rate, so rate and
        // table belong together.
        ASSERT_EQ(unittest::SetFormat(unit, kAudioUnitScope_Output, 0, unittest::FloatFormat(32000, 2)), 0);
        AudioUnitParameterInfo info;
        UInt32 size = sizeof info;
        ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, r.id, &info,
                                       &size),
                  0);
        EXPECT_STREQ(info.name, r.name);
        EXPECT_EQ(info.unit, r.unit);
        EXPECT_EQ(info.minValue, r.min);
        EXPECT_EQ(info.maxValue, r.max);
        EXPECT_EQ(info.defaultValue, r.def);
        EXPECT_EQ(info.flags, r.flags);
        // Id 2 is the first past the two parameters. The same status comes back for a valid id
        // outside the global scope.
        EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 2, &info, &size),
                  -10878);
        size = sizeof info;
        EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Input, 0, &info, &size),
                  -10878);
    }
}

TEST(ShelfFilters, SampleRateChangeAnnouncesTheParameterListForTheHighShelfOnly)
{
    for (OSType subtype : {kHighShelf, kLowShelf}) {
        Unit unit(subtype);
        int announced = 0;
        // The lambda captures nothing, so it converts to the plain function pointer the API takes;
        // the count travels through refCon instead.
        auto listener = [](void* refCon, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
            ++*static_cast<int*>(refCon);
        };
        ASSERT_EQ(AudioUnitAddPropertyListener(unit, kAudioUnitProperty_ParameterList, listener, &announced), 0);
        ASSERT_EQ(unittest::SetFormat(unit, kAudioUnitScope_Output, 0, unittest::FloatFormat(96000, 2)), 0);
        EXPECT_EQ(announced, subtype == kHighShelf ? 1 : 0);
    }
}

TEST(ShelfFilters, RestoredStateRedesigns)
{
    Unit a(kLowShelf), b(kLowShelf);
    ASSERT_EQ(tptest::SetGlobal(a, kShelfParam_Gain, -12.0f), 0);
    ASSERT_EQ(tptest::SetGlobal(a, kShelfParam_CutoffFrequency, 150.0f), 0);
    PlDictionaryRef state = nullptr;
    // The state is taken before the unit has rendered, so it carries the settings only as they
    // were set. The caller owns the dictionary and releases it at the end.
    ASSERT_EQ(tptest::GetProp(a, kAudioUnitProperty_ClassInfo, state), 0);
    Input sa{{dsptest::Noise(2048, 3, 0.2f)}}, sb{{dsptest::Noise(2048, 3, 0.2f)}};
    const Channels first = RenderThrough(a, sa, 44100.0, 512);
    ASSERT_EQ(Initialize(b, sb, 44100.0), 0);
    // Rendering at the default settings first gives the second unit a finished design and filter
    // history, which the restored state must replace.
    tptest::RenderFrames(b, 1, 512, 512);
    ASSERT_EQ(tptest::SetProp(b, kAudioUnitProperty_ClassInfo, state), 0);
    // Reset clears the filter history and the source is rewound, so both units start from silence
    // on the same samples. Without either step the exact comparison below would fail even with the
    // right coefficients.
    AudioUnitReset(b, kAudioUnitScope_Global, 0);
    sb.position = 0;
    const Channels second = tptest::RenderFrames(b, 1, 2048, 512, 512.0);
    EXPECT_EQ(MaxAbsDifference(first[0], second[0]), 0.0);
    PlRelease(state);
}
