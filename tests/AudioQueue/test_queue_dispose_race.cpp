// Exported queue and offline-mixer calls from several threads while another
// thread disposes the same object: every call either works on an object
// that lives until it returns, or answers that the object is gone. Run
// under ThreadSanitizer (label tsan) these also check that nothing is
// shared without order; each case runs once on all CPUs and once with the
// process pinned to one CPU, where a disposal lands in the middle of a call
// most often.
#include "CpuAffinity.h"
#include "QueueTestSupport.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kRounds = 100;

const AudioTimeStamp kAtZero = [] {
    AudioTimeStamp t{};
    t.mFlags = kAudioTimeStampSampleTimeValid;
    return t;
}();

// The answers a call may give once its object is being disposed or gone.
bool GoneOrFine(OSStatus status)
{
    return status == 0 || status == -50 || status == kAudioQueueErr_QueueInvalidated ||
           status == kAudioQueueErr_EnqueueDuringReset || status == kAudioQueueErr_BufferInQueue ||
           status == kAudioQueueErr_BufferEnqueuedTwice || status == kAudioQueueErr_DisposalPending;
}

// What the calls racing a dispose answered: the last answer GoneOrFine
// refused (0 when none), and how many calls made after the dispose answered 0.
struct RaceAnswers {
    OSStatus mBadStatus;
    int mLateSuccesses;
};

