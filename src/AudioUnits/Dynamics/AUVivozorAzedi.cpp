/*
 * Runs a look-ahead limiter engine as an effect unit. A parameter change goes unaltered to the
 * base and, limited to its range, to the engine, whose own numbering kParamRows supplies.
 * Initialize builds a new engine for the stream format and replays the stored parameters into it;
 * rendering before that is refused. Control calls hold mLock while they use the engine, whereas
 * the render call just tries the lock and copies its input through if that fails. With Display on,
 * rendering also publishes meter records, which GetProperty reads without the lock.
 */
#include "AudioUnits/Dynamics/AUVivozorAzedi.h"

#include "AudioUnits/Base/AUConstantTexts.h"
#include "AudioUnits/Base/AUDispatch.h"

#include <cmath>

namespace {

constexpr AudioUnitScope kGlobal = kAudioUnitScope_Global;

// Unit IDs and engine indices are separate numberings: ranges, defaults and names are looked up by
// mEngineIndex, preset columns by unit ID.
struct LimiterParamRow {
    UInt32 mEngineIndex;
    UInt32 mUnit;
    bool mLogarithmic;
};

// By unit parameter ID: the engine index, the unit code (2 Boolean, 13
// decibels, 24 milliseconds) and the display flag.
const LimiterParamRow kParamRows[kVivozorAzediParamCount] = {
    {kLimiterParam_Bypass, 2, false},   {kLimiterParam_Display, 2, false},
    {kLimiterParam_InputGain, 13, false}, {kLimiterParam_Threshold, 13, false},
    {kLimiterParam_Drive, 13, false},   {kLimiterParam_PeakDetectorWindow, 24, false},
    {kLimiterParam_TruePeak, 2, false}, {kLimiterParam_Lookahead, 24, true}};

// Parameters 0 to 6 of each factory preset; the Display column is kept in
// the table but never applied.
const Float32 kPresetRows[5][7] = {{0, 0, 0, -0.1f, 3, 20, 0},
                                   {0, 0, 0, -0.1f, 0, 5, 0},
                                   {0, 0, 5, -0.1f, 3, 1, 0},
                                   {0, 0, -10, -0.1f, 0, 5, 0},
                                   {0, 0, -10, -0.1f, 6, 5, 0}};

// Input and output counts are equal in each pair because the engine is built with a single channel
// count.
const AUChannelInfo kChannelTable[8] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}};

// Sizes the pointer arrays on the render stack, so Initialize has to refuse a higher channel
// count.
constexpr UInt32 kMaxEngineChannels = 64;

// What the engine is given for a stored value: the value within the
// parameter's range, NaN as its default.
Float32 EngineValue(AudioUnitParameterID id, Float32 value)
{
    const UInt32 e = kParamRows[id].mEngineIndex;
    return AUPlayableValue(value, DspLibVivozorAzedi::kMinimum[e], DspLibVivozorAzedi::kMaximum[e],
                           DspLibVivozorAzedi::kDefault[e]);
}

} // namespace

// Fills the base's global element with the engine's defaults. No engine exists yet; Initialize
// hands it these values later.
AUVivozorAzedi::AUVivozorAzedi(AudioComponentInstance instance)
    : AUEffectBase(instance, true), mLock("AUVivozorAzedi.mLock")
{
    for (AudioUnitParameterID id = 0; id < kVivozorAzediParamCount; ++id)
        AUBase::SetParameter(id, kGlobal, 0, DspLibVivozorAzedi::kDefault[kParamRows[id].mEngineIndex], 0);
    SetParamHasSampleRateDependency(true);
}

AUVivozorAzedi::~AUVivozorAzedi() { ReleaseEngine(); }

// Brings the unit back to its state before Initialize. Without an engine it just clears the
// fields, so calling it twice does no harm.
void AUVivozorAzedi::ReleaseEngine()
{
    // Cleared before the delete, because ProcessBufferLists tests this flag before it touches
    // mEngine.
    mEngineReady = false;
    if (mEngine != nullptr) {
        OvMutexLocker lock(mLock);
        delete mEngine;
        mEngine = nullptr;
    }
    mChannels = 0;
    mMaxFrames = 0;
    mMeterFrames = 0;
}

