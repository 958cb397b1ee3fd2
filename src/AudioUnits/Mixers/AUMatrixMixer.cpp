#include "AudioUnits/Mixers/AUMatrixMixer.h"

#include <Tonivex/AudioUnitEntries.h>

#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "AudioUnits/Base/AUConstantTexts.h"
#include "AudioUnits/Base/AUDispatch.h"
#include "AudioUnits/Output/AUUnitHelpers.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr UInt32 kNone = 0xFFFF;

} // namespace

// ---- the level store

MatrixMixerLevels::MatrixMixerLevels(AUMatrixMixer& unit, UInt32 inputBuses, UInt32 outputBuses,
                                     const std::vector<UInt32>& inputChannelCounts,
                                     const std::vector<UInt32>& outputChannelCounts, Float64 sampleRate)
    : mUnit(unit), mInputBuses(inputBuses), mOutputBuses(outputBuses), mInputBusRecords(inputBuses),
      mOutputBusRecords(outputBuses)
{
    // Each bus's channels get records numbered across all buses.
    auto lay = [](UInt32 buses, const std::vector<UInt32>& counts, std::vector<Bus>& busRecords, auto& channels,
                  UInt32& total) {
        for (UInt32 b = 0; b < buses; ++b) {
            busRecords[b].mFirstChannel = UInt16(total);
            busRecords[b].mChannelCount = UInt16(counts[b]);
            for (UInt32 c = 0; c < counts[b]; ++c) {
                channels.emplace_back();
                channels.back().mBus = UInt16(b);
                channels.back().mChannel = UInt16(c);
            }
            total += counts[b];
        }
    };
    lay(inputBuses, inputChannelCounts, mInputBusRecords, mInputs, mInputChannels);
    lay(outputBuses, outputChannelCounts, mOutputBusRecords, mOutputs, mOutputChannels);
    mCrosspoints.resize(size_t(mInputChannels) * mOutputChannels);
    for (UInt32 i = 0; i < mInputChannels; ++i) {
        for (UInt32 j = 0; j < mOutputChannels; ++j) {
            Crosspoint& x = mCrosspoints[size_t(i) * mOutputChannels + j];
            x.mInputChannel = UInt16(i);
            x.mOutputChannel = UInt16(j);
        }
        mInputs[i].mRow = mCrosspoints.data() + size_t(i) * mOutputChannels;
    }
    SetSampleRate(sampleRate);
}

void MatrixMixerLevels::SetSampleRate(Float64 rate)
{
    mSampleRate = rate;
    const Float64 frames = rate * 0.022;
    mRampCoefficient = frames < 1e-5 ? 0.0f : Float32(std::exp(std::log(0.001) / frames));
    const Float32 a2 = mRampCoefficient * mRampCoefficient;
    mRampCoefficient4 = a2 * a2;
    for (InputChannel& c : mInputs)
        c.mMeter.SetSampleRate(rate);
    for (OutputChannel& c : mOutputs)
        c.mMeter.SetSampleRate(rate);
}

void MatrixMixerLevels::ResetMeters()
{
    for (InputChannel& c : mInputs)
        c.mMeter.Reset();
    for (OutputChannel& c : mOutputs)
        c.mMeter.Reset();
}

