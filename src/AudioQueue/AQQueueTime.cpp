// Queue time beyond the render bookkeeping: the rate-change history that
// scheduled Rate2 changes build (and that maps queue time to scaled time),
// rate 1, and the enqueue anchor that gives buffers enqueued without a time
// their actual start times; node time to queue time.
#include "AudioQueue/AQRateChangeHistory.h"
#include "AudioQueue/AQSlicePlayer.h"

#include "Utility/OvHostTime.h"
#include "Utility/OvLogging.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr UInt32 kParamRate = 2;
constexpr UInt32 kParamRate2 = 21;
constexpr OSStatus kStatusRateSetAfterRate2 = OSStatus(TVX_FOURCC('!', 'r', 's', 'e'));
// The frames a resume fades in over.
constexpr SInt64 kResumeFadeFrames = 16;
} // namespace

AudioQueueObject::AQRateChangeHistory* AudioQueueObject::NewRateHistory()
{
    return new AQRateChangeHistory();
}

void AudioQueueObject::HistoryDeleter::operator()(AQRateChangeHistory* history) const
{
    delete history;
}

Float64 AudioQueueObject::SliceSampleRate() const
{
    // Linear PCM plays at the client's rate; a decoder at its own.
    const Float64 decoded = mDecodedRate.load();
    return decoded > 0 ? decoded : mClientFormat.mSampleRate;
}

namespace {
// frames × to / from, rounded half away from zero, held to ±2^62.
SInt64 Rescale(SInt64 frames, Float64 to, Float64 from)
{
    if (frames == kInvalidSampleTime || to == from || !(to > 0) || !(from > 0))
        return frames;
    constexpr Float64 kLimit = 4611686018427387904.0; // 2^62
    const Float64 scaled = std::round(Float64(frames) * to / from);
    return SInt64(std::max(-kLimit, std::min(kLimit, scaled)));
}
} // namespace

SInt64 AudioQueueObject::ClientToSliceFrames(SInt64 frames) const
{
    return Rescale(frames, SliceSampleRate(), mClientFormat.mSampleRate);
}

SInt64 AudioQueueObject::SliceToClientFrames(SInt64 frames) const
{
    return Rescale(frames, mClientFormat.mSampleRate, SliceSampleRate());
}

QueueTimeStamp AudioQueueObject::ClientToSliceTime(const QueueTimeStamp& time) const
{
    QueueTimeStamp slice = time;
    if ((time.mFlags & 1) != 0)
        slice.mSampleTime = ClientToSliceFrames(time.mSampleTime);
    return slice;
}

void AudioQueueObject::CompleteActualStart(QueueTimeStamp& actual)
{
    const UInt32 halves = actual.mFlags & 3;
    if ((halves != 1 && halves != 2) || mOfflineRender || !mStarted.load() || mPaused.load())
        return;
    const SInt64 anchor = mAnchorIOSampleTime.load();
    if (anchor == kInvalidSampleTime)
        return;
    // The generator maps node time (the slices' frames) to host time.
    QueueTimeStamp node{0, actual.mHostTime, 0.0, halves, 0};
    if (halves == 1)
        node.mSampleTime = ClientToSliceFrames(actual.mSampleTime) + anchor;
    mTimestampGenerator.CompleteIONodeTimeStamp(node, GetPlaybackRate());
    if ((node.mFlags & 3) != 3)
        return;
    if (halves == 1)
        actual.mHostTime = node.mHostTime;
    else
        actual.mSampleTime = SliceToClientFrames(node.mSampleTime - anchor);
    actual.mFlags |= 3;
}

