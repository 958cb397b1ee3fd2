/*
 * Implements an equaliser of 10 octave or 31 third-octave bands, run as a cascade of biquad
 * sections. Gains live in the unit's global element; a change raises a version number, and a
 * kernel that sees a new version redesigns its filters before it processes the block. Changing the
 * band count swaps a pointer between two constant sets, and a kernel clears itself when it notices
 * the new count. Bypass is a flag that a kernel turns into a 50 ms crossfade. The frequency
 * response and the saved state are made from the unit's own values, without the kernels.
 */
#include "AudioUnits/Filters/AUGraphicEQ.h"

#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "AudioUnits/Base/AUDispatch.h"
#include "AudioUnits/Output/AUUnitHelpers.h"
#include "AudioUnits/Varispeed/TimePitchShared.h"

#include <Tonivex/AudioUnitEntries.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr UInt32 kParamFlagNumberOfBands = 0x10000000u;

// The position in a table of centres is the band's parameter ID, and the name tables below follow
// the same order.
const Float32 kOctaveCentres[10] = {32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};
const Float32 kThirdOctaveCentres[31] = {20,   25,   31.5, 40,   50,   63,   80,    100,   125,   160,   200,
                                         250,  315,  400,  500,  630,  800,  1000,  1250,  1600,  2000,  2500,
                                         3150, 4000, 5000, 6300, 8000, 10000, 12000, 16000, 20000};
const char* const kOctaveNames[10] = {"32 Hz",   "64 Hz",   "128 Hz",  "256 Hz",  "512 Hz",
                                      "1024 Hz", "2048 Hz", "4096 Hz", "8192 Hz", "16384 Hz"};
const char* const kThirdOctaveNames[31] = {
    "20.0 Hz",   "25.0 Hz",   "31.5 Hz",   "40.0 Hz",   "50.0 Hz",    "63.0 Hz",    "80.0 Hz",    "100.0 Hz",
    "125.0 Hz",  "160.0 Hz",  "200.0 Hz",  "250.0 Hz",  "315.0 Hz",   "400.0 Hz",   "500.0 Hz",   "630.0 Hz",
    "800.0 Hz",  "1000.0 Hz", "1250.0 Hz", "1600.0 Hz", "2000.0 Hz",  "2500.0 Hz",  "3150.0 Hz",  "4000.0 Hz",
    "5000.0 Hz", "6300.0 Hz", "8000.0 Hz", "10000.0 Hz", "12000.0 Hz", "16000.0 Hz", "20000.0 Hz"};

// SetParameter tells the sets apart by address, so these two objects must remain the sole
// instances.
const GraphicEQBandSet kOctaveSet{10, kOctaveCentres};
const GraphicEQBandSet kThirdOctaveSet{31, kThirdOctaveCentres};

// The constant strings of the unit, made once per process.
struct GraphicEQTexts {
    PlStringRef mOctave[10];
    PlStringRef mThirdOctave[31];
    PlStringRef mNumberOfBands, mTenBands, mThirtyOneBands, mStateKey;
};

// The static is built on the first call, and the language makes that happen once even with several
// threads. The constructor calls this early, so later callers find the strings ready.
const GraphicEQTexts& Texts()
{
    static const GraphicEQTexts texts = [] {
        GraphicEQTexts t{};
        for (UInt32 i = 0; i < 10; ++i)
            t.mOctave[i] = __PlStringMakeConstantString(kOctaveNames[i]);
        for (UInt32 i = 0; i < 31; ++i)
            t.mThirdOctave[i] = __PlStringMakeConstantString(kThirdOctaveNames[i]);
        t.mNumberOfBands = __PlStringMakeConstantString("number of bands");
        t.mTenBands = __PlStringMakeConstantString("10 Bands");
        t.mThirtyOneBands = __PlStringMakeConstantString("31 Bands");
        t.mStateKey = __PlStringMakeConstantString("Num EQ Bands");
        return t;
    }();
    return texts;
}

} // namespace

