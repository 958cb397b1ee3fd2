// Audio queues under concurrent use through the exported functions: four
// threads enqueue, start, pause, stop and dispose eight queues while the
// simulated device runs on its own clock and the converter and client
// threads hand buffers back.
#include "AudioDevice/AudioDeviceSim.h"
#include "AudioQueue/AQConverterThread.h"
#include "QueueDeviceSupport.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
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

// A queue whose callback enqueues each buffer again, counting the buffers
// enqueued (by the test and by every accepted re-enqueue) and the callbacks
// received.
struct CountedQueue {
    AudioQueueRef mQueue = nullptr;
    AudioQueueBufferRef mBuffers[3] = {};
    std::atomic<int> mEnqueued{0};
    std::atomic<int> mCallbacks{0};
};

void CountingRefill(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    auto* c = static_cast<CountedQueue*>(user);
    c->mCallbacks.fetch_add(1);
    buffer->mAudioDataByteSize = buffer->mAudioDataBytesCapacity;
    if (AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr) == 0)
        c->mEnqueued.fetch_add(1);
}

// Enqueues the queue's three buffers and starts it.
bool StartCountedQueue(CountedQueue& c)
{
    for (AudioQueueBufferRef buffer : c.mBuffers) {
        buffer->mAudioDataByteSize = buffer->mAudioDataBytesCapacity;
        if (AudioQueueEnqueueBuffer(c.mQueue, buffer, 0, nullptr) != 0)
            return false;
        c.mEnqueued.fetch_add(1);
    }
    return AudioQueueStart(c.mQueue, nullptr) == 0;
}

// A stereo 48 kHz int16 queue with three buffers of 10 ms on the default
// device, its callbacks on its own thread.
bool MakeCountedQueue(CountedQueue& c)
{
    const AudioStreamBasicDescription format = queuetest::Int16(48000, 2);
    if (AudioQueueNewOutput(&format, CountingRefill, &c, nullptr, nullptr, 0, &c.mQueue) != 0)
        return false;
    for (AudioQueueBufferRef& buffer : c.mBuffers) {
        if (AudioQueueAllocateBuffer(c.mQueue, 480 * 4, &buffer) != 0)
            return false;
        std::memset(buffer->mAudioData, 0x21, 480 * 4);
    }
    return true;
}

// Immediate stops and immediate disposals of a playing queue while its
// callbacks enqueue the buffers again and eight other queues play on the
// same device: an enqueue racing the stop is either refused or taken and
// handed back by it, so when the stop returns every buffer enqueued has had
// exactly one callback (none is left in the stopped queue for the wait to
// time out on).
TEST(QueueThreads, ImmediateStopsWithOtherQueuesPlayingCallEveryEnqueuedBufferBackOnce)
{
    ASSERT_TRUE(SimReset());
    SimSetClockMode(SimClockMode::FreeRunPaced);
    std::vector<std::unique_ptr<CountedQueue>> others;
    for (int i = 0; i < 8; ++i) {
        others.push_back(std::make_unique<CountedQueue>());
        ASSERT_TRUE(MakeCountedQueue(*others.back()) && StartCountedQueue(*others.back()));
    }
    for (const bool dispose : {false, true}) {
        SCOPED_TRACE(dispose ? "AudioQueueDispose(immediate)" : "AudioQueueStop(immediate)");
        std::atomic<int> failures{0};
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Stops reuse one queue; disposals make one for each run.
                std::unique_ptr<CountedQueue> kept;
                for (int i = 0; i < 30 && mismatches.load() == 0; ++i) {
                    if (!kept && !MakeCountedQueue(*(kept = std::make_unique<CountedQueue>()))) {
                        ++failures;
                        break;
                    }
                    CountedQueue& c = *kept;
                    if (!StartCountedQueue(c)) {
                        ++failures;
                        break;
                    }
                    // The stop comes while a callback runs, at a moment
                    // swept across its re-enqueue.
                    std::this_thread::sleep_for(std::chrono::milliseconds(3 + (7 * i + 11 * t) % 13));
                    const int seen = c.mCallbacks.load();
                    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                    while (c.mCallbacks.load() == seen && std::chrono::steady_clock::now() < until)
                        std::this_thread::yield();
                    const auto at = std::chrono::steady_clock::now() + std::chrono::microseconds((13 * i + 5 * t) % 40);
                    while (std::chrono::steady_clock::now() < at) {
                    }
                    const OSStatus s = dispose ? AudioQueueDispose(c.mQueue, true) : AudioQueueStop(c.mQueue, true);
                    if (s != 0)
                        ++failures;
                    if (c.mCallbacks.load() != c.mEnqueued.load()) {
                        ADD_FAILURE() << "run " << i << " of thread " << t << ": " << c.mEnqueued.load()
                                      << " buffers enqueued, " << c.mCallbacks.load() << " callbacks";
                        ++mismatches;
                    }
                    if (dispose)
                        kept.reset();
                }
                if (kept && !dispose)
                    AudioQueueDispose(kept->mQueue, true);
            });
        for (auto& th : threads)
            th.join();
        EXPECT_EQ(0, failures.load());
        EXPECT_EQ(0, mismatches.load());
    }
    for (auto& c : others) {
        EXPECT_EQ(0, AudioQueueDispose(c->mQueue, true));
        EXPECT_EQ(c->mCallbacks.load(), c->mEnqueued.load());
    }
    SimSetClockMode(SimClockMode::LockStep);
}

} // namespace
