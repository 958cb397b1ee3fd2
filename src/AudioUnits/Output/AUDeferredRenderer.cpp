#include "AudioUnits/Output/AUDeferredRenderer.h"

#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "AudioUnits/Base/AUDispatch.h"
#include "AudioUnits/Output/AUUnitHelpers.h"
#include "Utility/OvHostTime.h"
#include "Utility/OvSaturate.h"
#include "Utility/OvThreadStop.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

void ZeroList(AudioBufferList& list)
{
    for (UInt32 i = 0; i < list.mNumberBuffers; ++i)
        if (list.mBuffers[i].mData != nullptr)
            std::memset(list.mBuffers[i].mData, 0, list.mBuffers[i].mDataByteSize);
}

bool IsNonInterleaved(const AudioStreamBasicDescription& f)
{
    return (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
}

} // namespace

// ---- the input element

AUDeferredRendererInputElement::AUDeferredRendererInputElement(AUDeferredRenderer& owner)
    : AUInputElement(owner), mOwner(owner)
{
}

void AUDeferredRendererInputElement::ClearPositions()
{
    mReadStart = -1;
    mRenderPosition = -1;
    mConsumedEnd = -1;
    mSilentFrom = -1;
    mSilentTo = -1;
}

void AUDeferredRendererInputElement::StoreRenderTime(const AudioTimeStamp& stamp)
{
    mLastSampleTime.store(stamp.mSampleTime, std::memory_order_relaxed);
    mLastHostTime.store(stamp.mHostTime, std::memory_order_relaxed);
    mLastRateScalar.store(stamp.mRateScalar, std::memory_order_relaxed);
    mLastFlags.store(stamp.mFlags, std::memory_order_release);
}

AudioTimeStamp AUDeferredRendererInputElement::LoadRenderTime() const
{
    AudioTimeStamp stamp{};
    stamp.mFlags = mLastFlags.load(std::memory_order_acquire);
    stamp.mSampleTime = mLastSampleTime.load(std::memory_order_relaxed);
    stamp.mHostTime = mLastHostTime.load(std::memory_order_relaxed);
    stamp.mRateScalar = mLastRateScalar.load(std::memory_order_relaxed);
    return stamp;
}

// ---- the unit

AUDeferredRenderer::AUDeferredRenderer(AudioComponentInstance instance) : AUBase(instance, 1, 1)
{
    SetMaxFramesPerSlice(2048);
}

AUDeferredRenderer::~AUDeferredRenderer() = default;

AUElement* AUDeferredRenderer::CreateElement(AudioUnitScope scope, AudioUnitElement index)
{
    switch (scope) {
    case kAudioUnitScope_Input:
        return new AUDeferredRendererInputElement(*this);
    case kAudioUnitScope_Output:
        return new AUOutputElement(*this);
    case kAudioUnitScope_Global:
    case kAudioUnitScope_Group:
    case 4:
        return new AUElement(*this);
    default:
        AUThrow(kStatusInvalidScope);
    }
    (void)index;
}

AUDeferredRendererInputElement& AUDeferredRenderer::DeferredInput(UInt32 bus)
{
    AUElement* e = Inputs().GetElement(bus);
    if (e == nullptr)
        AUThrow(kStatusInvalidElement);
    return static_cast<AUDeferredRendererInputElement&>(*e);
}

UInt32 AUDeferredRenderer::SampleClass(const AudioStreamBasicDescription& f)
{
    if (f.mFormatID != kAudioFormatLinearPCM || f.mFramesPerPacket != 1 || f.mBytesPerFrame != f.mBytesPerPacket ||
        f.mBitsPerChannel / 8 > f.mBytesPerFrame || f.mChannelsPerFrame == 0)
        return 0;
    UInt32 sampleSize = f.mBytesPerFrame;
    if (!IsNonInterleaved(f)) {
        if (f.mBytesPerFrame % f.mChannelsPerFrame != 0)
            return 0;
        sampleSize = f.mBytesPerFrame / f.mChannelsPerFrame;
    }
    if ((f.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0 || sampleSize * 8 != f.mBitsPerChannel)
        return 0;
    if ((f.mFormatFlags & kAudioFormatFlagIsFloat) != 0) {
        if ((f.mFormatFlags & 0x1F84u) != 0)
            return 0;
        return sampleSize == 4 ? 1 : sampleSize == 8 ? 2 : 0;
    }
    if ((f.mFormatFlags & kAudioFormatFlagIsSignedInteger) == 0)
        return 0;
    const UInt32 fraction = f.mFormatFlags & 0x1F80u;
    if (sampleSize == 4)
        return fraction == 0xC00 ? 3 : fraction == 0 ? 4 : 0;
    if (sampleSize == 2 && fraction == 0)
        return 5;
    return 0;
}

bool AUDeferredRenderer::ValidFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& format)
{
    return SampleClass(format) != 0;
}

