// The mixer channel's parameters: what is applied at once, what is
// scheduled, how the render thread performs it, the seven volume stages
// turned into the mixer's immediate and ramped volume events, and loudness.
#include "AQME/AQMixEngine.h"
#include "AQME/DebugStream.h"
#include "AQME/MEMixerChannel.h"
#include "AQME/MESubmixGraph.h"

#include "AudioUnits/Mixers/AUMultiChannelMixer.h"
#include "OvServices/AudioFormat/AudioFormatInternal.h"
#include "Utility/OvDebugOutput.h"
#include "Utility/OvHostTime.h"
#include "Utility/OvSaturate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

const UInt32 kHandled = 0xFFFFFFFFu;

// sin(x) for |x| <= pi by the two-step parabolic approximation.
Float32 ParabolicSine(Float32 x)
{
    Float32 y = x * 1.2732395f - std::fabs(x) * x * 0.40528473f;
    return y + (std::fabs(y) * y - y) * 0.225f;
}

// A caller's value as a 32-bit integer, held within the type's range (a
// float beyond it, or NaN, has no defined conversion): NaN as 0.
SInt32 SaturatedInt32(Float64 v)
{
    if (!(v == v))
        return 0;
    return v <= -2147483648.0 ? INT32_MIN : v >= 2147483647.0 ? INT32_MAX : static_cast<SInt32>(v);
}

// A volume stage's value as it plays: the queue's volumes and the pause
// fade within 0..1 (the mixer input's gain range), the loudness gain within
// 0..the mixer's most; the queue stores each as set. The stages multiply
// into one bus gain that all queues of a device share a mix through, so a
// value above full level, or below silence, must not play as a gain.
Float32 PlayedStageGain(Float32 v, Float32 most)
{
    return v == v ? std::min(std::max(v, 0.0f), most) : 0.0f;
}

UInt32 SaturatedUInt32(Float64 v)
{
    if (!(v > 0.0))
        return 0;
    return v >= 4294967295.0 ? UINT32_MAX : static_cast<UInt32>(v);
}

} // namespace

UInt32 MEMixerChannel::VolumeStageForParameter(UInt32 id)
{
    switch (id) {
    case 5:
    case 6: return 1;
    case 9:
    case 10: return 2;
    case 11:
    case 12: return 3;
    case 14: return 4;
    case 19: return 5;
    case 20: return 6;
    default: return 0;
    }
}

OSStatus MEMixerChannel::SetParameters(const QueueTimeStamp* when, SInt32 count, const void* entries)
{
    if (count < 0 || (count > 0 && entries == nullptr))
        return 0;
    ParameterSchedule::Event* event =
        ParameterSchedule::Event::Create(when, count, static_cast<const ParameterSchedule::Entry*>(entries));
    if (LogLevelEnabled(kLogLevelMinutiae, kAQMEScope_aqme)) {
        // The entries go through the debug stream and come back as text.
        DebugStream stream;
        if (FILE* f = stream.Stream())
            for (SInt32 i = 0; i < event->mCount; ++i)
                std::fprintf(f, "%s%d(%s):%.3f", i > 0 ? ", " : "", int(event->mEntries[i].mID),
                             ParameterSchedule::ParameterName(event->mEntries[i].mID), double(event->mEntries[i].mValue));
        char params[512];
        stream.TakeText(params, sizeof(params));
        std::string time = "-now-";
        if (when != nullptr) {
            const AudioTimeStamp t = AQMEToAudioTimeStamp(*when);
            time = DebugStream::TextOf([&] { std::free(DebugString::FromTimeStamp(&t, 7, false)); });
        }
        char name[129];
        mClient->GetDescription(name, sizeof(name));
        OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p %s, time %s, params %s, event %p", static_cast<void*>(mClient),
               name, time.c_str(), params, static_cast<void*>(event));
    }
    bool allHandled = true;
    for (SInt32 i = 0; i < event->mCount; ++i) {
        ParameterSchedule::Entry& e = event->mEntries[i];
        switch (e.mID) {
        case 0: break;
        case 2:
            if (TimePitchSetRate(when, e.mValue))
                break;
            allHandled = false;
            continue;
        case 20:
            // A PauseFade of 0 at a sample time is a resume's: its client frame
            // is where the source fades the samples in (ApplyResumeFade). The
            // entry stays for the pause stage.
            if (e.mValue == 0.0f && when != nullptr && (when->mFlags & kAudioTimeStampSampleTimeValid) != 0) {
                mResumeFadeClientStart.store(when->mSampleTime, std::memory_order_release);
                mResumeFadeGeneration.fetch_add(1, std::memory_order_acq_rel);
            }
            allHandled = false;
            continue;
        case 7: OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "Set EQ preset %g", double(e.mValue)); break;
        case 8: {
            // The amount ducks the other channels to 1 - amount: it plays
            // within [0, 1] (NaN as 0), so that no caller's value can raise
            // another channel above full level.
            const Float32 old = mDuckOthers;
            const Float32 amount = std::isnan(e.mValue) ? 0.0f : std::min(1.0f, std::max(0.0f, e.mValue));
            mDuckOthers = amount;
            AQMEDevice* device = Device();
            if (mConnected && device != nullptr && old != amount) {
                if ((old != 0.0f) != (amount != 0.0f))
                    device->AddOrRemoveDuckingChannel(this, amount != 0.0f);
                device->ApplyDucking();
            }
            break;
        }
        default: allHandled = false; continue;
        }
        e.mID = kHandled;
    }
    if (allHandled)
        ParameterSchedule::Event::Free(event);
    else
        mSchedule.AddEvent(event);
    return 0;
}

