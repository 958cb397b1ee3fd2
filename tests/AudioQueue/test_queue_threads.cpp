// Audio queues under concurrent use through the exported functions: four
// threads enqueue, start, pause, stop and dispose eight queues while the
// simulated device runs on its own clock and the converter and client
// threads hand buffers back.
#include "AudioDevice/AudioDeviceSim.h"
#include "QueueTestSupport.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

void Refill(void* user, AudioQueueRef, AudioQueueBufferRef)
{
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
}

TEST(QueueThreads, EightQueuesFromFourThreadsWhileTheDeviceRuns)
{
    ASSERT_TRUE(SimReset());
    SimSetClockMode(SimClockMode::FreeRunPaced);
    std::atomic<int> callbacks{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const AudioStreamBasicDescription format = queuetest::Int16(t % 2 ? 44100 : 48000, 2);
            for (int round = 0; round < 3; ++round) {
                AudioQueueRef queues[2] = {};
                for (AudioQueueRef& q : queues)
                    if (AudioQueueNewOutput(&format, Refill, &callbacks, nullptr, nullptr, 0, &q) != 0)
                        ++failures;
                for (int i = 0; i < 4; ++i) {
                    for (AudioQueueRef q : queues) {
                        for (int b = 0; b < 2; ++b) {
                            AudioQueueBufferRef buffer = nullptr;
                            if (AudioQueueAllocateBuffer(q, 512 * 4, &buffer) != 0) {
                                ++failures;
                                continue;
                            }
                            std::memset(buffer->mAudioData, 0x11 * (t + 1), 512 * 4);
                            buffer->mAudioDataByteSize = 512 * 4;
                            const OSStatus s = AudioQueueEnqueueBuffer(q, buffer, 0, nullptr);
                            if (s != 0 && s != kAudioQueueErr_EnqueueDuringReset)
                                ++failures;
                        }
                        if (AudioQueueStart(q, nullptr) != 0)
                            ++failures;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                    for (AudioQueueRef q : queues) {
                        AudioQueuePause(q);
                        AudioQueueStart(q, nullptr);
                        AudioQueueStop(q, (i + t) % 2 == 0);
                    }
                }
                for (size_t k = 0; k < 2; ++k)
                    if (AudioQueueDispose(queues[k], (round + k) % 2 == 0) != 0)
                        ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_GT(callbacks.load(), 0);
    // Non-immediate disposals finish on a task queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SimSetClockMode(SimClockMode::LockStep);
}

} // namespace
