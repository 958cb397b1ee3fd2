// AUBase rendering: the render and process calls, render notifications and
// parameter events applied in frame-accurate slices.
#include "AudioUnits/Base/AUBase.h"

#include <algorithm>
#include <cstring>

namespace {

bool FirstBufferHasData(const AudioBufferList& list)
{
    return list.mNumberBuffers > 0 && list.mBuffers[0].mData != nullptr;
}

// Status of whatever a render path threw: a status carrier gives its status,
// anything else (a memory failure too) -1.
template <typename Fn>
OSStatus RenderLadder(Fn&& fn) noexcept
{
    return AUStatusLadder([&]() -> OSStatus {
        try {
            return fn();
        } catch (const std::bad_alloc&) {
            return kTvxGenericErr;
        }
    });
}

SInt32 EventStart(const AudioUnitParameterEvent& e)
{
    return e.eventValues.ramp.startBufferOffset;
}

} // namespace

void AUBase::SetRenderError(OSStatus error)
{
    if (error == 0)
        return;
    OSStatus expected = 0;
    if (mLastRenderError.compare_exchange_strong(expected, error))
        PropertyChanged(kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0);
}

OSStatus AUBase::CheckBufferList(const AudioStreamBasicDescription& format, UInt32 frames, AudioBufferList& data)
{
    const UInt32 expected = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 ? format.mChannelsPerFrame : 1;
    if (data.mNumberBuffers != expected)
        return kStatusParamError;
    const UInt64 bytes = UInt64(frames) * format.mBytesPerFrame;
    // A list whose first buffer has data is rendered into as it stands, so a
    // later buffer without data would be written through a null pointer: such
    // a list is refused. (A list whose first buffer has none is pointed at
    // the unit's own buffers.)
    const bool callerHasData = data.mNumberBuffers > 0 && data.mBuffers[0].mData != nullptr;
    for (UInt32 i = 0; i < data.mNumberBuffers; ++i) {
        AudioBuffer& b = data.mBuffers[i];
        if (b.mData == nullptr) {
            if (callerHasData)
                return kStatusParamError;
            continue;
        }
        if (b.mDataByteSize < bytes)
            return kStatusParamError;
        b.mDataByteSize = UInt32(bytes);
    }
    return 0;
}

OSStatus AUBase::DoRender(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
                          UInt32 frames, AudioBufferList& data)
{
    if (!IsInitialized()) {
        SetRenderError(kStatusUninitialized);
        return kStatusUninitialized;
    }
    if (frames > mMaxFramesPerSlice) {
        SetRenderError(kStatusTooManyFramesToProcess);
        return kStatusTooManyFramesToProcess;
    }
    bool threw = true;
    const OSStatus result = RenderLadder([&]() -> OSStatus {
        threw = true;
        AUElement* element = Outputs().GetElement(bus);
        if (element == nullptr || element->AsIOElement() == nullptr) {
            SetRenderError(kStatusInvalidElement);
            threw = false;
            return kStatusInvalidElement;
        }
        auto* output = static_cast<AUOutputElement*>(element);
        OSStatus status = CheckBufferList(output->GetStreamFormat(), frames, data);
        if (status != 0) {
            SetRenderError(status);
            threw = false;
            return status;
        }
        const bool notify = mRenderNotificationsAdded.load(std::memory_order_acquire);
        if (notify) {
            ApplyPendingRenderNotifications();
            CallRenderNotifications(flags | kAudioUnitRenderAction_PreRender, timeStamp, bus, frames, data);
        }
        status = DoRenderBus(flags, timeStamp, bus, *output, frames, data);
        if (notify) {
            AudioUnitRenderActionFlags after = flags | kAudioUnitRenderAction_PostRender;
            if (status != 0) {
                SetRenderError(status);
                after |= kAudioUnitRenderAction_PostRenderError;
            }
            CallRenderNotifications(after, timeStamp, bus, frames, data);
        }
        threw = false;
        return status;
    });
    // Statuses returned above were recorded where they arose; a failure
    // thrown out of the render is recorded here.
    if (threw && result != 0)
        SetRenderError(result);
    mParamEvents.clear();
    return result;
}

