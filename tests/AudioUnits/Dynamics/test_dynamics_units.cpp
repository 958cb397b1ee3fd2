// The limiter and compressor units through the AudioUnit calls only.
#include "DynamicsHarness.h"

#include <cmath>

using namespace dyntest;

namespace {

Channels Impulses(UInt32 channels, size_t frames, size_t at, float value)
{
    Channels c(channels, std::vector<float>(frames, 0.0f));
    for (auto& ch : c)
        ch[at] = value;
    return c;
}

size_t FirstNonZero(const std::vector<float>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (std::fabs(v[i]) > 1e-6f)
            return i;
    return v.size();
}

Float64 Latency(AudioUnit unit)
{
    Float64 latency = -1;
    tptest::GetProp(unit, kAudioUnitProperty_Latency, latency);
    return latency;
}

} // namespace

TEST(DynamicsUnits, BothOpenInitialiseAndProcess)
{
    for (OSType subtype : {kLimiterSubtype, kCompressorSubtype}) {
        Unit unit(subtype);
        ASSERT_NE(unit.unit, nullptr);
        ASSERT_EQ(tptest::Configure(unit, 44100, 2, 512), 0);
        OSStatus status = -1;
        const Channels out = Process(unit, Impulses(2, 4096, 100, 0.5f), 512, &status);
        ASSERT_EQ(status, 0);
        EXPECT_LT(FirstNonZero(out[0]), out[0].size());
    }
}

// The audio leaves exactly the reported latency late, with and without
// true-peak detection (which delays it by six frames more).
TEST(DynamicsUnits, LimiterImpulseArrivesAtTheReportedLatency)
{
    for (float truePeak : {0.0f, 1.0f}) {
        Unit unit(kLimiterSubtype);
        ASSERT_EQ(tptest::Configure(unit, 48000, 2, 512), 0);
        ASSERT_EQ(tptest::SetGlobal(unit, 6, truePeak), 0);
        const size_t expected = truePeak > 0.5f ? 30 : 24;
        EXPECT_DOUBLE_EQ(Latency(unit), double(expected) / 48000.0);
        // Far below the threshold, past the window the reset filled.
        const Channels out = Process(unit, Impulses(2, 4096, 2000, 0.25f), 512);
        EXPECT_EQ(FirstNonZero(out[0]), 2000 + expected);
        EXPECT_NEAR(out[1][2000 + expected], 0.25f, 1e-5f);
    }
}
