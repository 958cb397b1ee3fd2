// Processing taps through the exported tap functions: output taps in an
// offline render (pre- and post-effects, siphoning, short callbacks, the
// flag and status cases, queue times) and input taps on the simulated
// capture endpoint (chunk sizes, what the tap returns is recorded, resets,
// the chunker's busy chunks and its destruction with work in flight).
#include "AQME/AQMEHarness.h"
#include "AudioQueue/AQProcessingTap.h"
#include "AudioQueue/AQServer.h"
#include "AudioQueue/AudioQueueObject.h"
#include "AudioUnits/Output/AUDeferredRenderer.h"
#include "TapWorkerSteps.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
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
    // When set, the sample time the callback hands GetSourceAudio.
    bool mGiveTime = false;
    Float64 mGivenTime = 0.0;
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
        if (log->mGiveTime)
            time->mSampleTime = log->mGivenTime;
        call.mSourceStatus = AudioQueueProcessingTapGetSourceAudio(tap, frames, time, &sourceFlags, &got, data);
        call.mSourceFlags = sourceFlags;
        call.mTimeStatusAfter = AudioQueueProcessingTapGetQueueTime(tap, &call.mTimeAfter, &call.mFramesAfter);
        if (call.mSourceStatus == 0 && log->mMode != TapLog::kSiphonRead)
            *outFrames = got;
    }
    if (log->mMode == TapLog::kNegate || log->mMode == TapLog::kSiphonRead) {
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
            auto* x = static_cast<float*>(data->mBuffers[b].mData);
            for (UInt32 i = 0; x != nullptr && i < data->mBuffers[b].mDataByteSize / 4; ++i)
                x[i] = -x[i];
        }
    } else if (log->mMode == TapLog::kShort) {
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
            data->mBuffers[b].mDataByteSize = data->mBuffers[b].mDataByteSize / *outFrames * 100;
        *outFrames = 100;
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
    // The queue connects anew (to a new offline engine) once the tap is made.
    bool mReconnect = false;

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
        if (mReconnect) {
            ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &f, nullptr));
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

// Stereo int16 frames enqueued in buffers of 960 frames (20 ms at 48 kHz).
OSStatus EnqueueStereoPeriods(AudioQueueRef queue, const std::vector<SInt16>& samples)
{
    for (size_t at = 0; at + 960 * 2 <= samples.size(); at += 960 * 2) {
        AudioQueueBufferRef b = nullptr;
        OSStatus status = AudioQueueAllocateBuffer(queue, 960 * 4, &b);
        if (status != 0)
            return status;
        std::memcpy(b->mAudioData, &samples[at], 960 * 4);
        b->mAudioDataByteSize = 960 * 4;
        status = AudioQueueEnqueueBuffer(queue, b, 0, nullptr);
        if (status != 0)
            return status;
    }
    return 0;
}

// Disposes a queue left behind by a failed assertion while the stepping
// goes on, before the tap's log goes away.
struct DisposeOnExit {
    AudioQueueRef mQueue = nullptr;
    ~DisposeOnExit()
    {
        if (mQueue != nullptr)
            aqmetest::WhileStepping([&] { return AudioQueueDispose(mQueue, true); });
    }
};

// The render of the same queue without a tap, made once.
const std::vector<float>& PlainRender()
{
    static const std::vector<float> output = [] {
        OfflineTapRun plain;
        plain.Run(0, nullptr);
        return plain.mOutput;
    }();
    return output;
}

// A render through a tap of the flags whose callback works in the mode.
void TappedRender(UInt32 flags, TapLog::Mode mode, TapLog& log, OfflineTapRun& tapped)
{
    log.mMode = mode;
    tapped.Run(flags, &log);
}

} // namespace

// A tap that negates its audio, before or after the effects, makes the
// render the negated render of the same queue without a tap.
TEST(OutputTap, NegatingTapNegatesTheRender)
{
    const std::vector<float>& plain = PlainRender();
    double energy = 0.0;
    for (float x : plain)
        energy += double(x) * x;
    ASSERT_GT(energy, 100.0);
    for (UInt32 flags : {1u, 2u}) {
        SCOPED_TRACE(flags);
        TapLog log;
        OfflineTapRun tapped;
        TappedRender(flags, TapLog::kNegate, log, tapped);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(tapped.mMaxFrames, 4096u);
        EXPECT_EQ(tapped.mFormat.mChannelsPerFrame, 2u);
        ASSERT_EQ(tapped.mOutput.size(), plain.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < plain.size(); ++i)
            mismatches += tapped.mOutput[i] != -plain[i];
        EXPECT_EQ(mismatches, 0u);
        EXPECT_FALSE(log.mCalls.empty());
    }
}

