/*
 * Finds components, opens them as audio units and prepares those units to convert between two
 * stream formats. Opening a component makes a state that holds the instance and the direct methods
 * the unit offers; copies of the wrapper share that state by reference count. Converter setup
 * relies on the component type found earlier and on the unit's own channel list, then configures
 * the unit, initialises it, connects its input callback and allocates output buffers, in that
 * order.
 */
#include "OvServices/AudioComponents/OvAudioUnitWrappers.h"

#include "OvServices/AudioComponents/AudioComponentPlugin.h"
#include "Utility/LegacyComponentBridge.h"
#include "Utility/OvStreamDescription.h"

#include <Pellan/Pellan.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

enum : AudioUnitPropertyID {
    kPropertyFastDispatch = 5,
    kPropertyStreamFormat = 8,
    kPropertyElementCount = 11,
    kPropertyLatency = 12,
    kPropertySupportedNumChannels = 13,
    kPropertyMaximumFramesPerSlice = 14,
    kPropertySetRenderCallback = 23,
    kPropertyHasInputCallback = 37,
    kPropertyOfflineRenderCallback = 3020
};

constexpr OSStatus kNoCallbackForOfflineUnit = -10848;
constexpr OSStatus kChannelsNotSupported = -10875;

// One entry of the unit's channel list, filled straight from the property's bytes, so the layout
// must stay two 16-bit values: 12 bytes hold three pairs. CanDo gives the negative values their
// meaning.
struct ChannelPair {
    SInt16 mIn;
    SInt16 mOut;
};

void ReleaseString(PlStringRef& s)
{
    if (s != nullptr)
        PlRelease(s);
    s = nullptr;
}

PlStringRef RetainString(PlStringRef s)
{
    return s != nullptr ? static_cast<PlStringRef>(PlRetain(s)) : nullptr;
}

// The selector travels in the element argument of the property call. Null means the unit offers no
// such method, or answered with something that is not pointer-sized; callers then use the general
// call.
void* FetchDirectMethod(AudioUnit unit, UInt32 selector)
{
    void* method = nullptr;
    UInt32 size = sizeof(method);
    if (AudioUnitGetProperty(unit, kPropertyFastDispatch, kAudioUnitScope_Global, selector, &method, &size) != 0 ||
        size != sizeof(method))
        return nullptr;
    return method;
}

} // namespace

void OvComponentDescription::Print(const AudioComponentDescription* desc, FILE* stream)
{
    if (desc == nullptr)
        return;
    char type[24], subtype[24], manufacturer[24];
    OvStreamDescription::FormatIDToString(desc->componentType, type, sizeof(type));
    OvStreamDescription::FormatIDToString(desc->componentSubType, subtype, sizeof(subtype));
    OvStreamDescription::FormatIDToString(desc->componentManufacturer, manufacturer, sizeof(manufacturer));
    std::fprintf(stream, "AudioComponentDescription: %s - ", type);
    std::fprintf(stream, "%s - ", subtype);
    std::fprintf(stream, "%s", manufacturer);
    std::fprintf(stream, ", 0x%X, 0x%X\n", desc->componentFlags, desc->componentFlagsMask);
}

// mDescription starts as the search pattern and is replaced by the found component's own
// description. With no match the pattern stays and mComponent is null.
OvComponent::OvComponent(const AudioComponentDescription& desc, AudioComponent after) : mDescription(desc)
{
    mComponent = AudioComponentFindNext(after, &desc);
    if (mComponent != nullptr) {
        // Read into a separate variable so that a failed call cannot leave mDescription half
        // overwritten.
        AudioComponentDescription full{};
        if (AudioComponentGetDescription(mComponent, &full) == 0)
            mDescription = full;
    }
}

OvComponent::OvComponent(OSType type, OSType subtype, OSType manufacturer)
    : OvComponent(OvComponentDescription(type, subtype, manufacturer))
{
}