// The old engine goes first, so a failed format check leaves none behind and rendering stays
// refused.
OSStatus AUVivozorAzedi::Initialize()
{
    ReleaseEngine();
    UInt32 channels = 0;
    if (OSStatus status = DynamicsReadFormat(*this, kMaxEngineChannels, channels, mSampleRate))
        return status;
    mChannels = channels;
    mMaxFrames = GetMaxFramesPerSlice();
    {
        OvMutexLocker lock(mLock);
        mEngine = new DspLibVivozorAzedi(channels);
        mEngine->SetSampleRate(mSampleRate);
    }
    // The lock above is released by now; SetParameter takes it anew for each value and limits the
    // value to its range on the way to the engine.
    for (AudioUnitParameterID id = 0; id < kVivozorAzediParamCount; ++id)
        SetParameter(id, kGlobal, 0, GlobalValue(id), 0);
    // Set after the parameters are in, so no render uses the engine with its own starting values.
    mEngineReady = true;
    return AUEffectBase::Initialize();
}

OSStatus AUVivozorAzedi::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    if (mEngine != nullptr) {
        OvMutexLocker lock(mLock);
        mEngine->ResetLookahead();
    }
    return AUEffectBase::Reset(scope, element);
}

OSStatus AUVivozorAzedi::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                         UInt32& size, bool& writable)
{
    if (scope == kGlobal && id == kVivozorAzediProperty_View) {
        size = sizeof(DynamicsViewInfo);
        writable = false;
        return 0;
    }
    if (scope == kGlobal && id == kVivozorAzediProperty_Meters) {
        size = sizeof(LimiterMeterRecord);
        writable = false;
        return 0;
    }
    return AUEffectBase::GetPropertyInfo(id, scope, element, size, writable);
}

OSStatus AUVivozorAzedi::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     void* data)
{
    if (scope == kGlobal && id == kVivozorAzediProperty_View)
        return DynamicsCopyViewInfo("ZanzoView", "AUVivozorAzedi_ViewFactory", data);
    if (scope == kGlobal && id == kVivozorAzediProperty_Meters) {
        if (!IsInitialized())
            return kStatusUninitialized;
        float record[6];
        mMeters.Read(record);
        // Six floats, 24 bytes: the size GetPropertyInfo announces from LimiterMeterRecord has to
        // agree.
        std::memcpy(data, record, sizeof(record));
        return 0;
    }
    return AUEffectBase::GetProperty(id, scope, element, data);
}

// The engine gets the limited value and the base the raw one, so the two differ for a value out of
// range. Without an engine the value is just stored, and Initialize replays it.
OSStatus AUVivozorAzedi::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                      Float32 value, UInt32 bufferOffset)
{
    if (id < kVivozorAzediParamCount && mEngine != nullptr) {
        OvMutexLocker lock(mLock);
        mEngine->SetParameter(kParamRows[id].mEngineIndex, EngineValue(id, value));
    }
    return AUBase::SetParameter(id, scope, element, value, bufferOffset);
}

OSStatus AUVivozorAzedi::ProcessBufferLists(AudioUnitRenderActionFlags&, const AudioBufferList& input,
                                            AudioBufferList& output, UInt32 frames)
{
    if (frames > mMaxFrames)
        return kStatusTooManyFramesToProcess;
    if (!mEngineReady)
        return -10875;
    // Tested before the lock, so bypass needs nothing from the engine.
    if (IsBypassEffect())
        return DynamicsCopyThrough(input, output, mChannels, frames) ? 0 : kStatusParamError;
    OvMutexTryLocker lock(mLock);
    // While a control thread holds the engine, and when the engine could not
    // set itself up, the audio passes unprocessed.
    if (!lock.IsLocked() || !mEngine->IsReady())
        return DynamicsCopyThrough(input, output, mChannels, frames) ? 0 : kStatusParamError;
    float* inputs[kMaxEngineChannels];
    float* outputs[kMaxEngineChannels];
    // Every pointer is checked before the engine runs: a missing or short buffer fails the call
    // with the output still unwritten.
    if (!DynamicsChannelPointers(input, mChannels, frames, inputs) ||
        !DynamicsChannelPointers(output, mChannels, frames, outputs))
        return kStatusParamError;
    mEngine->ProcessNonInterleaved(inputs, outputs, frames);
    if (mEngine->GetParameter(kLimiterParam_Display) > 0.5f) {
        mMeterFrames += frames;
        // Publishes about every 50 ms: at 48000 Hz the limit is 2400 frames, so slices of 512
        // publish on the fifth, at 2560. The count restarts at 0, and the 160 frames of excess are
        // not carried over.
        if (float(mMeterFrames) > float(mSampleRate) * 0.05f) {
            mMeterFrames = 0;
            float record[6];
            mEngine->GetMeters(record);
            mMeters.Publish(record);
        }
    }
    return 0;
}

