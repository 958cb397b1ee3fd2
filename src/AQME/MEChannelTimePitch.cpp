// A mixer channel's time-pitch processing: the unit, its two inserts, time
// stamps across the unit, rate changes (now, on the next slice, or at a
// sample time) and the channel's properties of the time-pitch slot.
#include "AQME/MEMixerChannel.h"

#include "AQME/AQMixEngine.h"
#include "AQME/MESubmixGraph.h"

#include "Utility/OvHostTime.h"
#include "Utility/RealtimeMessenger.h"

#include <Tonivex/AudioUnitProperties.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Codes a client may set as the channel's algorithm. IsTimePitchAlgorithmServed also accepts 0, so
// a code added here must be added there too, or it is refused.
constexpr UInt32 kAlgorithmSpectral = TVX_FOURCC('s', 'p', 'e', 'c');
constexpr UInt32 kAlgorithmVarispeed = TVX_FOURCC('v', 's', 'p', 'd');
constexpr UInt32 kSubtypeNewTimePitch = TVX_FOURCC('n', 'u', 't', 'p');
// Properties of the channel's time-pitch slot, answered by TimePitchProperty. They are not passed
// to the unit under these IDs: each is worked out from the channel's own state or translated into
// one of the unit's properties below.
constexpr UInt32 kPropAlgorithm = TVX_FOURCC('q', 't', 'p', 'a');
constexpr UInt32 kPropRateObserver = TVX_FOURCC('t', 'p', 'r', 'o');
constexpr UInt32 kPropRateRange = TVX_FOURCC('t', 'p', 'r', 'r');
constexpr UInt32 kPropRemainingSamples = TVX_FOURCC('t', 'p', 's', 'a');
constexpr UInt32 kPropZeroLatencyPullSize = TVX_FOURCC('t', 'p', 'z', 'p');
// Property IDs of the unit itself. kUnitInputFramesForOutput is the one that a caller may also
// name to TimePitchProperty, which then forwards it to the open unit.
constexpr AudioUnitPropertyID kUnitLatency = 12;
constexpr AudioUnitPropertyID kUnitOfflineRender = 37;
constexpr AudioUnitPropertyID kUnitInputSamplesInOutput = 49;
constexpr AudioUnitPropertyID kUnitInputFramesForOutput = 3802;
constexpr AudioUnitPropertyID kUnitRateRamps = 3803;
constexpr AudioUnitPropertyID kUnitRampOrigin = 3804;
// Stands in mExpectedNextUpstreamTime for "no upstream pull yet" and is compared with ==, so it
// must be stored as it is and never computed with.
constexpr Float64 kNoTime = 1e63;

// The value handed to the unit for kUnitInputSamplesInOutput. The unit receives it as raw bytes
// with its size, so the order of the two fields matters.
struct InputSamplesCallback {
    void (*mProc)(void*, const AudioTimeStamp*, Float64, Float64);
    void* mContext;
};

} // namespace

// A rate observer: the caller's procedure and context, reached by its
// opaque ID so that a message in flight finds none once it is gone.
class MERateObserver : public OpaqueObject {
public:
    // Only the address of this tag counts: IsKindOf and ResolveOpaqueRef compare or pass the
    // pointer, and the value 0 is never read.
    static const char sClassTag;
    MERateObserver(MEMixerChannel::RateObserverProc proc, void* context) : mProc(proc), mContext(context) {}
    bool IsKindOf(const void* tag) const override { return tag == &sClassTag || OpaqueObject::IsKindOf(tag); }
    void Print(FILE*) const override {}
    MEMixerChannel::RateObserverProc mProc;
    void* mContext;
};
const char MERateObserver::sClassTag = 0;

namespace {

struct RateObserverMessage;

// The messenger of rate observers, made once: its thread performs the
// messages; they return to a lock-free pool.
struct RateObserverMessenger {
    RealtimeMessenger mMessenger;
    // Head of a linked stack of idle messages, joined through mPoolNext. Null means that Take has
    // to allocate.
    std::atomic<RateObserverMessage*> mPool{nullptr};
    // Held while an observer is looked up by ID and its fields are copied, and while it is
    // destroyed, so that a lookup cannot return an observer which is deleted before its fields are
    // read.
    OvMutex mMutex{""};
    static RateObserverMessenger& Get()
    {
        // Never deleted, so the reference stays valid for a message that is still being performed
        // while the process ends.
        static RateObserverMessenger* sMessenger = new RateObserverMessenger;
        return *sMessenger;
    }
    RateObserverMessage* Take();
    void Give(RateObserverMessage* message);
};

// One notification on its way from the render to the observer. The time stamp is copied field by
// field, because the stamp given to NotifyRateObserver is a local of the render call and is gone
// by the time Perform runs.
struct RateObserverMessage : RealtimeMessenger::Message {
    RateObserverMessage* mPoolNext = nullptr;
    // The ID and not a pointer: the observer may be replaced between posting and performing, and
    // an ID that no longer resolves simply drops the notification.
    UInt32 mObserverID = 0;
    SInt64 mSampleTime = 0;
    UInt64 mHostTime = 0;
    Float64 mRateScalar = 0.0;
    UInt32 mFlags = 0;
    Float32 mRate = 0.0f;

