// The public API from many threads at once: threads that create, configure,
// render and dispose units, offline queues and offline mixers of several
// queues, while helper threads add and remove property listeners and render
// notifications on the objects being rendered; device queues made, started
// and disposed by many threads, theirs and others', while the dynamics mode
// changes and offline mixers go with their queues. Run under ThreadSanitizer
// (label tsan) nothing may be shared without order; under the asan preset
// nothing may leak. A watchdog ends the process when the threads stop
// making progress (a deadlock), naming the work that hung.
#include "CpuAffinity.h"
#include "QueueTestSupport.h"
#if !defined(_WIN32)
#include "AudioDevice/AudioDeviceSim.h"
#endif

#include "AudioUnits/Base/UnitTable.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The answers a queue call may give while another thread's calls on the
// same queue are in flight.
bool QueueStatusFine(OSStatus status)
{
    return status == 0 || status == kAudioQueueErr_EnqueueDuringReset || status == kAudioQueueErr_BufferInQueue ||
           status == kAudioQueueErr_BufferEnqueuedTwice;
}

// Ends the process when `Beat` has not been called for `limit`: a test that
// deadlocks reports where instead of hanging the suite.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : mLimit(limit), mThread([this] { Watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
        }
        mWake.notify_all();
        mThread.join();
    }
    void Beat(const char* what)
    {
        mLast.store(what);
        mBeats.fetch_add(1, std::memory_order_relaxed);
    }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        unsigned long seen = mBeats.load();
        auto quietSince = std::chrono::steady_clock::now();
        while (!mDone) {
            mWake.wait_for(lock, 250ms);
            const unsigned long now = mBeats.load();
            if (now != seen) {
                seen = now;
                quietSince = std::chrono::steady_clock::now();
            } else if (!mDone && std::chrono::steady_clock::now() - quietSince > mLimit) {
                std::fprintf(stderr, "watchdog: no progress for %lld s (last: %s); deadlock\n",
                             static_cast<long long>(mLimit.count()), mLast.load());
                std::abort();
            }
        }
    }

    std::chrono::seconds mLimit;
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mDone = false;
    std::atomic<unsigned long> mBeats{0};
    std::atomic<const char*> mLast{"start"};
    std::thread mThread;
};

// Counts a failed call and names it on stderr.
void Failed(std::atomic<int>& failures, const char* call, OSStatus status)
{
    failures.fetch_add(1);
    std::fprintf(stderr, "%s answered %d\n", call, int(status));
}

#define EXPECT_CALL_OK(failures, call)                                                                          \
    do {                                                                                                       \
        const OSStatus status_ = (call);                                                                       \
        if (status_ != 0)                                                                                      \
            Failed(failures, #call, status_);                                                                  \
    } while (0)

std::atomic<int> gNotifications{0};
std::atomic<int> gUnitListenerCalls{0};
std::atomic<int> gQueueListenerCalls{0};

OSStatus CountNotify(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*)
{
    gNotifications.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void CountUnitProperty(void*, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement)
{
    gUnitListenerCalls.fetch_add(1, std::memory_order_relaxed);
}

void CountQueueProperty(void*, AudioQueueRef, AudioQueuePropertyID)
{
    gQueueListenerCalls.fetch_add(1, std::memory_order_relaxed);
}

// The effect units the registry holds (the units that render from an input
// callback alone).
std::vector<unittable::UnitKind> EffectUnits()
{
    std::vector<unittable::UnitKind> out;
    for (const unittable::UnitKind& k : unittable::AllUnits())
        if (k.mType == TVX_FOURCC('a', 'u', 'f', 'x'))
            out.push_back(k);
    return out;
}

// One unit's life: open, configure, initialise, then render slices while a
// second thread adds and removes render notifications and property
// listeners and sets parameters, the property the listeners hear flipping
// between renders; dispose. Answers the
// number of failed calls.
int UnitRound(const unittable::UnitKind& kind, int round, Watchdog& dog)
{
    AudioUnit unit = unittable::Open(kind);
    if (unit == nullptr)
        return 1;
    std::atomic<int> failures{0};
    if (unittable::Prepare(unit, 512) != 0) {
        AudioComponentInstanceDispose(unit);
        return 1;
    }
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        int i = 0;
        while (!stop.load()) {
            void* tag = reinterpret_cast<void*>(uintptr_t(1 + i % 3));
            EXPECT_CALL_OK(failures, AudioUnitAddRenderNotify(unit, CountNotify, tag));
            AudioUnitAddPropertyListener(unit, kAudioUnitProperty_BypassEffect, CountUnitProperty, tag);
            AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, AudioUnitParameterValue(i % 7), 0);
            EXPECT_CALL_OK(failures, AudioUnitRemoveRenderNotify(unit, CountNotify, tag));
            AudioUnitRemovePropertyListenerWithUserData(unit, kAudioUnitProperty_BypassEffect, CountUnitProperty,
                                                        tag);
            ++i;
            std::this_thread::yield();
        }
    });
    unittable::Output out(unittable::OutputFormat(unit), 512);
    for (int slice = 0; slice < 24; ++slice) {
        // The property the listeners hear flips between renders: leaving
        // bypass clears the kernels' state, which a unit does not guard
        // against a render in progress on another thread.
        const UInt32 bypass = UInt32(slice & 1);
        AudioUnitSetProperty(unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &bypass,
                             sizeof bypass);
        out.Reset();
        EXPECT_CALL_OK(failures,
                       unittable::Render(unit, out.list(), 256 + UInt32((slice * 37 + round) % 257), Float64(slice) * 512));
        dog.Beat("unit render");
    }
    stop.store(true);
    changer.join();
    EXPECT_CALL_OK(failures, AudioComponentInstanceDispose(unit));
    return failures;
}