OSStatus AUVivozorAzedi::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    if (scope != kGlobal || id >= kVivozorAzediParamCount)
        return kStatusInvalidParameter;
    const LimiterParamRow& row = kParamRows[id];
    const UInt32 e = row.mEngineIndex;
    DynamicsFillParameterInfo(info, VivozorAzediTexts().mParameterNames[e], row.mUnit, DspLibVivozorAzedi::kMinimum[e],
                              DspLibVivozorAzedi::kMaximum[e], DspLibVivozorAzedi::kDefault[e], row.mLogarithmic);
    return 0;
}

// Once the base has restored its values, the engine is brought into line under one hold of the
// lock, so rendering cannot run on a half-restored set. This happens even when the base reports an
// error, which is returned afterwards.
OSStatus AUVivozorAzedi::RestoreState(PlTypeRef state)
{
    const OSStatus status = AUBase::RestoreState(state);
    if (mEngine != nullptr) {
        OvMutexLocker lock(mLock);
        for (AudioUnitParameterID id = 0; id < kVivozorAzediParamCount; ++id)
            mEngine->SetParameter(kParamRows[id].mEngineIndex, EngineValue(id, GlobalValue(id)));
    }
    return status;
}

OSStatus AUVivozorAzedi::GetPresets(PlArrayRef* outPresets) const
{
    return DynamicsCopyPresets(VivozorAzediTexts().mPresets, 5, outPresets);
}

// The preset is found by its number, and its position picks the table row: position 2 sets input
// gain 5, threshold -0.1, drive 3 and detector window 1. An unknown number changes nothing.
OSStatus AUVivozorAzedi::SetFactoryPreset(const AUPreset& preset)
{
    const AUPreset* presets = VivozorAzediTexts().mPresets;
    for (UInt32 p = 0; p < 5; ++p) {
        if (presets[p].presetNumber != preset.presetNumber)
            continue;
        for (AudioUnitParameterID id = 0; id <= kVivozorAzediParam_TruePeak; ++id)
            if (id != kVivozorAzediParam_Display)
                SetParameter(id, kGlobal, 0, kPresetRows[p][id], 0);
        // The table holds no look-ahead: every preset takes the default.
        SetParameter(kVivozorAzediParam_Lookahead, kGlobal, 0, DspLibVivozorAzedi::kDefault[kLimiterParam_Lookahead],
                     0);
        SetCurrentFactoryPreset(presets[p]);
        return 0;
    }
    return kStatusInvalidPropertyValue;
}

// Converts the engine's frames to seconds: 240 frames at 48000 Hz give 0.005. Before Initialize
// there is no engine and the answer is 0.
Float64 AUVivozorAzedi::GetLatency()
{
    if (mEngine == nullptr)
        return 0.0;
    OvMutexLocker lock(mLock);
    return Float64(mEngine->GetLatencyFrames()) / GetOutputSampleRate();
}

// The table is static, so the pointer handed out stays valid. A null outTable asks for the row
// count alone.
UInt32 AUVivozorAzedi::SupportedNumChannels(const AUChannelInfo** outTable)
{
    if (outTable != nullptr)
        *outTable = kChannelTable;
    return 8;
}

AudioComponentPlugInInterface* AUVivozorAzediFactory(const AudioComponentDescription*)
{
    return AUMakeFactory<AUVivozorAzedi>(AUEffectMethodLookup);
}