// The tap's processor comes back on the new node's mixer channel when the
// queue connects anew: the render is still the negated one.
TEST(OutputTap, TapRunsAgainAfterTheQueueReconnects)
{
    const std::vector<float>& plain = PlainRender();
    for (UInt32 flags : {1u, 2u}) {
        SCOPED_TRACE(flags);
        TapLog log;
        OfflineTapRun tapped;
        tapped.mReconnect = true;
        TappedRender(flags, TapLog::kNegate, log, tapped);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(tapped.mOutput.size(), plain.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < plain.size(); ++i)
            mismatches += tapped.mOutput[i] != -plain[i];
        EXPECT_EQ(mismatches, 0u);
    }
}

// A callback that hands GetSourceAudio a sample time that is not finite is
// refused with -50 on every call; one past any frame count is held within
// the queue's range and gets its source. The render stays finite.
TEST(OutputTap, OddSampleTimesHandedToGetSourceAudio)
{
    const Float64 inf = std::numeric_limits<Float64>::infinity();
    const struct {
        Float64 mGiven;
        OSStatus mStatus;
    } cases[] = {{std::numeric_limits<Float64>::quiet_NaN(), -50}, {inf, -50}, {-inf, -50},
                 {1e300, 0}, {-1e300, 0}, {9.3e18, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mGiven);
        TapLog log;
        log.mGiveTime = true;
        log.mGivenTime = c.mGiven;
        OfflineTapRun tapped;
        TappedRender(1, TapLog::kNegate, log, tapped);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(tapped.mOutput.size(), size_t(OfflineTapRun::kFrames) * 2);
        for (float x : tapped.mOutput)
            ASSERT_TRUE(std::isfinite(x));
        ASSERT_FALSE(log.mCalls.empty());
        for (const TapLog::Call& call : log.mCalls)
            EXPECT_EQ(call.mSourceStatus, c.mStatus);
    }
}

