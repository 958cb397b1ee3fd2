// The offline mixer: queues mixed through the exported functions against
// their own offline renders and sox's mix, the output converter, the
// client's callbacks; the pull rules with stand-in queues.
#include "AudioQueue/AQOfflineMixer.h"
#include "AudioQueue/AudioQueueObject.h"
#include "QueueTestSupport.h"
#include "Utility/OvLogging.h"
#include "Utility/RealtimeMessenger.h"
#include "ToolSupport.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using queuetest::Int16;
using queuetest::WriteWav16;

AudioStreamBasicDescription FloatFormat(Float64 rate, UInt32 channels)
{
    return queuetest::InterleavedPCM(rate, channels, 32, true);
}

struct Calls {
    std::vector<UInt32> mBuffers; // the buffers' user data
    std::vector<std::thread::id> mThreads;
    // Called with a buffer: the callback enqueues it again with these
    // frames (empty: it does not).
    std::vector<SInt16> mRefill;
};

void OutputCallback(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    auto* calls = static_cast<Calls*>(user);
    calls->mBuffers.push_back(UInt32(reinterpret_cast<uintptr_t>(buffer->mUserData)));
    calls->mThreads.push_back(std::this_thread::get_id());
    if (!calls->mRefill.empty()) {
        std::memcpy(buffer->mAudioData, calls->mRefill.data(), calls->mRefill.size() * 2);
        buffer->mAudioDataByteSize = UInt32(calls->mRefill.size() * 2);
        calls->mRefill.clear();
        buffer->mUserData = reinterpret_cast<void*>(uintptr_t(100));
        AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
    }
}

std::vector<SInt16> Noise(size_t samples, unsigned seed, int amplitude)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(-amplitude, amplitude);
    std::vector<SInt16> out(samples);
    for (SInt16& s : out)
        s = SInt16(sample(random));
    return out;
}

// A queue of int16 frames. Connecting it to a mixer stops it and hands
// back what it holds, so its buffers are enqueued after that.
struct PcmQueue {
    AudioQueueRef mQueue = nullptr;
    Calls mCalls;
    UInt32 mChannels;
    explicit PcmQueue(UInt32 channels, Float64 rate = 44100) : mChannels(channels)
    {
        const AudioStreamBasicDescription format = Int16(rate, channels);
        EXPECT_EQ(0, AudioQueueNewOutput(&format, OutputCallback, &mCalls, nullptr, nullptr, 0, &mQueue));
    }
    // In buffers of bufferFrames, numbered from 1 in their user data.
    void Enqueue(const std::vector<SInt16>& samples, UInt32 bufferFrames)
    {
        const size_t frames = samples.size() / mChannels;
        UInt32 k = 0;
        for (size_t at = 0; at < frames; at += bufferFrames, ++k) {
            const size_t n = std::min<size_t>(bufferFrames, frames - at);
            AudioQueueBufferRef b = nullptr;
            EXPECT_EQ(0, AudioQueueAllocateBuffer(mQueue, UInt32(bufferFrames * mChannels * 2), &b));
            std::memcpy(b->mAudioData, samples.data() + at * mChannels, n * mChannels * 2);
            b->mAudioDataByteSize = UInt32(n * mChannels * 2);
            b->mUserData = reinterpret_cast<void*>(uintptr_t(k + 1));
            EXPECT_EQ(0, AudioQueueEnqueueBuffer(mQueue, b, 0, nullptr));
        }
    }
    // Connected, fed, started, with a stop that plays out.
    void PlayOnce(AQOfflineMixerRef mixer, const std::vector<SInt16>& samples, UInt32 bufferFrames)
    {
        EXPECT_EQ(0, AQOfflineMixerConnectAudioQueue(mixer, mQueue));
        Enqueue(samples, bufferFrames);
        EXPECT_EQ(0, AudioQueueStart(mQueue, nullptr));
        EXPECT_EQ(0, AudioQueueStop(mQueue, false));
    }
    ~PcmQueue() { AudioQueueDispose(mQueue, true); }
};

// Pulls until the end of the stream: the bytes of each buffer of the list,
// one list per pull size of bytesPerPull.
struct Pulled {
    std::vector<std::vector<UInt8>> mBuffers;
    UInt32 mPulls = 0;
    bool mEnded = false;
};

