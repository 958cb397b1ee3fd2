// The mixer channel's volume stages as the mixer's parameter events, on an
// offline engine at 44.1 kHz.
#include "AQMEHarness.h"

#include <Tonivex/AudioUnitProperties.h>

using namespace aqmetest;

namespace {

struct Stages : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(off.mStatus, 0);
        ASSERT_EQ(off.Start(client), 0);
        Slice(512); // the connection's own re-scheduling
    }
    const std::vector<AudioUnitParameterEvent>& Slice(UInt32 frames)
    {
        Buffers b(2, frames);
        EXPECT_EQ(off.Render(b), 0);
        return client.Channel()->LastEvents();
    }
    OSStatus Set(std::vector<MEParameterEntry> entries, const QueueTimeStamp* when = nullptr)
    {
        return off.mEngine.SetParameters(&client, when, static_cast<UInt32>(entries.size()), entries.data());
    }
    SInt64 Now() const { return static_cast<SInt64>(off.mTime); }

    Offline off{44100, 2};
    TestClient client{[](UInt64, UInt32) { return 0.25f; }};
};

bool IsRamp(const AudioUnitParameterEvent& e, SInt32 start, UInt32 frames)
{
    return e.eventType == kParameterEvent_Ramped && e.eventValues.ramp.startBufferOffset == start &&
           e.eventValues.ramp.durationInFrames == frames;
}

} // namespace

TEST_F(Stages, RampOfATenthOfASecondIsCutIntoSegmentsEndingAtTheStageValue)
{
    ASSERT_EQ(Set({{4, 0.1f}, {1, 0.0f}}), 0);
    const SInt64 start = Now();
    int slices = 0;
    for (SInt64 t = start; t + 512 <= start + 4410; t += 512, ++slices) {
        const auto events = Slice(512);
        ASSERT_EQ(events.size(), 1u) << slices;
        ASSERT_TRUE(IsRamp(events[0], 0, 512)) << slices;
        const Float32 expectedEnd = 1.0f - static_cast<Float32>(t + 512 - start) / 4410.0f;
        EXPECT_NEAR(events[0].eventValues.ramp.endValue, expectedEnd, 1e-6) << slices;
        EXPECT_EQ(events[0].element, client.Channel()->mMixerBus);
        if (slices == 0) {
            EXPECT_EQ(events[0].eventValues.ramp.startValue, 1.0f);
            EXPECT_NEAR(events[0].eventValues.ramp.endValue, 0.884f, 5e-4);
        }
    }
    EXPECT_EQ(slices, 8);
    // The slice holding frame 4410: a last segment, then an immediate 0.
    auto events = Slice(512);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(IsRamp(events[0], 0, 4410 - 8 * 512));
    EXPECT_EQ(events[0].eventValues.ramp.endValue, 0.0f);
    EXPECT_EQ(events[1].eventType, UInt32(kParameterEvent_Immediate));
    EXPECT_EQ(events[1].eventValues.immediate.bufferOffset, UInt32(4410 - 8 * 512));
    EXPECT_EQ(events[1].eventValues.immediate.value, 0.0f);
    EXPECT_EQ(client.Channel()->Stage(0).mGain, 0.0f);
    // Nothing changes afterwards: no events.
    EXPECT_TRUE(Slice(512).empty());
}

TEST_F(Stages, ALongerSliceCarriesTwoSegments)
{
    ASSERT_EQ(Set({{4, 0.1f}, {1, 0.0f}}), 0);
    const auto events = Slice(1024);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(IsRamp(events[0], 0, 512));
    EXPECT_TRUE(IsRamp(events[1], 512, 512));
    EXPECT_EQ(events[1].eventValues.ramp.startValue, events[0].eventValues.ramp.endValue);
    EXPECT_NEAR(events[1].eventValues.ramp.endValue, 1.0f - 1024.0f / 4410.0f, 1e-6);
}

TEST_F(Stages, SineCurveMidpointBothWays)
{
    for (Float32 from : {1.0f, 0.0f}) {
        ASSERT_EQ(Set({{4, 0.0f}, {1, from}}), 0);
        Slice(512);
        ASSERT_EQ(Set({{15, 1.0f}, {4, 0.1f}, {1, 1.0f - from}}), 0);
        const SInt64 start = Now();
        Slice(512);
        bool ramping = false;
        EXPECT_NEAR(client.Channel()->EvaluateVolumeStages(start + 2205, &ramping), 0.7078f, 5e-4) << from;
        EXPECT_TRUE(ramping);
        for (int i = 0; i < 10; ++i)
            Slice(512);
        EXPECT_EQ(client.Channel()->Stage(0).mGain, 1.0f - from);
    }
}

TEST_F(Stages, ImmediateValuesAndDuckLevel)
{
    // Duck level 0.5: one immediate event at offset 0.
    ASSERT_EQ(Set({{1001, 0.5f}}), 0);
    auto events = Slice(512);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventType, UInt32(kParameterEvent_Immediate));
    EXPECT_EQ(events[0].eventValues.immediate.bufferOffset, 0u);
    EXPECT_EQ(events[0].eventValues.immediate.value, 0.5f);
    ASSERT_EQ(Set({{1001, 1.0f}}), 0);
    Slice(512);
    // Volume 0.5 due 100 frames into the slice: one event, at 100.
    const QueueTimeStamp when{Now() + 100, 0, 0.0, 1, 0};
    ASSERT_EQ(Set({{1, 0.5f}}, &when), 0);
    events = Slice(512);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventType, UInt32(kParameterEvent_Immediate));
    EXPECT_EQ(events[0].eventValues.immediate.bufferOffset, 100u);
    EXPECT_EQ(events[0].eventValues.immediate.value, 0.5f);
}

TEST_F(Stages, AValueDuringARampRestartsFromTheOldTarget)
{
    ASSERT_EQ(Set({{4, 0.1f}, {1, 0.0f}}), 0);
    Slice(512);
    ASSERT_EQ(Set({{1, 0.5f}}), 0);
    const auto events = Slice(512);
    ASSERT_FALSE(events.empty());
    const AudioUnitParameterEvent& last = events.back();
    ASSERT_TRUE(IsRamp(last, 0, 512));
    EXPECT_EQ(last.eventValues.ramp.startValue, 0.0f);
    EXPECT_NEAR(last.eventValues.ramp.endValue, 0.5f * 512 / 4410, 1e-6);
}

TEST_F(Stages, GetParametersAnswersTheRateAndRefusesOthers)
{
    ASSERT_EQ(Set({{2, 1.5f}}), 0);
    const UInt32 ids[2] = {2, 1};
    Float32 values[2] = {-1, -1};
    EXPECT_EQ(off.mEngine.GetParameters(&client, 2, ids, values), kTvxMethodNotFoundErr);
    EXPECT_EQ(values[0], 1.5f);
    EXPECT_EQ(values[1], 0.0f);
}
