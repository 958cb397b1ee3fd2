// Playback on the simulated device through the exported functions, where a
// queue's life goes on around its audio: a disposal that lets the queue
// play what it holds, the first buffer after a reset of a running queue
// (it floats: decoded before the enqueue returns, its start reported where
// it plays), and a change of the output endpoint's format mid-playback.
#include "AQME/AQMEHarness.h"
#include "AudioQueue/AQConverterThread.h"
#include "AudioQueue/AQProcessingTap.h"
#include "AudioQueue/AQServer.h"
#include "QueueDeviceSupport.h"
#include "ToolSupport.h"

#include <Tonivex/AudioQueue.h>

#include <vantor/vantor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

bool WaitUntil(const std::function<bool()>& done, int ms = 5000)
{
    return queuetest::WaitUntil(done, ms);
}

// Interleaved stereo 16-bit samples that are never 0, so that silence shows;
// `seed` makes two signals differ.
std::vector<SInt16> NeverZero(size_t frames, UInt32 seed)
{
    std::vector<SInt16> s(frames * 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = SInt16((i % 2 ? -1 : 1) * SInt16(1 + (i * 7919 + seed * 104729) % 30000));
    return s;
}

// A 48 kHz stereo 16-bit queue on the default endpoint that counts its
// callbacks.
struct Player {
    AudioQueueRef mQueue = nullptr;
    std::atomic<int> mCallbacks{0};

    Player()
    {
        const AudioStreamBasicDescription client = queuetest::Int16(48000, 2);
        EXPECT_EQ(0, AudioQueueNewOutput(
                         &client, [](void* user, AudioQueueRef, AudioQueueBufferRef) {
                             static_cast<Player*>(user)->mCallbacks.fetch_add(1);
                         },
                         this, nullptr, nullptr, 0, &mQueue));
    }
    void Enqueue(const std::vector<SInt16>& samples, UInt32 perBuffer, AudioTimeStamp* outFirstStart = nullptr)
    {
        queuetest::EnqueueStereo16(mQueue, samples, perBuffer, outFirstStart);
    }
    void Start()
    {
        ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(mQueue, nullptr); }));
        ASSERT_TRUE(SimWaitForRunningStream(0, 5000));
    }
};

// The capture's first frame that is not silent (stereo floats), or its end.
size_t FirstSounding(const std::vector<float>& capture)
{
    size_t k = 0;
    while (k < capture.size() && capture[k] == 0.0f)
        ++k;
    return k / 2;
}

// Disposal that is not immediate returns at once; the running queue plays
// everything it holds, hands back no more buffers, and goes afterwards (the
// converter thread, its last client gone, exits). It goes once its end has
// played on the device, not once its last slice was rendered: the device
// still holds the cycles it rendered last, which the stop of its stream
// would drop. Between steps the queue has all the time it wants to go, so
// that one going too early shows on any machine.
TEST(QueueLifecycle, ARunningQueueDisposedNotImmediatelyPlaysAllItHoldsThenGoes)
{
    ASSERT_TRUE(SimReset());
    Player p;
    const std::vector<SInt16> input = NeverZero(4 * 960, 1);
    p.Enqueue(input, 960);
    p.Start();
    ASSERT_TRUE(SimStep(1));
    ASSERT_EQ(0, AudioQueueDispose(p.mQueue, false));
    const int callbacks = p.mCallbacks.load();
    EXPECT_EQ(-50, AudioQueueStart(p.mQueue, nullptr));
    for (int i = 0; i < 100 && AQConverterManager::ThreadRunning(); ++i) {
        ASSERT_TRUE(SimStep(1));
        WaitUntil([] { return !AQConverterManager::ThreadRunning(); }, 50);
    }
    EXPECT_FALSE(AQConverterManager::ThreadRunning()) << "the disposed queue is still there";
    // All of it has played by then.
    const std::vector<float> played = queuetest::TakeCapture();
    std::vector<float> audio;
    for (float x : played)
        if (x != 0.0f)
            audio.push_back(x);
    for (size_t i = 0; i < std::min(input.size(), audio.size()); ++i)
        ASSERT_EQ(Float32(input[i]) / 32768.0f, audio[i]) << i;
    EXPECT_EQ(input.size(), audio.size());
    // Its destruction on a task queue takes it off the device; nothing
    // more plays.
    aqmetest::WhileStepping([] {
        vantor_test_drain();
        return 0;
    });
    EXPECT_FALSE(SimHasRunningStream(0));
    for (float x : queuetest::TakeCapture())
        ASSERT_EQ(0.0f, x);
    EXPECT_EQ(callbacks, p.mCallbacks.load());
}