// A siphoning tap has its source fetched before its callback; its own
// source requests and its per-call status answer -66669.
TEST(OutputTap, SiphoningTapGetsTheSourceFirst)
{
    const std::vector<float>& plain = PlainRender();
    TapLog log;
    OfflineTapRun tapped;
    TappedRender(5, TapLog::kSiphonRead, log, tapped);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(tapped.mOutput.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(tapped.mOutput[i], -plain[i]) << i;
    ASSERT_FALSE(log.mCalls.empty());
    for (const TapLog::Call& c : log.mCalls) {
        EXPECT_EQ(c.mSourceStatus, kAudioQueueErr_InvalidTapContext);
        EXPECT_EQ(c.mTimeStatusBefore, kAudioQueueErr_InvalidTapContext);
    }
}

// A callback that returns 100 of the frames asked leaves the rest zero.
TEST(OutputTap, ShortCallbackLeavesTheRestZero)
{
    const std::vector<float>& plain = PlainRender();
    TapLog log;
    OfflineTapRun tapped;
    TappedRender(1, TapLog::kShort, log, tapped);
    ASSERT_FALSE(HasFatalFailure());
    size_t at = 0;
    for (const TapLog::Call& c : log.mCalls) {
        ASSERT_EQ(c.mFrames, 512u);
        ASSERT_LE((at + c.mFrames) * 2, tapped.mOutput.size());
        for (size_t i = 0; i < size_t(c.mFrames) * 2; ++i) {
            const float want = i < 200 ? plain[at * 2 + i] : 0.0f;
            ASSERT_EQ(tapped.mOutput[at * 2 + i], want) << at << " + " << i / 2;
        }
        at += c.mFrames;
    }
    EXPECT_EQ(at, size_t(OfflineTapRun::kFrames));
}

// The queue times a non-siphoning tap reads: before its first fetch the
// source time is -2147483648.0 with 0 frames; after it the fetched frames at
// their queue time, the fetch at queue time 0 carrying the start-of-stream
// bit; flags come back within 0x307.
TEST(OutputTap, QueueTimesAndFlags)
{
    TapLog log;
    log.mFlagsIn = 0xFFFF;
    OfflineTapRun tapped;
    TappedRender(1, TapLog::kNegate, log, tapped);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(log.mCalls.size(), 4u);
    Float64 expected = 0.0;
    bool sawStart = false;
    for (size_t i = 0; i < log.mCalls.size(); ++i) {
        const TapLog::Call& c = log.mCalls[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(c.mSourceStatus, 0);
        EXPECT_EQ(c.mSourceFlags & ~0x307u, 0u);
        if (c.mTimeStatusBefore == 0) {
            EXPECT_EQ(c.mTimeBefore, -2147483648.0);
            EXPECT_EQ(c.mFramesBefore, 0u);
        } else {
            EXPECT_EQ(i, 0u) << "only the first call comes before the queue is anchored";
            EXPECT_EQ(c.mTimeStatusBefore, kAudioQueueErr_InvalidRunState);
        }
        ASSERT_EQ(c.mTimeStatusAfter, 0);
        EXPECT_EQ(c.mTimeAfter, expected);
        EXPECT_EQ(c.mFramesAfter, c.mFrames);
        EXPECT_EQ((c.mSourceFlags & 0x100) != 0, c.mTimeAfter == 0.0);
        sawStart = sawStart || (c.mSourceFlags & 0x100) != 0;
        expected += c.mFrames;
    }
    EXPECT_TRUE(sawStart);
}

// The edges of making a tap: the flags, a second tap, a started queue, the
// outs, and the queue time before any callback.
TEST(OutputTap, CreationEdges)
{
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription f = Float32Interleaved(44100, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&f, IgnoreOutput, nullptr, nullptr, nullptr, 0, &queue));
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &f, nullptr));
    TapLog log;
    AudioStreamBasicDescription format{};
    UInt32 maximum = 7;
    AudioQueueProcessingTapRef tap = nullptr;
    EXPECT_EQ(-50, AudioQueueProcessingTapNew(queue, TapCallback, &log, 1, &maximum, nullptr, &tap));
    EXPECT_EQ(7u, maximum) << "refused before touching the outs";
    for (UInt32 flags : {0u, 3u, 8u, 9u})
        EXPECT_EQ(-50, AudioQueueProcessingTapNew(queue, TapCallback, &log, flags, &maximum, &format, &tap)) << flags;
    ASSERT_EQ(0, AudioQueueProcessingTapNew(queue, TapCallback, &log, 5, &maximum, &format, &tap));
    ASSERT_NE(tap, nullptr);
    Float64 t = -5.0;
    UInt32 n = 9;
    EXPECT_EQ(0, AudioQueueProcessingTapGetQueueTime(tap, &t, &n));
    EXPECT_EQ(t, 0.0);
    EXPECT_EQ(n, 0u);
    AudioQueueProcessingTapRef second = nullptr;
    EXPECT_EQ(kAudioQueueErr_TooManyTaps,
              AudioQueueProcessingTapNew(queue, TapCallback, &log, 2, &maximum, &format, &second));
    // Outside a callback the source cannot be had.
    AudioTimeStamp at = kAtZero;
    UInt32 flags = 0, got = 0;
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    EXPECT_EQ(kAudioQueueErr_InvalidTapContext, AudioQueueProcessingTapGetSourceAudio(tap, 512, &at, &flags, &got, &list));
    EXPECT_EQ(0, AudioQueueProcessingTapDispose(tap));
    EXPECT_EQ(-50, AudioQueueProcessingTapDispose(nullptr));
    ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
    EXPECT_EQ(kAudioQueueErr_InvalidRunState,
              AudioQueueProcessingTapNew(queue, TapCallback, &log, 1, &maximum, &format, &tap));
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
}

