/*
 * Resamples the audio pulled from the input so that it plays faster or slower, pitch and speed
 * together, at one parameter rate or along scheduled ramps. Initialize builds the resamplers, and
 * Render then picks RenderFixed or RenderRamps. Both work in chunks: they count the input needed,
 * pull it, and let WriteChannels drive the resamplers, which read the pulled buffer back through
 * MonoInput or StereoInput. The callbacks and WriteChannels share mReadPosition and
 * mCurrentChannel, so a pull must come before the write. InputFramesForOutput walks similar chunks
 * on a cursor to foretell the input a render needs.
 */
#include "AudioUnits/Varispeed/AUVarispeed.h"

#include <Tonivex/AudioUnitEntries.h>

#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "AudioUnits/Base/AUDispatch.h"
#include "AudioUnits/Output/AUUnitHelpers.h"
#include "Utility/OvHostTime.h"

#include <cmath>
#include <cstring>

namespace {

constexpr AudioUnitScope kGlobal = kAudioUnitScope_Global;

struct VarispeedNames {
    PlStringRef mRate;
    PlStringRef mCents;
};

// The strings are built on the first call and kept for the life of the process. The language makes
// that first call safe against a race between threads, so units may be constructed concurrently.
const VarispeedNames& Names()
{
    static const VarispeedNames names{TPLocalizedName("playback rate"), TPLocalizedName("playback pitch")};
    return names;
}

} // namespace

// The two parameters start as a matching pair, rate 1 and 0 cents, and SetParameter keeps them
// matched from then on.
AUVarispeed::AUVarispeed(AudioComponentInstance instance) : AUBase(instance, 1, 1, 0)
{
    HostTimeBase::GetFrequency(); // the host-time base, once per process
    // Fixed for the life of the unit. It decides whether RenderFixed runs a pre-roll and watches
    // for the end, and whether GetLatency reports anything.
    mOffline = GetComponentDescription().componentType == kTPTypeOffline;
    // The parameter ids are 0 and 1, so they serve directly as indexes into two slots. This comes
    // before the first values are stored.
    Globals().GetElement(0)->UseIndexedParameters(2);
    Globals().GetElement(0)->SetParameter(kVarispeedParam_PlaybackRate, 1.0f);
    Globals().GetElement(0)->SetParameter(kVarispeedParam_PlaybackCents, 0.0f);
    // Called for its side effect: the localized names are looked up at construction, and
    // GetParameterInfo later finds them ready.
    Names();
}

AUVarispeed::~AUVarispeed()
{
    // The resamplers go first, because they were built for the filter quality released next. A
    // held quality of -1 means that Cleanup has already released it or that none was acquired.
    mResamplers.clear();
    if (mHeldFilterQuality >= 0)
        Resampler2::ReleaseFilter(mHeldFilterQuality);
    mSchedule.Clear();
}

// ---- rates

Float64 AUVarispeed::EffectiveRate()
{
    return ClampPlaybackRate(Globals().GetElement(0)->GetParameter(kVarispeedParam_PlaybackRate));
}

// Input frames consumed per output frame: the sample rate conversion times the playback rate. From
// 44100 to 48000 at rate 2 this is 44100 / 48000 * 2 = 1.8375. If either sample rate is not
// positive, or the result is not a positive finite number, the playback rate alone is used, which
// keeps the divisions by the ratio in the callers well defined.
Float64 AUVarispeed::Ratio(Float64 rate)
{
    const Float64 in = GetInputElement(0)->GetStreamFormat().mSampleRate;
    const Float64 out = GetOutputElement(0)->GetStreamFormat().mSampleRate;
    const Float64 ratio = out > 0.0 && in > 0.0 ? in / out * rate : rate;
    return std::isfinite(ratio) && ratio > 0.0 ? ratio : rate;
}

// ---- resamplers

void AUVarispeed::BuildResamplers()
{
    // Waits for a render in progress to finish. A render that starts meanwhile fails its try-lock
    // and returns, so it does not see a half-built vector.
    OvMutexLocker lock(mRenderGuard);
    mResamplers.clear();
    const UInt32 channels = GetOutputElement(0)->NumberChannels();
    // Stereo shares one resampler that handles both channels in a single pass; other layouts get
    // one resampler per channel. So 1 channel gives 1, 2 give 1 and 6 give 6.
    const UInt32 n = channels == 2 ? 1 : channels;
    const SInt32 quality = static_cast<SInt32>(mRenderQuality);
    // The filter is held once per unit, not once per resampler. The new quality is acquired before
    // the old one is released, and an unchanged quality keeps its hold, so a rebuild does not
    // touch it.
    if (quality != mHeldFilterQuality) {
        Resampler2::AcquireFilter(quality);
        if (mHeldFilterQuality >= 0)
            Resampler2::ReleaseFilter(mHeldFilterQuality);
        mHeldFilterQuality = quality;
    }
    for (UInt32 i = 0; i < n; ++i) {
        std::unique_ptr<Resampler2> r(
            new Resampler2(1.0, 1.0, kResamplerAlgorithmNormal, quality, 1, 0.0, true, false));
        // Mono wiring is only the starting state. PrepareResamplers switches the first resampler
        // to the stereo callback when there are two channels.
        r->mInputProc = MonoInput;
        r->mInputProcContext = this;
        // Chosen from the schedule as it stands at build time. Ramps that are set later do not
        // change the prime method of resamplers already built.
        r->SetPrimeMethod(mSchedule.HasCursor() ? 1 : 2);
        mResamplers.push_back(std::move(r));
    }
    ++mResamplerBuilds;
}