// An offline int16 stereo 48 kHz output queue whose callback enqueues its
// buffers again, started.
struct StressQueue {
    AudioQueueRef mQueue = nullptr;

    static void Refill(void*, AudioQueueRef queue, AudioQueueBufferRef buffer)
    {
        buffer->mAudioDataByteSize = buffer->mAudioDataBytesCapacity;
        AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
    }

    explicit StressQueue(UInt32 frequencyStep)
    {
        const AudioStreamBasicDescription format = queuetest::Int16(48000, 2);
        if (AudioQueueNewOutput(&format, Refill, nullptr, nullptr, nullptr, 0, &mQueue) != 0)
            return;
        for (int k = 0; k < 3; ++k) {
            AudioQueueBufferRef b = nullptr;
            if (AudioQueueAllocateBuffer(mQueue, 2048, &b) != 0)
                continue;
            for (UInt32 i = 0; i < 1024; ++i)
                static_cast<SInt16*>(b->mAudioData)[i] = SInt16(i * frequencyStep + UInt32(k));
            b->mAudioDataByteSize = 2048;
            AudioQueueEnqueueBuffer(mQueue, b, 0, nullptr);
        }
    }
    ~StressQueue()
    {
        if (mQueue != nullptr)
            AudioQueueDispose(mQueue, true);
    }
};

// An offline queue rendered on its own while a second thread adds and
// removes property listeners and sets its volume.
int QueueRound(int round, Watchdog& dog)
{
    StressQueue q(UInt32(7 + round % 5));
    if (q.mQueue == nullptr)
        return 1;
    std::atomic<int> failures{0};
    const AudioStreamBasicDescription out = queuetest::InterleavedPCM(48000, 2, 32, true);
    if (AudioQueueSetOfflineRenderFormat(q.mQueue, &out, nullptr) != 0)
        return 1;
    AudioQueueBufferRef target = nullptr;
    if (AudioQueueAllocateBuffer(q.mQueue, 512 * 8, &target) != 0 || AudioQueueStart(q.mQueue, nullptr) != 0)
        return 1;
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        int i = 0;
        while (!stop.load()) {
            void* tag = reinterpret_cast<void*>(uintptr_t(1 + i % 3));
            EXPECT_CALL_OK(failures,
                           AudioQueueAddPropertyListener(q.mQueue, kAudioQueueProperty_IsRunning, CountQueueProperty, tag));
            AudioQueueSetParameter(q.mQueue, kAudioQueueParam_Volume, AudioQueueParameterValue(i % 10) / 10.0f);
            UInt32 on = UInt32(i & 1);
            AudioQueueSetProperty(q.mQueue, kAudioQueueProperty_EnableLevelMetering, &on, sizeof on);
            EXPECT_CALL_OK(failures, AudioQueueRemovePropertyListener(q.mQueue, kAudioQueueProperty_IsRunning,
                                                                      CountQueueProperty, tag));
            ++i;
            std::this_thread::yield();
        }
    });
    for (int slice = 0; slice < 16; ++slice) {
        AudioTimeStamp t{};
        t.mFlags = kAudioTimeStampSampleTimeValid;
        t.mSampleTime = Float64(slice) * 512;
        target->mAudioDataByteSize = 0;
        const OSStatus status = AudioQueueOfflineRender(q.mQueue, &t, target, 512);
        if (!QueueStatusFine(status))
            Failed(failures, "AudioQueueOfflineRender", status);
        dog.Beat("queue render");
    }
    stop.store(true);
    changer.join();
    AudioQueueStop(q.mQueue, true);
    return failures;
}

