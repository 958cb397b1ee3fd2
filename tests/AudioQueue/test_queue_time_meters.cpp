// Queue time beyond the render clock, level meters and the device and
// processor properties, through the exported functions: the rate-change
// history behind the scaled-time conversions, actual start times, meters
// against sox's statistics of the same audio, the parameter trace file.
#include "AQME/AQMEHarness.h"
#include "AudioQueue/AQRateChangeHistory.h"
#include "QueueDeviceSupport.h"
#include "ToolSupport.h"

#include "Utility/OvLogging.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using queuetest::Int16;

// Exercises queue timing, level metering, properties and parameter tracing, mostly through the
// public queue functions. The rate history is first tested on its own, then through a queue whose
// scheduled rate changes alter its time conversions. Tests that render by themselves use
// OfflineQueue, while those needing a device reset the simulated one with SimReset and wrap the
// start and dispose calls in WhileStepping. Expected results come from hand-worked frame sums,
// from sox run on the same samples, or from the samples captured at the simulated device.
void IgnoreBuffer(void*, AudioQueueRef, AudioQueueBufferRef) {}

// Only the sample time is flagged valid and the other fields stay zero, so a queue given this
// stamp has nothing but the sample position to go by.
AudioTimeStamp AtSample(Float64 t)
{
    AudioTimeStamp s{};
    s.mSampleTime = t;
    s.mFlags = kAudioTimeStampSampleTimeValid;
    return s;
}

constexpr UInt32 kRate2 = 21;
// This property has to be switched on before kRate2 can be scheduled;
// ScheduledRate2ScalesQueueTimeAndCommitsAtStart checks the refusal first and then the accepted
// call.
constexpr UInt32 kRate2Scheduling = TVX_FOURCC('q', 's', 'r', '2');
constexpr UInt32 kTimePitch = TVX_FOURCC('q', '_', 't', 'p');
constexpr UInt32 kChannelMap = TVX_FOURCC('a', 'q', 'c', 'm');

// Owns one queue that renders on request instead of playing to a device. The constructor and the
// conversion helpers use EXPECT because the ASSERT macros return without a value, which neither a
// constructor nor a function returning Float64 allows.
struct OfflineQueue {
    AudioQueueRef mQueue = nullptr;
    explicit OfflineQueue(Float64 rate = 48000, UInt32 channels = 2)
    {
        const AudioStreamBasicDescription client = Int16(rate, channels);
        EXPECT_EQ(0, AudioQueueNewOutput(&client, IgnoreBuffer, nullptr, nullptr, nullptr, 0, &mQueue));
        // The client side is 16-bit and the render side 32-bit at the same rate and channel count,
        // so a stereo frame takes 4 bytes going in and 8 bytes coming out.
        const AudioStreamBasicDescription out = queuetest::InterleavedPCM(rate, channels, 32, true);
        EXPECT_EQ(0, AudioQueueSetOfflineRenderFormat(mQueue, &out, nullptr));
    }
    ~OfflineQueue() { AudioQueueDispose(mQueue, true); }
    Float64 Scaled(Float64 t)
    {
        // No expected result in these tests is -1, so a conversion that leaves its output
        // unwritten fails the comparison.
        Float64 out = -1;
        EXPECT_EQ(0, AudioQueueConvertToScaledSampleTime(mQueue, t, &out));
        return out;
    }
    Float64 Unscaled(Float64 t)
    {
        Float64 out = -1;
        EXPECT_EQ(0, AudioQueueConvertToUnscaledSampleTime(mQueue, t, &out));
        return out;
    }
};