// Designs a peaking section whose gain is G at the centre and 1 at 0 Hz and at Nyquist. At 0 dB G
// is 1, so gainMinusOne is 0 and B0, B1, B2 equal 1, A1, A2: the section passes its input
// unchanged.
void DesignGraphicEQBand(double* coefficients, Float32 centre, Float32 gainDB, Float64 fs, UInt32 bandCount)
{
    double f = centre, g = gainDB;
    // At 32000 Hz the limit is 0.99 * 16000 = 15840 Hz, so the bands at 16000, 16384 and 20000 Hz
    // come out flat.
    if (f > 0.99 * fs / 2.0) {
        // Above the highest designable frequency the band is flat.
        f = 0.99 * fs / 2.0;
        g = 0.0;
    }
    // Decibels to amplitude: 20 dB gives 10, -20 dB gives 0.1.
    const double G = std::pow(10.0, g * 0.05);
    const double w = f * 2.0 * kPi / fs;
    // The larger divisor for 31 bands, about 8.49 against 2.83, makes those bands narrower, to
    // suit their closer spacing.
    const double q = bandCount == 10 ? 2.0 * std::sqrt(2.0) : 6.0 * std::sqrt(2.0);
    // The frequency limit keeps w below pi, so w / q stays under 1.12, short of pi / 2 where the
    // tangent would blow up.
    const double t = std::tan(w / q);
    const double k = t * 4.0 / (G + 1.0);
    // With k above 0, beta lies between -0.5 and 0.5, which puts A2 between -1 and 1, as a stable
    // section requires.
    const double beta = (1.0 - k) * 0.5 / (1.0 + k);
    // The section's intermediates are kept at single precision.
    const double alpha = static_cast<float>((0.5 - beta) * 0.5);
    const double gamma = static_cast<float>(std::cos(w) * (beta + 0.5));
    const double betaF = static_cast<float>(beta);
    const double gainMinusOne = static_cast<float>(G - 1.0);
    coefficients[kBiquadA1] = -2.0 * gamma;
    coefficients[kBiquadA2] = 2.0 * betaF;
    coefficients[kBiquadB0] = 1.0 + 2.0 * gainMinusOne * alpha;
    coefficients[kBiquadB1] = -2.0 * gamma;
    coefficients[kBiquadB2] = 2.0 * betaF - 2.0 * gainMinusOne * alpha;
}

// ---- the unit

AUGraphicEQ::AUGraphicEQ(AudioComponentInstance instance) : AUEffectBase(instance, true), mBandSet(&kThirdOctaveSet)
{
    // The kernel needs the untouched source after filtering, to mix it into the fade and to copy
    // the dry rest of a block, so output must not overwrite input.
    SetProcessesInPlace(false);
    Texts();
    AUElement* global = Globals().GetElement(0);
    // The value 1 matches the 31-band set that mBandSet starts with; the two have to agree.
    global->SetParameter(kGraphicEQParam_NumberOfBands, 1.0f);
    for (UInt32 i = 0; i < kMaxBands; ++i)
        global->SetParameter(i, 0.0f);
}

AUKernelBase* AUGraphicEQ::NewKernel()
{
    return new GraphicEQKernel(*this);
}

OSStatus AUGraphicEQ::Initialize()
{
    // The bands are designed at the output rate: at a rate of 0 (or one
    // that is not finite) every coefficient is NaN and the unit would render
    // NaN. Any positive finite rate designs finite bands (those above 0.99
    // of Nyquist flat), so that is what the unit asks of its format.
    const Float64 fs = GetOutputSampleRate();
    if (!(fs > 0.0 && std::isfinite(fs)))
        return kStatusSampleRateOutOfRange;
    return AUEffectBase::Initialize();
}

void AUGraphicEQ::RaiseVersion()
{
    // seq_cst: the full fence between the stored values and the new version.
    mVersion.fetch_add(1, std::memory_order_seq_cst);
}

