// The multichannel mixer through the exported unit calls: sums against
// float and double mixes, matrices from the format services, ramps, events,
// rate groups against sox, the single-input pass-through, meters and the
// state exchange.
#include "MixerHarness.h"
#include "ToolSupport.h"

#include <Tonivex/AudioFormat.h>

#include "SrcPeers.h"
#include "SrcTestSupport.h"

#include <cmath>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace unittest;

namespace {

constexpr AudioUnitScope kIn = kAudioUnitScope_Input;
constexpr AudioUnitScope kOut = kAudioUnitScope_Output;

Float32 Noise(UInt32 bus, UInt32 channel, UInt64 frame)
{
    // A fixed pseudo-random value per (bus, channel, frame).
    UInt64 x = (UInt64(bus) * 0x9E3779B97F4A7C15ull) ^ (UInt64(channel) << 40) ^ (frame * 0xBF58476D1CE4E5B9ull);
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    return Float32(double(x >> 11) / double(1ull << 53) * 2.0 - 1.0) * 0.25f;
}

} // namespace

TEST(AUMultiChannelMixer, SilentUntilGainsAreRaisedThenSumsAsAFloatMix)
{
    Mixer mixer(2);
    for (UInt32 bus = 0; bus < 2; ++bus) {
        mixer.Input(bus, FloatFormat(44100, 2));
        mixer.sources[bus]->fill = Signal(Noise);
    }
    ASSERT_EQ(AudioUnitInitialize(mixer.unit), 0);
    OutputBuffers out(FloatFormat(44100, 2), 512);
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(Render(mixer.unit, out, 512, 0, &flags), 0);
    EXPECT_NE(flags & kAudioUnitRenderAction_OutputIsSilence, 0u);
    for (Float32 v : out.memory)
        ASSERT_EQ(v, 0.0f);

    ASSERT_EQ(mixer.Gain(kIn, 0, 1.0f), 0);
    ASSERT_EQ(mixer.Gain(kIn, 1, 1.0f), 0);
    ASSERT_EQ(mixer.Gain(kOut, 0, 1.0f), 0);
    ASSERT_EQ(AudioUnitReset(mixer.unit, kAudioUnitScope_Global, 0), 0);
    for (UInt32 slice = 1; slice < 3; ++slice) {
        flags = 0;
        ASSERT_EQ(Render(mixer.unit, out, 512, 512.0 * slice, &flags), 0);
        EXPECT_EQ(flags & kAudioUnitRenderAction_OutputIsSilence, 0u);
        for (UInt32 c = 0; c < 2; ++c)
            for (UInt32 f = 0; f < 512; ++f)
                ASSERT_EQ(out.Channel(c)[f], Noise(0, c, 512 * slice + f) + Noise(1, c, 512 * slice + f))
                    << c << " " << f;
    }
}

TEST(AUMultiChannelMixer, ManyInputsWithinRoundingOfADoubleMix)
{
    for (UInt32 inputs : {8u, 32u}) {
        Mixer mixer(inputs);
        std::vector<Float32> gains(inputs);
        for (UInt32 bus = 0; bus < inputs; ++bus) {
            mixer.Input(bus, FloatFormat(44100, 2));
            mixer.sources[bus]->fill = Signal(Noise);
            gains[bus] = 0.1f + 0.03f * Float32(bus);
            ASSERT_EQ(mixer.Gain(kIn, bus, gains[bus]), 0);
        }
        ASSERT_EQ(mixer.Gain(kOut, 0, 0.75f), 0);
        ASSERT_EQ(AudioUnitInitialize(mixer.unit), 0);
        // Counts that are not multiples of 4.
        UInt64 position = 0;
        for (UInt32 frames : {509u, 3u, 1021u}) {
            OutputBuffers out(FloatFormat(44100, 2), frames);
            ASSERT_EQ(Render(mixer.unit, out, frames, double(position)), 0);
            for (UInt32 c = 0; c < 2; ++c)
                for (UInt32 f = 0; f < frames; ++f) {
                    double want = 0.0, magnitude = 0.0;
                    for (UInt32 bus = 0; bus < inputs; ++bus) {
                        const double term = double(gains[bus]) * 0.75 * Noise(bus, c, position + f);
                        want += term;
                        magnitude += std::fabs(term);
                    }
                    ASSERT_NEAR(out.Channel(c)[f], want, magnitude * inputs * 1.2e-7 + 1e-9)
                        << inputs << " inputs, channel " << c << " frame " << f;
                }
            position += frames;
        }
    }
}

