// Audio queues under concurrent use through the exported functions: four
// threads enqueue, start, pause, stop and dispose eight queues while the
// simulated device runs on its own clock and the converter and client
// threads hand buffers back.
#include "AudioDevice/AudioDeviceSim.h"
#include "AudioQueue/AQConverterThread.h"
#include "QueueTestSupport.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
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

// Forty queues (more than one block of the converter thread's client list)
// join and leave it from four threads, with enqueues racing the stops:
// every queue is served while the others come and go, every buffer comes
// back, and the thread exits once the last queue has stopped.
TEST(QueueThreads, FortyQueuesJoinAndLeaveTheConverterThreadFromFourThreads)
{
    ASSERT_TRUE(SimReset());
    SimSetClockMode(SimClockMode::FreeRunPaced);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 10;
    constexpr int kBuffers = 3;
    std::atomic<int> callbacks[kThreads * kPerThread] = {};
    std::atomic<int> failures{0};
    std::atomic<int> unserved{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const AudioStreamBasicDescription format = queuetest::Int16(48000, 2);
            AudioQueueRef queues[kPerThread] = {};
            AudioQueueBufferRef buffers[kPerThread][kBuffers] = {};
            for (int i = 0; i < kPerThread; ++i) {
                std::atomic<int>* count = &callbacks[t * kPerThread + i];
                if (AudioQueueNewOutput(&format, Refill, count, nullptr, nullptr, 0, &queues[i]) != 0) {
                    ++failures;
                    return;
                }
                for (AudioQueueBufferRef& b : buffers[i])
                    if (AudioQueueAllocateBuffer(queues[i], 256 * 4, &b) != 0)
                        ++failures;
            }
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < kPerThread; ++i) {
                    for (AudioQueueBufferRef b : buffers[i]) {
                        std::memset(b->mAudioData, 0x10 + t, 256 * 4);
                        b->mAudioDataByteSize = 256 * 4;
                        if (AudioQueueEnqueueBuffer(queues[i], b, 0, nullptr) != 0)
                            ++failures;
                    }
                    if (AudioQueueStart(queues[i], nullptr) != 0)
                        ++failures;
                }
                // A buffer that has played has passed the converter thread.
                for (int i = 0; i < kPerThread; ++i) {
                    std::atomic<int>& count = callbacks[t * kPerThread + i];
                    const int before = round * kBuffers;
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (count.load() <= before && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (count.load() <= before)
                        ++unserved;
                }
                // Immediate stops hand back what has not played; an enqueue
                // racing a stop is either taken (and handed back) or refused
                // as during a reset.
                for (int i = 0; i < kPerThread; ++i) {
                    if (AudioQueueStop(queues[i], true) != 0)
                        ++failures;
                }
                for (int i = 0; i < kPerThread; ++i) {
                    std::atomic<int>& count = callbacks[t * kPerThread + i];
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (count.load() < (round + 1) * kBuffers && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (count.load() != (round + 1) * kBuffers)
                        ++failures;
                }
            }
            for (AudioQueueRef q : queues)
                if (AudioQueueDispose(q, true) != 0)
                    ++failures;
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, unserved.load());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (AQConverterManager::ThreadRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(AQConverterManager::ThreadRunning());
    SimSetClockMode(SimClockMode::LockStep);
}

} // namespace
