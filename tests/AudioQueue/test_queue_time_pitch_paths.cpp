// A queue's own time-pitch processing through the exported calls, rendered
// offline and played on the simulated device in lock-step: each algorithm at
// rates 0.5 to 2 keeps a tone's level, plays it at the pitch asked for, and
// both paths agree; an algorithm no unit serves is refused with a status.
#include "AQME/AQMEHarness.h"
#include "OvServices/SampleRateConversion/SrcTestSupport.h"
#include "QueueDeviceSupport.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr Float64 kRate = 48000;
constexpr double kTone = 440.0, kAmplitude = 0.5;
constexpr UInt32 kSpectral = TVX_FOURCC('s', 'p', 'e', 'c');
constexpr UInt32 kVarispeed = TVX_FOURCC('v', 's', 'p', 'd');

// Interleaved float stereo: the tone on both channels.
struct Source {
    std::vector<float> mFrames;
    size_t mPosition = 0;
    bool mDone = false;
};

// The client's callback refills each buffer it gets back with the next
// frames, as a player streaming from a file does.
void Refill(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    auto* s = static_cast<Source*>(user);
    const size_t n = std::min<size_t>(buffer->mAudioDataBytesCapacity / 8, s->mFrames.size() / 2 - s->mPosition);
    if (n == 0) {
        s->mDone = true;
        return;
    }
    std::memcpy(buffer->mAudioData, s->mFrames.data() + 2 * s->mPosition, n * 8);
    buffer->mAudioDataByteSize = UInt32(n * 8);
    s->mPosition += n;
    AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
}

Source ToneSource(double seconds)
{
    Source s;
    const std::vector<float> mono = srctest::Tones({{kTone, kAmplitude, 0.0}}, kRate, size_t(seconds * kRate));
    s.mFrames.resize(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i)
        s.mFrames[2 * i] = s.mFrames[2 * i + 1] = mono[i];
    return s;
}

struct Setting {
    UInt32 algorithm;
    Float32 rate, cents;
    double Frequency() const
    {
        return algorithm == kVarispeed ? kTone * rate : kTone * std::pow(2.0, cents / 1200.0);
    }
};

// A float stereo queue with time-pitch on, the algorithm, rate and pitch
// set as a caller sets them.
AudioQueueRef NewQueue(const Setting& s, Source& source)
{
    const AudioStreamBasicDescription f = queuetest::InterleavedPCM(kRate, 2, 32, true);
    AudioQueueRef queue = nullptr;
    EXPECT_EQ(0, AudioQueueNewOutput(&f, Refill, &source, nullptr, nullptr, 0, &queue));
    const UInt32 on = 1;
    EXPECT_EQ(0, AudioQueueSetProperty(queue, kAudioQueueProperty_EnableTimePitch, &on, 4));
    EXPECT_EQ(0, AudioQueueSetProperty(queue, kAudioQueueProperty_TimePitchAlgorithm, &s.algorithm, 4));
    return queue;
}

void SetRateAndPitch(AudioQueueRef queue, const Setting& s)
{
    EXPECT_EQ(0, AudioQueueSetParameter(queue, kAudioQueueParam_PlayRate, s.rate));
    EXPECT_EQ(0, AudioQueueSetParameter(queue, kAudioQueueParam_Pitch, s.cents));
}

// The left channel of an interleaved capture.
std::vector<float> Left(const std::vector<float>& interleaved)
{
    std::vector<float> x(interleaved.size() / 2);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = interleaved[2 * i];
    return x;
}

struct Reading {
    double levelDb = -999;        // RMS against the input's, over the span
    double quietestDb = -999;     // the quietest 20 ms block, against the input
    double loudestDb = 999;       // the loudest 20 ms block
    double toneDb = -999;         // the fitted tone's amplitude against the input's
    double residualDb = 0;        // what the tone leaves, against it
};

// The tone at the wanted frequency over [from, to) of x.
Reading Read(const std::vector<float>& x, size_t from, size_t to, double frequency)
{
    Reading r;
    if (to > x.size() || to <= from + 4800)
        return r;
    const double in = kAmplitude / std::sqrt(2.0);
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    r.levelDb = 20 * std::log10(std::sqrt(sum / double(to - from)) / in);
    r.quietestDb = 999;
    r.loudestDb = -999;
    for (size_t b = from; b + 960 <= to; b += 960) {
        double s = 0;
        for (size_t i = b; i < b + 960; ++i)
            s += double(x[i]) * x[i];
        const double db = 20 * std::log10(std::max(std::sqrt(s / 960), 1e-9) / in);
        r.quietestDb = std::min(r.quietestDb, db);
        r.loudestDb = std::max(r.loudestDb, db);
    }
    const srctest::Fit fit = srctest::FitTones(x, kRate, {frequency}, from, to);
    r.toneDb = 20 * std::log10(fit.amplitudes[0] / kAmplitude);
    r.residualDb = fit.ResidualDb();
    return r;
}

