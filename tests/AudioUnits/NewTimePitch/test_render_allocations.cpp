// The new time-pitch unit renders without allocating once initialised: the
// global allocation functions of this program count the calls made while
// a render runs, in every processing path, bypassed and along ramps.
#include "TimePitchHarness.h"

#include "AudioUnits/NewTimePitch/AUNewTimePitch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "RenderAllocationCounter.h"

using namespace tptest;

TEST(NewTimePitchAllocations, NoneWhileRendering)
{
    AudioUnit unit = unittest::OpenUnit(kConverterType, TVX_FOURCC('n', 'u', 't', 'p'));
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(Configure(unit, 44100, 2), 0);
    SequentialSource src;
    src.channels = {Tones(2000000, 44100, {300.0}), Tones(2000000, 44100, {500.0})};
    ASSERT_EQ(Attach(unit, src), 0);
    Float64 t = 0;
    CountedRenders(unit, 2, 2, t);
    struct Step {
        Float32 rate, cents, locking;
        UInt32 quality, bypass;
    } steps[] = {{1.3f, 0.0f, 1.0f, 127, 0}, {0.6f, 700.0f, 0.0f, 100, 0}, {2.0f, -300.0f, 0.0f, 50, 0},
                 {1.0f, 0.0f, 0.0f, 20, 0},  {1.7f, 0.0f, 0.0f, 0, 1},     {0.8f, 200.0f, 1.0f, 127, 0}};
    for (const Step& s : steps) {
        SetGlobal(unit, kNewTimePitchParam_Rate, s.rate);
        SetGlobal(unit, kNewTimePitchParam_Pitch, s.cents);
        SetGlobal(unit, kNewTimePitchParam_PeakLocking, s.locking);
        SetProp(unit, kAudioUnitProperty_RenderQuality, s.quality);
        SetProp(unit, kAudioUnitProperty_BypassEffect, s.bypass);
        EXPECT_EQ(CountedRenders(unit, 2, 20, t), 0) << s.rate << " " << s.quality << " " << s.bypass;
    }
    RateRampRecord ramps[2] = {{1.0, 2.0, 0.0, 30000.0, 0.0, 0.0}, {2.0, 0.7, 30000.0, 60000.0, 0.0, 0.0}};
    ASSERT_EQ(AudioUnitSetProperty(unit, kTPProperty_RateRamps, kAudioUnitScope_Global, 0, ramps, sizeof(ramps)), 0);
    EXPECT_EQ(CountedRenders(unit, 2, 60, t), 0);
    AudioComponentInstanceDispose(unit);
}