// Returns the render to its starting point without touching the schedule, the ramp origin or the
// parameters. Initialize and Reset share it; Reset clears the schedule and origin itself.
void AUVarispeed::RenderReset()
{
    for (auto& r : mResamplers)
        r->Reset();
    mTimeStamps.Reset();
    // A negative value marks that no input has been pulled yet. The first pull after this stores
    // its own sample time here.
    mFirstInputSampleTime = -1.0;
    mPrerollPending = true;
    mFirstRampRender = true;
}

// Checks the formats before it builds anything, so a refused format leaves the resamplers, the
// filter hold and the schedule as they were. Channel counts must match because channels are
// resampled one to one, with no mixing.
OSStatus AUVarispeed::Initialize()
{
    AUInputElement* in = GetInputElement(0);
    AUOutputElement* out = GetOutputElement(0);
    if (in->NumberChannels() != out->NumberChannels())
        return kStatusFormatNotSupported;
    const Float64 inRate = in->GetStreamFormat().mSampleRate;
    const Float64 outRate = out->GetStreamFormat().mSampleRate;
    // The input buffer holds a slice at the top playback rate for equal
    // sample rates; past this ratio of input to output rate, one output
    // frame at the top rate needs more input than the buffer holds, the
    // resampler would be starved (playing slower than asked) and every
    // output frame would pull a whole buffer of input.
    if (inRate > 0.0 && outRate > 0.0 && inRate / outRate > Float64(GetMaxFramesPerSlice()) + 32.0)
        return kStatusFormatNotSupported;
    BuildResamplers();
    RenderReset();
    // The schedule is handed the input to output ratio, for example 44100 / 48000 = 0.91875.
    // Cleanup hands it the inverse, so the two calls must stay paired and the formats must not
    // change in between.
    if (outRate > 0.0)
        mSchedule.ScaleRates(inRate / outRate);
    return 0;
}

void AUVarispeed::Cleanup()
{
    {
        // The lock covers only the clearing of the vector. Once it is empty, a render leaves
        // early, and the filter can be released outside the lock.
        OvMutexLocker lock(mRenderGuard);
        mResamplers.clear();
    }
    if (mHeldFilterQuality >= 0)
        Resampler2::ReleaseFilter(mHeldFilterQuality);
    // Forgets the hold, so that the next BuildResamplers acquires the filter again and the
    // destructor does not release it twice.
    mHeldFilterQuality = -1;
    // Undoes the scaling done by Initialize, so that the ramps stand in the caller's own rates
    // while the unit is uninitialized.
    const Float64 inRate = GetInputElement(0)->GetStreamFormat().mSampleRate;
    if (inRate > 0.0)
        mSchedule.ScaleRates(GetOutputElement(0)->GetStreamFormat().mSampleRate / inRate);
}

// Drops the scheduled ramps as well as the render state, so the next render runs at the parameter
// rate until new ramps are set. If the base class reports an error, nothing here is changed.
OSStatus AUVarispeed::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    const OSStatus status = AUBase::Reset(scope, element);
    if (status != 0)
        return status;
    RenderReset();
    // The next ramp render records its first segment as the new origin. Until then the property
    // reads back as zero position and zero time.
    mRampOriginPending = true;
    mRampOriginPosition = mRampOriginTime = 0.0;
    mSchedule.SetBases(0.0, 0.0);
    mSchedule.Clear();
    return 0;
}

void AUVarispeed::ReallocateIOBuffers()
{
    CreateElements();
    // The input buffer is far larger than a slice, since fast playback eats many input frames per
    // output frame. For 512 frames it holds (512 + 32) * 32 = 17408. The product is formed in 64
    // bits and capped at the largest signed 32-bit value, so a huge slice size cannot wrap to a
    // small buffer.
    const UInt64 frames = (UInt64(GetMaxFramesPerSlice()) + 32) * 32;
    GetInputElement(0)->AllocateBuffer(static_cast<UInt32>(std::min<UInt64>(frames, 0x7FFFFFFFu)));
    GetOutputElement(0)->AllocateBuffer();
}

Float64 AUVarispeed::GetLatency()
{
    return mOffline ? 0.0 : ProcessingLatency();
}

// The resampler's leading window in seconds of output (also the offline
// pre-roll, which the offline form does not report as latency).
bool AUVarispeed::InputWindow(UInt32& before, UInt32& after, Float64& inRate)
{
    // Without resamplers there is no window to ask for. The callers then report zero seconds, so
    // latency and tail time read as 0 before Initialize.
    if (!IsInitialized() || mResamplers.empty())
        return false;
    mResamplers[0]->GetInputWindow(before, after);
    inRate = GetInputElement(0)->GetStreamFormat().mSampleRate;
    return inRate > 0.0;
}

// Seconds of output taken up by the input frames the resampler needs ahead of the current one.
// With a window of 48 frames at 48000 Hz this is 1 ms at rate 1 and 0.5 ms at rate 2, as faster
// playback gets through the window sooner. Bypass ignores the playback rate.
Float64 AUVarispeed::ProcessingLatency()
{
    UInt32 before = 0, after = 0;
    Float64 inRate = 0.0;
    if (!InputWindow(before, after, inRate))
        return 0.0;
    const Float64 latency = before / inRate;
    return mBypass.load(std::memory_order_relaxed) != 0 ? latency : latency / EffectiveRate();
}

