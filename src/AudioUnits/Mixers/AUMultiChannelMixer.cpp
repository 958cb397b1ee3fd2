/*
 * Mixes any number of float input buses into one output bus, each input through its own gain
 * matrix. Client calls for format, layout, pan, gain or matrix levels end in a change to an
 * input's target matrix or parameters, from which the gains the render plays are worked out.
 * Control threads and the render share those matrices, the meters and the built states, so changes
 * to an input are mostly made under a hold that waits for its render. The output's channel count
 * and layout shape each input's matrix, so an output change runs through all inputs. Initialize
 * builds the render's states and Cleanup frees them once the render gate is closed.
 */
#include "AudioUnits/Mixers/AUMultiChannelMixer.h"

#include <Tonivex/AudioFormat.h>
#include <Tonivex/AudioUnitEntries.h>

#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "AudioUnits/Base/AUConstantTexts.h"
#include "AudioUnits/Base/AUDispatch.h"
#include "AudioUnits/Output/AUUnitHelpers.h"
#include "DspLib/DspLib.h"
#include "Utility/OvLogging.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr UInt32 kMonoTag = 0x640001;
constexpr UInt32 kStereoTag = 0x650002;

// The balance and panning requests of the format services.
struct BalanceRequest {
    Float32 mBalance;
    Float32 mFade;
    UInt32 mType;
    const AudioChannelLayout* mLayout;
};
// The two floats and mType take 12 bytes, 4 bytes of padding align the pointer, and the 8-byte
// pointer brings the total to 24. The record's size is passed along with it, so a build with other
// pointer sizes must stop here.
static_assert(sizeof(BalanceRequest) == 24, "balance record");
struct PanningRequest {
    UInt32 mMode;
    UInt32 mCoordinateFlags;
    Float32 mCoordinates[3];
    Float32 mGainScale;
    const AudioChannelLayout* mLayout;
};
// Here the fields before the pointer add up to 4 + 4 + 12 + 4 = 24 bytes, already aligned, so
// there is no padding and the total is 32.
static_assert(sizeof(PanningRequest) == 32, "panning record");

// A layout given by descriptions counts as stereo by its number of descriptions alone; their
// labels are not looked at.
bool IsStereoLayout(const AudioChannelLayout& layout)
{
    return layout.mChannelLayoutTag == kStereoTag ||
           (layout.mChannelLayoutTag == 0 && layout.mNumberChannelDescriptions == 2);
}

// Counts other than 1 and 2 get an empty layout, which the callers take as "no known layout",
// since nothing can be said about where, for example, six channels belong.
void DefaultLayoutFor(OvAudioChannelLayout& layout, UInt32 channels)
{
    if (channels == 1)
        layout.SetWithTag(kMonoTag);
    else if (channels == 2)
        layout.SetWithTag(kStereoTag);
    else
        layout = OvAudioChannelLayout();
}

// The one layout tag either element lists: layouts given by descriptions.
UInt32 DescriptionsTagOnly(UInt32* tags)
{
    // A null list is a query for the count alone.
    if (tags != nullptr)
        tags[0] = 0;
    return 1;
}

// Returns the byte size of the layout, and copies it when out is given. A caller asks first with a
// null out and then supplies that many bytes. A layout with no channels gives 0 and leaves out
// untouched, yet still reports writable as true.
UInt32 LayoutOut(const OvAudioChannelLayout& layout, AudioChannelLayout* out, bool& writable)
{
    writable = true;
    if (OvAudioChannelLayout::NumberChannels(layout.Layout()) == 0)
        return 0;
    if (out != nullptr)
        std::memcpy(out, &layout.Layout(), layout.ByteSize());
    return layout.ByteSize();
}

void AllocateMeterRecords(std::vector<LevelMeter>& meters, UInt32 channels, Float64 rate)
{
    // The records are replaced, not resized, so levels and held peaks start afresh even when the
    // count stays the same. A rate of 0 or below leaves the meters at their built-in setting until
    // Initialize gives them the real one.
    meters.assign(channels, LevelMeter());
    for (LevelMeter& m : meters)
        if (rate > 0.0)
            m.SetSampleRate(rate);
}

// Converts a linear level to decibels, for example 0.1 to -20. With floor set, levels up to 1e-6
// read -120, which is just what the formula gives at 1e-6, so there is no jump at the limit.
// Without it, a level of 0 comes out as minus infinity.
Float32 Decibels(Float64 level, bool floor)
{
    if (floor && level <= 1e-6)
        return -120.0f;
    return Float32(20.0 * std::log10(level));
}

} // namespace

namespace {

// Raises an input's non-real-time count and waits for its render.
struct NonRealtimeHold {
    explicit NonRealtimeHold(AUMultiChannelMixerInputElement& input) : mInput(input)
    {
        // The count goes up before the busy flag is read. In the other order a render could start
        // between the read and the increment. Sequential consistency keeps the two operations from
        // being seen swapped. A count, not a flag, lets holds nest, as when SetStreamFormat
        // reaches ApplyLayouts, which takes its own.
        mInput.mNonRealtimeBusy.fetch_add(1, std::memory_order_seq_cst);
        // Sleep(0) gives up the time slice while waiting. On the render thread this loop would
        // wait for itself, which is why RefreshGainsFromClient tests for that thread first.
        while (mInput.mRenderBusy.load(std::memory_order_seq_cst) != 0)
            Sleep(0);
    }
    ~NonRealtimeHold() { mInput.mNonRealtimeBusy.fetch_sub(1, std::memory_order_seq_cst); }
    AUMultiChannelMixerInputElement& mInput;
};

} // namespace

// ---- the input element

AUMultiChannelMixerInputElement::AUMultiChannelMixerInputElement(AUMultiChannelMixer& owner, UInt32 bus)
    : AUInputElement(owner), mOwner(owner), mBus(bus)
{
    // The starting values agree with the defaults that GetParameterInfo reports: 0 for gain and
    // pan, 1 for enable. Change both places together.
    SetParameter(kMCMParam_Gain, 0.0f, true);
    SetParameter(kMCMParam_Enable, 1.0f, true);
    SetParameter(kMCMParam_Pan, 0.0f, true);
    DefaultLayoutFor(mLayout, NumberChannels());
    mSampleKind = AUSampleKind(GetStreamFormat());
    // An input added to a running mixer needs its matrices at once. Before that they are left to
    // PostConstructor or PrepareForInitialize, because sizing them needs the output element, which
    // may not exist yet while the unit is being built.
    if (owner.IsInitialized())
        PrepareMatrices(true);
}

