// The pause fade-out and the 16-frame resume fade-in on the simulated
// device, in lock-step, for a queue whose channel runs a time-pitch unit
// (bypassed, so that the endpoint plays the queue's samples after the
// unit's latency, to within rounding) and for one behind a processing tap
// that passes its audio on.
#include "AQME/AQMEHarness.h"
#include "QueueDeviceSupport.h"
#include "TapWorkerSteps.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

void IgnoreOutput(void*, AudioQueueRef, AudioQueueBufferRef) {}

// A signal that is never 0, so that silence and the fades show, and that
// does not repeat within the test. The tests enqueue enough of it that what
// plays while Pause and Start step the device (many cycles on a loaded
// machine) leaves plenty after the resume.
std::vector<SInt16> NeverZero(size_t samples)
{
    std::vector<SInt16> input(samples);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = SInt16((i % 2 ? -1 : 1) * SInt16(1 + (i * 2654435761u) % 30000));
    return input;
}

// A tap that passes its source's audio on unchanged.
void PassTap(void*, AudioQueueProcessingTapRef tap, UInt32 frames, AudioTimeStamp* time, UInt32* flags,
             UInt32* outFrames, AudioBufferList* data)
{
    AudioQueueProcessingTapGetSourceAudio(tap, frames, time, flags, outFrames, data);
}

// The input frame that the stereo capture plays from frame `at` on: the
// first of [from, to) whose next `run` frames are within tol of the
// capture's from there; -1 when none.
SInt64 FindInputFrame(const std::vector<float>& capture, size_t at, const std::vector<SInt16>& input, size_t from,
                      size_t to, size_t run, float tol)
{
    for (size_t f = from; f < to && 2 * (f + run) <= input.size(); ++f) {
        size_t n = 0;
        while (n < run && 2 * (at + n) + 1 < capture.size() &&
               std::fabs(capture[2 * (at + n)] - Float32(input[2 * (f + n)]) / 32768.0f) <= tol &&
               std::fabs(capture[2 * (at + n) + 1] - Float32(input[2 * (f + n) + 1]) / 32768.0f) <= tol)
            ++n;
        if (n == run)
            return SInt64(f);
    }
    return -1;
}

// Stereo capture from before a pause: silence (the chain's latency), then
// the input from frame `first`, within tol for exactFrames, then at a gain
// that only falls, up to input frame `through` (0: as far as the capture
// goes); silence after it to the end.
void ExpectFadeOut(const std::vector<float>& played, const std::vector<SInt16>& input, size_t first,
                   size_t exactFrames, size_t through, float tol)
{
    size_t k0 = 0;
    while (k0 < played.size() && played[k0] == 0.0f)
        ++k0;
    ASSERT_EQ(0u, k0 % 2);
    if (through == 0) {
        size_t last = played.size();
        while (last > k0 && played[last - 1] == 0.0f)
            --last;
        through = first + (last - k0 + 1) / 2;
    } else {
        ASSERT_LE(k0 + 2 * (through - first), played.size()) << "the capture ends before the paused frame came out";
    }
    ASSERT_GT(through, first + exactFrames);
    ASSERT_LE(2 * through, input.size());
    double gain = 1.0;
    for (size_t i = 0; i < 2 * (through - first); ++i) {
        const Float32 x = Float32(input[2 * first + i]) / 32768.0f;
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
    for (size_t i = k0 + 2 * (through - first); i < played.size(); ++i)
        ASSERT_EQ(0.0f, played[i]) << "audio while paused at " << i;
}

// Stereo capture after a Start: silence for at least two I/O cycles, then
// the input from frame `from` fading in linearly over 16 frames (gain n/16
// on frame n, so frame 0 is silent) and whole after them, within tol, up to
// the end of the capture or of the input or a silent frame (a loaded
// machine may leave a gap later on). Returns the frames checked.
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
    size_t frames = std::min((more.size() - start) / 2, input.size() / 2 - from);
    for (size_t n = 16; n < frames; ++n)
        if (more[start + 2 * n] == 0.0f)
            frames = n;
    queuetest::ExpectResumeFadeIn(more.data() + start, frames, input, from, 2, tol);
    return ::testing::Test::HasFatalFailure() ? 0 : frames;
}

