/*
 * Boosts or cuts the audio beyond a corner frequency, with the corner and the gain held as global
 * parameters of the unit. Parameter writes and state restores advance a version counter. At the
 * start of a block a kernel compares that counter with the version it last designed for and, if
 * they differ, has the unit redesign the kernel's own biquad before filtering. The
 * frequency-response property goes through the same design routine, so the curve it reports and
 * the sound come from one calculation.
 */
#include "AudioUnits/Filters/AUShelfFilters.h"

#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "AudioUnits/Base/AUDispatch.h"
#include "AudioUnits/Filters/FilterUnitSupport.h"
#include "AudioUnits/Output/AUUnitHelpers.h"
#include "AudioUnits/Varispeed/TimePitchShared.h"

#include <Tonivex/AudioUnitEntries.h>

#include <algorithm>

namespace {

struct ShelfNames {
    PlStringRef mCutoff, mGain;
};

// Looked up once per process for each unit class.
template <AUShelfFilter::Kind>
const ShelfNames& Names()
{
    // The template argument gives the two kinds separate statics, and the language makes their
    // first initialisation thread-safe.
    static const ShelfNames names{TPLocalizedName("cutoff frequency"), TPLocalizedName("gain")};
    return names;
}

} // namespace

AUShelfFilter::AUShelfFilter(AudioComponentInstance instance, Kind kind) : AUEffectBase(instance, true), mKind(kind)
{
    AUElement* global = Globals().GetElement(0);
    global->UseIndexedParameters(2);
    global->SetParameter(kShelfParam_CutoffFrequency, kind == kHighShelf ? 10000.0f : 80.0f);
    global->SetParameter(kShelfParam_Gain, 0.0f);
    // The high shelf's upper frequency limit follows the sample rate.
    SetParamHasSampleRateDependency(kind == kHighShelf);
}

// The caller takes over the new kernel, which keeps a reference to this unit and so must not
// outlive it.
AUKernelBase* AUShelfFilter::NewKernel()
{
    if (mKind == kHighShelf)
        return new HighShelfKernel(*this);
    return new LowShelfKernel(*this);
}

OSStatus AUShelfFilter::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                     Float32 value, UInt32 bufferOffset)
{
    const OSStatus status = AUBase::SetParameter(id, scope, element, value, bufferOffset);
    // The counter moves after the value is stored. Moved first, it could let a kernel design from
    // the old value, record the new version and keep the stale filter. A failed set also advances
    // it, which costs just one redundant redesign.
    mVersion.fetch_add(1, std::memory_order_seq_cst);
    return status;
}

OSStatus AUShelfFilter::RestoreState(PlTypeRef state)
{
    const OSStatus status = AUBase::RestoreState(state);
    mVersion.fetch_add(1, std::memory_order_seq_cst);
    return status;
}

OSStatus AUShelfFilter::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    if (scope != kAudioUnitScope_Global)
        return kStatusInvalidParameter;
    const ShelfNames& names = mKind == kHighShelf ? Names<kHighShelf>() : Names<kLowShelf>();
    if (id == kShelfParam_CutoffFrequency) {
        // The high shelf's maximum is half the output rate, for example 24000 Hz at 48 kHz, while
        // the low shelf's range is fixed.
        if (mKind == kHighShelf)
            TPFillParameterInfo(info, names.mCutoff, 8, 10000.0f, Float32(GetOutputSampleRate() * 0.5), 10000.0f,
                                kFilterParamFlags | kFilterParamFlag_Logarithmic);
        else
            TPFillParameterInfo(info, names.mCutoff, 8, 10.0f, 200.0f, 80.0f,
                                kFilterParamFlags | kFilterParamFlag_Logarithmic);
        return 0;
    }
    if (id == kShelfParam_Gain) {
        TPFillParameterInfo(info, names.mGain, 13, -40.0f, 40.0f, 0.0f, kFilterParamFlags);
        return 0;
    }
    return kStatusInvalidParameter;
}

OSStatus AUShelfFilter::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                        UInt32& size, bool& writable)
{
    if (scope == kAudioUnitScope_Global && FilterPropertyInfo(id, true, size, writable))
        return 0;
    return AUEffectBase::GetPropertyInfo(id, scope, element, size, writable);
}