Pulled PullAll(AQOfflineMixerRef mixer, UInt32 buffers, UInt32 bytesPerPull, UInt32 packets, int maxPulls = 1000)
{
    Pulled out;
    out.mBuffers.resize(buffers);
    std::vector<std::vector<UInt8>> memory(buffers, std::vector<UInt8>(bytesPerPull));
    std::vector<UInt8> listMemory(8 + 16 * buffers);
    auto* list = reinterpret_cast<AudioBufferList*>(listMemory.data());
    for (int i = 0; i < maxPulls; ++i) {
        list->mNumberBuffers = buffers;
        for (UInt32 b = 0; b < buffers; ++b) {
            list->mBuffers[b].mNumberChannels = 1;
            list->mBuffers[b].mData = memory[b].data();
            list->mBuffers[b].mDataByteSize = bytesPerPull;
        }
        UInt32 produced = 0;
        Boolean eos = 0;
        const OSStatus status = AQOfflineMixerRender(mixer, packets, &produced, list, nullptr, &eos);
        EXPECT_EQ(0, status);
        if (status != 0)
            break;
        ++out.mPulls;
        for (UInt32 b = 0; b < buffers; ++b)
            out.mBuffers[b].insert(out.mBuffers[b].end(), memory[b].begin(),
                                   memory[b].begin() + (produced != 0 ? list->mBuffers[b].mDataByteSize : 0));
        // The pass that finds the end still hands over what it mixed.
        if (eos) {
            out.mEnded = true;
            break;
        }
    }
    return out;
}

std::vector<Float32> AsFloats(const std::vector<UInt8>& bytes)
{
    std::vector<Float32> out(bytes.size() / 4);
    if (!out.empty())
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// The queue's own offline render to interleaved float (the whole stream,
// then silence).
std::vector<Float32> OwnRender(const std::vector<SInt16>& samples, UInt32 channels, UInt32 frames)
{
    PcmQueue q(channels);
    const AudioStreamBasicDescription out = FloatFormat(44100, channels);
    EXPECT_EQ(0, AudioQueueSetOfflineRenderFormat(q.mQueue, &out, nullptr));
    q.Enqueue(samples, 1000);
    EXPECT_EQ(0, AudioQueueStart(q.mQueue, nullptr));
    AudioQueueBufferRef target = nullptr;
    EXPECT_EQ(0, AudioQueueAllocateBuffer(q.mQueue, frames * channels * 4, &target));
    AudioTimeStamp t{};
    t.mFlags = kAudioTimeStampSampleTimeValid;
    EXPECT_EQ(0, AudioQueueOfflineRender(q.mQueue, &t, target, frames));
    std::vector<Float32> x(size_t(frames) * channels);
    std::memcpy(x.data(), target->mAudioData, x.size() * 4);
    return x;
}

TEST(OfflineMixer, TwoPcmQueuesMixToTheSumOfTheirOwnRendersAndToSoxMix)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    tvxtools::ScratchDir dir("tvx_offline_mixer");
    const std::vector<SInt16> a = Noise(6000 * 2, 1, 12000);
    const std::vector<SInt16> b = Noise(9100 * 2, 2, 12000);
    WriteWav16(dir.Path() + "/a.wav", a, 44100, 2);
    WriteWav16(dir.Path() + "/b.wav", b, 44100, 2);

    const AudioStreamBasicDescription out = FloatFormat(44100, 2);
    AQOfflineMixerRef mixer = nullptr;
    ASSERT_EQ(0, AQOfflineMixerNew(&out, nullptr, 0, &mixer));
    {
        PcmQueue qa(2), qb(2);
        qa.PlayOnce(mixer, a, 1000);
        qb.PlayOnce(mixer, b, 700);
        EXPECT_EQ(-50, AQOfflineMixerConnectAudioQueue(mixer, qa.mQueue));

        const Pulled pulled = PullAll(mixer, 1, 4096 * 8, 4096);
        ASSERT_TRUE(pulled.mEnded);
        const std::vector<Float32> mix = AsFloats(pulled.mBuffers[0]);
        ASSERT_EQ(size_t(9100) * 2, mix.size());

        // The float sum of each queue's own render.
        const std::vector<Float32> ra = OwnRender(a, 2, 9100), rb = OwnRender(b, 2, 9100);
        for (size_t i = 0; i < mix.size(); ++i)
            ASSERT_EQ(ra[i] + rb[i], mix[i]) << i;
        // sox adds the inputs at unit gain (its sum is formed in double).
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(tvxtools::RunTool("sox -m -v 1 '" + dir.Path() + "/a.wav' -v 1 '" + dir.Path() +
                                          "/b.wav' -t raw -e floating-point -b 32 -",
                                      &bytes));
        const std::vector<Float32> sox = AsFloats(bytes);
        ASSERT_EQ(mix.size(), sox.size());
        for (size_t i = 0; i < mix.size(); ++i)
            ASSERT_NEAR(sox[i], mix[i], 1e-7) << i;

        // Every buffer came back, on this thread, in order.
        EXPECT_EQ(6u, qa.mCalls.mBuffers.size());
        EXPECT_EQ(13u, qb.mCalls.mBuffers.size());
        for (size_t i = 0; i < qb.mCalls.mBuffers.size(); ++i)
            EXPECT_EQ(UInt32(i + 1), qb.mCalls.mBuffers[i]);
        for (std::thread::id id : qa.mCalls.mThreads)
            EXPECT_EQ(std::this_thread::get_id(), id);
        // Once played out, the queues have stopped.
        UInt32 running = 1, size = 4;
        EXPECT_EQ(0, AudioQueueGetProperty(qa.mQueue, kAudioQueueProperty_IsRunning, &running, &size));
        EXPECT_EQ(0u, running);
        // The next pull reports the end with nothing.
        const Pulled again = PullAll(mixer, 1, 4096 * 8, 4096, 1);
        EXPECT_TRUE(again.mEnded);
        EXPECT_TRUE(again.mBuffers[0].empty());
    }
    EXPECT_EQ(0, AQOfflineMixerDispose(mixer));
    EXPECT_EQ(-50, AQOfflineMixerDispose(mixer));
}