// A new band count takes effect before its value is stored. The raise at the end follows both, so
// a kernel that redesigned halfway sees yet another version and designs again from the final
// values.
OSStatus AUGraphicEQ::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                   Float32 value, UInt32 bufferOffset)
{
    if (id == kGraphicEQParam_NumberOfBands && scope == kAudioUnitScope_Global) {
        // Exactly 0 selects ten bands; any other value, NaN included, selects 31.
        const GraphicEQBandSet* set = value == 0.0f ? &kOctaveSet : &kThirdOctaveSet;
        if (set != mBandSet.load(std::memory_order_acquire)) {
            // The same ID means another frequency in the other set: ID 5 is 1024 Hz among ten
            // bands and 63 Hz among 31. Old gains would land on the wrong bands, so they are
            // zeroed, except during a restore, whose gains already belong to the new set.
            if (!mRestoring) {
                AUElement* global = Globals().GetElement(0);
                for (UInt32 i = 0; i < kMaxBands; ++i)
                    global->SetParameter(i, 0.0f);
            }
            RaiseVersion();
            // The kernels reset themselves when they see the new count.
            mBandSet.store(set, std::memory_order_release);
            PropertyChanged(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0);
        }
    }
    const OSStatus status = AUBase::SetParameter(id, scope, element, value, bufferOffset);
    RaiseVersion();
    return status;
}

// The count includes the band-count parameter, giving 11 or 32. A null list asks for the count
// alone; otherwise the list needs room for that many IDs.
OSStatus AUGraphicEQ::GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count)
{
    if (scope != kAudioUnitScope_Global)
        return kStatusInvalidScope;
    const UInt32 bands = BandSet().mCount;
    count = bands + 1;
    if (list != nullptr) {
        for (UInt32 i = 0; i < bands; ++i)
            list[i] = i;
        list[bands] = kGraphicEQParam_NumberOfBands;
    }
    return 0;
}

OSStatus AUGraphicEQ::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    if (scope != kAudioUnitScope_Global)
        return kStatusInvalidScope;
    const GraphicEQBandSet& set = BandSet();
    const GraphicEQTexts& texts = Texts();
    // Band IDs are valid just within the current set: with ten bands, ID 15 is refused.
    if (id < set.mCount) {
        TPFillParameterInfo(info, set.mCount == 10 ? texts.mOctave[id] : texts.mThirdOctave[id], 13, -20.0f, 20.0f,
                            0.0f, kFilterParamFlags | kFilterParamFlag_HasClump);
        info.clumpID = 2;
        return 0;
    }
    if (id == kGraphicEQParam_NumberOfBands) {
        TPFillParameterInfo(info, texts.mNumberOfBands, 1, 0.0f, 1.0f, 1.0f,
                            kFilterParamFlags | kParamFlagNumberOfBands | kFilterParamFlag_HasClump);
        info.clumpID = 1;
        return 0;
    }
    return kStatusInvalidParameter;
}

OSStatus AUGraphicEQ::GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, PlArrayRef* outStrings)
{
    if (scope != kAudioUnitScope_Global || id != kGraphicEQParam_NumberOfBands)
        return kStatusInvalidProperty;
    if (outStrings != nullptr) {
        // The order follows the parameter value: 0 is ten bands, 1 is 31.
        const void* values[2] = {Texts().mTenBands, Texts().mThirtyOneBands};
        *outStrings = PlArrayCreate(nullptr, values, 2, &kPlTypeArrayCallBacks);
        if (*outStrings == nullptr)
            throw std::bad_alloc();
    }
    return 0;
}

OSStatus AUGraphicEQ::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                      UInt32& size, bool& writable)
{
    if (scope == kAudioUnitScope_Global && FilterPropertyInfo(id, false, size, writable))
        return 0;
    return AUEffectBase::GetPropertyInfo(id, scope, element, size, writable);
}

OSStatus AUGraphicEQ::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data)
{
    if (scope == kAudioUnitScope_Global) {
        if (id == kAudioUnitProperty_BypassEffect) {
            const UInt32 value = EQBypassed() ? 1 : 0;
            std::memcpy(data, &value, 4);
            return 0;
        }
        if (id == kAudioUnitProperty_FrequencyResponse) {
            // Initialize has checked the sample rate, so past this test the design has a positive,
            // finite rate to work with.
            if (!IsInitialized())
                return kStatusUninitialized;
            const GraphicEQBandSet& set = BandSet();
            const Float64 fs = GetOutputSampleRate();
            // The bands are designed afresh from the stored gains into a local array, so the
            // kernels' filters are not touched while they may be rendering.
            std::vector<double> sections(size_t(set.mCount) * BiquadFilter::kCoefficientCount);
            for (UInt32 i = 0; i < set.mCount; ++i)
                DesignGraphicEQBand(&sections[size_t(i) * BiquadFilter::kCoefficientCount], set.mFrequencies[i],
                                    BandGain(i), fs, set.mCount);
            FillFrequencyResponse(data, sections.data(), set.mCount, fs);
            return 0;
        }
    }
    return AUEffectBase::GetProperty(id, scope, element, data);
}

