// Rendering the filter units allocates nothing: the global allocation
// functions of this program count the calls made while a render runs
// (redesigns after parameter changes, a band-count switch, the bypass fade).
#include "TimePitchHarness.h"

#include <gtest/gtest.h>

#include "RenderAllocationCounter.h"

using namespace tptest;

TEST(FilterRenderAllocations, NoneInAnyPath)
{
    for (OSType subtype : {TVX_FOURCC('g', 'r', 'e', 'q'), TVX_FOURCC('h', 's', 'h', 'f'),
                           TVX_FOURCC('l', 's', 'h', 'f')}) {
        AudioUnit unit = unittest::OpenUnit(TVX_FOURCC('a', 'u', 'f', 'x'), subtype);
        ASSERT_NE(unit, nullptr);
        SequentialSource src;
        src.channels = {Tones(200000, 44100, {300.0}), Tones(200000, 44100, {5000.0})};
        ASSERT_EQ(Attach(unit, src), 0);
        ASSERT_EQ(Configure(unit, 44100, 2), 0);
        Float64 t = 0;
        CountedRenders(unit, 2, 2, t); // warm-up
        EXPECT_EQ(CountedRenders(unit, 2, 10, t), 0);
        ASSERT_EQ(SetGlobal(unit, 1, 6.0f), 0);
        EXPECT_EQ(CountedRenders(unit, 2, 5, t), 0);
        if (subtype == TVX_FOURCC('g', 'r', 'e', 'q')) {
            ASSERT_EQ(SetGlobal(unit, 10000, 0.0f), 0);
            EXPECT_EQ(CountedRenders(unit, 2, 5, t), 0);
            UInt32 bypass = 1;
            ASSERT_EQ(SetProp(unit, kAudioUnitProperty_BypassEffect, bypass), 0);
            EXPECT_EQ(CountedRenders(unit, 2, 8, t), 0);
            bypass = 0;
            ASSERT_EQ(SetProp(unit, kAudioUnitProperty_BypassEffect, bypass), 0);
            EXPECT_EQ(CountedRenders(unit, 2, 8, t), 0);
        }
        AudioComponentInstanceDispose(unit);
    }
}
