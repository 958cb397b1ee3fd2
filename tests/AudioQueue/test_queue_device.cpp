// A queue played on the simulated device in lock-step: what reaches the
// endpoint equals the enqueued PCM.
#include "AQME/AQMEHarness.h"
#include "AudioQueue/AudioQueueObject.h"
#include "QueueDeviceSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

PlStringRef SimUid()
{
    // Made on first use and deliberately never freed: the string outlives both tests, and no
    // destructor runs on it at exit while something may still refer to it.
    static PlStringRef* uid = new PlStringRef(PlStringCreateWithCString(nullptr, "{tvx-sim-0}", kPlStringEncodingUTF8));
    return *uid;
}

TEST(QueueDevice, Int16BuffersReachTheSimulatedEndpointUnchanged)
{
    ASSERT_TRUE(SimReset());
    // Held from before the queue exists until after it is destroyed, so the engine for this device
    // stays the same throughout; the matching ReleaseEngine is at the end.
    AQMixEngine* engine = AQIONodeManager::FindOrCreateEngine(SimUid());
    ASSERT_NE(nullptr, engine);

    const AudioStreamBasicDescription f = queuetest::Int16(48000, 2);
    auto owned = std::make_unique<AudioQueueObject>(f, 0);
    AudioQueueObject& queue = *owned;
    queue.SetDeviceUID(SimUid());

    const UInt32 frames = 4800, perBuffer = 1000;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<SInt16> input(size_t(frames) * 2);
    for (SInt16& s : input)
        s = SInt16(sample(random));
    // A random first sample could be 0, and the scan for the first non-zero output would then skip
    // it and shift every comparison.
    input[0] = -32768; // marks where the queue's audio begins
    std::vector<UInt32> ids;
    for (UInt32 first = 0; first < frames; first += perBuffer) {
        // The last buffer is a short one: at first = 4000, n is min(1000, 800) = 800, so 3200 of
        // its 4000 bytes count.
        const UInt32 n = std::min(perBuffer, frames - first);
        AQBuffer* b = queue.AllocateBuffer(perBuffer * 4, nullptr, nullptr, 0);
        // The index counts samples (two a frame), the length counts bytes (four a frame): first =
        // 4000 copies from input[8000] up to the end at 9600.
        std::memcpy(b->mAudioData, &input[size_t(first) * 2], size_t(n) * 4);
        b->mAudioDataByteSize = n * 4;
        ASSERT_EQ(0, queue.EnqueueBuffer(b, 0, nullptr, 0, 0));
        ids.push_back(b->mBufferID);
    }

    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return queue.Start(); }));
    ASSERT_TRUE(SimStep(20)); // more periods than the queue holds
    EXPECT_EQ(ids, queuetest::CollectCompleted(queue, ids.size()));

    const SimCapture capture = SimGetCapture(0);
    const auto* out = reinterpret_cast<const float*>(capture.bytes.data());
    const size_t samples = capture.bytes.size() / 4;
    size_t start = 0;
    while (start < samples && out[start] == 0.0f)
        ++start;
    // Keeps the loops below inside the capture; a wholly silent one leaves start == samples and
    // fails here.
    ASSERT_LE(start + input.size(), samples);
    // Exact equality is sound: every 16-bit integer over 32768 is exactly representable in a
    // float.
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(Float32(input[i]) / 32768.0f, out[start + i]) << i;
    for (size_t i = start + input.size(); i < samples; ++i)
        ASSERT_EQ(0.0f, out[i]) << i;

    aqmetest::WhileStepping([&] {
        // The queue goes before the engine reference is released, both while the device keeps
        // stepping.
        owned.reset();
        AQIONodeManager::ReleaseEngine(engine);
        return 0;
    });
}

TEST(QueueDevice, PauseHoldsTheTimeAndStartResumesWithNothingLostAndStopReturnsTheRest)
{
    ASSERT_TRUE(SimReset());
    const AudioStreamBasicDescription f = queuetest::Int16(48000, 2);
    auto queue = std::make_unique<AudioQueueObject>(f, 0);
    queue->SetDeviceUID(SimUid());

    QueueTimeStamp t{};
    EXPECT_EQ(kAudioQueueErr_InvalidRunState, queue->GetCurrentTime(t));
    EXPECT_EQ(kInvalidSampleTime, t.mSampleTime);

    // 20 buffers of 960 frames of a signal that is never 0.
    std::vector<SInt16> input(20 * 960 * 2);
    // Values run from 1 to 30000, so they fit SInt16 and a 0 in the output can only be silence; i
    // = 4 gives 1 + 31676 % 30000 = 1677.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = SInt16(1 + (i * 7919) % 30000);
    std::vector<UInt32> ids;
    for (UInt32 k = 0; k < 20; ++k) {
        AQBuffer* b = queue->AllocateBuffer(960 * 4, nullptr, nullptr, 0);
        std::memcpy(b->mAudioData, &input[size_t(k) * 960 * 2], 960 * 4);
        b->mAudioDataByteSize = 960 * 4;
        ASSERT_EQ(0, queue->EnqueueBuffer(b, 0, nullptr, 0, 0));
        ids.push_back(b->mBufferID);
    }

    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return queue->Start(); }));
    ASSERT_TRUE(SimStep(4));
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return queue->Pause(); }));
    ASSERT_EQ(0, queue->GetCurrentTime(t));
    const SInt64 pausedAt = t.mSampleTime;
    // Some audio must have been consumed before the pause, or the resume check would have nothing
    // to compare.
    EXPECT_GT(pausedAt, 0);
    // What the device held when the pause came still plays; then silence.
    ASSERT_TRUE(SimStep(2));
    // Taking the capture also empties it, so the next take holds only what came after these two
    // steps.
    std::vector<float> played = queuetest::TakeCapture();
    ASSERT_TRUE(SimStep(4));
    for (float x : queuetest::TakeCapture())
        ASSERT_EQ(0.0f, x) << "audio while paused";
    ASSERT_EQ(0, queue->GetCurrentTime(t));
    EXPECT_EQ(pausedAt, t.mSampleTime);

    // The queue resumes two I/O cycles on.
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return queue->Start(); }));
    ASSERT_TRUE(SimStep(10));
    ASSERT_EQ(0, queue->GetCurrentTime(t));
    EXPECT_GT(t.mSampleTime, pausedAt);
    const std::vector<float> more = queuetest::TakeCapture();

    // Nothing lost, nothing played twice: the input up to the pause, with
    // its fade-out, then from where it stopped with the resume's fade-in.
    EXPECT_GT(queuetest::ExpectPauseAndResume(played, more, input, pausedAt, 2 * 960, 960), 960u);

    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return queue->Stop(true); }));
    EXPECT_EQ(kAudioQueueErr_InvalidRunState, queue->GetCurrentTime(t));
    // The ids must come back in enqueue order, across the change from played buffers to those Stop
    // handed back.
    EXPECT_EQ(ids, queuetest::CollectCompleted(*queue, ids.size())); // played, then the rest returned
    EXPECT_EQ(0u, queue->FramesPending());
    aqmetest::WhileStepping([&] {
        queue.reset();
        return 0;
    });
}

} // namespace
