/*
 * Changes the speed and pitch of audio by running a phase vocoder engine between the unit's input
 * and output. Initialize builds the engine, Render brings it up to date with parameters, ramps and
 * time stamps and asks it for output, and the engine calls back into PullInput for the source
 * frames it needs. The engine, ramp schedule, time stamp generator and input-range callback are
 * shared with control threads under mRenderGuard: the render only tries that lock and gives
 * silence when it is taken. Changes to overlap, offline mode or frame size reach the engine only
 * at the next Initialize, while rate, pitch, peak locking, bypass and quality are applied on each
 * rendered slice.
 */
#include "AudioUnits/NewTimePitch/AUNewTimePitch.h"

#include <Tonivex/AudioFormat.h>
#include <Tonivex/AudioUnitEntries.h>

#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "AudioUnits/Base/AUDispatch.h"
#include "AudioUnits/Output/AUUnitHelpers.h"
#include "Utility/OvHostTime.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr AudioUnitScope kGlobal = kAudioUnitScope_Global;
constexpr AudioUnitPropertyID kPropertyOfflineRender = 37;
constexpr UInt32 kBitmapTag = 0x10000;
// Two octaves either way, which ApplyParameters turns into pitch ratios from 0.25 to 4.
constexpr Float64 kMinPitchCents = -2400.0, kMaxPitchCents = 2400.0;

struct ParamRow {
    AudioUnitParameterID mID;
    const char* mName;
    UInt32 mUnit;
    Float32 mMin, mMax, mDefault;
    UInt32 mFlags;
};
// Flag bits: 31 readable, 30 writable, 27 has a name string, 26 expert,
// 23 high resolution, 22 logarithmic.
const ParamRow kParams[4] = {
    {kNewTimePitchParam_Rate, "rate", 7, 0.03125f, 32.0f, 1.0f, 0xC8C00000u},
    {kNewTimePitchParam_Pitch, "pitch scale", 9, -2400.0f, 2400.0f, 0.0f, 0xC8800000u},
    {kNewTimePitchParam_Overlap, "overlap", 0, 3.0f, 32.0f, 8.0f, 0xCCC00000u},
    {kNewTimePitchParam_PeakLocking, "peak locking", 2, 0.0f, 1.0f, 1.0f, 0xCC000000u},
};

// The result points into kParams, so GetParameterInfo can subtract the table's start to get the
// index of the name.
const ParamRow* FindParam(AudioUnitParameterID id)
{
    for (const ParamRow& r : kParams)
        if (r.mID == id)
            return &r;
    return nullptr;
}

// The names are made once, on the first call, and shared by all instances. The constructor makes
// that call, so later queries find them ready.
PlStringRef ParamName(size_t i)
{
    static PlStringRef names[4] = {TPLocalizedName(kParams[0].mName), TPLocalizedName(kParams[1].mName),
                                   TPLocalizedName(kParams[2].mName), TPLocalizedName(kParams[3].mName)};
    return names[i];
}

// GetChannelLayoutTags copies the whole table and returns a literal 12, so the two must change
// together.
const UInt32 kLayoutTags[12] = {0x640001, 0x650002, 0x6C0004, 0x6C0004, 0x6D0005, 0x6E0006,
                                0x6F0008, 0x760005, 0x8B0006, 0x8C0007, 0x940007, 0};

// Locks for the control-side calls; the render only tries.
struct GuardLock {
    // Keeps what Lock reported, so the destructor unlocks only a lock that was really taken here.
    explicit GuardLock(OvMutex& m) : mMutex(m) { mTook = m.Lock(); }
    ~GuardLock()
    {
        if (mTook)
            mMutex.Unlock();
    }
    OvMutex& mMutex;
    bool mTook;
};

} // namespace

AUNewTimePitch::AUNewTimePitch(AudioComponentInstance instance) : AUBase(instance, 1, 1, 0)
{
    HostTimeBase::GetFrequency();
    mOffline = GetComponentDescription().componentType == kTPTypeOffline;
    Globals().GetElement(0)->UseIndexedParameters(7);
    for (const ParamRow& r : kParams)
        AUBase::SetParameter(r.mID, kGlobal, 0, r.mDefault, 0);
    for (size_t i = 0; i < 4; ++i)
        ParamName(i);
    mTimeStamps.Reset();
}

