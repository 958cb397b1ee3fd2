// Time-pitch processing in a queue's mixer channel, rendered offline: the
// rate through the varispeed and time-pitch units against the tones it
// should give and, for varispeed, against the resampler run directly, rate changes now and at a sample time, the channel's
// time-pitch properties and a slice asked for backwards.
#include "AQME/MEMixerChannel.h"
#include "AudioQueue/AudioQueueObject.h"
#include "OvServices/SampleRateConversion/Resampler2.h"
#include "OvServices/SampleRateConversion/SrcTestSupport.h"
#include "QueueTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr UInt32 kTimePitch = TVX_FOURCC('t', 'm', 'p', 't');
constexpr UInt32 kVarispeed = TVX_FOURCC('v', 's', 'p', 'd');

AudioStreamBasicDescription FloatMono(Float64 rate)
{
    return queuetest::InterleavedPCM(rate, 1, 32, true);
}

// An offline float queue at 48 kHz with its time-pitch unit, fed with the
// frames in buffers of 4800.
struct Rig {
    AudioQueueObject mQueue{FloatMono(48000), 0};
    AQBuffer* mTarget = nullptr;
    SInt64 mRendered = 0;

    Rig(const std::vector<float>& input, UInt32 algorithm)
    {
        const AudioStreamBasicDescription out = FloatMono(48000);
        EXPECT_EQ(0, mQueue.SetOfflineRenderFormat(&out, nullptr));
        const UInt32 on = 1;
        EXPECT_EQ(0, mQueue.SetProperty('qtpa', &algorithm, 4));
        EXPECT_EQ(0, mQueue.SetProperty('q_tp', &on, 4));
        for (size_t at = 0; at < input.size(); at += 4800) {
            const size_t n = std::min<size_t>(4800, input.size() - at);
            AQBuffer* b = mQueue.AllocateBuffer(UInt32(n * 4), nullptr, nullptr, 0);
            std::memcpy(b->mAudioData, input.data() + at, n * 4);
            b->mAudioDataByteSize = UInt32(n * 4);
            EXPECT_EQ(0, mQueue.EnqueueBuffer(b, 0, nullptr, 0, 0));
        }
        mTarget = mQueue.AllocateBuffer(96000 * 4, nullptr, nullptr, 0);
    }
    MEMixerChannel& Channel() { return *dynamic_cast<MEMixerChannel*>(mQueue.mConnector); }
    std::vector<float> Render(UInt32 frames)
    {
        std::vector<UInt32> completed;
        const QueueTimeStamp t{mRendered, 0, 0.0, 1, 0};
        EXPECT_EQ(0, mQueue.OfflineRender(t, mTarget, frames, completed));
        mRendered += frames;
        std::vector<float> x(frames);
        std::memcpy(x.data(), mTarget->mAudioData, size_t(frames) * 4);
        return x;
    }
    UInt32 ChannelWord(UInt32 property, UInt32 in = 0)
    {
        UInt32 value = in, size = 4;
        EXPECT_EQ(0, mQueue.mConnector->AccessProcessorProperty(kTimePitch, property, false, &size, &value));
        return value;
    }
};

size_t LastAudible(const std::vector<float>& x)
{
    size_t last = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > 1e-3f)
            last = i;
    return last;
}

TEST(QueueTimePitch, RateTwoHalvesTheDurationAndDoublesTheTones)
{
    const std::vector<float> input = srctest::Tones({{440, 0.25, 0.0}, {1000, 0.125, 0.5}}, 48000, 48000);
    for (UInt32 algorithm : {kVarispeed, 0u}) {
        SCOPED_TRACE(algorithm);
        Rig rig(input, algorithm);
        ASSERT_EQ(0, rig.mQueue.SetParameter(kAudioQueueParam_PlayRate, 2.0f));
        ASSERT_EQ(0, rig.mQueue.Start());
        const std::vector<float> x = rig.Render(48000);
        // Half the input's length comes out (give or take the unit's
        // latency), then silence.
        const size_t last = LastAudible(x);
        EXPECT_NEAR(double(last), 24000.0, 1200.0);
        if (algorithm == kVarispeed) {
            // Varispeed plays faster: the tones an octave up, at their level.
            const srctest::Fit fit = srctest::FitTones(x, 48000, {880, 2000}, 2400, 21600);
            EXPECT_NEAR(fit.amplitudes[0], 0.25, 0.01);
            EXPECT_NEAR(fit.amplitudes[1], 0.125, 0.01);
            EXPECT_LT(fit.ResidualDb(), -40.0);
        } else {
            // The time-pitch unit keeps the pitch.
            const srctest::Fit fit = srctest::FitTones(x, 48000, {440, 1000}, 4800, 19200);
            EXPECT_NEAR(fit.amplitudes[0], 0.25, 0.05);
            EXPECT_NEAR(fit.amplitudes[1], 0.125, 0.05);
        }
        EXPECT_FLOAT_EQ(2.0f, rig.Channel().mRate.load());
    }
}

