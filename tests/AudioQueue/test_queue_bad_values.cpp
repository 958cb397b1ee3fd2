// A caller's NaN and infinite parameter values through the three exported
// parameter paths: refused with -50 and nothing stored, scheduled or
// enqueued; and with two queues on one engine (the offline mixer and the
// simulated device) the other queue's audio is exactly what it was.
#include "AQME/AQMEHarness.h"
#include "QueueDeviceSupport.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

void IgnoreOutput(void*, AudioQueueRef, AudioQueueBufferRef) {}

const Float32 kBadValues[] = {std::numeric_limits<Float32>::quiet_NaN(), std::numeric_limits<Float32>::infinity(),
                              -std::numeric_limits<Float32>::infinity()};

std::vector<SInt16> Noise(size_t samples, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(-12000, 12000);
    std::vector<SInt16> out(samples);
    for (SInt16& s : out)
        s = SInt16(sample(random) | 1); // never 0, so that where it starts shows
    return out;
}

// Every bad value of every parameter, through every path: -50, and what
// GetParameter answers is what it answered before; the refused enqueue
// leaves the buffer free.
void ExpectEveryPathRefuses(AudioQueueRef queue)
{
    AudioQueueBufferRef buffer = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 4096, &buffer));
    buffer->mAudioDataByteSize = 4096;
    for (AudioQueueParameterID id = 1; id <= 21; ++id)
        for (Float32 bad : kBadValues) {
            SCOPED_TRACE(testing::Message() << "parameter " << id << " value " << bad);
            AudioQueueParameterValue before = -7.0f, after = -7.0f;
            const OSStatus got = AudioQueueGetParameter(queue, id, &before);
            auto unchanged = [&] {
                EXPECT_EQ(got, AudioQueueGetParameter(queue, id, &after));
                EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << before << " became " << after;
            };
            EXPECT_EQ(-50, AudioQueueSetParameter(queue, id, bad));
            unchanged();
            EXPECT_EQ(-50, AudioQueueScheduleParameters(queue, nullptr, 1, &id, &bad));
            unchanged();
            AudioTimeStamp at{};
            at.mFlags = kAudioTimeStampSampleTimeValid;
            at.mSampleTime = 512;
            // A bad value anywhere in a batch refuses the whole batch.
            const AudioQueueParameterID ids[3] = {kAudioQueueParam_Volume, id, kAudioQueueParam_Volume};
            const AudioQueueParameterValue values[3] = {0.25f, bad, 0.5f};
            EXPECT_EQ(-50, AudioQueueScheduleParameters(queue, &at, 3, ids, values));
            EXPECT_EQ(-50, AudioQueueScheduleParameters(queue, nullptr, 3, ids, values));
            unchanged();
            const AudioQueueParameterEvent events[2] = {{kAudioQueueParam_Volume, 0.5f}, {id, bad}};
            EXPECT_EQ(-50, AudioQueueEnqueueBufferWithParameters(queue, buffer, 0, nullptr, 0, 0, 2, events, nullptr,
                                                                 nullptr));
            unchanged();
        }
    // Never enqueued: it frees at once.
    EXPECT_EQ(0, AudioQueueFreeBuffer(queue, buffer));
}

TEST(QueueBadValues, NonFiniteParametersAreRefusedOnEveryPathWithNothingChanged)
{
    const AudioStreamBasicDescription format = queuetest::Int16(44100, 2);
    AudioQueueRef queue = nullptr;
    ASSERT_EQ(0, AudioQueueNewOutput(&format, IgnoreOutput, nullptr, nullptr, nullptr, 0, &queue));
    ASSERT_EQ(0, AudioQueueSetParameter(queue, kAudioQueueParam_Volume, 0.75f));
    ASSERT_EQ(0, AudioQueueSetParameter(queue, kAudioQueueParam_Pan, -0.5f));
    ExpectEveryPathRefuses(queue);
    AudioQueueParameterValue v = 0;
    ASSERT_EQ(0, AudioQueueGetParameter(queue, kAudioQueueParam_Volume, &v));
    EXPECT_EQ(0.75f, v);
    // Finite values stay stored as set, in range or not.
    for (Float32 finite : {2.5f, -3.0f, 1e30f, 0.0f})
        EXPECT_EQ(0, AudioQueueSetParameter(queue, kAudioQueueParam_Volume, finite));
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
}