TEST(AUMultiChannelMixer, MatricesOfNewInputsAndTheirChecks)
{
    Mixer mixer(2);
    mixer.Input(0, FloatFormat(44100, 1));
    mixer.Input(1, FloatFormat(44100, 2));
    EXPECT_EQ(mixer.Matrix(0), (std::vector<Float32>{1.0f, 1.0f}));
    EXPECT_EQ(mixer.Matrix(1), (std::vector<Float32>{1.0f, 0.0f, 0.0f, 1.0f}));
    const Float32 wrong[3] = {0.5f, 0.5f, 0.5f};
    EXPECT_EQ(AudioUnitSetProperty(mixer.unit, kMCMProperty_MatrixLevels, kIn, 1, wrong, sizeof(wrong)),
              kStatusInvalidPropertyValue);
    EXPECT_EQ(mixer.Matrix(1), (std::vector<Float32>{1.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(AudioUnitSetProperty(mixer.unit, kMCMProperty_MatrixLevels, kAudioUnitScope_Global, 0, wrong, 8),
              kStatusInvalidScope);

    // Pan of a mono input at 1.0 places it at 30 degrees.
    ASSERT_EQ(mixer.Gain(kIn, 0, 1.0f, kMCMParam_Pan), 0);
    AudioChannelLayout stereo{};
    stereo.mChannelLayoutTag = 0x650002;
    struct {
        UInt32 mode, flags;
        Float32 coordinates[3];
        Float32 scale;
        const AudioChannelLayout* layout;
    } panning{4, 2, {30.0f, 0.0f, 1.0f}, 1.0f, &stereo};
    std::vector<Float32> pan(2);
    UInt32 size = 8;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_PanningMatrix, sizeof(panning), &panning, &size, pan.data()),
              0);
    EXPECT_EQ(mixer.Matrix(0), pan);

    // A stereo input's pan is the balance of the format services.
    ASSERT_EQ(mixer.Gain(kIn, 1, -0.5f, kMCMParam_Pan), 0);
    struct {
        Float32 balance, fade;
        UInt32 type;
        const AudioChannelLayout* layout;
    } balance{-0.5f, 0.0f, 0, &stereo};
    std::vector<Float32> gains(2);
    size = 8;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_BalanceFade, sizeof(balance), &balance, &size, gains.data()),
              0);
    EXPECT_EQ(mixer.Matrix(1), (std::vector<Float32>{gains[0], 0.0f, 0.0f, gains[1]}));
    EXPECT_NE(gains[0], gains[1]);

    // An input with three channels: pan changes nothing.
    ASSERT_EQ(mixer.Count(3), 0);
    mixer.Input(2, FloatFormat(44100, 3));
    const std::vector<Float32> before = mixer.Matrix(2);
    EXPECT_EQ(mixer.Gain(kIn, 2, 0.7f, kMCMParam_Pan), 0);
    EXPECT_EQ(mixer.Matrix(2), before);
}