TEST(QueueRateHistory, AppendsInOrderAndConvertsBothWays)
{
    AudioQueueObject::AQRateChangeHistory h;
    // The result is true only for the append that begins the history. Later appends return false
    // whether they are taken or ignored, so the conversions below are what tell the two apart.
    EXPECT_TRUE(h.AppendRateChange(48000, 2.0)); // begins the history at {0, 1.0}
    EXPECT_FALSE(h.AppendRateChange(96000, 0.5));
    EXPECT_FALSE(h.AppendRateChange(50000, 4.0)); // before the last entry: ignored
    // Rates the scaled times cannot divide by are ignored.
    for (Float64 bad : {0.0, -1.0, std::nan(""), HUGE_VAL})
        EXPECT_FALSE(h.AppendRateChange(200000, bad));
    struct Case {
        SInt64 unscaled;
        Float64 scaled;
        Float64 rate;
    };
    // 0..48000 at 1, 48000..96000 at 2 (to 72000 scaled), then at 0.5.
    const Case cases[] = {{-10, -10, 1.0}, {0, 0, 1.0},         {24000, 24000, 1.0}, {48000, 48000, 2.0},
                          {60001, 54001, 2.0}, {96000, 72000, 0.5}, {96100, 72200, 0.5}};
    for (const Case& c : cases) {
        Float64 rate = 0;
        EXPECT_EQ(c.scaled, h.ConvertToScaled(c.unscaled, &rate)) << c.unscaled;
        EXPECT_EQ(c.rate, rate) << c.unscaled;
        // Rounding makes 60001 a one-way case: 54001 scaled leads back to 48000 + 6001 * 2 =
        // 60002. The time before the history's start is left out as well.
        if (c.unscaled >= 0 && c.unscaled != 60001) {
            EXPECT_EQ(c.unscaled, h.ConvertToUnscaled(c.scaled)) << c.scaled;
        }
    }
    // The same start again changes that entry's rate.
    EXPECT_FALSE(h.AppendRateChange(96000, 1.0));
    // The entry keeps its scaled start of 72000 and only the slope after it changes: 72000 + 100 /
    // 1 = 72100, where rate 0.5 gave 72200.
    EXPECT_EQ(72100.0, h.ConvertToScaled(96100));
    h.Clear();
    EXPECT_TRUE(h.Empty());
    EXPECT_EQ(96000.0, h.ConvertToScaled(96000));
}

TEST(QueueRateHistory, ScheduledRate2ScalesQueueTimeAndCommitsAtStart)
{
    OfflineQueue q;
    const UInt32 on = 1;
    // Rate2 is refused until its scheduling is on, and never set directly.
    AudioTimeStamp at = AtSample(48000);
    const Float32 two = 2.0f;
    // Three refusals with three different statuses: scheduling before the property is on, setting
    // kRate2 directly, and setting parameter 19 directly. Comparing the exact codes keeps one
    // refusal from passing for another.
    EXPECT_EQ(OSStatus(TVX_FOURCC('!', 'r', 'a', '2')), AudioQueueScheduleParameters(q.mQueue, &at, 1, &kRate2, &two));
    EXPECT_EQ(OSStatus(TVX_FOURCC('n', 'o', 'r', '2')), AudioQueueSetParameter(q.mQueue, kRate2, 2.0f));
    EXPECT_EQ(OSStatus(TVX_FOURCC('n', 't', '4', 'u')), AudioQueueSetParameter(q.mQueue, 19, 1.0f));
    ASSERT_EQ(0, AudioQueueSetProperty(q.mQueue, kRate2Scheduling, &on, 4));
    ASSERT_EQ(0, AudioQueueScheduleParameters(q.mQueue, &at, 1, &kRate2, &two));
    // The first 48000 frames count in full and the next 48000 at rate 2 count half, giving 72000.
    // The same figures run backwards in the Unscaled check.
    EXPECT_EQ(72000.0, q.Scaled(96000));
    // This lies before the change, so the rate is 1 and only the rounding to a whole frame shows.
    EXPECT_EQ(24000.0, q.Scaled(24000.4));
    EXPECT_EQ(96000.0, q.Unscaled(72000));
    // Times beyond the frame range are held to it.
    EXPECT_TRUE(std::isfinite(q.Scaled(1e300)));
    EXPECT_TRUE(std::isfinite(q.Unscaled(-1e300)));
    // Not committed to the node yet: Rate still sets rate 1.
    EXPECT_EQ(0, AudioQueueSetParameter(q.mQueue, kAudioQueueParam_PlayRate, 1.0f));

    // A start with the time-pitch processor commits the history; Rate is
    // then refused.
    ASSERT_EQ(0, AudioQueueSetProperty(q.mQueue, kTimePitch, &on, 4));
    ASSERT_EQ(0, AudioQueueStart(q.mQueue, nullptr));
    EXPECT_EQ(OSStatus(TVX_FOURCC('!', 'r', 's', 'e')),
              AudioQueueSetParameter(q.mQueue, kAudioQueueParam_PlayRate, 1.5f));
    // The stop clears the history: queue and scaled time coincide again.
    ASSERT_EQ(0, AudioQueueStop(q.mQueue, true));
    // The same time gave 72000 while the change was scheduled, so 96000 shows that the entry is
    // gone. PlayRate being accepted again on the next line shows that the commitment ended with
    // it.
    EXPECT_EQ(96000.0, q.Scaled(96000));
    EXPECT_EQ(0, AudioQueueSetParameter(q.mQueue, kAudioQueueParam_PlayRate, 1.5f));
}