AUMultiChannelMixerInputElement::~AUMultiChannelMixerInputElement() = default;

void AUMultiChannelMixerInputElement::GetParameterList(AudioUnitParameterID* list)
{
    // The caller must have room for eight ids. The four ids from 1000 to 4000 are the meters of
    // channel 0; other channels are reached by adding the channel number.
    static const AudioUnitParameterID kList[8] = {0, 1, 1000, 2000, 3000, 4000, 100, 2};
    std::memcpy(list, kList, sizeof(kList));
}

// Sizes the three matrices for the present channel counts and, when a reset is due, fills them
// with a straight-through mapping. Rows are input channels and columns output channels, so the
// gain from i to j sits at i * outCh + j. Without a reset, and with the size unchanged, the
// matrices keep what they hold.
void AUMultiChannelMixerInputElement::PrepareMatrices(bool reset)
{
    if (reset)
        mMatrixResetPending = 1;
    const UInt32 outCh = mOwner.MixerOutput().NumberChannels();
    const UInt32 inCh = NumberChannels();
    const UInt32 entries = inCh * outCh;
    // A new size makes the old entries meaningless, since the row length may differ, so it forces
    // a reset even when the caller asked for none.
    if (entries != mMatrixEntries || mTarget.size() != entries) {
        mTarget.assign(entries, 0.0f);
        mCurrent.assign(entries, 0.0f);
        mUnpanned.assign(entries, 0.0f);
        mMatrixEntries = entries;
        mMatrixResetPending = 1;
    }
    if (mMatrixResetPending) {
        std::fill(mTarget.begin(), mTarget.end(), 0.0f);
        // Channels map one to one as far as both sides go: 2 in and 2 out give {1, 0, 0, 1}, while
        // 1 in and 2 out give {1, 0}. ApplyLayouts later replaces this with a mapping that knows
        // the layouts.
        for (UInt32 i = 0; i < std::min(inCh, outCh); ++i)
            mTarget[i * outCh + i] = 1.0f;
        RefreshGains(false);
        mUnpanned = mTarget;
        mMatrixResetPending = 0;
    }
}

void AUMultiChannelMixerInputElement::RefreshGainsFromClient()
{
    // Only an element the render has not touched since its reset has its
    // gains written here; the render is kept off it meanwhile.
    if (mRenderedSinceReset.load(std::memory_order_acquire))
        return;
    // A caller on the render thread is inside the render (a source's pull
    // of this very input, say): no other render can be using the gains, and
    // waiting for its own render would never end. The refresh runs at once.
    if (mOwner.IsRenderThread()) {
        RefreshGains(false);
        return;
    }
    // The render may have run between the test above and the end of this wait. RefreshGains(false)
    // therefore tests the flag again under the hold and leaves the gains alone if so.
    NonRealtimeHold hold(*this);
    RefreshGains(false);
}

// Works out the gains to play from the target matrix, the output's gain and this input's gain: a
// target of 1 with gains of 0.5 and 0.5 gives 0.25, which then goes through MCMPlayableGain. With
// force false it does nothing once the render has touched the gains, so they don't jump under it;
// with force true it overwrites them and makes the input count as not yet rendered.
void AUMultiChannelMixerInputElement::RefreshGains(bool force)
{
    // Parameters can be set before the matrices exist; there is then nothing to compute, and
    // PrepareMatrices calls back here once they do.
    if (mTarget.empty() || mCurrent.size() != mTarget.size())
        return;
    if (!force && mRenderedSinceReset.load(std::memory_order_acquire))
        return;
    const Float32 g = mOwner.MixerOutput().PlayedGain() * PlayedGain();
    for (size_t k = 0; k < mTarget.size(); ++k)
        mCurrent[k] = MCMPlayableGain(mTarget[k] * g);
    // The gains just written already include the latest parameters, so the pending change is taken
    // back before the input is marked as untouched.
    mGainsChanged.store(0, std::memory_order_release);
    mRenderedSinceReset.store(0, std::memory_order_release);
}

// Derives the target matrix from this input's layout and the given output layout. Any pan is lost
// from the target here, so callers that need it must apply it again afterwards. On failure the
// target keeps its former content, or the straight-through one if it had to be resized.
OSStatus AUMultiChannelMixerInputElement::ApplyLayouts(const AudioChannelLayout& outputLayout)
{
    NonRealtimeHold hold(*this);
    const UInt32 outCh = mOwner.MixerOutput().NumberChannels();
    const UInt32 entries = NumberChannels() * outCh;
    if (mTarget.size() != entries)
        PrepareMatrices(false);
    // Mono into stereo is settled here without asking the format services: the single channel goes
    // to both sides at full gain. The test for two entries makes sure both writes fit the matrix.
    if (mLayout.Layout().mChannelLayoutTag == kMonoTag && IsStereoLayout(outputLayout) && entries == 2) {
        mTarget[0] = 1.0f;
        mTarget[1] = 1.0f;
    } else {
        std::vector<Float32> matrix(entries);
        const AudioChannelLayout* layouts[2] = {&mLayout.Layout(), &outputLayout};
        // The size is in bytes and goes both ways: 2 by 2 channels ask for 16, and the call writes
        // back how much it filled in. An answer of another size would not match the row and column
        // indexing, so it is refused.
        UInt32 size = UInt32(entries * 4);
        const OSStatus status = AudioFormatGetProperty(kAudioFormatProperty_MatrixMixMap, sizeof(layouts), layouts,
                                                       &size, matrix.data());
        if (status != 0)
            return status;
        if (size != entries * 4)
            return kStatusInvalidPropertyValue;
        // The answer was collected in a local matrix, so a failed call cannot leave the target
        // half written.
        mTarget = matrix;
    }
    RefreshGains(false);
    // This copy is the base from which a stereo input's pan is worked out. Clearing the pending
    // reset keeps a later PrepareMatrices(false), such as the one at initialization, from putting
    // the straight-through mapping back over it.
    mUnpanned = mTarget;
    mMatrixResetPending = 0;
    return 0;
}