// An offline mixer of four started queues, rendered while a second thread
// disconnects and connects the fourth again and reads the mixer's cursor.
int MixerRound(int round, Watchdog& dog)
{
    const AudioStreamBasicDescription format = queuetest::InterleavedPCM(48000, 2, 32, true);
    AQOfflineMixerRef mixer = nullptr;
    if (AQOfflineMixerNew(&format, nullptr, 0, &mixer) != 0)
        return 1;
    std::atomic<int> failures{0};
    {
        StressQueue a(5), b(9), c(13), extra(17);
        for (StressQueue* q : {&a, &b, &c}) {
            EXPECT_CALL_OK(failures, AQOfflineMixerConnectAudioQueue(mixer, q->mQueue));
            EXPECT_CALL_OK(failures, AudioQueueStart(q->mQueue, nullptr));
        }
        EXPECT_CALL_OK(failures, AQOfflineMixerConnectAudioQueue(mixer, extra.mQueue));
        EXPECT_CALL_OK(failures, AudioQueueStart(extra.mQueue, nullptr));
        std::atomic<bool> stop{false};
        std::thread changer([&] {
            while (!stop.load()) {
                EXPECT_CALL_OK(failures, AQOfflineMixerDisconnectAudioQueue(mixer, extra.mQueue));
                SInt64 cursor = 0;
                UInt32 size = sizeof cursor;
                EXPECT_CALL_OK(failures, AQOfflineMixerGetProperty(mixer, kAQOfflineMixerProperty_CurrentSampleTime,
                                                                   &cursor, &size));
                EXPECT_CALL_OK(failures, AQOfflineMixerConnectAudioQueue(mixer, extra.mQueue));
                std::this_thread::yield();
            }
        });
        std::vector<Float32> samples(512 * 2);
        for (int slice = 0; slice < 12; ++slice) {
            AudioBufferList list{1, {{2, UInt32(samples.size() * 4), samples.data()}}};
            UInt32 produced = 0;
            Boolean end = 0;
            const UInt32 frames = 128 + UInt32((slice * 53 + round) % 385);
            EXPECT_CALL_OK(failures, AQOfflineMixerRender(mixer, frames, &produced, &list, nullptr, &end));
            dog.Beat("mixer render");
        }
        stop.store(true);
        changer.join();
        for (StressQueue* q : {&a, &b, &c, &extra})
            EXPECT_CALL_OK(failures, AQOfflineMixerDisconnectAudioQueue(mixer, q->mQueue));
    }
    EXPECT_CALL_OK(failures, AQOfflineMixerDispose(mixer));
    return failures;
}