// Two queues in one offline mixer: A is handed every bad value while both
// play; the mix is A's own render plus B's, sample for sample.
TEST(QueueBadValues, TheOtherQueueInAnOfflineMixerPlaysOnExactly)
{
    const AudioStreamBasicDescription floats = queuetest::InterleavedPCM(44100, 2, 32, true);
    const std::vector<SInt16> a = Noise(8000 * 2, 3), b = Noise(8000 * 2, 4);
    auto feed = [](AudioQueueRef q, const std::vector<SInt16>& samples) {
        queuetest::EnqueueStereo16(q, samples, 1000);
    };
    const AudioStreamBasicDescription client = queuetest::Int16(44100, 2);

    // Each queue's own render, unmixed.
    auto ownRender = [&](const std::vector<SInt16>& samples) {
        AudioQueueRef q = nullptr;
        EXPECT_EQ(0, AudioQueueNewOutput(&client, IgnoreOutput, nullptr, nullptr, nullptr, 0, &q));
        EXPECT_EQ(0, AudioQueueSetOfflineRenderFormat(q, &floats, nullptr));
        feed(q, samples);
        EXPECT_EQ(0, AudioQueueStart(q, nullptr));
        AudioQueueBufferRef target = nullptr;
        EXPECT_EQ(0, AudioQueueAllocateBuffer(q, 8000 * 8, &target));
        AudioTimeStamp t{};
        t.mFlags = kAudioTimeStampSampleTimeValid;
        EXPECT_EQ(0, AudioQueueOfflineRender(q, &t, target, 8000));
        std::vector<Float32> x(8000 * 2);
        std::memcpy(x.data(), target->mAudioData, x.size() * 4);
        AudioQueueDispose(q, true);
        return x;
    };
    const std::vector<Float32> ra = ownRender(a), rb = ownRender(b);

    AQOfflineMixerRef mixer = nullptr;
    ASSERT_EQ(0, AQOfflineMixerNew(&floats, nullptr, 0, &mixer));
    AudioQueueRef qa = nullptr, qb = nullptr;
    ASSERT_EQ(0, AudioQueueNewOutput(&client, IgnoreOutput, nullptr, nullptr, nullptr, 0, &qa));
    ASSERT_EQ(0, AudioQueueNewOutput(&client, IgnoreOutput, nullptr, nullptr, nullptr, 0, &qb));
    ASSERT_EQ(0, AQOfflineMixerConnectAudioQueue(mixer, qa));
    ASSERT_EQ(0, AQOfflineMixerConnectAudioQueue(mixer, qb));
    feed(qa, a);
    feed(qb, b);
    ASSERT_EQ(0, AudioQueueStart(qa, nullptr));
    ASSERT_EQ(0, AudioQueueStart(qb, nullptr));
    std::vector<Float32> mix;
    std::vector<Float32> memory(1024 * 2);
    for (int pull = 0; pull < 8 && mix.size() < ra.size(); ++pull) {
        ExpectEveryPathRefuses(qa); // between pulls, as a caller would
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {2, UInt32(memory.size() * 4), memory.data()};
        UInt32 produced = 0;
        Boolean eos = 0;
        ASSERT_EQ(0, AQOfflineMixerRender(mixer, 1024, &produced, &list, nullptr, &eos));
        mix.insert(mix.end(), memory.begin(), memory.begin() + produced * 2);
    }
    ASSERT_GE(mix.size(), 4096u * 2);
    for (size_t i = 0; i < mix.size(); ++i)
        ASSERT_EQ(ra[i] + rb[i], mix[i]) << i;
    AudioQueueDispose(qa, true);
    AudioQueueDispose(qb, true);
    EXPECT_EQ(0, AQOfflineMixerDispose(mixer));
}

