// Recording queues through the exported functions on a simulated capture
// endpoint: the recorded bytes against independent encoders (sox for float
// to 16-bit, Python's audioop for G.711), buffer completion and times, the
// start host time, overruns and Reset; and the input ring's fetches.
#include "AudioQueue/AQInputQueue.h"
#include "AudioQueue/AQProcessingTap.h"
#include "AudioQueue/AQServer.h"
#include "InputTestDevice.h"
#include "ToolSupport.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

using inputtest::CaptureIO;
using namespace tvxtools;

namespace {

AudioStreamBasicDescription ClientFormat(Float64 rate, UInt32 channels, UInt32 formatID)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = formatID;
    f.mChannelsPerFrame = channels;
    f.mFramesPerPacket = 1;
    if (formatID == kAudioFormatLinearPCM) {
        f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
        f.mBitsPerChannel = 16;
        f.mBytesPerFrame = f.mBytesPerPacket = 2 * channels;
    } else {
        f.mBitsPerChannel = 8;
        f.mBytesPerFrame = f.mBytesPerPacket = channels;
    }
    return f;
}

struct Filled {
    UInt32 mBufferIndex;
    std::vector<UInt8> mBytes;
    AudioTimeStamp mTime;
};

// An input queue on a fresh capture endpoint, its buffers and what came
// back to its callback.
class Recorder {
public:
    Recorder(const std::vector<uint8_t>& wave, const AudioStreamBasicDescription& client, UInt32 bufferBytes,
             UInt32 bufferCount, bool reenqueue = true)
        : mClientRate(client.mSampleRate), mReenqueue(reenqueue)
    {
        inputtest::CurrentCapture() = SimAddCaptureEndpoint(u"tvx-capture", wave);
        mCapture = inputtest::CurrentCapture();
        AQMEIOManager::SetIOUnitFactoryForTesting(inputtest::MakeCaptureIO);
        mStatus = AudioQueueNewInput(&client, Callback, this, nullptr, nullptr, 0, &mQueue);
        if (mStatus != 0)
            return;
        for (UInt32 i = 0; i < bufferCount; ++i) {
            AudioQueueBufferRef b = nullptr;
            mStatus = AudioQueueAllocateBuffer(mQueue, bufferBytes, &b);
            if (mStatus != 0)
                return;
            mBuffers.push_back(b);
        }
    }
    ~Recorder()
    {
        if (mQueue != nullptr)
            AudioQueueDispose(mQueue, true);
        AQMEIOManager::SetIOUnitFactoryForTesting(nullptr);
        inputtest::CurrentIO().store(nullptr);
        SimRemoveCaptureEndpoints();
    }

    OSStatus EnqueueAll()
    {
        for (AudioQueueBufferRef b : mBuffers) {
            const OSStatus s = AudioQueueEnqueueBuffer(mQueue, b, 0, nullptr);
            if (s != 0)
                return s;
        }
        return 0;
    }
    OSStatus Start(const AudioTimeStamp* at = nullptr) { return AudioQueueStart(mQueue, at); }
    CaptureIO* IO() const { return inputtest::CurrentIO().load(); }
    void Write(const void* bytes, size_t size) { SimWriteCaptureInput(mCapture, bytes, size); }

    // Waits (up to 3 s) until count buffers have come back.
    std::vector<Filled> WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mCondition.wait_for(lock, std::chrono::seconds(3), [&] { return mFilled.size() >= count; });
        return mFilled;
    }

    Float64 mClientRate;
    AudioQueueRef mQueue = nullptr;
    OSStatus mStatus = 0;
    std::vector<AudioQueueBufferRef> mBuffers;
    size_t mCapture = 0;

private:
    static void Callback(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer, const AudioTimeStamp* start,
                         UInt32, const AudioStreamPacketDescription*)
    {
        auto* self = static_cast<Recorder*>(user);
        Filled f;
        f.mBufferIndex = UInt32(std::find(self->mBuffers.begin(), self->mBuffers.end(), buffer) -
                                self->mBuffers.begin());
        const auto* data = static_cast<const UInt8*>(buffer->mAudioData);
        f.mBytes.assign(data, data + buffer->mAudioDataByteSize);
        f.mTime = *start;
        {
            std::lock_guard<std::mutex> lock(self->mMutex);
            self->mFilled.push_back(f);
        }
        self->mCondition.notify_all();
        if (self->mReenqueue)
            AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
    }

    bool mReenqueue;
    std::mutex mMutex;
    std::condition_variable mCondition;
    std::vector<Filled> mFilled;
};

std::vector<UInt8> Joined(const std::vector<Filled>& filled)
{
    std::vector<UInt8> out;
    for (const Filled& f : filled)
        out.insert(out.end(), f.mBytes.begin(), f.mBytes.end());
    return out;
}

std::vector<int16_t> Ramp16(size_t samples)
{
    std::vector<int16_t> x(samples);
    for (size_t i = 0; i < samples; ++i)
        x[i] = int16_t(std::lround(20000.0 * std::sin(0.013 * double(i)) + 7.0 * double(i % 97)));
    return x;
}

// Float samples none of which lies half-way between two 16-bit steps, where
// the rounding rules of converters may differ.
std::vector<float> Tone(size_t samples)
{
    std::vector<float> x(samples);
    for (size_t i = 0; i < samples; ++i) {
        float v = float(0.7 * std::sin(0.0123 * double(i)) + 0.2 * std::sin(0.31 * double(i)));
        const double scaled = double(v) * 32768.0;
        if (scaled - std::floor(scaled) == 0.5)
            v = std::nextafter(v, 0.0f);
        x[i] = v;
    }
    return x;
}