void AUMultiChannelMixerInputElement::AllocateMeters()
{
    // There is one meter per input channel, but it runs at the output's sample rate, not the
    // input's.
    AllocateMeterRecords(mMeters, NumberChannels(), mOwner.MixerOutput().GetStreamFormat().mSampleRate);
}

void AUMultiChannelMixerInputElement::ResetMeters()
{
    for (LevelMeter& m : mMeters)
        m.Reset();
}

// Called by Initialize for each input after the rates have been checked. The gains are forced so
// that the first render starts at the set values, and the matrices are then built if the channel
// counts have changed since they were last sized.
void AUMultiChannelMixerInputElement::PrepareForInitialize()
{
    if (mOwner.InputMetering() && mMeters.size() != NumberChannels())
        AllocateMeters();
    ResetMeters();
    RefreshGains(true);
    PrepareMatrices(false);
}

OSStatus AUMultiChannelMixerInputElement::SetStreamFormat(const AudioStreamBasicDescription& format)
{
    // The format, meters and matrices change together, with the render kept
    // off this input.
    NonRealtimeHold hold(*this);
    const UInt32 oldChannels = NumberChannels();
    // The base goes first: if it refuses the format, nothing else has been touched. The channel
    // count was read before it because the base replaces the format.
    const OSStatus status = AUInputElement::SetStreamFormat(format);
    if (status != 0)
        return status;
    if (!mMeters.empty() || mOwner.InputMetering())
        AllocateMeters();
    // The reset is asked for only when the channel count differs, but the layout call at the end
    // recomputes the target matrix in either case.
    PrepareMatrices(oldChannels != NumberChannels());
    mSampleKind = AUSampleKind(format);
    mOwner.RebuildStateIfInitialized();
    OvAudioChannelLayout layout;
    // The former layout may describe another number of channels, so the default for the new count
    // takes its place. For counts other than 1 and 2 that is an empty layout.
    DefaultLayoutFor(layout, NumberChannels());
    SetAudioChannelLayout(layout.Layout());
    return 0;
}

UInt32 AUMultiChannelMixerInputElement::GetChannelLayoutTags(UInt32* tags)
{
    return DescriptionsTagOnly(tags);
}

UInt32 AUMultiChannelMixerInputElement::GetAudioChannelLayout(AudioChannelLayout* layout, bool& writable)
{
    return LayoutOut(mLayout, layout, writable);
}

OSStatus AUMultiChannelMixerInputElement::SetAudioChannelLayout(const AudioChannelLayout& layout)
{
    mLayout = &layout;
    OvAudioChannelLayout holder;
    // The matrix depends on both ends, so a new input layout means a new mapping against the
    // output's. The holder must live until ApplyLayouts returns, because the reference may point
    // into it.
    ApplyLayouts(mOwner.EffectiveOutputLayout(holder));
    return 0;
}

// ---- the output element

AUMultiChannelMixerOutputElement::AUMultiChannelMixerOutputElement(AUMultiChannelMixer& owner)
    : AUOutputElement(owner), mOwner(owner)
{
    SetParameter(kMCMParam_Gain, 0.0f, true);
    SetParameter(kMCMParam_Pan, 0.0f, true);
    SetParameter(kMCMParam_MonoOutput, 0.0f, true);
    // Factors of 1 mean no balance: the output starts unchanged until SetOutputBalance stores
    // others.
    mPanningScratch.assign(NumberChannels(), 1.0f);
    mBalanceGains.assign(NumberChannels(), 1.0f);
    DefaultLayoutFor(mLayout, NumberChannels());
    mSampleKind = AUSampleKind(GetStreamFormat());
}

void AUMultiChannelMixerOutputElement::AllocateMeters()
{
    AllocateMeterRecords(mMeters, NumberChannels(), GetStreamFormat().mSampleRate);
}

// The work that follows an output format change spans all inputs, so it is left to the unit.
// Nothing is done when the base refuses the format.
OSStatus AUMultiChannelMixerOutputElement::SetStreamFormat(const AudioStreamBasicDescription& format)
{
    const UInt32 oldChannels = NumberChannels();
    const OSStatus status = AUOutputElement::SetStreamFormat(format);
    if (status != 0)
        return status;
    mOwner.OutputFormatChanged(oldChannels, NumberChannels());
    return 0;
}

UInt32 AUMultiChannelMixerOutputElement::GetChannelLayoutTags(UInt32* tags)
{
    return DescriptionsTagOnly(tags);
}

UInt32 AUMultiChannelMixerOutputElement::GetAudioChannelLayout(AudioChannelLayout* layout, bool& writable)
{
    return LayoutOut(mLayout, layout, writable);
}

OSStatus AUMultiChannelMixerOutputElement::SetAudioChannelLayout(const AudioChannelLayout& layout)
{
    mLayout = &layout;
    OvAudioChannelLayout holder;
    // The effective layout is worked out once, after the new one is stored, and shared by all
    // inputs. An empty new layout can thus still turn into the mono or stereo default.
    const AudioChannelLayout& effective = mOwner.EffectiveOutputLayout(holder);
    const UInt32 n = mOwner.InputCount();
    for (UInt32 i = 0; i < n; ++i)
        if (AUMultiChannelMixerInputElement* input = mOwner.MixerInput(i))
            input->ApplyLayouts(effective);
    return 0;
}

// ---- the unit

RealtimeMessenger& AUMultiChannelMixer::Messenger()
{
    // Made by the first unit and kept for the life of the process.
    static RealtimeMessenger* sMessenger = new RealtimeMessenger();
    // C++ runs the initializer of a local static once, even if several threads construct units
    // together. All units share this one object.
    return *sMessenger;
}

AUMultiChannelMixer::AUMultiChannelMixer(AudioComponentInstance instance)
    : AUBase(instance, 8, 1), mStateAllocator(*this)
{
    // From here on the dynamic scope supplies the input elements in place of the base's own list.
    // The destructor takes the delegate out again before the members are destroyed.
    Inputs().SetDelegate(&mInputScope);
    MultiChannelMixerTexts();
    // The result is dropped on purpose: the call makes sure the shared messenger is built here and
    // not at some later first use.
    Messenger();
}

