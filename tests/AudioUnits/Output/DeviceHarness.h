// The device output units over the simulated device: sources that count
// what they are asked for, the stop that keeps the clock moving, and the
// property reads the tests repeat.
#pragma once

#include "UnitHarness.h"

#include "AudioDevice/AudioDeviceSim.h"

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace unittest {

constexpr OSType kOutputType = TVX_FOURCC('a', 'u', 'o', 'u');
constexpr OSType kWASAPISubtype = TVX_FOURCC('a', 'h', 'l', 'w');
constexpr OSType kDirectSoundSubtype = TVX_FOURCC('a', 'h', 'a', 'l');

// A ramp source in the unit's interleaved input format: channel c of frame
// n holds n + c / 4 (float), or (n + c) mod 30000 + 1 (16-bit, never 0).
struct Ramp {
    Source source;
    std::mutex mutex;
    std::vector<UInt32> frameCounts;
    UInt64 produced = 0;
    AudioTimeStamp lastStamp{};
    bool int16 = false;

    explicit Ramp(bool sixteenBit = false) : int16(sixteenBit)
    {
        source.fill = [this](UInt32, const AudioTimeStamp& ts, UInt32 frames, AudioBufferList& list,
                             AudioUnitRenderActionFlags&) {
            std::lock_guard<std::mutex> lock(mutex);
            frameCounts.push_back(frames);
            lastStamp = ts;
            const UInt32 ch = list.mBuffers[0].mNumberChannels;
            for (UInt32 i = 0; i < frames; ++i) {
                for (UInt32 c = 0; c < ch; ++c) {
                    if (int16)
                        static_cast<int16_t*>(list.mBuffers[0].mData)[i * ch + c] = Int16At(produced + i, c);
                    else
                        static_cast<Float32*>(list.mBuffers[0].mData)[i * ch + c] = FloatAt(produced + i, c);
                }
            }
            produced += frames;
            return OSStatus(0);
        };
    }
    // While the unit runs: renders so far and the last one's time stamp.
    size_t Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frameCounts.size();
    }
    AudioTimeStamp LastStamp()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lastStamp;
    }
    static Float32 FloatAt(UInt64 n, UInt32 c) { return static_cast<Float32>(n) + c * 0.25f; }
    static int16_t Int16At(UInt64 n, UInt32 c) { return static_cast<int16_t>((n + c) % 30000 + 1); }
};

// Stops the unit while the clock runs, as a device does: a render thread
// holds its engine until the next period comes.
inline OSStatus StopWhileStepping(AudioUnit unit)
{
    auto stopped = std::async(std::launch::async, [unit] { return AudioOutputUnitStop(unit); });
    while (stopped.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
        SimStep(1);
    return stopped.get();
}

// Runs a call on another thread while the clock steps, for calls that stop
// and restart a running engine.
template <typename Fn>
auto WhileStepping(Fn&& fn) -> decltype(fn())
{
    auto done = std::async(std::launch::async, std::forward<Fn>(fn));
    while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
        SimStep(1);
    return done.get();
}

template <typename T>
OSStatus GetValue(AudioUnit unit, AudioUnitPropertyID id, T& value, AudioUnitScope scope = kAudioUnitScope_Global,
                  AudioUnitElement element = 0)
{
    UInt32 size = sizeof(T);
    return AudioUnitGetProperty(unit, id, scope, element, &value, &size);
}

template <typename T>
OSStatus SetValue(AudioUnit unit, AudioUnitPropertyID id, const T& value,
                  AudioUnitScope scope = kAudioUnitScope_Global, AudioUnitElement element = 0)
{
    return AudioUnitSetProperty(unit, id, scope, element, &value, sizeof(T));
}

// Opens a device unit, gives its input the unit's output format (or the one
// asked) and a source, and initialises it.
inline AudioUnit OpenDeviceUnit(OSType subtype, Source& source, const AudioStreamBasicDescription* input = nullptr)
{
    AudioUnit unit = OpenUnit(kOutputType, subtype);
    if (unit == nullptr)
        return nullptr;
    AudioStreamBasicDescription device{};
    if (GetValue(unit, kAudioUnitProperty_StreamFormat, device, kAudioUnitScope_Output) != 0 ||
        SetFormat(unit, kAudioUnitScope_Input, 0, input != nullptr ? *input : device) != 0 ||
        SetCallback(unit, 0, source) != 0 || AudioUnitInitialize(unit) != 0) {
        AudioComponentInstanceDispose(unit);
        return nullptr;
    }
    return unit;
}

} // namespace unittest
