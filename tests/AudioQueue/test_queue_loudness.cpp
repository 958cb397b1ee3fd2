// The loudness dictionary of a queue ('qldn') travels with its buffers: on
// the simulated device, with loudness normalisation switched on, a
// dictionary set between two buffers changes the gain from the second
// buffer on; one set behind buffers that a Reset returns still holds for
// what follows.
#include "AQME/AQMEHarness.h"
#include "QueueDeviceSupport.h"

#include <Tonivex/AudioFormat.h>
#include <Tonivex/AudioQueue.h>

#include <Pellan/Pellan.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr UInt32 kPropLoudness = TVX_FOURCC('q', 'l', 'd', 'n');
constexpr UInt32 kCycle = 960; // the simulated endpoint's period at 48 kHz

// Normalised to -16 LUFS, a programme of `loudness` LUFS.
Float32 GainFor(Float32 loudness)
{
    return Float32(std::pow(10.0, double(-16.0f - loudness) * 0.05));
}

void SetLoudness(AudioQueueRef queue, Float32 loudness)
{
    // A true peak of -20 dBTP leaves room for up to +19 dB.
    PlDictionaryRef info = aqmetest::MainLoudnessInfo(loudness, -20.0f);
    ASSERT_EQ(0, AudioQueueSetProperty(queue, kPropLoudness, &info, sizeof info));
    PlRelease(info);
}

// Normalisation on for the test's length (it is process-wide).
struct NormalisationOn {
    NormalisationOn()
    {
        const UInt32 on = 1;
        EXPECT_EQ(0, AudioServicesSetProperty(kAudioServicesProperty_EnableNormalization, 0, nullptr, 4, &on));
    }
    ~NormalisationOn()
    {
        const UInt32 off = 0;
        AudioServicesSetProperty(kAudioServicesProperty_EnableNormalization, 0, nullptr, 4, &off);
    }
};

// Before a Start: a buffer, two dictionaries behind it, a Reset (the
// buffer comes back; the latest dictionary, -4 LUFS, holds). Then buffer
// A, a dictionary of -10 LUFS, buffer B. A plays at the gain of -4 LUFS,
// B moves to that of -10 LUFS from its first frame on.
TEST(QueueLoudness, ADictionaryTakesEffectAtTheBufferAfterItAndTheLatestOutlivesAReset)
{
    ASSERT_TRUE(SimReset());
    NormalisationOn normalisation;
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = queuetest::Int16(48000, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, [](void*, AudioQueueRef, AudioQueueBufferRef) {}, nullptr, nullptr,
                                     nullptr, 0, &queue));
    // A signal that is never 0, so that where it starts shows.
    std::vector<SInt16> input(8 * kCycle * 2);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = SInt16((i % 2 ? -1 : 1) * SInt16(1000 + (i * 7919) % 20000));
    const std::vector<SInt16> dropped(kCycle * 2, 1234);
    queuetest::EnqueueStereo16(queue, dropped, kCycle);
    SetLoudness(queue, -13.0f);
    SetLoudness(queue, -4.0f);
    ASSERT_EQ(0, AudioQueueReset(queue));
    const size_t half = input.size() / 2;
    queuetest::EnqueueStereo16(queue, std::vector<SInt16>(input.begin(), input.begin() + SInt64(half)), 2 * kCycle);
    SetLoudness(queue, -10.0f);
    queuetest::EnqueueStereo16(queue, std::vector<SInt16>(input.begin() + SInt64(half), input.end()), 2 * kCycle);

    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(queue, nullptr); }));
    ASSERT_TRUE(SimWaitForRunningStream(0, 5000));
    ASSERT_TRUE(SimStep(30));
    const std::vector<float> out = queuetest::TakeCapture();
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(queue, true); }));

    size_t k = 0;
    while (k < out.size() && out[k] == 0.0f)
        ++k;
    ASSERT_GE(out.size(), k + input.size()) << "not everything played";
    // The mixer moves to a new volume over a few hundred frames; the move
    // begins at B's first frame.
    const Float32 first = GainFor(-4.0f), second = GainFor(-10.0f);
    const size_t boundary = half / 2, settled = boundary + 512;
    Float32 previous = first;
    for (size_t i = 0; i < input.size(); ++i) {
        const Float32 x = Float32(input[i]) / 32768.0f;
        const size_t frame = i / 2;
        if (frame <= boundary || frame >= settled) {
            ASSERT_NEAR(x * (frame <= boundary ? first : second), out[k + i], 1e-6f) << "frame " << frame;
            continue;
        }
        const Float32 gain = out[k + i] / x;
        if (frame == boundary + 1) {
            EXPECT_GT(gain, first + 1e-4f) << "B's second frame is still at A's gain";
        }
        ASSERT_GE(gain, previous - 1e-5f) << "frame " << frame;
        ASSERT_LE(gain, second + 1e-5f) << "frame " << frame;
        previous = gain;
    }
}

} // namespace
