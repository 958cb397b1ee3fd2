// The matrix mixer: crosspoint addressing, the level store's properties,
// the smoothing against its closed form, active buses and bus rendering.
#include "MixerHarness.h"

#include "AudioUnits/Mixers/AUMatrixMixer.h"

#include <cmath>

using namespace unittest;

namespace {

struct Matrix {
    Matrix()
    {
        unit = OpenUnit(TVX_FOURCC('a', 'u', 'm', 'x'), TVX_FOURCC('m', 'x', 'm', 'x'));
        EXPECT_NE(unit, nullptr);
        object = UnitObject<AUMatrixMixer>(unit);
    }
    ~Matrix() { AudioComponentInstanceDispose(unit); }
    OSStatus Count(AudioUnitScope scope, UInt32 n)
    {
        return AudioUnitSetProperty(unit, kAudioUnitProperty_ElementCount, scope, 0, &n, 4);
    }
    void Input(UInt32 bus, UInt32 channels, Float32 value)
    {
        while (sources.size() <= bus)
            sources.push_back(std::make_unique<Source>());
        EXPECT_EQ(SetFormat(unit, kAudioUnitScope_Input, bus, FloatFormat(44100, channels)), 0);
        sources[bus]->fill = Signal([value](UInt32, UInt32 c, UInt64) { return value * Float32(c + 1); });
        EXPECT_EQ(SetCallback(unit, bus, *sources[bus]), 0);
    }
    OSStatus Set(AudioUnitParameterID id, AudioUnitScope scope, UInt32 element, Float32 value)
    {
        return AudioUnitSetParameter(unit, id, scope, element, value, 0);
    }
    // Every volume at 1.
    void Unity()
    {
        ASSERT_EQ(Set(0, kAudioUnitScope_Global, 0xFFFFFFFF, 1.0f), 0);
        UInt32 dims[2] = {};
        UInt32 size = 8;
        ASSERT_EQ(AudioUnitGetProperty(unit, kMatrixMixerProperty_MatrixDimensions, kAudioUnitScope_Global, 0, dims,
                                       &size),
                  0);
        for (UInt32 i = 0; i < dims[0]; ++i)
            ASSERT_EQ(Set(0, kAudioUnitScope_Input, i, 1.0f), 0);
        for (UInt32 j = 0; j < dims[1]; ++j)
            ASSERT_EQ(Set(0, kAudioUnitScope_Output, j, 1.0f), 0);
    }
    AudioUnit unit;
    AUMatrixMixer* object;
    std::vector<std::unique_ptr<Source>> sources;
};

} // namespace