// Ten threads for about a second each: four making units of every effect
// kind, three making queues, three making mixers; each object has its own
// changer thread.
TEST(PublicApiThreadStress, UnitsQueuesAndMixersMadeRenderedAndDisposedAtOnce)
{
    const std::vector<unittable::UnitKind> units = EffectUnits();
    ASSERT_FALSE(units.empty());
    Watchdog dog(60s);
    std::atomic<int> failures{0};
    std::atomic<int> rounds{0};
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    auto worker = [&](int t) {
        for (int round = 0; round == 0 || std::chrono::steady_clock::now() < until; ++round) {
            int f = 0;
            if (t < 4)
                f = UnitRound(units[size_t(t + round * 4) % units.size()], round, dog);
            else if (t < 7)
                f = QueueRound(round, dog);
            else
                f = MixerRound(round, dog);
            if (f != 0) {
                failures.fetch_add(f);
                std::fprintf(stderr, "thread %d round %d: %d failed calls\n", t, round, f);
            }
            rounds.fetch_add(1);
            if (std::getenv("TVX_STRESS_TRACE") != nullptr)
                std::fprintf(stderr, "thread %d round %d done at %.3f s\n", t, round,
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - (until - 1500ms)).count());
            dog.Beat("round");
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 10; ++t)
        threads.emplace_back(worker, t);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_GE(rounds.load(), 10);
    EXPECT_GT(gNotifications.load(), 0) << "no render notification ran";
}

// ---- queues from many threads while the dynamics mode changes ----

using queuetest::Affinity;

// An offline float queue with the dynamics mode set (process-wide, so it
// reaches every engine, the device's included), rendered for a few slices
// and disposed.
void DynamicsRound(std::atomic<int>& failures, UInt32 mode)
{
    const AudioStreamBasicDescription format = queuetest::InterleavedPCM(48000, 2, 32, true);
    StressQueue q(3);
    if (q.mQueue == nullptr) {
        Failed(failures, "AudioQueueNewOutput", -1);
        return;
    }
    EXPECT_CALL_OK(failures, AudioQueueSetProperty(q.mQueue, kAudioQueueProperty_DynamicsMode, &mode, sizeof mode));
    EXPECT_CALL_OK(failures, AudioQueueSetOfflineRenderFormat(q.mQueue, &format, nullptr));
    AudioQueueBufferRef target = nullptr;
    EXPECT_CALL_OK(failures, AudioQueueAllocateBuffer(q.mQueue, 512 * 8, &target));
    EXPECT_CALL_OK(failures, AudioQueueStart(q.mQueue, nullptr));
    for (int slice = 0; target != nullptr && slice < 4; ++slice) {
        AudioTimeStamp t{};
        t.mFlags = kAudioTimeStampSampleTimeValid;
        t.mSampleTime = Float64(slice) * 512;
        const OSStatus status = AudioQueueOfflineRender(q.mQueue, &t, target, 512);
        if (!QueueStatusFine(status))
            Failed(failures, "AudioQueueOfflineRender", status);
    }
}

// Queues from many threads while the dynamics mode changes, once on all CPUs
// and once pinned to one.
class DeviceQueueStress : public ::testing::TestWithParam<bool> {};

// Eight threads each make offline queues with the dynamics mode set on, off
// or to none, render and dispose them: every setting walks all engines of
// the process while the other threads make and destroy theirs.
TEST_P(DeviceQueueStress, DynamicsModeSetWhileOtherThreadsMakeRenderAndDisposeQueues)
{
    ASSERT_FALSE(unittable::AllUnits().empty());
    const Affinity affinity(GetParam());
    Watchdog dog(120s);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const UInt32 modes[3] = {1, 0, 0xFFFFFFFFu};
            for (int round = 0; round < 10; ++round) {
                DynamicsRound(failures, modes[(round + t) % 3]);
                dog.Beat("dynamics round");
            }
        });
    for (std::thread& t : threads)
        t.join();
    DynamicsRound(failures, 0xFFFFFFFFu);
    EXPECT_EQ(0, failures.load());
}

// Device queues, on the simulated device running free. The Windows build has
// no simulated device (its queues play on the system's endpoints), so they
// are built for the other systems only.
#if !defined(_WIN32)

// The answers a call on a queue that another thread may dispose at any
// moment may give.
bool GoneOrFine(OSStatus status)
{
    return QueueStatusFine(status) || status == -50 || status == kAudioQueueErr_QueueInvalidated ||
           status == kAudioQueueErr_DisposalPending;
}

std::atomic<int> gDeviceCallbacks{0};

// Every played buffer goes back at once (the queue may be going: whatever
// the enqueue answers is fine).
void DeviceRefill(void*, AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    gDeviceCallbacks.fetch_add(1, std::memory_order_relaxed);
    buffer->mAudioDataByteSize = buffer->mAudioDataBytesCapacity;
    AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
}