    // Looks the observer up under the mutex but calls its procedure after the lock is released, so
    // a procedure that sets a new observer does not meet a mutex already held by its own thread.
    void Perform() override
    {
        RateObserverMessenger& m = RateObserverMessenger::Get();
        MEMixerChannel::RateObserverProc proc = nullptr;
        void* context = nullptr;
        {
            OvMutexLocker lock(m.mMutex);
            auto* observer = static_cast<MERateObserver*>(
                OpaqueObject::ResolveOpaqueRef(&MERateObserver::sClassTag, mObserverID));
            if (observer != nullptr) {
                proc = observer->mProc;
                context = observer->mContext;
            }
        }
        if (proc != nullptr) {
            AudioTimeStamp t{};
            t.mSampleTime = Float64(mSampleTime);
            t.mHostTime = mHostTime;
            t.mRateScalar = mRateScalar;
            t.mFlags = mFlags;
            proc(context, &t, mRate);
        }
        // This has to be the last step: once the message is in the pool, another thread may take
        // it and overwrite its fields.
        m.Give(this);
    }
};

// Pops the head of the pool, or allocates when the pool is empty. A message from the pool still
// holds its old values, so the caller must fill in every field, as NotifyRateObserver does.
RateObserverMessage* RateObserverMessenger::Take()
{
    RateObserverMessage* head = mPool.load();
    // A failed exchange loads the current head into the local variable, so the loop needs no
    // reload of its own and ends either with a message popped or with an empty pool.
    while (head != nullptr && !mPool.compare_exchange_weak(head, head->mPoolNext)) {
    }
    return head != nullptr ? head : new RateObserverMessage;
}

void RateObserverMessenger::Give(RateObserverMessage* message)
{
    // Cleared before the message is pushed, because from the push on it belongs to whoever takes
    // it next. Cleared later, it could undo the mark of a new posting.
    message->mQueued = false;
    RateObserverMessage* head = mPool.load();
    do
        message->mPoolNext = head;
    while (!mPool.compare_exchange_weak(head, message));
}

} // namespace

// Takes the observer away in three steps under the messenger's mutex: the ID becomes 0 so that
// renders post nothing more, the opaque reference goes so that messages in flight resolve to
// nothing, and only then is the object deleted.
void MEMixerChannel::DestroyRateObserver()
{
    if (mRateObserver == nullptr)
        return;
    OvMutexLocker lock(RateObserverMessenger::Get().mMutex);
    mRateObserverID.store(0);
    mRateObserver->DestroyOpaqueRef();
    delete mRateObserver;
    mRateObserver = nullptr;
}

// Posts the rate and its time to the messenger's thread. The render calls this, so the client's
// procedure never runs on the render thread.
void MEMixerChannel::NotifyRateObserver(const AudioTimeStamp& when, Float32 rate)
{
    // Read once into a local, so that the test for 0 and the ID stored in the message agree even
    // if the observer is replaced in between.
    const UInt32 id = mRateObserverID.load();
    if (id == 0)
        return;
    RateObserverMessenger& m = RateObserverMessenger::Get();
    RateObserverMessage* message = m.Take();
    message->mObserverID = id;
    message->mSampleTime = SInt64(when.mSampleTime);
    message->mHostTime = when.mHostTime;
    message->mRateScalar = when.mRateScalar;
    // Keeps the valid bits for sample time (1), host time (2) and rate scalar (4), the fields that
    // the message carries. Other bits would announce fields that Perform leaves at zero.
    message->mFlags = when.mFlags & 7;
    message->mRate = rate;
    m.mMessenger.PerformAsync(message);
}

// Picks the mutex that guards the rate, its dirty flag and the unit's ramps. In a submix graph it
// is the graph's, so the choice changes when the channel is attached or detached; callers ask anew
// each time they lock.
OvMutex& MEMixerChannel::TimePitchRateMutex()
{
    if (auto* graph = dynamic_cast<SubmixGraph*>(mSubgraph))
        return graph->RateMutex();
    return mUnattachedRateMutex;
}

// Asked both before opening a unit and before storing a new algorithm, so that a refused code
// leaves the current unit and mAlgorithm untouched. 0 passes as no particular choice.
bool MEMixerChannel::IsTimePitchAlgorithmServed(UInt32 algorithm)
{
    return algorithm == 0 || algorithm == kAlgorithmSpectral || algorithm == kAlgorithmVarispeed;
}

