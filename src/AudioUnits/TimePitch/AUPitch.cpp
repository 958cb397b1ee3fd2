/*
 * Shifts the pitch of audio, and outside its effect form also changes the playing speed, as an
 * audio unit with an effect, an offline and a converter form. Initialize builds one shifter per
 * channel and a ring of recent input, and ConfigureChannels chooses which shifters run. Render
 * needs both: it gets input through Pull, which also copies it into the ring, feeds the shifters
 * and collects their output. The ring supplies the delayed input while the unit is bypassed and
 * during the crossfade back to the shifted signal.
 */
#include "AudioUnits/TimePitch/AUPitch.h"

#include <Tonivex/AudioUnitEntries.h>

#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "AudioUnits/Base/AUDispatch.h"
#include "AudioUnits/Output/AUUnitHelpers.h"
#include "Utility/OvHostTime.h"

#include <cmath>
#include <cstring>

namespace {

constexpr AudioUnitScope kGlobal = kAudioUnitScope_Global;
constexpr Float64 kPi = 3.14159265358979323846;
constexpr UInt32 kChunk = 512;
constexpr UInt32 kNoChannel = ~0u;

// A latency in whole frames of the output, 0 to 1e9: an output rate the
// stream format takes (a denormal one makes the latency in seconds
// infinite) must not reach an integer conversion as an infinity or NaN.
UInt32 LatencyFrames(Float64 seconds, Float64 rate)
{
    // The order of the arguments matters for a NaN: std::min hands it on as its first argument,
    // and std::max(0.0, NaN) then returns 0.0. Infinity ends at 1e9. For example, 0.125 seconds at
    // 44100 is 5512.5 and gives 5512.
    return static_cast<UInt32>(std::max(0.0, std::min(std::floor(seconds * rate), 1e9)));
}

// One parameter's fixed data. mInfoDefault is what GetParameterInfo reports as the default, while
// mInitial is what Defaults stores for ids from 3 up; the two differ in places, such as 1 and 2
// for Resynth Window.
struct ParamRow {
    const char* mName;
    UInt32 mUnit;
    Float32 mMin, mMax, mInfoDefault, mInitial;
    UInt32 mExtraFlags;
};

// The index is the parameter id, so rows cannot be moved or inserted freely: SetParameter stores
// to ids 13 to 16, 22 and 23 by number, Texts picks out 14, and Defaults begins its loop at 3.
const ParamRow kParams[kPitchParamCount] = {
    {"rate", 7, 0.25f, 4.0f, 1.0f, 1.0f, 0x00C00000},
    {"pitch", 9, -2400.0f, 2400.0f, 0.0f, 0.0f, 0x00800000},
    {"effect blend", 16, 0.0f, 100.0f, 100.0f, 100.0f, 0x00800000},
    {"smoothness", 3, 0.0f, 100.0f, 50.0f, 50.0f, 0x10000000},
    {"tightness", 3, 0.0f, 100.0f, 50.0f, 50.0f, 0x10000000},
    {"Analysis Size", 24, 20.0f, 120.0f, 60.0f, 60.0f, 0x14000000},
    {"Analysis Window", 0, 2.0f, 20.0f, 4.0f, 4.0f, 0x04400000},
    {"Resynth Window", 1, 0.0f, 7.0f, 1.0f, 2.0f, 0x14000000},
    {"Overlap", 1, 0.0f, 10.0f, 2.0f, 2.0f, 0x04000000},
    {"Transient Follow", 0, 0.0f, 1.0f, 0.0f, 0.0f, 0x04000000},
    {"Trigger Threshold 1", 0, 1.0f, 4.0f, 1.25f, 1.75f, 0x04400000},
    {"Trigger Threshold 2", 0, 1.0f, 4.0f, 1.25f, 1.15f, 0x04400000},
    {"Weak Threshold", 0, 0.0f, 1.0f, 0.75f, 0.75f, 0x04000000},
    {"Reset Power", 0, 0.1f, 8.0f, 1.5f, 1.5f, 0x14000000},
    {"Reset Scale", 0, 0.25f, 4.0f, 1.0f, 1.0f, 0x14400000},
    {"Hard Reset Amount", 3, 0.0f, 100.0f, 0.0f, 50.0f, 0x14000000},
    {"Hard Reset Threshold", 25, 0.0001f, 1.0f, 1.0f, 0.1f, 0x14400000},
    {"Locking Threshold", 0, 1.0f, 500.0f, 10.0f, 5.0f, 0x04400000},
    {"High Freq Enhance", 0, 0.001f, 40.0f, 2.0f, 4.0f, 0x04400000},
    {"Quiet Enhance", 0, 0.001f, 40.0f, 4.0f, 10.0f, 0x04400000},
    {"Loud Aggr K", 0, 0.001f, 500.0f, 4.0f, 10.0f, 0x04400000},
    {"Selection Freq", 8, 10.0f, 22050.0f, 2000.0f, 0.0f, 0x04400000},
    {"Peak Locking", 2, 0.0f, 1.0f, 1.0f, 1.0f, 0x04000000},
    {"Peak Transients", 2, 0.0f, 1.0f, 1.0f, 1.0f, 0x04000000},
    {"Full Frequency", 2, 0.0f, 1.0f, 1.0f, 1.0f, 0x14000000},
};

const char* const kResynthWindowNames[8] = {"Linear 1",      "Linear 2",      "Linear 3",      "Linear 4",
                                            "Equal Power 1", "Equal Power 2", "Equal Power 3", "Equal Power 4"};
// Indexed by the parameter's value, 0 to 10, not by the overlap itself: value 2, the initial one,
// shows as 8.
const char* const kOverlapNames[11] = {"4", "6", "8", "10", "12", "14", "16", "18", "20", "22", "24"};
const char* const kPresetNames[3] = {"Universal", "Complex", "Percussive"};

// The names, localised once per process ("Reset Scale" keeps its own text).
struct PitchTexts {
    PlStringRef mParams[kPitchParamCount];
    PlStringRef mAdditionalLatency;
    AUPreset mPresets[3];
};

const PitchTexts& Texts()
{
    // A function-local static is built on the first call, and once even if threads race for it. It
    // lasts until the process exits, which GetPresets relies on when it hands out pointers into
    // mPresets.
    static const PitchTexts texts = [] {
        PitchTexts t{};
        for (UInt32 i = 0; i < kPitchParamCount; ++i)
            t.mParams[i] = i == 14 ? PlStringCreateWithCString(nullptr, kParams[i].mName, kPlStringEncodingUTF8)
                                   : TPLocalizedName(kParams[i].mName);
        t.mAdditionalLatency = TPLocalizedName("Additional Latency");
        for (SInt32 i = 0; i < 3; ++i)
            t.mPresets[i] = AUPreset{i, TPLocalizedName(kPresetNames[i])};
        return t;
    }();
    return texts;
}

} // namespace

