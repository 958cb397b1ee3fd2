// Queue calls made from inside a processing tap's callback, on a device
// queue (the callback runs on the deferred renderer's worker), on an
// offline queue (it runs inside AudioQueueOfflineRender on the caller's
// thread) and on a recording queue (it runs on the input chunker's task
// queue): calls that read or set the queue while another thread disposes
// the tap or the queue, and the calls that stop, reset or dispose the queue
// or dispose the tap from the callback itself. Every call and every
// teardown returns (a watchdog ends the process when one does not), and the
// queue and its threads go once disposed. Run under ThreadSanitizer (label
// tsan) and AddressSanitizer these also check that nothing is used after it
// has gone.
#include "AQME/AQMEHarness.h"
#include "AQME/AQMEIO.h"
#include "InputTestDevice.h"
#include "QueueTestSupport.h"
#include "QueueThreads.h"

#include <Tonivex/AudioQueue.h>

#include <vantor/vantor.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// Ends the process when a call has not returned within its limit: a hang
// becomes a failure that names the call (the limit is far above what any
// of these calls takes, loaded machine or not).
class Watchdog {
public:
    Watchdog() : mThread([this] { Watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
        }
        mWake.notify_all();
        mThread.join();
    }
    void Arm(const char* what)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mWhat = what;
        mArmedAt = std::chrono::steady_clock::now();
    }
    void Disarm()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mWhat = nullptr;
    }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        while (!mDone) {
            mWake.wait_for(lock, std::chrono::milliseconds(200));
            if (mWhat != nullptr && std::chrono::steady_clock::now() - mArmedAt > std::chrono::seconds(30)) {
                std::fprintf(stderr, "watchdog: %s has not returned for 30 s; deadlock\n", mWhat);
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::mutex mMutex;
    std::condition_variable mWake;
    bool mDone = false;
    const char* mWhat = nullptr;
    std::chrono::steady_clock::time_point mArmedAt;
    std::thread mThread;
};

Watchdog& Dog()
{
    static Watchdog* dog = new Watchdog;
    return *dog;
}

// Runs fn with the watchdog armed.
template <typename Fn>
auto Guarded(const char* what, Fn&& fn) -> decltype(fn())
{
    Dog().Arm(what);
    struct Disarm {
        ~Disarm() { Dog().Disarm(); }
    } disarm;
    return fn();
}

using queuetest::GrowTaskPools;
using queuetest::ProcessThreads;

// The calls a tap callback makes.
enum class Call {
    GetParameter,
    SetParameter,
    GetCurrentTime,
    GetProperty,
    StopImmediate,
    StopAsync,
    Reset,
    DisposeQueueImmediate,
    DisposeQueueAsync,
    DisposeTap,
    Pause,
    Flush,
    Start,
    SetChannelLayout,
    EnableTimePitch,
    SetOfflineRenderFormat
};

const char* Name(Call c)
{
    switch (c) {
    case Call::GetParameter: return "AudioQueueGetParameter";
    case Call::SetParameter: return "AudioQueueSetParameter";
    case Call::GetCurrentTime: return "AudioQueueGetCurrentTime";
    case Call::GetProperty: return "AudioQueueGetProperty";
    case Call::StopImmediate: return "AudioQueueStop(immediate)";
    case Call::StopAsync: return "AudioQueueStop(not immediate)";
    case Call::Reset: return "AudioQueueReset";
    case Call::DisposeQueueImmediate: return "AudioQueueDispose(immediate)";
    case Call::DisposeQueueAsync: return "AudioQueueDispose(not immediate)";
    case Call::DisposeTap: return "AudioQueueProcessingTapDispose";
    case Call::Pause: return "AudioQueuePause";
    case Call::Flush: return "AudioQueueFlush";
    case Call::Start: return "AudioQueueStart";
    case Call::SetChannelLayout: return "AudioQueueSetProperty(ChannelLayout)";
    case Call::EnableTimePitch: return "AudioQueueSetProperty(EnableTimePitch)";
    case Call::SetOfflineRenderFormat: return "AudioQueueSetOfflineRenderFormat";
    }
    return "?";
}

// A queue with a post-effects tap whose callback fetches its source and
// then makes `mCall`: once, or on every call (racing: over and over until
// a teardown has begun, and a few times more).
struct TappedQueue {
    bool mDevice;
    Call mCall = Call::GetParameter;
    bool mRacing = false;
    bool mOnce = false;
    std::atomic<bool> mTeardownBegun{false};
    AudioQueueRef mQueue = nullptr;
    AudioQueueProcessingTapRef mTap = nullptr;
    AudioQueueBufferRef mSpare = nullptr;
    std::atomic<AudioQueueRef> mCallsOn{nullptr};
    std::atomic<int> mTapCalls{0};
    std::atomic<bool> mInCallback{false};
    std::atomic<bool> mMade{false};
    std::atomic<OSStatus> mStatus{1};
    std::atomic<OSStatus> mEnqueueAfter{1};
    std::mutex mMutex;
    std::map<OSStatus, int> mStatuses; // what the calls answered

    explicit TappedQueue(bool device) : mDevice(device)
    {
        const AudioStreamBasicDescription format =
            device ? queuetest::Int16(48000, 2) : queuetest::InterleavedPCM(48000, 2, 32, true);
        EXPECT_EQ(0, AudioQueueNewOutput(&format, Refill, nullptr, nullptr, nullptr, 0, &mQueue));
        if (mQueue == nullptr)
            return;
        if (!device) {
            EXPECT_EQ(0, AudioQueueSetOfflineRenderFormat(mQueue, &format, nullptr));
        }
        // Offline, more than one render asks for waits in the queue.
        const UInt32 bytes = device ? 4096 : 4096 * 8;
        for (int k = 0; k < 3; ++k) {
            AudioQueueBufferRef b = nullptr;
            EXPECT_EQ(0, AudioQueueAllocateBuffer(mQueue, bytes, &b));
            if (b != nullptr)
                Refill(nullptr, mQueue, b);
        }
        EXPECT_EQ(0, AudioQueueAllocateBuffer(mQueue, 4096, &mSpare));
        if (mSpare != nullptr) {
            std::memset(mSpare->mAudioData, 0, 4096);
            mSpare->mAudioDataByteSize = 4096;
        }
        UInt32 maximum = 0;
        AudioStreamBasicDescription processing{};
        EXPECT_EQ(0, AudioQueueProcessingTapNew(mQueue, TapCallback, this, kAudioQueueProcessingTap_PostEffects,
                                                &maximum, &processing, &mTap));
    }

    // Starts the queue: a device queue plays until its tap has been called;
    // an offline queue renders once.
    bool Start()
    {
        if (Guarded("AudioQueueStart", [&] { return AudioQueueStart(mQueue, nullptr); }) != 0)
            return false;
        if (mDevice)
            return queuetest::WaitUntil([&] { return mTapCalls.load() >= 1; }, 20000);
        return Render(0) == 0;
    }

    OSStatus Render(int k, UInt32 frames = 512, UInt32* outBytes = nullptr)
    {
        if (mTarget == nullptr && AudioQueueAllocateBuffer(mQueue, 512 * 8 * 8, &mTarget) != 0)
            return -1;
        AudioTimeStamp t = kAtZero;
        t.mSampleTime = 512.0 * k;
        const OSStatus s = AudioQueueOfflineRender(mQueue, &t, mTarget, frames);
        if (outBytes != nullptr)
            *outBytes = mTarget->mAudioDataByteSize;
        return s;
    }

    static void Refill(void*, AudioQueueRef queue, AudioQueueBufferRef buffer)
    {
        auto* x = static_cast<UInt8*>(buffer->mAudioData);
        for (UInt32 i = 0; i < buffer->mAudioDataBytesCapacity; ++i)
            x[i] = UInt8(i * 7);
        buffer->mAudioDataByteSize = buffer->mAudioDataBytesCapacity;
        AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
    }

    OSStatus MakeCall(AudioQueueProcessingTapRef tap, AudioQueueRef q)
    {
        switch (mCall) {
        case Call::GetParameter: {
            Float32 v = 0;
            return AudioQueueGetParameter(q, kAudioQueueParam_Volume, &v);
        }
        case Call::SetParameter: return AudioQueueSetParameter(q, kAudioQueueParam_Volume, 0.5f);
        case Call::GetCurrentTime: {
            AudioTimeStamp t{};
            Boolean discontinuity = false;
            return AudioQueueGetCurrentTime(q, nullptr, &t, &discontinuity);
        }
        case Call::GetProperty: {
            UInt32 running = 0, size = sizeof(running);
            return AudioQueueGetProperty(q, kAudioQueueProperty_IsRunning, &running, &size);
        }
        case Call::StopImmediate: return AudioQueueStop(q, true);
        case Call::StopAsync: return AudioQueueStop(q, false);
        case Call::Reset: return AudioQueueReset(q);
        case Call::DisposeQueueImmediate: return AudioQueueDispose(q, true);
        case Call::DisposeQueueAsync: return AudioQueueDispose(q, false);
        case Call::DisposeTap: return AudioQueueProcessingTapDispose(tap);
        case Call::Pause: return AudioQueuePause(q);
        case Call::Flush: return AudioQueueFlush(q);
        case Call::Start: return AudioQueueStart(q, nullptr);
        case Call::SetChannelLayout: {
            AudioChannelLayout layout{};
            layout.mChannelLayoutTag = (101u << 16) | 2; // stereo
            return AudioQueueSetProperty(q, kAudioQueueProperty_ChannelLayout, &layout, 12);
        }
        case Call::EnableTimePitch: {
            const UInt32 on = 1;
            return AudioQueueSetProperty(q, kAudioQueueProperty_EnableTimePitch, &on, sizeof(on));
        }
        case Call::SetOfflineRenderFormat: {
            const AudioStreamBasicDescription format = queuetest::InterleavedPCM(48000, 2, 32, true);
            return AudioQueueSetOfflineRenderFormat(q, &format, nullptr);
        }
        }
        return 1;
    }

    static void TapCallback(void* user, AudioQueueProcessingTapRef tap, UInt32 frames, AudioTimeStamp* time,
                            UInt32* flags, UInt32* outFrames, AudioBufferList* data)
    {
        auto* self = static_cast<TappedQueue*>(user);
        self->mInCallback.store(true);
        self->mTapCalls.fetch_add(1);
        UInt32 got = 0;
        *outFrames = AudioQueueProcessingTapGetSourceAudio(tap, frames, time, flags, &got, data) == 0 ? got : 0;
        AudioQueueRef q = self->mCallsOn.load();
        if (q != nullptr && !(self->mOnce && self->mMade.exchange(true))) {
            // Racing: the calls go on until a teardown has begun, and a few
            // more after.
            int after = 0;
            for (int i = 0; i < (self->mRacing ? 200000 : 1) && after < 20; ++i) {
                const OSStatus s = self->MakeCall(tap, q);
                self->mStatus.store(s);
                if (self->mTeardownBegun.load())
                    ++after;
                std::lock_guard<std::mutex> lock(self->mMutex);
                ++self->mStatuses[s];
            }
            // An enqueue made after an immediate stop or a reset that waits
            // for the callback to return.
            if (self->mOnce && self->mSpare != nullptr)
                self->mEnqueueAfter.store(AudioQueueEnqueueBuffer(q, self->mSpare, 0, nullptr));
        }
        self->mInCallback.store(false);
    }

    std::map<OSStatus, int> Statuses()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mStatuses;
    }

    // Whether the handle names a queue no longer (a harmless call).
    bool QueueGone()
    {
        Float32 v = 0;
        return AudioQueueGetParameter(mQueue, kAudioQueueParam_Volume, &v) == -50;
    }

    AudioQueueBufferRef mTarget = nullptr;
};

