// The generic output unit: running state, its announcements and the older
// call form.
#include "UnitHarness.h"

#include <Tonivex/AudioUnitEntries.h>

#include "AudioUnits/Base/AUDispatch.h"
#include "AudioUnits/Output/AUGenericOutput.h"
#include "OvServices/AudioComponents/ComponentBase.h"

#include <cmath>
#include <string>

using namespace unittest;

namespace {

int gAnnounced = 0;
void CountRunning(void*, AudioUnit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement)
{
    if (id == kAudioOutputUnitProperty_IsRunning && scope == kAudioUnitScope_Global)
        ++gAnnounced;
}

UInt32 Running(AudioUnit unit)
{
    UInt32 value = 7, size = 4;
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0, &value, &size),
              0);
    return value;
}

LegacyParamBlock Block(SInt16 selector)
{
    LegacyParamBlock block;
    block.mWhat = selector;
    return block;
}

} // namespace

TEST(AUGenericOutput, StartAndStopAnnounceOnce)
{
    AudioUnit unit = OpenUnit(TVX_FOURCC('a', 'u', 'o', 'u'), TVX_FOURCC('g', 'e', 'n', 'r'));
    ASSERT_NE(unit, nullptr);
    gAnnounced = 0;
    ASSERT_EQ(AudioUnitAddPropertyListener(unit, kAudioOutputUnitProperty_IsRunning, CountRunning, nullptr), 0);
    EXPECT_EQ(Running(unit), 0u);
    EXPECT_EQ(AudioOutputUnitStart(unit), 0);
    EXPECT_EQ(AudioOutputUnitStart(unit), 0);
    EXPECT_EQ(gAnnounced, 1);
    EXPECT_EQ(Running(unit), 1u);
    UInt32 size = 0;
    Boolean writable = 1;
    EXPECT_EQ(AudioUnitGetPropertyInfo(unit, kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0, &size,
                                       &writable),
              0);
    EXPECT_EQ(size, 4u);
    EXPECT_FALSE(writable);
    EXPECT_EQ(AudioUnitGetPropertyInfo(unit, kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Input, 0, &size,
                                       &writable),
              kStatusInvalidScope);
    EXPECT_EQ(AudioOutputUnitStop(unit), 0);
    EXPECT_EQ(AudioOutputUnitStop(unit), 0);
    EXPECT_EQ(gAnnounced, 2);
    EXPECT_EQ(Running(unit), 0u);

    // Disposing a running unit announces the change once.
    EXPECT_EQ(AudioUnitInitialize(unit), 0);
    EXPECT_EQ(AudioOutputUnitStart(unit), 0);
    gAnnounced = 0;
    EXPECT_EQ(AudioComponentInstanceDispose(unit), 0);
    EXPECT_EQ(gAnnounced, 1);
}

TEST(AUGenericOutput, RendersItsInputWhenPulled)
{
    AudioUnit unit = OpenUnit(TVX_FOURCC('a', 'u', 'o', 'u'), TVX_FOURCC('g', 'e', 'n', 'r'));
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(SetFormat(unit, kAudioUnitScope_Input, 0, Int16Format(44100, 1)), 0);
    ASSERT_EQ(SetFormat(unit, kAudioUnitScope_Output, 0, FloatFormat(44100, 1)), 0);
    Source source;
    source.fill = [](UInt32, const AudioTimeStamp&, UInt32 frames, AudioBufferList& list,
                     AudioUnitRenderActionFlags&) {
        auto* data = static_cast<SInt16*>(list.mBuffers[0].mData);
        for (UInt32 f = 0; f < frames; ++f)
            data[f] = SInt16(f * 16);
        return OSStatus(0);
    };
    ASSERT_EQ(SetCallback(unit, 0, source), 0);
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    OutputBuffers out(FloatFormat(44100, 1), 256);
    ASSERT_EQ(Render(unit, out, 256, 0), 0);
    for (UInt32 f = 0; f < 256; ++f)
        ASSERT_EQ(out.Channel(0)[f], Float32(f * 16) / 32768.0f);
    AudioComponentInstanceDispose(unit);
}

