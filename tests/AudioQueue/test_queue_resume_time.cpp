// Node time against queue time across a pause: the queue has no time while
// paused and before the restart of a resume, and from the restart its time
// goes on where it paused. Parameters scheduled at a queue time land there
// (also when the anchor has moved).
#include "AudioQueue/AudioQueueObject.h"
#include "QueueTestSupport.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

void IgnoreBuffer(void*, AudioQueueRef, AudioQueueBufferRef) {}

AudioStreamBasicDescription FloatStereo(Float64 rate)
{
    return queuetest::InterleavedPCM(rate, 2, 32, true);
}

// Stereo int16 samples that are never 0 (a zero output frame is silence).
std::vector<SInt16> NeverZero(size_t samples)
{
    std::vector<SInt16> x(samples);
    for (size_t i = 0; i < samples; ++i)
        x[i] = SInt16(1 + (i * 2654435761u) % 20000);
    return x;
}

// An offline int16 stereo queue at 44.1 kHz rendering to float, fed the
// input in buffers of 1000 frames, through the exported functions.
struct OfflineRun {
    AudioQueueRef mQueue = nullptr;
    AudioQueueBufferRef mTarget = nullptr;
    AudioTimeStamp mAt{};
    std::vector<SInt16> mInput = NeverZero(8000 * 2);

    // Time-pitch processing (with the algorithm) when asked.
    explicit OfflineRun(UInt32 timePitchAlgorithm = 0)
    {
        const AudioStreamBasicDescription client = queuetest::Int16(44100, 2);
        EXPECT_EQ(0, AudioQueueNewOutput(&client, IgnoreBuffer, nullptr, nullptr, nullptr, 0, &mQueue));
        const AudioStreamBasicDescription out = FloatStereo(44100);
        EXPECT_EQ(0, AudioQueueSetOfflineRenderFormat(mQueue, &out, nullptr));
        if (timePitchAlgorithm != 0) {
            const UInt32 on = 1;
            EXPECT_EQ(0, AudioQueueSetProperty(mQueue, kAudioQueueProperty_TimePitchAlgorithm, &timePitchAlgorithm, 4));
            EXPECT_EQ(0, AudioQueueSetProperty(mQueue, kAudioQueueProperty_EnableTimePitch, &on, 4));
        }
        for (size_t at = 0; at < mInput.size(); at += 2000) {
            AudioQueueBufferRef b = nullptr;
            EXPECT_EQ(0, AudioQueueAllocateBuffer(mQueue, 4000, &b));
            std::memcpy(b->mAudioData, &mInput[at], 4000);
            b->mAudioDataByteSize = 4000;
            EXPECT_EQ(0, AudioQueueEnqueueBuffer(mQueue, b, 0, nullptr));
        }
        EXPECT_EQ(0, AudioQueueAllocateBuffer(mQueue, 4000 * 8, &mTarget));
        mAt.mFlags = kAudioTimeStampSampleTimeValid;
        EXPECT_EQ(0, AudioQueueStart(mQueue, nullptr));
    }
    ~OfflineRun() { AudioQueueDispose(mQueue, true); }
    const float* Render(UInt32 frames)
    {
        EXPECT_EQ(0, AudioQueueOfflineRender(mQueue, &mAt, mTarget, frames));
        mAt.mSampleTime += frames;
        return static_cast<const float*>(mTarget->mAudioData);
    }
    // Plays 1000 frames, pauses over 500 rendered frames and resumes: the
    // anchor moves by the 500.
    void PlayPauseResume()
    {
        Render(1000);
        ASSERT_EQ(0, AudioQueuePause(mQueue));
        Render(500);
        ASSERT_EQ(0, AudioQueueStart(mQueue, nullptr));
    }
};