OvComponent::OvComponent(const OvComponent& other)
    : mComponent(other.mComponent),
      mDescription(other.mDescription),
      mName(RetainString(other.mName)),
      mManufacturerName(RetainString(other.mManufacturerName)),
      mShortName(RetainString(other.mShortName))
{
}

OvComponent& OvComponent::operator=(const OvComponent& other)
{
    // Without this test, Clear would release the strings and null them before they could be
    // retained again.
    if (this == &other)
        return *this;
    Clear();
    mComponent = other.mComponent;
    mDescription = other.mDescription;
    mName = RetainString(other.mName);
    mManufacturerName = RetainString(other.mManufacturerName);
    mShortName = RetainString(other.mShortName);
    return *this;
}

OvComponent::~OvComponent()
{
    Clear();
}

// Each pointer is nulled after its release, so a second call does nothing. That is needed because
// the destructors of OvAudioUnit and of its base both call it.
void OvComponent::Clear()
{
    ReleaseString(mName);
    ReleaseString(mManufacturerName);
    ReleaseString(mShortName);
}

// Stands in as the input callback when SetupConverter is given none, so the unit pulls silence.
// Buffers without memory are skipped.
OSStatus ZeroFillRenderCallback(void*, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp*, UInt32,
                                UInt32, AudioBufferList* data)
{
    if (data != nullptr)
        for (UInt32 i = 0; i < data->mNumberBuffers; ++i)
            if (data->mBuffers[i].mData != nullptr)
                std::memset(data->mBuffers[i].mData, 0, data->mBuffers[i].mDataByteSize);
    if (ioActionFlags != nullptr)
        *ioActionFlags &= 0x10;
    return 0;
}

// Wrappers share the state, so the instance is disposed here, once, and not by each wrapper.
OvAudioUnit::AUState::~AUState()
{
    if (mUnit != nullptr && !mNotOwned)
        AudioComponentInstanceDispose(mUnit);
}

// Open stores the new state only on success, so throwing here leaves none behind in the wrapper,
// whose destructor does not run after a throwing constructor.
OvAudioUnit::OvAudioUnit(const OvComponent& component)
{
    const OSStatus status = Open(component, *this);
    if (status != 0)
        throw static_cast<SInt32>(status);
    mValue10 = 10.0;
}

OvAudioUnit::OvAudioUnit(const OvAudioUnit& other)
    : OvComponent(other), mState(other.mState), mValue10(other.mValue10)
{
    if (mState != nullptr)
        mState->Retain();
}

OvAudioUnit& OvAudioUnit::operator=(const OvAudioUnit& other)
{
    if (this == &other)
        return *this;
    OvComponent::operator=(other);
    // Retain comes before release because both wrappers may already share one state; releasing
    // first could destroy it.
    if (other.mState != nullptr)
        other.mState->Retain();
    ReleaseState();
    mState = other.mState;
    mValue10 = other.mValue10;
    return *this;
}

OvAudioUnit::~OvAudioUnit()
{
    delete mOutputBuffers;
    ReleaseState();
    Clear();
}

void OvAudioUnit::ReleaseState()
{
    if (mState != nullptr)
        mState->Release();
    mState = nullptr;
}