void MatrixMixerLevels::MixInputChannel(UInt32 i, UInt32 frames, bool silent)
{
    InputChannel& in = mInputs[i];
    const Float32 v = in.mVolume * mMasterVolume * mInputBusRecords[in.mBus].mEnable;
    const Float32* source = in.mData;
    const Float32 a = mRampCoefficient, a4 = mRampCoefficient4;
    for (UInt32 j = 0; j < mOutputChannels; ++j) {
        Crosspoint& x = in.mRow[j];
        OutputChannel& out = mOutputs[j];
        const Float32 busEnable = mOutputBusRecords[out.mBus].mEnable;
        x.mActive = x.mCurrentGain != 0.0f || (x.mLevel != 0.0f && v != 0.0f && out.mVolume != 0.0f && busEnable != 0.0f);
        if (!x.mActive || out.mData == nullptr)
            continue;
        const Float32 T = busEnable * out.mVolume * v * x.mLevel;
        if (!mStarted)
            x.mCurrentGain = T;
        Float32* destination = out.mData;
        if (std::fabs(x.mCurrentGain - T) < 1e-7f) {
            x.mCurrentGain = T;
            if (silent || T == 0.0f)
                continue;
            if (T == 1.0f) {
                if (out.mWritten)
                    for (UInt32 f = 0; f < frames; ++f)
                        destination[f] += source[f];
                else
                    std::memcpy(destination, source, size_t(frames) * 4);
            } else if (out.mWritten) {
                for (UInt32 f = 0; f < frames; ++f)
                    destination[f] += T * source[f];
            } else {
                for (UInt32 f = 0; f < frames; ++f)
                    destination[f] = T * source[f];
            }
            out.mWritten = 1;
            continue;
        }
        const Float32 before = x.mCurrentGain;
        if (silent) {
            x.mCurrentGain = T + (before - T) * std::pow(a, Float32(frames));
        } else {
            // g <- (g - T) a + T per frame, four frames at a time with four
            // staggered gains advanced by a^4.
            const bool add = out.mWritten != 0;
            Float32 g[4];
            Float32 d = before - T;
            for (int k = 0; k < 4; ++k) {
                d *= a;
                g[k] = d + T;
            }
            UInt32 f = 0;
            Float32 last = before;
            for (; f + 4 <= frames; f += 4) {
                for (int k = 0; k < 4; ++k) {
                    const Float32 s = g[k] * source[f + k];
                    destination[f + k] = add ? destination[f + k] + s : s;
                }
                last = g[3];
                for (int k = 0; k < 4; ++k)
                    g[k] = (g[k] - T) * a4 + T;
            }
            for (; f < frames; ++f) {
                last = (last - T) * a + T;
                const Float32 s = last * source[f];
                destination[f] = add ? destination[f] + s : s;
            }
            x.mCurrentGain = last;
            out.mWritten = 1;
        }
        if (x.mCurrentGain == before)
            x.mCurrentGain = T;
    }
}

// ---- the unit

AUMatrixMixer::AUMatrixMixer(AudioComponentInstance instance) : AUBase(instance, 64, 4)
{
    MatrixMixerTexts();
}

AUMatrixMixer::~AUMatrixMixer()
{
    delete mLevels;
}

UInt32 AUMatrixMixer::SupportedNumChannels(const AUChannelInfo** outTable)
{
    return AUSingleChannelInfo(outTable, -2);
}

bool AUMatrixMixer::ValidFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& f)
{
    return IsMixerFloatFormat(f);
}

OSStatus AUMatrixMixer::SetElementCount(AudioUnitScope scope, UInt32 count)
{
    if (IsInitialized())
        return kStatusInitialized;
    if (scope == kAudioUnitScope_Input)
        mInputCountSet = 1;
    return AUBase::SetElementCount(scope, count);
}

OSStatus AUMatrixMixer::Initialize()
{
    mOutputBuses = Outputs().GetNumberOfElements();
    const UInt32 inputs = Inputs().GetNumberOfElements();
    if (mInputCountSet) {
        mActiveInputBuses = inputs;
    } else {
        mActiveInputBuses = 0;
        for (UInt32 b = 0; b < inputs; ++b) {
            AUElement* e = Inputs().GetElement(b);
            if (e != nullptr && static_cast<AUInputElement*>(e)->IsActive())
                mActiveInputBuses = b + 1;
        }
    }
    if (mActiveInputBuses == 0 || mOutputBuses == 0)
        return -10875;
    std::vector<UInt32> inCounts, outCounts;
    for (UInt32 b = 0; b < mActiveInputBuses; ++b)
        inCounts.push_back(GetInputElement(b)->NumberChannels());
    for (UInt32 b = 0; b < mOutputBuses; ++b)
        outCounts.push_back(GetOutputElement(b)->NumberChannels());
    const Float64 rate = GetOutputElement(0)->GetStreamFormat().mSampleRate;
    delete mLevels;
    mLevels = new MatrixMixerLevels(*this, mActiveInputBuses, mOutputBuses, inCounts, outCounts, rate);
    mLastRenderTime = -1.0;
    mRenderGate.Open();
    return 0;
}

void AUMatrixMixer::Cleanup()
{
    // Turn new renders away and wait for the one inside before the level
    // store goes.
    mRenderGate.Close();
    delete mLevels;
    mLevels = nullptr;
}

OSStatus AUMatrixMixer::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    if (mLevels != nullptr) {
        mLevels->ResetMeters();
        mLevels->mStarted = 0;
    }
    mLastRenderTime = -1.0;
    return AUBase::Reset(scope, element);
}