// An independent tool's conversion of raw bytes: sox for float to 16-bit
// (no dither) and Python's audioop for G.711.
std::vector<UInt8> Reference(const std::string& kind, const void* bytes, size_t size)
{
    // Names of this process's own: the suite runs tests of this file in
    // parallel processes.
    const std::string stem = ::testing::TempDir() + "tvx_input_ref_" + std::to_string(getpid());
    const std::string in = stem + ".raw";
    const std::string out = stem + ".out";
    {
        std::ofstream f(in, std::ios::binary);
        f.write(static_cast<const char*>(bytes), std::streamsize(size));
    }
    std::string command;
    if (kind == "f32-s16")
        command = "sox -D -t raw -e floating-point -b 32 -r 48000 -c 1 " + in + " -t raw -e signed -b 16 " + out;
    else
        // The library's G.711 encoders give a negative input the code of its
        // exact magnitude with the sign bit flipped (audioop's own negative
        // rule is one step apart), and µ-law never writes the zero byte.
        command = "python3 -W ignore -c \"import audioop,array,sys; a=array.array('h'); "
                  "a.frombytes(open(sys.argv[1],'rb').read()); "
                  "c=[audioop.lin2" + kind + "(array.array('h',[min(abs(x),32767)]).tobytes(),2)[0]^(0x80 if x<0 else 0) "
                  "for x in a]; c=[2 if (v==0 and '" + kind + "'=='ulaw') else v for v in c]; "
                  "open(sys.argv[2],'wb').write(bytes(c))\" " + in + " " + out;
    std::vector<UInt8> result;
    if (RunTool(command))
        result = ReadFile(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return result;
}

} // namespace

// What the captured frames become in each client format, against the
// independent encoders; the buffers' times are continuous queue times.
TEST(InputQueue, RecordsCaptureIntoClientFormats)
{
    struct Case {
        const char* mName;
        bool mFloatCapture;
        UInt32 mFormatID;
        const char* mReference; // null: the captured bytes themselves
    };
    const Case cases[] = {
        {"int16 into int16", false, kAudioFormatLinearPCM, nullptr},
        {"float into int16", true, kAudioFormatLinearPCM, "f32-s16"},
        {"int16 into µ-law", false, kAudioFormatULaw, "ulaw"},
        {"int16 into A-law", false, kAudioFormatALaw, "alaw"},
    };
    TVX_SKIP_UNLESS_TOOLS("sox", "python3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        const size_t frames = 4096 * 6;
        const std::vector<int16_t> pcm = Ramp16(frames);
        const std::vector<float> tone = Tone(frames);
        const void* captured = c.mFloatCapture ? static_cast<const void*>(tone.data()) : pcm.data();
        const size_t capturedBytes = c.mFloatCapture ? frames * 4 : frames * 2;
        const AudioStreamBasicDescription client = ClientFormat(48000, 1, c.mFormatID);
        const UInt32 bufferFrames = 2048;
        Recorder r(c.mFloatCapture ? inputtest::FloatWave(48000, 1) : inputtest::Int16Wave(48000, 1), client,
                   bufferFrames * client.mBytesPerFrame, 3);
        ASSERT_EQ(r.mStatus, 0);
        ASSERT_EQ(r.EnqueueAll(), 0);
        ASSERT_EQ(r.Start(), 0);
        ASSERT_NE(r.IO(), nullptr);
        r.Write(captured, capturedBytes);
        // A block of silence after the capture lets the encoder finish
        // the last buffer.
        for (size_t i = 0; i < frames / 512 + 8; ++i)
            r.IO()->Cycle(512);
        std::vector<Filled> filled = r.WaitFor(frames / bufferFrames);
        ASSERT_GE(filled.size(), frames / bufferFrames);
        filled.resize(frames / bufferFrames);
        std::vector<UInt8> expected = c.mReference == nullptr
                                          ? std::vector<UInt8>(static_cast<const UInt8*>(captured),
                                                               static_cast<const UInt8*>(captured) + capturedBytes)
                                          : Reference(c.mReference, captured, capturedBytes);
        ASSERT_EQ(expected.size(), frames * client.mBytesPerFrame);
        const std::vector<UInt8> got = Joined(filled);
        ASSERT_EQ(got.size(), expected.size());
        size_t mismatches = 0, first = got.size();
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != expected[i] && mismatches++ == 0)
                first = i;
        EXPECT_EQ(mismatches, 0u) << "first at byte " << first << ": " << int(got[first]) << " vs "
                                  << int(expected[first]) << " float "
                                  << (c.mFloatCapture ? double(tone[first / 2]) * 32768.0 : 0.0);
        Float64 next = 0.0;
        for (const Filled& f : filled) {
            EXPECT_TRUE(f.mTime.mFlags & kAudioTimeStampSampleTimeValid);
            EXPECT_EQ(f.mTime.mSampleTime, next);
            next += Float64(f.mBytes.size() / client.mBytesPerFrame);
        }
    }
}

TEST(InputQueue, BufferCompletesAtThreeQuartersOfItsPackets)
{
    const std::pair<UInt32, UInt32> table[] = {{0, 1}, {1, 1}, {4, 3}, {10, 7}, {4096, 3072}};
    for (const auto& row : table)
        EXPECT_EQ(AudioQueueObject::InputCompletionPackets(row.first), row.second) << row.first;
}