// Stereo capture after a Start: the input goes on at or after frame
// `paused` (past it only when a loaded machine held the Start up beyond the
// restart, or behind a tap's renderer, see below), fading in over the first
// 16 frames that play. Returns the frames checked (ExpectFadeIn).
size_t ExpectResumedFadingIn(const std::vector<float>& more, const std::vector<SInt16>& input, size_t paused,
                          size_t searchFrames, float tol)
{
    size_t k = 0;
    while (k < more.size() && more[k] == 0.0f)
        ++k;
    EXPECT_LT(k + 2 * 64, more.size()) << "nothing played after the pause";
    if (k < 2 || k + 2 * 64 >= more.size())
        return 0;
    const size_t start = k - k % 2 - 2; // frame 0 of the fade is silent
    const SInt64 resumed = FindInputFrame(more, start / 2 + 16, input, paused + 16, paused + 16 + searchFrames, 32, tol);
    EXPECT_GE(resumed, SInt64(paused + 16)) << "the resumed audio is not the input from where it paused";
    if (resumed < SInt64(paused + 16))
        return 0;
    return ExpectFadeIn(more, input, size_t(resumed) - 16, 960, tol);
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
    const std::vector<SInt16> input = NeverZero(100 * 960 * 2);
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
    ExpectFadeOut(played, input, 0, 2 * 960, size_t(t.mSampleTime), tol);
    EXPECT_GT(ExpectResumedFadingIn(more, input, size_t(t.mSampleTime), 20 * 960, tol), 960u);
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(queue, true); }));
}

// Behind a tap (before or after the effects) the worker pulls the queue a
// slice of 4096 frames at a time ahead of the device: the pause's fade-out
// falls on the device's frames, and the resume fades in over the first 16
// frames the endpoint plays of the resumed audio. The worker's lead costs
// frames at both ends: those it had pulled past the device when the pause
// went silent, and those from the queue's restart (two I/O cycles on) to
// where the tap's renderer pulls again after its reset.
TEST(QueueFades, BehindAProcessingTapPauseFadesOutAndStartFadesInOver16FramesOnTheDevice)
{
    for (UInt32 where : {1u, 2u}) { // pre-effects, post-effects
        SCOPED_TRACE(where);
        ASSERT_TRUE(SimReset());
        AudioQueueRef queue = nullptr;
        const AudioStreamBasicDescription client = queuetest::Int16(48000, 2);
        ASSERT_EQ(0, AudioQueueNewOutput(&client, IgnoreOutput, nullptr, nullptr, nullptr, 0, &queue));
        UInt32 maximum = 0;
        AudioStreamBasicDescription format{};
        AudioQueueProcessingTapRef tap = nullptr;
        ASSERT_EQ(0, aqmetest::WhileStepping([&] {
            return AudioQueueProcessingTapNew(queue, PassTap, nullptr, where, &maximum, &format, &tap);
        }));
        const std::vector<SInt16> input = NeverZero(100 * 960 * 2);
        queuetest::EnqueueStereo16(queue, input, 960);
        queuetest::WorkerSteps steps(maximum);
        ASSERT_EQ(0, steps.While([&] { return AudioQueueStart(queue, nullptr); }));
        ASSERT_TRUE(steps.Steps(12));
        ASSERT_EQ(0, steps.While([&] { return AudioQueuePause(queue); }));
        AudioTimeStamp t{};
        ASSERT_EQ(0, AudioQueueGetCurrentTime(queue, nullptr, &t, nullptr));
        const size_t paused = size_t(t.mSampleTime);
        ASSERT_TRUE(steps.Steps(8));
        const std::vector<float> played = steps.TakeCapture();
        // The resume resets the tap's renderer, whose worker then waits for
        // the device's next cycle to start over: plain steps while Start
        // runs and one after it.
        ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(queue, nullptr); }));
        steps.Restarted();
        ASSERT_TRUE(SimStep(1));
        ASSERT_TRUE(steps.Steps(24));
        const std::vector<float> more = steps.TakeCapture();
        // Once the tap goes its worker stores nothing more: plain steps.
        EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueProcessingTapDispose(tap); }));
        EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(queue, true); }));

        // Before the pause: exact from an early input frame (the renderer's
        // start may take the first ones), then falling, then silence.
        size_t k0 = 0;
        while (k0 < played.size() && played[k0] == 0.0f)
            ++k0;
        const SInt64 first = FindInputFrame(played, k0 / 2, input, 0, 2 * maximum, 32, 0.0f);
        ASSERT_GE(first, 0) << "the input does not play before the pause";
        ExpectFadeOut(played, input, size_t(first), 960, 0, 0.0f);
        // After the Start: the input goes on past where it stopped, fading
        // in over the first 16 frames that play.
        EXPECT_GT(ExpectResumedFadingIn(more, input, paused, 4 * maximum, 0.0f), 960u);
    }
}