// On the simulated device: A plays silence and is handed every bad value
// while it runs; what reaches the endpoint is B's samples unchanged.
TEST(QueueBadValues, TheOtherQueueOnTheDevicePlaysOnExactly)
{
    ASSERT_TRUE(SimReset());
    const AudioStreamBasicDescription client = queuetest::Int16(48000, 2);
    AudioQueueRef qa = nullptr, qb = nullptr;
    ASSERT_EQ(0, AudioQueueNewOutput(&client, IgnoreOutput, nullptr, nullptr, nullptr, 0, &qa));
    ASSERT_EQ(0, AudioQueueNewOutput(&client, IgnoreOutput, nullptr, nullptr, nullptr, 0, &qb));
    const std::vector<SInt16> b = Noise(40 * 960 * 2, 5);
    queuetest::EnqueueStereo16(qa, std::vector<SInt16>(b.size(), 0), 960);
    queuetest::EnqueueStereo16(qb, b, 960);
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(qa, nullptr); }));
    ASSERT_TRUE(SimWaitForRunningStream(0, 5000));
    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueStart(qb, nullptr); }));
    for (int i = 0; i < 4; ++i) {
        aqmetest::WhileStepping([&] {
            ExpectEveryPathRefuses(qa);
            return 0;
        });
        ASSERT_TRUE(SimStep(3));
    }
    ASSERT_TRUE(SimStep(120));
    const std::vector<float> played = queuetest::TakeCapture();
    size_t start = 0;
    while (start < played.size() && played[start] == 0.0f)
        ++start;
    ASSERT_LE(start + b.size(), played.size());
    for (size_t i = 0; i < b.size(); ++i)
        ASSERT_EQ(Float32(b[i]) / 32768.0f, played[start + i]) << i;
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(qa, true); }));
    EXPECT_EQ(0, aqmetest::WhileStepping([&] { return AudioQueueDispose(qb, true); }));
}

} // namespace

namespace {

// An offline render format at a rate no stream has is refused at once, and
// the offline render already set up goes on.
TEST(QueueBadValues, AnOfflineRenderFormatAtRateZeroIsRefusedAtOnce)
{
    const AudioStreamBasicDescription client = queuetest::Int16(44100, 2);
    AudioQueueRef q = nullptr;
    ASSERT_EQ(0, AudioQueueNewOutput(&client, IgnoreOutput, nullptr, nullptr, nullptr, 0, &q));
    const AudioStreamBasicDescription good = queuetest::InterleavedPCM(44100, 2, 32, true);
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(q, &good, nullptr));
    queuetest::EnqueueStereo16(q, Noise(4000 * 2, 6), 1000);
    ASSERT_EQ(0, AudioQueueStart(q, nullptr));
    AudioQueueBufferRef target = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(q, 1024 * 8, &target));
    AudioTimeStamp t{};
    t.mFlags = kAudioTimeStampSampleTimeValid;
    ASSERT_EQ(0, AudioQueueOfflineRender(q, &t, target, 1024));
    for (Float64 rate : {0.0, -44100.0, 1e300, double(std::numeric_limits<Float32>::quiet_NaN())}) {
        AudioStreamBasicDescription bad = good;
        bad.mSampleRate = rate;
        EXPECT_NE(0, AudioQueueSetOfflineRenderFormat(q, &bad, nullptr)) << rate;
    }
    t.mSampleTime = 1024;
    EXPECT_EQ(0, AudioQueueOfflineRender(q, &t, target, 1024));
    EXPECT_EQ(1024u * 8, target->mAudioDataByteSize);
    AudioQueueDispose(q, true);
}