// A non-siphoning callback that neither fetches the source nor supplies
// buffers hands on silence: the channel never reads a missing pointer.
TEST(OutputTap, CallbackWithoutBuffersGivesSilence)
{
    TapLog log;
    OfflineTapRun tapped;
    TappedRender(2, TapLog::kNothing, log, tapped);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(log.mCalls.empty());
    ASSERT_EQ(tapped.mOutput.size(), size_t(OfflineTapRun::kFrames) * 2);
    for (size_t i = 0; i < tapped.mOutput.size(); ++i)
        ASSERT_EQ(tapped.mOutput[i], 0.0f) << i;
}

// The same at the queue's tap entry: the list handed back to the channel
// has silence behind every buffer, never a missing pointer.
TEST(OutputTap, TapEntryHandsOnSilenceForMissingBuffers)
{
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription f = Float32Interleaved(44100, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&f, IgnoreOutput, nullptr, nullptr, nullptr, 0, &queue));
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &f, nullptr));
    TapLog log;
    log.mMode = TapLog::kNothing;
    UInt32 maximum = 0;
    AudioStreamBasicDescription format{};
    AudioQueueProcessingTapRef tap = nullptr;
    ASSERT_EQ(0, AudioQueueProcessingTapNew(queue, TapCallback, &log, 1, &maximum, &format, &tap));
    UInt32 id = 0;
    ASSERT_EQ(0, AQClientServerQueueID(queue, id));
    AudioQueueObject* object = AQServer::QueueForTesting(id);
    ASSERT_NE(object, nullptr);
    const UInt32 buffers = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) ? format.mChannelsPerFrame : 1;
    std::vector<UInt8> storage(AudioBufferListRecordSize(buffers));
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    list->mNumberBuffers = buffers;
    std::vector<float> own(512 * 2, 1.0f);
    for (UInt32 b = 0; b < buffers; ++b)
        list->mBuffers[b] = AudioBuffer{1, 512 * format.mBytesPerFrame, own.data()};
    auto source = [](void*, UInt32*, const AudioTimeStamp*, UInt32, AudioBufferList*, Float64*, UInt32*) -> OSStatus {
        return 0;
    };
    AudioTimeStamp t = kAtZero;
    UInt32 frames = 512, flags = 0;
    ASSERT_EQ(0, object->ProcessTap(source, nullptr, &t, &frames, list, &flags));
    EXPECT_EQ(frames, 512u);
    ASSERT_EQ(log.mCalls.size(), 1u);
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
        ASSERT_NE(list->mBuffers[b].mData, nullptr) << b;
        ASSERT_EQ(list->mBuffers[b].mDataByteSize, 512u * format.mBytesPerFrame);
        const auto* bytes = static_cast<const UInt8*>(list->mBuffers[b].mData);
        EXPECT_TRUE(std::all_of(bytes, bytes + list->mBuffers[b].mDataByteSize, [](UInt8 x) { return x == 0; }));
    }
    EXPECT_EQ(0, AudioQueueProcessingTapDispose(tap));
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
}

// On the simulated device: a pre-effects tap that negates makes the endpoint
// play the negated queue, after the deferred renderer's lead.
TEST(OutputTap, NegatingTapOnTheDevice)
{
    ASSERT_TRUE(SimReset());
    std::atomic<int> done{0};
    auto countDone = [](void* user, AudioQueueRef, AudioQueueBufferRef) {
        static_cast<std::atomic<int>*>(user)->fetch_add(1);
    };
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client{48000, kAudioFormatLinearPCM,
                                             kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                                             4, 1, 4, 2, 16, 0};
    TapLog log;
    log.mMode = TapLog::kNegate;
    ASSERT_EQ(0, AudioQueueNewOutput(&client, countDone, &done, nullptr, nullptr, 0, &queue));
    DisposeOnExit guard{queue};
    UInt32 maximum = 0;
    AudioStreamBasicDescription format{};
    AudioQueueProcessingTapRef tap = nullptr;
    ASSERT_EQ(0, aqmetest::WhileStepping([&] {
        return AudioQueueProcessingTapNew(queue, TapCallback, &log, 1, &maximum, &format, &tap);
    }));
    ASSERT_EQ(maximum, 4096u);
    std::vector<SInt16> input(6 * 960 * 2);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = SInt16(1 + (i * 2654435761u) % 30000);
    ASSERT_EQ(0, EnqueueStereoPeriods(queue, input));
    queuetest::WorkerSteps steps(maximum);
    ASSERT_EQ(0, steps.While([&] { return AudioQueueStart(queue, nullptr); }));
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(steps.Step());
    const SimCapture capture = SimGetCapture(0);
    const auto* out = reinterpret_cast<const float*>(capture.bytes.data());
    std::vector<float> audio;
    for (size_t i = 0; i < capture.bytes.size() / 4; ++i)
        if (out[i] != 0.0f)
            audio.push_back(out[i]);
    // The renderer's lead may take the first frames: the endpoint plays the
    // negated queue from some early frame on, without a gap.
    ASSERT_GE(audio.size(), input.size() / 2);
    size_t first = 0;
    while (first < input.size() && -Float32(input[first]) / 32768.0f != audio[0])
        ++first;
    ASSERT_LT(first, input.size() / 2);
    ASSERT_LE(audio.size(), input.size() - first);
    for (size_t i = 0; i < audio.size(); ++i)
        ASSERT_EQ(-Float32(input[first + i]) / 32768.0f, audio[i]) << i;
    {
        // The tap's worker may still be calling back.
        std::lock_guard<std::mutex> lock(log.mMutex);
        EXPECT_FALSE(log.mCalls.empty());
    }
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueProcessingTapDispose(tap); }));
    guard.mQueue = nullptr;
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(queue, true); }));
}