TEST(OfflineMixer, AQueueStartedAtASampleTimeJoinsTheMixThere)
{
    const AudioStreamBasicDescription out = FloatFormat(44100, 1);
    AQOfflineMixerRef mixer = nullptr;
    ASSERT_EQ(0, AQOfflineMixerNew(&out, nullptr, 0, &mixer));
    const std::vector<SInt16> a = Noise(1500, 11, 9000), b = Noise(1000, 12, 9000);
    {
        PcmQueue qa(1), qb(1);
        qa.PlayOnce(mixer, a, 512);
        ASSERT_EQ(0, AQOfflineMixerConnectAudioQueue(mixer, qb.mQueue));
        qb.Enqueue(b, 512);
        AudioTimeStamp at{};
        at.mSampleTime = 1000;
        at.mFlags = kAudioTimeStampSampleTimeValid;
        ASSERT_EQ(0, AudioQueueStart(qb.mQueue, &at));
        // A start at a time that is not a pure sample time is refused.
        at.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
        EXPECT_EQ(-50, AudioQueueStart(qb.mQueue, &at));
        // The mix runs to qb's start and on until qb, still being fed, has
        // no more; then qb's stream ends.
        const Pulled first = PullAll(mixer, 1, 4000 * 4, 4000, 1);
        const Pulled second = PullAll(mixer, 1, 4000 * 4, 4000, 1);
        EXPECT_FALSE(second.mEnded);
        ASSERT_EQ(0, AudioQueueStop(qb.mQueue, false));
        const Pulled last = PullAll(mixer, 1, 4000 * 4, 4000, 1);
        EXPECT_TRUE(last.mEnded);
        std::vector<Float32> mix = AsFloats(first.mBuffers[0]);
        for (const Pulled* p : {&second, &last}) {
            const std::vector<Float32> more = AsFloats(p->mBuffers[0]);
            mix.insert(mix.end(), more.begin(), more.end());
        }
        ASSERT_EQ(2000u, mix.size());
        for (size_t i = 0; i < mix.size(); ++i) {
            const Float32 fa = i < 1500 ? Float32(a[i]) / 32768.0f : 0.0f;
            const Float32 fb = i >= 1000 ? Float32(b[i - 1000]) / 32768.0f : 0.0f;
            ASSERT_EQ(fa + fb, mix[i]) << i;
        }
    }
    EXPECT_EQ(0, AQOfflineMixerDispose(mixer));
}

TEST(OfflineMixer, OutputThroughTheConverterToInt16AndMuLaw)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    tvxtools::ScratchDir dir("tvx_offline_mixer");
    const std::vector<SInt16> a = Noise(5000, 3, 20000);
    WriteWav16(dir.Path() + "/a.wav", a, 8000, 1);
    struct Case {
        const char* name;
        AudioStreamBasicDescription format;
        const char* soxArgs;
        UInt32 bytesPerFrame;
    };
    AudioStreamBasicDescription ulaw{8000, kAudioFormatULaw, 0, 1, 1, 1, 1, 8, 0};
    const Case cases[] = {
        {"int16", Int16(8000, 1), "-t raw -e signed-integer -b 16", 2},
        {"ulaw", ulaw, "-t raw -e u-law -b 8", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AQOfflineMixerRef mixer = nullptr;
        ASSERT_EQ(0, AQOfflineMixerNew(&c.format, nullptr, 0, &mixer));
        {
            PcmQueue q(1, 8000);
            q.PlayOnce(mixer, a, 1024);
            const Pulled pulled = PullAll(mixer, 1, 3000 * c.bytesPerFrame, 3000);
            ASSERT_TRUE(pulled.mEnded);
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(tvxtools::RunTool("sox '" + dir.Path() + "/a.wav' " + c.soxArgs + " -", &bytes));
            // Linear output is sox's exactly; sox codes µ-law from the
            // sample cut to 14 bits, so near a step's edge our rounded code
            // is its neighbour.
            ASSERT_EQ(bytes.size(), pulled.mBuffers[0].size());
            size_t differ = 0;
            for (size_t i = 0; i < bytes.size(); ++i) {
                if (bytes[i] == pulled.mBuffers[0][i])
                    continue;
                ++differ;
                ASSERT_EQ(1, std::abs(int(bytes[i]) - int(pulled.mBuffers[0][i]))) << i;
            }
            EXPECT_LE(differ, c.bytesPerFrame == 1 ? bytes.size() / 50 : 0) << differ;
        }
        EXPECT_EQ(0, AQOfflineMixerDispose(mixer));
    }
}