TEST(QueueResumeTime, NodeTimeHasAQueueTimeOnlyWhileAnchoredPlayingAndFromTheRestart)
{
    AudioQueueObject queue(queuetest::Int16(44100, 2), 0);
    const AudioStreamBasicDescription out = FloatStereo(44100);
    ASSERT_EQ(0, queue.SetOfflineRenderFormat(&out, nullptr));
    AQBuffer* b = queue.AllocateBuffer(8000 * 4, nullptr, nullptr, 0);
    std::memset(b->mAudioData, 0x21, 8000 * 4);
    b->mAudioDataByteSize = 8000 * 4;
    ASSERT_EQ(0, queue.EnqueueBuffer(b, 0, nullptr, 0, 0));
    AQBuffer* target = queue.AllocateBuffer(2000 * 8, nullptr, nullptr, 0);
    SInt64 rendered = 0;
    auto render = [&](UInt32 frames) {
        std::vector<UInt32> completed;
        ASSERT_EQ(0, queue.OfflineRender(QueueTimeStamp{rendered, 0, 0.0, 1, 0}, target, frames, completed));
        rendered += frames;
    };
    EXPECT_EQ(kInvalidSampleTime, queue.IONodeSampleTimeToClientSampleTime(0)) << "not anchored";
    ASSERT_EQ(0, queue.Start());
    render(1000);
    struct Row {
        SInt64 mNodeTime;
        SInt64 mQueueTime;
    };
    for (const Row& r : {Row{0, 0}, Row{999, 999}, Row{1000, 1000}})
        EXPECT_EQ(r.mQueueTime, queue.IONodeSampleTimeToClientSampleTime(r.mNodeTime)) << r.mNodeTime;
    ASSERT_EQ(0, queue.Pause());
    EXPECT_EQ(kInvalidSampleTime, queue.IONodeSampleTimeToClientSampleTime(1000)) << "paused";
    render(500);
    ASSERT_EQ(0, queue.Start());
    // Resumed at node time 1500 where it paused at 1000: nothing before the
    // restart, then the paused time onwards; the scaled time agrees.
    for (const Row& r : {Row{999, kInvalidSampleTime}, Row{1499, kInvalidSampleTime}, Row{1500, 1000}, Row{2600, 2100}}) {
        EXPECT_EQ(r.mQueueTime, queue.IONodeSampleTimeToClientSampleTime(r.mNodeTime)) << r.mNodeTime;
        EXPECT_EQ(r.mQueueTime, queue.IONodeSampleTimeToScaledClientSampleTime(r.mNodeTime)) << r.mNodeTime;
    }
    SInt64 anchor = 0;
    EXPECT_TRUE(queue.ResolveAnchorIOSampleTime(AudioTimeStamp{}, 512, anchor));
    EXPECT_EQ(500, anchor);
    ASSERT_EQ(0, queue.Stop(true));
    EXPECT_EQ(kInvalidSampleTime, queue.IONodeSampleTimeToClientSampleTime(2600)) << "stopped";
}

// Volume 0.5 scheduled at queue time 2000 after the resume (node time 2500):
// the queue plays unchanged up to queue time 2000 and quieter from there on
// (the mixer smooths the step), not 500 frames early.
TEST(QueueResumeTime, AParameterScheduledAtAQueueTimeLandsThereAfterTheAnchorMoved)
{
    OfflineRun run;
    run.PlayPauseResume();
    AudioTimeStamp at{};
    at.mSampleTime = 2000;
    at.mFlags = kAudioTimeStampSampleTimeValid;
    const AudioQueueParameterID id = kAudioQueueParam_Volume;
    const AudioQueueParameterValue half = 0.5f;
    ASSERT_EQ(0, AudioQueueScheduleParameters(run.mQueue, &at, 1, &id, &half));
    const float* out = run.Render(2000); // queue time 1000 to 3000
    for (size_t n = 16; n < 2000; ++n)
        for (size_t c = 0; c < 2; ++c) {
            const Float32 x = Float32(run.mInput[(1000 + n) * 2 + c]) / 32768.0f;
            if (n < 1000) {
                ASSERT_EQ(x, out[n * 2 + c]) << "queue frame " << 1000 + n;
            } else if (n >= 1008) {
                ASSERT_LT(out[n * 2 + c], x) << "queue frame " << 1000 + n;
            }
        }
}

} // namespace