// The resampler run directly at a fixed rate over the input (silence past
// its end), as the varispeed unit builds it.
std::vector<float> ResampleDirectly(const std::vector<float>& input, Float64 rate, size_t frames, UInt32 primeMethod)
{
    struct Source {
        const std::vector<float>* mInput;
        size_t mPosition;
    } source{&input, 0};
    Resampler2::AcquireFilter(127);
    std::vector<float> out(frames);
    {
        Resampler2 r(1.0, 1.0, kResamplerAlgorithmNormal, 127, 1, 0.0, true, false);
        r.SetPrimeMethod(primeMethod);
        r.mInputProc = [](float* destination, UInt32 n, void* context) {
            auto* s = static_cast<Source*>(context);
            for (UInt32 i = 0; i < n; ++i, ++s->mPosition)
                destination[i] = s->mPosition < s->mInput->size() ? (*s->mInput)[s->mPosition] : 0.0f;
        };
        r.mInputProcContext = &source;
        r.SetRate(rate);
        r.ProcessInChunksNoOutputPointer(out.data(), UInt32(frames), 1);
    }
    Resampler2::ReleaseFilter(127);
    return out;
}

TEST(QueueTimePitch, RateTwoThroughVarispeedEqualsTheResamplerRunDirectly)
{
    // Noise under a tone: no shift of the output matches but the right one.
    std::vector<float> input = srctest::Tones({{440, 0.25, 0.0}}, 48000, 48000);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    for (float& v : input)
        v += noise(random);
    Rig rig(input, kVarispeed);
    ASSERT_EQ(0, rig.mQueue.SetParameter(kAudioQueueParam_PlayRate, 2.0f));
    ASSERT_EQ(0, rig.mQueue.Start());
    const std::vector<float> x = rig.Render(30000);
    // The unit primes its resampler with the filter's leading half (the
    // resampler's prime method 2) and plays through the channel unscaled.
    const std::vector<float> y = ResampleDirectly(input, 2.0, x.size(), 2);
    size_t differing = 0, first = x.size();
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i]) {
            ++differing;
            first = std::min(first, i);
        }
    EXPECT_EQ(0u, differing) << "first at " << first;
    // The input's half length of audio came out.
    EXPECT_NEAR(double(LastAudible(x)), 24000.0, 100.0);
}

TEST(QueueTimePitch, TheAlgorithmSwitchReopensTheUnitAndThePullSizeIsAnsweredOnlyBeforeTheFirstPull)
{
    const std::vector<float> input(48000, 0.1f);
    Rig rig(input, 0);
    EXPECT_EQ(TVX_FOURCC('n', 'u', 't', 'p'), rig.Channel().TimePitchUnit().Description().componentSubType);
    UInt32 algorithm = kVarispeed;
    ASSERT_EQ(0, rig.mQueue.SetProperty('qtpa', &algorithm, 4));
    EXPECT_EQ(TVX_FOURCC('v', 'a', 'r', 'i'), rig.Channel().TimePitchUnit().Description().componentSubType);
    EXPECT_EQ(kVarispeed, rig.ChannelWord('qtpa'));
    UInt32 bad = TVX_FOURCC('n', 'o', 'n', 'e'), size = 4;
    EXPECT_EQ(-66629, rig.mQueue.mConnector->AccessProcessorProperty(kTimePitch, 'qtpa', true, &size, &bad));
    ASSERT_EQ(0, rig.mQueue.SetProperty('qtpa', &algorithm, 4));

    ASSERT_EQ(0, rig.mQueue.SetParameter(kAudioQueueParam_PlayRate, 2.0f));
    ASSERT_EQ(0, rig.mQueue.Start());
    // Before the first pull: the unit's input for 512 frames at rate 2.
    const UInt32 before = rig.ChannelWord('tpzp', 512);
    EXPECT_GE(before, 1024u);
    rig.Render(512);
    EXPECT_EQ(0u, rig.ChannelWord('tpzp', 512));
}

