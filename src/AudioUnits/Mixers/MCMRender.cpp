// The multichannel mixer's render side: pulls every input, mixes it through
// its matrix with ramped gains, converts rate groups through resamplers,
// applies scheduled gain events at their offsets and meters the levels. It
// takes no locks and allocates nothing: its buffers and flags come from the
// state.
#include "AudioUnits/Mixers/AUMultiChannelMixer.h"

#include "DspLib/DspLib.h"
#include "OvServices/SampleRateConversion/Resampler2.h"
#include "Utility/OvLogging.h"
#include "Utility/OvSaturate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using State = MCM3DynamicStateAllocator::State;

// What one mixing stage reads and updates. Render builds one for the output, MixAll builds one
// more for each rate group, and MixStage works the same way on either.
struct MixContext {
    // Bit 0 marks the output stage. With neither bit 0 nor bit 1 set, the search for a single
    // input is skipped. Render passes 3; a rate group passes 2 while no output channel is touched
    // and 0 after that.
    UInt32 mStageFlags;
    // Its mInverse caps the gain change per frame in MixBufferList, and its mFramesPer25ms sizes
    // the pieces in SubSlices.
    MCMRateRecord* mRate;
    const AudioStreamBasicDescription* mFormat;
    // Borrowed from the state's input list. MixAll moves it past the rate-converted entries before
    // the output stage runs.
    const MCMInputEntry* mInputs;
    SInt32 mCount;
    UInt32 mOutCh;
    UInt32 mActionFlags;
    // PassThrough may point this at an input's own buffers, so read it again after the inputs have
    // been rendered.
    AudioBufferList* mDestination;
    // One byte per output channel. While it is 0 the channel's memory holds nothing valid, so the
    // first writer must store its samples and later ones add to them.
    UInt8* mTouched;
    // The bus whose buffers can serve as the stage's destination, or -1 when the inputs have to be
    // mixed into separate memory.
    SInt32 mSingle;
};

// A buffer list over pool memory: one buffer of n channels, or n buffers of
// one channel each starting on 16-byte boundaries.
AudioBufferList& GetBufferList(MCMPool& pool, UInt32 n, bool interleaved, UInt32 bytesPerFrame, UInt32 frames)
{
    // Bytes in one buffer: all channels together when interleaved, one channel otherwise.
    const UInt32 s = bytesPerFrame * frames;
    AudioBufferList* list = pool.mList;
    if (list == nullptr)
        AUThrow(-1);
    if (interleaved) {
        if (pool.mBuffers < 1 || s > pool.mBytes)
            AUThrow(-1);
        list->mNumberBuffers = 1;
        list->mBuffers[0] = {n, s, pool.mMemory};
        return *list;
    }
    // Rounds up to the next multiple of 16: 101 frames of 4 bytes are 404 bytes, so the buffers
    // start 416 bytes apart.
    const UInt32 stride = (s + 15u) & ~15u;
    // The last buffer needs just its own bytes, not a whole stride: two buffers of 404 bytes fit
    // in 416 + 404 = 820. The product is taken in 64 bits so that it cannot wrap before the
    // comparison.
    if (n > pool.mBuffers || (n > 0 && UInt64(stride) * (n - 1) + s > pool.mBytes))
        AUThrow(-1);
    list->mNumberBuffers = n;
    for (UInt32 i = 0; i < n; ++i)
        list->mBuffers[i] = {1, s, pool.mMemory + size_t(stride) * i};
    // The header belongs to the pool, so the next call on the same pool overwrites both this list
    // and the samples behind it.
    return *list;
}

// A view of a list from a frame offset on.
AudioBufferList& OffsetView(MCMPool& view, const AudioBufferList& list, UInt32 offsetBytes)
{
    // The view needs a header with room for the list's buffers; the samples stay where they are
    // and are shared with the list.
    if (view.mList == nullptr || list.mNumberBuffers > view.mBuffers)
        AUThrow(-1);
    view.mList->mNumberBuffers = list.mNumberBuffers;
    for (UInt32 i = 0; i < list.mNumberBuffers; ++i) {
        const AudioBuffer& b = list.mBuffers[i];
        // A buffer shorter than the offset gets size 0 instead of a wrapped, huge unsigned size.
        view.mList->mBuffers[i] = {b.mNumberChannels, b.mDataByteSize > offsetBytes ? b.mDataByteSize - offsetBytes : 0,
                                   static_cast<UInt8*>(b.mData) + offsetBytes};
    }
    return *view.mList;
}

bool AnyTouched(const UInt8* touched, UInt32 n)
{
    for (UInt32 i = 0; i < n; ++i)
        if (touched[i])
            return true;
    return false;
}