// The device free-runs at its own pace; the tests need no stepping.
struct FreeRunningDevice {
    FreeRunningDevice()
    {
        EXPECT_TRUE(SimReset());
        SimSetClockMode(SimClockMode::FreeRunPaced);
    }
    // Queues disposed without haste play out first.
    ~FreeRunningDevice()
    {
        EXPECT_TRUE(queuetest::WaitUntil([] { return !SimHasRunningStream(0); }, 20000));
        SimSetClockMode(SimClockMode::LockStep);
    }
};

enum class Teardown { TapDispose, QueueDisposeImmediate, QueueDisposeAsync };

const char* Name(Teardown t)
{
    return t == Teardown::TapDispose              ? "AudioQueueProcessingTapDispose"
           : t == Teardown::QueueDisposeImmediate ? "AudioQueueDispose(immediate)"
                                                  : "AudioQueueDispose(not immediate)";
}

struct RaceCase {
    bool mDevice;
    Teardown mTeardown;
};

std::string RaceName(const ::testing::TestParamInfo<RaceCase>& info)
{
    const char* t = info.param.mTeardown == Teardown::TapDispose              ? "TapDispose"
                    : info.param.mTeardown == Teardown::QueueDisposeImmediate ? "QueueDisposeImmediate"
                                                                              : "QueueDisposeAsync";
    return std::string(info.param.mDevice ? "Device" : "Offline") + t;
}