// 1.2 s of output rendered offline; the reading from 0.3 s on (past the
// unit's onset) to 1.2 s.
Reading RenderOffline(const Setting& s)
{
    Source source = ToneSource(4.0);
    AudioQueueRef queue = NewQueue(s, source);
    const AudioStreamBasicDescription f = queuetest::InterleavedPCM(kRate, 2, 32, true);
    EXPECT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &f, nullptr));
    SetRateAndPitch(queue, s);
    // Three buffers of 1024 frames, refilled as they come back.
    for (int k = 0; k < 3; ++k) {
        AudioQueueBufferRef b = nullptr;
        EXPECT_EQ(0, AudioQueueAllocateBuffer(queue, 1024 * 8, &b));
        Refill(&source, queue, b);
    }
    AudioQueueBufferRef target = nullptr;
    EXPECT_EQ(0, AudioQueueAllocateBuffer(queue, 1024 * 8, &target));
    EXPECT_EQ(0, AudioQueueStart(queue, nullptr));
    std::vector<float> out;
    for (int c = 0; c < 57; ++c) {
        AudioTimeStamp t{};
        t.mSampleTime = 1024.0 * c;
        t.mFlags = kAudioTimeStampSampleTimeValid;
        EXPECT_EQ(0, AudioQueueOfflineRender(queue, &t, target, 1024));
        EXPECT_EQ(1024u * 8, target->mAudioDataByteSize) << "render " << c;
        const auto* p = static_cast<const float*>(target->mAudioData);
        out.insert(out.end(), p, p + target->mAudioDataByteSize / 4);
    }
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
    return Read(Left(out), size_t(0.3 * kRate), size_t(1.2 * kRate), s.Frequency());
}

// The same queue playing on the simulated device, from its first sound:
// 1.2 s of what the endpoint played, read from 0.3 s on.
Reading PlayOnTheDevice(const Setting& s)
{
    EXPECT_TRUE(SimReset());
    Source source = ToneSource(4.0);
    AudioQueueRef queue = NewQueue(s, source);
    SetRateAndPitch(queue, s);
    // The whole tone is enqueued at once: the converter thread keeps the
    // player ahead of the device's clock however the machine is loaded.
    for (int k = 0; k < 40; ++k) {
        AudioQueueBufferRef b = nullptr;
        EXPECT_EQ(0, AudioQueueAllocateBuffer(queue, 4800 * 8, &b));
        Refill(&source, queue, b);
    }
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(queue, nullptr); }));
    EXPECT_TRUE(SimWaitForRunningStream(0, 5000));
    queuetest::TakeCapture();
    std::vector<float> played;
    size_t first = 0;
    for (int i = 0; i < 2000; ++i) {
        EXPECT_TRUE(SimStep(1));
        // A moment for the converter thread between periods.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const std::vector<float> more = Left(queuetest::TakeCapture());
        played.insert(played.end(), more.begin(), more.end());
        while (first < played.size() && played[first] == 0.0f)
            ++first;
        if (first < played.size() && played.size() - first >= size_t(1.2 * kRate))
            break;
    }
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(queue, true); }));
    const std::vector<float> x(played.begin() + std::min(first, played.size()), played.end());
    return Read(x, size_t(0.3 * kRate), size_t(1.2 * kRate), s.Frequency());
}