// One channel at a constant gain.
void MixChannel(UInt32 frames, const Float32* source, UInt32 sourceStride, Float32* destination,
                UInt32 destinationStride, Float32 g, UInt8& touched, bool clear)
{
    // A gain below 1e-5 (-100 dB) adds nothing. Normally the channel is left untouched and
    // MixStage zeroes it at the end. With clear set, the caller is mixing a piece of the slice,
    // and a later piece may touch the channel and so prevent that final clearing; the piece
    // therefore zeroes its own frames.
    if (std::fabs(g) < 1e-5f) {
        if (clear && !touched) {
            for (UInt32 f = 0; f < frames; ++f)
                destination[f * destinationStride] = 0.0f;
            touched = 1;
        }
        return;
    }
    // Near unity the samples are added or copied without a multiplication.
    if (std::fabs(g - 1.0f) < 1e-5f) {
        if (touched) {
            for (UInt32 f = 0; f < frames; ++f)
                destination[f * destinationStride] += source[f * sourceStride];
        } else {
            // Source and destination are the same memory when PassThrough made the input's list
            // the destination. Then the samples are already in place and just the flag has to be
            // set.
            if (destination != source)
                for (UInt32 f = 0; f < frames; ++f)
                    destination[f * destinationStride] = source[f * sourceStride];
            touched = 1;
        }
        return;
    }
    if (touched) {
        for (UInt32 f = 0; f < frames; ++f)
            destination[f * destinationStride] += g * source[f * sourceStride];
    } else {
        for (UInt32 f = 0; f < frames; ++f)
            destination[f * destinationStride] = g * source[f * sourceStride];
        touched = 1;
    }
}

} // namespace

// Does the mixing for one call of Render and owns nothing. MixAll runs MixStage for each rate
// group and then for the direct inputs; MixStage calls RenderInput per bus, which reaches
// MixBufferList either directly or in pieces through SliceAtEvents and SubSlices.
class MCMRenderCore {
public:
    MCMRenderCore(AUMultiChannelMixer& unit, State& state) : mUnit(unit), mState(state) {}

    // True when the slice is silent, which Render turns into the silence flag.
    bool MixAll(MixContext& context, const AudioTimeStamp& timeStamp, UInt32 frames);
    bool MixStage(MixContext& context, const AudioTimeStamp& timeStamp, UInt32 frames);
    OSStatus RenderInput(MixContext& context, UInt32 bus, const AudioTimeStamp& timeStamp, UInt32 frames);
    // The offset is in frames. A null element means a list that is already mixed: channel i goes
    // to output i and the stored ramps are left out.
    OSStatus MixBufferList(MixContext& context, AUMultiChannelMixerInputElement* element,
                           const AudioStreamBasicDescription& format, const AudioBufferList& input, UInt32 frames,
                           Float32 gain, Float32 outputGain, UInt32 offset, bool clear);

private:
    // A gain event of the input being rendered: stored as SetParameter
    // stores it, with the refresh done here on the render thread.
    void ApplyInputEvent(AUMultiChannelMixerInputElement& input, const AudioUnitParameterEvent& e, Float32 value,
                         UInt32 offset)
    {
        // The qualified call goes straight to the base class and so bypasses the mixer's own
        // SetParameter override.
        static_cast<AUBase&>(mUnit).AUBase::SetParameter(e.parameter, e.scope, e.element, value, offset);
        // RenderInput and SubSlices compare current gains with their targets just while this flag
        // is set, so it must be up before the next piece is cut.
        input.mGainsChanged.store(1, std::memory_order_release);
        input.RefreshGains(false);
    }
    void SingleInputAnalysis(MixContext& context);
    void SingleInputScan(MixContext& context);
    void PassThrough(MixContext& context, UInt32 bus, AudioBufferList& list);
    bool IsCandidate(AUMultiChannelMixerInputElement& input, UInt32 outCh);
    OSStatus SliceAtEvents(MixContext& context, UInt32 bus, AUMultiChannelMixerInputElement& input,
                           const AudioStreamBasicDescription& format, AudioBufferList& list, UInt32 frames, Float32 go);
    OSStatus SubSlices(MixContext& context, AUMultiChannelMixerInputElement& input,
                       const AudioStreamBasicDescription& format, AudioBufferList& list, UInt32 frames, UInt32& p,
                       UInt32 t, Float32& go, const UInt8* saved);

    AUMultiChannelMixer& mUnit;
    State& mState;
};