TEST(AUMultiChannelMixer, GainStepRampsLinearlyOver25Milliseconds)
{
    Mixer mixer(1);
    mixer.Input(0, FloatFormat(44100, 2));
    mixer.sources[0]->fill = Signal([](UInt32, UInt32 c, UInt64) { return c == 0 ? 1.0f : 2.0f; });
    const Float32 all[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    ASSERT_EQ(AudioUnitSetProperty(mixer.unit, kMCMProperty_MatrixLevels, kIn, 0, all, sizeof(all)), 0);
    ASSERT_EQ(mixer.Gain(kOut, 0, 1.0f), 0);
    ASSERT_EQ(AudioUnitInitialize(mixer.unit), 0);
    OutputBuffers out(FloatFormat(44100, 2), 512);
    ASSERT_EQ(Render(mixer.unit, out, 512, 0), 0); // renders at gain 0
    ASSERT_EQ(mixer.Gain(kIn, 0, 1.0f), 0);
    std::vector<Float32> got;
    for (UInt32 slice = 1; slice <= 4; ++slice) {
        ASSERT_EQ(Render(mixer.unit, out, 512, 512.0 * slice), 0);
        for (UInt32 f = 0; f < 512; ++f) {
            ASSERT_EQ(out.Channel(0)[f], out.Channel(1)[f]);
            got.push_back(out.Channel(0)[f]);
        }
    }
    // Every entry goes 0 to 1 by 1/1102 per frame: the output is 3 x that.
    for (size_t f = 0; f < got.size(); ++f) {
        const double want = 3.0 * std::min(1.0, double(f) / 1102.0);
        ASSERT_NEAR(got[f], want, 3e-4) << f;
    }
    EXPECT_EQ(got[1102], 3.0f);
    EXPECT_LT(got[1101], 3.0f);
}

TEST(AUMultiChannelMixer, ImmediateEventsAtTheirOffsets)
{
    Mixer mixer(1);
    mixer.Input(0, FloatFormat(44100, 2));
    mixer.sources[0]->fill = Signal([](UInt32, UInt32, UInt64) { return 1.0f; });
    ASSERT_EQ(mixer.Gain(kOut, 0, 1.0f), 0);
    ASSERT_EQ(mixer.Gain(kIn, 0, 0.5f), 0);
    ASSERT_EQ(AudioUnitInitialize(mixer.unit), 0);
    OutputBuffers out(FloatFormat(44100, 2), 512);
    ASSERT_EQ(Render(mixer.unit, out, 512, 0), 0);
    ASSERT_EQ(out.Channel(0)[100], 0.5f);

    AudioUnitParameterEvent events[2]{};
    for (int i = 0; i < 2; ++i) {
        events[i].scope = kIn;
        events[i].element = 0;
        events[i].parameter = kMCMParam_Gain;
        events[i].eventType = kParameterEvent_Immediate;
    }
    events[0].eventValues.immediate.bufferOffset = 512;
    events[0].eventValues.immediate.value = 0.25f;
    events[1].eventValues.immediate.bufferOffset = 600;
    events[1].eventValues.immediate.value = 0.9f;
    ASSERT_EQ(AudioUnitScheduleParameters(mixer.unit, events, 2), 0);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(Render(mixer.unit, out, 512, 512), 0);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("MCM ignoring event at invalid buffer offset 600/512"), std::string::npos) << log;
    EXPECT_EQ(mixer.Param(kMCMParam_Gain, kIn, 0), 0.25f);
    // The slice itself played at the old gain.
    EXPECT_EQ(out.Channel(0)[511], 0.5f);
}

TEST(AUMultiChannelMixer, SingleAudibleInputIsPassedWithoutCopying)
{
    for (UInt32 channels : {2u, 3u}) {
        // A 3-channel input into the stereo output is not passed through.
        Mixer mixer(2, 44100, 2);
        mixer.Input(0, FloatFormat(44100, channels));
        mixer.Input(1, FloatFormat(44100, channels));
        const void* seen = nullptr;
        mixer.sources[0]->fill = [&](UInt32, const AudioTimeStamp&, UInt32 frames, AudioBufferList& list,
                                     AudioUnitRenderActionFlags&) {
            seen = list.mBuffers[0].mData;
            for (UInt32 b = 0; b < list.mNumberBuffers; ++b)
                for (UInt32 f = 0; f < frames; ++f)
                    static_cast<Float32*>(list.mBuffers[b].mData)[f] = Float32(b + 1);
            return OSStatus(0);
        };
        mixer.sources[1]->fill = Signal(Noise);
        ASSERT_EQ(mixer.Gain(kIn, 0, 1.0f), 0);
        ASSERT_EQ(mixer.Gain(kOut, 0, 1.0f), 0);
        ASSERT_EQ(AudioUnitInitialize(mixer.unit), 0);
        OutputBuffers out(FloatFormat(44100, 2), 256);
        out.Null();
        ASSERT_EQ(Render(mixer.unit, out, 256, 0), 0);
        EXPECT_EQ(mixer.sources[1]->calls, 1) << "an inaudible input keeps being pulled";
        if (channels == 2)
            EXPECT_EQ(out.list()->mBuffers[0].mData, seen);
        else
            EXPECT_NE(out.list()->mBuffers[0].mData, seen);
        // The identity matrix: channel 3 of the 3-channel input goes nowhere.
        for (UInt32 c = 0; c < 2; ++c)
            EXPECT_EQ(out.Channel(c)[255], Float32(c + 1));
    }
}