AUNewTimePitch::~AUNewTimePitch()
{
    // The engine holds a pointer to mSchedule and to this unit as its pull context, so it goes
    // before any member is destroyed.
    mEngine.reset();
}

// ---- parameters

OSStatus AUNewTimePitch::GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count)
{
    if (scope != kGlobal) {
        count = 0;
        return 0;
    }
    // The count is set even without a list, so a caller can ask for the size first and fetch the
    // IDs afterwards.
    count = 4;
    if (list != nullptr)
        for (UInt32 i = 0; i < 4; ++i)
            list[i] = kParams[i].mID;
    return 0;
}

OSStatus AUNewTimePitch::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                                          AudioUnitParameterInfo& info)
{
    const ParamRow* r = scope == kGlobal ? FindParam(id) : nullptr;
    if (r == nullptr)
        return kStatusInvalidParameter;
    TPFillParameterInfo(info, ParamName(size_t(r - kParams)), r->mUnit, r->mMin, r->mMax, r->mDefault, r->mFlags);
    return 0;
}

// Copies the current parameter values into the engine and passes the clamped rate back if asked.
// Without an engine it succeeds and leaves outRate as it was, so callers set a default first.
OSStatus AUNewTimePitch::ApplyParameters(Float64* outRate)
{
    if (mEngine == nullptr)
        return 0;
    Float32 v = 0.0f;
    // Overlap is read here for its status alone. The engine receives the value in its constructor,
    // so a change waits for the next Initialize.
    if (const OSStatus s = AUBase::GetParameter(kNewTimePitchParam_Overlap, kGlobal, 0, v))
        return s;
    if (const OSStatus s = AUBase::GetParameter(kNewTimePitchParam_Rate, kGlobal, 0, v))
        return s;
    const Float64 rate = ClampPlaybackRate(v);
    if (outRate != nullptr)
        *outRate = rate;
    mEngine->mRate = rate;
    if (const OSStatus s = AUBase::GetParameter(kNewTimePitchParam_Pitch, kGlobal, 0, v))
        return s;
    // Only NaN differs from itself, and it becomes 0 cents, which leaves the pitch unchanged.
    Float64 cents = v == v ? std::min(std::max<Float64>(v, kMinPitchCents), kMaxPitchCents) : 0.0;
    // 1200 cents make an octave: +1200 gives a ratio of 2, -1200 gives 0.5 and 0 gives 1.
    mEngine->mPitchRatio = static_cast<Float32>(std::pow(2.0, cents / 1200.0));
    if (const OSStatus s = AUBase::GetParameter(kNewTimePitchParam_PeakLocking, kGlobal, 0, v))
        return s;
    mEngine->mPeakLocking = AUPlayableValue(v, 0.0f, 1.0f, 1.0f) != 0.0f;
    return 0;
}

// ---- life cycle

void AUNewTimePitch::ResetTiming()
{
    mTimeStamps.Reset();
    // Render hands this to AddInputTime. Restoring a saved generator state clears it again.
    mGeneratorResync = true;
    // Makes the next report of input samples take a new baseline instead of measuring from before
    // the reset.
    mFirstReportPending = true;
    mLastReportedInput = -1.0;
}

