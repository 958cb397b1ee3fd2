// Recording queues through the exported functions on a simulated capture
// endpoint: the recorded bytes against independent encoders (sox for float
// to 16-bit, Python's audioop for G.711), buffer completion and times, the
// start host time, overruns and Reset; and the input ring's fetches.
#include "AudioQueue/AQInputQueue.h"
#include "InputTestDevice.h"
#include "ToolSupport.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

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
        : mReenqueue(reenqueue)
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
    const std::string in = ::testing::TempDir() + "tvx_input_ref.raw";
    const std::string out = ::testing::TempDir() + "tvx_input_ref.out";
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
    if (!HaveTool("sox") || !HaveTool("python3"))
        GTEST_SKIP() << "sox or python3 missing";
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
