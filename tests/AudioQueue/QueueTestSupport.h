// Formats, input files, waits and checks the queue tests use; none of them
// needs the simulated device (QueueDeviceSupport.h adds it).
#pragma once

#include "Utility/OvStreamDescription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace queuetest {

// Packed interleaved linear PCM: signed integers of 16 or 32 bits, or
// 32-bit float.
inline AudioStreamBasicDescription InterleavedPCM(Float64 rate, UInt32 channels, UInt32 bits, bool isFloat)
{
    const UInt32 bytes = bits / 8 * channels;
    return OvStreamDescription(rate, kAudioFormatLinearPCM, bytes, 1, bytes, channels, bits,
                               (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                                   kAudioFormatFlagIsPacked);
}

inline AudioStreamBasicDescription Int16(Float64 rate, UInt32 channels)
{
    return InterleavedPCM(rate, channels, 16, false);
}

// A 16-bit PCM WAVE file of interleaved samples (the tests' input files).
// Interleaved float output of a queue that resumed at input frame `from`:
// the resume fades in linearly over 16 frames (gain n / 16 on frame n),
// the rest is the input exactly as an un-paused render plays it (or within
// tol, for a chain that rounds). Checks `frames` frames.
inline void ExpectResumeFadeIn(const float* out, size_t frames, const std::vector<SInt16>& input, size_t from,
                               UInt32 channels, float tol = 0.0f)
{
    ASSERT_LE((from + frames) * channels, input.size());
    for (size_t n = 0; n < frames; ++n)
        for (UInt32 c = 0; c < channels; ++c) {
            const Float32 x = Float32(input[(from + n) * channels + c]) / 32768.0f;
            const Float32 expected = n < 16 ? x * (Float32(n) / 16.0f) : x;
            if (tol == 0.0f)
                ASSERT_EQ(expected, out[n * channels + c]) << "frame " << n << " after the resume";
            else
                ASSERT_NEAR(expected, out[n * channels + c], tol) << "frame " << n << " after the resume";
        }
}

// Stereo capture of a queue paused at queue time pausedAt and started
// again, on the device: `played` from before the pause, `more` after the
// Start. Up to the pause the input plays from its first frame, exact until
// the fade-out begins, then at a gain that only falls; silence follows.
// After the Start: silence for two I/O cycles, then the input goes on where
// it stopped, fading in. Returns the frames checked after the resume.
inline size_t ExpectPauseAndResume(const std::vector<float>& played, const std::vector<float>& more,
                                   const std::vector<SInt16>& input, SInt64 pausedAt, size_t exactFrames,
                                   size_t cycleFrames)
{
    size_t k0 = 0;
    while (k0 < played.size() && played[k0] == 0.0f)
        ++k0;
    const size_t paused = size_t(pausedAt);
    EXPECT_GT(paused, exactFrames);
    EXPECT_LE(k0 + 2 * paused, played.size());
    if (k0 + 2 * paused > played.size() || 2 * paused + 64 > input.size())
        return 0;
    double gain = 1.0;
    for (size_t i = 0; i < 2 * paused; ++i) {
        const Float32 x = Float32(input[i]) / 32768.0f;
        const Float32 y = played[k0 + i];
        if (i < 2 * exactFrames) {
            EXPECT_EQ(x, y) << i;
            if (x != y)
                return 0;
            continue;
        }
        const double g = double(y) / double(x);
        EXPECT_TRUE(g >= 0.0 && g <= gain + 1e-6) << "the fade-out rose at sample " << i << ": " << g;
        if (!(g >= 0.0 && g <= gain + 1e-6))
            return 0;
        gain = std::min(gain, g);
    }
    EXPECT_LT(gain, 1.0) << "no fade-out before the pause";
    for (size_t i = k0 + 2 * paused; i < played.size(); ++i) {
        EXPECT_EQ(0.0f, played[i]) << "audio while paused at " << i;
        if (played[i] != 0.0f)
            return 0;
    }
    // Frame 0 of the resume is silent (gain 0); the input is never 0.
    size_t k = 0;
    while (k < more.size() && more[k] == 0.0f)
        ++k;
    EXPECT_LT(k, more.size()) << "nothing played after the pause";
    if (k < 2 || k >= more.size())
        return 0;
    const size_t start = k - 2;
    EXPECT_EQ(0u, start % 2);
    EXPECT_GE(start, 2 * 2 * cycleFrames) << "the resume comes two I/O cycles on";
    size_t frames = 0;
    while (start + 2 * (frames + 1) <= more.size() && 2 * (paused + frames + 1) <= input.size() &&
           (frames < 16 || more[start + 2 * frames] != 0.0f))
        ++frames;
    EXPECT_GT(frames, cycleFrames);
    ExpectResumeFadeIn(more.data() + start, frames, input, paused, 2);
    return frames;
}

inline void WriteWav16(const std::string& path, const std::vector<SInt16>& samples, UInt32 rate, UInt32 channels)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        ADD_FAILURE() << "cannot write " << path;
        return;
    }
    const UInt32 data = UInt32(samples.size() * 2);
    auto u32 = [&](UInt32 v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](UInt16 v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(UInt16(channels));
    u32(rate);
    u32(rate * channels * 2);
    u16(UInt16(channels * 2));
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(data);
    std::fwrite(samples.data(), 2, samples.size(), f);
    std::fclose(f);
}

} // namespace queuetest