Float64 AudioQueueObject::ConvertSampleTime(bool toScaled, Float64 t)
{
    // Rounding half away from zero, as the history rounds. The history
    // counts slice frames, the caller client frames.
    if (SliceSampleRate() == mClientFormat.mSampleRate) {
        if (toScaled)
            return mRateHistory->ConvertToScaled(AQRateChangeHistory::ToSampleTime(t));
        return Float64(mRateHistory->ConvertToUnscaled(t));
    }
    const SInt64 slice = ClientToSliceFrames(AQRateChangeHistory::ToSampleTime(t));
    if (toScaled)
        return Float64(SliceToClientFrames(AQRateChangeHistory::ToSampleTime(mRateHistory->ConvertToScaled(slice))));
    return Float64(SliceToClientFrames(mRateHistory->ConvertToUnscaled(Float64(slice))));
}

SInt64 AudioQueueObject::IONodeSampleTimeToClientSampleTime(SInt64 t)
{
    if (mPaused.load()) {
        OV_LOG(kLogLevelMinutiae, kAQMEScope_aqit, "aq@%p paused", static_cast<void*>(this));
        return kInvalidSampleTime;
    }
    const SInt64 restart = mRestartIOSampleTime.load();
    if (restart != kInvalidSampleTime && t < restart) {
        OV_LOG(kLogLevelMinutiae, kAQMEScope_aqit, "aq@%p ioNodeSampleTime %lld < mRestartIOSampleTime %lld",
               static_cast<void*>(this), static_cast<long long>(t), static_cast<long long>(restart));
        return kInvalidSampleTime;
    }
    const SInt64 anchor = mAnchorIOSampleTime.load();
    if (anchor == kInvalidSampleTime || t == kInvalidSampleTime) {
        OV_LOG(kLogLevelMinutiae, kAQMEScope_aqit, "aq@%p not anchored", static_cast<void*>(this));
        return kInvalidSampleTime;
    }
    return t - anchor;
}

SInt64 AudioQueueObject::IONodeSampleTimeToScaledClientSampleTime(SInt64 t)
{
    const SInt64 client = IONodeSampleTimeToClientSampleTime(t);
    if (client == kInvalidSampleTime)
        return kInvalidSampleTime;
    return AQRateChangeHistory::ToSampleTime(mRateHistory->ConvertToScaled(client));
}

bool AudioQueueObject::ResolveAnchorIOSampleTime(const AudioTimeStamp& stamp, UInt32, SInt64& outAnchor)
{
    if (mPaused.load())
        return false;
    // A start still pending is placed against the stamp now, as the first
    // render would place it (the player calls SSP_StartTimeResolved).
    if (mAnchorIOSampleTime.load() == kInvalidSampleTime && mSlicePlayer != nullptr) {
        const QueueTimeStamp at{(stamp.mFlags & kAudioTimeStampSampleTimeValid) != 0 ? SInt64(stamp.mSampleTime) : 0,
                                stamp.mHostTime, stamp.mRateScalar, stamp.mFlags & 7, 0};
        mSlicePlayer->ResolveStartIfEnabled(at);
    }
    outAnchor = mAnchorIOSampleTime.load();
    return outAnchor != kInvalidSampleTime;
}

void AudioQueueObject::ScheduleResumeAt(SInt64 restart, SInt64 pause)
{
    // Both before the restart is published: a render that sees the restart
    // finds the fade in the schedule.
    SchedulePauseFade(pause, 0.0f);
    SchedulePauseFade(pause + kResumeFadeFrames, 1.0f);
    mRestartIOSampleTime.store(restart);
}

bool AudioQueueObject::RateHistoryEmpty() const
{
    return mRateHistory->Empty();
}

OSStatus AudioQueueObject::SetRate1(Float32 value)
{
    AQRateChangeHistory& history = *mRateHistory;
    if (!history.Empty() && history.Rate2Committed()) {
        if (value != history.Rate1())
            OV_LOG(kLogLevelError, 0,
                   "Rate1 cannot be set immediately after Rate2 has been committed (current, new rate1: %.2f, %.2f).",
                   double(history.Rate1()), double(value));
        return kStatusRateSetAfterRate2;
    }
    history.SetRate1(value);
    return 0;
}

