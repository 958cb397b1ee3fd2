// Parameter changes carried from calling threads to the render thread
// without a lock: callers push events on a lock-free stack, the render side
// sorts them into time-ordered lists, drops superseded values and performs
// the due entries through its owner.
#pragma once

#include "AQME/AQIONode.h"

#include <atomic>

class ParameterSchedule {
public:
    class Owner {
    public:
        virtual ~Owner() = default;
        virtual void Scheduler_SetParameter(const QueueTimeStamp* slice, const QueueTimeStamp* eventTime,
                                            UInt32 bufferPosition, UInt32 id, Float32 value) = 0;
    };

    struct Entry {
        UInt32 mID; // ~0u: superseded
        Float32 mValue;
    };

    struct Event {
        Event* mNext;
        QueueTimeStamp mTime;
        SInt32 mCount;
        Entry* mEntries;

        // Allocates an event holding count entries (copied); without a time
        // it is immediate. A negative count is taken as 0.
        static Event* Create(const QueueTimeStamp* time, SInt32 count, const Entry* entries);
        static void Free(Event* event);
        bool IsImmediate() const { return (mTime.mFlags & 3) == 0; }
        bool IsHostTime() const { return (mTime.mFlags & 2) != 0; }
        // Supersedes, in every event of the stretch from first, the entries
        // whose IDs the newer event sets; emptied events move to the free
        // list of the schedule.
        static void CheckSuperceded(ParameterSchedule& schedule, Event** link, const Event* newer);
    };

    ParameterSchedule(Owner* owner, const void* clientIdentity) : mOwner(owner), mClient(clientIdentity) {}
    ~ParameterSchedule() { Clear(); }
    ParameterSchedule(const ParameterSchedule&) = delete;
    ParameterSchedule& operator=(const ParameterSchedule&) = delete;

    // Calling side.
    void AddEvent(Event* event);
    void Clear();

    // Render side.
    void AddPendingEvents();
    void PerformForSampleTimeRange(const QueueTimeStamp* slice, UInt32 frames, SInt64 start, SInt64 end);
    // Takes the host-time events due before the end host time off their
    // list, handing each to perform (event, then it goes to the free list).
    template <typename Fn>
    void PerformHostTimeEventsBefore(UInt64 endHostTime, Fn&& perform)
    {
        if (!EnterReader())
            return;
        while (mHostTimeList != nullptr && mHostTimeList->mTime.mHostTime < endHostTime) {
            Event* e = mHostTimeList;
            mHostTimeList = e->mNext;
            perform(*e);
            PushFree(e);
        }
        mReaders.fetch_sub(1);
    }

    // Takes the sample-time events at or before the sample time off their
    // list, handing each to perform (event, then it goes to the free list).
    template <typename Fn>
    void PerformSampleTimeEventsUpTo(SInt64 sampleTime, Fn&& perform)
    {
        if (!EnterReader())
            return;
        while (mSampleTimeList != nullptr && !mSampleTimeList->IsImmediate() &&
               mSampleTimeList->mTime.mSampleTime <= sampleTime) {
            Event* e = mSampleTimeList;
            mSampleTimeList = e->mNext;
            perform(*e);
            PushFree(e);
        }
        mReaders.fetch_sub(1);
    }

    // Render side (inside the reader bracket; false while a writer is in).
    bool HasTimedEvents() { return Peek([this] { return mHostTimeList != nullptr || mSampleTimeList != nullptr; }); }
    bool HasHostTimeEvents() { return Peek([this] { return mHostTimeList != nullptr; }); }
    bool HasSampleTimeEvents() { return Peek([this] { return mSampleTimeList != nullptr; }); }

    void TraceEventDetails(const Event* event) const;
    // The name of a parameter ID (empty outside 1 to 21).
    static const char* ParameterName(UInt32 id);

    // The render side's bracket: false (and nothing held) while a writer is
    // inside.
    bool EnterReader();
    void LeaveReader() { mReaders.fetch_sub(1); }

private:
    template <typename Fn>
    bool Peek(Fn&& fn)
    {
        if (!EnterReader())
            return false;
        const bool result = fn();
        LeaveReader();
        return result;
    }
    void PushFree(Event* event);
    static void FreeList(Event* list);

    Owner* mOwner;
    const void* mClient;
    std::atomic<UInt32> mWriters{0};
    std::atomic<UInt32> mReaders{0};
    std::atomic<Event*> mPending{nullptr};
    std::atomic<Event*> mFree{nullptr};
    Event* mSampleTimeList = nullptr;
    Event* mHostTimeList = nullptr;
};
