// The WASAPI output unit and its engine over the simulated device, in
// lock-step: what the render thread asks for, what reaches the endpoint, the
// scheduler registration, failures, format changes and device switches.
#include "DeviceHarness.h"

#include <Pellan/PlString.h>
#include <Tonivex/AudioUnitEntries.h>

#include "AudioDevice/AudioDeviceSim.h"
#include "AudioUnits/Output/AUOutputVolume.h"
#include "AudioUnits/Output/AUWASAPI.h"
#include "AvrtStandIn.h"
#include "Com/ComStandIn.h"

#include <ksmedia.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <mutex>
#include <string>
#include <thread>

using namespace unittest;

namespace {

// The gain after n frames of a ramp from g0 to t, in closed form.
double RampGain(double g0, double t, int n)
{
    return t + (g0 - t) * std::pow(0.998, n);
}

class WASAPIUnitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SimReset());
        AvrtResetRecords();
    }
    void TearDown() override
    {
        if (mUnit != nullptr)
            AudioComponentInstanceDispose(mUnit);
        ComSetImplicitMTA(true);
    }
    // Opens the unit with a ramp on its input in the device's format.
    void Open(Ramp& ramp)
    {
        mUnit = OpenUnit(kOutputType, kWASAPISubtype);
        ASSERT_NE(mUnit, nullptr);
        AudioStreamBasicDescription device{};
        UInt32 size = sizeof(device);
        ASSERT_EQ(AudioUnitGetProperty(mUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &device, &size), 0);
        ASSERT_EQ(SetFormat(mUnit, kAudioUnitScope_Input, 0, device), 0);
        ASSERT_EQ(SetCallback(mUnit, 0, ramp.source), 0);
        ASSERT_EQ(AudioUnitInitialize(mUnit), 0);
    }
    AudioUnit mUnit = nullptr;
};

TEST_F(WASAPIUnitTest, LockStepRenderPrimesTheBufferThenFillsThePaddingBitExact)
{
    Ramp ramp;
    Open(ramp);
    ASSERT_EQ(AudioOutputUnitStart(mUnit), 0);
    ASSERT_TRUE(SimWaitForRunningStream(0, 3000));
    ASSERT_TRUE(SimStep(8));
    AudioTimeStamp now{};
    UInt32 size = sizeof(now);
    EXPECT_EQ(AudioUnitGetProperty(mUnit, kAUOutputProperty_CurrentTime, kAudioUnitScope_Global, 0, &now, &size), 0);
    UInt32 latency = 0;
    size = 4;
    ASSERT_EQ(AudioUnitGetProperty(mUnit, kAUOutputProperty_Latency, kAudioUnitScope_Global, 0, &latency, &size), 0);
    // 10 ms at 48 kHz: the latency is not cut to whole seconds first.
    EXPECT_EQ(latency, 480u);
    const size_t beforeStop = ramp.frameCounts.size();
    ASSERT_EQ(StopWhileStepping(mUnit), 0);
    UInt32 running = 1;
    size = 4;
    EXPECT_EQ(AudioUnitGetProperty(mUnit, kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0, &running, &size), 0);
    EXPECT_EQ(running, 0u);
    EXPECT_EQ(AudioUnitGetProperty(mUnit, kAUOutputProperty_CurrentTime, kAudioUnitScope_Global, 0, &now, &size),
              -200);

    // The first render asks for the whole buffer, later ones for the room
    // one period made; sample times continue across the priming render.
    ASSERT_EQ(beforeStop, 9u);
    EXPECT_EQ(ramp.frameCounts[0], 960u);
    Float64 expected = 0;
    for (size_t i = 0; i < ramp.source.stamps.size(); ++i) {
        EXPECT_EQ(ramp.source.stamps[i].mSampleTime, expected) << i;
        expected += ramp.frameCounts[i];
        if (i > 0) {
            EXPECT_EQ(ramp.frameCounts[i], 480u);
        }
    }

    SimCapture c = SimGetCapture(0);
    ASSERT_GE(c.bytes.size(), 8u * 480 * 8);
    const auto* f = reinterpret_cast<const float*>(c.bytes.data());
    for (size_t i = 0; i < c.bytes.size() / 8; ++i) {
        ASSERT_EQ(f[2 * i], static_cast<float>(i));
        ASSERT_EQ(f[2 * i + 1], static_cast<float>(i) + 0.25f);
    }

    auto records = AvrtRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].task, "Pro Audio");
    EXPECT_TRUE(records[0].reverted);
    EXPECT_NE(records[0].threadId, GetCurrentThreadId());
}

