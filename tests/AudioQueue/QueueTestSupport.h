// Formats the queue tests use.
#pragma once

#include "Utility/OvStreamDescription.h"

#include <gtest/gtest.h>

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

#include <chrono>
#include <thread>
#include <vector>

namespace queuetest {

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

} // namespace queuetest