OSStatus MEMixerChannel::OpenTimePitch()
{
    // Cleared first, so that after an early return TimePitchSetRate refuses changes with a sample
    // time instead of handing ramps to a unit that did not open.
    mTP.mSchedulable = 0;
    if (!IsTimePitchAlgorithmServed(mTP.mAlgorithm))
        return kAQMEErr_NoSuchProcessor;
    AudioComponentDescription desc{};
    ProcessorForType(kMEProcessor_TimePitch, &desc);
    OSStatus status = mTimePitch.Open(OvComponent(desc));
    if (status != 0)
        return status;
    mTP.mSchedulable = 1;
    // Through this callback the unit reports which input it consumed for its output. Scheduled
    // changes, parameter updates and the count of remaining samples all rest on that position,
    // which is why a failure to install it fails the whole call.
    const InputSamplesCallback callback{TimePitchSampleTimes, this};
    status = mTimePitch.SetProperty(kUnitInputSamplesInOutput, kAudioUnitScope_Global, 0, &callback, sizeof callback);
    if (status != 0) {
        OV_LOG(kLogLevelError, 0, "MEMixerChannel::EnableProcessor: failed to set kAudioUnitProperty_InputSamplesInOutput (%d)",
               int(status));
        return status;
    }
    if (desc.componentSubType == kSubtypeNewTimePitch)
        mTimePitch.SetParameter(4, kAudioUnitScope_Global, 0, 4.0f, 0);
    // On an offline device the unit is asked to render in its offline mode. A unit that refuses is
    // still used: the result is only logged and the method returns 0.
    if (DeviceIsOffline()) {
        const UInt32 on = 1;
        char text[16];
        const OSStatus offline = mTimePitch.SetProperty(kUnitOfflineRender, kAudioUnitScope_Global, 0, &on, 4);
        if (offline == 0)
            OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "MEMixerChannel::EnableProcessor: set kAudioUnitProperty_OfflineRender on '%s'",
                   AQMEStatusText(OSStatus(desc.componentSubType), text));
        else
            OV_LOG(kLogLevelDetails, kAQMEScope_aqme,
                   "MEMixerChannel::EnableProcessor: failed to set kAudioUnitProperty_OfflineRender on '%s' (err %d)",
                   AQMEStatusText(OSStatus(desc.componentSubType), text), int(offline));
    }
    return 0;
}

// Turns the stamp of the unit's pull into one for the chain before it: the sample time is shifted
// by the saved offset, and a missing host time is taken from the downstream slice or extrapolated
// from the last pull. With force the pull is not counted and the slice's host time is used at
// once.
AudioTimeStamp MEMixerChannel::UpstreamTimeStamp(Float64 clientRate, const AudioTimeStamp& u, bool force)
{
    AudioTimeStamp up{};
    // The offset is what TimePitchUninitialize saved, so that upstream sample times run on after
    // the unit has been initialized again, although the unit may count its own input differently.
    // After a reset it is 0.
    up.mSampleTime = mTP.mUpstreamOffset + u.mSampleTime;
    up.mFlags = u.mFlags & 7;
    up.mHostTime = u.mHostTime;
    up.mRateScalar = u.mRateScalar;
    if ((u.mFlags & kAudioTimeStampHostTimeValid) == 0) {
        // TimePitchDownstream sets mUpstreamPulls to 0 before each render, so this holds for the
        // first pull of a slice. Later pulls of the same slice must not repeat its host time and
        // are extrapolated below.
        const bool firstAfterDownstream = !force && mTP.mUpstreamPulls == 0;
        if (!force)
            ++mTP.mUpstreamPulls;
        const AudioTimeStamp& last = mTP.mLastUpstreamTimeStamp;
        if (force || firstAfterDownstream) {
            // mDownstreamTimeStamp points to the slice being rendered and is null outside a
            // render. The host time is then 0 but still marked as valid.
            up.mFlags |= kAudioTimeStampHostTimeValid;
            up.mHostTime = mTP.mDownstreamTimeStamp != nullptr ? mTP.mDownstreamTimeStamp->mHostTime : 0;
        } else if (up.mFlags < 7 && (last.mFlags & 3) == 3 && (last.mFlags & up.mFlags) != 0 && clientRate > 0.0) {
            // How fast the device runs against its nominal rate. The pull's own scalar comes
            // first, then the last stamp's, which is also written into this stamp so that the next
            // pull can inherit it; without either it is 1.
            Float64 ratio = 1.0;
            if (up.mFlags > 3) {
                // Flags were masked to 7, so a value above 3 means that the rate scalar bit is
                // set.
                ratio = up.mRateScalar;
            } else if ((last.mFlags & kAudioTimeStampRateScalarValid) != 0) {
                ratio = last.mRateScalar;
                up.mRateScalar = ratio;
                up.mFlags |= kAudioTimeStampRateScalarValid;
            }
            const Float64 ticks = HostTimeBase::GetFrequency();
            if ((up.mFlags & kAudioTimeStampSampleTimeValid) != 0) {
                // Host ticks for the samples since the last pull. With a last stamp at 1000, this
                // one at 1512, a client rate of 48000, a scalar of 1 and 10,000,000 ticks a
                // second, 512 * 10,000,000 / 48000 adds 106,666 ticks.
                const Float64 delta = (up.mSampleTime - last.mSampleTime) * (ticks * ratio / clientRate);
                // The sum is made with signed numbers, so that a pull which steps back in sample
                // time gives an earlier host time instead of a huge one.
                up.mHostTime = UInt64(SInt64(delta) + SInt64(last.mHostTime));
            } else {
                const Float64 delta = Float64(SInt64(up.mHostTime - last.mHostTime));
                up.mSampleTime = std::round(delta * clientRate / (ticks * ratio)) + last.mSampleTime;
            }
            up.mFlags |= 3;
        }
    }
    if (mTimePitch.Description().componentSubType == kSubtypeNewTimePitch &&
        (up.mFlags & kAudioTimeStampHostTimeValid) != 0) {
        Float64 latency = 0.0;
        UInt32 size = 8;
        // The latency comes in seconds and is turned into host ticks. If the unit does not answer,
        // the host time stays as it was worked out above.
        if (mTimePitch.GetProperty(kUnitLatency, kAudioUnitScope_Global, 0, &latency, &size) == 0)
            up.mHostTime += UInt64(latency * HostTimeBase::GetFrequency());
    }
    return up;
}