OSStatus MEMixerChannel::GetParameters(SInt32 count, const UInt32* ids, Float32* values)
{
    OSStatus result = 0;
    for (SInt32 i = 0; i < count; ++i) {
        if (ids[i] == 2) {
            values[i] = mRate;
        } else {
            values[i] = 0.0f;
            OV_LOG(kLogLevelError, kAQMEScope_aqme, "GetParameters unimplemented for param %d", int(ids[i]));
            result = kTvxMethodNotFoundErr;
        }
    }
    return result;
}

OSStatus MEMixerChannel::ClearScheduledParameters()
{
    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p", static_cast<void*>(mClient));
    mSchedule.Clear();
    mResumeFadeClientStart.store(kInvalidSampleTime, std::memory_order_release);
    mTP.mSavedRateRamps.clear();
    return 0;
}

void MEMixerChannel::Scheduler_SetParameter(const QueueTimeStamp* slice, const QueueTimeStamp* eventTime, UInt32 position,
                                            UInt32 id, Float32 value)
{
    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p: %d(%s):%.3f, buffer pos %d", static_cast<void*>(mClient), int(id),
           ParameterSchedule::ParameterName(id), double(value), int(static_cast<SInt32>(position)));
    AQMEDevice* device = Device();
    auto record = [&](UInt32 kind) {
        if (device == nullptr)
            return;
        std::vector<MixerParameterRecord>& records = device->mParameterRecords;
        records.push_back({static_cast<UInt16>(records.size()), kind, static_cast<SInt32>(position),
                           VolumeStageForParameter(id), value});
    };
    switch (id) {
    case 1000: mVolumeDirty = 1; return;
    case 1001:
        mDuckLevel = value;
        mVolumeDirty = 1;
        return;
    case 1:
    case 5:
    case 9:
    case 11:
    case 14:
        value = PlayedStageGain(value, 1.0f);
        record(0);
        return;
    case 19:
        value = PlayedStageGain(value, kMCMMostPlayedGain);
        record(0);
        return;
    case 20:
        // A resume's: the samples fade in where the source pulls them and the
        // stage is full again (ApplyResumeFade).
        if (value == 0.0f && eventTime != nullptr && (eventTime->mFlags & 1) != 0)
            value = 1.0f;
        value = PlayedStageGain(value, 1.0f);
        record(0);
        return;
    case 4:
    case 6:
    case 10:
    case 12: record(1); return;
    case 2:
    case 3:
        if (!mTimePitch.IsOpen()) {
            if (id == 2)
                mRate = value;
            return;
        }
        if (id == 3) {
            // The pitch is the new time-pitch unit's parameter 1. The
            // varispeed's parameter 1 is its rate in cents, which the
            // queue's rate sets: a pitch handed to it would replace the
            // rate (a pitch of 0 would play at rate 1).
            if (mTimePitch.Description().componentSubType == TVX_FOURCC('n', 'u', 't', 'p'))
                mTimePitch.SetParameter(1, kAudioUnitScope_Global, 0, value, 0);
            return;
        }
        {
            OvMutexLocker lock(TimePitchRateMutex());
            mRate = value;
            OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p TimePitchRate(immediate) %.3f",
                   static_cast<void*>(mClient), double(value));
            if (mTimePitch.SetParameter(0, kAudioUnitScope_Global, 0, value, 0) == 0 && slice != nullptr)
                NotifyRateObserver(AQMEToAudioTimeStamp(*slice), value);
        }
        return;
    case 13:
        if (mSubgraph != nullptr) {
            OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "%s %p mixer bus %d pan=%g", "SubgraphBase::SetMixerInputPan",
                   static_cast<void*>(mSubgraph), int(mMixerBus), double(value));
            AQMEThrowIfError(mSubgraph->Mixer().SetParameter(kMCMParam_Pan, kAudioUnitScope_Input, mMixerBus, value, 0),
                             "SubgraphBase::SetMixerInputPan");
        }
        return;
    case 15:
    case 16:
    case 17:
    case 18: mStages[id - 15].mCurve = static_cast<UInt32>(SaturatedInt32(value)); return;
    default: return;
    }
}