OSStatus AUShelfFilter::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data)
{
    if (scope == kAudioUnitScope_Global) {
        if (id == kFilterProperty_ViewLocation)
            return kTPStatusNoBundle; // the units' view bundle is not installed with this library
        if (id == kAudioUnitProperty_FrequencyResponse) {
            // The design divides by the output sample rate, so the curve is refused until the unit
            // is initialised.
            if (!IsInitialized())
                return kStatusUninitialized;
            // A local filter keeps the query away from the coefficients and history of the kernels
            // that are playing.
            BiquadFilter filter;
            Design(filter);
            FillFrequencyResponse(data, filter.Coefficients(), 1, GetOutputSampleRate());
            return 0;
        }
    }
    return AUEffectBase::GetProperty(id, scope, element, data);
}

// Scope and element are ignored, so input and output follow one rule: interleaved stereo is
// refused, while mono passes with or without the non-interleaved flag.
bool AUShelfFilter::ValidFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& format)
{
    // 32-bit float, one channel per buffer.
    return AUSampleKind(format) == 1 &&
           ((format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 || format.mChannelsPerFrame == 1);
}

void AUShelfFilter::Design(BiquadFilter& filter)
{
    AUElement* global = Globals().GetElement(0);
    // The gain is played within its range (NaN as 0 dB). The corner is
    // designed as set: the design limits it below Nyquist and leaves a
    // corner at or below 0 Hz flat; a NaN corner plays the default.
    const double fs = GetOutputSampleRate();
    const Float32 corner = global->GetParameter(kShelfParam_CutoffFrequency);
    // Only NaN compares unequal to itself.
    const double fc = corner == corner ? corner : (mKind == kHighShelf ? 10000.0 : 80.0);
    const double g = AUPlayableValue(global->GetParameter(kShelfParam_Gain), -40.0f, 40.0f, 0.0f);
    // The corner becomes a fraction of Nyquist: 10000 Hz at 44100 Hz gives about 0.454, and 24000
    // Hz there would give 1.088 and is held at 0.999.
    const double f = std::min(2.0 * fc / fs, 0.999);
    if (mKind == kHighShelf)
        filter.DesignHighShelf(f, g);
    else
        filter.DesignLowShelf(f, g);
}

void ShelfKernel::ProcessFloat32(const Float32* source, Float32* destination, UInt32 frames, UInt32 channelStride,
                                 bool&)
{
    // The version is read before the parameters, so a change arriving during the design leaves the
    // counter ahead and the next block designs again.
    const UInt32 version = mUnit.ParameterVersion();
    // The kernel's copy is a wider signed value starting at -1, which no 32-bit counter value
    // equals, so the first block always designs.
    if (SInt64(version) != mVersion) {
        mVersion = version;
        mUnit.Design(mFilter);
    }
    // The stride is that of the channels interleaved in this buffer (one
    // for the formats the unit accepts), not the stream's channel count.
    mFilter.Process(source, destination, frames, channelStride, channelStride);
}

// ---- registration

AudioComponentPlugInInterface* AUHighShelfFilterFactory(const AudioComponentDescription*)
{
    // The component description is ignored because the class is fixed by the template argument.
    return AUMakeFactory<AUHighShelfFilter>(AUEffectMethodLookup);
}

AudioComponentPlugInInterface* AULowShelfFilterFactory(const AudioComponentDescription*)
{
    return AUMakeFactory<AULowShelfFilter>(AUEffectMethodLookup);
}

OSStatus AUHighShelfFilterEntry(void* params, void* storage)
{
    return AULegacyEntry<AUHighShelfFilter>(params, storage,
                                            [](const LegacyParamBlock* block, AUHighShelfFilter* unit) {
                                                return DispatchAudioUnitSelector(block, unit);
                                            });
}

OSStatus AULowShelfFilterEntry(void* params, void* storage)
{
    return AULegacyEntry<AULowShelfFilter>(params, storage, [](const LegacyParamBlock* block, AULowShelfFilter* unit) {
        return DispatchAudioUnitSelector(block, unit);
    });
}
