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
#include <future>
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

// Runs fn on a thread of its own while the simulated clock steps, one
// period a millisecond, until it returns; of the periods that play into a
// running stream (those that take audio from the queue) no more than
// `most` come that fast: after them the clock steps once in 25 ms, which a
// thread that waits for a cycle still sees, and which keeps a slow machine
// from playing far into the input meanwhile.
template <typename Fn>
void StepAtMostWhile(unsigned most, Fn&& fn)
{
    auto done = std::async(std::launch::async, std::forward<Fn>(fn));
    unsigned played = 0;
    while (done.wait_for(std::chrono::milliseconds(played < most ? 1 : 25)) != std::future_status::ready) {
        const bool running = SimHasRunningStream(0);
        SimStep(1);
        if (running || SimHasRunningStream(0))
            ++played;
    }
    EXPECT_TRUE(SimWaitForStartingStreams(10000)) << "a renderer primed its stream and did not start it";
    done.get();
}

// Told of a device change before the engine is, while the device I/O has
// rendering suspended: lets one device cycle land there, as the device's
// own clock may.
struct CycleWhileSuspended : AQMEIO_NotificationClient {
    bool mStepped = false;
    void IO_AdaptToDevice(UInt32) override { mStepped = SimStep(1); }
};

// What reached the endpoint around a change of its mix format.
struct FormatChangePlayback {
    std::vector<float> mBefore, mAfter; // the 48 kHz stream and the 44.1 kHz one
    uint64_t mDropped = 0;              // frames the 48 kHz stream held when it was let go
    uint32_t mAfterFormatRate = 0;
};

// Plays `input` (48 kHz stereo 16-bit) on the default endpoint, whose mix
// format goes to 44.1 kHz float a few periods in: the output unit reopens
// its stream at the new rate (the device drops what the old stream still
// held, as an endpoint does), then the device I/O tells the engine, which
// the queue joins again while the device keeps running. With
// `cycleWhileSuspended`, a device cycle lands while that notification has
// rendering suspended, before the engine has taken the new format; else
// none does. The stepping up to the change is bounded, so that the change
// lands early in the input on any machine.
FormatChangePlayback PlayThroughAFormatChange(const std::vector<SInt16>& input, bool cycleWhileSuspended)
{
    FormatChangePlayback out;
    EXPECT_TRUE(SimReset());
    Player p;
    p.Enqueue(input, 960);
    StepAtMostWhile(8, [&] { EXPECT_EQ(0, AudioQueueStart(p.mQueue, nullptr)); });
    EXPECT_TRUE(SimWaitForRunningStream(0, 5000));
    EXPECT_TRUE(SimStep(6));
    const GUID kFloat{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    StepAtMostWhile(8, [&] {
        SimInjectFormatChange(0, SimFormatChangeReport::SessionDisconnected,
                              SimWaveFormatExtensible(kFloat, 2, 44100, 32, 32, 3));
    });
    EXPECT_TRUE(SimWaitForRunningStream(0, 3000));
    PlStringRef uid = PlStringCreateWithCString(nullptr, "AQDefaultOutput", kPlStringEncodingUTF8);
    AQMixEngine* engine = AQIONodeManager::FindOrCreateEngine(uid);
    PlRelease(uid);
    EXPECT_NE(engine, nullptr);
    UInt32 id = 0;
    EXPECT_EQ(0, AQClientServerQueueID(p.mQueue, id));
    AudioQueueObject* q = AQServer::QueueForTesting(id);
    EXPECT_NE(q, nullptr);
    if (engine == nullptr || q == nullptr) {
        EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(p.mQueue, true); }));
        return out;
    }
    AQMEDevice& device = engine->GetDevice();
    AQMEIO_Base* io = device.IO();
    CycleWhileSuspended cycle;
    if (cycleWhileSuspended) {
        // Told before the engine, as the only other client.
        io->RemoveNotificationClient(&device);
        io->AddNotificationClient(&cycle);
        io->AddNotificationClient(&device);
    }
    // No device cycle lands inside the notification but the one asked for:
    // the clock steps only when told to.
    io->NotifyDeviceChanged();
    if (cycleWhileSuspended) {
        io->RemoveNotificationClient(&cycle);
        EXPECT_TRUE(cycle.mStepped) << "the cycle inside the notification did not run";
    }
    // While the queue joins again, the device plays silence and the queue's
    // time stands: the stepping needs no bound from here on.
    aqmetest::WhileStepping([&] { return WaitUntil([&] { return q->FormatChangesPending() == 0; }); });
    AQIONodeManager::ReleaseEngine(engine);
    // The rest of the input at 44.1 kHz, with room to spare, and on until
    // every buffer is back.
    const int buffers = int((input.size() / 2 + 959) / 960);
    const int periods = int(input.size() / 2 * 44100 / 48000 / 441) + 40;
    for (int i = 0; i < 20000 && (i < periods || p.mCallbacks.load() < buffers); ++i)
        EXPECT_TRUE(SimStep(1));
    EXPECT_EQ(buffers, p.mCallbacks.load()) << "the queue did not play to its end";
    const SimCapture capture = SimGetCapture(0);
    SimClearCapture(0);
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(p.mQueue, true); }));
    // Two streams played: the first at 48 kHz, the one the output unit
    // opened at 44.1 kHz; the queue's reconnection did not restart the
    // device.
    EXPECT_EQ(2u, capture.streams.size());
    if (capture.streams.size() != 2)
        return out;
    const SimCaptureStream& old48 = capture.streams[0];
    const SimCaptureStream& new44 = capture.streams[1];
    const size_t total = capture.bytes.size() / 4;
    EXPECT_LE(old48.offset, new44.offset);
    EXPECT_LE(new44.offset / 4, total);
    if (old48.offset > new44.offset || new44.offset / 4 > total)
        return out;
    if (new44.format.size() >= sizeof(WAVEFORMATEX))
        out.mAfterFormatRate = reinterpret_cast<const WAVEFORMATEX*>(new44.format.data())->nSamplesPerSec;
    const auto* all = reinterpret_cast<const float*>(capture.bytes.data());
    out.mBefore.assign(all + old48.offset / 4, all + new44.offset / 4);
    out.mAfter.assign(all + new44.offset / 4, all + total);
    out.mDropped = old48.droppedFrames;
    return out;
}

