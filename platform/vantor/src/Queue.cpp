// libvantor's queues, delayed submission, the clock and its test controls.
//
// Every submitted item is counted from its submission until its function
// has returned; the drain control waits for that count to reach zero. A
// serial queue keeps its items in its own list and, while it holds any,
// keeps one drain task on its target queue, which runs them one at a time.
#include "vantor/VantorObject.h"
#include "vantor/vantor.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vantor {

namespace {

struct WorkItem {
    vantor_function_t function = nullptr;
    void* context = nullptr;
    bool counted = false; // a caller's item (a drain task is not)
};

[[noreturn]] void Fail(const char* operation, const char* what)
{
    std::fprintf(stderr, "libvantor: %s: %s\n", operation, what);
    std::abort();
}

uint64_t MonotonicNanoseconds()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

class Queue;

// Process-wide state: the count of items not yet finished, the delayed
// items and the clock. Made once and never destroyed, so that worker threads
// still running at exit find it intact.
class Scheduler {
public:
    static Scheduler& Get()
    {
        static Scheduler* sScheduler = new Scheduler;
        return *sScheduler;
    }

    void ItemSubmitted()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mPending;
    }

    void ItemFinished()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (--mPending == 0)
            mIdle.notify_all();
    }

    void Drain()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mIdle.wait(lock, [this] { return mPending == 0; });
    }

    uint64_t Now()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return NowLocked();
    }

    void After(vantor_time_t when, Queue* queue, WorkItem item);
    void UseVirtualClock(bool on);
    void Advance(int64_t nanoseconds);

private:
    struct Delayed {
        Queue* queue;
        WorkItem item;
    };

    Scheduler() { std::thread([this] { TimerLoop(); }).detach(); }

    uint64_t NowLocked() const { return mVirtual ? mVirtualNow : MonotonicNanoseconds(); }
    void TimerLoop();
    // Takes the items due at now out of the list; the caller submits them
    // without the lock.
    std::multimap<uint64_t, Delayed> TakeDueLocked();
    static void SubmitDue(std::multimap<uint64_t, Delayed>& due);

    std::mutex mMutex;
    std::condition_variable mIdle;
    std::condition_variable mTimerWake;
    uint64_t mPending = 0;
    bool mVirtual = false;
    uint64_t mVirtualNow = 0;
    std::multimap<uint64_t, Delayed> mDelayed;
};

class Queue : public Object {
public:
    explicit Queue(const char* label) : mLabel(label != nullptr ? label : "") {}

    const char* Label() const { return mLabel.c_str(); }

    // A counted item from a caller.
    void Submit(WorkItem item)
    {
        Scheduler::Get().ItemSubmitted();
        item.counted = true;
        Push(item);
    }

    // An internal item (a serial queue's drain task), not counted.
    virtual void Push(WorkItem item) = 0;

protected:
    static void Run(const WorkItem& item)
    {
        try {
            item.function(item.context);
        } catch (...) {
            Fail("work item", "an exception left a queued function");
        }
        if (item.counted)
            Scheduler::Get().ItemFinished();
    }

private:
    std::string mLabel;
};

// A concurrent queue on a pool of worker threads that grows while every
// thread is busy.
class GlobalQueue final : public Queue {
public:
    explicit GlobalQueue(const char* label) : Queue(label) {}

    void Push(WorkItem item) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mItems.push_back(item);
        // Every waiting item gets a thread of its own while the pool may grow.
        if (mItems.size() > static_cast<size_t>(mIdleThreads) && mThreads < kMaxThreads) {
            ++mThreads;
            ++mIdleThreads; // the new thread starts idle
            std::thread([this] { WorkerLoop(); }).detach();
        }
        mWake.notify_one();
    }

private:
    static constexpr int kMaxThreads = 64;

    void WorkerLoop()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mWake.wait(lock, [this] { return !mItems.empty(); });
            WorkItem item = mItems.front();
            mItems.pop_front();
            --mIdleThreads;
            lock.unlock();
            Run(item);
            lock.lock();
            ++mIdleThreads;
        }
    }

    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<WorkItem> mItems;
    int mThreads = 0;
    int mIdleThreads = 0;
};

void SerialDrainTask(void* context);

class SerialQueue final : public Queue {
public:
    SerialQueue(const char* label, Queue* target) : Queue(label), mTarget(target) { mTarget->Retain(); }

    void Push(WorkItem item) override
    {
        bool schedule = false;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mItems.push_back(item);
            if (!mScheduled) {
                mScheduled = true;
                schedule = true;
            }
        }
        if (schedule) {
            Retain(); // held by the drain task
            mTarget->Push({&SerialDrainTask, this, false});
        }
    }

    void DrainItems()
    {
        for (;;) {
            WorkItem item;
            {
                std::lock_guard<std::mutex> lock(mMutex);
                if (mItems.empty()) {
                    mScheduled = false;
                    break;
                }
                item = mItems.front();
                mItems.pop_front();
            }
            Run(item);
        }
        Release();
    }

private:
    ~SerialQueue() override { mTarget->Release(); }

    Queue* mTarget;
    std::mutex mMutex;
    std::deque<WorkItem> mItems;
    bool mScheduled = false;
};

void SerialDrainTask(void* context)
{
    static_cast<SerialQueue*>(context)->DrainItems();
}

void Scheduler::After(vantor_time_t when, Queue* queue, WorkItem item)
{
    queue->Retain();
    std::multimap<uint64_t, Delayed> due;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mDelayed.emplace(when, Delayed{queue, item});
        if (!mVirtual)
            mTimerWake.notify_one();
        else
            due = TakeDueLocked();
    }
    SubmitDue(due);
}