UInt32 AUDeferredRenderer::SupportedNumChannels(const AUChannelInfo** outTable)
{
    return AUSingleChannelInfo(outTable, -1);
}

OSStatus AUDeferredRenderer::SetElementCount(AudioUnitScope, UInt32 count)
{
    if (IsInitialized())
        return kStatusInitialized;
    Inputs().SetNumberOfElements(count);
    Outputs().SetNumberOfElements(count);
    return 0;
}

Float64 AUDeferredRenderer::GetLatency()
{
    const Float64 rate = DeferredInput(0).GetStreamFormat().mSampleRate;
    return rate > 0.0 ? Float64(mLeadFrames) / rate : 0.0;
}

OSStatus AUDeferredRenderer::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                             UInt32& size, bool& writable)
{
    if (id < kDeferredProperty_SliceFrames || id > kDeferredProperty_SilenceWithoutZeroing)
        return AUBase::GetPropertyInfo(id, scope, element, size, writable);
    size = id == kDeferredProperty_Reserved ? 8 : 4;
    writable = true;
    return 0;
}

OSStatus AUDeferredRenderer::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                         void* data)
{
    UInt32 value;
    switch (id) {
    case kDeferredProperty_SliceFrames: value = mRequestedSliceFrames; break;
    case kDeferredProperty_RenderAheadFrames: value = mRenderAheadFrames; break;
    case kDeferredProperty_WaitFrames: value = mWaitFrames; break;
    case kDeferredProperty_NoWorker: value = mNoWorker ? 1 : 0; break;
    case kDeferredProperty_Reserved: return -10850;
    case kDeferredProperty_ExtraCapacity: value = mExtraCapacity; break;
    case kDeferredProperty_SilenceWithoutZeroing: value = mSilenceWithoutZeroing ? 1 : 0; break;
    default: return AUBase::GetProperty(id, scope, element, data);
    }
    std::memcpy(data, &value, 4);
    return 0;
}

OSStatus AUDeferredRenderer::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                         const void* data, UInt32 size)
{
    if (id < kDeferredProperty_SliceFrames || id > kDeferredProperty_SilenceWithoutZeroing)
        return AUBase::SetProperty(id, scope, element, data, size);
    if (id == kDeferredProperty_Reserved)
        return kStatusInitialized;
    if (size < 4)
        return kStatusInvalidPropertyValue;
    UInt32 value;
    std::memcpy(&value, data, 4);
    switch (id) {
    case kDeferredProperty_ExtraCapacity: mExtraCapacity = value; return 0;
    case kDeferredProperty_SilenceWithoutZeroing: mSilenceWithoutZeroing = value != 0; return 0;
    default: break;
    }
    if (IsInitialized())
        return kStatusInitialized;
    switch (id) {
    case kDeferredProperty_SliceFrames: mRequestedSliceFrames = value; break;
    case kDeferredProperty_RenderAheadFrames: mRenderAheadFrames = value; break;
    case kDeferredProperty_WaitFrames: mWaitFrames = value; break;
    default: mNoWorker = value != 0; break;
    }
    return 0;
}

OSStatus AUDeferredRenderer::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    const OSStatus status = AUBase::Reset(scope, element);
    const UInt32 n = Inputs().GetNumberOfElements();
    for (UInt32 i = 0; i < n; ++i)
        DeferredInput(i).ClearPositions();
    return status;
}

OSStatus AUDeferredRenderer::Initialize()
{
    const UInt32 n = Inputs().GetNumberOfElements();
    for (UInt32 i = 0; i < n; ++i) {
        AUIOElement* out = Outputs().GetIOElement(i);
        if (out == nullptr)
            return kStatusFormatNotSupported;
        const AudioStreamBasicDescription& a = DeferredInput(i).GetStreamFormat();
        const AudioStreamBasicDescription& b = out->GetStreamFormat();
        if (a.mChannelsPerFrame != b.mChannelsPerFrame || SampleClass(a) != SampleClass(b) ||
            IsNonInterleaved(a) != IsNonInterleaved(b))
            return kStatusFormatNotSupported;
    }
    mSliceFrames = std::max<UInt32>(1, std::min(mRequestedSliceFrames, GetMaxFramesPerSlice()));
    mLeadFrames = UInt64(mRenderAheadFrames) + mSliceFrames;
    const UInt64 slices = mRenderAheadFrames == 0 ? 2 : (mLeadFrames - 1) / mSliceFrames + 2;
    for (UInt32 i = 0; i < n; ++i) {
        const AudioStreamBasicDescription& f = Outputs().GetIOElement(i)->GetStreamFormat();
        const UInt32 buffers = IsNonInterleaved(f) ? f.mChannelsPerFrame : 1;
        const UInt64 capacity = mSliceFrames * slices + mExtraCapacity;
        if (capacity > 0x7FFFFFFF)
            return kStatusInvalidPropertyValue;
        DeferredInput(i).mRing.Allocate(buffers, f.mBytesPerFrame, UInt32(capacity));
    }
    Reset(kAudioUnitScope_Global, 0);
    if (!mNoWorker) {
        char name[32];
        std::snprintf(name, sizeof(name), "AUDeferredRenderer-%p", static_cast<void*>(this));
        mWorker = new Worker;
        mWorker->mThread = new OvPThread(WorkerBody, this, 31, true, false, name);
        try {
            mWorker->mThread->Start();
        } catch (...) {
            delete mWorker->mThread;
            delete mWorker;
            mWorker = nullptr;
            throw;
        }
        while (mWorker->mState.load() != 0)
            Sleep(10);
    }
    return 0;
}