// A run of frames of the 44.1 kHz capture that match the resampled input:
// capture frame k, for k in [mFirst, mLast], is the resampled input at
// frame k + mOffset (a fraction where the capture's frames fall between the
// reference's).
struct Stretch {
    size_t mFirst = 0, mLast = 0;
    double mOffset = 0;
    double FirstAt() const { return double(mFirst) + mOffset; }
    double LastAt() const { return double(mLast) + mOffset; }
};

// The input as sox resamples it to 44.1 kHz (stereo floats), read between
// its frames by cubic interpolation (exact to far better than the tolerance
// for audio this far below the Nyquist frequency), and what of a capture
// matches it: ours and sox's resamplers agree to better than kTolerance in
// a steady state; a resampler's onset or ending, a gap or a frame out of
// place do not.
class ResampledReference {
public:
    static constexpr double kTolerance = 0.01;
    static constexpr size_t kProbe = 256;
    static constexpr size_t kOnset = 64;

    explicit ResampledReference(std::vector<float> ref) : mRef(std::move(ref)) {}
    size_t Frames() const { return mRef.size() / 2; }

    // Channel c at reference frame x; false outside the frames the
    // interpolation reads.
    bool At(double x, int c, double& out) const
    {
        const double f = std::floor(x);
        if (!(f >= 1.0) || f + 2.0 >= double(Frames()))
            return false;
        const size_t i = size_t(f);
        const double t = x - f;
        const double p0 = mRef[2 * (i - 1) + c], p1 = mRef[2 * i + c], p2 = mRef[2 * (i + 1) + c],
                     p3 = mRef[2 * (i + 2) + c];
        out = p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
        return true;
    }

    // How far capture frame k is from reference frame k + offset (both
    // channels); infinite outside either.
    double Error(const std::vector<float>& capture, size_t k, double offset) const
    {
        double e = 0, r = 0;
        if (2 * k + 1 >= capture.size())
            return HUGE_VAL;
        for (int c = 0; c < 2; ++c) {
            if (!At(double(k) + offset, c, r))
                return HUGE_VAL;
            e = std::max(e, std::fabs(double(capture[2 * k + c]) - r));
        }
        return e;
    }
    bool Matches(const std::vector<float>& capture, size_t k, double offset) const
    {
        return Error(capture, k, offset) < kTolerance;
    }