// Fetches hand out pointers into the ring: whole blocks while recording, the
// remainder when flushing, a read that would wrap stops at the end of the
// storage, and an interleaved buffer carries the format's channels.
TEST(InputRing, FetchesBlocksRemaindersAndWraps)
{
    const AudioStreamBasicDescription f = ClientFormat(48000, 2, kAudioFormatLinearPCM);
    std::vector<int16_t> frames(2 * 6000);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = int16_t(i * 7);
    auto listOf = [&](UInt32 n, size_t offset) {
        AudioBufferList l;
        l.mNumberBuffers = 1;
        l.mBuffers[0] = AudioBuffer{2, n * 4, frames.data() + 2 * offset};
        return l;
    };
    {
        AudioQueueObject::InputRingBuffer ring(f);
        AudioBufferList in = listOf(5000, 0);
        ring.StoreInput(&in, 5000, 0);
        AudioBufferList out{};
        out.mNumberBuffers = 1;
        SInt64 t = -1;
        bool overrun = true;
        EXPECT_EQ(ring.FetchPtrs(false, 4096, &out, t, overrun), 4096u);
        EXPECT_FALSE(overrun);
        EXPECT_EQ(t, 0);
        EXPECT_EQ(out.mBuffers[0].mNumberChannels, 2u);
        EXPECT_EQ(out.mBuffers[0].mDataByteSize, 4096u * 4);
        EXPECT_EQ(out.mBuffers[0].mData, static_cast<void*>(ring.ChannelData(0)));
        EXPECT_EQ(ring.FetchPtrs(false, 4096, &out, t, overrun), 0u);
        EXPECT_EQ(ring.FetchPtrs(true, 4096, &out, t, overrun), 904u);
        EXPECT_EQ(t, 4096);
        EXPECT_EQ(std::memcmp(out.mBuffers[0].mData, frames.data() + 2 * 4096, 904 * 4), 0);
        EXPECT_EQ(ring.FetchPtrs(true, 4096, &out, t, overrun), 0u);
    }
    {
        AudioQueueObject::InputRingBuffer ring(f);
        AudioBufferList in = listOf(4000, 0);
        ring.StoreInput(&in, 4000, 30000);
        AudioBufferList out{};
        out.mNumberBuffers = 1;
        SInt64 t = 0;
        bool overrun = false;
        EXPECT_EQ(ring.FetchPtrs(false, 4096, &out, t, overrun), 0u) << "a whole block is needed";
        ASSERT_EQ(ring.FetchPtrs(true, 4096, &out, t, overrun), 2768u);
        EXPECT_EQ(out.mBuffers[0].mData, static_cast<void*>(ring.ChannelData(0) + 30000 * 4));
        EXPECT_EQ(std::memcmp(out.mBuffers[0].mData, frames.data(), 2768 * 4), 0);
        ASSERT_EQ(ring.FetchPtrs(true, 4096, &out, t, overrun), 1232u);
        EXPECT_EQ(t, 32768);
        EXPECT_EQ(out.mBuffers[0].mData, static_cast<void*>(ring.ChannelData(0)));
        EXPECT_EQ(std::memcmp(out.mBuffers[0].mData, frames.data() + 2 * 2768, 1232 * 4), 0);
    }
    {
        // The writer laps the reader: silence, 1024 frames at most per
        // fetch, until the read position reaches the ring's start.
        AudioQueueObject::InputRingBuffer ring(f);
        AudioBufferList in = listOf(4096, 0);
        ring.StoreInput(&in, 4096, 0);
        AudioBufferList out{};
        out.mNumberBuffers = 1;
        SInt64 t = 0;
        bool overrun = false;
        ASSERT_EQ(ring.FetchPtrs(false, 4096, &out, t, overrun), 4096u);
        for (SInt64 at = 4096; at < 4096 + 40000; at += 4000) {
            AudioBufferList more = listOf(4000, 0);
            ring.StoreInput(&more, 4000, at);
        }
        ASSERT_EQ(ring.FetchPtrs(false, 4096, &out, t, overrun), 1024u);
        EXPECT_TRUE(overrun);
        EXPECT_EQ(t, 4096);
        EXPECT_EQ(out.mBuffers[0].mNumberChannels, 2u);
        const auto* silence = static_cast<const UInt8*>(out.mBuffers[0].mData);
        EXPECT_TRUE(std::all_of(silence, silence + 1024 * 4, [](UInt8 b) { return b == 0; }));
        EXPECT_EQ(ring.ReadPosition(), 5120);
    }
}

// A cycle wholly before the start host time stores nothing; one straddling
// it stores the frames from it on, and queue time 0 falls on the first of
// them.
TEST(InputQueue, StartHostTimeDropsEarlierFrames)
{
    const UInt64 origin = HostTimeBase::GetTheCurrentTime();
    inputtest::NextHostOrigin() = origin;
    const AudioStreamBasicDescription client = ClientFormat(48000, 1, kAudioFormatLinearPCM);
    Recorder r(inputtest::Int16Wave(48000, 1), client, 4096 * 2, 2);
    ASSERT_EQ(r.mStatus, 0);
    ASSERT_EQ(r.EnqueueAll(), 0);
    AudioTimeStamp start{};
    start.mHostTime = origin + UInt64(700.0 * HostTimeBase::GetFrequency() / 48000.0);
    start.mFlags = kAudioTimeStampHostTimeValid;
    ASSERT_EQ(r.Start(&start), 0);
    inputtest::NextHostOrigin() = 0;
    std::vector<int16_t> ramp(16384);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = int16_t(i);
    r.Write(ramp.data(), ramp.size() * 2);
    for (int i = 0; i < 32; ++i)
        r.IO()->Cycle(512);
    const std::vector<Filled> filled = r.WaitFor(2);
    ASSERT_GE(filled.size(), 2u);
    std::vector<int16_t> got(filled[0].mBytes.size() / 2);
    std::memcpy(got.data(), filled[0].mBytes.data(), got.size() * 2);
    // Frame 700 (or 699, as the host-time arithmetic rounds) comes first.
    EXPECT_GE(got[0], 699);
    EXPECT_LE(got[0], 700);
    for (size_t i = 1; i < got.size(); ++i)
        ASSERT_EQ(got[i], int16_t(got[0] + i)) << i;
    EXPECT_EQ(filled[0].mTime.mSampleTime, 0.0);
    EXPECT_EQ(filled[1].mTime.mSampleTime, 4096.0);
}

// The writer laps the encoder while no buffer waits: the next buffer gets
// silence and the queue reports -66668 through 'qcve'.
TEST(InputQueue, OverrunFeedsSilenceAndReportsTheError)
{
    const AudioStreamBasicDescription client = ClientFormat(48000, 1, kAudioFormatLinearPCM);
    Recorder r(inputtest::Int16Wave(48000, 1), client, 4096 * 2, 1, false);
    ASSERT_EQ(r.mStatus, 0);
    ASSERT_EQ(r.EnqueueAll(), 0);
    ASSERT_EQ(r.Start(), 0);
    const std::vector<int16_t> loud(4096 * 12, 1000);
    r.Write(loud.data(), loud.size() * 2);
    for (int i = 0; i < 8; ++i)
        r.IO()->Cycle(512);
    ASSERT_EQ(r.WaitFor(1).size(), 1u);
    for (int i = 0; i < 80; ++i)
        r.IO()->Cycle(512);
    ASSERT_EQ(AudioQueueEnqueueBuffer(r.mQueue, r.mBuffers[0], 0, nullptr), 0);
    const std::vector<Filled> filled = r.WaitFor(2);
    ASSERT_EQ(filled.size(), 2u);
    ASSERT_EQ(filled[1].mBytes.size(), 4096u * 2);
    EXPECT_TRUE(std::all_of(filled[1].mBytes.begin(), filled[1].mBytes.end(), [](UInt8 b) { return b == 0; }));
    OSStatus error = 0;
    UInt32 size = sizeof(error);
    ASSERT_EQ(AudioQueueGetProperty(r.mQueue, kAudioQueueProperty_ConverterError, &error, &size), 0);
    EXPECT_EQ(error, kAudioQueueErr_RecordUnderrun);
}