// ---- parameters

OSStatus AUMatrixMixer::GetParameterInfo(AudioUnitScope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    const AUMatrixMixerTexts& texts = MatrixMixerTexts();
    std::memset(&info, 0, sizeof(info));
    constexpr UInt32 kWritable = 1u << 31, kReadable = 1u << 30, kHasName = 1u << 27, kLinear = 1u << 26;
    PlStringRef name;
    info.maxValue = 1.0f;
    if (id == 0) {
        name = texts.mGain;
        info.unit = 14;
        info.flags = kWritable | kReadable | kHasName;
    } else if (id == 1) {
        name = texts.mEnable;
        info.unit = 2;
        info.defaultValue = 1.0f;
        info.flags = kWritable | kReadable | kHasName;
    } else if (id == 1000 || id == 2000 || id == 3000 || id == 4000) {
        name = texts.mMeteringValue;
        info.unit = 13;
        info.minValue = -120.0f;
        info.maxValue = 15.0f;
        info.defaultValue = -120.0f;
        info.flags = kReadable | kHasName;
    } else if (id == 5000 || id == 6000 || id == 7000 || id == 8000) {
        name = texts.mMeteringValue;
        info.unit = 14;
        info.flags = kReadable | kHasName | kLinear;
    } else {
        return kStatusInvalidParameter;
    }
    info.cfNameString = name;
    if (name != nullptr)
        PlStringGetCString(name, info.name, sizeof(info.name), kPlStringEncodingUTF8);
    return 0;
}

namespace {

Float32 Level(AudioUnitParameterID id, Float64 level)
{
    return id >= 5000 ? Float32(level) : Float32(20.0 * std::log10(level));
}

} // namespace

OSStatus AUMatrixMixer::GetGlobalParameter(AudioUnitParameterID id, AudioUnitElement element, Float32& value)
{
    MatrixMixerLevels& L = *mLevels;
    const UInt32 in = element >> 16, out = element & 0xFFFF;
    if ((out != kNone && out >= L.mOutputChannels) || (in != kNone && in >= L.mInputChannels))
        return kStatusInvalidElement;
    if (id == 0) {
        if (in == kNone && out == kNone)
            value = L.mMasterVolume;
        else if (in == kNone)
            value = L.mOutputs[out].mVolume;
        else if (out == kNone)
            value = L.mInputs[in].mVolume;
        else
            value = L.mCrosspoints[size_t(in) * L.mOutputChannels + out].mLevel;
        return 0;
    }
    if (id != 3000 && id != 7000 && id != 4000 && id != 8000)
        return kStatusInvalidParameter;
    const bool average = id == 3000 || id == 7000;
    auto meter = [average](const LevelMeter& m) { return average ? m.mAverage : m.mHeldPeak; };
    if (in != kNone && out != kNone)
        value = Level(id, Float64(L.mInputs[in].mVolume) * L.mCrosspoints[size_t(in) * L.mOutputChannels + out].mLevel *
                              meter(L.mInputs[in].mMeter));
    else if (in != kNone)
        value = Level(id, L.mInputs[in].mVolume * meter(L.mInputs[in].mMeter));
    else if (out != kNone)
        value = Level(id, L.mOutputs[out].mVolume * meter(L.mOutputs[out].mMeter));
    else
        return kStatusInvalidElement;
    return 0;
}

OSStatus AUMatrixMixer::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                     Float32& value)
{
    if (scope > kAudioUnitScope_Output)
        return AUBase::GetParameter(id, scope, element, value);
    if (mLevels == nullptr)
        return kStatusUninitialized;
    MatrixMixerLevels& L = *mLevels;
    if (scope == kAudioUnitScope_Global)
        return GetGlobalParameter(id, element, value);
    const bool input = scope == kAudioUnitScope_Input;
    if (id == 1) {
        const UInt32 buses = input ? L.mInputBuses : L.mOutputBuses;
        if (element >= buses)
            return kStatusInvalidElement;
        value = (input ? L.mInputBusRecords : L.mOutputBusRecords)[element].mEnable;
        return 0;
    }
    if (element >= (input ? L.mInputChannels : L.mOutputChannels))
        return kStatusInvalidElement;
    const Float32 volume = input ? L.mInputs[element].mVolume : L.mOutputs[element].mVolume;
    const LevelMeter& m = input ? L.mInputs[element].mMeter : L.mOutputs[element].mMeter;
    switch (id) {
    case 0: value = volume; return 0;
    case 3000:
    case 7000: value = Level(id, input ? volume * m.mAverage : m.mAverage); return 0;
    case 4000:
    case 8000: value = Level(id, input ? volume * m.mHeldPeak : m.mHeldPeak); return 0;
    case 1000:
    case 5000:
        if (!input)
            return kStatusInvalidParameter;
        value = Level(id, m.mAverage);
        return 0;
    case 2000:
    case 6000:
        if (!input)
            return kStatusInvalidParameter;
        value = Level(id, m.mHeldPeak);
        return 0;
    default: return kStatusInvalidParameter;
    }
}