TEST(QueueTime, StoppedQueueHasNoTimeAndBuffersGetActualStartTimes)
{
    ASSERT_TRUE(SimReset());
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = Int16(48000, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, IgnoreBuffer, nullptr, nullptr, nullptr, 0, &queue));
    AudioTimeStamp now{};
    EXPECT_EQ(kAudioQueueErr_InvalidRunState, AudioQueueGetCurrentTime(queue, nullptr, &now, nullptr));
    {
        // What the server hands back for a stopped queue.
        AudioQueueObject object(client, 0);
        // Every field that is checked starts out with a value other than the expected one, so the
        // test proves that the failing call resets them and does not merely leave them alone.
        QueueTimeStamp t{123, 5, 1.0, 3, 0};
        bool discontinuity = true;
        EXPECT_EQ(kAudioQueueErr_InvalidRunState, object.GetCurrentTime(0, t, discontinuity));
        EXPECT_EQ(kInvalidSampleTime, t.mSampleTime);
        EXPECT_EQ(0u, t.mFlags);
        EXPECT_FALSE(discontinuity);
    }

    // Without times, each buffer starts where the kept frames of those
    // before it end; a buffer with a time moves the anchor.
    struct Case {
        UInt32 frames, trimStart, trimEnd;
        bool timed;
        Float64 at;
        Float64 expected;
    };
    // The second buffer keeps 1000 - 100 - 50 = 850 frames, so the third starts at 1000 + 850 =
    // 1850. The timed buffer moves the position to 9000 and the next follows at 9400. Trims of 150
    // + 150 exceed the 200-frame buffer and take nothing off: the buffer after it starts at 9700 +
    // 200 = 9900.
    const Case cases[] = {
        {1000, 0, 0, false, 0, 0},     {1000, 100, 50, false, 0, 1000}, {500, 0, 0, false, 0, 1850},
        {400, 0, 0, true, 9000, 9000}, {300, 0, 0, false, 0, 9400},      {200, 150, 150, false, 0, 9700},
        {10, 0, 0, false, 0, 9900},
    };
    for (const Case& c : cases) {
        AudioQueueBufferRef b = nullptr;
        // Four bytes a frame: two channels of 16 bits.
        ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, c.frames * 4, &b));
        b->mAudioDataByteSize = c.frames * 4;
        const AudioTimeStamp start = AtSample(c.at);
        AudioTimeStamp actual{};
        // The start time is passed only for timed cases. A null pointer asks the queue to place
        // the buffer itself, which differs from asking for sample time 0.
        ASSERT_EQ(0, AudioQueueEnqueueBufferWithParameters(queue, b, 0, nullptr, c.trimStart, c.trimEnd, 0, nullptr,
                                                           c.timed ? &start : nullptr, &actual));
        EXPECT_NE(0u, actual.mFlags & kAudioTimeStampSampleTimeValid);
        EXPECT_EQ(c.expected, actual.mSampleTime) << c.frames;
    }
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(queue, true); }));
}

