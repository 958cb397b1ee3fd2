// The queue's side of an offline mixer: the queue renders on the mixer's
// engine, tells the mixer before each stretch of the mix how much it can
// supply, and completes a stop that plays out once everything has played.
#include "AudioQueue/AQOfflineMixer.h"
#include "AudioQueue/AudioQueueObject.h"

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

OSStatus AudioQueueObject::PreflightOfflineRender(Float64 mixerRate, SInt64, UInt32 frames, UInt32& outAvailable,
                                                  bool& outRunning, bool& outEndOfStream)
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
    // The client's frames per mixer frame, at the playback rate. The
    // 'tido' algorithm counts a client at the mixer's rate above 44100 Hz
    // as played at 44100 Hz.
    Float32 playbackRate = 1.0f;
    if (GetParameter(kAudioQueueParam_PlayRate, playbackRate) != 0 || !(playbackRate > 0.0f))
        playbackRate = 1.0f;
    Float64 q = mClientFormat.mSampleRate / mixerRate * playbackRate;
    if (mTimePitchAlgorithm == TVX_FOURCC('t', 'i', 'd', 'o') && mClientFormat.mSampleRate == mixerRate &&
        mClientFormat.mSampleRate > 44100.0)
        q *= mClientFormat.mSampleRate / 44100.0;
    const UInt64 need = q == 1.0 ? frames : UInt64(std::ceil(frames * q + 64.0));
    if (Decodes()) {
        // Offline the decoder runs here, ahead of what the mix will take.
        std::lock_guard<std::mutex> decodeLock(mDecodeMutex);
        while (FramesPending() < need * 2 + 4096 && DecodeStep()) {
        }
    }
    DeliverPlayedBuffers();
    UInt64 ahead = FramesPending();
    // A time-pitch unit that has not pulled yet takes its whole first pull
    // at once: that much stays unclaimed.
    UInt32 pullSize = UInt32(std::ceil(AQOfflineMixerBase::kBlockFrames * mClientFormat.mSampleRate / mixerRate));
    UInt32 size = 4;
    if (mTimePitchEnabled &&
        mNode->AccessProcessorProperty(this, TVX_FOURCC('t', 'm', 'p', 't'), TVX_FOURCC('t', 'p', 'z', 'p'), false,
                                       &size, &pullSize) == 0)
        ahead = ahead > pullSize ? ahead - pullSize : 0;
    if (ahead < need && DecodeCommandsPending() == 0) {
        // Nothing more will come: a stop that plays out ends the stream
        // after what is left; a queue that stopped meanwhile has ended.
        if (mStopPending.load())
            outEndOfStream = true;
        else if (ahead == 0 && !mStarted.load())
            outEndOfStream = true;
    }
    SInt64 scaled = SInt64(ahead);
    if (q != 1.0) {
        scaled = SInt64(std::ceil(Float64(ahead) / q));
        // The rate converter holds some frames back: one mixer block stays
        // unclaimed while the stream goes on.
        if (!outEndOfStream)
            scaled -= SInt64(AQOfflineMixerBase::kBlockFrames);
    }
    outAvailable = UInt32(std::min<SInt64>(std::max<SInt64>(scaled, 0), 0xFFFFFFFF));
    return 0;
}

void AudioQueueObject::FinishPlayedOutStop()
{
    if (mStopPending.load() && FramesPending() == 0 && DecodeCommandsPending() == 0) {
        mStopPending.store(false);
        Stop(true);
    }
}
