// The base of every audio unit: scopes and elements, the generic property
// protocol, property listeners, the lifecycle, rendering with render
// notifications and scheduled parameters, and the saved state.
#pragma once

#include <Tonivex/AudioUnitProperties.h>

#include "AudioUnits/Base/AUScopeElement.h"
#include "OvServices/AudioComponents/ComponentBase.h"
#include "Utility/OvException.h"
#include "Utility/OvMutex.h"

#include <mutex>

#include <Pellan/Pellan.h>

#include <atomic>
#include <vector>

// The unit statuses by name.
enum : OSStatus {
    kStatusInvalidProperty = -10879,
    kStatusInvalidParameter = -10878,
    kStatusInvalidElement = -10877,
    kStatusNoConnection = -10876,
    kStatusTooManyFramesToProcess = -10874,
    kStatusFormatNotSupported = -10868,
    kStatusUninitialized = -10867,
    kStatusInvalidScope = -10866,
    kStatusPropertyNotWritable = -10865,
    kStatusInvalidPropertyValue = -10851,
    kStatusInitialized = -10849,
    kStatusParamError = -50,
    kStatusMemoryFull = -108,
    kStatusUnimplemented = -4,
    kStatusBadComponentSelector = static_cast<OSStatus>(0x80008002u)
};

// The unit status ladder: the component ladder with the status-only
// carrier added.
template <typename Fn>
OSStatus AUStatusLadder(Fn&& fn) noexcept
{
    return OvComponentStatusLadder([&]() -> OSStatus {
        try {
            return fn();
        } catch (const OvException& e) {
            return e.Status();
        }
    });
}

// The sample kind of a linear PCM format: 0 none, 1 32-bit float, 2 16-bit
// integer, 3 8.24 fixed point, 4 64-bit float, 5 32-bit integer.
UInt32 AUSampleKind(const AudioStreamBasicDescription& format);

// Upper bounds of the sizes a caller sets: frames per slice (a second of
// audio well past 192 kHz; each I/O element holds a buffer of that many
// frames), elements per scope (each input and output element holds its own
// buffer and state), and the I/O buffer memory one Initialize may take.
constexpr UInt32 kAUMaxFramesPerSliceLimit = 1u << 20;
constexpr UInt32 kAUMaxElementCount = 1024;
constexpr UInt64 kAUMaxIOBufferBytes = UInt64(1) << 31;

// What a unit plays for a stored parameter value: the value within its
// parameter's range [lo, hi], NaN as the default. Parameters are stored as
// the caller set them; the units apply this when they design or render, so
// that no value can drive a filter or a gain past what it was made for.
inline Float32 AUPlayableValue(Float32 value, Float32 lo, Float32 hi, Float32 def)
{
    if (value != value)
        return def;
    return value < lo ? lo : value > hi ? hi : value;
}

// The process-wide key strings of the saved state.
struct AUStateKeys {
    PlStringRef mUntitled, mVersion, mType, mSubtype, mManufacturer, mData, mName, mRenderQuality, mCPULoad,
        mElementName, mPart;
};
const AUStateKeys& GetAUStateKeys();

class AUBase : public ComponentBase {
public:
    AUBase(AudioComponentInstance instance, UInt32 numInputs, UInt32 numOutputs, UInt32 numGroups = 0);
    ~AUBase() override;

    void PostConstructor() override { CreateElements(); }
    void PreDestructor() override { PrepareForDestruction(); }