AUPitch::AUPitch(AudioComponentInstance instance) : AUBase(instance, 1, 1, 0)
{
    HostTimeBase::GetFrequency(); // the host-time base, once per process
    mTimeStamps.Reset();
    mTimeStamps.SetFresh(true);
    SetMaxFramesPerSlice(2048);
    // The component type settles the form; with neither flag set the unit is a converter. This has
    // to come before Defaults, which reads mEffectForm to decide whether to store a rate.
    const OSType type = GetComponentDescription().componentType;
    mEffectForm = type == kTPTypeEffect;
    mOfflineForm = type == kTPTypeOffline;
    Globals().GetElement(0)->UseIndexedParameters(kPitchParamCount);
    Defaults(true);
    Defaults(false);
    const PitchTexts& texts = Texts();
    SetFactoryPreset(texts.mPresets[0]);
}

AUPitch::~AUPitch()
{
    mShifters.clear();
}

// ---- parameters

void AUPitch::Defaults(bool includeMain)
{
    // Pitch, rate and effect blend are kept apart from the rest: SetFactoryPreset passes false, so
    // choosing a preset leaves them as they are.
    if (includeMain) {
        StoreParam(kPitchParam_Pitch, 0.0f);
        if (!mEffectForm)
            StoreParam(kPitchParam_Rate, 1.0f);
        StoreParam(kPitchParam_EffectBlend, 100.0f);
    }
    for (UInt32 id = 3; id < kPitchParamCount; ++id)
        StoreParam(id, kParams[id].mInitial);
}

// The effect form gives out one frame for each frame taken in, so its rate is fixed at 1 whatever
// the parameter holds.
Float64 AUPitch::Rate()
{
    return mEffectForm ? 1.0 : ClampPlaybackRate(Param(kPitchParam_Rate));
}

Float64 AUPitch::PlayedCents()
{
    // The pitch parameter is stored as set; the shifter plays it within the
    // parameter's range, two octaves either way, so that no setting, however
    // large or not a number, makes an infinite or undefined ratio.
    const Float32 c = Param(kPitchParam_Pitch);
    const ParamRow& row = kParams[kPitchParam_Pitch];
    return c == c ? std::min<Float64>(std::max(c, row.mMin), row.mMax) : 0.0;
}

Float64 AUPitch::OfflineRate()
{
    // The offline sizes follow the rate limited to 0.25..8.
    const Float32 r = Param(kPitchParam_Rate);
    // A NaN counts as rate 1, and 0.1 as 0.25. The upper limit matches SetParameter, which also
    // takes rates up to 8 although the table reports 4 as the maximum.
    return r == r ? std::min(std::max<Float64>(r, 0.25), 8.0) : 1.0;
}

// Handles the global parameters that have effects beyond their own value. Setting smoothness or
// tightness overwrites the parameters derived from it, so a caller that wants its own value for
// one of those must set it afterwards.
OSStatus AUPitch::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, Float32 value,
                               UInt32 bufferOffset)
{
    if (scope != kGlobal || id >= kPitchParamCount)
        return AUBase::SetParameter(id, scope, element, value, bufferOffset);
    switch (id) {
    case kPitchParam_Rate:
    case kPitchParam_Pitch:
    case kPitchParam_AnalysisSize:
    case kPitchParam_Overlap:
    case kPitchParam_FullFrequency: {
        // The comparison value == value keeps a NaN out of the limiting; it is stored as it is,
        // and OfflineRate reads it as 1.
        if (id == kPitchParam_Rate && value == value)
            value = std::min(std::max(value, 0.25f), 8.0f);
        const Float32 old = Param(id);
        StoreParam(id, value);
        // Comes after the store, because OfflineRate reads the rate back from the parameter.
        if (id == kPitchParam_Rate)
            mCommon.UpdateOutputSize(OfflineRate());
        if (old != value)
            PropertyChanged(kAudioUnitProperty_Latency, kGlobal, 0);
        return 0;
    }
    case kPitchParam_Smoothness:
        // Stored as set; what follows from it follows the played value.
        StoreParam(id, value);
        // Maps 0 to 100 onto an analysis size of 30 to 90: 50 gives 60, the table's initial value,
        // and 75 gives 75.
        StoreParam(kPitchParam_AnalysisSize, AUPlayableValue(value, 0.0f, 100.0f, 50.0f) * 0.01f * 60.0f + 30.0f);
        return 0;
    case kPitchParam_Tightness: {
        StoreParam(id, value);
        value = AUPlayableValue(value, 0.0f, 100.0f, 50.0f);
        // From here on everything follows the played value, not the stored one. At the initial
        // tightness of 50, d is 0.5 and the lines below give the table's initial values: 1 for ids
        // 22 and 23, then 1.5, 1.0, 50 and 0.1 for ids 13 to 16, and 2 for the window. A change to
        // one side has to be made to the other as well.
        const Float64 d = value / 100.0;
        StoreParam(23, value != 0.0f ? 1.0f : 0.0f);
        StoreParam(22, value != 0.0f ? 1.0f : 0.0f);
        StoreParam(13, 1.5f);
        // Rises in a straight line from 0.25 at tightness 0 to 1.0 at 50 and stays there; 20 gives
        // 0.55.
        StoreParam(14, static_cast<Float32>(d < 0.5 ? 2.0 * d * 0.75 + 0.25 : 1.0));
        StoreParam(15, static_cast<Float32>(100.0 * d));
        // Falls by powers of ten: 1.0 at tightness 0, 0.1 at 50 and 0.01 at 100.
        StoreParam(16, static_cast<Float32>(std::pow(100.0, -d)));
        // Tighter settings take a lower window index: 20 gives 3, 50 gives 2, 70 gives 1 and 90
        // gives 0.
        StoreParam(kPitchParam_ResynthWindow, d < 0.25 ? 3.0f : d < 0.6 ? 2.0f : d < 0.8 ? 1.0f : 0.0f);
        return 0;
    }
    default:
        return AUBase::SetParameter(id, scope, element, value, bufferOffset);
    }
}