// Reset flushes what waits into the head buffers with partial completion (a
// fill that produces nothing completes the head buffer, empty) and returns
// the rest with a zero time.
TEST(InputQueue, ResetFlushesWithPartialCompletion)
{
    const AudioStreamBasicDescription client = ClientFormat(48000, 1, kAudioFormatLinearPCM);
    Recorder r(inputtest::Int16Wave(48000, 1), client, 4096 * 2, 4, false);
    ASSERT_EQ(r.mStatus, 0);
    ASSERT_EQ(r.EnqueueAll(), 0);
    EXPECT_EQ(AudioQueueEnqueueBuffer(r.mQueue, r.mBuffers[0], 0, nullptr), kAudioQueueErr_BufferEnqueuedTwice);
    ASSERT_EQ(r.Start(), 0);
    std::vector<int16_t> ramp(5000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = int16_t(i + 1);
    r.Write(ramp.data(), ramp.size() * 2);
    for (int i = 0; i < 10; ++i)
        r.IO()->Cycle(500);
    ASSERT_EQ(r.WaitFor(1).size(), 1u);
    ASSERT_EQ(AudioQueueReset(r.mQueue), 0);
    const std::vector<Filled> filled = r.WaitFor(4);
    ASSERT_EQ(filled.size(), 4u);
    EXPECT_EQ(filled[0].mBytes.size(), 4096u * 2);
    ASSERT_EQ(filled[1].mBytes.size(), 904u * 2);
    EXPECT_EQ(std::memcmp(filled[1].mBytes.data(), ramp.data() + 4096, 904 * 2), 0);
    EXPECT_EQ(filled[1].mTime.mSampleTime, 4096.0);
    EXPECT_TRUE(filled[2].mBytes.empty());
    EXPECT_EQ(filled[2].mTime.mSampleTime, 5000.0);
    EXPECT_TRUE(filled[2].mTime.mFlags & kAudioTimeStampSampleTimeValid);
    EXPECT_TRUE(filled[3].mBytes.empty());
    EXPECT_EQ(filled[3].mTime.mFlags, 0u);
    EXPECT_EQ(filled[3].mTime.mSampleTime, 0.0);
}

// ---- input taps ----

namespace {

// An input tap that fetches its chunk, negates it and may hold the task
// queue until released.
struct InputTap {
    std::mutex mMutex;
    std::condition_variable mCondition;
    std::vector<UInt32> mFrames;
    std::vector<OSStatus> mStatuses;
    std::atomic<int> mCalls{0};
    std::atomic<bool> mHold{false};
    std::atomic<bool> mHeld{false};
    std::atomic<int> mSleepMs{0};
    // When set, the callback writes this sample time into its stamp.
    std::atomic<bool> mWriteTime{false};
    std::atomic<Float64> mWrittenTime{0.0};

    static void Callback(void* user, AudioQueueProcessingTapRef tap, UInt32 frames, AudioTimeStamp* time,
                         UInt32*, UInt32* outFrames, AudioBufferList* data)
    {
        auto* self = static_cast<InputTap*>(user);
        Float64 t = 0;
        UInt32 n = 0;
        const OSStatus before = AudioQueueProcessingTapGetQueueTime(tap, &t, &n);
        UInt32 flags = 0;
        const OSStatus source = AudioQueueProcessingTapGetSourceAudio(tap, frames, time, &flags, outFrames, data);
        if (source == 0)
            for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
                auto* x = static_cast<int16_t*>(data->mBuffers[b].mData);
                for (UInt32 i = 0; i < data->mBuffers[b].mDataByteSize / 2; ++i)
                    x[i] = int16_t(-x[i]);
            }
        if (self->mWriteTime.load())
            time->mSampleTime = self->mWrittenTime.load();
        {
            std::lock_guard<std::mutex> lock(self->mMutex);
            self->mFrames.push_back(frames);
            self->mStatuses.push_back(before);
        }
        self->mCalls.fetch_add(1);
        if (self->mSleepMs.load() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(self->mSleepMs.load()));
        std::unique_lock<std::mutex> lock(self->mMutex);
        self->mHeld.store(self->mHold.load());
        self->mCondition.notify_all();
        self->mCondition.wait_for(lock, std::chrono::seconds(3), [&] { return !self->mHold.load(); });
        self->mHeld.store(false);
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mHold.store(false);
        mCondition.notify_all();
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, std::chrono::seconds(3), [&] { return mHeld.load(); });
    }
};

AudioQueueObject* ServerQueue(AudioQueueRef queue)
{
    UInt32 id = 0;
    return AQClientServerQueueID(queue, id) == 0 ? AQServer::QueueForTesting(id) : nullptr;
}

// A tap on the recorder's queue with the given flags; its maximum frames.
UInt32 AddTap(Recorder& r, InputTap& log, UInt32 flags, AudioQueueProcessingTapRef& tap)
{
    UInt32 maximum = 0;
    AudioStreamBasicDescription format{};
    tap = nullptr;
    const OSStatus status = AudioQueueProcessingTapNew(r.mQueue, InputTap::Callback, &log, flags, &maximum, &format, &tap);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(format.mSampleRate, r.mClientRate);
    return maximum;
}

} // namespace

TEST(InputTap, ChunkFramesCoverFortyFiveMilliseconds)
{
    EXPECT_EQ(AQInputChunker::ChunkFramesFor(44100), 2048u);
    EXPECT_EQ(AQInputChunker::ChunkFramesFor(48000), 4096u);
    EXPECT_EQ(AQInputChunker::ChunkFramesFor(8000), 512u);
}