// On the simulated device, a post-effects tap behind an open time-pitch
// unit: the tap's worker renders the unit, the mixer's render thread
// updates the channel's parameters (the mixer input's gain starts at 0, so
// the endpoint hears the queue only once they are updated). Under
// ThreadSanitizer the worker and the render thread share no parameter
// state.
TEST(OutputTap, PostEffectsTapBehindTimePitchOnTheDevice)
{
    ASSERT_TRUE(SimReset());
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client{48000, kAudioFormatLinearPCM,
                                             kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                                             4, 1, 4, 2, 16, 0};
    TapLog log;
    log.mMode = TapLog::kNegate;
    ASSERT_EQ(0, AudioQueueNewOutput(&client, IgnoreOutput, nullptr, nullptr, nullptr, 0, &queue));
    DisposeOnExit guard{queue};
    const UInt32 on = 1;
    ASSERT_EQ(0, aqmetest::WhileStepping([&] {
        return AudioQueueSetProperty(queue, kAudioQueueProperty_EnableTimePitch, &on, sizeof(on));
    }));
    UInt32 maximum = 0;
    AudioStreamBasicDescription format{};
    AudioQueueProcessingTapRef tap = nullptr;
    ASSERT_EQ(0, aqmetest::WhileStepping([&] {
        return AudioQueueProcessingTapNew(queue, TapCallback, &log, 2, &maximum, &format, &tap);
    }));
    std::vector<SInt16> input(12 * 960 * 2);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = SInt16(8000.0 * std::sin(0.02 * double(i / 2)));
    ASSERT_EQ(0, EnqueueStereoPeriods(queue, input));
    // The device steps once the tap's worker, which runs the time-pitch
    // unit, has stored its slices ahead of the mixer.
    queuetest::WorkerSteps steps(maximum);
    ASSERT_EQ(0, steps.While([&] { return AudioQueueStart(queue, nullptr); }));
    // Volume changes while it plays: ramps scheduled on the render thread.
    for (int i = 0; i < 80; ++i) {
        if (i % 10 == 5)
            AudioQueueSetParameter(queue, kAudioQueueParam_Volume, i % 20 == 5 ? 0.5f : 1.0f);
        ASSERT_TRUE(steps.Step());
    }
    const SimCapture capture = SimGetCapture(0);
    const auto* out = reinterpret_cast<const float*>(capture.bytes.data());
    double energy = 0.0;
    for (size_t i = 0; i < capture.bytes.size() / 4; ++i)
        energy += double(out[i]) * out[i];
    EXPECT_GT(energy, 1.0) << "the channel's parameters were updated";
    {
        std::lock_guard<std::mutex> lock(log.mMutex);
        EXPECT_FALSE(log.mCalls.empty());
    }
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueProcessingTapDispose(tap); }));
    guard.mQueue = nullptr;
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(queue, true); }));
}