// An input's buffers can stand in for the stage's destination if they have the same shape: equal
// channel count, sample kind 1 and one buffer per channel. A mono input passes either way, since
// one interleaved channel has the same layout.
bool MCMRenderCore::IsCandidate(AUMultiChannelMixerInputElement& input, UInt32 outCh)
{
    const AudioStreamBasicDescription& f = input.GetStreamFormat();
    return f.mChannelsPerFrame == outCh && input.mSampleKind == 1 &&
           (f.mChannelsPerFrame == 1 || (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0);
}

void MCMRenderCore::SingleInputAnalysis(MixContext& context)
{
    // Set first, so that each early return here and in the scan means that there is no single
    // input.
    context.mSingle = -1;
    if ((context.mStageFlags & 3) == 0)
        return;
    // The scan reads every input's gains, matrices and format: count the
    // render into each input, and leave the shortcut out for this slice
    // while a control thread is changing one of them.
    bool quiet = true;
    for (SInt32 i = 0; i < context.mCount; ++i)
        if (AUMultiChannelMixerInputElement* input = mUnit.MixerInput(context.mInputs[i].mBus)) {
            // The render count goes up before the control side's count is read. In the other order
            // a control thread could begin a change between the two steps without being noticed.
            input->mRenderBusy.fetch_add(1, std::memory_order_seq_cst);
            quiet = quiet && input->mNonRealtimeBusy.load(std::memory_order_seq_cst) == 0;
        }
    if (quiet)
        SingleInputScan(context);
    // Takes back the counts raised above, whether or not the scan ran.
    for (SInt32 i = 0; i < context.mCount; ++i)
        if (AUMultiChannelMixerInputElement* input = mUnit.MixerInput(context.mInputs[i].mBus))
            input->mRenderBusy.fetch_sub(1, std::memory_order_seq_cst);
}

void MCMRenderCore::SingleInputScan(MixContext& context)
{
    AUMultiChannelMixerOutputElement& output = mUnit.MixerOutput();
    // At the output stage the shortcut would replace the output's buffers and lose what the rate
    // groups have already mixed into them. A rate group needs no such test, because its flags have
    // just been cleared.
    if ((context.mStageFlags & 1) != 0 &&
        (AnyTouched(context.mTouched, context.mOutCh) || output.mSampleKind != 1))
        return;
    const Float32 go = output.PlayedGain();
    // The first pass looks at gains alone and gives up at the second audible input, or at one of
    // the wrong shape, before the matrices are compared.
    SInt32 audible = -1;
    for (SInt32 i = 0; i < context.mCount; ++i) {
        AUMultiChannelMixerInputElement* input = mUnit.MixerInput(context.mInputs[i].mBus);
        if (input == nullptr)
            continue;
        const Float32 g = input->PlayedGain();
        if (g == 0.0f)
            continue;
        if (audible >= 0 || !IsCandidate(*input, context.mOutCh))
            return;
        audible = SInt32(context.mInputs[i].mBus);
    }
    SInt32 candidate = -1;
    // The second pass also counts inputs whose gain is 0 but whose ramp has not got there yet,
    // since these can still be heard.
    for (SInt32 i = 0; i < context.mCount; ++i) {
        AUMultiChannelMixerInputElement* input = mUnit.MixerInput(context.mInputs[i].mBus);
        if (input == nullptr)
            continue;
        const Float32 g = input->PlayedGain();
        bool moving = false;
        // A current gain already includes the input and output gains: with a matrix entry of 1, an
        // input gain of 0.5 and an output gain of 0.8, it rests at 0.4.
        for (size_t k = 0; k < input->mTarget.size() && k < input->mCurrent.size(); ++k)
            if (input->mCurrent[k] != input->mTarget[k] * g * go)
                moving = true;
        if (g == 0.0f && !moving)
            continue;
        if (candidate >= 0 || !IsCandidate(*input, context.mOutCh))
            return;
        const UInt32 n = context.mOutCh;
        // The matrix must be the identity, because the input is then mixed in place: a nonzero
        // entry off the diagonal would read or overwrite a channel that is also a source. The
        // gains themselves need not be 1, as scaling in place works.
        if (input->mTarget.size() != size_t(n) * n)
            return;
        for (UInt32 r = 0; r < n; ++r)
            for (UInt32 c = 0; c < n; ++c)
                if (input->mTarget[r * n + c] != (r == c ? 1.0f : 0.0f))
                    return;
        candidate = SInt32(context.mInputs[i].mBus);
    }
    context.mSingle = candidate;
}

void MCMRenderCore::PassThrough(MixContext& context, UInt32 bus, AudioBufferList& list)
{
    // Callers need not check the bus first: for an input that is not the single one this does
    // nothing.
    if (SInt32(bus) != context.mSingle)
        return;
    // The output element is given the list just at the output stage. A rate group keeps it in its
    // context, where MixAll finds it as the resamplers' source.
    if ((context.mStageFlags & 1) != 0)
        mUnit.MixerOutput().SetBufferList(list);
    context.mDestination = &list;
}

// Renders the stage's inputs, finishes the destination and returns true if no channel was touched.
// The status of RenderInput is dropped, so one failing input does not end the slice.
bool MCMRenderCore::MixStage(MixContext& context, const AudioTimeStamp& timeStamp, UInt32 frames)
{
    SingleInputAnalysis(context);
    auto renderOne = [&](UInt32 bus) {
        AUMultiChannelMixerInputElement* input = mUnit.MixerInput(bus);
        if (input == nullptr)
            return;
        input->mRenderBusy.fetch_add(1, std::memory_order_seq_cst);
        // An input that a control thread is changing is left out of this slice instead of being
        // waited for.
        if (input->mNonRealtimeBusy.load(std::memory_order_seq_cst) == 0) {
            try {
                RenderInput(context, bus, timeStamp, frames);
            } catch (...) {
                // A failing input is missing from the slice.
            }
            input->mRenderedSinceReset.store(1, std::memory_order_release);
        }
        input->mRenderBusy.fetch_sub(1, std::memory_order_seq_cst);
    };
    // A copy, because RenderInput sets context.mSingle to -1 when events are scheduled, while the
    // order below must still cover each bus once.
    const SInt32 single = context.mSingle;
    for (SInt32 i = 0; i < context.mCount; ++i)
        if (SInt32(context.mInputs[i].mBus) != single)
            renderOne(context.mInputs[i].mBus);
    // The single input comes last: its samples may lie in the input pool, which the other inputs
    // also use and would overwrite.
    if (single >= 0)
        renderOne(UInt32(single));

    // Read after the inputs, since PassThrough may have redirected it.
    AudioBufferList& destination = *context.mDestination;
    const bool touchedAny = AnyTouched(context.mTouched, context.mOutCh);
    if ((context.mStageFlags & 1) != 0) {
        AUMultiChannelMixerOutputElement& output = mUnit.MixerOutput();
        output.GetBufferList();
        // The balance belongs to the output stage, where the destination also holds the converted
        // rate groups, so it reaches the whole mix once.
        if (touchedAny && context.mOutCh > 1 && output.mOutputPan != 0.0f) {
            for (UInt32 j = 0; j < context.mOutCh && j < destination.mNumberBuffers; ++j) {
                // A channel with no entry in the balance gains plays unchanged.
                const Float32 g = j < output.mBalanceGains.size() ? output.mBalanceGains[j] : 1.0f;
                if (g != 1.0f) {
                    auto* data = static_cast<Float32*>(destination.mBuffers[j].mData);
                    dspMulConst_f32(data, g, data, SInt32(frames));
                }
            }
        }
    }
    // A render of no frames has buffers without memory: nothing to clear.
    for (UInt32 j = 0; j < context.mOutCh && j < destination.mNumberBuffers; ++j)
        if (!context.mTouched[j] && destination.mBuffers[j].mData != nullptr)
            std::memset(destination.mBuffers[j].mData, 0, size_t(frames) * 4);
    return !touchedAny;
}

// Mixes each rate group at its own rate and converts it to the output rate, then mixes the direct
// inputs on top.
bool MCMRenderCore::MixAll(MixContext& context, const AudioTimeStamp& timeStamp, UInt32 frames)
{
    AudioBufferList& destination = mUnit.MixerOutput().GetBufferList();
    context.mDestination = &destination;
    const std::vector<MCMInputEntry>& entries = *mState.mInputList;
    const UInt32 outCh = context.mOutCh;
    size_t index = 0;
    bool resampled = false;
    // The second of three touched vectors. With 2 output channels, bytes 0-1 serve the output
    // stage, 2-3 the rate group and 4-5 the copy that SliceAtEvents saves.
    UInt8* groupTouched = mState.mTouched.mMemory + outCh;
    // Relies on the input list holding the converted entries first, with equal rates side by side.
    // A rate split into two runs would drive the same resamplers and time line twice in one slice.
    while (index < entries.size() && entries[index].mNeedsRateConversion) {
        const Float64 rate = entries[index].mSampleRate;
        size_t end = index;
        while (end < entries.size() && entries[end].mNeedsRateConversion && entries[end].mSampleRate == rate)
            ++end;
        MCMRateRecord* record = mUnit.FindOrMakeRateRecord(rate);
        // Without resamplers the group cannot be converted, so its inputs are left out of the
        // slice.
        if (record->mResamplers.empty()) {
            index = end;
            continue;
        }
        // Rounding down to 16 frames keeps the aligned buffers within the pool: 4000 bytes for 2
        // channels give 500 frames, cut to 496, which is 1984 bytes per channel and already a
        // multiple of 16.
        const UInt32 poolFrames = mState.mRateGroupPool.mBytes / std::max<UInt32>(4 * outCh, 1) & ~15u;
        // The first resampler answers for the group, as all of them are fed the same number of
        // frames. The result is capped at 64 input frames per output frame and at what the pool
        // holds.
        UInt32 in = record->mResamplers.front()->InputFramesForOutput(frames);
        in = std::min({in, 64 * frames, poolFrames});
        record->mTracker.SetInputTime(timeStamp, frames);
        const AudioTimeStamp groupTime = record->mTracker.NextOutputTime(in);
        // If nothing has been mixed yet, the resamplers can write straight into the output buffers
        // and no adding step is needed.
        const bool empty = !AnyTouched(context.mTouched, outCh);
        std::memset(groupTouched, 0, outCh);
        // The value 0 does more than save a search. When the output already holds sound, the
        // converted samples go into the input pool, and a single input passed through could have
        // its samples in that same pool.
        MixContext group{empty ? 2u : 0u,
                         record,
                         &record->mInputRateFormat,
                         &entries[index],
                         SInt32(end - index),
                         outCh,
                         context.mActionFlags,
                         &GetBufferList(mState.mRateGroupPool, outCh, false, 4, in),
                         groupTouched,
                         -1};
        const bool groupSilent = MixStage(group, groupTime, in);
        // Lets a tail run out of the resamplers after the group falls silent. With 512 frames per
        // slice, a sounding slice sets -512, the first silent one gives 0 and is still converted,
        // and the second gives 512 and is skipped.
        record->mSilenceCounter = groupSilent ? record->mSilenceCounter + SInt32(in) : -SInt32(in);
        if (record->mSilenceCounter < 128) {
            // May be the single input's own list instead of the rate group pool.
            const AudioBufferList& source = *group.mDestination;
            AudioBufferList& target =
                empty ? destination : GetBufferList(mState.mInputPool, outCh, false, 4, frames);
            // Each resampler takes two channels. With 3 channels the first handles 0 and 1, and
            // the second handles 2 with null for its partner.
            for (size_t k = 0; k < record->mResamplers.size(); ++k) {
                const UInt32 a = UInt32(2 * k), b = a + 1;
                const bool two = b < outCh;
                // Passed by address and set afresh for each resampler; outFrames comes back as the
                // number of frames written.
                UInt32 inFrames = in, outFrames = frames;
                record->mResamplers[k]->Process(
                    static_cast<const Float32*>(source.mBuffers[a].mData),
                    two ? static_cast<const Float32*>(source.mBuffers[b].mData) : nullptr,
                    static_cast<Float32*>(target.mBuffers[a].mData),
                    two ? static_cast<Float32*>(target.mBuffers[b].mData) : nullptr, &inFrames, &outFrames, 1, 1, 0);
                // A short answer leaves the rest of the slice silent.
                if (outFrames < frames) {
                    std::memset(static_cast<Float32*>(target.mBuffers[a].mData) + outFrames, 0,
                                size_t(frames - outFrames) * 4);
                    if (two)
                        std::memset(static_cast<Float32*>(target.mBuffers[b].mData) + outFrames, 0,
                                    size_t(frames - outFrames) * 4);
                }
            }
            // Input and output gains were applied before the conversion, so the result is added at
            // 1. Written straight to the output, it just needs its channels marked as touched.
            if (!empty)
                MixBufferList(context, nullptr, mUnit.MixFormat(), target, frames, 1.0f, 1.0f, 0, false);
            else
                std::memset(context.mTouched, 1, outCh);
            resampled = true;
        }
        index = end;
    }
    MCMRateRecord* direct = mUnit.FindOrMakeRateRecord(mUnit.MixFormat().mSampleRate);
    // The loop stopped at the first entry that needs no conversion, so the rest of the list is the
    // direct inputs.
    context.mInputs = entries.data() + index;
    context.mCount = SInt32(entries.size() - index);
    AudioTimeStamp directTime = timeStamp;
    if (context.mCount > 0) {
        direct->mTracker.SetInputTime(timeStamp, frames);
        directTime = direct->mTracker.NextOutputTime(frames);
    }
    // Runs even with no direct inputs, because this stage applies the output balance and zeroes
    // the channels that nothing touched.
    const bool silent = MixStage(context, directTime, frames);
    return silent && !resampled;
}

// Pulls one input, meters it before any gain, and mixes it whole if its gains are at rest and no
// events are scheduled, otherwise in pieces.
OSStatus MCMRenderCore::RenderInput(MixContext& context, UInt32 bus, const AudioTimeStamp& timeStamp, UInt32 frames)
{
    AUMultiChannelMixerInputElement& input = *mUnit.MixerInput(bus);
    if (!input.IsActive())
        return kStatusNoConnection;
    const AudioStreamBasicDescription format = input.GetStreamFormat();
    const bool interleaved = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    const UInt32 channels = format.mChannelsPerFrame;
    const UInt32 buffers = interleaved ? 1 : channels;
    AudioBufferList* list;
    // A connected input gets a list without pool memory, so that the source can supply its own
    // buffers. The check after the pull turns away a list in which a buffer is still null.
    if (input.HasConnection() && input.IOBuffer().Capacity() >= buffers)
        list = &input.PrepareNullBuffer(frames);
    else
        list = &GetBufferList(mState.mInputPool, channels, interleaved, format.mBytesPerFrame, frames);
    // A copy, so that a silence flag set by this input's source does not reach the other inputs.
    AudioUnitRenderActionFlags flags = context.mActionFlags;
    OSStatus status = input.PullInputInto(flags, timeStamp, bus, frames, *list);
    if (status != 0)
        return status;
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i)
        if (list->mBuffers[i].mData == nullptr)
            return kStatusInvalidPropertyValue;
    if (mUnit.InputMetering() && input.mMeters.size() == channels && input.mSampleKind == 1 && !interleaved)
        for (UInt32 c = 0; c < channels; ++c)
            input.mMeters[c].Process(static_cast<const Float32*>(list->mBuffers[c].mData), 1, frames);
    else if (mUnit.InputMetering() && input.mMeters.size() == 1 && channels == 1)
        input.mMeters[0].Process(static_cast<const Float32*>(list->mBuffers[0].mData), 1, frames);

    const bool events = mUnit.HasScheduledEvents();
    // Scheduled events may change gains inside the slice, so the shortcut is dropped for this
    // input and those after it. Without events, an input other than the single one is inaudible:
    // it has been pulled and metered, and needs no mixing.
    if (context.mSingle >= 0) {
        if (events)
            context.mSingle = -1;
        else if (SInt32(bus) != context.mSingle)
            return 0;
    }
    // A silent input leaves its channels untouched. If its list was passed through, MixStage
    // zeroes it there. With events scheduled the input goes on, so that its gain changes are still
    // applied.
    if ((flags & kAudioUnitRenderAction_OutputIsSilence) != 0 && !events) {
        PassThrough(context, bus, *list);
        return 0;
    }
    // On the first render after a reset, a channel that opens above 0.01 (-40 dB) would start with
    // a click, so the gains are made to climb from 0. A quiet start keeps its gains, and
    // mStartedQuietly lets events at offset 0 take effect by a forced refresh.
    if (mUnit.mDeClickStart && !input.mRenderedSinceReset.load(std::memory_order_acquire)) {
        bool quiet = true;
        for (UInt32 c = 0; c < channels; ++c) {
            const Float32 first = interleaved ? static_cast<const Float32*>(list->mBuffers[0].mData)[c]
                                              : static_cast<const Float32*>(list->mBuffers[c].mData)[0];
            if (std::fabs(first) > 0.01f)
                quiet = false;
        }
        input.mStartedQuietly = quiet;
        if (!quiet)
            std::fill(input.mCurrent.begin(), input.mCurrent.end(), 0.0f);
        input.mRenderedSinceReset.store(1, std::memory_order_release);
    }
    const Float32 go = mUnit.MixerOutput().PlayedGain();
    const Float32 g = input.PlayedGain();
    bool differs = false;
    // The flag stays up over as many slices as the ramps take and falls once no current gain
    // differs from its target.
    if (input.mGainsChanged.load(std::memory_order_acquire)) {
        for (size_t k = 0; k < input.mTarget.size() && k < input.mCurrent.size(); ++k)
            if (std::fabs(input.mCurrent[k] - input.mTarget[k] * g * go) > 0.0f)
                differs = true;
        if (!differs)
            input.mGainsChanged.store(0, std::memory_order_release);
    }
    if (!events && !differs) {
        PassThrough(context, bus, *list);
        return MixBufferList(context, &input, format, *list, frames, g, go, 0, false);
    }
    // Also taken with no events at all while gains are moving, because SubSlices is what cuts the
    // slice where a ramp arrives.
    return SliceAtEvents(context, bus, input, format, *list, frames, go);
}