Float64 AUVarispeed::GetTailTime()
{
    UInt32 before = 0, after = 0;
    Float64 inRate = 0.0;
    if (!InputWindow(before, after, inRate))
        return 0.0;
    // Both sides of the window have to drain after the input ends. With 48 frames on each side at
    // 48000 Hz and rate 0.5, this is 96 / 48000 / 0.5 = 4 ms.
    return (before + after) / inRate / EffectiveRate();
}

UInt32 AUVarispeed::SupportedNumChannels(const AUChannelInfo** outTable)
{
    return AUSingleChannelInfo(outTable, -1);
}

// Accepts 32-bit little-endian float PCM with one frame per packet and no padding between samples.
// Several channels must be non-interleaved, with 4 bytes per frame in each buffer; an interleaved
// layout passes only with a single channel.
bool AUVarispeed::ValidFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& f)
{
    const bool nonInterleaved = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    return f.mFormatID == kAudioFormatLinearPCM && f.mFramesPerPacket == 1 && f.mBytesPerPacket == f.mBytesPerFrame &&
           f.mChannelsPerFrame >= 1 && (f.mFormatFlags & kAudioFormatFlagIsBigEndian) == 0 &&
           (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0 &&
           (f.mFormatFlags & (kAudioFormatFlagIsSignedInteger | 0x1F80u)) == 0 && f.mBitsPerChannel == 32 &&
           (nonInterleaved ? f.mBytesPerFrame == 4 : f.mBytesPerFrame == 4 * f.mChannelsPerFrame) &&
           (nonInterleaved || f.mChannelsPerFrame == 1);
}

// ---- parameters

OSStatus AUVarispeed::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                   Float32 value, UInt32 bufferOffset)
{
    if (scope != kGlobal)
        return kStatusInvalidScope;
    if (id != kVarispeedParam_PlaybackRate && id != kVarispeedParam_PlaybackCents)
        return kStatusInvalidParameter;
    const OSStatus status = AUBase::SetParameter(id, scope, element, value, bufferOffset);
    if (status != 0)
        return status;
    // The other parameter is derived and stored straight into the element, not through this
    // method, so the two do not call each other in a loop. A rate of 2 stores 1200 cents, and
    // -1200 cents store a rate of 0.5.
    AUElement* g = Globals().GetElement(0);
    if (id == kVarispeedParam_PlaybackRate)
        g->SetParameter(kVarispeedParam_PlaybackCents, 1200.0f * std::log2(value));
    else
        g->SetParameter(kVarispeedParam_PlaybackRate, static_cast<Float32>(std::pow(2.0, value / 1200.0)));
    // The offline output size depends on the rate, so it is worked out again once both parameters
    // agree.
    mCommon.UpdateOutputSize(OfflineRate());
    return 0;
}

OSStatus AUVarispeed::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    if (scope != kGlobal)
        return kStatusInvalidParameter;
    if (id == kVarispeedParam_PlaybackRate) {
        // The two ranges describe the same span: 1200 * log2(4) = 2400 cents and 1200 * log2(0.25)
        // = -2400. Change one and the other has to follow.
        TPFillParameterInfo(info, Names().mRate, 7, 0.25f, 4.0f, 1.0f,
                            kTPParamFlag_Base | kTPParamFlag_Global | kTPParamFlag_HighResolution |
                                kTPParamFlag_Logarithmic);
        return 0;
    }
    if (id == kVarispeedParam_PlaybackCents) {
        TPFillParameterInfo(info, Names().mCents, 9, -2400.0f, 2400.0f, 0.0f,
                            kTPParamFlag_Base | kTPParamFlag_Global | kTPParamFlag_HighResolution);
        return 0;
    }
    return kStatusInvalidParameter;
}

Float64 AUVarispeed::OfflineRate()
{
    // The parameter as it stands, clamped as the render clamps it (a rate of
    // 0 would divide by zero).
    return EffectiveRate();
}

// ---- properties

OSStatus AUVarispeed::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                      UInt32& size, bool& writable)
{
    if (scope != kGlobal)
        return AUBase::GetPropertyInfo(id, scope, element, size, writable);
    OSStatus status = 0;
    // The shared properties get the first say. A true result means the id was handled there,
    // whatever its status, and the switch below is skipped.
    if (mCommon.GetInfo(id, size, writable, status))
        return status;
    switch (id) {
    case kAudioUnitProperty_BypassEffect:
    case kAudioUnitProperty_RenderQuality:
        size = 4;
        writable = true;
        return 0;
    case kTPProperty_InputFramesForOutput:
        size = 8;
        writable = false;
        return 0;
    case kTPProperty_RateRamps:
        // Each record takes 48 bytes. The count is capped at 89478485 before the multiplication,
        // so the size fits in 32 bits. GetProperty applies the same cap, and the two must agree or
        // the copy would not match the size announced here.
        size = static_cast<UInt32>(std::min<UInt64>(mSchedule.Count(), 0xFFFFFFFFu / 48) * 48);
        writable = true;
        return 0;
    case kTPProperty_RampOrigin:
        size = 16;
        writable = true;
        return 0;
    default:
        return AUBase::GetPropertyInfo(id, scope, element, size, writable);
    }
}

