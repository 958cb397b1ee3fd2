// The device units with the clock running free: start and stop, device
// format changes reported from other threads, format properties and
// endpoint switches in loops, with time and state reads beside them. Built
// in the ThreadSanitizer preset as well.
#include "DeviceHarness.h"

#include "AudioUnits/Output/AUDirectSound.h"
#include "AudioUnits/Output/AUWASAPI.h"

#include <ksmedia.h>

#include <atomic>
#include <thread>

using namespace unittest;

namespace {

constexpr GUID kGuidA = {0x5151a000, 0x1, 0x2, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr GUID kGuidB = {0x5151b000, 0x1, 0x2, {2, 2, 2, 2, 2, 2, 2, 2}};

class DeviceThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SimReset());
        for (const GUID& g : {kGuidA, kGuidB}) {
            SimEndpointConfig c = SimDefaultEndpointConfig();
            c.id = g.Data1 == kGuidA.Data1 ? u"{0.0.0.00000000}.{a}" : u"{0.0.0.00000000}.{b}";
            c.directSoundGuid = g;
            SimAddEndpoint(c);
        }
        SimSetClockMode(SimClockMode::FreeRunFast);
    }
    void TearDown() override
    {
        mReading = false;
        if (mReader.joinable())
            mReader.join();
        if (mUnit != nullptr)
            AudioComponentInstanceDispose(mUnit);
        SimSetClockMode(SimClockMode::LockStep);
    }
    // Reads the state and the time of the unit until the test ends.
    void ReadAlongside()
    {
        mReading = true;
        mReader = std::thread([this] {
            while (mReading) {
                AudioTimeStamp now{};
                UInt32 running = 0;
                GetValue(mUnit, kAUOutputProperty_CurrentTime, now);
                GetValue(mUnit, kAudioOutputUnitProperty_IsRunning, running);
                std::this_thread::yield();
            }
        });
    }
    // Waits for some renders, with the clock running by itself.
    void RenderSome(Ramp& ramp, int calls)
    {
        const size_t target = ramp.Calls() + calls;
        for (int i = 0; i < 2000; ++i) {
            if (ramp.Calls() >= target)
                return;
            Sleep(1);
        }
        ADD_FAILURE() << "no renders";
    }
    AudioUnit mUnit = nullptr;
    std::atomic<bool> mReading{false};
    std::thread mReader;
};

TEST_F(DeviceThreads, WASAPIStartStopFormatReportsAndSwitches)
{
    Ramp ramp;
    mUnit = OpenDeviceUnit(kWASAPISubtype, ramp.source);
    ASSERT_NE(mUnit, nullptr);
    ReadAlongside();
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(AudioOutputUnitStart(mUnit), 0);
        RenderSome(ramp, 2);
        ASSERT_EQ(AudioOutputUnitStop(mUnit), 0);
    }
    ASSERT_EQ(AudioOutputUnitStart(mUnit), 0);
    for (int i = 0; i < 6; ++i) {
        // The mix format changes under the running unit, reported either
        // way from another thread; the unit follows at the same rate.
        const auto mix = SimWaveFormatExtensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 48000, 32, 32,
                                                 KSAUDIO_SPEAKER_STEREO);
        SimInjectFormatChange(0, i % 2 == 0 ? SimFormatChangeReport::SessionDisconnected
                                            : SimFormatChangeReport::PropertyValueChanged,
                              mix);
        RenderSome(ramp, 2);
        const GUID* guid = i % 2 == 0 ? &kGuidA : &kGuidB;
        ASSERT_EQ(SetValue(mUnit, kAUWASAPIProperty_DeviceGUID, guid), 0);
        RenderSome(ramp, 2);
        UInt32 frames = 256 + 64 * (i % 3);
        ASSERT_EQ(SetValue(mUnit, kAUOutputProperty_BufferFrames, frames), 0);
        RenderSome(ramp, 2);
    }
    ASSERT_EQ(AudioOutputUnitStop(mUnit), 0);
}

TEST_F(DeviceThreads, DirectSoundStartStopFormatsResetsAndSwitches)
{
    Ramp ramp(true);
    mUnit = OpenDeviceUnit(kDirectSoundSubtype, ramp.source);
    ASSERT_NE(mUnit, nullptr);
    UInt32 period = 256;
    ASSERT_EQ(SetValue(mUnit, kAUOutputProperty_BufferFrames, period), 0);
    ReadAlongside();
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(AudioOutputUnitStart(mUnit), 0);
        RenderSome(ramp, 2);
        ASSERT_EQ(AudioOutputUnitStop(mUnit), 0);
    }
    ASSERT_EQ(AudioOutputUnitStart(mUnit), 0);
    for (int i = 0; i < 6; ++i) {
        // The device format between 44.1 and 48 kHz; the unit converts its
        // 44.1 kHz input.
        AudioStreamBasicDescription f{};
        ASSERT_EQ(GetValue(mUnit, kAUOutputProperty_DeviceStreamFormat, f, kAudioUnitScope_Output), 0);
        f.mSampleRate = i % 2 == 0 ? 48000 : 44100;
        ASSERT_EQ(SetValue(mUnit, kAUOutputProperty_DeviceStreamFormat, f, kAudioUnitScope_Output), 0);
        RenderSome(ramp, 2);
        ASSERT_EQ(AudioUnitReset(mUnit, kAudioUnitScope_Global, 0), 0);
        RenderSome(ramp, 2);
        const GUID* guid = i % 2 == 0 ? &kGuidA : &kGuidB;
        ASSERT_EQ(SetValue(mUnit, kAUWASAPIProperty_DeviceGUID, guid), 0);
        RenderSome(ramp, 2);
    }
    ASSERT_EQ(AudioOutputUnitStop(mUnit), 0);
}

} // namespace
