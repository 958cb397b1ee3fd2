// Processing taps through the exported tap functions: output taps in an
// offline render (pre- and post-effects, siphoning, short callbacks, the
// flag and status cases, queue times) and input taps on the simulated
// capture endpoint (chunk sizes, what the tap returns is recorded, resets,
// the chunker's busy chunks and its destruction with work in flight).
#include "AudioQueue/AQProcessingTap.h"
#include "AudioQueue/AQServer.h"
#include "AudioQueue/AudioQueueObject.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

AudioStreamBasicDescription Float32Interleaved(Float64 rate, UInt32 channels)
{
    const UInt32 bytes = 4 * channels;
    return AudioStreamBasicDescription{rate, kAudioFormatLinearPCM,
                                       kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, bytes, 1, bytes, channels,
                                       32, 0};
}

void IgnoreOutput(void*, AudioQueueRef, AudioQueueBufferRef) {}

const AudioTimeStamp kAtZero = [] {
    AudioTimeStamp t{};
    t.mFlags = kAudioTimeStampSampleTimeValid;
    return t;
}();

// What a tap callback saw.
struct TapLog {
    std::mutex mMutex;
    struct Call {
        UInt32 mFrames;
        OSStatus mTimeStatusBefore;
        Float64 mTimeBefore;
        UInt32 mFramesBefore;
        OSStatus mSourceStatus;
        UInt32 mSourceFlags;
        OSStatus mTimeStatusAfter;
        Float64 mTimeAfter;
        UInt32 mFramesAfter;
    };
    std::vector<Call> mCalls;
    enum Mode { kNegate, kShort, kSiphonRead, kNothing } mMode = kNegate;
    UInt32 mFlagsIn = 0;
};

void TapCallback(void* user, AudioQueueProcessingTapRef tap, UInt32 frames, AudioTimeStamp* time, UInt32* flags,
                 UInt32* outFrames, AudioBufferList* data)
{
    auto* log = static_cast<TapLog*>(user);
    TapLog::Call call{frames, 0, 0.0, 0, 0, 0, 0, 0.0, 0};
    call.mTimeStatusBefore = AudioQueueProcessingTapGetQueueTime(tap, &call.mTimeBefore, &call.mFramesBefore);
    *outFrames = frames;
    if (log->mMode != TapLog::kNothing) {
        UInt32 sourceFlags = log->mFlagsIn;
        UInt32 got = 0;
        call.mSourceStatus = AudioQueueProcessingTapGetSourceAudio(tap, frames, time, &sourceFlags, &got, data);
        call.mSourceFlags = sourceFlags;
        call.mTimeStatusAfter = AudioQueueProcessingTapGetQueueTime(tap, &call.mTimeAfter, &call.mFramesAfter);
        if (call.mSourceStatus == 0 && log->mMode != TapLog::kSiphonRead)
            *outFrames = got;
    }
    if (log->mMode == TapLog::kNegate || log->mMode == TapLog::kSiphonRead) {
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
            auto* x = static_cast<float*>(data->mBuffers[b].mData);
            for (UInt32 i = 0; i < data->mBuffers[b].mDataByteSize / 4; ++i)
                x[i] = -x[i];
        }
    } else if (log->mMode == TapLog::kShort) {
        *outFrames = 100;
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
            data->mBuffers[b].mDataByteSize = 100 * 8;
    }
    (void)flags;
    std::lock_guard<std::mutex> lock(log->mMutex);
    log->mCalls.push_back(call);
}

// An offline queue of a stereo float signal, rendered with or without a
// tap of the given flags.
struct OfflineTapRun {
    static constexpr UInt32 kFrames = 8192;
    std::vector<float> mInput;
    std::vector<float> mOutput;
    OSStatus mTapStatus = 0;
    UInt32 mMaxFrames = 0;
    AudioStreamBasicDescription mFormat{};

    void Run(UInt32 flags, TapLog* log, bool dispose = true)
    {
        mInput.resize(kFrames * 2);
        for (size_t i = 0; i < mInput.size(); ++i)
            mInput[i] = float(0.5 * std::sin(0.01 * double(i)) + 0.001 * double(i % 7));
        AudioQueueRef queue = nullptr;
        const AudioStreamBasicDescription f = Float32Interleaved(44100, 2);
        ASSERT_EQ(0, AudioQueueNewOutput(&f, IgnoreOutput, nullptr, nullptr, nullptr, 0, &queue));
        ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &f, nullptr));
        AudioQueueProcessingTapRef tap = nullptr;
        if (log != nullptr) {
            mTapStatus = AudioQueueProcessingTapNew(queue, TapCallback, log, flags, &mMaxFrames, &mFormat, &tap);
            ASSERT_EQ(mTapStatus, 0);
        }
        AudioQueueBufferRef b = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, kFrames * 8, &b));
        std::memcpy(b->mAudioData, mInput.data(), kFrames * 8);
        b->mAudioDataByteSize = kFrames * 8;
        ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, b, 0, nullptr));
        ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
        AudioQueueBufferRef target = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, kFrames * 8, &target));
        mOutput.clear();
        AudioTimeStamp t = kAtZero;
        for (UInt32 done = 0; done < kFrames; done += 1024) {
            t.mSampleTime = done;
            ASSERT_EQ(0, AudioQueueOfflineRender(queue, &t, target, 1024));
            const auto* o = static_cast<const float*>(target->mAudioData);
            mOutput.insert(mOutput.end(), o, o + 2048);
        }
        if (tap != nullptr && dispose) {
            EXPECT_EQ(0, AudioQueueProcessingTapDispose(tap));
        }
        EXPECT_EQ(0, AudioQueueDispose(queue, true));
    }
};

} // namespace

// A tap that negates its audio, before or after the effects, makes the
// render the negated render of the same queue without a tap.
TEST(OutputTap, NegatingTapNegatesTheRender)
{
    OfflineTapRun plain;
    plain.Run(0, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    double energy = 0.0;
    for (float x : plain.mOutput)
        energy += double(x) * x;
    ASSERT_GT(energy, 100.0);
    for (UInt32 flags : {1u, 2u}) {
        SCOPED_TRACE(flags);
        TapLog log;
        OfflineTapRun tapped;
        tapped.Run(flags, &log);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(tapped.mMaxFrames, 4096u);
        EXPECT_EQ(tapped.mFormat.mChannelsPerFrame, 2u);
        ASSERT_EQ(tapped.mOutput.size(), plain.mOutput.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < plain.mOutput.size(); ++i)
            mismatches += tapped.mOutput[i] != -plain.mOutput[i];
        EXPECT_EQ(mismatches, 0u);
        EXPECT_FALSE(log.mCalls.empty());
    }
}