// Records a ramp of 8 chunks of 2048 frames (44.1 kHz mono) through an
// input tap of `tapLog`, paced as a device would be: each chunk's work ends
// before the one after next needs its memory. Returns what was filled once
// `wanted` buffers have been (or the wait gave up); the tap is disposed.
std::vector<Filled> RecordThroughTap(InputTap& tapLog, const std::vector<int16_t>& ramp, size_t wanted)
{
    const AudioStreamBasicDescription client = ClientFormat(44100, 1, kAudioFormatLinearPCM);
    Recorder r(inputtest::Int16Wave(44100, 1), client, 2048 * 2, 3);
    EXPECT_EQ(r.mStatus, 0);
    AudioQueueProcessingTapRef tap = nullptr;
    EXPECT_EQ(AddTap(r, tapLog, 1, tap), 2048u);
    AudioQueueObject* queue = ServerQueue(r.mQueue);
    if (r.mStatus != 0 || tap == nullptr || queue == nullptr) {
        ADD_FAILURE() << "no recording queue with a tap";
        return {};
    }
    EXPECT_EQ(r.EnqueueAll(), 0);
    EXPECT_EQ(r.Start(), 0);
    r.Write(ramp.data(), ramp.size() * 2);
    for (int i = 0; i < 10 * 4; ++i) {
        r.IO()->Cycle(512);
        if (i % 4 == 3)
            queue->InputChunker()->Drain();
    }
    std::vector<Filled> filled = r.WaitFor(wanted);
    EXPECT_EQ(0, AudioQueueProcessingTapDispose(tap));
    return filled;
}

// The first six buffers are the ramp as the tap negated it, each at its
// own time.
void ExpectNegatedRamp(const std::vector<Filled>& filled, const std::vector<int16_t>& ramp)
{
    ASSERT_GE(filled.size(), 6u);
    for (size_t k = 0; k < 6; ++k) {
        ASSERT_EQ(filled[k].mBytes.size(), 4096u);
        EXPECT_EQ(filled[k].mTime.mSampleTime, Float64(k * 2048));
        const auto* got = reinterpret_cast<const int16_t*>(filled[k].mBytes.data());
        for (size_t i = 0; i < 2048; ++i)
            ASSERT_EQ(got[i], int16_t(-ramp[k * 2048 + i])) << k << " " << i;
    }
}

// What the tap returns is what gets recorded; the tap sees chunks of 2048
// frames at 44.1 kHz and, as an input tap, the per-call status -66667.
TEST(InputTap, RecordsWhatTheTapReturns)
{
    InputTap tapLog;
    const std::vector<int16_t> ramp = Ramp16(2048 * 8);
    ExpectNegatedRamp(RecordThroughTap(tapLog, ramp, 6), ramp);
    std::lock_guard<std::mutex> lock(tapLog.mMutex);
    ASSERT_FALSE(tapLog.mFrames.empty());
    for (size_t i = 0; i < tapLog.mFrames.size(); ++i) {
        EXPECT_EQ(tapLog.mFrames[i], 2048u);
        EXPECT_EQ(tapLog.mStatuses[i], kAudioQueueErr_InvalidTapType);
    }
}

// A tap callback that writes a sample time into its stamp that is not
// finite: the chunk keeps its own time and what the tap returns is what
// gets recorded. One past any frame count is taken, held within +-2^62:
// whatever is recorded then has finite times.
TEST(InputTap, OddSampleTimesWrittenByTheCallback)
{
    const Float64 inf = std::numeric_limits<Float64>::infinity();
    const struct {
        Float64 mWritten;
        bool mRecorded;
    } cases[] = {{std::numeric_limits<Float64>::quiet_NaN(), true}, {inf, true}, {-inf, true},
                 {1e300, false}, {-1e300, false}};
    const std::vector<int16_t> ramp = Ramp16(2048 * 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mWritten);
        InputTap tapLog;
        tapLog.mWriteTime.store(true);
        tapLog.mWrittenTime.store(c.mWritten);
        const std::vector<Filled> filled = RecordThroughTap(tapLog, ramp, c.mRecorded ? 6 : 0);
        for (const Filled& f : filled)
            EXPECT_TRUE(std::isfinite(f.mTime.mSampleTime));
        if (c.mRecorded)
            ExpectNegatedRamp(filled, ramp);
    }
}

// A chunk posted before a reset is not delivered; input that finds the chunk
// to refill still at work is dropped and counted, not written over it.
TEST(InputTap, ResetDiscardsPostedChunksAndBusyChunksAreNotRefilled)
{
    const AudioStreamBasicDescription client = ClientFormat(8000, 1, kAudioFormatLinearPCM);
    Recorder r(inputtest::Int16Wave(8000, 1), client, 512 * 2, 2, false);
    ASSERT_EQ(r.mStatus, 0);
    InputTap tapLog;
    AudioQueueProcessingTapRef tap = nullptr;
    ASSERT_EQ(AddTap(r, tapLog, 1, tap), 512u);
    AudioQueueObject* queue = ServerQueue(r.mQueue);
    ASSERT_NE(queue, nullptr);
    ASSERT_EQ(r.EnqueueAll(), 0);
    ASSERT_EQ(r.Start(), 0);
    const std::vector<int16_t> ramp = Ramp16(512 * 8);
    r.Write(ramp.data(), ramp.size() * 2);
    tapLog.mHold.store(true);
    r.IO()->Cycle(512); // chunk 0: its callback holds the task queue
    ASSERT_TRUE(tapLog.WaitHeld());
    r.IO()->Cycle(512); // chunk 1: posted behind it
    r.IO()->Cycle(512); // chunk 0 again, still at work: dropped
    EXPECT_EQ(queue->InputChunker()->Overruns(), 1u);
    // The reset returns the buffers and voids chunk 1's posted work.
    ASSERT_EQ(0, AudioQueueReset(r.mQueue));
    tapLog.Release();
    queue->InputChunker()->Drain();
    EXPECT_EQ(tapLog.mCalls.load(), 1);
    EXPECT_EQ(r.WaitFor(2).size(), 2u);
    // Recording goes on after the reset.
    ASSERT_EQ(r.EnqueueAll(), 0);
    r.IO()->Cycle(512);
    queue->InputChunker()->Drain();
    EXPECT_EQ(tapLog.mCalls.load(), 2);
    EXPECT_EQ(0, AudioQueueProcessingTapDispose(tap));
}