void MEMixerChannel::AdvanceStages(SInt64 t, bool* ramping)
{
    bool any = false;
    for (VolumeStage& s : mStages) {
        if (!s.mRamping)
            continue;
        if (!s.mStarted) {
            s.mStarted = 1;
            s.mRampStartGain = s.mGain;
        } else {
            Float32 x = s.mRampLength != 0
                            ? static_cast<Float32>(t - s.mRampStart) / static_cast<Float32>(s.mRampLength)
                            : 1.0f;
            x = std::min(1.0f, std::max(0.0f, x));
            if (s.mCurve == 1) {
                const Float32 halfPi = 1.5707963f;
                x = s.mRampTarget > s.mRampStartGain ? ParabolicSine(x * halfPi) : 1.0f + ParabolicSine((x - 1.0f) * halfPi);
            }
            s.mGain = s.mRampStartGain + (s.mRampTarget - s.mRampStartGain) * x;
        }
        if (t >= s.mRampStart + static_cast<SInt64>(s.mRampLength)) {
            s.mRamping = 0;
            s.mGain = s.mRampTarget;
        } else {
            any = true;
        }
    }
    if (ramping != nullptr)
        *ramping = any;
}

Float32 MEMixerChannel::EvaluateVolumeStages(SInt64 sampleTime, bool* ramping)
{
    AdvanceStages(sampleTime, ramping);
    Float32 total = mDuckLevel;
    for (const VolumeStage& s : mStages)
        total *= s.mGain;
    return total;
}

const std::vector<AudioUnitParameterEvent>& MEMixerChannel::LastEvents() const
{
    static const std::vector<AudioUnitParameterEvent> kNone;
    AQMEDevice* device = Device();
    return device != nullptr ? device->mParameterEvents : kNone;
}