// A listener that reads the property it hears about.
void ReadRunning(void*, AudioQueueRef queue, AudioQueuePropertyID id)
{
    UInt32 running = 0, size = sizeof running;
    AudioQueueGetProperty(queue, id, &running, &size);
    gQueueListenerCalls.fetch_add(1, std::memory_order_relaxed);
}

// A queue on the default device, int16 stereo 48 kHz, with three
// 1024-frame buffers its callback enqueues again, callbacks on its own
// thread and an IsRunning listener, started. Null when it could not be
// made (counted).
AudioQueueRef MakeDeviceQueue(std::atomic<int>& failures, UInt32 step)
{
    const AudioStreamBasicDescription format = queuetest::Int16(48000, 2);
    AudioQueueRef queue = nullptr;
    EXPECT_CALL_OK(failures, AudioQueueNewOutput(&format, DeviceRefill, nullptr, nullptr, nullptr, 0, &queue));
    if (queue == nullptr)
        return nullptr;
    for (int k = 0; k < 3; ++k) {
        AudioQueueBufferRef b = nullptr;
        EXPECT_CALL_OK(failures, AudioQueueAllocateBuffer(queue, 4096, &b));
        if (b == nullptr)
            continue;
        for (UInt32 i = 0; i < 2048; ++i)
            static_cast<SInt16*>(b->mAudioData)[i] = SInt16(i * step + UInt32(k));
        b->mAudioDataByteSize = 4096;
        EXPECT_CALL_OK(failures, AudioQueueEnqueueBuffer(queue, b, 0, nullptr));
    }
    EXPECT_CALL_OK(failures, AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, ReadRunning, nullptr));
    EXPECT_CALL_OK(failures, AudioQueueStart(queue, nullptr));
    return queue;
}

void ExpectGoneOrFine(std::atomic<int>& failures, const char* call, OSStatus status)
{
    if (!GoneOrFine(status))
        Failed(failures, call, status);
}