// Completes what the constructors cannot do. Elements of this class come from the CreateElement
// override, which a base constructor cannot reach, and the matrices need the output's channel
// count, so both wait until the base has finished its own PostConstructor.
void AUMultiChannelMixer::PostConstructor()
{
    AUBase::PostConstructor();
    const UInt32 n = InputCount();
    for (UInt32 i = 0; i < n; ++i)
        if (AUMultiChannelMixerInputElement* input = MixerInput(i))
            input->PrepareMatrices(true);
    Reset(kAudioUnitScope_Global, 0);
    // Room for 16 ramps is set aside now, so adding up to that many later needs no allocation.
    // Cleanup's clear() keeps the room.
    mActiveRamps.reserve(16);
}

AUMultiChannelMixer::~AUMultiChannelMixer()
{
    mStateAllocator.DeleteStates();
    // The exchange takes the whole list away from the unit in one step. Each record's successor is
    // read before the record is deleted.
    MCMRateRecord* record = mRateRecords.exchange(nullptr);
    while (record != nullptr) {
        MCMRateRecord* next = record->mNext;
        record->DeleteResamplers();
        delete record;
        record = next;
    }
    // The elements go with the dynamic scope, before the base's scopes.
    Inputs().SetDelegate(nullptr);
}

// Never gives back a missing element: it throws instead, so callers use the reference without a
// test. MixerInput, by contrast, may return null and its result needs checking.
AUMultiChannelMixerOutputElement& AUMultiChannelMixer::MixerOutput()
{
    AUElement* e = Outputs().GetElement(0);
    if (e == nullptr)
        AUThrow(kStatusInvalidElement);
    return static_cast<AUMultiChannelMixerOutputElement&>(*e);
}

AUMultiChannelMixerInputElement* AUMultiChannelMixer::MixerInput(UInt32 bus)
{
    return static_cast<AUMultiChannelMixerInputElement*>(Inputs().GetElement(bus));
}

AUElement* AUMultiChannelMixer::CreateElement(AudioUnitScope scope, AudioUnitElement index)
{
    if (scope == kAudioUnitScope_Input)
        return new AUMultiChannelMixerInputElement(*this, index);
    if (scope == kAudioUnitScope_Output)
        return new AUMultiChannelMixerOutputElement(*this);
    return AUBase::CreateElement(scope, index);
}

// Picks the layout that matrices and panning work with: the output's own if it has at least one
// channel, else the default for 1 or 2 channels, else the output's empty one. The default is built
// in the caller's holder, so the holder must outlive the returned reference. Panning and balance
// reject an empty result.
const AudioChannelLayout& AUMultiChannelMixer::EffectiveOutputLayout(OvAudioChannelLayout& holder)
{
    AUMultiChannelMixerOutputElement& output = MixerOutput();
    if (OvAudioChannelLayout::NumberChannels(output.mLayout.Layout()) >= 1)
        return output.mLayout.Layout();
    const UInt32 channels = output.NumberChannels();
    if (channels == 1 || channels == 2) {
        DefaultLayoutFor(holder, channels);
        return holder.Layout();
    }
    return output.mLayout.Layout();
}

// An input's format may change while running, because its SetStreamFormat keeps the render off
// that input. The output's format affects the whole mix and is fixed until the unit is
// uninitialized.
bool AUMultiChannelMixer::StreamFormatWritable(AudioUnitScope scope, AudioUnitElement)
{
    if (scope == kAudioUnitScope_Input)
        return true;
    return scope == kAudioUnitScope_Output && !IsInitialized();
}

UInt32 AUMultiChannelMixer::SupportedNumChannels(const AUChannelInfo** outTable)
{
    return AUSingleChannelInfo(outTable, -2);
}

bool AUMultiChannelMixer::ValidFormat(AudioUnitScope scope, AudioUnitElement, const AudioStreamBasicDescription& f)
{
    // An initialized mixer takes no input rate it cannot convert to its
    // output's (Initialize refuses the same).
    return IsMixerFloatFormat(f) &&
           (scope != kAudioUnitScope_Input || !IsInitialized() ||
            MCMRatesCanMix(GetMaxFramesPerSlice(), f.mSampleRate, MixerOutput().GetStreamFormat().mSampleRate));
}

// Does nothing before initialization, since Initialize builds the state itself from whatever is
// set by then.
void AUMultiChannelMixer::RebuildStateIfInitialized()
{
    if (IsInitialized())
        mStateAllocator.BuildState();
}

// Brings the whole unit in line with a new output format. The order matters: the matrices are
// sized first, then filled from the new layout, and the pans come last because they modify what
// the layout step wrote.
void AUMultiChannelMixer::OutputFormatChanged(UInt32 oldChannels, UInt32 newChannels)
{
    AUMultiChannelMixerOutputElement& output = MixerOutput();
    const bool changed = oldChannels != newChannels;
    if (changed || output.mMeters.empty())
        output.AllocateMeters();
    if (changed) {
        // Channels that are added start at a factor of 1; the values of those already there stay
        // until the balance is computed again below.
        output.mPanningScratch.resize(newChannels, 1.0f);
        output.mBalanceGains.resize(newChannels, 1.0f);
        const UInt32 n = InputCount();
        for (UInt32 i = 0; i < n; ++i)
            if (AUMultiChannelMixerInputElement* input = MixerInput(i))
                input->PrepareMatrices(true);
    }
    output.mSampleKind = AUSampleKind(output.GetStreamFormat());
    RebuildStateIfInitialized();
    OvAudioChannelLayout layout;
    DefaultLayoutFor(layout, newChannels);
    output.SetAudioChannelLayout(layout.Layout());
    if (changed) {
        const UInt32 n = InputCount();
        for (UInt32 i = 0; i < n; ++i) {
            AUMultiChannelMixerInputElement* input = MixerInput(i);
            if (input == nullptr)
                continue;
            // The layout step has just rewritten the matrices without pan, so the stored pans are
            // applied again through SetParameter. A pan of 0 is skipped and the input keeps the
            // layout's mapping as it is.
            const Float32 pan = input->GetParameter(kMCMParam_Pan);
            if (pan != 0.0f)
                SetParameter(kMCMParam_Pan, kAudioUnitScope_Input, i, pan, 0);
        }
        // The balance has one factor per output channel and so has to be worked out anew;
        // mOutputPan keeps the value the client gave for this.
        SetOutputBalance(output.mOutputPan);
    }
}

// ---- lifecycle