TEST(OfflineMixer, ArgumentsLayoutsPropertiesAndPacketRoom)
{
    const AudioStreamBasicDescription out = FloatFormat(48000, 2);
    AQOfflineMixerRef mixer = nullptr;
    std::vector<UInt8> layoutMemory(52, 0);
    auto* layout = reinterpret_cast<AudioChannelLayout*>(layoutMemory.data());
    layout->mChannelLayoutTag = 0; // described by its channels
    layout->mNumberChannelDescriptions = 2;
    EXPECT_EQ(-50, AQOfflineMixerNew(nullptr, nullptr, 0, &mixer));
    EXPECT_EQ(-50, AQOfflineMixerNew(&out, layout, 51, &mixer));
    EXPECT_EQ(-50, AQOfflineMixerNew(&out, layout, 0, &mixer));
    EXPECT_EQ(-50, AQOfflineMixerNew(&out, nullptr, 52, &mixer));
    ASSERT_EQ(0, AQOfflineMixerNew(&out, layout, 52, &mixer));

    // The cursor: 8 bytes; a shorter value is refused.
    UInt32 size = 0;
    ASSERT_EQ(0, AQOfflineMixerGetPropertySize(mixer, 'qost', &size));
    EXPECT_EQ(8u, size);
    SInt64 t = -1;
    size = 8;
    ASSERT_EQ(0, AQOfflineMixerGetProperty(mixer, 'qost', &t, &size));
    EXPECT_EQ(0, t);
    const SInt64 set = 123456;
    ASSERT_EQ(0, AQOfflineMixerSetProperty(mixer, 'qost', &set, 8));
    size = 8;
    ASSERT_EQ(0, AQOfflineMixerGetProperty(mixer, 'qost', &t, &size));
    EXPECT_EQ(123456, t);
    EXPECT_EQ(-66683, AQOfflineMixerSetProperty(mixer, 'qost', &set, 4));
    {
        // The short request straight to the mixer's server object.
        OSStatus status = 0;
        AQOfflineMixerBase base(out, OvAudioChannelLayout(), status);
        ASSERT_EQ(0, status);
        EXPECT_EQ(-66683, base.SetProperty('qost', &set, 4));
    }
    // Other IDs are the converter's: its maximum output packet size.
    UInt32 xops = 0;
    size = 4;
    ASSERT_EQ(0, AQOfflineMixerGetProperty(mixer, 'xops', &xops, &size));
    EXPECT_EQ(8u, xops);

    // Room for less than one packet; unresolvable handles.
    Float32 room[2];
    AudioBufferList list{1, {{2, 4, room}}};
    EXPECT_EQ(-50, AQOfflineMixerRender(mixer, 1, nullptr, &list, nullptr, nullptr));
    list.mBuffers[0].mDataByteSize = 0;
    EXPECT_EQ(-50, AQOfflineMixerRender(mixer, 1, nullptr, &list, nullptr, nullptr));
    EXPECT_EQ(-50, AQOfflineMixerRender(nullptr, 1, nullptr, &list, nullptr, nullptr));
    auto* bogus = reinterpret_cast<AQOfflineMixerRef>(uintptr_t(0x7fff1234));
    EXPECT_EQ(-50, AQOfflineMixerReset(bogus, 0));
    EXPECT_EQ(-50, AQOfflineMixerGetPropertySize(bogus, 'qost', &size));
    EXPECT_EQ(-50, AQOfflineMixerConnectAudioQueue(mixer, nullptr));
    EXPECT_EQ(0, AQOfflineMixerDispose(mixer));
}