OSStatus AUNewTimePitch::Initialize()
{
    AUInputElement* in = GetInputElement(0);
    AUOutputElement* out = GetOutputElement(0);
    const UInt32 channels = out->NumberChannels();
    // The layout is checked only if one is set. Input and output must agree because the engine is
    // built with a single channel count.
    if (in->NumberChannels() != channels || (LayoutChannels() > 0 && LayoutChannels() != channels))
        return kStatusFormatNotSupported;
    const Float64 sr = out->GetStreamFormat().mSampleRate;
    // The frame size grows with the sample rate, so a frame spans a similar time: 44100 gives 4096
    // samples, about 93 ms, and 96000 gives 8192, about 85 ms. A quality of 32 or less halves it,
    // so 44100 then uses 2048.
    UInt32 size = sr < 8192 ? 512 : sr < 16384 ? 1024 : sr < 32768 ? 2048 : sr < 65536 ? 4096 : 8192;
    if (mRenderQuality <= 32)
        size /= 2;
    mFrameSize = size;
    // With the arguments in this order a NaN passes through both max and min unchanged. The
    // self-comparison at the constructor call below then replaces it with 8.
    const Float32 overlap = std::min(std::max(Param(kNewTimePitchParam_Overlap), 3.0f), 32.0f);
    const AudioChannelLayout& layout = mLayout.Layout();
    // The descriptions are passed on only if there is at least one for each channel, so the engine
    // cannot index past them.
    const AudioChannelDescription* descriptions =
        LayoutChannels() > 0 && layout.mNumberChannelDescriptions >= channels ? layout.mChannelDescriptions
                                                                               : nullptr;
    // Held while the engine is replaced. A render that comes in meanwhile fails its try and
    // outputs silence.
    GuardLock lock(mRenderGuard);
    // Releases the old engine before the new one is made, so the two never take up memory
    // together. If construction throws, mEngine stays null and Render gives silence.
    mEngine.reset();
    mEngine.reset(new PhaseVocoderTwo(sr, size, channels, GetMaxFramesPerSlice(),
                                      static_cast<Float32>(ClampPlaybackRate(Param(kNewTimePitchParam_Rate))),
                                      overlap == overlap ? overlap : 8.0f, descriptions, mOffline, &mSchedule));
    mEngine->mPullProc = &AUNewTimePitch::PullInput;
    mEngine->mPullContext = this;
    mEngine->SetBypassed(mBypass != 0);
    // Must follow the construction, since ApplyParameters does nothing without an engine. Its
    // status becomes the result of Initialize.
    const OSStatus status = ApplyParameters();
    ResetTiming();
    return status;
}

void AUNewTimePitch::Cleanup()
{
    // Waits for a running render to finish before the engine it uses is deleted.
    GuardLock lock(mRenderGuard);
    mEngine.reset();
}

OSStatus AUNewTimePitch::Reset(AudioUnitScope, AudioUnitElement)
{
    GuardLock lock(mRenderGuard);
    if (mEngine != nullptr)
        mEngine->Reset();
    ResetTiming();
    mSchedule.SetBases(0.0, 0.0);
    // Until a slice is rendered with ramps, the query for input frames counts from the schedule's
    // time base.
    mRampsNotYetRendered = true;
    mSchedule.Clear();
    // After a reset the timeline is expected to start at 0. A first slice at another time is
    // treated as a jump by Render.
    mExpectedRenderTime = 0.0;
    return 0;
}

Float64 AUNewTimePitch::GetLatency()
{
    return mEngine != nullptr ? mEngine->GetLatency() : 0.0;
}

UInt32 AUNewTimePitch::SupportedNumChannels(const AUChannelInfo** outTable)
{
    // By Audio Unit convention -1 stands for any channel count. Initialize makes sure that input
    // and output use the same one.
    return AUSingleChannelInfo(outTable, -1);
}

// ---- channel layouts

OSStatus AUNewTimePitch::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                            const AudioStreamBasicDescription& oldFormat,
                                            const AudioStreamBasicDescription& newFormat)
{
    // A layout describes a fixed number of channels, so it is dropped when that number changes.
    // For a scope that has no layout the call returns an error, which is ignored, and changes
    // nothing.
    if (oldFormat.mChannelsPerFrame != newFormat.mChannelsPerFrame)
        RemoveAudioChannelLayout(scope, element);
    return AUBase::ChangeStreamFormat(scope, element, oldFormat, newFormat);
}

UInt32 AUNewTimePitch::GetChannelLayoutTags(AudioUnitScope scope, AudioUnitElement element, UInt32* tags)
{
    if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
        AUThrow(kStatusInvalidScope);
    if (element != 0)
        AUThrow(kStatusInvalidElement);
    if (tags != nullptr)
        std::memcpy(tags, kLayoutTags, sizeof(kLayoutTags));
    return 12;
}

UInt32 AUNewTimePitch::GetAudioChannelLayout(AudioUnitScope, AudioUnitElement, AudioChannelLayout* layout,
                                             bool& writable)
{
    writable = true;
    // A size of 0 tells the caller that no layout is set.
    if (LayoutChannels() == 0)
        return 0;
    if (layout != nullptr)
        std::memcpy(layout, &mLayout.Layout(), mLayout.ByteSize());
    return mLayout.ByteSize();
}