// The unit's input callback, with the channel as its context. It restamps the pull, notes where
// the next one should begin and passes the pull on through the upstream insert.
OSStatus MEMixerChannel::TimePitchUpstream(void* refCon, AudioUnitRenderActionFlags* flags,
                                           const AudioTimeStamp* timeStamp, UInt32, UInt32 frames,
                                           AudioBufferList* data)
{
    auto* self = static_cast<MEMixerChannel*>(refCon);
    TimePitchState& tp = self->mTP;
    const AudioTimeStamp up = self->UpstreamTimeStamp(self->mClient->mIOFormat.mSampleRate, *timeStamp, false);
    // Stored only after UpstreamTimeStamp has returned, since that call extrapolates from the
    // previous value of this field.
    tp.mLastUpstreamTimeStamp = up;
    // A pull of 512 frames at 1000 makes this 1512. TimePitchSampleTimes subtracts the end of the
    // consumed input from it to learn how much the unit still holds.
    tp.mExpectedNextUpstreamTime = up.mSampleTime + frames;
    // The whole-number copy outlives TimePitchRebuilt and TimePitchInitialize, which clear only
    // the floating one. The next downstream slice can therefore still work out where the upstream
    // stands.
    tp.mExpectedNextUpstreamSample = SInt64(tp.mExpectedNextUpstreamTime);
    const OSStatus status = self->mTPUpstreamInsert->PullInput(flags, &up, frames, data);
    // Tested after the pull, so a stage reached during it counts at once. The end of this pull
    // becomes the end of the stream, and the test for kUnsetTime keeps later pulls from moving it.
    if (self->mEndOfStreamStage == 2 && self->mTimePitchEndOfStreamSampleTime == kUnsetTime)
        self->mTimePitchEndOfStreamSampleTime = up.mSampleTime + frames;
    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p TimePitchUpstream %d fr, st %.f (%.f)",
           static_cast<void*>(self->mClient), int(frames), up.mSampleTime, timeStamp->mSampleTime);
    return status;
}

// Called by the unit with the range of input behind its output. It keeps that range for the
// downstream pass, moves the end of stream on when the input has reached it, and counts what was
// pulled but not yet consumed.
void MEMixerChannel::TimePitchSampleTimes(void* refCon, const AudioTimeStamp* outputTime, Float64 inputSample,
                                          Float64 inputCount)
{
    auto* self = static_cast<MEMixerChannel*>(refCon);
    TimePitchState& tp = self->mTP;
    tp.mUpstreamInputSample = SInt64(inputSample);
    // A negative count becomes 0, because converting a negative floating value to an unsigned
    // integer is undefined.
    tp.mUpstreamInputCount = inputCount > 0.0 ? UInt32(inputCount) : 0;
    // Stage 3 is reached when the consumed input starts at or past the recorded end, not when that
    // end was pulled: the unit may hold input for a while. Without a valid host time, 1 is passed
    // instead.
    if (self->mEndOfStreamStage == 2 && self->mTimePitchEndOfStreamSampleTime != kUnsetTime &&
        self->mTimePitchEndOfStreamSampleTime <= inputSample)
        self->PropagateEndOfStream(3, outputTime != nullptr && (outputTime->mFlags & kAudioTimeStampHostTimeValid) != 0
                                          ? outputTime->mHostTime
                                          : 1);
    const Float64 end = inputSample + inputCount;
    // With the next pull expected at 1512 and input 900 to 1300 consumed, 212 samples are still
    // inside the unit. Before the first pull the answer is 0, since kNoTime would otherwise give a
    // meaningless huge count.
    tp.mUnflushedSamples = tp.mExpectedNextUpstreamTime == kNoTime || tp.mExpectedNextUpstreamTime <= end
                               ? 0
                               : UInt32(std::floor(tp.mExpectedNextUpstreamTime - end));
}