class TapCallsRacingATeardown : public ::testing::TestWithParam<RaceCase> {};

// The tap callback reads or sets its queue many times over on every call
// (volume, current time, a property), while another thread, once the
// callback is under way, disposes the tap or the queue: the teardown
// returns 0 and the calls answer 0 or say that the queue or its audio path
// is going (-66669, -66671; the time also -66678 before the queue has its
// time). Each round turns to the next call.
TEST_P(TapCallsRacingATeardown, TheTeardownAndTheCallsReturn)
{
    const RaceCase param = GetParam();
    std::unique_ptr<FreeRunningDevice> device;
    if (param.mDevice)
        device.reset(new FreeRunningDevice);
    const Call calls[] = {Call::GetParameter, Call::SetParameter, Call::GetCurrentTime, Call::GetProperty};
    const int rounds = param.mDevice ? 30 : 100;
    std::map<OSStatus, int> seen;
    std::vector<std::unique_ptr<TappedQueue>> playingOut;
    double slowest = 0.0;
    for (int round = 0; round < rounds; ++round) {
        const Call call = calls[round % 4];
        SCOPED_TRACE(Name(call));
        auto q = std::make_unique<TappedQueue>(param.mDevice);
        ASSERT_NE(nullptr, q->mTap);
        q->mCall = call;
        q->mRacing = true;
        ASSERT_TRUE(q->Start());
        q->mCallsOn.store(q->mQueue);
        std::atomic<bool> rendering{true};
        std::thread renderer;
        if (param.mDevice) {
            // Once a callback is making its calls (it makes them until the
            // teardown has begun).
            ASSERT_TRUE(queuetest::WaitUntil([&] { return q->mStatus.load() != 1; }, 20000));
        } else {
            // The caller's thread renders on until the queue has gone.
            renderer = std::thread([&] {
                for (int k = 1; rendering.load(); ++k)
                    if (Guarded("AudioQueueOfflineRender", [&] { return q->Render(k); }) != 0)
                        break;
            });
            ASSERT_TRUE(queuetest::WaitUntil([&] { return q->mStatus.load() != 1; }, 20000));
        }
        q->mTeardownBegun.store(true);
        const auto teardownStart = std::chrono::steady_clock::now();
        const OSStatus status = Guarded(Name(param.mTeardown), [&] {
            switch (param.mTeardown) {
            case Teardown::TapDispose: return AudioQueueProcessingTapDispose(q->mTap);
            case Teardown::QueueDisposeImmediate: return AudioQueueDispose(q->mQueue, true);
            case Teardown::QueueDisposeAsync: return AudioQueueDispose(q->mQueue, false);
            }
            return OSStatus(1);
        });
        EXPECT_EQ(0, status);
        // Reported, not judged: the watchdog turns a hang into a failure.
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                              teardownStart).count());
        if (renderer.joinable()) {
            rendering.store(false);
            renderer.join();
        }
        const int callsAfter = q->mTapCalls.load();
        if (param.mTeardown == Teardown::TapDispose) {
            EXPECT_EQ(callsAfter, q->mTapCalls.load()) << "the tap was called after its dispose returned";
            EXPECT_EQ(0, Guarded("AudioQueueDispose", [&] { return AudioQueueDispose(q->mQueue, true); }));
        }
        for (const auto& [s, n] : q->Statuses()) {
            seen[s] += n;
            // -50 once the disposal has taken the handle (the queue playing
            // out through its tap meanwhile).
            EXPECT_TRUE(s == 0 || s == kAudioQueueErr_InvalidTapContext || s == kAudioQueueErr_QueueInvalidated ||
                        (s == -50 && param.mTeardown != Teardown::TapDispose) ||
                        (call == Call::GetCurrentTime && s == kAudioQueueErr_InvalidRunState))
                << s;
        }
        EXPECT_EQ(-50, AudioQueueDispose(q->mQueue, true));
        // A queue disposed without haste plays out on the device first,
        // calling its tap meanwhile: it is kept until it has gone.
        if (param.mDevice && param.mTeardown == Teardown::QueueDisposeAsync)
            playingOut.push_back(std::move(q));
        if (HasFailure()) {
            // They may still be playing out.
            for (auto& kept : playingOut)
                kept.release();
            return;
        }
    }
    std::string answers;
    for (const auto& [s, n] : seen)
        answers += " " + std::to_string(s) + "x" + std::to_string(n);
    std::printf("answers from inside the callbacks:%s; slowest teardown %.1f ms\n", answers.c_str(), slowest);
    if (param.mDevice) {
        // Every queue has played out and gone (their deletions run on the
        // task queues) before their callbacks' objects go.
        EXPECT_TRUE(queuetest::WaitUntil([] { return !SimHasRunningStream(0); }, 20000));
        vantor_test_drain();
        if (SimHasRunningStream(0)) {
            for (auto& q : playingOut)
                q.release();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Teardowns, TapCallsRacingATeardown,
                         ::testing::Values(RaceCase{true, Teardown::TapDispose},
                                           RaceCase{true, Teardown::QueueDisposeImmediate},
                                           RaceCase{true, Teardown::QueueDisposeAsync},
                                           RaceCase{false, Teardown::TapDispose},
                                           RaceCase{false, Teardown::QueueDisposeImmediate},
                                           RaceCase{false, Teardown::QueueDisposeAsync}),
                         RaceName);

// What a call made once from inside the tap callback answers and what it
// has done once the callback has returned.
struct InsideCase {
    Call mCall;
    // Once the call has taken effect: the queue stopped, the queue gone, the
    // tap gone.
    bool mStops, mQueueGoes, mTapGoes;
    // Whether an enqueue made in the same callback after the call is refused
    // (-66632): the immediate stop or the reset is still to come.
    bool mEnqueueRefused;
    // What the call answers: calls that change the queue's audio path
    // (which would wait for the callback) are refused.
    OSStatus mStatus = 0;
};

const InsideCase kInsideCases[] = {
    {Call::StopImmediate, true, false, false, true},
    {Call::StopAsync, false, false, false, false},
    {Call::Reset, false, false, false, false},
    {Call::DisposeQueueImmediate, false, true, false, false},
    {Call::DisposeQueueAsync, false, true, false, false},
    {Call::DisposeTap, false, false, true, false},
    {Call::Pause, false, false, false, false},
    {Call::Flush, false, false, false, false},
    {Call::Start, false, false, false, false},
    {Call::SetChannelLayout, false, false, false, false, kAudioQueueErr_InvalidTapContext},
    {Call::EnableTimePitch, false, false, false, false, kAudioQueueErr_InvalidTapContext},
    {Call::SetOfflineRenderFormat, false, false, false, false, kAudioQueueErr_InvalidTapContext},
};

void CallFromInside(bool device, const InsideCase& c)
{
    SCOPED_TRACE(Name(c.mCall));
    auto q = std::make_unique<TappedQueue>(device);
    ASSERT_NE(nullptr, q->mTap);
    q->mCall = c.mCall;
    q->mOnce = true;
    ASSERT_TRUE(q->Start());
    q->mCallsOn.store(q->mQueue);
    UInt32 bytes = 0;
    if (device) {
        ASSERT_TRUE(queuetest::WaitUntil([&] { return q->mStatus.load() != 1 && !q->mInCallback.load(); }, 20000));
    } else {
        // A render of 4096 frames: the callback that made the call is its
        // first; a call that takes effect when the render returns ends the
        // render after that stretch of 512 frames.
        // (A disposed queue's buffers are gone when the render returns.)
        const OSStatus s = Guarded("AudioQueueOfflineRender",
                                   [&] { return q->Render(1, 4096, c.mQueueGoes ? nullptr : &bytes); });
        EXPECT_EQ(0, s);
        EXPECT_NE(1, q->mStatus.load()) << "the callback made no call";
        const bool endsEarly = c.mStops || c.mTapGoes || c.mCall == Call::Reset;
        if (endsEarly) {
            EXPECT_EQ(512u * 8, bytes);
        } else if (!c.mQueueGoes) {
            EXPECT_GT(bytes, 512u * 8);
        }
    }
    EXPECT_EQ(c.mStatus, q->mStatus.load());
    if (c.mEnqueueRefused && !device) {
        EXPECT_EQ(kAudioQueueErr_EnqueueDuringReset, q->mEnqueueAfter.load());
    }
    const int callsAtReturn = q->mTapCalls.load();
    auto isRunning = [&] {
        UInt32 running = 1, size = sizeof(running);
        return AudioQueueGetProperty(q->mQueue, kAudioQueueProperty_IsRunning, &running, &size) == 0 && running != 0;
    };
    auto tapGone = [&] {
        Float64 t = 0;
        UInt32 n = 0;
        return AudioQueueProcessingTapGetQueueTime(q->mTap, &t, &n) == -50;
    };
    if (device) {
        // Once the callback has returned the call is made on another thread.
        if (c.mStops) {
            EXPECT_TRUE(queuetest::WaitUntil([&] { return !isRunning(); }, 20000));
        }
        if (c.mQueueGoes) {
            EXPECT_TRUE(queuetest::WaitUntil([&] { return q->QueueGone(); }, 20000));
        }
        if (c.mTapGoes) {
            EXPECT_TRUE(queuetest::WaitUntil(tapGone, 20000));
        }
    } else {
        // Offline it is made before the render returns.
        if (c.mStops) {
            EXPECT_FALSE(isRunning());
        }
        if (c.mQueueGoes) {
            EXPECT_TRUE(q->QueueGone());
        }
        if (c.mTapGoes) {
            EXPECT_TRUE(tapGone());
        }
    }
    if (c.mTapGoes) {
        EXPECT_EQ(callsAtReturn, q->mTapCalls.load()) << "the tap was called after it was disposed";
        EXPECT_EQ(-50, AudioQueueProcessingTapDispose(q->mTap));
    }
    if (c.mQueueGoes) {
        // A queue disposed without haste may still be playing out: its tap
        // then answers that the queue is going (and is let go).
        const OSStatus tapStatus = AudioQueueProcessingTapDispose(q->mTap);
        if (c.mCall == Call::DisposeQueueAsync && device) {
            EXPECT_TRUE(tapStatus == -50 || tapStatus == kAudioQueueErr_QueueInvalidated) << tapStatus;
        } else {
            EXPECT_EQ(-50, tapStatus);
        }
        EXPECT_EQ(-50, AudioQueueDispose(q->mQueue, true));
        return;
    }
    // The queue still answers: the rest of the teardown is the caller's.
    q->mCallsOn.store(nullptr);
    if (!c.mTapGoes) {
        EXPECT_EQ(0, Guarded("AudioQueueProcessingTapDispose",
                             [&] { return AudioQueueProcessingTapDispose(q->mTap); }));
    }
    EXPECT_EQ(0, Guarded("AudioQueueDispose", [&] { return AudioQueueDispose(q->mQueue, true); }));
}

class TapCallsFromInside : public ::testing::TestWithParam<bool> {};

// Each call made once from inside the tap callback returns there, and none
// waits for the callback: an immediate stop, a reset of an offline queue, a
// disposal of the queue (either way) or of the tap answers 0 and takes
// effect once the callback has returned (offline: before the render that
// called it returns, which ends after that stretch). The tap is not called
// again once it disposed of itself. A pause, flush or start takes effect at
// once; a channel layout, time-pitch processing or an offline format, which
// would rebuild the audio path, is refused (-66669). Once every queue and
// tap has gone, the process has the threads it had before.
TEST_P(TapCallsFromInside, EachCallReturnsAndTakesEffectOnceTheCallbackHasReturned)
{
    const bool device = GetParam();
    std::unique_ptr<FreeRunningDevice> running;
    if (device)
        running.reset(new FreeRunningDevice);
    // What lives on once made (the task queues' pools, the services the
    // first queue starts) is there before the threads are counted.
    CallFromInside(device, kInsideCases[0]);
    GrowTaskPools();
    const int before = ProcessThreads();
    ASSERT_GE(before, 0);
    for (const InsideCase& c : kInsideCases) {
        CallFromInside(device, c);
        if (HasFailure())
            return;
    }
    // Calls made once their callback returned run on the task queues.
    vantor_test_drain();
    std::string names;
    EXPECT_TRUE(queuetest::WaitUntil([&] { return ProcessThreads() <= before; }, 20000))
        << ProcessThreads(&names) << " threads," << names << "; " << before << " before";
}

INSTANTIATE_TEST_SUITE_P(Queues, TapCallsFromInside, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Device") : std::string("Offline");
                         });