TEST(OfflineMixer, MixersMadeOnManyThreadsShareOneReceivePortAndTheirLogScopes)
{
    const AudioStreamBasicDescription out = FloatFormat(48000, 2);
    std::vector<std::thread> threads;
    std::vector<AQOfflineMixerRef> mixers(6, nullptr);
    std::vector<UInt32> ports(mixers.size(), 0);
    for (size_t i = 0; i < mixers.size(); ++i)
        threads.emplace_back([&, i] {
            EXPECT_EQ(0, AQOfflineMixerNew(&out, nullptr, 0, &mixers[i]));
            ports[i] = AQOfflineMixerReceivePort();
        });
    for (std::thread& t : threads)
        t.join();
    const UInt32 port = AQOfflineMixerReceivePort();
    EXPECT_NE(0u, port);
    for (UInt32 p : ports)
        EXPECT_EQ(port, p);
    EXPECT_NE(nullptr, OpaqueObject::ResolveOpaqueRef(&AQClientMessageQueue::sClassTag, port));
    for (AQOfflineMixerRef m : mixers)
        EXPECT_EQ(0, AQOfflineMixerDispose(m));
    // The port outlives the mixers.
    EXPECT_EQ(port, AQOfflineMixerReceivePort());
    EXPECT_NE(nullptr, OpaqueObject::ResolveOpaqueRef(&AQClientMessageQueue::sClassTag, port));
    for (auto scope : {std::make_pair(TVX_FOURCC('a', 'q', 'o', 'm'), "aqom"),
                       std::make_pair(TVX_FOURCC('a', 'q', 'c', 'l'), "AQClient")}) {
        const LogScope* s = GetLogScope(scope.first, false);
        ASSERT_NE(nullptr, s);
        ASSERT_NE(nullptr, s->mName);
        EXPECT_STREQ(scope.second, s->mName);
        EXPECT_NE(nullptr, s->mKey);
    }
}

// How much a queue on a mixer says it can supply: the client's frames per
// mixer frame count, and the 'tido' algorithm counts a client at the
// mixer's rate above 44100 Hz as played at 44100 Hz.
TEST(OfflineMixer, ThePreflightScalesByTheTidoFactor)
{
    struct Case {
        Float64 rate;
        UInt32 algorithm;
        UInt32 available;
    };
    const UInt32 block = AQOfflineMixerBase::kBlockFrames;
    const Case cases[] = {
        {48000, 0, 48000},
        {48000, TVX_FOURCC('t', 'i', 'd', 'o'), 44100 - block},
        {44100, TVX_FOURCC('t', 'i', 'd', 'o'), 44100},
        {48000, TVX_FOURCC('v', 's', 'p', 'd'), 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.algorithm);
        OSStatus status = 0;
        AQOfflineMixerBase mixer(FloatFormat(c.rate, 1), OvAudioChannelLayout(), status);
        ASSERT_EQ(0, status);
        AudioQueueObject queue(FloatFormat(c.rate, 1), 0);
        ASSERT_EQ(0, queue.ConnectToOfflineMixer(&mixer));
        // The algorithm is kept while time-pitch processing is off.
        ASSERT_EQ(0, queue.SetProperty('qtpa', &c.algorithm, 4));
        const UInt32 frames = UInt32(c.rate);
        AQBuffer* b = queue.AllocateBuffer(frames * 4, nullptr, nullptr, 0);
        std::memset(b->mAudioData, 0, frames * 4);
        b->mAudioDataByteSize = frames * 4;
        ASSERT_EQ(0, queue.EnqueueBuffer(b, 0, nullptr, 0, 0));
        ASSERT_EQ(0, queue.Start());
        UInt32 available = 0;
        bool running = false, ended = true;
        ASSERT_EQ(0, queue.PreflightOfflineRender(c.rate, 0, block, available, running, ended));
        EXPECT_TRUE(running);
        EXPECT_FALSE(ended);
        EXPECT_NEAR(double(c.available), double(available), 1.0);
        queue.Stop(true);
    }
}

TEST(OfflineMixer, APassWithoutFramesButWithCompletionsRendersAgain)
{
    const AudioStreamBasicDescription out = FloatFormat(44100, 1);
    AQOfflineMixerRef mixer = nullptr;
    ASSERT_EQ(0, AQOfflineMixerNew(&out, nullptr, 0, &mixer));
    {
        PcmQueue q(1);
        ASSERT_EQ(0, AQOfflineMixerConnectAudioQueue(mixer, q.mQueue));
        q.Enqueue(Noise(2000, 5, 1000), 1000);
        ASSERT_EQ(0, AudioQueueStart(q.mQueue, nullptr));
        // Reset hands both buffers back unplayed: the next pass has nothing
        // to mix, but its callbacks enqueue more.
        ASSERT_EQ(0, AudioQueueReset(q.mQueue));
        q.mCalls.mRefill = Noise(800, 6, 1000);
        const std::vector<SInt16> refill = q.mCalls.mRefill;
        std::vector<Float32> x(1000);
        AudioBufferList list{1, {{1, 4000, x.data()}}};
        UInt32 produced = 0;
        Boolean eos = 1;
        ASSERT_EQ(0, AQOfflineMixerRender(mixer, 1000, &produced, &list, nullptr, &eos));
        EXPECT_EQ(0, eos);
        // Both buffers came back first; the refilled one played in the
        // second pass and came back after it.
        ASSERT_EQ((std::vector<UInt32>{1, 2, 100}), q.mCalls.mBuffers);
        for (std::thread::id id : q.mCalls.mThreads)
            EXPECT_EQ(std::this_thread::get_id(), id);
        // The mix gives the 800 frames and then waits for more of the
        // running queue.
        ASSERT_EQ(800u, produced);
        for (size_t i = 0; i < 800; ++i)
            ASSERT_EQ(Float32(refill[i]) / 32768.0f, x[i]) << i;
    }
    EXPECT_EQ(0, AQOfflineMixerDispose(mixer));
}