OSStatus AUMultiChannelMixer::Initialize()
{
    AUMultiChannelMixerOutputElement& output = MixerOutput();
    const Float64 outRate = output.GetStreamFormat().mSampleRate;
    // Written as a negated comparison so that NaN is refused along with 0 and negative rates.
    if (!(outRate > 0.0)) {
        if (LogLevelEnabled(kLogLevelError, 0))
            LogFormatted(kLogLevelError, 0, 0, __FILE__, __LINE__, "AUMultiChannelMixer::CheckCanInitialize",
                         "output sample rate is %.f", outRate);
        return -10875;
    }
    const UInt32 n = InputCount();
    for (UInt32 i = 0; i < n; ++i) {
        AUMultiChannelMixerInputElement* input = MixerInput(i);
        // A missing input counts as rate 0 and fails the test below, which is what lets the later
        // loops use MixerInput(i) without a null check.
        const Float64 rate = input != nullptr ? input->GetStreamFormat().mSampleRate : 0.0;
        if (!(rate > 0.0)) {
            if (LogLevelEnabled(kLogLevelError, 0))
                LogFormatted(kLogLevelError, 0, 0, __FILE__, __LINE__, "AUMultiChannelMixer::CheckCanInitialize",
                             "input bus %d sample rate is %.f", int(i), rate);
            return -10875;
        }
        if (!MCMRatesCanMix(GetMaxFramesPerSlice(), rate, outRate)) {
            if (LogLevelEnabled(kLogLevelError, 0))
                LogFormatted(kLogLevelError, 0, 0, __FILE__, __LINE__, "AUMultiChannelMixer::CheckCanInitialize",
                             "input bus %d sample rate %.f is too far above the output's %.f", int(i), rate, outRate);
            return kAudioUnitErr_FormatNotSupported;
        }
    }
    for (UInt32 i = 0; i < n; ++i)
        MixerInput(i)->PrepareForInitialize();
    mMixFormat = MixFloatFormat(outRate, output.NumberChannels());
    if (OutputMetering() && output.mMeters.size() != output.NumberChannels())
        output.AllocateMeters();
    for (LevelMeter& m : output.mMeters)
        m.Reset();
    // Cleanup closes this gate, so a unit that is initialized again has to open it for renders to
    // get in.
    mRenderGate.Open();
    mStateAllocator.BuildState();
    FindOrMakeRateRecord(outRate);
    // Records outlast Cleanup but their resamplers do not, so those left from an earlier run are
    // prepared again as well.
    for (MCMRateRecord* r = RateRecords(); r != nullptr; r = r->mNext)
        PrepareRateRecord(*r);
    // Meters are not reallocated when only the rate changes: an output going from 44100 to 48000
    // with 2 channels keeps its records. Setting the rate here brings them up to date, for inputs
    // also to the output's rate.
    for (UInt32 i = 0; i < n; ++i)
        for (LevelMeter& m : MixerInput(i)->mMeters)
            m.SetSampleRate(outRate);
    for (LevelMeter& m : output.mMeters)
        m.SetSampleRate(outRate);
    return 0;
}

void AUMultiChannelMixer::Cleanup()
{
    // Calling this during a render is logged but not refused; the gate below then waits for that
    // render to leave.
    if (mRendering.load(std::memory_order_acquire) && LogLevelEnabled(kLogLevelError, 0))
        LogFormatted(kLogLevelError, 0, 0, __FILE__, __LINE__, "AUMultiChannelMixer::Cleanup",
                     "*** AUMultiChannelMixer::Cleanup() -- ERROR, attempting to cleanup while rendering");
    // Turn new renders away and wait for the one inside: it uses the states
    // and resamplers freed below.
    mRenderGate.Close();
    mInputScope.ReleaseRetiredTables();
    mStateAllocator.DeleteStates();
    mActiveRamps.clear();
    // Only the resamplers are freed. The records stay in the list for the next Initialize and are
    // deleted by the destructor.
    for (MCMRateRecord* r = RateRecords(); r != nullptr; r = r->mNext)
        r->DeleteResamplers();
}

// On the input scope one input is reset, on the global scope all inputs, the output meters and the
// base; other scopes succeed without doing anything. Forcing the gains puts them straight at their
// set values and lets client calls write them again until the next render.
OSStatus AUMultiChannelMixer::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    if (scope == kAudioUnitScope_Input) {
        AUMultiChannelMixerInputElement* input = MixerInput(element);
        if (input == nullptr)
            return kStatusInvalidElement;
        input->ResetMeters();
        input->RefreshGains(true);
        return 0;
    }
    if (scope != kAudioUnitScope_Global)
        return 0;
    const UInt32 n = InputCount();
    for (UInt32 i = 0; i < n; ++i)
        if (AUMultiChannelMixerInputElement* input = MixerInput(i)) {
            input->ResetMeters();
            input->RefreshGains(true);
        }
    for (LevelMeter& m : MixerOutput().mMeters)
        m.Reset();
    return AUBase::Reset(scope, element);
}

OSStatus AUMultiChannelMixer::SetElementCount(AudioUnitScope scope, UInt32 count)
{
    if (scope != kAudioUnitScope_Input)
        return AUBase::SetElementCount(scope, count);
    const UInt32 old = InputCount();
    // When an uninitialized unit shrinks, the inputs about to go lose their callback first: going
    // from 8 to 5 clears inputs 5, 6 and 7. This must come before the count changes, while
    // MixerInput can still find them.
    if (!IsInitialized() && count < old)
        for (UInt32 i = count; i < old; ++i)
            if (AUMultiChannelMixerInputElement* input = MixerInput(i))
                input->SetInputCallback(nullptr, nullptr);
    mInputScope.SetNumberOfElements(count);
    RebuildStateIfInitialized();
    return 0;
}


// Exchanges the source of an input while its render is held off. Meters and gains start afresh, so
// the new source does not carry on from the levels of the old one.
OSStatus AUMultiChannelMixer::SetConnection(const AudioUnitConnection& connection)
{
    AUMultiChannelMixerInputElement* input = MixerInput(connection.destInputNumber);
    if (input == nullptr)
        return kStatusInvalidElement;
    OSStatus status;
    {
        NonRealtimeHold hold(*input);
        input->ResetMeters();
        input->RefreshGains(true);
        status = AUBase::SetConnection(connection);
    }
    // The braces have ended the hold by now. The states are rebuilt whether or not the base
    // accepted the connection, and its status is passed on.
    RebuildStateIfInitialized();
    return status;
}