// After a reset of a running queue its anchor is not known: the next
// buffer without a start time floats. It is decoded before the enqueue
// returns, and the start time reported for it is the queue time at which it
// reaches the endpoint.
TEST(QueueLifecycle, TheFirstBufferAfterAResetOfARunningQueueReportsWhereItPlays)
{
    ASSERT_TRUE(SimReset());
    Player p;
    const std::vector<SInt16> before = NeverZero(6 * 960, 2), after = NeverZero(3 * 960, 3);
    p.Enqueue(before, 960);
    p.Start();
    ASSERT_TRUE(SimStep(3));
    ASSERT_EQ(0, AudioQueueReset(p.mQueue));
    ASSERT_TRUE(SimStep(2));
    AudioTimeStamp start{};
    p.Enqueue(after, 3 * 960, &start); // one buffer: all of it primed by the enqueue
    ASSERT_NE(0u, start.mFlags & kAudioTimeStampSampleTimeValid);
    ASSERT_TRUE(SimStep(16));
    const std::vector<float> played = queuetest::TakeCapture();
    // Queue time 0 is the first frame that sounded.
    const size_t origin = FirstSounding(played);
    ASSERT_LT(origin, played.size() / 2);
    const size_t at = origin + size_t(start.mSampleTime);
    ASSERT_LE((at + after.size() / 2) * 2, played.size());
    EXPECT_EQ(0.0f, played[at * 2 - 2]) << "the reset left silence before the buffer";
    for (size_t i = 0; i < after.size(); ++i)
        ASSERT_EQ(Float32(after[i]) / 32768.0f, played[at * 2 + i]) << "sample " << i << " of the buffer";
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(p.mQueue, true); }));
}