// A recording queue (8 kHz mono 16-bit) on a simulated capture endpoint
// that runs free, with a tap whose callback fetches its chunk and makes its
// call; the queue's own callback enqueues each buffer again.
struct TappedRecorder {
    AudioQueueRef mQueue = nullptr;
    AudioQueueProcessingTapRef mTap = nullptr;
    const Call mCall;
    const bool mRacing;
    std::atomic<bool> mTeardownBegun{false};
    std::atomic<int> mTapCalls{0};
    std::atomic<OSStatus> mStatus{1};
    std::atomic<bool> mMade{false};
    std::mutex mMutex;
    std::map<OSStatus, int> mStatuses;

    std::map<OSStatus, int> Statuses()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mStatuses;
    }

    TappedRecorder(Call call, bool racing) : mCall(call), mRacing(racing)
    {
        inputtest::CurrentCapture() = SimAddCaptureEndpoint(u"tvx-capture", inputtest::Int16Wave(8000, 1));
        AQMEIOManager::SetIOUnitFactoryForTesting(inputtest::MakeCaptureIO);
        const AudioStreamBasicDescription format = queuetest::InterleavedPCM(8000, 1, 16, false);
        EXPECT_EQ(0, AudioQueueNewInput(&format, Filled, nullptr, nullptr, nullptr, 0, &mQueue));
        if (mQueue == nullptr)
            return;
        for (int k = 0; k < 4; ++k) {
            AudioQueueBufferRef b = nullptr;
            EXPECT_EQ(0, AudioQueueAllocateBuffer(mQueue, 512, &b));
            if (b != nullptr) {
                EXPECT_EQ(0, AudioQueueEnqueueBuffer(mQueue, b, 0, nullptr));
            }
        }
        UInt32 maximum = 0;
        AudioStreamBasicDescription processing{};
        EXPECT_EQ(0, AudioQueueProcessingTapNew(mQueue, TapCallback, this, kAudioQueueProcessingTap_PreEffects,
                                                &maximum, &processing, &mTap));
        EXPECT_EQ(0, AudioQueueStart(mQueue, nullptr));
        const std::vector<SInt16> input(8000 * 20, 1000);
        SimWriteCaptureInput(inputtest::CurrentCapture(), input.data(), input.size() * 2);
        if (inputtest::CurrentIO().load() != nullptr)
            inputtest::CurrentIO().load()->StartFreeRun(256, std::chrono::microseconds(500));
    }
    // The capture clock stops while the queue still holds the device (its
    // disposal then lets the device go).
    void StopCapture()
    {
        if (inputtest::CaptureIO* io = inputtest::CurrentIO().load())
            io->StopFreeRun();
    }
    // The queue has gone (and the device with it, whose clock then stops).
    ~TappedRecorder()
    {
        vantor_test_drain();
        AQMEIOManager::SetIOUnitFactoryForTesting(nullptr);
        inputtest::CurrentIO().store(nullptr);
        SimRemoveCaptureEndpoints();
    }
    static void Filled(void*, AudioQueueRef queue, AudioQueueBufferRef buffer, const AudioTimeStamp*, UInt32,
                       const AudioStreamPacketDescription*)
    {
        AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
    }

    static void TapCallback(void* user, AudioQueueProcessingTapRef tap, UInt32 frames, AudioTimeStamp* time,
                            UInt32* flags, UInt32* outFrames, AudioBufferList* data)
    {
        auto* self = static_cast<TappedRecorder*>(user);
        self->mTapCalls.fetch_add(1);
        UInt32 got = 0;
        *outFrames = AudioQueueProcessingTapGetSourceAudio(tap, frames, time, flags, &got, data) == 0 ? got : 0;
        if (!self->mRacing && self->mMade.exchange(true))
            return;
        // Racing: the reads go on until one, made once the teardown has
        // begun, answers that the tap is going (the teardown waits for this
        // callback meanwhile).
        for (int i = 0; i < (self->mRacing ? 2000000 : 1); ++i) {
            OSStatus s = 1;
            switch (self->mCall) {
            case Call::GetParameter: {
                Float32 v = 0;
                s = AudioQueueGetParameter(self->mQueue, kAudioQueueParam_Volume, &v);
                break;
            }
            case Call::StopImmediate: s = AudioQueueStop(self->mQueue, true); break;
            case Call::DisposeQueueImmediate: s = AudioQueueDispose(self->mQueue, true); break;
            case Call::DisposeTap: s = AudioQueueProcessingTapDispose(tap); break;
            default: break;
            }
            self->mStatus.store(s);
            {
                std::lock_guard<std::mutex> lock(self->mMutex);
                ++self->mStatuses[s];
            }
            if (self->mTeardownBegun.load() && s != 0)
                break;
        }
    }
};

