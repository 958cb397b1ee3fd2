#include "AudioUnits/Dynamics/AUTesselCompressorSingleBand.h"

#include "AudioUnits/Base/AUConstantTexts.h"
#include "AudioUnits/Base/AUDispatch.h"

#include <cmath>

namespace {

constexpr AudioUnitScope kGlobal = kAudioUnitScope_Global;

struct CompressorParamRow {
    UInt32 mEngineIndex;
    UInt32 mUnit; // 13 dB, 25 ratio, 24 ms, 2 Boolean, 1 indexed
    Float32 mDefault;
    bool mLogarithmic;
};

const CompressorParamRow kParamRows[kTesselUnitParamCount] = {
    {kTesselParam_Bypass, 2, 0, false},
    {kTesselParam_Display, 2, 1, false},
    {kTesselParam_Hysteresis, 2, 1, false},
    {kTesselParam_InputGain, 13, 8, false},
    {kTesselParam_IdleGain, 13, 16, false},
    {kTesselParam_BypassGain, 13, 0, false},
    {kTesselParam_UpwardRatio, 25, 5, true},
    {kTesselParam_ExpanderRatio, 25, 2.7f, true},
    {kTesselParam_UpwardReleaseThreshold, 13, -11, false},
    {kTesselParam_ExpanderThreshold, 13, -58.8f, false},
    {kTesselParam_AttackTime, 24, 5, true},
    {kTesselParam_CompressorReleaseTime, 24, 2700, true},
    {kTesselParam_LookaheadTime, 24, 10, true},
    {kTesselParam_ResetGainMinMax, 2, 0, false},
    {kTesselParam_ActivityMode, 1, 2, false},
    {kTesselParam_ActivityWindowWidth, 13, 3, false},
    {kTesselParam_ActivityHoldTime, 24, 80, true},
};

const Float32 kPresetRows[4][kTesselUnitParamCount] = {
    {0, 1, 1, 11, 18, 0, 6.8f, 2.135f, -20.4f, -69, 50, 2700, 10, 0, 0, 3, 80},
    {0, 1, 1, 11, 18, 0, 6.8f, 2.135f, -20.4f, -69, 50, 2700, 10, 0, 2, 3, 80},
    {0, 1, 1, 5, 18, 0, 6.8f, 2.135f, -20.4f, -69, 50, 2700, 10, 0, 2, 3, 80},
    {0, 1, 1, 12, 20, 0, 11.3f, 2.4f, -18.5f, -69, 50, 2700, 10, 0, 2, 3, 80}};

const AUChannelInfo kChannelTable[8] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}};

constexpr UInt32 kMaxChannels = DspLibTesselCompressor::kMaxEngineChannels;

// What the engine is given for a stored value: the value within the
// parameter's range, NaN as its default.
Float32 EngineValue(AudioUnitParameterID id, Float32 value)
{
    const UInt32 e = kParamRows[id].mEngineIndex;
    return AUPlayableValue(value, DspLibTesselCompressor::kMinimum[e], DspLibTesselCompressor::kMaximum[e],
                           kParamRows[id].mDefault);
}

} // namespace

AUTesselCompressorSingleBand::AUTesselCompressorSingleBand(AudioComponentInstance instance)
    : AUEffectBase(instance, true), mMutex("AUTesselCompressorSingleBand.mutex")
{
    for (AudioUnitParameterID id = 0; id < kTesselUnitParamCount; ++id)
        AUBase::SetParameter(id, kGlobal, 0, kParamRows[id].mDefault, 0);
    SetParamHasSampleRateDependency(true);
}

AUTesselCompressorSingleBand::~AUTesselCompressorSingleBand() { ReleaseEngine(); }

void AUTesselCompressorSingleBand::ReleaseEngine()
{
    mReady = false;
    if (mEngine != nullptr) {
        OvMutexLocker lock(mMutex);
        delete mEngine;
        mEngine = nullptr;
    }
    mChannels = 0;
    mMaxFrames = 0;
    mMeterFrames = 0;
}