void AUDeferredRenderer::Cleanup()
{
    if (mWorker != nullptr) {
        mWorker->mStopRequested.store(true);
        mWorker->mState.store(1);
        {
            OvMutexLocker lock(mWorker->mGuard);
            mWorker->mGuard.Notify();
        }
        while (mWorker->mState.load() != 2)
            Sleep(10);
        // The procedure has returned; wait until the thread has let go of
        // its object.
        while (mWorker->mThread->IsRunning())
            Sleep(1);
        delete mWorker->mThread;
        delete mWorker;
        mWorker = nullptr;
    }
    const UInt32 n = Inputs().GetNumberOfElements();
    for (UInt32 i = 0; i < n; ++i)
        DeferredInput(i).mRing.Deallocate();
}

namespace {
std::atomic<AUDeferredRenderer::SliceStoredHook> sSliceStoredHook{nullptr};
} // namespace

void AUDeferredRenderer::SetSliceStoredHookForTesting(SliceStoredHook hook) { sSliceStoredHook.store(hook); }

void* AUDeferredRenderer::WorkerBody(void* argument)
{
    auto* unit = static_cast<AUDeferredRenderer*>(argument);
    Worker& worker = *unit->mWorker;
    // What the worker's pulls call sees the stop request.
    const OvThreadStop::Scope stop(&worker.mStopRequested);
    unit->mLastError = 0;
    worker.mState.store(0);
    while (worker.mState.load() != 1) {
        worker.mGuard.Lock();
        if (worker.mState.load() != 1)
            worker.mGuard.Wait();
        worker.mGuard.Unlock();
        if (worker.mState.load() == 1)
            break;
        unit->RenderAhead();
    }
    worker.mState.store(2);
    return nullptr;
}

void AUDeferredRenderer::NotifyWorker()
{
    if (mWorker != nullptr)
        mWorker->mGuard.Notify();
}

void AUDeferredRenderer::RenderAhead()
{
    const UInt32 n = Inputs().GetNumberOfElements();
    bool progress = true;
    while (progress) {
        progress = false;
        for (UInt32 bus = 0; bus < n; ++bus) {
            if (mWorker != nullptr && mWorker->mState.load() == 1)
                return;
            AUDeferredRendererInputElement& input = DeferredInput(bus);
            const SInt64 position = input.mRenderPosition.load();
            const SInt64 consumed = input.mConsumedEnd.load();
            if (position < 0 || position - consumed >= SInt64(mLeadFrames))
                continue;
            AudioTimeStamp stamp{};
            stamp.mSampleTime = Float64(position);
            stamp.mFlags = kAudioTimeStampSampleTimeValid;
            AudioTimeStamp last = input.LoadRenderTime();
            while (((last.mFlags & kAudioTimeStampSampleTimeValid) != 0 && std::isnan(last.mSampleTime)) ||
                   ((last.mFlags & kAudioTimeStampRateScalarValid) != 0 && std::isnan(last.mRateScalar))) {
                Sleep(0);
                last = input.LoadRenderTime();
            }
            Float64 rate = 1.0;
            if ((last.mFlags & kAudioTimeStampRateScalarValid) != 0) {
                stamp.mRateScalar = last.mRateScalar;
                stamp.mFlags |= kAudioTimeStampRateScalarValid;
                rate = last.mRateScalar;
            }
            const Float64 outRate = Outputs().GetIOElement(bus)->GetStreamFormat().mSampleRate;
            if ((last.mFlags & kAudioTimeStampHostTimeValid) != 0 && outRate > 0.0) {
                // From the caller's last render time and rate scalar: a host
                // time they do not place (an infinite or negative scalar, a
                // far sample time) is not given.
                const Float64 host = Float64(last.mHostTime) + HostTimeBase::GetFrequency() *
                                                                   (Float64(position) - last.mSampleTime) / outRate *
                                                                   rate;
                if (host >= 0.0 && host < 18446744073709551616.0) {
                    stamp.mHostTime = UInt64(host);
                    stamp.mFlags |= kAudioTimeStampHostTimeValid;
                }
            }
            AudioUnitRenderActionFlags flags = 0;
            OSStatus status;
            try {
                status = input.PullInput(flags, stamp, bus, mSliceFrames);
            } catch (const OvException& e) {
                status = e.Status();
            } catch (...) {
                status = kTvxGenericErr;
            }
            if (status == 0 && (flags & kAudioUnitRenderAction_OutputIsSilence) != 0) {
                if (input.mSilentFrom.load() == -1)
                    input.mSilentFrom = position;
                input.mSilentTo = position + mSliceFrames;
            } else {
                input.mSilentFrom = -1;
            }
            AudioBufferList* list = nullptr;
            try {
                list = &input.GetBufferList();
            } catch (...) {
                list = nullptr;
            }
            if (list == nullptr || list->mNumberBuffers == 0 || list->mBuffers[0].mData == nullptr) {
                if (status == 0)
                    status = kTvxGenericErr;
            } else {
                if (status != 0)
                    ZeroList(*list);
                input.mRing.Store(list, mSliceFrames, position);
            }
            if (status != 0) {
                OSStatus expected = 0;
                mLastError.compare_exchange_strong(expected, status);
            }
            input.mRenderPosition = position + mSliceFrames;
            if (SliceStoredHook hook = sSliceStoredHook.load())
                hook(this, bus, position + mSliceFrames);
            progress = true;
        }
    }
}