OSStatus AUGraphicEQ::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                  const void* data, UInt32 size)
{
    if (scope == kAudioUnitScope_Global && id == kAudioUnitProperty_BypassEffect) {
        if (size < 4)
            return kStatusInvalidPropertyValue;
        UInt32 value;
        std::memcpy(&value, data, 4);
        const bool bypass = value != 0;
        // Setting the present state again returns here, so it does not reset the filters.
        if (bypass == EQBypassed())
            return 0;
        // Leaving bypass resets before the flag changes: once faded out, the kernels copy without
        // filtering, so their filter history dates from before the bypass.
        if (!bypass && IsInitialized())
            Reset(kAudioUnitScope_Global, 0);
        mBypass.store(bypass, std::memory_order_release);
        return 0;
    }
    if (scope == kAudioUnitScope_Global && id == kAudioUnitProperty_FrequencyResponse)
        return kStatusPropertyNotWritable;
    return AUEffectBase::SetProperty(id, scope, element, data, size);
}

// Adds the band count, 10 or 31, to the base's dictionary, because RestoreState chooses the set
// from it.
OSStatus AUGraphicEQ::SaveState(PlDictionaryRef* outState)
{
    const OSStatus status = AUBase::SaveState(outState);
    if (status != 0)
        return status;
    const SInt32 bands = SInt32(BandSet().mCount);
    PlNumberRef number = PlNumberCreate(nullptr, kPlNumberSInt32Type, &bands);
    if (number == nullptr)
        throw std::bad_alloc();
    PlDictionarySetValue(const_cast<PlMutableDictionaryRef>(*outState), Texts().mStateKey, number);
    PlRelease(number);
    return 0;
}

// A state without a readable band count is taken as 31 bands. The base goes first: the cast to a
// dictionary relies on its having accepted the state.
OSStatus AUGraphicEQ::RestoreState(PlTypeRef state)
{
    const OSStatus status = AUBase::RestoreState(state);
    if (status != 0)
        return status;
    SInt32 bands = 31;
    PlTypeRef value = PlDictionaryGetValue(static_cast<PlDictionaryRef>(state), Texts().mStateKey);
    if (value == nullptr || PlGetTypeID(value) != PlNumberGetTypeID() ||
        !PlNumberGetValue(static_cast<PlNumberRef>(value), kPlNumberSInt32Type, &bands))
        bands = 31;
    // The restored gains survive the band-count change.
    mRestoring = true;
    try {
        // Even when the set stays the same, this call raises the version, so the kernels pick up
        // the restored gains. A stored count other than 31 selects ten bands.
        SetParameter(kGraphicEQParam_NumberOfBands, kAudioUnitScope_Global, 0, bands == 31 ? 1.0f : 0.0f, 0);
    } catch (...) {
        // Left set, the flag would make later band-count changes keep gains that belong to other
        // frequencies.
        mRestoring = false;
        throw;
    }
    mRestoring = false;
    return 0;
}

// ---- the kernel

GraphicEQKernel::GraphicEQKernel(AUGraphicEQ& unit) : AUKernelBase(unit), mUnit(unit), mFadeLength(FadeLength()) {}

// The fade lasts 50 ms: 2205 frames at 44100 Hz. An unusable rate, NaN included, gives 0, which
// means switching without a fade, and the bounds keep the conversion to UInt32 defined.
UInt32 GraphicEQKernel::FadeLength() const
{
    const Float64 frames = mUnit.GetOutputSampleRate() * 0.05;
    return frames > 0.0 && frames < 4294967295.0 ? UInt32(frames) : 0;
}

// Clears the filters, ends a running fade and takes up the current sample rate. mBypass and
// mVersion stay, so a reset neither starts a fade nor forces a redesign.
void GraphicEQKernel::Reset()
{
    for (BiquadFilter& f : mFilters)
        f.Reset();
    mFadeLength = FadeLength();
    mFadeRemaining = 0;
    mFadePosition = 0.0;
    mFadeStep = 0.0;
}