// Follows the same steps as SetConnection, with a callback as the source: hold, restart meters and
// gains, change, release, rebuild.
OSStatus AUMultiChannelMixer::SetInputCallback(AudioUnitPropertyID id, AudioUnitElement element,
                                               AURenderCallback proc, void* userData)
{
    AUMultiChannelMixerInputElement* input = MixerInput(element);
    if (input == nullptr)
        return kStatusInvalidElement;
    OSStatus status;
    {
        NonRealtimeHold hold(*input);
        input->ResetMeters();
        input->RefreshGains(true);
        status = AUBase::SetInputCallback(id, element, proc, userData);
    }
    RebuildStateIfInitialized();
    return status;
}

void AUMultiChannelMixer::SetMaxFramesPerSlice(UInt32 frames)
{
    // Compared before the base stores the new value, since afterwards the two would be equal. An
    // unchanged size spares a rebuild.
    const bool changed = frames != GetMaxFramesPerSlice();
    AUBase::SetMaxFramesPerSlice(frames);
    if (changed)
        RebuildStateIfInitialized();
}

PlTypeRef AUMultiChannelMixer::CopyIconLocation()
{
    // The components bundle that carries the icon is not found here.
    return nullptr;
}

// ---- parameters

OSStatus AUMultiChannelMixer::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                                               AudioUnitParameterInfo& info)
{
    const AUMultiChannelMixerTexts& texts = MultiChannelMixerTexts();
    // Clearing the record also sets the default value to 0, so the branches below write it only
    // where it differs.
    std::memset(&info, 0, sizeof(info));
    constexpr UInt32 kWritable = 1u << 31, kReadable = 1u << 30, kHasName = 1u << 27, kCanRamp = 1u << 25;
    const bool input = scope == kAudioUnitScope_Input, output = scope == kAudioUnitScope_Output;
    PlStringRef name = nullptr;
    info.minValue = 0.0f;
    info.maxValue = 1.0f;
    if (id == kMCMParam_Gain && (input || output)) {
        name = texts.mGain;
        info.unit = 14;
        info.flags = kWritable | kReadable | kHasName | kCanRamp;
    } else if (id == kMCMParam_Enable && input) {
        name = texts.mEnable;
        info.unit = 2;
        info.defaultValue = 1.0f;
        info.flags = kWritable | kReadable | kHasName;
    } else if (id == kMCMParam_Pan && (input || output)) {
        name = texts.mPan;
        info.unit = 18;
        info.flags = kWritable | kReadable | kHasName;
    } else if (id == kMCMParam_MonoOutput) {
        name = texts.mMonoOutput;
        info.unit = 2;
        info.flags = kWritable | kReadable | kHasName;
    } else if (id >= 1000 && id < 5000) {
        // Meter ids are a kind times 1000 plus a channel, so 3001 is kind 3, channel 1. The range
        // test leaves kinds 1 to 4: the first two exist on inputs only, the third on inputs and
        // the output, and the fourth is accepted on any scope.
        const UInt32 kind = id / 1000;
        if (!((kind <= 2 && input) || (kind == 3 && (input || output)) || kind == 4))
            return kStatusInvalidParameter;
        name = texts.mMeteringValue;
        info.unit = 13;
        info.minValue = -120.0f;
        info.maxValue = 15.0f;
        info.defaultValue = -120.0f;
        info.flags = kReadable | kHasName;
    } else {
        return kStatusInvalidParameter;
    }
    info.cfNameString = name;
    if (name != nullptr)
        PlStringGetCString(name, info.name, 64 > sizeof(info.name) ? sizeof(info.name) : 64, kPlStringEncodingUTF8);
    return 0;
}

OSStatus AUMultiChannelMixer::GetMeter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                       Float32& value)
{
    // Splits the id into channel and kind: 2003 becomes channel 3 of kind 2000.
    const UInt32 channel = id % 1000;
    const UInt32 kind = id - channel;
    if (scope == kAudioUnitScope_Input) {
        AUMultiChannelMixerInputElement* input = MixerInput(element);
        if (input == nullptr)
            return kStatusInvalidElement;
        if (kind != 1000 && kind != 2000 && kind != 3000 && kind != 4000)
            return AUBase::GetParameter(kind, scope, element, value);
        // With metering off the caller gets both an error and a value of -160, which lies below
        // the -120 floor of real readings and so can be told from silence.
        if (!InputMetering()) {
            value = -160.0f;
            return -10850;
        }
        // Both limits are tested because the meter list is allocated separately and can be empty
        // or of another length than the format's channel count.
        if (channel >= input->NumberChannels() || channel >= input->mMeters.size())
            return kStatusInvalidParameter;
        // Before initialization nothing has been measured, so the same -160 is returned, but as a
        // success.
        if (!IsInitialized()) {
            value = -160.0f;
            return 0;
        }
        const LevelMeter& m = input->mMeters[channel];
        // Kinds 3000 and 4000 are readings after the gain, computed here and not metered: an
        // average of 0.2 with a played gain of 0.5 gives 0.1, or -20 dB. Only the input's own gain
        // parameter takes part, not the output's.
        const Float64 gain = MCMPlayedGainParameter(input->GetParameter(kMCMParam_Gain));
        switch (kind) {
        case 1000: value = Decibels(m.mAverage, true); break;
        case 2000: value = Decibels(m.mHeldPeak, true); break;
        case 3000: value = Decibels(gain * m.mAverage, false); break;
        default: value = Decibels(gain * m.mHeldPeak, false); break;
        }
        return 0;
    }
    AUMultiChannelMixerOutputElement& output = MixerOutput();
    if (element != 0)
        return kStatusInvalidElement;
    if (kind != 3000 && kind != 4000)
        return AUBase::GetParameter(kind, scope, element, value);
    if (!OutputMetering()) {
        value = -160.0f;
        return -10850;
    }
    if (channel >= output.NumberChannels() || channel >= output.mMeters.size())
        return kStatusInvalidParameter;
    const LevelMeter& m = output.mMeters[channel];
    // The output has no readings from before a gain; 3000 is the average and 4000 the held peak,
    // both taken from the meter as they are.
    value = Decibels(kind == 3000 ? m.mAverage : m.mHeldPeak, true);
    return 0;
}