OSStatus AUPitch::GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count)
{
    if (scope != kGlobal)
        return kStatusInvalidScope;
    // The effect form leaves out the rate and the other forms leave out the effect blend, so 24 of
    // the 25 ids are listed. The count is set even when list is null, which lets a caller ask for
    // the size first.
    const AudioUnitParameterID skip = mEffectForm ? kPitchParam_Rate : kPitchParam_EffectBlend;
    count = kPitchParamCount - 1;
    if (list != nullptr) {
        UInt32 n = 0;
        for (UInt32 id = 0; id < kPitchParamCount; ++id)
            if (id != skip)
                list[n++] = id;
    }
    return 0;
}

OSStatus AUPitch::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    if (scope != kGlobal || id >= kPitchParamCount || (id == kPitchParam_Rate && mEffectForm))
        return kStatusInvalidParameter;
    const ParamRow& row = kParams[id];
    TPFillParameterInfo(info, Texts().mParams[id], row.mUnit, row.mMin, row.mMax, row.mInfoDefault,
                        kTPParamFlag_Base | row.mExtraFlags);
    return 0;
}

OSStatus AUPitch::GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, PlArrayRef* outStrings)
{
    if (scope != kGlobal || (id != kPitchParam_ResynthWindow && id != kPitchParam_Overlap))
        return kStatusInvalidProperty;
    // A null outStrings asks whether the parameter has named values; success is the answer.
    if (outStrings == nullptr)
        return 0;
    const char* const* names = id == kPitchParam_ResynthWindow ? kResynthWindowNames : kOverlapNames;
    const UInt32 n = id == kPitchParam_ResynthWindow ? 8 : 11;
    PlMutableArrayRef array = PlArrayCreateMutable(nullptr, n, &kPlTypeArrayCallBacks);
    if (array == nullptr)
        return -108;
    for (UInt32 i = 0; i < n; ++i) {
        PlStringRef s = PlStringCreateWithCString(nullptr, names[i], kPlStringEncodingUTF8);
        if (s != nullptr) {
            PlArrayAppendValue(array, s);
            PlRelease(s);
        }
    }
    *outStrings = array;
    return 0;
}

OSStatus AUPitch::GetPresets(PlArrayRef* outPresets) const
{
    if (outPresets == nullptr)
        return 0;
    // With null callbacks the array holds bare pointers to the AUPreset records and does not
    // manage them. They stay good because Texts keeps the records until the process ends.
    PlMutableArrayRef array = PlArrayCreateMutable(nullptr, 3, nullptr);
    if (array == nullptr)
        return -108;
    for (const AUPreset& p : Texts().mPresets)
        PlArrayAppendValue(array, &p);
    *outPresets = array;
    return 0;
}

OSStatus AUPitch::SetFactoryPreset(const AUPreset& preset)
{
    // Everything from id 3 up goes back to its initial value first, so a preset starts from the
    // same state whichever one came before. Numbers other than 1 and 2 stop at these defaults.
    Defaults(false);
    if (preset.presetNumber == 1) {
        SetParameter(kPitchParam_Smoothness, kGlobal, 0, 75.0f, 0);
        SetParameter(kPitchParam_ResynthWindow, kGlobal, 0, 3.0f, 0);
    } else if (preset.presetNumber == 2) {
        // Tightness writes the resynth window itself, so the window has to be set after it to have
        // the last word.
        SetParameter(kPitchParam_Tightness, kGlobal, 0, 100.0f, 0);
        SetParameter(kPitchParam_ResynthWindow, kGlobal, 0, 0.0f, 0);
    }
    SetCurrentFactoryPreset(preset);
    return 0;
}

OSStatus AUPitch::RestoreState(PlTypeRef state)
{
    const OSStatus status = AUBase::RestoreState(state);
    if (status != 0)
        return status;
    // The restored state may bring another rate, so the output size that depends on it is worked
    // out again.
    mCommon.UpdateOutputSize(OfflineRate());
    return 0;
}

UInt32 AUPitch::SupportedNumChannels(const AUChannelInfo** outTable)
{
    // In the audio unit convention -1 stands for any number of channels, the same in and out;
    // Initialize turns down formats where the two differ.
    return AUSingleChannelInfo(outTable, -1);
}

// ---- render quality, channels, latency

OSStatus AUPitch::SetRenderQuality(UInt32 value)
{
    if (value > 127)
        return kStatusParamError;
    const UInt32 channels = GetOutputElement(0)->NumberChannels();
    // Above two channels anything from 64 up becomes 32, while lower values stand: with six
    // channels 127 gives 32 and 40 stays 40. The offline form, with at most two channels, raises a
    // value below 64 to 64.
    UInt32 q = value;
    if (channels > 2)
        q = value < 64 ? value : 32;
    else if (mOfflineForm && value < 64)
        q = 64;
    if (q != mEffectiveQuality.load()) {
        // The request is written ahead of mEffectiveQuality, the atomic that Render reads with
        // acquire order, so a thread that sees the new effective value also sees the request
        // behind it.
        mRequestedQuality = value;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        mEffectiveQuality.store(q, std::memory_order_seq_cst);
        PropertyChanged(kAudioUnitProperty_RenderQuality, kGlobal, 0);
    }
    return 0;
}