TEST(OfflineMixer, CompletionsOfADisposedQueueAreSkipped)
{
    PcmQueue live(1);
    UInt32 liveID = 0, goneID = 0;
    AudioQueueRef gone = nullptr;
    Calls goneCalls;
    const AudioStreamBasicDescription format = Int16(44100, 1);
    ASSERT_EQ(0, AudioQueueNewOutput(&format, OutputCallback, &goneCalls, nullptr, nullptr, 0, &gone));
    ASSERT_EQ(0, AQClientSetOfflineMixerConnection(gone, true, goneID));
    ASSERT_EQ(0, AQClientSetOfflineMixerConnection(live.mQueue, true, liveID));
    ASSERT_EQ(0, AudioQueueDispose(gone, true));
    // The live queue's buffer: its ID is the first one allocated for it;
    // find it through an offline render of nothing.
    const AudioStreamBasicDescription out = FloatFormat(44100, 1);
    ASSERT_EQ(0, AudioQueueSetOfflineRenderFormat(live.mQueue, &out, nullptr));
    live.Enqueue(Noise(1000, 7, 100), 1000);
    ASSERT_EQ(0, AudioQueueStart(live.mQueue, nullptr));
    AudioQueueBufferRef target = nullptr;
    ASSERT_EQ(0, AudioQueueAllocateBuffer(live.mQueue, 4000, &target));
    AudioTimeStamp t{};
    t.mFlags = kAudioTimeStampSampleTimeValid;
    ASSERT_EQ(0, AudioQueueOfflineRender(live.mQueue, &t, target, 1000));
    ASSERT_EQ(1u, live.mCalls.mBuffers.size());
    // A list naming the disposed queue first and the live one after.
    const UInt32 list[] = {goneID, 2, 1, 2, liveID, 0, 0};
    EXPECT_EQ(2u, AQPerformPendingCallbacks(list, list + 7));
    EXPECT_TRUE(goneCalls.mBuffers.empty());
}

// ---- the pull rules with stand-in queues ----

// A queue holding frames up to its end time (a stream that ends there
// when it says so).
struct FakeQueue {
    bool mRunning = false;
    bool mEndOfStream = false;
    SInt64 mEnd = 0;
    OSStatus mStatus = 0;
};

class FakeQueues : public AQOfflineMixerQueues {
public:
    std::map<UInt32, FakeQueue> mQueues;
    std::vector<UInt32> mStarted;              // in start order
    std::vector<std::pair<SInt64, UInt32>> mPreflights; // {t, frames asked}
    std::vector<UInt32> mStopped;

    OSStatus Connect(UInt32, AQOfflineMixerBase*) override { return 0; }
    OSStatus ScheduledStart(UInt32 id, const QueueTimeStamp& start) override
    {
        EXPECT_EQ(1u, start.mFlags);
        mStarted.push_back(id);
        mQueues[id].mRunning = true;
        mQueues[id].mEnd = SInt64(1) << 40;
        return 0;
    }
    OSStatus Preflight(UInt32 id, Float64, SInt64 t, UInt32 frames, UInt32& outAvailable, bool& outRunning,
                       bool& outEndOfStream) override
    {
        mPreflights.emplace_back(t, frames);
        const FakeQueue& q = mQueues[id];
        if (q.mStatus != 0)
            return q.mStatus; // the outs left as they were
        outAvailable = UInt32(std::min<SInt64>(std::max<SInt64>(q.mEnd - t, 0), 1 << 30));
        outRunning = q.mRunning;
        outEndOfStream = q.mEndOfStream;
        return 0;
    }
    OSStatus TakeCompletions(UInt32, std::vector<UInt32>& out) override
    {
        out.clear();
        return 0;
    }
    void StopAsync(UInt32 id) override { mStopped.push_back(id); }
    void FinishPlayedOutStop(UInt32) override {}
};

struct MixerRig {
    FakeQueues mQueues;
    OSStatus mStatus = 0;
    AQOfflineMixerBase mMixer{FloatFormat(48000, 1), OvAudioChannelLayout(), mStatus, &mQueues};
    std::vector<Float32> mOut = std::vector<Float32>(40000);