TEST(QueueTimePitch, ARateScheduledAtASampleTimeReachesTheChannelWhenTheUnitsInputPassesIt)
{
    const std::vector<float> input = srctest::Tones({{440, 0.25, 0.0}}, 48000, 48000);
    // With a host time beside the sample time the change still goes by its
    // sample time.
    for (UInt32 flags : {1u, 3u}) {
        SCOPED_TRACE(flags);
        Rig rig(input, kVarispeed);
        ASSERT_EQ(0, rig.mQueue.Start());
        const QueueTimeStamp at{9600, 12345, 0.0, flags, 0};
        const UInt32 id = kAudioQueueParam_PlayRate;
        const Float32 value = 2.0f;
        ASSERT_EQ(0, rig.mQueue.ScheduleParameters(at, 1, &id, &value));
        // The unit holds the ramp at once, with every field set.
        MEMixerChannel::TimePitchRateRamp ramps[4];
        UInt32 size = sizeof ramps;
        ASSERT_EQ(0, rig.Channel().TimePitchUnit().GetProperty(3803, kAudioUnitScope_Global, 0, ramps, &size));
        // A lead-in at rate 1 up to the change, then the change itself;
        // every time set.
        ASSERT_EQ(2 * sizeof ramps[0], size);
        EXPECT_EQ(1.0, ramps[0].mStartRate);
        EXPECT_EQ(0.0, ramps[0].mStartUpstream);
        EXPECT_EQ(9600.0, ramps[0].mEndUpstream);
        EXPECT_EQ(9600.0, ramps[0].mEndOutputTime);
        EXPECT_EQ(2.0, ramps[1].mStartRate);
        EXPECT_EQ(2.0, ramps[1].mEndRate);
        EXPECT_EQ(9600.0, ramps[1].mStartUpstream);
        EXPECT_EQ(9600.0, ramps[1].mStartOutputTime);
        EXPECT_EQ(9600.0, ramps[1].mEndOutputTime);
        // The channel's rate follows once the unit's input has passed
        // 9600 (the unit itself plays the ramp on its own schedule).
        std::vector<float> x = rig.Render(2048);
        EXPECT_LT(rig.Channel().TimePitch().mUpstreamInputSample, 9600);
        EXPECT_FLOAT_EQ(1.0f, rig.Channel().mRate.load());
        const std::vector<float> more = rig.Render(12000);
        x.insert(x.end(), more.begin(), more.end());
        EXPECT_FLOAT_EQ(2.0f, rig.Channel().mRate.load());
        // The audio: the tone as it is up to the change, an octave up after.
        EXPECT_NEAR(srctest::FitTones(x, 48000, {440}, 2000, 9000).amplitudes[0], 0.25, 0.01);
        const srctest::Fit after = srctest::FitTones(x, 48000, {880}, 10600, 14000);
        EXPECT_NEAR(after.amplitudes[0], 0.25, 0.01);
        EXPECT_LT(after.ResidualDb(), -30.0);
    }
}

struct Observed {
    std::mutex mMutex;
    std::vector<std::pair<Float64, Float32>> mCalls; // {sample time, rate}
    std::vector<std::thread::id> mThreads;
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls.size();
    }
};

void ObserveRate(void* context, const AudioTimeStamp* time, Float32 rate)
{
    auto* o = static_cast<Observed*>(context);
    std::lock_guard<std::mutex> lock(o->mMutex);
    o->mCalls.emplace_back((time->mFlags & kAudioTimeStampSampleTimeValid) != 0 ? time->mSampleTime : -1.0, rate);
    o->mThreads.push_back(std::this_thread::get_id());
}