TEST(AUMultiChannelMixer, MetersAndTheirStatuses)
{
    Mixer mixer(1);
    mixer.Input(0, FloatFormat(44100, 2));
    mixer.sources[0]->fill = Signal([](UInt32, UInt32 c, UInt64 f) {
        return Float32((c == 0 ? 0.5 : 0.125) * std::sin(2 * M_PI * 1000.0 * double(f) / 44100.0));
    });
    ASSERT_EQ(mixer.Gain(kIn, 0, 0.5f), 0);
    ASSERT_EQ(mixer.Gain(kOut, 0, 1.0f), 0);
    OSStatus status = 0;
    EXPECT_EQ(mixer.Param(1000, kIn, 0, &status), -160.0f);
    EXPECT_EQ(status, -10850);
    EXPECT_EQ(mixer.Param(3001, kOut, 0, &status), -160.0f);
    EXPECT_EQ(status, -10850);
    const UInt32 on = 1;
    ASSERT_EQ(AudioUnitSetProperty(mixer.unit, kMCMProperty_MeteringMode, kAudioUnitScope_Global, 0, &on, 4), 0);
    mixer.Param(1003, kIn, 0, &status);
    EXPECT_EQ(status, kStatusInvalidParameter);
    ASSERT_EQ(AudioUnitInitialize(mixer.unit), 0);
    OutputBuffers out(FloatFormat(44100, 2), 512);
    for (UInt32 s = 0; s < 40; ++s)
        ASSERT_EQ(Render(mixer.unit, out, 512, 512.0 * s), 0);
    // A sine's meter average is its RMS x sqrt(2): its amplitude.
    EXPECT_NEAR(mixer.Param(1000, kIn, 0), 20 * std::log10(0.5), 0.2);
    EXPECT_NEAR(mixer.Param(1001, kIn, 0), 20 * std::log10(0.125), 0.2);
    EXPECT_NEAR(mixer.Param(3000, kIn, 0), 20 * std::log10(0.25), 0.2);
    EXPECT_NEAR(mixer.Param(3000, kOut, 0), 20 * std::log10(0.25), 0.2);
    EXPECT_NEAR(mixer.Param(3001, kOut, 0), 20 * std::log10(0.0625), 0.2);
}

TEST(AUMultiChannelMixer, InitializeRefusesAnInputAtRateZero)
{
    Mixer mixer(3);
    AudioStreamBasicDescription zero = FloatFormat(44100, 2);
    zero.mSampleRate = 0.0;
    ASSERT_EQ(SetFormat(mixer.unit, kIn, 2, zero), 0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(AudioUnitInitialize(mixer.unit), -10875);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("input bus 2 sample rate is 0"), std::string::npos) << log;
    EXPECT_NE(log.find("AUMultiChannelMixer::CheckCanInitialize"), std::string::npos) << log;
}

