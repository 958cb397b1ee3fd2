// The lock-free parameter schedule of a mixer channel.
#include "AQME/ParameterSchedule.h"

#include "Utility/OvHostTime.h"
#include "Utility/OvSaturate.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
const UInt32 kSuperseded = 0xFFFFFFFFu;

const char* const kParameterNames[22] = {"",
                                         "Volume",
                                         "Rate",
                                         "Pitch",
                                         "VolumeRampTime",
                                         "Volume2",
                                         "Volume2RampTime",
                                         "EQPreset",
                                         "DuckOthers",
                                         "Volume3",
                                         "Volume3RampTime",
                                         "Volume4",
                                         "Volume4RampTime",
                                         "Pan",
                                         "VolumeProcessMute",
                                         "Volume1Curve",
                                         "Volume2Curve",
                                         "Volume3Curve",
                                         "Volume4Curve",
                                         "LoudnessAdj",
                                         "PauseFade",
                                         "Rate2"};
} // namespace

const char* ParameterSchedule::ParameterName(UInt32 id) { return id >= 1 && id <= 21 ? kParameterNames[id] : ""; }

ParameterSchedule::Event* ParameterSchedule::Event::Create(const QueueTimeStamp* time, SInt32 count,
                                                           const Entry* entries)
{
    if (count < 0)
        count = 0;
    const size_t bytes = sizeof(Event) + sizeof(Entry) * static_cast<size_t>(count);
    void* memory = std::malloc(bytes);
    if (memory == nullptr)
        throw std::bad_alloc();
    Event* e = static_cast<Event*>(memory);
    e->mNext = nullptr;
    if (time != nullptr) {
        e->mTime = *time;
        e->mTime.mFlags &= 7;
        e->mTime.mReserved = 0;
    } else {
        e->mTime = QueueTimeStamp{0, 0, 0.0, 0, 0};
    }
    e->mCount = count;
    e->mEntries = reinterpret_cast<Entry*>(e + 1);
    if (count > 0 && entries != nullptr)
        std::memcpy(e->mEntries, entries, sizeof(Entry) * static_cast<size_t>(count));
    return e;
}

void ParameterSchedule::Event::Free(Event* event) { std::free(event); }

void ParameterSchedule::FreeList(Event* list)
{
    while (list != nullptr) {
        Event* next = list->mNext;
        Event::Free(list);
        list = next;
    }
}

void ParameterSchedule::PushFree(Event* event)
{
    Event* head = mFree.load();
    do
        event->mNext = head;
    while (!mFree.compare_exchange_weak(head, event));
}

void ParameterSchedule::AddEvent(Event* event)
{
    FreeList(mFree.exchange(nullptr));
    Event* head = mPending.load();
    do
        event->mNext = head;
    while (!mPending.compare_exchange_weak(head, event));
}

void ParameterSchedule::Clear()
{
    mWriters.fetch_add(1);
    while (mReaders.load() != 0)
        Sleep(0);
    Event* sample = mSampleTimeList;
    Event* host = mHostTimeList;
    mSampleTimeList = nullptr;
    mHostTimeList = nullptr;
    FreeList(sample);
    FreeList(host);
    FreeList(mFree.exchange(nullptr));
    FreeList(mPending.exchange(nullptr));
    mWriters.fetch_sub(1);
}

bool ParameterSchedule::EnterReader()
{
    mReaders.fetch_add(1);
    if (mWriters.load() != 0) {
        mReaders.fetch_sub(1);
        return false;
    }
    return true;
}

void ParameterSchedule::TraceEventDetails(const Event* event) const
{
    if (!LogLevelEnabled(kLogLevelMinutiae, kAQMEScope_aqme))
        return;
    for (SInt32 i = 0; i < event->mCount; ++i)
        OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "%p [%d] %d(%s):%.3f", mClient, int(i), int(event->mEntries[i].mID),
               ParameterName(event->mEntries[i].mID), double(event->mEntries[i].mValue));
}

void ParameterSchedule::Event::CheckSuperceded(ParameterSchedule& schedule, Event** link, const Event* newer)
{
    while (*link != nullptr) {
        Event* e = *link;
        SInt32 count = 0;
        for (SInt32 i = 0; i < e->mCount; ++i) {
            for (SInt32 j = 0; j < newer->mCount; ++j) {
                if (e->mEntries[i].mID != newer->mEntries[j].mID)
                    continue;
                OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "Superceding param %d(%s), val %.3f, in event %p, from event %p",
                       int(e->mEntries[i].mID), ParameterName(e->mEntries[i].mID), double(e->mEntries[i].mValue),
                       static_cast<void*>(e), static_cast<const void*>(newer));
                e->mEntries[i].mID = kSuperseded;
                ++count;
                break;
            }
        }
        if (count == e->mCount && e->mCount > 0) {
            *link = e->mNext;
            schedule.PushFree(e);
        } else {
            link = &e->mNext;
        }
    }
}