    // One render of room for frames: the frames produced.
    UInt32 Render(UInt32 frames, bool* outEnd = nullptr)
    {
        AudioBufferList list{1, {{1, frames * 4, mOut.data()}}};
        UInt32 produced = 0;
        std::vector<UInt32> completions;
        bool eos = false;
        EXPECT_EQ(0, mMixer.Render(frames * 4, &list, nullptr, frames, produced, completions, eos));
        EXPECT_EQ(std::vector<UInt32>{0}, completions);
        if (outEnd != nullptr)
            *outEnd = eos;
        return produced;
    }
    std::vector<SInt64> PreflightTimes() const
    {
        std::vector<SInt64> out;
        for (const auto& p : mQueues.mPreflights)
            if (out.empty() || out.back() != p.first)
                out.push_back(p.first);
        return out;
    }
};

TEST(OfflineMixerPulls, NoQueueEndsAtOnceAndANeverStartedQueueGivesSilenceIn16384FramePulls)
{
    {
        MixerRig rig;
        ASSERT_EQ(0, rig.mStatus);
        bool end = false;
        EXPECT_EQ(0u, rig.Render(1000, &end));
        EXPECT_TRUE(end);
    }
    MixerRig rig;
    ASSERT_EQ(0, rig.mMixer.ConnectQueue(7, true));
    EXPECT_EQ(-50, rig.mMixer.ConnectQueue(7, true));
    std::fill(rig.mOut.begin(), rig.mOut.end(), 1.0f);
    bool end = true;
    EXPECT_EQ(40000u, rig.Render(40000, &end));
    EXPECT_FALSE(end);
    for (Float32 v : rig.mOut)
        ASSERT_EQ(0.0f, v);
    // Each pull of the converter took 16384 frames (what it did not use
    // waits in the render memory).
    EXPECT_EQ((std::vector<SInt64>{0, 16384, 32768}), rig.PreflightTimes());
    EXPECT_EQ(3 * 16384, rig.mMixer.CurrentSampleTime());
}

TEST(OfflineMixerPulls, ScheduledStartsLimitThePullAndRunLatestScheduledFirst)
{
    MixerRig rig;
    for (UInt32 id : {1u, 2u, 3u})
        ASSERT_EQ(0, rig.mMixer.ConnectQueue(id, true));
    const QueueTimeStamp at1000{1000, 0, 0.0, 1, 0};
    ASSERT_EQ(0, rig.mMixer.ScheduleQueueStart(1, at1000));
    ASSERT_EQ(0, rig.mMixer.ScheduleQueueStart(2, at1000));
    ASSERT_EQ(0, rig.mMixer.ScheduleQueueStart(3, QueueTimeStamp{500, 0, 0.0, 1, 0}));
    EXPECT_EQ(-50, rig.mMixer.ScheduleQueueStart(3, QueueTimeStamp{500, 7, 0.0, 3, 0}));
    EXPECT_EQ(-50, rig.mMixer.ScheduleQueueStart(3, QueueTimeStamp{500, 0, 0.0, 0, 0}));
    // The first pull stops at the first start (500), the next at 1000.
    EXPECT_EQ(500u, rig.Render(500));
    EXPECT_TRUE(rig.mQueues.mStarted.empty());
    EXPECT_EQ(500u, rig.Render(2000 - 1500));
    EXPECT_EQ((std::vector<UInt32>{3}), rig.mQueues.mStarted);
    EXPECT_EQ(1000, rig.mMixer.CurrentSampleTime());
    EXPECT_EQ(300u, rig.Render(300));
    EXPECT_EQ((std::vector<UInt32>{3, 2, 1}), rig.mQueues.mStarted);
}

TEST(OfflineMixerPulls, TheLeastAvailableLimitsThePullAndTheLatestEndEndsTheMix)
{
    MixerRig rig;
    ASSERT_EQ(0, rig.mMixer.ConnectQueue(1, true));
    ASSERT_EQ(0, rig.mMixer.ConnectQueue(2, true));
    rig.mQueues.mQueues[1] = FakeQueue{true, false, 300, 0};
    rig.mQueues.mQueues[2] = FakeQueue{true, false, 700, 0};
    // 300 frames, then the mix waits for more (the pass ends short).
    bool end = true;
    EXPECT_EQ(300u, rig.Render(1000, &end));
    EXPECT_FALSE(end);
    EXPECT_EQ(300, rig.mMixer.CurrentSampleTime());
    // Both end, at 500 and 900: the mix stops at the latest end, and the
    // pull after it finds the end.
    rig.mQueues.mQueues[1] = FakeQueue{true, true, 500, 0};
    rig.mQueues.mQueues[2] = FakeQueue{true, true, 900, 0};
    EXPECT_EQ(600u, rig.Render(1000, &end));
    EXPECT_EQ(900, rig.mMixer.CurrentSampleTime());
    EXPECT_TRUE(end);
    EXPECT_EQ(0u, rig.Render(1000, &end));
    EXPECT_TRUE(end);

    // Reset: the queues are stopped, the end cleared, the cursor placed.
    ASSERT_EQ(0, rig.mMixer.Reset(5000));
    EXPECT_EQ((std::vector<UInt32>{1, 2}), rig.mQueues.mStopped);
    rig.mQueues.mQueues[1] = FakeQueue{};
    rig.mQueues.mQueues[2] = FakeQueue{};
    rig.mQueues.mPreflights.clear();
    EXPECT_EQ(100u, rig.Render(100, &end));
    EXPECT_FALSE(end);
    ASSERT_FALSE(rig.mQueues.mPreflights.empty());
    EXPECT_EQ(5000, rig.mQueues.mPreflights.front().first);
}