    // The offset at which kProbe capture frames from `at` all match, when
    // one does: the best fit over the whole reference, to a 64th of a frame.
    bool Locate(const std::vector<float>& capture, size_t at, double& offset) const
    {
        if (2 * (at + kProbe) > capture.size() || Frames() < kProbe + 4)
            return false;
        auto misfit = [&](double o, double bound) {
            double e = 0;
            for (size_t k = at; k < at + kProbe && e < bound; ++k)
                e = std::max(e, Error(capture, k, o));
            return e;
        };
        double best = HUGE_VAL, bestOffset = 0;
        for (size_t o = 1; o + kProbe + 3 <= Frames(); ++o) {
            const double candidate = double(o) - double(at);
            const double e = misfit(candidate, best);
            if (e < best) {
                best = e;
                bestOffset = candidate;
            }
        }
        const double whole = bestOffset;
        for (int step = -32; step <= 32; ++step) {
            const double e = misfit(whole + step / 64.0, best);
            if (e < best) {
                best = e;
                bestOffset = whole + step / 64.0;
            }
        }
        offset = bestOffset;
        return best < kTolerance;
    }

    // The capture's stretches, in order: each is anchored where kProbe
    // frames in a row match, and reaches as far both ways as its frames go
    // on matching (never into the stretch before it).
    std::vector<Stretch> Stretches(const std::vector<float>& capture) const
    {
        std::vector<Stretch> out;
        const size_t frames = capture.size() / 2;
        size_t k = 0;
        while (k + kOnset + kProbe <= frames) {
            if (capture[2 * k] == 0.0f && capture[2 * k + 1] == 0.0f) {
                ++k;
                continue;
            }
            // Anchored past a resampler's onset, which would skew the fit.
            Stretch s;
            const size_t at = k + kOnset;
            if (!Locate(capture, at, s.mOffset)) {
                k += 8;
                continue;
            }
            const size_t floor = out.empty() ? 0 : out.back().mLast + 1;
            s.mFirst = at;
            while (s.mFirst > floor && Matches(capture, s.mFirst - 1, s.mOffset))
                --s.mFirst;
            s.mLast = at + kProbe - 1;
            while (Matches(capture, s.mLast + 1, s.mOffset))
                ++s.mLast;
            out.push_back(s);
            k = s.mLast + 1;
        }
        return out;
    }

private:
    std::vector<float> mRef;
};