void AUDeferredRenderer::Restart(AUDeferredRendererInputElement& input, SInt64 t, SInt64 end, AudioBufferList& out,
                                 AudioUnitRenderActionFlags& flags)
{
    input.mReadStart = t + SInt64(mLeadFrames);
    input.mRenderPosition = t + SInt64(mLeadFrames);
    input.mConsumedEnd = end;
    NotifyWorker();
    if (!mSilenceWithoutZeroing)
        ZeroList(out);
    flags |= kAudioUnitRenderAction_OutputIsSilence;
}

OSStatus AUDeferredRenderer::RenderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
                                       UInt32 frames)
{
    AUIOElement* output = Outputs().GetIOElement(bus);
    if (output == nullptr)
        return kTvxGenericErr;
    AudioBufferList& out = output->GetBufferList();
    AUDeferredRendererInputElement& input = DeferredInput(bus);
    // A sample time that is not a number, infinite or past +-2^62 places
    // no frame: refused before it is converted, and before the worker takes
    // it as the last render's time.
    if (!(std::fabs(timeStamp.mSampleTime) < 4611686018427387904.0))
        return kTvxParamErr;
    input.StoreRenderTime(timeStamp);
    const SInt64 t = SInt64(std::floor(timeStamp.mSampleTime));
    const SInt64 end = t + frames;
    if (input.mReadStart.load() == -1) {
        Restart(input, t, end, out, flags);
        return 0;
    }
    if (t < input.mReadStart.load()) {
        input.mConsumedEnd = end;
        NotifyWorker();
        if (!mSilenceWithoutZeroing)
            ZeroList(out);
        flags |= kAudioUnitRenderAction_OutputIsSilence;
        return 0;
    }
    const SInt64 silentFrom = input.mSilentFrom.load(), silentTo = input.mSilentTo.load();
    if (silentFrom >= 0 && silentFrom <= t && end <= silentTo)
        flags |= kAudioUnitRenderAction_OutputIsSilence;
    bool fetched = true;
    if (!(mSilenceWithoutZeroing && (flags & kAudioUnitRenderAction_OutputIsSilence) != 0)) {
        SInt32 result = input.mRing.Fetch(&out, frames, t);
        if (result != 0 && mWaitFrames != 0) {
            const Float64 rate = output->GetStreamFormat().mSampleRate;
            if (rate > 0.0)
                // A rate so low that the wait is beyond a DWORD waits the
                // longest finite time (all ones would be a wait without end).
                Sleep(std::min<DWORD>(SaturatingCast<DWORD>(Float64(mWaitFrames) / rate * 1000.0), INFINITE - 1));
            result = input.mRing.Fetch(&out, frames, t);
        }
        fetched = result == 0;
    }
    if (!fetched) {
        if (mWorker != nullptr) {
            OvMutexLocker lock(mWorker->mGuard);
            Restart(input, t, end, out, flags);
        } else {
            Restart(input, t, end, out, flags);
        }
    } else {
        input.mConsumedEnd = end;
        if (input.mRenderPosition.load() - end < SInt64(mLeadFrames))
            NotifyWorker();
    }
    return mLastError.exchange(0);
}

AudioComponentPlugInInterface* AUDeferredRendererFactory(const AudioComponentDescription*)
{
    return AUMakeFactory<AUDeferredRenderer>(AUOutputMethodLookup);
}