OSStatus AUMatrixMixer::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                     Float32 value, UInt32 bufferOffset)
{
    if (scope > kAudioUnitScope_Output)
        return AUBase::SetParameter(id, scope, element, value, bufferOffset);
    if (mLevels == nullptr)
        return kStatusUninitialized;
    MatrixMixerLevels& L = *mLevels;
    if (scope == kAudioUnitScope_Global) {
        if (id != 0)
            return kStatusInvalidParameter;
        const UInt32 in = element >> 16, out = element & 0xFFFF;
        if (in == kNone && out == kNone)
            L.mMasterVolume = value;
        else if (in == kNone && out < L.mOutputChannels)
            L.mOutputs[out].mVolume = value;
        else if (in < L.mInputChannels && out < L.mOutputChannels)
            L.mCrosspoints[size_t(in) * L.mOutputChannels + out].mLevel = value;
        else if (out == kNone && in < L.mInputChannels)
            L.mInputs[in].mVolume = value;
        else
            return kStatusInvalidElement;
        return 0;
    }
    const bool input = scope == kAudioUnitScope_Input;
    if (id == 1) {
        if (element >= (input ? L.mInputBuses : L.mOutputBuses))
            return kStatusInvalidElement;
        MatrixMixerLevels::Bus& bus = (input ? L.mInputBusRecords : L.mOutputBusRecords)[element];
        bus.mEnable = value;
        if (!input && value == 0.0f)
            for (UInt32 c = 0; c < L.mOutputChannels; ++c)
                if (L.mOutputs[c].mBus == element)
                    L.mOutputs[c].mMeter.Reset();
        return 0;
    }
    if (id != 0)
        return kStatusInvalidParameter;
    if (element >= (input ? L.mInputChannels : L.mOutputChannels))
        return kStatusInvalidElement;
    (input ? L.mInputs[element].mVolume : L.mOutputs[element].mVolume) = value;
    return 0;
}

// ---- properties

OSStatus AUMatrixMixer::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                        UInt32& size, bool& writable)
{
    switch (id) {
    case kMatrixMixerProperty_MatrixLevels:
        if (mLevels == nullptr)
            return kStatusUninitialized;
        size = (mLevels->mInputChannels + 1) * (mLevels->mOutputChannels + 1) * 4;
        writable = true;
        return 0;
    case kMatrixMixerProperty_MeteringMode:
        size = 4;
        writable = true;
        return 0;
    case kMatrixMixerProperty_MatrixDimensions:
    case kMatrixMixerProperty_MeterClipping:
        if (mLevels == nullptr)
            return kStatusUninitialized;
        size = 8;
        writable = false;
        return 0;
    default:
        return AUBase::GetPropertyInfo(id, scope, element, size, writable);
    }
}