OSStatus AUNewTimePitch::SetAudioChannelLayout(AudioUnitScope scope, AudioUnitElement element,
                                               const AudioChannelLayout* layout)
{
    if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
        return kStatusInvalidScope;
    if (element != 0)
        return kStatusInvalidElement;
    if (layout == nullptr)
        return kStatusInvalidPropertyValue;
    // The count comes from the scope being set, but there is one mLayout for both: setting it on
    // the input also sets it on the output.
    const UInt32 channels = GetIOElement(scope, 0)->NumberChannels();
    if (OvAudioChannelLayout::NumberChannels(*layout) != channels || layout->mChannelLayoutTag == kBitmapTag)
        return kStatusInvalidPropertyValue;
    // A layout with tag 0 is stored as the caller gave it. Other accepted tags are expanded below
    // into the full layout the system has for them.
    if (layout->mChannelLayoutTag == 0) {
        mLayout = layout;
        return 0;
    }
    UInt32 size = 0;
    const UInt32 tag = layout->mChannelLayoutTag;
    OSStatus s = AudioFormatGetPropertyInfo(kAudioFormatProperty_ChannelLayoutForTag, 4, &tag, &size);
    if (s != 0)
        return s;
    // The struct contains one channel description, so this is the size of the fixed header.
    // Anything shorter could not be read as a layout.
    if (size < sizeof(AudioChannelLayout) - sizeof(AudioChannelDescription))
        return kStatusInvalidPropertyValue;
    // The size is known only at run time, so the layout is fetched into bytes and copied from
    // there into mLayout.
    std::vector<UInt8> bytes(size, 0);
    if ((s = AudioFormatGetProperty(kAudioFormatProperty_ChannelLayoutForTag, 4, &tag, &size, bytes.data())) != 0)
        return s;
    mLayout = OvAudioChannelLayout(reinterpret_cast<const AudioChannelLayout*>(bytes.data()), size);
    return 0;
}

OSStatus AUNewTimePitch::RemoveAudioChannelLayout(AudioUnitScope scope, AudioUnitElement element)
{
    if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
        return kStatusInvalidScope;
    if (element != 0)
        return kStatusInvalidElement;
    mLayout = OvAudioChannelLayout();
    return 0;
}

// ---- properties

OSStatus AUNewTimePitch::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                         UInt32& size, bool& writable)
{
    if (scope != kGlobal)
        return AUBase::GetPropertyInfo(id, scope, element, size, writable);
    writable = true;
    switch (id) {
    case kAudioUnitProperty_BypassEffect:
    case kAudioUnitProperty_RenderQuality:
    case kPropertyOfflineRender:
        size = 4;
        return 0;
    case kTPProperty_ViewLocation:
        size = 16;
        writable = false;
        return 0;
    case kTPProperty_InputSamplesInOutput:
        size = sizeof(TPInputSamplesCallback);
        return 0;
    case kTPProperty_TimeStampGeneratorState:
        size = RenderTimeStampGenerator::kStateSize;
        return 0;
    // Two 32-bit values: the caller puts the wanted output frames in the first and gets the input
    // frames back in the second.
    case kTPProperty_InputFramesForOutput:
        size = 8;
        writable = false;
        return 0;
    case kTPProperty_RateRamps:
        // A ramp record takes 48 bytes. The count is capped at 89478485 so that the product still
        // fits in 32 bits, and GetProperty uses the same cap.
        size = static_cast<UInt32>(std::min<UInt64>(mSchedule.Count(), 0xFFFFFFFFu / 48) * 48);
        return 0;
    case kTPProperty_RampOrigin:
        size = 16;
        return 0;
    default:
        return AUBase::GetPropertyInfo(id, scope, element, size, writable);
    }
}

