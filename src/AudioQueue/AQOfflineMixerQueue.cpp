// The queue's side of an offline mixer: the queue renders on the mixer's
// engine, tells the mixer before each stretch of the mix how much it can
// supply, and completes a stop that plays out once everything has played.
#include "AudioQueue/AQOfflineMixer.h"
#include "AudioQueue/AudioQueueObject.h"
#include "Utility/OvSaturate.h"

#include <algorithm>
#include <cmath>

OSStatus AudioQueueObject::ConnectToOfflineMixer(AQOfflineMixerBase* mixer)
{
    // Leaves offline mode first (the completions gathered go to the client).
    OSStatus status = SetOfflineRenderFormat(nullptr, nullptr);
    if (status != 0 || mixer == nullptr)
        return status;
    Stop(true);
    Disconnect();
    mOfflineRender = true;
    mOfflineMixer = mixer;
    status = Connect();
    if (status != 0) {
        mOfflineRender = false;
        mOfflineMixer = nullptr;
    }
    return status;
}

OSStatus AudioQueueObject::PreflightOfflineRender(Float64 mixerRate, SInt64 sampleTime, UInt32 frames,
                                                  UInt32& outAvailable, bool& outRunning, bool& outEndOfStream)
{
    outAvailable = 0;
    outEndOfStream = false;
    outRunning = mStarted.load();
    if (!outRunning)
        return 0;
    if (!(mixerRate > 0.0))
        return -50;
    const OSStatus status = Connect();
    if (status != 0)
        return status;
    // The slices' frames per mixer frame, at the playback rate (what is
    // ahead is counted in slice frames, which a decoder may give at a wider
    // rate than the client's). The 'tido' algorithm counts a queue at the
    // mixer's rate above 44100 Hz as played at 44100 Hz.
    // The rate is taken as the time-pitch engines play it (1/32 to 32), as
    // the queue's own offline render does: a stored rate past that asks for
    // no more than they take.
    Float32 playbackRate = 1.0f;
    if (GetParameter(kAudioQueueParam_PlayRate, playbackRate) != 0 || !(playbackRate > 0.0f))
        playbackRate = 1.0f;
    const Float64 sliceRate = SliceSampleRate();
    Float64 q = sliceRate / mixerRate * std::min(std::max<Float64>(playbackRate, 0.03125), 32.0);
    if (mTimePitchAlgorithm == TVX_FOURCC('t', 'i', 'd', 'o') && sliceRate == mixerRate && sliceRate > 44100.0)
        q *= sliceRate / 44100.0;
    // Counts from a caller's rates stay within their types however far
    // apart the rates are.
    const SInt64 need = q == 1.0 ? SInt64(frames) : SaturatingCast<SInt64>(std::ceil(frames * q + 64.0));
    // Offline the decoder runs here, ahead of what the mix will take.
    while (RunConverter(0)) {
    }
    // A stop that the stream has played out up to ends the queue now.
    if (mOfflineStopPending) {
        mOfflineStopPending = false;
        Stop(true);
    }
    SInt64 ahead = 0;
    if (mSlicePlayer != nullptr) {
        const SInt64 end = mSlicePlayer->RenderEnd();
        ahead = std::max<SInt64>(0, mSlicePlayer->GetScheduleEndTime() - (end == kInvalidSampleTime ? 0 : end));
    }
    // A time-pitch unit that has not pulled yet takes its whole first pull
    // at once: that much stays unclaimed.
    UInt32 pullSize = SaturatingCast<UInt32>(std::ceil(AQOfflineMixerBase::kBlockFrames * sliceRate / mixerRate));
    UInt32 size = 4;
    if (mTimePitchEnabled && mNode != nullptr &&
        mNode->AccessProcessorProperty(this, TVX_FOURCC('t', 'm', 'p', 't'), TVX_FOURCC('t', 'p', 'z', 'p'), false,
                                       &size, &pullSize) == 0)
        ahead = std::max<SInt64>(0, ahead - SInt64(pullSize));
    const bool decoderHolds = Decodes() && mFirstPostFlushTimeValid;
    if (ahead < need && !AudioCommandWaiting() && !decoderHolds) {
        // Nothing more will come: a stream whose end has been scheduled
        // ends after what is left; a queue that stopped meanwhile has
        // ended.
        const SInt64 end = mOfflineEndOfStreamSampleTime.load();
        if (ahead == 0 && !mStarted.load())
            outEndOfStream = true;
        else if (mSlicePlayer != nullptr && mSlicePlayer->EndOfStreamMarked())
            outEndOfStream = true;
        else
            outEndOfStream = end != kInvalidSampleTime && end <= sampleTime;
    }
    SInt64 scaled = ahead;
    if (q != 1.0) {
        scaled = SaturatingCast<SInt64>(std::ceil(Float64(ahead) / q));
        // The rate converter holds some frames back: one mixer block stays
        // unclaimed while the stream goes on.
        const UInt32 head = mWorkQueue.HeadType();
        if (!outEndOfStream && head != kQueueCommand_Stop && head != kQueueCommand_Dispose &&
            !(head == kQueueCommand_Silence && mWorkQueue.HeadEndOfStream()))
            scaled -= SInt64(AQOfflineMixerBase::kBlockFrames);
    }
    outAvailable = UInt32(std::min<SInt64>(std::max<SInt64>(scaled, 0), 0xFFFFFFFF));
    return 0;
}

void AudioQueueObject::FinishPlayedOutStop()
{
    if (IsStopPending() && FramesPending() == 0)
        Stop(true);
}