OSStatus AUTesselCompressorSingleBand::Initialize()
{
    ReleaseEngine();
    UInt32 channels = 0;
    if (OSStatus status = DynamicsReadFormat(*this, kMaxChannels, channels, mSampleRate))
        return status;
    mChannels = channels;
    mMaxFrames = GetMaxFramesPerSlice();
    {
        OvMutexLocker lock(mMutex);
        mEngine = new (std::nothrow) DspLibTesselCompressor(mMaxFrames, channels);
        if (mEngine == nullptr || !mEngine->IsReady()) {
            delete mEngine;
            mEngine = nullptr;
            ReleaseEngine();
            return -10875;
        }
        mEngine->SetSampleRate(mSampleRate);
    }
    for (AudioUnitParameterID id = 0; id < kTesselUnitParamCount; ++id)
        SetParameter(id, kGlobal, 0, GlobalValue(id), 0);
    mReady = true;
    return AUEffectBase::Initialize();
}

OSStatus AUTesselCompressorSingleBand::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    if (mEngine != nullptr) {
        OvMutexLocker lock(mMutex);
        mEngine->ResetLookahead();
    }
    return AUEffectBase::Reset(scope, element);
}

OSStatus AUTesselCompressorSingleBand::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                                       AudioUnitElement element, UInt32& size, bool& writable)
{
    if (scope == kGlobal) {
        switch (id) {
        case kTesselProperty_View:
            size = sizeof(DynamicsViewInfo);
            writable = false;
            return 0;
        case kTesselProperty_Meters:
            size = DspLibTesselCompressor::kMeterCount * sizeof(float);
            writable = false;
            return 0;
        case kTesselProperty_Curves:
            size = 2 * kCurvePoints * sizeof(float);
            writable = false;
            return 0;
        default:
            break;
        }
    }
    return AUEffectBase::GetPropertyInfo(id, scope, element, size, writable);
}

OSStatus AUTesselCompressorSingleBand::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                                   AudioUnitElement element, void* data)
{
    if (scope == kGlobal) {
        switch (id) {
        case kTesselProperty_View:
            return DynamicsCopyViewInfo("ZanzoFilterView", "AUTesselCompressorSingleBand_ViewFactory", data);
        case kTesselProperty_Meters: {
            if (!IsInitialized())
                return kStatusUninitialized;
            float record[DspLibTesselCompressor::kMeterCount];
            mMeters.Read(record);
            std::memcpy(data, record, sizeof(record));
            return 0;
        }
        case kTesselProperty_Curves: {
            if (!IsInitialized())
                return kStatusUninitialized;
            float curves[2 * kCurvePoints];
            mCurves.Read(curves);
            std::memcpy(data, curves, sizeof(curves));
            return 0;
        }
        default:
            break;
        }
    }
    return AUEffectBase::GetProperty(id, scope, element, data);
}

OSStatus AUTesselCompressorSingleBand::SetParameter(AudioUnitParameterID id, AudioUnitScope scope,
                                                    AudioUnitElement element, Float32 value, UInt32 bufferOffset)
{
    if (id < kTesselUnitParamCount && mEngine != nullptr) {
        OvMutexLocker lock(mMutex);
        mEngine->SetParameter(kParamRows[id].mEngineIndex, EngineValue(id, value));
    }
    return AUBase::SetParameter(id, scope, element, value, bufferOffset);
}