// Disposing of a tap with chunks posted and one at work: the work is
// cancelled and drained before the chunks go (run under ASan), and no
// callback comes afterwards.
TEST(InputTap, DisposeWithChunksInFlight)
{
    const AudioStreamBasicDescription client = ClientFormat(8000, 1, kAudioFormatLinearPCM);
    Recorder r(inputtest::Int16Wave(8000, 1), client, 512 * 2, 2);
    ASSERT_EQ(r.mStatus, 0);
    InputTap tapLog;
    tapLog.mSleepMs.store(5);
    AudioQueueProcessingTapRef tap = nullptr;
    ASSERT_EQ(AddTap(r, tapLog, 1, tap), 512u);
    ASSERT_EQ(r.EnqueueAll(), 0);
    ASSERT_EQ(r.Start(), 0);
    const std::vector<int16_t> ramp = Ramp16(512 * 40);
    r.Write(ramp.data(), ramp.size() * 2);
    r.IO()->StartFreeRun(256, std::chrono::microseconds(200));
    while (tapLog.mCalls.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(0, AudioQueueProcessingTapDispose(tap));
    const int calls = tapLog.mCalls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(tapLog.mCalls.load(), calls);
    r.IO()->StopFreeRun();
}

// Recording with an input tap while the capture clock runs free on its own
// thread, and taps are made and disposed meanwhile (for ThreadSanitizer).
TEST(InputThreads, FreeRunningCaptureWhileTapsComeAndGo)
{
    const AudioStreamBasicDescription client = ClientFormat(8000, 1, kAudioFormatLinearPCM);
    Recorder r(inputtest::Int16Wave(8000, 1), client, 256 * 2, 4);
    ASSERT_EQ(r.mStatus, 0);
    ASSERT_EQ(r.EnqueueAll(), 0);
    ASSERT_EQ(r.Start(), 0);
    const std::vector<int16_t> ramp = Ramp16(8000 * 10);
    r.Write(ramp.data(), ramp.size() * 2);
    r.IO()->StartFreeRun(128, std::chrono::microseconds(300));
    InputTap tapLog;
    for (int round = 0; round < 6; ++round) {
        ASSERT_EQ(0, AudioQueueStop(r.mQueue, true));
        AudioQueueProcessingTapRef tap = nullptr;
        ASSERT_EQ(AddTap(r, tapLog, round % 2 ? 5 : 1, tap), 512u);
        // The buffers go round through the callback, which enqueues each
        // again as it returns: the test thread never touches one the queue
        // holds.
        ASSERT_EQ(0, AudioQueueStart(r.mQueue, nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        ASSERT_EQ(0, AudioQueueProcessingTapDispose(tap));
        ASSERT_EQ(0, AudioQueueStart(r.mQueue, nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.IO()->StopFreeRun();
    EXPECT_GT(tapLog.mCalls.load(), 0);
    EXPECT_FALSE(r.WaitFor(1).empty());
}

// Destroying the chunker with chunks posted behind other work: the posted
// work is cancelled and drained before the chunks are freed (under ASan a
// use after free otherwise), so destruction waits for the task queue.
TEST(InputTap, ChunkerDestructionDrainsPostedWork)
{
    const AudioStreamBasicDescription f = ClientFormat(8000, 1, kAudioFormatLinearPCM);
    AudioQueueObject queue(AudioQueueObject::InputQueueTag{}, f, 0);
    auto* chunker = new AQInputChunker(&queue, f);
    struct Gate {
        std::mutex mMutex;
        std::condition_variable mCondition;
        bool mOpen = false;
    } gate;
    vantor_async_f(chunker->TaskQueue(), &gate, [](void* context) {
        auto* g = static_cast<Gate*>(context);
        std::unique_lock<std::mutex> lock(g->mMutex);
        g->mCondition.wait_for(lock, std::chrono::seconds(3), [&] { return g->mOpen; });
    });
    std::vector<int16_t> samples(1024, 100);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = AudioBuffer{1, 2048, samples.data()};
    const QueueTimeStamp t{0, 0, 0.0, 1, 0};
    chunker->AddInput(t, 1024, &list); // two chunks posted behind the gate
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        delete chunker;
        destroyed.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(destroyed.load()) << "destruction waits for the posted work";
    {
        std::lock_guard<std::mutex> lock(gate.mMutex);
        gate.mOpen = true;
    }
    gate.mCondition.notify_all();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
}

// ---- format changes, stopping after the enqueued buffers, tap settings ----

namespace {

// The properties a queue reported, in order.
struct PropertyLog {
    std::mutex mMutex;
    std::vector<UInt32> mIDs;
    static void Listener(void* user, AudioQueueRef, AudioQueuePropertyID id)
    {
        auto* self = static_cast<PropertyLog*>(user);
        std::lock_guard<std::mutex> lock(self->mMutex);
        self->mIDs.push_back(id);
    }
    size_t Count(UInt32 id)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return size_t(std::count(mIDs.begin(), mIDs.end(), id));
    }
};

// Waits (up to 3 s) for the condition.
template <typename Fn>
bool WaitUntil(Fn&& condition)
{
    for (int i = 0; i < 300 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

} // namespace

// The capture endpoint's format changes in the middle of a recording: what
// came before is encoded, the dispatcher converts from the new format, the
// queue's encoder and ring are made anew, and the recording goes on without
// a lost or doubled frame, its queue and host times continuous. A change of
// the channel count is reported ('aqdc'); the device's channel map then
// applies (client channel 0 takes device channel 1, a map the mono format
// before refuses).
TEST(InputQueue, DeviceFormatChangeMidRecordingKeepsEveryFrame)
{
    struct Case {
        const char* mName;
        bool mFloatBefore;
        UInt16 mChannelsAfter;
    };
    const Case cases[] = {
        {"float capture becomes int16", true, 1},
        {"mono capture becomes stereo", false, 2},
    };
    TVX_SKIP_UNLESS_TOOLS("sox");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        inputtest::NextChannelMap() = {1};
        const AudioStreamBasicDescription client = ClientFormat(48000, 1, kAudioFormatLinearPCM);
        Recorder r(c.mFloatBefore ? inputtest::FloatWave(48000, 1) : inputtest::Int16Wave(48000, 1), client,
                   2048 * 2, 4);
        ASSERT_EQ(r.mStatus, 0);
        PropertyLog log;
        ASSERT_EQ(AudioQueueAddPropertyListener(r.mQueue, kAudioQueueDeviceProperty_NumberChannels,
                                                PropertyLog::Listener, &log),
                  0);
        ASSERT_EQ(r.EnqueueAll(), 0);
        ASSERT_EQ(r.Start(), 0);
        inputtest::NextChannelMap().clear();
        ASSERT_NE(r.IO(), nullptr);
        // Before: 11 periods, so that a buffer is partly filled at the change.
        const size_t before = 512 * 11, after = 512 * 13;
        std::vector<UInt8> expected;
        const std::vector<float> tone = Tone(before);
        const std::vector<int16_t> ramp = Ramp16(before + after);
        if (c.mFloatBefore) {
            r.Write(tone.data(), before * 4);
            expected = Reference("f32-s16", tone.data(), before * 4);
            ASSERT_EQ(expected.size(), before * 2);
        } else {
            r.Write(ramp.data(), before * 2);
            expected.assign(reinterpret_cast<const UInt8*>(ramp.data()),
                            reinterpret_cast<const UInt8*>(ramp.data() + before));
        }
        for (size_t i = 0; i < before / 512; ++i)
            r.IO()->Cycle(512);
        ASSERT_TRUE(SimSetCaptureEndpointFormat(r.mCapture, inputtest::Int16Wave(48000, c.mChannelsAfter)));
        r.IO()->TakeEndpointFormat();
        AudioQueueObject* q = ServerQueue(r.mQueue);
        ASSERT_NE(q, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return q->FormatChangesPending() == 0; }));
        // After: the ramp goes on; with two channels it is the second one,
        // the first carries something else.
        std::vector<int16_t> captured;
        for (size_t i = before; i < before + after; ++i) {
            if (c.mChannelsAfter == 2)
                captured.push_back(int16_t(-3000 + int(i % 11)));
            captured.push_back(ramp[i]);
        }
        r.Write(captured.data(), captured.size() * 2);
        expected.insert(expected.end(), reinterpret_cast<const UInt8*>(ramp.data() + before),
                        reinterpret_cast<const UInt8*>(ramp.data() + before + after));
        for (size_t i = 0; i < after / 512 + 8; ++i)
            r.IO()->Cycle(512);
        // The buffer partly filled at the change completes with the rest of
        // the old format's frames once it holds three quarters.
        std::vector<Filled> filled;
        ASSERT_TRUE(WaitUntil([&] {
            filled = r.WaitFor(0);
            return Joined(filled).size() >= expected.size();
        })) << "recorded " << Joined(filled).size() << " bytes in " << filled.size()
            << " buffers; changes pending " << q->FormatChangesPending();
        size_t total = 0, used = 0;
        while (total < expected.size())
            total += filled[used++].mBytes.size();
        filled.resize(used);
        std::vector<UInt8> got = Joined(filled);
        got.resize(expected.size());
        size_t mismatches = 0, first = got.size();
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != expected[i] && mismatches++ == 0)
                first = i;
        EXPECT_EQ(mismatches, 0u) << "first at byte " << first;
        Float64 next = 0.0;
        const Float64 millisecond = HostTimeBase::GetFrequency() / 1000.0;
        for (const Filled& f : filled) {
            EXPECT_EQ(f.mTime.mSampleTime, next);
            ASSERT_TRUE(f.mTime.mFlags & kAudioTimeStampHostTimeValid);
            EXPECT_NEAR(Float64(f.mTime.mHostTime), Float64(r.IO()->HostOf(UInt64(next))), millisecond);
            next += Float64(f.mBytes.size() / 2);
        }
        EXPECT_EQ(log.Count(kAudioQueueDeviceProperty_NumberChannels), c.mChannelsAfter == 2 ? 1u : 0u);
    }
}

// Stop(false) on a recording queue returns at once; the buffers enqueued
// before it are filled, then the queue stops: what the ring still holds
// goes, partly filled, into the buffer enqueued after the stop, and the
// queue reports that it no longer runs.
TEST(InputQueue, StopAfterTheEnqueuedBuffersRecordsTheRemainder)
{
    const AudioStreamBasicDescription client = ClientFormat(48000, 1, kAudioFormatLinearPCM);
    Recorder r(inputtest::Int16Wave(48000, 1), client, 4096 * 2, 3, false);
    ASSERT_EQ(r.mStatus, 0);
    PropertyLog log;
    ASSERT_EQ(AudioQueueAddPropertyListener(r.mQueue, kAudioQueueProperty_IsRunning, PropertyLog::Listener, &log), 0);
    ASSERT_EQ(r.EnqueueAll(), 0);
    ASSERT_EQ(r.Start(), 0);
    const std::vector<int16_t> ramp = Ramp16(4096 * 3 + 1024);
    r.Write(ramp.data(), 9216 * 2);
    for (int i = 0; i < 18; ++i)
        r.IO()->Cycle(512);
    ASSERT_EQ(r.WaitFor(2).size(), 2u);
    const size_t reportsBefore = log.Count(kAudioQueueProperty_IsRunning);
    ASSERT_EQ(AudioQueueStop(r.mQueue, false), 0);
    UInt32 running = 0, size = 4;
    ASSERT_EQ(AudioQueueGetProperty(r.mQueue, kAudioQueueProperty_IsRunning, &running, &size), 0);
    EXPECT_EQ(running, 1u) << "the queue still records";
    // Enqueued after the stop: it takes the remainder.
    ASSERT_EQ(AudioQueueEnqueueBuffer(r.mQueue, r.mBuffers[0], 0, nullptr), 0);
    r.Write(ramp.data() + 9216, 4096 * 2);
    r.IO()->Cycle(4096);
    const std::vector<Filled> filled = r.WaitFor(4);
    ASSERT_EQ(filled.size(), 4u);
    EXPECT_EQ(filled[2].mBufferIndex, 2u);
    EXPECT_EQ(filled[3].mBufferIndex, 0u);
    ASSERT_EQ(filled[2].mBytes.size(), 4096u * 2);
    ASSERT_EQ(filled[3].mBytes.size(), 1024u * 2);
    EXPECT_EQ(Joined(filled),
              std::vector<UInt8>(reinterpret_cast<const UInt8*>(ramp.data()),
                                 reinterpret_cast<const UInt8*>(ramp.data() + ramp.size())));
    EXPECT_EQ(filled[3].mTime.mSampleTime, 12288.0);
    ASSERT_TRUE(WaitUntil([&] { return log.Count(kAudioQueueProperty_IsRunning) > reportsBefore; }));
    ASSERT_EQ(AudioQueueGetProperty(r.mQueue, kAudioQueueProperty_IsRunning, &running, &size), 0);
    EXPECT_EQ(running, 0u);
    // Stopped: Stop(false) is immediate now.
    EXPECT_EQ(AudioQueueStop(r.mQueue, false), 0);
}

// 'cmti' hands its bytes to the queue's tap (the previous object is
// released); without a tap the property is nobody's.
TEST(InputTap, ClientDataObjectGoesToTheTap)
{
    const AudioStreamBasicDescription client = ClientFormat(8000, 1, kAudioFormatLinearPCM);
    Recorder r(inputtest::Int16Wave(8000, 1), client, 512, 2);
    ASSERT_EQ(r.mStatus, 0);
    const UInt32 kClientData = TVX_FOURCC('c', 'm', 't', 'i');
    EXPECT_EQ(AudioQueueSetProperty(r.mQueue, kClientData, "none", 4), kAudioQueueErr_InvalidProperty);
    InputTap tapLog;
    AudioQueueProcessingTapRef tap = nullptr;
    AddTap(r, tapLog, 1, tap);
    AQProcessingTap* server = ServerQueue(r.mQueue)->ProcessingTap();
    ASSERT_NE(server, nullptr);
    for (const char* text : {"first object", "second"}) {
        ASSERT_EQ(AudioQueueSetProperty(r.mQueue, kClientData, text, UInt32(std::strlen(text))), 0);
        PlDataRef data = server->ClientData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(PlDataGetBytePtr(data)), size_t(PlDataGetLength(data))),
                  text);
    }
    EXPECT_EQ(AudioQueueProcessingTapDispose(tap), 0);
}

// A channel map on a recording queue ('aqcm': client channel i takes the
// device channel map[i]): [1, 0] on a stereo capture records the channels
// swapped. Reading it connects and gives its bytes; none gives -66675. It
// is set only while stopped, in whole 4-byte entries; empty means none; a
// map that does not name a capture channel for every client channel keeps
// the queue from connecting.
TEST(InputQueue, AChannelMapRecordsTheDeviceChannelsItNames)
{
    const UInt32 kChannelMap = TVX_FOURCC('a', 'q', 'c', 'm');
    const AudioStreamBasicDescription client = ClientFormat(48000, 2, kAudioFormatLinearPCM);
    Recorder r(inputtest::Int16Wave(48000, 2), client, 1024 * 4, 3);
    ASSERT_EQ(r.mStatus, 0);
    UInt32 size = 99;
    ASSERT_EQ(AudioQueueGetPropertySize(r.mQueue, kChannelMap, &size), 0);
    EXPECT_EQ(size, 0u);
    SInt32 read[2] = {7, 7};
    size = sizeof read;
    EXPECT_EQ(AudioQueueGetProperty(r.mQueue, kChannelMap, read, &size), kAudioQueueErr_InvalidPropertyValue);
    const SInt32 swap[2] = {1, 0};
    ASSERT_EQ(AudioQueueSetProperty(r.mQueue, kChannelMap, swap, sizeof swap), 0);
    size = sizeof read;
    ASSERT_EQ(AudioQueueGetProperty(r.mQueue, kChannelMap, read, &size), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(read[0], 1);
    EXPECT_EQ(read[1], 0);
    AudioQueueObject* server = ServerQueue(r.mQueue);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->SetProperty(kChannelMap, swap, 6), kAudioQueueErr_InvalidPropertySize);

    ASSERT_EQ(r.EnqueueAll(), 0);
    ASSERT_EQ(r.Start(), 0);
    EXPECT_EQ(AudioQueueSetProperty(r.mQueue, kChannelMap, swap, sizeof swap), kAudioQueueErr_InvalidRunState);
    ASSERT_NE(r.IO(), nullptr);
    const std::vector<int16_t> captured = Ramp16(4096 * 2);
    r.Write(captured.data(), captured.size() * 2);
    for (int i = 0; i < 16; ++i)
        r.IO()->Cycle(512);
    std::vector<Filled> filled = r.WaitFor(4);
    ASSERT_GE(filled.size(), 4u);
    filled.resize(4);
    const std::vector<UInt8> got = Joined(filled);
    ASSERT_EQ(got.size(), captured.size() * 2);
    std::vector<int16_t> recorded(captured.size());
    std::memcpy(recorded.data(), got.data(), got.size());
    for (size_t i = 0; i < captured.size(); i += 2) {
        ASSERT_EQ(recorded[i], captured[i + 1]) << "frame " << i / 2;
        ASSERT_EQ(recorded[i + 1], captured[i]) << "frame " << i / 2;
    }

    // Stopped again: an empty map means none; a map naming a channel the
    // capture does not have, or too few channels, leaves the queue unable
    // to connect.
    ASSERT_EQ(AudioQueueStop(r.mQueue, true), 0);
    ASSERT_EQ(server->SetProperty(kChannelMap, nullptr, 0), 0);
    size = sizeof read;
    EXPECT_EQ(AudioQueueGetProperty(r.mQueue, kChannelMap, read, &size), kAudioQueueErr_InvalidPropertyValue);
    const SInt32 beyond[2] = {2, 0}, one[1] = {1};
    for (const auto& bad : {std::vector<SInt32>(beyond, beyond + 2), std::vector<SInt32>(one, one + 1)}) {
        ASSERT_EQ(AudioQueueSetProperty(r.mQueue, kChannelMap, bad.data(), UInt32(bad.size() * 4)), 0);
        EXPECT_EQ(AudioQueueStart(r.mQueue, nullptr), kTvxParamErr) << bad.size();
    }
}
