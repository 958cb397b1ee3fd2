// Queues, their processing taps and their offline mixers disposed in the
// orders callers use: a tapped device queue disposed without haste, then its
// tap, at once or once the queue has gone; one tap disposed from two
// threads (and its queue from a third) while another reads its queue time;
// an offline mixer disposed before its queue, the queue disposed at once
// while its callbacks come back; and the library's threads after many
// tapped queues have gone. Run under ThreadSanitizer (label tsan) and
// AddressSanitizer these also check that nothing is used after it is freed.
#include "AQME/AQMEHarness.h"
#include "AudioQueue/AQConverterThread.h"
#include "CpuAffinity.h"
#include "QueueTestSupport.h"
#include "QueueThreads.h"

#include <Tonivex/AudioQueue.h>

#include <vantor/vantor.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const AudioTimeStamp kAtZero = [] {
    AudioTimeStamp t{};
    t.mFlags = kAudioTimeStampSampleTimeValid;
    return t;
}();

void IgnoreOutput(void*, AudioQueueRef, AudioQueueBufferRef) {}

// A tap that passes its source on and counts its calls.
void CountingTap(void* user, AudioQueueProcessingTapRef tap, UInt32 frames, AudioTimeStamp* time, UInt32* flags,
                 UInt32* outFrames, AudioBufferList* data)
{
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
    UInt32 got = 0;
    *outFrames = AudioQueueProcessingTapGetSourceAudio(tap, frames, time, flags, &got, data) == 0 ? got : 0;
}