// Walks the events in time order with p as the number of frames already mixed: mix up to the event
// with the old gain, apply it, go on.
OSStatus MCMRenderCore::SliceAtEvents(MixContext& context, UInt32 bus, AUMultiChannelMixerInputElement& input,
                                      const AudioStreamBasicDescription& format, AudioBufferList& list, UInt32 frames,
                                      Float32 go)
{
    // The flags as they stood before this input, for SubSlices to restore before each piece.
    UInt8* saved = mState.mTouched.mMemory + 2 * context.mOutCh;
    std::memcpy(saved, context.mTouched, context.mOutCh);
    auto& ramps = mUnit.mActiveRamps;
    // The entries point into the event list, so that list must not be sorted or resized until this
    // input is done.
    ramps.clear();
    std::vector<AudioUnitParameterEvent>& events = mUnit.ScheduledEvents();
    // The ramp's start is the key for immediate events too, which relies on their bufferOffset
    // sharing its place in the union. The unit's own list is sorted, and Render later walks it
    // backwards.
    std::sort(events.begin(), events.end(), [](const AudioUnitParameterEvent& a, const AudioUnitParameterEvent& b) {
        return a.eventValues.ramp.startBufferOffset < b.eventValues.ramp.startBufferOffset;
    });
    UInt32 p = 0;
    for (const AudioUnitParameterEvent& e : events) {
        // Output events concern each input, since the output gain is part of every input's current
        // gains.
        const bool mine = e.scope == kAudioUnitScope_Output ||
                          (e.scope == kAudioUnitScope_Input && e.element == bus);
        if (!mine)
            continue;
        // Ramps are just collected here and SubSlices applies them. Thanks to the sorting, a ramp
        // that starts before an immediate event is in the list when the frames up to that event
        // are mixed.
        if (e.eventType == kParameterEvent_Ramped) {
            // The end of a ramp far out in either direction saturates rather
            // than overflowing the sum.
            ramps.push_back({&e, SaturatingCast<SInt32>(double(e.eventValues.ramp.startBufferOffset) +
                                                        double(SInt32(e.eventValues.ramp.durationInFrames)))});
            continue;
        }
        const UInt32 t = e.eventValues.immediate.bufferOffset;
        // An offset equal to frames is accepted: the event then changes no sample of this slice
        // but sets the gain for the next.
        if (t > frames) {
            if (LogLevelEnabled(kLogLevelWarning, 0))
                LogFormatted(kLogLevelWarning, 0, 0, __FILE__, __LINE__,
                             "AUMultiChannelMixer::MixerCore::RenderInput",
                             "MCM ignoring event at invalid buffer offset %d/%d", int(t), int(frames));
            continue;
        }
        if (t > p) {
            const OSStatus status = SubSlices(context, input, format, list, frames, p, t, go, saved);
            if (status != 0)
                return status;
        }
        // An input event is stored at once. An output event changes just the local go, because the
        // other inputs must still begin the slice with the old gain; Render stores the final value
        // after all of them.
        if (e.scope == kAudioUnitScope_Input)
            ApplyInputEvent(input, e, e.eventValues.immediate.value, t);
        else
            go = MCMPlayedGainParameter(e.eventValues.immediate.value);
        if (input.mStartedQuietly && t == 0)
            input.RefreshGains(true);
    }
    // The frames after the last immediate event, or the whole slice if there was none.
    if (p < frames) {
        const OSStatus status = SubSlices(context, input, format, list, frames, p, frames, go, saved);
        if (status != 0)
            return status;
    }
    input.mRenderedSinceReset.store(1, std::memory_order_release);
    return 0;
}

