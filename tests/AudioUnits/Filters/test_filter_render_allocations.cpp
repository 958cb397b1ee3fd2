// Rendering the filter units allocates nothing: the global allocation
// functions of this program count the calls made while a render runs
// (redesigns after parameter changes, a band-count switch, the bypass fade,
// the late-night chain).
#include "TimePitchHarness.h"

#include <Tonivex/AudioUnitEntries.h>

#include <Pellan/Pellan.h>

#include <gtest/gtest.h>

#include "RenderAllocationCounter.h"

using namespace tptest;

// Each unit runs the same script: an uncounted warm-up, ten steady renders, then five after a
// parameter change. Setters are called between the counted renders, so a count covers what the
// render does with a change, not the call that made it.
TEST(FilterRenderAllocations, NoneInAnyPath)
{
    for (OSType subtype : {TVX_FOURCC('g', 'r', 'e', 'q'), TVX_FOURCC('h', 's', 'h', 'f'),
                           TVX_FOURCC('l', 's', 'h', 'f')}) {
        AudioUnit unit = unittest::OpenUnit(TVX_FOURCC('a', 'u', 'f', 'x'), subtype);
        ASSERT_NE(unit, nullptr);
        SequentialSource src;
        // For the graphic equaliser the script adds up to 2 + 10 + 5 + 5 + 8 + 8 = 38 renders,
        // which 200000 frames cover at up to 5263 frames a render.
        src.channels = {Tones(200000, 44100, {300.0}), Tones(200000, 44100, {5000.0})};
        ASSERT_EQ(Attach(unit, src), 0);
        ASSERT_EQ(Configure(unit, 44100, 2), 0);
        Float64 t = 0;
        CountedRenders(unit, 2, 2, t); // warm-up
        EXPECT_EQ(CountedRenders(unit, 2, 10, t), 0);
        ASSERT_EQ(SetGlobal(unit, 1, 6.0f), 0);
        EXPECT_EQ(CountedRenders(unit, 2, 5, t), 0);
        if (subtype == TVX_FOURCC('g', 'r', 'e', 'q')) {
            // Only the graphic equaliser takes the band-count and bypass steps, since they go
            // through its parameter 10000, where 0 selects 10 bands.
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

TEST(FilterRenderAllocations, NoneThroughTheLateNightChain)
{
    // All three units are registered before any is opened. The test itself opens only the last
    // one.
    const struct {
        OSType subtype;
        const char* name;
        AudioComponentFactoryFunction factory;
    } units[3] = {{TVX_FOURCC('c', 'f', 'r', 'k'), "Norlo: AUVivozorAzedi", AUVivozorAzediFactory},
                  {TVX_FOURCC('t', 's', 'b', 'c'), "Norlo: AUTesselCompressorSingleBand",
                   AUTesselCompressorSingleBandFactory},
                  {TVX_FOURCC('l', 'l', 'n', 'm'), "Norlo: AULittleLateNightMode", AULittleLateNightModeFactory}};
    for (const auto& u : units) {
        const AudioComponentDescription desc{TVX_FOURCC('a', 'u', 'f', 'x'), u.subtype, unittest::kNorlo, 0, 0};
        // A unit already in the registry is left alone, so a registration made earlier in the
        // process isn't repeated.
        if (AudioComponentFindNext(nullptr, &desc) == nullptr)
            AudioComponentRegister(&desc, __PlStringMakeConstantString(u.name), 0x10600, u.factory);
    }
    AudioUnit unit = unittest::OpenUnit(TVX_FOURCC('a', 'u', 'f', 'x'), TVX_FOURCC('l', 'l', 'n', 'm'));
    ASSERT_NE(unit, nullptr);
    SequentialSource src;
    src.channels = {Tones(200000, 44100, {300.0}, 0.6), Tones(200000, 44100, {5000.0}, 0.6)};
    ASSERT_EQ(Attach(unit, src), 0);
    ASSERT_EQ(Configure(unit, 44100, 2), 0);
    Float64 t = 0;
    // The count is dropped here, so allocations in the first four renders don't fail the test.
    CountedRenders(unit, 2, 4, t); // warm-up
    EXPECT_EQ(CountedRenders(unit, 2, 20, t), 0);
    ASSERT_EQ(SetGlobal(unit, 3, 6.0f), 0);
    EXPECT_EQ(CountedRenders(unit, 2, 5, t), 0);
    AudioComponentInstanceDispose(unit);
}