// Renders one slice through the unit. First it anchors scheduled ramps if need be and hands over a
// changed rate; then it renders, and last it applies to the channel whatever the unit's input has
// reached. The late steps need the position that TimePitchSampleTimes stores during the render.
OSStatus MEMixerChannel::TimePitchDownstream(void* refCon, AudioUnitRenderActionFlags* flags,
                                             const AudioTimeStamp* timeStamp, UInt32, UInt32 frames,
                                             AudioBufferList* data)
{
    auto* self = static_cast<MEMixerChannel*>(refCon);
    TimePitchState& tp = self->mTP;
    AQIONodeClient* client = self->mClient;
    // The unit renders, and its input position is read, under the
    // subgraph's mutex (taken only when this thread does not own it): a
    // caller's scheduled rate change hands the unit its ramps and reads that
    // position under the same mutex.
    OvMutexLocker unitLock(self->TimePitchRateMutex());
    // A slice before the last one: silence, and nothing else moves.
    if (timeStamp->mSampleTime < tp.mLastDownstreamSampleTime) {
        // Buffers without memory are skipped. The silence returns before any field of the state is
        // written, so a late repeat cannot turn back the sample time against which the next slice
        // is compared.
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
            if (data->mBuffers[b].mData != nullptr)
                std::memset(data->mBuffers[b].mData, 0, data->mBuffers[b].mDataByteSize);
        return 0;
    }
    // The state is 0 without scheduled changes, 1 when the unit has ramps but no origin for them,
    // and 2 once the origin is set. TimePitchSetRate moves it from 0 to 1, this block from 1 to 2,
    // and TimePitchReset back to 0.
    if (tp.mSchedulingState == 1) {
        // The scheduled rate changes count from where the queue's time
        // anchors: until the client's time is known here the slice plays
        // around the unit.
        const Float64 preflighted = tp.mExpectedNextUpstreamSample != kInvalidSampleTime
                                        ? Float64(tp.mExpectedNextUpstreamSample)
                                        : timeStamp->mSampleTime;
        // The client places its time 0 against the preflighted stamp if it
        // has not yet: the unit's ramps count in the client's time from
        // that anchor.
        AudioTimeStamp up = *timeStamp;
        up.mSampleTime = preflighted;
        SInt64 anchor = kInvalidSampleTime;
        // The client must be running before its anchor is asked for. Otherwise anchor keeps
        // kInvalidSampleTime and the slice goes around the unit.
        const bool anchored = client->mIsRunning.load() && client->ResolveAnchorIOSampleTime(up, frames, anchor);
        OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme,
               "ionc@%p in st %.f, expectedNextUp %lld, preflightedUp %.f, anchored %d %lld", static_cast<void*>(client),
               timeStamp->mSampleTime, static_cast<long long>(tp.mExpectedNextUpstreamSample), preflighted,
               int(anchored), static_cast<long long>(anchor));
        const SInt64 clientTime =
            anchored ? client->IONodeSampleTimeToScaledClientSampleTime(SInt64(preflighted)) : kInvalidSampleTime;
        if (clientTime == kInvalidSampleTime) {
            OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p SchedTimePitchUnanchored preflightedUpstream %.f",
                   static_cast<void*>(client), preflighted);
            // The state stays at 1, so the next slice tries again. A pending rate also stays
            // dirty, since the return comes before it is handed to the unit.
            return self->mTPUpstreamInsert->PullInput(flags, timeStamp, frames, data);
        }
        // The first origin is the client's anchor on the device's timeline, the second the output
        // sample time at which client time 0 falls. With a slice at 5000 and a client time of 1200
        // the second is 3800.
        const Float64 origins[2] = {Float64(anchor), timeStamp->mSampleTime - Float64(clientTime)};
        self->mTimePitch.SetProperty(kUnitRampOrigin, kAudioUnitScope_Global, 0, origins, sizeof origins);
        OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p SchedTimePitchSetAnchor preflightedUpstream %.f, origins %.f %.f",
               static_cast<void*>(client), preflighted, origins[0], origins[1]);
        tp.mSchedulingState = 2;
    }
    // Set for the length of the render only, for UpstreamTimeStamp to read the slice's host time.
    // It points to the caller's stamp, so it must be null again before this method returns.
    tp.mDownstreamTimeStamp = timeStamp;
    tp.mUpstreamPulls = 0;
    tp.mLastDownstreamSampleTime = timeStamp->mSampleTime;
    bool rateChanged = false;
    {
        // A rate set "now" reaches the unit here, at the start of a slice. rateChanged remembers
        // it, because the observer can only be told after the render, when the input position of
        // this slice is known.
        if (tp.mRateDirty) {
            const Float32 rate = self->mRate.load();
            OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p TimePitchRate(dirty) %.3f", static_cast<void*>(client),
                   double(rate));
            self->mTimePitch.SetParameter(0, kAudioUnitScope_Global, 0, rate, 0);
            tp.mRateDirty = 0;
            rateChanged = true;
        }
    }
    const OSStatus status = self->mTPDownstreamInsert->PullInput(flags, timeStamp, frames, data);
    tp.mDownstreamTimeStamp = nullptr;
    // Skipped while the unit has not reported a position: there would be nothing to compare the
    // scheduled times with.
    if (tp.mSchedulingState != 0 && tp.mUpstreamInputSample != kInvalidSampleTime) {
        // Scheduled changes take effect on the channel once the unit's
        // input has reached them.
        self->mRateSchedule.AddPendingEvents();
        const SInt64 reached = client->IONodeSampleTimeToClientSampleTime(tp.mUpstreamInputSample);
        if (reached != kInvalidSampleTime)
            self->mRateSchedule.PerformSampleTimeEventsUpTo(reached, [&](ParameterSchedule::Event& e) {
                // ID 2 is the entry that TimePitchSetRate schedules. Only mRate is written and the
                // rate is not marked dirty, because the unit already follows the change through
                // its own ramps.
                if (e.mCount > 0 && e.mEntries[0].mID == 2) {
                    self->mRate = e.mEntries[0].mValue;
                    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p SchedTimePitchTrackedRateChange %.3f %lld %lld",
                           static_cast<void*>(client), double(e.mEntries[0].mValue),
                           static_cast<long long>(e.mTime.mSampleTime), static_cast<long long>(reached));
                }
            });
    }
    // The sample time is the unit's input position while the host time is the output's. Parameters
    // therefore follow the queue's own audio, however much the unit stretches it.
    const QueueTimeStamp slice{tp.mUpstreamInputSample, timeStamp->mHostTime, timeStamp->mRateScalar,
                               timeStamp->mFlags & 7, 0};
    if (self->mParametersAtTapRenderAfterTimePitch.load(std::memory_order_acquire)) {
        // A post-effects tap's worker renders this: the mixer's render
        // thread updates the parameters when it plays the slice.
        self->RecordTapSliceTime(timeStamp->mSampleTime, frames, tp.mUpstreamInputSample, self->mRate.load());
    } else {
        try {
            self->UpdateParameters(&slice, frames);
        } catch (...) {
            // Logged where it was thrown; the slice still plays.
        }
    }
    // Only a rate handed over as dirty is reported here; a scheduled change does not set
    // rateChanged.
    if (rateChanged && self->mRateObserverID.load() != 0) {
        // The observer hears of the rate at the client's time of the
        // unit's input.
        AudioTimeStamp when{};
        when.mSampleTime = Float64(tp.mUpstreamInputSample);
        when.mHostTime = timeStamp->mHostTime;
        when.mRateScalar = timeStamp->mRateScalar;
        when.mFlags = timeStamp->mFlags & 7;
        if (tp.mUpstreamInputSample != kInvalidSampleTime) {
            const SInt64 clientTime = client->IONodeSampleTimeToClientSampleTime(tp.mUpstreamInputSample);
            when.mSampleTime = Float64(clientTime);
            // When the position cannot be turned into the client's time, the observer still gets
            // the rate and the host time, but the sample time is marked as not valid.
            if (clientTime == kInvalidSampleTime)
                when.mFlags &= ~UInt32(kAudioTimeStampSampleTimeValid);
        }
        self->NotifyRateObserver(when, self->mRate.load());
    }
    return status;
}

