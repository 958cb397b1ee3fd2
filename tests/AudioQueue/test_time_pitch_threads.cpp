// Time-pitch processing under concurrent use: callers change the rate (now
// and at sample times ahead) and replace the rate observer of a queue
// playing on the simulated device while its render thread applies the
// rates and posts observer messages; queues with observers are disposed
// while their messages are still in flight.
#include "AudioDevice/AudioDeviceSim.h"
#include "QueueDeviceSupport.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

void Refill(void*, AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    buffer->mAudioDataByteSize = buffer->mAudioDataBytesCapacity;
    AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
}

void CountRate(void* context, const AudioTimeStamp*, Float32)
{
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

// A 48 kHz stereo 16-bit queue with its varispeed unit on, buffers of the
// byte value enqueued, and (with a counter) a rate observer counting into
// it. Null when any step failed.
AudioQueueRef NewVarispeedQueue(int buffers, UInt32 frames, int value, std::atomic<int>* counter)
{
    const AudioStreamBasicDescription format = queuetest::Int16(48000, 2);
    AudioQueueRef queue = nullptr;
    if (AudioQueueNewOutput(&format, Refill, nullptr, nullptr, nullptr, 0, &queue) != 0)
        return nullptr;
    const UInt32 on = 1, varispeed = 'vspd';
    bool ok = AudioQueueSetProperty(queue, 'qtpa', &varispeed, 4) == 0 &&
              AudioQueueSetProperty(queue, 'q_tp', &on, 4) == 0;
    if (ok && counter != nullptr) {
        struct {
            void (*mProc)(void*, const AudioTimeStamp*, Float32);
            void* mContext;
        } observer{CountRate, counter};
        ok = AudioQueueSetProperty(queue, 'qrco', &observer, sizeof observer) == 0;
    }
    for (int b = 0; ok && b < buffers; ++b) {
        AudioQueueBufferRef buffer = nullptr;
        ok = AudioQueueAllocateBuffer(queue, frames * 4, &buffer) == 0;
        if (ok) {
            std::memset(buffer->mAudioData, value, frames * 4);
            buffer->mAudioDataByteSize = frames * 4;
            ok = AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr) == 0;
        }
    }
    if (!ok) {
        AudioQueueDispose(queue, true);
        return nullptr;
    }
    return queue;
}

TEST(TimePitchThreads, RatesAndObserversFromCallersWhileTheDeviceRenders)
{
    ASSERT_TRUE(SimReset());
    SimSetClockMode(SimClockMode::FreeRunPaced);
    AudioQueueRef queue = NewVarispeedQueue(4, 2048, 0x21, nullptr);
    ASSERT_NE(nullptr, queue);
    ASSERT_EQ(0, AudioQueueStart(queue, nullptr));

    std::atomic<int> failures{0};
    std::atomic<int> heard[2] = {{0}, {0}};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const Float32 rate = (i + t) % 2 == 0 ? 1.5f : 0.75f;
                if (AudioQueueSetParameter(queue, kAudioQueueParam_PlayRate, rate) != 0)
                    ++failures;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            struct {
                void (*mProc)(void*, const AudioTimeStamp*, Float32);
                void* mContext;
            } observer{CountRate, &heard[i % 2]};
            if (AudioQueueSetProperty(queue, 'qrco', &observer, sizeof observer) != 0)
                ++failures;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    threads.emplace_back([&] {
        // Changes scheduled a little ahead of the queue's time go through
        // the rate schedule that the render thread consumes.
        for (int i = 0; i < 100; ++i) {
            AudioTimeStamp now{};
            if (AudioQueueGetCurrentTime(queue, nullptr, &now, nullptr) == 0 &&
                (now.mFlags & kAudioTimeStampSampleTimeValid) != 0) {
                AudioTimeStamp at{};
                at.mSampleTime = now.mSampleTime + 480;
                at.mFlags = kAudioTimeStampSampleTimeValid;
                const AudioQueueParameterID id = kAudioQueueParam_PlayRate;
                const AudioQueueParameterValue value = i % 2 == 0 ? 1.25f : 0.8f;
                if (AudioQueueScheduleParameters(queue, &at, 1, &id, &value) != 0)
                    ++failures;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(400));
        }
    });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    // The render thread applied rates and told the observers of them.
    for (int i = 0; i < 500 && heard[0].load() + heard[1].load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GT(heard[0].load() + heard[1].load(), 0);
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SimSetClockMode(SimClockMode::LockStep);
}

TEST(TimePitchThreads, QueuesWithObserversGoWhileTheirMessagesAreInFlight)
{
    ASSERT_TRUE(SimReset());
    SimSetClockMode(SimClockMode::FreeRunPaced);
    int told = 0;
    for (int round = 0; round < 6; ++round) {
        // The observer's context lives only as long as the queue.
        auto* heard = new std::atomic<int>(0);
        AudioQueueRef queue = NewVarispeedQueue(3, 1024, 0x11, heard);
        ASSERT_NE(nullptr, queue);
        ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
        std::atomic<bool> stop{false};
        std::thread changer([&] {
            for (int i = 0; !stop.load(); ++i) {
                AudioQueueSetParameter(queue, kAudioQueueParam_PlayRate, i % 2 == 0 ? 1.5f : 0.75f);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        // Let some rate changes reach the render thread, then dispose with
        // messages posted and not yet delivered.
        for (int i = 0; i < 200 && heard->load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop.store(true);
        changer.join();
        EXPECT_EQ(0, AudioQueueDispose(queue, true));
        // Nothing is told to an observer once its queue is gone.
        const int after = heard->load();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(after, heard->load());
        told += after;
        delete heard;
    }
    EXPECT_GT(told, 0);
    SimSetClockMode(SimClockMode::LockStep);
}

// The varispeed unit's bypass turned on and off from two callers while the
// device renders the queue at 1.5 (the sanitizer builds check the flag's
// hand-over to the render thread); every call succeeds and the queue plays
// on throughout.
TEST(TimePitchThreads, BypassToggledFromCallersWhileTheDeviceRenders)
{
    ASSERT_TRUE(SimReset());
    SimSetClockMode(SimClockMode::FreeRunPaced);
    AudioQueueRef queue = NewVarispeedQueue(4, 2048, 0x21, nullptr);
    ASSERT_NE(nullptr, queue);
    ASSERT_EQ(0, AudioQueueSetParameter(queue, kAudioQueueParam_PlayRate, 1.5f));
    ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
    auto queueTime = [&] {
        AudioTimeStamp now{};
        return AudioQueueGetCurrentTime(queue, nullptr, &now, nullptr) == 0 &&
                       (now.mFlags & kAudioTimeStampSampleTimeValid) != 0
                   ? now.mSampleTime
                   : -1.0;
    };
    for (int i = 0; i < 500 && queueTime() <= 0.0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const Float64 before = queueTime();
    ASSERT_GT(before, 0.0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const UInt32 bypass = UInt32((i + t) % 2);
                if (AudioQueueSetProperty(queue, kAudioQueueProperty_TimePitchBypass, &bypass, sizeof bypass) != 0)
                    ++failures;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_GT(queueTime(), before);
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SimSetClockMode(SimClockMode::LockStep);
}

} // namespace