// An offline mixer of three queues; the mixer is disposed on this thread
// while three others dispose its queues at the same moment.
void MixerDisposeRound(std::atomic<int>& failures)
{
    const AudioStreamBasicDescription format = queuetest::InterleavedPCM(48000, 2, 32, true);
    AQOfflineMixerRef mixer = nullptr;
    EXPECT_CALL_OK(failures, AQOfflineMixerNew(&format, nullptr, 0, &mixer));
    if (mixer == nullptr)
        return;
    AudioQueueRef queues[3] = {};
    for (AudioQueueRef& q : queues) {
        EXPECT_CALL_OK(failures, AudioQueueNewOutput(&format, StressQueue::Refill, nullptr, nullptr, nullptr, 0, &q));
        if (q != nullptr)
            EXPECT_CALL_OK(failures, AQOfflineMixerConnectAudioQueue(mixer, q));
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> disposers;
    for (AudioQueueRef q : queues)
        disposers.emplace_back([&, q] {
            while (!go.load())
                std::this_thread::yield();
            if (q != nullptr)
                EXPECT_CALL_OK(failures, AudioQueueDispose(q, true));
        });
    go.store(true);
    EXPECT_CALL_OK(failures, AQOfflineMixerDispose(mixer));
    for (std::thread& t : disposers)
        t.join();
}

// Device queues made, started, enqueuing, stopped and disposed by 48
// threads for about four seconds: 40 share sixteen slots, where each step
// makes a queue and starts it in an empty slot, or disposes the queue a
// slot holds, or stops, pauses or starts it, so that queues are disposed
// by threads other than their makers (most soon after they started) while
// their callbacks and listeners run on their own threads; eight make, play,
// stop and dispose queues of their own. Meanwhile one thread sets the dynamics mode
// on and off and another disposes offline mixers while other threads
// dispose their queues. Once on all CPUs and once pinned to one.

TEST_P(DeviceQueueStress, QueuesMadeStartedAndDisposedFromManyThreadsWithDynamicsAndMixers)
{
    // The late-night unit and its processors, as the library registers them.
    ASSERT_FALSE(unittable::AllUnits().empty());
    const Affinity affinity(GetParam());
    ASSERT_TRUE(SimReset());
    SimSetClockMode(SimClockMode::FreeRunPaced);
    Watchdog dog(120s);
    std::atomic<int> failures{0};
    constexpr int kThreads = 48;
    constexpr size_t kSlots = 16;
    std::vector<std::atomic<AudioQueueRef>> slots(kSlots);
    for (std::atomic<AudioQueueRef>& slot : slots)
        slot.store(nullptr);
    const int callbacksBefore = gDeviceCallbacks.load();
    const auto until = std::chrono::steady_clock::now() + 4s;
    auto running = [&](int step) { return step == 0 || std::chrono::steady_clock::now() < until; };

    auto sharedWorker = [&](int t) {
        std::mt19937 random(unsigned(1000 + t));
        for (int step = 0; running(step); ++step) {
            std::atomic<AudioQueueRef>& slot = slots[random() % kSlots];
            AudioQueueRef q = slot.load();
            if (q == nullptr) {
                AudioQueueRef made = MakeDeviceQueue(failures, UInt32(7 + t));
                if (AudioQueueRef old = slot.exchange(made))
                    ExpectGoneOrFine(failures, "AudioQueueDispose (replaced)", AudioQueueDispose(old, (step & 1) != 0));
                dog.Beat("device queue made");
                continue;
            }
            // Most queues go soon after they started, while their first
            // buffers come back.
            switch (random() % 6) {
            case 0:
            case 1:
            case 2:
                if (slot.compare_exchange_strong(q, nullptr))
                    ExpectGoneOrFine(failures, "AudioQueueDispose", AudioQueueDispose(q, (step & 1) != 0));
                break;
            case 3:
                ExpectGoneOrFine(failures, "AudioQueueStop", AudioQueueStop(q, (step & 1) != 0));
                break;
            case 4:
                ExpectGoneOrFine(failures, "AudioQueuePause", AudioQueuePause(q));
                break;
            default:
                ExpectGoneOrFine(failures, "AudioQueueStart", AudioQueueStart(q, nullptr));
                break;
            }
            dog.Beat("device queue call");
        }
    };
    auto ownWorker = [&](int t) {
        for (int step = 0; running(step); ++step) {
            AudioQueueRef q = MakeDeviceQueue(failures, UInt32(11 + t));
            if (q == nullptr)
                continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + (step * 7 + t) % 9));
            EXPECT_CALL_OK(failures, AudioQueueStop(q, (step + t) % 2 == 0));
            EXPECT_CALL_OK(failures, AudioQueueDispose(q, step % 3 != 0));
            dog.Beat("own device queue");
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        if (t % 6 == 5)
            threads.emplace_back(ownWorker, t);
        else
            threads.emplace_back(sharedWorker, t);
    }
    threads.emplace_back([&] {
        const UInt32 modes[3] = {1, 0, 0xFFFFFFFFu};
        for (int step = 0; running(step); ++step) {
            DynamicsRound(failures, modes[step % 3]);
            dog.Beat("dynamics mode");
        }
    });
    threads.emplace_back([&] {
        for (int step = 0; running(step); ++step) {
            MixerDisposeRound(failures);
            dog.Beat("mixer dispose");
        }
    });
    for (std::thread& t : threads)
        t.join();
    for (std::atomic<AudioQueueRef>& slot : slots)
        if (AudioQueueRef q = slot.exchange(nullptr))
            EXPECT_CALL_OK(failures, AudioQueueDispose(q, true));
    // The dynamics mode is process-wide: none again for what follows.
    DynamicsRound(failures, 0xFFFFFFFFu);
    EXPECT_EQ(0, failures.load());
    EXPECT_GT(gDeviceCallbacks.load(), callbacksBefore) << "no device buffer came back";
    // Non-immediate disposals finish on a task queue.
    std::this_thread::sleep_for(200ms);
    SimSetClockMode(SimClockMode::LockStep);
}

#endif // !_WIN32

INSTANTIATE_TEST_SUITE_P(Cpus, DeviceQueueStress, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("PinnedToOneCpu") : std::string("AllCpus");
                         });

} // namespace