// The same queue on an offline mixer, its client holding `buffers` buffers
// of 1024 frames that it fills again as they come back: 1.2 s of the mix,
// read from 0.3 s on. Renders that give nothing many times in a row while
// the client has audio to give fail the reading instead of looping.
Reading RenderInAMixer(const Setting& s, int buffers)
{
    Source source = ToneSource(4.0);
    const AudioStreamBasicDescription f = queuetest::InterleavedPCM(kRate, 2, 32, true);
    AQOfflineMixerRef mixer = nullptr;
    EXPECT_EQ(0, AQOfflineMixerNew(&f, nullptr, 0, &mixer));
    AudioQueueRef queue = NewQueue(s, source);
    // Connecting stops the queue and hands back what it holds: the
    // buffers go in after it.
    EXPECT_EQ(0, AQOfflineMixerConnectAudioQueue(mixer, queue));
    SetRateAndPitch(queue, s);
    for (int k = 0; k < buffers; ++k) {
        AudioQueueBufferRef b = nullptr;
        EXPECT_EQ(0, AudioQueueAllocateBuffer(queue, 1024 * 8, &b));
        Refill(&source, queue, b);
    }
    EXPECT_EQ(0, AudioQueueStart(queue, nullptr));
    std::vector<float> out, pulled(1024 * 2);
    int empty = 0;
    while (out.size() < size_t(1.2 * kRate) * 2) {
        AudioBufferList list{1, {{2, UInt32(pulled.size() * 4), pulled.data()}}};
        UInt32 produced = 0;
        Boolean end = 0;
        const OSStatus status = AQOfflineMixerRender(mixer, 1024, &produced, &list, nullptr, &end);
        EXPECT_EQ(0, status);
        EXPECT_EQ(0, end);
        empty = produced == 0 ? empty + 1 : 0;
        if (status != 0 || end || empty > 8) {
            ADD_FAILURE() << "the mix stopped after " << out.size() / 2 << " frames";
            break;
        }
        out.insert(out.end(), pulled.begin(), pulled.begin() + 2 * produced);
    }
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
    EXPECT_EQ(0, AQOfflineMixerDispose(mixer));
    return Read(Left(out), size_t(0.3 * kRate), size_t(1.2 * kRate), s.Frequency());
}

// Ends the process when a test has not finished in time: a render that
// waits for good reports itself instead of hanging the suite.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : mThread([this, limit] {
              std::unique_lock<std::mutex> lock(mMutex);
              if (!mWake.wait_for(lock, limit, [this] { return mDone; })) {
                  std::fprintf(stderr, "watchdog: no end after %lld s\n", static_cast<long long>(limit.count()));
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
        }
        mWake.notify_all();
        mThread.join();
    }

private:
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mDone = false;
    std::thread mThread;
};

void ExpectSteadyTone(const Reading& r)
{
    EXPECT_NEAR(r.levelDb, 0.0, 0.3);
    EXPECT_NEAR(r.toneDb, 0.0, 0.3);
    EXPECT_GT(r.quietestDb, -1.0);
    EXPECT_LT(r.loudestDb, 1.0);
    // The tone at the pitch asked for explains the output.
    EXPECT_LT(r.residualDb, -30.0);
}

} // namespace

// The spectral queue dipped to -54 dB every 4096 frames offline at rates
// 0.75, 1.25 and 1.5 (the unit pulled more input than the render had
// decoded for it, and the player filled the rest with silence); the
// varispeed queue played at rate 1 offline (the queue's pitch, 0 cents,
// reached the varispeed as its rate in cents).
TEST(QueueTimePitchPaths, EachAlgorithmKeepsTheLevelAndPitchOfAToneOfflineAndOnTheDevice)
{
    std::vector<Setting> settings;
    for (UInt32 algorithm : {kSpectral, kVarispeed})
        for (Float32 rate : {0.5f, 0.75f, 1.25f, 1.5f, 2.0f})
            settings.push_back({algorithm, rate, 0.0f});
    settings.push_back({0, 1.0f, 700.0f});
    settings.push_back({kSpectral, 1.25f, -500.0f});
    for (const Setting& s : settings) {
        SCOPED_TRACE(::testing::Message() << "algorithm " << s.algorithm << ", rate " << s.rate << ", " << s.cents
                                          << " cents");
        const Reading offline = RenderOffline(s);
        const Reading device = PlayOnTheDevice(s);
        {
            SCOPED_TRACE("offline");
            ExpectSteadyTone(offline);
        }
        {
            SCOPED_TRACE("device");
            ExpectSteadyTone(device);
        }
        EXPECT_NEAR(offline.levelDb, device.levelDb, 0.3);
        EXPECT_NEAR(offline.toneDb, device.toneDb, 0.3);
    }
}