OSStatus AUNewTimePitch::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     void* data)
{
    if (scope != kGlobal)
        return AUBase::GetProperty(id, scope, element, data);
    switch (id) {
    case kAudioUnitProperty_BypassEffect:
        TPWriteValue(data, mBypass.load());
        return 0;
    case kAudioUnitProperty_RenderQuality:
        TPWriteValue(data, mRenderQuality.load());
        return 0;
    case kPropertyOfflineRender:
        TPWriteValue(data, UInt32(mOffline ? 1 : 0));
        return 0;
    case kTPProperty_ViewLocation:
        return kTPStatusNoBundle;
    case kTPProperty_InputSamplesInOutput: {
        // The callback and its context are copied under the lock, so a set on another thread
        // cannot leave the caller with a mixed pair.
        GuardLock lock(mRenderGuard);
        TPWriteValue(data, mInputRange);
        return 0;
    }
    case kTPProperty_TimeStampGeneratorState: {
        GuardLock lock(mRenderGuard);
        mTimeStamps.CopyState(static_cast<UInt8*>(data));
        return 0;
    }
    case kTPProperty_InputFramesForOutput: {
        if (!IsInitialized() || mEngine == nullptr)
            return kStatusUninitialized;
        GuardLock lock(mRenderGuard);
        // The answer depends on the rate, so the engine gets the latest parameters, bypass and
        // quality first, as it would in Render.
        if (const OSStatus s = ApplyParameters())
            return s;
        mEngine->SetBypassed(mBypass != 0);
        mEngine->mRenderQuality = mRenderQuality;
        UInt32 wanted = 0;
        std::memcpy(&wanted, data, 4);
        // If ramps are set but none has been rendered, the generator has no matching time yet, so
        // the schedule's base is used.
        const Float64 t = mSchedule.HasCursor() && mRampsNotYetRendered ? mSchedule.TimeBase()
                                                                        : mTimeStamps.NextOutputSampleTime();
        const SInt32 need = mEngine->InputFramesNeeded(wanted, t);
        // A negative need means that no input is wanted, and the unsigned result reports it as 0.
        const UInt32 result = static_cast<UInt32>(std::max<SInt32>(need, 0));
        std::memcpy(static_cast<UInt8*>(data) + 4, &result, 4);
        return 0;
    }
    case kTPProperty_RateRamps: {
        // The inverse of the ratio used when ramps are set: with 48000 out and 44100 in, setting
        // uses 0.91875 and this uses about 1.0884, which brings the caller's values back.
        const Float64 ratio = IsInitialized() ? GetOutputSampleRate() / GetInputElement(0)->GetStreamFormat().mSampleRate
                                              : 1.0;
        GuardLock lock(mRenderGuard);
        const UInt64 count = std::min<UInt64>(mSchedule.Count(), 0xFFFFFFFFu / 48);
        mSchedule.Export(static_cast<UInt32>(count), static_cast<RateRampRecord*>(data), ratio);
        return 0;
    }
    // The origins can be set but not read back. GetPropertyInfo gives their size for setting.
    case kTPProperty_RampOrigin:
        return kStatusInvalidProperty;
    default:
        return AUBase::GetProperty(id, scope, element, data);
    }
}