void AUPitch::ConfigureChannels()
{
    // A mask byte of 0 means that the channel is processed. mMask and mIncluded must already have
    // one entry per shifter, which Initialize arranges and SetProperty checks before it calls.
    const UInt32 channels = static_cast<UInt32>(mShifters.size());
    if (channels == 0)
        return;
    UInt32 included = 0;
    for (UInt32 c = 0; c < channels; ++c)
        included += mMask[c] == 0 ? 1 : 0;
    // At least one channel has to run, so a mask that shuts out all of them is changed to let
    // channel 0 in. The change is made in mMask itself and shows when the property is read back:
    // 1, 1 becomes 0, 1.
    if (included == 0) {
        mMask[0] = 0;
        included = 1;
    }
    bool pairStarted = false;
    UInt32 firstOfPair = kNoChannel;
    for (UInt32 c = 0; c < channels; ++c) {
        const bool active = mMask[c] == 0;
        // When exactly two channels are included, wherever they sit, the shifter of the first
        // handles both. With channels 0 and 2 included, mRunning gets one entry for the two; with
        // three included it gets three entries of one channel each.
        const bool pair = included == 2 && active && !pairStarted;
        if (pair) {
            pairStarted = true;
            firstOfPair = c;
        }
        mShifters[c]->Configure(pair, active);
        mIncluded[c] = active;
    }
    mRunning.clear();
    for (UInt32 c = 0; c < channels; ++c) {
        if (!mIncluded[c])
            continue;
        if (included == 2) {
            if (c != firstOfPair)
                continue;
            UInt32 second = kNoChannel;
            for (UInt32 k = c + 1; k < channels; ++k)
                if (mIncluded[k]) {
                    second = k;
                    break;
                }
            mRunning.push_back({mShifters[c].get(), c, second});
        } else {
            mRunning.push_back({mShifters[c].get(), c, kNoChannel});
        }
    }
}

Float64 AUPitch::ProcessingLatency(Float64 cents)
{
    // The result is in seconds and is the longest latency among the running shifters. Written as
    // !(sr > 0.0), the test below also turns away a NaN rate, which would otherwise spread into
    // the result.
    const Float64 sr = GetOutputSampleRate();
    if (!(sr > 0.0))
        return 0.0;
    // Before there are shifters to ask, the estimate is 8 output frames divided by the pitch
    // ratio: at 1200 cents the ratio is 2 and the result lasts 4 frames.
    if (!IsInitialized() && mShifters.empty())
        return 8.0 / (std::pow(2.0, cents / 1200.0) * sr);
    Float64 latency = 0.0;
    for (const Running& r : mRunning)
        latency = std::max(latency, r.mShifter->GetLatencySeconds(sr, cents));
    return latency;
}

Float64 AUPitch::GetLatency()
{
    // The offline form works off its latency in Render's pre-roll, so it reports none. While
    // bypassed, the input is delayed by the latency at pitch 0, and that is the figure reported
    // then.
    if (mOfflineForm)
        return 0.0;
    return ProcessingLatency(mBypass != 0 ? 0.0 : PlayedCents());
}

OSStatus AUPitch::Initialize()
{
    AUInputElement* in = GetInputElement(0);
    AUOutputElement* out = GetOutputElement(0);
    const UInt32 channels = out->NumberChannels();
    if (in->NumberChannels() != channels)
        return kStatusFormatNotSupported;
    // Two channels or fewer get the quality that was asked for; more start at 0, which also
    // switches off the search in Render, since that needs 32.
    mEffectiveQuality.store(channels <= 2 ? mRequestedQuality : 0);
    const Float64 sr = in->GetStreamFormat().mSampleRate;
    mShifters.clear();
    for (UInt32 c = 0; c < channels; ++c) {
        mShifters.emplace_back(new PitchShifter3(sr, channels == 2, mEffectForm));
        mShifters.back()->SetPrimingDisabled(mPrimingDisabled != 0);
    }
    // Eight times the sum of a fifth of a second of input and one full slice: at 44100 with slices
    // of 2048 that is 8 * 10868, or 86944 frames.
    const Float64 cap = std::floor(0.2 * sr + GetMaxFramesPerSlice()) * 8.0;
    // A capacity below 1, too large for the conversion, or NaN leaves a ring of one frame, so no
    // value is converted that the integer cannot hold and the modulo by the capacity still works.
    mRingCapacity = cap >= 1.0 && cap < 0x7FFFFFFF ? static_cast<UInt32>(cap) : 1;
    mRing.assign(channels, std::vector<float>(mRingCapacity, 0.0f));
    mRingWrite = mRingRead = 0;
    mRingNextInputTime = 0.0;
    mTimeStamps.Reset();
    mTimeStamps.SetFresh(true);
    mPrerollPending = true;
    // Negative marks a time not known yet; Pull fills both in from the first stamp it gets.
    mInputPosition = mFirstInputTime = -1.0;
    mCrossfadeRemaining = 0;
    mWasBypassed = false;
    mMask.assign(channels, 0);
    mIncluded.assign(channels, false);
    mRunning.clear();
    // mRunning holds at most one entry per channel, so after this reserve ConfigureChannels can
    // fill it without allocating.
    mRunning.reserve(channels);
    ConfigureChannels();
    return 0;
}

void AUPitch::Cleanup()
{
    // mRunning holds plain pointers to the shifters and therefore goes first. With it empty and
    // the capacity at 0, Render returns at once.
    mRunning.clear();
    mShifters.clear();
    mRing.clear();
    mRingCapacity = 0;
}

OSStatus AUPitch::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    const OSStatus status = AUBase::Reset(scope, element);
    if (status != 0)
        return status;
    for (auto& s : mShifters)
        s->Reset();
    for (auto& ch : mRing)
        std::fill(ch.begin(), ch.end(), 0.0f);
    // mRingRead can stay as it is, because Render works it out from mRingWrite for each bypassed
    // block and again on leaving bypass.
    mRingWrite = 0;
    mCrossfadeRemaining = 0;
    mWasBypassed = false;
    mTimeStamps.Reset();
    mTimeStamps.SetFresh(true);
    mInputPosition = mFirstInputTime = -1.0;
    mPrerollPending = true;
    return 0;
}

// ---- properties