OSStatus AUTesselCompressorSingleBand::ProcessBufferLists(AudioUnitRenderActionFlags&, const AudioBufferList& input,
                                                          AudioBufferList& output, UInt32 frames)
{
    if (frames > mMaxFrames)
        return kStatusTooManyFramesToProcess;
    if (!mReady)
        return -10875;
    if (IsBypassEffect())
        return DynamicsCopyThrough(input, output, mChannels, frames) ? 0 : kStatusParamError;
    float* inputs[kMaxChannels];
    float* outputs[kMaxChannels];
    if (!DynamicsChannelPointers(input, mChannels, frames, inputs) ||
        !DynamicsChannelPointers(output, mChannels, frames, outputs))
        return kStatusParamError;
    OvMutexTryLocker lock(mMutex);
    if (!lock.IsLocked()) {
        // A control thread holds the engine: the last total gain serves.
        const float gain = mFallbackGain.load(std::memory_order_relaxed);
        for (UInt32 c = 0; c < mChannels; ++c)
            for (UInt32 i = 0; i < frames; ++i)
                outputs[c][i] = inputs[c][i] * gain;
        return 0;
    }
    mEngine->ProcessNonInterleaved(inputs, outputs, frames);
    if (mEngine->GetParameter(kTesselParam_Display) > 0.5f) {
        mMeterFrames += frames;
        if (double(mMeterFrames) > 0.05 * double(mSampleRate)) {
            mMeterFrames = 0;
            float record[DspLibTesselCompressor::kMeterCount];
            mEngine->GetMeters(record);
            mMeters.Publish(record);
            float curves[2 * kCurvePoints];
            mEngine->GetAttackCurve(curves, -100.0f, 0.0f, kCurvePoints);
            mEngine->GetReleaseCurve(curves + kCurvePoints, -100.0f, 0.0f, kCurvePoints);
            mCurves.Publish(curves);
            mFallbackGain.store(std::pow(10.0f, record[12] / 20.0f), std::memory_order_relaxed);
        }
    }
    return 0;
}

OSStatus AUTesselCompressorSingleBand::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                                                        AudioUnitParameterInfo& info)
{
    if (scope != kGlobal || id >= kTesselUnitParamCount)
        return kStatusInvalidParameter;
    const CompressorParamRow& row = kParamRows[id];
    const UInt32 e = row.mEngineIndex;
    DynamicsFillParameterInfo(info, TesselCompressorTexts().mParameterNames[e], row.mUnit,
                              DspLibTesselCompressor::kMinimum[e], DspLibTesselCompressor::kMaximum[e], row.mDefault,
                              row.mLogarithmic);
    return 0;
}

OSStatus AUTesselCompressorSingleBand::RestoreState(PlTypeRef state)
{
    const OSStatus status = AUBase::RestoreState(state);
    if (mEngine != nullptr) {
        OvMutexLocker lock(mMutex);
        for (AudioUnitParameterID id = 0; id < kTesselUnitParamCount; ++id)
            mEngine->SetParameter(kParamRows[id].mEngineIndex, EngineValue(id, GlobalValue(id)));
    }
    return status;
}

OSStatus AUTesselCompressorSingleBand::GetPresets(PlArrayRef* outPresets) const
{
    return DynamicsCopyPresets(TesselCompressorTexts().mPresets, 4, outPresets);
}

OSStatus AUTesselCompressorSingleBand::SetFactoryPreset(const AUPreset& preset)
{
    const AUPreset* presets = TesselCompressorTexts().mPresets;
    for (UInt32 p = 0; p < 4; ++p) {
        if (presets[p].presetNumber != preset.presetNumber)
            continue;
        for (AudioUnitParameterID id = 0; id < kTesselUnitParamCount; ++id)
            SetParameter(id, kGlobal, 0, kPresetRows[p][id], 0);
        SetCurrentFactoryPreset(presets[p]);
        return 0;
    }
    return kStatusInvalidPropertyValue;
}

Float64 AUTesselCompressorSingleBand::GetLatency()
{
    if (mEngine == nullptr)
        return 0.0;
    OvMutexLocker lock(mMutex);
    return Float64(mEngine->GetLatencyFrames()) / GetOutputSampleRate();
}

UInt32 AUTesselCompressorSingleBand::SupportedNumChannels(const AUChannelInfo** outTable)
{
    if (outTable != nullptr)
        *outTable = kChannelTable;
    return 8;
}

AudioComponentPlugInInterface* AUTesselCompressorSingleBandFactory(const AudioComponentDescription*)
{
    return AUMakeFactory<AUTesselCompressorSingleBand>(AUEffectMethodLookup);
}
