#include "AudioQueue/AQConverterThread.h"

#include "AudioQueue/AQConverterClientList.h"
#include "AudioQueue/AudioQueueObject.h"
#include "Utility/OvException.h"
#include "Utility/OvLogging.h"
#include "Utility/OvPThread.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace AQConverterManager {
namespace {

constexpr SInt32 kConverterThreadPriority = 60;
constexpr UInt32 kBlockCapacity = 32;

class ConverterThread;

// Set on the converter thread itself (answered without the manager's lock,
// which a removal holds while it waits for a step of the converter thread).
thread_local bool tOnConverterThread = false;

std::atomic<StepHook> sStepHook{nullptr};

// The process's converter threads by key, made on demand and never
// destroyed (queues may leave during static destruction). Every queue uses
// the empty key, so all share one thread.
struct Manager {
    std::mutex mLock; // "AQConverterManager.mConverterThreadStartStopLock"
    std::map<std::string, ConverterThread*> mThreads;
    UInt32 mThreadsMade = 0;
};

Manager& M()
{
    static Manager* m = new Manager;
    return *m;
}

// Waking never blocks (the render thread wakes the thread): a pending flag
// that the thread clears before each pass, and a condition the thread waits
// on with a bound, for a wake that races the flag's check.
struct WakeSignal {
    std::mutex mLock;
    std::condition_variable mCondition;
    std::atomic<bool> mPending{false};
};

WakeSignal& Signal()
{
    static WakeSignal* s = new WakeSignal;
    return *s;
}

class ConverterThread : public OvPThread {
public:
    explicit ConverterThread(const std::string& key)
        : OvPThread(Entry, this, kConverterThreadPriority, true, true, nullptr), mKey(key), mClients(kBlockCapacity)
    {
        std::string name = "AQConverterThread" + key.substr(0, 64);
        SetName(name.c_str());
    }

    const std::string mKey;
    AQConverterClientList<AudioQueueObject> mClients;
    std::atomic<UInt32> mClientCount{0};
    std::atomic<UInt32> mScanningThread{0};

private:
    static void* Entry(void* self)
    {
        static_cast<ConverterThread*>(self)->Run();
        return nullptr;
    }

    void Run()
    {
        OV_LOG(kLogLevelDetails, 0, "AQConverterThread starting");
        tOnConverterThread = true;
        const UInt32 self = GetCurrentThreadId();
        WakeSignal& signal = Signal();
        // The thread ends only when it has left the manager: while it is
        // listed, queues count on it to step them and to give back the busy
        // bits of their slots, so nothing thrown may end it.
        for (;;) {
            UInt32 workUnits = 0;
            for (;;) {
                if (ExitWhenIdle())
                    return;
                signal.mPending.store(false);
                UInt32 expected = 0;
                if (!mScanningThread.compare_exchange_strong(expected, self)) {
                    // A second scanner is an internal error: this thread
                    // leaves the list to it and sleeps until woken.
                    OV_LOG(kLogLevelError, 0, "AQConverterThread: a second scanner (thread %u)", unsigned(expected));
                    break;
                }
                bool worked = false;
                try {
                    worked = mClients.Scan([](AudioQueueObject* queue) { return Step(queue); });
                } catch (...) {
                    // Step catches what a queue throws; this is the list's.
                    LogFailedStep(nullptr);
                }
                mScanningThread.store(0);
                if (!worked)
                    break;
                // One unit of work, then from the first queue again.
                ++workUnits;
            }
            OV_LOG(kLogLevelMinutiae, 0, "sleep (%d work units performed, pri %d)", int(workUnits),
                   int(kConverterThreadPriority));
            std::unique_lock<std::mutex> lock(signal.mLock);
            if (!signal.mPending.load())
                signal.mCondition.wait_for(lock, std::chrono::milliseconds(20));
            OV_LOG(kLogLevelMinutiae, 0, "wake (pri %d)", int(kConverterThreadPriority));
        }
    }

    // One step of one queue. A step that throws is logged and counts as no
    // work: the queue is stepped again on the next pass, the others are
    // served meanwhile.
    static bool Step(AudioQueueObject* queue)
    {
        try {
            if (StepHook hook = sStepHook.load())
                return hook(queue);
            return queue->RunConverter(0);
        } catch (...) {
            LogFailedStep(queue);
            return false;
        }
    }

    static void LogFailedStep(const AudioQueueObject* queue)
    {
        OSStatus status = -1;
        try {
            throw;
        } catch (const OvXException& e) {
            status = e.Status();
        } catch (const OvException& e) {
            status = e.Status();
        } catch (const std::bad_alloc&) {
            status = kTvxMemFullErr;
        } catch (...) {
        }
        OV_LOG(kLogLevelError, 0, "AQConverterThread: step of aq@%p failed (%d); going on", static_cast<const void*>(queue),
               int(status));
    }

    // With no client left the thread leaves the manager and ends (it
    // deletes itself); the next queue makes a new one.
    bool ExitWhenIdle()
    {
        if (mClientCount.load() != 0)
            return false;
        Manager& m = M();
        std::lock_guard<std::mutex> lock(m.mLock);
        if (mClientCount.load() != 0)
            return false;
        m.mThreads.erase(mKey);
        OV_LOG(kLogLevelDetails, 0, "AQConverterThread exiting");
        return true;
    }
};

ConverterThread* FindThread(Manager& m)
{
    auto it = m.mThreads.find(std::string());
    return it == m.mThreads.end() ? nullptr : it->second;
}

} // namespace

void AddClient(AudioQueueObject* queue)
{
    Manager& m = M();
    std::lock_guard<std::mutex> lock(m.mLock);
    ConverterThread* thread = FindThread(m);
    const bool made = thread == nullptr;
    if (made) {
        thread = new ConverterThread(std::string());
        m.mThreads[thread->mKey] = thread;
        ++m.mThreadsMade;
    }
    if (thread->mClients.Add(queue))
        thread->mClientCount.fetch_add(1);
    if (made) {
        try {
            thread->Start();
        } catch (...) {
            m.mThreads.erase(thread->mKey);
            delete thread;
            throw;
        }
    }
    Wake();
}

void RemoveClient(AudioQueueObject* queue)
{
    Manager& m = M();
    std::lock_guard<std::mutex> lock(m.mLock);
    ConverterThread* thread = FindThread(m);
    if (thread == nullptr)
        return;
    if (!thread->mClients.Remove(queue, tOnConverterThread))
        return;
    thread->mClientCount.fetch_sub(1);
    Wake();
}

void SetStepHookForTesting(StepHook hook)
{
    sStepHook.store(hook);
}

void Wake()
{
    OV_LOG(kLogLevelMinutiae, 0, "Signaling ConverterThread (scheduled priority=%u)", unsigned(kConverterThreadPriority));
    WakeSignal& signal = Signal();
    signal.mPending.store(true);
    signal.mCondition.notify_all();
}

bool IsConverterThread()
{
    return tOnConverterThread;
}

bool ThreadRunning()
{
    Manager& m = M();
    std::lock_guard<std::mutex> lock(m.mLock);
    return FindThread(m) != nullptr;
}

UInt32 ThreadsMade()
{
    Manager& m = M();
    std::lock_guard<std::mutex> lock(m.mLock);
    return m.mThreadsMade;
}

} // namespace AQConverterManager