// Sets the rate in one of three ways: kept only, when no unit is open; scheduled as ramps, when
// the stamp has a sample time; otherwise left dirty for the next slice. False means that the stamp
// could not be honoured and nothing was changed.
bool MEMixerChannel::TimePitchSetRate(const QueueTimeStamp* when, Float32 value)
{
    if (!mTimePitch.IsOpen()) {
        // Without a unit the rate is only kept for the queue to read.
        mRate = value;
        return true;
    }
    if (when != nullptr && (when->mFlags & 3) != 0) {
        // A stamp with only a host time is refused, since the ramps count in samples. So is any
        // stamp while the unit is not schedulable.
        if ((when->mFlags & kAudioTimeStampSampleTimeValid) == 0 || !mTP.mSchedulable)
            return false;
        OvMutexLocker lock(TimePitchRateMutex());
        // The change is a step at the upstream position. The unit's ramps
        // run back to back from its first one, so the first change is led
        // in by a ramp at the current rate from where the unit's input
        // stands. Output times are filled as the schedule gives them: the
        // lead-in starts at the input's position (input and output agree
        // until a change) and ends where the current rate reaches the step;
        // the step starts and ends there.
        const Float64 at = Float64(when->mSampleTime);
        // The floor of 0.001 keeps the division for stepTime from dividing by zero when the rate
        // is 0.
        const Float64 rate = std::max<Float64>(mRate.load(), 1e-3);
        // Where the unit's input stands, in the client's time as the ramps
        // are (0 before the client's time is known).
        SInt64 reached = kInvalidSampleTime;
        if (mTP.mUpstreamInputSample != kInvalidSampleTime)
            reached = mClient->IONodeSampleTimeToClientSampleTime(mTP.mUpstreamInputSample +
                                                                  SInt64(mTP.mUpstreamInputCount));
        const Float64 from = reached != kInvalidSampleTime ? Float64(reached) : 0.0;
        // The output time at which the step is heard. With the input at 1000, the step at 3000 and
        // a rate of 2, the 2000 input samples last 1000 output samples, so it is 2000. A step
        // already passed falls at from.
        const Float64 stepTime = from + std::max(0.0, at - from) / rate;
        // Each ramp gives its start and end rate, start and end of input, and start and end of
        // output. In the example above the lead-in is 2, 2, 1000, 3000, 1000, 2000, and the step
        // is the new rate twice, 3000 twice and 2000 twice.
        const TimePitchRateRamp ramps[2] = {{rate, rate, from, std::max(from, at), from, stepTime},
                                            {value, value, at, at, stepTime, stepTime}};
        // Only the first change of a schedule needs the lead-in, and only when it lies ahead of
        // the input. In the other cases the unit gets the second element alone.
        const bool leadIn = mTP.mSchedulingState == 0 && at > from;
        mTimePitch.SetProperty(kUnitRateRamps, kAudioUnitScope_Global, 0, leadIn ? ramps : ramps + 1,
                               UInt32(leadIn ? sizeof ramps : sizeof ramps[0]));
        // A schedule that is already anchored stays at 2, so a further change does not send slices
        // around the unit again.
        if (mTP.mSchedulingState == 0)
            mTP.mSchedulingState = 1;
        OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p SchedTimePitchAddRateChange %.3f @ %lld",
               static_cast<void*>(mClient), double(value), static_cast<long long>(when->mSampleTime));
        // Scheduled by its sample time: the downstream pass follows the
        // sample-time list only.
        const QueueTimeStamp sampleOnly{when->mSampleTime, 0, 0.0, kAudioTimeStampSampleTimeValid, 0};
        const ParameterSchedule::Entry entry{2, value};
        // mRate keeps its old value until TimePitchDownstream performs this event, so a reader
        // sees the rate that is playing and not the one to come.
        mRateSchedule.AddEvent(ParameterSchedule::Event::Create(&sampleOnly, 1, &entry));
        return true;
    }
    // The value and its dirty flag change under the mutex that the render holds, so that a slice
    // sees both or neither.
    OvMutexLocker lock(TimePitchRateMutex());
    mRate = value;
    mTP.mRateDirty = 1;
    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "Set rate %.3f", double(value));
    return true;
}