OSStatus AUNewTimePitch::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     const void* data, UInt32 size)
{
    if (scope != kGlobal)
        return AUBase::SetProperty(id, scope, element, data, size);
    switch (id) {
    case kAudioUnitProperty_BypassEffect: {
        UInt32 v = 0;
        if (const OSStatus s = TPReadValue(data, size, v))
            return s;
        mBypass = v != 0 ? 1 : 0;
        return 0;
    }
    case kAudioUnitProperty_RenderQuality: {
        UInt32 v = 0;
        if (const OSStatus s = TPReadValue(data, size, v))
            return s;
        // The next slice passes a new quality to the engine, but the smaller frame size for 32 or
        // less is chosen only in Initialize.
        if (v > 127)
            return kStatusParamError;
        // The framework announces every accepted set of a unit property.
        mRenderQuality = v;
        return 0;
    }
    case kPropertyOfflineRender: {
        UInt32 v = 0;
        if (const OSStatus s = TPReadValue(data, size, v))
            return s;
        mOffline = v != 0;
        return 0;
    }
    case kTPProperty_InputSamplesInOutput: {
        TPInputSamplesCallback cb{};
        if (const OSStatus s = TPReadValue(data, size, cb))
            return s;
        GuardLock lock(mRenderGuard);
        mInputRange = cb;
        return 0;
    }
    case kTPProperty_TimeStampGeneratorState: {
        // Anything shorter than the whole state would be read past its end.
        if (data == nullptr || size < RenderTimeStampGenerator::kStateSize)
            return kStatusInvalidPropertyValue;
        GuardLock lock(mRenderGuard);
        mTimeStamps.RestoreState(static_cast<const UInt8*>(data));
        // The restored state carries its own timing, so the next slice must not ask for a resync.
        mGeneratorResync = false;
        return 0;
    }
    case kTPProperty_RateRamps: {
        // Only whole records count, and spare bytes at the end are ignored. A size of 0 is allowed
        // without data and replaces the schedule with an empty one.
        const UInt32 count = size / 48;
        if (count > 0 && data == nullptr)
            return kStatusInvalidPropertyValue;
        // Stays 1 until the unit is initialized. A NaN, zero or negative result is also replaced
        // by 1 in the call below.
        const Float64 ratio = IsInitialized() ? GetInputElement(0)->GetStreamFormat().mSampleRate / GetOutputSampleRate()
                                              : 1.0;
        GuardLock lock(mRenderGuard);
        // The caller's records receive what was scheduled.
        mSchedule.Replace(count, static_cast<RateRampRecord*>(const_cast<void*>(data)), kTPMinRate, kTPMaxRate,
                          ratio == ratio && ratio > 0.0 ? ratio : 1.0);
        return 0;
    }
    case kTPProperty_RampOrigin: {
        // One f64 (both origins) or two; fewer than 8 bytes hold no value.
        if (data == nullptr || size < 8)
            return kStatusInvalidPropertyValue;
        Float64 values[2] = {0.0, 0.0};
        std::memcpy(values, data, size >= 16 ? 16 : 8);
        // With 16 bytes the first value is the input origin and the second the output origin: {0,
        // 48000} starts input at 0 and output at 48000. With 8 bytes the single value serves as
        // both.
        const Float64 outputOrigin = size >= 16 ? values[1] : values[0];
        const Float64 inputOrigin = values[0];
        GuardLock lock(mRenderGuard);
        // A render that starts at the new output origin then counts as continuous and does not
        // shift the engine's times.
        mExpectedRenderTime = outputOrigin;
        mSchedule.SetOrigins(inputOrigin, outputOrigin);
        mSchedule.SetBases(inputOrigin, outputOrigin);
        if (mEngine != nullptr)
            mEngine->SetRampOrigins();
        return 0;
    }
    case kTPProperty_ViewLocation:
    case kTPProperty_InputFramesForOutput:
        return kStatusInvalidProperty;
    default:
        return AUBase::SetProperty(id, scope, element, data, size);
    }
}

// ---- rendering

OSStatus AUNewTimePitch::PullInput(UInt32 frames, AudioBufferList** ioList, void* context, Float64* ioSampleTime)
{
    // Runs inside the engine's Process call, so the render lock is already held. The context is
    // the unit that Initialize stored in the engine.
    AUNewTimePitch* self = static_cast<AUNewTimePitch*>(context);
    AUInputElement* in = self->GetInputElement(0);
    // The input has a timeline of its own, since the engine takes in more or fewer frames than it
    // puts out. The generator stamps this pull, and the engine gets the same sample time back.
    const AudioTimeStamp& stamp = self->mTimeStamps.GenerateInputTime(frames, in->GetStreamFormat().mSampleRate, true);
    *ioSampleTime = stamp.mSampleTime;
    const OSStatus status = in->PullInput(self->mRenderFlags, stamp, 0, frames);
    if (status != 0)
        return status;
    AudioBufferList& list = self->GetInputElement(0)->GetBufferList();
    if (list.mNumberBuffers == 0)
        AUThrow(-1);
    *ioList = &list;
    return 0;
}