void ParameterSchedule::AddPendingEvents()
{
    if (!EnterReader())
        return;
    // Newest first on the stack: reverse into arrival order.
    Event* stack = mPending.exchange(nullptr);
    Event* ordered = nullptr;
    while (stack != nullptr) {
        Event* next = stack->mNext;
        stack->mNext = ordered;
        ordered = stack;
        stack = next;
    }
    while (ordered != nullptr) {
        Event* n = ordered;
        ordered = n->mNext;
        n->mNext = nullptr;
        if (n->IsImmediate()) {
            OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "%p AddEvent %p immediate", mClient, static_cast<void*>(n));
            TraceEventDetails(n);
            if (mSampleTimeList != nullptr && mSampleTimeList->IsImmediate()) {
                Event::CheckSuperceded(*this, &mSampleTimeList, n);
                Event** link = &mSampleTimeList;
                while (*link != nullptr && (*link)->IsImmediate())
                    link = &(*link)->mNext;
                n->mNext = *link;
                *link = n;
            } else {
                n->mNext = mSampleTimeList;
                mSampleTimeList = n;
                Event::CheckSuperceded(*this, &n->mNext, n);
            }
            Event::CheckSuperceded(*this, &mHostTimeList, n);
            continue;
        }
        const bool host = n->IsHostTime();
        Event** list = host ? &mHostTimeList : &mSampleTimeList;
        if (host) {
            OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "%p AddEvent %p ht %.6f", mClient, static_cast<void*>(n),
                   double(n->mTime.mHostTime) * HostTimeBase::GetInverseFrequency());
        } else {
            OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "%p AddEvent %p st %lld", mClient, static_cast<void*>(n),
                   static_cast<long long>(n->mTime.mSampleTime));
        }
        TraceEventDetails(n);
        auto equal = [&](const Event* e) {
            return host ? e->mTime.mHostTime == n->mTime.mHostTime : e->mTime.mSampleTime == n->mTime.mSampleTime;
        };
        auto greater = [&](const Event* e) {
            return host ? e->mTime.mHostTime > n->mTime.mHostTime : e->mTime.mSampleTime > n->mTime.mSampleTime;
        };
        // Immediate events stay at the front of the sample-time list.
        Event** start = list;
        while (*start != nullptr && (*start)->IsImmediate())
            start = &(*start)->mNext;
        bool sawEqual = false;
        for (Event** link = start; *link != nullptr; link = &(*link)->mNext) {
            if (equal(*link)) {
                Event::CheckSuperceded(*this, link, n);
                sawEqual = true;
                break;
            }
        }
        Event** at = start;
        while (*at != nullptr && !greater(*at))
            at = &(*at)->mNext;
        n->mNext = *at;
        *at = n;
        if (!sawEqual)
            Event::CheckSuperceded(*this, &n->mNext, n);
    }
    mReaders.fetch_sub(1);
}

void ParameterSchedule::PerformForSampleTimeRange(const QueueTimeStamp* slice, UInt32 frames, SInt64 start, SInt64 end)
{
    if (!EnterReader())
        return;
    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "%p PerformForSampleTimeRange %lld:%lld, first event at %lld", mClient,
           static_cast<long long>(start), static_cast<long long>(end),
           static_cast<long long>(mSampleTimeList != nullptr ? mSampleTimeList->mTime.mSampleTime : -1));
    while (mSampleTimeList != nullptr) {
        Event* e = mSampleTimeList;
        SInt64 position = 0;
        if (!e->IsImmediate()) {
            if (e->mTime.mSampleTime >= end)
                break;
            const Float32 span = static_cast<Float32>(end - start);
            // An event far before the range keeps a negative position, as
            // far as 64 bits go.
            position = span != 0.0f ? SaturatingCast<SInt64>(static_cast<Float32>(e->mTime.mSampleTime - start) / span *
                                                             static_cast<Float32>(frames))
                                    : 0;
            if (position >= static_cast<SInt64>(frames))
                position = static_cast<SInt64>(frames) - 1;
        }
        TraceEventDetails(e);
        for (SInt32 i = 0; i < e->mCount; ++i)
            if (e->mEntries[i].mID != kSuperseded)
                mOwner->Scheduler_SetParameter(slice, &e->mTime, static_cast<UInt32>(position), e->mEntries[i].mID,
                                               e->mEntries[i].mValue);
        mSampleTimeList = e->mNext;
        PushFree(e);
    }
    mReaders.fetch_sub(1);
}
