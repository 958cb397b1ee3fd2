// The time properties of the device units in lock-step, where the host
// clock moves only with the device clock or by hand: the current time from
// the last rendered period, translations both ways, copies, and the answers
// while the engine is stopped or the request is malformed.
#include "DeviceHarness.h"

#include "AudioUnits/Output/AUDirectSound.h"
#include "AudioUnits/Output/AUWASAPI.h"

#include <windows.h>

#include <cmath>

using namespace unittest;

namespace {

struct TimesCase {
    const char* name;
    OSType subtype;
    Float64 rate;
};

class DeviceTimes : public ::testing::TestWithParam<TimesCase> {
protected:
    void SetUp() override { ASSERT_TRUE(SimReset()); }
    void TearDown() override
    {
        if (mUnit != nullptr)
            AudioComponentInstanceDispose(mUnit);
    }
    AudioUnit mUnit = nullptr;
};

OSStatus Translate(AudioUnit unit, AudioUnitPropertyID id, const AudioTimeStamp& in, AudioTimeStamp& out,
                   UInt32 inSize = sizeof(AudioTimeStamp))
{
    OvDeviceTimeRequest request{&in, inSize, &out, sizeof(AudioTimeStamp)};
    UInt32 size = sizeof(request);
    return AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, 0, &request, &size);
}

TEST_P(DeviceTimes, FollowTheLastRenderedPeriod)
{
    const TimesCase& k = GetParam();
    Ramp ramp(k.subtype == kDirectSoundSubtype);
    mUnit = OpenDeviceUnit(k.subtype, ramp.source);
    ASSERT_NE(mUnit, nullptr);
    AudioTimeStamp now{};
    EXPECT_EQ(GetValue(mUnit, kAUOutputProperty_CurrentTime, now), -200);
    ASSERT_EQ(AudioOutputUnitStart(mUnit), 0);
    ASSERT_TRUE(SimWaitForRunningStream(0, 3000));
    // Three periods: DirectSound's first refill comes once period 0 has
    // played.
    ASSERT_TRUE(SimStep(3));
    // DirectSound refills from its own polling: wait for its first period.
    for (int i = 0; i < 500 && ramp.Calls() == 0; ++i)
        Sleep(2);
    ASSERT_GT(ramp.Calls(), 0u);

    AudioTimeStamp last = ramp.LastStamp();
    // The counter stands still between periods: the render's host time.
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    last.mHostTime = static_cast<UInt64>(counter.QuadPart);
    // No host time has passed since the last period: its sample time.
    ASSERT_EQ(GetValue(mUnit, kAUOutputProperty_CurrentTime, now), 0);
    EXPECT_EQ(now.mSampleTime, last.mSampleTime);
    EXPECT_EQ(now.mRateScalar, 1.0);
    EXPECT_EQ(now.mFlags, 7u);
    // 5 ms later by the host clock.
    ASSERT_TRUE(Win32AdvancePerformanceCounter(5000000));
    ASSERT_EQ(GetValue(mUnit, kAUOutputProperty_CurrentTime, now), 0);
    EXPECT_EQ(now.mSampleTime, last.mSampleTime + std::floor(k.rate / 200));
    EXPECT_EQ(now.mHostTime, last.mHostTime + 5000000);
    Float64 micros = 0;
    ASSERT_EQ(GetValue(mUnit, kAUOutputProperty_CurrentMicroseconds, micros), 0);
    EXPECT_DOUBLE_EQ(micros, now.mSampleTime / k.rate * 1e6);

    // Sample time to host time: 0.1 s after the last period.
    AudioTimeStamp in{}, out{};
    in.mSampleTime = last.mSampleTime + k.rate / 10;
    in.mFlags = kAudioTimeStampSampleTimeValid;
    out.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    ASSERT_EQ(Translate(mUnit, kAUOutputProperty_TranslateTime, in, out), 0);
    EXPECT_EQ(out.mSampleTime, in.mSampleTime);
    EXPECT_NEAR(double(out.mHostTime), double(last.mHostTime + 100000000), 1.0);
    EXPECT_EQ(out.mRateScalar, 1.0);
    // Host time to sample time: 2.5 ms after it, rounded down.
    in = AudioTimeStamp{};
    in.mHostTime = last.mHostTime + 2500001;
    in.mFlags = kAudioTimeStampHostTimeValid;
    out = AudioTimeStamp{};
    out.mFlags = kAudioTimeStampSampleTimeValid;
    ASSERT_EQ(Translate(mUnit, kAUOutputProperty_TranslateTime, in, out), 0);
    EXPECT_EQ(out.mSampleTime, last.mSampleTime + std::floor(k.rate * 0.0025000010));
    EXPECT_EQ(out.mHostTime, 0u);
    // Neither time given: refused.
    in.mFlags = 0;
    EXPECT_NE(Translate(mUnit, kAUOutputProperty_TranslateTime, in, out), 0);

    // A copy is the input whole.
    in = AudioTimeStamp{};
    in.mSampleTime = 12345;
    in.mHostTime = 678;
    in.mRateScalar = 0.5;
    in.mWordClockTime = 9;
    in.mFlags = 0x1F;
    out = AudioTimeStamp{};
    ASSERT_EQ(Translate(mUnit, kAUOutputProperty_CopyTimeStamp, in, out), 0);
    EXPECT_EQ(std::memcmp(&in, &out, sizeof(in)), 0);
    // Records too small for a time stamp are refused.
    EXPECT_EQ(Translate(mUnit, kAUOutputProperty_CopyTimeStamp, in, out, 8), kStatusInvalidPropertyValue);

    ASSERT_EQ(StopWhileStepping(mUnit), 0);
    EXPECT_EQ(GetValue(mUnit, kAUOutputProperty_CurrentTime, now), -200);
    EXPECT_EQ(Translate(mUnit, kAUOutputProperty_CopyTimeStamp, in, out), -200);
    EXPECT_EQ(GetValue(mUnit, kAUOutputProperty_CurrentMicroseconds, micros), -200);
}

INSTANTIATE_TEST_SUITE_P(Units, DeviceTimes,
                         ::testing::Values(TimesCase{"WASAPI", kWASAPISubtype, 48000},
                                           TimesCase{"DirectSound", kDirectSoundSubtype, 44100}),
                         [](const ::testing::TestParamInfo<TimesCase>& info) { return info.param.name; });

} // namespace