// sox's peak and RMS amplitude of one channel of a WAVE file.
bool SoxLevels(const std::string& wav, int channel, double& peak, double& rms)
{
    const std::string text = tvxtools::Output("sox " + wav + " -n remix " + std::to_string(channel) + " stat 2>&1");
    const size_t p = text.find("Maximum amplitude:"), r = text.find("RMS     amplitude:");
    if (p == std::string::npos || r == std::string::npos)
        return false;
    // Both labels are 18 characters long, colon included, and atof skips the blanks before the
    // number.
    peak = std::atof(text.c_str() + p + 18);
    rms = std::atof(text.c_str() + r + 18);
    return true;
}

TEST(QueueMeters, OfflineMetersAgreeWithSoxAndFollowThePlayState)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    tvxtools::ScratchDir dir("tvx_queue_meters");
    // Two sines of different levels, 0.4 s at 44.1 kHz (less than the
    // 40000-frame peak hold).
    const UInt32 rate = 44100, frames = 17640;
    std::vector<SInt16> input(size_t(frames) * 2);
    for (UInt32 i = 0; i < frames; ++i) {
        input[2 * i] = SInt16(std::lround(16000.0 * std::sin(2 * M_PI * 441.0 * i / rate)));
        input[2 * i + 1] = SInt16(std::lround(4000.0 * std::sin(2 * M_PI * 1102.5 * i / rate + 0.3)));
    }
    const std::string wav = dir.Path() + "/in.wav";
    queuetest::WriteWav16(wav, input, rate, 2);

    OfflineQueue q(rate, 2);
    UInt32 size = 16;
    AudioQueueLevelMeterState levels[2] = {};
    // Without metering enabled there are no levels to read, and the query fails instead of
    // returning zeros.
    EXPECT_EQ(kAudioQueueErr_InvalidPropertyValue,
              AudioQueueGetProperty(q.mQueue, kAudioQueueProperty_CurrentLevelMeter, levels, &size));
    const UInt32 on = 1;
    // Refused while no meters exist; the same call succeeds near the end of the test, once
    // metering has been enabled.
    EXPECT_EQ(-66630, AudioQueueSetProperty(q.mQueue, TVX_FOURCC('q', 'i', 'n', 'm'), &on, 4));
    ASSERT_EQ(0, AudioQueueSetProperty(q.mQueue, kAudioQueueProperty_EnableLevelMetering, &on, 4));
    UInt32 enabled = 0;
    size = 4;
    ASSERT_EQ(0, AudioQueueGetProperty(q.mQueue, kAudioQueueProperty_EnableLevelMetering, &enabled, &size));
    EXPECT_EQ(1u, enabled);

    AudioQueueBufferRef b = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(q.mQueue, frames * 4, &b));
    std::memcpy(b->mAudioData, input.data(), frames * 4);
    b->mAudioDataByteSize = frames * 4;
    ASSERT_EQ(0, AudioQueueEnqueueBuffer(q.mQueue, b, 0, nullptr));
    ASSERT_EQ(0, AudioQueueStart(q.mQueue, nullptr));
    AudioQueueBufferRef target = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(q.mQueue, frames * 8, &target));
    AudioTimeStamp t = AtSample(0);
    // One slice takes in the whole input, so the meters have seen every sample that sox reads from
    // the file.
    ASSERT_EQ(0, AudioQueueOfflineRender(q.mQueue, &t, target, frames));

    size = sizeof levels;
    ASSERT_EQ(0, AudioQueueGetProperty(q.mQueue, kAudioQueueProperty_CurrentLevelMeter, levels, &size));
    ASSERT_EQ(16u, size);
    AudioQueueLevelMeterState db[2] = {};
    size = sizeof db;
    ASSERT_EQ(0, AudioQueueGetProperty(q.mQueue, kAudioQueueProperty_CurrentLevelMeterDB, db, &size));
    for (int c = 0; c < 2; ++c) {
        double peak = 0, rms = 0;
        ASSERT_TRUE(SoxLevels(wav, c + 1, peak, rms));
        // The held peak is the largest sample; the average is the RMS
        // times the square root of two (the sine's amplitude), within the
        // ripple of the running mean square.
        EXPECT_NEAR(peak, levels[c].mPeakPower, 1e-5) << c;
        EXPECT_NEAR(rms * std::sqrt(2.0), levels[c].mAveragePower, 0.03 * rms * std::sqrt(2.0)) << c;
        // The decibel query must describe the same moment as the linear one, which holds because
        // nothing is rendered between the two. A peak of 0.48828 corresponds to about -6.23 dB.
        EXPECT_NEAR(20 * std::log10(levels[c].mPeakPower), db[c].mPeakPower, 1e-4) << c;
        EXPECT_NEAR(20 * std::log10(levels[c].mAveragePower), db[c].mAveragePower, 1e-4) << c;
    }
    // Stopped: zero levels, -120 dB.
    ASSERT_EQ(0, AudioQueueStop(q.mQueue, true));
    size = sizeof levels;
    ASSERT_EQ(0, AudioQueueGetProperty(q.mQueue, kAudioQueueProperty_CurrentLevelMeter, levels, &size));
    size = sizeof db;
    ASSERT_EQ(0, AudioQueueGetProperty(q.mQueue, kAudioQueueProperty_CurrentLevelMeterDB, db, &size));
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(0.0f, levels[c].mAveragePower);
        EXPECT_EQ(0.0f, levels[c].mPeakPower);
        EXPECT_EQ(-120.0f, db[c].mAveragePower);
        EXPECT_EQ(-120.0f, db[c].mPeakPower);
    }
    // No smoothing now that meters exist; 0 frees them.
    EXPECT_EQ(0, AudioQueueSetProperty(q.mQueue, TVX_FOURCC('q', 'i', 'n', 'm'), &on, 4));
    size = 4;
    ASSERT_EQ(0, AudioQueueGetProperty(q.mQueue, TVX_FOURCC('q', 'i', 'n', 'm'), &enabled, &size));
    EXPECT_EQ(1u, enabled);
    const UInt32 off = 0;
    // Disabling brings back the refusal from the start of the test, even though the levels could
    // be read a moment ago.
    ASSERT_EQ(0, AudioQueueSetProperty(q.mQueue, kAudioQueueProperty_EnableLevelMetering, &off, 4));
    size = sizeof levels;
    EXPECT_EQ(kAudioQueueErr_InvalidPropertyValue,
              AudioQueueGetProperty(q.mQueue, kAudioQueueProperty_CurrentLevelMeter, levels, &size));
}