// Answers the channel's properties of the slot. -1 says that the property is not handled here,
// which also holds for kUnitInputFramesForOutput when it is being set or no unit is open. Values
// go through memcpy, so data needs no alignment.
OSStatus MEMixerChannel::TimePitchProperty(UInt32 property, bool set, UInt32* ioSize, void* data)
{
    if (property == kUnitInputFramesForOutput && !set && mTimePitch.IsOpen()) {
        // The unit's pull for its next output at the channel's rate: a rate
        // not yet handed to the unit is given to it first (and stays
        // pending, so that the next render still reports the change).
        if (ioSize == nullptr || data == nullptr || *ioSize < 8)
            return kTvxParamErr;
        OvMutexLocker lock(TimePitchRateMutex());
        if (mTP.mRateDirty)
            mTimePitch.SetParameter(0, kAudioUnitScope_Global, 0, mRate.load(), 0);
        return mTimePitch.GetProperty(kUnitInputFramesForOutput, kAudioUnitScope_Global, 0, data, ioSize);
    }
    if (property != kPropAlgorithm && property != kPropRateObserver && property != kPropRateRange &&
        property != kPropRemainingSamples && property != kPropZeroLatencyPullSize)
        return -1;
    if (ioSize == nullptr || data == nullptr)
        return kTvxParamErr;
    if (property == kPropAlgorithm) {
        if (*ioSize < 4)
            return kTvxParamErr;
        if (!set) {
            std::memcpy(data, &mTP.mAlgorithm, 4);
            *ioSize = 4;
            return 0;
        }
        UInt32 algorithm;
        std::memcpy(&algorithm, data, 4);
        // An algorithm no unit serves is refused before anything changes:
        // the open unit keeps playing.
        if (!IsTimePitchAlgorithmServed(algorithm))
            return kAQMEErr_NoSuchProcessor;
        // A different algorithm needs a new unit, so the open one is closed first. mAlgorithm must
        // be stored before the slot is enabled again, because OpenTimePitch reads it.
        if (mTimePitch.IsOpen() && algorithm != mTP.mAlgorithm)
            EnableProcessor(kMEProcessor_TimePitch, false, nullptr);
        mTP.mAlgorithm = algorithm;
        return EnableProcessor(kMEProcessor_TimePitch, true, nullptr);
    }
    if (property == kPropRateObserver) {
        // The observer can be set but not read back. The 16 bytes are a procedure and a context
        // pointer of 8 bytes each.
        if (!set || *ioSize < 16)
            return kTvxParamErr;
        struct {
            RateObserverProc mProc;
            void* mContext;
        } record;
        std::memcpy(&record, data, sizeof record);
        // Created before the old one is destroyed, so that a failed allocation leaves the old
        // observer in place. Its ID is published last, once the object is complete.
        auto* observer = new MERateObserver(record.mProc, record.mContext);
        DestroyRateObserver();
        mRateObserver = observer;
        mRateObserverID.store(observer->GetOpaqueID());
        return 0;
    }
    // From here on the properties can only be read, and they need an open unit.
    if (set)
        return kTvxParamErr;
    if (!mTimePitch.IsOpen())
        return kAQMEErr_ProcessorNotOpen;
    if (property == kPropRateRange) {
        if (*ioSize < 16)
            return kTvxParamErr;
        AudioUnitParameterInfo info{};
        UInt32 size = sizeof info;
        const OSStatus status = mTimePitch.GetProperty(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 0,
                                                       &info, &size);
        if (status != 0)
            return status;
        // The limits of the unit's parameter 0, the one through which the rate is set, widened to
        // two Float64 values.
        const Float64 range[2] = {info.minValue, info.maxValue};
        std::memcpy(data, range, 16);
        *ioSize = 16;
        return 0;
    }
    if (*ioSize < 4)
        return kTvxParamErr;
    if (property == kPropRemainingSamples) {
        UInt32 remaining = mTP.mUnflushedSamples;
        if (mTimePitchEndOfStreamSampleTime != kUnsetTime) {
            // The end of the consumed input. With the stream's end at 10000 and 512 samples
            // consumed from 9000, 488 are left; from stage 3 on the answer is 1000. Consumption
            // past the end counts as 0.
            const Float64 consumed = Float64(mTP.mUpstreamInputSample) + mTP.mUpstreamInputCount;
            const Float64 left = std::floor(mTimePitchEndOfStreamSampleTime - consumed);
            remaining = left > 0.0 ? UInt32(left) : 0;
        }
        // Once the end has passed the unit (stage 3, or 4 straight after it
        // without a tap behind the unit) the tail is followed by 512 more.
        if (mEndOfStreamStage >= 3)
            remaining += 512;
        OV_LOG(kLogLevelDetails, kAQMEScope_aqme,
               "kMETimePitchProperty_RemSamples: EOS state %d, EOS sample %.2f, last input end st %d, num consumed %d (%d + %d), unflushed = %d, final rem samples = %d",
               int(mEndOfStreamStage), mTimePitchEndOfStreamSampleTime, int(mTP.mUpstreamInputSample),
               int(mTP.mUpstreamInputCount), int(mTP.mUpstreamInputSample), int(mTP.mUpstreamInputCount),
               int(mTP.mUnflushedSamples), int(remaining));
        std::memcpy(data, &remaining, 4);
        *ioSize = 4;
        return 0;
    }
    // The unit's input for a pull of so many frames, until the first
    // upstream pull.
    UInt32 requested;
    std::memcpy(&requested, data, 4);
    UInt32 answer = 0;
    OSStatus status = 0;
    // After the first upstream pull the answer is 0 with status 0, since the unit then already
    // holds input.
    if (mTP.mExpectedNextUpstreamTime == kNoTime) {
        OvMutexLocker lock(TimePitchRateMutex());
        if (mTP.mRateDirty) {
            mTimePitch.SetParameter(0, kAudioUnitScope_Global, 0, mRate.load(), 0);
            // Unlike the query for kUnitInputFramesForOutput, this one clears the flag: the rate
            // counts as delivered, and the next slice does not report it.
            mTP.mRateDirty = 0;
        }
        // The unit reads the output frames from the first element and writes the input frames it
        // needs into the second.
        UInt32 frames[2] = {requested, 0};
        UInt32 size = sizeof frames;
        status = mTimePitch.GetProperty(kUnitInputFramesForOutput, kAudioUnitScope_Global, 0, frames, &size);
        answer = status == 0 ? frames[1] : 0;
        OV_LOG(kLogLevelDetails, kAQMEScope_aqme,
               "kMETimePitchProperty_ZeroLatencyPullSize: got input %d for output %d frames, err %d", int(answer),
               int(requested), int(status));
    }
    std::memcpy(data, &answer, 4);
    *ioSize = 4;
    return status;
}