OSStatus AUMatrixMixer::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                    void* data)
{
    switch (id) {
    case kMatrixMixerProperty_MatrixLevels: {
        if (mLevels == nullptr)
            return kStatusUninitialized;
        const MatrixMixerLevels& L = *mLevels;
        const UInt32 row = L.mOutputChannels + 1;
        auto* out = static_cast<Float32*>(data);
        for (UInt32 i = 0; i < L.mInputChannels; ++i) {
            for (UInt32 j = 0; j < L.mOutputChannels; ++j)
                out[i * row + j] = L.mCrosspoints[size_t(i) * L.mOutputChannels + j].mLevel;
            out[i * row + L.mOutputChannels] = L.mInputs[i].mVolume;
        }
        for (UInt32 j = 0; j < L.mOutputChannels; ++j)
            out[L.mInputChannels * row + j] = L.mOutputs[j].mVolume;
        out[L.mInputChannels * row + L.mOutputChannels] = L.mMasterVolume;
        return 0;
    }
    case kMatrixMixerProperty_MeteringMode: {
        UInt32 value;
        if (MeteringModeRead(scope, InputMetering(), OutputMetering(), value))
            std::memcpy(data, &value, 4);
        return 0;
    }
    case kMatrixMixerProperty_MatrixDimensions: {
        if (mLevels == nullptr)
            return kStatusUninitialized;
        const UInt32 dims[2] = {mLevels->mInputChannels, mLevels->mOutputChannels};
        std::memcpy(data, dims, 8);
        return 0;
    }
    case kMatrixMixerProperty_MeterClipping: {
        if (mLevels == nullptr)
            return kStatusUninitialized;
        LevelMeter* meter;
        if (scope == kAudioUnitScope_Input) {
            if (element >= mLevels->mInputChannels)
                return kStatusInvalidElement;
            meter = &mLevels->mInputs[element].mMeter;
        } else if (scope == kAudioUnitScope_Output) {
            if (element >= mLevels->mOutputChannels)
                return kStatusInvalidElement;
            meter = &mLevels->mOutputs[element].mMeter;
        } else {
            return 0;
        }
        UInt8 record[8] = {};
        std::memcpy(record, &meter->mMaxPeak, 4);
        record[4] = meter->mOverload;
        record[5] = meter->mInvalidNumber;
        std::memcpy(data, record, 8);
        meter->ClearPeak();
        meter->mInvalidNumber = 0;
        return 0;
    }
    default:
        return AUBase::GetProperty(id, scope, element, data);
    }
}

OSStatus AUMatrixMixer::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                    const void* data, UInt32 size)
{
    if (data == nullptr)
        return kStatusParamError;
    switch (id) {
    case kMatrixMixerProperty_MatrixLevels: {
        if (mLevels == nullptr)
            return kStatusUninitialized;
        MatrixMixerLevels& L = *mLevels;
        const UInt32 row = L.mOutputChannels + 1;
        if (size != (L.mInputChannels + 1) * row * 4)
            return kStatusInvalidPropertyValue;
        const auto* in = static_cast<const Float32*>(data);
        for (UInt32 i = 0; i < L.mInputChannels; ++i) {
            for (UInt32 j = 0; j < L.mOutputChannels; ++j)
                L.mCrosspoints[size_t(i) * L.mOutputChannels + j].mLevel = in[i * row + j];
            L.mInputs[i].mVolume = in[i * row + L.mOutputChannels];
        }
        for (UInt32 j = 0; j < L.mOutputChannels; ++j)
            L.mOutputs[j].mVolume = in[L.mInputChannels * row + j];
        L.mMasterVolume = in[L.mInputChannels * row + L.mOutputChannels];
        return 0;
    }
    case kMatrixMixerProperty_MeteringMode: {
        if (size < 4)
            return kStatusParamError;
        UInt32 value;
        std::memcpy(&value, data, 4);
        bool in = InputMetering(), out = OutputMetering();
        MeteringModeWrite(scope, value != 0, in, out);
        mInputMetering = in ? 1 : 0;
        mOutputMetering = out ? 1 : 0;
        return 0;
    }
    default:
        return AUBase::SetProperty(id, scope, element, data, size);
    }
}

// ---- rendering

OSStatus AUMatrixMixer::RenderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
                                  UInt32 frames)
{
    AURenderGate::Inside inside(mRenderGate);
    if (!inside.Admitted() || mLevels == nullptr)
        return kStatusUninitialized;
    OSStatus status = 0;
    if (timeStamp.mSampleTime != mLastRenderTime) {
        mLastRenderTime = timeStamp.mSampleTime;
        status = Render(flags, timeStamp, frames);
    }
    MatrixMixerLevels& L = *mLevels;
    if (bus >= L.mOutputBuses)
        return kStatusInvalidElement;
    AudioBufferList& list = GetOutputElement(bus)->GetBufferList();
    const MatrixMixerLevels::Bus& record = L.mOutputBusRecords[bus];
    bool any = false;
    // A caller's list may leave a buffer without memory (the mix skips it
    // too): nothing is written there.
    for (UInt32 c = 0; c < record.mChannelCount && c < list.mNumberBuffers; ++c) {
        const MatrixMixerLevels::OutputChannel& out = L.mOutputs[record.mFirstChannel + c];
        if (out.mWritten)
            any = true;
        else if (list.mBuffers[c].mData != nullptr)
            std::memset(list.mBuffers[c].mData, 0, size_t(frames) * 4);
    }
    if (!any)
        flags |= kAudioUnitRenderAction_OutputIsSilence;
    else
        flags &= ~UInt32(kAudioUnitRenderAction_OutputIsSilence);
    if (OutputMetering())
        for (UInt32 c = 0; c < record.mChannelCount && c < list.mNumberBuffers; ++c)
            if (list.mBuffers[c].mData != nullptr)
                L.mOutputs[record.mFirstChannel + c].mMeter.Process(
                    static_cast<const Float32*>(list.mBuffers[c].mData), 1, frames);
    return status;
}