OSStatus AUVarispeed::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data)
{
    if (scope != kGlobal)
        return AUBase::GetProperty(id, scope, element, data);
    OSStatus status = 0;
    if (mCommon.Get(id, data, status))
        return status;
    switch (id) {
    case kAudioUnitProperty_BypassEffect:
        TPWriteValue(data, mBypass.load(std::memory_order_relaxed));
        return 0;
    case kAudioUnitProperty_RenderQuality:
        TPWriteValue(data, mRenderQuality);
        return 0;
    case kTPProperty_InputFramesForOutput: {
        if (!IsInitialized())
            return kStatusUninitialized;
        // The caller's buffer is both input and output: the first word holds the output frames
        // asked about, and the second receives the input frames they need. Copying through a local
        // pair avoids any demand on the alignment of the data.
        UInt32 pair[2];
        std::memcpy(pair, data, sizeof pair);
        pair[1] = InputFramesForOutput(pair[0]);
        std::memcpy(data, pair, sizeof pair);
        return 0;
    }
    case kTPProperty_RateRamps: {
        // While initialized, the schedule holds ramps scaled by the input to output ratio. The
        // inverse is passed here so that the caller reads rates in the same terms as it set them.
        const Float64 scale = IsInitialized() ? GetOutputSampleRate() / GetInputElement(0)->GetStreamFormat().mSampleRate
                                              : 1.0;
        const UInt32 count = static_cast<UInt32>(std::min<UInt64>(mSchedule.Count(), 0xFFFFFFFFu / 48));
        std::vector<RateRampRecord> records(count);
        mSchedule.GetRamps(count, records.data(), scale);
        if (count > 0)
            std::memcpy(data, records.data(), size_t(count) * sizeof(RateRampRecord));
        return 0;
    }
    case kTPProperty_RampOrigin: {
        const Float64 origin[2] = {mRampOriginPosition, mRampOriginTime};
        std::memcpy(data, origin, sizeof origin);
        return 0;
    }
    default:
        return AUBase::GetProperty(id, scope, element, data);
    }
}

OSStatus AUVarispeed::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                  const void* data, UInt32 size)
{
    if (scope != kGlobal)
        return AUBase::SetProperty(id, scope, element, data, size);
    OSStatus status = 0;
    if (mCommon.Set(id, data, size, OfflineRate(), status))
        return status;
    switch (id) {
    case kAudioUnitProperty_BypassEffect: {
        UInt32 v = 0;
        if (const OSStatus s = TPReadValue(data, size, v))
            return s;
        mBypass.store(v, std::memory_order_relaxed);
        return 0;
    }
    case kAudioUnitProperty_RenderQuality: {
        UInt32 q = 0;
        if (const OSStatus s = TPReadValue(data, size, q))
            return s;
        if (q > 127)
            return kStatusParamError;
        // Setting the current quality again costs nothing: no rebuild and no change notice.
        if (q == mRenderQuality)
            return 0;
        mRenderQuality = q;
        // An uninitialized unit only stores the number, and Initialize builds with it later. A
        // running one is rebuilt at once, and the new resamplers are reset before use.
        if (IsInitialized()) {
            BuildResamplers();
            for (auto& r : mResamplers)
                r->Reset();
        }
        PropertyChanged(kAudioUnitProperty_RenderQuality, kGlobal, 0);
        return 0;
    }
    case kTPProperty_RateRamps: {
        if (data == nullptr && size != 0)
            return kStatusInvalidPropertyValue;
        // The records are rewritten with what was scheduled, as the caller
        // reads them back.
        const UInt32 count = size / sizeof(RateRampRecord);
        // Positions and rates that are not numbers would reach the
        // resamplers' read positions: such a set is refused whole.
        for (UInt32 i = 0; i < count; ++i) {
            RateRampRecord r;
            std::memcpy(&r, static_cast<const UInt8*>(data) + size_t(i) * sizeof r, sizeof r);
            if (!std::isfinite(r.mStartRate) || !std::isfinite(r.mEndRate) || !std::isfinite(r.mStartPosition) ||
                !std::isfinite(r.mEndPosition) || !std::isfinite(r.mStartTime))
                return kStatusParamError;
        }
        // The ratio is applied here only while initialized. Ramps set earlier go in unscaled and
        // get the ratio from Initialize, so both orders of calls end in the same state.
        const Float64 scale = IsInitialized() ? GetInputElement(0)->GetStreamFormat().mSampleRate / GetOutputSampleRate()
                                              : 1.0;
        // Written as a negated comparison so that a scale that is not a number, such as 0 / 0, is
        // refused too.
        if (!(scale > 0.0) || !std::isfinite(scale))
            return kStatusInvalidPropertyValue;
        // Worked on in an aligned copy; the caller's bytes get the result.
        std::vector<RateRampRecord> records(count);
        if (count > 0)
            std::memcpy(records.data(), data, size_t(count) * sizeof(RateRampRecord));
        mSchedule.SetRamps(count, records.data(), kTPMinRate, kTPMaxRate, scale);
        // The result goes back into the caller's own bytes, so the memory passed to this property
        // must be writable despite the const in the signature.
        if (count > 0)
            std::memcpy(const_cast<void*>(data), records.data(), size_t(count) * sizeof(RateRampRecord));
        return 0;
    }
    case kTPProperty_RampOrigin: {
        Float64 values[2] = {0.0, 0.0};
        if (data == nullptr || size < 8)
            return kStatusInvalidPropertyValue;
        Float64 position, time;
        // Sixteen bytes carry a position and then a time. Eight to fifteen bytes carry only a
        // time, and the position is taken as 0 after a pre-roll or else as the same number. With
        // 4800 in eight bytes, the time is 4800 and the position is 0 or 4800.
        if (size >= 16) {
            std::memcpy(values, data, 16);
            position = values[0];
            time = values[1];
        } else {
            std::memcpy(values, data, 8);
            time = values[0];
            position = mPrerollDone ? 0.0 : values[0];
        }
        if (!std::isfinite(position) || !std::isfinite(time))
            return kStatusParamError;
        mSchedule.Rebase(position, time);
        return 0;
    }
    default:
        return AUBase::SetProperty(id, scope, element, data, size);
    }
}

