// The process's threads, for tests that check a queue's threads are gone
// once it is disposed (Linux: /proc/self/task).
#pragma once

#include <vantor/vantor.h>

#include <dirent.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

namespace queuetest {

// The process's threads (their names, when asked for); -1 when they cannot
// be counted.
inline int ProcessThreads(std::string* names = nullptr)
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        ++count;
        if (names != nullptr) {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            *names += " " + name;
        }
    }
    closedir(tasks);
    return count;
}

// Grows the pools of both global task queues to their largest, so that the
// threads they keep do not count as left behind: each pool makes a thread
// for every item waiting while its threads are busy (the calls a queue
// defers, such as those made once a tap callback returns, run there).
inline void GrowTaskPools()
{
    constexpr int kPerPool = 64;
    struct Latch {
        std::mutex mMutex;
        std::condition_variable mChanged;
        int mRunning = 0;
    };
    // Outlives the last worker's return from the wait.
    static Latch& latch = *new Latch;
    auto hold = [](void* context) {
        auto* l = static_cast<Latch*>(context);
        std::unique_lock<std::mutex> lock(l->mMutex);
        ++l->mRunning;
        l->mChanged.notify_all();
        l->mChanged.wait(lock, [&] { return l->mRunning >= 2 * kPerPool; });
    };
    for (long priority : {VANTOR_QUEUE_PRIORITY_DEFAULT, VANTOR_QUEUE_PRIORITY_HIGH})
        for (int i = 0; i < kPerPool; ++i)
            vantor_async_f(vantor_get_global_queue(priority, 0), &latch, hold);
    {
        std::unique_lock<std::mutex> lock(latch.mMutex);
        latch.mChanged.wait(lock, [&] { return latch.mRunning >= 2 * kPerPool; });
    }
    vantor_test_drain();
}

} // namespace queuetest