TEST(OfflineMixerPulls, AQueueThatIsGoneCountsAsEndedWithNothingAvailable)
{
    MixerRig rig;
    ASSERT_EQ(0, rig.mMixer.ConnectQueue(1, true));
    ASSERT_EQ(0, rig.mMixer.ConnectQueue(2, true));
    rig.mQueues.mQueues[1] = FakeQueue{true, false, 400, 0};
    EXPECT_EQ(400u, rig.Render(400));
    // Queue 2 (never started) is gone: its preflight answers -66671 and
    // writes nothing. The mix ends with queue 1's stream.
    rig.mQueues.mQueues[2].mStatus = kAudioQueueErr_QueueInvalidated;
    rig.mQueues.mQueues[1] = FakeQueue{true, true, 500, 0};
    bool end = false;
    EXPECT_EQ(100u, rig.Render(1000, &end));
    EXPECT_TRUE(end);
    EXPECT_EQ(0u, rig.Render(1000, &end));
    EXPECT_TRUE(end);
    // Another failure of a preflight is the render's.
    MixerRig other;
    ASSERT_EQ(0, other.mMixer.ConnectQueue(1, true));
    other.mQueues.mQueues[1].mStatus = -1234;
    AudioBufferList list{1, {{1, 400, other.mOut.data()}}};
    UInt32 produced = 0;
    std::vector<UInt32> completions;
    bool eos = false;
    EXPECT_EQ(-1234, other.mMixer.Render(400, &list, nullptr, 100, produced, completions, eos));
}

// A request that found the mixer through a queue holds it: the server
// table's release (the mixer's dispose) leaves it alive for the request,
// the last hold deletes it, and a mixer already being deleted gives no
// hold (its destructor lets the queue go instead).
TEST(OfflineMixerPulls, AHeldMixerOutlivesItsDisposeAndGoesWithTheLastHold)
{
    struct RecordingQueues : FakeQueues {
        std::vector<std::pair<UInt32, bool>> mConnects;
        AQOfflineMixerBase* mProbe = nullptr;
        int mHoldsRefused = 0;
        OSStatus Connect(UInt32 id, AQOfflineMixerBase* mixer) override
        {
            mConnects.emplace_back(id, mixer != nullptr);
            if (mixer == nullptr && mProbe != nullptr) {
                const AQOfflineMixerHold hold(mProbe);
                mHoldsRefused += hold.Get() == nullptr ? 1 : 0;
            }
            return 0;
        }
    } queues;
    OSStatus status = 0;
    auto* mixer = new AQOfflineMixerBase(FloatFormat(48000, 1), OvAudioChannelLayout(), status, &queues);
    ASSERT_EQ(0, status);
    ASSERT_EQ(0, mixer->ConnectQueue(7, true));
    ASSERT_EQ(0, mixer->ConnectQueue(8, true));
    EXPECT_EQ(nullptr, AQOfflineMixerHold(nullptr).Get());
    {
        const AQOfflineMixerHold hold(mixer);
        ASSERT_EQ(mixer, hold.Get());
        mixer->Release(); // the dispose's
        {
            const AQOfflineMixerHold second(mixer);
            EXPECT_EQ(mixer, second.Get());
        }
        // Still whole: the request takes its queue off the mixer's list.
        EXPECT_EQ(0, hold.Get()->ConnectQueue(7, false));
        EXPECT_EQ(3u, queues.mConnects.size());
        queues.mProbe = mixer;
    }
    // The last hold deleted the mixer, which let queue 8 go; a hold tried
    // meanwhile was refused.
    const std::vector<std::pair<UInt32, bool>> expected{{7, true}, {8, true}, {7, false}, {8, false}};
    EXPECT_EQ(expected, queues.mConnects);
    EXPECT_EQ(1, queues.mHoldsRefused);
}

} // namespace
