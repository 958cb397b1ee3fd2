// A unit that decouples its input from its output in time: a worker thread
// pulls the input ahead of need into a ring buffer per bus, and the render
// call copies the requested range out of it.
#pragma once

#include "AudioUnits/Base/AUBase.h"
#include "Utility/AudioRingBuffer.h"
#include "Utility/OvPThread.h"

#include <atomic>

enum : AudioUnitPropertyID {
    kDeferredProperty_SliceFrames = 3320,
    kDeferredProperty_RenderAheadFrames = 3321,
    kDeferredProperty_WaitFrames = 3322,
    kDeferredProperty_NoWorker = 3323,
    kDeferredProperty_Reserved = 3324,
    kDeferredProperty_ExtraCapacity = 3325,
    kDeferredProperty_SilenceWithoutZeroing = 3326
};

class AUDeferredRenderer;

class AUDeferredRendererInputElement : public AUInputElement {
public:
    explicit AUDeferredRendererInputElement(AUDeferredRenderer& owner);

    void ClearPositions();
    // The last render time stamp, written by the render call and read by
    // the worker.
    void StoreRenderTime(const AudioTimeStamp& stamp);
    AudioTimeStamp LoadRenderTime() const;

    AUDeferredRenderer& mOwner;
    std::atomic<Float64> mLastSampleTime{0.0};
    std::atomic<UInt64> mLastHostTime{0};
    std::atomic<Float64> mLastRateScalar{0.0};
    std::atomic<UInt32> mLastFlags{0};
    std::atomic<SInt64> mReadStart{-1};
    std::atomic<SInt64> mRenderPosition{-1};
    std::atomic<SInt64> mConsumedEnd{-1};
    std::atomic<SInt64> mSilentFrom{-1};
    std::atomic<SInt64> mSilentTo{-1};
    AudioRingBuffer mRing;
};

class AUDeferredRenderer : public AUBase {
public:
    explicit AUDeferredRenderer(AudioComponentInstance instance);
    ~AUDeferredRenderer() override;

    OSStatus Initialize() override;
    void Cleanup() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
                             bool& writable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         UInt32 size) override;
    OSStatus RenderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
                       UInt32 frames) override;
    bool CanScheduleParameters() const override { return false; }
    bool ElementCountWritable(AudioUnitScope scope) override
    {
        return scope == kAudioUnitScope_Input || scope == kAudioUnitScope_Output;
    }
    OSStatus SetElementCount(AudioUnitScope scope, UInt32 count) override;
    bool StreamFormatWritable(AudioUnitScope, AudioUnitElement) override { return !IsInitialized(); }
    UInt32 SupportedNumChannels(const AUChannelInfo** outTable) override;
    bool ValidFormat(AudioUnitScope scope, AudioUnitElement element,
                     const AudioStreamBasicDescription& format) override;
    AUElement* CreateElement(AudioUnitScope scope, AudioUnitElement index) override;
    Float64 GetLatency() override;

    // The sample class of a format: 0 none, else 1 float32, 2 float64,
    // 3 8.24 fixed, 4 int32, 5 int16.
    static UInt32 SampleClass(const AudioStreamBasicDescription& format);

    bool HasWorker() const { return mWorker != nullptr; }

    // Test seam: called on the worker thread after each slice is stored,
    // with the bus's new render position (the end of what the ring holds),
    // so that tests stepping a simulated device can wait for the worker.
    using SliceStoredHook = void (*)(const AUDeferredRenderer* unit, UInt32 bus, SInt64 renderPosition);
    static void SetSliceStoredHookForTesting(SliceStoredHook hook);
    UInt64 LeadFrames() const { return mLeadFrames; }
    UInt32 SliceFrames() const { return mSliceFrames; }

private:
    struct Worker {
        Worker() : mGuard("") {}
        OvPThread* mThread = nullptr;
        OvGuard mGuard;
        std::atomic<UInt32> mState{2};
        // Raised by Cleanup before it waits for the worker: a call from the
        // worker's pull that would wait for a lock gives up then.
        std::atomic<bool> mStopRequested{false};
    };
    static void* WorkerBody(void* unit);
    void RenderAhead();
    void NotifyWorker();
    AUDeferredRendererInputElement& DeferredInput(UInt32 bus);
    void Restart(AUDeferredRendererInputElement& input, SInt64 t, SInt64 end, AudioBufferList& out,
                 AudioUnitRenderActionFlags& flags);

    UInt32 mRequestedSliceFrames = 2048;
    UInt32 mSliceFrames = 2048;
    UInt32 mRenderAheadFrames = 0;
    UInt32 mWaitFrames = 0;
    std::atomic<UInt32> mExtraCapacity{0};
    std::atomic<bool> mSilenceWithoutZeroing{false};
    UInt64 mLeadFrames = 2048;
    bool mNoWorker = false;
    Worker* mWorker = nullptr;
    std::atomic<OSStatus> mLastError{0};
};