// Mixes the frames from p up to t in pieces within which no ramp begins or ends. Both p and go are
// the caller's and keep their new values.
OSStatus MCMRenderCore::SubSlices(MixContext& context, AUMultiChannelMixerInputElement& input,
                                  const AudioStreamBasicDescription& format, AudioBufferList& list, UInt32 frames,
                                  UInt32& p, UInt32 t, Float32& go, const UInt8* saved)
{
    auto& ramps = mUnit.mActiveRamps;
    while (p < t) {
        // Read anew for each piece, since a ramp may have stored another gain for the last one.
        Float32 g = input.PlayedGain();
        UInt32 end = t;
        if (input.mGainsChanged.load(std::memory_order_acquire)) {
            // Looks for the moving gain that is closest to its target, as it is the first to
            // arrive.
            Float32 m = 1000.0f;
            bool found = false;
            for (size_t k = 0; k < input.mTarget.size() && k < input.mCurrent.size(); ++k) {
                const Float32 d = std::fabs(input.mCurrent[k] - input.mTarget[k] * g * go);
                if (d > 0.0f && d < m) {
                    m = d;
                    found = true;
                }
            }
            if (found) {
                // The frames that gain needs if a change of 1 takes mFramesPer25ms: at 1200 frames
                // and a distance of 0.25 that is 300. Without a cut there, MixBufferList would
                // stretch the change over the whole remaining piece.
                const UInt32 n = UInt32(std::ceil(Float64(context.mRate->mFramesPer25ms) * m));
                if (n > 0 && p + n < t)
                    end = p + n;
            } else {
                input.mGainsChanged.store(0, std::memory_order_release);
            }
        }
        // Ends the piece at the next ramp border. For frames 0 to 512 and a ramp from 100 to 300,
        // this alone gives the pieces 0-100, 100-300 and 300-512.
        for (const auto& r : ramps) {
            const SInt32 start = r.mEvent->eventValues.ramp.startBufferOffset;
            if (start < SInt32(end) && r.mEnd > SInt32(p)) {
                if (SInt32(p) < start)
                    end = UInt32(start);
                else if (r.mEnd < SInt32(end))
                    end = UInt32(r.mEnd);
            }
        }
        for (const auto& r : ramps) {
            const auto& v = r.mEvent->eventValues.ramp;
            if (v.startBufferOffset < SInt32(end) && r.mEnd > SInt32(p)) {
                // The ramp's value at the end of the piece, towards which the gain smoothing then
                // moves. A ramp from 0 to 1 that starts at 100 and lasts 200 frames gives 0.5 for
                // a piece ending at 200.
                const Float32 value =
                    v.durationInFrames > 0
                        ? v.startValue + Float32(SInt32(end) - v.startBufferOffset) * (v.endValue - v.startValue) /
                                             Float32(v.durationInFrames)
                        : v.endValue;
                if (r.mEvent->scope == kAudioUnitScope_Input)
                    ApplyInputEvent(input, *r.mEvent, value, end);
                else
                    go = MCMPlayedGainParameter(value);
                if (input.mStartedQuietly && v.startBufferOffset == 0)
                    input.RefreshGains(true);
            }
        }
        // Each piece covers fresh frames. With the flags left by the piece before, a channel first
        // touched there would be added to memory that has not been written yet.
        std::memcpy(context.mTouched, saved, context.mOutCh);
        g = input.PlayedGain();
        const OSStatus status = MixBufferList(context, &input, format, list, end - p, g, go, p, true);
        if (status != 0)
            return status;
        p = end;
    }
    (void)frames;
    return 0;
}