OSStatus AUMultiChannelMixer::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                           Float32& value)
{
    // Succeeds without writing value, so the caller's variable keeps what it held.
    if (scope == kAudioUnitScope_Global)
        return 0;
    if ((scope == kAudioUnitScope_Input || scope == kAudioUnitScope_Output) && id >= 1000 && id < 5000)
        return GetMeter(id, scope, element, value);
    return AUBase::GetParameter(id, scope, element, value);
}

// The base stores the value first and so can refuse it; what follows only carries its effect into
// matrices and gains. A pan on either side needs new factors, while an input's gain or enable just
// needs its played gains worked out again.
OSStatus AUMultiChannelMixer::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                           Float32 value, UInt32 bufferOffset)
{
    const OSStatus status = AUBase::SetParameter(id, scope, element, value, bufferOffset);
    if (status != 0)
        return status;
    if (scope == kAudioUnitScope_Output && id == kMCMParam_Pan)
        return SetOutputBalance(value);
    if (scope != kAudioUnitScope_Input)
        return 0;
    AUMultiChannelMixerInputElement* input = MixerInput(element);
    if (input == nullptr)
        return kStatusInvalidElement;
    if (id == kMCMParam_Pan)
        return SetInputPan(*input, value);
    // The flag is raised before the refresh. If the refresh can write the gains itself it lowers
    // the flag again; if the render already uses them, the flag stays up as the sign of a pending
    // change.
    if (id == kMCMParam_Gain || id == kMCMParam_Enable)
        input->mGainsChanged.store(1, std::memory_order_release);
    input->RefreshGainsFromClient();
    return 0;
}

// Turns a pan into the input's target matrix. A mono input gets its row replaced by the panning
// gains; a stereo input has its unpanned matrix scaled per output channel. Failed requests return
// before the target is touched.
OSStatus AUMultiChannelMixer::SetInputPan(AUMultiChannelMixerInputElement& input, Float32 pan)
{
    pan = MCMPlayablePan(pan);
    AUMultiChannelMixerOutputElement& output = MixerOutput();
    const UInt32 outCh = output.NumberChannels();
    const UInt32 inCh = input.NumberChannels();
    // With a single output channel there is nothing to pan between, and inputs with more than two
    // channels are not panned. The parameter stays stored and the call succeeds.
    if (outCh <= 1 || (inCh != 1 && inCh != 2)) {
        input.RefreshGainsFromClient();
        return 0;
    }
    OvAudioChannelLayout holder;
    const AudioChannelLayout& layout = EffectiveOutputLayout(holder);
    if (OvAudioChannelLayout::NumberChannels(layout) < 1)
        return kStatusParamError;
    // The loops below write inCh * outCh entries, so a matrix not yet sized for these channel
    // counts is refused.
    if (input.mTarget.size() != size_t(inCh) * outCh)
        return kStatusUninitialized;
    output.mPanningScratch.resize(outCh, 1.0f);
    UInt32 size = outCh * 4;
    if (inCh == 1) {
        // The pan scales the first coordinate by 30, so -1 gives -30 and 0.5 gives 15; the other
        // two stay fixed.
        PanningRequest request{4, 2, {pan * 30.0f, 0.0f, 1.0f}, 1.0f, &layout};
        const OSStatus status = AudioFormatGetProperty(kAudioFormatProperty_PanningMatrix, sizeof(request), &request,
                                                       &size, output.mPanningScratch.data());
        if (status != 0)
            return status;
        std::copy(output.mPanningScratch.begin(), output.mPanningScratch.begin() + outCh, input.mTarget.begin());
    } else {
        // The format services answer balance and fade as 'balf'.
        BalanceRequest request{pan, 0.0f, 0, &layout};
        const OSStatus status = AudioFormatGetProperty(kAudioFormatProperty_BalanceFade, sizeof(request), &request,
                                                       &size, output.mPanningScratch.data());
        if (status != 0)
            return status;
        // Scaling starts from mUnpanned, not from the present target, so repeated pans do not pile
        // up. With an unpanned {1, 0, 0, 1} and factors {1, 0.4} the target becomes {1, 0, 0,
        // 0.4}, and factors of {1, 1} bring the original back.
        for (UInt32 r = 0; r < 2; ++r)
            for (UInt32 j = 0; j < outCh; ++j)
                input.mTarget[r * outCh + j] = input.mUnpanned[r * outCh + j] * output.mPanningScratch[j];
    }
    input.mGainsChanged.store(1, std::memory_order_release);
    input.RefreshGainsFromClient();
    return 0;
}

OSStatus AUMultiChannelMixer::SetOutputBalance(Float32 pan)
{
    AUMultiChannelMixerOutputElement& output = MixerOutput();
    // The value is kept as given, before it is limited and before anything can fail, so
    // OutputFormatChanged can apply it again to a new layout.
    output.mOutputPan = pan;
    pan = MCMPlayablePan(pan);
    OvAudioChannelLayout holder;
    const AudioChannelLayout& layout = EffectiveOutputLayout(holder);
    if (OvAudioChannelLayout::NumberChannels(layout) < 1)
        return kStatusParamError;
    const UInt32 outCh = output.NumberChannels();
    // The factors are fetched into a local list, so a failed request leaves those in use
    // unchanged.
    std::vector<Float32> gains(outCh, 1.0f);
    BalanceRequest request{pan, 0.0f, 0, &layout};
    UInt32 size = outCh * 4;
    const OSStatus status =
        AudioFormatGetProperty(kAudioFormatProperty_BalanceFade, sizeof(request), &request, &size, gains.data());
    if (status != 0)
        return status;
    // Same length as before: the render reads these in place.
    output.mBalanceGains.resize(outCh, 1.0f);
    std::copy(gains.begin(), gains.end(), output.mBalanceGains.begin());
    return 0;
}

// Queues gain events on inputs and the output, both immediate and ramped, for later. Other
// parameters take effect at once through SetParameter if the event is immediate; ramps on them are
// passed over without an error. This agrees with GetParameterInfo, which marks only gain as able
// to ramp.
OSStatus AUMultiChannelMixer::ScheduleParameter(const AudioUnitParameterEvent* events, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i) {
        const AudioUnitParameterEvent& e = events[i];
        if ((e.scope == kAudioUnitScope_Input || e.scope == kAudioUnitScope_Output) && e.parameter == kMCMParam_Gain)
            ScheduledEvents().push_back(e);
        else if (e.eventType == kParameterEvent_Immediate)
            SetParameter(e.parameter, e.scope, e.element, e.eventValues.immediate.value,
                         e.eventValues.immediate.bufferOffset);
    }
    return 0;
}

