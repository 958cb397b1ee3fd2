// Formats the queue tests use.
#pragma once

#include "Utility/OvStreamDescription.h"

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