OSStatus AUPitch::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                  UInt32& size, bool& writable)
{
    if (scope != kGlobal)
        return AUBase::GetPropertyInfo(id, scope, element, size, writable);
    OSStatus status = 0;
    if (mCommon.GetInfo(id, size, writable, status))
        return status;
    writable = true;
    switch (id) {
    case kAudioUnitProperty_BypassEffect:
    case kAudioUnitProperty_RenderQuality:
    case kTPProperty_PrimingDisabled:
        size = 4;
        return 0;
    case kTPProperty_TimeStampGeneratorState:
        size = RenderTimeStampGenerator::kStateSize;
        return 0;
    case kTPProperty_ChannelExclusionMask:
        size = GetOutputElement(0)->NumberChannels();
        return 0;
    default:
        return AUBase::GetPropertyInfo(id, scope, element, size, writable);
    }
}

OSStatus AUPitch::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data)
{
    if (scope != kGlobal)
        return AUBase::GetProperty(id, scope, element, data);
    OSStatus status = 0;
    if (mCommon.Get(id, data, status))
        return status;
    switch (id) {
    case kAudioUnitProperty_BypassEffect:
        TPWriteValue(data, mBypass);
        return 0;
    case kAudioUnitProperty_RenderQuality:
        // The effective quality is reported, which can differ from the one asked for, as
        // SetRenderQuality and Initialize adjust it.
        TPWriteValue(data, mEffectiveQuality.load());
        return 0;
    case kTPProperty_PrimingDisabled:
        TPWriteValue(data, mPrimingDisabled);
        return 0;
    case kTPProperty_TimeStampGeneratorState:
        mTimeStamps.CopyState(static_cast<UInt8*>(data));
        return 0;
    case kTPProperty_ChannelExclusionMask: {
        // One byte per channel. Where the mask is shorter than the channel count, as before it is
        // first set, the entries read as 0, that is included.
        const UInt32 channels = GetOutputElement(0)->NumberChannels();
        for (UInt32 c = 0; c < channels; ++c)
            static_cast<UInt8*>(data)[c] = c < mMask.size() ? mMask[c] : 0;
        return 0;
    }
    default:
        return AUBase::GetProperty(id, scope, element, data);
    }
}

OSStatus AUPitch::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* data, UInt32 size)
{
    if (scope != kGlobal)
        return AUBase::SetProperty(id, scope, element, data, size);
    OSStatus status = 0;
    if (mCommon.Set(id, data, size, OfflineRate(), status))
        return status;
    switch (id) {
    case kAudioUnitProperty_BypassEffect:
        return TPReadValue(data, size, mBypass);
    case kAudioUnitProperty_RenderQuality: {
        UInt32 q = 0;
        if (const OSStatus s = TPReadValue(data, size, q))
            return s;
        return SetRenderQuality(q);
    }
    case kTPProperty_PrimingDisabled:
        // Stored for later: Initialize hands the flag to the shifters it builds, so a change takes
        // effect at the next initialisation.
        return TPReadValue(data, size, mPrimingDisabled);
    case kTPProperty_TimeStampGeneratorState:
        if (data == nullptr || size != RenderTimeStampGenerator::kStateSize)
            return kStatusInvalidPropertyValue;
        mTimeStamps.RestoreState(static_cast<const UInt8*>(data));
        mTimeStamps.SetFresh(false);
        return 0;
    case kTPProperty_ChannelExclusionMask: {
        const UInt32 channels = GetOutputElement(0)->NumberChannels();
        if (data == nullptr || size != channels)
            return kStatusInvalidPropertyValue;
        mMask.assign(static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + channels);
        // ConfigureChannels walks the mask by the number of shifters, so it runs here only if that
        // number equals the new mask's length.
        if (IsInitialized() && mShifters.size() == channels)
            ConfigureChannels();
        return 0;
    }
    default:
        return AUBase::SetProperty(id, scope, element, data, size);
    }
}

// ---- the bypass ring

const float* AUPitch::InputChannel(UInt32 channel)
{
    // The pulled input's samples of a channel; null when it has none.
    const AudioBufferList& list = GetInputElement(0)->GetBufferList();
    if (channel < list.mNumberBuffers)
        return static_cast<const float*>(list.mBuffers[channel].mData);
    return nullptr;
}

float* AUPitch::OutputChannel(AudioBufferList& out, UInt32 channel, UInt32 offset)
{
    // Each channel has a buffer of its own, so offset counts samples of that channel, not
    // interleaved ones.
    if (channel >= out.mNumberBuffers || out.mBuffers[channel].mData == nullptr)
        return nullptr;
    return static_cast<float*>(out.mBuffers[channel].mData) + offset;
}

UInt32 AUPitch::RingFilled() const
{
    if (mRingCapacity == 0)
        return 0;
    // Adding the capacity first keeps the difference from going below zero: capacity 10, write 3
    // and read 8 give 5. Equal positions count as a full ring here, whereas RingRead and RingBlend
    // take them to mean that nothing is available.
    const UInt32 d = (mRingWrite + mRingCapacity - mRingRead) % mRingCapacity;
    return d == 0 ? mRingCapacity : d;
}

OSStatus AUPitch::Pull(UInt32 frames, const AudioTimeStamp& stamp)
{
    // Both come from the first stamp after a reset. Leaving bypass sets mInputPosition back to -1
    // as well, so that one is taken anew while mFirstInputTime stays.
    if (mFirstInputTime < 0.0)
        mFirstInputTime = stamp.mSampleTime;
    if (mInputPosition < 0.0)
        mInputPosition = stamp.mSampleTime;
    AudioUnitRenderActionFlags flags = 0;
    const OSStatus status = GetInputElement(0)->PullInput(flags, stamp, 0, frames);
    if (status != 0)
        return status;
    const AudioBufferList& list = GetInputElement(0)->GetBufferList();
    const UInt32 cap = mRingCapacity;
    for (UInt32 c = 0; c < mRing.size() && cap > 0; ++c) {
        float* ring = mRing[c].data();
        const float* src = c < list.mNumberBuffers ? static_cast<const float*>(list.mBuffers[c].mData) : nullptr;
        // The samples the buffer really holds, at 4 bytes each. If it is short or missing, the
        // rest goes into the ring as zeros, which keeps all channels at the same position.
        const UInt32 have = src != nullptr ? std::min(frames, list.mBuffers[c].mDataByteSize / 4) : 0;
        // Only the newest capacity frames can be kept.
        const UInt32 skip = frames > cap ? frames - cap : 0;
        // Copies in runs that stop at the end of the ring. With capacity 8 and write position 6,
        // five frames go to 6 and 7, then to 0 to 2, and the position ends at 3. The 64-bit sum
        // cannot overflow before the modulo.
        UInt32 w = static_cast<UInt32>((UInt64(mRingWrite) + skip) % cap);
        for (UInt32 i = skip; i < frames;) {
            const UInt32 n = std::min(frames - i, cap - w);
            for (UInt32 k = 0; k < n; ++k)
                ring[w + k] = i + k < have ? src[i + k] : 0.0f;
            i += n;
            w = (w + n) % cap;
        }
    }
    // Advances by all frames, skipped ones included, to where the copying of each channel ended.
    // With capacity 8, write position 6 and 10 frames, the first two are skipped, copying starts
    // at 0 and the position ends at 0.
    if (cap > 0)
        mRingWrite = static_cast<UInt32>((UInt64(mRingWrite) + frames) % cap);
    mRingNextInputTime = stamp.mSampleTime + frames;
    return 0;
}