void MEMixerChannel::UpdateParameters(const QueueTimeStamp* slice, UInt32 frames)
{
    AQMEDevice* device = Device();
    if (device == nullptr || mSubgraph == nullptr)
        return;
    std::vector<MixerParameterRecord>& records = device->mParameterRecords;
    std::vector<AudioUnitParameterEvent>& events = device->mParameterEvents;
    const SInt64 S = slice->mSampleTime;
    records.clear();
    events.clear();
    mVolumeDirty = 0;
    mSchedule.AddPendingEvents();

    QueueTimeStamp q = *slice;
    bool resetBus = false;
    if ((mStartingTimeline || mSchedule.HasTimedEvents()) && S != kInvalidSampleTime) {
        const SInt64 t = mClient->IONodeSampleTimeToClientSampleTime(S);
        q.mSampleTime = t;
        if (t == kInvalidSampleTime) {
            q.mFlags &= ~1u;
        } else if (mStartingTimeline) {
            resetBus = true;
            mStartingTimeline = 0;
        }
    }

    const Float64 clientRate = mClient->mIOFormat.mSampleRate;
    if (mSchedule.HasHostTimeEvents() && clientRate > 0.0 && mRate > 0.0f) {
        const UInt64 h0 = slice->mHostTime;
        // A client rate or play rate near 0 makes the slice's span and an
        // event's position as large as a float goes: both saturate (a span
        // past the clock's range wraps as any u64 sum; a position past the
        // slice lands on its last frame below).
        const UInt64 h1 = h0 + SaturatingCast<UInt64>(HostTimeBase::GetFrequency() * frames / clientRate / mRate);
        mSchedule.PerformHostTimeEventsBefore(h1, [&](ParameterSchedule::Event& e) {
            SInt64 position = 0;
            if (h1 != h0)
                position = SaturatingCast<SInt64>(static_cast<Float32>(e.mTime.mHostTime - h0) /
                                                  static_cast<Float32>(h1 - h0) * static_cast<Float32>(frames));
            if (position >= static_cast<SInt64>(frames))
                position = static_cast<SInt64>(frames) - 1;
            for (SInt32 i = 0; i < e.mCount; ++i)
                if (e.mEntries[i].mID != kHandled)
                    Scheduler_SetParameter(&q, &e.mTime, static_cast<UInt32>(position), e.mEntries[i].mID,
                                           e.mEntries[i].mValue);
        });
    }
    if (mSchedule.HasSampleTimeEvents()) {
        // In the client's time: without one (paused, before a resume's
        // restart, not anchored) only the immediate events are due.
        const SInt64 start = q.mSampleTime;
        mSchedule.PerformForSampleTimeRange(&q, frames, start, start + static_cast<SInt64>(frames));
    }
    if (mResumeStepPending.exchange(false)) {
        // The source has begun a resume fade: the pause stage is full again
        // and the bus steps to its gain now, past the mixer's smoothing (the
        // frames before the fade's are silence).
        VolumeStage& pause = mStages[VolumeStageForParameter(20)];
        pause.mGain = pause.mRampTarget = 1.0f;
        pause.mRamping = 0;
        Float32 total = mDuckLevel;
        for (const VolumeStage& s : mStages)
            total *= s.mRamping ? s.mRampTarget : s.mGain;
        AQMEThrowIfError(mSubgraph->Mixer().SetParameter(kMCMParam_Gain, kAudioUnitScope_Input, mMixerBus, total, 0),
                         "SubgraphBase::ScheduleMixerParameters");
        resetBus = true;
    }
    if (resetBus)
        AQMEThrowIfError(mSubgraph->Mixer().Reset(kAudioUnitScope_Input, mMixerBus), "SubgraphBase::ResetMixerInput");

    const SInt64 E = S + static_cast<SInt64>(frames);
    bool ramping = false;
    for (UInt32 i = 0; i < 7; ++i) {
        const VolumeStage& s = mStages[i];
        if (!s.mRamping)
            continue;
        ramping = true;
        const SInt64 end = s.mRampStart + static_cast<SInt64>(s.mRampLength);
        if (end < E)
            records.push_back({static_cast<UInt16>(records.size()), 2, static_cast<SInt32>(std::max<SInt64>(0, end - S)),
                               i, 0.0f});
    }
    if (records.empty() && !ramping && !mVolumeDirty)
        return;

    auto before = [](const MixerParameterRecord& a, const MixerParameterRecord& b) {
        return a.mPosition != b.mPosition ? a.mPosition < b.mPosition : a.mSequence < b.mSequence;
    };
    std::stable_sort(records.begin(), records.end(), before);
    events.clear();

    UInt32 step = 1;
    {
        const UInt32 base = SaturatingCast<UInt32>(clientRate * 0.01);
        const UInt32 m = base > 0 ? base - 1 : 0;
        while (step <= m)
            step <<= 1;
    }
    bool rampOpen = false;
    auto makeEvent = [&](UInt32 type, SInt32 offset, Float32 value) {
        AudioUnitParameterEvent e{};
        e.scope = kAudioUnitScope_Input;
        e.element = mMixerBus;
        e.parameter = kMCMParam_Gain;
        e.eventType = type;
        if (type == kParameterEvent_Immediate) {
            e.eventValues.immediate.bufferOffset = static_cast<UInt32>(offset);
            e.eventValues.immediate.value = value;
            OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p: aupe offset %d  immediate %5.3f",
                   static_cast<void*>(mClient), int(offset), double(value));
        } else {
            e.eventValues.ramp.startBufferOffset = offset;
            e.eventValues.ramp.startValue = value;
        }
        rampOpen = type == kParameterEvent_Ramped;
        events.push_back(e);
    };
    bool opened = false;
    bool stillRamping = false;
    for (size_t i = 0;; ++i) {
        const bool atEnd = i >= records.size();
        if (!opened && (atEnd || records[i].mPosition >= 0)) {
            const Float32 g = EvaluateVolumeStages(S, &stillRamping);
            if (stillRamping)
                makeEvent(kParameterEvent_Ramped, 0, g);
            else if (atEnd)
                makeEvent(kParameterEvent_Immediate, 0, g);
            opened = true;
        }
        SInt32 p = static_cast<SInt32>(frames);
        UInt32 kind = 0;
        if (!atEnd) {
            // Apply record i and every following record of the same position.
            for (;;) {
                const MixerParameterRecord r = records[i];
                VolumeStage& s = mStages[r.mStage];
                if (r.mKind == 0) {
                    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p: pos %d: set vol %d time %g value %g",
                           static_cast<void*>(mClient), int(r.mPosition), int(r.mStage + 1), double(s.mRampTime),
                           double(r.mValue));
                    if (s.mRampTime == 0.0f) {
                        s.mGain = r.mValue;
                        s.mRamping = 0;
                    } else {
                        if (s.mRamping)
                            s.mGain = s.mRampTarget;
                        s.mRamping = 1;
                        s.mStarted = 0;
                        s.mRampTarget = r.mValue;
                        s.mRampStart = S + r.mPosition;
                        s.mRampLength = SaturatedUInt32(Float64(s.mRampTime) * clientRate);
                        const SInt64 end = s.mRampStart + static_cast<SInt64>(s.mRampLength);
                        if (end < E) {
                            const MixerParameterRecord endRecord{static_cast<UInt16>(records.size()), 2,
                                                                 static_cast<SInt32>(std::max<SInt64>(0, end - S)),
                                                                 r.mStage, 0.0f};
                            records.insert(std::upper_bound(records.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                            records.end(), endRecord, before),
                                           endRecord);
                        }
                    }
                } else if (r.mKind == 1) {
                    s.mRampTime = r.mValue;
                    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p: pos %d: set vol %d time %g",
                           static_cast<void*>(mClient), int(r.mPosition), int(r.mStage + 1), double(r.mValue));
                } else {
                    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p: pos %d: ramp end", static_cast<void*>(mClient),
                           int(r.mPosition));
                }
                kind = r.mKind;
                if (i + 1 < records.size() && records[i + 1].mPosition == r.mPosition) {
                    ++i;
                    continue;
                }
                break;
            }
            p = records[i].mPosition;
        }
        // Emit up to position p (records before the slice emit nothing).
        Float32 v;
        if (rampOpen) {
            rampOpen = false;
            for (;;) {
                AudioUnitParameterEvent& open = events.back();
                const SInt32 start = open.eventValues.ramp.startBufferOffset;
                const SInt32 q8 = std::min(static_cast<SInt32>((static_cast<UInt32>(start) + 7 + step) & ~7u), p);
                v = EvaluateVolumeStages(S + q8, &stillRamping);
                open.eventValues.ramp.durationInFrames = static_cast<UInt32>(q8 - start);
                open.eventValues.ramp.endValue = v;
                rampOpen = false;
                OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "ionc@%p: aupe offset %d  ramp      %5.3f - %5.3f   %d fr",
                       static_cast<void*>(mClient), int(start), double(open.eventValues.ramp.startValue), double(v),
                       int(q8 - start));
                if (q8 == p)
                    break;
                makeEvent(kParameterEvent_Ramped, q8, v);
            }
        } else {
            v = EvaluateVolumeStages(S + p, &stillRamping);
        }
        if (atEnd)
            break;
        if (opened && p >= 0 && (kind != 1 || stillRamping))
            makeEvent(stillRamping ? kParameterEvent_Ramped : kParameterEvent_Immediate, p, v);
    }
    if (events.empty())
        return;
    AQMEThrowIfError(AudioUnitScheduleParameters(mSubgraph->Mixer().AU(), events.data(),
                                                 static_cast<UInt32>(events.size())),
                     "SubgraphBase::ScheduleMixerParameters");
}