// The output endpoint's mix format goes from 48 kHz to 44.1 kHz while the
// queue plays: the output unit reopens its stream at the new rate (the
// device drops what the old stream still held, as an endpoint does), then
// the device tells the queue, which joins the engine again while the
// device keeps running. What reaches the endpoint, as a whole, is the
// queue's audio once, in order: exact at 48 kHz up to the change, then as
// sox resamples it, with only the frames the old stream dropped missing.
TEST(QueueLifecycle, AnOutputFormatChangeMidPlaybackLosesAndRepeatsNothing)
{
    ASSERT_TRUE(SimReset());
    Player p;
    const size_t frames = 40 * 960;
    std::vector<SInt16> input(frames * 2);
    // Two rising chirps about an offset: never 0, and no stretch repeats.
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 48000;
        input[2 * i] = SInt16(std::lround(6000 + 4000 * std::sin(2 * M_PI * (200 + 500 * t) * t)));
        input[2 * i + 1] = SInt16(std::lround(-6000 + 3000 * std::sin(2 * M_PI * (300 + 700 * t) * t)));
    }
    p.Enqueue(input, 960);
    p.Start();
    ASSERT_TRUE(SimStep(6));
    const GUID kFloat{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    aqmetest::WhileStepping([&] {
        SimInjectFormatChange(0, SimFormatChangeReport::SessionDisconnected,
                              SimWaveFormatExtensible(kFloat, 2, 44100, 32, 32, 3));
        return 0;
    });
    ASSERT_TRUE(SimWaitForRunningStream(0, 3000));
    PlStringRef uid = PlStringCreateWithCString(nullptr, "AQDefaultOutput", kPlStringEncodingUTF8);
    AQMixEngine* engine = AQIONodeManager::FindOrCreateEngine(uid);
    PlRelease(uid);
    ASSERT_NE(engine, nullptr);
    UInt32 id = 0;
    ASSERT_EQ(0, AQClientServerQueueID(p.mQueue, id));
    AudioQueueObject* q = AQServer::QueueForTesting(id);
    ASSERT_NE(q, nullptr);
    aqmetest::WhileStepping([&] {
        engine->GetDevice().IO()->NotifyDeviceChanged();
        WaitUntil([&] { return q->FormatChangesPending() == 0; });
        return 0;
    });
    AQIONodeManager::ReleaseEngine(engine);
    ASSERT_TRUE(SimStep(120));
    const SimCapture capture = SimGetCapture(0);
    SimClearCapture(0);
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(p.mQueue, true); }));
    // Two streams played: the first at 48 kHz, the one the output unit
    // opened at 44.1 kHz; the queue's reconnection did not restart the
    // device.
    ASSERT_EQ(2u, capture.streams.size());
    const SimCaptureStream& old48 = capture.streams[0];
    const SimCaptureStream& new44 = capture.streams[1];
    EXPECT_EQ(44100u, reinterpret_cast<const WAVEFORMATEX*>(new44.format.data())->nSamplesPerSec);
    const auto* all = reinterpret_cast<const float*>(capture.bytes.data());
    const std::vector<float> before(all + old48.offset / 4, all + new44.offset / 4);
    const std::vector<float> after(all + new44.offset / 4, all + capture.bytes.size() / 4);

    tvxtools::ScratchDir dir("tvx_queue_format_change");
    const std::string wav = dir.Path() + "/in.wav";
    queuetest::WriteWav16(wav, input, 48000, 2);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(tvxtools::RunTool("sox '" + wav + "' -t raw -e floating-point -b 32 -r 44100 -", &bytes));
    std::vector<float> ref44(bytes.size() / 4);
    std::memcpy(ref44.data(), bytes.data(), ref44.size() * 4);
    // Up to the change the input plays exactly, without a break.
    const size_t origin = FirstSounding(before);
    const size_t played48 = before.size() / 2 - origin;
    ASSERT_GT(played48, 960u);
    for (size_t i = 0; i < played48 * 2; ++i)
        ASSERT_EQ(Float32(input[i]) / 32768.0f, before[origin * 2 + i]) << "sample " << i << " before the change";
    // The frames the first stream still held when the output unit let it
    // go are the only ones missing: the audio goes on after them.
    const double lost = double(old48.droppedFrames);
    EXPECT_LE(old48.droppedFrames, 960u) << "more than the device's buffer";
    const double resumeAt = (double(played48) + lost) * 44100.0 / 48000.0;

    // At 44.1 kHz: stretches of sound between the silences of the change,
    // each the input as sox resamples it (but for a resampler's few frames
    // of onset and ending), each going on where the last one ended.
    auto misfit = [&](size_t at, const float* seg, size_t n) {
        double e = 0;
        for (size_t k = 0; k < n && 2 * (at + k) + 1 < ref44.size(); ++k)
            for (int c = 0; c < 2; ++c)
                e = std::max(e, double(std::fabs(ref44[2 * (at + k) + c] - seg[2 * k + c])));
        return e;
    };
    constexpr size_t kOnset = 64, kProbe = 256;
    constexpr double kTolerance = 0.01;
    // Where kProbe frames lie in the resampled input.
    auto locate = [&](const float* seg) {
        size_t at = 0;
        double best = 1e30;
        for (size_t o = 0; o + kProbe <= ref44.size() / 2; ++o) {
            const double e = misfit(o, seg, kProbe);
            if (e < best) {
                best = e;
                at = o;
            }
        }
        return at;
    };
    size_t reached = 0, stretches = 0;
    for (size_t i = 0; i < after.size();) {
        size_t j = i;
        while (j < after.size() && (after[j] == 0.0f) == (after[i] == 0.0f))
            ++j;
        const size_t n = (j - i) / 2;
        if (after[i] == 0.0f || n < 2 * kOnset + kProbe) {
            i = j;
            continue;
        }
        SCOPED_TRACE("stretch at frame " + std::to_string(i / 2) + " of the 44.1 kHz stream");
        const size_t at = locate(&after[i + 2 * kOnset]) - kOnset;
        const size_t end = locate(&after[i + 2 * (n - kOnset - kProbe)]) + kOnset + kProbe;
        if (stretches == 0) {
            // The output unit's own rate converter begins the new stream;
            // its content comes up to its filter's delay late (the first
            // frames hold its onset), never early.
            EXPECT_LE(double(at), resumeAt + 2.0) << "played again";
            EXPECT_GE(double(at), resumeAt - 24.0) << "lost";
        } else {
            EXPECT_NEAR(double(at), double(reached), 2.0) << "lost (+) or played again (-)";
        }
        EXPECT_LT(misfit(at + kOnset, &after[i + 2 * kOnset], n - 2 * kOnset), kTolerance);
        reached = end;
        ++stretches;
        i = j;
    }
    EXPECT_GE(stretches, 2u) << "no silence of the change";
    // The whole input has played.
    EXPECT_NEAR(double(reached), double(ref44.size() / 2), 48.0);
}

} // namespace