void AudioQueueObject::ExamineScheduledParams(const QueueTimeStamp& time, std::vector<AQParameterEvent>& events)
{
    if (!mRate2SchedulingEnabled) {
        for (const AQParameterEvent& e : events)
            if (e.mID == kParamRate2) {
                OV_LOG(kLogLevelWarning, 0, "aq@%p: rate2 scheduling not enabled; ignoring event",
                       static_cast<void*>(this));
                break;
            }
        return;
    }
    if ((time.mFlags & 1) == 0)
        return;
    AQRateChangeHistory& history = *mRateHistory;
    bool began = false;
    for (AQParameterEvent& e : events) {
        if (e.mID != kParamRate2)
            continue;
        began = history.AppendRateChange(time.mSampleTime, e.mValue) || began;
        // Until the history is committed to the node the change is only
        // recorded (ID 0: the node ignores it).
        if (!history.Rate2Committed()) {
            e.mID = 0;
        } else {
            e.mID = kParamRate;
            e.mValue *= history.Rate1();
        }
    }
    if (began && history.Rate2Committed() && mNode != nullptr) {
        const QueueTimeStamp zero{0, 0, 0.0, 1, 0};
        const AQParameterEvent rate{kParamRate, history.Rate1()};
        mNode->SetParameters(this, &zero, 1, &rate);
    }
}

void AudioQueueObject::SendRateHistoryToNode()
{
    if (mIsInput || mNode == nullptr || !mTimePitchEnabled || !mRate2SchedulingEnabled)
        return;
    mRateHistory->SendToNode(*this, *mNode, mPaused.load(), mPauseSampleTime.load());
}

void AudioQueueObject::ClearRateHistory()
{
    mRateHistory->Clear();
}

Float32 AudioQueueObject::GetPlaybackRate()
{
    if (mNode == nullptr)
        return 1.0f;
    const UInt32 id = kParamRate;
    Float32 rate = 1.0f;
    return mNode->GetParameters(this, 1, &id, &rate) == 0 ? rate : 1.0f;
}

void AudioQueueObject::ResetEnqueueAnchor(bool keepSampleTimeZero)
{
    // After a stop the next buffer starts at queue time 0; after a reset
    // nothing is known until a buffer with a time or the next start.
    std::lock_guard<std::mutex> lock(mAnchorMutex);
    mEnqueueAnchorTime = keepSampleTimeZero ? QueueTimeStamp{0, 0, 0.0, 1, 0}
                                            : QueueTimeStamp{kInvalidSampleTime, 0, 0.0, 0, 0};
    mFramesEnqueuedSinceAnchor = 0;
}

QueueTimeStamp AudioQueueObject::TakeEnqueueStart(const QueueTimeStamp& start)
{
    QueueTimeStamp actual = start;
    if ((start.mFlags & 3) != 0) {
        mEnqueueAnchorTime = start;
        mFramesEnqueuedSinceAnchor = 0;
    } else {
        actual = QueueTimeStamp{kInvalidSampleTime, 0, 0.0, 0, 0};
        if ((mEnqueueAnchorTime.mFlags & 1) != 0) {
            actual.mSampleTime = mEnqueueAnchorTime.mSampleTime + mFramesEnqueuedSinceAnchor;
            actual.mFlags |= 1;
        }
        if ((mEnqueueAnchorTime.mFlags & 2) != 0 && mClientFormat.mSampleRate > 0) {
            actual.mHostTime = mEnqueueAnchorTime.mHostTime +
                               UInt64(Float64(mFramesEnqueuedSinceAnchor) / mClientFormat.mSampleRate *
                                      HostTimeBase::GetFrequency());
            actual.mFlags |= 2;
        }
    }
    actual.mFlags &= 7;
    actual.mReserved = 0;
    return actual;
}

std::chrono::steady_clock::time_point AudioQueueObject::PrimeDeadline(UInt64 frames) const
{
    const Float64 rate = mClientFormat.mSampleRate > 0 ? mClientFormat.mSampleRate : 44100.0;
    const UInt64 ms = 500 + UInt64(Float64(frames) / rate * 1000.0);
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min<UInt64>(ms, 3600000));
}