OSStatus AUBase::DoRenderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
                             AUOutputElement& output, UInt32 frames, AudioBufferList& data)
{
    const bool callerHasData = FirstBufferHasData(data);
    if (callerHasData && Outputs().GetNumberOfElements() < 2)
        output.SetBufferList(data);
    else
        output.PrepareBuffer(frames);
    const OSStatus status = RenderBus(flags, timeStamp, bus, frames);
    if (status != 0)
        return status;
    if (!callerHasData)
        output.CopyBufferListTo(data);
    else
        output.CopyBufferContentsTo(data);
    return 0;
}

OSStatus AUBase::RenderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32, UInt32 frames)
{
    if (timeStamp.mSampleTime == mCurrentRenderTime.mSampleTime)
        return 0;
    mCurrentRenderTime = timeStamp;
    return Render(flags, timeStamp, frames);
}

OSStatus AUBase::DoProcess(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames,
                           AudioBufferList& data)
{
    bool threw = true;
    const OSStatus result = RenderLadder([&]() -> OSStatus {
        if ((flags & kAudioUnitRenderAction_DoNotCheckRenderArgs) == 0) {
            OSStatus status = 0;
            AUElement* input = Inputs().GetElement(0);
            if (!IsInitialized())
                status = kStatusUninitialized;
            else if (frames > mMaxFramesPerSlice)
                status = kStatusTooManyFramesToProcess;
            else if (input == nullptr || input->AsIOElement() == nullptr)
                status = kStatusInvalidElement;
            else
                status = CheckBufferList(input->AsIOElement()->GetStreamFormat(), frames, data);
            // Processing is in place: a buffer without data has nothing to
            // process and no room for the result.
            for (UInt32 i = 0; status == 0 && i < data.mNumberBuffers; ++i)
                if (data.mBuffers[i].mData == nullptr)
                    status = kStatusParamError;
            if (status != 0) {
                SetRenderError(status);
                threw = false;
                return status;
            }
        }
        if (timeStamp.mSampleTime == mCurrentRenderTime.mSampleTime) {
            threw = false;
            return 0;
        }
        mCurrentRenderTime = timeStamp;
        const OSStatus status = ProcessBufferLists(flags, data, data, frames);
        threw = false;
        return status;
    });
    if (threw && result != 0)
        SetRenderError(result);
    return result;
}

// ---- render notifications

void AUBase::FreeNodeList(RenderNotificationNode* node)
{
    while (node != nullptr) {
        RenderNotificationNode* next = node->mNext;
        delete node;
        node = next;
    }
}

void AUBase::PushFree(RenderNotificationNode* node)
{
    RenderNotificationNode* head = mFreeNotifications.load(std::memory_order_relaxed);
    do {
        node->mNext = head;
    } while (!mFreeNotifications.compare_exchange_weak(head, node, std::memory_order_release,
                                                       std::memory_order_relaxed));
}

AUBase::RenderNotificationNode* AUBase::PopFree()
{
    // One popper at a time: a node that a popper has read as the head can
    // then only be covered by pushes, never taken and put back, so the
    // exchange below cannot succeed on a stale successor.
    OvMutexLocker lock(mFreeListPopLock);
    RenderNotificationNode* head = mFreeNotifications.load(std::memory_order_acquire);
    while (head != nullptr &&
           !mFreeNotifications.compare_exchange_weak(head, head->mNext, std::memory_order_acquire,
                                                     std::memory_order_acquire)) {
    }
    return head;
}

OSStatus AUBase::RenderNotificationRequest(UInt32 kind, AURenderCallback proc, void* userData)
{
    if (proc == nullptr)
        return kStatusParamError;
    mRenderNotificationsAdded.store(true, std::memory_order_release);
    RenderNotificationNode* node = PopFree();
    if (node == nullptr)
        node = new RenderNotificationNode;
    node->mKind = kind;
    node->mProc = proc;
    node->mUserData = userData;
    RenderNotificationNode* head = mPendingNotifications.load(std::memory_order_relaxed);
    do {
        node->mNext = head;
    } while (!mPendingNotifications.compare_exchange_weak(head, node, std::memory_order_release,
                                                          std::memory_order_relaxed));
    return 0;
}