TEST(AUMatrixMixer, CrosspointsAndTheLevelStore)
{
    Matrix m;
    ASSERT_EQ(m.Count(kAudioUnitScope_Input, 2), 0);
    ASSERT_EQ(m.Count(kAudioUnitScope_Output, 1), 0);
    m.Input(0, 2, 0.5f);
    m.Input(1, 1, 0.25f);
    ASSERT_EQ(SetFormat(m.unit, kAudioUnitScope_Output, 0, FloatFormat(44100, 3)), 0);
    UInt32 size = 8;
    UInt32 dims[2];
    EXPECT_EQ(AudioUnitGetProperty(m.unit, kMatrixMixerProperty_MatrixDimensions, kAudioUnitScope_Global, 0, dims,
                                   &size),
              kStatusUninitialized);
    EXPECT_EQ(m.Set(0, kAudioUnitScope_Global, 1, 0.5f), kStatusUninitialized);
    ASSERT_EQ(AudioUnitInitialize(m.unit), 0);
    ASSERT_EQ(AudioUnitGetProperty(m.unit, kMatrixMixerProperty_MatrixDimensions, kAudioUnitScope_Global, 0, dims,
                                   &size),
              0);
    EXPECT_EQ(dims[0], 3u);
    EXPECT_EQ(dims[1], 3u);
    // Input channel 0 in the high half, output channel 1 in the low half.
    ASSERT_EQ(m.Set(0, kAudioUnitScope_Global, (0u << 16) | 1u, 0.75f), 0);
    ASSERT_EQ(m.Set(0, kAudioUnitScope_Global, (2u << 16) | 0xFFFF, 0.5f), 0);
    std::vector<Float32> levels(16);
    size = 64;
    ASSERT_EQ(AudioUnitGetProperty(m.unit, kMatrixMixerProperty_MatrixLevels, kAudioUnitScope_Global, 0, levels.data(),
                                   &size),
              0);
    EXPECT_EQ(levels[0 * 4 + 1], 0.75f);
    EXPECT_EQ(levels[2 * 4 + 3], 0.5f);
    EXPECT_EQ(AudioUnitSetProperty(m.unit, kMatrixMixerProperty_MatrixLevels, kAudioUnitScope_Global, 0, levels.data(),
                                   60),
              kStatusInvalidPropertyValue);
    Float32 value = 0;
    EXPECT_EQ(AudioUnitGetParameter(m.unit, 1, kAudioUnitScope_Input, 3, &value), kStatusInvalidElement);
    EXPECT_EQ(AudioUnitGetParameter(m.unit, 1, kAudioUnitScope_Input, 1, &value), 0);
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(AudioUnitGetParameter(m.unit, 0, kAudioUnitScope_Global, (5u << 16) | 0xFFFF, &value),
              kStatusInvalidElement);
    EXPECT_EQ(AudioUnitGetParameter(m.unit, 9000, kAudioUnitScope_Input, 0, &value), kStatusInvalidParameter);

    // Silent until levels are set; the clipping record is cleared by its read.
    const UInt32 on = 1;
    ASSERT_EQ(AudioUnitSetProperty(m.unit, kMatrixMixerProperty_MeteringMode, kAudioUnitScope_Global, 0, &on, 4), 0);
    OutputBuffers out(FloatFormat(44100, 3), 256);
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(Render(m.unit, out, 256, 0, &flags), 0);
    EXPECT_NE(flags & kAudioUnitRenderAction_OutputIsSilence, 0u);
    UInt8 clip[8] = {};
    size = 8;
    ASSERT_EQ(AudioUnitGetProperty(m.unit, kMatrixMixerProperty_MeterClipping, kAudioUnitScope_Input, 1, clip, &size),
              0);
    Float32 peak;
    std::memcpy(&peak, clip, 4);
    EXPECT_EQ(peak, 1.0f); // channel 1 of bus 0: 0.5 x 2
    ASSERT_EQ(AudioUnitGetProperty(m.unit, kMatrixMixerProperty_MeterClipping, kAudioUnitScope_Input, 1, clip, &size),
              0);
    std::memcpy(&peak, clip, 4);
    EXPECT_EQ(peak, 0.0f);
    EXPECT_EQ(AudioUnitGetProperty(m.unit, kMatrixMixerProperty_MeterClipping, kAudioUnitScope_Input, 3, clip, &size),
              kStatusInvalidElement);
}

TEST(AUMatrixMixer, SmoothingFollowsItsClosedForm)
{
    Matrix m;
    ASSERT_EQ(m.Count(kAudioUnitScope_Input, 1), 0);
    ASSERT_EQ(m.Count(kAudioUnitScope_Output, 1), 0);
    m.Input(0, 1, 1.0f);
    ASSERT_EQ(SetFormat(m.unit, kAudioUnitScope_Output, 0, FloatFormat(44100, 1)), 0);
    ASSERT_EQ(AudioUnitInitialize(m.unit), 0);
    m.Unity();
    ASSERT_EQ(m.Set(0, kAudioUnitScope_Global, 0, 1.0f), 0);
    OutputBuffers out(FloatFormat(44100, 1), 512);
    ASSERT_EQ(Render(m.unit, out, 512, 0), 0); // the first render jumps to the target
    ASSERT_EQ(out.Channel(0)[0], 1.0f);
    ASSERT_EQ(m.Set(0, kAudioUnitScope_Global, 0, 0.25f), 0);
    const double a = std::exp(std::log(0.001) / (44100.0 * 0.022));
    UInt64 n = 0;
    for (UInt32 s = 1; s <= 4; ++s) {
        // 509 frames: the four-frame blocks and a tail.
        ASSERT_EQ(Render(m.unit, out, 509, 512.0 * s), 0);
        for (UInt32 f = 0; f < 509; ++f) {
            ++n;
            const double want = 0.25 + 0.75 * std::pow(a, double(n));
            ASSERT_NEAR(out.Channel(0)[f], want, 2e-5) << n;
        }
    }
    // 60 dB down in 22 ms.
    EXPECT_NEAR(std::pow(a, 44100.0 * 0.022), 0.001, 1e-9);
}