// Forgets the input position and the unflushed count, which belonged to the chain before the
// rebuild. The offset, the last stamps and the scheduling state stay, so the timeline carries on.
void MEMixerChannel::TimePitchRebuilt()
{
    mTP.mUpstreamInputSample = kInvalidSampleTime;
    mTP.mExpectedNextUpstreamTime = kNoTime;
    mTP.mUnflushedSamples = 0;
}

// Saves what the channel needs to go on after the unit is initialized again: the distance between
// the upstream and downstream timelines, and the ramps the unit holds. TimePitchInitialize gives
// the ramps back.
void MEMixerChannel::TimePitchUninitialize()
{
    if (!mTimePitch.IsOpen())
        return;
    // With the last upstream pull at 5000 and the last downstream slice at 4000 the offset is
    // 1000. Flags of 0 mean no pull since the reset, and the offset is then set to 0.
    mTP.mUpstreamOffset = mTP.mLastUpstreamTimeStamp.mSampleTime - mTP.mLastDownstreamSampleTime;
    if (mTP.mLastUpstreamTimeStamp.mFlags == 0)
        mTP.mUpstreamOffset = 0.0;
    UInt32 size = 0;
    Boolean writable = 0;
    // A unit that does not know the property, or holds less than one ramp, leaves nothing to
    // restore; the old copy is cleared so that it is not restored by mistake.
    if (AudioUnitGetPropertyInfo(mTimePitch.AU(), kUnitRateRamps, kAudioUnitScope_Global, 0, &size, &writable) != 0 ||
        size < sizeof(TimePitchRateRamp)) {
        mTP.mSavedRateRamps.clear();
        return;
    }
    // Cut to whole ramps, here and again after the read, because the unit may return fewer bytes
    // than it announced.
    size -= size % UInt32(sizeof(TimePitchRateRamp));
    mTP.mSavedRateRamps.assign(size, 0);
    if (mTimePitch.GetProperty(kUnitRateRamps, kAudioUnitScope_Global, 0, mTP.mSavedRateRamps.data(), &size) != 0)
        mTP.mSavedRateRamps.clear();
    else
        mTP.mSavedRateRamps.resize(size - size % sizeof(TimePitchRateRamp));
}

// Hands the saved ramps back only while a schedule is in progress. A reset in between sets the
// state to 0, and ramps of the old timeline are then left out.
void MEMixerChannel::TimePitchInitialize()
{
    if (mTimePitch.IsOpen() && mTP.mSchedulingState != 0 && !mTP.mSavedRateRamps.empty())
        mTimePitch.SetProperty(kUnitRateRamps, kAudioUnitScope_Global, 0, mTP.mSavedRateRamps.data(),
                               UInt32(mTP.mSavedRateRamps.size()));
    mTP.mExpectedNextUpstreamTime = kNoTime;
    mTP.mUnflushedSamples = 0;
}

// Starts a new timeline: positions become unknown, the offset 0, and scheduling begins again from
// state 0, so the next scheduled change gets its lead-in and a new anchor.
void MEMixerChannel::TimePitchReset()
{
    // Far below ordinary sample times, so that the first slice after a reset is not taken for one
    // before the last and silenced, even when the new timeline starts lower than the old.
    mTP.mLastDownstreamSampleTime = -2147483648.0;
    // Without flags the last stamp serves neither to extrapolate a host time nor to work out an
    // offset, so its remaining fields need no clearing.
    mTP.mLastUpstreamTimeStamp.mFlags = 0;
    mTP.mUpstreamPulls = 0;
    mTP.mUpstreamInputSample = kInvalidSampleTime;
    mTP.mExpectedNextUpstreamSample = kInvalidSampleTime;
    mTP.mExpectedNextUpstreamTime = kNoTime;
    mTP.mUpstreamOffset = 0.0;
    mTP.mSchedulingState = 0;
    mTP.mRateDirty = 0;
}