OSStatus AUBase::AddRenderNotification(AURenderCallback proc, void* userData)
{
    return RenderNotificationRequest(0, proc, userData);
}

OSStatus AUBase::RemoveRenderNotification(AURenderCallback proc, void* userData)
{
    return RenderNotificationRequest(1, proc, userData);
}

void AUBase::ApplyPendingRenderNotifications()
{
    RenderNotificationNode* pending = mPendingNotifications.exchange(nullptr, std::memory_order_acquire);
    // Requests were pushed newest first: reverse them.
    RenderNotificationNode* ordered = nullptr;
    while (pending != nullptr) {
        RenderNotificationNode* next = pending->mNext;
        pending->mNext = ordered;
        ordered = pending;
        pending = next;
    }
    while (ordered != nullptr) {
        RenderNotificationNode* request = ordered;
        ordered = ordered->mNext;
        RenderNotificationNode** link = &mActiveNotifications;
        while (*link != nullptr && !((*link)->mProc == request->mProc && (*link)->mUserData == request->mUserData))
            link = &(*link)->mNext;
        if (request->mKind == 0) {
            if (*link != nullptr) {
                PushFree(request);
            } else {
                request->mNext = nullptr;
                *link = request;
            }
        } else {
            if (*link != nullptr) {
                RenderNotificationNode* removed = *link;
                *link = removed->mNext;
                PushFree(removed);
            }
            PushFree(request);
        }
    }
}

void AUBase::CallRenderNotifications(AudioUnitRenderActionFlags flags, const AudioTimeStamp& timeStamp, UInt32 bus,
                                     UInt32 frames, AudioBufferList& data)
{
    for (RenderNotificationNode* node = mActiveNotifications; node != nullptr; node = node->mNext)
        node->mProc(node->mUserData, &flags, &timeStamp, bus, frames, &data);
}

// ---- scheduled parameters

OSStatus AUBase::ScheduleParameter(const AudioUnitParameterEvent* events, UInt32 count)
{
    const bool canSchedule = CanScheduleParameters();
    for (UInt32 i = 0; i < count; ++i) {
        const AudioUnitParameterEvent& e = events[i];
        if (e.eventType == kParameterEvent_Immediate)
            SetParameter(e.parameter, e.scope, e.element, e.eventValues.immediate.value,
                         e.eventValues.immediate.bufferOffset);
        if (canSchedule)
            mParamEvents.push_back(e);
    }
    return 0;
}

OSStatus AUBase::ProcessForScheduledParams(std::vector<AudioUnitParameterEvent>& events, UInt32 frames,
                                           void* userData)
{
    if (frames < 1)
        return 0;
    std::sort(events.begin(), events.end(), [](const AudioUnitParameterEvent& a, const AudioUnitParameterEvent& b) {
        return EventStart(a) < EventStart(b);
    });
    auto rampEnd = [](const AudioUnitParameterEvent& e) {
        return SInt64(EventStart(e)) + e.eventValues.ramp.durationInFrames;
    };
    SInt64 start = 0;
    SInt64 remaining = frames;
    for (;;) {
        SInt64 end = frames;
        for (const AudioUnitParameterEvent& e : events) {
            const SInt64 s = EventStart(e);
            if (s > start && s < end) {
                end = s;
                break;
            }
            if (e.eventType == kParameterEvent_Ramped && rampEnd(e) > start && rampEnd(e) < end)
                end = rampEnd(e);
        }
        const SInt64 n = end - start;
        for (const AudioUnitParameterEvent& e : events) {
            const SInt64 s = EventStart(e);
            const bool ramp = e.eventType == kParameterEvent_Ramped;
            if ((ramp && s < end && rampEnd(e) > start) || (!ramp && s <= start)) {
                AUElement* element = GetScope(e.scope).GetElement(e.element);
                if (element != nullptr)
                    element->SetScheduledEvent(e.parameter, e, UInt32(start), UInt32(n), false);
            }
        }
        const OSStatus status = ProcessScheduledSlice(userData, UInt32(start), UInt32(n), frames);
        if (status != 0)
            return status;
        remaining -= n;
        if (remaining < 1)
            return 0;
        start = end;
    }
}
