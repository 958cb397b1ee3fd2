// A reset of the running DirectSound unit: the audio queued beyond the
// write cursor is zeroed before the converters are reset, and a request the
// engine thread cannot take is given up after 3000 ms. A buffer lost while
// playing is restored and plays on.
#include "DeviceHarness.h"

#include "AudioUnits/Output/AUDirectSound.h"

#include <chrono>

using namespace unittest;

namespace {

constexpr size_t kRing = 16 * 1024; // the default ring: 16 periods of 1024 frames
constexpr size_t kWriteAhead = 441; // the write cursor runs 10 ms ahead

class DirectSoundReset : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SimReset());
        mUnit = OpenDeviceUnit(kDirectSoundSubtype, mRamp.source);
        ASSERT_NE(mUnit, nullptr);
    }
    void TearDown() override
    {
        if (mUnit != nullptr)
            AudioComponentInstanceDispose(mUnit);
    }
    int Calls() { return static_cast<int>(mRamp.Calls()); }
    // Steps until the engine has written `periods` periods in all.
    void StepUntilWritten(int periods)
    {
        for (int i = 0; i < 2000 && Calls() < periods; ++i) {
            ASSERT_TRUE(SimStep(1));
            for (int w = 0; w < 3 && Calls() < periods; ++w)
                Sleep(1);
        }
        ASSERT_GE(Calls(), periods);
    }
    Ramp mRamp{true};
    AudioUnit mUnit = nullptr;
};

TEST_F(DirectSoundReset, ZeroesFromTheWriteCursorToThePlayCursor)
{
    ASSERT_EQ(AudioOutputUnitStart(mUnit), 0);
    ASSERT_TRUE(SimWaitForRunningStream(0, 3000));
    // Past one whole lap, so that every period of the ring holds audio.
    StepUntilWritten(20);
    Sleep(20); // the thread goes back to waiting
    const size_t play = SimGetCapture(0).bytes.size() / 4;
    ASSERT_EQ(AudioUnitReset(mUnit, kAudioUnitScope_Global, 0), 0);
    const int callsAtReset = Calls();
    // One more lap and a bit.
    ASSERT_TRUE(SimStep(45));
    ASSERT_EQ(StopWhileStepping(mUnit), 0);

    // Period n of the ramp plays at 16 x 1024 + 1024 n: what was queued
    // before the write cursor still plays, then silence until the first
    // period rewritten after the reset comes round.
    const SimCapture c = SimGetCapture(0);
    const auto* s = reinterpret_cast<const int16_t*>(c.bytes.data());
    const size_t frames = c.bytes.size() / 4;
    const size_t write = play + kWriteAhead;
    const size_t rewritten = (play / 1024) * 1024 + kRing;
    ASSERT_GT(frames, rewritten + 1024);
    auto rampAt = [](size_t f) { return Ramp::Int16At(f - kRing, 0); };
    for (size_t f = play; f < write; ++f)
        ASSERT_EQ(s[2 * f], rampAt(f)) << f;
    for (size_t f = write; f < rewritten; ++f)
        ASSERT_EQ(s[2 * f], 0) << f - play;
    for (size_t f = rewritten; f < frames; ++f)
        ASSERT_EQ(s[2 * f], rampAt(f)) << f - play;
    EXPECT_GT(Calls(), callsAtReset);
}

TEST_F(DirectSoundReset, GivesUpAfterThreeSecondsWhenTheThreadCannotTakeTheRequest)
{
    ASSERT_EQ(AudioOutputUnitStart(mUnit), 0);
    ASSERT_TRUE(SimWaitForRunningStream(0, 3000));
    // The clock has not moved: the engine thread still waits for the play
    // cursor to leave the start, where it writes nothing.
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(AudioUnitReset(mUnit, kAudioUnitScope_Global, 0), 0);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(waited, 3000);
    EXPECT_LT(waited, 4500);
    // The request was withdrawn: the first refill comes as usual, and
    // nothing of it is silenced.
    StepUntilWritten(3);
    ASSERT_TRUE(SimStep(40));
    ASSERT_EQ(StopWhileStepping(mUnit), 0);
    const SimCapture c = SimGetCapture(0);
    const auto* s = reinterpret_cast<const int16_t*>(c.bytes.data());
    ASSERT_GT(c.bytes.size() / 4, kRing + 2048);
    for (size_t f = kRing; f < kRing + 2048; ++f)
        ASSERT_EQ(s[2 * f], Ramp::Int16At(f - kRing, 0)) << f;
}

TEST_F(DirectSoundReset, LostBufferIsRestoredAndPlaysOnWithNothingMissing)
{
    ASSERT_EQ(AudioOutputUnitStart(mUnit), 0);
    ASSERT_TRUE(SimWaitForRunningStream(0, 3000));
    StepUntilWritten(4);
    // The next period's lock finds the buffer lost (which stops it).
    SimLoseBuffer(0, 1);
    StepUntilWritten(8);
    ASSERT_TRUE(SimStep(40));
    ASSERT_EQ(StopWhileStepping(mUnit), 0);
    const SimCapture c = SimGetCapture(0);
    const auto* s = reinterpret_cast<const int16_t*>(c.bytes.data());
    const size_t frames = c.bytes.size() / 4;
    ASSERT_GT(frames, kRing + 8 * 1024);
    for (size_t f = kRing; f < kRing + 8 * 1024; ++f)
        ASSERT_EQ(s[2 * f], Ramp::Int16At(f - kRing, 0)) << f;
}

} // namespace