// Steps the simulated device until done() holds or steps have passed.
bool StepUntil(const std::function<bool()>& done, int steps)
{
    for (int i = 0; i < steps && !done(); ++i) {
        if (!SimStep(1))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Every queue has gone: the converter thread, its last client gone, has
// left, the deletions on the task queues have run and the device's stream
// has stopped.
bool QueuesGone()
{
    if (!StepUntil([] { return !AQConverterManager::ThreadRunning(); }, 2000))
        return false;
    aqmetest::WhileStepping([] {
        vantor_test_drain();
        return 0;
    });
    return !SimHasRunningStream(0);
}

using queuetest::GrowTaskPools;
using queuetest::ProcessThreads;

// A stereo 48 kHz int16 queue on the default endpoint, with a post-effects
// tap, holding `periods` periods of audio and playing.
struct TappedDeviceQueue {
    AudioQueueRef mQueue = nullptr;
    AudioQueueProcessingTapRef mTap = nullptr;
    std::atomic<int> mTapCalls{0};

    explicit TappedDeviceQueue(int periods)
    {
        const AudioStreamBasicDescription format = queuetest::Int16(48000, 2);
        EXPECT_EQ(0, AudioQueueNewOutput(&format, IgnoreOutput, nullptr, nullptr, nullptr, 0, &mQueue));
        if (mQueue == nullptr)
            return;
        UInt32 maximum = 0;
        AudioStreamBasicDescription processing{};
        EXPECT_EQ(0, aqmetest::WhileStepping([&] {
                      return AudioQueueProcessingTapNew(mQueue, CountingTap, &mTapCalls,
                                                        kAudioQueueProcessingTap_PostEffects, &maximum, &processing,
                                                        &mTap);
                  }));
        std::vector<SInt16> input(size_t(periods) * 960 * 2);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = SInt16(1 + (i * 7919) % 30000);
        queuetest::EnqueueStereo16(mQueue, input, 960);
        // The start waits a number of the device's cycles for the tap's
        // worker to pull the queue: the device steps slowly meanwhile, so
        // that a loaded machine gives the worker time to run.
        auto started = std::async(std::launch::async, [&] { return AudioQueueStart(mQueue, nullptr); });
        while (started.wait_for(std::chrono::milliseconds(4)) != std::future_status::ready)
            SimStep(1);
        EXPECT_EQ(0, started.get());
    }
};

enum class TapDispose { AtOnce, AfterTheQueueHasGone };

class TappedQueueDisposedWithoutHaste : public ::testing::TestWithParam<TapDispose> {};

// AudioQueueDispose(queue, false) on a tapped device queue returns at once;
// the queue plays out what it holds through its tap and goes whole. Its tap
// disposed at once answers that the queue is going and is never called
// again; disposed once the queue has gone, its handle names nothing.
TEST_P(TappedQueueDisposedWithoutHaste, TheQueueGoesWithItsTapAndTheTapsDisposeAnswersAStatus)
{
    ASSERT_TRUE(SimReset());
    // Kept when the queue does not go: its tap may still count.
    auto owned = std::make_unique<TappedDeviceQueue>(25);
    TappedDeviceQueue& q = *owned;
    ASSERT_NE(nullptr, q.mTap);
    ASSERT_TRUE(SimWaitForRunningStream(0, 5000));
    ASSERT_TRUE(StepUntil([&] { return q.mTapCalls.load() > 0; }, 200));
    ASSERT_EQ(0, AudioQueueDispose(q.mQueue, false));
    const int callsAtDispose = q.mTapCalls.load();
    bool gone = false;
    if (GetParam() == TapDispose::AtOnce) {
        EXPECT_EQ(kAudioQueueErr_QueueInvalidated, AudioQueueProcessingTapDispose(q.mTap));
        const int callsAtTapDispose = q.mTapCalls.load();
        gone = QueuesGone();
        EXPECT_EQ(callsAtTapDispose, q.mTapCalls.load()) << "the tap was called after its dispose returned";
    } else {
        gone = QueuesGone();
        EXPECT_GT(q.mTapCalls.load(), callsAtDispose) << "the queue did not play out through its tap";
        EXPECT_EQ(-50, AudioQueueProcessingTapDispose(q.mTap));
    }
    EXPECT_TRUE(gone) << "the disposed queue is still there";
    EXPECT_EQ(-50, AudioQueueProcessingTapDispose(q.mTap));
    EXPECT_EQ(-50, AudioQueueDispose(q.mQueue, true));
    if (!gone)
        owned.release();
}

INSTANTIATE_TEST_SUITE_P(TapDisposed, TappedQueueDisposedWithoutHaste,
                         ::testing::Values(TapDispose::AtOnce, TapDispose::AfterTheQueueHasGone),
                         [](const ::testing::TestParamInfo<TapDispose>& info) {
                             return info.param == TapDispose::AtOnce ? std::string("AtOnce")
                                                                     : std::string("AfterTheQueueHasGone");
                         });

// Fifty tapped device queues torn down each way leave no thread behind: disposed at once after their tap, disposed at once with the tap
// left, disposed without haste with the tap left, disposed without haste
// and the tap right after.
struct TeardownWay {
    const char* mName;
    bool mTapFirst, mImmediate, mTapAfter;
};

const TeardownWay kTeardownWays[] = {{"tap, then the queue at once", true, true, false},
                                     {"the queue at once, tap left", false, true, false},
                                     {"the queue without haste, tap left", false, false, false},
                                     {"the queue without haste, then the tap", false, false, true}};

// The queue is kept: a tap left to its queue may be called (and count)
// until the queue has played out.
void PlayAndTearDown(const TeardownWay& way, std::vector<std::unique_ptr<TappedDeviceQueue>>& kept)
{
    // More than the deferred renderer takes ahead: some is left to play.
    kept.push_back(std::make_unique<TappedDeviceQueue>(10));
    TappedDeviceQueue& q = *kept.back();
    ASSERT_NE(nullptr, q.mTap);
    ASSERT_TRUE(SimStep(2));
    if (way.mTapFirst) {
        EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueProcessingTapDispose(q.mTap); }));
    }
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(q.mQueue, way.mImmediate); }));
    if (way.mTapAfter) {
        const OSStatus status = AudioQueueProcessingTapDispose(q.mTap);
        EXPECT_TRUE(status == kAudioQueueErr_QueueInvalidated || status == -50) << status;
    }
}

// Fifty tapped device queues torn down each way leave no thread behind:
// disposed at once after their tap, disposed at once with the tap left,
// disposed without haste with the tap left, disposed without haste and the
// tap right after.
TEST(QueueDisposeOrder, FiftyTappedQueuesLeaveNoThreadsBehindEachWay)
{
    ASSERT_TRUE(SimReset());
    // What lives on once made (the task queues' pools, the services the
    // first queue starts) is there before the count is taken.
    std::vector<std::unique_ptr<TappedDeviceQueue>> kept;
    for (const TeardownWay& way : kTeardownWays)
        PlayAndTearDown(way, kept);
    ASSERT_TRUE(QueuesGone());
    kept.clear();
    GrowTaskPools();
    const int before = ProcessThreads();
    ASSERT_GE(before, 0);
    for (const TeardownWay& way : kTeardownWays) {
        SCOPED_TRACE(way.mName);
        for (int i = 0; i < 50; ++i)
            PlayAndTearDown(way, kept);
        if (!QueuesGone()) {
            ADD_FAILURE() << "disposed queues are still there";
            // Their taps may still count.
            for (auto& q : kept)
                q.release();
            return;
        }
        kept.clear();
        std::string names;
        EXPECT_TRUE(queuetest::WaitUntil([&] { return ProcessThreads() <= before; }, 5000))
            << ProcessThreads(&names) << " threads," << names << "; " << before << " before";
        if (HasFailure())
            return;
    }
}

