// The queue's side of an offline mixer: the queue renders on the mixer's
// engine, tells the mixer before each stretch of the mix how much it can
// supply, and completes a stop that plays out once everything has played.
#include "AudioQueue/AQOfflineMixer.h"
#include "AudioQueue/AudioQueueObject.h"
#include "Utility/OvSaturate.h"

#include <algorithm>
#include <cmath>
#include <mutex>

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
    // A time-pitch unit pulls in its own blocks and ahead of its output (a
    // whole analysis frame at first, offline, where it renders without
    // latency, and a frame of look-ahead from then on). When it answers, it
    // says itself how much of the mix the frames ahead carry: the blocks
    // whose pulls they cover. Counted from the rate alone, its pulls would
    // find the player short (silence in the middle of the stream), and its
    // first pull held back whole would wait for good on a client whose
    // buffers are all ahead, since they come back only once they play.
    const UInt32 block = AQOfflineMixerBase::kBlockFrames;
    const Float64 unitPerMixerFrame = sliceRate / mixerRate;
    auto unitFrames = [&](SInt64 mixerFrames) {
        return SaturatingCast<UInt32>(std::ceil(Float64(mixerFrames) * unitPerMixerFrame));
    };
    UInt32 firstBlockInput = 0;
    const bool unitAnswers = AskTimePitchInputForOutput(unitFrames(block), firstBlockInput);
    if (!unitAnswers) {
        // A time-pitch unit that has not pulled yet takes its whole first
        // pull at once: that much stays unclaimed.
        UInt32 pullSize = SaturatingCast<UInt32>(std::ceil(block * sliceRate / mixerRate));
        UInt32 size = 4;
        if (mTimePitchEnabled && mNode != nullptr &&
            mNode->AccessProcessorProperty(this, TVX_FOURCC('t', 'm', 'p', 't'), TVX_FOURCC('t', 'p', 'z', 'p'),
                                           false, &size, &pullSize) == 0)
            ahead = std::max<SInt64>(0, ahead - SInt64(pullSize));
    }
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
    const UInt32 head = mWorkQueue.HeadType();
    const bool endInSight = outEndOfStream || head == kQueueCommand_Stop || head == kQueueCommand_Dispose ||
                            (head == kQueueCommand_Silence && mWorkQueue.HeadEndOfStream());
    SInt64 scaled = ahead;
    if (unitAnswers && !endInSight) {
        // The most whole blocks whose pulls the frames ahead cover (the
        // unit's pull grows with the output asked for).
        const SInt64 most = std::min<SInt64>(
            AQOfflineMixerBase::kRenderLimit / block,
            SaturatingCast<SInt64>(std::ceil(Float64(ahead) / q / Float64(block))) + 1);
        auto covered = [&](SInt64 blocks) {
            if (blocks == 1)
                return SInt64(firstBlockInput) <= ahead;
            UInt32 input = 0;
            return AskTimePitchInputForOutput(unitFrames(blocks * block), input) && SInt64(input) <= ahead;
        };
        SInt64 lo = 0, hi = most;
        while (lo < hi) {
            const SInt64 mid = (lo + hi + 1) / 2;
            if (covered(mid))
                lo = mid;
            else
                hi = mid - 1;
        }
        scaled = lo * SInt64(block);
        // Slices that cannot cover even one block, with nothing more to
        // come until some of them play (no buffer waiting, none handed back
        // to the client to fill again): the mix goes on by a block, the
        // unit's pull taking what there is, as a queue's own offline render
        // does, rather than waiting for ever. (Slices the unit's pulls have
        // already passed count too: only a render lets them go.)
        const bool held = mSlicePlayer != nullptr && mSlicePlayer->FramesToPlay() > 0;
        if (lo == 0 && held && !AudioCommandWaiting() && !decoderHolds) {
            std::lock_guard<std::mutex> lock(mCompletedMutex);
            if (mCompleted.empty())
                scaled = block;
        }
    } else if (q != 1.0) {
        scaled = SaturatingCast<SInt64>(std::ceil(Float64(ahead) / q));
        // The rate converter holds some frames back: one mixer block stays
        // unclaimed while the stream goes on.
        if (!endInSight)
            scaled -= SInt64(block);
    }
    outAvailable = UInt32(std::min<SInt64>(std::max<SInt64>(scaled, 0), 0xFFFFFFFF));
    return 0;
}

void AudioQueueObject::FinishPlayedOutStop()
{
    if (IsStopPending() && FramesPending() == 0)
        Stop(true);
}
