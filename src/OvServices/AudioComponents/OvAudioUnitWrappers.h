// Thin value classes over the AudioComponent and AudioUnit calls that the
// library's own engines use.
#pragma once

#include <Tonivex/AudioUnit.h>

#include <atomic>
#include <cstdio>
#include <vector>

class OvComponentDescription : public AudioComponentDescription {
public:
    OvComponentDescription() : AudioComponentDescription{} {}
    OvComponentDescription(OSType type, OSType subtype, OSType manufacturer)
        : AudioComponentDescription{type, subtype, manufacturer, 0, 0}
    {
    }
    OvComponentDescription(const AudioComponentDescription& d) : AudioComponentDescription(d) {}

    static void Print(const AudioComponentDescription* desc, FILE* stream);
    void Print(FILE* stream) const { Print(this, stream); }
};

// The first component matching a description.
class OvComponent {
public:
    OvComponent() = default;
    explicit OvComponent(const AudioComponentDescription& desc, AudioComponent after = nullptr);
    OvComponent(OSType type, OSType subtype, OSType manufacturer);
    OvComponent(const OvComponent& other);
    OvComponent& operator=(const OvComponent& other);
    virtual ~OvComponent();

    void Clear();

    AudioComponent Comp() const { return mComponent; }
    const OvComponentDescription& Desc() const { return mDescription; }
    bool IsValid() const { return mComponent != nullptr; }

protected:
    AudioComponent mComponent = nullptr;
    OvComponentDescription mDescription;
    PlStringRef mName = nullptr;
    PlStringRef mManufacturerName = nullptr;
    PlStringRef mShortName = nullptr;
};

// Zero-fills every buffer of the list and keeps only bit 0x10 of the action
// flags.
OSStatus ZeroFillRenderCallback(void* context, AudioUnitRenderActionFlags* ioActionFlags,
                                const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 frames, AudioBufferList* data);

// An open audio unit shared through a reference-counted state.
class OvAudioUnit : public OvComponent {
public:
    typedef OSStatus (*DirectRenderProc)(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                                         AudioBufferList*);
    typedef OSStatus (*DirectGetParameterProc)(void*, AudioUnitParameterID, AudioUnitScope, AudioUnitElement,
                                               AudioUnitParameterValue*);
    typedef OSStatus (*DirectSetParameterProc)(void*, AudioUnitParameterID, AudioUnitScope, AudioUnitElement,
                                               AudioUnitParameterValue, UInt32);

    struct AUState {
        std::atomic<SInt32> mRefCount{1};
        AudioUnit mUnit = nullptr;
        bool mNotOwned = false;
        DirectRenderProc mRender = nullptr;
        DirectGetParameterProc mGetParameter = nullptr;
        DirectSetParameterProc mSetParameter = nullptr;
        void* mMethod257 = nullptr;
        void* mMethod261 = nullptr;
        void* mMethod262 = nullptr;
        void* mStorage = nullptr;

        ~AUState();
        void Retain() { mRefCount.fetch_add(1); }
        void Release()
        {
            if (mRefCount.fetch_sub(1) == 1)
                delete this;
        }
    };

    OvAudioUnit() = default;
    // Opens the component; a failed open is thrown as a bare 32-bit status.
    explicit OvAudioUnit(const OvComponent& component);
    OvAudioUnit(const OvAudioUnit& other);
    OvAudioUnit& operator=(const OvAudioUnit& other);
    ~OvAudioUnit() override;

    static OSStatus Open(const OvComponent& component, OvAudioUnit& unit);

    AudioUnit AU() const { return mState != nullptr ? mState->mUnit : nullptr; }
    OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue& outValue) const;
    OSStatus SetFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& desc);
    Float64 GetProperty12() const;
    bool CanDo(int inChannels, int outChannels) const;
    OSStatus CallSelector20(UInt32* ioActionFlags, const AudioTimeStamp* timeStamp, UInt32 frames,
                            AudioBufferList* data);
    OSStatus SetMaxFrames(UInt32 frames);
    OSStatus SetupConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                            const AURenderCallbackStruct* callback, UInt32 maxFrames);
    OSStatus SetupConverterKeepingMaxFrames(const AudioStreamBasicDescription& input,
                                            const AudioStreamBasicDescription& output,
                                            const AURenderCallbackStruct* callback);

    // The output buffers made by SetupConverter.
    struct OutputBuffers {
        AudioStreamBasicDescription mFormat{};
        UInt32 mFrameCapacity = 0;
        std::vector<unsigned char> mListStorage;
        std::vector<unsigned char> mData;
        AudioBufferList* List() { return reinterpret_cast<AudioBufferList*>(mListStorage.data()); }
    };
    OutputBuffers* GetOutputBuffers() const { return mOutputBuffers; }
    const AURenderCallbackStruct& InputCallback() const { return mInputCallback; }

private:
    bool ElementCountWritable(AudioUnitScope scope) const;
    void ReleaseState();

    AUState* mState = nullptr;
    AURenderCallbackStruct mRenderCallback{};
    struct WorkFields {
        Float64 mSampleTime = 0.0;
        UInt64 mFramesRendered = 0;
        UInt32 mCounter = 0;
    } mWork;
    OutputBuffers* mOutputBuffers = nullptr;
    AURenderCallbackStruct mInputCallback{};
    Float64 mValue10 = 0.0;
};