TEST(AUMultiChannelMixer, StateExchangeSizesRateRecordsAndPendingStates)
{
    Mixer mixer(2, 44100, 5);
    const UInt32 maxFrames = 512;
    ASSERT_EQ(AudioUnitSetProperty(mixer.unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                   &maxFrames, 4),
              0);
    mixer.Input(0, FloatFormat(48000, 2));
    mixer.Input(1, FloatFormat(48000, 1));
    ASSERT_EQ(AudioUnitInitialize(mixer.unit), 0);
    auto& allocator = mixer.object->StateAllocator();
    ASSERT_NE(allocator.mCurrent, nullptr);
    // (512 x 48000 / 44100 + 20) with the low 4 bits cleared = 576.
    EXPECT_EQ(allocator.mCurrent->mRateGroupPool.mBytes, 4u * 5u * 576u);
    int records = 0;
    for (MCMRateRecord* r = mixer.object->RateRecords(); r != nullptr; r = r->mNext) {
        ++records;
        EXPECT_EQ(r->mResamplers.size(), r->mRate == 48000.0 ? 3u : 0u);
    }
    EXPECT_EQ(records, 2); // 48 kHz shared by both inputs, and the output rate

    // A rebuild that changes nothing leaves nothing pending.
    mixer.Input(1, FloatFormat(48000, 2));
    EXPECT_EQ(allocator.mPending.load(), nullptr);
    // Two rebuilds before a render make one pending state.
    ASSERT_EQ(mixer.Count(3), 0);
    mixer.Input(2, FloatFormat(44100, 4));
    auto* first = allocator.mPending.load();
    ASSERT_NE(first, nullptr);
    mixer.Input(1, FloatFormat(44100, 2));
    EXPECT_EQ(allocator.mPending.load(), first);
    OutputBuffers out(FloatFormat(44100, 5), 512);
    ASSERT_EQ(Render(mixer.unit, out, 512, 0), 0);
    EXPECT_EQ(allocator.mPending.load(), nullptr);
    const std::vector<MCMInputEntry>& list = *allocator.mCurrent->mInputList;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].mBus, 0u);
    EXPECT_EQ(list[0].mNeedsRateConversion, 1u);
    EXPECT_EQ(list[1].mBus, 1u);
    EXPECT_EQ(list[2].mBus, 2u);
    EXPECT_EQ(list[2].mNeedsRateConversion, 0u);
    // A rebuild that changes nothing leaves nothing pending.
    mixer.object->StateAllocator().BuildState();
    EXPECT_EQ(allocator.mPending.load(), nullptr);
}

TEST(AUMultiChannelMixer, RateGroupMixedOnceAndResampledLikeSox)
{
    constexpr UInt32 kSlice = 512, kSlices = 60;
    Mixer mixer(2);
    const std::vector<srctest::Tone> toneA{{440.0, 0.3, 0.0}}, toneB{{3100.0, 0.2, 0.5}};
    const size_t inFrames = size_t(kSlice) * kSlices * 48000 / 44100 + 4096;
    const std::vector<float> a = srctest::Tones(toneA, 48000, inFrames), b = srctest::Tones(toneB, 48000, inFrames);
    for (UInt32 bus = 0; bus < 2; ++bus) {
        mixer.Input(bus, FloatFormat(48000, 1));
        const std::vector<float>& x = bus == 0 ? a : b;
        auto position = std::make_shared<size_t>(0);
        mixer.sources[bus]->fill = [&x, position](UInt32, const AudioTimeStamp&, UInt32 frames, AudioBufferList& list,
                                                  AudioUnitRenderActionFlags&) {
            std::memcpy(list.mBuffers[0].mData, x.data() + *position, 4 * frames);
            *position += frames;
            return OSStatus(0);
        };
        ASSERT_EQ(mixer.Gain(kIn, bus, 1.0f), 0);
    }
    ASSERT_EQ(mixer.Gain(kOut, 0, 1.0f), 0);
    ASSERT_EQ(AudioUnitInitialize(mixer.unit), 0);
    std::vector<float> left;
    for (UInt32 s = 0; s < kSlices; ++s) {
        OutputBuffers out(FloatFormat(44100, 2), kSlice);
        ASSERT_EQ(Render(mixer.unit, out, kSlice, double(s) * kSlice), 0);
        ASSERT_EQ(std::memcmp(out.Channel(0), out.Channel(1), 4 * kSlice), 0);
        left.insert(left.end(), out.Channel(0), out.Channel(0) + kSlice);
    }
    // Both inputs are pulled once per slice, for the same group time.
    ASSERT_EQ(mixer.sources[0]->calls, int(kSlices));
    ASSERT_EQ(mixer.sources[1]->calls, int(kSlices));
    for (UInt32 s = 0; s < kSlices; ++s)
        ASSERT_EQ(mixer.sources[0]->stamps[s].mSampleTime, mixer.sources[1]->stamps[s].mSampleTime);

    std::vector<float> sum(inFrames), peer;
    for (size_t i = 0; i < inFrames; ++i)
        sum[i] = a[i] + b[i];
    TVX_SKIP_UNLESS_TOOLS("sox");
    if (!srcpeer::SoxRateVeryHigh(sum, 48000, 44100, peer))
        GTEST_SKIP() << "sox is not available";
    const std::vector<double> freqs{440.0, 3100.0};
    const size_t from = 4096, to = left.size() - 1024;
    const srctest::Fit ours = srctest::FitTones(left, 44100, freqs, from, to);
    const srctest::Fit theirs = srctest::FitTones(peer, 44100, freqs, from, to);
    for (size_t t = 0; t < freqs.size(); ++t)
        EXPECT_NEAR(srctest::Db(ours.amplitudes[t] / theirs.amplitudes[t]), 0.0, 0.05) << freqs[t];
    EXPECT_LT(ours.ResidualDb(), -80.0);
}