// An offline float queue with three buffers that its callback fills and
// enqueues again, and a post-effects tap that fetches its source.
struct OfflineTappedQueue {
    AudioQueueRef mQueue = nullptr;
    AudioQueueProcessingTapRef mTap = nullptr;
    std::atomic<int> mTapCalls{0};

    OfflineTappedQueue()
    {
        const AudioStreamBasicDescription format = queuetest::InterleavedPCM(48000, 2, 32, true);
        EXPECT_EQ(0, AudioQueueNewOutput(&format, Refill, nullptr, nullptr, nullptr, 0, &mQueue));
        if (mQueue == nullptr)
            return;
        EXPECT_EQ(0, AudioQueueSetOfflineRenderFormat(mQueue, &format, nullptr));
        for (int k = 0; k < 3; ++k) {
            AudioQueueBufferRef b = nullptr;
            EXPECT_EQ(0, AudioQueueAllocateBuffer(mQueue, 4096, &b));
            if (b != nullptr)
                Refill(nullptr, mQueue, b);
        }
        UInt32 maximum = 0;
        AudioStreamBasicDescription processing{};
        EXPECT_EQ(0, AudioQueueProcessingTapNew(mQueue, CountingTap, &mTapCalls, kAudioQueueProcessingTap_PostEffects,
                                                &maximum, &processing, &mTap));
        EXPECT_EQ(0, AudioQueueStart(mQueue, nullptr));
        AudioQueueBufferRef target = nullptr;
        EXPECT_EQ(0, AudioQueueAllocateBuffer(mQueue, 512 * 8, &target));
        for (int k = 0; k < 4 && target != nullptr; ++k) {
            AudioTimeStamp t = kAtZero;
            t.mSampleTime = 512.0 * k;
            EXPECT_EQ(0, AudioQueueOfflineRender(mQueue, &t, target, 512));
        }
    }

    static void Refill(void*, AudioQueueRef queue, AudioQueueBufferRef buffer)
    {
        auto* x = static_cast<float*>(buffer->mAudioData);
        for (UInt32 i = 0; i < buffer->mAudioDataBytesCapacity / 4; ++i)
            x[i] = 0.25f * float(i % 64) / 64.0f;
        buffer->mAudioDataByteSize = buffer->mAudioDataBytesCapacity;
        AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
    }
};

class TapDisposeRace : public ::testing::TestWithParam<bool> {};