TEST_F(WASAPIUnitTest, ShortMixFormatIsCopiedByItsOwnSize)
{
    // An 18-byte mix format: copied whole and no further.
    SimEndpointConfig config = SimDefaultEndpointConfig();
    config.id = u"{short}";
    config.mixFormat = SimWaveFormat(WAVE_FORMAT_PCM, 2, 44100, 16);
    SimAddEndpoint(config);
    SimSetDefaultEndpoint(1);
    Ramp ramp;
    mUnit = OpenUnit(kOutputType, kWASAPISubtype);
    ASSERT_NE(mUnit, nullptr);
    AudioStreamBasicDescription device{};
    UInt32 size = sizeof(device);
    ASSERT_EQ(AudioUnitGetProperty(mUnit, kAUOutputProperty_DeviceStreamFormat, kAudioUnitScope_Output, 0, &device, &size), 0);
    EXPECT_EQ(device.mSampleRate, 44100.0);
    EXPECT_EQ(device.mFormatFlags, 12u);
    EXPECT_EQ(device.mBitsPerChannel, 16u);
    EXPECT_EQ(device.mBytesPerFrame, 4u);
    EXPECT_EQ(device.mChannelsPerFrame, 2u);
}

TEST_F(WASAPIUnitTest, ComNotInitializedGivesFailedInitializationAndTheDebuggerText)
{
    ComSetImplicitMTA(false);
    static std::string text;
    text.clear();
    Win32SetDebugOutputHook([](const char* t, void*) { text += t; }, nullptr);
    AudioComponentDescription desc{kOutputType, kWASAPISubtype, kNorlo, 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &desc);
    ASSERT_NE(component, nullptr);
    AudioComponentInstance instance = nullptr;
    std::thread outside([&] { EXPECT_EQ(AudioComponentInstanceNew(component, &instance), -10875); });
    outside.join();
    Win32SetDebugOutputHook(nullptr, nullptr);
    EXPECT_NE(text.find("OvWASAPIEngine::Initialize() COM is not initialized !!! Error 0x800401f0\n"), std::string::npos)
        << text;
}

TEST_F(WASAPIUnitTest, StreamOpenFailingOnTheRenderThreadStillLetsStopReturnAfterTenTries)
{
    Ramp ramp;
    Open(ramp);
    SimFailInitialize(0, 10, static_cast<HRESULT>(0x8889000Au));
    ASSERT_EQ(AudioOutputUnitStart(mUnit), 0);
    for (int i = 0; i < 700 && SimInitializeCalls(0) < 10; ++i)
        Sleep(10);
    EXPECT_EQ(AudioOutputUnitStop(mUnit), 0);
    EXPECT_EQ(SimInitializeCalls(0), 10u);
    EXPECT_FALSE(SimHasRunningStream(0));
    EXPECT_TRUE(ramp.frameCounts.empty());
}

TEST_F(WASAPIUnitTest, NominalRateOutsidePassThroughIsRefused)
{
    Ramp ramp;
    Open(ramp);
    Float64 rate = 0;
    UInt32 size = 8;
    ASSERT_EQ(AudioUnitGetProperty(mUnit, kAUOutputProperty_NominalSampleRate, kAudioUnitScope_Global, 0, &rate, &size), 0);
    EXPECT_EQ(rate, 48000.0);
    const Float64 other = 44100.0;
    EXPECT_EQ(AudioUnitSetProperty(mUnit, kAUOutputProperty_NominalSampleRate, kAudioUnitScope_Output, 0, &other, 8),
              kStatusInvalidPropertyValue);
    EXPECT_EQ(AudioUnitSetProperty(mUnit, kAUOutputProperty_NominalSampleRate, kAudioUnitScope_Output, 0, &rate, 8), 0);
    ASSERT_EQ(AudioUnitGetProperty(mUnit, kAUOutputProperty_NominalSampleRate, kAudioUnitScope_Global, 0, &rate, &size), 0);
    EXPECT_EQ(rate, 48000.0);
}