namespace {

// An input that signals when the render is inside and holds it there.
std::atomic<int> gInside{0};
std::atomic<int> gLeft{0};
OSStatus HoldingInput(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                      AudioBufferList* list)
{
    gInside = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
        std::memset(list->mBuffers[b].mData, 0, frames * 4);
    gLeft = 1;
    return 0;
}

} // namespace

// Cleanup frees the render state, the resamplers and the level store: it
// waits for a render that is inside the unit.
TEST(MixerCleanup, WaitsForTheRenderInside)
{
    for (OSType subtype : {TVX_FOURCC('m', 'c', 'm', 'x'), TVX_FOURCC('m', 'x', 'm', 'x')}) {
        AudioUnit unit = OpenUnit(TVX_FOURCC('a', 'u', 'm', 'x'), subtype);
        ASSERT_NE(unit, nullptr);
        ASSERT_EQ(SetFormat(unit, kOut, 0, FloatFormat(44100, 2)), 0);
        ASSERT_EQ(SetFormat(unit, kIn, 0, FloatFormat(subtype == TVX_FOURCC('m', 'c', 'm', 'x') ? 48000 : 44100, 2)),
                  0);
        AURenderCallbackStruct cb{HoldingInput, nullptr};
        ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kIn, 0, &cb, sizeof(cb)), 0);
        ASSERT_EQ(AudioUnitInitialize(unit), 0);
        AudioUnitSetParameter(unit, 0, kIn, 0, 1.0f, 0);
        gInside = 0;
        gLeft = 0;
        OutputBuffers out(FloatFormat(44100, 2), 256);
        std::thread render([&] { Render(unit, out, 256, 0); });
        while (gInside.load() == 0)
            std::this_thread::yield();
        EXPECT_EQ(AudioUnitUninitialize(unit), 0);
        EXPECT_EQ(gLeft.load(), 1) << "Cleanup returned while the render was inside";
        render.join();
        // A render after Cleanup is refused without touching anything.
        EXPECT_NE(Render(unit, out, 256, 256), 0);
        AudioComponentInstanceDispose(unit);
    }
}

TEST(AUMultiChannelMixer, OutputPanIsTheBalanceOfTheFormatServices)
{
    Mixer mixer(2);
    for (UInt32 bus = 0; bus < 2; ++bus) {
        mixer.Input(bus, FloatFormat(44100, 2));
        mixer.sources[bus]->fill = Signal([](UInt32, UInt32, UInt64) { return 0.5f; });
        ASSERT_EQ(mixer.Gain(kIn, bus, 1.0f), 0);
    }
    ASSERT_EQ(mixer.Gain(kOut, 0, 1.0f), 0);
    ASSERT_EQ(mixer.Gain(kOut, 0, 0.6f, kMCMParam_Pan), 0);
    ASSERT_EQ(AudioUnitInitialize(mixer.unit), 0);
    AudioChannelLayout stereo{};
    stereo.mChannelLayoutTag = 0x650002;
    struct {
        Float32 balance, fade;
        UInt32 type;
        const AudioChannelLayout* layout;
    } balance{0.6f, 0.0f, 0, &stereo};
    Float32 gains[2] = {};
    UInt32 size = 8;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_BalanceFade, sizeof(balance), &balance, &size, gains), 0);
    OutputBuffers out(FloatFormat(44100, 2), 256);
    ASSERT_EQ(Render(mixer.unit, out, 256, 0), 0);
    EXPECT_EQ(out.Channel(0)[100], 1.0f * gains[0]);
    EXPECT_EQ(out.Channel(1)[100], 1.0f * gains[1]);
    EXPECT_LT(gains[0], gains[1]);
}