OSStatus AUMatrixMixer::Render(AudioUnitRenderActionFlags&, const AudioTimeStamp& timeStamp, UInt32 frames)
{
    if (mLevels == nullptr)
        return kStatusUninitialized;
    MatrixMixerLevels& L = *mLevels;
    UInt32 first = 0;
    for (UInt32 b = 0; b < L.mOutputBuses; ++b) {
        AUOutputElement* element = GetOutputElement(b);
        // The mix is written into the output elements' own memory.
        if (!element->WillAllocateBuffer())
            AUThrow(kStatusInvalidPropertyValue);
        AudioBufferList& list = element->PrepareBuffer(frames);
        const UInt32 count = std::min<UInt32>(list.mNumberBuffers, L.mOutputBusRecords[b].mChannelCount);
        L.mOutputBusRecords[b].mFirstChannel = UInt16(first);
        for (UInt32 c = 0; c < count && first + c < L.mOutputChannels; ++c) {
            MatrixMixerLevels::OutputChannel& out = L.mOutputs[first + c];
            out.mData = static_cast<Float32*>(list.mBuffers[c].mData);
            out.mBus = UInt16(b);
            out.mChannel = UInt16(c);
        }
        first += L.mOutputBusRecords[b].mChannelCount;
    }
    for (MatrixMixerLevels::OutputChannel& out : L.mOutputs)
        out.mWritten = 0;
    UInt32 firstInput = 0;
    for (UInt32 b = 0; b < L.mInputBuses; ++b) {
        AUInputElement* element = GetInputElement(b);
        const UInt32 channels = L.mInputBusRecords[b].mChannelCount;
        bool needed = L.mInputBusRecords[b].mEnable != 0.0f;
        for (UInt32 c = 0; c < channels && !needed; ++c)
            for (UInt32 j = 0; j < L.mOutputChannels; ++j)
                if (L.mInputs[firstInput + c].mRow[j].mCurrentGain != 0.0f)
                    needed = true;
        if (element->IsActive() && needed) {
            AudioUnitRenderActionFlags flags = 0;
            const OSStatus status = element->PullInput(flags, timeStamp, b, frames);
            if (status != 0) {
                L.mStarted = 1;
                return status;
            }
            const bool silent = (flags & kAudioUnitRenderAction_OutputIsSilence) != 0;
            const AudioBufferList& list = element->GetBufferList();
            L.mInputBusRecords[b].mFirstChannel = UInt16(firstInput);
            for (UInt32 c = 0; c < channels && c < list.mNumberBuffers; ++c) {
                MatrixMixerLevels::InputChannel& in = L.mInputs[firstInput + c];
                in.mData = static_cast<Float32*>(list.mBuffers[c].mData);
                in.mBus = UInt16(b);
                in.mChannel = UInt16(c);
                L.MixInputChannel(firstInput + c, frames, silent);
                if (InputMetering())
                    in.mMeter.Process(in.mData, 1, frames);
            }
        } else if (InputMetering()) {
            for (UInt32 c = 0; c < channels; ++c)
                L.mInputs[firstInput + c].mMeter.Reset();
        }
        firstInput += channels;
    }
    L.mStarted = 1;
    return 0;
}

// ---- registration and the legacy entry

AudioComponentPlugInInterface* AUMatrixMixerFactory(const AudioComponentDescription*)
{
    return AUMakeFactory<AUMatrixMixer>(AUMethodLookup);
}

OSStatus AUMatrixMixerEntry(void* params, void* storage)
{
    return AULegacyEntry<AUMatrixMixer>(params, storage, [](const LegacyParamBlock* block, AUMatrixMixer* unit) {
        return DispatchAudioUnitSelector(block, unit);
    });
}