// An AC-3 stream passed through (creation flag bit 0) at a rate no device
// runs is refused when the queue is made, as a PCM queue at such a rate is:
// nothing converts it, and its prime would count a quarter of it in frames.
TEST(QueueBadValues, AnAC3PassthroughQueueAtARateNoDeviceRunsIsRefused)
{
    for (Float64 rate : {double(std::numeric_limits<Float64>::infinity()), 1e300, 1e10,
                         double(std::numeric_limits<Float64>::quiet_NaN()), 0.0, -48000.0}) {
        for (UInt32 format : {TVX_FOURCC('a', 'c', '-', '3'), TVX_FOURCC('p', 'a', 'c', '3')}) {
            AudioStreamBasicDescription ac3{};
            ac3.mSampleRate = rate;
            ac3.mFormatID = format;
            ac3.mFramesPerPacket = 1536;
            ac3.mChannelsPerFrame = 2;
            AudioQueueRef q = nullptr;
            EXPECT_EQ(-50, AudioQueueNewOutput(&ac3, IgnoreOutput, nullptr, nullptr, nullptr, 1, &q)) << rate;
            if (q != nullptr) {
                UInt32 prepared = 0;
                AudioQueuePrime(q, 0, &prepared);
                AudioQueueDispose(q, true);
            }
        }
    }
}

} // namespace

namespace {

// Finite volumes whose product overflows (two stages at 3e38) leave no
// infinite gain in the mixer's smoothing: the output stays finite, and
// once the volumes are 1 again the queue plays its samples exactly.
TEST(QueueBadValues, VolumesThatOverflowTogetherLeaveTheMixerFinite)
{
    const AudioStreamBasicDescription client = queuetest::Int16(44100, 2);
    const AudioStreamBasicDescription floats = queuetest::InterleavedPCM(44100, 2, 32, true);
    const std::vector<SInt16> input = Noise(12 * 1024 * 2, 7);
    auto render = [&](bool loud) {
        AudioQueueRef q = nullptr;
        EXPECT_EQ(0, AudioQueueNewOutput(&client, IgnoreOutput, nullptr, nullptr, nullptr, 0, &q));
        EXPECT_EQ(0, AudioQueueSetOfflineRenderFormat(q, &floats, nullptr));
        queuetest::EnqueueStereo16(q, input, 1024);
        EXPECT_EQ(0, AudioQueueStart(q, nullptr));
        AudioQueueBufferRef target = nullptr;
        EXPECT_EQ(0, AudioQueueAllocateBuffer(q, 1024 * 8, &target));
        std::vector<Float32> out;
        for (UInt32 chunk = 0; chunk < 12; ++chunk) {
            const Float32 v = loud && chunk < 2 ? 3e38f : 1.0f;
            EXPECT_EQ(0, AudioQueueSetParameter(q, kAudioQueueParam_Volume, v));
            EXPECT_EQ(0, AudioQueueSetParameter(q, 5 /* Volume2 */, v));
            AudioTimeStamp t{};
            t.mFlags = kAudioTimeStampSampleTimeValid;
            t.mSampleTime = Float64(chunk) * 1024;
            EXPECT_EQ(0, AudioQueueOfflineRender(q, &t, target, 1024));
            const auto* p = static_cast<const Float32*>(target->mAudioData);
            out.insert(out.end(), p, p + target->mAudioDataByteSize / 4);
        }
        AudioQueueDispose(q, true);
        return out;
    };
    const std::vector<Float32> plain = render(false), loud = render(true);
    ASSERT_EQ(plain.size(), loud.size());
    for (size_t i = 0; i < loud.size(); ++i)
        ASSERT_FALSE(std::isnan(loud[i])) << i;
    for (size_t i = 8 * 1024 * 2; i < loud.size(); ++i)
        ASSERT_EQ(plain[i], loud[i]) << i;
}

} // namespace