// The instance is created before the target is touched, so when instantiation fails the wrapper
// keeps its earlier unit. Exceptions do not leave this method: a thrown SInt32 is returned as the
// status and anything else becomes kTvxGenericErr.
OSStatus OvAudioUnit::Open(const OvComponent& component, OvAudioUnit& unit)
{
    try {
        auto* state = new AUState();
        AudioComponentInstance instance = nullptr;
        const OSStatus status = AudioComponentInstanceNew(component.Comp(), &instance);
        if (status != 0) {
            delete state;
            return status;
        }
        state->mUnit = instance;
        state->mRender = reinterpret_cast<DirectRenderProc>(FetchDirectMethod(instance, kAudioUnitRenderSelect));
        state->mGetParameter =
            reinterpret_cast<DirectGetParameterProc>(FetchDirectMethod(instance, kAudioUnitGetParameterSelect));
        state->mSetParameter =
            reinterpret_cast<DirectSetParameterProc>(FetchDirectMethod(instance, kAudioUnitSetParameterSelect));
        state->mMethod257 = FetchDirectMethod(instance, 257);
        state->mMethod261 = FetchDirectMethod(instance, 261);
        state->mMethod262 = FetchDirectMethod(instance, 262);
        const bool any = state->mRender != nullptr || state->mGetParameter != nullptr ||
                         state->mSetParameter != nullptr || state->mMethod257 != nullptr ||
                         state->mMethod261 != nullptr || state->mMethod262 != nullptr;
        // The storage is the first argument of the direct methods, so it is looked up only when at
        // least one was found.
        if (any) {
            // A registry unit's direct methods take its plug-in record, as
            // its method table's do; a legacy unit's take its storage.
            if (IsRegistryHandle(instance)) {
                APComponentOrInstance* object = APComponentOrInstance::Resolve(instance);
                APComponentInstance* i = object != nullptr ? object->GetInstance() : nullptr;
                state->mStorage = i != nullptr ? i->mRecord : nullptr;
            } else {
                state->mStorage = LegacyGetComponentInstanceStorage(instance);
            }
        }
        unit.ReleaseState();
        unit.mState = state;
        // Assigns the component part alone; a whole-object assignment would also replace the state
        // just stored.
        static_cast<OvComponent&>(unit) = component;
        return 0;
    } catch (SInt32 status) {
        return status;
    } catch (...) {
        return kTvxGenericErr;
    }
}

OSStatus OvAudioUnit::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                   AudioUnitParameterValue& outValue) const
{
    if (mState == nullptr)
        return kTvxParamErr;
    // Both are needed. A method whose storage could not be found is passed over for the general
    // call, which takes the unit handle instead.
    if (mState->mGetParameter != nullptr && mState->mStorage != nullptr)
        return mState->mGetParameter(mState->mStorage, id, scope, element, &outValue);
    return AudioUnitGetParameter(mState->mUnit, id, scope, element, &outValue);
}

OSStatus OvAudioUnit::SetFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& desc)
{
    return AudioUnitSetProperty(AU(), kPropertyStreamFormat, scope, element, &desc, sizeof(desc));
}

// A failed read gives 0.0, which callers cannot tell from a unit that reports zero.
Float64 OvAudioUnit::GetProperty12() const
{
    Float64 value = 0.0;
    UInt32 size = sizeof(value);
    if (AudioUnitGetProperty(AU(), kPropertyLatency, kAudioUnitScope_Global, 0, &value, &size) != 0)
        return 0.0;
    return value;
}

// Tells CanDo whether a negative channel limit may be used in this scope. A property that cannot
// be queried counts as fixed.
bool OvAudioUnit::ElementCountWritable(AudioUnitScope scope) const
{
    UInt32 size = 0;
    Boolean writable = 0;
    return AudioUnitGetPropertyInfo(AU(), kPropertyElementCount, scope, 0, &size, &writable) == 0 && writable;
}

