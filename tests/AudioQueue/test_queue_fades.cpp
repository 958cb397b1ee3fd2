// The pause fade-out and the 16-frame resume fade-in on the simulated
// device, in lock-step, for a queue whose channel runs a time-pitch unit
// (bypassed, so that the endpoint plays the queue's samples after the
// unit's latency, to within rounding).
#include "AQME/AQMEHarness.h"
#include "QueueTestSupport.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

void IgnoreOutput(void*, AudioQueueRef, AudioQueueBufferRef) {}

// A signal that is never 0, so that silence and the fades show, and that
// does not repeat within the test.
std::vector<SInt16> NeverZero(size_t samples)
{
    std::vector<SInt16> input(samples);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = SInt16((i % 2 ? -1 : 1) * SInt16(1 + (i * 2654435761u) % 30000));
    return input;
}

// Stereo capture from before a pause: silence (the chain's latency), then
// the input from its first frame, within tol until exactFrames, then at a
// gain that only falls, through input frame `through`; silence after it to
// the end.
void ExpectFadeOut(const std::vector<float>& played, const std::vector<SInt16>& input, size_t exactFrames,
                   size_t through, float tol)
{
    size_t k0 = 0;
    while (k0 < played.size() && played[k0] == 0.0f)
        ++k0;
    ASSERT_EQ(0u, k0 % 2);
    ASSERT_GT(through, exactFrames);
    ASSERT_LE(k0 + 2 * through, played.size()) << "the capture ends before the paused frame came out";
    ASSERT_LE(2 * through, input.size());
    double gain = 1.0;
    for (size_t i = 0; i < 2 * through; ++i) {
        const Float32 x = Float32(input[i]) / 32768.0f;
        const Float32 y = played[k0 + i];
        if (i < 2 * exactFrames) {
            ASSERT_NEAR(x, y, tol) << "sample " << i;
            continue;
        }
        // The gain within tol of the sample.
        const double g = double(y) / double(x);
        const double slack = double(tol) / std::fabs(double(x)) + 1e-6;
        ASSERT_TRUE(g >= -slack && g <= gain + slack) << "the fade-out rose at sample " << i << ": " << g;
        gain = std::min(gain, g + slack - 1e-6);
    }
    EXPECT_LT(gain, 1e-3) << "not faded out by the paused frame";
    for (size_t i = k0 + 2 * through; i < played.size(); ++i)
        ASSERT_EQ(0.0f, played[i]) << "audio while paused at " << i;
}

// Stereo capture after a Start: silence for at least two I/O cycles, then
// the input from frame `from` fading in linearly over 16 frames (gain n/16
// on frame n, so frame 0 is silent) and whole after them, within tol, to
// the end of the capture or of the input. Returns the frames checked.
size_t ExpectFadeIn(const std::vector<float>& more, const std::vector<SInt16>& input, size_t from, size_t cycleFrames,
                    float tol)
{
    size_t k = 0;
    while (k < more.size() && more[k] == 0.0f)
        ++k;
    EXPECT_LT(k, more.size()) << "nothing played after the pause";
    if (k < 2 || k >= more.size())
        return 0;
    const size_t start = k - k % 2 - 2; // frame 0 of the fade is silent
    EXPECT_GE(start, 2 * 2 * cycleFrames) << "the resume comes two I/O cycles on";
    const size_t frames = std::min((more.size() - start) / 2, input.size() / 2 - from);
    for (size_t n = 0; n < frames; ++n)
        for (size_t c = 0; c < 2; ++c) {
            const Float32 x = Float32(input[(from + n) * 2 + c]) / 32768.0f;
            const Float32 expected = n < 16 ? x * (Float32(n) / 16.0f) : x;
            EXPECT_NEAR(expected, more[start + 2 * n + c], tol) << "frame " << n << " after the resume";
            if (std::fabs(expected - more[start + 2 * n + c]) > tol)
                return 0;
        }
    return frames;
}

} // namespace

TEST(QueueFades, BehindABypassedTimePitchUnitPauseFadesOutAndStartFadesInOver16FramesOnTheDevice)
{
    ASSERT_TRUE(SimReset());
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = queuetest::Int16(48000, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, IgnoreOutput, nullptr, nullptr, nullptr, 0, &queue));
    const UInt32 on = 1;
    ASSERT_EQ(0, aqmetest::WhileStepping([&] {
        return AudioQueueSetProperty(queue, kAudioQueueProperty_EnableTimePitch, &on, sizeof on);
    }));
    ASSERT_EQ(0, aqmetest::WhileStepping([&] {
        return AudioQueueSetProperty(queue, TVX_FOURCC('q', 't', 'p', 'b'), &on, sizeof on);
    }));
    const std::vector<SInt16> input = NeverZero(48 * 960 * 2);
    queuetest::EnqueueStereo16(queue, input, 960);
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(queue, nullptr); }));
    ASSERT_TRUE(SimWaitForRunningStream(0, 5000));
    ASSERT_TRUE(SimStep(12));
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueuePause(queue); }));
    AudioTimeStamp t{};
    ASSERT_EQ(0, AudioQueueGetCurrentTime(queue, nullptr, &t, nullptr));
    ASSERT_TRUE(SimStep(12));
    const std::vector<float> played = queuetest::TakeCapture();
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(queue, nullptr); }));
    ASSERT_TRUE(SimStep(20));
    const std::vector<float> more = queuetest::TakeCapture();
    // The bypassed unit passes the samples on to within rounding.
    const float tol = 2e-7f;
    ExpectFadeOut(played, input, 2 * 960, size_t(t.mSampleTime), tol);
    EXPECT_GT(ExpectFadeIn(more, input, size_t(t.mSampleTime), 960, tol), 960u);
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(queue, true); }));
}