// Mixes a list into the destination through the element's matrix, ramping each entry from its
// current gain towards its target, and keeps the gain reached for the next call.
OSStatus MCMRenderCore::MixBufferList(MixContext& context, AUMultiChannelMixerInputElement* element,
                                      const AudioStreamBasicDescription& format, const AudioBufferList& inputList,
                                      UInt32 frames, Float32 gain, Float32 outputGain, UInt32 offset, bool clear)
{
    const AudioBufferList* input = &inputList;
    AudioBufferList* destination = context.mDestination;
    // Separate views, because both are in use at once. The input moves by its own frame size, the
    // destination by the 4 bytes of one Float32.
    if (offset > 0) {
        input = &OffsetView(mState.mOffsetViewA, inputList, offset * format.mBytesPerFrame);
        destination = &OffsetView(mState.mOffsetViewB, *context.mDestination, offset * 4);
    }
    const UInt32 outCh = context.mOutCh;
    const UInt32 inCh = format.mChannelsPerFrame;
    const bool interleaved = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0 && inCh > 1;
    // The largest change of a gain per frame at this stage's rate.
    const Float32 limit = context.mRate != nullptr ? context.mRate->mInverse : 1.0f;
    // A matrix that does not fit the channel counts leaves the input out; the index k below would
    // otherwise run past its end.
    if (element != nullptr && (element->mTarget.size() != size_t(inCh) * outCh || element->mCurrent.size() != element->mTarget.size()))
        return kStatusInvalidPropertyValue;
    for (UInt32 i = 0; i < inCh; ++i) {
        const Float32* source;
        UInt32 stride;
        if (interleaved) {
            source = static_cast<const Float32*>(input->mBuffers[0].mData) + i;
            stride = inCh;
        } else {
            if (i >= input->mNumberBuffers)
                break;
            source = static_cast<const Float32*>(input->mBuffers[i].mData);
            stride = 1;
        }
        for (UInt32 j = 0; j < outCh && j < destination->mNumberBuffers; ++j) {
            // One row per input channel: with 6 outputs, input channel 1 to output 3 is entry 1 *
            // 6 + 3 = 9.
            const size_t k = size_t(i) * outCh + j;
            const Float32 T = MCMPlayableGain(gain * outputGain *
                                              (element != nullptr ? element->mTarget[k] : (i == j ? 1.0f : 0.0f)));
            // Without an element the gain equals its target, so the ramp code below, which writes
            // to the element, is not reached. Both values are made finite first, since a NaN would
            // compare unequal even to itself.
            const Float32 cur = element != nullptr ? MCMPlayableGain(element->mCurrent[k]) : T;
            auto* dst = static_cast<Float32*>(destination->mBuffers[j].mData);
            UInt8& touched = context.mTouched[j];
            if (cur == T) {
                MixChannel(frames, source, stride, dst, 1, cur, touched, clear);
                continue;
            }
            // Spreads the change over the frames, within the limit. From 0 to 1 in 480 frames at a
            // limit of 1/1200, the step is held to 1/1200 and the gain reaches 0.4. With 0 frames
            // the quotient is infinite, is clamped to the limit, and the gain stays put.
            Float32 step = (T - cur) / Float32(frames);
            step = std::max(-limit, std::min(limit, step));
            Float32 g = cur;
            if (touched) {
                for (UInt32 f = 0; f < frames; ++f, g += step)
                    dst[f] += g * source[f * stride];
            } else {
                for (UInt32 f = 0; f < frames; ++f, g += step)
                    dst[f] = g * source[f * stride];
                touched = 1;
            }
            // Computed from the frame count instead of the summed g, which gathers rounding
            // errors. Within 1e-5 it snaps to the target, so that the ramp can end.
            Float32 next = cur + Float32(frames) * step;
            if (std::fabs(next - T) < 1e-5f)
                next = T;
            element->mCurrent[k] = next;
        }
    }
    return 0;
}