namespace {

// Parameters scheduled at sample times no render reaches (NaN, +-1e300,
// the ends of 64 bits): accepted or refused, and the renders around them
// stay defined (the sanitizer builds check the time arithmetic).
TEST(QueueBadValues, ParametersScheduledAtAnySampleTimeRenderSafely)
{
    const AudioStreamBasicDescription client = queuetest::Int16(44100, 2);
    const AudioStreamBasicDescription floats = queuetest::InterleavedPCM(44100, 2, 32, true);
    AudioQueueRef q = nullptr;
    ASSERT_EQ(0, AudioQueueNewOutput(&client, IgnoreOutput, nullptr, nullptr, nullptr, 0, &q));
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(q, &floats, nullptr));
    queuetest::EnqueueStereo16(q, Noise(4096 * 2, 8), 1024);
    ASSERT_EQ(0, AudioQueueStart(q, nullptr));
    AudioQueueBufferRef target = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(q, 1024 * 8, &target));
    const Float64 times[] = {std::numeric_limits<Float64>::quiet_NaN(), -1e300, 1e300, -9.3e18, 9.3e18, 512.0};
    UInt32 chunk = 0;
    for (Float64 time : times) {
        AudioTimeStamp at{};
        at.mFlags = kAudioTimeStampSampleTimeValid;
        at.mSampleTime = time;
        const AudioQueueParameterID id = kAudioQueueParam_Volume;
        const AudioQueueParameterValue v = 0.5f;
        AudioQueueScheduleParameters(q, &at, 1, &id, &v);
        AudioTimeStamp t{};
        t.mFlags = kAudioTimeStampSampleTimeValid;
        t.mSampleTime = Float64(chunk++) * 512;
        EXPECT_EQ(0, AudioQueueOfflineRender(q, &t, target, 512)) << time;
        const auto* p = static_cast<const Float32*>(target->mAudioData);
        for (UInt32 i = 0; i < target->mAudioDataByteSize / 4; ++i)
            ASSERT_TRUE(std::isfinite(p[i])) << time;
    }
    AudioQueueDispose(q, true);
}

} // namespace

namespace {

// Finite values at the ends of the float range for every parameter are
// stored as set and rendered (the sanitizer builds check the conversions
// the mix engine makes of them: ramp lengths, curves, the render's rate).
TEST(QueueBadValues, ExtremeFiniteValuesOfEveryParameterRender)
{
    const AudioStreamBasicDescription client = queuetest::Int16(44100, 2);
    const AudioStreamBasicDescription floats = queuetest::InterleavedPCM(44100, 2, 32, true);
    for (Float32 v : {std::numeric_limits<Float32>::max(), -std::numeric_limits<Float32>::max(), 1e30f, -1.0f}) {
        AudioQueueRef q = nullptr;
        ASSERT_EQ(0, AudioQueueNewOutput(&client, IgnoreOutput, nullptr, nullptr, nullptr, 0, &q));
        ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(q, &floats, nullptr));
        queuetest::EnqueueStereo16(q, Noise(4096 * 2, 9), 1024);
        ASSERT_EQ(0, AudioQueueStart(q, nullptr));
        AudioQueueBufferRef target = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBuffer(q, 1024 * 8, &target));
        for (AudioQueueParameterID id = 1; id <= 21; ++id)
            AudioQueueSetParameter(q, id, v);
        for (UInt32 chunk = 0; chunk < 3; ++chunk) {
            AudioTimeStamp t{};
            t.mFlags = kAudioTimeStampSampleTimeValid;
            t.mSampleTime = Float64(chunk) * 1024;
            EXPECT_EQ(0, AudioQueueOfflineRender(q, &t, target, 1024)) << v;
        }
        AudioQueueDispose(q, true);
    }
}

} // namespace