std::atomic<int> gFormatAnnouncements{0};
void CountFormat(void*, AudioUnit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    if (id == kAudioUnitProperty_StreamFormat && scope == kAudioUnitScope_Output && element == 0)
        ++gFormatAnnouncements;
}

TEST_F(WASAPIUnitTest, FormatChangeReopensTheStreamAndReachesTheListener)
{
    Ramp ramp;
    Open(ramp);
    gFormatAnnouncements = 0;
    ASSERT_EQ(AudioUnitAddPropertyListener(mUnit, kAudioUnitProperty_StreamFormat, CountFormat, nullptr), 0);
    ASSERT_EQ(AudioOutputUnitStart(mUnit), 0);
    ASSERT_TRUE(SimWaitForRunningStream(0, 3000));
    auto newMix = SimWaveFormatExtensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 44100, 32, 32, KSAUDIO_SPEAKER_STEREO);
    auto injected = std::async(std::launch::async, [&] {
        SimInjectFormatChange(0, SimFormatChangeReport::SessionDisconnected, newMix);
    });
    // The render thread gives up the engine once it has been woken.
    while (injected.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        SimStep(1);
    EXPECT_EQ(gFormatAnnouncements.load(), 1);
    AudioStreamBasicDescription output{};
    UInt32 size = sizeof(output);
    ASSERT_EQ(AudioUnitGetProperty(mUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &output, &size), 0);
    EXPECT_EQ(output.mSampleRate, 44100.0);
    ASSERT_TRUE(SimWaitForRunningStream(0, 3000));
    UInt32 frames = SimPeriodFrames(0);
    EXPECT_EQ(frames, 441u);
    ASSERT_EQ(StopWhileStepping(mUnit), 0);
}