TEST(AUMatrixMixer, ActiveBusesAndBusRendering)
{
    {
        // Nothing to mix: no source and no input count set.
        Matrix m;
        EXPECT_EQ(AudioUnitInitialize(m.unit), -10875);
        ASSERT_EQ(m.Count(kAudioUnitScope_Input, 3), 0);
        ASSERT_EQ(AudioUnitInitialize(m.unit), 0);
        EXPECT_EQ(m.object->ActiveInputBuses(), 3u);
        EXPECT_EQ(m.Count(kAudioUnitScope_Input, 2), kStatusInitialized);
    }
    Matrix m;
    // Three buses, a callback only on bus 1, the count never set.
    m.Input(1, 2, 0.5f);
    ASSERT_EQ(m.Count(kAudioUnitScope_Output, 3), 0);
    for (UInt32 b = 0; b < 3; ++b)
        ASSERT_EQ(SetFormat(m.unit, kAudioUnitScope_Output, b, FloatFormat(44100, 2)), 0);
    ASSERT_EQ(AudioUnitInitialize(m.unit), 0);
    EXPECT_EQ(m.object->ActiveInputBuses(), 2u);
    m.Unity();
    // Input channel 2 (bus 1, channel 0) to output channel 4 (bus 2, channel 0).
    ASSERT_EQ(m.Set(0, kAudioUnitScope_Global, (2u << 16) | 4u, 1.0f), 0);
    const UInt32 on = 1;
    ASSERT_EQ(AudioUnitSetProperty(m.unit, kMatrixMixerProperty_MeteringMode, kAudioUnitScope_Output, 0, &on, 4), 0);

    OutputBuffers bus2(FloatFormat(44100, 2), 256), bus0(FloatFormat(44100, 2), 256);
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(Render(m.unit, bus2, 256, 0, &flags, 2), 0);
    EXPECT_EQ(flags & kAudioUnitRenderAction_OutputIsSilence, 0u);
    EXPECT_EQ(bus2.Channel(0)[10], 0.5f);
    EXPECT_EQ(bus2.Channel(1)[10], 0.0f);
    flags = 0;
    ASSERT_EQ(Render(m.unit, bus0, 256, 0, &flags, 0), 0);
    EXPECT_NE(flags & kAudioUnitRenderAction_OutputIsSilence, 0u);
    EXPECT_EQ(m.sources[1]->calls, 1) << "the second bus of a cycle renders nothing new";

    // Disabling an output bus resets its meters.
    Float32 level = 0;
    ASSERT_EQ(AudioUnitGetParameter(m.unit, 7000, kAudioUnitScope_Output, 4, &level), 0);
    EXPECT_GT(level, 0.0f);
    ASSERT_EQ(m.Set(1, kAudioUnitScope_Output, 2, 0.0f), 0);
    ASSERT_EQ(AudioUnitGetParameter(m.unit, 7000, kAudioUnitScope_Output, 4, &level), 0);
    EXPECT_EQ(level, 0.0f);
}

TEST(AUMatrixMixer, OutputBusesMustRenderIntoTheirOwnMemory)
{
    Matrix m;
    m.Input(0, 1, 0.5f);
    ASSERT_EQ(m.Count(kAudioUnitScope_Output, 2), 0);
    for (UInt32 b = 0; b < 2; ++b)
        ASSERT_EQ(SetFormat(m.unit, kAudioUnitScope_Output, b, FloatFormat(44100, 1)), 0);
    ASSERT_EQ(AudioUnitInitialize(m.unit), 0);
    m.Unity();
    ASSERT_EQ(m.Set(0, kAudioUnitScope_Global, (0u << 16) | 0u, 1.0f), 0);
    OutputBuffers out(FloatFormat(44100, 1), 64);
    AudioUnitRenderActionFlags flags = 0;
    // A bus the host would fill from elsewhere refuses the whole cycle,
    // whichever bus is pulled.
    m.object->GetOutputElement(1)->SetWillAllocateBuffer(false);
    EXPECT_EQ(Render(m.unit, out, 64, 0, &flags, 0), kStatusInvalidPropertyValue);
    EXPECT_EQ(m.sources[0]->calls, 0);
    m.object->GetOutputElement(1)->SetWillAllocateBuffer(true);
    flags = 0;
    ASSERT_EQ(Render(m.unit, out, 64, 64, &flags, 0), 0);
    EXPECT_EQ(out.Channel(0)[3], 0.5f);
}
