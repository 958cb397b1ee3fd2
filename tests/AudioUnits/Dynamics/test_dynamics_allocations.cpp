// The dynamics units render without allocating: this program stands in for
// the C allocator (which the C++ allocator and the engines' counted blocks
// use) and counts the calls made while a render runs, with and without
// true peaks, with meters, bypassed and compressed.
#include "DspTestSupport.h"
#include "DynamicsHarness.h"

using namespace dyntest;

namespace {

uint64_t CountedRenders(AudioUnit unit, int renders, Float64& t)
{
    unittest::OutputBuffers b(unittest::FloatFormat(44100, 2), 512);
    uint64_t allocations = 0;
    for (int i = 0; i < renders; ++i) {
        AudioUnitRenderActionFlags flags = 0;
        const AudioTimeStamp ts = unittest::SampleTime(t);
        dsptest::StartCounting();
        const OSStatus s = AudioUnitRender(unit, &flags, &ts, 0, 512, b.list());
        allocations += dsptest::StopCounting();
        EXPECT_EQ(s, 0);
        t += 512;
    }
    return allocations;
}

} // namespace

TEST(DynamicsAllocations, NoneWhileRendering)
{
    if (!dsptest::CountsMalloc())
        GTEST_SKIP() << "the sanitizer owns the allocator";
    for (OSType subtype : {kLimiterSubtype, kCompressorSubtype}) {
        Unit unit(subtype);
        ASSERT_EQ(tptest::Configure(unit, 44100, 2, 512), 0);
        tptest::SequentialSource source;
        source.channels = {tptest::Tones(400000, 44100, {300.0}, 0.9), tptest::Tones(400000, 44100, {5000.0}, 0.9)};
        ASSERT_EQ(tptest::Attach(unit, source), 0);
        Float64 t = 0;
        CountedRenders(unit, 2, t);
        // Limiter: Display, TruePeak; compressor: Display, Bypass.
        const AudioUnitParameterID first = 1, second = subtype == kLimiterSubtype ? 6 : 0;
        for (Float32 a : {1.0f, 0.0f})
            for (Float32 b : {0.0f, 1.0f}) {
                tptest::SetGlobal(unit, first, a);
                tptest::SetGlobal(unit, second, b);
                EXPECT_EQ(CountedRenders(unit, 20, t), 0u) << a << " " << b;
            }
        UInt32 bypass = 1;
        tptest::SetProp(unit, kAudioUnitProperty_BypassEffect, bypass);
        EXPECT_EQ(CountedRenders(unit, 5, t), 0u);
    }
}