// At one moment two threads dispose one tap (or one the tap and one its
// queue, at once or without haste) while another reads the tap's queue
// time in a loop: one tap dispose answers 0, a second answers a status,
// every read answers, and nothing is used after it has gone.
TEST_P(TapDisposeRace, TwoDisposersAndAReaderEndCleanly)
{
    const queuetest::Affinity affinity(GetParam());
    enum Rival { kTapAgain, kQueueAtOnce, kQueueWithoutHaste };
    for (Rival rival : {kTapAgain, kQueueAtOnce, kQueueWithoutHaste}) {
        SCOPED_TRACE(rival == kTapAgain ? "tap twice" : rival == kQueueAtOnce ? "queue at once" : "queue later");
        std::map<OSStatus, int> tapAnswers;
        for (int round = 0; round < 60; ++round) {
            OfflineTappedQueue q;
            ASSERT_NE(nullptr, q.mTap);
            std::atomic<bool> go{false}, done{false};
            std::atomic<int> badReads{0};
            OSStatus first = 1, second = 1;
            std::thread reader([&] {
                while (!go.load())
                    std::this_thread::yield();
                while (!done.load()) {
                    Float64 t = 0;
                    UInt32 n = 0;
                    const OSStatus s = AudioQueueProcessingTapGetQueueTime(q.mTap, &t, &n);
                    if (s != 0 && s != -50 && s != kAudioQueueErr_InvalidRunState &&
                        s != kAudioQueueErr_InvalidTapContext)
                        badReads.fetch_add(1);
                }
            });
            std::thread a([&] {
                while (!go.load())
                    std::this_thread::yield();
                first = AudioQueueProcessingTapDispose(q.mTap);
            });
            std::thread b([&] {
                while (!go.load())
                    std::this_thread::yield();
                second = rival == kTapAgain ? AudioQueueProcessingTapDispose(q.mTap)
                                            : AudioQueueDispose(q.mQueue, rival == kQueueAtOnce);
            });
            go.store(true);
            a.join();
            b.join();
            done.store(true);
            reader.join();
            EXPECT_EQ(0, badReads.load());
            if (rival == kTapAgain) {
                EXPECT_TRUE((first == 0 && second == -50) || (first == -50 && second == 0))
                    << first << " " << second;
                EXPECT_EQ(0, AudioQueueDispose(q.mQueue, true));
            } else {
                EXPECT_EQ(0, second);
                EXPECT_TRUE(first == 0 || first == -50 || first == kAudioQueueErr_QueueInvalidated) << first;
                ++tapAnswers[first];
            }
            Float64 t = 0;
            UInt32 n = 0;
            EXPECT_EQ(-50, AudioQueueProcessingTapGetQueueTime(q.mTap, &t, &n));
            EXPECT_EQ(-50, AudioQueueProcessingTapDispose(q.mTap));
            if (HasFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cpus, TapDisposeRace, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("PinnedToOneCpu") : std::string("AllCpus");
                         });

// An offline mixer and its queue, whose callback fills and enqueues its
// buffers again; a callback that finds the queue disposed counts as late.
struct MixedQueue {
    std::atomic<bool> mDisposed{false};
    std::atomic<int> mCalls{0}, mLate{0};
    std::atomic<bool> mSlowCallback{false}, mInSlowCallback{false};
    AQOfflineMixerRef mMixer = nullptr;
    AudioQueueRef mQueue = nullptr;

    MixedQueue()
    {
        const AudioStreamBasicDescription format = queuetest::InterleavedPCM(48000, 2, 32, true);
        EXPECT_EQ(0, AQOfflineMixerNew(&format, nullptr, 0, &mMixer));
        EXPECT_EQ(0, AudioQueueNewOutput(&format, Refill, this, nullptr, nullptr, 0, &mQueue));
        if (mMixer == nullptr || mQueue == nullptr)
            return;
        EXPECT_EQ(0, AQOfflineMixerConnectAudioQueue(mMixer, mQueue));
        for (int k = 0; k < 3; ++k) {
            AudioQueueBufferRef b = nullptr;
            EXPECT_EQ(0, AudioQueueAllocateBuffer(mQueue, 4096, &b));
            if (b != nullptr)
                Refill(this, mQueue, b);
        }
        mCalls.store(0);
        EXPECT_EQ(0, AudioQueueStart(mQueue, nullptr));
        std::vector<float> out(1024);
        for (int k = 0; k < 20; ++k) {
            AudioBufferList list{1, {{2, UInt32(out.size() * 4), out.data()}}};
            UInt32 produced = 0;
            Boolean end = 0;
            EXPECT_EQ(0, AQOfflineMixerRender(mMixer, 512, &produced, &list, nullptr, &end));
        }
    }

    static void Refill(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer)
    {
        auto* self = static_cast<MixedQueue*>(user);
        self->mCalls.fetch_add(1);
        if (self->mSlowCallback.load()) {
            // Still in the callback when the queue's dispose comes.
            self->mInSlowCallback.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        if (self->mDisposed.load())
            self->mLate.fetch_add(1);
        auto* x = static_cast<float*>(buffer->mAudioData);
        for (UInt32 i = 0; i < buffer->mAudioDataBytesCapacity / 4; ++i)
            x[i] = 0.125f;
        buffer->mAudioDataByteSize = buffer->mAudioDataBytesCapacity;
        AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
    }
};

// Once its offline mixer is gone, a started queue hands its buffers back
// through callbacks on its run loop; AudioQueueDispose(queue, true) made
// meanwhile returns only when no callback of the queue runs any more, and
// none runs afterwards: the buffers it frees are touched by nothing.
TEST(QueueDisposeOrder, AMixerDisposedBeforeItsQueueLeavesNoCallbackAfterTheQueuesDispose)
{
    int slowRounds = 0;
    for (int round = 0; round < 100; ++round) {
        auto q = std::make_unique<MixedQueue>(); // kept: a late callback would name it
        ASSERT_NE(nullptr, q->mQueue);
        // Every tenth round the dispose comes while a callback is running.
        const bool slow = round % 10 == 0;
        q->mSlowCallback.store(slow);
        EXPECT_EQ(0, AQOfflineMixerDispose(q->mMixer));
        if (slow && queuetest::WaitUntil([&] { return q->mInSlowCallback.load(); }, 2000))
            ++slowRounds;
        EXPECT_EQ(0, AudioQueueDispose(q->mQueue, true));
        q->mDisposed.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(slow ? 50 : 2));
        EXPECT_EQ(0, q->mLate.load()) << "round " << round;
        if (HasFailure()) {
            q.release(); // a later callback may still name it
            return;
        }
    }
    EXPECT_EQ(10, slowRounds) << "the queue's buffers did not come back once its mixer had gone";
}

} // namespace