    virtual void CreateExtendedElements() {}
    virtual OSStatus Initialize() { return 0; }
    virtual void Cleanup() {}
    virtual OSStatus Reset(AudioUnitScope scope, AudioUnitElement element);
    virtual OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     UInt32& size, bool& writable);
    virtual OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data);
    virtual OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const void* data, UInt32 size);
    virtual OSStatus RemovePropertyValue(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);
    virtual OSStatus AddPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData);
    virtual OSStatus RemovePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                            void* userData, bool matchUserData);
    virtual OSStatus AddRenderNotification(AURenderCallback proc, void* userData);
    virtual OSStatus RemoveRenderNotification(AURenderCallback proc, void* userData);
    virtual OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  Float32& value);
    virtual OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  Float32 value, UInt32 bufferOffset);
    virtual bool CanScheduleParameters() const = 0;
    virtual OSStatus ScheduleParameter(const AudioUnitParameterEvent* events, UInt32 count);
    virtual OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& flags, const AudioBufferList& input,
                                        AudioBufferList& output, UInt32 frames);
    virtual OSStatus RenderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
                               UInt32 frames);
    virtual OSStatus Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames);
    virtual bool ElementCountWritable(AudioUnitScope) { return false; }
    virtual OSStatus SetElementCount(AudioUnitScope scope, UInt32 count);
    virtual OSStatus SetConnection(const AudioUnitConnection& connection);
    virtual OSStatus SetInputCallback(AudioUnitPropertyID id, AudioUnitElement element, AURenderCallback proc,
                                      void* userData);
    virtual OSStatus GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count);
    virtual OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info);
    virtual OSStatus SaveState(PlDictionaryRef* outState);
    virtual void SaveExtendedScopes(PlMutableDataRef) {}
    virtual OSStatus RestoreState(PlTypeRef state);
    virtual OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, PlArrayRef* outStrings);
    virtual OSStatus GetParameterGroupName(AudioUnitScope scope, UInt32 group, SInt32 desiredLength,
                                           PlStringRef* outName);
    virtual OSStatus GetPresets(PlArrayRef* outPresets) const;
    virtual OSStatus SetFactoryPreset(const AUPreset& preset);
    virtual OSStatus NewCustomPresetSet(const AUPreset& preset);
    virtual PlTypeRef CopyIconLocation() { return nullptr; }
    virtual Float64 GetLatency() { return 0.0; }
    virtual Float64 GetTailTime() { return 0.0; }
    virtual bool SupportsTail() { return false; }
    virtual bool StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element) = 0;
    virtual UInt32 SupportedNumChannels(const AUChannelInfo** outTable);
    virtual bool ValidFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format);
    virtual AudioStreamBasicDescription GetStreamFormat(AudioUnitScope scope, AudioUnitElement element);
    virtual OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                        const AudioStreamBasicDescription& oldFormat,
                                        const AudioStreamBasicDescription& newFormat);
    virtual AUScope* GetScopeExtended(AudioUnitScope) { return nullptr; }
    virtual void PropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);
    virtual AUElement* CreateElement(AudioUnitScope scope, AudioUnitElement index);
    virtual OSStatus Start() { return kStatusUnimplemented; }
    virtual OSStatus Stop() { return kStatusUnimplemented; }
    virtual void ReallocateIOBuffers();
    virtual void DeallocateIOBuffers();
    virtual void SetMaxFramesPerSlice(UInt32 frames);
    virtual OSStatus CanSetMaxFrames() const;
    virtual UInt32 GetChannelLayoutTags(AudioUnitScope scope, AudioUnitElement element, UInt32* tags);
    virtual UInt32 GetAudioChannelLayout(AudioUnitScope scope, AudioUnitElement element, AudioChannelLayout* layout,
                                         bool& writable);
    virtual OSStatus SetAudioChannelLayout(AudioUnitScope scope, AudioUnitElement element,
                                           const AudioChannelLayout* layout);
    virtual OSStatus RemoveAudioChannelLayout(AudioUnitScope scope, AudioUnitElement element);
    virtual OSStatus ProcessForScheduledParams(std::vector<AudioUnitParameterEvent>& events, UInt32 frames,
                                               void* userData);
    virtual OSStatus ProcessScheduledSlice(void* userData, UInt32 sliceStart, UInt32 sliceFrames, UInt32 totalFrames);

    // Scopes and elements.
    AUScope& GetScope(AudioUnitScope scope);
    AUElement* GetElement(AudioUnitScope scope, AudioUnitElement element);
    AUIOElement* GetIOElement(AudioUnitScope scope, AudioUnitElement element);
    AUInputElement* GetInputElement(AudioUnitElement index);
    AUOutputElement* GetOutputElement(AudioUnitElement index);
    Float64 GetOutputSampleRate();
    bool IsStreamFormatWritable(AudioUnitScope scope, AudioUnitElement element);
    AUScope& Globals() { return mScopes[kAudioUnitScope_Global]; }
    AUScope& Inputs() { return mScopes[kAudioUnitScope_Input]; }
    AUScope& Outputs() { return mScopes[kAudioUnitScope_Output]; }
    AUScope& Groups() { return mScopes[kAudioUnitScope_Group]; }

    // Lifecycle.
    void CreateElements();
    OSStatus DoInitialize();
    void DoCleanup();
    void PrepareForDestruction();
    bool IsInitialized() const { return mInitialized.load(std::memory_order_acquire); }
    bool HasBeenInitialized() const { return mHasBeenInitialized; }
    bool ElementsCreated() const { return mElementsCreated; }

    // The property protocol behind the registry's methods.
    OSStatus DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     UInt32& size, bool& writable);
    OSStatus DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data);
    OSStatus DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const void* data, UInt32 size);
    OSStatus DispatchRemovePropertyValue(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);

    // Rendering.
    OSStatus DoRender(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus, UInt32 frames,
                      AudioBufferList& data);
    OSStatus DoProcess(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames,
                       AudioBufferList& data);
    OSStatus DoRenderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
                         AUOutputElement& output, UInt32 frames, AudioBufferList& data);

    // Presets.
    bool SetCurrentFactoryPreset(const AUPreset& preset);
    const AUPreset& CurrentPreset() const { return mCurrentPreset; }

    UInt32 GetMaxFramesPerSlice() const { return mMaxFramesPerSlice; }
    const AudioTimeStamp& CurrentRenderTime() const { return mCurrentRenderTime; }
    void ResetRenderTime();
    std::vector<AudioUnitParameterEvent>& ScheduledEvents() { return mParamEvents; }
    bool HasScheduledEvents() const { return !mParamEvents.empty(); }

    // Records a render error for property 22 (the first one not yet read).
    void SetRenderError(OSStatus error);