// 'tido' and other algorithms no unit serves: with time-pitch processing on,
// refused with -66629 before and after the queue connects, nothing stored,
// and the queue plays on with the algorithm it had (no error at its next
// connection); with processing off the algorithm is kept, and turning
// processing on with it is refused.
TEST(QueueTimePitchPaths, AnAlgorithmWithoutAUnitIsRefusedAndTheQueueKeepsItsOwn)
{
    for (UInt32 refused : {TVX_FOURCC('t', 'i', 'd', 'o'), TVX_FOURCC('n', 'o', 'n', 'e'), 1u}) {
        SCOPED_TRACE(refused);
        Source source = ToneSource(4.0);
        const Setting s{kVarispeed, 1.5f, 0.0f};
        AudioQueueRef queue = NewQueue(s, source);
        EXPECT_EQ(-66629, AudioQueueSetProperty(queue, kAudioQueueProperty_TimePitchAlgorithm, &refused, 4));
        UInt32 algorithm = 0, size = 4;
        EXPECT_EQ(0, AudioQueueGetProperty(queue, kAudioQueueProperty_TimePitchAlgorithm, &algorithm, &size));
        EXPECT_EQ(kVarispeed, algorithm);
        const AudioStreamBasicDescription f = queuetest::InterleavedPCM(kRate, 2, 32, true);
        ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &f, nullptr));
        // Connected: refused again, the varispeed stays open.
        EXPECT_EQ(-66629, AudioQueueSetProperty(queue, kAudioQueueProperty_TimePitchAlgorithm, &refused, 4));
        SetRateAndPitch(queue, s);
        for (int k = 0; k < 3; ++k) {
            AudioQueueBufferRef b = nullptr;
            ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 4800 * 8, &b));
            Refill(&source, queue, b);
        }
        AudioQueueBufferRef target = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 48000 * 8, &target));
        ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
        AudioTimeStamp t{};
        t.mFlags = kAudioTimeStampSampleTimeValid;
        std::vector<float> out;
        for (int c = 0; c < 48; ++c) {
            t.mSampleTime = 1024.0 * c;
            ASSERT_EQ(0, AudioQueueOfflineRender(queue, &t, target, 1024));
            const auto* p = static_cast<const float*>(target->mAudioData);
            out.insert(out.end(), p, p + target->mAudioDataByteSize / 4);
        }
        EXPECT_EQ(0, AudioQueueDispose(queue, true));
        // Played by the varispeed at rate 1.5: the tone a fifth up.
        ExpectSteadyTone(Read(Left(out), 4800, 48000, kTone * 1.5));

        const AudioStreamBasicDescription g = queuetest::InterleavedPCM(kRate, 2, 32, true);
        AudioQueueRef other = nullptr;
        ASSERT_EQ(0, AudioQueueNewOutput(&g, Refill, &source, nullptr, nullptr, 0, &other));
        EXPECT_EQ(0, AudioQueueSetProperty(other, kAudioQueueProperty_TimePitchAlgorithm, &refused, 4));
        const UInt32 on = 1;
        EXPECT_EQ(-66629, AudioQueueSetProperty(other, kAudioQueueProperty_EnableTimePitch, &on, 4));
        UInt32 enabled = 1;
        size = 4;
        EXPECT_EQ(0, AudioQueueGetProperty(other, kAudioQueueProperty_EnableTimePitch, &enabled, &size));
        EXPECT_EQ(0u, enabled);
        EXPECT_EQ(0, AudioQueueDispose(other, true));
    }
}


// On an offline mixer a time-pitch queue whose client holds three buffers
// rendered nothing for good (the unit's first pull, held back whole, was
// more than the client could have ahead, and its buffers come back only
// once they play), and with six it stalled at rate 2 and dipped by 2 dB at
// rate 1.25 (the unit's look-ahead past its first pull was not counted).
// The mix now plays as the queue's own offline render does, with the
// varispeed too.
TEST(QueueTimePitchPaths, AnOfflineMixerPlaysATimePitchQueueAsItsOwnOfflineRenderDoes)
{
    const Watchdog dog(std::chrono::seconds(600));
    std::vector<Setting> settings;
    for (UInt32 algorithm : {kSpectral, kVarispeed})
        for (Float32 rate : {0.5f, 1.25f, 2.0f})
            settings.push_back({algorithm, rate, 0.0f});
    for (const Setting& s : settings) {
        const Reading own = RenderOffline(s);
        for (int buffers : {3, 6, 16}) {
            SCOPED_TRACE(::testing::Message() << "algorithm " << s.algorithm << ", rate " << s.rate << ", " << buffers
                                              << " buffers");
            const Reading mixed = RenderInAMixer(s, buffers);
            ExpectSteadyTone(mixed);
            EXPECT_NEAR(own.levelDb, mixed.levelDb, 0.3);
            EXPECT_NEAR(own.toneDb, mixed.toneDb, 0.3);
        }
    }
}