// Makes call(i), i = 0, 1, ..., on a thread of its own; once the first has
// answered, waits delayMicros and runs dispose here. The calls go on until
// one that began after the dispose has answered.
template <typename Call, typename Dispose>
RaceAnswers RaceCallsWithDispose(Call call, Dispose dispose, int delayMicros)
{
    std::atomic<bool> started{false}, disposed{false};
    std::atomic<int> badStatus{0}, lateSuccess{0};
    std::thread caller([&] {
        for (int i = 0;; ++i) {
            const bool after = disposed.load();
            const OSStatus status = call(i);
            started.store(true);
            if (!GoneOrFine(status))
                badStatus.store(status);
            if (after) {
                if (status == 0)
                    lateSuccess.fetch_add(1);
                break;
            }
        }
    });
    while (!started.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
    dispose();
    disposed.store(true);
    caller.join();
    return {badStatus.load(), lateSuccess.load()};
}

using queuetest::Affinity;

// An offline int16 stereo 48 kHz queue with three buffers that its callback
// enqueues again, started and rendering into `target`.
struct OfflineQueue {
    AudioQueueRef mQueue = nullptr;
    AudioQueueBufferRef mTarget = nullptr;

    static void Refill(void*, AudioQueueRef queue, AudioQueueBufferRef buffer)
    {
        buffer->mAudioDataByteSize = buffer->mAudioDataBytesCapacity;
        const OSStatus status = AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
        EXPECT_TRUE(GoneOrFine(status)) << status;
    }

    explicit OfflineQueue(AudioQueueOutputCallback callback = Refill)
    {
        const AudioStreamBasicDescription format = queuetest::Int16(48000, 2);
        EXPECT_EQ(0, AudioQueueNewOutput(&format, callback, nullptr, nullptr, nullptr, 0, &mQueue));
        if (mQueue == nullptr)
            return;
        const AudioStreamBasicDescription out = queuetest::InterleavedPCM(48000, 2, 32, true);
        EXPECT_EQ(0, AudioQueueSetOfflineRenderFormat(mQueue, &out, nullptr));
        for (int k = 0; k < 3; ++k) {
            AudioQueueBufferRef b = nullptr;
            EXPECT_EQ(0, AudioQueueAllocateBuffer(mQueue, 4096, &b));
            if (b == nullptr)
                continue;
            for (UInt32 i = 0; i < 2048; ++i)
                static_cast<SInt16*>(b->mAudioData)[i] = SInt16(i * 13 + k);
            b->mAudioDataByteSize = 4096;
            EXPECT_EQ(0, AudioQueueEnqueueBuffer(mQueue, b, 0, nullptr));
        }
        EXPECT_EQ(0, AudioQueueAllocateBuffer(mQueue, 512 * 8, &mTarget));
        if (mTarget != nullptr)
            mTarget->mAudioDataByteSize = 1024;
        EXPECT_EQ(0, AudioQueueStart(mQueue, nullptr));
    }

    // Renders 512 frames at `sampleTime`.
    OSStatus Render(Float64 sampleTime) const
    {
        AudioTimeStamp t = kAtZero;
        t.mSampleTime = sampleTime;
        return AudioQueueOfflineRender(mQueue, &t, mTarget, 512);
    }
};

// The calls that race a dispose, each run in a loop on its own thread
// until the queue is gone.
using QueueCallLoop = std::function<OSStatus(OfflineQueue&, int)>;

struct RaceCase {
    const char* mName;
    QueueCallLoop mCall;
};

const RaceCase kQueueRaces[] = {
    {"render", [](OfflineQueue& q, int i) { return q.Render(Float64(i) * 512); }},
    {"enqueue",
     [](OfflineQueue& q, int) {
         // The target (filled before the race: once the queue is gone the
         // record is too) is taken once, then refused as enqueued twice.
         return AudioQueueEnqueueBuffer(q.mQueue, q.mTarget, 0, nullptr);
     }},
    {"properties",
     [](OfflineQueue& q, int) {
         UInt32 running = 0, size = sizeof(running);
         const OSStatus status = AudioQueueGetProperty(q.mQueue, kAudioQueueProperty_IsRunning, &running, &size);
         if (status != 0)
             return status;
         UInt32 on = 1;
         return AudioQueueSetProperty(q.mQueue, kAudioQueueProperty_EnableLevelMetering, &on, sizeof(on));
     }},
    {"parameters",
     [](OfflineQueue& q, int i) {
         const OSStatus status = AudioQueueSetParameter(q.mQueue, kAudioQueueParam_Volume, (i % 10) / 10.0f);
         if (status != 0)
             return status;
         AudioQueueParameterValue v = 0;
         return AudioQueueGetParameter(q.mQueue, kAudioQueueParam_Volume, &v);
     }},
};

class QueueDisposeRace : public ::testing::TestWithParam<bool> {};

// One thread calls in a loop while the main thread disposes the queue 2-8
// ms after the first call; after the dispose every call answers that the
// queue is gone.
TEST_P(QueueDisposeRace, CallsRacingADisposeOfTheSameQueueEndCleanly)
{
    const Affinity affinity(GetParam());
    std::mt19937 random(86);
    std::uniform_int_distribution<int> delayMicros(2000, 8000);
    for (const RaceCase& race : kQueueRaces) {
        SCOPED_TRACE(race.mName);
        for (int round = 0; round < kRounds / 4; ++round) {
            OfflineQueue q;
            ASSERT_NE(nullptr, q.mQueue);
            OSStatus disposeStatus = 0;
            const RaceAnswers answers = RaceCallsWithDispose(
                [&](int i) { return race.mCall(q, i); },
                [&] { disposeStatus = AudioQueueDispose(q.mQueue, round % 2 == 0); }, delayMicros(random));
            EXPECT_TRUE(disposeStatus == 0 || disposeStatus == kAudioQueueErr_QueueInvalidated) << disposeStatus;
            EXPECT_EQ(0, answers.mBadStatus);
            EXPECT_EQ(0, answers.mLateSuccesses) << "a call on a disposed queue answered 0";
            EXPECT_EQ(-50, AudioQueueDispose(q.mQueue, true));
            if (HasFailure())
                return;
        }
    }
}

// Eight threads each make, render and dispose offline queues and offline
// mixers of their own, while every queue's callback enqueues again; the
// library's shared state (the host-time base, the registries, the mix
// engines' services) is used from all of them at once.
TEST_P(QueueDisposeRace, EightThreadsMakingRenderingAndDisposingOfflineQueuesAndMixers)
{
    const Affinity affinity(GetParam());
    std::atomic<int> failures{0};
    auto worker = [&](int t) {
        for (int round = 0; round < kRounds / 10; ++round) {
            if (t % 2 == 0) {
                OfflineQueue q;
                for (int i = 0; i < 4; ++i)
                    if (q.Render(Float64(i) * 512) != 0)
                        failures.fetch_add(1);
                if (AudioQueueDispose(q.mQueue, round % 2 == 0) != 0)
                    failures.fetch_add(1);
                continue;
            }
            const AudioStreamBasicDescription format = queuetest::InterleavedPCM(48000, 2, 32, true);
            AQOfflineMixerRef mixer = nullptr;
            if (AQOfflineMixerNew(&format, nullptr, 0, &mixer) != 0) {
                failures.fetch_add(1);
                continue;
            }
            OfflineQueue q;
            if (AQOfflineMixerConnectAudioQueue(mixer, q.mQueue) != 0)
                failures.fetch_add(1);
            std::vector<Float32> out(512 * 2);
            AudioBufferList list{1, {{2, UInt32(out.size() * 4), out.data()}}};
            UInt32 produced = 0;
            Boolean end = 0;
            for (int i = 0; i < 2; ++i) {
                list.mBuffers[0].mDataByteSize = UInt32(out.size() * 4);
                if (!GoneOrFine(AQOfflineMixerRender(mixer, 512, &produced, &list, nullptr, &end)))
                    failures.fetch_add(1);
            }
            if (AudioQueueDispose(q.mQueue, true) != 0 || AQOfflineMixerDispose(mixer) != 0)
                failures.fetch_add(1);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(worker, t);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
}

// A mixer render (and property calls) racing the mixer's dispose: the
// render in flight finishes on a mixer that lives; the calls after it
// answer -50.
TEST_P(QueueDisposeRace, MixerCallsRacingTheMixersDisposeEndCleanly)
{
    const Affinity affinity(GetParam());
    std::mt19937 random(87);
    std::uniform_int_distribution<int> delayMicros(2000, 8000);
    const AudioStreamBasicDescription format = queuetest::InterleavedPCM(48000, 2, 32, true);
    for (int round = 0; round < kRounds / 4; ++round) {
        AQOfflineMixerRef mixer = nullptr;
        ASSERT_EQ(0, AQOfflineMixerNew(&format, nullptr, 0, &mixer));
        OfflineQueue q;
        ASSERT_EQ(0, AQOfflineMixerConnectAudioQueue(mixer, q.mQueue));
        std::vector<Float32> out(512 * 2);
        const RaceAnswers answers = RaceCallsWithDispose(
            [&](int i) {
                AudioBufferList list{1, {{2, UInt32(out.size() * 4), out.data()}}};
                UInt32 produced = 0;
                Boolean end = 0;
                OSStatus status = AQOfflineMixerRender(mixer, 512, &produced, &list, nullptr, &end);
                if (status == 0 && i % 3 == 0) {
                    SInt64 cursor = 0;
                    UInt32 size = sizeof(cursor);
                    status = AQOfflineMixerGetProperty(mixer, TVX_FOURCC('q', 'o', 's', 't'), &cursor, &size);
                }
                return status;
            },
            [&] { EXPECT_EQ(0, AQOfflineMixerDispose(mixer) == 0 ? 0 : 1); }, delayMicros(random));
        EXPECT_EQ(0, answers.mBadStatus);
        EXPECT_EQ(0, answers.mLateSuccesses) << "a call on a disposed mixer answered 0";
        EXPECT_EQ(-50, AQOfflineMixerDispose(mixer));
        EXPECT_EQ(0, AudioQueueDispose(q.mQueue, true));
        if (HasFailure())
            return;
    }
}

// An offline mixer of four queues disposed on one thread while four others
// dispose its queues at the same moment: each dispose answers 0 and
// nothing is used after it is gone.
TEST_P(QueueDisposeRace, AMixerDisposedWhileOtherThreadsDisposeItsQueues)
{
    const Affinity affinity(GetParam());
    const AudioStreamBasicDescription format = queuetest::InterleavedPCM(48000, 2, 32, true);
    for (int round = 0; round < kRounds; ++round) {
        AQOfflineMixerRef mixer = nullptr;
        ASSERT_EQ(0, AQOfflineMixerNew(&format, nullptr, 0, &mixer));
        AudioQueueRef queues[4] = {};
        for (AudioQueueRef& q : queues) {
            ASSERT_EQ(0, AudioQueueNewOutput(&format, OfflineQueue::Refill, nullptr, nullptr, nullptr, 0, &q));
            ASSERT_EQ(0, AQOfflineMixerConnectAudioQueue(mixer, q));
        }
        std::atomic<bool> go{false};
        OSStatus statuses[4] = {-1, -1, -1, -1};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                while (!go.load())
                    std::this_thread::yield();
                statuses[i] = AudioQueueDispose(queues[i], (round + i) % 2 == 0);
            });
        go.store(true);
        EXPECT_EQ(0, AQOfflineMixerDispose(mixer));
        for (std::thread& t : threads)
            t.join();
        for (OSStatus status : statuses)
            EXPECT_EQ(0, status);
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Cpus, QueueDisposeRace, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("PinnedToOneCpu") : std::string("AllCpus");
                         });

} // namespace