private:
    struct PropertyListener {
        AudioUnitPropertyID mPropertyID;
        AudioUnitPropertyListenerProc mListenerProc;
        void* mListenerRefCon;
    };
    struct RenderNotificationNode {
        RenderNotificationNode* mNext;
        UInt32 mKind; // 0 add, 1 remove
        AURenderCallback mProc;
        void* mUserData;
    };

    // Outputs first, then inputs.
    template <typename Fn>
    void ForEachIOElement(Fn&& fn);
    // Hands a restored 4-byte value to the unit's own property and
    // announces it when the unit took it.
    void RestoreUnitProperty(AudioUnitPropertyID id, PlTypeRef number, PlNumberType type);
    OSStatus SetStreamFormatProperty(AudioUnitScope scope, AudioUnitElement element,
                                     const AudioStreamBasicDescription& format);
    OSStatus CheckBufferList(const AudioStreamBasicDescription& format, UInt32 frames, AudioBufferList& data);
    OSStatus RequireElement(AudioUnitScope scope, AudioUnitElement element);
    void SetPresetName(SInt32 number, PlStringRef name);
    OSStatus RenderNotificationRequest(UInt32 kind, AURenderCallback proc, void* userData);
    void ApplyPendingRenderNotifications();
    void CallRenderNotifications(AudioUnitRenderActionFlags flags, const AudioTimeStamp& timeStamp, UInt32 bus,
                                 UInt32 frames, AudioBufferList& data);
    void PushFree(RenderNotificationNode* node);
    RenderNotificationNode* PopFree();
    static void FreeNodeList(RenderNotificationNode* node);

    bool mElementsCreated = false;
    std::atomic<bool> mInitialized{false};
    bool mHasBeenInitialized = false;
    UInt32 mInitNumInputs, mInitNumOutputs, mInitNumGroups;
    AUScope mScopes[4];

    RenderNotificationNode* mActiveNotifications = nullptr;
    std::atomic<RenderNotificationNode*> mPendingNotifications{nullptr};
    std::atomic<RenderNotificationNode*> mFreeNotifications{nullptr};
    // Serialises the threads that take nodes off the free list, so that no
    // node can leave it twice (the render thread only pushes).
    OvMutex mFreeListPopLock;
    std::atomic<bool> mRenderNotificationsAdded{false};

    AudioTimeStamp mCurrentRenderTime;
    UInt32 mMaxFramesPerSlice = 0;
    std::atomic<OSStatus> mLastRenderError{0};
    AUPreset mCurrentPreset{-1, nullptr};
    std::vector<AudioUnitParameterEvent> mParamEvents;
    // Listeners are added, removed and called from any thread.
    std::mutex mPropertyListenerLock;
    std::vector<PropertyListener> mPropertyListeners;
    bool mBuffersAllocated = false;
    PlTypeRef mNickName = nullptr; // property 54
    HostCallbackInfo mHostCallbackInfo{};
    PlTypeRef mContextName = nullptr; // property 25
};