TEST(QueueProperties, DeviceAndProcessorPropertiesAnswerTheirStatuses)
{
    ASSERT_TRUE(SimReset());
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = Int16(44100, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, IgnoreBuffer, nullptr, nullptr, nullptr, 0, &queue));
    // The simulated device: 48 kHz stereo.
    Float64 deviceRate = 0;
    UInt32 size = 8;
    ASSERT_EQ(0, AudioQueueGetProperty(queue, TVX_FOURCC('a', 'q', 's', 'r'), &deviceRate, &size));
    // The client format is 44100 Hz, so 48000 can only be the device's rate and not an echo of the
    // queue's own.
    EXPECT_EQ(48000.0, deviceRate);
    UInt32 word = 0;
    size = 4;
    ASSERT_EQ(0, AudioQueueGetProperty(queue, TVX_FOURCC('a', 'q', 'd', 'c'), &word, &size));
    EXPECT_EQ(2u, word);
    size = 4;
    EXPECT_EQ(0, AudioQueueGetProperty(queue, TVX_FOURCC('d', 'v', 'b', 'f'), &word, &size));
    size = 4;
    EXPECT_EQ(0, AudioQueueGetProperty(queue, TVX_FOURCC('q', 'd', 't', 'l'), &word, &size));

    // The channel map: none yet; not while running.
    UInt32 map[2] = {1, 0};
    size = sizeof map;
    EXPECT_EQ(kAudioQueueErr_InvalidPropertyValue, AudioQueueGetProperty(queue, kChannelMap, map, &size));
    ASSERT_EQ(0, AudioQueueSetProperty(queue, kChannelMap, map, sizeof map));
    UInt32 back[2] = {};
    size = sizeof back;
    ASSERT_EQ(0, AudioQueueGetProperty(queue, kChannelMap, back, &size));
    EXPECT_EQ(8u, size);
    EXPECT_EQ(1u, back[0]);
    EXPECT_EQ(0u, back[1]);

    // The queue's name, a string, back as a new reference.
    PlStringRef name = PlStringCreateWithCString(nullptr, "narrator", kPlStringEncodingUTF8);
    // The property's value is the reference itself, so the call takes its address and the size of
    // a pointer.
    ASSERT_EQ(0, AudioQueueSetProperty(queue, TVX_FOURCC('c', 'u', 'i', 'd'), &name, sizeof name));
    PlStringRef got = nullptr;
    size = sizeof got;
    ASSERT_EQ(0, AudioQueueGetProperty(queue, TVX_FOURCC('c', 'u', 'i', 'd'), &got, &size));
    EXPECT_TRUE(got != nullptr && PlEqual(name, got));
    // The getter's reference belongs to the caller and is released here, separately from the one
    // created above, even when both refer to the same string.
    if (got != nullptr)
        PlRelease(got);
    PlRelease(name);

    // The EQ processor, set while stopped.
    const UInt32 on = 1;
    EXPECT_EQ(0, AudioQueueSetProperty(queue, TVX_FOURCC('q', '_', 'e', 'q'), &on, 4));
    size = 4;
    ASSERT_EQ(0, AudioQueueGetProperty(queue, TVX_FOURCC('q', '_', 'e', 'q'), &word, &size));
    EXPECT_EQ(1u, word);
    // The dynamics mode is the process's.
    UInt32 mode = 0;
    size = 4;
    ASSERT_EQ(0, AudioQueueGetProperty(queue, TVX_FOURCC('q', 'd', 'y', 'n'), &mode, &size));
    // The mode is shared by the whole process, so the test writes back the value it has just read
    // and leaves later tests unaffected.
    ASSERT_EQ(0, AudioQueueSetProperty(queue, TVX_FOURCC('q', 'd', 'y', 'n'), &mode, 4));
    // A converter error is read once.
    for (int i = 0; i < 2; ++i) {
        size = 4;
        // Starting from 7 shows that the query really writes the 0.
        word = 7;
        ASSERT_EQ(0, AudioQueueGetProperty(queue, kAudioQueueProperty_ConverterError, &word, &size));
        EXPECT_EQ(0u, word);
    }
    EXPECT_EQ(kAudioQueueErr_InvalidProperty, AudioQueueGetProperty(queue, TVX_FOURCC('q', 'w', 'a', 's'), &word, &size));

    // Running: the map and the EQ are refused.
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(queue, nullptr); }));
    EXPECT_EQ(kAudioQueueErr_InvalidRunState,
              AudioQueueSetProperty(queue, kChannelMap, map, sizeof map));
    EXPECT_EQ(kAudioQueueErr_InvalidRunState, AudioQueueSetProperty(queue, TVX_FOURCC('q', '_', 'e', 'q'), &on, 4));
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(queue, true); }));
}