TEST(QueueTimePitch, ARateSetWhilePlayingReachesTheUnitAtTheNextPullAndTheObserverOnce)
{
    const std::vector<float> input = srctest::Tones({{440, 0.25, 0.0}}, 48000, 48000);
    Rig rig(input, kVarispeed);
    Observed observed;
    struct {
        MEMixerChannel::RateObserverProc mProc;
        void* mContext;
    } observer{ObserveRate, &observed};
    ASSERT_EQ(0, rig.mQueue.SetProperty('qrco', &observer, sizeof observer));
    ASSERT_EQ(0, rig.mQueue.Start());
    std::vector<float> x = rig.Render(4800);
    ASSERT_EQ(0, rig.mQueue.SetParameter(kAudioQueueParam_PlayRate, 2.0f));
    // Not yet at the unit: the channel holds it for the next pull.
    EXPECT_TRUE(rig.Channel().TimePitch().mRateDirty != 0);
    const SInt64 consumedBefore = rig.Channel().TimePitch().mUpstreamInputSample;
    const std::vector<float> more = rig.Render(4800);
    EXPECT_FALSE(rig.Channel().TimePitch().mRateDirty != 0);
    x.insert(x.end(), more.begin(), more.end());
    // From the pull on, an octave up.
    const srctest::Fit after = srctest::FitTones(x, 48000, {880}, 4800 + 600, 9600);
    EXPECT_NEAR(after.amplitudes[0], 0.25, 0.01);
    for (int i = 0; i < 2000 && observed.Count() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.Render(4800);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> lock(observed.mMutex);
    ASSERT_EQ(1u, observed.mCalls.size());
    EXPECT_EQ(2.0f, observed.mCalls[0].second);
    // The client time of the unit's input during the pull that applied it.
    EXPECT_GE(observed.mCalls[0].first, Float64(consumedBefore));
    EXPECT_LT(observed.mCalls[0].first, Float64(consumedBefore) + 4800 * 2);
    EXPECT_NE(std::this_thread::get_id(), observed.mThreads[0]);
}

TEST(QueueTimePitch, TheUnitsTailIsReportedAndAStopThatPlaysOutLeavesSilenceForIt)
{
    const std::vector<float> input(48000, 0.25f);
    Rig rig(input, kVarispeed);
    ASSERT_EQ(0, rig.mQueue.SetParameter(kAudioQueueParam_PlayRate, 1.5f));
    ASSERT_EQ(0, rig.mQueue.Start());
    rig.Render(4800);
    // While the stream goes on: what the unit pulled and has not played.
    const UInt32 held = rig.ChannelWord('tpsa');
    EXPECT_EQ(rig.Channel().TimePitch().mUnflushedSamples, held);
    const UInt64 before = rig.mQueue.FramesPending();
    ASSERT_EQ(0, rig.mQueue.Stop(false));
    EXPECT_EQ(before + held, rig.mQueue.FramesPending());

    // The end of the stream reaching the unit: stage 3 once the unit has
    // consumed up to the end, then the rest of the tail plus 512.
    rig.Channel().PropagateEndOfStream(2, 1);
    for (int i = 0; i < 20 && rig.Channel().mEndOfStreamStage < 3; ++i)
        rig.Render(512);
    ASSERT_GE(rig.Channel().mEndOfStreamStage, 3);
    EXPECT_GE(rig.ChannelWord('tpsa'), 512u);
}

TEST(QueueTimePitch, ASliceAskedForBeforeTheLastOneIsSilent)
{
    const std::vector<float> input(48000, 0.5f);
    Rig rig(input, kVarispeed);
    ASSERT_EQ(0, rig.mQueue.Start());
    rig.Render(1024);
    std::vector<float> x(512, 1.0f);
    AudioBufferList list{1, {{1, 512 * 4, x.data()}}};
    AudioTimeStamp back{};
    back.mSampleTime = 100;
    back.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(0, MEMixerChannel::TimePitchDownstream(&rig.Channel(), &flags, &back, 0, 512, &list));
    for (float v : x)
        ASSERT_EQ(0.0f, v);
}

} // namespace