// Accepts the channel counts as soon as one entry of the unit's list fits them. In an entry, zero
// or more is an exact count, -1 is usually any count, and lower values are upper limits that apply
// only where the element count is writable, apart from the special pairs handled below.
bool OvAudioUnit::CanDo(int in, int out) const
{
    UInt32 size = 0;
    Boolean writable = 0;
    std::vector<ChannelPair> pairs;
    bool haveList = AudioUnitGetPropertyInfo(AU(), kPropertySupportedNumChannels, kAudioUnitScope_Global, 0, &size,
                                             &writable) == 0 &&
                    size >= sizeof(ChannelPair);
    if (haveList) {
        pairs.resize(size / sizeof(ChannelPair));
        // Rounds down to whole pairs: an announced 10 bytes become two pairs and a request for 8.
        size = static_cast<UInt32>(pairs.size() * sizeof(ChannelPair));
        haveList = AudioUnitGetProperty(AU(), kPropertySupportedNumChannels, kAudioUnitScope_Global, 0, pairs.data(),
                                        &size) == 0;
        // The unit may return less than it announced, so entries it did not fill are dropped.
        pairs.resize(size / sizeof(ChannelPair));
    }
    // Without a list, the four types below are taken to keep the channel count, so 2 in and 2 out
    // pass while 1 in and 2 out do not. Other types are refused.
    if (!haveList) {
        switch (mDescription.componentType) {
        case 'aufx': case 'aumf': case 'aupn': case 'auol':
            return in == out;
        default:
            return false;
        }
    }
    for (const ChannelPair& p : pairs) {
        const int pi = p.mIn;
        const int po = p.mOut;
        if (pi < 0 && po < 0) {
            if (pi == -1 && po == -1) {
                // {-1, -1} means any count as long as both sides agree: 6 in and 6 out pass, 1 in
                // and 2 out do not. A zero count leaves that side out of the comparison.
                if (in == 0 || out == 0 || in == out)
                    return true;
            } else if ((pi == -1 && po == -2) || (pi == -2 && po == -1)) {
                // -1 paired with -2, in either order, accepts every combination, equal or not.
                return true;
            } else if (ElementCountWritable(kAudioUnitScope_Output) && ElementCountWritable(kAudioUnitScope_Input) &&
                       out <= -po && in <= -pi) {
                // Remaining negative pairs are limits on both sides. {-8, -16} accepts 6 in and 12
                // out, because 6 <= 8 and 12 <= 16, if both element counts are writable.
                return true;
            }
        } else if (pi >= 0 && po >= 0) {
            // Exact counts, with zero again meaning an unused side: 0 in and 2 out fits {1, 2}.
            if ((in == pi && out == po) || (in == 0 && out == po) || (out == 0 && in == pi))
                return true;
        } else if (pi >= 0 && pi == in && po < 0) {
            // The input count already matches exactly here. {2, -1} then takes any output count,
            // and {2, -6} takes up to 6 outputs if their element count is writable.
            if (po == -1)
                return true;
            if (ElementCountWritable(kAudioUnitScope_Output) && out <= -po)
                return true;
        } else if (pi < 0 && po == out) {
            // The mirror case, with the output matched exactly and the input free or limited.
            if (pi == -1)
                return true;
            if (ElementCountWritable(kAudioUnitScope_Input) && in <= -pi)
                return true;
        }
    }
    return false;
}

OSStatus OvAudioUnit::CallSelector20(UInt32* ioActionFlags, const AudioTimeStamp* timeStamp, UInt32 frames,
                                     AudioBufferList* data)
{
    return AudioUnitCallSelector20(AU(), ioActionFlags, timeStamp, frames, data);
}

OSStatus OvAudioUnit::SetMaxFrames(UInt32 frames)
{
    return AudioUnitSetProperty(AU(), kPropertyMaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames,
                                sizeof(frames));
}