namespace {

// The queue's gains (Volume, Volume2, Volume3, Volume4, VolumeProcessMute,
// PauseFade) at values past either end, through every path, on queue A of
// two in an offline mixer: the call answers 0 and the value reads back as
// set; the mix stays finite and never louder than both queues at full level,
// and once the change has played it is sample for sample the mix with A's
// gain at the value it is held to (0 or 1). The non-finite values are
// refused with -50 and the mix is both queues' at full level throughout.
enum class GainPath { BeforeStart, Set, Ramped, ScheduleNow, ScheduleAtTime, WithBuffer };

// The ramp-time parameter of a gain's stage (0 for the stages without one).
AudioQueueParameterID RampTimeOf(AudioQueueParameterID gain)
{
    switch (gain) {
    case kAudioQueueParam_Volume: return kAudioQueueParam_VolumeRampTime;
    case 5: return 6;
    case 9: return 10;
    case 11: return 12;
    default: return 0;
    }
}

struct GainRun {
    OSStatus mStatus = 0;
    AudioQueueParameterValue mReadBack = 0;
    std::vector<Float32> mMix;
};

constexpr UInt32 kGainPull = 1024, kGainPulls = 16, kGainSettledFrom = 10;

GainRun MixWithGainOfA(AudioQueueParameterID id, Float32 v, GainPath path)
{
    const AudioStreamBasicDescription floats = queuetest::InterleavedPCM(44100, 2, 32, true);
    const AudioStreamBasicDescription client = queuetest::Int16(44100, 2);
    GainRun run;
    AQOfflineMixerRef mixer = nullptr;
    EXPECT_EQ(0, AQOfflineMixerNew(&floats, nullptr, 0, &mixer));
    AudioQueueRef qa = nullptr, qb = nullptr;
    EXPECT_EQ(0, AudioQueueNewOutput(&client, IgnoreOutput, nullptr, nullptr, nullptr, 0, &qa));
    EXPECT_EQ(0, AudioQueueNewOutput(&client, IgnoreOutput, nullptr, nullptr, nullptr, 0, &qb));
    EXPECT_EQ(0, AQOfflineMixerConnectAudioQueue(mixer, qa));
    EXPECT_EQ(0, AQOfflineMixerConnectAudioQueue(mixer, qb));
    const std::vector<SInt16> a = Noise(kGainPull * (kGainPulls + 2) * 2, 11),
                              b = Noise(kGainPull * (kGainPulls + 2) * 2, 12);
    // One buffer of each queue per pull, two ahead of the mixer (it renders
    // ahead of what it hands out as far as the queues hold audio).
    UInt32 fed = 0;
    auto feed = [&](const AudioQueueParameterEvent* event) {
        for (AudioQueueRef q : {qa, qb}) {
            AudioQueueBufferRef buffer = nullptr;
            EXPECT_EQ(0, AudioQueueAllocateBuffer(q, kGainPull * 4, &buffer));
            std::memcpy(buffer->mAudioData, &(q == qa ? a : b)[size_t(fed) * kGainPull * 2], kGainPull * 4);
            buffer->mAudioDataByteSize = kGainPull * 4;
            OSStatus status = -1;
            if (q == qa && event != nullptr)
                status = run.mStatus =
                    AudioQueueEnqueueBufferWithParameters(q, buffer, 0, nullptr, 0, 0, 1, event, nullptr, nullptr);
            if (status != 0) {
                EXPECT_EQ(0, AudioQueueEnqueueBuffer(q, buffer, 0, nullptr));
            }
        }
        ++fed;
    };
    feed(nullptr);
    feed(nullptr);
    if (path == GainPath::BeforeStart)
        run.mStatus = AudioQueueSetParameter(qa, id, v);
    // A 50 ms ramp to the value.
    if (path == GainPath::Ramped && RampTimeOf(id) != 0) {
        EXPECT_EQ(0, AudioQueueSetParameter(qa, RampTimeOf(id), 0.05f));
    }
    EXPECT_EQ(0, AudioQueueStart(qa, nullptr));
    EXPECT_EQ(0, AudioQueueStart(qb, nullptr));
    std::vector<Float32> memory(kGainPull * 2);
    for (UInt32 pull = 0; pull < kGainPulls; ++pull) {
        const AudioQueueParameterEvent event{id, v};
        feed(pull == 2 && path == GainPath::WithBuffer ? &event : nullptr);
        if (pull == 2) {
            if (path == GainPath::Set || path == GainPath::Ramped) {
                run.mStatus = AudioQueueSetParameter(qa, id, v);
            } else if (path == GainPath::ScheduleNow) {
                run.mStatus = AudioQueueScheduleParameters(qa, nullptr, 1, &id, &v);
            } else if (path == GainPath::ScheduleAtTime) {
                AudioTimeStamp at{};
                at.mFlags = kAudioTimeStampSampleTimeValid;
                at.mSampleTime = 3.5 * kGainPull;
                run.mStatus = AudioQueueScheduleParameters(qa, &at, 1, &id, &v);
            }
        }
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {2, UInt32(memory.size() * 4), memory.data()};
        UInt32 produced = 0;
        Boolean eos = 0;
        EXPECT_EQ(0, AQOfflineMixerRender(mixer, kGainPull, &produced, &list, nullptr, &eos));
        run.mMix.insert(run.mMix.end(), memory.begin(), memory.begin() + produced * 2);
    }
    AudioQueueGetParameter(qa, id, &run.mReadBack);
    AudioQueueDispose(qa, true);
    AudioQueueDispose(qb, true);
    EXPECT_EQ(0, AQOfflineMixerDispose(mixer));
    return run;
}

TEST(QueueBadValues, GainsPastTheirRangePlayHeldWithinZeroToOneOnEveryPath)
{
    const Float32 big = std::numeric_limits<Float32>::max();
    const Float32 inf = std::numeric_limits<Float32>::infinity();
    const Float32 values[] = {std::numeric_limits<Float32>::quiet_NaN(), inf, -inf, big, -big, 1e30f, -1e30f,
                              100.0f, 1.0001f, -0.25f};
    const GainPath paths[] = {GainPath::BeforeStart,  GainPath::Set,           GainPath::Ramped,
                              GainPath::ScheduleNow, GainPath::ScheduleAtTime, GainPath::WithBuffer};
    const AudioQueueParameterID gains[] = {kAudioQueueParam_Volume, 5, 9, 11, 14, 20};
    const size_t settled = size_t(kGainSettledFrom) * kGainPull * 2;
    for (GainPath path : paths) {
        // What each path plays with A's volume at 0 and at 1 (ramped alike
        // on the ramp's path: the ramps end before the mix is compared).
        const GainRun silent = MixWithGainOfA(kAudioQueueParam_Volume, 0.0f, path);
        const GainRun full = MixWithGainOfA(kAudioQueueParam_Volume, 1.0f, path);
        ASSERT_EQ(0, silent.mStatus);
        ASSERT_EQ(size_t(kGainPulls) * kGainPull * 2, full.mMix.size());
        ASSERT_EQ(silent.mMix.size(), full.mMix.size());
        ASSERT_FALSE(std::equal(full.mMix.begin() + std::ptrdiff_t(settled), full.mMix.end(),
                                silent.mMix.begin() + std::ptrdiff_t(settled)));
        Float32 loudest = 0;
        for (Float32 x : full.mMix)
            loudest = std::max(loudest, std::fabs(x));
        for (AudioQueueParameterID id : gains)
            for (Float32 v : values) {
                SCOPED_TRACE(testing::Message() << "parameter " << id << " value " << v << " path " << int(path));
                AudioQueueParameterValue initial = -7;
                {
                    AudioQueueRef q = nullptr;
                    const AudioStreamBasicDescription client = queuetest::Int16(44100, 2);
                    ASSERT_EQ(0, AudioQueueNewOutput(&client, IgnoreOutput, nullptr, nullptr, nullptr, 0, &q));
                    ASSERT_EQ(0, AudioQueueGetParameter(q, id, &initial));
                    AudioQueueDispose(q, true);
                }
                const GainRun run = MixWithGainOfA(id, v, path);
                ASSERT_EQ(full.mMix.size(), run.mMix.size());
                for (Float32 x : run.mMix) {
                    ASSERT_TRUE(std::isfinite(x));
                    ASSERT_LE(std::fabs(x), loudest);
                }
                if (!std::isfinite(v)) {
                    EXPECT_EQ(-50, run.mStatus);
                    EXPECT_EQ(initial, run.mReadBack);
                    EXPECT_EQ(full.mMix, run.mMix);
                    continue;
                }
                EXPECT_EQ(0, run.mStatus);
                if (path != GainPath::ScheduleAtTime && path != GainPath::WithBuffer) {
                    EXPECT_EQ(v, run.mReadBack);
                }
                const std::vector<Float32>& expected = v > 0.0f ? full.mMix : silent.mMix;
                for (size_t i = settled; i < expected.size(); ++i)
                    ASSERT_EQ(expected[i], run.mMix[i]) << "sample " << i;
            }
    }
}

} // namespace