namespace {

// A tone in a format (float or 16-bit, either layout), continuing over
// calls; silence once `silent` is set.
struct ToneSource {
    AudioStreamBasicDescription format{};
    Float64 rate = 0;
    UInt64 position = 0;
    bool silent = false;
    Source source;

    ToneSource()
    {
        source.fill = [this](UInt32, const AudioTimeStamp&, UInt32 frames, AudioBufferList& list,
                             AudioUnitRenderActionFlags&) {
            const bool isFloat = (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
            for (UInt32 b = 0; b < list.mNumberBuffers; ++b) {
                const UInt32 channels = list.mBuffers[b].mNumberChannels;
                for (UInt32 i = 0; i < frames * channels; ++i) {
                    const UInt32 c = list.mNumberBuffers > 1 ? b : i % channels;
                    const double t = double(position + i / channels) / rate;
                    const double v = silent ? 0.0 : 0.5 * std::sin(2 * M_PI * (700.0 + 300.0 * c) * t) + 0.1;
                    if (isFloat)
                        static_cast<Float32*>(list.mBuffers[b].mData)[i] = Float32(v);
                    else
                        static_cast<SInt16*>(list.mBuffers[b].mData)[i] = SInt16(std::lround(v * 32767));
                }
            }
            position += frames;
            return OSStatus(0);
        };
    }
    ToneSource(const ToneSource&) = delete;
    ToneSource& operator=(const ToneSource&) = delete;
    // From the start, in another format.
    void Use(const AudioStreamBasicDescription& f)
    {
        format = f;
        rate = f.mSampleRate;
        position = 0;
    }
};

} // namespace

// An output unit whose input goes from 48 kHz to its output's 44.1 kHz
// while it plays on (a device whose mix engine took the new rate): the
// frames its rate converter still held are not thrown away with it. They
// come out at the start of the next render, as from the same converter
// left running when its input went silent (a second unit, never
// reconfigured); then the unit passes its input through. A reset drops
// them.
TEST(AUGenericOutput, AConverterReplacedWhileItPlaysOnHandsOutWhatItHeld)
{
    const struct {
        const char* name;
        AudioStreamBasicDescription (*format)(Float64);
    } cases[] = {
        {"float, non-interleaved", [](Float64 r) { return FloatFormat(r, 2); }},
        {"float, interleaved", [](Float64 r) { return FloatFormat(r, 2, true); }},
        {"16-bit", [](Float64 r) { return Int16Format(r, 2); }},
    };
    constexpr UInt32 kCycle = 441;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioStreamBasicDescription in48 = c.format(48000), out44 = c.format(44100);
        const bool isFloat = (out44.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
        AudioUnit units[3] = {}; // reconfigured, reconfigured then reset, the reference
        ToneSource sources[3];
        for (int u = 0; u < 3; ++u) {
            sources[u].Use(in48);
            units[u] = OpenUnit(TVX_FOURCC('a', 'u', 'o', 'u'), TVX_FOURCC('g', 'e', 'n', 'r'));
            ASSERT_NE(units[u], nullptr);
            ASSERT_EQ(SetFormat(units[u], kAudioUnitScope_Input, 0, in48), 0);
            ASSERT_EQ(SetFormat(units[u], kAudioUnitScope_Output, 0, out44), 0);
            ASSERT_EQ(SetCallback(units[u], 0, sources[u].source), 0);
            ASSERT_EQ(AudioUnitInitialize(units[u]), 0);
        }
        OutputBuffers out[3] = {OutputBuffers(out44, kCycle), OutputBuffers(out44, kCycle),
                                OutputBuffers(out44, kCycle)};
        auto sample = [&](int u, UInt32 frame, UInt32 channel) {
            const bool nonInterleaved = out[u].list()->mNumberBuffers > 1;
            const void* data = out[u].list()->mBuffers[nonInterleaved ? channel : 0].mData;
            const size_t i = nonInterleaved ? frame : 2 * size_t(frame) + channel;
            return isFloat ? double(static_cast<const Float32*>(data)[i])
                           : double(static_cast<const SInt16*>(data)[i]) / 32768.0;
        };
        Float64 t = 0;
        for (int cycle = 0; cycle < 5; ++cycle, t += kCycle)
            for (int u = 0; u < 3; ++u)
                ASSERT_EQ(Render(units[u], out[u], kCycle, t), 0);
        // The change: the input now comes at 44.1 kHz, silent while the
        // source joins again; the reference's input goes silent at 48 kHz.
        for (int u = 0; u < 2; ++u) {
            sources[u].Use(out44);
            ASSERT_EQ(SetFormat(units[u], kAudioUnitScope_Input, 0, out44), 0);
            sources[u].silent = true;
        }
        sources[2].silent = true;
        ASSERT_EQ(AudioUnitReset(units[1], kAudioUnitScope_Global, 0), 0);
        size_t held = 0;
        for (int cycle = 0; cycle < 2; ++cycle, t += kCycle) {
            AudioUnitRenderActionFlags flags[3] = {};
            for (int u = 0; u < 3; ++u)
                ASSERT_EQ(Render(units[u], out[u], kCycle, t, &flags[u]), 0);
            for (UInt32 f = 0; f < kCycle; ++f)
                for (UInt32 ch = 0; ch < 2; ++ch) {
                    const double expected = sample(2, f, ch);
                    held += expected != 0.0 ? 1 : 0;
                    ASSERT_NEAR(sample(0, f, ch), expected, isFloat ? 1e-6 : 1.0 / 32768)
                        << "frame " << f << " of cycle " << cycle << " after the change, channel " << ch;
                    ASSERT_EQ(sample(1, f, ch), 0.0) << "held after a reset";
                }
            if (cycle == 0) {
                EXPECT_EQ(flags[0] & kAudioUnitRenderAction_OutputIsSilence, 0u) << "what it held is flagged silent";
            }
        }
        EXPECT_GT(held, 8u) << "the reference's converter held nothing: the case shows nothing";
        for (AudioUnit u : units)
            AudioComponentInstanceDispose(u);
    }
}

TEST(AUGenericOutput, LegacyEntries)
{
    // Without stored objects every call but open answers -50.
    LegacyParamBlock start = Block(kAudioOutputUnitStartSelect);
    EXPECT_EQ(AUGenericOutputEntry(&start, nullptr), kStatusParamError);
    EXPECT_EQ(AUGenericOutputEntry(nullptr, nullptr), kStatusParamError);

    sOpenedThroughRegistry = 0;
    auto* object = new AUGenericOutput(nullptr);
    sOpenedThroughRegistry = 1;
    object->PostConstructor();
    EXPECT_EQ(AUGenericOutputEntry(&start, object), 0);
    EXPECT_TRUE(object->IsRunning());
    LegacyParamBlock stop = Block(kAudioOutputUnitStopSelect);
    EXPECT_EQ(AUGenericOutputEntry(&stop, object), 0);
    EXPECT_FALSE(object->IsRunning());
    LegacyParamBlock version = Block(kLegacyVersionSelect);
    EXPECT_EQ(AUGenericOutputEntry(&version, object), 1);
    LegacyParamBlock init = Block(kAudioUnitInitializeSelect);
    EXPECT_EQ(AUGenericOutputEntry(&init, object), 0);
    EXPECT_TRUE(object->IsInitialized());
    LegacyParamBlock close = Block(kLegacyCloseSelect);
    EXPECT_EQ(AUGenericOutputEntry(&close, object), 0);

    sOpenedThroughRegistry = 0;
    auto* converter = new AUConverter(nullptr);
    sOpenedThroughRegistry = 1;
    converter->PostConstructor();
    EXPECT_EQ(AUConverterEntry(&version, converter), 0x10600);
    EXPECT_EQ(AUConverterEntry(&init, converter), 0);
    EXPECT_EQ(AUConverterEntry(&close, converter), 0);
}