#include "AudioQueue/AudioQueueObject.h"

#include <Tonivex/AudioQueue.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace queuetest {

// Polls every millisecond until done() holds (true) or ms have passed.
inline bool WaitUntil(const std::function<bool()>& done, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The buffers a queue has handed back: the completed list of an offline
// render and the output-done records posted for the client, in order. Waits
// (up to 2 s) for the converter thread until count have come.
inline std::vector<UInt32> CollectCompleted(AudioQueueObject& queue, size_t count)
{
    struct Reader : AQClientCallbackMessageReader {
        std::vector<UInt32>* mOut;
        void OutputBufferDone(UInt32 id) override { mOut->push_back(id); }
        void InputBufferFilled(UInt32, UInt32, const QueueTimeStamp&, UInt32, const AudioStreamPacketDescription*) override {}
        void PropertyChanged(UInt32) override {}
    };
    std::vector<UInt32> out;
    Reader reader;
    reader.mOut = &out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        const std::vector<UInt32> taken = queue.TakeCompletedBufferIDs();
        out.insert(out.end(), taken.begin(), taken.end());
        const std::vector<UInt8> batch = queue.TakePendingCallbacks();
        reader.Read(batch.data(), batch.size());
        if (out.size() >= count || std::chrono::steady_clock::now() > deadline)
            return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Enqueues interleaved 16-bit stereo samples in buffers of framesPerBuffer
// frames (the last one shorter); the actual start of the first one when
// asked for.
inline void EnqueueStereo16(AudioQueueRef queue, const std::vector<SInt16>& input, UInt32 framesPerBuffer,
                            AudioTimeStamp* outFirstStart = nullptr)
{
    const size_t frames = input.size() / 2;
    for (size_t first = 0; first < frames; first += framesPerBuffer) {
        const UInt32 n = UInt32(std::min<size_t>(framesPerBuffer, frames - first));
        AudioQueueBufferRef b = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, framesPerBuffer * 4, &b));
        std::memcpy(b->mAudioData, &input[first * 2], size_t(n) * 4);
        b->mAudioDataByteSize = n * 4;
        ASSERT_EQ(0, AudioQueueEnqueueBufferWithParameters(queue, b, 0, nullptr, 0, 0, 0, nullptr, nullptr,
                                                           first == 0 ? outFirstStart : nullptr));
    }
}

} // namespace queuetest