// ---- input callbacks

void AUVarispeed::CopyInputChannel(UInt32 channel, float* destination, UInt32 frames) const
{
    // Only what the pulled input holds is read; the rest is silence.
    AUInputElement* in = const_cast<AUVarispeed*>(this)->GetInputElement(0);
    const AudioBufferList& list = in->GetBufferList();
    if (list.mNumberBuffers == 0)
        AUThrow(-1);
    const bool nonInterleaved = (in->GetStreamFormat().mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    UInt32 done = 0;
    if (nonInterleaved) {
        if (channel < list.mNumberBuffers && list.mBuffers[channel].mData != nullptr) {
            const UInt32 have = list.mBuffers[channel].mDataByteSize / 4;
            if (mReadPosition < have) {
                done = std::min(frames, have - mReadPosition);
                std::memcpy(destination, static_cast<const float*>(list.mBuffers[channel].mData) + mReadPosition,
                            size_t(done) * 4);
            }
        }
    } else {
        const AudioBuffer& b = list.mBuffers[0];
        const UInt32 stride = std::max<UInt32>(1, b.mNumberChannels);
        if (b.mData != nullptr && channel < stride) {
            // Bytes to samples to whole frames: 4096 bytes with a stride of 2 hold 512 frames.
            const UInt32 have = b.mDataByteSize / 4 / stride;
            if (mReadPosition < have) {
                done = std::min(frames, have - mReadPosition);
                const float* src = static_cast<const float*>(b.mData) + size_t(mReadPosition) * stride + channel;
                for (UInt32 i = 0; i < done; ++i)
                    destination[i] = src[size_t(i) * stride];
            }
        }
    }
    std::fill(destination + done, destination + frames, 0.0f);
}

// The resampler passes no channel number, so the channel comes from mCurrentChannel, which
// WriteChannels sets before it runs each resampler.
void AUVarispeed::MonoInput(float* destination, UInt32 frames, void* context)
{
    auto* self = static_cast<AUVarispeed*>(context);
    self->CopyInputChannel(self->mCurrentChannel, destination, frames);
    self->mReadPosition += frames;
}

void AUVarispeed::StereoInput(float* a, float* b, UInt32 frames, void* context)
{
    auto* self = static_cast<AUVarispeed*>(context);
    self->CopyInputChannel(0, a, frames);
    if (b != nullptr)
        self->CopyInputChannel(1, b, frames);
    // Advanced once for the pair, after both copies, so left and right are read from the same
    // frames.
    self->mReadPosition += frames;
}

// ---- rendering

void AUVarispeed::PrepareResamplers(const AudioTimeStamp& ts)
{
    const UInt32 channels = GetOutputElement(0)->NumberChannels();
    Resampler2& first = *mResamplers[0];
    first.mInputProcContext = this;
    if (channels == 2) {
        first.mInputProc2 = StereoInput;
        first.mInputProc = nullptr;
    } else {
        first.mInputProc = MonoInput;
        first.mInputProc2 = nullptr;
    }
    for (auto& r : mResamplers)
        r->SetOutputTime(ts.mSampleTime);
}

// Runs the resamplers over the input just pulled and writes their output starting at the given
// frame offset, so successive chunks of a render land one after another.
void AUVarispeed::WriteChannels(AudioBufferList& out, UInt32 offset, UInt32 frames)
{
    const AUOutputElement* output = GetOutputElement(0);
    const UInt32 channels = output->NumberChannels();
    const bool nonInterleaved = (output->GetStreamFormat().mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    auto channelPointer = [&](UInt32 c) -> float* {
        if (nonInterleaved)
            return c < out.mNumberBuffers ? static_cast<float*>(out.mBuffers[c].mData) + offset : nullptr;
        // Interleaved samples sit at frame times channels plus channel: offset 10, channel 1 of 2
        // gives index 21.
        return static_cast<float*>(out.mBuffers[0].mData) + size_t(offset) * channels + c;
    };
    const UInt32 stride = nonInterleaved ? 1 : channels;
    if (channels == 2) {
        mCurrentChannel = 0;
        mReadPosition = 0;
        float* a = channelPointer(0);
        float* b = channelPointer(1);
        if (a != nullptr && b != nullptr)
            mResamplers[0]->ProcessInChunks(a, b, frames, stride);
        return;
    }
    for (UInt32 i = 0; i < mResamplers.size(); ++i) {
        mCurrentChannel = i;
        // Each channel's resampler reads the same pulled slice from its beginning. Without the
        // rewind, the second channel would start where the first stopped and get silence.
        mReadPosition = 0;
        if (float* p = channelPointer(i))
            mResamplers[i]->ProcessInChunksNoOutputPointer(p, frames, stride);
    }
}

// Moves the input time stamp past the frames just pulled, ready for the next chunk. Sample time
// advances in input frames, while host time advances by the time they take to play: 960 frames at
// 48000 Hz are 20 ms of input, but at rate 2 only 10 ms of host time. A valid rate scalar
// stretches that further.
void AUVarispeed::AdvanceInputTime(UInt32 m, Float64 rate)
{
    const Float64 inRate = GetInputElement(0)->GetStreamFormat().mSampleRate;
    const Float64 q = (mInputTimeStamp.mFlags & kAudioTimeStampRateScalarValid) ? mInputTimeStamp.mRateScalar : 1.0;
    mInputTimeStamp.mSampleTime += m;
    mInputFramesThisRender += m;
    const Float64 nanos = m / inRate * q * 1e9 / rate;
    mInputTimeStamp.mHostTime += HostTimeBase::ConvertFromNanos(TPFramesFromDouble(nanos));
}

UInt32 AUVarispeed::PrerollFrames()
{
    // Adding a half makes the cast round to the nearest frame, so 47.6 becomes 48. Values outside
    // the 32-bit range, or not a number, give 0 and keep the cast defined.
    const Float64 p = ProcessingLatency() * GetOutputSampleRate() + 0.5;
    return p > 0.0 && p < 4294967295.0 ? static_cast<UInt32>(p) : 0;
}

OSStatus AUVarispeed::Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32 frames)
{
    // The render does not wait for a rebuild: if the guard is taken it returns at once with status
    // 0. When it gets the guard, it keeps it until it returns, so the resamplers stay in place
    // throughout.
    OvMutexTryLocker guard(mRenderGuard);
    if (!guard.IsLocked() || mResamplers.empty())
        return 0;
    if (mSchedule.HasCursor())
        return RenderRamps(ts, frames);
    return RenderFixed(flags, ts, frames, false);
}

// Renders at one rate for the whole call. In the offline form it also calls itself with preroll
// set, to feed the resampler's window before the first real frame. That inner call takes the same
// path through the chunks but leaves before the end check and the input samples callback.
OSStatus AUVarispeed::RenderFixed(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32 n,
                                  bool preroll)
{
    mFirstRampRender = false;
    AUInputElement* input = GetInputElement(0);
    AUOutputElement* output = GetOutputElement(0);
    const Float64 r = EffectiveRate();
    const Float64 ratio = Ratio(r);
    const UInt32 maxFrames = GetMaxFramesPerSlice();

    if (mOffline) {
        if (mPrerollPending) {
            // Cleared before the loop, because the inner calls come through this same branch and
            // would otherwise recurse without end.
            mPrerollPending = false;
            mPrerollDone = true;
            const UInt32 p = PrerollFrames();
            AudioTimeStamp pre = ts;
            // The pre-roll ends exactly where this render begins. With 1000 pre-roll frames and
            // slices of 512, it runs 512 and then 488 frames, starting 1000 before the time stamp.
            // Its output goes to the start of the same buffers, where the real frames later
            // replace it.
            pre.mSampleTime = ts.mSampleTime - p;
            pre.mFlags = kAudioTimeStampSampleTimeValid;
            // In slices that the buffers this render writes can hold.
            const UInt32 slice = std::max<UInt32>(1, std::min(maxFrames, n));
            for (UInt32 done = 0; done < p;) {
                const UInt32 k = std::min(slice, p - done);
                AudioUnitRenderActionFlags preFlags = kTPRenderAction_Render;
                const OSStatus s = RenderFixed(preFlags, pre, k, true);
                if (s != 0)
                    return s;
                pre.mSampleTime += k;
                done += k;
            }
        }
        // Tested after the pre-roll, so a preflight call that comes first after a reset performs
        // it and the following render does not repeat it.
        if (flags & kTPRenderAction_Preflight)
            return 128;
        if (!(flags & kTPRenderAction_Render))
            return kTPStatusOfflineNotRendering;
    }

    PrepareResamplers(ts);
    // At least one output frame per chunk, whatever the ratio.
    const Float64 chunkLimit = std::floor(maxFrames / ratio);
    const UInt32 chunkMax = chunkLimit >= 1.0 ? static_cast<UInt32>(std::min(chunkLimit, 4294967295.0)) : 1;
    const bool bypass = mBypass.load(std::memory_order_relaxed) != 0;
    const Float64 scalar = bypass ? 1.0 : 1.0 / r;
    mTimeStamps.AddInputTime(ts, n, GetOutputSampleRate(), scalar);
    // One input time for the start of the render; AdvanceInputTime carries it on from chunk to
    // chunk.
    mInputTimeStamp = mTimeStamps.GenerateInputTime(n, input->GetStreamFormat().mSampleRate, true);
    mInputFramesThisRender = 0.0;
    // Where the resampler stands in the input before this render. The same sum is taken at the
    // end, and the two bound the span reported to the input samples callback.
    const Float64 p0 = mResamplers[0]->InputTime() + mResamplers[0]->Position();

    AudioBufferList& out = output->GetBufferList();
    const UInt32 inputCapacity = input->IOBuffer().AllocatedFrames();
    UInt32 offset = 0;
    while (offset < n) {
        const UInt32 chunk = std::min(n - offset, chunkMax);
        // The rate must be in place before the input is counted, since the count depends on it.
        for (auto& res : mResamplers) {
            res->SetRate(ratio);
            res->mBypass = bypass;
        }
        UInt32 m = mResamplers[0]->InputFramesForOutput(chunk);
        // When the input uses its own buffer, a pull may not exceed what was allocated. If that
        // cuts the count short, CopyInputChannel fills the gap with silence.
        if (input->NeedsBufferSpace())
            m = std::min(m, inputCapacity);
        if (mFirstInputSampleTime < 0.0)
            mFirstInputSampleTime = mInputTimeStamp.mSampleTime;
        for (auto& res : mResamplers)
            res->SetInputTime(mInputTimeStamp.mSampleTime);
        AudioUnitRenderActionFlags pullFlags = 0;
        // Pulled with the time of the chunk's first frame, so the stamp is advanced only after the
        // pull succeeds. A failure ends the render at once, and chunks already written stay in the
        // output.
        const OSStatus s = input->PullInput(pullFlags, mInputTimeStamp, 0, m);
        if (s != 0)
            return s;
        AdvanceInputTime(m, r);
        WriteChannels(out, offset, chunk);
        offset += chunk;
    }
    mTimeStamps.SetOutputFrames(static_cast<UInt32>(mInputFramesThisRender));

    if (preroll)
        return 0;
    // The last slice is cut to the offline size. With a size of 10000, a start of 9728 and 512
    // frames, the end at 10240 passes it, so 272 frames or 1088 bytes per mono buffer are kept. A
    // start at or past the size keeps 0.
    if (mOffline && static_cast<Float64>(mCommon.mOfflineOutputSize) <= n + ts.mSampleTime) {
        flags |= kTPRenderAction_Complete;
        // The frames left before the end, never more than this render's.
        const Float64 left = static_cast<Float64>(mCommon.mOfflineOutputSize) - ts.mSampleTime;
        const UInt32 keep = left > 0.0 ? static_cast<UInt32>(std::min<Float64>(left, n)) : 0;
        for (UInt32 i = 0; i < out.mNumberBuffers; ++i) {
            const UInt32 perFrame = out.mBuffers[i].mNumberChannels > 0 ? out.mBuffers[i].mNumberChannels : 1;
            out.mBuffers[i].mDataByteSize = keep * 4 * perFrame;
        }
    }
    if (mCommon.mInputSamples.mProc != nullptr) {
        const Float64 p1 = mResamplers[0]->InputTime() + mResamplers[0]->Position();
        // Positions before the first pulled frame are not reported. With a first frame at 0, and
        // the resampler going from -32 to 480, the callback gets start 0 and length 480.
        const Float64 start = std::max(mFirstInputSampleTime, p0);
        mCommon.mInputSamples.mProc(mCommon.mInputSamples.mRefCon, &ts, start, std::max(mFirstInputSampleTime, p1) - start);
    }
    return 0;
}

// Renders along the schedule, one segment at a time, each with its own ramp and its own pull.
// Times before the first ramp are covered by a flat ramp at the parameter rate, so both cases
// share the rest of the loop.
OSStatus AUVarispeed::RenderRamps(const AudioTimeStamp& ts, UInt32 n)
{
    mSchedule.AdvanceTo(ts.mSampleTime);
    // Still set only if no fixed-rate render has run since the last reset. It clears mPrerollDone,
    // which changes how an eight-byte ramp origin is read in SetProperty.
    if (mFirstRampRender) {
        mFirstRampRender = false;
        mPrerollDone = false;
    }
    AUInputElement* input = GetInputElement(0);
    AUOutputElement* output = GetOutputElement(0);
    PrepareResamplers(ts);
    const Float64 maxFrames = GetMaxFramesPerSlice();
    const Float64 inRate = input->GetStreamFormat().mSampleRate;
    const Float64 outRate = GetOutputSampleRate();
    AudioBufferList& out = output->GetBufferList();
    const UInt32 inputCapacity = input->IOBuffer().AllocatedFrames();
    const bool bypass = mBypass.load(std::memory_order_relaxed) != 0;

    Float64 t = ts.mSampleTime;
    UInt32 offset = 0;
    UInt32 remaining = n;
    bool firstChunk = true;
    while (remaining > 0) {
        Float64 d = remaining;
        RateRamp seg;
        const bool found = mSchedule.ComputeSegment(t, d, maxFrames, seg);
        if (!found) {
            // Before the first ramp: at the parameter rate, from where the
            // input stands.
            const Float64 r = ClampPlaybackRate(Globals().GetElement(0)->GetParameter(kVarispeedParam_PlaybackRate));
            if (firstChunk)
                mTimeStamps.AddInputTime(ts, n, outRate, bypass ? 1.0 : 1.0 / r);
            const Float64 start = mTimeStamps.NextOutputSampleTime();
            // Start and end rate are equal, so the speed is constant. The input span is held to
            // one slice: at rate 2 with 512 frames left, 1024 is cut to 512 and the loop comes
            // round again for the rest.
            seg = RateRamp(r, r, start, start + std::min(r * d, maxFrames), ts.mSampleTime);
        } else if (firstChunk) {
            // The first scheduled segment after a reset fixes the origin that GetProperty reports.
            // Later renders leave it alone.
            if (mRampOriginPending) {
                mRampOriginPosition = seg.mStartInputPosition;
                mRampOriginTime = seg.mStartOutputTime;
                mRampOriginPending = false;
            }
            // Entered once per render, for all of its frames, using the mean rate of the first
            // segment. A ramp from 1 to 3 has a mean of 2 and gives a scalar of 0.5.
            mTimeStamps.AddInputTime(
                ts, n, outRate,
                bypass ? 1.0 : 1.0 / ClampPlaybackRate((seg.mStartRate + seg.mEndRate) * 0.5));
        }
        firstChunk = false;
        const Float64 span = std::ceil(RateRamp::OutputSpan(seg));
        // Every segment moves the render on by at least one frame.
        UInt32 frames = span >= 1.0 ? static_cast<UInt32>(std::min<Float64>(span, remaining)) : 1;
        frames = std::min(frames, remaining);
        // Only the first resampler needs the ramp for counting. The others receive it after the
        // pull and before WriteChannels, so all channels follow the same curve.
        mResamplers[0]->SetRamp(&seg);
        UInt32 m = mResamplers[0]->InputFramesForOutput(frames);
        if (input->NeedsBufferSpace())
            m = std::min(m, inputCapacity);
        mInputTimeStamp = mTimeStamps.GenerateInputTime(m, inRate, true);
        // A segment may need no new input at all. The pull is then skipped, and the first input
        // time is not recorded from an empty slice.
        if (m > 0) {
            if (mFirstInputSampleTime < 0.0)
                mFirstInputSampleTime = mInputTimeStamp.mSampleTime;
            for (auto& res : mResamplers)
                res->SetInputTime(mInputTimeStamp.mSampleTime);
            AudioUnitRenderActionFlags pullFlags = 0;
            const OSStatus s = input->PullInput(pullFlags, mInputTimeStamp, 0, m);
            if (s != 0)
                return s;
        }
        for (size_t i = 1; i < mResamplers.size(); ++i)
            mResamplers[i]->SetRamp(&seg);
        WriteChannels(out, offset, frames);
        offset += frames;
        remaining -= frames;
        t += frames;
    }
    if (mCommon.mInputSamples.mProc != nullptr) {
        // Here the reported span comes from the schedule's own positions at the start and end of
        // the slice, not from the resampler as in RenderFixed.
        const Float64 a = mSchedule.InputPositionAtTime(ts.mSampleTime);
        const Float64 b = mSchedule.InputPositionAtTime(ts.mSampleTime + n);
        mCommon.mInputSamples.mProc(mCommon.mInputSamples.mRefCon, &ts, a, b - a);
    }
    return 0;
}

// Answers how much input the next n output frames would take, without pulling or rendering. It
// steps a cursor set up from the first resampler through segments chosen as the render chooses
// them, since the count depends on the position reached so far. Returns 0 when there are no
// resamplers.
UInt32 AUVarispeed::InputFramesForOutput(UInt32 n)
{
    if (mResamplers.empty())
        return 0;
    Resampler2Cursor cursor;
    cursor.Init(*mResamplers[0]);
    const UInt32 maxFrames = GetMaxFramesPerSlice();
    UInt64 total = 0;
    if (!mSchedule.HasCursor()) {
        const Float64 r = EffectiveRate();
        const Float64 ratio = Ratio(r);
        const Float64 chunkLimit = std::floor(maxFrames / ratio);
        const UInt32 chunkMax = chunkLimit >= 1.0 ? static_cast<UInt32>(std::min(chunkLimit, 4294967295.0)) : 1;
        auto count = [&](UInt32 frames, UInt32 slice) {
            for (UInt32 done = 0; done < frames;) {
                const UInt32 k = std::min(slice, frames - done);
                cursor.SetRate(ratio);
                total += cursor.Step(k);
                done += k;
            }
        };
        // A pending pre-roll is counted first, both because its input is pulled with the next
        // render and because it moves the cursor on which the real frames then build.
        if (mOffline && mPrerollPending)
            count(PrerollFrames(), std::max<UInt32>(1, std::min(maxFrames, n)));
        count(n, chunkMax);
    } else {
        // Starts at the time the generator expects next. A value of 0 is taken as no time yet, and
        // the schedule's base is used instead.
        Float64 t = mTimeStamps.ExpectedInputSampleTime();
        if (t == 0.0)
            t = mSchedule.TimeBase();
        cursor.SetOutputTime(t);
        const Float64 r = EffectiveRate();
        UInt32 remaining = n;
        while (remaining > 0) {
            Float64 d = remaining;
            RateRamp seg;
            if (!mSchedule.ComputeSegment(t, d, maxFrames, seg)) {
                const Float64 start = mTimeStamps.NextOutputSampleTime();
                seg = RateRamp(r, r, start, start + std::min(r * d, static_cast<Float64>(maxFrames)), t);
            }
            const Float64 span = std::ceil(RateRamp::OutputSpan(seg));
            UInt32 frames = span >= 1.0 ? static_cast<UInt32>(std::min<Float64>(span, remaining)) : 1;
            frames = std::min(frames, remaining);
            cursor.SetRamp(&seg);
            total += cursor.Step(frames);
            remaining -= frames;
            t += frames;
        }
    }
    // Summed in 64 bits and held at the 32-bit maximum, so an enormous request does not wrap round
    // to a small count.
    return static_cast<UInt32>(std::min<UInt64>(total, 0xFFFFFFFFu));
}

// ---- registration

AudioComponentPlugInInterface* AUVarispeedFactory(const AudioComponentDescription*)
{
    return AUMakeFactory<AUVarispeed>(AUMethodLookup);
}

// Serves the older entry style, in which one function receives a parameter block. The lambda
// passes each block, together with its unit, to the shared selector dispatch.
OSStatus AUVarispeedEntry(void* params, void* storage)
{
    return AULegacyEntry<AUVarispeed>(params, storage, [](const LegacyParamBlock* block, AUVarispeed* unit) {
        return DispatchAudioUnitSelector(block, unit);
    });
}
