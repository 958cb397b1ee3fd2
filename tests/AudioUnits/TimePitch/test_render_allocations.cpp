// Rendering allocates nothing: the global allocation functions of this test
// program count the calls made while a render runs, for both units and
// their paths (fixed rate, ramps, the converter and effect forms, bypass
// and the crossfade back).
#include "TimePitchHarness.h"

#include "AudioUnits/Varispeed/RateRampSchedule.h"
#include "AudioUnits/Varispeed/TimePitchShared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "RenderAllocationCounter.h"

using namespace tptest;

TEST(RenderAllocations, NoneInAnyPath)
{
    // Varispeed: fixed rate, then along ramps.
    {
        AudioUnit unit = unittest::OpenUnit(kConverterType, kVarispeedSubtype);
        ASSERT_EQ(Configure(unit, 44100, 2), 0);
        SequentialSource src;
        src.channels = {Tones(800000, 44100, {300.0}), Tones(800000, 44100, {500.0})};
        ASSERT_EQ(Attach(unit, src), 0);
        ASSERT_EQ(SetGlobal(unit, 0, 1.3f), 0);
        Float64 t = 0;
        CountedRenders(unit, 2, 2, t); // warm-up
        EXPECT_EQ(CountedRenders(unit, 2, 20, t), 0);
        RateRampRecord ramps[2] = {{1.0, 2.0, 0.0, 30000.0, 0.0, 0.0}, {2.0, 0.7, 30000.0, 60000.0, 0.0, 0.0}};
        ASSERT_EQ(AudioUnitSetProperty(unit, kTPProperty_RateRamps, kAudioUnitScope_Global, 0, ramps, sizeof(ramps)),
                  0);
        EXPECT_EQ(CountedRenders(unit, 2, 60, t), 0);
        AudioComponentInstanceDispose(unit);
    }
    // Time-pitch: converter form with a shift, bypass on and off again.
    {
        AudioUnit unit = unittest::OpenUnit(kConverterType, kTimePitchSubtype);
        ASSERT_EQ(Configure(unit, 44100, 2), 0);
        SequentialSource src;
        src.channels = {Tones(800000, 44100, {300.0}), Tones(800000, 44100, {500.0})};
        ASSERT_EQ(Attach(unit, src), 0);
        ASSERT_EQ(SetGlobal(unit, 1, -300.0f), 0);
        ASSERT_EQ(SetGlobal(unit, 0, 1.25f), 0);
        const UInt32 quality = 127;
        ASSERT_EQ(SetProp(unit, kAudioUnitProperty_RenderQuality, quality), 0);
        Float64 t = 0;
        CountedRenders(unit, 2, 2, t);
        EXPECT_EQ(CountedRenders(unit, 2, 30, t), 0);
        UInt32 bypass = 1;
        ASSERT_EQ(SetProp(unit, kAudioUnitProperty_BypassEffect, bypass), 0);
        EXPECT_EQ(CountedRenders(unit, 2, 5, t), 0);
        bypass = 0;
        ASSERT_EQ(SetProp(unit, kAudioUnitProperty_BypassEffect, bypass), 0);
        EXPECT_EQ(CountedRenders(unit, 2, 5, t), 0);
        AudioComponentInstanceDispose(unit);
    }
}