// A change of the output endpoint's mix format mid-playback, with and
// without a device cycle landing while the device I/O has rendering
// suspended for it (the order of the device's thread and the
// notification): what reaches the endpoint is the queue's audio once, in
// order, exact at 48 kHz up to the change, then as sox resamples it, with
// only the frames the old stream dropped missing, and the boundary is the
// same in both orders. Each stretch of matching frames is found by its
// content, ends included.
TEST(QueueLifecycle, AnOutputFormatChangeMidPlaybackLosesAndRepeatsNothing)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    const size_t frames = 80 * 960;
    std::vector<SInt16> input(frames * 2);
    // Two rising chirps about an offset: never 0, and no stretch repeats.
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 48000;
        input[2 * i] = SInt16(std::lround(6000 + 4000 * std::sin(2 * M_PI * (200 + 500 * t) * t)));
        input[2 * i + 1] = SInt16(std::lround(-6000 + 3000 * std::sin(2 * M_PI * (300 + 700 * t) * t)));
    }
    tvxtools::ScratchDir dir("tvx_queue_format_change");
    const std::string wav = dir.Path() + "/in.wav";
    queuetest::WriteWav16(wav, input, 48000, 2);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(tvxtools::RunTool("sox '" + wav + "' -t raw -e floating-point -b 32 -r 44100 -", &bytes));
    std::vector<float> ref44(bytes.size() / 4);
    std::memcpy(ref44.data(), bytes.data(), ref44.size() * 4);
    const ResampledReference ref(std::move(ref44));

    double loss[2] = {-1, -1}; // frames lost at the change, without and with the cycle
    for (const bool raced : {false, true}) {
        SCOPED_TRACE(raced ? "a device cycle while the I/O is suspended" : "no cycle while the I/O is suspended");
        const FormatChangePlayback played = PlayThroughAFormatChange(input, raced);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(44100u, played.mAfterFormatRate);
        // Up to the change the input plays exactly, without a break; the
        // change came well inside the input.
        const size_t origin = FirstSounding(played.mBefore);
        const size_t played48 = played.mBefore.size() / 2 - origin;
        ASSERT_GT(played48, 960u);
        ASSERT_LT(played48 + played.mDropped, frames / 2) << "the change came late";
        for (size_t i = 0; i < played48 * 2; ++i)
            ASSERT_EQ(Float32(input[i]) / 32768.0f, played.mBefore[origin * 2 + i])
                << "sample " << i << " before the change";
        EXPECT_LE(played.mDropped, 960u) << "more than the device's buffer";
        const double resumeAt = double(played48 + played.mDropped) * 44100.0 / 48000.0;

        // At 44.1 kHz: stretches of the input as sox resamples it, found by
        // their content. Between two stretches only a resampler's ending
        // and onset lie (frames that match neither), and the frames that
        // neither side of a splice gives exactly: nothing played again,
        // and nothing lost but the frames the old stream dropped.
        constexpr double kSplice = 8;
        constexpr size_t kMostUnmatched = 64;
        const std::vector<Stretch> stretches = ref.Stretches(played.mAfter);
        ASSERT_FALSE(stretches.empty()) << "nothing after the change matches the input";
        EXPECT_GE(stretches[0].FirstAt(), resumeAt - 1.0) << "played again at the new stream's start";
        EXPECT_LE(stretches[0].FirstAt(), resumeAt + kSplice) << "lost at the new stream's start";
        double changeLoss = -1;
        size_t unmatchedFrom = 0;
        for (size_t i = 0; i < stretches.size(); ++i) {
            const Stretch& s = stretches[i];
            SCOPED_TRACE("stretch " + std::to_string(i) + " at frames " + std::to_string(s.mFirst) + " to " +
                         std::to_string(s.mLast) + " of the 44.1 kHz stream, input frames " +
                         std::to_string(s.FirstAt()) + " to " + std::to_string(s.LastAt()));
            // Sound that matches nothing: a resampler's few frames of
            // ending and onset at most.
            size_t unmatched = 0;
            for (size_t k = unmatchedFrom; k < s.mFirst; ++k)
                unmatched += played.mAfter[2 * k] != 0.0f || played.mAfter[2 * k + 1] != 0.0f ? 1 : 0;
            EXPECT_LE(unmatched, kMostUnmatched) << "sound before the stretch that is not the input";
            unmatchedFrom = s.mLast + 1;
            if (i == 0)
                continue;
            const Stretch& before = stretches[i - 1];
            const double lost = s.FirstAt() - before.LastAt() - 1.0;
            EXPECT_GT(s.FirstAt(), before.LastAt()) << "played again: " << -lost - 1.0 << " frames";
            EXPECT_LE(lost, kSplice) << "lost " << lost << " frames";
            changeLoss = std::max(changeLoss, lost);
        }
        size_t unmatched = 0;
        for (size_t k = unmatchedFrom; k < played.mAfter.size() / 2; ++k)
            unmatched += played.mAfter[2 * k] != 0.0f || played.mAfter[2 * k + 1] != 0.0f ? 1 : 0;
        EXPECT_LE(unmatched, kMostUnmatched) << "sound after the last stretch that is not the input";
        // The whole input has played.
        EXPECT_GE(stretches.back().LastAt(), double(ref.Frames()) - 1.0 - kSplice);
        loss[raced ? 1 : 0] = changeLoss;
    }
    // Both orders give the same boundary: the frames the old converter
    // held reach the device either way (where the queue went on without a
    // silence between, nothing is lost at all).
    if (loss[0] >= 0 && loss[1] >= 0) {
        EXPECT_NEAR(loss[0], loss[1], 3.0) << "the change loses a different number of frames in each order";
    }
}

} // namespace