OSStatus OvAudioUnit::SetupConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                                     const AURenderCallbackStruct* callback, UInt32 maxFrames)
{
    const bool offline = mDescription.componentType == 'auol';
    // Checked first because the offline branch below reads through the callback pointer.
    if (offline && callback == nullptr)
        return kNoCallbackForOfflineUnit;
    mRenderCallback = callback != nullptr ? *callback : AURenderCallbackStruct{};
    // Asked before the unit is uninitialised, so unsupported channel counts leave its
    // configuration as it was.
    if (!CanDo(static_cast<int>(input.mChannelsPerFrame), static_cast<int>(output.mChannelsPerFrame)))
        return kChannelsNotSupported;

    // Audio units commonly refuse format and slice-size changes while initialised. If one of the
    // next three settings fails, the unit stays uninitialised.
    AudioUnitUninitialize(AU());
    OSStatus status = SetFormat(kAudioUnitScope_Input, 0, input);
    if (status == 0)
        status = SetFormat(kAudioUnitScope_Output, 0, output);
    if (status == 0)
        status = SetMaxFrames(maxFrames);
    if (status != 0)
        return status;

    // An offline unit receives the callback procedure itself, other units only whether a callback
    // exists. Neither result is checked, so a unit without the property still goes on to be
    // initialised.
    if (offline) {
        AURenderCallback proc = callback->inputProc;
        AudioUnitSetProperty(AU(), kPropertyOfflineRenderCallback, kAudioUnitScope_Global, 0, &proc, sizeof(proc));
    } else {
        UInt32 has = callback != nullptr ? 1 : 0;
        AudioUnitSetProperty(AU(), kPropertyHasInputCallback, kAudioUnitScope_Global, 0, &has, sizeof(has));
    }

    status = AudioUnitInitialize(AU());
    if (status != 0)
        return status;
    // The caller's callback struct is copied into a member, so it need not outlive this call.
    mInputCallback = callback != nullptr ? *callback : AURenderCallbackStruct{ZeroFillRenderCallback, nullptr};
    status = AudioUnitSetProperty(AU(), kPropertySetRenderCallback, kAudioUnitScope_Input, 0, &mInputCallback,
                                  sizeof(mInputCallback));
    if (status != 0)
        return status;

    // Reached only once the unit has accepted everything, so a setup that fails earlier keeps the
    // previous work fields and output buffers.
    mWork = WorkFields{};
    mWork.mCounter = 1;
    auto* buffers = new OutputBuffers();
    buffers->mFormat = output;
    buffers->mFrameCapacity = 512;
    const bool nonInterleaved = (output.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    // Non-interleaved formats count bytes per frame for one channel and need a buffer for each.
    // Stereo 32-bit float gives two buffers of 4 * 512 = 2048 bytes; interleaved, it gives one of
    // 8 * 512 = 4096.
    const UInt32 count = nonInterleaved ? output.mChannelsPerFrame : 1;
    const UInt32 bytes = output.mBytesPerFrame * buffers->mFrameCapacity;
    // AudioBufferList ends in a variable-length array, so its size is worked out from the offset
    // of the first entry. Room for one entry is kept even when the count is zero.
    buffers->mListStorage.assign(offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (count > 0 ? count : 1), 0);
    buffers->mData.assign(static_cast<size_t>(bytes) * count, 0);
    AudioBufferList* list = buffers->List();
    list->mNumberBuffers = count;
    for (UInt32 i = 0; i < count; ++i) {
        list->mBuffers[i].mNumberChannels = nonInterleaved ? 1 : output.mChannelsPerFrame;
        list->mBuffers[i].mDataByteSize = bytes;
        // These pointers lead into mData, so that vector must not be resized while the list is in
        // use.
        list->mBuffers[i].mData = buffers->mData.data() + static_cast<size_t>(bytes) * i;
    }
    // The old buffers go only after the new set is complete, so an allocation that throws leaves
    // the wrapper with valid ones.
    delete mOutputBuffers;
    mOutputBuffers = buffers;
    return 0;
}

// Reads the unit's current slice size and hands it to SetupConverter, which would otherwise need a
// new value from the caller.
OSStatus OvAudioUnit::SetupConverterKeepingMaxFrames(const AudioStreamBasicDescription& input,
                                                     const AudioStreamBasicDescription& output,
                                                     const AURenderCallbackStruct* callback)
{
    UInt32 frames = 0;
    UInt32 size = sizeof(frames);
    if (AudioUnitGetProperty(AU(), kPropertyMaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames, &size) != 0)
        frames = 0;
    return SetupConverter(input, output, callback, frames);
}