// ---- properties

OSStatus AUMultiChannelMixer::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                              UInt32& size, bool& writable)
{
    switch (id) {
    case kAudioUnitProperty_RenderQuality:
        if (scope != kAudioUnitScope_Global)
            return kStatusInvalidScope;
        size = 4;
        writable = true;
        return 0;
    case kMCMProperty_DeClickStart:
    case kMCMProperty_MeteringMode:
        size = 4;
        writable = true;
        return 0;
    case kMCMProperty_MatrixLevels: {
        if (scope != kAudioUnitScope_Input)
            return kStatusInvalidScope;
        AUMultiChannelMixerInputElement* input = MixerInput(element);
        if (input == nullptr)
            return kStatusInvalidElement;
        // One 4-byte float per pair of input and output channel: stereo into stereo takes 16
        // bytes. SetProperty accepts this size and no other.
        size = input->NumberChannels() * MixerOutput().NumberChannels() * 4;
        writable = true;
        return 0;
    }
    default:
        return AUBase::GetPropertyInfo(id, scope, element, size, writable);
    }
}

OSStatus AUMultiChannelMixer::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                          void* data)
{
    UInt32 value = 0;
    switch (id) {
    case kAudioUnitProperty_RenderQuality:
        if (scope != kAudioUnitScope_Global)
            return kStatusInvalidScope;
        value = mRenderQuality;
        break;
    case kMCMProperty_DeClickStart:
        value = mDeClickStart != 0 ? 1 : 0;
        break;
    case kMCMProperty_MeteringMode:
        // When this scope has no mode to read, the call succeeds and leaves data unwritten.
        if (!MeteringModeRead(scope, InputMetering(), OutputMetering(), value))
            return 0;
        break;
    case kMCMProperty_MatrixLevels: {
        if (scope != kAudioUnitScope_Input)
            return kStatusInvalidScope;
        AUMultiChannelMixerInputElement* input = MixerInput(element);
        if (input == nullptr)
            return kStatusInvalidElement;
        // A matrix that was never sized is built on demand, so a client can read the levels before
        // initialization. The copy that follows writes as many bytes as GetPropertyInfo reports,
        // so the caller's buffer must hold them.
        if (input->mTarget.empty())
            input->PrepareMatrices(true);
        // These are the target values, with pan included but without the input and output gains.
        std::memcpy(data, input->mTarget.data(), input->mTarget.size() * 4);
        return 0;
    }
    default:
        return AUBase::GetProperty(id, scope, element, data);
    }
    std::memcpy(data, &value, 4);
    return 0;
}

OSStatus AUMultiChannelMixer::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                          const void* data, UInt32 size)
{
    if (data == nullptr)
        return kStatusParamError;
    UInt32 value = 0;
    // Data shorter than 4 bytes leaves value at 0; the cases that use it check the size again and
    // refuse.
    if (size >= 4)
        std::memcpy(&value, data, 4);
    switch (id) {
    case kAudioUnitProperty_RenderQuality:
        if (scope != kAudioUnitScope_Global)
            return kStatusInvalidScope;
        if (size < 4)
            return kStatusParamError;
        mRenderQuality = value;
        return 0;
    case kMCMProperty_DeClickStart:
        if (size < 4)
            return kStatusParamError;
        mDeClickStart = value != 0 ? 1 : 0;
        return 0;
    case kMCMProperty_MeteringMode: {
        if (size < 4)
            return kStatusParamError;
        // Works on copies of both switches, so the scope decides which one changes and the other
        // is stored back as it was.
        bool in = InputMetering(), out = OutputMetering();
        MeteringModeWrite(scope, value != 0, in, out);
        // The meters must exist before the switches below are published: once a render sees
        // metering on, it may go to the records. Lists that already have records are kept, with
        // their levels.
        if (in) {
            const UInt32 n = InputCount();
            for (UInt32 i = 0; i < n; ++i)
                if (AUMultiChannelMixerInputElement* input = MixerInput(i))
                    if (input->mMeters.empty())
                        input->AllocateMeters();
        }
        if (out && MixerOutput().mMeters.empty())
            MixerOutput().AllocateMeters();
        std::atomic_thread_fence(std::memory_order_seq_cst);
        mInputMetering.store(in ? 1 : 0, std::memory_order_release);
        mOutputMetering.store(out ? 1 : 0, std::memory_order_release);
        return 0;
    }
    case kMCMProperty_MatrixLevels: {
        if (scope != kAudioUnitScope_Input)
            return kStatusInvalidScope;
        AUMultiChannelMixerInputElement* input = MixerInput(element);
        if (input == nullptr)
            return kStatusInvalidElement;
        const UInt32 entries = input->NumberChannels() * MixerOutput().NumberChannels();
        if (size != entries * 4)
            return kStatusInvalidPropertyValue;
        if (input->mTarget.size() != entries)
            input->PrepareMatrices(true);
        // The client's matrix also becomes the unpanned base, so a later pan on a stereo input
        // scales these levels and not the ones from the layouts. For a mono input a later pan
        // replaces them.
        std::memcpy(input->mTarget.data(), data, size);
        input->mUnpanned = input->mTarget;
        input->RefreshGainsFromClient();
        return 0;
    }
    default:
        return AUBase::SetProperty(id, scope, element, data, size);
    }
}

// ---- registration and the legacy entry

AudioComponentPlugInInterface* AUMultiChannelMixerFactory(const AudioComponentDescription*)
{
    return AUMakeFactory<AUMultiChannelMixer>(AUMethodLookup);
}

OSStatus AUMultiChannelMixerEntry(void* params, void* storage)
{
    // The older calling convention packs its arguments in a parameter block. The lambda hands the
    // block to the selector dispatch for this unit, whereas units made by the factory are reached
    // through AUMethodLookup.
    return AULegacyEntry<AUMultiChannelMixer>(params, storage,
                                              [](const LegacyParamBlock* block, AUMultiChannelMixer* unit) {
                                                  return DispatchAudioUnitSelector(block, unit);
                                              });
}