namespace {

// The first frame from `from` on (of a slice of `frames`) with a sample that
// is not 0 in any buffer of float samples; frames when none.
UInt32 FirstSoundingFrame(const AudioBufferList& data, UInt32 from, UInt32 frames)
{
    UInt32 first = frames;
    for (UInt32 b = 0; b < data.mNumberBuffers; ++b) {
        const AudioBuffer& buffer = data.mBuffers[b];
        const auto* samples = static_cast<const Float32*>(buffer.mData);
        const UInt32 stride = buffer.mNumberChannels;
        if (samples == nullptr || stride == 0 ||
            buffer.mDataByteSize < static_cast<UInt64>(frames) * stride * sizeof(Float32))
            continue;
        for (UInt32 f = from; f < first; ++f)
            for (UInt32 c = 0; c < stride; ++c)
                if (samples[static_cast<size_t>(f) * stride + c] != 0.0f) {
                    first = f;
                    break;
                }
    }
    return first;
}

} // namespace

void MEMixerChannel::ApplyResumeFade(SInt64 sliceStart, UInt32 frames, AudioBufferList* data, bool silent,
                                     bool fromFirstSound)
{
    // Resumes are scheduled while the source is silent (paused), so the pair
    // read here belongs together once the client's time below is valid.
    const UInt32 generation = mResumeFadeGeneration.load(std::memory_order_acquire);
    const SInt64 fadeStart = mResumeFadeClientStart.load(std::memory_order_acquire);
    if (fadeStart == kInvalidSampleTime || sliceStart == kInvalidSampleTime || frames == 0)
        return;
    // The client's time of the slice's last frame: none before the resume's
    // restart (or while paused), where the source gives silence.
    const SInt64 sliceEnd = sliceStart + static_cast<SInt64>(frames);
    const SInt64 last = mClient->IONodeSampleTimeToClientSampleTime(sliceEnd - 1);
    if (last == kInvalidSampleTime || last < fadeStart)
        return;
    SInt64 start;
    if (mResumeFadeBegun != generation) {
        // The first slice that plays resumed samples: the fade starts on the
        // node time of its first frame, or on the slice's first frame when
        // the frames before it never played (a renderer that starts over
        // past them). The pause stage steps back to full with it.
        if (silent)
            return;
        start = std::max(sliceStart, sliceEnd - 1 - (last - fadeStart));
        if (fromFirstSound) {
            // A renderer's slices of the same time line may still carry the
            // silence it rendered while the queue was paused: the resumed
            // samples begin with the first frame that sounds.
            if (data == nullptr)
                return;
            const UInt32 f = FirstSoundingFrame(*data, static_cast<UInt32>(start - sliceStart), frames);
            if (f == frames)
                return;
            start = sliceStart + f;
        }
        mResumeFadeBegun = generation;
        mResumeFadeNodeStart = start;
        mResumeStepPending.store(true, std::memory_order_release);
    } else {
        start = mResumeFadeNodeStart;
    }
    const SInt64 end = start + static_cast<SInt64>(kResumeFadeFrames);
    if (end <= sliceEnd) {
        SInt64 expected = fadeStart;
        mResumeFadeClientStart.compare_exchange_strong(expected, kInvalidSampleTime, std::memory_order_acq_rel);
    }
    const SInt64 first = std::max(start, sliceStart);
    const SInt64 stop = std::min(end, sliceEnd);
    if (first >= stop || data == nullptr)
        return;
    // Float samples, interleaved or not: each buffer's channel count is its
    // frame stride.
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        AudioBuffer& buffer = data->mBuffers[b];
        auto* samples = static_cast<Float32*>(buffer.mData);
        const UInt32 stride = buffer.mNumberChannels;
        if (samples == nullptr || stride == 0 ||
            buffer.mDataByteSize < static_cast<UInt64>(frames) * stride * sizeof(Float32))
            continue;
        for (SInt64 t = first; t < stop; ++t) {
            const Float32 gain = static_cast<Float32>(t - start) / static_cast<Float32>(kResumeFadeFrames);
            Float32* frame = samples + static_cast<size_t>(t - sliceStart) * stride;
            for (UInt32 c = 0; c < stride; ++c)
                frame[c] *= gain;
        }
    }
}

void MEMixerChannel::ApplyLoudness(const QueueTimeStamp* when)
{
    if (DeviceIsOffline() || mLoudnessDict == nullptr)
        return;
    Float32 scalar = 1.0f;
    const bool global = AQIONodeManager::IsTovelleEnabled();
    const UInt8 enabled = mForceTovelle ? 1 : (global ? 1 : 0);
    const OSStatus status = AudioFormat_ComputeLoudnessScalar(mLoudnessDict, enabled, 0, &scalar);
    OV_LOG(kLogLevelInfo, kAQMEScope_aqme, "ionc@%p TL %s%s, flags 0x%x, err %d, scalar %.3f", static_cast<void*>(mClient),
           global ? "on" : "off", mForceTovelle ? " (overridden to on)" : "", 0u, int(status), double(scalar));
    if (status == 0) {
        const MEParameterEntry e{19, scalar};
        SetParameters(when, 1, &e);
    }
}