TEST(QueueParameterTrace, ParameterCallsAppendTheirEventsToTheDebugFile)
{
    tvxtools::ScratchDir dir("tvx_queue_trace");
    const char* previous = std::getenv("TMP");
    // The value is copied because a later setenv may invalidate the pointer getenv returned.
    // Afterwards previous is only compared with null, to choose between restoring the variable and
    // removing it.
    const std::string saved = previous != nullptr ? previous : "";
    // The trace file is looked for in this directory, so the variable is set before the first
    // traced call is made.
    setenv("TMP", dir.Path().c_str(), 1);
    LogScope* scope = GetLogScope(TVX_FOURCC('a', 'q', 'c', 'l'), true);
    // The old level is kept because the scope outlives this test's queue. Restoring it before the
    // last parameter call also lets the test check that tracing stops.
    const SInt32 level = scope->mLevel;
    scope->mLevel = kLogLevelDetails;

    OfflineQueue q;
    ASSERT_EQ(0, AudioQueueSetParameter(q.mQueue, kAudioQueueParam_Volume, 0.5f));
    const AudioQueueParameterID ids[] = {kAudioQueueParam_Volume, 13};
    const AudioQueueParameterValue values[] = {0.25f, -1.0f};
    ASSERT_EQ(0, AudioQueueScheduleParameters(q.mQueue, nullptr, 2, ids, values));
    scope->mLevel = level;
    ASSERT_EQ(0, AudioQueueSetParameter(q.mQueue, kAudioQueueParam_Volume, 0.75f)); // not traced

    const std::vector<uint8_t> bytes = tvxtools::ReadFile(dir.Path() + "/vorm_log.txt");
    // Entries within one call are separated by a comma and a blank, but nothing separates one call
    // from the next, so 0.500 runs straight into the 1 of the scheduled pair. The 0.75 set after
    // the level was restored must not appear.
    EXPECT_EQ("1(Volume):0.5001(Volume):0.250, 13(Pan):-1.000", std::string(bytes.begin(), bytes.end()));
    if (previous != nullptr)
        setenv("TMP", saved.c_str(), 1);
    else
        unsetenv("TMP");
}

} // namespace

