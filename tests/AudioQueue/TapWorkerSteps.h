// Lock-step stepping of the simulated device for queues behind a
// processing tap (the deferred renderer's worker renders ahead on its own
// thread).
#pragma once

#include "AQME/AQMEHarness.h"
#include "AudioUnits/Output/AUDeferredRenderer.h"
#include "QueueDeviceSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace queuetest {

// Lock-step behind a tap: the deferred renderer's worker renders slices
// ahead of the device on its own thread, and a cycle whose frames it has
// not stored yet restarts it (dropping what it had taken from the queue).
// Each step waits until the worker has stored four periods past what the
// endpoint has played, so that a loaded machine steps no faster than the
// worker renders.
class WorkerSteps {
public:
    explicit WorkerSteps(UInt32 sliceFrames) : mSliceFrames(sliceFrames)
    {
        Current() = this;
        AUDeferredRenderer::SetSliceStoredHookForTesting(&Stored);
    }
    ~WorkerSteps()
    {
        AUDeferredRenderer::SetSliceStoredHookForTesting(nullptr);
        Current() = nullptr;
    }
    WorkerSteps(const WorkerSteps&) = delete;
    WorkerSteps& operator=(const WorkerSteps&) = delete;

    bool Step()
    {
        const SimCapture capture = SimGetCapture(0);
        const auto* format = reinterpret_cast<const WAVEFORMATEX*>(capture.format.data());
        if (capture.format.size() >= sizeof(WAVEFORMATEX) && format->nBlockAlign != 0) {
            const SInt64 played = mTaken + SInt64(capture.bytes.size() / format->nBlockAlign);
            const SInt64 needed = played + 4 * SInt64(SimPeriodFrames(0));
            std::unique_lock<std::mutex> lock(mMutex);
            mStoredChanged.wait_for(lock, std::chrono::seconds(5),
                                    [&] { return std::max(SInt64(mSliceFrames), mStored) >= needed; });
        }
        return SimStep(1);
    }
    bool Steps(int n)
    {
        for (int i = 0; i < n; ++i)
            if (!Step())
                return false;
        return true;
    }
    // Runs fn on another thread while the device steps.
    template <typename Fn>
    auto While(Fn&& fn) -> decltype(fn())
    {
        auto done = std::async(std::launch::async, std::forward<Fn>(fn));
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            Step();
        // As aqmetest::WhileStepping: the next step is the started stream's.
        EXPECT_TRUE(SimWaitForStartingStreams(10000)) << "a renderer primed its stream and did not start it";
        return done.get();
    }
    // After a reset of the renderer: only what its worker stores from now
    // on counts.
    void Restarted()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStored = -1;
    }
    // The capture so far (it starts over; what it held still counts as
    // played).
    std::vector<float> TakeCapture()
    {
        std::vector<float> taken = queuetest::TakeCapture();
        mTaken += SInt64(taken.size() / 2);
        return taken;
    }

private:
    static void Stored(const AUDeferredRenderer*, UInt32, SInt64 renderPosition)
    {
        WorkerSteps* self = Current().load();
        if (self == nullptr)
            return;
        std::lock_guard<std::mutex> lock(self->mMutex);
        self->mStored = std::max(self->mStored, renderPosition);
        self->mStoredChanged.notify_all();
    }

    static std::atomic<WorkerSteps*>& Current()
    {
        static std::atomic<WorkerSteps*> sCurrent{nullptr};
        return sCurrent;
    }
    const UInt32 mSliceFrames;
    std::mutex mMutex;
    std::condition_variable mStoredChanged;
    SInt64 mStored = -1;
    SInt64 mTaken = 0;
};

} // namespace queuetest