OSStatus AUNewTimePitch::Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32 frames)
{
    AUOutputElement* output = GetOutputElement(0);
    // The render thread must not wait for a control thread, so it tries the lock once.
    OvMutexTryLocker lock(mRenderGuard);
    if (!lock.IsLocked() || mEngine == nullptr) {
        // A control thread is rebuilding what the render reads: silence.
        AudioBufferList& out = output->PrepareBuffer(frames);
        for (UInt32 i = 0; i < out.mNumberBuffers; ++i)
            if (out.mBuffers[i].mData != nullptr)
                std::memset(out.mBuffers[i].mData, 0, out.mBuffers[i].mDataByteSize);
        // mExpectedRenderTime is not moved, so the next slice that does render sees the missed
        // frames as a jump: after a lost slice of 512 the engine's times shift by 512.
        return 0;
    }
    PhaseVocoderTwo& engine = *mEngine;
    const Float64 sampleTime = ts.mSampleTime;
    // The host's timeline has jumped. If 1024 was expected and 4096 comes, the engine's times and
    // the hook, if set, move by 3072, so the engine carries on without being reset.
    if (!(sampleTime == mExpectedRenderTime)) {
        const Float64 delta = sampleTime - mExpectedRenderTime;
        engine.OffsetTimes(delta);
        if (mOffsetHook != nullptr)
            mOffsetHook(mOffsetHookContext, delta);
    }
    mExpectedRenderTime = sampleTime + frames;
    // PullInput has no flags argument, so it picks up this slice's flags from here.
    mRenderFlags = flags;
    if (mSchedule.HasCursor()) {
        mRampsNotYetRendered = false;
        mSchedule.AdvanceTo(sampleTime);
    }
    Float64 rate = 1.0;
    if (const OSStatus s = ApplyParameters(&rate))
        return s;
    engine.SetBypassed(mBypass != 0);
    engine.mRenderQuality = mRenderQuality;
    AudioBufferList& out = output->PrepareBuffer(frames);
    // Comes before Process, because PullInput draws its input stamps from this generator during
    // that call. The scale is output time per input time: 0.5 at rate 2, and 1 when bypassed.
    mTimeStamps.AddInputTime(mGeneratorResync, ts, frames, GetOutputSampleRate(), mBypass != 0 ? 1.0 : 1.0 / rate);
    if (out.mNumberBuffers == 0)
        AUThrow(-1);
    const OSStatus status = engine.Process(frames, out, sampleTime);
    if (mInputRange.mProc != nullptr) {
        Float64 start = 0.0, count = 0.0;
        // The time of the slice's last frame, not of the one after it: 512 frames from 0 end at
        // 511.
        const Float64 lastTime = sampleTime + Float64(frames) - 1.0;
        if (mSchedule.HasCursor()) {
            // With ramps each slice is measured on its own, from the input position of its first
            // frame to that of its last, and negative values are raised to 0.
            start = std::max(engine.InputPositionForOutputTime(sampleTime), 0.0);
            count = std::max(engine.InputPositionForOutputTime(lastTime) - start, 0.0);
        } else {
            if (mFirstReportPending) {
                mFirstReportPending = false;
                mLastReportedInput = engine.InputPositionForOutputTime(sampleTime);
            }
            const Float64 end = engine.InputPositionForOutputTime(lastTime);
            // Without ramps the report continues from the previous one, so consecutive ranges
            // neither overlap nor leave gaps: if 99 was last and this slice ends at 611, the start
            // is 100 and the count 512.
            count = end - mLastReportedInput;
            start = mLastReportedInput + 1.0;
            // The input position went backwards, so there is no new range and both values are
            // reported as 0.
            if (count < 0.0) {
                start = count = 0.0;
            } else if (start < 0.0) {
                // Cuts off the part before the start of the input: a start of -10 with a count of
                // 50 becomes a start of 0 with 40.
                count = std::max(count + start, 0.0);
                start = 0.0;
            }
            // Saves the position as computed, not as trimmed, so the next slice measures from
            // where this one really ended.
            mLastReportedInput = end;
        }
        mInputRange.mProc(mInputRange.mRefCon, &ts, start, count);
    }
    // The input range is reported even if Process failed, and its status is returned only
    // afterwards.
    return status;
}

// ---- registration

AudioComponentPlugInInterface* AUNewTimePitchFactory(const AudioComponentDescription*)
{
    // The description passed in is not used. The constructor reads the component type from the
    // instance to decide whether the unit works offline.
    return AUMakeFactory<AUNewTimePitch>(AUMethodLookup);
}