// ---- the render operation

OSStatus AUMultiChannelMixer::Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                     UInt32 frames)
{
    AURenderGate::Inside inside(mRenderGate);
    if (!inside.Admitted())
        return kTvxGenericErr;
    AUMultiChannelMixerOutputElement& output = MixerOutput();
    // Must come before mCurrent is read, so that the whole slice works on one state.
    if (!mStateAllocator.TakeOverPending())
        return kTvxGenericErr;
    // Undoes both marks on every way out, exceptions included. The thread is stored before the
    // flag and cleared after it, so the flag is not up without a thread.
    struct Rendering {
        std::atomic<UInt8>& flag;
        std::atomic<std::thread::id>& thread;
        Rendering(std::atomic<UInt8>& f, std::atomic<std::thread::id>& t) : flag(f), thread(t)
        {
            thread.store(std::this_thread::get_id(), std::memory_order_release);
            flag.store(1);
        }
        ~Rendering()
        {
            flag.store(0);
            thread.store(std::thread::id(), std::memory_order_release);
        }
    } rendering(mRendering, mRenderThread);
    State* state = mStateAllocator.mCurrent;
    if (state == nullptr || state->mInputList == nullptr)
        return kTvxGenericErr;
    const UInt32 outCh = output.NumberChannels();
    if (outCh > 1023)
        return kStatusParamError;
    // The three touched vectors need one byte per output channel each.
    if (state->mTouched.mBytes < 3 * outCh)
        return kTvxGenericErr;
    // Just the output stage's vector is cleared here: MixAll clears the group's, and the saved
    // copy is overwritten before use.
    std::memset(state->mTouched.mMemory, 0, outCh);
    MCMRenderCore core(*this, *state);
    // The silence flag is taken out of the flags for the pulls, so that it is not mistaken for an
    // answer from an input's source.
    MixContext context{3,
                       FindOrMakeRateRecord(mMixFormat.mSampleRate),
                       &mMixFormat,
                       state->mInputList->data(),
                       SInt32(state->mInputList->size()),
                       outCh,
                       flags & ~UInt32(kAudioUnitRenderAction_OutputIsSilence),
                       nullptr,
                       state->mTouched.mMemory,
                       -1};
    const bool silent = core.MixAll(context, timeStamp, frames);
    if (silent)
        flags |= kAudioUnitRenderAction_OutputIsSilence;
    else
        flags &= ~UInt32(kAudioUnitRenderAction_OutputIsSilence);

    // Output events have so far acted inside the mix alone. The last one in the list gives the
    // gain that the next slice starts from, so it is stored and the walk ends.
    std::vector<AudioUnitParameterEvent>& events = ScheduledEvents();
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (it->scope != kAudioUnitScope_Output)
            continue;
        if (it->eventType == kParameterEvent_Immediate) {
            SetParameter(it->parameter, it->scope, it->element, it->eventValues.immediate.value, 0);
        } else {
            const auto& v = it->eventValues.ramp;
            // A ramp that runs past the slice is stored at the value reached by its end: from 0 to
            // 1, starting at 256 and lasting 512 frames, it stands at 0.5 after a slice of 512.
            const Float64 t = std::min<Float64>(Float64(v.startBufferOffset) + v.durationInFrames, frames);
            const Float64 value = v.durationInFrames > 0 ? v.startValue + (Float64(v.endValue) - v.startValue) *
                                                                              (t - v.startBufferOffset) /
                                                                              v.durationInFrames
                                                         : v.endValue;
            SetParameter(it->parameter, it->scope, it->element, Float32(value), 0);
        }
        break;
    }
    // Metered after the gains and the balance. The list is fetched again because PassThrough may
    // have given the output another one.
    if (OutputMetering() && output.mMeters.size() == outCh) {
        AudioBufferList& list = output.GetBufferList();
        if (output.mSampleKind == 1)
            for (UInt32 c = 0; c < outCh && c < list.mNumberBuffers; ++c)
                output.mMeters[c].Process(static_cast<const Float32*>(list.mBuffers[c].mData), 1, frames);
    }
    return 0;
}