// On a recording queue: the tap callback reads the volume over and over
// while another thread disposes the tap, or it stops the queue, disposes
// the queue or disposes its tap itself. Every call returns; what it asked
// for is made once the callback has returned.
TEST(TapCallsOnARecordingQueue, TheCallsAndTheTeardownsReturn)
{
    ASSERT_TRUE(SimReset());
    {
        SCOPED_TRACE("the tap disposed while its callback reads the volume");
        TappedRecorder r(Call::GetParameter, true);
        ASSERT_NE(nullptr, r.mTap);
        ASSERT_TRUE(queuetest::WaitUntil([&] { return r.mStatus.load() != 1; }, 20000));
        r.mTeardownBegun.store(true);
        EXPECT_EQ(0, Guarded("AudioQueueProcessingTapDispose",
                             [&] { return AudioQueueProcessingTapDispose(r.mTap); }));
        const std::map<OSStatus, int> answers = r.Statuses();
        for (const auto& [s, n] : answers)
            EXPECT_TRUE(s == 0 || s == kAudioQueueErr_InvalidTapContext) << s;
        r.StopCapture();
        EXPECT_EQ(0, Guarded("AudioQueueDispose", [&] { return AudioQueueDispose(r.mQueue, true); }));
    }
    for (Call call : {Call::StopImmediate, Call::DisposeTap, Call::DisposeQueueImmediate}) {
        SCOPED_TRACE(Name(call));
        TappedRecorder r(call, false);
        ASSERT_NE(nullptr, r.mTap);
        ASSERT_TRUE(queuetest::WaitUntil([&] { return r.mStatus.load() != 1; }, 20000));
        EXPECT_EQ(0, r.mStatus.load());
        if (call == Call::StopImmediate) {
            EXPECT_TRUE(queuetest::WaitUntil(
                [&] {
                    UInt32 running = 1, size = sizeof(running);
                    return AudioQueueGetProperty(r.mQueue, kAudioQueueProperty_IsRunning, &running, &size) == 0 &&
                           running == 0;
                },
                20000));
        }
        if (call == Call::DisposeTap) {
            EXPECT_TRUE(queuetest::WaitUntil(
                [&] {
                    Float64 t = 0;
                    UInt32 n = 0;
                    return AudioQueueProcessingTapGetQueueTime(r.mTap, &t, &n) == -50;
                },
                20000));
        }
        if (call == Call::DisposeQueueImmediate) {
            EXPECT_TRUE(queuetest::WaitUntil(
                [&] {
                    Float32 v = 0;
                    return AudioQueueGetParameter(r.mQueue, kAudioQueueParam_Volume, &v) == -50;
                },
                20000));
            continue;
        }
        r.StopCapture();
        EXPECT_EQ(0, Guarded("AudioQueueDispose", [&] { return AudioQueueDispose(r.mQueue, true); }));
    }
}

} // namespace