TEST_F(WASAPIUnitTest, DeviceSwitchByGuidKeepsTheRunningState)
{
    SimEndpointConfig second = SimDefaultEndpointConfig();
    second.id = u"{0.0.0.00000000}.{second}";
    second.name = "Second";
    second.directSoundGuid = {0x11112222, 0x3333, 0x4444, {5, 5, 5, 5, 5, 5, 5, 5}};
    const size_t index = SimAddEndpoint(second);
    Ramp ramp;
    Open(ramp);
    ASSERT_EQ(AudioOutputUnitStart(mUnit), 0);
    ASSERT_TRUE(SimWaitForRunningStream(0, 3000));
    const GUID* guid = &second.directSoundGuid;
    auto switched = std::async(std::launch::async, [&] {
        return AudioUnitSetProperty(mUnit, kAUWASAPIProperty_DeviceGUID, kAudioUnitScope_Global, 0, &guid, sizeof(guid));
    });
    while (switched.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
        SimStep(1);
    ASSERT_EQ(switched.get(), 0);
    ASSERT_TRUE(SimWaitForRunningStream(index, 3000));
    EXPECT_FALSE(SimHasRunningStream(0));
    const GUID* back = nullptr;
    UInt32 size = sizeof(back);
    ASSERT_EQ(AudioUnitGetProperty(mUnit, kAUWASAPIProperty_DeviceGUID, kAudioUnitScope_Global, 0, &back, &size), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(IsEqualGUID(*back, second.directSoundGuid));
    SimClearCapture(index);
    ASSERT_TRUE(SimStep(2));
    EXPECT_EQ(SimGetCapture(index).periods, 2u);
    ASSERT_EQ(StopWhileStepping(mUnit), 0);
}


TEST_F(WASAPIUnitTest, DeviceSwitchByGuidTextAndRefusedTexts)
{
    SimEndpointConfig second = SimDefaultEndpointConfig();
    second.id = u"{0.0.0.00000000}.{by-text}";
    second.directSoundGuid = {0x11112222, 0x3333, 0x4444, {5, 5, 5, 5, 5, 5, 5, 5}};
    const size_t index = SimAddEndpoint(second);
    Ramp ramp;
    Open(ramp);
    auto setText = [&](const char* text) {
        PlStringRef s = PlStringCreateWithCString(nullptr, text, kPlStringEncodingUTF8);
        const OSStatus status = AudioUnitSetProperty(mUnit, kAUWASAPIProperty_DeviceGUIDString,
                                                     kAudioUnitScope_Global, 0, &s, sizeof(s));
        PlRelease(s);
        return status;
    };
    EXPECT_EQ(setText("not a guid"), kStatusInvalidProperty);
    EXPECT_EQ(setText(""), kStatusInvalidProperty);
    PlStringRef none = nullptr;
    EXPECT_EQ(AudioUnitSetProperty(mUnit, kAUWASAPIProperty_DeviceGUIDString, kAudioUnitScope_Global, 0, &none,
                                   sizeof(none)),
              kStatusInvalidProperty);
    ASSERT_EQ(setText("{11112222-3333-4444-0505-050505050505}"), 0);
    const GUID* back = nullptr;
    ASSERT_EQ(GetValue(mUnit, kAUWASAPIProperty_DeviceGUID, back), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(IsEqualGUID(*back, second.directSoundGuid));
    ASSERT_EQ(AudioOutputUnitStart(mUnit), 0);
    EXPECT_TRUE(SimWaitForRunningStream(index, 3000));
    EXPECT_FALSE(SimHasRunningStream(0));
    ASSERT_EQ(StopWhileStepping(mUnit), 0);
}

TEST_F(WASAPIUnitTest, VolumeChangeRampsAcrossRendersToTheTargetAtTheEndpoint)
{
    Ramp ramp;
    ramp.source.fill = [&ramp](UInt32, const AudioTimeStamp&, UInt32 frames, AudioBufferList& list,
                               AudioUnitRenderActionFlags&) {
        std::lock_guard<std::mutex> lock(ramp.mutex);
        std::fill_n(static_cast<Float32*>(list.mBuffers[0].mData), 2 * frames, 1.0f);
        ramp.produced += frames;
        return OSStatus(0);
    };
    Open(ramp);
    ASSERT_EQ(AudioOutputUnitStart(mUnit), 0);
    ASSERT_TRUE(SimWaitForRunningStream(0, 3000));
    ASSERT_TRUE(SimStep(2));
    UInt64 changeAt = 0;
    {
        std::lock_guard<std::mutex> lock(ramp.mutex);
        changeAt = ramp.produced;
    }
    ASSERT_EQ(AudioUnitSetParameter(mUnit, kAUOutputParam_Volume, kAudioUnitScope_Global, 0, 0.5f, 0), 0);
    Float32 volume = 0;
    ASSERT_EQ(AudioUnitGetParameter(mUnit, kAUOutputParam_Volume, kAudioUnitScope_Global, 0, &volume), 0);
    EXPECT_EQ(volume, 0.5f);
    // 3500 frames bring the gain within 0.001 of the target.
    ASSERT_TRUE(SimStep(10));
    ASSERT_EQ(StopWhileStepping(mUnit), 0);
    const SimCapture c = SimGetCapture(0);
    const auto* f = reinterpret_cast<const float*>(c.bytes.data());
    const size_t frames = c.bytes.size() / 8;
    ASSERT_GT(frames, changeAt + 4000);
    bool snapped = false;
    for (size_t i = 0; i < frames; ++i) {
        const double want = i < changeAt ? 1.0 : RampGain(1.0, 0.5, int(i - changeAt));
        if (i >= changeAt && f[2 * i] == 0.5f && want - 0.5 <= 0.0011)
            snapped = true;
        if (!snapped)
            ASSERT_NEAR(f[2 * i], want, 1e-5) << i;
        else
            ASSERT_EQ(f[2 * i], 0.5f) << i;
        ASSERT_EQ(f[2 * i], f[2 * i + 1]) << i;
    }
    EXPECT_TRUE(snapped);
}

TEST(AUOutputVolume, RampFollowsTheClosedFormAndEndsExact)
{
    std::vector<Float32> samples(2 * 1000, 1.0f);
    Float64 current = 1.0;
    AUApplyOutputVolumeFloat(samples.data(), 2, 1000, current, 0.5);
    for (int n = 0; n < 1000; ++n) {
        ASSERT_NEAR(samples[2 * n], RampGain(1.0, 0.5, n), 1e-6) << n;
        ASSERT_EQ(samples[2 * n], samples[2 * n + 1]);
    }
    EXPECT_NEAR(current, RampGain(1.0, 0.5, 1000), 1e-9);
    // Once within 0.001 the gain snaps to the target and stays there.
    for (int i = 0; i < 10; ++i)
        AUApplyOutputVolumeFloat(samples.data(), 2, 1000, current, 0.5);
    EXPECT_EQ(current, 0.5);

    std::vector<Float32> odd = {1, 2, 3, 4, 5, 6};
    Float64 g = 1.0;
    AUApplyOutputVolumeFloat(odd.data(), 3, 2, g, 1.0); // unity: untouched
    EXPECT_EQ(odd, (std::vector<Float32>{1, 2, 3, 4, 5, 6}));
    g = 0.0;
    AUApplyOutputVolumeFloat(odd.data(), 3, 2, g, 0.0); // silence
    EXPECT_EQ(odd, (std::vector<Float32>(6, 0.0f)));
}

} // namespace

namespace {

AudioStreamBasicDescription IntFormat(UInt32 bits)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = 44100;
    f.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    f.mFormatFlags = bits > 8 ? 12 : 8;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = bits;
    f.mBytesPerFrame = f.mBytesPerPacket = bits / 8 * 2;
    return f;
}

TEST(AUOutputVolume, IntegerGainMatchesTheFixedPointModelAtEveryWidth)
{
    const double gain = 0.3;
    const int64_t g16 = static_cast<int64_t>(gain * 65536.0);
    for (UInt32 bits : {8u, 16u, 24u, 32u}) {
        const UInt32 width = bits / 8;
        const int64_t lo = -(int64_t(1) << (bits - 1)), hi = (int64_t(1) << (bits - 1)) - 1;
        const int64_t values[] = {lo, lo + 1, -12345 % (hi + 1), -1, 0, 1, 777 % (hi + 1), hi - 1, hi};
        std::vector<uint8_t> bytes;
        for (int64_t v : values) {
            const uint64_t stored = bits == 8 ? uint64_t(v + 128) : uint64_t(v);
            for (UInt32 b = 0; b < width; ++b)
                bytes.push_back(uint8_t(stored >> (8 * b)));
        }
        bytes.resize(bytes.size() + width, bits == 8 ? 0x80 : 0); // an even sample count
        Float64 current = gain;
        ASSERT_TRUE(AUApplyOutputVolume(IntFormat(bits), bytes.data(), UInt32(bytes.size()), 2, current, gain));
        for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i) {
            uint64_t raw = 0;
            for (UInt32 b = 0; b < width; ++b)
                raw |= uint64_t(bytes[i * width + b]) << (8 * b);
            int64_t got = bits == 8 ? int64_t(raw) - 128 : int64_t(raw << (64 - bits)) >> (64 - bits);
            const int64_t want = static_cast<int64_t>(std::floor((double(values[i]) * double(g16) + 32768.0) / 65536.0));
            EXPECT_EQ(got, want) << bits << " bits, value " << values[i];
        }
    }
    // Big-endian and non-PCM formats are left as they are.
    AudioStreamBasicDescription big = IntFormat(16);
    big.mFormatFlags |= 2;
    int16_t s[2] = {1000, -1000};
    Float64 current = 0.5;
    EXPECT_FALSE(AUApplyOutputVolume(big, s, 4, 2, current, 0.5));
    AudioStreamBasicDescription ac3 = IntFormat(16);
    ac3.mFormatID = TVX_FOURCC('c', 'a', 'c', '3');
    EXPECT_FALSE(AUApplyOutputVolume(ac3, s, 4, 2, current, 0.5));
    EXPECT_EQ(s[0], 1000);
}

} // namespace