std::multimap<uint64_t, Scheduler::Delayed> Scheduler::TakeDueLocked()
{
    std::multimap<uint64_t, Delayed> due;
    uint64_t now = NowLocked();
    auto end = mDelayed.upper_bound(now);
    due.insert(mDelayed.begin(), end);
    mDelayed.erase(mDelayed.begin(), end);
    return due;
}

void Scheduler::SubmitDue(std::multimap<uint64_t, Delayed>& due)
{
    for (auto& entry : due) {
        entry.second.queue->Submit(entry.second.item);
        entry.second.queue->Release();
    }
}

void Scheduler::TimerLoop()
{
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        if (mVirtual || mDelayed.empty()) {
            mTimerWake.wait(lock);
            continue;
        }
        uint64_t next = mDelayed.begin()->first;
        uint64_t now = MonotonicNanoseconds();
        if (next > now) {
            if (next == VANTOR_TIME_FOREVER)
                mTimerWake.wait(lock);
            else
                mTimerWake.wait_for(lock, std::chrono::nanoseconds(next - now));
            continue;
        }
        std::multimap<uint64_t, Delayed> due = TakeDueLocked();
        lock.unlock();
        SubmitDue(due);
        lock.lock();
    }
}

void Scheduler::UseVirtualClock(bool on)
{
    std::multimap<uint64_t, Delayed> due;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (on && !mVirtual)
            mVirtualNow = MonotonicNanoseconds();
        mVirtual = on;
        if (!on) {
            due = TakeDueLocked();
            mTimerWake.notify_one();
        }
    }
    SubmitDue(due);
}

void Scheduler::Advance(int64_t nanoseconds)
{
    std::multimap<uint64_t, Delayed> due;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mVirtual || nanoseconds <= 0)
            return;
        uint64_t step = static_cast<uint64_t>(nanoseconds);
        mVirtualNow = step > VANTOR_TIME_FOREVER - 1 - mVirtualNow ? VANTOR_TIME_FOREVER - 1 : mVirtualNow + step;
        due = TakeDueLocked();
    }
    SubmitDue(due);
}

namespace {

Queue* QueueFromHandle(vantor_queue_t handle, const char* operation)
{
    auto* queue = dynamic_cast<Queue*>(Object::FromHandle(handle, operation));
    if (queue == nullptr)
        Fail(operation, "not a queue");
    return queue;
}

vantor_queue_t Handle(Queue* queue)
{
    return reinterpret_cast<vantor_queue_t>(static_cast<Object*>(queue));
}

} // namespace

} // namespace vantor

using vantor::Queue;
using vantor::Scheduler;

vantor_time_t vantor_time(vantor_time_t when, int64_t delta)
{
    if (when == VANTOR_TIME_FOREVER)
        return VANTOR_TIME_FOREVER;
    uint64_t base = when == VANTOR_TIME_NOW ? Scheduler::Get().Now() : when;
    if (delta >= 0) {
        uint64_t step = static_cast<uint64_t>(delta);
        return step >= VANTOR_TIME_FOREVER - base ? VANTOR_TIME_FOREVER : base + step;
    }
    uint64_t back = static_cast<uint64_t>(-(delta + 1)) + 1;
    // Never 0, which would read as "now" again.
    return back >= base ? 1 : base - back;
}

vantor_queue_t vantor_get_global_queue(long priority, unsigned long /*flags*/)
{
    static Queue* sDefault = new vantor::GlobalQueue("vantor.global.default");
    static Queue* sHigh = new vantor::GlobalQueue("vantor.global.high");
    return vantor::Handle(priority == VANTOR_QUEUE_PRIORITY_HIGH ? sHigh : sDefault);
}

vantor_queue_t vantor_queue_create(const char* label, vantor_queue_t target)
{
    Queue* targetQueue = vantor::QueueFromHandle(
        target != nullptr ? target : vantor_get_global_queue(VANTOR_QUEUE_PRIORITY_DEFAULT, 0), "vantor_queue_create");
    return vantor::Handle(new vantor::SerialQueue(label, targetQueue));
}

const char* vantor_queue_get_label(vantor_queue_t queue)
{
    return vantor::QueueFromHandle(queue, "vantor_queue_get_label")->Label();
}

void vantor_async_f(vantor_queue_t queue, void* context, vantor_function_t function)
{
    vantor::QueueFromHandle(queue, "vantor_async_f")->Submit({function, context});
}

namespace {
struct SyncCall {
    vantor_function_t function;
    void* context;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

void RunSyncCall(void* context)
{
    auto* call = static_cast<SyncCall*>(context);
    call->function(call->context);
    std::lock_guard<std::mutex> lock(call->mutex);
    call->finished = true;
    call->done.notify_all();
}
} // namespace

void vantor_sync_f(vantor_queue_t queue, void* context, vantor_function_t function)
{
    SyncCall call{function, context, {}, {}, false};
    vantor::QueueFromHandle(queue, "vantor_sync_f")->Submit({&RunSyncCall, &call});
    std::unique_lock<std::mutex> lock(call.mutex);
    call.done.wait(lock, [&] { return call.finished; });
}

void vantor_after_f(vantor_time_t when, vantor_queue_t queue, void* context, vantor_function_t function)
{
    Queue* target = vantor::QueueFromHandle(queue, "vantor_after_f");
    if (when == VANTOR_TIME_FOREVER)
        return;
    if (when == VANTOR_TIME_NOW) {
        target->Submit({function, context});
        return;
    }
    Scheduler::Get().After(when, target, {function, context});
}

void vantor_test_use_virtual_clock(int on)
{
    Scheduler::Get().UseVirtualClock(on != 0);
}

void vantor_test_advance_clock(int64_t nanoseconds)
{
    Scheduler::Get().Advance(nanoseconds);
}

void vantor_test_drain(void)
{
    Scheduler::Get().Drain();
}