namespace {

TEST(QueueProperties, AChannelMapSwapsTheChannelsOnTheDevice)
{
    ASSERT_TRUE(SimReset());
    std::atomic<int> done{0};
    // A lambda without captures converts to the plain callback pointer, so the counter travels
    // through the user pointer. It must outlive the queue, which is disposed before this test
    // returns.
    auto callback = [](void* user, AudioQueueRef, AudioQueueBufferRef) { static_cast<std::atomic<int>*>(user)->fetch_add(1); };
    AudioQueueRef queue = nullptr;
    const AudioStreamBasicDescription client = Int16(48000, 2);
    ASSERT_EQ(0, AudioQueueNewOutput(&client, callback, &done, nullptr, nullptr, 0, &queue));
    const UInt32 map[2] = {1, 0};
    ASSERT_EQ(0, AudioQueueSetProperty(queue, kChannelMap, map, sizeof map));
    const UInt32 frames = 960;
    AudioQueueBufferRef b = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, frames * 4, &b));
    std::vector<SInt16> samples(frames * 2);
    for (UInt32 i = 0; i < frames; ++i) {
        // The left channel rises from 1000 to 1959 and the right falls from -1000 to -1959. No
        // frame is silent and no two are alike, so a swap, a shift or a lost frame shows in the
        // comparison.
        samples[2 * i] = SInt16(1000 + i);
        samples[2 * i + 1] = SInt16(-1000 - SInt32(i));
    }
    std::memcpy(b->mAudioData, samples.data(), frames * 4);
    b->mAudioDataByteSize = frames * 4;
    ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, b, 0, nullptr));
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(queue, nullptr); }));
    // Steps the device until the buffer has been handed back. The limit of 200 keeps a buffer that
    // never returns from hanging the test.
    for (int i = 0; i < 200 && done.load() == 0; ++i)
        ASSERT_TRUE(SimStep(1));
    ASSERT_TRUE(SimStep(2));
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(queue, true); }));
    const SimCapture capture = SimGetCapture(0);
    const auto* out = reinterpret_cast<const float*>(capture.bytes.data());
    std::vector<std::pair<float, float>> played;
    // The capture is read as pairs of 4-byte floats. Dropping the all-zero pairs removes the
    // silence around the audio without losing any of it, since every input frame is nonzero.
    for (size_t i = 0; i + 1 < capture.bytes.size() / 4; i += 2)
        if (out[i] != 0.0f || out[i + 1] != 0.0f)
            played.push_back({out[i], out[i + 1]});
    // Client and device both run at 48 kHz, so exactly 960 frames must come out; the check also
    // guards the indexing below.
    ASSERT_EQ(size_t(frames), played.size());
    for (UInt32 i = 0; i < frames; ++i) {
        // The map {1, 0} puts the input's right channel first. Exact comparison is sound because
        // dividing a 16-bit value by 32768 loses nothing in a float: the first pair is -1000 /
        // 32768 and 1000 / 32768.
        ASSERT_EQ(Float32(samples[2 * i + 1]) / 32768.0f, played[i].first) << i;
        ASSERT_EQ(Float32(samples[2 * i]) / 32768.0f, played[i].second) << i;
    }
}

} // namespace