void GraphicEQKernel::DesignBands(const GraphicEQBandSet& set)
{
    // History from another set of bands means nothing to the new sections, so it is cleared before
    // they are designed.
    if (mBandCount != set.mCount) {
        mBandCount = set.mCount;
        Reset();
    }
    const Float64 fs = mUnit.GetOutputSampleRate();
    for (UInt32 i = 0; i < set.mCount; ++i)
        DesignGraphicEQBand(mFilters[i].Coefficients(), set.mFrequencies[i], mUnit.BandGain(i), fs, set.mCount);
}

// Bypass is settled first, then the design, then the whole block is filtered and, during a fade,
// mixed with the source. The filters keep running through a fade-out because its wet part needs
// them.
void GraphicEQKernel::ProcessFloat32(const Float32* source, Float32* destination, UInt32 frames, UInt32, bool&)
{
    const bool bypass = mUnit.EQBypassed();
    if (bypass != mBypass) {
        mBypass = bypass;
        mFadeRemaining = mFadeLength;
        if (bypass) {
            if (mFadeLength == 0) {
                std::memmove(destination, source, size_t(frames) * sizeof(Float32));
                return;
            }
            // The position is the wet share's place on the ramp: it runs from 1 down to 0 when
            // bypass begins and from 0 up to 1 when it ends.
            mFadePosition = 1.0;
            mFadeStep = -1.0 / mFadeLength;
        } else {
            mFadePosition = 0.0;
            mFadeStep = mFadeLength != 0 ? 1.0 / mFadeLength : 0.0;
        }
    } else if (bypass && mFadeRemaining == 0) {
        // Fully bypassed: no filtering and no redesign. The version stays unread, so changes made
        // meanwhile are picked up when bypass ends.
        std::memmove(destination, source, size_t(frames) * sizeof(Float32));
        return;
    }

    const UInt32 version = mUnit.ParameterVersion();
    if (SInt64(version) != mVersion) {
        // Noted before the gains are read, so a change that arrives during the design brings a new
        // version and is caught on the next block.
        mVersion = version;
        DesignBands(mUnit.BandSet());
    }

    const UInt32 bands = mBandCount == 10 ? 10 : AUGraphicEQ::kMaxBands;
    BiquadCascadeProcess(mFilters, bands, source, destination, frames);

    if (mFadeRemaining > 0) {
        // A fade can span blocks: 2205 frames in blocks of 512 take four whole blocks and 157
        // frames of the fifth.
        const UInt32 k = std::min(mFadeRemaining, frames);
        mFadeRemaining -= k;
        double p = mFadePosition;
        for (UInt32 i = 0; i < k; ++i) {
            // The two weights are raised cosines that add up to 1: at p = 0.25 dry is about 0.854
            // and wet 0.146, at p = 0.5 both are 0.5.
            const Float32 dry = static_cast<Float32>(std::cos((1.0 - p) * kPi - kPi) * 0.5 + 0.5);
            const Float32 wet = static_cast<Float32>(std::cos(p * kPi - kPi) * 0.5 + 0.5);
            destination[i] = dry * source[i] + wet * destination[i];
            p += mFadeStep;
        }
        mFadePosition = p;
        // When the fade-out ends inside a block, the rest must be dry, as the next block will be:
        // after 157 of 512 frames, the last 355 are copied from the source.
        if (bypass && k < frames)
            std::memmove(destination + k, source + k, size_t(frames - k) * sizeof(Float32));
    }
}

// ---- registration

AudioComponentPlugInInterface* AUGraphicEQFactory(const AudioComponentDescription*)
{
    return AUMakeFactory<AUGraphicEQ>(AUEffectMethodLookup);
}

// Serves callers that pass a parameter block: the selector in it is dispatched to the same class
// that the factory above offers through a method lookup.
OSStatus AUGraphicEQEntry(void* params, void* storage)
{
    return AULegacyEntry<AUGraphicEQ>(params, storage, [](const LegacyParamBlock* block, AUGraphicEQ* unit) {
        return DispatchAudioUnitSelector(block, unit);
    });
}