// Copies up to n frames to the start of the output and returns how many there were. The read
// position moves once, after the last channel, because each channel has to start from the same
// place.
UInt32 AUPitch::RingRead(AudioBufferList& out, UInt32 n)
{
    const UInt32 cap = mRingCapacity;
    if (cap == 0)
        return 0;
    const UInt32 available = (mRingWrite - mRingRead + cap) % cap;
    n = std::min(n, available);
    for (UInt32 c = 0; c < mRing.size(); ++c) {
        float* dst = OutputChannel(out, c, 0);
        if (dst == nullptr)
            continue;
        UInt32 r = mRingRead;
        for (UInt32 i = 0; i < n; ++i) {
            dst[i] = mRing[c][r];
            if (++r == cap)
                r = 0;
        }
    }
    mRingRead = (mRingRead + n) % cap;
    return n;
}

// Like RingRead, but mixes the ring into what the output already holds. The output's share is (a +
// i) / 100, so with a at 0 and i at 25 the result is a quarter output and three quarters ring. a +
// n must not pass 100, which Render sees to.
UInt32 AUPitch::RingBlend(AudioBufferList& out, UInt32 offset, UInt32 n, UInt32 a)
{
    const UInt32 cap = mRingCapacity;
    if (cap == 0)
        return 0;
    const UInt32 available = (mRingWrite - mRingRead + cap) % cap;
    n = std::min(n, available);
    for (UInt32 c = 0; c < mRing.size(); ++c) {
        float* dst = OutputChannel(out, c, offset);
        if (dst == nullptr)
            continue;
        UInt32 r = mRingRead;
        for (UInt32 i = 0; i < n; ++i) {
            const Float32 w = static_cast<Float32>(a + i) / 100.0f;
            dst[i] = w * dst[i] + (1.0f - w) * mRing[c][r];
            if (++r == cap)
                r = 0;
        }
    }
    mRingRead = (mRingRead + n) % cap;
    return n;
}

void AUPitch::AdvanceStamp(AudioTimeStamp& stamp, UInt32 frames)
{
    const Float64 inRate = GetInputElement(0)->GetStreamFormat().mSampleRate;
    const Float64 q = (stamp.mFlags & kAudioTimeStampRateScalarValid) ? stamp.mRateScalar : 1.0;
    // Host time moves by the playing time of the frames at the input rate, scaled by the rate
    // scalar if the stamp has one: 480 frames at 48000 are 1e7 nanoseconds. Without a positive
    // input rate it stands still, while the sample time advances in any case.
    if (inRate > 0.0)
        stamp.mHostTime += HostTimeBase::ConvertFromNanos(TPFramesFromDouble(frames / inRate * q * 1e9));
    stamp.mSampleTime += frames;
}

// ---- rendering

