#include "AudioQueue/AQConverterThread.h"

#include "AudioQueue/AudioQueueObject.h"
#include "Utility/OvLogging.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace AQConverterManager {
namespace {

struct Manager {
    std::mutex mLock;
    std::condition_variable mWakeCondition;
    std::condition_variable mStepDone;
    std::vector<AudioQueueObject*> mClients;
    AudioQueueObject* mCurrent = nullptr; // the queue whose step runs
    bool mRunning = false;
    std::thread::id mThreadID;
    UInt32 mThreadsMade = 0;
};

// Never destroyed: queues may leave during static destruction.
Manager& M()
{
    static Manager* m = new Manager;
    return *m;
}

std::atomic<bool> sWakePending{false};

void Run()
{
    Manager& m = M();
    OV_LOG(kLogLevelDetails, 0, "AQConverterThread starting");
    std::unique_lock<std::mutex> lock(m.mLock);
    for (;;) {
        if (m.mClients.empty()) {
            m.mRunning = false;
            m.mThreadID = std::thread::id();
            OV_LOG(kLogLevelDetails, 0, "AQConverterThread exiting");
            return;
        }
        sWakePending.store(false);
        bool worked = false;
        // The list may change while a step runs: walk it by position and
        // start over after each step that did work.
        for (size_t i = 0; i < m.mClients.size() && !worked; ++i) {
            AudioQueueObject* queue = m.mClients[i];
            m.mCurrent = queue;
            lock.unlock();
            worked = queue->RunConverter();
            lock.lock();
            m.mCurrent = nullptr;
            m.mStepDone.notify_all();
        }
        if (worked)
            continue;
        // A wake that comes between the pass and the wait is seen by the
        // flag; the timeout bounds one that the render thread raced.
        if (!sWakePending.load())
            m.mWakeCondition.wait_for(lock, std::chrono::milliseconds(20));
    }
}

} // namespace

void AddClient(AudioQueueObject* queue)
{
    Manager& m = M();
    std::lock_guard<std::mutex> lock(m.mLock);
    if (std::find(m.mClients.begin(), m.mClients.end(), queue) == m.mClients.end())
        m.mClients.push_back(queue);
    if (!m.mRunning) {
        m.mRunning = true;
        ++m.mThreadsMade;
        std::thread thread(Run);
        m.mThreadID = thread.get_id();
        thread.detach();
    }
    sWakePending.store(true);
    m.mWakeCondition.notify_all();
}

void RemoveClient(AudioQueueObject* queue)
{
    Manager& m = M();
    std::unique_lock<std::mutex> lock(m.mLock);
    auto it = std::find(m.mClients.begin(), m.mClients.end(), queue);
    if (it == m.mClients.end())
        return;
    m.mClients.erase(it);
    if (std::this_thread::get_id() != m.mThreadID)
        m.mStepDone.wait(lock, [&] { return m.mCurrent != queue; });
    sWakePending.store(true);
    m.mWakeCondition.notify_all();
}

void Wake()
{
    sWakePending.store(true);
    M().mWakeCondition.notify_all();
}

bool IsConverterThread()
{
    Manager& m = M();
    std::lock_guard<std::mutex> lock(m.mLock);
    return m.mRunning && std::this_thread::get_id() == m.mThreadID;
}

bool ThreadRunning()
{
    Manager& m = M();
    std::lock_guard<std::mutex> lock(m.mLock);
    return m.mRunning;
}

UInt32 ThreadsMade()
{
    Manager& m = M();
    std::lock_guard<std::mutex> lock(m.mLock);
    return m.mThreadsMade;
}

} // namespace AQConverterManager