namespace {

TEST(DirectSoundUnitTest, FirstRefillAfterPeriodZeroPlayedThenOnePeriodPerWriteBitExact)
{
    ASSERT_TRUE(SimReset());
    AudioUnit unit = OpenUnit(kOutputType, kDirectSoundSubtype);
    ASSERT_NE(unit, nullptr);
    AudioStreamBasicDescription device{};
    UInt32 size = sizeof(device);
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &device, &size), 0);
    EXPECT_EQ(device.mSampleRate, 44100.0);
    EXPECT_EQ(device.mBitsPerChannel, 16u);
    UInt32 safety = 0;
    size = 4;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAUOutputProperty_SafetyOffset, kAudioUnitScope_Global, 0, &safety, &size), 0);
    EXPECT_EQ(safety, 15u * 1024);
    const Float64 rate = 48000;
    EXPECT_EQ(AudioUnitSetProperty(unit, kAUOutputProperty_NominalSampleRate, kAudioUnitScope_Output, 0, &rate, 8),
              kStatusInvalidPropertyValue);
    ASSERT_EQ(SetFormat(unit, kAudioUnitScope_Input, 0, device), 0);
    Source source;
    std::mutex mutex;
    UInt64 produced = 0;
    source.fill = [&](UInt32, const AudioTimeStamp&, UInt32 frames, AudioBufferList& list, AudioUnitRenderActionFlags&) {
        std::lock_guard<std::mutex> lock(mutex);
        auto* s = static_cast<int16_t*>(list.mBuffers[0].mData);
        for (UInt32 i = 0; i < frames; ++i) {
            s[2 * i] = static_cast<int16_t>(produced + i);
            s[2 * i + 1] = static_cast<int16_t>(-static_cast<int>((produced + i) & 0x7FFF));
        }
        produced += frames;
        return OSStatus(0);
    };
    ASSERT_EQ(SetCallback(unit, 0, source), 0);
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    ASSERT_EQ(AudioOutputUnitStart(unit), 0);
    ASSERT_TRUE(SimWaitForRunningStream(0, 3000));
    EXPECT_EQ(SimPeriodFrames(0), 441u);
    SimStep(2); // 882 frames: period 0 still playing
    EXPECT_EQ(source.calls, 0);
    SimStep(1); // 1323: period 0 has played
    EXPECT_EQ(source.calls, 1);
    SimStep(40);
    auto stopped = std::async(std::launch::async, [unit] { return AudioOutputUnitStop(unit); });
    while (stopped.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
        SimStep(1);
    ASSERT_EQ(stopped.get(), 0);
    for (size_t i = 0; i < source.stamps.size(); ++i)
        EXPECT_EQ(source.stamps[i].mSampleTime, 1024.0 * i);

    // The ring plays its zeroed periods first; period 0 comes round again
    // at frame 16 × 1024 with the first rendered audio.
    SimCapture c = SimGetCapture(0);
    const auto* s = reinterpret_cast<const int16_t*>(c.bytes.data());
    const size_t frames = c.bytes.size() / 4;
    ASSERT_GT(frames, 16u * 1024 + 1024);
    for (size_t i = 0; i < 16 * 1024; ++i)
        ASSERT_EQ(s[2 * i], 0) << i;
    for (size_t i = 0; i < 1024; ++i)
        ASSERT_EQ(s[2 * (16 * 1024 + i)], static_cast<int16_t>(i)) << i;
    AudioComponentInstanceDispose(unit);
}

} // namespace