OSStatus AUPitch::Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32 frames)
{
    AUInputElement* input = GetInputElement(0);
    AUOutputElement* output = GetOutputElement(0);
    // With no shifters running or no ring there is nothing to render; this returns success and
    // leaves the output buffers as they are.
    if (mRunning.empty() || mRingCapacity == 0)
        return 0;
    const Float64 r = Rate();
    const Float64 c = PlayedCents();
    const Float64 b = mEffectForm ? AUPlayableValue(Param(kPitchParam_EffectBlend), 0.0f, 100.0f, 100.0f) / 100.0 : 1.0;
    // Smoothness is stored as set and played within its range, 0 to 100
    // (one past it sized the splice search beyond any integer).
    const Float32 smoothness = Param(kPitchParam_Smoothness);
    const Float64 s = smoothness == smoothness ? std::min(std::max<Float64>(smoothness, 0.0), 100.0) / 100.0 : 0.5;
    const Float64 outRate = GetOutputSampleRate();
    const Float64 inRate = input->GetStreamFormat().mSampleRate;
    const bool search = mEffectiveQuality.load(std::memory_order_acquire) >= 32;
    const UInt32 channels = output->NumberChannels();

    // 1. The offline pre-roll: the latency's worth of frames nobody sees.
    if (mOfflineForm && mPrerollPending) {
        // Cleared before the loop, because the loop calls Render again and would otherwise start
        // another pre-roll inside this one.
        mPrerollPending = false;
        const Float64 latency = ProcessingLatency(c);
        const Float64 n = std::floor(latency * outRate + 0.5);
        const UInt32 total = n > 0.0 && n < 4294967295.0 ? static_cast<UInt32>(n) : 0;
        AudioTimeStamp pre{};
        // The pre-roll is stamped so that it ends where the real block begins. A latency of 3000
        // frames with blocks of 1024 runs as 1024, 1024 and 952.
        pre.mSampleTime = ts.mSampleTime - total;
        pre.mFlags = kAudioTimeStampSampleTimeValid;
        for (UInt32 done = 0; done < total && frames > 0;) {
            const UInt32 k = std::min(frames, total - done);
            // The render flag is needed: without it the check in step 5 would return before
            // anything is pulled. The output lands in the same buffers as the real block, which
            // then writes over it.
            AudioUnitRenderActionFlags preFlags = kTPRenderAction_Render;
            const OSStatus status = Render(preFlags, pre, k);
            if (status != 0)
                return status;
            pre.mSampleTime += k;
            done += k;
        }
    }

    const UInt32 quality = mEffectiveQuality.load(std::memory_order_acquire);
    // Bypass counts as rate 1, since it takes in as many frames as it gives out. The bypassed
    // converter and offline forms pull with the stamp made here.
    if (quality >= 64 || mBypass != 0 || mEffectForm) {
        mTimeStamps.AddInputTime(ts, frames, outRate, mBypass != 0 ? 1.0 : 1.0 / r);
        mInputTimeStamp = mTimeStamps.GenerateInputTime(frames, inRate, true);
    }
    AudioBufferList& out = output->GetBufferList();
    const Float64 latency0 = ProcessingLatency(0.0);
    const UInt32 delay0 = LatencyFrames(latency0, outRate);

    // 3. Bypassed: the input, delayed by the latency at pitch 0.
    if (mBypass != 0) {
        OSStatus status;
        if (mEffectForm) {
            status = Pull(frames, ts);
        } else {
            AudioTimeStamp stamp = mInputTimeStamp;
            stamp.mFlags &= ~UInt32(kAudioTimeStampHostTimeValid);
            status = Pull(frames, stamp);
            AdvanceStamp(mInputTimeStamp, frames);
            mTimeStamps.SetOutputFrames(frames);
        }
        if (status != 0)
            return status;
        const UInt32 cap = mRingCapacity;
        // Steps back from the write position by this block and the delay. The remainder of a
        // negative number is negative in C++, hence the second round: capacity 1000, write 100,
        // 512 frames and a delay of 8 give -420, then 580.
        mRingRead = static_cast<UInt32>(((SInt64(mRingWrite) - frames - delay0) % cap + cap) % cap);
        // Has to be taken before RingRead, which moves the position on.
        const Float64 before = RingPosition();
        RingRead(out, frames);
        mWasBypassed = true;
        if (mCommon.mInputSamples.mProc != nullptr) {
            // Where the delayed output reaches back before the first input there is no real sample
            // to report, so both ends are held at mFirstInputTime, and a block wholly before it
            // gets length 0.
            const Float64 s0 = std::max(mFirstInputTime, before);
            const Float64 s1 = std::max(mFirstInputTime, before + frames);
            mCommon.mInputSamples.mProc(mCommon.mInputSamples.mRefCon, &ts, s0, s1 - s0);
        }
        return 0;
    }

    // 4. Back from bypass: the delayed input plays on, then crossfades.
    if (mWasBypassed) {
        mWasBypassed = false;
        mInputPosition = -1.0;
        const UInt32 cap = mRingCapacity;
        // This is where the last bypassed block stopped reading, delay0 behind the write position,
        // so the delayed input goes on without a jump.
        mRingRead = static_cast<UInt32>(((SInt64(mRingWrite) - delay0) % cap + cap) % cap);
        const Float64 latency = ProcessingLatency(c);
        // Plain ring output covers the latency of the shifters at the current pitch, and the last
        // 100 frames are the blend. A latency of 512 frames makes 612.
        mCrossfadeRemaining = LatencyFrames(latency, outRate) + 100;
    }

    // 5. Offline actions.
    if (mOfflineForm && ((flags & kTPRenderAction_Preflight) || !(flags & kTPRenderAction_Render)))
        return 0;

    // Kept from before any pull, because Pull fills in mInputPosition if it is still unset; step 8
    // has to tell the two cases apart.
    const Float64 positionBefore = mInputPosition;
    if (!mEffectForm) {
        // 6. Converter and offline forms: input pulled as the shifters ask.
        for (const Running& run : mRunning)
            run.mShifter->Prime(frames);
        const UInt32 maxSlice = std::max<UInt32>(1, GetMaxFramesPerSlice());
        for (UInt32 done = 0; done < frames;) {
            const UInt32 chunk = std::min(kChunk, frames - done);
            // The first running shifter speaks for all: each one is then given the same number of
            // input frames.
            const UInt32 need = mRunning[0].mShifter->InputFramesNeeded();
            AudioTimeStamp at = ts;
            at.mSampleTime = ts.mSampleTime + done;
            mTimeStamps.AddInputTime(at, chunk, outRate, 1.0 / r);
            AudioTimeStamp stamp = mTimeStamps.GenerateInputTime(need, inRate, true);
            // The need can exceed one slice, so it is pulled in parts: 5000 frames with a maximum
            // of 2048 come as 2048, 2048 and 904.
            for (UInt32 pulled = 0; pulled < need;) {
                const UInt32 slice = std::min(maxSlice, need - pulled);
                stamp.mFlags &= ~UInt32(kAudioTimeStampHostTimeValid);
                const OSStatus status = Pull(slice, stamp);
                if (status != 0)
                    return status;
                const AudioBufferList& in = input->GetBufferList();
                for (const Running& run : mRunning) {
                    const float* a = InputChannel(run.mFirst);
                    const float* bch = run.mSecond != kNoChannel ? InputChannel(run.mSecond) : nullptr;
                    // A buffer shorter than the slice is passed on as null, so that the shifter
                    // does not get a pointer to fewer samples than the count says.
                    const bool okA = a != nullptr && in.mBuffers[run.mFirst].mDataByteSize / 4 >= slice;
                    const bool okB = bch != nullptr && in.mBuffers[run.mSecond].mDataByteSize / 4 >= slice;
                    run.mShifter->WriteInput(okA ? a : nullptr, okB ? bch : nullptr, slice);
                }
                AdvanceStamp(stamp, slice);
                pulled += slice;
            }
            mInputTimeStamp = stamp;
            mTimeStamps.SetOutputFrames(need);
            // In these forms a channel that is left out falls silent. Its input cannot simply be
            // copied across, as the number of frames in can differ from the number out.
            for (UInt32 ch = 0; ch < channels; ++ch)
                if (!mIncluded[ch])
                    if (float* o = OutputChannel(out, ch, done))
                        std::memset(o, 0, size_t(chunk) * sizeof(float));
            for (const Running& run : mRunning) {
                float* o0 = OutputChannel(out, run.mFirst, done);
                float* o1 = run.mSecond != kNoChannel ? OutputChannel(out, run.mSecond, done) : nullptr;
                run.mShifter->Process(o0, o1, static_cast<SInt32>(chunk), c, r, 1.0, s, search);
            }
            done += chunk;
        }
    } else {
        // 7. Effect form: as many frames in as out, the dry signal mixed at
        // equal power.
        for (const Running& run : mRunning) {
            run.mShifter->Prime(frames);
            // The count goes unused, since this form pulls exactly as many frames as it puts out.
            run.mShifter->InputFramesNeeded();
        }
        const OSStatus status = Pull(frames, ts);
        if (status != 0)
            return status;
        const AudioBufferList& in = input->GetBufferList();
        // The dry gain follows a quarter of a cosine: 1 at blend 0, about 0.707 at one half and
        // practically 0 at full blend.
        const Float32 dry = static_cast<Float32>(std::cos(b * kPi / 2.0));
        // Gives null unless the buffer holds the whole block, so a channel has input for all the
        // chunks below or for none.
        auto inputAt = [&](UInt32 ch, UInt32 offset) -> const float* {
            const float* p = InputChannel(ch);
            if (p == nullptr || in.mBuffers[ch].mDataByteSize / 4 < frames)
                return nullptr;
            return p + offset;
        };
        for (UInt32 ch = 0; ch < channels; ++ch) {
            if (mIncluded[ch])
                continue;
            // Channels left out pass through unchanged.
            float* o = OutputChannel(out, ch, 0);
            const float* i = inputAt(ch, 0);
            if (o != nullptr) {
                if (i != nullptr)
                    std::memcpy(o, i, size_t(frames) * sizeof(float));
                else
                    std::memset(o, 0, size_t(frames) * sizeof(float));
            }
        }
        for (UInt32 done = 0; done < frames;) {
            const UInt32 chunk = std::min(kChunk, frames - done);
            for (const Running& run : mRunning) {
                const float* a = inputAt(run.mFirst, done);
                const float* bch = run.mSecond != kNoChannel ? inputAt(run.mSecond, done) : nullptr;
                run.mShifter->WriteInput(a, bch, chunk);
                for (UInt32 ch : {run.mFirst, run.mSecond}) {
                    if (ch == kNoChannel)
                        continue;
                    float* o = OutputChannel(out, ch, done);
                    const float* i = inputAt(ch, done);
                    if (o == nullptr)
                        continue;
                    // The dry signal is written first, and Process then gets the same output with
                    // the blend b. A missing input writes zeros, so no old buffer contents remain.
                    for (UInt32 k = 0; k < chunk; ++k)
                        o[k] = i != nullptr ? dry * i[k] : 0.0f;
                }
                float* o0 = OutputChannel(out, run.mFirst, done);
                float* o1 = run.mSecond != kNoChannel ? OutputChannel(out, run.mSecond, done) : nullptr;
                run.mShifter->Process(o0, o1, static_cast<SInt32>(chunk), c, 1.0, b, s, search);
            }
            done += chunk;
        }
    }

    // 8. The input consumed.
    const Float64 start = positionBefore >= 0.0 ? positionBefore : mInputPosition;
    // Counted from the output, not from what was pulled: 512 frames at rate 1.5 consume 768 input
    // frames.
    mInputPosition = start + frames * r;

    // 9. Crossfade back from bypass.
    Float64 ringBefore = 0.0, ringAfter = 0.0;
    const bool crossfading = mCrossfadeRemaining != 0;
    if (crossfading) {
        ringBefore = RingPosition();
        UInt32 got = 0;
        // Above 100 the delayed input from the ring replaces the shifted output. With 612
        // remaining and a block of 1024, 512 frames are replaced, the next 100 blended, and the
        // last 412 are the shifted signal alone.
        if (mCrossfadeRemaining > 100) {
            const UInt32 ask = std::min(frames, mCrossfadeRemaining - 100);
            got = RingRead(out, ask);
            mCrossfadeRemaining -= got;
            // If the ring gives fewer frames than asked, the crossfade is dropped and the shifted
            // output takes over at once.
            if (got < ask)
                mCrossfadeRemaining = 0;
        }
        if (mCrossfadeRemaining != 0 && mCrossfadeRemaining <= 100 && got < frames) {
            const UInt32 ask = std::min(mCrossfadeRemaining, frames - got);
            // The weight follows from what remains, so a blend split over two blocks carries on
            // evenly: with 40 remaining it resumes at 0.60.
            const UInt32 blended = RingBlend(out, got, ask, 100 - mCrossfadeRemaining);
            mCrossfadeRemaining -= blended;
            if (blended < ask)
                mCrossfadeRemaining = 0;
        }
        ringAfter = RingPosition();
    }

    // 10. Which input samples the output came from.
    if (mCommon.mInputSamples.mProc != nullptr) {
        Float64 s0, s1;
        if (!crossfading) {
            s0 = start;
            s1 = mInputPosition;
        } else {
            s0 = ringBefore;
            // A crossfading block can contain both signals, so the range starts at the ring's
            // position and ends at the later of the two ends.
            s1 = std::max(ringAfter, mInputPosition);
        }
        s0 = std::max(s0, mFirstInputTime);
        s1 = std::max(s1, mFirstInputTime);
        mCommon.mInputSamples.mProc(mCommon.mInputSamples.mRefCon, &ts, s0, s1 - s0);
    }
    return 0;
}

// ---- registration

AudioComponentPlugInInterface* AUPitchFactory(const AudioComponentDescription*)
{
    // The forms share this one class; the constructor tells them apart by the component type.
    return AUMakeFactory<AUPitch>(AUMethodLookup);
}

OSStatus AUPitchEntry(void* params, void* storage)
{
    // The lambda captures nothing and passes the parameter block and the unit on to the dispatch
    // by selector.
    return AULegacyEntry<AUPitch>(params, storage, [](const LegacyParamBlock* block, AUPitch* unit) {
        return DispatchAudioUnitSelector(block, unit);
    });
}
